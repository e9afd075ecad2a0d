/*
 * Implements the platform's file operations on top of the emulated Windows machine layer. Almost
 * every public function first passes its UTF-8 path through SystemPath and then calls a machine::
 * routine. Code-returning functions hand back that routine's error, while boolean ones store it as
 * the thread's last error through Report. Folder creation goes through CreateDirectoryNarrow,
 * which WbxCreateDirectoryTree calls once per path prefix, and listing recurses through ListInto
 * with names joined by JoinListed. Tree deletion first refuses roots, then descends only through
 * open folder handles via the mutually recursive DeleteTreeIn, OpenForDeletion and DeleteOpenTree.
 */
#include "platform/WbxFileSystem.h"

#include "platform/WbxFileInternal.h"
#include "platform/WbxPath.h"
#include "platform/WbxTextEncoding.h"

#include "machine/files.h"
#include "machine/machine.h"
#include "machine/sddl.h"
#include "machine/system.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <cerrno>
#include <chrono>

namespace wbx_internal {

// Last error is set only when a conversion fails; on success the thread's previous last error is
// left as it was.
uint32_t SystemPath(const std::string& path, std::string& out) {
    std::u16string wide;
    uint32_t rc = WbxNarrowToWide(path.data(), static_cast<int32_t>(path.size()), wide);
    if (rc == ERROR_SUCCESS) {
        rc = WbxWideToNarrow(wide.data(), static_cast<int32_t>(wide.size()), out);
    }
    if (rc != ERROR_SUCCESS) {
        machine::SetLastError(rc);
    }
    return rc;
}

std::string JoinListed(const std::string& folder, const std::string& name) {
    // A name of only "." or ".." is left out because those are folder references rather than names
    // Windows would trim.
    const bool trimmed =
        !name.empty() && (name.back() == '.' || name.back() == ' ') && name != "." && name != "..";
    // A folder already in the long form keeps its spelling, so the plain join already reaches the
    // name as listed.
    if (!trimmed || folder.rfind("\\\\?\\", 0) == 0) {
        return machine::AppendWindowsPath(folder, name);
    }
    machine::ParsedPath parsed;
    // A folder that does not parse, for example a relative one, is joined plainly because it has
    // no absolute long form.
    if (machine::ParseWindowsPath(folder, parsed) != ERROR_SUCCESS) {
        return machine::AppendWindowsPath(folder, name);
    }
    if (parsed.kind == machine::PathKind::kDrive) {
        return machine::AppendWindowsPath("\\\\?\\" + machine::FormatWindowsPath(parsed), name);
    }
    // The formatted UNC folder begins with two backslashes, which substr(2) drops so that they are
    // not doubled after "\\?\UNC\". A server without a share is joined plainly.
    if (parsed.kind == machine::PathKind::kUnc && !parsed.share.empty()) {
        return machine::AppendWindowsPath(
            "\\\\?\\UNC\\" + machine::FormatWindowsPath(parsed).substr(2), name);
    }
    return machine::AppendWindowsPath(folder, name);
}

// Success is stored as well, so a boolean caller that returns true leaves last error at 0 rather
// than at an older value.
bool Report(uint32_t error) {
    machine::SetLastError(error);
    return error == ERROR_SUCCESS;
}

bool MayAlreadyExist(uint32_t createError) {
    switch (createError) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_DRIVE_LOCKED:
    case ERROR_FAIL_I24:
        return true;
    default:
        return false;
    }
}

} // namespace wbx_internal

using wbx_internal::JoinListed;
using wbx_internal::MayAlreadyExist;
using wbx_internal::Report;
using wbx_internal::SystemPath;

namespace {

// Returned by WbxGetSecurityDescriptorText for any revision other than 1.
constexpr uint32_t kErrorUnknownRevision = 1305;

// The nanoseconds are dropped, so the result has whole-second precision. out starts zeroed, so its
// fields are defined even if gmtime_r or localtime_r cannot convert the value.
std::tm BrokenDown(uint64_t fileTime, bool utc) {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    machine::FileTimeToUnix(fileTime, seconds, nanoseconds);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm out{};
    if (utc) {
        gmtime_r(&t, &out);
    } else {
        localtime_r(&t, &out);
    }
    return out;
}

// The clock is sent through a file time and back, so it is truncated and broken down like a stored
// write time. Drive and share roots report this value because they have no write time of their
// own.
std::tm Now(bool utc) {
    const auto now = std::chrono::system_clock::now();
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return BrokenDown(machine::FileTimeFromUnix(seconds, 0), utc);
}

// Whether a path begins with \\?\ or \\.\ (the device forms, whose next part is a drive or
// device rather than a server).
bool IsDevicePrefix(const std::string& p) {
    return p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && (p[2] == '?' || p[2] == '.') &&
           p[3] == '\\';
}

// The device forms are only checked for ':' at index 5. The character at index 4 is not checked to
// be a letter.
bool IsDriveRoot(const std::string& p) {
    // X:, \\?\X: or \\.\X: (one trailing backslash already dropped)
    return (p.size() == 2 && p[1] == ':') || (p.size() == 6 && IsDevicePrefix(p) && p[5] == ':');
}

// The last component as the caller spelled it.
std::string LastComponent(const std::string& p) {
    // In the long form only '\' separates components, because '/' is an ordinary name character
    // there. So "\\?\C:\a/b" yields "a/b", while "C:\a/b" yields "b".
    const bool longForm = p.compare(0, 4, "\\\\?\\") == 0;
    const size_t cut = longForm ? p.rfind('\\') : p.find_last_of("\\/");
    std::string last = cut == std::string::npos ? p : p.substr(cut + 1);
    // Only a drive-relative name with no separator loses its drive. For example, "C:foo" gives
    // "foo".
    if (last.size() >= 2 && last[1] == ':' && cut == std::string::npos) {
        last = last.substr(2); // C:name
    }
    return last;
}

// Host paths use '/' as their separator, so only the part after the last '/' is compared.
std::string HostBaseName(const std::string& hostPath) {
    const size_t cut = hostPath.rfind('/');
    return cut == std::string::npos ? hostPath : hostPath.substr(cut + 1);
}

// The long-path spelling that CreateDirectoryW is given: "\.\" folded, a final "\." dropped.
std::string FoldLongPath(std::string p) {
    if (p.compare(0, 4, "\\\\?\\") != 0) {
        return p;
    }
    for (size_t at = p.find("\\.\\", 4); at != std::string::npos; at = p.find("\\.\\", at)) {
        p.erase(at, 2);
    }
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, "\\.") == 0) {
        p.erase(p.size() - 1);
    }
    return p;
}

// Returns a boolean and leaves the reason as last error. Roots are never created: they only
// succeed if they can be reached. Other paths are created, and a failure that may mean the folder
// already exists is checked against a lookup.
bool CreateDirectoryNarrow(const std::string& path) {
    // \\.\C:\x names a drive, though it is spelled like a server and share.
    const bool onDeviceDrive = IsDevicePrefix(path) && path.size() >= 6 && path[5] == ':';
    // "\\.\D:" and "\\.\D:\" are checked by resolving "D:\". Any resolution failure is reported as
    // ERROR_PATH_NOT_FOUND.
    if (onDeviceDrive && (path.size() == 6 || (path.size() == 7 && path[6] == '\\'))) {
        std::string host;
        bool isRoot = false;
        const uint32_t rc = machine::ResolvePath(path.substr(4, 2) + "\\", host, &isRoot);
        return Report(rc == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND);
    }
    // A bare server or share succeeds only if the configured shares know it, so a tree on an
    // unknown share fails here.
    if (!onDeviceDrive && WbxIsNetworkPath(path, /*allowSubPath=*/false)) {
        WbxNetworkResource resource;
        return Report(WbxGetNetworkResourceInfo(path, resource));
    }
    // "C:" and "C:\" succeed without any check.
    if ((path.size() == 2 || path.size() == 3) && path[1] == ':' &&
        (path.size() == 2 || path[2] == '\\')) {
        return Report(ERROR_SUCCESS);
    }
    const uint32_t rc = machine::CreateDirectory(FoldLongPath(path));
    // Only the errors that MayAlreadyExist accepts lead to a lookup; any other creation error is
    // returned as it is.
    if (rc == ERROR_SUCCESS || !MayAlreadyExist(rc)) {
        return Report(rc);
    }
    WbxPathInfo info;
    // If the lookup also fails, the original creation error is reported rather than the lookup's
    // error.
    if (WbxGetPathInfo(path, info) != ERROR_SUCCESS) {
        return Report(rc);
    }
    // An existing file at the path gives ERROR_ALREADY_EXISTS.
    return Report(info.isDirectory ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
}

// Appends entries to out depth-first; each folder comes before its contents. prefix builds names
// relative to the top folder, such as "a\b\c". top decides whether an unlistable folder is an
// error or is skipped.
uint32_t ListInto(const std::string& folder, const std::string& prefix, uint32_t flags,
                  std::vector<WbxDirEntry>& out, bool top) {
    std::vector<machine::DirEntry> entries;
    // Folders only: the listing's own kinds tell folders from files, so only the folders kept
    // are looked up in full, not every file of a large cache tree.
    const bool foldersOnly = (flags & kWbxListFiles) == 0;
    uint32_t rc = machine::ListDirectory(
        folder, entries, foldersOnly ? machine::ListDetail::kKindOnly : machine::ListDetail::kFull);
    // The first other error stops the whole listing, even if entries were already appended.
    if (rc != ERROR_SUCCESS) {
        // A subfolder that vanished while listing is left out.
        return (!top && (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND)) ? 0 : rc;
    }
    for (machine::DirEntry& e : entries) {
        if (foldersOnly) {
            if ((e.info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                continue;
            }
            machine::FileInfo full;
            // The full information is read through JoinListed, so names that Windows trims, such
            // as "old ", are still found.
            const uint32_t info = machine::GetFileInfo(JoinListed(folder, e.name), full);
            if (info == ERROR_FILE_NOT_FOUND || info == ERROR_PATH_NOT_FOUND) {
                continue; // gone since the listing
            }
            if (info != ERROR_SUCCESS) {
                return info;
            }
            e.info = full;
        }
        WbxDirEntry entry;
        entry.name = prefix.empty() ? e.name : prefix + "\\" + e.name;
        entry.attributes = e.info.attributes;
        entry.size = e.info.size;
        entry.lastWriteTime = e.info.lastWriteTime;
        const bool dir = entry.IsDirectory();
        // Links are never descended into, even if they point to folders, so a link cycle cannot
        // recurse forever.
        const bool descend = dir && !entry.IsLink() && (flags & kWbxListRecursive) != 0;
        // The name is copied first because entry is moved into out on the next step.
        const std::string childName = entry.name;
        // A folder is kept only with kWbxListDirectories and a file only with kWbxListFiles. A
        // recursive listing still descends into a folder that it does not keep.
        if ((flags & (dir ? kWbxListDirectories : kWbxListFiles)) != 0) {
            out.push_back(std::move(entry));
        }
        if (descend) {
            rc = ListInto(JoinListed(folder, e.name), childName, flags, out, /*top=*/false);
            if (rc != ERROR_SUCCESS) {
                return rc;
            }
        }
    }
    return ERROR_SUCCESS;
}

bool IsMissing(uint32_t rc) {
    return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND;
}

// Declared ahead because DeleteOpenTree and DeleteTreeIn call each other.
uint32_t DeleteTreeIn(const machine::FolderHandle& parent, const std::string& name,
                      bool continueOnError, bool ignoreRemovalError);

// Deletes everything inside `folder`, the folder `name` of `parent` (open unless `openError`
// says why not), then the folder itself.
uint32_t DeleteOpenTree(const machine::FolderHandle& parent, const std::string& name,
                        machine::FolderHandle& folder, uint32_t openError, bool continueOnError,
                        bool ignoreRemovalError) {
    std::vector<machine::DirEntry> entries;
    // If the folder could not be opened, entries stays empty, and the folder itself is still
    // removed when continueOnError is set or the folder is missing.
    uint32_t rc = openError;
    if (rc == ERROR_SUCCESS) {
        rc = folder.List(entries);
    }
    // A missing name counts as already deleted. With continueOnError, a failure on any child is
    // passed over and never returned; the result then depends on the final removal alone.
    if (rc != ERROR_SUCCESS && !IsMissing(rc) && !continueOnError) {
        return rc;
    }
    for (const machine::DirEntry& e : entries) {
        const bool isFolder = (e.info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              (e.info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        // A link (to a folder or not) is deleted itself, as a file.
        rc = isFolder ? DeleteTreeIn(folder, e.name, continueOnError, ignoreRemovalError)
                      : folder.DeleteFile(e.name);
        if (rc != ERROR_SUCCESS && !IsMissing(rc) && !continueOnError) {
            return rc;
        }
    }
    // The folder's own handle is closed before the folder is removed by name through its parent.
    folder.Close();
    rc = parent.RemoveDirectory(name);
    // ignoreRemovalError turns any failure of this final removal into success.
    if (rc == ERROR_SUCCESS || IsMissing(rc) || ignoreRemovalError) {
        return ERROR_SUCCESS;
    }
    return rc;
}

// Opens the folder `name` of `parent` for deletion. A name that was listed as a folder and is a
// link now is removed as a link, never what it points to; `*done` then says so.
uint32_t OpenForDeletion(const machine::FolderHandle& parent, const std::string& name,
                         machine::FolderHandle& folder, bool* done) {
    *done = false;
    uint32_t rc = folder.OpenChild(parent, name);
    // ERROR_DIRECTORY means the name no longer opens as a folder. If it is now a reparse point,
    // only the link is deleted. Any other case returns the open error with *done false.
    if (rc == ERROR_DIRECTORY) {
        machine::FileInfo now;
        if (parent.GetInfo(name, now) == ERROR_SUCCESS &&
            (now.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            *done = true;
            return parent.DeleteFile(name);
        }
    }
    return rc;
}

// Deletes the folder `name` inside the open folder `parent` with everything in it. Each folder
// is entered through its parent's handle without following a link, and every name is removed
// inside the folder that was listed, so that a folder swapped for a link at any moment is never
// followed and no name is reached through a path that could have changed.
uint32_t DeleteTreeIn(const machine::FolderHandle& parent, const std::string& name,
                      bool continueOnError, bool ignoreRemovalError) {
    machine::FolderHandle folder;
    bool done = false;
    const uint32_t rc = OpenForDeletion(parent, name, folder, &done);
    if (done) {
        return rc;
    }
    return DeleteOpenTree(parent, name, folder, rc, continueOnError, ignoreRemovalError);
}

} // namespace

// This is true whenever the machine returns information for the path, and last error is set in
// both cases.
bool WbxFileExists(const std::string& path) {
    std::string p;
    if (SystemPath(path, p) != ERROR_SUCCESS) {
        return false;
    }
    machine::FileInfo info;
    return Report(machine::GetFileInfo(p, info));
}

// Both paths are resolved to host files and compared by file identity, so two spellings of one
// file give true. The first failing resolution or identity lookup is returned, and same stays
// false.
uint32_t WbxIsSameFile(const std::string& a, const std::string& b, bool& same) {
    same = false;
    machine::FileId ids[2];
    const std::string* paths[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        std::string host;
        if (uint32_t error = machine::ResolvePath(*paths[i], host)) {
            return error;
        }
        if (uint32_t error = machine::GetHostFileId(host, ids[i])) {
            return error;
        }
    }
    same = ids[0] == ids[1];
    return ERROR_SUCCESS;
}

bool WbxDeleteFile(const std::string& path) {
    std::string p;
    if (SystemPath(path, p) != ERROR_SUCCESS) {
        return false;
    }
    return Report(machine::DeleteFile(p));
}

uint32_t WbxRemoveDirectory(const std::string& path) {
    std::string p;
    uint32_t rc = SystemPath(path, p);
    // This returns the machine's code. Last error is set only if the path conversion fails.
    return rc != ERROR_SUCCESS ? rc : machine::RemoveDirectory(p);
}

bool WbxMoveFile(const std::string& from, const std::string& to, bool replace) {
    std::string a;
    std::string b;
    if (SystemPath(from, a) != ERROR_SUCCESS || SystemPath(to, b) != ERROR_SUCCESS) {
        return false;
    }
    return Report(machine::MoveFile(
        a, b, replace ? machine::MoveMode::kReplaceExisting : machine::MoveMode::kFailIfExists));
}

// Times given as null are left unchanged, and the access time is never set. A missing or
// unwritable file is reported before any time is checked.
uint32_t WbxSetFileTimes(const std::string& path, const std::tm* creationTime,
                         const std::tm* writeTime, bool utc) {
    std::string p;
    uint32_t rc = SystemPath(path, p);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // The times are set through a handle opened for writing, existing files only.
    std::FILE* file = nullptr;
    // Opening with "r+b" fails unless the file exists and can be written. The handle is closed
    // right away because the times are set by path.
    rc = machine::OpenFile(p, "r+b", file);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    std::fclose(file);
    auto toFileTime = [utc](const std::tm* t, uint64_t& out) {
        // The caller's tm is copied because timegm and mktime normalise their argument. tm_isdst =
        // -1 lets mktime decide daylight saving for local times.
        std::tm copy = *t;
        copy.tm_isdst = -1;
        const std::time_t seconds = utc ? timegm(&copy) : std::mktime(&copy);
        // A time that cannot be represented gives ERROR_INVALID_PARAMETER, and no time is set.
        if (seconds == static_cast<std::time_t>(-1)) {
            return false;
        }
        out = machine::FileTimeFromUnix(seconds, 0);
        return true;
    };
    uint64_t creation = 0;
    uint64_t write = 0;
    if ((creationTime != nullptr && !toFileTime(creationTime, creation)) ||
        (writeTime != nullptr && !toFileTime(writeTime, write))) {
        return ERROR_INVALID_PARAMETER;
    }
    return machine::SetFileTimes(p, creationTime != nullptr ? &creation : nullptr, nullptr,
                                 writeTime != nullptr ? &write : nullptr);
}

// The size is found by seeking to the end and then returning to the saved position. For example,
// at position 100 of a 5000-byte file, size is 5000 and the position is restored to 100.
uint32_t WbxGetFileSize(std::FILE* file, uint64_t& size) {
    if (file == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    const off_t position = ftello(file);
    if (position < 0 || fseeko(file, 0, SEEK_END) != 0) {
        return machine::MapHostError(errno);
    }
    const off_t end = ftello(file);
    // errno is saved before the restoring seek, which could overwrite the value from the failed
    // ftello.
    const int error = errno;
    if (fseeko(file, position, SEEK_SET) != 0 || end < 0) {
        return machine::MapHostError(end < 0 ? error : errno);
    }
    size = static_cast<uint64_t>(end);
    return ERROR_SUCCESS;
}

// The share mode is accepted but has no effect on the open.
uint32_t WbxOpenFile(std::FILE*& out, const std::string& path, const std::string& mode,
                     uint32_t /*shareMode*/) {
    std::string p;
    uint32_t rc = SystemPath(path, p);
    return rc != ERROR_SUCCESS ? rc : machine::OpenFile(p, mode, out);
}

uint32_t WbxGetNetworkResourceInfo(const std::u16string& path, WbxNetworkResource& out) {
    std::string narrow;
    uint32_t rc = WbxWideToNarrow(path.data(), static_cast<int32_t>(path.size()), narrow);
    return rc != ERROR_SUCCESS ? rc : WbxGetNetworkResourceInfo(narrow, out);
}

// Answers from the configured shares alone. A known server with an unknown share gives
// ERROR_BAD_NET_NAME; an unknown server gives ERROR_BAD_NETPATH.
uint32_t WbxGetNetworkResourceInfo(const std::string& path, WbxNetworkResource& out) {
    std::string p;
    uint32_t rc = SystemPath(path, p);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // "\\?\UNC\srv\sh" is rewritten to "\\srv\sh", so both spellings are parsed the same way.
    if (p.compare(0, 8, "\\\\?\\UNC\\") == 0) {
        p = "\\\\" + p.substr(8);
    }
    if (p.size() < 3 || p[0] != '\\' || p[1] != '\\' || p[2] == '?') {
        return ERROR_BAD_NET_NAME;
    }
    const size_t serverEnd = p.find('\\', 2);
    const std::string server =
        p.substr(2, serverEnd == std::string::npos ? std::string::npos : serverEnd - 2);
    std::string share;
    std::string below;
    if (serverEnd != std::string::npos) {
        const size_t shareEnd = p.find('\\', serverEnd + 1);
        share = p.substr(serverEnd + 1, shareEnd == std::string::npos ? std::string::npos
                                                                      : shareEnd - serverEnd - 1);
        // below keeps the leading backslash and is set only when something follows it.
        // "\\srv\sh\dir" gives "\dir", while "\\srv\sh\" gives "".
        if (shareEnd != std::string::npos && shareEnd + 1 < p.size()) {
            below = p.substr(shareEnd);
        }
    }
    if (server.empty()) {
        return ERROR_BAD_NET_NAME;
    }
    const machine::Config& config = machine::CurrentConfig();
    WbxNetworkResource found;
    bool serverKnown = false;
    // Server names match without regard to case. For a bare server, the first share of that server
    // ends the search as a type 0 record. Otherwise the scan continues until a share name matches,
    // giving type 1.
    for (const auto& [key, s] : config.shares) {
        if (!machine::EqualsNoCase(s.server, server)) {
            continue;
        }
        serverKnown = true;
        if (share.empty()) {
            found.remoteName = WbxNarrowToWide("\\\\" + s.server);
            found.type = 0;
            break;
        }
        if (machine::EqualsNoCase(s.name, share)) {
            found.remoteName = WbxNarrowToWide("\\\\" + s.server + "\\" + s.name);
            found.type = 1;
            break;
        }
    }
    if (!serverKnown) {
        return ERROR_BAD_NETPATH;
    }
    if (found.remoteName.empty()) {
        return ERROR_BAD_NET_NAME;
    }
    found.system = WbxNarrowToWide(below);
    found.provider = u"Microsoft Windows Network";
    // The provider fills one buffer with the record and its texts; it grows by 1 KiB while the
    // provider asks for more, up to 128 KiB.
    const size_t needed =
        32 + 2 * (found.remoteName.size() + found.system.size() + found.provider.size() + 3);
    size_t buffer = 48;
    while (buffer < needed) {
        buffer += 1024;
        if (buffer > 0x20000) {
            return ERROR_OUTOFMEMORY;
        }
    }
    out = std::move(found);
    return ERROR_SUCCESS;
}

// Fills out only on success. Drive and network roots are reported as existing, writable folders
// whose write time is the current time.
uint32_t WbxGetPathInfo(const std::string& path, WbxPathInfo& out, bool utc) {
    std::string p;
    uint32_t rc = SystemPath(path, p);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // A single trailing backslash is dropped so that "C:\" and "\\srv\sh\" are treated as roots. A
    // lone "\" is kept.
    if (p.size() > 1 && p.back() == '\\') {
        p.pop_back();
    }
    machine::FileInfo info;
    if (IsDriveRoot(p)) {
        rc = machine::GetFileInfo(p + "\\", info);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        out = WbxPathInfo{true, true, false, Now(utc)};
        return ERROR_SUCCESS;
    }
    if (WbxIsNetworkPath(p, /*allowSubPath=*/false)) {
        // If the host cannot be reached at a bare share, the configured shares decide instead, and
        // their error is returned when they do not know it.
        rc = machine::GetFileInfo(p + "\\", info);
        if (rc != ERROR_SUCCESS) {
            WbxNetworkResource resource;
            rc = WbxGetNetworkResourceInfo(p, resource);
            if (rc != ERROR_SUCCESS) {
                return rc;
            }
        }
        out = WbxPathInfo{true, true, false, Now(utc)};
        return ERROR_SUCCESS;
    }
    rc = machine::GetFileInfo(p, info);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    const std::string last = LastComponent(p);
    // The resolved host file must carry the last component's name, ignoring case. Otherwise the
    // path reaches a file by another name and ERROR_INVALID_NAME is returned. Roots and "." or
    // ".." are not checked.
    if (!last.empty() && last != "." && last != "..") {
        std::string host;
        bool isRoot = false;
        rc = machine::ResolvePath(p, host, &isRoot);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        if (!isRoot && !machine::EqualsNoCase(HostBaseName(host), last)) {
            return ERROR_INVALID_NAME;
        }
    }
    out.exists = true;
    out.isDirectory = (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.readOnly = (info.attributes & FILE_ATTRIBUTE_READONLY) != 0;
    out.writeTime = BrokenDown(info.lastWriteTime, utc);
    return ERROR_SUCCESS;
}

// The outputs given are written only on success; null pointers are skipped.
uint32_t WbxGetPathInfo(const std::string& path, std::tm* writeTime, bool* isDirectory,
                        bool* readOnly, bool utc) {
    WbxPathInfo info;
    const uint32_t rc = WbxGetPathInfo(path, info, utc);
    if (rc == ERROR_SUCCESS) {
        if (writeTime != nullptr) {
            *writeTime = info.writeTime;
        }
        if (isDirectory != nullptr) {
            *isDirectory = info.isDirectory;
        }
        if (readOnly != nullptr) {
            *readOnly = info.readOnly;
        }
    }
    return rc;
}

bool WbxCreateDirectory(const std::u16string& path) {
    std::string narrow;
    // The wide path is only converted to UTF-8 and is not sent through SystemPath. A conversion
    // error is stored as last error.
    uint32_t rc = WbxWideToNarrow(path.data(), static_cast<int32_t>(path.size()), narrow);
    return rc != ERROR_SUCCESS ? Report(rc) : CreateDirectoryNarrow(narrow);
}

bool WbxCreateDirectory(const std::string& path) {
    std::string p;
    if (SystemPath(path, p) != ERROR_SUCCESS) {
        return false;
    }
    return CreateDirectoryNarrow(p);
}

// The mode is accepted but has no effect. Each prefix is created in turn, and
// CreateDirectoryNarrow treats an existing folder as success.
bool WbxCreateDirectoryTree(const std::string& path, uint32_t /*mode*/) {
    std::string p;
    if (SystemPath(path, p) != ERROR_SUCCESS) {
        return false;
    }
    if (p.empty()) {
        return Report(ERROR_PATH_NOT_FOUND);
    }
    // The trailing separator makes the loop below reach the last component as well.
    if (p.back() != '\\') {
        p += '\\';
    }
    // A name inside an existing folder is merely "not found" (2); a missing folder gives 3.
    machine::FileInfo info;
    // If p's folder exists, "A" inside it is either found or not found. Either result means the
    // whole tree exists and nothing is created.
    const uint32_t probe = machine::GetFileInfo(p + "A", info);
    if (probe == ERROR_SUCCESS || probe == ERROR_FILE_NOT_FOUND) {
        return Report(ERROR_SUCCESS);
    }
    // Outside the long forms Windows also takes '/' as a separator.
    const bool longForm = p.compare(0, 4, "\\\\?\\") == 0;
    const char* separators = longForm ? "\\" : "\\/";
    auto isSeparator = [&](char c) { return c == '\\' || (!longForm && c == '/'); };
    size_t start = 0;
    if (p.compare(0, 8, "\\\\?\\UNC\\") == 0) {
        start = 8;
    } else if (IsDevicePrefix(p)) {
        start = 4; // \\?\ and \\.\ are followed by the drive, not by a server
    } else if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1])) {
        start = 2;
    }
    if (start == 8 || start == 2) {
        // The server and the share are not created, only asked for, so that a tree on an
        // unknown share fails like one below it.
        const size_t serverEnd = p.find_first_of(separators, start);
        const size_t shareEnd = serverEnd == std::string::npos
                                    ? std::string::npos
                                    : p.find_first_of(separators, serverEnd + 1);
        // A path naming only a server, with no share, cannot hold a tree.
        if (shareEnd == std::string::npos) {
            return Report(ERROR_BAD_NET_NAME);
        }
        if (!CreateDirectoryNarrow(p.substr(0, shareEnd))) {
            return false;
        }
        start = shareEnd + 1;
    }
    for (size_t at = p.find_first_of(separators, start); at != std::string::npos;
         at = p.find_first_of(separators, at + 1)) {
        // For "C:\a\" the first prefix is "C:", which succeeds as a drive root. For "\a\" the
        // separator at index 0 is skipped.
        if (at == 0 || isSeparator(p[at - 1])) {
            continue; // a rooted path's first separator, or doubled separators
        }
        if (!CreateDirectoryNarrow(p.substr(0, at))) {
            return false;
        }
    }
    return Report(ERROR_SUCCESS);
}

uint32_t WbxListDirectory(const std::string& path, std::vector<WbxDirEntry>& out, uint32_t flags) {
    std::string p;
    uint32_t rc = SystemPath(path, p);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // Entries are collected separately, so a failed listing leaves the caller's vector untouched.
    std::vector<WbxDirEntry> entries;
    rc = ListInto(p, "", flags, entries, /*top=*/true);
    if (rc == ERROR_SUCCESS) {
        out = std::move(entries);
    }
    return rc;
}

std::string WbxJoinListedName(const std::string& folder, const std::string& name) {
    return JoinListed(folder, name);
}

// Returns 0 when the tree is gone afterwards, including when it was already missing. Roots and
// folders the machine relies on are refused with ERROR_ACCESS_DENIED.
uint32_t WbxDeleteTree(const std::string& path, bool continueOnError, bool ignoreRemovalError) {
    // An empty path, and the short spellings of a drive (C:, C:\, C:x), are refused as they
    // stand.
    if (path.empty() || (path.size() < 4 && path.size() >= 2 && path[1] == ':')) {
        return ERROR_ACCESS_DENIED;
    }
    std::string p;
    uint32_t rc = SystemPath(path, p);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // Roots are judged by the normalised path made absolute ("C:\..\", "\\?\UNC\s\sh\.", or
    // ".." from the host's root), and by the host folder it reaches, so that no spelling of a
    // drive, share or device root gets through.
    machine::ParsedPath parsed;
    rc = machine::ParseWindowsPath(p, parsed);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // No components after parsing means the path names a drive or share root itself.
    if (parsed.components.empty()) {
        return ERROR_ACCESS_DENIED;
    }
    std::string host;
    bool isRoot = false;
    rc = machine::ResolvePath(p, host, &isRoot);
    if (IsMissing(rc)) {
        return ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (isRoot) {
        return ERROR_ACCESS_DENIED;
    }
    // From here on the tree is reached only through the folder that holds it.
    machine::FolderHandle holder;
    std::string name;
    // OpenHolder opens the folder containing host and returns the last name, so that the checks
    // and the deletion all act through that one handle.
    rc = holder.OpenHolder(host, name);
    if (IsMissing(rc)) {
        return ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    machine::FileInfo info;
    rc = holder.GetInfo(name, info);
    if (IsMissing(rc)) {
        return ERROR_SUCCESS;
    }
    // If the information cannot be read, the name is still opened as a folder and any error comes
    // from there.
    if (rc == ERROR_SUCCESS && (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        rc = holder.DeleteFile(name); // a link given as the tree is removed itself
        return (rc == ERROR_SUCCESS || IsMissing(rc) || ignoreRemovalError) ? 0 : rc;
    }
    machine::FolderHandle folder;
    bool done = false;
    rc = OpenForDeletion(holder, name, folder, &done);
    if (done) {
        return (rc == ERROR_SUCCESS || IsMissing(rc) || ignoreRemovalError) ? 0 : rc;
    }
    // The identity check runs only when the folder opened. Otherwise the open error goes to
    // DeleteOpenTree, which returns it unless continueOnError is set.
    if (rc == ERROR_SUCCESS) {
        // The folder opened is the one deleted, so it is judged itself: a drive, share or
        // snapshot folder, the machine root, or any folder holding one, whatever path led here.
        machine::FileId id;
        rc = folder.GetId(id);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        if (machine::IsOrHoldsMachineFolder(id)) {
            return ERROR_ACCESS_DENIED;
        }
    }
    return DeleteOpenTree(holder, name, folder, rc, continueOnError, ignoreRemovalError);
}

// A null descriptor yields empty text. If the machine lacks the conversion function, the default
// text is returned before the revision is checked. Otherwise only revision 1 is accepted.
uint32_t WbxGetSecurityDescriptorText(const machine::SecurityDescriptor* descriptor,
                                      uint32_t information, std::string& out, uint32_t revision) {
    if (descriptor == nullptr) {
        out.clear();
        return ERROR_SUCCESS;
    }
    if (!machine::IsFunctionAvailable("ConvertSecurityDescriptorToStringSecurityDescriptorW")) {
        out = kWbxDefaultSecurityDescriptorText;
        return ERROR_SUCCESS;
    }
    if (revision != 1) {
        return kErrorUnknownRevision;
    }
    // A copy is edited, so the sections not requested in information are blanked without changing
    // the caller's descriptor.
    machine::SecurityDescriptor parts = *descriptor;
    if ((information & kWbxOwnerSecurityInformation) == 0) {
        parts.owner.clear();
    }
    if ((information & kWbxGroupSecurityInformation) == 0) {
        parts.group.clear();
    }
    if ((information & kWbxDaclSecurityInformation) == 0) {
        parts.dacl = machine::Acl{};
    }
    if ((information & kWbxSaclSecurityInformation) == 0) {
        parts.sacl = machine::Acl{};
    }
    const machine::Config& config = machine::CurrentConfig();
    // Gives DescriptorToSddl the account SIDs derived from the computer name and, when one is
    // configured, from the domain name.
    machine::SddlContext context;
    context.machineSid = machine::DerivedAccountDomainSid(config.computerName);
    if (!config.domain.empty()) {
        context.domainSid = machine::DerivedAccountDomainSid(config.domain);
    }
    out = machine::DescriptorToSddl(parts, context);
    return ERROR_SUCCESS;
}
