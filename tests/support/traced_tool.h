// Runs a tool under ptrace so that a test can kill it with SIGKILL just before any one of the
// system calls that change files, the way a crash or a power cut of the process would stop it.
#pragma once

#include <string>
#include <vector>

struct TracedRun {
    int exitCode = -1;   // exit status; -1 when the tool did not exit normally
    bool killed = false; // stopped by the tracer at the chosen change
    long changes = 0;    // changes the tool began (all of them when it ran to its end)
    std::string output;  // standard output and standard error
};

// Runs `name` from the project's tools with `args`. A change is a call that writes, renames,
// removes, makes, truncates or syncs a file or folder (writes to standard output and error do
// not count). With `killBefore` >= 0 the tool is killed with SIGKILL when it is about to make
// change number `killBefore` (counted from 0), before that call runs; with -1 it runs to its end
// and `changes` counts them all. Leak checking is off in the traced tool: the leak checker needs
// to trace the process itself.
TracedRun RunToolKilledBefore(const std::string& name, const std::vector<std::string>& args,
                              long killBefore);
