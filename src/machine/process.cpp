#include "machine/process.h"

#include "machine/hostfs.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace machine {

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = commandLine.size();
    while (i < n) {
        while (i < n && (commandLine[i] == ' ' || commandLine[i] == '\t')) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || (commandLine[i] != ' ' && commandLine[i] != '\t'))) {
            size_t slashes = 0;
            while (i < n && commandLine[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < n && commandLine[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    arg += '"';
                    ++i;
                } else if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.append(slashes, '\\');
                if (i < n && (quoted || (commandLine[i] != ' ' && commandLine[i] != '\t'))) {
                    arg += commandLine[i++];
                }
            }
        }
        args.push_back(arg);
    }
    return args;
}

std::string QuoteCommandLineArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Backslashes count only before a quote: there they are doubled, and the quote escaped.
        out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    // Before the closing quote as well.
    out.append(slashes * 2, '\\');
    return out + "\"";
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        line += (i > 0 ? " " : "") + QuoteCommandLineArgument(args[i]);
    }
    return line;
}

namespace {

uint32_t ExecError(int error) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    default:
        return MapHostError(error);
    }
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void ExecChild(const std::string& program, char* const* argv, const std::string& dir,
                            const std::string& log, int errorFd) {
    Sys().setsid();
    int devNull = Sys().open("/dev/null", O_RDWR, 0);
    if (devNull >= 0) {
        Sys().dup2(devNull, 0);
    }
    int out = log.empty() ? devNull : Sys().open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
        Sys().dup2(out, 1);
        Sys().dup2(out, 2);
    }
    int error = 0;
    if (!dir.empty() && Sys().chdir(dir.c_str()) != 0) {
        error = errno == ENOENT ? ENOTDIR : errno;
    } else {
        Sys().execv(program.c_str(), argv);
        error = errno;
    }
    (void)!Sys().write(errorFd, &error, sizeof error);
    _exit(127);
}

} // namespace

uint32_t StartDetached(const std::string& hostProgram, const std::vector<std::string>& args,
                       const std::string& hostWorkingDir, const std::string& hostLogPath,
                       pid_t* pid) {
    struct stat st {};
    if (Sys().stat(hostProgram.c_str(), &st) != 0) {
        int error = errno;
        return error == ENOENT && !HostParentIsDir(hostProgram) ? ERROR_PATH_NOT_FOUND
                                                                : ExecError(error);
    }
    if (S_ISDIR(st.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    if (!hostWorkingDir.empty()) {
        struct stat dirSt {};
        if (Sys().stat(hostWorkingDir.c_str(), &dirSt) != 0 || !S_ISDIR(dirSt.st_mode)) {
            return ERROR_PATH_NOT_FOUND;
        }
    }
    std::vector<std::string> argStorage;
    argStorage.push_back(hostProgram);
    argStorage.insert(argStorage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStorage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // errorPipe reports exec failures; pidPipe carries the grandchild's pid.
    int errorPipe[2], pidPipe[2];
    if (Sys().pipe2(errorPipe, O_CLOEXEC) != 0) {
        return MapHostError(errno);
    }
    if (Sys().pipe2(pidPipe, O_CLOEXEC) != 0) {
        int error = errno;
        Sys().close(errorPipe[0]);
        Sys().close(errorPipe[1]);
        return MapHostError(error);
    }
    pid_t child = Sys().fork();
    if (child < 0) {
        int error = errno;
        for (int fd : {errorPipe[0], errorPipe[1], pidPipe[0], pidPipe[1]}) {
            Sys().close(fd);
        }
        return MapHostError(error);
    }
    if (child == 0) {
        Sys().close(errorPipe[0]);
        Sys().close(pidPipe[0]);
        pid_t grandchild = Sys().fork();
        if (grandchild == 0) {
            Sys().close(pidPipe[1]);
            ExecChild(hostProgram, argv.data(), hostWorkingDir, hostLogPath, errorPipe[1]);
        }
        (void)!Sys().write(pidPipe[1], &grandchild, sizeof grandchild);
        _exit(grandchild < 0 ? 1 : 0);
    }
    Sys().close(errorPipe[1]);
    Sys().close(pidPipe[1]);
    int status = 0;
    while (Sys().waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t started = -1;
    ssize_t got = Sys().read(pidPipe[0], &started, sizeof started);
    Sys().close(pidPipe[0]);
    int execError = 0;
    ssize_t errorBytes;
    do {
        errorBytes = Sys().read(errorPipe[0], &execError, sizeof execError);
    } while (errorBytes < 0 && errno == EINTR);
    Sys().close(errorPipe[0]);
    if (got != static_cast<ssize_t>(sizeof started) || started < 0) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (errorBytes == static_cast<ssize_t>(sizeof execError)) {
        return ExecError(execError);
    }
    if (pid) {
        *pid = started;
    }
    return ERROR_SUCCESS;
}

std::string CurrentProgramPath() {
    char path[4096];
    const ssize_t n = Sys().readlink("/proc/self/exe", path, sizeof path);
    return n > 0 && static_cast<size_t>(n) < sizeof path ? std::string(path, static_cast<size_t>(n))
                                                         : std::string();
}

void WaitUntilEnded() {
    for (;;) {
        Sys().pause();
    }
}

bool QueryProcess(pid_t pid, ProcessId& out) {
    if (pid <= 0) {
        return false;
    }
    std::string content;
    if (ReadHostFile("/proc/" + std::to_string(pid) + "/stat", content) != ERROR_SUCCESS) {
        return false;
    }
    // The command name may hold blanks and parentheses: fields start after the last ')'.
    size_t close = content.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(content.substr(close + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X") {
        return false;
    }
    std::string skip;
    for (int field = 4; field < 22; ++field) {
        fields >> skip;
    }
    unsigned long long startTime = 0;
    if (!(fields >> startTime)) {
        return false;
    }
    out.pid = pid;
    out.startTime = startTime;
    return true;
}

bool IsProcessAlive(const ProcessId& id) {
    ProcessId now;
    return QueryProcess(id.pid, now) && now.startTime == id.startTime;
}

bool EndProcess(const ProcessId& id, int graceMs) {
    using namespace std::chrono;
    if (!IsProcessAlive(id)) {
        return true;
    }
    Sys().kill(id.pid, SIGTERM);
    auto deadline = steady_clock::now() + milliseconds(graceMs);
    while (steady_clock::now() < deadline) {
        if (!IsProcessAlive(id)) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    if (IsProcessAlive(id)) {
        Sys().kill(id.pid, SIGKILL);
    }
    deadline = steady_clock::now() + milliseconds(2000);
    while (steady_clock::now() < deadline) {
        if (!IsProcessAlive(id)) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return !IsProcessAlive(id);
}

} // namespace machine
