#pragma once

// What every tool says about itself alike: its version (the project's, set by the build) and
// its exit statuses. The one table of exit statuses below feeds --help, hence the manual pages
// made from --help, and the README's table (a test compares them).

#include <string>
#include <string_view>

// The statuses, by what they mean; a tool uses only those its rows of kExitStatuses name.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;       // an operation or step failed; its text was printed
inline constexpr int kExitStopped = 2;      // crv-convert: stopped before anything was written
inline constexpr int kExitRefused = 2;      // crv-settings: the tool would not do it as asked
inline constexpr int kExitUsage = 2;        // crv-machine, crv-brand: bad arguments
inline constexpr int kExitBadArguments = 3; // crv-convert, crv-settings

struct ExitStatusRow {
    const char* tool;
    int status;
    const char* meaning; // one sentence, no line breaks
};

inline constexpr ExitStatusRow kExitStatuses[] = {
    {"crv-machine", kExitOk, "done"},
    {"crv-machine", kExitFailed,
     "failed: the Windows error text is printed (reg also for wrong syntax, as Windows' reg)"},
    {"crv-machine", kExitUsage, "bad arguments"},
    {"crv-brand", kExitOk, "done"},
    {"crv-brand", kExitFailed, "failed: the return code's text is printed"},
    {"crv-brand", kExitUsage, "bad arguments"},
    {"crv-settings", kExitOk, "done"},
    {"crv-settings", kExitFailed, "an operation failed: the library's error text is printed"},
    {"crv-settings", kExitRefused,
     "refused, nothing written: the machine held by another conversion or settings change, no "
     "settings to copy, no password given, an unknown cache user"},
    {"crv-settings", kExitBadArguments, "bad arguments or a bad seed file"},
    {"crv-convert", kExitOk,
     "converted (with --check: nothing in the way; with --verify-only: the conversion checks "
     "out; with --undo: undone)"},
    {"crv-convert", kExitFailed,
     "a step failed (the message names it) or the verification found a fault"},
    {"crv-convert", kExitStopped,
     "stopped before anything was written (a location refused, a brand running, the local disk "
     "location unreachable, a question refused, the machine held by another run; with --undo: "
     "nothing to undo, a brand running, or something changed since the conversion)"},
    {"crv-convert", kExitBadArguments,
     "bad arguments, or a --report or --log that cannot be written"},
};

// "<tool> (Corvane brand converter) <version>", the first line help2man reads.
std::string ToolVersionText(std::string_view tool);
// The project's version alone, "1.0.0".
const char* ToolVersion();

// The tool's rows as --help shows them: "Exit status:" and one line per status, each meaning
// wrapped to fit 80 columns.
std::string ExitStatusHelp(std::string_view tool);

// Every tool's rows as the README's Markdown table.
std::string ExitStatusMarkdown();
