// The emulated Windows machine: its root folder and its configuration (machine.ini).
//
// One machine is one root folder: $CRV_MACHINE, else ~/.local/share/corvane-machine, made on
// first use. Several processes may share one machine; each reads machine.ini when it first
// needs it (or after ReloadConfig) and writes it whole (SaveConfig, atomic replace).
//
// Results are Windows error numbers (0 = success); out-values are valid only on success.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace machine {

enum class ProductType : uint8_t { kWorkstation = 1, kDomainController = 2, kServer = 3 };

// Case-insensitive (ASCII) ordering for names that Windows compares without regard to case.
struct LessNoCase {
    bool operator()(const std::string& a, const std::string& b) const;
};

// A network share \\server\share served from a host folder.
struct Share {
    std::string server; // as configured, compared without regard to case
    std::string name;
    std::string hostPath; // absolute host path
};

struct Config {
    std::string computerName; // NetBIOS name, at most 15 characters
    std::string domain;       // empty: the machine is in a workgroup
    std::string userName;     // the user this machine's programs run as
    bool elevated = true;     // programs run with administrator rights
    uint32_t versionMajor = 10;
    uint32_t versionMinor = 0;
    uint32_t versionBuild = 19045;
    ProductType productType = ProductType::kWorkstation;
    // 2: the NT family; 1: Windows 95/98/Me, where NT-only behaviour is left out.
    uint32_t platformId = 2;
    uint32_t sessionId = 1;
    // Optional system functions reported absent, by their Windows names ("CopyFileExW").
    std::set<std::string, LessNoCase> absentFunctions;
    // Drive letter (upper case) -> host folder. Relative folders are relative to the root.
    // C is always present ("drive_c"), Z is the host root "/" unless configured otherwise.
    std::map<char, std::string> drives;
    // Network shares, keyed "server\share" (no leading backslashes, compared without case).
    std::map<std::string, Share, LessNoCase> shares;
    // Snapshot devices: device name ("HarddiskVolumeShadowCopy3") -> host folder; they are
    // reached as \\?\GLOBALROOT\Device\<name>\... and as \\?\<name>\... (callers that treat only
    // names containing "snapshot" as snapshots decide that themselves). Unconfigured names
    // resolve to nothing (3).
    std::map<std::string, std::string, LessNoCase> snapshots;

    // The SID of a user of this machine ("S-1-5-21-a-b-c-rid"); stable for a computer name and
    // user name. The current user's id is UserSid(userName).
    std::string UserSid(const std::string& user) const;
    // The host folder of a drive letter (absolute), empty when the drive is not mapped.
    std::string DriveHostPath(char letter) const;
};

// The defaults of a new machine: the host's name (upper-cased, cut to 15 characters), the
// host user's login name, no domain, elevated, Windows 10 workstation build 19045, session 1,
// drives C and Z.
Config DefaultConfig();

// The root folder of the machine this process works on (absolute, no trailing slash). The
// first call picks $CRV_MACHINE or ~/.local/share/corvane-machine and creates the folder.
const std::string& Root();

// Switches this process, and the child processes it starts later (through CRV_MACHINE in the
// environment), to the machine in `root`; the configuration is read again on next use. The
// folder is created when missing. Returns 0 or the Windows error of creating it.
uint32_t SetRoot(const std::string& root);

// Forgets the root chosen by Root() or SetRoot() in this process, so that the next Root() picks
// it again from $CRV_MACHINE (or the default). Creates nothing.
void ForgetRoot();

// Path of a file inside the root: RootFile("machine.ini").
std::string RootFile(const std::string& name);

// Files that hold settings or secrets are for the host user alone: made 0600 whatever the
// umask (folders made for them 0700), and an existing one is tightened on open.
constexpr unsigned kOwnerOnlyFileMode = 0600;
constexpr unsigned kOwnerOnlyFolderMode = 0700;
// Takes the group's and others' rights off an existing regular file; a link is not followed
// and nothing is added. Absent files and files of another owner are left alone (no failure):
// the caller's own open reports what matters.
void TightenHostFile(const std::string& hostPath);

// Reads the current machine's machine.ini unless it is read already (defaults only when there is
// no such file), and says how that went: 0, or the error of LoadConfig with `*message` naming the
// file and line. A program calls this before its first use of the machine, to report a file
// that does not parse and stop.
uint32_t LoadCurrentConfig(std::string* message = nullptr);
// The configuration LoadCurrentConfig read. A machine.ini that exists but cannot be read or
// does not parse is never replaced by the defaults (they would run programs elevated, with drive
// C elsewhere): until it is mended the machine has no drives and nothing runs elevated.
const Config& CurrentConfig();
// Forgets the cached configuration so the next CurrentConfig() reads machine.ini again.
void ReloadConfig();

// Reads machine.ini of the current root into `out`; a missing file gives the defaults and 0.
// A malformed line gives 13 (ERROR_INVALID_DATA); a file that cannot be read its error (223 when
// it is too large to be one). `*message`, when given, then names the file (and the line).
uint32_t LoadConfig(Config& out, std::string* message = nullptr);
// Parses the text of a machine.ini as LoadConfig does; `fileName` names it in `*message`.
uint32_t ParseConfig(const std::string& text, const std::string& fileName, Config& out,
                     std::string* message = nullptr);
// Writes `config` as the current root's machine.ini (atomic replace) and makes it current.
// 87 when a setting holds a control character (it would not read back).
uint32_t SaveConfig(const Config& config);

// Changes one setting as `crv-machine set KEY=VALUE` does. Keys: computer-name, domain, user,
// elevated (0/1/true/false), version (major.minor[.build]), product-type
// (workstation/server/domain-controller), platform (nt/9x), session-id, absent-functions (comma
// list), drive.X (host folder, empty removes), share.SERVER\SHARE (host folder, empty removes),
// snapshot.NAME (host folder, empty removes). Unknown key or bad value, or a key or value with a
// control character (a line break would split machine.ini's line): 87 with a message.
uint32_t SetConfigValue(Config& config, const std::string& key, const std::string& value,
                        std::string* message = nullptr);
// All settings as KEY=VALUE lines, in the form SetConfigValue accepts.
std::vector<std::string> DescribeConfig(const Config& config);

// Lays out the machine in the current root: machine.ini when missing, drive C with
// Program Files, Program Files (x86), ProgramData, Windows, Windows\Tasks, Windows\Temp,
// Users\<user> (AppData\Roaming, AppData\Local, Documents) and Users\Public\Documents.
// Idempotent: existing folders and settings are kept. The registry's base keys are laid out by
// the registry itself. A machine.ini that does not parse fails as LoadConfig does, with the
// same `*message`.
uint32_t Init(std::string* message = nullptr);

// The facts other parts of the machine need most, from the current configuration.
inline const std::string& CurrentUserName() {
    return CurrentConfig().userName;
}
inline std::string CurrentUserSid() {
    return CurrentConfig().UserSid(CurrentConfig().userName);
}
inline bool IsElevated() {
    return CurrentConfig().elevated;
}

} // namespace machine
