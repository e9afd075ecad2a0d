// `crv-settings schedule` with the scheduled task itself: the task the schedule's save makes is
// the one the task scheduler then shows, and unscheduling removes it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "crv_settings_fixture.h"

namespace crvsettings {
namespace {

constexpr const char* kPasswordVariable = "CRV_SETTINGS_TASK_TEST_PASSWORD";
// Machine-wide settings name the task without a user; the local server adds its destination.
constexpr const char* kTaskName = "Alpha Backup (Local Server)";

class CrvSettingsScheduleTask : public CrvSettingsTest {};

TEST_F(CrvSettingsScheduleTask, ScheduleMakesTheDestinationsTaskAndManualRemovesIt) {
    // Run by the task scheduler for the logged-on user, so no Windows password is checked.
    Seed(kAlphaFolder, R"({"Destinations": [{}, {"Schedule": {"ViaNTService": false,
                                                             "OnlyIfLoggedOn": true}}]})");
    setenv(kPasswordVariable, "", 1);
    const ToolResult scheduled =
        Settings({"schedule", "--brand", kAlphaFolder, "--destination", "1", "--runs-per-day", "2",
                  "--at", "07:15", "--days", "Mon,Thu", "--password-from-env", kPasswordVariable});
    unsetenv(kPasswordVariable);
    ASSERT_EQ(scheduled.exitCode, 0) << scheduled.output;

    const ToolResult list = RunTool("crv-machine", {"tasks", "list"});
    EXPECT_NE(list.output.find(kTaskName), std::string::npos) << list.output;
    const ToolResult shown = RunTool("crv-machine", {"tasks", "show", kTaskName});
    ASSERT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_NE(shown.output.find("AlphaWorker.exe"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("Alpha Backup"), std::string::npos) << shown.output;

    const ToolResult manual =
        Settings({"schedule", "--brand", kAlphaFolder, "--destination", "1", "--manual"});
    ASSERT_EQ(manual.exitCode, 0) << manual.output;
    EXPECT_EQ(RunTool("crv-machine", {"tasks", "list"}).output.find(kTaskName), std::string::npos);
    EXPECT_EQ(Export(kAlphaKey).at("Settings\\Schedule2\\Frequency"), Dword(0));
}

TEST_F(CrvSettingsScheduleTask, OtherDestinationsKeepTheirTasks) {
    Seed(kAlphaFolder, R"({"Destinations": [{"Schedule": {"ViaNTService": false,
                                                         "OnlyIfLoggedOn": true}},
                                           {"Schedule": {"ViaNTService": false,
                                                         "OnlyIfLoggedOn": true}}]})");
    setenv(kPasswordVariable, "", 1);
    for (const char* destination : {"0", "1"}) {
        SCOPED_TRACE(destination);
        const ToolResult r = Settings({"schedule", "--brand", kAlphaFolder, "--destination",
                                       destination, "--runs-per-day", "1", "--at", "22:00",
                                       "--password-from-env", kPasswordVariable});
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    unsetenv(kPasswordVariable);
    ASSERT_EQ(
        Settings({"schedule", "--brand", kAlphaFolder, "--destination", "0", "--manual"}).exitCode,
        0);
    const std::string tasks = RunTool("crv-machine", {"tasks", "list"}).output;
    EXPECT_NE(tasks.find(kTaskName), std::string::npos) << tasks;
    EXPECT_EQ(tasks.find("Alpha Backup\n"), std::string::npos) << tasks;
}

} // namespace
} // namespace crvsettings
