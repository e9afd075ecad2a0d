#include "machine/tasks.h"
#include "machine/winerror.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

namespace {

using machine::HResultFromWin32;
using machine::Task;
using machine::TaskScheduler;
using machine::TaskTrigger;
using machine::TriggerType;

class TasksTest : public FreshMachineTest {
protected:
    std::string TaskHostFile(const std::string& name) {
        return driveC() + "/Windows/Tasks/" + name + ".job";
    }

    static Task FullTask(const std::string& name) {
        Task task;
        EXPECT_EQ(TaskScheduler::NewWorkItem(name, task), 0);
        task.SetApplicationName("C:\\Program Files\\Brand\\worker.exe");
        task.SetParameters("-backup \"C:\\My 100%\\x\"\nsecond line");
        task.SetWorkingDirectory("C:\\Program Files\\Brand");
        task.SetComment("Created by the schedule");
        task.SetAccountInformation("alice", "s3cret-Pa55");
        task.SetFlags(0x1 | 0x2000);
        task.SetMaxRunTime(72 * 3600 * 1000u);
        TaskTrigger weekly;
        weekly.beginYear = 2026, weekly.beginMonth = 12, weekly.beginDay = 9;
        weekly.startHour = 21, weekly.startMinute = 30;
        weekly.type = TriggerType::kWeekly;
        weekly.interval = 1;
        weekly.weekdays = 0x08;
        task.CreateTrigger(weekly);
        TaskTrigger monthly = weekly;
        monthly.type = TriggerType::kMonthly;
        monthly.days = 1u << 8;
        monthly.months = 0x0FFF;
        monthly.hasEndDate = true;
        monthly.endYear = 2030, monthly.endMonth = 1, monthly.endDay = 31;
        task.CreateTrigger(monthly);
        return task;
    }
};

TEST_F(TasksTest, EveryFieldSurvivesSaveAndActivate) {
    Task task = FullTask("Brand Backup Schedule 1");
    ASSERT_EQ(task.Save(), 0);

    Task read;
    ASSERT_EQ(TaskScheduler::Activate("brand backup schedule 1", read), 0);
    EXPECT_EQ(read.Application(), task.Application());
    EXPECT_EQ(read.Parameters(), task.Parameters());
    EXPECT_EQ(read.WorkingDirectory(), task.WorkingDirectory());
    EXPECT_EQ(read.Comment(), task.Comment());
    EXPECT_EQ(read.Account(), "alice");
    EXPECT_TRUE(read.PasswordGiven());
    EXPECT_EQ(read.Flags(), 0x2001u);
    EXPECT_EQ(read.MaxRunTime(), 72 * 3600 * 1000u);
    EXPECT_EQ(read.Triggers(), task.Triggers());

    // The password is never written, only that one was given.
    std::string stored = ReadHostFile(TaskHostFile("Brand Backup Schedule 1"));
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_NE(stored.find("PasswordGiven=1"), std::string::npos);
}

TEST_F(TasksTest, NewWorkItemRefusesExistingNameAndDeleteRemoves) {
    ASSERT_EQ(FullTask("Nightly").Save(), 0);
    Task again;
    EXPECT_EQ(TaskScheduler::NewWorkItem("NIGHTLY", again), static_cast<int32_t>(0x80070050));
    EXPECT_TRUE(TaskScheduler::Exists("nightly"));

    std::vector<std::string> names;
    ASSERT_EQ(FullTask("another").Save(), 0);
    ASSERT_EQ(TaskScheduler::Enum(names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"another", "Nightly"}));

    EXPECT_EQ(TaskScheduler::Delete("Nightly"), 0);
    EXPECT_FALSE(TaskScheduler::Exists("Nightly"));
    EXPECT_EQ(TaskScheduler::Delete("Nightly"), HResultFromWin32(ERROR_FILE_NOT_FOUND));
    Task missing;
    EXPECT_EQ(TaskScheduler::Activate("Nightly", missing), HResultFromWin32(ERROR_FILE_NOT_FOUND));
}

TEST_F(TasksTest, NamesWindowsRefuses) {
    for (const char* name : {"a|b", "a\\b", "", "x?", "a:b"}) {
        SCOPED_TRACE(name);
        Task task;
        EXPECT_EQ(TaskScheduler::NewWorkItem(name, task), HResultFromWin32(ERROR_INVALID_NAME));
        EXPECT_EQ(TaskScheduler::Delete(name), HResultFromWin32(ERROR_INVALID_NAME));
        EXPECT_FALSE(TaskScheduler::Exists(name));
    }
}

TEST_F(TasksTest, HandEditedNonsenseIsReportedWithFileAndLine) {
    struct Row {
        const char* content;
        const char* expected;
    } rows[] = {
        {"Application=x\r\nFlags=zz\r\n", "line 2: bad Flags"},
        {"Application=x\nnot a pair\n", "line 2: expected NAME=VALUE"},
        {"Colour=blue\n", "line 1: unknown key Colour"},
        {"[Trigger]\nBeginDate=2026-13-01\n", "line 2: bad BeginDate"},
        {"[Trigger]\nStartTime=25:00\n", "line 2: bad StartTime"},
        {"[Trigger]\nType=hourly\n", "line 2: bad Type"},
        {"Comment=100%zz\n", "line 1: bad escape in value of Comment"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content);
        WriteHostFile(TaskHostFile("broken"), row.content);
        Task task;
        std::string message;
        EXPECT_EQ(TaskScheduler::Activate("broken", task, &message),
                  HResultFromWin32(ERROR_INVALID_DATA));
        EXPECT_EQ(message, "C:\\Windows\\Tasks\\broken.job: " + std::string(row.expected));
    }
}

TEST_F(TasksTest, SystemAccountWithoutPassword) {
    Task task;
    ASSERT_EQ(TaskScheduler::NewWorkItem("sys", task), 0);
    task.SetApplicationName("C:\\a.exe");
    task.SetAccountInformation("", nullptr);
    ASSERT_EQ(task.Save(), 0);
    Task read;
    ASSERT_EQ(TaskScheduler::Activate("sys", read), 0);
    EXPECT_EQ(read.Account(), "");
    EXPECT_FALSE(read.PasswordGiven());
    EXPECT_TRUE(read.Triggers().empty());
}

} // namespace
