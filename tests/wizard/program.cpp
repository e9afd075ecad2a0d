// The corvane-brand-converter program itself, offscreen, on a machine used for the first time.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

} // namespace
