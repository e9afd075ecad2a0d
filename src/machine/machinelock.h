// The machine's one lock for work that changes a brand's settings or converts a brand.
//
// A conversion (wizard or crv-convert, from its first check to the end of the removal of the old
// brand), a settings seed, copy or schedule each hold it while they work, so that two of them
// never interleave their writes. It is never waited for: a second taker is refused at once and
// told who holds it. The lock is an open-file-description lock on `machine.lock` in the root, so
// it ends with its holder, however that process ends; the file's text only names the holder.
//
// Results are Windows error numbers (0 = success).
#pragma once

#include <cstdint>
#include <string>

namespace machine {

// The Windows error of a lock another process (or another taker in this one) holds.
constexpr uint32_t kMachineLockHeld = 33; // ERROR_LOCK_VIOLATION

class MachineLock {
public:
    MachineLock() = default;
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    // Takes the lock of the current machine for `purpose` (a short text for people: "crv-convert:
    // converting C:\Program Files\A into C:\Program Files\B"). Does not wait. 0 when taken (or
    // already held by this object); kMachineLockHeld when someone else holds it, with `*holder`
    // naming them (program, process id, purpose, since when) as far as they told; another
    // Windows error when the lock file cannot be made. Never blocks on another process.
    uint32_t Acquire(const std::string& purpose, std::string* holder = nullptr);

    // Gives the lock up; nothing when it is not held.
    void Release();

    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Makes the lock file of the current machine when it is missing (Init lays it out with the
// machine). 0 or the Windows error.
uint32_t CreateMachineLockFile();

// Who holds the current machine's lock, as Acquire would name them; empty when nobody does.
std::string MachineLockHolder();

} // namespace machine
