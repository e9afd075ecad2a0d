// The console's progress window: plain lines at most once a second and only on a change; on a
// terminal one line redrawn with the bytes, the rate, the time left and the folder, cut to the
// terminal's width.

#include <gtest/gtest.h>

#include "wizard/ConsoleWizardUi.h"

namespace {

class RecordingConsole : public ConsoleIo {
public:
    explicit RecordingConsole(bool terminal) : terminal(terminal) {}
    std::string out;
    bool terminal;
    void Out(const std::string& text) override { out += text; }
    void Err(const std::string& text) override { out += text; }
    bool ReadLine(std::string&) override { return false; }
    bool IsInteractive() override { return false; }
    bool OutputIsTerminal() override { return terminal; }
    int OutputColumns() override { return columns; }
    int columns = 0;
};

// Characters of a UTF-8 text, as the terminal's columns count them.
size_t Columns(const std::string& text) {
    size_t columns = 0;
    for (const char c : text) {
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return columns;
}

TEST(ConsoleProgress, PlainLinesAtMostOnceASecondAndOnlyOnChange) {
    RecordingConsole io(false);
    uint64_t now = 5000;
    {
        ConsoleProgress progress(io, "Brand", [&] { return now; });
        progress.SetRange(0, 100000, 1);
        progress.SetText("Converting Brand Log Files...");
        progress.SetPos(500); // same second: not shown
        now += 400;
        progress.SetPos(20000); // still within the second
        now += 700;
        progress.SetPos(25000); // a second later, 25%
        now += 2000;
        progress.SetPos(25999); // still 25%: nothing new to say
        now += 1000;
        progress.SetPos(100000);
        progress.SetPos(120000); // past the range stays 100%
    }
    EXPECT_EQ(io.out, "progress: 0% Converting Brand Log Files...\n"
                      "progress: 25% Converting Brand Log Files...\n"
                      "progress: 100% Converting Brand Log Files...\n");
}

TEST(ConsoleProgress, TerminalLineShowsRateAndTimeLeftAndEndsWithNewline) {
    RecordingConsole io(true);
    io.columns = 200;
    uint64_t now = 0;
    {
        ConsoleProgress progress(io, "Brand", [&] { return now; });
        progress.SetRange(0, 100000, 1);
        progress.SetText("Converting Brand Incremental Backup Cache...");
        now = 2000;
        progress.SetBytes(20u << 20, 100u << 20); // 20 MiB in 2 s: 10 MiB/s, 8 s left
        progress.SetPos(20000);
        io.out.clear();
        now = 2050; // too soon for a redraw
        progress.SetPos(21000);
        EXPECT_EQ(io.out, "");
        now = 4000;
        progress.SetBytes(40u << 20, 100u << 20);
        progress.SetPos(40000);
        EXPECT_EQ(io.out,
                  "\r40% Converting Brand Incremental Backup Cache...  40.0 MiB of 100.0 MiB  "
                  "10.0 MiB/s  0:06 left");
        io.out.clear();
    }
    EXPECT_EQ(io.out.back(), '\n');
    EXPECT_EQ(io.out.front(), '\r');
}

// The line fits the terminal, never reaching its last column: the folder loses its start first,
// goes when only a stub of it would fit, and then the line is cut.
TEST(ConsoleProgress, TerminalLineShowsBytesAndFolderCutToTheWidth) {
    const struct {
        int columns;
        const char* folder;
        const char* line;
    } rows[] = {
        {100, "C:\\Brand\\Logs\\Deep", "25% Copy Logs  1.0 MiB of 4.0 MiB  C:\\Brand\\Logs\\Deep"},
        {0, "C:\\Brand\\Logs\\Deep", "25% Copy Logs  1.0 MiB of 4.0 MiB  C:\\Brand\\Logs\\Deep"},
        {50, "C:\\Brand\\Logs\\Deep", "25% Copy Logs  1.0 MiB of 4.0 MiB  ...d\\Logs\\Deep"},
        {50,
         "C:\\Br\xC3\xA4nd\\\xC3\x9Cn\xC3\xAF"
         "code\\F\xC3\xB6lder",
         "25% Copy Logs  1.0 MiB of 4.0 MiB  ...code\\F\xC3\xB6lder"},
        {40, "C:\\Brand\\Logs\\Deep", "25% Copy Logs  1.0 MiB of 4.0 MiB"},
        {20, "C:\\Brand\\Logs\\Deep", "25% Copy Logs  1.0 "},
        {50, "", "25% Copy Logs  1.0 MiB of 4.0 MiB"},
        // Outside text reaches the terminal without its control bytes.
        {100, "C:\\a\x1B]0;x\x07", "25% Copy Logs  1.0 MiB of 4.0 MiB  C:\\a?]0;x?"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.columns) + " columns, " + row.folder);
        RecordingConsole io(true);
        io.columns = row.columns;
        uint64_t now = 0;
        ConsoleProgress progress(io, "Brand", [&] { return now; });
        progress.SetRange(0, 100, 1);
        progress.SetFolder(row.folder);
        progress.SetBytes(1u << 20, 4u << 20);
        progress.SetText("Copy Logs");
        progress.SetPos(25);
        io.out.clear();
        progress.Redraw(); // within half a second of the start: no rate yet
        EXPECT_EQ(io.out, std::string("\r") + row.line);
        EXPECT_LT(Columns(io.out) - 1, static_cast<size_t>(row.columns > 0 ? row.columns : 80));
    }
}

// A terminal made narrower between two draws: the shorter line blanks what is left of the old
// one, but only as far as the new width.
TEST(ConsoleProgress, ShorterLineBlanksTheRestWithinTheWidth) {
    RecordingConsole io(true);
    io.columns = 100;
    uint64_t now = 0;
    ConsoleProgress progress(io, "Brand", [&] { return now; });
    progress.SetRange(0, 100, 1);
    progress.SetFolder("C:\\Brand\\Logs\\Deep");
    progress.SetBytes(1u << 20, 4u << 20);
    progress.SetText("Copy Logs");
    progress.SetPos(25);
    io.out.clear();
    io.columns = 40;
    progress.Redraw();
    EXPECT_EQ(io.out, "\r25% Copy Logs  1.0 MiB of 4.0 MiB      "); // 39 columns
}

TEST(ConsoleProgress, ShortCopyEndsWithItsFinalLineAndNeverRepeatsALine) {
    RecordingConsole io(false);
    uint64_t now = 0;
    {
        ConsoleProgress progress(io, "Brand", [&] { return now; });
        progress.SetRange(0, 100000, 1);
        progress.SetText("Converting Brand Log Files...");
        progress.Redraw(); // paints what the text already said
        now += 200;
        progress.SetPos(100000); // done within the first second
    }
    EXPECT_EQ(io.out, "progress: 0% Converting Brand Log Files...\n"
                      "progress: 100% Converting Brand Log Files...\n");
}

TEST(ConsoleProgress, EmptyRangeStaysAtZero) {
    RecordingConsole io(false);
    uint64_t now = 0;
    ConsoleProgress progress(io, "Brand", [&] { return now; });
    progress.SetRange(0, 0, 1);
    progress.SetText("step");
    now += 5000;
    progress.SetPos(10);
    EXPECT_EQ(io.out, "progress: 0% step\n");
}

} // namespace
