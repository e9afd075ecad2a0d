// Users and system facts of the emulated machine: names, session, elevation, Windows version,
// the thread's last error, a millisecond tick source, logon checks, privileges and the table of
// optional system functions.
//
// Facts come from the current machine's configuration (machine.h); password hashes live in
// <root>/passwords (PBKDF2-HMAC-SHA256 with a random salt, never the password itself).
// Results are Windows error numbers (0 = success); out-values are valid only on success.
#pragma once

#include <cstdint>
#include <string>

#include "machine/machine.h"

namespace machine {

std::string GetComputerName();
// The current user's name, and the domain: the configured domain, or the computer name when the
// machine is in a workgroup (as Windows reports a local account).
std::string GetUserName();
std::string GetUserDomain();
uint32_t GetSessionId();
bool IsProcessElevated();

struct WindowsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint32_t platformId = 2; // 2 the NT family, 1 Windows 95/98/Me
    ProductType productType = ProductType::kWorkstation;
};
WindowsVersion GetWindowsVersion();

// The calling thread's last error, as Windows keeps it per thread. Starts at 0.
uint32_t GetLastError();
void SetLastError(uint32_t error);

// Milliseconds since the host started (monotonic, never goes back). The 32-bit form wraps
// as Windows' GetTickCount does.
uint64_t GetTickCount64();
uint32_t GetTickCount();

enum class LogonType : uint32_t { kInteractive = 2, kBatch = 4 };

// Checks a user's password against the stored hash. Success: 0. A wrong password, a user
// without a stored password or a domain other than ".", "", the computer name or the
// configured domain: 1326. Never reveals which part was wrong.
uint32_t LogonUser(const std::string& user, const std::string& domain, const std::string& password,
                   LogonType type);

// Stores a user's password as a salted PBKDF2 hash (replacing an earlier one). An empty or
// malformed user name: 1315.
uint32_t SetUserPassword(const std::string& user, const std::string& password);

// Privileges ("SeTcbPrivilege", "SeChangeNotifyPrivilege", ...): a known name is held when the
// process is elevated. EnablePrivilege: 0 when held, 1300 when not held, 1313 for an unknown
// name.
bool IsKnownPrivilege(const std::string& name);
bool HoldsPrivilege(const std::string& name);
uint32_t EnablePrivilege(const std::string& name);

// Whether an optional system function ("CopyFileExW", "GetTickCount64", ...) is available:
// every function is, except those that machine.ini lists as absent.
bool IsFunctionAvailable(const std::string& name);

} // namespace machine
