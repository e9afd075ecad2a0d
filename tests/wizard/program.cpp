// The corvane-brand-converter program itself, offscreen, on a machine used for the first time.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "support/fresh_machine.h"

namespace {

constexpr auto kDeadline = std::chrono::seconds(30);

// Polls until `done` holds or the deadline passes; true when it held.
bool WaitFor(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// How a background program ended, seen without reaping it, so that BackgroundTool still owns
// the pid and never signals one the system has given to another process.
struct Ending {
    bool ended = false;
    int code = 0;   // CLD_EXITED, CLD_KILLED or CLD_DUMPED
    int status = 0; // the exit status or the signal
};

Ending WaitForEnd(int pid) {
    Ending ending;
    WaitFor([&] {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            ending = {true, info.si_code, info.si_status};
        }
        return ending.ended;
    });
    return ending;
}

class WizardProgramTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        ASSERT_TRUE(HostExists(ToolPath("corvane-brand-converter")));
        // Nothing but the root folder: what a new user's default machine looks like.
        std::filesystem::remove_all(driveC());
        std::filesystem::remove(root() + "/machine.ini");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("CRV_SCREENSHOT_FILE");
    }
    void TearDown() override {
        unsetenv("CRV_SCREENSHOT_FILE");
        FreshMachineTest::TearDown();
    }

    bool LaidOut() const {
        return HostExists(driveC() + "/Program Files") && HostExists(root() + "/machine.ini");
    }
};

TEST_F(WizardProgramTest, LaysOutANewMachineAndRunsPageOneUntilItCloses) {
    // The program draws page 1 once it is the window the user works in, then closes it.
    const std::string picture = root() + "/page1.png";
    setenv("CRV_SCREENSHOT_FILE", picture.c_str(), 1);
    BackgroundTool wizard("corvane-brand-converter", {});

    EXPECT_TRUE(WaitFor([&] { return LaidOut(); }));
    Ending ending = WaitForEnd(wizard.pid());
    ASSERT_TRUE(ending.ended);
    EXPECT_EQ(ending.code, CLD_EXITED);
    EXPECT_EQ(ending.status, 0);
    // Drawn from inside page 1's run: the page was up and waiting for the user.
    EXPECT_EQ(ReadHostFile(picture).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_TRUE(LaidOut());
}

std::set<std::string> DumpsIn(const std::string& folder, const std::string& program) {
    std::set<std::string> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(program + "--", 0) == 0 && entry.path().extension() == ".dmp") {
            dumps.insert(name);
        }
    }
    return dumps;
}

TEST_F(WizardProgramTest, CrashLeavesADumpBesideTheProgram) {
    const std::filesystem::path program = ToolPath("corvane-brand-converter");
    const std::string folder = program.parent_path().string();
    const std::string name = program.filename().string();
    const std::set<std::string> before = DumpsIn(folder, name);

    BackgroundTool wizard("corvane-brand-converter", {});
    // The machine is laid out after the handler went in, at the very start.
    ASSERT_TRUE(WaitFor([&] { return LaidOut(); }));
    ASSERT_EQ(kill(wizard.pid(), SIGSEGV), 0);
    Ending ending = WaitForEnd(wizard.pid());
    ASSERT_TRUE(ending.ended);
    // The writer hands the signal on: the program still dies of it.
    EXPECT_TRUE(ending.code == CLD_KILLED || ending.code == CLD_DUMPED) << ending.code;
    EXPECT_EQ(ending.status, SIGSEGV);

    std::set<std::string> added;
    for (const std::string& dump : DumpsIn(folder, name)) {
        if (before.count(dump) == 0) {
            added.insert(dump);
        }
    }
    ASSERT_EQ(added.size(), 1u);
    const std::string dump = folder + "/" + *added.begin();
    std::string report = ReadHostFile(dump);
    std::filesystem::remove(dump);
    EXPECT_NE(report.find("Crash dump of " + name + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Signal: " + std::to_string(SIGSEGV) + " "), std::string::npos) << report;
    EXPECT_NE(report.find("Process: " + std::to_string(wizard.pid()) + "\n"), std::string::npos)
        << report;
}

} // namespace
