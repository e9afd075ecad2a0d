/*
 * Support for tests that each get a throwaway emulated machine. SetUp makes a unique temporary
 * root, points the machine layer at it and initialises it. TearDown puts CRV_MACHINE back as it
 * was and deletes the tree. The Windows-path helpers resolve through machine::ResolvePath and then
 * call the host-file helpers, so they need SetUp to have run. ToolPath, RunTool and BackgroundTool
 * start the project's tools with fork and execv, with standard output and error merged on one
 * pipe. RunTool drains that pipe to end of file before reaping the child. BackgroundTool keeps the
 * pipe open for WaitForOutput until Stop kills and reaps the tool.
 */
#include "fresh_machine.h"

#include "machine/machine.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

void FreshMachineTest::SetUp() {
    // The earlier value, or its absence, is kept so TearDown can restore the variable exactly as
    // it was.
    const char* previous = std::getenv("CRV_MACHINE");
    m_hadPreviousRoot = previous != nullptr;
    m_previousRoot = previous != nullptr ? previous : "";
    // mkdtemp replaces the trailing six X's in place and creates the folder, so it needs a
    // writable NUL-terminated buffer rather than the string's own storage.
    std::string tmpl = (fs::temp_directory_path() / "crv-machine-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // When this or a later assertion fails, SetUp returns early and m_root may still be empty,
    // which TearDown checks before deleting anything.
    ASSERT_NE(mkdtemp(buf.data()), nullptr) << std::strerror(errno);
    m_root = buf.data();
    // The root must be set before Init, since Init lays out the machine under that root.
    ASSERT_EQ(machine::SetRoot(m_root), ERROR_SUCCESS);
    ASSERT_EQ(machine::Init(), ERROR_SUCCESS);
}

void FreshMachineTest::TearDown() {
    // Back to the machine the process had before, without creating anything.
    if (m_hadPreviousRoot) {
        // The value saved in SetUp is written back, replacing whatever the test run left there.
        setenv("CRV_MACHINE", m_previousRoot.c_str(), /*overwrite=*/1);
    } else {
        unsetenv("CRV_MACHINE");
    }
    machine::ForgetRoot();
    if (!m_root.empty()) {
        std::error_code ec;
        // Read-only entries made by tests must not keep the folder alive.
        for (auto it = fs::recursive_directory_iterator(m_root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // The error-code overloads end the loop at the first failure instead of throwing.
            // Symlinks are skipped because fs::permissions follows a link and would change its
            // target, which may lie outside the root.
            if (!it->is_symlink()) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
            }
        }
        // Failures are swallowed into ec, so TearDown never throws even when something cannot be
        // removed.
        fs::remove_all(m_root, ec);
    }
}

std::string FreshMachineTest::driveC() const {
    // Only string concatenation: nothing checks that the folder exists, and with an empty root the
    // result is "/drive_c".
    return m_root + "/drive_c";
}

void FreshMachineTest::WriteHostFile(const std::string& hostPath, const std::string& content) {
    fs::create_directories(fs::path(hostPath).parent_path());
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << content;
    // This checks that the file opened and the insertion did not fail. Bytes still buffered are
    // written when out is destroyed at the end of the function.
    ASSERT_TRUE(out.good()) << hostPath;
}

std::string FreshMachineTest::ReadHostFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream s;
    // A file that could not be opened yields no characters, so the result is the empty string the
    // header promises.
    s << in.rdbuf();
    return s.str();
}

bool FreshMachineTest::HostExists(const std::string& hostPath) {
    struct stat st {};
    // lstat does not follow links, so a dangling symlink still counts as existing.
    return lstat(hostPath.c_str(), &st) == 0;
}

std::string FreshMachineTest::Host(const std::string& windowsPath) {
    std::string host;
    // ResolvePath returns 0 on success. On failure only a non-fatal failure is recorded and
    // whatever host holds, possibly empty, is returned, so the callers carry on with that path.
    EXPECT_EQ(machine::ResolvePath(windowsPath, host), 0u) << windowsPath;
    return host;
}

void FreshMachineTest::Put(const std::string& windowsPath, const std::string& content) {
    WriteHostFile(Host(windowsPath), content);
}

std::string FreshMachineTest::Get(const std::string& windowsPath) {
    return ReadHostFile(Host(windowsPath));
}

bool FreshMachineTest::Exists(const std::string& windowsPath) {
    return HostExists(Host(windowsPath));
}

void FreshMachineTest::MakeDir(const std::string& windowsPath) {
    fs::create_directories(Host(windowsPath));
}

void FreshMachineTest::Link(const std::string& targetHost, const std::string& linkWindowsPath) {
    // symlink creates no parent folders and fails when something already exists at the link's
    // path.
    ASSERT_EQ(symlink(targetHost.c_str(), Host(linkWindowsPath).c_str()), 0) << linkWindowsPath;
}

std::string ToolPath(const std::string& name) {
    // An empty CRV_TOOLS_DIR is treated as unset.
    if (const char* dir = std::getenv("CRV_TOOLS_DIR"); dir != nullptr && *dir != '\0') {
        return std::string(dir) + "/" + name;
    }
    // Test programs live in <build>/tests, the tools in <build>/tools.
    std::error_code ec;
    // On Linux /proc/self/exe names the running test program. If reading it fails, self is empty
    // and the result is the relative path "tools/<name>".
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "tools" / name).string();
}

namespace {

// Starts a tool with its standard output and error on a pipe; returns the pid.
int Spawn(const std::string& name, const std::vector<std::string>& args, int& outFd) {
    // O_CLOEXEC keeps other spawned children from inheriting the pipe; a write end held by any
    // process would stop read from ever seeing end of file. The dup2 copies on 1 and 2 do not
    // carry the flag, so the tool keeps them.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    std::string path = ToolPath(name);
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    // The argv pointers point into `all`, which stays alive through the fork and exec; execv takes
    // non-const char pointers, hence data().
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    // In the child only dup2, execv and _exit run. Exit status 127 reports that exec failed.
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // The parent closes its write end at once, or read would never see end of file after the child
    // exits; this also runs when fork failed.
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return -1;
    }
    outFd = pipeFds[0];
    return pid;
}

} // namespace

ToolResult RunTool(const std::string& name, const std::vector<std::string>& args) {
    ToolResult result;
    int outFd = -1;
    int pid = Spawn(name, args, outFd);
    // A tool that never started keeps exitCode at -1 and gets a message in place of output.
    if (pid < 0) {
        result.output = "cannot start " + name;
        return result;
    }
    char buf[4096];
    ssize_t n;
    // Reads until read returns 0 at end of file and retries on EINTR. Any other error stops
    // reading, but the child is still reaped below.
    while ((n = read(outFd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        result.output.append(buf, static_cast<size_t>(n));
    }
    close(outFd);
    int status = 0;
    // Retried on EINTR so the child is always reaped and leaves no zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool that died from a signal reports -1 rather than a status.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

BackgroundTool::BackgroundTool(const std::string& name, const std::vector<std::string>& args) {
    // When Spawn fails, m_pid is -1 and m_outFd stays -1, so WaitForOutput finds no output and
    // Stop does nothing.
    m_pid = Spawn(name, args, m_outFd);
}

BackgroundTool::~BackgroundTool() {
    // Stop resets both members, so calling it again here after an explicit Stop does nothing.
    Stop();
}

bool BackgroundTool::WaitForOutput(const std::string& text, int timeoutMs) {
    // The deadline is fixed once, so the total wait stays bounded however many reads happen.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // All the output so far is searched, so text split across two reads is still found.
    while (m_outFd >= 0 && m_output.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            return false;
        }
        pollfd p{m_outFd, POLLIN, 0};
        // poll waits at most the time left. A timeout (0) loops back and the recomputed time
        // returns false; an error such as EINTR just retries.
        int r = poll(&p, 1, static_cast<int>(left));
        if (r <= 0) {
            continue;
        }
        char buf[1024];
        ssize_t n = read(m_outFd, buf, sizeof buf);
        // End of file or a read error means the tool closed its output; the answer is whether the
        // text had already arrived.
        if (n <= 0) {
            return m_output.find(text) != std::string::npos;
        }
        m_output.append(buf, static_cast<size_t>(n));
    }
    return m_output.find(text) != std::string::npos;
}

void BackgroundTool::Stop() {
    if (m_pid > 0) {
        // SIGKILL cannot be caught, so the tool ends even when it is blocked. waitpid then reaps
        // it, and this also works for a tool that already exited.
        kill(m_pid, SIGKILL);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Resetting pid and descriptor makes Stop safe to call twice.
        m_pid = -1;
    }
    if (m_outFd >= 0) {
        close(m_outFd);
        m_outFd = -1;
    }
}
