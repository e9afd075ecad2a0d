#include "platform/WbxTickCount.h"

#include "platform/WbxProcess.h"

#include "machine/system.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<uint32_t (*)()> g_tickSource{nullptr};

} // namespace

void WbxSetTickSourceForTesting(uint32_t (*source)()) {
    g_tickSource = source;
}

uint64_t WbxGetTickCount64() {
    static WbxMutex lock;
    static uint32_t wraps = 0;
    static uint32_t previous = 0;
    uint32_t (*source)() = g_tickSource;
    uint32_t ticks = source ? source() : machine::GetTickCount();
    lock.Lock();
    if (ticks < previous) {
        ++wraps;
    }
    previous = ticks;
    uint64_t result = (static_cast<uint64_t>(wraps) << 32) + ticks;
    lock.Unlock();
    return result;
}

void WbxSleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
