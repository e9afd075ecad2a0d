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

const Syscalls kReal = {
    &HostOpen,     &::close,     &::read,
    &::write,      &::pread,     &::pwrite,
    &::lseek,      &::rename,    &HostRenameNoReplace,
    &::unlink,     &::mkdir,     &::rmdir,
    &HostStat,     &HostLstat,   &HostFstat,
    &::opendir,    &::readdir,   &::closedir,
    &::fsync,      &::ftruncate, &HostFcntlLock,
    &HostFcntlInt, &HostStatvfs, &::utimensat,
    &::futimens,   &::chmod,     &::fchmod,
    &::link,       &::symlink,   &::readlink,
    &::access,     &HostGetpid,  &::kill,
    &::socket,     &::bind,      &::connect,
    &::sendto,     &::recvfrom,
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
