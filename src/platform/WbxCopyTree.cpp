#include "platform/WbxFileInternal.h"
#include "platform/WbxFileSystem.h"

#include "machine/files.h"
#include "machine/system.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <cerrno>
#include <unordered_map>
#include <vector>

using wbx_internal::Join;
using wbx_internal::SystemPath;

namespace {

// The chunk of the copy used where the system has no copy function of its own.
constexpr size_t kFallbackChunk = 4096;
// What the runtime reports for an existing target (EEXIST).
constexpr uint32_t kFallbackTargetExists = 17;
// While the sizes are added up nothing is copied, yet a large tree takes long to walk: the
// callback is asked after this many entries, so that a window it keeps alive is still painted.
constexpr uint32_t kSumEntriesPerProgress = 256;

bool IsMissing(uint32_t rc) {
    return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND;
}

uint32_t CopyFast(const std::string& source, const std::string& target, bool overwrite,
                  WbxCopyProgressFn progress, void* context, uint64_t* bytesDone) {
    const uint64_t base = bytesDone != nullptr ? *bytesDone : 0;
    machine::CopyProgress report;
    if (progress != nullptr) {
        report = [&](uint64_t fileDone, uint64_t fileTotal) {
            return progress(base + fileDone, fileTotal, fileDone, context);
        };
    }
    return machine::CopyFile(source, target,
                             overwrite ? machine::Overwrite::kReplace
                                       : machine::Overwrite::kFailIfExists,
                             report, bytesDone);
}

// The runtime-library copy: the data goes through a temporary file beside the target, which
// replaces the target only once complete. The target is resolved once; the temporary file,
// whose name is new by design, is made by its host name, so no call lists the target's folder
// to look for other spellings of it.
uint32_t CopyFallback(const std::string& source, const std::string& target, bool overwrite,
                      WbxCopyProgressFn progress, void* context, uint64_t* bytesDone) {
    machine::FileInfo sourceInfo;
    uint32_t rc = machine::GetFileInfo(source, sourceInfo);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if ((sourceInfo.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    std::string targetHost;
    rc = machine::ResolvePath(target, targetHost);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    machine::FileInfo targetInfo;
    if (machine::GetHostPathFileInfo(targetHost, targetInfo) == ERROR_SUCCESS) {
        if (!overwrite) {
            return kFallbackTargetExists;
        }
        // The runtime would open the target for writing first: a folder, a read-only or a held
        // target fails before any data is read.
        std::FILE* probe = nullptr;
        rc = machine::OpenHostPathFile(targetHost, "r+b", probe);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        std::fclose(probe);
    }
    std::FILE* in = nullptr;
    rc = machine::OpenFile(source, "rb", in);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    std::FILE* out = nullptr;
    std::string tempHost;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempHost = targetHost + ".crv-part" + std::to_string(attempt);
        rc = machine::OpenHostPathFile(tempHost, "wbx", out);
        if (rc != ERROR_FILE_EXISTS && rc != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (rc != ERROR_SUCCESS) {
        std::fclose(in);
        return rc;
    }
    // The temporary file exists from here on. Its Windows name takes each name as the host
    // spells it (the resolution put one host name in place of each of the target's), so that it
    // is found at the first try.
    machine::ParsedPath parsed;
    machine::ParseWindowsPath(target, parsed); // it resolved, so it parses
    const bool absolute = parsed.kind == machine::PathKind::kDrive ||
                          parsed.kind == machine::PathKind::kUnc ||
                          parsed.kind == machine::PathKind::kDevice;
    std::string rest = tempHost;
    // A relative path may hold "..": only its last name is replaced then.
    for (size_t i = parsed.components.size(); i > (absolute ? 0 : parsed.components.size() - 1);
         --i) {
        const size_t cut = rest.rfind('/');
        parsed.components[i - 1] = rest.substr(cut + 1);
        rest.erase(cut);
    }
    const std::string temp = machine::FormatWindowsPath(parsed);
    std::vector<char> buffer(kFallbackChunk);
    uint64_t fileDone = 0;
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) {
            if (std::ferror(in) != 0) {
                rc = machine::MapHostError(errno != 0 ? errno : EIO);
            }
            break;
        }
        if (std::fwrite(buffer.data(), 1, n, out) != n) {
            rc = machine::MapHostError(errno != 0 ? errno : EIO);
            break;
        }
        fileDone += n;
        if (bytesDone != nullptr) {
            *bytesDone += n;
        }
        if (progress != nullptr && !progress(bytesDone != nullptr ? *bytesDone : fileDone,
                                             sourceInfo.size, fileDone, context)) {
            rc = ERROR_CANCELLED;
            break;
        }
    }
    std::fclose(in);
    if (std::fclose(out) != 0 && rc == ERROR_SUCCESS) {
        rc = machine::MapHostError(errno != 0 ? errno : EIO);
    }
    if (rc == ERROR_SUCCESS) {
        rc = machine::SetFileTimes(temp, nullptr, &sourceInfo.lastAccessTime,
                                   &sourceInfo.lastWriteTime);
    }
    if (rc == ERROR_SUCCESS) {
        rc = machine::MoveHostPathFile(tempHost, targetHost,
                                       overwrite ? machine::MoveMode::kReplaceExisting
                                                 : machine::MoveMode::kFailIfExists);
        if (rc == ERROR_ALREADY_EXISTS && !overwrite) {
            rc = kFallbackTargetExists;
        }
    }
    if (rc != ERROR_SUCCESS) {
        machine::DeleteFile(temp);
        return rc;
    }
    if ((sourceInfo.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        machine::SetFileAttributes(target, FILE_ATTRIBUTE_READONLY);
    }
    return ERROR_SUCCESS;
}

struct TreeCopy {
    uint32_t flags = 0;
    // The system's copy function is there: files are copied between folders resolved once.
    bool copyFunction = false;
    WbxCopyProgressFn progress = nullptr;
    void* context = nullptr;
    uint64_t total = 0;
    uint64_t done = 0;
    uint32_t summedSinceProgress = 0; // entries added up since the callback was last asked
    uint32_t firstError = ERROR_SUCCESS;
    // The target folder's identity when it lies inside the source: not copied into itself.
    bool targetInside = false;
    machine::FileId target;
};

// Passes a file's progress on with the tree's totals.
bool TreeProgress(uint64_t bytesDone, uint64_t /*fileTotal*/, uint64_t fileBytesDone,
                  void* context) {
    TreeCopy& copy = *static_cast<TreeCopy*>(context);
    return copy.progress(bytesDone, copy.total, fileBytesDone, copy.context);
}

bool IsFolderToDescend(const TreeCopy& copy, const machine::DirEntry& e,
                       const std::string& hostChild) {
    // A link to a folder may lead back into the tree.
    if ((e.info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    // Judged by identity: the target may be reached through a link that its text does not show.
    machine::FileId id;
    return !copy.targetInside || machine::GetHostFileId(hostChild, id) != ERROR_SUCCESS ||
           !(id == copy.target);
}

// Notes whether the target folder, where it exists, lies inside the source folder.
void FindTargetInside(TreeCopy& copy, const std::string& sourceHost,
                      const std::string& targetHost) {
    machine::FileId source;
    copy.targetInside = machine::GetHostFileId(sourceHost, source) == ERROR_SUCCESS &&
                        machine::GetHostFileId(targetHost, copy.target) == ERROR_SUCCESS &&
                        machine::IsSameOrInside(targetHost, source);
}

// The size of the file a link names, which is what the copy of the link copies.
uint64_t LinkedFileSize(const std::string& link) {
    std::FILE* file = nullptr;
    uint64_t size = 0;
    if (machine::OpenFile(link, "rb", file) == ERROR_SUCCESS) {
        WbxGetFileSize(file, size);
        std::fclose(file);
    }
    return size;
}

// Adds the sizes of the files below `folder` to `sum`; false when the callback cancelled.
bool SumTree(TreeCopy& copy, const std::string& folder, const std::string& host, uint64_t& sum) {
    std::vector<machine::DirEntry> entries;
    if (machine::ListDirectory(folder, entries) != ERROR_SUCCESS) {
        return true; // what cannot be listed now is met again, and reported, by the copy
    }
    for (const machine::DirEntry& e : entries) {
        if (++copy.summedSinceProgress == kSumEntriesPerProgress) {
            copy.summedSinceProgress = 0;
            if (!copy.progress(0, 0, 0, copy.context)) {
                return false;
            }
        }
        const bool dir = (e.info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const std::string hostChild = host + "/" + e.name;
        if (!dir) {
            sum += (e.info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                       ? LinkedFileSize(Join(folder, e.name))
                       : e.info.size;
        } else if (IsFolderToDescend(copy, e, hostChild) &&
                   !SumTree(copy, Join(folder, e.name), hostChild, sum)) {
            return false;
        }
    }
    return true;
}

// Whether "not found" while copying into `targetFolder` was about the source entry (it vanished,
// or is a link whose target did) rather than about the target folder.
bool SourceVanished(const std::string& targetFolder) {
    machine::FileInfo info;
    return machine::GetFileInfo(targetFolder, info) == ERROR_SUCCESS &&
           (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Records a failed entry; true when the copy must stop.
bool Fail(TreeCopy& copy, uint32_t rc) {
    if (copy.firstError == ERROR_SUCCESS) {
        copy.firstError = rc;
    }
    return rc == ERROR_CANCELLED || (copy.flags & kWbxCopyContinueOnError) == 0;
}

// A target folder looked up once for everything copied into it: its host folder and its names
// without regard to case, so that no entry needs a resolution of its own.
struct TargetName {
    std::string host; // the host's spelling
    bool isDirectory = false;
};

struct TargetFolder {
    bool open = false;
    std::string host;
    std::unordered_map<std::string, TargetName> names; // by folded name
};

uint32_t OpenTargetFolder(const std::string& target, TargetFolder& folder) {
    std::vector<machine::DirEntry> entries;
    uint32_t rc = machine::ResolvePath(target, folder.host);
    if (rc == ERROR_SUCCESS) {
        rc = machine::ListDirectory(target, entries);
    }
    if (rc != ERROR_SUCCESS) {
        return rc == ERROR_DIRECTORY ? ERROR_ALREADY_EXISTS : rc; // a file where the folder goes
    }
    for (const machine::DirEntry& e : entries) {
        folder.names.emplace(
            machine::FoldCase(e.name),
            TargetName{e.name, (e.info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    }
    folder.open = true;
    return ERROR_SUCCESS;
}

// Makes the folder `name` inside the open folder `parent`, or finds it there, with the results
// of WbxCreateDirectory; `child` is then open. `target` is its Windows path.
uint32_t OpenSubfolder(TargetFolder& parent, const std::string& name, const std::string& target,
                       TargetFolder& child) {
    std::string folded = machine::FoldCase(name);
    const auto existing = parent.names.find(folded);
    if (existing == parent.names.end()) {
        const std::string host = parent.host + "/" + name;
        const uint32_t rc = machine::CreateHostPathDirectory(host);
        if (rc == ERROR_SUCCESS) {
            parent.names.emplace(std::move(folded), TargetName{name, true});
            child.host = host;
            child.open = true; // new, so empty
            return ERROR_SUCCESS;
        }
        if (rc != ERROR_ALREADY_EXISTS) {
            return rc;
        }
        // Made by someone else meanwhile: taken as it is found.
    } else if (!existing->second.isDirectory) {
        return ERROR_ALREADY_EXISTS;
    }
    return OpenTargetFolder(target, child);
}

// WbxCopyFile with the system's copy function, for a file of the source folder listed at
// `sourceHost` going into `folder` under the same name.
uint32_t CopyIntoFolder(TreeCopy& copy, const std::string& sourceHost, const std::string& name,
                        TargetFolder& folder) {
    std::string folded = machine::FoldCase(name);
    const auto existing = folder.names.find(folded);
    const std::string& targetName = existing != folder.names.end() ? existing->second.host : name;
    machine::CopyProgress report;
    if (copy.progress != nullptr) {
        const uint64_t base = copy.done;
        report = [&copy, base](uint64_t fileDone, uint64_t /*fileTotal*/) {
            return copy.progress(base + fileDone, copy.total, fileDone, copy.context);
        };
    }
    const uint32_t rc = machine::CopyHostPathFile(
        sourceHost + "/" + name, folder.host + "/" + targetName,
        (copy.flags & kWbxCopyOverwrite) != 0 ? machine::Overwrite::kReplace
                                              : machine::Overwrite::kFailIfExists,
        report, &copy.done);
    if (rc == ERROR_SUCCESS && existing == folder.names.end()) {
        folder.names.emplace(std::move(folded), TargetName{name, false});
    }
    return rc;
}

// Makes or finds the target folder of a level below the top: through its open parent when there
// is one, else as WbxCreateDirectory does. `folder` is opened for the system's copy function.
uint32_t PrepareTarget(const TreeCopy& copy, const std::string& target, const std::string& name,
                       TargetFolder* parent, TargetFolder& folder) {
    if (parent != nullptr && parent->open) {
        return OpenSubfolder(*parent, name, target, folder);
    }
    if (parent != nullptr && !WbxCreateDirectory(target)) {
        return machine::GetLastError();
    }
    if (copy.copyFunction) {
        OpenTargetFolder(target, folder); // else each entry finds its own way, and its errors
    }
    return ERROR_SUCCESS;
}

// Copies the contents of `source` into `target` (the folder `name` of `parent`, or the top
// target that exists already when `parent` is null); true when the copy must stop. A source
// folder that has vanished leaves no target folder behind.
bool CopyLevel(TreeCopy& copy, const std::string& source, const std::string& target,
               const std::string& sourceHost, const std::string& name, TargetFolder* parent) {
    // Each file is looked at when it is copied; the listing tells only folders from files.
    std::vector<machine::DirEntry> entries;
    uint32_t rc = machine::ListDirectory(source, entries, machine::ListDetail::kKindOnly);
    if (rc != ERROR_SUCCESS) {
        return IsMissing(rc) ? false : Fail(copy, rc);
    }
    TargetFolder folder;
    rc = PrepareTarget(copy, target, name, parent, folder);
    if (rc != ERROR_SUCCESS) {
        return Fail(copy, rc);
    }
    for (const machine::DirEntry& e : entries) {
        const std::string from = Join(source, e.name);
        const std::string to = Join(target, e.name);
        if ((e.info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            const std::string hostChild = sourceHost + "/" + e.name;
            if (IsFolderToDescend(copy, e, hostChild) &&
                CopyLevel(copy, from, to, hostChild, e.name, &folder)) {
                return true;
            }
            continue;
        }
        if ((copy.flags & kWbxCopyFiles) == 0) {
            continue;
        }
        if (folder.open) {
            rc = CopyIntoFolder(copy, sourceHost, e.name, folder);
        } else {
            rc = WbxCopyFile(from, to, kWbxShareRead, (copy.flags & kWbxCopyOverwrite) != 0,
                             copy.progress != nullptr ? &TreeProgress : nullptr, &copy, &copy.done);
        }
        if (rc == ERROR_SUCCESS || (IsMissing(rc) && SourceVanished(target))) {
            continue;
        }
        if (Fail(copy, rc)) {
            return true;
        }
    }
    return false;
}

} // namespace

uint32_t WbxCopyFile(const std::string& source, const std::string& target, uint32_t /*shareMode*/,
                     bool overwrite, WbxCopyProgressFn progress, void* context,
                     uint64_t* bytesDone) {
    std::string from;
    std::string to;
    uint32_t rc = SystemPath(source, from);
    if (rc == ERROR_SUCCESS) {
        rc = SystemPath(target, to);
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (machine::IsFunctionAvailable("CopyFileExW")) {
        return CopyFast(from, to, overwrite, progress, context, bytesDone);
    }
    return CopyFallback(from, to, overwrite, progress, context, bytesDone);
}

uint32_t WbxCopyTree(const std::string& source, const std::string& target, uint32_t /*dirMode*/,
                     uint32_t /*fileMode*/, uint32_t flags, WbxCopyProgressFn progress,
                     void* context, uint64_t* bytesTotal) {
    std::string from;
    std::string to;
    uint32_t rc = SystemPath(source, from);
    if (rc == ERROR_SUCCESS) {
        rc = SystemPath(target, to);
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    machine::FileInfo info;
    rc = machine::GetFileInfo(from, info);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if ((info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ERROR_DIRECTORY;
    }
    TreeCopy copy;
    copy.flags = flags;
    copy.copyFunction = machine::IsFunctionAvailable("CopyFileExW");
    copy.progress = progress;
    copy.context = context;
    std::string sourceHost;
    std::string targetHost;
    rc = machine::ResolvePath(from, sourceHost);
    if (rc == ERROR_SUCCESS) {
        rc = machine::ResolvePath(to, targetHost);
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    while (!sourceHost.empty() && sourceHost.back() == '/') {
        sourceHost.pop_back(); // the host root joins as "" + "/" + name
    }
    FindTargetInside(copy, sourceHost, targetHost);
    if (progress != nullptr) {
        if (bytesTotal != nullptr && *bytesTotal != 0) {
            copy.total = *bytesTotal;
        } else if ((flags & kWbxCopyFiles) != 0 && !SumTree(copy, from, sourceHost, copy.total)) {
            return ERROR_CANCELLED;
        }
        if (bytesTotal != nullptr) {
            *bytesTotal = copy.total;
        }
    }
    if (!WbxCreateDirectoryTree(to)) {
        return machine::GetLastError();
    }
    FindTargetInside(copy, sourceHost, targetHost); // it exists now
    CopyLevel(copy, from, to, sourceHost, "", /*parent=*/nullptr);
    return copy.firstError;
}
