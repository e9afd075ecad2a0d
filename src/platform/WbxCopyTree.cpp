#include "platform/WbxFileInternal.h"
#include "platform/WbxFileSystem.h"

#include "machine/files.h"
#include "machine/system.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <cerrno>
#include <functional>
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
    const size_t cut = targetHost.rfind('/');
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name;
        rc = machine::NewCopyTempName(name);
        if (rc != ERROR_SUCCESS) {
            break;
        }
        tempHost = targetHost.substr(0, cut == std::string::npos ? 0 : cut + 1) + name;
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

// Levels of a walk whose folders stay open; deeper ones are reopened from their child through
// "..", so that a tree of any depth needs a bounded number of open folders.
constexpr size_t kLevelsKeptOpen = 128;

// What an entry of a listing is: a folder (not a link), a link, or a kind never opened.
bool IsFolder(const machine::DirEntry& e) {
    return (e.info.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
           FILE_ATTRIBUTE_DIRECTORY;
}
bool IsLink(const machine::DirEntry& e) {
    return (e.info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
bool IsOtherKind(const machine::DirEntry& e) {
    return (e.info.attributes & FILE_ATTRIBUTE_DEVICE) != 0;
}

// What a link leads to, for the walks: a file to copy, a folder or another kind to skip (with
// the reason), or nothing (2).
struct LinkTarget {
    uint32_t error = ERROR_SUCCESS;
    bool isFile = false;
    uint64_t size = 0;
    std::string skipReason;
};

LinkTarget LookAtLink(const machine::FolderHandle& folder, const std::string& name) {
    LinkTarget out;
    machine::FileInfo info;
    out.error = folder.GetTargetInfo(name, info);
    if (out.error != ERROR_SUCCESS) {
        return out;
    }
    if ((info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        out.skipReason = "link to a folder";
    } else if ((info.attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        std::string kind;
        folder.GetKindName(name, /*follow=*/true, kind);
        out.skipReason = "link to a " + kind;
    } else {
        out.isFile = true;
        out.size = info.size;
    }
    return out;
}

std::string KindOf(const machine::FolderHandle& folder, const std::string& name) {
    std::string kind = "device";
    folder.GetKindName(name, /*follow=*/false, kind);
    return kind;
}

// One folder of a walk: its open handle (closed while a deep child is open), its identity to
// check a reopened handle against, its entries and the next one to look at.
struct WalkLevel {
    machine::FolderHandle folder;
    machine::FileId id;
    std::vector<machine::DirEntry> entries;
    size_t next = 0;
    std::string path; // Windows path, for reports
};

// Reopens the folder of `level` from its child's open handle, checking that it is the same
// folder: one moved meanwhile cannot send the walk elsewhere.
uint32_t Reopen(WalkLevel& level, const machine::FolderHandle& child) {
    if (level.folder.IsOpen()) {
        return ERROR_SUCCESS;
    }
    machine::FileId id;
    uint32_t rc = level.folder.OpenParent(child);
    if (rc == ERROR_SUCCESS) {
        rc = level.folder.GetId(id);
    }
    if (rc == ERROR_SUCCESS && !(id == level.id)) {
        rc = ERROR_PATH_NOT_FOUND;
    }
    return rc;
}

// The source-side walk that adds up a tree: what the copy will copy, skip, and where a listing
// fails. `exclude` (when set) is a folder left out, the copy's own target inside its source.
struct Measure {
    WbxTreeMeasure out;
    const machine::FileId* exclude = nullptr;
    // Asked after every kSumEntriesPerProgress entries; false cancels.
    std::function<bool()> tick;
    uint32_t sinceTick = 0;
};

uint32_t ListLevel(WalkLevel& level) {
    uint32_t rc = level.folder.List(level.entries);
    if (rc == ERROR_SUCCESS) {
        rc = level.folder.GetId(level.id);
    }
    return rc;
}

// Walks the tree of the open folder `top`. Returns 0, 1223 when `tick` cancelled, or the error
// of a listing (its folder in out.failedPath).
uint32_t MeasureOpenTree(Measure& m, machine::FolderHandle top, const std::string& topPath) {
    std::vector<WalkLevel> levels(1);
    levels[0].folder = std::move(top);
    levels[0].path = topPath;
    if (uint32_t rc = ListLevel(levels[0]); rc != ERROR_SUCCESS) {
        m.out.failedPath = topPath;
        return rc;
    }
    while (!levels.empty()) {
        WalkLevel& level = levels.back();
        if (level.next == level.entries.size()) {
            machine::FolderHandle child = std::move(level.folder);
            levels.pop_back();
            if (!levels.empty()) {
                if (uint32_t rc = Reopen(levels.back(), child); rc != ERROR_SUCCESS) {
                    m.out.failedPath = levels.back().path;
                    return rc;
                }
            }
            continue;
        }
        const machine::DirEntry& e = level.entries[level.next++];
        const std::string path = Join(level.path, e.name);
        if (m.tick && ++m.sinceTick == kSumEntriesPerProgress) {
            m.sinceTick = 0;
            if (!m.tick()) {
                return ERROR_CANCELLED;
            }
        }
        if (IsOtherKind(e)) {
            m.out.skipped.push_back({path, KindOf(level.folder, e.name)});
        } else if (IsLink(e)) {
            const LinkTarget target = LookAtLink(level.folder, e.name);
            if (target.isFile) {
                ++m.out.files;
                m.out.bytes += target.size;
            } else if (target.error == ERROR_SUCCESS) {
                m.out.skipped.push_back({path, target.skipReason});
            }
        } else if (!IsFolder(e)) {
            machine::FileInfo info;
            if (level.folder.GetInfo(e.name, info) == ERROR_SUCCESS) {
                ++m.out.files;
                m.out.bytes += info.size;
            }
        } else {
            WalkLevel child;
            uint32_t rc = child.folder.OpenChild(level.folder, e.name);
            if (IsMissing(rc) || rc == ERROR_DIRECTORY) {
                continue; // vanished, or no longer a folder: not there to count
            }
            if (rc == ERROR_SUCCESS) {
                rc = ListLevel(child);
            }
            if (rc != ERROR_SUCCESS) {
                m.out.failedPath = path;
                return rc;
            }
            if (m.exclude != nullptr && child.id == *m.exclude) {
                continue;
            }
            ++m.out.folders;
            child.path = path;
            if (levels.size() >= kLevelsKeptOpen) {
                level.folder.Close();
            }
            levels.push_back(std::move(child));
        }
    }
    return ERROR_SUCCESS;
}

struct TreeCopy {
    uint32_t flags = 0;
    machine::FolderHandle::CopyStyle style = machine::FolderHandle::CopyStyle::kHostCopy;
    size_t chunk = 0;
    WbxCopyProgressFn progress = nullptr;
    void* context = nullptr;
    uint64_t total = 0;
    uint64_t done = 0;
    uint32_t firstError = ERROR_SUCCESS;
    machine::FileId target; // the top target: never copied into itself
    WbxCopyTreeReport report;
};

// Records a failed entry, named by its source path or, for a link met in the target, by the
// target's path; true when the copy must stop.
bool Fail(TreeCopy& copy, uint32_t rc, const std::string& path, const std::string& targetPath) {
    if (copy.firstError == ERROR_SUCCESS) {
        copy.firstError = rc;
        copy.report.failedPath = rc == ERROR_CANT_RESOLVE_FILENAME ? targetPath : path;
    }
    return rc == ERROR_CANCELLED || (copy.flags & kWbxCopyContinueOnError) == 0;
}

// A target folder's names without regard to case, listed once for everything copied into it.
struct TargetName {
    std::string name; // the host's spelling
    uint32_t attributes = 0;
};
using TargetNames = std::unordered_map<std::string, TargetName>;

// A level of the copy: the source folder and the target folder it goes into.
struct CopyLevel {
    WalkLevel source;
    WalkLevel target;
    TargetNames names;
};

uint32_t OpenCopyLevel(TreeCopy& copy, CopyLevel& level) {
    uint32_t rc = ListLevel(level.source);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    rc = ListLevel(level.target);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    size_t removed = 0;
    // What cannot be cleared stays harmless; a cleared name is not the target's any more.
    level.target.folder.ClearStaleCopies(&removed, &level.target.entries);
    copy.report.staleCopiesRemoved += removed;
    for (machine::DirEntry& e : level.target.entries) {
        std::string folded = machine::FoldCase(e.name);
        level.names.emplace(std::move(folded), TargetName{std::move(e.name), e.info.attributes});
    }
    level.target.entries.clear();
    return ERROR_SUCCESS;
}

// Opens (making it when missing) the target folder for the source folder `name`. A link there
// is never entered: 1921.
uint32_t OpenTargetChild(CopyLevel& parent, const std::string& name, machine::FolderHandle& child) {
    std::string folded = machine::FoldCase(name);
    auto existing = parent.names.find(folded);
    if (existing == parent.names.end()) {
        const uint32_t rc = parent.target.folder.CreateFolder(name);
        if (rc == ERROR_SUCCESS) {
            existing =
                parent.names.emplace(std::move(folded), TargetName{name, FILE_ATTRIBUTE_DIRECTORY})
                    .first;
        } else if (rc != ERROR_ALREADY_EXISTS) {
            return rc;
        } else {
            // Made by someone else meanwhile: taken as it is found, a link never.
            const uint32_t opened = child.OpenChild(parent.target.folder, name);
            return opened == ERROR_DIRECTORY ? ERROR_CANT_RESOLVE_FILENAME : opened;
        }
    }
    if ((existing->second.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return ERROR_CANT_RESOLVE_FILENAME;
    }
    if ((existing->second.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ERROR_ALREADY_EXISTS;
    }
    const uint32_t rc = child.OpenChild(parent.target.folder, existing->second.name);
    return rc == ERROR_DIRECTORY ? ERROR_CANT_RESOLVE_FILENAME : rc; // a link put there meanwhile
}

// Copies one file (or the file a link names) of the level; 0, or the failure.
uint32_t CopyOneFile(TreeCopy& copy, CopyLevel& level, const std::string& name) {
    std::string folded = machine::FoldCase(name);
    const auto existing = level.names.find(folded);
    const std::string& targetName = existing != level.names.end() ? existing->second.name : name;
    machine::CopyProgress report;
    if (copy.progress != nullptr) {
        const uint64_t base = copy.done;
        report = [&copy, base](uint64_t fileDone, uint64_t /*fileTotal*/) {
            return copy.progress(base + fileDone, copy.total, fileDone, copy.context);
        };
    }
    const uint64_t before = copy.done;
    uint32_t rc = level.source.folder.CopyFileTo(name, level.target.folder, targetName,
                                                 (copy.flags & kWbxCopyOverwrite) != 0
                                                     ? machine::Overwrite::kReplace
                                                     : machine::Overwrite::kFailIfExists,
                                                 copy.style, copy.chunk, report, &copy.done);
    if (rc == ERROR_FILE_EXISTS && copy.style == machine::FolderHandle::CopyStyle::kReadWrite) {
        rc = kFallbackTargetExists;
    }
    if (rc == ERROR_SUCCESS) {
        ++copy.report.files;
        copy.report.bytes += copy.done - before;
        if (existing == level.names.end()) {
            level.names.emplace(std::move(folded), TargetName{name, FILE_ATTRIBUTE_ARCHIVE});
        }
    }
    return rc;
}

// Copies the tree below the open folders of `top`; the first failure is in copy.firstError.
void CopyOpenTree(TreeCopy& copy, CopyLevel top) {
    std::vector<CopyLevel> levels;
    levels.push_back(std::move(top));
    if (uint32_t rc = OpenCopyLevel(copy, levels[0]); rc != ERROR_SUCCESS) {
        Fail(copy, rc, levels[0].source.path, levels[0].target.path);
        return;
    }
    while (!levels.empty()) {
        CopyLevel& level = levels.back();
        if (level.source.next == level.source.entries.size()) {
            machine::FolderHandle source = std::move(level.source.folder);
            machine::FolderHandle target = std::move(level.target.folder);
            levels.pop_back();
            if (!levels.empty()) {
                uint32_t rc = Reopen(levels.back().source, source);
                if (rc == ERROR_SUCCESS) {
                    rc = Reopen(levels.back().target, target);
                }
                if (rc != ERROR_SUCCESS) {
                    Fail(copy, rc, levels.back().source.path, levels.back().target.path);
                    return; // the walk cannot go on from a folder it cannot find again
                }
            }
            continue;
        }
        const machine::DirEntry& e = level.source.entries[level.source.next++];
        const std::string path = Join(level.source.path, e.name);
        const std::string targetPath = Join(level.target.path, e.name);
        if (IsOtherKind(e)) {
            copy.report.skipped.push_back({path, KindOf(level.source.folder, e.name)});
            continue;
        }
        if (IsFolder(e)) {
            CopyLevel child;
            uint32_t rc = child.source.folder.OpenChild(level.source.folder, e.name);
            if (IsMissing(rc) || rc == ERROR_DIRECTORY) {
                continue; // vanished, or no longer a folder
            }
            machine::FileId id;
            if (rc == ERROR_SUCCESS && child.source.folder.GetId(id) == ERROR_SUCCESS &&
                id == copy.target) {
                continue; // the copy itself
            }
            if (rc == ERROR_SUCCESS) {
                rc = OpenTargetChild(level, e.name, child.target.folder);
            }
            if (rc == ERROR_SUCCESS) {
                child.source.path = path;
                child.target.path = targetPath;
                rc = OpenCopyLevel(copy, child);
            }
            if (rc != ERROR_SUCCESS) {
                if (Fail(copy, rc, path, targetPath)) {
                    return;
                }
                continue;
            }
            ++copy.report.folders;
            if (levels.size() >= kLevelsKeptOpen) {
                level.source.folder.Close();
                level.target.folder.Close();
            }
            levels.push_back(std::move(child));
            continue;
        }
        if (IsLink(e)) {
            const LinkTarget target = LookAtLink(level.source.folder, e.name);
            if (IsMissing(target.error)) {
                ++copy.report.vanished;
                continue;
            }
            if (target.error == ERROR_SUCCESS && !target.isFile) {
                copy.report.skipped.push_back({path, target.skipReason});
                continue;
            }
        }
        if ((copy.flags & kWbxCopyFiles) == 0) {
            continue;
        }
        const uint32_t rc = CopyOneFile(copy, level, e.name);
        if (rc == ERROR_SUCCESS) {
            continue;
        }
        machine::FileInfo info;
        if (IsMissing(rc) && level.source.folder.GetInfo(e.name, info) != ERROR_SUCCESS) {
            ++copy.report.vanished; // the source went, not the target folder
            continue;
        }
        if (rc == ERROR_NOT_SUPPORTED) {
            // Turned into a pipe or the like since it was listed: skipped as one.
            copy.report.skipped.push_back({path, KindOf(level.source.folder, e.name)});
            continue;
        }
        if (Fail(copy, rc, path, targetPath)) {
            return;
        }
    }
}

// Opens the folder of a Windows path that exists already: the links on the way are followed,
// a link at its end only with `followLast`.
uint32_t OpenFolder(const std::string& path, bool followLast, machine::FolderHandle& out) {
    std::string host;
    bool isRoot = false;
    uint32_t rc = machine::ResolvePath(path, host, &isRoot);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (followLast || isRoot) {
        return out.Open(host);
    }
    machine::FolderHandle holder;
    std::string name;
    rc = holder.OpenHolder(host, name);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    rc = out.OpenChild(holder, name);
    if (rc == ERROR_DIRECTORY) {
        machine::FileInfo info;
        if (holder.GetInfo(name, info) == ERROR_SUCCESS &&
            (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return ERROR_CANT_RESOLVE_FILENAME;
        }
    }
    return rc;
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
                     void* context, uint64_t* bytesTotal, WbxCopyTreeReport* report) {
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
    if (!machine::IsFunctionAvailable("CopyFileExW")) {
        copy.style = machine::FolderHandle::CopyStyle::kReadWrite;
        copy.chunk = kFallbackChunk;
    }
    copy.progress = progress;
    copy.context = context;
    CopyLevel top;
    rc = OpenFolder(from, /*followLast=*/true, top.source.folder);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    top.source.path = from;
    top.target.path = to;
    if (progress != nullptr) {
        if (bytesTotal != nullptr && *bytesTotal != 0) {
            copy.total = *bytesTotal;
        } else if ((flags & kWbxCopyFiles) != 0) {
            Measure measure;
            machine::FolderHandle existing;
            machine::FileId targetId;
            if (OpenFolder(to, /*followLast=*/true, existing) == ERROR_SUCCESS &&
                existing.GetId(targetId) == ERROR_SUCCESS) {
                measure.exclude = &targetId;
            }
            measure.tick = [&] { return progress(0, 0, 0, context); };
            machine::FolderHandle walk;
            rc = OpenFolder(from, /*followLast=*/true, walk);
            // What cannot be listed now is met again, and reported, by the copy.
            if (rc == ERROR_SUCCESS &&
                MeasureOpenTree(measure, std::move(walk), from) == ERROR_CANCELLED) {
                return ERROR_CANCELLED;
            }
            copy.total = measure.out.bytes;
        }
        if (bytesTotal != nullptr) {
            *bytesTotal = copy.total;
        }
    }
    if (!WbxCreateDirectoryTree(to)) {
        return machine::GetLastError();
    }
    rc = OpenFolder(to, /*followLast=*/false, top.target.folder);
    if (rc == ERROR_SUCCESS) {
        rc = top.target.folder.GetId(copy.target);
    }
    if (rc != ERROR_SUCCESS) {
        if (report != nullptr) {
            report->failedPath = to;
        }
        return rc;
    }
    CopyOpenTree(copy, std::move(top));
    if (report != nullptr) {
        *report = std::move(copy.report);
    }
    return copy.firstError;
}

uint32_t WbxMeasureTree(const std::string& folder, WbxTreeMeasure& out) {
    std::string path;
    uint32_t rc = SystemPath(folder, path);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    out = WbxTreeMeasure();
    Measure measure;
    machine::FolderHandle top;
    rc = OpenFolder(path, /*followLast=*/true, top);
    if (rc == ERROR_SUCCESS) {
        rc = MeasureOpenTree(measure, std::move(top), path);
    }
    out = std::move(measure.out);
    return rc;
}

uint32_t WbxFindLinksLeavingTree(const std::string& folder, std::vector<std::string>& found) {
    std::string path;
    uint32_t rc = SystemPath(folder, path);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    WalkLevel top;
    rc = OpenFolder(path, /*followLast=*/true, top.folder);
    if (rc == ERROR_SUCCESS) {
        rc = ListLevel(top);
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    const machine::FileId treeId = top.id;
    top.path = path;
    std::vector<WalkLevel> levels;
    levels.push_back(std::move(top));
    while (!levels.empty()) {
        WalkLevel& level = levels.back();
        if (level.next == level.entries.size()) {
            machine::FolderHandle child = std::move(level.folder);
            levels.pop_back();
            if (!levels.empty() && (rc = Reopen(levels.back(), child)) != ERROR_SUCCESS) {
                return rc;
            }
            continue;
        }
        const machine::DirEntry& e = level.entries[level.next++];
        const std::string entryPath = Join(level.path, e.name);
        if (IsLink(e)) {
            // A link to a folder is judged by that folder, any other by the folder holding what
            // it names; what cannot be found is outside as far as anyone can tell.
            machine::FolderHandle where;
            machine::FileInfo info;
            const bool toFolder = level.folder.GetTargetInfo(e.name, info) == ERROR_SUCCESS &&
                                  (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const uint32_t opened = toFolder ? where.OpenFollowing(level.folder, e.name)
                                             : level.folder.OpenLinkTargetHolder(e.name, where);
            const bool inside = opened == ERROR_SUCCESS && where.IsSameOrInside(treeId);
            if (!inside) {
                found.push_back(entryPath);
            }
            continue;
        }
        if (!IsFolder(e)) {
            continue;
        }
        WalkLevel child;
        rc = child.folder.OpenChild(level.folder, e.name);
        if (IsMissing(rc) || rc == ERROR_DIRECTORY) {
            continue;
        }
        if (rc == ERROR_SUCCESS) {
            rc = ListLevel(child);
        }
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        child.path = entryPath;
        if (levels.size() >= kLevelsKeptOpen) {
            level.folder.Close();
        }
        levels.push_back(std::move(child));
    }
    return ERROR_SUCCESS;
}
