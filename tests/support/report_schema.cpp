/*
 * Validates crv-convert reports by running python3 on the project's validate_report.py, passing
 * the schema and every report path as arguments. The combined output is then split into one result
 * per report. RunProgram spawns the program found on PATH, with standard output and error on one
 * pipe, and collects all of it. ReportsMatchSchema expects a section beginning "== <path>: " for
 * each report, where "ok" means the report matched. ReportNamedIn maps a --report argument to a
 * host path through machine::ResolvePath.
 */
#include "report_schema.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/winpath.h"

// posix_spawnp gets this process's environment through environ, so the validator sees the same
// variables.
extern char** environ;

namespace {

// Runs `argv` (found on PATH) and returns its exit status, -1 when it did not run or exit.
int RunProgram(const std::vector<std::string>& argv, std::string* output) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        *output = "pipe: " + std::string(strerror(errno));
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        // posix_spawnp takes non-const char pointers but does not modify the strings, so the
        // const_cast only satisfies the signature.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno, which is why strerror is
    // given `spawned`.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The write end is closed in the parent before reading, or end of file would never arrive.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        *output = "cannot start " + argv[0] + ": " + strerror(spawned);
        return -1;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // n is 0 at end of file; any negative result other than EINTR also ends the loop.
        if (n <= 0) {
            break;
        }
        output->append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::vector<::testing::AssertionResult>
ReportsMatchSchema(const std::vector<std::string>& reports) {
    const std::string schema = CRV_SOURCE_DIR "/schemas/crv-convert-report.schema.json";
    std::vector<std::string> argv = {"python3", CRV_SOURCE_DIR "/tests/support/validate_report.py",
                                     schema};
    argv.insert(argv.end(), reports.begin(), reports.end());
    std::string output;
    const int status = RunProgram(argv, &output);
    std::vector<::testing::AssertionResult> results;
    for (const std::string& report : reports) {
        const std::string head = "== " + report + ": ";
        const size_t at = output.find(head);
        // Only statuses 0 and 1 count as a run that judged the reports. Any other status, for
        // example -1 when the program did not start, fails every report and attaches the whole
        // output. So does a report with no section of its own.
        if (at == std::string::npos || (status != 0 && status != 1)) {
            results.push_back(::testing::AssertionFailure()
                              << "the validator did not check " << report << " (status " << status
                              << "):\n"
                              << output);
            continue;
        }
        const size_t verdict = at + head.size();
        // The verdict starts right after the section head; exactly "ok\n" there is a match.
        if (output.compare(verdict, 3, "ok\n") == 0) {
            results.push_back(::testing::AssertionSuccess());
            continue;
        }
        // The failure text runs up to the next "\n== " section head. When there is none, the npos
        // length makes substr take the rest of the output.
        const size_t end = output.find("\n== ", verdict);
        results.push_back(
            ::testing::AssertionFailure()
            << report << " does not match " << schema << ":\n"
            << output.substr(verdict, end == std::string::npos ? end : end - verdict));
    }
    return results;
}

std::string ReportNamedIn(const std::vector<std::string>& args) {
    // The condition i + 1 < size ignores a trailing "--report" that has no value. Only the first
    // --report is used.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--report") {
            continue;
        }
        const std::string& path = args[i + 1];
        const std::string windowsPath =
            !path.empty() && path[0] == '/' ? machine::HostToWindowsPath(path) : path;
        std::string host;
        // A path that does not resolve gives "", which ExpectReportMatchesSchemaIfWritten treats
        // as no report.
        return machine::ResolvePath(windowsPath, host) == 0 ? host : "";
    }
    return "";
}

bool ReportFileExists(const std::string& hostPath) {
    struct stat info {};
    // stat follows links, so a link to a missing file counts as absent.
    return stat(hostPath.c_str(), &info) == 0;
}
