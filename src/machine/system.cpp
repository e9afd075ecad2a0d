#include "machine/system.h"

#include "machine/hostfs.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <fcntl.h>
#include <sstream>
#include <vector>

namespace machine {
namespace {

thread_local uint32_t t_lastError = 0;

// Stored with each hash, so it can be raised later without breaking existing entries.
constexpr int kHashIterations = 20000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr const char* kHashScheme = "pbkdf2-sha256";

const char* const kUserPrivileges[] = {"SeChangeNotifyPrivilege", "SeShutdownPrivilege",
                                       "SeUndockPrivilege", "SeIncreaseWorkingSetPrivilege",
                                       "SeTimeZonePrivilege"};
const char* const kAdminPrivileges[] = {"SeAssignPrimaryTokenPrivilege",
                                        "SeAuditPrivilege",
                                        "SeBackupPrivilege",
                                        "SeCreateGlobalPrivilege",
                                        "SeCreatePagefilePrivilege",
                                        "SeCreateSymbolicLinkPrivilege",
                                        "SeDebugPrivilege",
                                        "SeImpersonatePrivilege",
                                        "SeIncreaseBasePriorityPrivilege",
                                        "SeIncreaseQuotaPrivilege",
                                        "SeLoadDriverPrivilege",
                                        "SeManageVolumePrivilege",
                                        "SeProfileSingleProcessPrivilege",
                                        "SeRemoteShutdownPrivilege",
                                        "SeRestorePrivilege",
                                        "SeSecurityPrivilege",
                                        "SeSystemEnvironmentPrivilege",
                                        "SeSystemProfilePrivilege",
                                        "SeSystemtimePrivilege",
                                        "SeTakeOwnershipPrivilege",
                                        "SeTcbPrivilege"};

std::string Hex(const unsigned char* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

bool Unhex(const std::string& text, std::vector<unsigned char>& out) {
    if (text.size() % 2 != 0) {
        return false;
    }
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        auto nibble = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

bool DeriveHash(const std::string& password, const unsigned char* salt, size_t saltSize,
                int iterations, unsigned char* out, size_t outSize) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                             static_cast<int>(saltSize), iterations, EVP_sha256(),
                             static_cast<int>(outSize), out) == 1;
}

std::string PasswordFile() {
    return RootFile("passwords");
}

// The stored lines, user -> "scheme$iterations$salt$hash".
std::vector<std::pair<std::string, std::string>> ReadPasswords() {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string text;
    if (ReadHostFile(PasswordFile(), text) != ERROR_SUCCESS) {
        return entries;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.rfind('=');
        if (eq == std::string::npos || eq == 0 || line[0] == ';') {
            continue;
        }
        entries.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return entries;
}

// Serialises changes to the password file between processes.
class PasswordLock {
public:
    PasswordLock() {
        m_fd = Sys().open(RootFile("passwords.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            Sys().fcntlLock(m_fd, F_OFD_SETLKW, &lock);
        }
    }
    ~PasswordLock() {
        if (m_fd >= 0) {
            Sys().close(m_fd);
        }
    }
    PasswordLock(const PasswordLock&) = delete;
    PasswordLock& operator=(const PasswordLock&) = delete;

private:
    int m_fd = -1;
};

bool IsValidUserName(const std::string& user) {
    return !user.empty() && user.size() <= 20 &&
           user.find_first_of("\\/[]:;|=,+*?<>\"@\r\n") == std::string::npos &&
           user.find_first_not_of(". ") != std::string::npos;
}

} // namespace

std::string GetComputerName() {
    return CurrentConfig().computerName;
}

std::string GetUserName() {
    return CurrentConfig().userName;
}

std::string GetUserDomain() {
    const Config& c = CurrentConfig();
    return c.domain.empty() ? c.computerName : c.domain;
}

uint32_t GetSessionId() {
    return CurrentConfig().sessionId;
}

bool IsProcessElevated() {
    return CurrentConfig().elevated;
}

WindowsVersion GetWindowsVersion() {
    const Config& c = CurrentConfig();
    WindowsVersion v;
    v.major = c.versionMajor;
    v.minor = c.versionMinor;
    v.build = c.versionBuild;
    v.productType = c.productType;
    v.platformId = c.platformId;
    return v;
}

uint32_t GetLastError() {
    return t_lastError;
}

void SetLastError(uint32_t error) {
    t_lastError = error;
}

uint64_t GetTickCount64() {
    struct timespec ts {};
    if (Sys().clockGettime(CLOCK_BOOTTIME, &ts) != 0 &&
        Sys().clockGettime(CLOCK_MONOTONIC, &ts) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t GetTickCount() {
    return static_cast<uint32_t>(GetTickCount64());
}

uint32_t LogonUser(const std::string& user, const std::string& domain, const std::string& password,
                   LogonType type) {
    (void)type; // every account of this machine may log on both ways
    const Config& c = CurrentConfig();
    const bool domainOk = domain.empty() || domain == "." || EqualsNoCase(domain, c.computerName) ||
                          (!c.domain.empty() && EqualsNoCase(domain, c.domain));
    std::string stored;
    for (const auto& [name, hash] : ReadPasswords()) {
        if (EqualsNoCase(name, user)) {
            stored = hash;
        }
    }
    // scheme$iterations$salt$hash
    std::vector<std::string> parts;
    std::istringstream in(stored);
    std::string part;
    while (std::getline(in, part, '$')) {
        parts.push_back(part);
    }
    std::vector<unsigned char> salt, expected;
    int iterations = 0;
    bool wellFormed = parts.size() == 4 && parts[0] == kHashScheme && Unhex(parts[2], salt) &&
                      Unhex(parts[3], expected) && expected.size() == kHashBytes;
    if (wellFormed) {
        try {
            iterations = std::stoi(parts[1]);
        } catch (...) {
            wellFormed = false;
        }
        wellFormed = wellFormed && iterations > 0 && iterations <= 10000000;
    }
    if (!domainOk || !wellFormed) {
        return ERROR_LOGON_FAILURE;
    }
    unsigned char actual[kHashBytes];
    if (!DeriveHash(password, salt.data(), salt.size(), iterations, actual, sizeof actual)) {
        return ERROR_LOGON_FAILURE;
    }
    return CRYPTO_memcmp(actual, expected.data(), kHashBytes) == 0 ? ERROR_SUCCESS
                                                                   : ERROR_LOGON_FAILURE;
}

uint32_t SetUserPassword(const std::string& user, const std::string& password) {
    if (!IsValidUserName(user)) {
        return ERROR_INVALID_ACCOUNT_NAME;
    }
    unsigned char salt[kSaltBytes];
    unsigned char hash[kHashBytes];
    if (RAND_bytes(salt, sizeof salt) != 1 ||
        !DeriveHash(password, salt, sizeof salt, kHashIterations, hash, sizeof hash)) {
        return ERROR_GEN_FAILURE;
    }
    std::string entry = std::string(kHashScheme) + "$" + std::to_string(kHashIterations) + "$" +
                        Hex(salt, sizeof salt) + "$" + Hex(hash, sizeof hash);
    OPENSSL_cleanse(hash, sizeof hash);
    PasswordLock lock;
    std::ostringstream out;
    out << "; user=" << kHashScheme << "$iterations$salt$hash (never the password)\n";
    for (const auto& [name, stored] : ReadPasswords()) {
        if (!EqualsNoCase(name, user)) {
            out << name << '=' << stored << '\n';
        }
    }
    out << user << '=' << entry << '\n';
    return WriteHostFileAtomic(PasswordFile(), out.str(), 0600);
}

bool IsKnownPrivilege(const std::string& name) {
    auto same = [&](const char* p) { return EqualsNoCase(p, name); };
    return std::any_of(std::begin(kUserPrivileges), std::end(kUserPrivileges), same) ||
           std::any_of(std::begin(kAdminPrivileges), std::end(kAdminPrivileges), same);
}

bool HoldsPrivilege(const std::string& name) {
    if (!IsKnownPrivilege(name)) {
        return false;
    }
    auto same = [&](const char* p) { return EqualsNoCase(p, name); };
    return IsProcessElevated() ||
           std::any_of(std::begin(kUserPrivileges), std::end(kUserPrivileges), same);
}

uint32_t EnablePrivilege(const std::string& name) {
    if (!IsKnownPrivilege(name)) {
        return ERROR_NO_SUCH_PRIVILEGE;
    }
    return HoldsPrivilege(name) ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED;
}

bool IsFunctionAvailable(const std::string& name) {
    const auto& absent = CurrentConfig().absentFunctions;
    return absent.find(name) == absent.end();
}

} // namespace machine
