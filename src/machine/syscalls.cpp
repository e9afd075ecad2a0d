#include "machine/syscalls.h"

#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace machine {
namespace {

int HostOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int HostRenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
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
int HostStatvfs(const char* path, struct statvfs* out) {
    return ::statvfs(path, out);
}
pid_t HostGetpid() {
    return ::getpid();
}
ssize_t HostCopyFileRange(int fromFd, int toFd, size_t count) {
    return ::copy_file_range(fromFd, nullptr, toFd, nullptr, count, 0);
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
};

} // namespace

Syscalls& Sys() {
    static Syscalls table = kReal;
    return table;
}

const Syscalls& RealSyscalls() {
    return kReal;
}

} // namespace machine
