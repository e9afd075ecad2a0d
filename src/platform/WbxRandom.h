#pragma once

#include <cstddef>

// Process-wide source of cryptographically strong random bytes (the operating system's
// generator). Every request takes one lock, so callers on any thread may share it.
//
// Fills `buffer` with `count` random bytes. Returns true on success; on failure returns false
// and the buffer content is unspecified (never use it as key material then). A count of 0
// succeeds without touching the buffer.
bool WbxGetRandomBytes(std::size_t count, void* buffer);
