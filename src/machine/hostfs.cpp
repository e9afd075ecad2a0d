#include "machine/hostfs.h"

#include "machine/syscalls.h"
#include "machine/winerror.h"

#include <fcntl.h>
#include <unistd.h>

namespace machine {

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
    return Sys().stat(parent.empty() ? "." : parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
    if (Sys().mkdir(hostPath.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        return MapHostError(errno);
    }
    return ERROR_SUCCESS;
}

namespace {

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

} // namespace

uint32_t WriteHostFileAtomic(const std::string& hostPath, const std::string& content,
                             unsigned mode) {
    std::string temp = hostPath + ".tmp-" + std::to_string(Sys().getpid());
    int fd = Sys().open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        static_cast<mode_t>(mode));
    if (fd < 0) {
        return MapHostError(errno, HostParentIsDir(temp) ? ErrorContext::kGeneric
                                                         : ErrorContext::kParentMissing);
    }
    uint32_t rc = WriteAll(fd, content);
    if (rc == ERROR_SUCCESS && Sys().fsync(fd) != 0) {
        rc = MapHostError(errno);
    }
    if (Sys().close(fd) != 0 && rc == ERROR_SUCCESS) {
        rc = MapHostError(errno);
    }
    if (rc == ERROR_SUCCESS && Sys().rename(temp.c_str(), hostPath.c_str()) != 0) {
        rc = MapHostError(errno);
    }
    if (rc != ERROR_SUCCESS) {
        Sys().unlink(temp.c_str());
    }
    return rc;
}

uint32_t ReadHostFile(const std::string& hostPath, std::string& out) {
    int fd = Sys().open(hostPath.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return MapHostError(errno, HostParentIsDir(hostPath) ? ErrorContext::kGeneric
                                                             : ErrorContext::kParentMissing);
    }
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = Sys().read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            uint32_t rc = MapHostError(errno);
            Sys().close(fd);
            return rc;
        }
        if (n == 0) {
            break;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    Sys().close(fd);
    out = std::move(data);
    return ERROR_SUCCESS;
}

} // namespace machine
