// The console's progress window: plain lines at most once a second and only on a change; on a
// terminal one line redrawn with the rate and the time left.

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
};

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
                  "\r40% Converting Brand Incremental Backup Cache...  10.0 MiB/s  0:06 left");
        io.out.clear();
    }
    EXPECT_EQ(io.out.back(), '\n');
    EXPECT_EQ(io.out.front(), '\r');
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
