#include "machine/crashdump.h"

#include "machine/process.h"
#include "machine/syscalls.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace machine {
namespace {

// Everything the handler needs is prepared at installation: no allocation after a crash.
char g_folder[2048];
char g_program[256];
std::atomic<int> g_crashes{0};
std::atomic<bool> g_installed{false};

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void Append(char* buffer, size_t size, const char* text) {
    size_t used = std::strlen(buffer);
    size_t n = std::strlen(text);
    if (used + n >= size) {
        n = size - used - 1;
    }
    std::memcpy(buffer + used, text, n);
    buffer[used + n] = '\0';
}

void WriteText(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t done = Sys().write(fd, text, left);
        if (done <= 0) {
            return;
        }
        text += done;
        left -= static_cast<size_t>(done);
    }
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
    if (g_crashes.fetch_add(1) == 0) {
        time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        char stamp[64];
        strftime(stamp, sizeof stamp, "%Y-%m-%d--%H-%M-%S", &local);
        char path[sizeof g_folder + sizeof g_program + 80] = "";
        Append(path, sizeof path, g_folder);
        Append(path, sizeof path, "/");
        Append(path, sizeof path, g_program);
        Append(path, sizeof path, "--");
        Append(path, sizeof path, stamp);
        Append(path, sizeof path, ".dmp");
        // Replaces an older dump, but never writes through a link planted under its name.
        int fd = Sys().open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            char line[512];
            std::snprintf(
                line, sizeof line,
                "Crash dump of %s\nSignal: %d (%s)\nAddress: %p\nProcess: %d\nTime: %s\n\nStack:\n",
                g_program, signal, strsignal(signal), info ? info->si_addr : nullptr,
                static_cast<int>(Sys().getpid()), stamp);
            WriteText(fd, line);
            void* frames[128];
            int count = backtrace(frames, 128);
            backtrace_symbols_fd(frames, count, fd);
            Sys().close(fd);
        }
    }
    // Let the signal take its normal course.
    struct sigaction original {};
    original.sa_handler = SIG_DFL;
    sigemptyset(&original.sa_mask);
    sigaction(signal, &original, nullptr);
    raise(signal);
}

} // namespace

std::string CrashDumpFileName(const std::string& programName, const struct tm& localTime) {
    char stamp[64];
    strftime(stamp, sizeof stamp, "%Y-%m-%d--%H-%M-%S", &localTime);
    return (programName.empty() ? std::string("app") : programName) + "--" + stamp + ".dmp";
}

bool InstallCrashDumpWriter(const std::string& hostFolder, const std::string& programName) {
    if (g_installed.exchange(true)) {
        return false;
    }
    std::string folder = hostFolder, name = programName;
    if (folder.empty() || name.empty()) {
        const std::string exe = CurrentProgramPath();
        size_t slash = exe.rfind('/');
        if (folder.empty()) {
            folder = slash == std::string::npos ? "." : exe.substr(0, slash);
        }
        if (name.empty()) {
            name = slash == std::string::npos ? exe : exe.substr(slash + 1);
        }
    }
    if (name.empty()) {
        name = "app";
    }
    std::snprintf(g_folder, sizeof g_folder, "%s", folder.c_str());
    std::snprintf(g_program, sizeof g_program, "%s", name.c_str());
    // backtrace() loads its unwinder lazily; do it now, not inside the handler.
    void* warmUp[1];
    backtrace(warmUp, 1);
    struct sigaction action {};
    action.sa_sigaction = &OnFatalSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) {
        sigaction(signal, &action, nullptr);
    }
    return true;
}

} // namespace machine
