#include "machine/machinelock.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "machine/machine.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"

namespace machine {

namespace {

constexpr const char* kLockFile = "machine.lock";
// The holder's description is short; more than this is not read.
constexpr size_t kHolderLimit = 1024;

int OpenLockFile() {
    const int fd =
        Sys().open(RootFile(kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        // Owner-only whatever the umask, and tightened when an older one was not.
        Sys().fchmod(fd, 0600);
    }
    return fd;
}

// A holder empties the file, then writes its line whole: a reader that comes between the two
// sees no line yet and looks again for a moment (the lock itself is never waited for).
constexpr int kHolderReadAttempts = 50;
constexpr std::chrono::milliseconds kHolderReadPause{10};

std::string ReadHolder(int fd) {
    std::string text;
    for (int attempt = 0; attempt < kHolderReadAttempts; ++attempt) {
        text.assign(kHolderLimit, '\0');
        const ssize_t got = Sys().pread(fd, text.data(), text.size(), 0);
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        if (!text.empty() && text.back() == '\n') {
            break;
        }
        std::this_thread::sleep_for(kHolderReadPause);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) {
        text.pop_back();
    }
    // Only the holder's first line: the file is ours, but another line would be no one's text.
    const size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

std::string NowUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

std::string Describe(const std::string& purpose) {
    std::string line = std::string(program_invocation_short_name) + " (process " +
                       std::to_string(Sys().getpid()) + ") since " + NowUtc();
    if (!purpose.empty()) {
        line += ": " + purpose;
    }
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line + "\n";
}

bool TryLock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return Sys().fcntlLock(fd, F_OFD_SETLK, &lock) == 0;
}

} // namespace

MachineLock::~MachineLock() {
    Release();
}

uint32_t MachineLock::Acquire(const std::string& purpose, std::string* holder) {
    if (m_fd >= 0) {
        return 0;
    }
    const int fd = OpenLockFile();
    if (fd < 0) {
        return MapHostError(errno);
    }
    if (!TryLock(fd, F_WRLCK)) {
        const int error = errno;
        if (error != EAGAIN && error != EACCES) {
            Sys().close(fd);
            return MapHostError(error);
        }
        if (holder != nullptr) {
            *holder = ReadHolder(fd);
            if (holder->empty()) {
                *holder = "another program";
            }
        }
        Sys().close(fd);
        return kMachineLockHeld;
    }
    const std::string text = Describe(purpose);
    if (Sys().ftruncate(fd, 0) == 0) {
        // The description is for people; the lock holds without it.
        (void)Sys().pwrite(fd, text.data(), text.size(), 0);
    }
    m_fd = fd;
    return 0;
}

void MachineLock::Release() {
    if (m_fd < 0) {
        return;
    }
    // The text stays: a later taker overwrites it, and nobody reads it without a held lock.
    Sys().close(m_fd);
    m_fd = -1;
}

uint32_t CreateMachineLockFile() {
    const int fd = OpenLockFile();
    if (fd < 0) {
        return MapHostError(errno);
    }
    Sys().close(fd);
    return 0;
}

std::string MachineLockHolder() {
    const int fd = OpenLockFile();
    if (fd < 0) {
        return "";
    }
    std::string holder;
    if (TryLock(fd, F_RDLCK)) {
        holder.clear();
    } else {
        holder = ReadHolder(fd);
        if (holder.empty()) {
            holder = "another program";
        }
    }
    Sys().close(fd);
    return holder;
}

} // namespace machine
