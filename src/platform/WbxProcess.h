// Process, user and operating-system helpers of the platform library. Services, error texts,
// auto-completion and tick counts have headers of their own beside this one.
//
// Functions returning uint32_t give a Windows error number (0 = success); out-values are valid
// only on success. An operation whose optional system functions the machine reports absent
// returns 50 (ERROR_NOT_SUPPORTED) unless it names its own fallback.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// ---- Optional system functions ----

// One loaded library of the import table; opaque to callers.
struct WbxModule;

// The module of a short library name ("wtsapi32", "advapi32", "kernel", "netapi32", "userenv",
// "shlwapi", "comctl32", "uxtheme", "pdh", "user32", "shfolder", "hhctrl", "crypt32"; exact,
// case-sensitive); null for any other name.
const WbxModule* WbxGetModule(const char* shortName);

// Whether the import table resolved `function` (its Windows name, e.g. "CopyFileExW").
bool WbxHasImport(const char* function);

// ---- Versions ----

bool WbxIsWindowsNT();
// A later requirement implies the earlier ones (Vista -> XP -> 2000 -> NT).
bool WbxCheckWindowsVersion(bool needNT, bool needWin2000, bool needXP, bool needVista);

// ---- User, computer, session ----

// The current user and domain ("." for the local machine), UTF-8.
uint32_t WbxGetCurrentUserName(std::string& user, std::string& domain);
uint32_t WbxGetCurrentUserName(std::u16string& user, std::u16string& domain);
uint32_t WbxGetComputerName(std::string& name);
// "<domain or (Local)>_<user>", with "_<session id>" when `withSession`.
uint32_t WbxGetUserSessionTag(bool withSession, std::string& tag);

// ---- Errors, locks ----

uint32_t WbxGetLastError();
void WbxSetLastError(uint32_t error);

class WbxSyncObject {
public:
    virtual ~WbxSyncObject() = default;
    virtual int Lock() = 0;
    virtual int Unlock() = 0;
};

// A critical section: recursive for the thread that holds it.
class WbxMutex : public WbxSyncObject {
public:
    int Lock() override;
    int Unlock() override;

private:
    std::recursive_mutex m_section;
};

// ---- Process set-up ----

// Installs the crash dump writer once (the program's folder and name); later calls do nothing.
void WbxInstallCrashHandler();

// Releases the crypto library's process-wide state at exit. OpenSSL 3 cleans up by itself, so
// the object only clears the thread's error queue.
class WbxCryptoCleanup {
public:
    ~WbxCryptoCleanup();
};
