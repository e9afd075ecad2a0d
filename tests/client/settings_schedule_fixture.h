// A settings container on a fresh machine whose current user is PC1\alice, with a brand that
// names its scheduled task, backup worker and supervisor service, a scripted user interface
// for the schedule, and ways to read back the tasks and the service as the machine stores them.
#pragma once

#include "settings_container_fixture.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "machine/services.h"
#include "machine/system.h"
#include "machine/tasks.h"
#include "platform/WbxServices.h"

// Answers the schedule's questions from a script and records everything it was shown.
class ScriptedScheduleUi : public CrvScheduleUi {
public:
    struct Shown {
        std::string text;
        uint32_t style = 0;
        std::string labels; // custom-button boxes only
    };

    int ShowMessage(const std::string& text, uint32_t style) override {
        messages.push_back({text, style, ""});
        return 1;
    }
    int ShowCustomButtons(const std::string& text, uint32_t style,
                          const std::string& labels) override {
        questions.push_back({text, style, labels});
        // A script that has run out closes the box.
        return m_next < answers.size() ? answers[m_next++] : 0;
    }
    bool IsCapsLockOn() override { return capsLock; }
    void BeginWaitCursor() override {
        ++waitDepth;
        ++waitCursors;
    }
    void EndWaitCursor() override { --waitDepth; }

    std::vector<int> answers; // custom-button results, in order
    bool capsLock = false;
    std::vector<Shown> messages;
    std::vector<Shown> questions;
    int waitDepth = 0;   // back at 0 once every wait cursor was taken away
    int waitCursors = 0; // how many were shown

private:
    size_t m_next = 0;
};

class ScheduleTest : public SettingsContainerTest {
protected:
    static constexpr const char* kTaskBase = "Backup Brand Backup";
    static constexpr const char* kWorker = "C:\\Program Files\\Backup Brand\\brand-worker.exe";
    static constexpr const char* kServiceName = "BackupBrandSupervisor";
    static constexpr int kYes = 23;
    static constexpr int kForce = 24;
    static constexpr int kOverride = 25;

    void SetUp() override {
        SettingsContainerTest::SetUp();
        SetMachine("computer-name", "PC1");
        SetMachine("domain", "");
        SetMachine("user", "alice");
        SetBrandString(kCrvBrandScheduledTaskName, kTaskBase);
        SetBrandString(kCrvBrandExeBackupWorker, "brand-worker");
        SetBrandString(kCrvBrandSupervisorServiceName, kServiceName);
        SetBrandString(kCrvBrandSupervisorServiceNiceName, "Backup Brand Supervisor");
        SetBrandString(kCrvBrandSupervisorServiceDescription, "Runs the scheduled backups.");
        SetBrandString(kCrvBrandExeSupervisorService, "brand-supervisor");
        const std::string program = driveC() + "/Program Files/Backup Brand/brand-supervisor.exe";
        WriteHostFile(program, "#!/bin/sh\nexec sleep 600\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    }
    void TearDown() override {
        CrvSetScheduleUi(nullptr);
        SetMachine("elevated", "1");
        WbxControlService(kServiceName, /*stop=*/true, /*start=*/false, /*ignoreMissing=*/true,
                          20000);
        SettingsContainerTest::TearDown();
    }

    // Destination `d` scheduled daily at `time`, through the Task Scheduler, no questions
    // needed (only while logged on) unless a test changes that.
    CrvClientSettingsSchedule& Daily(uint32_t d, CrvTime time, int32_t runs = 1) {
        CrvClientSettingsSchedule& s = settings.m_schedule[d];
        s.frequency = 1;
        s.time = time;
        s.runsPerDay = runs;
        s.wakeComputer = true;
        s.onlyIfLoggedOn = true;
        s.viaSupervisorService = false;
        return s;
    }

    static machine::Task Stored(const std::string& name) {
        machine::Task task;
        std::string problem;
        EXPECT_EQ(machine::TaskScheduler::Activate(name, task, &problem), 0) << name << problem;
        return task;
    }
    static std::vector<std::string> TaskNames() {
        std::vector<std::string> names;
        EXPECT_EQ(machine::TaskScheduler::Enum(names), 0);
        return names;
    }
    // A task of that name, made as any other program would make it.
    static void PutTask(const std::string& name) {
        CScheduledTask task;
        task.SetProgram("C:\\other.exe");
        CScheduledTask::Trigger trigger;
        trigger.start.wYear = 2026;
        trigger.start.wMonth = 3;
        trigger.start.wDay = 2;
        trigger.repetition = CScheduledTask::Trigger::kDaily;
        task.AddTrigger(trigger);
        ASSERT_EQ(task.CreateTask(name, /*failIfExists=*/false, 0), 0) << name;
    }
    // 0 not installed, 1 stopped, 3 running, as the service manager reports it.
    static uint32_t ServiceState() {
        uint32_t state = 99;
        EXPECT_EQ(WbxGetServiceState(kServiceName, state), 0u);
        return state;
    }
    static CrvDate Today() {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return CrvDate{static_cast<uint16_t>(local.tm_year + 1900),
                       static_cast<uint8_t>(local.tm_mon + 1), static_cast<uint8_t>(local.tm_mday)};
    }

    ScriptedScheduleUi ui;
    std::string message;
};
