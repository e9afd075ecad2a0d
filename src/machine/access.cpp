#include "machine/access.h"

#include <cerrno>

#include <unistd.h>

#include "machine/files.h"
#include "machine/machine.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

namespace machine {

namespace {

// The nearest existing folder or file at or above `hostPath`.
std::string NearestExisting(std::string hostPath) {
    struct stat info {};
    while (!hostPath.empty() && Sys().lstat(hostPath.c_str(), &info) != 0) {
        const size_t slash = hostPath.rfind('/');
        if (slash == std::string::npos) {
            return "";
        }
        hostPath = slash == 0 ? "/" : hostPath.substr(0, slash);
    }
    return hostPath;
}

} // namespace

uint32_t CheckWriteAccess(const std::string& windowsPath) {
    std::string host;
    if (const uint32_t error = ResolvePath(windowsPath, host); error != 0) {
        return error;
    }
    if (IsWriteProtected(host)) {
        return ERROR_ACCESS_DENIED;
    }
    const std::string existing = NearestExisting(host);
    if (existing.empty()) {
        return ERROR_PATH_NOT_FOUND;
    }
    if (Sys().access(existing.c_str(), W_OK) != 0) {
        return MapHostError(errno);
    }
    return 0;
}

} // namespace machine
