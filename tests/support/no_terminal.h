// Standard input of the tools a test starts: no terminal while the object lives.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

class ScopedNoTerminal {
public:
    ScopedNoTerminal() : m_saved(dup(STDIN_FILENO)) {
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_GE(null, 0);
        EXPECT_EQ(dup2(null, STDIN_FILENO), STDIN_FILENO);
        close(null);
    }
    ~ScopedNoTerminal() {
        dup2(m_saved, STDIN_FILENO);
        close(m_saved);
    }
    ScopedNoTerminal(const ScopedNoTerminal&) = delete;
    ScopedNoTerminal& operator=(const ScopedNoTerminal&) = delete;

private:
    int m_saved;
};
