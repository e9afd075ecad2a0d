/*
 * Host-side file helpers that report Windows error numbers: joining paths, finding a parent,
 * making folders recursively, reading a whole file under a size cap, syncing to disk and replacing
 * a file atomically. Every system call goes through Sys(), and errno values are turned into
 * Windows errors by MapHostError. HostParentIsDir decides whether a failed open is reported as a
 * missing file or a missing parent. WriteHostFileAtomic first clears temporary files left by
 * writers that are gone, which ParseTempWriterName and TempWriterIsGone identify. It then creates
 * a fresh randomly named file, writes, fsyncs and closes it, checks IsHostFileHeld, and only then
 * renames it over the target.
 */
#include "machine/hostfs.h"

#include <csignal>

#include <dirent.h>

#include <vector>

#include "machine/files.h"
#include "machine/random.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace machine {

// An empty part returns the other part unchanged. Only one slash is kept at the seam: "a" + "b"
// and "a/" + "/b" both give "a/b". Only one leading slash of b is dropped, so "a/" + "//b" gives
// "a//b".
std::string JoinHost(const std::string& a, const std::string& b) {
    if (a.empty()) {
        return b;
    }
    if (b.empty()) {
        return a;
    }
    if (a.back() == '/') {
        return b.front() == '/' ? a + b.substr(1) : a + b;
    }
    return b.front() == '/' ? a + b : a + "/" + b;
}

// Trailing slashes are dropped first, so "/x/y/" gives "/x". A lone "/" is its own parent, because
// rfind finds index 0, and MakeHostDirs relies on this to stop its recursion.
std::string HostParent(const std::string& hostPath) {
    std::string p = hostPath;
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    auto slash = p.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : p.substr(0, slash);
}

bool HostParentIsDir(const std::string& hostPath) {
    const std::string parent = HostParent(hostPath);
    struct stat st {};
    // An empty parent, which comes from a bare name, is checked as the current folder.
    return Sys().stat(parent.empty() ? "." : parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Recurses to the parent before calling mkdir, so folders are made from the top down. The
// recursion ends at a path that exists, or whose parent is empty or the path itself ("/"). An
// existing non-folder at any level gives ERROR_ALREADY_EXISTS.
uint32_t MakeHostDirs(const std::string& hostPath, unsigned mode) {
    if (hostPath.empty()) {
        return ERROR_PATH_NOT_FOUND;
    }
    struct stat st {};
    if (Sys().stat(hostPath.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
    }
    std::string parent = HostParent(hostPath);
    if (!parent.empty() && parent != hostPath) {
        uint32_t rc = MakeHostDirs(parent, mode);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    // EEXIST counts as success, which covers a folder another process made after the stat.
    if (Sys().mkdir(hostPath.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        return MapHostError(errno);
    }
    return ERROR_SUCCESS;
}

namespace {

// Loops because write may accept only part of the buffer, and retries on EINTR without moving
// forward. Empty content writes nothing and succeeds.
uint32_t WriteAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = Sys().write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return MapHostError(errno);
        }
        done += static_cast<size_t>(n);
    }
    return ERROR_SUCCESS;
}

// Writes two lowercase hex digits per byte, high nibble first, so {0x3a, 0x07} gives "3a07". Eight
// random bytes therefore give the 16 hex characters that ParseTempWriterName accepts.
std::string Hex(const unsigned char* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

// Names drawn for a temporary file before giving up; each is taken only by a collision of 64
// random bits or by someone who planted names on purpose.
constexpr int kTempAttempts = 16;

// Temporary files are ".crv-write-<pid>-<random>": the writer's process id tells a file a
// killed writer left from one another process is still writing.
constexpr char kWriteTempPrefix[] = ".crv-write-";

// Removes the temporary files of writers that are gone from `folder`, so that a write killed
// halfway leaves nothing behind once the next write comes. Best effort.
void ClearStaleWrites(const std::string& folder) {
    // An empty folder, which comes from a bare target name, means the current folder.
    DIR* dir = Sys().opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return;
    }
    // Names are collected first and unlinked only after closedir, so the folder is not changed
    // while it is being read.
    std::vector<std::string> stale;
    while (const struct dirent* entry = Sys().readdir(dir)) {
        long pid = 0;
        if (ParseTempWriterName(entry->d_name, kWriteTempPrefix, pid) && TempWriterIsGone(pid)) {
            stale.push_back(entry->d_name);
        }
    }
    Sys().closedir(dir);
    for (const std::string& name : stale) {
        struct stat st {};
        const std::string path = JoinHost(folder, name);
        // lstat keeps a link or folder that happens to carry such a name from being removed; only
        // regular files are deleted.
        if (Sys().lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            Sys().unlink(path.c_str());
        }
    }
}

} // namespace

// Reads at most 10 decimal digits after the prefix, then needs '-' and one or more lowercase hex
// digits. With prefix "t-", "t-4242-0a1b" gives pid 4242, while "t-4242-" and "t--ab" fail. An
// 11-digit pid stops at the tenth digit and fails, because the next character is not '-'. pid is
// written only on success.
bool ParseTempWriterName(const std::string& name, const char* prefix, long& pid) {
    const std::string start = prefix;
    if (name.compare(0, start.size(), start) != 0) {
        return false;
    }
    size_t i = start.size();
    long value = 0;
    const size_t digits = i;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && i - digits < 10; ++i) {
        value = value * 10 + (name[i] - '0');
    }
    if (i == digits || i >= name.size() || name[i] != '-' || i + 1 == name.size()) {
        return false;
    }
    for (size_t j = i + 1; j < name.size(); ++j) {
        const char c = name[j];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    pid = value;
    return true;
}

// Signal 0 only probes whether the process exists, and only ESRCH counts as gone. Pids of zero or
// below are refused, because kill treats them as process groups.
bool TempWriterIsGone(long pid) {
    // EPERM means a writer that still runs under another user.
    return pid > 0 && pid != Sys().getpid() && Sys().kill(static_cast<pid_t>(pid), 0) != 0 &&
           errno == ESRCH;
}

uint32_t WriteHostFileAtomic(const std::string& hostPath, const std::string& content,
                             unsigned mode) {
    // The temporary file goes in the target's own folder, so the final rename stays on one
    // filesystem and swaps the file in one step.
    const std::string folder = HostParent(hostPath);
    std::string temp;
    int fd = -1;
    ClearStaleWrites(folder);
    // A fixed name could be taken beforehand by a link that sends the write elsewhere.
    for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
        unsigned char random[8];
        if (uint32_t rc = GetRandomBytes(random, sizeof random); rc != ERROR_SUCCESS) {
            return rc;
        }
        temp = JoinHost(folder, kWriteTempPrefix + std::to_string(Sys().getpid()) + "-" +
                                    Hex(random, sizeof random));
        // O_EXCL together with O_NOFOLLOW makes any existing name, a link included, fail with
        // EEXIST, which draws a new name. Any other error stops the loop at once.
        fd = Sys().open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
        if (fd < 0 && errno != EEXIST) {
            return MapHostError(errno, HostParentIsDir(temp) ? ErrorContext::kGeneric
                                                             : ErrorContext::kParentMissing);
        }
    }
    // Every attempt found its name already taken.
    if (fd < 0) {
        return ERROR_CANNOT_MAKE;
    }
    uint32_t rc = WriteAll(fd, content);
    // The data reaches the disk before the rename makes the target name point at it.
    if (rc == ERROR_SUCCESS && Sys().fsync(fd) != 0) {
        rc = MapHostError(errno);
    }
    // A close error is reported only when nothing failed earlier, so the first error is the one
    // kept.
    if (Sys().close(fd) != 0 && rc == ERROR_SUCCESS) {
        rc = MapHostError(errno);
    }
    // Checked last, so that a hold taken while the data was written still counts.
    if (rc == ERROR_SUCCESS && IsHostFileHeld(hostPath)) {
        rc = ERROR_SHARING_VIOLATION;
    }
    if (rc == ERROR_SUCCESS && Sys().rename(temp.c_str(), hostPath.c_str()) != 0) {
        rc = MapHostError(errno);
    }
    // On any failure the temporary file is removed, and the target keeps its old content.
    if (rc != ERROR_SUCCESS) {
        Sys().unlink(temp.c_str());
    }
    return rc;
}

uint32_t SyncHostFile(const std::string& hostPath) {
    // Syncs the file and then its parent folder, so the folder entry naming the file becomes
    // durable too.
    for (const std::string& path : {hostPath, HostParent(hostPath)}) {
        const int fd = Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd < 0) {
            return MapHostError(errno);
        }
        const bool synced = Sys().fsync(fd) == 0;
        // errno is saved before close, which could change it.
        const int error = errno;
        Sys().close(fd);
        if (!synced) {
            return MapHostError(error);
        }
    }
    return ERROR_SUCCESS;
}

uint32_t ReadHostFile(const std::string& hostPath, std::string& out, size_t maxBytes) {
    // O_NONBLOCK: opening a pipe must not wait for a writer; it is refused below anyway.
    int fd = Sys().open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) {
        return MapHostError(errno, HostParentIsDir(hostPath) ? ErrorContext::kGeneric
                                                             : ErrorContext::kParentMissing);
    }
    struct stat st {};
    uint32_t rc = ERROR_SUCCESS;
    if (Sys().fstat(fd, &st) != 0) {
        rc = MapHostError(errno);
    } else if (S_ISDIR(st.st_mode)) {
        rc = ERROR_ACCESS_DENIED;
    } else if (!S_ISREG(st.st_mode)) {
        rc = ERROR_NOT_SUPPORTED;
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        rc = ERROR_FILE_TOO_LARGE;
    }
    std::string data;
    char buf[65536];
    while (rc == ERROR_SUCCESS) {
        // The size may have grown since, or be reported as 0 (/proc): the limit holds as read.
        const size_t want = std::min(sizeof buf, maxBytes - data.size() + 1);
        ssize_t n = Sys().read(fd, buf, want);
        if (n < 0) {
            if (errno != EINTR) {
                rc = MapHostError(errno);
            }
            // On EINTR the read is retried. On any other error rc is set, and the loop ends at its
            // condition.
            continue;
        }
        if (n == 0) {
            break;
        }
        data.append(buf, static_cast<size_t>(n));
        if (data.size() > maxBytes) {
            rc = ERROR_FILE_TOO_LARGE;
        }
    }
    Sys().close(fd);
    // out is changed only on success; on failure it keeps its previous content.
    if (rc == ERROR_SUCCESS) {
        out = std::move(data);
    }
    return rc;
}

} // namespace machine
