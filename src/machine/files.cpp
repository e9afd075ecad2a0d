#include "machine/files.h"

#include "machine/hostfs.h"
#include "machine/machine.h"
#include "machine/random.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace machine {
namespace {

constexpr size_t kCopyChunk = 1u << 20;
// Folders climbed at most on the way to the host's root (a bound against a looping file system).
constexpr int kMaxWalkUp = 4096;

FileId IdOf(const struct stat& st) {
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The Windows number for a failed lookup of a host name.
uint32_t LookupError(int error, const std::string& host) {
    if (error == ENOENT) {
        return HostParentIsDir(host) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    return MapHostError(error);
}

thread_local bool t_systemWrites = false;

// The folders a process that is not elevated may not write in, by identity (those missing on
// this machine are left out).
std::vector<FileId> ProtectedFolderIds() {
    std::vector<FileId> ids;
    for (const char* folder : {"C:\\Program Files", "C:\\Program Files (x86)", "C:\\Windows"}) {
        std::string host;
        struct stat st {};
        if (ResolvePath(folder, host) == ERROR_SUCCESS && Sys().stat(host.c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode)) {
            ids.push_back(IdOf(st));
        }
    }
    return ids;
}

// Whether the folder open as `fd` (taken over and closed here) is one of `ids` or lies below
// one: ".." of an open folder is its real parent, whatever path led to the folder.
bool FolderFdIsOrIsIn(int fd, const std::vector<FileId>& ids) {
    bool inside = false;
    for (int up = 0; up < kMaxWalkUp && fd >= 0; ++up) {
        struct stat st {};
        if (Sys().fstat(fd, &st) != 0) {
            break;
        }
        if (std::find(ids.begin(), ids.end(), IdOf(st)) != ids.end()) {
            inside = true;
            break;
        }
        const int parent = Sys().openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        struct stat parentSt {};
        const bool top = parent < 0 || Sys().fstat(parent, &parentSt) != 0 ||
                         IdOf(parentSt) == IdOf(st); // the host's root is its own parent
        Sys().close(fd);
        fd = top ? -1 : parent;
        if (top && parent >= 0) {
            Sys().close(parent);
        }
    }
    if (fd >= 0) {
        Sys().close(fd);
    }
    return inside;
}

// Opens the folder `hostPath`, or its nearest existing parent when it is missing or a file.
int OpenNearestFolder(const std::string& hostPath) {
    std::string start = hostPath.empty() ? "." : hostPath;
    for (int up = 0; up < kMaxWalkUp; ++up) {
        const int fd = Sys().open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd >= 0) {
            return fd;
        }
        if ((errno != ENOENT && errno != ENOTDIR) || start == "/" || start == ".") {
            return -1;
        }
        const std::string parent = HostParent(start);
        start = parent.empty() ? "." : parent;
    }
    return -1;
}

bool WritesAreFree() {
    return t_systemWrites || IsElevated();
}

// 5 when a process that is not elevated may not write at `host` (IsWriteProtected).
uint32_t CheckWrite(const std::string& host) {
    return IsWriteProtected(host) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

// 5 when a process that is not elevated may not write in the folder open as `dirFd`, or change
// its entry `entry` (looked up without following) when that is a protected folder itself.
uint32_t CheckWriteIn(int dirFd, const struct stat* entry = nullptr) {
    if (WritesAreFree()) {
        return ERROR_SUCCESS;
    }
    const std::vector<FileId> ids = ProtectedFolderIds();
    if (ids.empty()) {
        return ERROR_SUCCESS;
    }
    if (entry != nullptr && S_ISDIR(entry->st_mode) &&
        std::find(ids.begin(), ids.end(), IdOf(*entry)) != ids.end()) {
        return ERROR_ACCESS_DENIED;
    }
    const int fd = Sys().openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    // A folder that cannot be looked at is not judged writable.
    return fd < 0 || FolderFdIsOrIsIn(fd, ids) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

bool IsReadOnly(const struct stat& st) {
    return !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

// `linkToFolder`: for a link, whether what it points to is a folder.
FileInfo InfoFromStat(const struct stat& st, bool linkToFolder) {
    FileInfo info;
    if (S_ISLNK(st.st_mode)) {
        info.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        if (linkToFolder) {
            info.attributes |= FILE_ATTRIBUTE_DIRECTORY;
        }
    } else if (S_ISDIR(st.st_mode)) {
        info.attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (S_ISREG(st.st_mode)) {
        info.attributes |= FILE_ATTRIBUTE_ARCHIVE;
        info.size = static_cast<uint64_t>(st.st_size);
    } else {
        info.attributes |= FILE_ATTRIBUTE_DEVICE;
    }
    if (IsReadOnly(st)) {
        info.attributes |= FILE_ATTRIBUTE_READONLY;
    }
    info.creationTime = FileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    info.lastAccessTime = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    info.lastWriteTime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return info;
}

FileInfo InfoFromStat(const std::string& host, const struct stat& st) {
    struct stat target {};
    return InfoFromStat(st, S_ISLNK(st.st_mode) && Sys().stat(host.c_str(), &target) == 0 &&
                                S_ISDIR(target.st_mode));
}

// The attributes a listing's entry type gives: a folder, a link, a file, or a kind that is never
// opened (a pipe, socket or device).
uint32_t KindAttributes(unsigned char type) {
    switch (type) {
    case DT_DIR:
        return FILE_ATTRIBUTE_DIRECTORY;
    case DT_LNK:
        return FILE_ATTRIBUTE_REPARSE_POINT;
    case DT_REG:
        return FILE_ATTRIBUTE_ARCHIVE;
    default:
        return FILE_ATTRIBUTE_DEVICE;
    }
}

// Folder entries in listing order: by name without regard to case, exact spelling breaking ties.
void SortByFoldedName(std::vector<DirEntry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
        std::string fa = FoldCase(a.name), fb = FoldCase(b.name);
        return fa != fb ? fa < fb : a.name < b.name;
    });
}

struct Target {
    std::string host;
    bool isRoot = false;
    bool exists = false;
    struct stat st {};
};

// Resolves a Windows path and looks the host name up (without following a final link).
uint32_t Lookup(const std::string& path, Target& t, bool mustExist) {
    uint32_t rc = ResolvePath(path, t.host, &t.isRoot);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (Sys().lstat(t.host.c_str(), &t.st) == 0) {
        t.exists = true;
        return ERROR_SUCCESS;
    }
    int error = errno;
    if (mustExist || (error != ENOENT)) {
        return LookupError(error, t.host);
    }
    return HostParentIsDir(t.host) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}

// Lookup for a host path the caller has resolved already: no resolution of its own.
uint32_t LookupHost(const std::string& hostPath, Target& t, bool mustExist) {
    t.host = hostPath;
    if (Sys().lstat(t.host.c_str(), &t.st) == 0) {
        t.exists = true;
        return ERROR_SUCCESS;
    }
    int error = errno;
    if (mustExist || error != ENOENT) {
        return LookupError(error, t.host);
    }
    return HostParentIsDir(t.host) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}

uint32_t WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = Sys().write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return MapHostError(errno);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return ERROR_SUCCESS;
}

// Copies the data of one open file into another in chunks, asking `progress` after each.
uint32_t CopyData(int in, int out, uint64_t total, const CopyProgress& progress,
                  uint64_t* bytesDone, size_t chunk = kCopyChunk, bool useRange = true) {
    uint64_t done = 0;
    std::vector<char> buffer;
    for (;;) {
        ssize_t n = -1;
        if (useRange) {
            n = Sys().copyFileRange(in, out, chunk);
            if (n < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) &&
                done == 0) {
                useRange = false; // this pair of file systems cannot; copy through memory
                continue;
            }
        } else {
            if (buffer.empty()) {
                buffer.resize(chunk);
            }
            n = Sys().read(in, buffer.data(), buffer.size());
            if (n > 0) {
                if (uint32_t rc = WriteAll(out, buffer.data(), static_cast<size_t>(n));
                    rc != ERROR_SUCCESS) {
                    return rc;
                }
            }
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return MapHostError(errno);
        }
        if (n == 0) {
            return ERROR_SUCCESS;
        }
        done += static_cast<uint64_t>(n);
        if (bytesDone != nullptr) {
            *bytesDone += static_cast<uint64_t>(n);
        }
        if (progress && !progress(done, std::max(total, done))) {
            return ERROR_CANCELLED;
        }
    }
}

// Names drawn at most for one temporary file before giving up (82).
constexpr int kTempAttempts = 16;

} // namespace

uint32_t NewCopyTempName(std::string& out) {
    uint64_t value = 0;
    if (uint32_t rc = GetRandomBytes(&value, sizeof value); rc != ERROR_SUCCESS) {
        return rc;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (size_t i = 0; i < hex.size(); ++i) {
        hex[hex.size() - 1 - i] = kHex[(value >> (4 * i)) & 0xF];
    }
    out = std::string(kCopyTempPrefix) + std::to_string(Sys().getpid()) + "-" + hex;
    return ERROR_SUCCESS;
}

namespace {

// Copies host file `from` (already checked) to a temporary file beside `to` and renames it into
// place; the target is replaced only when `replace`. With `inPlace` the new file `to` is written
// directly (80 when it exists) and removed again on failure.
uint32_t CopyHostFile(const std::string& from, const std::string& to, bool replace,
                      const CopyProgress& progress, uint64_t* bytesDone, bool inPlace = false) {
    // Non-blocking, so that a pipe put in the file's place cannot hold the copy; it is then
    // refused as not a file.
    int in = Sys().open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
    if (in < 0) {
        return LookupError(errno, from);
    }
    struct stat st {};
    if (Sys().fstat(in, &st) != 0) {
        uint32_t rc = MapHostError(errno);
        Sys().close(in);
        return rc;
    }
    if (!S_ISREG(st.st_mode)) {
        Sys().close(in);
        return S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED;
    }
    std::string temp;
    int out = -1;
    if (inPlace) {
        temp = to;
        // Made with the source's permissions as the umask leaves them, so no chmod follows
        // (umasks take group and other rights, not the owner's that the machine reads).
        out = Sys().open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
        if (out < 0) {
            uint32_t rc = MapHostError(errno, ErrorContext::kCreateNew);
            if (rc == ERROR_FILE_NOT_FOUND) {
                rc = ERROR_PATH_NOT_FOUND;
            }
            Sys().close(in);
            return rc;
        }
    }
    for (int attempt = 0; attempt < kTempAttempts && out < 0; ++attempt) {
        std::string name;
        if (uint32_t rc = NewCopyTempName(name); rc != ERROR_SUCCESS) {
            Sys().close(in);
            return rc;
        }
        temp = JoinHost(HostParent(to), name);
        out = Sys().open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST) {
            uint32_t rc = LookupError(errno, temp);
            Sys().close(in);
            return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
        }
    }
    if (out < 0) {
        Sys().close(in);
        return ERROR_CANNOT_MAKE;
    }
    uint32_t rc = CopyData(in, out, static_cast<uint64_t>(st.st_size), progress, bytesDone);
    Sys().close(in);
    if (rc == ERROR_SUCCESS) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (Sys().futimens(out, times) != 0 ||
            (!inPlace && Sys().fchmod(out, st.st_mode & 07777) != 0)) {
            rc = MapHostError(errno);
        }
    }
    if (Sys().close(out) != 0 && rc == ERROR_SUCCESS) {
        rc = MapHostError(errno);
    }
    if (rc == ERROR_SUCCESS && !inPlace) {
        int r = replace ? Sys().rename(temp.c_str(), to.c_str())
                        : Sys().renameNoReplace(temp.c_str(), to.c_str());
        if (r != 0) {
            rc = MapHostError(errno, replace ? ErrorContext::kGeneric : ErrorContext::kCreateNew);
        }
    }
    if (rc != ERROR_SUCCESS) {
        Sys().unlink(temp.c_str());
    }
    return rc;
}

// Checks that an existing target file may be replaced.
uint32_t CheckReplaceable(const Target& t) {
    if (S_ISDIR(t.st.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    if (IsReadOnly(t.st)) {
        return ERROR_ACCESS_DENIED;
    }
    if (IsHostFileHeld(t.host)) {
        return ERROR_SHARING_VIOLATION;
    }
    return ERROR_SUCCESS;
}

} // namespace

uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
    return kFileTimeUnixEpoch + static_cast<uint64_t>(seconds) * 10000000ull +
           static_cast<uint64_t>(nanoseconds / 100);
}

void FileTimeToUnix(uint64_t fileTime, int64_t& seconds, int64_t& nanoseconds) {
    int64_t rel = static_cast<int64_t>(fileTime - kFileTimeUnixEpoch);
    seconds = rel / 10000000;
    nanoseconds = (rel % 10000000) * 100;
    if (nanoseconds < 0) {
        seconds -= 1;
        nanoseconds += 1000000000;
    }
}

bool IsWriteProtected(const std::string& hostPath) {
    if (WritesAreFree()) {
        return false;
    }
    const std::vector<FileId> ids = ProtectedFolderIds();
    if (ids.empty()) {
        return false;
    }
    // A protected folder itself (not a link to one: removing a link changes nothing there).
    struct stat st {};
    if (Sys().lstat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        std::find(ids.begin(), ids.end(), IdOf(st)) != ids.end()) {
        return true;
    }
    const std::string holder = HostParent(hostPath);
    const int fd = OpenNearestFolder(holder.empty() ? "." : holder);
    return fd < 0 || FolderFdIsOrIsIn(fd, ids);
}

SystemWriteScope::SystemWriteScope() : m_previous(t_systemWrites) {
    t_systemWrites = true;
}

SystemWriteScope::~SystemWriteScope() {
    t_systemWrites = m_previous;
}

bool SystemWriteScope::IsActive() {
    return t_systemWrites;
}

bool ParseCopyTempName(const std::string& name, long& pid) {
    return ParseTempWriterName(name, kCopyTempPrefix, pid);
}

uint32_t GetFileInfo(const std::string& path, FileInfo& out) {
    Target t;
    uint32_t rc = Lookup(path, t, /*mustExist=*/true);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    out = InfoFromStat(t.host, t.st);
    return ERROR_SUCCESS;
}

uint32_t GetHostPathFileInfo(const std::string& hostPath, FileInfo& out) {
    Target t;
    uint32_t rc = LookupHost(hostPath, t, /*mustExist=*/true);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    out = InfoFromStat(t.host, t.st);
    return ERROR_SUCCESS;
}

uint32_t SetFileAttributes(const std::string& path, uint32_t attributes) {
    Target t;
    uint32_t rc = Lookup(path, t, /*mustExist=*/true);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (uint32_t denied = CheckWrite(t.host)) {
        return denied;
    }
    if (S_ISDIR(t.st.st_mode) || S_ISLNK(t.st.st_mode)) {
        return ERROR_SUCCESS;
    }
    mode_t mode = t.st.st_mode & 07777;
    mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? mode & ~mode_t(0222) : mode | S_IWUSR;
    if (Sys().chmod(t.host.c_str(), mode) != 0) {
        return MapHostError(errno);
    }
    return ERROR_SUCCESS;
}

uint32_t ListDirectory(const std::string& path, std::vector<DirEntry>& out, ListDetail detail) {
    Target t;
    uint32_t rc = Lookup(path, t, /*mustExist=*/true);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    DIR* dir = Sys().opendir(t.host.c_str());
    if (dir == nullptr) {
        return MapHostError(errno, ErrorContext::kDirectoryExpected);
    }
    std::vector<DirEntry> entries;
    errno = 0;
    while (struct dirent* e = Sys().readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string host = JoinHost(t.host, name);
        if (detail == ListDetail::kKindOnly && e->d_type != DT_UNKNOWN) {
            FileInfo info;
            info.attributes = KindAttributes(e->d_type);
            struct stat target {};
            if (e->d_type == DT_LNK && Sys().stat(host.c_str(), &target) == 0 &&
                S_ISDIR(target.st_mode)) {
                info.attributes |= FILE_ATTRIBUTE_DIRECTORY;
            }
            entries.push_back({std::move(name), info});
            errno = 0;
            continue;
        }
        struct stat st {};
        if (Sys().lstat(host.c_str(), &st) != 0) {
            continue; // vanished meanwhile
        }
        entries.push_back({name, InfoFromStat(host, st)});
        errno = 0;
    }
    int error = errno;
    Sys().closedir(dir);
    if (error != 0) {
        return MapHostError(error);
    }
    SortByFoldedName(entries);
    out = std::move(entries);
    return ERROR_SUCCESS;
}

uint32_t CreateDirectory(const std::string& path) {
    Target t;
    uint32_t rc = Lookup(path, t, /*mustExist=*/false);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (t.exists) {
        return ERROR_ALREADY_EXISTS;
    }
    if (uint32_t denied = CheckWrite(t.host)) {
        return denied;
    }
    if (Sys().mkdir(t.host.c_str(), 0777) != 0) {
        return MapHostError(errno, ErrorContext::kParentMissing);
    }
    return ERROR_SUCCESS;
}

uint32_t CreateHostPathDirectory(const std::string& hostPath) {
    if (uint32_t denied = CheckWrite(hostPath)) {
        return denied;
    }
    if (Sys().mkdir(hostPath.c_str(), 0777) != 0) {
        return MapHostError(errno, ErrorContext::kParentMissing);
    }
    return ERROR_SUCCESS;
}

uint32_t RemoveDirectory(const std::string& path) {
    Target t;
    uint32_t rc = Lookup(path, t, /*mustExist=*/true);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (t.isRoot) {
        return ERROR_ACCESS_DENIED;
    }
    if (uint32_t denied = CheckWrite(t.host)) {
        return denied;
    }
    if (S_ISLNK(t.st.st_mode)) {
        struct stat target {};
        if (Sys().stat(t.host.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
            return ERROR_DIRECTORY;
        }
        return Sys().unlink(t.host.c_str()) == 0 ? ERROR_SUCCESS : MapHostError(errno);
    }
    if (!S_ISDIR(t.st.st_mode)) {
        return ERROR_DIRECTORY;
    }
    if (Sys().rmdir(t.host.c_str()) != 0) {
        return MapHostError(errno == EEXIST ? ENOTEMPTY : errno);
    }
    return ERROR_SUCCESS;
}

uint32_t DeleteFile(const std::string& path) {
    Target t;
    uint32_t rc = Lookup(path, t, /*mustExist=*/true);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (S_ISDIR(t.st.st_mode) || IsReadOnly(t.st)) {
        return ERROR_ACCESS_DENIED;
    }
    if (uint32_t denied = CheckWrite(t.host)) {
        return denied;
    }
    if (!S_ISLNK(t.st.st_mode) && IsHostFileHeld(t.host)) {
        return ERROR_SHARING_VIOLATION;
    }
    if (Sys().unlink(t.host.c_str()) != 0) {
        return LookupError(errno, t.host);
    }
    return ERROR_SUCCESS;
}

namespace {

bool IsHeldAt(int dirFd, const std::string& name);

// Whether any program may hold a file at all. Every held file carries a shared open-file-
// description lock (HeldFile), and the kernel lists every lock in /proc/locks; when that list,
// read whole, has none, no folder needs its files looked at one by one. In doubt: true.
bool AnyFileMayBeHeld() {
    const int fd = Sys().open("/proc/locks", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return true;
    }
    constexpr size_t kLimit = 4u << 20;
    std::string text;
    char buf[16384];
    bool whole = true;
    for (;;) {
        const ssize_t n = Sys().read(fd, buf, sizeof buf);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            whole = false;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kLimit) {
            whole = false;
            break;
        }
    }
    Sys().close(fd);
    if (!whole) {
        return true;
    }
    // "1: OFDLCK  ADVISORY  READ  -1 fe:00:1234 0 EOF"; exclusive ones are short-lived locks
    // of the machine's own files, never a held file.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view line(text.data() + start, end - start);
        if (line.find(" OFDLCK ") != std::string_view::npos &&
            line.find(" READ ") != std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Whether any file at any depth below the host folder `hostDir` is held. Links are neither
// entered nor probed: what they point to is not inside the folder. A subfolder that cannot be
// opened holds nothing that could be found, as for IsHostFileHeld.
bool TreeHoldsHeldFile(const std::string& hostDir) {
    if (!AnyFileMayBeHeld()) {
        return false;
    }
    constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    const int rootFd = Sys().open(hostDir.c_str(), kFolderFlags, 0);
    if (rootFd < 0) {
        return false;
    }
    // Folders still to look into, relative to the root: a stack rather than recursion, so a
    // deep tree cannot exhaust the stack or the process's descriptors.
    std::vector<std::string> pending{"."};
    bool held = false;
    while (!held && !pending.empty()) {
        const std::string relative = std::move(pending.back());
        pending.pop_back();
        const int dirFd = Sys().openat(rootFd, relative.c_str(), kFolderFlags, 0);
        if (dirFd < 0) {
            continue;
        }
        DIR* dir = Sys().fdopendir(dirFd);
        if (dir == nullptr) {
            Sys().close(dirFd);
            continue;
        }
        while (struct dirent* e = Sys().readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (Sys().fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    continue; // vanished meanwhile
                }
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                pending.push_back(relative + "/" + name);
            } else if (type == DT_REG && IsHeldAt(dirFd, name)) {
                held = true;
                break;
            }
        }
        Sys().closedir(dir); // closes dirFd as well
    }
    Sys().close(rootFd);
    return held;
}

// The checks and the move of MoveFile once both names are looked up; `toName` is the last name
// of the target as the caller spelled it (for a rename that only changes letter case).
uint32_t MoveLookedUp(const Target& src, Target& dst, const std::string& toName, MoveMode mode) {
    uint32_t rc = ERROR_SUCCESS;
    if (src.isRoot || dst.isRoot) {
        return ERROR_ACCESS_DENIED;
    }
    if (CheckWrite(src.host) != ERROR_SUCCESS || CheckWrite(dst.host) != ERROR_SUCCESS) {
        return ERROR_ACCESS_DENIED;
    }
    const bool srcIsDir = S_ISDIR(src.st.st_mode);
    if (!srcIsDir && !S_ISLNK(src.st.st_mode) && IsHostFileHeld(src.host)) {
        return ERROR_SHARING_VIOLATION;
    }
    bool replace = false;
    if (dst.exists) {
        if (dst.st.st_ino == src.st.st_ino && dst.st.st_dev == src.st.st_dev) {
            // Same entry reached through another spelling: a rename that changes letter case.
            if (toName.empty()) {
                return ERROR_INVALID_NAME;
            }
            dst.host = JoinHost(HostParent(dst.host), toName);
            if (dst.host == src.host) {
                return ERROR_SUCCESS;
            }
            replace = true;
        } else {
            if (mode != MoveMode::kReplaceExisting) {
                return ERROR_ALREADY_EXISTS;
            }
            if (srcIsDir) {
                return ERROR_ACCESS_DENIED;
            }
            if (uint32_t check = CheckReplaceable(dst); check != ERROR_SUCCESS) {
                return check;
            }
            replace = true;
        }
    }
    // Windows refuses to rename a folder while a program has a file below it open (5), even
    // one that lets others delete it.
    if (srcIsDir && TreeHoldsHeldFile(src.host)) {
        return ERROR_ACCESS_DENIED;
    }
    int r = replace ? Sys().rename(src.host.c_str(), dst.host.c_str())
                    : Sys().renameNoReplace(src.host.c_str(), dst.host.c_str());
    if (r == 0) {
        return ERROR_SUCCESS;
    }
    int error = errno;
    if (error == EXDEV && !srcIsDir && !S_ISLNK(src.st.st_mode)) {
        // Another host file system: copy, then remove the source only once the copy is whole.
        rc = CopyHostFile(src.host, dst.host, replace, {}, nullptr);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        if (Sys().unlink(src.host.c_str()) != 0) {
            return MapHostError(errno);
        }
        return ERROR_SUCCESS;
    }
    if (error == EEXIST && !replace) {
        return ERROR_ALREADY_EXISTS;
    }
    return MapHostError(error,
                        error == ENOENT ? ErrorContext::kParentMissing : ErrorContext::kGeneric);
}

} // namespace

uint32_t MoveFile(const std::string& from, const std::string& to, MoveMode mode) {
    Target src;
    uint32_t rc = Lookup(from, src, /*mustExist=*/true);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    Target dst;
    rc = Lookup(to, dst, /*mustExist=*/false);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    ParsedPath parsed;
    const std::string toName =
        ParseWindowsPath(to, parsed) == ERROR_SUCCESS && !parsed.components.empty()
            ? parsed.components.back()
            : std::string();
    return MoveLookedUp(src, dst, toName, mode);
}

uint32_t MoveHostPathFile(const std::string& fromHost, const std::string& toHost, MoveMode mode) {
    Target src;
    uint32_t rc = LookupHost(fromHost, src, /*mustExist=*/true);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    Target dst;
    rc = LookupHost(toHost, dst, /*mustExist=*/false);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    const size_t cut = toHost.rfind('/');
    return MoveLookedUp(src, dst, cut == std::string::npos ? toHost : toHost.substr(cut + 1), mode);
}

namespace {

// The checks and the copy of CopyFile once both names are looked up.
uint32_t CopyLookedUp(const Target& src, const Target& dst, Overwrite overwrite,
                      const CopyProgress& progress, uint64_t* bytesDone) {
    if (S_ISDIR(src.st.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    if (dst.isRoot || CheckWrite(dst.host) != ERROR_SUCCESS) {
        return ERROR_ACCESS_DENIED;
    }
    if (dst.exists) {
        if (overwrite != Overwrite::kReplace) {
            return ERROR_FILE_EXISTS;
        }
        if (dst.st.st_ino == src.st.st_ino && dst.st.st_dev == src.st.st_dev) {
            return ERROR_SHARING_VIOLATION; // Windows cannot open a file over itself
        }
        if (uint32_t check = CheckReplaceable(dst); check != ERROR_SUCCESS) {
            return check;
        }
    }
    return CopyHostFile(src.host, dst.host, overwrite == Overwrite::kReplace, progress, bytesDone);
}

} // namespace

uint32_t CopyFile(const std::string& from, const std::string& to, Overwrite overwrite,
                  const CopyProgress& progress, uint64_t* bytesDone) {
    Target src;
    uint32_t rc = Lookup(from, src, /*mustExist=*/true);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (S_ISDIR(src.st.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    Target dst;
    rc = Lookup(to, dst, /*mustExist=*/false);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    return CopyLookedUp(src, dst, overwrite, progress, bytesDone);
}

uint32_t CopyHostPathFile(const std::string& fromHost, const std::string& toHost,
                          Overwrite overwrite, const CopyProgress& progress, uint64_t* bytesDone) {
    if (uint32_t denied = CheckWrite(toHost)) {
        return denied;
    }
    // Most targets of a tree copy are new: the file is made where it goes (it must not exist)
    // and removed again on failure; nothing is looked up twice. A missing target folder shows
    // here (3).
    uint32_t rc = CopyHostFile(fromHost, toHost, /*replace=*/false, progress, bytesDone,
                               /*inPlace=*/true);
    if (rc != ERROR_FILE_EXISTS) {
        return rc;
    }
    // The target exists: checked and replaced as CopyFile does.
    Target src;
    src.host = fromHost;
    if (Sys().lstat(fromHost.c_str(), &src.st) != 0) {
        return LookupError(errno, fromHost);
    }
    Target dst;
    dst.host = toHost;
    if (Sys().lstat(toHost.c_str(), &dst.st) == 0) {
        dst.exists = true;
    } else if (errno != ENOENT) {
        return LookupError(errno, toHost);
    }
    return CopyLookedUp(src, dst, overwrite, progress, bytesDone);
}

namespace {

// OpenFile once the name is looked up: `lookup` finds it, given whether it must exist.
uint32_t OpenLookedUp(const std::function<uint32_t(Target&, bool)>& lookup, const std::string& mode,
                      FILE*& out) {
    if (mode.empty() || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        return ERROR_INVALID_PARAMETER;
    }
    const bool plus = mode.find('+') != std::string::npos;
    const bool exclusive = mode.find('x') != std::string::npos;
    const bool writes = mode[0] != 'r' || plus;
    int flags = O_CLOEXEC | (plus ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY);
    if (mode[0] == 'w') {
        flags |= O_CREAT | O_TRUNC;
    } else if (mode[0] == 'a') {
        flags |= O_CREAT | O_APPEND;
    }
    if (exclusive && mode[0] != 'r') {
        flags |= O_EXCL | O_NOFOLLOW;
    }
    Target t;
    uint32_t rc = lookup(t, /*mustExist=*/mode[0] == 'r');
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (writes) {
        if (uint32_t denied = CheckWrite(t.host)) {
            return denied;
        }
    }
    if (t.exists) {
        if (exclusive && mode[0] != 'r') {
            return ERROR_FILE_EXISTS;
        }
        struct stat st = t.st;
        if (S_ISLNK(st.st_mode) && Sys().stat(t.host.c_str(), &st) != 0) {
            return LookupError(errno, t.host);
        }
        if (S_ISDIR(st.st_mode)) {
            return ERROR_ACCESS_DENIED;
        }
        if (!S_ISREG(st.st_mode)) {
            return ERROR_NOT_SUPPORTED; // a pipe would wait for its other end
        }
        if (writes && IsReadOnly(st)) {
            return ERROR_ACCESS_DENIED;
        }
        if (writes && IsHostFileHeld(t.host)) {
            return ERROR_SHARING_VIOLATION;
        }
    }
    // Non-blocking as a guard: a pipe put in the file's place meanwhile cannot hold the open.
    int fd = Sys().open(t.host.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        return MapHostError(errno,
                            exclusive ? ErrorContext::kCreateNew : ErrorContext::kParentMissing);
    }
    struct stat opened {};
    if (Sys().fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        Sys().fcntlInt(fd, F_SETFL, flags & O_APPEND) != 0) {
        Sys().close(fd);
        return ERROR_NOT_SUPPORTED;
    }
    std::string cmode(1, mode[0]);
    if (plus) {
        cmode += '+';
    }
    FILE* f = fdopen(fd, cmode.c_str());
    if (f == nullptr) {
        uint32_t err = MapHostError(errno);
        Sys().close(fd);
        return err;
    }
    out = f;
    return ERROR_SUCCESS;
}

} // namespace

uint32_t OpenFile(const std::string& path, const std::string& mode, FILE*& out) {
    return OpenLookedUp([&](Target& t, bool mustExist) { return Lookup(path, t, mustExist); }, mode,
                        out);
}

uint32_t OpenHostPathFile(const std::string& hostPath, const std::string& mode, FILE*& out) {
    return OpenLookedUp(
        [&](Target& t, bool mustExist) { return LookupHost(hostPath, t, mustExist); }, mode, out);
}

uint32_t SetFileTimes(const std::string& path, const uint64_t* creationTime,
                      const uint64_t* lastAccessTime, const uint64_t* lastWriteTime) {
    (void)creationTime; // the host file system keeps no creation time
    Target t;
    uint32_t rc = Lookup(path, t, /*mustExist=*/true);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (IsReadOnly(t.st) || CheckWrite(t.host) != ERROR_SUCCESS) {
        return ERROR_ACCESS_DENIED;
    }
    struct timespec times[2];
    for (int i = 0; i < 2; ++i) {
        const uint64_t* value = i == 0 ? lastAccessTime : lastWriteTime;
        if (value == nullptr) {
            times[i].tv_sec = 0;
            times[i].tv_nsec = UTIME_OMIT;
        } else {
            int64_t sec = 0, nsec = 0;
            FileTimeToUnix(*value, sec, nsec);
            times[i].tv_sec = static_cast<time_t>(sec);
            times[i].tv_nsec = static_cast<long>(nsec);
        }
    }
    if (Sys().utimensat(AT_FDCWD, t.host.c_str(), times, 0) != 0) {
        return MapHostError(errno);
    }
    return ERROR_SUCCESS;
}

uint32_t GetFreeSpace(const std::string& path, FreeSpace& out) {
    Target t;
    uint32_t rc = Lookup(path, t, /*mustExist=*/true);
    if (rc != ERROR_SUCCESS) {
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
    }
    struct statvfs vfs {};
    if (Sys().statvfs(t.host.c_str(), &vfs) != 0) {
        return MapHostError(errno);
    }
    const uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    out.freeBytesAvailable = static_cast<uint64_t>(vfs.f_bavail) * unit;
    out.totalBytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
    out.totalFreeBytes = static_cast<uint64_t>(vfs.f_bfree) * unit;
    return ERROR_SUCCESS;
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        Release();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

uint32_t HeldFile::Hold(const std::string& path) {
    Release();
    Target t;
    uint32_t rc = Lookup(path, t, /*mustExist=*/true);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    int fd = Sys().open(t.host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) {
        return LookupError(errno, t.host);
    }
    struct stat st {};
    if (Sys().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Sys().close(fd);
        return ERROR_ACCESS_DENIED;
    }
    // A read lock needs only read access; it still conflicts with the write-lock probe that
    // IsHostFileHeld makes, in this process and in every other.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (Sys().fcntlLock(fd, F_OFD_SETLK, &lock) != 0) {
        uint32_t err = MapHostError(errno);
        Sys().close(fd);
        return err;
    }
    m_fd = fd;
    return ERROR_SUCCESS;
}

void HeldFile::Release() {
    if (m_fd >= 0) {
        Sys().close(m_fd);
        m_fd = -1;
    }
}

namespace {

// IsHostFileHeld for `name` inside the folder open as `dirFd`.
bool IsHeldAt(int dirFd, const std::string& name) {
    int fd = Sys().openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0);
    if (fd < 0) {
        return false;
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    bool held = Sys().fcntlLock(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    Sys().close(fd);
    return held;
}

// The Windows number for a failed lookup of a name inside an open folder, which exists.
uint32_t LookupAtError(int error) {
    return error == ENOENT ? ERROR_FILE_NOT_FOUND : MapHostError(error);
}

} // namespace

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void FolderHandle::Close() {
    if (m_fd >= 0) {
        Sys().close(m_fd);
        m_fd = -1;
    }
}

uint32_t FolderHandle::OpenHolder(const std::string& hostPath, std::string& name) {
    Close();
    std::string path = hostPath;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const size_t cut = path.rfind('/');
    std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
    if (last.empty() || last == "." || last == "..") {
        return ERROR_INVALID_NAME;
    }
    const std::string holder = cut == std::string::npos ? "."
                               : cut == 0               ? "/"
                                                        : path.substr(0, cut);
    const int fd = Sys().open(holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : MapHostError(errno);
    }
    m_fd = fd;
    name = std::move(last);
    return ERROR_SUCCESS;
}

uint32_t FolderHandle::OpenChild(const FolderHandle& parent, const std::string& name) {
    Close();
    if (parent.m_fd < 0) {
        return ERROR_INVALID_HANDLE;
    }
    // O_NOFOLLOW is the check itself: a name that is a link now is refused by the host in the
    // same step that would have entered it.
    const int fd =
        Sys().openat(parent.m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        return errno == ELOOP || errno == ENOTDIR ? ERROR_DIRECTORY : LookupAtError(errno);
    }
    m_fd = fd;
    return ERROR_SUCCESS;
}

uint32_t FolderHandle::Open(const std::string& hostPath) {
    Close();
    const int fd = Sys().open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (error == ENOTDIR && Sys().stat(hostPath.c_str(), &st) == 0) {
            return ERROR_DIRECTORY;
        }
        return LookupError(error == ENOTDIR ? ENOENT : error, hostPath);
    }
    m_fd = fd;
    return ERROR_SUCCESS;
}

uint32_t FolderHandle::OpenFollowing(const FolderHandle& parent, const std::string& name) {
    Close();
    if (parent.m_fd < 0) {
        return ERROR_INVALID_HANDLE;
    }
    const int fd = Sys().openat(parent.m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        return errno == ENOTDIR ? ERROR_DIRECTORY : LookupAtError(errno);
    }
    m_fd = fd;
    return ERROR_SUCCESS;
}

uint32_t FolderHandle::OpenParent(const FolderHandle& child) {
    if (child.m_fd < 0) {
        Close();
        return ERROR_INVALID_HANDLE;
    }
    const int fd = Sys().openat(child.m_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        const uint32_t rc = MapHostError(errno);
        Close();
        return rc;
    }
    Close();
    m_fd = fd;
    return ERROR_SUCCESS;
}

uint32_t FolderHandle::CreateFolder(const std::string& name) const {
    if (m_fd < 0) {
        return ERROR_INVALID_HANDLE;
    }
    if (uint32_t denied = CheckWriteIn(m_fd)) {
        return denied;
    }
    if (Sys().mkdirat(m_fd, name.c_str(), 0777) != 0) {
        return errno == EEXIST ? ERROR_ALREADY_EXISTS : MapHostError(errno);
    }
    return ERROR_SUCCESS;
}

uint32_t FolderHandle::GetTargetInfo(const std::string& name, FileInfo& out) const {
    if (m_fd < 0) {
        return ERROR_INVALID_HANDLE;
    }
    struct stat st {};
    if (Sys().fstatat(m_fd, name.c_str(), &st, 0) != 0) {
        return LookupAtError(errno == ENOTDIR ? ENOENT : errno);
    }
    out = InfoFromStat(st, /*linkToFolder=*/false);
    return ERROR_SUCCESS;
}

uint32_t FolderHandle::CopyFileTo(const std::string& name, const FolderHandle& target,
                                  const std::string& targetName, Overwrite overwrite,
                                  CopyStyle style, size_t chunk, const CopyProgress& progress,
                                  uint64_t* bytesDone) const {
    if (m_fd < 0 || target.m_fd < 0) {
        return ERROR_INVALID_HANDLE;
    }
    // The kind is known before anything is opened: opening a pipe would wait for a writer.
    struct stat st {};
    if (Sys().fstatat(m_fd, name.c_str(), &st, 0) != 0) {
        return LookupAtError(errno == ENOTDIR ? ENOENT : errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED;
    }
    if (uint32_t denied = CheckWriteIn(target.m_fd)) {
        return denied;
    }
    // Non-blocking as a guard: whatever the name turned into meanwhile, the open cannot wait.
    const int in =
        Sys().openat(m_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
    if (in < 0) {
        return LookupAtError(errno);
    }
    if (Sys().fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const uint32_t rc = S_ISREG(st.st_mode) ? MapHostError(errno) : ERROR_NOT_SUPPORTED;
        Sys().close(in);
        return rc;
    }
    struct stat dst {};
    const bool exists =
        Sys().fstatat(target.m_fd, targetName.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0;
    uint32_t rc = ERROR_SUCCESS;
    if (!exists && errno != ENOENT) {
        rc = MapHostError(errno);
    } else if (exists) {
        if (S_ISLNK(dst.st_mode)) {
            rc = ERROR_CANT_RESOLVE_FILENAME; // never written through
        } else if (overwrite != Overwrite::kReplace) {
            rc = ERROR_FILE_EXISTS;
        } else if (IdOf(dst) == IdOf(st)) {
            rc = ERROR_SHARING_VIOLATION; // Windows cannot open a file over itself
        } else if (S_ISDIR(dst.st_mode) || IsReadOnly(dst)) {
            rc = ERROR_ACCESS_DENIED;
        } else if (IsHeldAt(target.m_fd, targetName)) {
            rc = ERROR_SHARING_VIOLATION;
        }
    }
    std::string temp;
    int out = -1;
    for (int attempt = 0; rc == ERROR_SUCCESS && out < 0 && attempt < kTempAttempts; ++attempt) {
        rc = NewCopyTempName(temp);
        if (rc == ERROR_SUCCESS) {
            out = Sys().openat(target.m_fd, temp.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (out < 0 && errno != EEXIST) {
                rc = MapHostError(errno);
            }
        }
    }
    if (rc == ERROR_SUCCESS && out < 0) {
        rc = ERROR_CANNOT_MAKE;
    }
    if (rc != ERROR_SUCCESS) {
        Sys().close(in);
        return rc;
    }
    // Non-blocking makes no difference to a regular file, the only kind copied: left set.
    rc = CopyData(in, out, static_cast<uint64_t>(st.st_size), progress, bytesDone,
                  chunk == 0 ? kCopyChunk : chunk, style == CopyStyle::kHostCopy);
    Sys().close(in);
    if (rc == ERROR_SUCCESS) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (Sys().futimens(out, times) != 0 || Sys().fchmod(out, st.st_mode & 07777) != 0) {
            rc = MapHostError(errno);
        }
    }
    if (Sys().close(out) != 0 && rc == ERROR_SUCCESS) {
        rc = MapHostError(errno);
    }
    if (rc == ERROR_SUCCESS) {
        const int r =
            exists ? Sys().renameat(target.m_fd, temp.c_str(), target.m_fd, targetName.c_str())
                   : Sys().renameatNoReplace(target.m_fd, temp.c_str(), target.m_fd,
                                             targetName.c_str());
        if (r != 0) {
            rc = MapHostError(errno, exists ? ErrorContext::kGeneric : ErrorContext::kCreateNew);
        }
    }
    if (rc != ERROR_SUCCESS) {
        Sys().unlinkat(target.m_fd, temp.c_str(), 0);
    }
    return rc;
}

uint32_t FolderHandle::GetKindName(const std::string& name, bool follow, std::string& out) const {
    if (m_fd < 0) {
        return ERROR_INVALID_HANDLE;
    }
    struct stat st {};
    if (Sys().fstatat(m_fd, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        return LookupAtError(errno == ENOTDIR ? ENOENT : errno);
    }
    out = S_ISREG(st.st_mode)    ? "file"
          : S_ISDIR(st.st_mode)  ? "folder"
          : S_ISLNK(st.st_mode)  ? "link"
          : S_ISFIFO(st.st_mode) ? "named pipe"
          : S_ISSOCK(st.st_mode) ? "socket"
                                 : "device";
    return ERROR_SUCCESS;
}

bool FolderHandle::IsSameOrInside(const FileId& folder) const {
    if (m_fd < 0) {
        return false;
    }
    const int fd = Sys().openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    return fd >= 0 && FolderFdIsOrIsIn(fd, {folder});
}

uint32_t FolderHandle::OpenLinkTargetHolder(const std::string& name, FolderHandle& holder) const {
    holder.Close();
    if (m_fd < 0) {
        return ERROR_INVALID_HANDLE;
    }
    std::string text(4096, '\0');
    const ssize_t n = Sys().readlinkat(m_fd, name.c_str(), text.data(), text.size());
    if (n < 0) {
        return errno == EINVAL ? ERROR_INVALID_PARAMETER : LookupAtError(errno);
    }
    if (static_cast<size_t>(n) >= text.size()) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    text.resize(static_cast<size_t>(n));
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    const size_t cut = text.rfind('/');
    const std::string folder = cut == std::string::npos ? "."
                               : cut == 0               ? "/"
                                                        : text.substr(0, cut);
    // A relative link text is read from the folder that holds the link, as the host reads it.
    const int fd = Sys().openat(m_fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : MapHostError(errno);
    }
    holder.m_fd = fd;
    return ERROR_SUCCESS;
}

uint32_t FolderHandle::ClearStaleCopies(size_t* removed,
                                        const std::vector<DirEntry>* listed) const {
    std::vector<DirEntry> own;
    if (listed == nullptr) {
        if (uint32_t rc = List(own); rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    const std::vector<DirEntry>& entries = listed != nullptr ? *listed : own;
    bool checkedWrite = false;
    for (const DirEntry& e : entries) {
        long pid = 0;
        if (!ParseCopyTempName(e.name, pid) ||
            (e.info.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                  FILE_ATTRIBUTE_DEVICE)) != 0 ||
            !TempWriterIsGone(pid)) {
            continue;
        }
        if (!checkedWrite) {
            if (uint32_t denied = CheckWriteIn(m_fd)) {
                return denied;
            }
            checkedWrite = true;
        }
        if (Sys().unlinkat(m_fd, e.name.c_str(), 0) == 0 && removed != nullptr) {
            ++*removed;
        }
    }
    return ERROR_SUCCESS;
}

uint32_t FolderHandle::List(std::vector<DirEntry>& out) const {
    if (m_fd < 0) {
        return ERROR_INVALID_HANDLE;
    }
    // A listing of its own on the same folder, so that the handle stays usable for the *at calls.
    const int listFd = Sys().openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (listFd < 0) {
        return MapHostError(errno, ErrorContext::kDirectoryExpected);
    }
    DIR* dir = Sys().fdopendir(listFd);
    if (dir == nullptr) {
        const uint32_t rc = MapHostError(errno);
        Sys().close(listFd);
        return rc;
    }
    std::vector<DirEntry> entries;
    errno = 0;
    while (struct dirent* e = Sys().readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (Sys().fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                errno = 0;
                continue; // vanished meanwhile
            }
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISLNK(st.st_mode) ? DT_LNK
                   : S_ISREG(st.st_mode) ? DT_REG
                                         : DT_FIFO; // any kind that is never opened
        }
        FileInfo info;
        info.attributes = KindAttributes(type);
        entries.push_back({std::move(name), info});
        errno = 0;
    }
    const int error = errno;
    Sys().closedir(dir);
    if (error != 0) {
        return MapHostError(error);
    }
    SortByFoldedName(entries);
    out = std::move(entries);
    return ERROR_SUCCESS;
}

uint32_t FolderHandle::GetInfo(const std::string& name, FileInfo& out) const {
    if (m_fd < 0) {
        return ERROR_INVALID_HANDLE;
    }
    struct stat st {};
    if (Sys().fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return LookupAtError(errno);
    }
    struct stat target {};
    out = InfoFromStat(st, S_ISLNK(st.st_mode) &&
                               Sys().fstatat(m_fd, name.c_str(), &target, 0) == 0 &&
                               S_ISDIR(target.st_mode));
    return ERROR_SUCCESS;
}

bool FolderHandle::IsHeld(const std::string& name) const {
    if (m_fd < 0) {
        return false;
    }
    // Only a regular file can be held; opening anything else could block (a pipe) or follow.
    struct stat st {};
    if (Sys().fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    const int fd =
        Sys().openat(m_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0);
    if (fd < 0) {
        return false;
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = Sys().fcntlLock(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    Sys().close(fd);
    return held;
}

uint32_t FolderHandle::DeleteFile(const std::string& name) const {
    if (m_fd < 0) {
        return ERROR_INVALID_HANDLE;
    }
    struct stat st {};
    if (Sys().fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return LookupAtError(errno);
    }
    if (S_ISDIR(st.st_mode) || IsReadOnly(st) || CheckWriteIn(m_fd) != ERROR_SUCCESS) {
        return ERROR_ACCESS_DENIED;
    }
    if (!S_ISLNK(st.st_mode) && IsHeldAt(m_fd, name)) {
        return ERROR_SHARING_VIOLATION;
    }
    // Without AT_REMOVEDIR the host never removes a folder (EISDIR: 5), whatever the name
    // turned into meanwhile.
    if (Sys().unlinkat(m_fd, name.c_str(), 0) != 0) {
        return LookupAtError(errno);
    }
    return ERROR_SUCCESS;
}

uint32_t FolderHandle::RemoveDirectory(const std::string& name) const {
    if (m_fd < 0) {
        return ERROR_INVALID_HANDLE;
    }
    struct stat st {};
    if (Sys().fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return LookupAtError(errno);
    }
    if (uint32_t denied = CheckWriteIn(m_fd, &st)) {
        return denied;
    }
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (Sys().fstatat(m_fd, name.c_str(), &target, 0) != 0 || !S_ISDIR(target.st_mode)) {
            return ERROR_DIRECTORY;
        }
        return Sys().unlinkat(m_fd, name.c_str(), 0) == 0 ? ERROR_SUCCESS : LookupAtError(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return ERROR_DIRECTORY;
    }
    // AT_REMOVEDIR never follows a link either: a folder swapped for one meanwhile fails (267).
    if (Sys().unlinkat(m_fd, name.c_str(), AT_REMOVEDIR) != 0) {
        const int error = errno;
        return error == ENOTDIR  ? ERROR_DIRECTORY
               : error == EEXIST ? ERROR_DIR_NOT_EMPTY
                                 : LookupAtError(error);
    }
    return ERROR_SUCCESS;
}

uint32_t FolderHandle::GetId(FileId& out) const {
    if (m_fd < 0) {
        return ERROR_INVALID_HANDLE;
    }
    struct stat st {};
    if (Sys().fstat(m_fd, &st) != 0) {
        return MapHostError(errno);
    }
    out = IdOf(st);
    return ERROR_SUCCESS;
}

uint32_t GetHostFileId(const std::string& hostPath, FileId& out) {
    struct stat st {};
    if (Sys().stat(hostPath.c_str(), &st) != 0) {
        return LookupError(errno, hostPath);
    }
    out = IdOf(st);
    return ERROR_SUCCESS;
}

bool IsSameOrInside(const std::string& hostPath, const FileId& folder) {
    // A missing path lies where its nearest existing folder lies.
    std::string start = hostPath.empty() ? "." : hostPath;
    int fd = -1;
    for (int up = 0; up < kMaxWalkUp && fd < 0; ++up) {
        fd = Sys().open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0) {
            if ((errno != ENOENT && errno != ENOTDIR) || start == "/" || start == ".") {
                return false;
            }
            const std::string parent = HostParent(start);
            start = parent.empty() ? "." : parent;
        }
    }
    // ".." of an open folder is its real parent, whatever path led to the folder.
    return FolderFdIsOrIsIn(fd, {folder});
}

bool IsOrHoldsMachineFolder(const FileId& folder) {
    const Config& config = CurrentConfig();
    std::vector<std::string> protectedFolders = {Root()};
    for (const auto& [letter, path] : config.drives) {
        protectedFolders.push_back(config.DriveHostPath(letter));
    }
    for (const auto& [key, share] : config.shares) {
        protectedFolders.push_back(share.hostPath);
    }
    for (const auto& [name, path] : config.snapshots) {
        protectedFolders.push_back(path);
    }
    // A folder that is not there holds nothing to protect.
    FileId id;
    return std::any_of(
        protectedFolders.begin(), protectedFolders.end(), [&](const std::string& path) {
            return GetHostFileId(path, id) == ERROR_SUCCESS && IsSameOrInside(path, folder);
        });
}

bool IsHostFileHeld(const std::string& hostPath) {
    int fd = Sys().open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0);
    if (fd < 0) {
        return false;
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    bool held = Sys().fcntlLock(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    Sys().close(fd);
    return held;
}

} // namespace machine
