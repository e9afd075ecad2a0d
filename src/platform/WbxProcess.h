// Process, user and operating-system helpers of the platform library.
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

// ---- Error texts ----

// The system's text of a Windows error, else the Winsock text, else "SYSERR: %d (%X)".
std::string WbxGetSystemErrorText(uint32_t error);
// The text of a Winsock error (10004 ... 11031); false when the table has no such number.
bool WbxGetSocketErrorText(uint32_t error, std::string& text);

// ---- User, computer, session ----

// The current user and domain ("." for the local machine), UTF-8.
uint32_t WbxGetCurrentUserName(std::string& user, std::string& domain);
uint32_t WbxGetCurrentUserName(std::u16string& user, std::u16string& domain);
uint32_t WbxGetComputerName(std::string& name);
// "<domain or (Local)>_<user>", with "_<session id>" when `withSession`.
uint32_t WbxGetUserSessionTag(bool withSession, std::string& tag);

// ---- Services ----

// The account a service runs under; empty for the local system account.
uint32_t WbxGetServiceAccount(const std::string& service, std::string& account);
// 0 not installed, 1 stopped, 2 start pending, 3 running, 4 stop pending, 5 continue/pause
// pending or paused.
uint32_t WbxGetServiceState(const std::string& service, uint32_t& state);
uint32_t WbxIsServiceInstalled(const std::string& service, bool& installed);
// Creates the service, or updates the command line and display name of an existing one, then
// sets its description and failure actions (restart, restart, none).
uint32_t WbxInstallService(const std::string& service, const std::string& displayName,
                           const std::string& description, const std::string& programPath,
                           const std::string& arguments);
// Destructive. A missing service, or one already marked for deletion, counts as success.
uint32_t WbxDeleteService(const std::string& service);
uint32_t WbxSetServiceAccount(const std::string& service, const std::string& account,
                              const std::string& password);
// Stops and/or starts a service and waits for it (polling every 100 ms) up to `timeoutMs`;
// 1053 when it does not reach the state in time. A missing service is success with
// `ignoreMissing`. Blocks the calling thread.
uint32_t WbxControlService(const std::string& service, bool stop, bool start, bool ignoreMissing,
                           uint32_t timeoutMs);

// ---- Shell auto-completion ----

// The user interface registers how auto-completion is turned on for an edit box; without a
// registration, or when the shell function is absent, the request is not supported.
using WbxAutoCompleteHook = int32_t (*)(void* editWindow, uint32_t flags);
void WbxSetAutoCompleteHook(WbxAutoCompleteHook hook);
// 0 on success; 0x80070032 when not supported (function absent, no user interface, or
// directories only (0x20) with a shell library older than 6.0).
int32_t WbxSHAutoComplete(void* editWindow, uint32_t flags);

// ---- Time, errors, locks ----

// Milliseconds since start-up, from the 32-bit tick count extended by a wrap counter.
uint64_t WbxGetTickCount64();
// Tests replace the 32-bit tick source; null restores the machine's.
void WbxSetTickSourceForTesting(uint32_t (*source)());
void WbxSleep(uint32_t milliseconds);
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
