#include "platform/WbxRandom.h"

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

std::mutex& RandomLock() {
    static std::mutex lock;
    return lock;
}

// Old kernels lack getrandom(2); the device gives the same generator's output.
bool ReadUrandom(unsigned char* out, std::size_t count) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, out + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

} // namespace

bool WbxGetRandomBytes(std::size_t count, void* buffer) {
    if (count == 0) {
        return true;
    }
    if (buffer == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(RandomLock());
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::getrandom(out + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOSYS) {
                return ReadUrandom(out + done, count - done);
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}
