#include "CorvaneStore/Client/ScheduledTask.h"

#include "machine/machine.h"
#include "machine/winerror.h"
#include "machine/syscalls.h"
#include "machine/tasks.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using machine::TaskTrigger;
using machine::TriggerType;

SYSTEMTIME Date(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0,
                uint16_t minute = 0) {
    SYSTEMTIME t;
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    return t;
}

CScheduledTask::Trigger Entry(const SYSTEMTIME& start, uint16_t repetition,
                              uint16_t weekdayMask = 0, const SYSTEMTIME& end = SYSTEMTIME{}) {
    CScheduledTask::Trigger entry;
    entry.start = start;
    entry.end = end;
    entry.repetition = repetition;
    entry.weekdayMask = weekdayMask;
    return entry;
}

class ScheduledTaskTest : public FreshMachineTest {
protected:
    static void SetMachine(const std::string& key, const std::string& value) {
        machine::Config config = machine::CurrentConfig();
        ASSERT_EQ(machine::SetConfigValue(config, key, value), ERROR_SUCCESS) << key;
        ASSERT_EQ(machine::SaveConfig(config), ERROR_SUCCESS);
    }
    // A task that would be created as it stands.
    static void Fill(CScheduledTask& task, const std::string& parameters = "--not-attended") {
        task.SetProgram("C:\\Program Files\\Brand\\worker.exe");
        task.SetParameters(parameters);
        task.AddTrigger(Entry(Date(2026, 3, 2, 21, 30), CScheduledTask::Trigger::kDaily));
    }
    static machine::Task Stored(const std::string& name) {
        machine::Task task;
        EXPECT_EQ(machine::TaskScheduler::Activate(name, task), 0) << name;
        return task;
    }
    static std::vector<std::string> TaskNames() {
        std::vector<std::string> names;
        EXPECT_EQ(machine::TaskScheduler::Enum(names), 0);
        return names;
    }
};

TEST_F(ScheduledTaskTest, StoresEveryFieldOfTheTask) {
    CScheduledTask task;
    task.SetProgram("C:\\Program Files\\Brand\\worker.exe");
    task.SetParameters("--not-attended \"**--profileid=3**\"");
    task.SetWorkingDirectory("C:\\Program Files\\Brand");
    task.SetComment("Encrypt and backup your data to our Internet servers.");
    task.SetAccountName("alice");
    task.SetPassword("secret-pw");
    task.SetMaxRunTime(0xFFFFFFFF);
    task.AddTrigger(Entry(Date(2026, 3, 2, 21, 30), CScheduledTask::Trigger::kDaily));
    ASSERT_EQ(
        task.CreateTask("Brand Backup for alice", /*failIfExists=*/false, kTaskFlagSystemRequired),
        0);
    EXPECT_EQ(task.GetLastErrorHResult(), 0);
    EXPECT_EQ(task.GetLastErrorMessage(), "");

    machine::Task stored = Stored("Brand Backup for alice");
    EXPECT_EQ(stored.Application(), "C:\\Program Files\\Brand\\worker.exe");
    EXPECT_EQ(stored.Parameters(), "--not-attended \"**--profileid=3**\"");
    EXPECT_EQ(stored.WorkingDirectory(), "C:\\Program Files\\Brand");
    EXPECT_EQ(stored.Comment(), "Encrypt and backup your data to our Internet servers.");
    EXPECT_EQ(stored.Account(), "alice");
    EXPECT_TRUE(stored.PasswordGiven());
    EXPECT_EQ(stored.Flags(), kTaskFlagSystemRequired | kTaskFlagInteractive);
    EXPECT_EQ(stored.MaxRunTime(), 0xFFFFFFFFu);
    ASSERT_EQ(stored.Triggers().size(), 1u);
    // The password itself is never written anywhere in the task's file.
    EXPECT_EQ(Get(machine::TaskScheduler::TaskFilePath("Brand Backup for alice")).find("secret-pw"),
              std::string::npos);
}

TEST_F(ScheduledTaskTest, UnsetOptionalFieldsStayUnset) {
    CScheduledTask task;
    task.SetProgram("C:\\w.exe");
    task.AddTrigger(Entry(Date(2026, 3, 2), CScheduledTask::Trigger::kOnce));
    ASSERT_EQ(task.CreateTask("Plain", /*failIfExists=*/false, 0), 0);
    machine::Task stored = Stored("Plain");
    EXPECT_EQ(stored.Parameters(), "");
    EXPECT_EQ(stored.WorkingDirectory(), "");
    EXPECT_EQ(stored.Comment(), "");
    EXPECT_EQ(stored.Account(), "");
    EXPECT_FALSE(stored.PasswordGiven());
    EXPECT_EQ(stored.MaxRunTime(), 0u);
}

TEST_F(ScheduledTaskTest, TriggersFromEntries) {
    struct Row {
        const char* what;
        CScheduledTask::Trigger entry;
        TaskTrigger expected;
    };
    auto expect = [](TriggerType type, uint16_t y, uint16_t m, uint16_t d, uint16_t hour,
                     uint16_t minute) {
        TaskTrigger t;
        t.type = type;
        t.beginYear = y;
        t.beginMonth = m;
        t.beginDay = d;
        t.startHour = hour;
        t.startMinute = minute;
        t.interval = 1;
        return t;
    };
    std::vector<Row> rows;
    {
        TaskTrigger t = expect(TriggerType::kOnce, 2026, 12, 12, 21, 30);
        t.hasEndDate = true;
        t.endYear = 2027;
        t.endMonth = 1;
        t.endDay = 31;
        rows.push_back({"once with an end date",
                        Entry(Date(2026, 12, 12, 21, 30), CScheduledTask::Trigger::kOnce, 0,
                              Date(2027, 1, 31)),
                        t});
    }
    rows.push_back({"daily every day",
                    Entry(Date(2026, 3, 2, 4, 5), CScheduledTask::Trigger::kDaily),
                    expect(TriggerType::kDaily, 2026, 3, 2, 4, 5)});
    {
        TaskTrigger t = expect(TriggerType::kWeekly, 2026, 3, 2, 22, 0);
        t.weekdays = 42; // Monday, Wednesday, Friday
        rows.push_back({"weekly on the mask",
                        Entry(Date(2026, 3, 2, 22, 0), CScheduledTask::Trigger::kWeekly, 42), t});
    }
    struct WeekdayCase {
        const char* what;
        uint16_t y, m, d;
        uint16_t bit;
    } weekdays[] = {
        {"weekly mask 0 on a Wednesday", 2025, 1, 1, 0x08},
        {"weekly mask 0 on a Sunday", 2024, 3, 3, 0x01},
        {"weekly mask 0 on a leap day (Thursday)", 2024, 2, 29, 0x10},
        {"weekly mask 0 on a Saturday", 2000, 1, 1, 0x40},
        {"weekly mask 0 on a Friday in December", 2026, 12, 11, 0x20},
    };
    for (const WeekdayCase& w : weekdays) {
        TaskTrigger t = expect(TriggerType::kWeekly, w.y, w.m, w.d, 9, 15);
        t.weekdays = w.bit;
        rows.push_back(
            {w.what, Entry(Date(w.y, w.m, w.d, 9, 15), CScheduledTask::Trigger::kWeekly), t});
    }
    for (uint16_t repetition : {uint16_t{4}, uint16_t{0}, uint16_t{77}}) {
        TaskTrigger t = expect(TriggerType::kMonthly, 2026, 1, 31, 23, 59);
        t.days = 1u << 30;
        t.months = 0x0FFF;
        rows.push_back(
            {"monthly on the start's day", Entry(Date(2026, 1, 31, 23, 59), repetition), t});
    }

    CScheduledTask task;
    task.SetProgram("C:\\w.exe");
    for (const Row& row : rows) {
        task.AddTrigger(row.entry);
    }
    ASSERT_EQ(task.CreateTask("Triggers", /*failIfExists=*/false, 0), 0);
    machine::Task stored = Stored("Triggers");
    ASSERT_EQ(stored.Triggers().size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        const TaskTrigger& got = stored.Triggers()[i];
        EXPECT_EQ(static_cast<int>(got.type), static_cast<int>(rows[i].expected.type));
        EXPECT_EQ(got.weekdays, rows[i].expected.weekdays);
        EXPECT_EQ(got.days, rows[i].expected.days);
        EXPECT_EQ(got.months, rows[i].expected.months);
        EXPECT_EQ(got.hasEndDate, rows[i].expected.hasEndDate);
        EXPECT_TRUE(got == rows[i].expected);
    }
}

TEST_F(ScheduledTaskTest, MissingTriggerNameOrProgramFailsAndTouchesNothing) {
    // A task of the name exists: a refused call must not have deleted it.
    CScheduledTask existing;
    Fill(existing, "old");
    ASSERT_EQ(existing.CreateTask("Brand Backup", /*failIfExists=*/false, 0), 0);

    struct Row {
        const char* what;
        bool withTrigger, withProgram;
        const char* name;
    } rows[] = {
        {"no trigger", false, true, "Brand Backup"},
        {"no program", true, false, "Brand Backup"},
        {"no name", true, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CScheduledTask task;
        if (row.withProgram) {
            task.SetProgram("C:\\w.exe");
        }
        task.SetParameters("new");
        if (row.withTrigger) {
            task.AddTrigger(Entry(Date(2026, 3, 2), CScheduledTask::Trigger::kOnce));
        }
        EXPECT_EQ(task.CreateTask(row.name, /*failIfExists=*/false, 0), kHrFail);
        EXPECT_EQ(task.GetLastErrorHResult(), kHrFail);
        EXPECT_EQ(TaskNames(), std::vector<std::string>{"Brand Backup"});
        EXPECT_EQ(Stored("Brand Backup").Parameters(), "old");
    }
}

TEST_F(ScheduledTaskTest, ExistingTaskIsReplacedUnlessFailIfExists) {
    CScheduledTask first;
    Fill(first, "first");
    ASSERT_EQ(first.CreateTask("Brand Backup", /*failIfExists=*/false, 0), 0);

    CScheduledTask refused;
    Fill(refused, "refused");
    EXPECT_EQ(refused.CreateTask("BRAND backup", /*failIfExists=*/true, 0), kHrTaskExists);
    EXPECT_EQ(refused.GetLastErrorHResult(), kHrTaskExists);
    EXPECT_EQ(Stored("Brand Backup").Parameters(), "first");

    CScheduledTask second;
    Fill(second, "second");
    second.AddTrigger(Entry(Date(2026, 4, 1), CScheduledTask::Trigger::kOnce));
    ASSERT_EQ(second.CreateTask("Brand Backup", /*failIfExists=*/false, 0), 0);
    EXPECT_EQ(TaskNames().size(), 1u);
    machine::Task stored = Stored("Brand Backup");
    EXPECT_EQ(stored.Parameters(), "second");
    EXPECT_EQ(stored.Triggers().size(), 2u);
}

TEST_F(ScheduledTaskTest, AccountAndPassword) {
    struct Row {
        const char* account;
        const char* password;
        const char* storedAccount;
        bool passwordGiven;
    } rows[] = {
        {"System", "", "", false}, // the local system account
        {"alice", "pw", "alice", true},
        {"CORP\\bob", "", "CORP\\bob", false}, // no password: none is passed
        {"", "pw", "", false},                 // no account: nothing is set
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.account);
        CScheduledTask task;
        Fill(task);
        task.SetAccountName(row.account);
        task.SetPassword(row.password);
        ASSERT_EQ(task.CreateTask("Account", /*failIfExists=*/false, 0), 0);
        machine::Task stored = Stored("Account");
        EXPECT_EQ(stored.Account(), row.storedAccount);
        EXPECT_EQ(stored.PasswordGiven(), row.passwordGiven);
    }
}

TEST_F(ScheduledTaskTest, InteractiveFlagIsAddedOnNtOnly) {
    struct Row {
        const char* platform;
        uint32_t flags;
        uint32_t stored;
    } rows[] = {
        {"nt", 0, kTaskFlagInteractive},
        {"nt", kTaskFlagRunOnlyIfLoggedOn, kTaskFlagRunOnlyIfLoggedOn | kTaskFlagInteractive},
        {"nt", kTaskFlagInteractive, kTaskFlagInteractive},
        {"9x", 0, 0},
        {"9x", kTaskFlagSystemRequired, kTaskFlagSystemRequired},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.platform) + " " + std::to_string(row.flags));
        SetMachine("platform", row.platform);
        CScheduledTask task;
        Fill(task);
        ASSERT_EQ(task.CreateTask("Flags", /*failIfExists=*/false, row.flags), 0);
        EXPECT_EQ(Stored("Flags").Flags(), row.stored);
    }
}

TEST_F(ScheduledTaskTest, DeleteTask) {
    CScheduledTask created;
    Fill(created);
    ASSERT_EQ(created.CreateTask("Brand Backup", /*failIfExists=*/false, 0), 0);

    CScheduledTask deleter;
    EXPECT_EQ(deleter.DeleteTask("brand BACKUP"), 0);
    EXPECT_TRUE(TaskNames().empty());

    EXPECT_EQ(deleter.DeleteTask("Brand Backup"), static_cast<HRESULT>(0x80070002));
    EXPECT_EQ(deleter.GetLastErrorHResult(), static_cast<HRESULT>(0x80070002));
    EXPECT_EQ(deleter.GetLastErrorMessage(), "Failed to delete a task scheduler item.");

    CScheduledTask unnamed;
    EXPECT_EQ(unnamed.DeleteTask(""), kHrFail);
}

TEST_F(ScheduledTaskTest, SchedulerNotInstalled) {
    CScheduledTask existing;
    Fill(existing);
    ASSERT_EQ(existing.CreateTask("Brand Backup", /*failIfExists=*/false, 0), 0);
    SetMachine("absent-functions", "CTaskScheduler");

    CScheduledTask task;
    Fill(task, "new");
    EXPECT_EQ(task.CreateTask("Brand Backup", /*failIfExists=*/false, 0), kHrClassNotRegistered);
    EXPECT_EQ(task.GetLastErrorMessage(), kCrvTaskSchedulerNotInstalledText);
    EXPECT_EQ(std::string(kCrvTaskSchedulerNotInstalledText)
                  .rfind("The task scheduler is not "
                         "installed.\n\nIf you are "
                         "running 95",
                         0),
              0u);
    EXPECT_EQ(task.DeleteTask("Brand Backup"), kHrClassNotRegistered);
    EXPECT_EQ(task.GetLastErrorMessage(), kCrvTaskSchedulerNotInstalledText);
    EXPECT_EQ(Stored("Brand Backup").Parameters(), "--not-attended");
}

TEST_F(ScheduledTaskTest, FailingStepsLeaveTheirMessageAndHResult) {
    {
        SCOPED_TRACE("a name the scheduler refuses");
        CScheduledTask task;
        Fill(task);
        EXPECT_EQ(task.CreateTask("bad|name", /*failIfExists=*/false, 0),
                  static_cast<HRESULT>(0x8007007B));
        EXPECT_EQ(task.GetLastErrorHResult(), static_cast<HRESULT>(0x8007007B));
        EXPECT_EQ(task.GetLastErrorMessage(), "Failed to create a task scheduler item.");
    }
    {
        SCOPED_TRACE("the task cannot be saved");
        CScheduledTask task;
        Fill(task);
        machine::ScopedFault<&machine::Syscalls::rename> denied(EACCES);
        EXPECT_EQ(task.CreateTask("Unsaved", /*failIfExists=*/false, 0),
                  static_cast<HRESULT>(0x80070005));
        EXPECT_EQ(task.GetLastErrorMessage(),
                  "Failed to create a task scheduler item (failed to save created task).");
    }
    EXPECT_TRUE(TaskNames().empty());
}

TEST_F(ScheduledTaskTest, HeldTaskFileCannotBeReplaced) {
    CScheduledTask existing;
    Fill(existing, "old");
    ASSERT_EQ(existing.CreateTask("Brand Backup", /*failIfExists=*/false, 0), 0);
    BackgroundTool holder("crv-machine",
                          {"hold-file", machine::TaskScheduler::TaskFilePath("Brand Backup")});
    ASSERT_TRUE(holder.WaitForOutput("holding"));

    CScheduledTask task;
    Fill(task, "new");
    EXPECT_EQ(task.CreateTask("Brand Backup", /*failIfExists=*/false, 0),
              static_cast<HRESULT>(0x80070020));
    EXPECT_EQ(task.GetLastErrorMessage(), "Failed to delete an existing task.");
    holder.Stop();
    EXPECT_EQ(Stored("Brand Backup").Parameters(), "old");
}

} // namespace
