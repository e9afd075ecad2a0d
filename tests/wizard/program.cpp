// The corvane-brand-converter program itself, offscreen, on a machine used for the first time.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/fresh_machine.h"

namespace {

using WizardProgramTest = FreshMachineTest;

TEST_F(WizardProgramTest, LaysOutANewMachineAndKeepsPageOneOpen) {
    ASSERT_TRUE(HostExists(ToolPath("corvane-brand-converter")));
    // Nothing but the root folder: what a new user's default machine looks like.
    std::filesystem::remove_all(driveC());
    std::filesystem::remove(root() + "/machine.ini");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    BackgroundTool wizard("corvane-brand-converter", {});
    bool laidOut = false;
    for (int i = 0; i < 200 && !laidOut; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        laidOut = HostExists(driveC() + "/Program Files") && HostExists(root() + "/machine.ini");
    }
    EXPECT_TRUE(laidOut);
    // Page 1 runs until the user closes it: the program must still be there.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int status = 0;
    EXPECT_EQ(waitpid(wizard.pid(), &status, WNOHANG), 0) << "ended with status " << status;
    wizard.Stop();
}

} // namespace
