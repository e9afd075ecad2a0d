#include "machine/random.h"

#include "machine/syscalls.h"
#include "machine/winerror.h"

#include <fcntl.h>

namespace machine {
namespace {

// Kernels without getrandom(2) give the same generator's output through the device.
uint32_t ReadUrandom(unsigned char* out, std::size_t count) {
    int fd = Sys().open("/dev/urandom", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return MapHostError(errno);
    }
    uint32_t rc = ERROR_SUCCESS;
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = Sys().read(fd, out + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            rc = n < 0 ? MapHostError(errno) : ERROR_READ_FAULT;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    Sys().close(fd);
    return rc;
}

} // namespace

uint32_t GetRandomBytes(void* buffer, std::size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = Sys().getrandom(out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOSYS) {
                return ReadUrandom(out + done, count - done);
            }
            return MapHostError(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return ERROR_SUCCESS;
}

} // namespace machine
