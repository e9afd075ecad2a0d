// Starting host programs for the emulated machine's shell and service manager.
//
// Programs start detached (their own session, reparented to init), so they outlive the caller
// and never become its zombies. Results are Windows error numbers.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace machine {

// Splits a Windows command line the way CommandLineToArgvW does (quotes group blanks, "" inside
// quotes is one quote, backslashes before a quote escape it).
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The inverse of SplitCommandLine: one argument written so that the Windows rules (and
// SplitCommandLine) give it back unchanged. Plain arguments stay as they are; others are quoted,
// with quotes and the backslashes before them escaped.
std::string QuoteCommandLineArgument(const std::string& argument);
// Arguments joined with blanks, each quoted as needed:
// SplitCommandLine(JoinCommandLine(args)) == args for any args.
std::string JoinCommandLine(const std::vector<std::string>& args);

// Starts `hostProgram` with `args` (not counting the program itself) in `hostWorkingDir`
// (empty: the caller's), with standard output and error appended to `hostLogPath` (empty:
// discarded). 0 when the program was executed; 2 missing, 3 missing working folder, 5 not
// permitted, 193 not a program. `*pid` (optional) receives the started process.
uint32_t StartDetached(const std::string& hostProgram, const std::vector<std::string>& args,
                       const std::string& hostWorkingDir, const std::string& hostLogPath,
                       pid_t* pid);

// The host path of the running program (/proc/self/exe); empty when it cannot be read.
std::string CurrentProgramPath();

// Blocks until a signal ends the process: for tools that hold something (a file, a mailslot)
// for as long as they live.
[[noreturn]] void WaitUntilEnded();

// Identity of a live process: its pid plus its start time, so a reused pid is not mistaken for
// the process that was started.
struct ProcessId {
    pid_t pid = 0;
    unsigned long long startTime = 0; // clock ticks after boot, from /proc/<pid>/stat
};

// The identity of `pid` now; false when it does not exist (or is a zombie).
bool QueryProcess(pid_t pid, ProcessId& out);
// Whether the process that had identity `id` still runs.
bool IsProcessAlive(const ProcessId& id);
// Ends the process: SIGTERM, then SIGKILL after `graceMs`; waits until it is gone (at most
// graceMs + 2000 ms). True when it is gone.
bool EndProcess(const ProcessId& id, int graceMs);

} // namespace machine
