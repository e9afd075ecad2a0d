// The one table of host calls that the machine layer makes.
//
// Every POSIX call of src/machine/ goes through machine::Sys() so that a test can make any of
// them fail with any errno (ENOSPC, EIO, EXDEV, EACCES, ...) even when running as root, and then
// check that nothing was lost. SQLite locks and syncs its files itself, but its opens, page
// reads, writes and truncations go through the open, pread, pwrite and ftruncate entries (see
// RouteSqliteThroughSyscalls), so a registry open or write can be made to fail as well.
//
// Entries keep the POSIX contract of the call they stand for (result, errno). Variadic calls
// (open, fcntl) have fixed-argument forms here.
#pragma once

#include <cerrno>
#include <cstddef>
#include <type_traits>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

struct flock;
struct termios;
struct winsize;
struct passwd;

namespace machine {

struct Syscalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t count);
    ssize_t (*write)(int fd, const void* buf, size_t count);
    ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*rename)(const char* from, const char* to);
    // rename that fails with EEXIST instead of replacing an existing target.
    int (*renameNoReplace)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*mkdir)(const char* path, mode_t mode);
    int (*rmdir)(const char* path);
    int (*stat)(const char* path, struct stat* out);
    int (*lstat)(const char* path, struct stat* out);
    int (*fstat)(int fd, struct stat* out);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    // The *at forms resolve `path` inside the folder open as `dirFd`, not through its path.
    int (*openat)(int dirFd, const char* path, int flags, mode_t mode);
    int (*fstatat)(int dirFd, const char* path, struct stat* out, int flags);
    int (*unlinkat)(int dirFd, const char* path, int flags);
    int (*mkdirat)(int dirFd, const char* path, mode_t mode);
    ssize_t (*readlinkat)(int dirFd, const char* path, char* buf, size_t size);
    int (*renameat)(int fromDirFd, const char* from, int toDirFd, const char* to);
    // renameat that fails with EEXIST instead of replacing an existing target.
    int (*renameatNoReplace)(int fromDirFd, const char* from, int toDirFd, const char* to);
    // On success the DIR owns `fd` (closedir closes it); on failure the caller still does.
    DIR* (*fdopendir)(int fd);
    // copy_file_range(2) without offsets: copies from the current positions of both files.
    ssize_t (*copyFileRange)(int fromFd, int toFd, size_t count);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t length);
    // fcntl with a lock argument (F_OFD_SETLK, F_OFD_GETLK, F_SETLK, ...).
    int (*fcntlLock)(int fd, int cmd, struct flock* lock);
    // fcntl with an integer argument (F_GETFL, F_SETFD, ...).
    int (*fcntlInt)(int fd, int cmd, int arg);
    int (*statvfs)(const char* path, struct statvfs* out);
    int (*utimensat)(int dirFd, const char* path, const struct timespec times[2], int flags);
    int (*futimens)(int fd, const struct timespec times[2]);
    int (*chmod)(const char* path, mode_t mode);
    int (*fchmod)(int fd, mode_t mode);
    int (*link)(const char* from, const char* to);
    int (*symlink)(const char* target, const char* linkPath);
    ssize_t (*readlink)(const char* path, char* buf, size_t size);
    int (*access)(const char* path, int mode);
    pid_t (*getpid)();
    int (*kill)(pid_t pid, int signal);
    int (*clockGettime)(clockid_t clock, struct timespec* out);
    int (*socket)(int domain, int type, int protocol);
    int (*bind)(int fd, const struct sockaddr* addr, socklen_t len);
    int (*connect)(int fd, const struct sockaddr* addr, socklen_t len);
    ssize_t (*sendto)(int fd, const void* buf, size_t len, int flags, const struct sockaddr* addr,
                      socklen_t addrLen);
    ssize_t (*recvfrom)(int fd, void* buf, size_t len, int flags, struct sockaddr* addr,
                        socklen_t* addrLen);
    // getrandom(2) with flags 0: blocks only until the kernel's generator is first seeded.
    ssize_t (*getrandom)(void* buf, size_t count);
    int (*pipe2)(int fds[2], int flags);
    pid_t (*fork)();
    pid_t (*waitpid)(pid_t pid, int* status, int options);
    int (*execv)(const char* path, char* const argv[]);
    int (*dup2)(int fromFd, int toFd);
    pid_t (*setsid)();
    int (*chdir)(const char* path);
    // getenv(3): null when the variable is not set.
    const char* (*getenv)(const char* name);
    int (*pause)();
    int (*isatty)(int fd);
    int (*tcgetattr)(int fd, struct termios* out);
    int (*tcsetattr)(int fd, int actions, const struct termios* in);
    // ioctl(fd, TIOCGWINSZ, out): the terminal's size.
    int (*getWindowSize)(int fd, struct winsize* out);
    uid_t (*geteuid)();
    // getpwuid(3): null when the user is unknown; the record is the C library's static one.
    struct passwd* (*getpwuid)(uid_t uid);
    int (*gethostname)(char* name, size_t size);
    char* (*getcwd)(char* buf, size_t size);
};

// Routes the opens and page I/O of SQLite's default file system layer (open, pread, pwrite,
// ftruncate) through this table, for every database of the process from then on. Idempotent;
// the registry calls it before it opens its database. Call it before other threads use SQLite.
void RouteSqliteThroughSyscalls();

// The live table. Tests may change entries (prefer SyscallOverride / ScopedFault); the layer
// reads it on every call, so a change takes effect at once. Not for use from several threads
// while an entry is being changed.
Syscalls& Sys();

// The host's own functions, as the table holds them when nothing is overridden.
const Syscalls& RealSyscalls();

// Replaces one entry of the table for the lifetime of the object and restores the previous
// entry afterwards:  SyscallOverride o(&Syscalls::rename, [](const char*, const char*) {...});
template <typename Fn> class SyscallOverride {
public:
    SyscallOverride(Fn Syscalls::*entry, Fn replacement)
        : m_entry(entry), m_previous(Sys().*entry) {
        Sys().*m_entry = replacement;
    }
    ~SyscallOverride() { Sys().*m_entry = m_previous; }
    SyscallOverride(const SyscallOverride&) = delete;
    SyscallOverride& operator=(const SyscallOverride&) = delete;

private:
    Fn Syscalls::*m_entry;
    Fn m_previous;
};

// Makes one entry fail with `error` after letting `passCalls` calls through, for `failCalls`
// calls (default: every later call), then pass again. Failing calls return -1 (or null for
// pointer results) and set errno. Restores the entry when destroyed. One fault per entry at a
// time. Example: a copy whose third write runs out of space:
//     ScopedFault<&Syscalls::write> full(ENOSPC, /*passCalls=*/2);
template <auto Entry> class ScopedFault;

template <typename R, typename... A, R (*Syscalls::*Entry)(A...)> class ScopedFault<Entry> {
public:
    explicit ScopedFault(int error, long passCalls = 0, long failCalls = -1) {
        s_previous = Sys().*Entry;
        s_error = error;
        s_pass = passCalls;
        s_fail = failCalls;
        s_failed = 0;
        Sys().*Entry = &Hook;
    }
    ~ScopedFault() { Sys().*Entry = s_previous; }
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;

    // How many calls were made to fail so far.
    static long Failed() { return s_failed; }

private:
    static R Hook(A... args) {
        if (s_pass > 0) {
            --s_pass;
            return s_previous(args...);
        }
        if (s_fail == 0) {
            return s_previous(args...);
        }
        if (s_fail > 0) {
            --s_fail;
        }
        ++s_failed;
        errno = s_error;
        if constexpr (std::is_pointer_v<R>) {
            return nullptr;
        } else {
            return static_cast<R>(-1);
        }
    }

    static inline R (*s_previous)(A...) = nullptr;
    static inline int s_error = 0;
    static inline long s_pass = 0;
    static inline long s_fail = -1;
    static inline long s_failed = 0;
};

} // namespace machine
