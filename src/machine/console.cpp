#include "machine/console.h"

#include "machine/syscalls.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace machine {

bool StandardInputIsTerminal() {
    return Sys().isatty(STDIN_FILENO) != 0;
}

bool StandardOutputIsTerminal() {
    return Sys().isatty(STDOUT_FILENO) != 0;
}

int StandardOutputColumns() {
    winsize size{};
    if (!StandardOutputIsTerminal() || Sys().getWindowSize(STDOUT_FILENO, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

ScopedNoEcho::ScopedNoEcho() {
    auto saved = std::make_unique<termios>();
    if (!StandardInputIsTerminal() || Sys().tcgetattr(STDIN_FILENO, saved.get()) != 0) {
        return;
    }
    termios quiet = *saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (Sys().tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0) {
        m_saved = std::move(saved);
    }
}

ScopedNoEcho::~ScopedNoEcho() {
    if (m_saved) {
        Sys().tcsetattr(STDIN_FILENO, TCSANOW, m_saved.get());
    }
}

} // namespace machine
