// Scheduled tasks of the backup schedules: names, command, triggers, the Task Scheduler path
// with its flags and logon checks, and removal. Tasks are checked as the machine stores them.
#include "settings_schedule_fixture.h"

#include "CorvaneStore/Common/Crv-DateTime.h"
#include "platform/WbxText.h"
#include "machine/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using machine::HKEY_LOCAL_MACHINE;

struct Start {
    CrvDate date;
    uint8_t hour;
    uint8_t minute;
};

std::string Describe(const CrvDate& date, unsigned hour, unsigned minute) {
    return WbxFormat(0, "%s %.2u:%.2u", date.ToString().c_str(), hour, minute);
}

std::vector<std::string> Describe(const std::vector<Start>& starts) {
    std::vector<std::string> out;
    for (const Start& s : starts) {
        out.push_back(Describe(s.date, s.hour, s.minute));
    }
    return out;
}

std::vector<std::string> Describe(const std::vector<CScheduledTask::Trigger>& triggers) {
    std::vector<std::string> out;
    for (const CScheduledTask::Trigger& t : triggers) {
        out.push_back(Describe(CrvDate{t.start.wYear, static_cast<uint8_t>(t.start.wMonth),
                                       static_cast<uint8_t>(t.start.wDay)},
                               t.start.wHour, t.start.wMinute));
    }
    return out;
}

std::vector<std::string> Describe(const std::vector<machine::TaskTrigger>& triggers) {
    std::vector<std::string> out;
    for (const machine::TaskTrigger& t : triggers) {
        out.push_back(Describe(CrvDate{t.beginYear, static_cast<uint8_t>(t.beginMonth),
                                       static_cast<uint8_t>(t.beginDay)},
                               t.startHour, t.startMinute));
    }
    return out;
}

TEST(ScheduleTriggers, RunsPerDaySpreadOverTheDayAndRollOverMidnight) {
    struct Row {
        const char* what;
        int32_t runs;
        CrvTime time;
        CrvDate today;
        std::vector<Start> expected;
    } rows[] = {
        {"four at 22:00",
         4,
         {22, 0, 0, 0},
         {2026, 3, 2},
         {{{2026, 3, 2}, 22, 0},
          {{2026, 3, 3}, 4, 0},
          {{2026, 3, 3}, 10, 0},
          {{2026, 3, 3}, 16, 0}}},
        {"year end",
         3,
         {23, 30, 0, 0},
         {2024, 12, 31},
         {{{2024, 12, 31}, 23, 30}, {{2025, 1, 1}, 7, 30}, {{2025, 1, 1}, 15, 30}}},
        {"leap day",
         2,
         {12, 0, 0, 0},
         {2024, 2, 28},
         {{{2024, 2, 28}, 12, 0}, {{2024, 2, 29}, 0, 0}}},
        {"no leap day",
         2,
         {12, 0, 0, 0},
         {2023, 2, 28},
         {{{2023, 2, 28}, 12, 0}, {{2023, 3, 1}, 0, 0}}},
        {"century without leap day",
         2,
         {13, 0, 0, 0},
         {2100, 2, 28},
         {{{2100, 2, 28}, 13, 0}, {{2100, 3, 1}, 1, 0}}},
        {"month end",
         2,
         {18, 15, 0, 0},
         {2026, 4, 30},
         {{{2026, 4, 30}, 18, 15}, {{2026, 5, 1}, 6, 15}}},
        // A seventh of a day is 3:25:42.86; each start is taken from the first, not from the one
        // before, so the last is 20:34:17 and not 20:30.
        {"sevenths",
         7,
         {0, 0, 0, 0},
         {2026, 3, 2},
         {{{2026, 3, 2}, 0, 0},
          {{2026, 3, 2}, 3, 25},
          {{2026, 3, 2}, 6, 51},
          {{2026, 3, 2}, 10, 17},
          {{2026, 3, 2}, 13, 42},
          {{2026, 3, 2}, 17, 8},
          {{2026, 3, 2}, 20, 34}}},
        {"seconds count",
         2,
         {11, 59, 59, 0},
         {2026, 3, 2},
         {{{2026, 3, 2}, 11, 59}, {{2026, 3, 2}, 23, 59}}},
        {"zero runs are one", 0, {9, 5, 0, 0}, {2026, 3, 2}, {{{2026, 3, 2}, 9, 5}}},
        {"negative runs are one", -3, {9, 5, 0, 0}, {2026, 3, 2}, {{{2026, 3, 2}, 9, 5}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CrvClientSettingsSchedule schedule;
        schedule.frequency = 1;
        schedule.runsPerDay = row.runs;
        schedule.time = row.time;
        const std::vector<CScheduledTask::Trigger> triggers = schedule.BuildTriggers(row.today);
        EXPECT_EQ(Describe(triggers), Describe(row.expected));
        for (const CScheduledTask::Trigger& t : triggers) {
            EXPECT_EQ(t.repetition, CScheduledTask::Trigger::kDaily);
        }
    }
}

TEST(ScheduleTriggers, EveryMinuteAtMostAndWeekdaysAsAMask) {
    CrvClientSettingsSchedule schedule;
    schedule.frequency = 2;
    schedule.runsPerDay = 5000;
    schedule.time = {20, 0, 0, 0};
    const uint8_t monWedFri[7] = {0, 1, 0, 1, 0, 1, 0};
    std::copy(monWedFri, monWedFri + 7, schedule.days);
    const std::vector<CScheduledTask::Trigger> triggers = schedule.BuildTriggers({2026, 3, 2});
    ASSERT_EQ(triggers.size(), 1440u);
    EXPECT_EQ(Describe({triggers[1], triggers[239], triggers[240], triggers.back()}),
              (std::vector<std::string>{"2026-03-02 20:01", "2026-03-02 23:59", "2026-03-03 00:00",
                                        "2026-03-03 19:59"}));
    for (const CScheduledTask::Trigger& t : triggers) {
        ASSERT_EQ(t.repetition, CScheduledTask::Trigger::kWeekly);
        ASSERT_EQ(t.weekdayMask, 42);
    }
    EXPECT_EQ(schedule.runsPerDay, 5000); // building triggers leaves the value alone
}

TEST(ScheduleTaskNames, NamesAndParameters) {
    CrvStringTable brand;
    brand[kCrvBrandScheduledTaskName] = "Brand Backup";
    CrvSetBrandStrings(brand);
    struct Row {
        bool machineWide;
        const char* domain;
        const char* user;
        uint32_t destination;
        uint32_t profile;
        const char* name;
        const char* parameters;
    } rows[] = {
        {true, ".", "alice", 0, 0, "Brand Backup", "--not-attended"},
        {false, ".", "alice", 0, 0, "Brand Backup for alice", "--not-attended"},
        {false, "DOMAIN", "user", 0, 0, "Brand Backup for DOMAIN--user", "--not-attended"},
        {true, "DOMAIN", "user", 1, 3, "Brand Backup (Local Server) (Profile 3)",
         "--not-attended \"**--profileid=3**\" \"**--server-idx=1**\""},
        {false, "CORP", "bob", 2, 0, "Brand Backup for CORP--bob (Local Disk)",
         "--not-attended \"**--server-idx=2**\""},
        {false, ".", "alice", 0, 12, "Brand Backup for alice (Profile 12)",
         "--not-attended \"**--profileid=12**\""},
        {true, ".", "", 0, 0, "", "--not-attended"}, // the user could not be read
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.domain) + "\\" + row.user + " " +
                     std::to_string(row.destination) + " " + std::to_string(row.profile));
        EXPECT_EQ(CrvClientSettingsSchedule::BuildTaskName(row.machineWide, row.domain, row.user,
                                                           row.destination, row.profile),
                  row.name);
        EXPECT_EQ(CrvClientSettingsSchedule::BuildParameters(row.destination, row.profile),
                  row.parameters);
    }
    // Every backslash of the whole name, the brand's own included.
    brand[kCrvBrandScheduledTaskName] = "A\\B";
    CrvSetBrandStrings(brand);
    EXPECT_EQ(CrvClientSettingsSchedule::BuildTaskName(false, "D", "u", 0, 0), "A--B for D--u");
    CrvSetBrandStrings(CrvStringTable());
}

TEST_F(ScheduleTest, FourRunsADayAsStoredOnlyWhileLoggedOnWithoutALogonCheck) {
    // alice has no password that would pass a logon check: only the skipped check lets this
    // succeed without a question.
    Daily(0, {22, 0, 0, 0}, 4);
    CrvSetScheduleUi(&ui);
    const CrvDate before = Today();
    ASSERT_TRUE(settings.ScheduleSave(0, nullptr, /*withTask=*/true, message))
        << settings.GetLastError();
    const CrvDate today = Today();
    EXPECT_EQ(message, "");
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_EQ(ui.waitDepth, 0);

    EXPECT_EQ(TaskNames(), std::vector<std::string>{kTaskBase});
    const machine::Task task = Stored(kTaskBase);
    EXPECT_EQ(task.Application(), kWorker);
    EXPECT_EQ(task.Parameters(), "--not-attended");
    EXPECT_EQ(task.WorkingDirectory(), "");
    EXPECT_EQ(task.Comment(), "Encrypt and backup your data to our Internet servers.");
    EXPECT_EQ(task.Account(), "alice");
    EXPECT_FALSE(task.PasswordGiven());
    EXPECT_EQ(task.Flags(),
              kTaskFlagRunOnlyIfLoggedOn | kTaskFlagSystemRequired | kTaskFlagInteractive);
    EXPECT_EQ(task.MaxRunTime(), 0xFFFFFFFFu);
    ASSERT_EQ(task.Triggers().size(), 4u);
    for (const machine::TaskTrigger& t : task.Triggers()) {
        EXPECT_EQ(t.type, machine::TriggerType::kDaily);
        EXPECT_EQ(t.interval, 1);
        EXPECT_FALSE(t.hasEndDate);
    }
    if (!(before == today)) {
        GTEST_SKIP() << "the test ran across midnight";
    }
    CrvClientSettingsSchedule expected;
    expected.runsPerDay = 4;
    expected.time = {22, 0, 0, 0};
    EXPECT_EQ(Describe(task.Triggers()), Describe(expected.BuildTriggers(today)));
    EXPECT_EQ(Describe(task.Triggers())[0], Describe(today, 22, 0));
}

TEST_F(ScheduleTest, WeeklyOnMondayWednesdayAndFriday) {
    CrvClientSettingsSchedule& s = Daily(0, {21, 30, 0, 0});
    s.frequency = 2;
    const uint8_t monWedFri[7] = {0, 1, 0, 1, 0, 1, 0};
    std::copy(monWedFri, monWedFri + 7, s.days);
    s.wakeComputer = false;
    ASSERT_TRUE(settings.ScheduleSave(0, nullptr, /*withTask=*/true, message))
        << settings.GetLastError();
    const machine::Task task = Stored(kTaskBase);
    ASSERT_EQ(task.Triggers().size(), 1u);
    EXPECT_EQ(task.Triggers()[0].type, machine::TriggerType::kWeekly);
    EXPECT_EQ(task.Triggers()[0].interval, 1);
    EXPECT_EQ(task.Triggers()[0].weekdays, 42);
    EXPECT_EQ(task.Triggers()[0].startHour, 21);
    EXPECT_EQ(task.Triggers()[0].startMinute, 30);
    EXPECT_EQ(task.Flags(), kTaskFlagRunOnlyIfLoggedOn | kTaskFlagInteractive);
    EXPECT_EQ(Binary("Schedule", "DayList"), (std::vector<uint8_t>{0, 1, 0, 1, 0, 1, 0}));
}

TEST_F(ScheduleTest, MachineWideProfileThreeLocalServer) {
    CrvClientSettingsStorageRegistry profile3;
    ASSERT_TRUE(profile3.Open(kInstalledPath, HKEY_LOCAL_MACHINE, "Account", "ClientID",
                              CrvSettingsHiveMode::kLocalMachine, "Profile3", 3));
    ASSERT_TRUE(settings.Init(kInstalledPath, &profile3));
    ASSERT_TRUE(settings.IsMachineWide());
    Daily(1, {1, 0, 0, 0});
    // A task of the per-user form is what the alternative name finds.
    PutTask("Backup Brand Backup for alice (Local Server) (Profile 3)");
    ASSERT_TRUE(settings.ScheduleSave(1, nullptr, /*withTask=*/true, message))
        << settings.GetLastError();
    EXPECT_EQ(TaskNames(),
              std::vector<std::string>{"Backup Brand Backup (Local Server) (Profile 3)"});
    const machine::Task task = Stored("Backup Brand Backup (Local Server) (Profile 3)");
    EXPECT_EQ(task.Application(), kWorker);
    EXPECT_EQ(task.Parameters(), "--not-attended \"**--profileid=3**\" \"**--server-idx=1**\"");
    profile3.CloseKeys();
}

TEST_F(ScheduleTest, PerUserSettingsNameTheAccountAndRemoveTheMachineWideTask) {
    CrvClientSettingsStorageRegistry perUser;
    ASSERT_TRUE(OpenDefault(perUser, CrvSettingsHiveMode::kGivenHive));
    ASSERT_TRUE(settings.Init(kInstalledPath, &perUser));
    ASSERT_FALSE(settings.IsMachineWide());
    Daily(2, {1, 0, 0, 0});
    PutTask("Backup Brand Backup (Local Disk)");
    ASSERT_TRUE(settings.ScheduleSave(2, nullptr, /*withTask=*/true, message))
        << settings.GetLastError();
    EXPECT_EQ(TaskNames(), std::vector<std::string>{"Backup Brand Backup for alice (Local Disk)"});
    EXPECT_EQ(Stored("Backup Brand Backup for alice (Local Disk)").Parameters(),
              "--not-attended \"**--server-idx=2**\"");
    perUser.CloseKeys();
}

TEST_F(ScheduleTest, FrequencyZeroRemovesTheTaskAndItsAlternativeOnly) {
    for (bool viaService : {false, true}) {
        SCOPED_TRACE(viaService ? "supervisor service" : "task scheduler");
        PutTask(kTaskBase);
        PutTask("Backup Brand Backup for alice");
        PutTask("Backup Brand Backup (Local Server)");
        settings.m_schedule[0].frequency = 0;
        settings.m_schedule[0].viaSupervisorService = viaService;
        CrvSetScheduleUi(&ui);
        ASSERT_TRUE(settings.ScheduleSave(0, nullptr, /*withTask=*/true, message))
            << settings.GetLastError();
        EXPECT_EQ(TaskNames(), std::vector<std::string>{"Backup Brand Backup (Local Server)"});
        EXPECT_EQ(Dword("Schedule", "Frequency"), 0);
        EXPECT_TRUE(ui.messages.empty());
        // Removing a schedule leaves the service alone; this one was never installed.
        EXPECT_EQ(ServiceState(), 0u);
        ASSERT_EQ(machine::TaskScheduler::Delete("Backup Brand Backup (Local Server)"), 0);
    }
}

TEST_F(ScheduleTest, UnschedulingADestinationWithoutATaskSucceeds) {
    CrvSetScheduleUi(&ui);
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        for (bool viaService : {false, true}) {
            SCOPED_TRACE(std::to_string(d) + (viaService ? " service" : " scheduler"));
            settings.m_schedule[d].frequency = 0;
            settings.m_schedule[d].viaSupervisorService = viaService;
            message = "stale";
            EXPECT_TRUE(settings.ScheduleSave(d, nullptr, /*withTask=*/true, message))
                << settings.GetLastError();
            EXPECT_EQ(message, "");
        }
    }
    EXPECT_TRUE(TaskNames().empty());
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(settings.GetLastError(), "");
}

TEST_F(ScheduleTest, AMissingTaskNameIsAFailureOfItsOwn) {
    SetBrandString(kCrvBrandScheduledTaskName, "");
    Daily(0, {1, 0, 0, 0});
    EXPECT_FALSE(settings.ScheduleSave(0, nullptr, /*withTask=*/true, message));
    EXPECT_EQ(settings.GetLastError(),
              "Settings::ScheduleSave failed: Failed to get task base name.");
    EXPECT_TRUE(TaskNames().empty());
}

TEST_F(ScheduleTest, ASchedulerFailureIsShownAndKept) {
    SetMachine("absent-functions", "CTaskScheduler");
    Daily(0, {1, 0, 0, 0});
    CrvSetScheduleUi(&ui);
    EXPECT_FALSE(settings.ScheduleSave(0, nullptr, /*withTask=*/true, message));
    SetMachine("absent-functions", "");
    const std::string failure =
        "The system failed to schedule the task: 0x80040154: " + WbxGetSystemErrorText(0x80040154);
    ASSERT_EQ(ui.messages.size(), 1u);
    const std::string shown =
        failure + "\n\nPlease verify that the windows task scheduler service is running.";
    EXPECT_EQ(ui.messages[0].text,
              WbxWrapText(shown.c_str(), static_cast<int>(shown.size()), 60, "\n"));
    EXPECT_NE(ui.messages[0].text.find("\nPlease verify"), std::string::npos);
    EXPECT_EQ(ui.messages[0].style, 0u);
    EXPECT_EQ(settings.m_schedule[0].GetLastError(),
              "Windows task scheduler failed: HRESULT = 80040154; " + failure + "; ");
    EXPECT_NE(settings.GetLastError().find(" (schedule:Windows task scheduler failed"),
              std::string::npos);
    EXPECT_TRUE(TaskNames().empty());
}

std::vector<std::string> g_hookMessages;

TEST_F(ScheduleTest, WithoutAnInterfaceMessagesGoToTheSettingsHook) {
    SetMachine("absent-functions", "CTaskScheduler");
    Daily(0, {1, 0, 0, 0});
    g_hookMessages.clear();
    CrvSetSettingsMessageHook([](const std::string& text) { g_hookMessages.push_back(text); });
    EXPECT_FALSE(settings.ScheduleSave(0, nullptr, /*withTask=*/true, message));
    SetMachine("absent-functions", "");
    ASSERT_EQ(g_hookMessages.size(), 1u);
    EXPECT_EQ(g_hookMessages[0].rfind("The system failed to schedule the task: 0x80040154: ", 0),
              0u);

    // An installed interface takes them instead.
    CrvSetScheduleUi(&ui);
    SetMachine("absent-functions", "CTaskScheduler");
    EXPECT_FALSE(settings.ScheduleSave(0, nullptr, /*withTask=*/true, message));
    SetMachine("absent-functions", "");
    EXPECT_EQ(g_hookMessages.size(), 1u);
    EXPECT_EQ(ui.messages.size(), 1u);
}

TEST_F(ScheduleTest, TheSystemAccountIsNamedInAnyLetterCase) {
    struct Row {
        const char* account;
        const char* stored;
    } rows[] = {{"System", ""}, {"SYSTEM", ""}, {"system", ""}, {"Systems", "Systems"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.account);
        CScheduledTask task;
        task.SetProgram(kWorker);
        CScheduledTask::Trigger trigger;
        trigger.start = {2026, 3, 0, 2, 0, 0, 0, 0};
        trigger.repetition = CScheduledTask::Trigger::kDaily;
        task.AddTrigger(trigger);
        task.SetAccountName(row.account);
        ASSERT_EQ(task.CreateTask("Account", /*failIfExists=*/false, 0), 0);
        EXPECT_EQ(Stored("Account").Account(), row.stored);
    }
}

} // namespace
