// The machine's random source: the host kernel's generator, through the syscall table so a
// test can make it fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

// Fills `buffer` with `count` random bytes. 0 on success; otherwise a Windows error number
// and the buffer's content is unspecified. Thread-safe.
uint32_t GetRandomBytes(void* buffer, std::size_t count);

} // namespace machine
