#pragma once
// How a tool ends on arguments CLI11 refuses (or on --help, which CLI11 reports the same way).

#include <CLI/CLI.hpp>

#include <iostream>
#include <sstream>

#include "display_text.h"

// CLI11 words its own messages with the arguments in them: printed escaped, like the rest.
// Returns 0 for --help and the like, else `badArguments`.
inline int ExitForParseError(const CLI::App& app, const CLI::ParseError& error, int badArguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = app.exit(error, out, err);
    std::cout << DisplayText(out.str());
    std::cerr << DisplayText(err.str());
    return code == 0 ? 0 : badArguments;
}
