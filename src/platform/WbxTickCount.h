// Milliseconds since start-up, and sleeping.
#pragma once

#include <cstdint>

// Milliseconds since start-up, from the 32-bit tick count extended by a wrap counter.
uint64_t WbxGetTickCount64();
// Tests replace the 32-bit tick source; null restores the machine's.
void WbxSetTickSourceForTesting(uint32_t (*source)());
// Blocks the calling thread.
void WbxSleep(uint32_t milliseconds);
