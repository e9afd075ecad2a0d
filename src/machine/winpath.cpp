/*
 * Turns Windows path text into parsed parts and host paths, and host paths back into Windows text.
 * ParseWindowsPath splits a path into a kind (drive, drive-relative, rooted, relative, UNC or
 * device), a root and lexically cleaned components, and FormatWindowsPath writes such a ParsedPath
 * back as text. ResolvePath chains four steps: parsing, MakeAbsolute (which reads the current
 * folder through GetCurrentFolder and parses the joined text again), HostBase (which picks the
 * host folder behind a drive, share or snapshot) and a case-insensitive walk of the host's
 * folders. HostToWindowsPath and HostCwdOnOwnDrive go the other way, from host folders to the
 * drive letters of CurrentConfig(). No state is kept here between calls; each call reads the
 * configuration and environment again.
 */
#include "machine/winpath.h"

#include "machine/environment.h"
#include "machine/hostfs.h"
#include "machine/machine.h"
#include "machine/syscalls.h"
#include "machine/unicode.h"
#include "machine/winerror.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

namespace machine {
namespace {

// True when prefix appears at pos in s, ignoring ASCII case; running past the end of s counts as a
// mismatch, so a short s never matches.
bool StartsWithNoCase(const std::string& s, size_t pos, const char* prefix) {
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (pos + i >= s.size() || std::tolower(static_cast<unsigned char>(s[pos + i])) !=
                                       std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// Bytes below 0x20 and the seven reserved characters are refused in any name. '/' is refused only
// in the long form, where it is not a separator and would otherwise stay inside a name; bytes 0x80
// and up pass.
bool IsInvalidChar(unsigned char c, bool longForm) {
    if (c < 0x20) {
        return true;
    }
    switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
        return true;
    case '/':
        return longForm;
    default:
        return false;
    }
}

// Splits at separators, dropping empty pieces.
std::vector<std::string> SplitComponents(const std::string& s, bool longForm) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == '\\' || (!longForm && c == '/')) {
            if (!cur.empty()) {
                parts.push_back(cur);
            }
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) {
        parts.push_back(cur);
    }
    return parts;
}

bool IsSep(char c, bool longForm) {
    return c == '\\' || (!longForm && c == '/');
}

// Checks the characters first, giving 123 for any refused byte; only then does it give 206 for a
// UTF-16 length over kMaxComponentLength.
uint32_t CheckName(const std::string& name, bool longForm) {
    for (unsigned char c : name) {
        if (IsInvalidChar(c, longForm)) {
            return ERROR_INVALID_NAME;
        }
    }
    return Utf16Length(name) > kMaxComponentLength ? ERROR_FILENAME_EXCED_RANGE : ERROR_SUCCESS;
}

// Lexically normalises an absolute host path.
std::string NormaliseHost(const std::string& path) {
    // Purely textual, so links are not followed. A .. at the top is dropped, and . and empty
    // pieces vanish: /a/./b/../c// gives /a/c, and /.. gives /.
    std::vector<std::string> parts;
    std::string cur;
    auto flush = [&] {
        if (cur == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!cur.empty() && cur != ".") {
            parts.push_back(cur);
        }
        cur.clear();
    };
    for (char c : path) {
        if (c == '/') {
            flush();
        } else {
            cur += c;
        }
    }
    flush();
    std::string out;
    for (const std::string& p : parts) {
        out += "/" + p;
    }
    return out.empty() ? "/" : out;
}

std::string HostCwd() {
    char buf[4096];
    // A folder whose path does not fit 4096 bytes, or any other getcwd failure, reads as the host
    // root.
    if (Sys().getcwd(buf, sizeof buf) == nullptr) {
        return "/";
    }
    return buf;
}

// The host's current folder as a path on a drive of the machine's own, when it lies inside one:
// each of its folders, deepest first, is compared by identity with the drives' host folders, so a
// drive reached through a link or an unnormalised spelling still counts. A drive on the host's
// root (Z:) does not count: it holds every host folder. Empty when none holds it.
std::string HostCwdOnOwnDrive() {
    const Config& cfg = CurrentConfig();
    struct stat hostRoot {};
    // The host root's device and inode, so that a drive whose folder is the root itself can be
    // left out below.
    if (Sys().stat("/", &hostRoot) != 0) {
        return "";
    }
    std::vector<std::pair<char, struct stat>> drives;
    for (const auto& [letter, folder] : cfg.drives) {
        struct stat st {};
        // Only drive folders that exist as directories are kept, each with its identity; a missing
        // one never matches.
        if (Sys().stat(cfg.DriveHostPath(letter).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            !(st.st_dev == hostRoot.st_dev && st.st_ino == hostRoot.st_ino)) {
            drives.emplace_back(letter, st);
        }
    }
    if (drives.empty()) {
        return "";
    }
    // getcwd gives the folder's own path (no links), so its text parents are its real parents.
    const std::string cwd = NormaliseHost(HostCwd());
    std::string below;
    // Walks from the folder itself up to, but not including, /. With D: on /srv/d and the current
    // folder /srv/d/work/x, the match at /srv/d leaves /work/x, which gives D:\work\x; /srv/d
    // itself gives D:\. When drives share one folder, the first in drives' order wins.
    for (std::string folder = cwd; folder != "/"; folder = HostParent(folder)) {
        struct stat st {};
        if (Sys().stat(folder.c_str(), &st) == 0) {
            for (const auto& [letter, drive] : drives) {
                if (st.st_dev == drive.st_dev && st.st_ino == drive.st_ino) {
                    below = cwd.substr(folder.size());
                    std::replace(below.begin(), below.end(), '/', '\\');
                    return std::string(1, letter) + ":" + (below.empty() ? "\\" : below);
                }
            }
        }
    }
    return "";
}

// Makes a relative, rooted or drive-relative path absolute against the machine's current folder.
uint32_t MakeAbsolute(ParsedPath& p) {
    // Drive, UNC and device paths are already absolute and pass untouched.
    if (p.kind != PathKind::kRelative && p.kind != PathKind::kRooted &&
        p.kind != PathKind::kDriveRelative) {
        return ERROR_SUCCESS;
    }
    std::string cwdText;
    // A failure to get or parse the current folder is returned as is, and p stays as it was.
    uint32_t rc = GetCurrentFolder(cwdText);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    ParsedPath cwd;
    rc = ParseWindowsPath(cwdText, cwd);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    std::string rest;
    for (const std::string& c : p.components) {
        rest += "\\" + c;
    }
    std::string combined;
    // A relative path follows the current folder. With C:\work current, ..\x becomes C:\work\..\x,
    // and the second parse removes the .. to give C:\x.
    if (p.kind == PathKind::kRelative) {
        combined = FormatWindowsPath(cwd) + rest;
    } else if (p.kind == PathKind::kRooted) {
        ParsedPath root = cwd;
        root.components.clear();
        combined = FormatWindowsPath(root) + rest;
    } else if (cwd.kind == PathKind::kDrive && cwd.drive == p.drive) {
        combined = FormatWindowsPath(cwd) + rest;
    } else {
        combined = std::string(1, p.drive) + ":" + (rest.empty() ? "\\" : rest);
    }
    // The second parse loses a trailing separator, because combined never ends in one, so it is
    // put back. That parse can still fail, for example with 206 when the joined text is too long.
    bool trailing = p.trailingSeparator;
    rc = ParseWindowsPath(combined, p);
    p.trailingSeparator = trailing;
    return rc;
}

// Finds the host folder that holds the root of an absolute parsed path.
uint32_t HostBase(const ParsedPath& p, std::string& base) {
    const Config& cfg = CurrentConfig();
    switch (p.kind) {
    case PathKind::kDrive:
        // A letter without a host folder reads as ERROR_PATH_NOT_FOUND.
        base = cfg.DriveHostPath(p.drive);
        return base.empty() ? ERROR_PATH_NOT_FOUND : ERROR_SUCCESS;
    case PathKind::kUnc: {
        bool local = EqualsNoCase(p.server, cfg.computerName) ||
                     EqualsNoCase(p.server, "localhost") || p.server == "127.0.0.1";
        if (local && p.share.size() == 2 && p.share[1] == '$') {
            base = cfg.DriveHostPath(p.share[0]);
            if (!base.empty()) {
                return ERROR_SUCCESS;
            }
        }
        // A configured share is found by the text server\share; a bare \\server with no share
        // never resolves.
        auto it = cfg.shares.find(p.server + "\\" + p.share);
        if (it != cfg.shares.end() && !p.share.empty()) {
            base = it->second.hostPath;
            return ERROR_SUCCESS;
        }
        // When nothing matched, the result is 67 if the server is this machine or is named by some
        // configured share, and 53 otherwise.
        bool serverKnown = local;
        for (const auto& [key, share] : cfg.shares) {
            serverKnown = serverKnown || EqualsNoCase(share.server, p.server);
        }
        return serverKnown ? ERROR_BAD_NET_NAME : ERROR_BAD_NETPATH;
    }
    case PathKind::kDevice: {
        // Device paths resolve only to configured snapshots, found by device name.
        auto it = cfg.snapshots.find(p.device);
        if (it == cfg.snapshots.end()) {
            return ERROR_PATH_NOT_FOUND;
        }
        base = it->second;
        return ERROR_SUCCESS;
    }
    // Relative kinds end here with ERROR_INVALID_NAME.
    default:
        return ERROR_INVALID_NAME;
    }
}

} // namespace

uint32_t ParseWindowsPath(const std::string& path, ParsedPath& out) {
    // Empty text is not a path. The byte size is tested first, so that only a text longer than
    // kMaxPathLength bytes pays for Utf16Length.
    if (path.empty()) {
        return ERROR_INVALID_NAME;
    }
    if (path.size() > kMaxPathLength && Utf16Length(path) > kMaxPathLength) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    ParsedPath p;
    std::string rest;
    auto isDriveAt = [&](size_t i) {
        return i + 1 < path.size() && std::isalpha(static_cast<unsigned char>(path[i])) &&
               path[i + 1] == ':';
    };
    const bool devicePrefix = path.size() >= 4 && path[0] == '\\' && path[1] == '\\' &&
                              (path[2] == '?' || path[2] == '.') && path[3] == '\\';
    if (devicePrefix) {
        p.longForm = path[2] == '?';
        size_t i = 4;
        // \\?\C: or \\?\C:\dir gives a drive path, and rest starts just after the colon.
        if (isDriveAt(i) && (i + 2 == path.size() || IsSep(path[i + 2], p.longForm))) {
            p.kind = PathKind::kDrive;
            p.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[i])));
            rest = path.substr(i + 2);
        } else if (p.longForm && StartsWithNoCase(path, i, "UNC\\")) {
            p.kind = PathKind::kUnc;
            rest = path.substr(i + 3);
        } else if (StartsWithNoCase(path, i, "GLOBALROOT\\Device\\")) {
            p.kind = PathKind::kDevice;
            p.globalRoot = true;
            rest = path.substr(i + 17);
        } else {
            // For any other text after the prefix, the first piece is the device name: \\.\pipe\x
            // has device pipe.
            p.kind = PathKind::kDevice;
            rest = path.substr(i - 1);
        }
    } else if (path.size() >= 2 && IsSep(path[0], false) && IsSep(path[1], false)) {
        p.kind = PathKind::kUnc;
        rest = path.substr(1);
    } else if (isDriveAt(0)) {
        p.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        // C: alone and C:\... are drive paths, while C:foo is relative to the current folder on
        // C:.
        p.kind = path.size() > 2 && IsSep(path[2], false) ? PathKind::kDrive
                 : path.size() == 2                       ? PathKind::kDrive
                                                          : PathKind::kDriveRelative;
        rest = path.substr(2);
    } else if (IsSep(path[0], false)) {
        p.kind = PathKind::kRooted;
        rest = path;
    } else {
        p.kind = PathKind::kRelative;
        rest = path;
    }

    std::vector<std::string> parts = SplitComponents(rest, p.longForm);
    // Recorded before splitting, since splitting drops the empty last piece.
    p.trailingSeparator = !rest.empty() && IsSep(rest.back(), p.longForm);
    size_t first = 0;
    // The first two pieces are the server and the share, and the share may be empty. They are
    // checked as names but are never trimmed, and . and .. are not applied to them.
    if (p.kind == PathKind::kUnc) {
        if (parts.empty()) {
            return ERROR_INVALID_NAME;
        }
        p.server = parts[0];
        p.share = parts.size() > 1 ? parts[1] : "";
        first = std::min<size_t>(parts.size(), 2);
        for (const std::string* name : {&p.server, &p.share}) {
            if (uint32_t rc = CheckName(*name, p.longForm); rc != ERROR_SUCCESS) {
                return rc;
            }
        }
    } else if (p.kind == PathKind::kDevice) {
        if (parts.empty()) {
            return ERROR_INVALID_NAME;
        }
        p.device = parts[0];
        first = 1;
        if (uint32_t rc = CheckName(p.device, p.longForm); rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    const bool relative = p.kind == PathKind::kRelative || p.kind == PathKind::kDriveRelative;
    for (size_t i = first; i < parts.size(); ++i) {
        std::string name = parts[i];
        // Only the final name is trimmed, and only in the short form: a\b. becomes a\b, and a
        // final name made only of dots and blanks, such as ..., disappears.
        if (!p.longForm && i + 1 == parts.size() && name != "." && name != "..") {
            // Windows drops trailing dots and blanks of a final name.
            while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
                name.pop_back();
            }
            if (name.empty()) {
                continue;
            }
        }
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            // A .. removes the previous real name. When none is left, it is kept only in relative
            // paths so that MakeAbsolute can apply it to the current folder: ..\..\x stays {..,
            // .., x}, while C:\..\x becomes C:\x.
            if (!p.components.empty() && p.components.back() != "..") {
                p.components.pop_back();
            } else if (relative) {
                p.components.push_back(name);
            }
            continue;
        }
        if (uint32_t rc = CheckName(name, p.longForm); rc != ERROR_SUCCESS) {
            return rc;
        }
        p.components.push_back(name);
    }
    // out is written only here, so every error leaves it as it was.
    out = std::move(p);
    return ERROR_SUCCESS;
}

std::string FormatWindowsPath(const ParsedPath& p) {
    std::string root;
    switch (p.kind) {
    case PathKind::kDrive:
        root = std::string(1, p.drive) + ":\\";
        break;
    case PathKind::kDriveRelative:
        root = std::string(1, p.drive) + ":";
        break;
    case PathKind::kRooted:
        root = "\\";
        break;
    case PathKind::kUnc:
        root = "\\\\" + p.server + (p.share.empty() ? "" : "\\" + p.share + "\\");
        break;
    case PathKind::kDevice:
        root = (p.globalRoot ? "\\\\?\\GLOBALROOT\\Device\\" : "\\\\?\\") + p.device + "\\";
        break;
    case PathKind::kRelative:
        break;
    }
    std::string out = root;
    for (size_t i = 0; i < p.components.size(); ++i) {
        out += (i == 0 ? "" : "\\") + p.components[i];
    }
    // A UNC path without a share also has no components and is written as just \\server.
    if (p.kind == PathKind::kUnc && p.share.empty()) {
        return out;
    }
    // A bare share or device drops the backslash its root ends with, giving \\srv\share; a drive
    // root keeps its backslash, giving C:\.
    if (p.components.empty() && p.kind == PathKind::kUnc) {
        out.pop_back();
    }
    if (p.components.empty() && p.kind == PathKind::kDevice) {
        out.pop_back();
    }
    return out;
}

bool IsAbsoluteWindowsPath(const std::string& path) {
    ParsedPath p;
    if (ParseWindowsPath(path, p) != ERROR_SUCCESS) {
        // Text that fails to parse still counts as absolute when it starts with two separators, as
        // a UNC path would.
        return path.size() >= 2 && IsSep(path[0], false) && IsSep(path[1], false);
    }
    // C: counts as absolute because it parses as a drive path; rooted and drive-relative paths do
    // not.
    return p.kind == PathKind::kDrive || p.kind == PathKind::kUnc || p.kind == PathKind::kDevice;
}

std::string JoinWindowsPath(const std::string& a, const std::string& b) {
    if (a.empty() || IsAbsoluteWindowsPath(b)) {
        return b;
    }
    if (b.empty()) {
        return a;
    }
    std::string left = a;
    while (!left.empty() && left.back() == '\\') {
        left.pop_back();
    }
    size_t start = 0;
    while (start < b.size() && b[start] == '\\') {
        ++start;
    }
    return left + "\\" + b.substr(start);
}

std::string AppendWindowsPath(const std::string& folder, const std::string& name) {
    // When either part is empty the result is the other part. A separator is added only when the
    // folder does not already end in one.
    if (folder.empty() || name.empty()) {
        return folder.empty() ? name : folder;
    }
    return folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

std::string FoldCase(const std::string& utf8) {
    return NameKey(utf8);
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return NamesEqual(a, b);
}

bool IsValidFileName(const std::string& name) {
    // Checked in the long form, so '/' is refused as well, and trailing dots or blanks are kept
    // rather than trimmed.
    return !name.empty() && name != "." && name != ".." &&
           CheckName(name, /*longForm=*/true) == ERROR_SUCCESS;
}

uint32_t ResolvePath(const std::string& windowsPath, std::string& hostPath, bool* isRoot) {
    ParsedPath p;
    uint32_t rc = ParseWindowsPath(windowsPath, p);
    // Calling front() is safe here because parsing succeeded, so the text is not empty. A path
    // like \etc stays relative to the current drive; only /etc is taken as the host path Z:\etc.
    if (rc == ERROR_SUCCESS && p.kind == PathKind::kRooted && windowsPath.front() == '/') {
        // A host path typed by a person: Z: is the host's root, whatever the current folder.
        p.kind = PathKind::kDrive;
        p.drive = 'Z';
    }
    if (rc == ERROR_SUCCESS) {
        rc = MakeAbsolute(p);
    }
    std::string base;
    if (rc == ERROR_SUCCESS) {
        rc = HostBase(p, base);
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // isRoot is set only after every earlier step has succeeded.
    if (isRoot != nullptr) {
        *isRoot = p.components.empty();
    }
    std::string full = base;
    for (const std::string& c : p.components) {
        full = JoinHost(full, c);
    }
    struct stat st {};
    // The direct join is used in three cases: nothing lies below the base, lstat finds the path (a
    // link counts without being followed), or lstat fails with something other than ENOENT or
    // ENOTDIR, such as EACCES, which the caller's own host call then reports.
    if (p.components.empty() || Sys().lstat(full.c_str(), &st) == 0 ||
        (errno != ENOENT && errno != ENOTDIR)) {
        hostPath = full;
        return ERROR_SUCCESS;
    }
    // Some name differs in case from the host's spelling (or is missing): walk down.
    std::string cur = base;
    size_t i = 0;
    for (; i < p.components.size(); ++i) {
        const std::string& name = p.components[i];
        std::string exact = JoinHost(cur, name);
        // An exact spelling is kept as it is, without reading the folder.
        if (Sys().lstat(exact.c_str(), &st) == 0) {
            cur = exact;
            continue;
        }
        DIR* dir = Sys().opendir(cur.c_str());
        if (dir == nullptr) {
            break;
        }
        std::string folded = FoldCase(name);
        std::string match;
        // When several entries equal the name ignoring case, the byte-wise smallest is taken, so
        // the choice does not depend on readdir order: for readme, README beats Readme.
        while (struct dirent* e = Sys().readdir(dir)) {
            std::string entry = e->d_name;
            if (entry != "." && entry != ".." && FoldCase(entry) == folded &&
                (match.empty() || entry < match)) {
                match = entry;
            }
        }
        Sys().closedir(dir);
        // An unreadable folder or no match stops the walk. The remaining names are appended as
        // given and success is still returned, so the caller's host call reports the missing name.
        if (match.empty()) {
            break;
        }
        cur = JoinHost(cur, match);
    }
    for (; i < p.components.size(); ++i) {
        cur = JoinHost(cur, p.components[i]);
    }
    hostPath = cur;
    return ERROR_SUCCESS;
}

uint32_t GetCurrentFolder(std::string& windowsPath) {
    // A nonempty current-folder setting wins over the host's folder. It must parse to a drive
    // path, a device path or a UNC path with a share, and it is returned normalised, so c:/work/
    // comes back as C:\work.
    if (std::optional<std::string> set = GetEnvironmentSetting(kCurrentFolderSetting);
        set.has_value() && !set->empty()) {
        ParsedPath p;
        uint32_t rc = ParseWindowsPath(*set, p);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        if (p.kind != PathKind::kDrive && p.kind != PathKind::kDevice &&
            (p.kind != PathKind::kUnc || p.share.empty())) {
            return ERROR_INVALID_NAME; // the current folder cannot itself be relative
        }
        windowsPath = FormatWindowsPath(p);
        return ERROR_SUCCESS;
    }
    std::string own = HostCwdOnOwnDrive();
    windowsPath = own.empty() ? "C:\\" : own;
    return ERROR_SUCCESS;
}

std::string HostToWindowsPath(const std::string& hostPath) {
    // A relative host path is taken against the host's current folder and then cleaned textually,
    // so links in it are not resolved.
    std::string abs =
        hostPath.empty() || hostPath.front() != '/' ? JoinHost(HostCwd(), hostPath) : hostPath;
    abs = NormaliseHost(abs);
    const Config& cfg = CurrentConfig();
    char bestDrive = 0;
    size_t bestLen = 0;
    std::string bestRest;
    for (const auto& [letter, folder] : cfg.drives) {
        std::string base = NormaliseHost(cfg.DriveHostPath(letter));
        std::string rest;
        // A drive on / matches everything. The '/' test after a prefix keeps /srv/d from matching
        // /srv/data; the index is in range because the prefix matched and abs differs from base.
        if (base == "/") {
            rest = abs.substr(1);
        } else if (abs == base) {
            rest = "";
        } else if (abs.compare(0, base.size(), base) == 0 && abs[base.size()] == '/') {
            rest = abs.substr(base.size() + 1);
        } else {
            continue;
        }
        // The longest host folder wins; Z: (the host root) only when nothing else matches.
        if (bestDrive == 0 || base.size() > bestLen) {
            bestDrive = letter;
            bestLen = base.size();
            bestRest = rest;
        }
    }
    // When no drive holds the path, not even one on the host root, Z: is assumed.
    if (bestDrive == 0) {
        bestDrive = 'Z';
        bestRest = abs.substr(1);
    }
    std::replace(bestRest.begin(), bestRest.end(), '/', '\\');
    return std::string(1, bestDrive) + ":\\" + bestRest;
}

} // namespace machine
