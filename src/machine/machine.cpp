/*
 * Manages the emulated machine's settings: its root folder on the host, and the Config read from
 * machine.ini inside that folder. One mutex guards the root path, the single Config object and the
 * outcome of the last read. The root is chosen lazily from CRV_MACHINE or HOME and created on
 * first use. LoadCurrentConfig parses the file once and reuses the result until SetRoot,
 * ForgetRoot or ReloadConfig marks it stale. SaveConfig writes the file atomically and installs
 * the saved values directly. Settings from the file and settings set by name both go through
 * SetConfigValue, and DescribeConfig produces the KEY=VALUE lines that SaveConfig groups into
 * sections. Init loads or creates the file and builds drive C's folder skeleton.
 */
#include "machine/machine.h"
#include "machine/machinelock.h"

#include "machine/environment.h"

#include "machine/hostfs.h"
#include "machine/syscalls.h"
#include "machine/unicode.h"
#include "machine/winerror.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sstream>

namespace machine {
namespace {

constexpr char kConfigFile[] = "machine.ini";
// A machine.ini is a few hundred bytes; anything near this is not one.
constexpr size_t kConfigLimit = 1u << 20;

// Guards g_root, g_config, g_configFresh and the outcome of the last read.
std::mutex g_mutex;
std::string g_root; // empty until first use
// One object for the life of the process, so references handed out stay valid when the
// configuration is read again; only its content changes.
std::unique_ptr<Config> g_config;
bool g_configFresh = false; // false until first use, after SetRoot and after ReloadConfig
// How the last reading of machine.ini went (kept until it is read again).
uint32_t g_configError = 0;
// Names the file, or the file and line, that failed; it is empty after a successful read.
std::string g_configMessage;

// Each byte is cast to unsigned char before tolower or toupper, because the C functions need a
// non-negative value for bytes above 127.
std::string Lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string Upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// Strips only spaces, tabs, CR and LF; a string made only of these gives "".
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return "";
    }
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// FNV-1a over the bytes, with the seed folded into the start value, so each seed gives a different
// hash of the same string. UserSid uses seeds 1 to 4.
uint32_t Fnv1a(const std::string& s, uint32_t seed) {
    uint32_t h = 2166136261u ^ seed;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// Tries the password entry of the effective user first, then the USER setting, then the literal
// "User".
std::string HostUserName() {
    if (const passwd* pw = Sys().getpwuid(Sys().geteuid());
        pw != nullptr && pw->pw_name != nullptr) {
        return pw->pw_name;
    }
    std::string user = GetEnvironmentSetting("USER").value_or("");
    return !user.empty() ? user : "User";
}

// The host name is uppercased and cut at the first dot. Every character other than a letter,
// digit, '-' or '_' becomes '-', and the result is cut to 15 characters. "my.host" gives "MY", and
// "build box" gives "BUILD-BOX". Passing sizeof buf - 1 leaves a terminating zero even when the
// name is truncated.
std::string HostComputerName() {
    char buf[256] = {};
    if (Sys().gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') {
        return "CORVANE-PC";
    }
    std::string name = Upper(buf);
    name = name.substr(0, name.find('.'));
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
            c = '-';
        }
    }
    return name.substr(0, 15);
}

std::string PickRoot() {
    // A non-empty CRV_MACHINE wins. Otherwise the root sits under HOME, or under /tmp when HOME is
    // unset or empty.
    if (std::string env = GetEnvironmentSetting("CRV_MACHINE").value_or(""); !env.empty()) {
        return env;
    }
    std::string base = GetEnvironmentSetting("HOME").value_or("");
    if (base.empty()) {
        base = "/tmp";
    }
    return base + "/.local/share/corvane-machine";
}

// Drops trailing slashes but keeps a lone "/". A relative path is made absolute against the
// current folder, so "m/" run in /home/u gives "/home/u/m". If getcwd fails, the path stays
// relative.
std::string Normalise(std::string root) {
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    if (!root.empty() && root.front() != '/') {
        char cwd[4096];
        if (Sys().getcwd(cwd, sizeof cwd) != nullptr) {
            root = JoinHost(cwd, root);
        }
    }
    return root;
}

// Files of the root that hold settings or secrets.
constexpr const char* kSettingsFiles[] = {kConfigFile, "passwords"};

// A root made here is the owner's alone; an existing one may be a folder others share, so only
// the settings files in it are tightened.
uint32_t MakeRoot(const std::string& root) {
    struct stat st {};
    if (Sys().stat(root.c_str(), &st) != 0) {
        if (uint32_t rc = MakeHostDirs(HostParent(root)); rc != ERROR_SUCCESS) {
            return rc;
        }
        // Only a root that did not exist is made owner-only; its parents get MakeHostDirs' default
        // mode. The chmod sets the mode exactly, because mkdir's mode is reduced by the umask.
        if (Sys().mkdir(root.c_str(), kOwnerOnlyFolderMode) == 0) {
            Sys().chmod(root.c_str(), kOwnerOnlyFolderMode);
        } else if (errno != EEXIST) {
            return MapHostError(errno);
        }
    }
    // This also runs for an existing root, so settings files made earlier with wider rights are
    // narrowed.
    for (const char* name : kSettingsFiles) {
        TightenHostFile(JoinHost(root, name));
    }
    // Gives ERROR_ALREADY_EXISTS when the root path names something other than a folder.
    return MakeHostDirs(root);
}

// The caller must hold g_mutex. The root is picked once, and g_root keeps the path whether or not
// MakeRoot succeeds.
const std::string& RootLocked() {
    if (g_root.empty()) {
        g_root = Normalise(PickRoot());
        MakeRoot(g_root);
    }
    return g_root;
}

// Matching ignores case. out changes only when the value is recognised, so a bad value leaves the
// setting as it was.
bool ParseBool(const std::string& v, bool& out) {
    std::string l = Lower(v);
    if (l == "1" || l == "true" || l == "yes" || l == "on") {
        out = true;
        return true;
    }
    if (l == "0" || l == "false" || l == "no" || l == "off") {
        out = false;
        return true;
    }
    return false;
}

// Accepts only plain decimal digits, at most 10 of them, so stoull never sees a sign, blank or hex
// prefix. "4294967295" passes; "4294967296" fails the range check.
bool ParseU32(const std::string& v, uint32_t& out) {
    if (v.empty() || v.size() > 10 || !std::all_of(v.begin(), v.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        })) {
        return false;
    }
    unsigned long long n = std::stoull(v);
    if (n > 0xFFFFFFFFull) {
        return false;
    }
    out = static_cast<uint32_t>(n);
    return true;
}

// Returns the spelling that SetConfigValue accepts for product-type, so a described value reads
// back the same.
const char* ProductName(ProductType t) {
    switch (t) {
    case ProductType::kServer:
        return "server";
    case ProductType::kDomainController:
        return "domain-controller";
    case ProductType::kWorkstation:
        break;
    }
    return "workstation";
}

// Counts bytes below 0x20 and DEL; bytes from 0x80 up, as in UTF-8 text, pass.
bool HasControlCharacter(const std::string& s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Writes the message only when the caller asked for one. It returns the error, so callers can
// write return Fail(...).
uint32_t Fail(std::string* message, const std::string& text, uint32_t error) {
    if (message != nullptr) {
        *message = text;
    }
    return error;
}

// Whether a name can start a KEY=VALUE line of machine.ini and read back whole: the reader takes
// a line that begins with ';' or '#' for a comment and with '[' for a section, and ends the key
// at the first '='.
bool FitsIniKey(const std::string& name) {
    return !name.empty() && name.front() != ';' && name.front() != '#' && name.front() != '[' &&
           name.find('=') == std::string::npos;
}

// Splits "server\share" (leading backslashes allowed) into its two parts.
bool SplitShareKey(const std::string& key, std::string& server, std::string& share) {
    // Leading slashes of either kind are dropped, and the first remaining separator splits the
    // key. \\srv\data gives "srv" and "data". "srv\a\b", "srv\" and "srv" fail, because the share
    // part may not hold another separator and neither part may be empty.
    std::string k = key;
    while (!k.empty() && (k.front() == '\\' || k.front() == '/')) {
        k.erase(0, 1);
    }
    auto sep = k.find_first_of("\\/");
    if (sep == std::string::npos || sep == 0 || sep + 1 >= k.size()) {
        return false;
    }
    server = k.substr(0, sep);
    share = k.substr(sep + 1);
    return share.find_first_of("\\/") == std::string::npos;
}

} // namespace

// Orders names by NameKey, so two names with the same NameKey count as one key.
bool LessNoCase::operator()(const std::string& a, const std::string& b) const {
    return NameKey(a) < NameKey(b);
}

// Builds an SID-shaped string. The machine part is three hashes of the uppercased computer name
// with seeds 1 to 3, so every user of one machine shares it and renaming the machine changes it.
// The last part is 500 for administrator and 501 for guest. Any other user gets 1000 plus a seed-4
// hash of the lowercased name modulo 1000000: a value in 1000..1000999 that does not depend on the
// name's case.
std::string Config::UserSid(const std::string& user) const {
    std::string machineName = Upper(computerName);
    std::ostringstream sid;
    sid << "S-1-5-21-" << Fnv1a(machineName, 1) << '-' << Fnv1a(machineName, 2) << '-'
        << Fnv1a(machineName, 3) << '-';
    std::string l = Lower(user);
    if (l == "administrator") {
        sid << 500;
    } else if (l == "guest") {
        sid << 501;
    } else {
        sid << 1000 + Fnv1a(l, 4) % 1000000;
    }
    return sid.str();
}

// The letter is looked up in uppercase. An absolute mapping is returned as is, and a relative one
// is taken under the root, so the default C mapping gives <root>/drive_c. An unmapped letter or an
// empty mapping gives "".
std::string Config::DriveHostPath(char letter) const {
    auto it = drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    if (it == drives.end() || it->second.empty()) {
        return "";
    }
    if (it->second.front() == '/') {
        return it->second;
    }
    return JoinHost(Root(), it->second);
}

// Drive Z maps to the host's "/"; the fields not set here keep Config's own initial values.
Config DefaultConfig() {
    Config c;
    c.computerName = HostComputerName();
    c.userName = HostUserName();
    c.drives['C'] = "drive_c";
    c.drives['Z'] = "/";
    return c;
}

// Takes the lock and creates the root on first use.
const std::string& Root() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return RootLocked();
}

uint32_t SetRoot(const std::string& root) {
    // The folder is made before the lock is taken and before any state changes, so a failure
    // leaves the old root in place. The CRV_MACHINE variable is also set, and child processes
    // inherit it.
    std::string normal = Normalise(root);
    if (normal.empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    uint32_t rc = MakeRoot(normal);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_root = normal;
    // The configuration must be read again, this time from the new root.
    g_configFresh = false;
    setenv("CRV_MACHINE", normal.c_str(), /*overwrite=*/1);
    return ERROR_SUCCESS;
}

// The next Root call picks the root again, and the configuration is read again.
void ForgetRoot() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_root.clear();
    g_configFresh = false;
}

std::string RootFile(const std::string& name) {
    return JoinHost(Root(), name);
}

void TightenHostFile(const std::string& hostPath) {
    // Opened without following a link and without waiting on a pipe; only files are changed.
    int fd = Sys().open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    // A path that is missing or cannot be opened is skipped without error.
    if (fd < 0) {
        return;
    }
    struct stat st {};
    // Clears every group and other permission bit, and keeps the owner bits and the setuid, setgid
    // and sticky bits, so 0644 becomes 0600. A file that already has no group or other bits is
    // left alone.
    if (Sys().fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
        Sys().fchmod(fd, st.st_mode & 07700);
    }
    Sys().close(fd);
}

uint32_t LoadCurrentConfig(std::string* message) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // A fresh outcome is replayed, so a broken file keeps reporting the same message until the
        // next reload.
        if (g_configFresh) {
            if (message != nullptr) {
                *message = g_configMessage;
            }
            return g_configError;
        }
    }
    // The file is read outside the lock into a new object, not into g_config. If another caller
    // has installed a fresh result in the meantime, this result does not replace that Config, but
    // its error and message are still recorded.
    auto loaded = std::make_unique<Config>();
    std::string why;
    uint32_t rc = LoadConfig(*loaded, &why);
    if (rc != ERROR_SUCCESS) {
        // Defaults here would run programs elevated and with drive C somewhere else: until the
        // file is mended, the machine has no drives and nothing runs elevated.
        loaded = std::make_unique<Config>();
        // Falls back to a config with no drives, shares or snapshots, and one that is not
        // elevated.
        loaded->elevated = false;
        loaded->drives.clear();
        loaded->shares.clear();
        loaded->snapshots.clear();
        // When the failure gave no text, the message names the file.
        if (why.empty()) {
            why = RootFile(kConfigFile);
        }
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_config) {
        g_config = std::move(loaded);
    } else if (!g_configFresh) {
        *g_config = std::move(*loaded);
    }
    g_configFresh = true;
    g_configError = rc;
    g_configMessage = rc == ERROR_SUCCESS ? std::string() : why;
    if (message != nullptr) {
        *message = g_configMessage;
    }
    return g_configError;
}

// Loads the configuration first if it is stale. The reference is to the one long-lived object,
// whose content later loads and saves replace.
const Config& CurrentConfig() {
    LoadCurrentConfig();
    std::lock_guard<std::mutex> lock(g_mutex);
    return *g_config;
}

// Only marks the configuration stale; the file is read on the next LoadCurrentConfig or
// CurrentConfig.
void ReloadConfig() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_configFresh = false;
}

uint32_t LoadConfig(Config& out, std::string* message) {
    std::string text;
    const std::string file = RootFile(kConfigFile);
    uint32_t rc = ReadHostFile(file, text, kConfigLimit);
    // A missing file or folder is not an error: the defaults are used, and Init then writes them
    // out. Any other read failure, such as a file over kConfigLimit or one that is not a regular
    // file, returns the reader's error.
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) {
        out = DefaultConfig();
        return ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS) {
        return Fail(message, file + " cannot be read", rc);
    }
    return ParseConfig(text, file, out, message);
}

uint32_t ParseConfig(const std::string& text, const std::string& file, Config& out,
                     std::string* message) {
    Config c = DefaultConfig();
    // A file lists its drives in full; only the defaults of the [machine] section carry over.
    c.drives.clear();
    std::istringstream in(text);
    std::string line;
    std::string section;
    int lineNo = 0;
    // Each line is trimmed, and blank lines and lines starting with ';' or '#' are skipped. A
    // setting before any section header has section "" and fails as unknown. The first bad line
    // stops the parse and leaves out unchanged.
    while (std::getline(in, line)) {
        ++lineNo;
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        std::string where = file + " line " + std::to_string(lineNo);
        if (line.front() == '[') {
            if (line.back() != ']') {
                return Fail(message, where + ": unterminated section", ERROR_INVALID_DATA);
            }
            // Section names ignore case and blanks inside the brackets, so "[ Drives ]" selects
            // drives.
            section = Lower(Trim(line.substr(1, line.size() - 2)));
            continue;
        }
        // Only the first '=' splits the line, so a value may itself hold '='.
        auto eq = line.find('=');
        if (eq == std::string::npos) {
            return Fail(message, where + ": expected KEY=VALUE", ERROR_INVALID_DATA);
        }
        std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        std::string fullKey;
        if (section == "machine") {
            // Each section's prefix turns a line into a SetConfigValue key, so "C=drive_c" under
            // [drives] becomes drive.C.
            fullKey = key;
        } else if (section == "drives") {
            fullKey = "drive." + key;
        } else if (section == "shares") {
            fullKey = "share." + key;
        } else if (section == "snapshots") {
            fullKey = "snapshot." + key;
        } else {
            return Fail(message, where + ": unknown section [" + section + "]", ERROR_INVALID_DATA);
        }
        std::string why;
        if (SetConfigValue(c, fullKey, value, &why) != ERROR_SUCCESS) {
            return Fail(message, where + ": " + why, ERROR_INVALID_DATA);
        }
    }
    // A file with no C entry still gets drive C by default, while every other drive comes only
    // from the file.
    if (c.drives.find('C') == c.drives.end()) {
        c.drives['C'] = "drive_c";
    }
    out = std::move(c);
    return ERROR_SUCCESS;
}

// The [machine] settings are written first, then each prefixed setting under its own section with
// the prefix removed, which ParseConfig adds back. A control character in any described line
// refuses the whole save before anything is written.
uint32_t SaveConfig(const Config& config) {
    std::ostringstream out;
    out << "; The emulated Windows machine. Change with: crv-machine set KEY=VALUE\n";
    out << "[machine]\n";
    std::ostringstream drives, shares, snapshots;
    for (const std::string& line : DescribeConfig(config)) {
        if (HasControlCharacter(line)) {
            return ERROR_INVALID_PARAMETER; // it would not read back as written
        }
        // Every line from DescribeConfig holds '=', so eq is never npos here.
        auto eq = line.find('=');
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (key.rfind("drive.", 0) == 0) {
            drives << key.substr(6) << '=' << value << '\n';
        } else if (key.rfind("share.", 0) == 0) {
            shares << key.substr(6) << '=' << value << '\n';
        } else if (key.rfind("snapshot.", 0) == 0) {
            snapshots << key.substr(9) << '=' << value << '\n';
        } else {
            out << line << '\n';
        }
    }
    out << "[drives]\n"
        << drives.str() << "[shares]\n"
        << shares.str() << "[snapshots]\n"
        << snapshots.str();
    uint32_t rc = WriteHostFileAtomic(RootFile(kConfigFile), out.str(), kOwnerOnlyFileMode);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // After a successful write, the saved config becomes the current one and counts as fresh, so
    // nothing is read back.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_config) {
        *g_config = config;
    } else {
        g_config = std::make_unique<Config>(config);
    }
    g_configFresh = true;
    g_configError = ERROR_SUCCESS;
    g_configMessage.clear();
    return ERROR_SUCCESS;
}

uint32_t SetConfigValue(Config& config, const std::string& rawKey, const std::string& value,
                        std::string* message) {
    if (HasControlCharacter(rawKey)) {
        return Fail(message, "a setting's name cannot hold control characters",
                    ERROR_INVALID_PARAMETER);
    }
    // Keys are matched ignoring case and outer blanks, but share and snapshot names are taken from
    // rawKey, so their case is kept. A rejected value leaves config unchanged.
    std::string key = Lower(Trim(rawKey));
    auto bad = [&](const std::string& what) {
        return Fail(message, "bad value for " + rawKey + ": " + what, ERROR_INVALID_PARAMETER);
    };
    // One line per setting in machine.ini: a line break would end the value there.
    if (HasControlCharacter(value)) {
        return bad("control characters (line breaks, tabs, ...) are not allowed");
    }
    if (key == "computer-name") {
        // The 15-character limit matches the cut that HostComputerName applies.
        if (value.empty() || value.size() > 15 ||
            value.find_first_of("\\/:*?\"<>| ,~!@#$%^&'.(){}") != std::string::npos) {
            return bad("a computer name has 1 to 15 characters without blanks or punctuation");
        }
        config.computerName = value;
    } else if (key == "domain") {
        if (value.find_first_of("\\/:*?\"<>|") != std::string::npos) {
            return bad("invalid characters");
        }
        config.domain = value;
    } else if (key == "user") {
        if (value.empty() || value.size() > 20 ||
            value.find_first_of("\\/[]:;|=,+*?<>\"@") != std::string::npos) {
            return bad("a user name has 1 to 20 characters and none of \\/[]:;|=,+*?<>\"@");
        }
        config.userName = value;
    } else if (key == "elevated") {
        if (!ParseBool(value, config.elevated)) {
            return bad("expected 0 or 1");
        }
    } else if (key == "version") {
        uint32_t parts[3] = {0, 0, 0};
        std::istringstream in(value);
        std::string part;
        int n = 0;
        while (std::getline(in, part, '.')) {
            if (n == 3 || !ParseU32(part, parts[n])) {
                return bad("expected MAJOR.MINOR[.BUILD]");
            }
            ++n;
        }
        if (n < 2) {
            return bad("expected MAJOR.MINOR[.BUILD]");
        }
        config.versionMajor = parts[0];
        config.versionMinor = parts[1];
        config.versionBuild = n == 3 ? parts[2] : 0;
    } else if (key == "product-type") {
        std::string l = Lower(value);
        if (l == "workstation") {
            config.productType = ProductType::kWorkstation;
        } else if (l == "server") {
            config.productType = ProductType::kServer;
        } else if (l == "domain-controller") {
            config.productType = ProductType::kDomainController;
        } else {
            return bad("expected workstation, server or domain-controller");
        }
    } else if (key == "platform") {
        std::string l = Lower(value);
        // The platform is stored as a number, 2 for nt and 1 for 9x. DescribeConfig writes any
        // value other than 1 as nt.
        if (l == "nt") {
            config.platformId = 2;
        } else if (l == "9x") {
            config.platformId = 1;
        } else {
            return bad("expected nt or 9x");
        }
    } else if (key == "session-id") {
        if (!ParseU32(value, config.sessionId)) {
            return bad("expected a number");
        }
    } else if (key == "absent-functions") {
        // The list is replaced, not extended. Blank entries between commas are dropped, so an
        // empty value clears the list.
        config.absentFunctions.clear();
        std::istringstream in(value);
        std::string name;
        while (std::getline(in, name, ',')) {
            name = Trim(name);
            if (!name.empty()) {
                config.absentFunctions.insert(name);
            }
        }
    } else if (key.rfind("drive.", 0) == 0) {
        std::string letter = key.substr(6);
        if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) {
            return bad("a drive is one letter");
        }
        // Drive letters are stored in uppercase. An empty value removes the drive, except C, which
        // every loaded config keeps.
        char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
        if (value.empty()) {
            if (up == 'C') {
                return bad("drive C cannot be removed");
            }
            config.drives.erase(up);
        } else {
            config.drives[up] = value;
        }
    } else if (key.rfind("share.", 0) == 0) {
        Share s;
        // The map key is rebuilt with a single backslash, so "share.\\srv/data" and
        // "share.srv\data" name the same share.
        if (!SplitShareKey(rawKey.substr(rawKey.find('.') + 1), s.server, s.name)) {
            return bad("expected share.SERVER\\SHARE");
        }
        // When saved, the server name starts a line of the [shares] section, so it must read back
        // as a key. The share name sits inside that key, so only '=' is refused there.
        if (!FitsIniKey(s.server) || s.name.find('=') != std::string::npos) {
            return bad("a server name cannot begin with ; # or [, nor a name hold =");
        }
        std::string mapKey = s.server + "\\" + s.name;
        if (value.empty()) {
            config.shares.erase(mapKey);
        } else {
            if (value.front() != '/') {
                return bad("a share's host folder must be absolute");
            }
            s.hostPath = value;
            config.shares[mapKey] = s;
        }
    } else if (key.rfind("snapshot.", 0) == 0) {
        // The device name also starts a line of the [snapshots] section when saved; surrounding
        // blanks are trimmed.
        std::string name = Trim(rawKey.substr(rawKey.find('.') + 1));
        if (name.empty() || name.find_first_of("\\/") != std::string::npos) {
            return bad("expected snapshot.DEVICENAME");
        }
        if (!FitsIniKey(name)) {
            return bad("a device name cannot begin with ; # or [, nor hold =");
        }
        if (value.empty()) {
            config.snapshots.erase(name);
        } else {
            if (value.front() != '/') {
                return bad("a snapshot's host folder must be absolute");
            }
            config.snapshots[name] = value;
        }
    } else {
        return Fail(message, "unknown setting: " + rawKey, ERROR_INVALID_PARAMETER);
    }
    return ERROR_SUCCESS;
}

// Emits every setting, empty ones included, in the order SaveConfig writes them. The version
// always has three parts, and absent-functions are joined with commas in the set's order.
std::vector<std::string> DescribeConfig(const Config& c) {
    std::vector<std::string> lines;
    lines.push_back("computer-name=" + c.computerName);
    lines.push_back("domain=" + c.domain);
    lines.push_back("user=" + c.userName);
    lines.push_back(std::string("elevated=") + (c.elevated ? "1" : "0"));
    lines.push_back("version=" + std::to_string(c.versionMajor) + "." +
                    std::to_string(c.versionMinor) + "." + std::to_string(c.versionBuild));
    lines.push_back(std::string("product-type=") + ProductName(c.productType));
    lines.push_back(std::string("platform=") + (c.platformId == 1 ? "9x" : "nt"));
    lines.push_back("session-id=" + std::to_string(c.sessionId));
    std::string absent;
    for (const std::string& f : c.absentFunctions) {
        absent += (absent.empty() ? "" : ",") + f;
    }
    lines.push_back("absent-functions=" + absent);
    for (const auto& [letter, path] : c.drives) {
        lines.push_back(std::string("drive.") + letter + "=" + path);
    }
    for (const auto& [key, share] : c.shares) {
        lines.push_back("share." + share.server + "\\" + share.name + "=" + share.hostPath);
    }
    for (const auto& [name, path] : c.snapshots) {
        lines.push_back("snapshot." + name + "=" + path);
    }
    return lines;
}

// Loads the settings into a local config, writes machine.ini if it does not exist yet, then marks
// the shared config stale so the next reader reads the file. It then makes the standard folders
// and the user's profile folders under drive C, stopping at the first one that cannot be made;
// folders already present are fine.
uint32_t Init(std::string* message) {
    Config c;
    uint32_t rc = LoadConfig(c, message);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    struct stat st {};
    // lstat makes a link named machine.ini count as present, so it is not overwritten.
    if (Sys().lstat(RootFile(kConfigFile).c_str(), &st) != 0) {
        rc = SaveConfig(c);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    ReloadConfig();
    const std::string driveC = c.DriveHostPath('C');
    const std::string user = "Users/" + c.userName;
    const char* const kFolders[] = {"Program Files", "Program Files (x86)",
                                    "ProgramData",   "Windows/Tasks",
                                    "Windows/Temp",  "Users/Public/Documents"};
    for (const char* folder : kFolders) {
        if ((rc = MakeHostDirs(JoinHost(driveC, folder))) != ERROR_SUCCESS) {
            return rc;
        }
    }
    for (const char* folder : {"AppData/Roaming", "AppData/Local", "Documents"}) {
        if ((rc = MakeHostDirs(JoinHost(driveC, user + "/" + folder))) != ERROR_SUCCESS) {
            return rc;
        }
    }
    // Part of the machine from the start, so that taking the lock adds no file.
    return CreateMachineLockFile();
}

} // namespace machine
