// Windows path rules as pure functions (no host calls), and the resolver that maps a Windows
// path onto the host.
//
// Shapes understood: drive paths (C:\x), drive-relative (C:x), rooted (\x), relative (x),
// network paths (\\server\share\x), long forms (\\?\C:\x, \\?\UNC\server\share\x), device
// paths of snapshots (\\?\GLOBALROOT\Device\Name\x, \\?\name\x) and \\.\C:\x.
// Results are Windows error numbers (0 = success); out-values are valid only on success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace machine {

// Longest component and longest whole path Windows accepts (in characters).
constexpr size_t kMaxComponentLength = 255;
constexpr size_t kMaxPathLength = 32767;

enum class PathKind : uint8_t {
    kRelative,      // x\y
    kRooted,        // \x\y (root of the current drive)
    kDriveRelative, // C:x
    kDrive,         // C:\x, \\?\C:\x, \\.\C:\x
    kUnc,           // \\server\share\x, \\?\UNC\server\share\x
    kDevice,        // \\?\GLOBALROOT\Device\Name\x, \\?\Name\x
};

struct ParsedPath {
    PathKind kind = PathKind::kRelative;
    bool longForm = false;               // began with \\?\ (no '/' separators, no name trimming)
    char drive = 0;                      // upper-case letter for kDrive and kDriveRelative
    std::string server;                  // kUnc
    std::string share;                   // kUnc; empty for a bare \\server
    std::string device;                  // kDevice: the device or snapshot name
    bool globalRoot = false;             // kDevice: spelled \\?\GLOBALROOT\Device\<device>
    std::vector<std::string> components; // below the root, "." and ".." already applied
    bool trailingSeparator = false;
};

// Splits and normalises a Windows path: separators '\' (and '/' outside long forms), "." and
// ".." applied lexically and never above the root, trailing dots and blanks of the last
// component dropped outside long forms (as Windows does). Errors: 123 for an empty path,
// invalid characters (<>:"|?* and control characters) or a malformed root; 206 for a
// component over 255 characters or a path over 32767, counted in UTF-16 units as Windows
// counts. (The host stores at most 255 UTF-8 bytes per name: a longer non-ASCII name that
// Windows would take fails with 206 when it is created.)
uint32_t ParseWindowsPath(const std::string& path, ParsedPath& out);

// The canonical text of a parsed path (C:\x\y, \\server\share\x, \\?\GLOBALROOT\Device\N\x).
std::string FormatWindowsPath(const ParsedPath& path);

// Resolves `b` against the folder `a`: joined with exactly one backslash, but an absolute `b`
// replaces `a` (as a program's working folder does).
std::string JoinWindowsPath(const std::string& a, const std::string& b);
// The entry `name` (or a relative path) in `folder`, with one backslash between unless `folder`
// ends in one. The name is appended as it stands, never read as a path of its own, so that a
// name a listing returned cannot lead elsewhere. An empty side gives the other.
std::string AppendWindowsPath(const std::string& folder, const std::string& name);

// Whether a path is absolute (drive root, network, long or device form).
bool IsAbsoluteWindowsPath(const std::string& path);

// Names compared as Windows compares file names (NameKey and NamesEqual of unicode.h): the
// folded forms of two names are equal exactly when Windows takes them as the same name. ASCII
// letters fold to lower case; invalid UTF-8 bytes are kept as they are.
std::string FoldCase(const std::string& utf8);
bool EqualsNoCase(const std::string& a, const std::string& b);

// Whether one path component is a name Windows accepts (1-255 characters, no invalid
// characters). "." and ".." are not names.
bool IsValidFileName(const std::string& name);

// ---- Resolution onto the host (reads machine.ini and touches the host) ----

// The machine's current folder. Relative (x), rooted (\x) and drive-relative (C:x) paths
// resolve against it, never against the host's current folder as such, so that a tool run from
// /srv does not read \Program Files\Brand as the host's /Program Files/Brand. It is, in order:
//   1. the environment setting CRV_CURRENT_FOLDER, an absolute Windows path (C:\x,
//      \\server\share\x): a current folder belongs to a process and its children, as on
//      Windows, so it travels in the environment rather than in machine.ini;
//   2. the host's current folder, when it lies inside the host folder of a drive other than the
//      host root (Z:), judged by identity (device and inode of each folder on its way up), so a
//      drive configured through a link or an unnormalised path is still recognised: a tool run
//      from <machine>/drive_c/Windows works in C:\Windows;
//   3. C:\.
// Errors: the parse error of a malformed setting, 123 for a setting that is not absolute.
constexpr char kCurrentFolderSetting[] = "CRV_CURRENT_FOLDER";
uint32_t GetCurrentFolder(std::string& windowsPath);

// Maps a Windows path to a host path. Existing names resolve without regard to letter case
// (the exact spelling is tried first, costing one host call); missing names keep the case
// given. Relative, rooted (\x) and drive-relative paths are taken from the machine's current
// folder (GetCurrentFolder). A path that begins with one '/' is a host path typed by a person
// (/home/me/x) and means Z:\home\me\x, as Z: is the host's root (3 when Z: is not mapped). `..`
// never climbs above a drive, share or device root, and a drive that is not mapped never falls back
// to a host name. \\localhost\C$ (and the computer's own name) reach the drive itself. Errors: 123
// malformed, 206 too long, 3 unknown drive or snapshot device, 53 unknown server, 67 unknown share.
// `isRoot`, when given, tells whether the path names a drive, share or device root (which has no
// entry of its own).
uint32_t ResolvePath(const std::string& windowsPath, std::string& hostPath, bool* isRoot = nullptr);

// Maps an absolute host path to the Windows path a person would use: inside a drive's host
// folder the drive path (the longest matching folder wins), else Z:\... Relative host paths
// are taken from the current folder. Never fails.
std::string HostToWindowsPath(const std::string& hostPath);

} // namespace machine
