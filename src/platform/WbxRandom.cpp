#include "platform/WbxRandom.h"

#include <mutex>

#include "machine/random.h"

namespace {

std::mutex& RandomLock() {
    static std::mutex lock;
    return lock;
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
    return machine::GetRandomBytes(buffer, count) == 0;
}
