#include "platform/WbxFileInternal.h"
#include "platform/WbxFileSystem.h"

#include "machine/files.h"
#include "machine/system.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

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
        const std::string path = machine::AppendWindowsPath(level.path, e.name);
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

// While workers copy, the walker asks the progress callback at least this often, so that a
// window it keeps alive is painted well within 50 ms.
constexpr auto kProgressInterval = std::chrono::milliseconds(10);
// Files queued for the workers at most: each pins the open folders of its source and target,
// so the bound keeps the process's open files few, and memory flat in the size of the tree.
constexpr size_t kQueuedPerWorker = 64;
constexpr size_t kQueuedAtMost = 256;

struct TreeCopy {
    uint32_t flags = 0;
    machine::FolderHandle::CopyStyle style = machine::FolderHandle::CopyStyle::kHostCopy;
    size_t chunk = 0;
    WbxCopyProgressFn progress = nullptr;
    void* context = nullptr;
    uint64_t total = 0;
    uint64_t done = 0;      // bytes copied by the walker itself (one thread)
    machine::FileId target; // the top target: never copied into itself
    std::string top;        // the top source, named by a cancel while workers copy

    // Shared with the workers.
    std::atomic<bool> stop{false};       // the first failure (or a cancel) stops everyone
    std::atomic<uint64_t> sharedDone{0}; // bytes copied by the workers
    std::atomic<uint64_t> files{0};      // files copied, and their bytes
    std::atomic<uint64_t> bytes{0};
    std::mutex lock; // guards what follows
    uint32_t firstError = ERROR_SUCCESS;
    WbxCopyTreeReport report;
    // Entries left out, with their place in the walk: workers find some out of order.
    std::vector<std::pair<size_t, WbxSkippedEntry>> skipped;
};

std::atomic<void (*)()> g_stopHook{nullptr};

// Records a failed entry, named by its source path or, for a link met in the target, by the
// target's path; true when the copy must stop.
bool Fail(TreeCopy& copy, uint32_t rc, const std::string& path, const std::string& targetPath) {
    const bool stop = rc == ERROR_CANCELLED || (copy.flags & kWbxCopyContinueOnError) == 0;
    bool stopsNow = false;
    {
        std::lock_guard<std::mutex> guard(copy.lock);
        if (copy.firstError == ERROR_SUCCESS) {
            copy.firstError = rc;
            copy.report.failedPath = rc == ERROR_CANT_RESOLVE_FILENAME ? targetPath : path;
        }
        stopsNow = stop && !copy.stop.exchange(true);
    }
    if (void (*hook)() = g_stopHook.load(); stopsNow && hook != nullptr) {
        hook();
    }
    return stop;
}

void Skip(TreeCopy& copy, size_t order, const std::string& path, const std::string& reason) {
    std::lock_guard<std::mutex> guard(copy.lock);
    copy.skipped.push_back({order, {path, reason}});
}

void CountVanished(TreeCopy& copy) {
    std::lock_guard<std::mutex> guard(copy.lock);
    ++copy.report.vanished;
}

// A target folder's names without regard to case, listed once for everything copied into it.
struct TargetName {
    std::string name; // the host's spelling
    uint32_t attributes = 0;
    bool queued = false; // a file of this copy, handed to a worker
};
using TargetNames = std::unordered_map<std::string, TargetName>;

// One side of a level of the copy. The folder is shared with the files queued from it, so that
// the walk may move on (and close its own reference) while workers still copy there.
struct CopySide {
    std::shared_ptr<machine::FolderHandle> folder;
    machine::FileId id;
    std::string path; // Windows path, for reports
};

// A level of the copy: the source folder, the target folder it goes into, the source's entries.
struct CopyLevel {
    CopySide source;
    CopySide target;
    std::vector<machine::DirEntry> entries;
    size_t next = 0;
    TargetNames names;
};

// Reopens the folder of `side` from its child's open handle, checking that it is the same
// folder: one moved meanwhile cannot send the walk elsewhere.
uint32_t Reopen(CopySide& side, const machine::FolderHandle& child) {
    if (side.folder) {
        return ERROR_SUCCESS;
    }
    auto folder = std::make_shared<machine::FolderHandle>();
    machine::FileId id;
    uint32_t rc = folder->OpenParent(child);
    if (rc == ERROR_SUCCESS) {
        rc = folder->GetId(id);
    }
    if (rc == ERROR_SUCCESS && !(id == side.id)) {
        rc = ERROR_PATH_NOT_FOUND;
    }
    if (rc == ERROR_SUCCESS) {
        side.folder = std::move(folder);
    }
    return rc;
}

uint32_t OpenCopyLevel(TreeCopy& copy, CopyLevel& level) {
    uint32_t rc = level.source.folder->List(level.entries);
    if (rc == ERROR_SUCCESS) {
        rc = level.source.folder->GetId(level.source.id);
    }
    std::vector<machine::DirEntry> targetEntries;
    if (rc == ERROR_SUCCESS) {
        rc = level.target.folder->List(targetEntries);
    }
    if (rc == ERROR_SUCCESS) {
        rc = level.target.folder->GetId(level.target.id);
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    size_t removed = 0;
    // What cannot be cleared stays harmless; a cleared name is not the target's any more.
    level.target.folder->ClearStaleCopies(&removed, &targetEntries);
    copy.report.staleCopiesRemoved += removed;
    for (machine::DirEntry& e : targetEntries) {
        std::string folded = machine::FoldCase(e.name);
        level.names.emplace(std::move(folded), TargetName{std::move(e.name), e.info.attributes});
    }
    return ERROR_SUCCESS;
}

// Opens (making it when missing) the target folder for the source folder `name`. A link there
// is never entered: 1921.
uint32_t OpenTargetChild(CopyLevel& parent, const std::string& name, machine::FolderHandle& child) {
    std::string folded = machine::FoldCase(name);
    auto existing = parent.names.find(folded);
    if (existing == parent.names.end()) {
        const uint32_t rc = parent.target.folder->CreateFolder(name);
        if (rc == ERROR_SUCCESS) {
            existing =
                parent.names.emplace(std::move(folded), TargetName{name, FILE_ATTRIBUTE_DIRECTORY})
                    .first;
        } else if (rc != ERROR_ALREADY_EXISTS) {
            return rc;
        } else {
            // Made by someone else meanwhile: taken as it is found, a link never.
            const uint32_t opened = child.OpenChild(*parent.target.folder, name);
            return opened == ERROR_DIRECTORY ? ERROR_CANT_RESOLVE_FILENAME : opened;
        }
    }
    if ((existing->second.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return ERROR_CANT_RESOLVE_FILENAME;
    }
    if ((existing->second.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ERROR_ALREADY_EXISTS;
    }
    const uint32_t rc = child.OpenChild(*parent.target.folder, existing->second.name);
    return rc == ERROR_DIRECTORY ? ERROR_CANT_RESOLVE_FILENAME : rc; // a link put there meanwhile
}

// One file to copy: where from, where to, and how to name it in a report.
struct FileJob {
    std::shared_ptr<const machine::FolderHandle> source;
    std::shared_ptr<const machine::FolderHandle> target;
    std::string name;
    std::string targetName; // the target's spelling of an existing name, else `name`
    std::string path;       // Windows paths, for reports
    std::string targetPath;
    size_t order = 0; // place in the walk
};

uint32_t CopyJob(const TreeCopy& copy, const FileJob& job, const machine::CopyProgress& report,
                 uint64_t* bytesDone) {
    uint32_t rc = job.source->CopyFileTo(job.name, *job.target, job.targetName,
                                         (copy.flags & kWbxCopyOverwrite) != 0
                                             ? machine::Overwrite::kReplace
                                             : machine::Overwrite::kFailIfExists,
                                         copy.style, copy.chunk, report, bytesDone);
    if (rc == ERROR_FILE_EXISTS && copy.style == machine::FolderHandle::CopyStyle::kReadWrite) {
        rc = kFallbackTargetExists;
    }
    return rc;
}

// Books the result of one file's copy; true when the copy must stop.
bool FinishFile(TreeCopy& copy, const FileJob& job, uint32_t rc, uint64_t bytes) {
    if (rc == ERROR_SUCCESS) {
        ++copy.files;
        copy.bytes += bytes;
        return false;
    }
    machine::FileInfo info;
    if (IsMissing(rc) && job.source->GetInfo(job.name, info) != ERROR_SUCCESS) {
        CountVanished(copy); // the source went, not the target folder
        return false;
    }
    if (rc == ERROR_NOT_SUPPORTED) {
        // Turned into a pipe or the like since it was listed: skipped as one.
        Skip(copy, job.order, job.path, KindOf(*job.source, job.name));
        return false;
    }
    return Fail(copy, rc, job.path, job.targetPath);
}

// Workers that copy the files the walk queues, while the walker (the calling thread) keeps the
// progress callback going: it is only ever called on the caller's thread.
class CopyPool {
public:
    CopyPool(TreeCopy& copy, unsigned workers)
        : m_copy(copy), m_capacity(std::min(kQueuedAtMost, kQueuedPerWorker * workers)) {
        const bool systemWrites = machine::SystemWriteScope::IsActive();
        try {
            for (unsigned i = 0; i < workers; ++i) {
                m_threads.emplace_back([this, systemWrites] { Work(systemWrites); });
            }
        } catch (const std::system_error&) {
            // Fewer threads than asked for still copy everything; none at all is told.
        }
    }
    // Normally reached drained; when the walker leaves by an exception (a callback that throws),
    // the workers abandon what is left rather than copy on unasked.
    ~CopyPool() {
        m_copy.stop = true;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_closing = true;
        }
        m_work.notify_all();
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }
    CopyPool(const CopyPool&) = delete;
    CopyPool& operator=(const CopyPool&) = delete;

    bool Started() const { return !m_threads.empty(); }

    // Queues a file, waiting (and keeping the progress going) while the queue is full. Dropped
    // once the copy stops.
    void Push(FileJob job) {
        std::unique_lock<std::mutex> guard(m_mutex);
        while (m_queue.size() >= m_capacity && !m_copy.stop) {
            WaitForSpace(guard);
            guard.unlock();
            Tick();
            guard.lock();
        }
        if (m_copy.stop) {
            return;
        }
        m_queue.push_back(std::move(job));
        const bool wake = m_idle > 0;
        guard.unlock();
        if (wake) {
            m_work.notify_one();
        }
    }

    // Waits until every queued file is done, keeping the progress going.
    void Drain() {
        std::unique_lock<std::mutex> guard(m_mutex);
        while (!m_queue.empty() || m_busy != 0) {
            WaitForSpace(guard);
            guard.unlock();
            Tick();
            guard.lock();
        }
    }

    // Asks the callback when it was last asked long enough ago.
    void Tick() {
        if (m_copy.progress != nullptr &&
            std::chrono::steady_clock::now() - m_lastReport >= kProgressInterval) {
            Report();
        }
    }

    // Asks the callback now, with the bytes the workers have copied; a cancel stops them all.
    void Report() {
        if (m_copy.progress == nullptr || m_copy.stop) {
            return;
        }
        if (!m_copy.progress(m_copy.sharedDone.load(), m_copy.total, 0, m_copy.context)) {
            Fail(m_copy, ERROR_CANCELLED, m_copy.top, m_copy.top);
        }
        m_lastReport = std::chrono::steady_clock::now();
    }

private:
    // The walker's wait for a worker to take or finish a file; workers wake it only while it
    // waits, as every wake-up is a system call and a switch of threads.
    void WaitForSpace(std::unique_lock<std::mutex>& guard) {
        m_walkerWaiting = true;
        m_space.wait_for(guard, kProgressInterval);
        m_walkerWaiting = false;
    }

    // Whether the waiting walker has room to go on: a full queue is let down to half first, so
    // that it is woken once per many files rather than once per file.
    bool WalkerWants() const { return m_walkerWaiting && m_queue.size() <= m_capacity / 2; }

    void Work(bool systemWrites) {
        std::optional<machine::SystemWriteScope> scope;
        if (systemWrites) {
            scope.emplace();
        }
        for (;;) {
            FileJob job;
            bool wake = false;
            {
                std::unique_lock<std::mutex> guard(m_mutex);
                ++m_idle;
                m_work.wait(guard, [this] { return m_closing || !m_queue.empty(); });
                --m_idle;
                if (m_queue.empty()) {
                    return;
                }
                job = std::move(m_queue.front());
                m_queue.pop_front();
                ++m_busy;
                wake = WalkerWants();
            }
            if (wake) {
                m_space.notify_one();
            }
            if (!m_copy.stop) {
                try {
                    Copy(job);
                } catch (const std::bad_alloc&) {
                    Fail(m_copy, ERROR_NOT_ENOUGH_MEMORY, job.path, job.targetPath);
                }
            }
            job = FileJob(); // its folders are released before it counts as done
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                --m_busy;
                wake = WalkerWants();
            }
            if (wake) {
                m_space.notify_one();
            }
        }
    }

    void Copy(const FileJob& job) {
        uint64_t counted = 0;
        const machine::CopyProgress report = [this, &counted](uint64_t fileDone, uint64_t) {
            m_copy.sharedDone.fetch_add(fileDone - counted);
            counted = fileDone;
            return !m_copy.stop;
        };
        uint64_t bytes = 0;
        const uint32_t rc = CopyJob(m_copy, job, report, &bytes);
        if (rc == ERROR_CANCELLED && m_copy.stop) {
            return; // stopped by another's failure, which is the one reported
        }
        FinishFile(m_copy, job, rc, bytes);
    }

    TreeCopy& m_copy;
    const size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_work;  // a file queued, or closing
    std::condition_variable m_space; // a file taken or done
    std::deque<FileJob> m_queue;
    size_t m_busy = 0; // files being copied
    size_t m_idle = 0; // workers waiting for a file
    bool m_walkerWaiting = false;
    bool m_closing = false;
    std::vector<std::thread> m_threads;
    std::chrono::steady_clock::time_point m_lastReport{};
};

// Copies the tree below the open folders of `top`; the first failure is in copy.firstError.
// With a pool the files go to its workers, otherwise this thread copies them in walk order.
void CopyOpenTree(TreeCopy& copy, CopyLevel top, CopyPool* pool) {
    std::vector<CopyLevel> levels;
    levels.push_back(std::move(top));
    if (pool != nullptr) {
        pool->Report(); // the bar's start, before the first file
    }
    if (uint32_t rc = OpenCopyLevel(copy, levels[0]); rc != ERROR_SUCCESS) {
        Fail(copy, rc, levels[0].source.path, levels[0].target.path);
        return;
    }
    size_t order = 0;
    while (!levels.empty()) {
        if (copy.stop) {
            return;
        }
        if (pool != nullptr) {
            pool->Tick();
        }
        CopyLevel& level = levels.back();
        if (level.next == level.entries.size()) {
            const std::shared_ptr<machine::FolderHandle> source = level.source.folder;
            const std::shared_ptr<machine::FolderHandle> target = level.target.folder;
            levels.pop_back();
            if (!levels.empty()) {
                uint32_t rc = Reopen(levels.back().source, *source);
                if (rc == ERROR_SUCCESS) {
                    rc = Reopen(levels.back().target, *target);
                }
                if (rc != ERROR_SUCCESS) {
                    Fail(copy, rc, levels.back().source.path, levels.back().target.path);
                    return; // the walk cannot go on from a folder it cannot find again
                }
            }
            continue;
        }
        const machine::DirEntry& e = level.entries[level.next++];
        const size_t place = order++;
        const std::string path = machine::AppendWindowsPath(level.source.path, e.name);
        const std::string targetPath = machine::AppendWindowsPath(level.target.path, e.name);
        if (IsOtherKind(e)) {
            Skip(copy, place, path, KindOf(*level.source.folder, e.name));
            continue;
        }
        if (IsFolder(e)) {
            CopyLevel child;
            child.source.folder = std::make_shared<machine::FolderHandle>();
            child.target.folder = std::make_shared<machine::FolderHandle>();
            uint32_t rc = child.source.folder->OpenChild(*level.source.folder, e.name);
            if (IsMissing(rc) || rc == ERROR_DIRECTORY) {
                continue; // vanished, or no longer a folder
            }
            machine::FileId id;
            if (rc == ERROR_SUCCESS && child.source.folder->GetId(id) == ERROR_SUCCESS &&
                id == copy.target) {
                continue; // the copy itself
            }
            if (rc == ERROR_SUCCESS) {
                rc = OpenTargetChild(level, e.name, *child.target.folder);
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
                level.source.folder.reset();
                level.target.folder.reset();
            }
            levels.push_back(std::move(child));
            continue;
        }
        if (IsLink(e)) {
            const LinkTarget target = LookAtLink(*level.source.folder, e.name);
            if (IsMissing(target.error)) {
                CountVanished(copy);
                continue;
            }
            if (target.error == ERROR_SUCCESS && !target.isFile) {
                Skip(copy, place, path, target.skipReason);
                continue;
            }
        }
        if ((copy.flags & kWbxCopyFiles) == 0) {
            continue;
        }
        std::string folded = machine::FoldCase(e.name);
        const auto existing = level.names.find(folded);
        FileJob job{level.source.folder,
                    level.target.folder,
                    e.name,
                    existing != level.names.end() ? existing->second.name : e.name,
                    path,
                    targetPath,
                    place};
        if (pool != nullptr) {
            if (existing == level.names.end()) {
                level.names.emplace(std::move(folded),
                                    TargetName{e.name, FILE_ATTRIBUTE_ARCHIVE, /*queued=*/true});
            } else if (existing->second.queued) {
                // Two source names for one target name: the later one lands last, as when
                // copied in walk order.
                pool->Drain();
            }
            pool->Push(std::move(job));
            continue;
        }
        machine::CopyProgress report;
        if (copy.progress != nullptr) {
            const uint64_t base = copy.done;
            report = [&copy, base](uint64_t fileDone, uint64_t /*fileTotal*/) {
                return copy.progress(base + fileDone, copy.total, fileDone, copy.context);
            };
        }
        const uint64_t before = copy.done;
        const uint32_t rc = CopyJob(copy, job, report, &copy.done);
        if (rc == ERROR_SUCCESS && existing == level.names.end()) {
            level.names.emplace(std::move(folded), TargetName{e.name, FILE_ATTRIBUTE_ARCHIVE});
        }
        if (FinishFile(copy, job, rc, copy.done - before)) {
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

void WbxSetCopyStopHookForTesting(void (*hook)()) {
    g_stopHook = hook;
}

unsigned WbxDefaultCopyThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, kWbxMaxCopyThreads);
}

uint32_t WbxCopyTree(const std::string& source, const std::string& target, uint32_t /*dirMode*/,
                     uint32_t /*fileMode*/, uint32_t flags, WbxCopyProgressFn progress,
                     void* context, uint64_t* bytesTotal, WbxCopyTreeReport* report,
                     unsigned threads) {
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
    copy.top = from;
    CopyLevel top;
    top.source.folder = std::make_shared<machine::FolderHandle>();
    top.target.folder = std::make_shared<machine::FolderHandle>();
    rc = OpenFolder(from, /*followLast=*/true, *top.source.folder);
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
    rc = OpenFolder(to, /*followLast=*/false, *top.target.folder);
    if (rc == ERROR_SUCCESS) {
        rc = top.target.folder->GetId(copy.target);
    }
    if (rc != ERROR_SUCCESS) {
        if (report != nullptr) {
            report->failedPath = to;
        }
        return rc;
    }
    if (threads == 0) {
        threads = WbxDefaultCopyThreads();
    }
    std::optional<CopyPool> pool;
    if (threads > 1 && (flags & kWbxCopyFiles) != 0) {
        pool.emplace(copy, threads);
        if (!pool->Started()) {
            pool.reset();
        }
    }
    CopyOpenTree(copy, std::move(top), pool ? &*pool : nullptr);
    if (pool) {
        pool->Drain();
        pool->Report(); // the last position: everything there is
        pool.reset();
        copy.done = copy.sharedDone;
    }
    std::stable_sort(copy.skipped.begin(), copy.skipped.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [order, entry] : copy.skipped) {
        copy.report.skipped.push_back(std::move(entry));
    }
    copy.report.files = copy.files;
    copy.report.bytes = copy.bytes;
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
        const std::string entryPath = machine::AppendWindowsPath(level.path, e.name);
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
