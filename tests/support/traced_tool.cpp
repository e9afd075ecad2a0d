/*
 * Runs one project tool as a ptrace child and counts, at each system-call entry, every call
 * IsChange classifies as changing files. When the count reaches the requested number, the child is
 * killed with SIGKILL. The child writes standard output and error to a temporary file rather than
 * a pipe, so the tracer never has to drain output while the tool is stopped. The file is read back
 * and removed after the run. Everything the child needs after the fork, argv and an environment
 * with leak detection off, is built in the parent first.
 */
#include "traced_tool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fresh_machine.h"

namespace {

// The decision uses only the system-call number and, for the write family, the first argument,
// both taken at syscall entry.
bool IsChange(const __ptrace_syscall_info& info) {
    switch (info.entry.nr) {
    case SYS_write:
    case SYS_writev:
    case SYS_pwritev:
        // Progress and messages are no change of the machine.
        return info.entry.args[0] > 2;
    case SYS_pwrite64:
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_mkdir:
    case SYS_mkdirat:
    case SYS_rmdir:
    case SYS_copy_file_range:
    case SYS_sendfile:
    case SYS_ftruncate:
    case SYS_truncate:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_link:
    case SYS_linkat:
    case SYS_symlink:
    case SYS_symlinkat:
        return true;
    default:
        return false;
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TracedRun RunToolKilledBefore(const std::string& name, const std::vector<std::string>& args,
                              long killBefore) {
    TracedRun run;
    std::string outPath =
        (std::filesystem::temp_directory_path() / "crv-traced-output-XXXXXX").string();
    // mkostemp replaces the XXXXXX in outPath in place, then creates and opens the file. O_CLOEXEC
    // closes this descriptor at exec, while the dup2 copies on 1 and 2 remain.
    const int outFd = mkostemp(outPath.data(), O_CLOEXEC);
    if (outFd < 0) {
        run.output = std::string("cannot make the output file: ") + std::strerror(errno);
        return run;
    }
    std::string path = ToolPath(name);
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Built before the fork: the child only calls what is safe between fork and exec.
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    // An existing ASAN_OPTIONS keeps its own options, with detect_leaks=0 appended after them.
    if (const char* options = std::getenv("ASAN_OPTIONS"); options != nullptr && *options) {
        asan = std::string("ASAN_OPTIONS=") + options + ":detect_leaks=0";
    }
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        // 13 is the length of "ASAN_OPTIONS=", so only that variable is dropped from the copy, to
        // be replaced by `asan`.
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) {
            envText.emplace_back(*e);
        }
    }
    envText.push_back(asan);
    std::vector<char*> envp;
    for (std::string& e : envText) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(outFd, 2);
        // PTRACE_TRACEME makes the parent the tracer. The SIGSTOP that follows holds the child
        // until the parent has set its options, so the exec and everything after it are traced.
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent's descriptor is closed; the file is still reached later through outPath.
    close(outFd);
    if (pid < 0) {
        unlink(outPath.c_str());
        run.output = "cannot start " + name;
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0); // the stop before exec
    // TRACESYSGOOD marks syscall stops as SIGTRAP|0x80 so they are told apart from other traps.
    // EXITKILL kills the tool if the tracer goes away. TRACEEXEC turns the exec's trap into an
    // event stop.
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC);
    int deliver = 0;
    for (;;) {
        // Resumes the tool until the next syscall entry or exit, delivering any pending signal. A
        // failure here, for example when the tool is gone, ends the loop.
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) {
            break;
        }
        deliver = 0;
        if (waitpid(pid, &status, 0) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            break;
        }
        if (!WIFSTOPPED(status)) {
            continue;
        }
        const int signal = WSTOPSIG(status);
        // Syscall stops come in entry and exit pairs; only entries are counted, so each call
        // counts once, before it runs.
        if (signal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            const long size = ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
            if (size > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY && IsChange(info)) {
                // With killBefore 0 the first change is never run. With -1 no count ever matches,
                // so the tool runs to its end and changes holds the total.
                if (run.changes == killBefore) {
                    kill(pid, SIGKILL);
                    run.killed = true;
                    // The tool is reaped after SIGKILL, and its status then shows the signal, so
                    // exitCode below is -1.
                    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                    }
                    break;
                }
                ++run.changes;
            }
        } else if (signal != SIGTRAP && signal != SIGSTOP) {
            // Stops for SIGTRAP and SIGSTOP are not passed on; any other signal is delivered on
            // the next PTRACE_SYSCALL.
            deliver = signal; // the tool's own signals reach it
        }
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The file is read only after the tool has ended, so it holds all of its output.
    run.output = ReadAll(outPath);
    unlink(outPath.c_str());
    return run;
}
