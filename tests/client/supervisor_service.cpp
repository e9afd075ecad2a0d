#include "CorvaneStore/Client/Crv-Client-Supervisor-Service.h"

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/machine.h"
#include "machine/winerror.h"
#include "machine/services.h"
#include "machine/system.h"
#include "platform/WbxServices.h"
#include "platform/WbxSystemErrors.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

constexpr const char* kServiceName = "BrandSupervisor";
constexpr const char* kDataFolder = "C:\\Program Files\\Brand";
constexpr uint32_t kTimeoutMs = 20000;

class SupervisorServiceTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        CrvStringTable brand;
        brand[kCrvBrandSupervisorServiceName] = kServiceName;
        brand[kCrvBrandSupervisorServiceNiceName] = "Brand Supervisor";
        brand[kCrvBrandSupervisorServiceDescription] = "Runs the scheduled backups of Brand.";
        brand[kCrvBrandExeSupervisorService] = "brand-supervisor";
        CrvSetBrandStrings(brand);
        const std::string program = driveC() + "/Program Files/Brand/brand-supervisor.exe";
        WriteHostFile(program, "#!/bin/sh\nexec sleep 600\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    }
    void TearDown() override {
        SetMachine("elevated", "1");
        SetMachine("absent-functions", "");
        WbxControlService(kServiceName, /*stop=*/true, /*start=*/false, /*ignoreMissing=*/true,
                          kTimeoutMs);
        CrvSetBrandStrings(CrvStringTable());
        FreshMachineTest::TearDown();
    }
    static void SetMachine(const std::string& key, const std::string& value) {
        machine::Config config = machine::CurrentConfig();
        ASSERT_EQ(machine::SetConfigValue(config, key, value), ERROR_SUCCESS) << key;
        ASSERT_EQ(machine::SaveConfig(config), ERROR_SUCCESS);
    }
    // The service manager's own view: state and process (0 when not running).
    static machine::ServiceStatus Status() {
        machine::SC_HANDLE manager(nullptr, nullptr), service(nullptr, nullptr);
        machine::ServiceStatus status;
        EXPECT_EQ(machine::OpenSCManager(SC_MANAGER_CONNECT, manager), ERROR_SUCCESS);
        EXPECT_EQ(machine::OpenService(manager, kServiceName, SERVICE_QUERY_STATUS, service),
                  ERROR_SUCCESS);
        EXPECT_EQ(machine::QueryServiceStatus(service, status), ERROR_SUCCESS);
        return status;
    }
    static machine::ServiceConfig Config() {
        machine::SC_HANDLE manager(nullptr, nullptr), service(nullptr, nullptr);
        machine::ServiceConfig config;
        EXPECT_EQ(machine::OpenSCManager(SC_MANAGER_CONNECT, manager), ERROR_SUCCESS);
        EXPECT_EQ(machine::OpenService(manager, kServiceName, SERVICE_QUERY_CONFIG, service),
                  ERROR_SUCCESS);
        EXPECT_EQ(machine::QueryServiceConfig(service, config), ERROR_SUCCESS);
        return config;
    }
    static void ExpectOk(const CrvRetCode& rc) { EXPECT_FALSE(rc.IsFailure()) << rc.ToString(); }
};

TEST_F(SupervisorServiceTest, InstallCreatesTheServiceWithoutStartingIt) {
    CrvClientSupervisorService service(kDataFolder);
    bool installed = true, running = true;
    ExpectOk(service.IsInstalled(installed));
    EXPECT_FALSE(installed);
    ExpectOk(service.IsRunning(running));
    EXPECT_FALSE(running);

    ExpectOk(service.Install(kTimeoutMs));
    ExpectOk(service.IsInstalled(installed));
    EXPECT_TRUE(installed);
    ExpectOk(service.IsRunning(running));
    EXPECT_FALSE(running);
    EXPECT_EQ(Status().currentState, SERVICE_STOPPED);

    machine::ServiceConfig config = Config();
    EXPECT_EQ(config.binaryPathName,
              "\"C:\\Program Files\\Brand\\brand-supervisor.exe\" --service");
    EXPECT_EQ(config.displayName, "Brand Supervisor");
    EXPECT_EQ(config.description, "Runs the scheduled backups of Brand.");
    std::string account = "x";
    ExpectOk(service.GetCredentials(account));
    EXPECT_EQ(account, ""); // the local system account

    ExpectOk(service.Start(kTimeoutMs));
    ExpectOk(service.IsRunning(running));
    EXPECT_TRUE(running);
    EXPECT_EQ(Status().currentState, SERVICE_RUNNING);
    ExpectOk(service.Stop(kTimeoutMs));
    ExpectOk(service.IsRunning(running));
    EXPECT_FALSE(running);
}

TEST_F(SupervisorServiceTest, InstallWhileRunningStopsUpdatesAndRestarts) {
    CrvClientSupervisorService service(kDataFolder);
    ExpectOk(service.Install(kTimeoutMs));
    ExpectOk(service.Start(kTimeoutMs));
    const uint32_t firstProcess = Status().processId;
    ASSERT_NE(firstProcess, 0u);

    // A new brand build names the service differently.
    CrvGetBrandStrings()[kCrvBrandSupervisorServiceNiceName] = "Brand Supervisor 2";
    ExpectOk(service.Install(kTimeoutMs));

    machine::ServiceStatus status = Status();
    EXPECT_EQ(status.currentState, SERVICE_RUNNING);
    EXPECT_NE(status.processId, 0u);
    EXPECT_NE(status.processId, firstProcess); // stopped and started again
    EXPECT_EQ(Config().displayName, "Brand Supervisor 2");
}

TEST_F(SupervisorServiceTest, UninstallStoppedOrRunningService) {
    for (bool start : {false, true}) {
        SCOPED_TRACE(start ? "running" : "stopped");
        CrvClientSupervisorService service(kDataFolder);
        ExpectOk(service.Install(kTimeoutMs));
        if (start) {
            ExpectOk(service.Start(kTimeoutMs));
        }
        ExpectOk(service.Uninstall(kTimeoutMs));
        bool installed = true;
        ExpectOk(service.IsInstalled(installed));
        EXPECT_FALSE(installed);
    }
}

TEST_F(SupervisorServiceTest, UninstallFailureNamesAFailedStop) {
    CrvClientSupervisorService service(kDataFolder);
    ExpectOk(service.Install(kTimeoutMs));
    const std::string denied = WbxGetSystemErrorText(5);
    const std::string unsupported = WbxGetSystemErrorText(50);

    // The stop works, only the deletion fails: no suffix.
    SetMachine("absent-functions", "DeleteService");
    CrvRetCode rc = service.Uninstall(kTimeoutMs);
    EXPECT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.systemError, 50u);
    EXPECT_EQ(rc.line, 98);
    EXPECT_EQ(rc.message, "Failed to uninstall supervisor service: " + unsupported);

    // Without administrator rights neither the stop nor the deletion works.
    SetMachine("absent-functions", "");
    ExpectOk(service.Start(kTimeoutMs));
    SetMachine("elevated", "0");
    rc = service.Uninstall(kTimeoutMs);
    EXPECT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.code, 0x30000u);
    EXPECT_EQ(rc.systemError, 5u);
    EXPECT_EQ(rc.line, 98);
    const std::string stopLine = "0x30000: Failed to stop supervisor service: " + denied +
                                 " [5 (0x5)] {" + rc.GetSourceFileName() + ":126}";
    EXPECT_EQ(rc.message, "Failed to uninstall supervisor service: " + denied +
                              " [Also failed to stop the service: " + stopLine + "]");
    EXPECT_EQ(Status().currentState, SERVICE_RUNNING);
}

TEST_F(SupervisorServiceTest, EveryOperationReportsItsMessageAndLine) {
    CrvClientSupervisorService service(kDataFolder);
    ExpectOk(service.Install(kTimeoutMs));
    // Without the service functions every call fails with 50.
    SetMachine("absent-functions", "OpenSCManagerW");
    const std::string text = WbxGetSystemErrorText(50);
    bool flag = false;
    std::string account;
    struct Row {
        const char* operation;
        std::function<CrvRetCode()> call;
        int line;
        std::string message;
    } rows[] = {
        {"IsInstalled", [&] { return service.IsInstalled(flag); }, 38,
         "Failed to check whether the BrandSupervisor service is installed: " + text},
        {"IsRunning", [&] { return service.IsRunning(flag); }, 51,
         "Failed to check whether the BrandSupervisor service is running: " + text},
        {"Install", [&] { return service.Install(kTimeoutMs); }, 80,
         "Failed to install the service BrandSupervisor (Brand Supervisor): " + text},
        {"Start", [&] { return service.Start(kTimeoutMs); }, 114,
         "Failed to start supervisor the service: " + text},
        {"Stop", [&] { return service.Stop(kTimeoutMs); }, 126,
         "Failed to stop supervisor service: " + text},
        {"GetCredentials", [&] { return service.GetCredentials(account); }, 138,
         "Failed to get the credentials for the supervisor service: " + text},
        {"SetCredentials", [&] { return service.SetCredentials(".\\alice", "pw"); }, 150,
         "Failed to set the credentials for the supervisor service: " + text},
        {"Uninstall", [&] { return service.Uninstall(kTimeoutMs); }, 98,
         "Failed to uninstall supervisor service: " + text + " [Also failed to stop the service: " +
             "0x30000: Failed to stop supervisor service: " + text + " [50 (0x32)] {" +
             "Crv:Clieervice:126}]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        CrvRetCode rc = row.call();
        EXPECT_EQ(rc.code, 0x30000u);
        EXPECT_EQ(rc.systemError, 50u);
        EXPECT_EQ(rc.line, row.line);
        EXPECT_EQ(std::string(rc.sourceFile ? rc.sourceFile : ""),
                  "CorvaneStore\\Client\\Crv-Client-Supervisor-Service.cpp");
        EXPECT_EQ(rc.message, row.message);
    }
}

TEST_F(SupervisorServiceTest, CredentialsOfAnAccount) {
    ASSERT_EQ(machine::SetUserPassword("alice", "right"), ERROR_SUCCESS);
    CrvClientSupervisorService service(kDataFolder);
    ExpectOk(service.Install(kTimeoutMs));
    ExpectOk(service.SetCredentials(".\\alice", "right"));
    std::string account;
    ExpectOk(service.GetCredentials(account));
    EXPECT_EQ(account, ".\\alice");
    ExpectOk(service.Start(kTimeoutMs));

    // A password that does not pass is kept from starting the service (1069).
    ExpectOk(service.Stop(kTimeoutMs));
    ExpectOk(service.SetCredentials(".\\alice", "wrong"));
    CrvRetCode rc = service.Start(kTimeoutMs);
    EXPECT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.systemError, 1069u);
    EXPECT_EQ(rc.line, 114);
}

} // namespace
