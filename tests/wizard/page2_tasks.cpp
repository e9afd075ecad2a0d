// Removing the old brand's settings unschedules its backups: the scheduled tasks of all three
// destinations go from the machine's task store, under the per-user and the machine-wide name
// alike, and the new brand's tasks stay.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CorvaneStore/Client/ScheduledTask.h"
#include "machine/tasks.h"
#include "page2_brands.h"
#include "platform/WbxProcess.h"
#include "wizard/MachineWizardSystem.h"
#include "wizard/Page2Dlg.h"
#include "support/doubles/Page2ScriptedUi.h"

namespace {

// The names a brand's tasks go by, for destinations 0, 1 and 2: the brand's task name, then
// " for <account>" unless the settings are machine-wide, then the destination's name for the
// local ones; a backslash becomes "--".
std::vector<std::string> TaskNames(const CrvStringTable& brand, bool machineWide) {
    std::string user, domain;
    EXPECT_EQ(WbxGetCurrentUserName(user, domain), 0u);
    std::string base = brand.GetString(kCrvBrandScheduledTaskName, "");
    if (!machineWide) {
        base += " for " + (domain == "." ? user : domain + "\\" + user);
    }
    std::vector<std::string> names;
    for (const char* suffix : {"", " (Local Server)", " (Local Disk)"}) {
        std::string name = base + suffix;
        for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at)) {
            name.replace(at, 1, "--");
        }
        names.push_back(name);
    }
    return names;
}

void CreateTask(const std::string& name, const std::string& program) {
    CScheduledTask task;
    task.SetProgram(program);
    task.SetParameters("--not-attended");
    CScheduledTask::Trigger daily;
    daily.start.wYear = 2024;
    daily.start.wMonth = 5;
    daily.start.wDay = 6;
    daily.start.wHour = 22;
    daily.repetition = CScheduledTask::Trigger::kDaily;
    task.AddTrigger(daily);
    ASSERT_EQ(task.CreateTask(name, /*failIfExists=*/true, /*flags=*/0), 0)
        << name << ": " << task.GetLastErrorMessage();
}

class Page2TasksTest : public page2test::Page2Brands {};

TEST_F(Page2TasksTest, RemovingTheOldSettingsDeletesTheOldBrandsTasksOnly) {
    std::vector<std::string> oldTasks;
    for (bool machineWide : {true, false}) {
        for (const std::string& name : TaskNames(app.m_oldBrandStrings, machineWide)) {
            oldTasks.push_back(name);
        }
    }
    const std::vector<std::string> newTasks =
        TaskNames(app.m_newBrandStrings, /*machineWide=*/true);
    for (const std::string& name : oldTasks) {
        CreateTask(name, std::string(page2test::kOldDir) + "\\OldWorker.exe");
    }
    for (const std::string& name : newTasks) {
        CreateTask(name, std::string(page2test::kNewDir) + "\\NewWorker.exe");
    }

    MachineWizardSystem system;
    ScriptedPage2Ui ui;
    ui.answers = {IDYES};
    CPage2Dlg page(app, ui, system);
    EXPECT_EQ(page.OnRemoveOldSettings(), RemoveResult::kRemoved);
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages.back().text, page2::kRemoved);

    for (const std::string& name : oldTasks) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(machine::TaskScheduler::Exists(name));
    }
    for (const std::string& name : newTasks) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(machine::TaskScheduler::Exists(name));
    }
    std::vector<std::string> left;
    ASSERT_EQ(machine::TaskScheduler::Enum(left), 0);
    EXPECT_EQ(left.size(), newTasks.size());
}

} // namespace
