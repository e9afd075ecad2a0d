// The process's standard input as a person types at it (the host terminal).
#pragma once

#include <memory>

struct termios;

namespace machine {

// Whether standard input is a terminal, so that a prompt makes sense.
bool StandardInputIsTerminal();
// Whether standard output is a terminal, so that a line may be redrawn in place.
bool StandardOutputIsTerminal();
// The width of the terminal standard output is, in columns; 0 when it is no terminal or does not
// say.
int StandardOutputColumns();

// Turns the terminal's echo of standard input off while it lives (for a typed password) and puts
// the previous settings back when destroyed. Does nothing when standard input is no terminal.
class ScopedNoEcho {
public:
    ScopedNoEcho();
    ~ScopedNoEcho();
    ScopedNoEcho(const ScopedNoEcho&) = delete;
    ScopedNoEcho& operator=(const ScopedNoEcho&) = delete;

private:
    std::unique_ptr<termios> m_saved; // null when nothing was changed
};

} // namespace machine
