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

// A trigger section with every key, so a row can change one line of it.
std::string TriggerText(const std::string& replace = "", const std::string& with = "") {
    std::string text = "Application=C:\\a.exe\n"
                       "[Trigger]\n"
                       "BeginDate=2024-02-29\n"
                       "StartTime=21:30\n"
                       "EndDate=\n"
                       "Type=daily\n"
                       "Interval=10\n"
                       "Weekdays=0x0008\n"
                       "Days=0x00000000\n"
                       "Months=0x0fff\n";
    if (!replace.empty()) {
        const size_t at = text.find(replace);
        EXPECT_NE(at, std::string::npos) << replace;
        text.replace(at, replace.size() + 1, with.empty() ? "" : with + "\n");
    }
    return text;
}

TEST_F(TasksTest, FileLoadsToWhatItSaysOrIsRefusedWithItsLine) {
    Task complete;
    std::string message;
    ASSERT_TRUE(machine::ParseTask(TriggerText(), complete, message)) << message;
    ASSERT_EQ(complete.Triggers().size(), 1u);
    EXPECT_EQ(complete.Triggers()[0].interval, 10) << "decimal, as written";
    EXPECT_EQ(complete.Triggers()[0].beginDay, 29) << "a leap day exists in 2024";

    struct Row {
        const char* replace; // the line a row changes ("" = none)
        const char* with;    // its new text ("" = the line is dropped)
        const char* error;   // expected reason; empty when the file loads
    } rows[] = {
        {"BeginDate=2024-02-29", "", "line 2: trigger without BeginDate"},
        {"StartTime=21:30", "", "line 2: trigger without StartTime"},
        {"Type=daily", "", "line 2: trigger without Type"},
        {"BeginDate=2024-02-29", "BeginDate=2024-02-31", "line 3: bad BeginDate"},
        {"BeginDate=2024-02-29", "BeginDate=2023-02-29", "line 3: bad BeginDate"},
        {"BeginDate=2024-02-29", "BeginDate=2100-02-29", "line 3: bad BeginDate"},
        {"BeginDate=2024-02-29", "BeginDate=2000-02-29", ""},
        {"BeginDate=2024-02-29", "BeginDate=2024-04-31", "line 3: bad BeginDate"},
        {"BeginDate=2024-02-29", "BeginDate=0000-00-00", "line 3: bad BeginDate"},
        {"BeginDate=2024-02-29", "BeginDate=2024-2-9", "line 3: bad BeginDate"},
        {"BeginDate=2024-02-29", "BeginDate= 2024-02-09", "line 3: bad BeginDate"},
        {"EndDate=", "EndDate=2031-11-31", "line 5: bad EndDate"},
        {"StartTime=21:30", "StartTime=+1:30", "line 4: bad StartTime"},
        {"StartTime=21:30", "StartTime=9:30", "line 4: bad StartTime"},
        {"Interval=10", "Interval=010", ""},
        {"Interval=10", "Interval=0x0a", "line 7: bad Interval"},
        {"Interval=10", "Interval=+10", "line 7: bad Interval"},
        {"Interval=10", "Interval= 10", "line 7: bad Interval"},
        {"Interval=10", "Interval=65536", "line 7: bad Interval"},
        {"Weekdays=0x0008", "Weekdays=8", "line 8: bad Weekdays"},
        {"Weekdays=0x0008", "Weekdays=0x80", "line 8: bad Weekdays"},
        {"Months=0x0fff", "Months=0x1000", "line 10: bad Months"},
        {"Days=0x00000000", "Days=0x80000000", "line 9: bad Days"},
        {"Type=daily", "Type=daily\nType=weekly", "line 7: Type given twice"},
        {"Application=C:\\a.exe", "Flags=010", "line 1: bad Flags"},
    };
    for (const Row& row : rows) {
        const std::string text = TriggerText(row.replace, row.with);
        SCOPED_TRACE(text);
        Task task;
        message.clear();
        const bool loaded = machine::ParseTask(text, task, message);
        EXPECT_EQ(loaded, *row.error == '\0') << message;
        EXPECT_EQ(message, row.error);
    }
    Task octalLooking;
    ASSERT_TRUE(
        machine::ParseTask(TriggerText("Interval=10", "Interval=010"), octalLooking, message));
    EXPECT_EQ(octalLooking.Triggers()[0].interval, 10) << "never read as octal";
}

TEST_F(TasksTest, SaveNeverWritesWhatActivateRefuses) {
    TaskTrigger valid;
    valid.beginYear = 2024, valid.beginMonth = 2, valid.beginDay = 29;
    valid.startHour = 23, valid.startMinute = 59;
    valid.type = TriggerType::kMonthly;
    valid.days = 0x7FFFFFFF, valid.months = 0xFFF, valid.weekdays = 0x7F;
    valid.interval = 0xFFFF;
    struct Row {
        const char* what;
        void (*change)(TaskTrigger&);
        bool saves;
    } rows[] = {
        {"valid", [](TaskTrigger&) {}, true},
        {"no begin date", [](TaskTrigger& t) { t.beginYear = t.beginMonth = t.beginDay = 0; },
         false},
        {"February 31", [](TaskTrigger& t) { t.beginDay = 31; }, false},
        {"year before 1601", [](TaskTrigger& t) { t.beginYear = 1600; }, false},
        {"year past 9999", [](TaskTrigger& t) { t.beginYear = 10000; }, false},
        {"hour 24", [](TaskTrigger& t) { t.startHour = 24; }, false},
        {"minute 60", [](TaskTrigger& t) { t.startMinute = 60; }, false},
        {"end date 0", [](TaskTrigger& t) { t.hasEndDate = true; }, false},
        {"end date valid",
         [](TaskTrigger& t) {
             t.hasEndDate = true;
             t.endYear = 2030, t.endMonth = 12, t.endDay = 31;
         },
         true},
        {"unknown type", [](TaskTrigger& t) { t.type = static_cast<TriggerType>(9); }, false},
        {"weekday bit 7", [](TaskTrigger& t) { t.weekdays = 0x80; }, false},
        {"day bit 31", [](TaskTrigger& t) { t.days = 0x80000000u; }, false},
        {"month bit 12", [](TaskTrigger& t) { t.months = 0x1000; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TaskScheduler::Delete("Checked");
        Task task;
        ASSERT_EQ(TaskScheduler::NewWorkItem("Checked", task), 0);
        task.SetApplicationName("C:\\a.exe");
        TaskTrigger trigger = valid;
        row.change(trigger);
        task.CreateTrigger(trigger);
        if (!row.saves) {
            EXPECT_EQ(task.Save(), HResultFromWin32(ERROR_INVALID_PARAMETER));
            EXPECT_FALSE(TaskScheduler::Exists("Checked")) << "nothing written";
            continue;
        }
        ASSERT_EQ(task.Save(), 0);
        Task read;
        std::string message;
        ASSERT_EQ(TaskScheduler::Activate("Checked", read, &message), 0) << message;
        EXPECT_EQ(read.Triggers(), task.Triggers());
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
