#pragma once
// What a console front end reads and writes: the process's standard streams, or a script in
// tests. Text from outside (brand names, paths) reaches a terminal only through
// ConsoleSafeText, so it can never carry terminal control sequences.

#include <string>

class ConsoleIo {
public:
    virtual ~ConsoleIo() = default;
    // Writes text as it stands to standard output (or standard error).
    virtual void Out(const std::string& text) = 0;
    virtual void Err(const std::string& text) = 0;
    // One line typed by the user, without its line break; false at end of input.
    virtual bool ReadLine(std::string& line) = 0;
    // Whether a person can answer: standard input is a terminal.
    virtual bool IsInteractive() = 0;
    // Whether standard output is a terminal (a progress line may be redrawn in place).
    virtual bool OutputIsTerminal() = 0;
    // The terminal's width in columns; 0 when unknown.
    virtual int OutputColumns() { return 0; }
};

// The process's own standard streams.
class StdConsoleIo : public ConsoleIo {
public:
    void Out(const std::string& text) override;
    void Err(const std::string& text) override;
    bool ReadLine(std::string& line) override;
    bool IsInteractive() override;
    bool OutputIsTerminal() override;
    int OutputColumns() override;
};

// The text with every control character except line break and tab shown as '?', so that
// outside text cannot move the cursor, change colours or retitle the terminal.
std::string ConsoleSafeText(const std::string& text);

// The longest line ReadLine keeps; the rest of a longer line is read and dropped.
inline constexpr size_t kConsoleMaxLine = 4096;
