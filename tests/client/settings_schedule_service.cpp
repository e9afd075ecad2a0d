// Schedules carried out by the brand's supervisor service: the service installed and started,
// the wake-up task, and the failures the user is told about (or, for a service that cannot log
// on, given as a note).
#include "settings_schedule_fixture.h"

#include "CorvaneStore/Client/Crv-Client-Supervisor-Service.h"
#include "platform/WbxSystemErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kStopped = 1;
constexpr uint32_t kRunning = 3;

class ScheduleService : public ScheduleTest {
protected:
    void SetUp() override {
        ScheduleTest::SetUp();
        CrvClientSettingsSchedule& s = Daily(0, {3, 15, 0, 0});
        s.viaSupervisorService = true;
        CrvSetScheduleUi(&ui);
    }
    static machine::ServiceConfig Config() {
        machine::SC_HANDLE manager(nullptr, nullptr), service(nullptr, nullptr);
        machine::ServiceConfig config;
        EXPECT_EQ(machine::OpenSCManager(SC_MANAGER_CONNECT, manager), 0u);
        EXPECT_EQ(machine::OpenService(manager, kServiceName, SERVICE_QUERY_CONFIG, service), 0u);
        EXPECT_EQ(machine::QueryServiceConfig(service, config), 0u);
        return config;
    }
};

TEST_F(ScheduleService, InstallsAndStartsTheServiceWithAWakeUpTask) {
    PutTask("Backup Brand Backup for alice");
    // Written as set, then written back as the service path forces it.
    ASSERT_TRUE(settings.m_schedule[0].onlyIfLoggedOn);
    ASSERT_TRUE(settings.ScheduleSave(0, nullptr, /*withTask=*/true, message))
        << settings.GetLastError();
    EXPECT_EQ(message, "");
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_GE(ui.waitCursors, 1);
    EXPECT_EQ(ui.waitDepth, 0);

    EXPECT_EQ(ServiceState(), kRunning);
    const machine::ServiceConfig config = Config();
    EXPECT_EQ(config.binaryPathName,
              "\"C:\\Program Files\\Backup Brand\\brand-supervisor.exe\" --service");
    EXPECT_EQ(config.displayName, "Backup Brand Supervisor");

    EXPECT_EQ(TaskNames(), std::vector<std::string>{kTaskBase});
    const machine::Task task = Stored(kTaskBase);
    EXPECT_EQ(task.Application(), kWorker);
    EXPECT_EQ(task.Parameters(), "--not-attended --wake-for-scheduled-backup-to-start");
    EXPECT_EQ(task.Comment(), "Wakes up the computer so the backup can start.");
    EXPECT_EQ(task.Account(), ""); // "SYSTEM": the local system account
    EXPECT_FALSE(task.PasswordGiven());
    EXPECT_EQ(task.Flags(), kTaskFlagSystemRequired | kTaskFlagInteractive);
    EXPECT_EQ(task.MaxRunTime(), 0xFFFFFFFFu);
    ASSERT_EQ(task.Triggers().size(), 1u);
    EXPECT_EQ(task.Triggers()[0].startHour, 3);
    EXPECT_EQ(task.Triggers()[0].startMinute, 15);

    EXPECT_FALSE(settings.m_schedule[0].onlyIfLoggedOn);
    EXPECT_EQ(Dword("Schedule", "OnlyIfLoggedOn"), 0);
    EXPECT_EQ(Dword("Schedule", "ViaNTService"), 1);
}

TEST_F(ScheduleService, WithoutWakingTheComputerThereIsNoTask) {
    PutTask(kTaskBase);
    settings.m_schedule[0].wakeComputer = false;
    ASSERT_TRUE(settings.ScheduleSave(0, nullptr, /*withTask=*/true, message))
        << settings.GetLastError();
    EXPECT_EQ(ServiceState(), kRunning);
    EXPECT_TRUE(TaskNames().empty());
}

TEST_F(ScheduleService, WithoutTheRightToInstallTheUserIsToldToUncheckTheOption) {
    // Per-user settings, which a process that is not elevated may still write.
    CrvClientSettingsStorageRegistry perUser;
    ASSERT_TRUE(OpenDefault(perUser, CrvSettingsHiveMode::kGivenHive));
    ASSERT_TRUE(settings.Init(kInstalledPath, &perUser));
    SetMachine("elevated", "0");
    EXPECT_FALSE(settings.ScheduleSave(0, nullptr, /*withTask=*/true, message));
    const std::string errorText = settings.m_schedule[0].GetLastError();
    EXPECT_EQ(errorText.rfind("Failed to install supervisor service: 0x30000: Failed to install "
                              "the service BackupBrandSupervisor (Backup Brand Supervisor): ",
                              0),
              0u)
        << errorText;
    EXPECT_NE(errorText.find("[5 (0x5)"), std::string::npos) << errorText;
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text,
              "You do not have the privileges to create and schedule the supervisor service.\n"
              "Please uncheck the \"Use supervisor service for scheduling\" option and try "
              "again.\n\n Details of error:\n  " +
                  errorText);
    EXPECT_EQ(ui.messages[0].style, 0x30u);
    EXPECT_EQ(message, "");
    EXPECT_TRUE(TaskNames().empty());
    SetMachine("elevated", "1");
    EXPECT_EQ(ServiceState(), 0u);
    perUser.CloseKeys();
}

TEST_F(ScheduleService, AServiceThatCannotLogOnIsANoteNotAFailure) {
    ASSERT_EQ(machine::SetUserPassword("alice", "right"), 0u);
    CrvClientSupervisorService service(kInstalledPath);
    ASSERT_FALSE(service.Install(20000).IsFailure());
    ASSERT_FALSE(service.SetCredentials(".\\alice", "wrong").IsFailure());
    ASSERT_TRUE(settings.ScheduleSave(0, nullptr, /*withTask=*/true, message))
        << settings.GetLastError();
    EXPECT_EQ(message.rfind("Failed to start the supervisor service: ", 0), 0u) << message;
    EXPECT_NE(message.find("[1069"), std::string::npos) << message;
    EXPECT_EQ(message, settings.m_schedule[0].GetLastError());
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ServiceState(), kStopped);
    EXPECT_TRUE(TaskNames().empty());
}

TEST_F(ScheduleService, AnyOtherServiceFailureIsShown) {
    // The service's program is gone: it cannot start.
    ASSERT_EQ(std::remove(Host("C:\\Program Files\\Backup Brand\\brand-supervisor.exe").c_str()),
              0);
    EXPECT_FALSE(settings.ScheduleSave(0, nullptr, /*withTask=*/true, message));
    const std::string errorText = settings.m_schedule[0].GetLastError();
    EXPECT_EQ(errorText.rfind("Failed to start the supervisor service: ", 0), 0u) << errorText;
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, errorText);
    EXPECT_EQ(ui.messages[0].style, 0x30u);
    EXPECT_EQ(message, "");
    EXPECT_TRUE(TaskNames().empty());
}

TEST_F(ScheduleService, OutsideTheNtFamilyTheTaskSchedulerRunsTheBackup) {
    SetMachine("platform", "9x");
    settings.m_schedule[0].onlyIfLoggedOn = false;
    ASSERT_TRUE(settings.ScheduleSave(0, nullptr, /*withTask=*/true, message))
        << settings.GetLastError();
    SetMachine("platform", "nt");
    EXPECT_FALSE(settings.m_schedule[0].viaSupervisorService);
    EXPECT_EQ(Dword("Schedule", "ViaNTService"), 0);
    EXPECT_EQ(ServiceState(), 0u);
    const machine::Task task = Stored(kTaskBase);
    EXPECT_EQ(task.Parameters(), "--not-attended");
    EXPECT_EQ(task.Account(), ""); // no account is set there
    // The schedule asks for the interactive flag itself, whatever the platform.
    EXPECT_EQ(task.Flags(), kTaskFlagSystemRequired | kTaskFlagInteractive);
}

} // namespace
