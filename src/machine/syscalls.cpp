#include "machine/syscalls.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace machine {
namespace {

int HostOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int HostRenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int HostRenameatNoReplace(int fromDirFd, const char* from, int toDirFd, const char* to) {
    return ::renameat2(fromDirFd, from, toDirFd, to, RENAME_NOREPLACE);
}
int HostGetWindowSize(int fd, struct winsize* out) {
    return ::ioctl(fd, TIOCGWINSZ, out);
}
int HostFcntlLock(int fd, int cmd, struct flock* lock) {
    return ::fcntl(fd, cmd, lock);
}
int HostFcntlInt(int fd, int cmd, int arg) {
    return ::fcntl(fd, cmd, arg);
}
int HostStat(const char* path, struct stat* out) {
    return ::stat(path, out);
}
int HostLstat(const char* path, struct stat* out) {
    return ::lstat(path, out);
}
int HostFstat(int fd, struct stat* out) {
    return ::fstat(fd, out);
}
int HostOpenat(int dirFd, const char* path, int flags, mode_t mode) {
    return ::openat(dirFd, path, flags, mode);
}
int HostFstatat(int dirFd, const char* path, struct stat* out, int flags) {
    return ::fstatat(dirFd, path, out, flags);
}
int HostStatvfs(const char* path, struct statvfs* out) {
    return ::statvfs(path, out);
}
pid_t HostGetpid() {
    return ::getpid();
}
ssize_t HostCopyFileRange(int fromFd, int toFd, size_t count) {
    return ::copy_file_range(fromFd, nullptr, toFd, nullptr, count, 0);
}
ssize_t HostGetrandom(void* buf, size_t count) {
    return ::getrandom(buf, count, 0);
}
pid_t HostFork() {
    return ::fork();
}
pid_t HostSetsid() {
    return ::setsid();
}
const char* HostGetenv(const char* name) {
    return std::getenv(name);
}
uid_t HostGeteuid() {
    return ::geteuid();
}

const Syscalls kReal = {
    .open = &HostOpen,
    .close = &::close,
    .read = &::read,
    .write = &::write,
    .pread = &::pread,
    .pwrite = &::pwrite,
    .lseek = &::lseek,
    .rename = &::rename,
    .renameNoReplace = &HostRenameNoReplace,
    .unlink = &::unlink,
    .mkdir = &::mkdir,
    .rmdir = &::rmdir,
    .stat = &HostStat,
    .lstat = &HostLstat,
    .fstat = &HostFstat,
    .opendir = &::opendir,
    .readdir = &::readdir,
    .closedir = &::closedir,
    .openat = &HostOpenat,
    .fstatat = &HostFstatat,
    .unlinkat = &::unlinkat,
    .mkdirat = &::mkdirat,
    .readlinkat = &::readlinkat,
    .renameat = &::renameat,
    .renameatNoReplace = &HostRenameatNoReplace,
    .fdopendir = &::fdopendir,
    .copyFileRange = &HostCopyFileRange,
    .fsync = &::fsync,
    .ftruncate = &::ftruncate,
    .fcntlLock = &HostFcntlLock,
    .fcntlInt = &HostFcntlInt,
    .statvfs = &HostStatvfs,
    .utimensat = &::utimensat,
    .futimens = &::futimens,
    .chmod = &::chmod,
    .fchmod = &::fchmod,
    .link = &::link,
    .symlink = &::symlink,
    .readlink = &::readlink,
    .access = &::access,
    .getpid = &HostGetpid,
    .kill = &::kill,
    .clockGettime = &::clock_gettime,
    .socket = &::socket,
    .bind = &::bind,
    .connect = &::connect,
    .sendto = &::sendto,
    .recvfrom = &::recvfrom,
    .getrandom = &HostGetrandom,
    .pipe2 = &::pipe2,
    .fork = &HostFork,
    .waitpid = &::waitpid,
    .execv = &::execv,
    .dup2 = &::dup2,
    .setsid = &HostSetsid,
    .chdir = &::chdir,
    .getenv = &HostGetenv,
    .pause = &::pause,
    .isatty = &::isatty,
    .tcgetattr = &::tcgetattr,
    .tcsetattr = &::tcsetattr,
    .getWindowSize = &HostGetWindowSize,
    .geteuid = &HostGeteuid,
    .getpwuid = &::getpwuid,
    .gethostname = &::gethostname,
    .getcwd = &::getcwd,
};

// SQLite's own entries for its opens and page I/O; they read the table on every call, so a fault
// set later takes effect at once.
static_assert(sizeof(off_t) == 8, "SQLite's 64-bit offsets pass through off_t unchanged");
// SQLite's entry has an int mode where open(2) has a variadic mode_t.
int SqliteOpen(const char* path, int flags, int mode) {
    return Sys().open(path, flags, static_cast<mode_t>(mode));
}
ssize_t SqlitePread(int fd, void* buf, size_t count, off_t offset) {
    return Sys().pread(fd, buf, count, offset);
}
ssize_t SqlitePwrite(int fd, const void* buf, size_t count, off_t offset) {
    return Sys().pwrite(fd, buf, count, offset);
}
int SqliteFtruncate(int fd, off_t length) {
    return Sys().ftruncate(fd, length);
}

} // namespace

void RouteSqliteThroughSyscalls() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr) {
            return;
        }
        const struct {
            const char* name;
            sqlite3_syscall_ptr entry;
        } kRoutes[] = {
            {"open", reinterpret_cast<sqlite3_syscall_ptr>(&SqliteOpen)},
            {"pread", reinterpret_cast<sqlite3_syscall_ptr>(&SqlitePread)},
            {"pread64", reinterpret_cast<sqlite3_syscall_ptr>(&SqlitePread)},
            {"pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&SqlitePwrite)},
            {"pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&SqlitePwrite)},
            {"ftruncate", reinterpret_cast<sqlite3_syscall_ptr>(&SqliteFtruncate)},
        };
        for (const auto& route : kRoutes) {
            // A build without one of these calls reports it unknown; the others still apply.
            vfs->xSetSystemCall(vfs, route.name, route.entry);
        }
    });
}

Syscalls& Sys() {
    static Syscalls table = kReal;
    return table;
}

const Syscalls& RealSyscalls() {
    return kReal;
}

} // namespace machine
