#include "ui/ConsoleIo.h"

#include <cstdio>
#include <iostream>

#include "machine/console.h"

void StdConsoleIo::Out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void StdConsoleIo::Err(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

bool StdConsoleIo::ReadLine(std::string& line) {
    line.clear();
    bool any = false;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        any = true;
        if (c == '\n') {
            return true;
        }
        if (line.size() < kConsoleMaxLine) {
            line.push_back(static_cast<char>(c));
        }
    }
    return any;
}

bool StdConsoleIo::IsInteractive() {
    return machine::StandardInputIsTerminal();
}

bool StdConsoleIo::OutputIsTerminal() {
    return machine::StandardOutputIsTerminal();
}

int StdConsoleIo::OutputColumns() {
    return machine::StandardOutputColumns();
}

std::string ConsoleSafeText(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) {
            c = '?';
        }
    }
    // C1 controls in UTF-8 (U+0080..U+009F: C2 80..C2 9F) act as escape introducers on some
    // terminals.
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        if (static_cast<unsigned char>(out[i]) == 0xC2 &&
            static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
            out.replace(i, 2, "?");
        }
    }
    return out;
}
