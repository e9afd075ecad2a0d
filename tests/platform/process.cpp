#include "machine/machine.h"
#include "machine/services.h"
#include "machine/system.h"
#include "machine/winerror.h"
#include "platform/WbxAutoComplete.h"
#include "platform/WbxProcess.h"
#include "platform/WbxServices.h"
#include "platform/WbxSystemErrors.h"
#include "platform/WbxTickCount.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class ProcessHelpersTest : public FreshMachineTest {
protected:
    void Configure(const std::function<void(machine::Config&)>& change) {
        machine::Config config = machine::CurrentConfig();
        change(config);
        ASSERT_EQ(machine::SaveConfig(config), ERROR_SUCCESS);
    }
    void WriteProgram(const std::string& relative, const std::string& script) {
        std::string path = driveC() + "/" + relative;
        WriteHostFile(path, script);
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
};

TEST_F(ProcessHelpersTest, WindowsVersionRequirements) {
    struct Row {
        uint32_t major, minor;
        bool nt, win2000, xp, vista;
        bool expected;
    } rows[] = {
        {10, 0, false, false, false, true, true}, {6, 0, false, false, false, true, true},
        {5, 1, false, false, false, true, false}, {5, 1, false, false, true, false, true},
        {5, 0, false, false, true, false, false}, {5, 0, false, true, false, false, true},
        {4, 0, false, true, false, false, false}, {4, 0, true, false, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.major) + "." + std::to_string(row.minor));
        Configure([&](machine::Config& c) {
            c.versionMajor = row.major;
            c.versionMinor = row.minor;
        });
        EXPECT_TRUE(WbxIsWindowsNT());
        EXPECT_EQ(WbxCheckWindowsVersion(row.nt, row.win2000, row.xp, row.vista), row.expected);
    }
}

TEST_F(ProcessHelpersTest, ErrorTexts) {
    EXPECT_EQ(WbxGetSystemErrorText(2), "The system cannot find the file specified.");
    EXPECT_EQ(WbxGetSystemErrorText(10054),
              "An existing connection was forcibly closed by the remote host.");
    EXPECT_EQ(WbxGetSystemErrorText(11001), "No such host is known.");
    EXPECT_EQ(WbxGetSystemErrorText(10061),
              "No connection could be made because the target machine actively refused it.");
    EXPECT_EQ(WbxGetSystemErrorText(99999), "SYSERR: 99999 (1869F)");
    // A number in the socket range that the table lacks.
    EXPECT_EQ(WbxGetSystemErrorText(10072), "SYSERR: 10072 (2758)");

    std::string text;
    EXPECT_TRUE(WbxGetSocketErrorText(10060, text));
    EXPECT_EQ(
        text,
        "A connection attempt failed because the connected party did not properly respond after a "
        "period of time, or established connection failed because connected host has failed to "
        "respond.");
    int known = 0;
    for (uint32_t n = 10000; n < 12000; ++n) {
        known += WbxGetSocketErrorText(n, text) ? 1 : 0;
    }
    EXPECT_EQ(known, 89);
}

TEST_F(ProcessHelpersTest, UserNamesAndSessionTag) {
    struct Row {
        const char* configuredUser;
        const char* user;
        const char* domain;
        const char* tag;
    } rows[] = {
        {"alice", "alice", ".", "(Local)_alice_3"},
        {"CORP\\bob", "bob", "CORP", "CORP_bob_3"},
        {"TESTPC\\carol", "carol", ".", "(Local)_carol_3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.configuredUser);
        Configure([&](machine::Config& c) {
            c.computerName = "TESTPC";
            c.userName = row.configuredUser;
            c.sessionId = 3;
        });
        std::string user, domain, tag;
        ASSERT_EQ(WbxGetCurrentUserName(user, domain), ERROR_SUCCESS);
        EXPECT_EQ(user, row.user);
        EXPECT_EQ(domain, row.domain);
        ASSERT_EQ(WbxGetUserSessionTag(true, tag), ERROR_SUCCESS);
        EXPECT_EQ(tag, row.tag);
        ASSERT_EQ(WbxGetUserSessionTag(false, tag), ERROR_SUCCESS);
        EXPECT_EQ(tag + "_3", row.tag);
    }
    std::u16string wideUser, wideDomain;
    ASSERT_EQ(WbxGetCurrentUserName(wideUser, wideDomain), ERROR_SUCCESS);
    EXPECT_EQ(wideUser, u"carol");
    std::string computer;
    ASSERT_EQ(WbxGetComputerName(computer), ERROR_SUCCESS);
    EXPECT_EQ(computer, "TESTPC");

    // Without the session function the session reads as 0.
    Configure([](machine::Config& c) { c.absentFunctions.insert("ProcessIdToSessionId"); });
    std::string tag;
    ASSERT_EQ(WbxGetUserSessionTag(true, tag), ERROR_SUCCESS);
    EXPECT_EQ(tag, "(Local)_carol_0");
}

TEST_F(ProcessHelpersTest, ImportTableFollowsTheMachine) {
    EXPECT_NE(WbxGetModule("advapi32"), nullptr);
    EXPECT_EQ(WbxGetModule("ADVAPI32"), nullptr);
    EXPECT_EQ(WbxGetModule("ntdll"), nullptr);
    EXPECT_TRUE(WbxHasImport("CopyFileExW"));
    EXPECT_FALSE(WbxHasImport("NoSuchFunction"));
    Configure([](machine::Config& c) { c.absentFunctions = {"CopyFileExW", "OpenSCManagerW"}; });
    EXPECT_FALSE(WbxHasImport("CopyFileExW"));

    uint32_t state = 99;
    bool installed = true;
    std::string account;
    EXPECT_EQ(WbxGetServiceState("Any", state), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(WbxIsServiceInstalled("Any", installed), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(WbxGetServiceAccount("Any", account), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(WbxInstallService("Any", "d", "d", "C:\\x.exe", ""), ERROR_NOT_SUPPORTED);
}

TEST_F(ProcessHelpersTest, ServiceInstallStartStopDelete) {
    WriteProgram("Brand/svc.exe", "#!/bin/sh\nexec sleep 600\n");
    uint32_t state = 99;
    bool installed = true;
    ASSERT_EQ(WbxGetServiceState("BrandSup", state), ERROR_SUCCESS);
    EXPECT_EQ(state, 0u);
    ASSERT_EQ(WbxIsServiceInstalled("BrandSup", installed), ERROR_SUCCESS);
    EXPECT_FALSE(installed);

    ASSERT_EQ(WbxInstallService("BrandSup", "Brand Supervisor", "Runs backups",
                                "  C:\\Brand\\svc.exe\t\n", "--service"),
              ERROR_SUCCESS);
    ASSERT_EQ(WbxIsServiceInstalled("brandsup", installed), ERROR_SUCCESS);
    EXPECT_TRUE(installed);
    std::string account = "x";
    ASSERT_EQ(WbxGetServiceAccount("BrandSup", account), ERROR_SUCCESS);
    EXPECT_EQ(account, "");

    machine::SC_HANDLE scm(nullptr, nullptr), service(nullptr, nullptr);
    ASSERT_EQ(machine::OpenSCManager(SC_MANAGER_CONNECT, scm), ERROR_SUCCESS);
    ASSERT_EQ(machine::OpenService(scm, "BrandSup", SERVICE_QUERY_CONFIG, service), ERROR_SUCCESS);
    machine::ServiceConfig config;
    ASSERT_EQ(machine::QueryServiceConfig(service, config), ERROR_SUCCESS);
    EXPECT_EQ(config.binaryPathName, "\"C:\\Brand\\svc.exe\" --service");
    EXPECT_EQ(config.serviceType, 0x110u);
    EXPECT_EQ(config.startType, 2u);
    EXPECT_EQ(config.errorControl, 0u);
    EXPECT_EQ(config.description, "Runs backups");
    machine::ServiceFailureActions actions;
    ASSERT_EQ(machine::QueryServiceFailureActions(service, actions), ERROR_SUCCESS);
    EXPECT_EQ(actions.resetPeriodSeconds, 86400u);
    ASSERT_EQ(actions.actions.size(), 3u);
    EXPECT_EQ(actions.actions[1].delayMs, 300000u);

    ASSERT_EQ(WbxControlService("BrandSup", false, true, false, 5000), ERROR_SUCCESS);
    ASSERT_EQ(WbxGetServiceState("BrandSup", state), ERROR_SUCCESS);
    EXPECT_EQ(state, 3u);
    // A second install updates it, keeping it installed.
    ASSERT_EQ(WbxInstallService("BrandSup", "Brand Supervisor 2", "Runs backups",
                                "C:\\Brand\\svc.exe", ""),
              ERROR_SUCCESS);
    ASSERT_EQ(machine::QueryServiceConfig(service, config), ERROR_SUCCESS);
    EXPECT_EQ(config.binaryPathName, "\"C:\\Brand\\svc.exe\"");
    EXPECT_EQ(config.displayName, "Brand Supervisor 2");

    ASSERT_EQ(WbxControlService("BrandSup", true, false, false, 5000), ERROR_SUCCESS);
    ASSERT_EQ(WbxGetServiceState("BrandSup", state), ERROR_SUCCESS);
    EXPECT_EQ(state, 1u);
    ASSERT_EQ(WbxDeleteService("BrandSup"), ERROR_SUCCESS);
    EXPECT_EQ(WbxDeleteService("BrandSup"), ERROR_SUCCESS);
    EXPECT_EQ(WbxControlService("BrandSup", true, true, true, 1000), ERROR_SUCCESS);
    EXPECT_EQ(WbxControlService("BrandSup", true, true, false, 1000), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ProcessHelpersTest, ServiceThatDoesNotStayUpEndsTheWaitWith1053) {
    WriteProgram("Brand/quits.exe", "#!/bin/sh\nexit 1\n");
    ASSERT_EQ(WbxInstallService("Quitter", "Quitter", "", "C:\\Brand\\quits.exe", ""),
              ERROR_SUCCESS);
    uint64_t before = WbxGetTickCount64();
    EXPECT_EQ(WbxControlService("Quitter", false, true, false, 20000), 1053u);
    uint64_t waited = WbxGetTickCount64() - before;
    // Ended early: after a second of a state other than "start pending", well before the timeout.
    EXPECT_GE(waited, 1000u);
    EXPECT_LT(waited, 10000u);
}

TEST_F(ProcessHelpersTest, AccountChangeNeedsAWorkingLogon) {
    WriteProgram("Brand/svc.exe", "#!/bin/sh\nexec sleep 600\n");
    ASSERT_EQ(WbxInstallService("Sup", "Sup", "", "C:\\Brand\\svc.exe", ""), ERROR_SUCCESS);
    ASSERT_EQ(machine::SetUserPassword("alice", "good-one"), ERROR_SUCCESS);
    ASSERT_EQ(WbxSetServiceAccount("Sup", ".\\alice", "bad-one"), ERROR_SUCCESS);
    std::string account;
    ASSERT_EQ(WbxGetServiceAccount("Sup", account), ERROR_SUCCESS);
    EXPECT_EQ(account, ".\\alice");
    EXPECT_EQ(WbxControlService("Sup", false, true, false, 2000), ERROR_SERVICE_LOGON_FAILED);
    ASSERT_EQ(WbxSetServiceAccount("Sup", ".\\alice", "good-one"), ERROR_SUCCESS);
    EXPECT_EQ(WbxControlService("Sup", false, true, false, 5000), ERROR_SUCCESS);
    EXPECT_EQ(WbxControlService("Sup", true, false, false, 5000), ERROR_SUCCESS);
}

uint32_t g_fakeTicks = 0;
uint32_t FakeTicks() {
    return g_fakeTicks;
}

TEST(TickCount, ExtendsAcrossTheWrap) {
    WbxSetTickSourceForTesting(&FakeTicks);
    g_fakeTicks = 0xFFFFFF00u;
    uint64_t before = WbxGetTickCount64();
    g_fakeTicks = 0x10u;
    uint64_t after = WbxGetTickCount64();
    EXPECT_EQ(after - before, 0x110u);
    g_fakeTicks = 0x20u;
    EXPECT_EQ(WbxGetTickCount64() - after, 0x10u);
    WbxSetTickSourceForTesting(nullptr);
}

int32_t RecordingHook(void*, uint32_t flags) {
    return static_cast<int32_t>(flags);
}

TEST_F(ProcessHelpersTest, AutoCompleteNeedsTheShellAndAUserInterface) {
    const int32_t kNotSupported = static_cast<int32_t>(0x80070032);
    WbxSetAutoCompleteHook(nullptr);
    EXPECT_EQ(WbxSHAutoComplete(nullptr, 0x20), kNotSupported);
    WbxSetAutoCompleteHook(&RecordingHook);
    EXPECT_EQ(WbxSHAutoComplete(nullptr, 0x20), 0x20);
    Configure([](machine::Config& c) {
        c.versionMajor = 5;
        c.versionMinor = 0;
    });
    EXPECT_EQ(WbxSHAutoComplete(nullptr, 0x20), kNotSupported);
    EXPECT_EQ(WbxSHAutoComplete(nullptr, 0x01), 0x01);
    Configure([](machine::Config& c) { c.absentFunctions.insert("SHAutoComplete"); });
    EXPECT_EQ(WbxSHAutoComplete(nullptr, 0x01), kNotSupported);
    WbxSetAutoCompleteHook(nullptr);
}

TEST(Mutex, IsRecursiveForItsOwner) {
    WbxMutex mutex;
    WbxSyncObject& lock = mutex;
    EXPECT_EQ(lock.Lock(), 0);
    EXPECT_EQ(lock.Lock(), 0);
    EXPECT_EQ(lock.Unlock(), 0);
    EXPECT_EQ(lock.Unlock(), 0);
}

} // namespace
