#pragma once
// How a tool ends on arguments CLI11 refuses (or on --help, which CLI11 reports the same way).

#include <CLI/CLI.hpp>

#include <iostream>
#include <sstream>

#include "display_text.h"

// --help and the like print the tool's own text in its lines. A refusal is CLI11's one-line
// message, which quotes the arguments as given: that line is escaped whole, so an argument's
// line break or escape sequence shows as "\xHH" and the line ends where the message does.
// Returns 0 for --help and the like, else `badArguments`.
inline int ExitForParseError(const CLI::App& app, const CLI::ParseError& error, int badArguments) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        std::ostringstream out;
        std::ostringstream err;
        app.exit(error, out, err);
        std::cout << DisplayLines(out.str());
        std::cerr << DisplayLines(err.str());
        return 0;
    }
    std::cerr << DisplayText(app.get_name()) << ": " << DisplayText(error.what()) << "\n"
              << "Run with --help for more information.\n";
    return badArguments;
}
