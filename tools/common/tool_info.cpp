/*
 * Builds the version lines from the build's CRV_VERSION and renders kExitStatuses as one tool's
 * --help block or as a Markdown table of every row.
 */
#include "tool_info.h"

#ifndef CRV_VERSION
#error "the build defines CRV_VERSION, the project's version"
#endif

const char* ToolVersion() {
    return CRV_VERSION;
}

std::string ToolVersionText(std::string_view tool) {
    return std::string(tool) + " (Corvane brand converter) " + CRV_VERSION;
}

std::string ExitStatusHelp(std::string_view tool) {
    constexpr size_t kWidth = 80;
    constexpr std::string_view kIndent = "     "; // under the meaning, past "  N  "
    std::string text = "Exit status:\n";
    for (const ExitStatusRow& row : kExitStatuses) {
        // Rows of other tools are skipped; a tool with no rows gets only the heading.
        if (tool != row.tool) {
            continue;
        }
        std::string line = "  " + std::to_string(row.status) + "  ";
        std::string_view rest = row.meaning;
        while (!rest.empty()) {
            size_t room = kWidth - line.size();
            size_t cut = rest.size();
            // Breaks at the last blank within the room left, or cuts hard when there is none;
            // after "  1  " a line holds 75 characters.
            if (cut > room) {
                cut = rest.rfind(' ', room);
                if (cut == std::string_view::npos || cut == 0) {
                    cut = room;
                }
            }
            line += rest.substr(0, cut);
            text += line + "\n";
            rest.remove_prefix(cut);
            // Blanks at the break are dropped so each continuation line starts with a word.
            while (!rest.empty() && rest.front() == ' ') {
                rest.remove_prefix(1);
            }
            line = kIndent;
        }
    }
    return text;
}

std::string ExitStatusMarkdown() {
    std::string text = "| tool | status | meaning |\n|---|---|---|\n";
    for (const ExitStatusRow& row : kExitStatuses) {
        text += "| `" + std::string(row.tool) + "` | " + std::to_string(row.status) + " | " +
                row.meaning + " |\n";
    }
    return text;
}
