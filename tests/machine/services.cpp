#include "machine/machine.h"
#include "machine/process.h"
#include "machine/registry.h"
#include "machine/services.h"
#include "machine/system.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace machine;

class ServicesTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        WriteProgram("Program Files/Brand/svc.exe",
                     "#!/bin/sh\necho \"started $*\"\nexec sleep 600\n");
        WriteProgram("Program Files/Brand/quits.exe", "#!/bin/sh\nexit 3\n");
        ASSERT_EQ(OpenSCManager(SC_MANAGER_ALL_ACCESS, m_scm), ERROR_SUCCESS);
    }
    void TearDown() override {
        // Leave no service process behind.
        std::vector<std::string> names;
        if (EnumServices(names) == ERROR_SUCCESS) {
            for (const std::string& name : names) {
                SC_HANDLE service(nullptr, nullptr);
                if (OpenService(m_scm, name, SERVICE_ALL_ACCESS, service) == ERROR_SUCCESS) {
                    ServiceStatus status;
                    ControlService(service, SERVICE_CONTROL_STOP, status);
                }
            }
        }
        FreshMachineTest::TearDown();
    }
    void WriteProgram(const std::string& relative, const std::string& script) {
        std::string path = driveC() + "/" + relative;
        WriteHostFile(path, script);
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    uint32_t Create(const std::string& name, const std::string& image,
                    const std::string& account = "", const char* password = nullptr) {
        SC_HANDLE service(nullptr, nullptr);
        return CreateService(m_scm, name, name + " display", SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
                             SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, image, account, password,
                             service);
    }
    uint32_t State(const std::string& name) {
        SC_HANDLE service(nullptr, nullptr);
        ServiceStatus status;
        EXPECT_EQ(OpenService(m_scm, name, SERVICE_QUERY_STATUS, service), ERROR_SUCCESS);
        EXPECT_EQ(QueryServiceStatus(service, status), ERROR_SUCCESS);
        return status.currentState;
    }
    // The state once a start has settled (bounded, so a hung start fails the test, not CI).
    uint32_t SettledState(const std::string& name) {
        uint32_t state = State(name);
        for (int i = 0; i < 500 && state == SERVICE_START_PENDING; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            state = State(name);
        }
        return state;
    }
    std::string WaitForLog(const std::string& name, const std::string& line) {
        std::string log;
        for (int i = 0; i < 500; ++i) {
            log = ReadHostFile(root() + "/services/" + name + ".log");
            if (log.find(line) != std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return log;
    }
    SC_HANDLE m_scm{nullptr, nullptr};
};

TEST_F(ServicesTest, CreateStoresWhatWindowsStores) {
    ASSERT_EQ(Create("BrandSupervisor", "\"C:\\Program Files\\Brand\\svc.exe\" --service"),
              ERROR_SUCCESS);
    EXPECT_EQ(Create("brandsupervisor", "C:\\x.exe"), ERROR_SERVICE_EXISTS);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                           "SYSTEM\\CurrentControlSet\\Services\\BrandSupervisor", KEY_QUERY_VALUE,
                           &key),
              ERROR_SUCCESS);
    uint32_t type = 0, start = 0, errorControl = 99;
    std::string image, objectName;
    EXPECT_EQ(RegGetDword(key, "Type", &type), ERROR_SUCCESS);
    EXPECT_EQ(RegGetDword(key, "Start", &start), ERROR_SUCCESS);
    EXPECT_EQ(RegGetDword(key, "ErrorControl", &errorControl), ERROR_SUCCESS);
    EXPECT_EQ(RegGetString(key, "ImagePath", &image), ERROR_SUCCESS);
    EXPECT_EQ(RegGetString(key, "ObjectName", &objectName), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, 0x110u);
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(errorControl, 0u);
    EXPECT_EQ(image, "\"C:\\Program Files\\Brand\\svc.exe\" --service");
    EXPECT_EQ(objectName, "LocalSystem");

    SC_HANDLE service(nullptr, nullptr);
    ASSERT_EQ(OpenService(m_scm, "BRANDSUPERVISOR", SERVICE_ALL_ACCESS, service), ERROR_SUCCESS);
    ServiceFailureActions actions;
    actions.resetPeriodSeconds = 86400;
    actions.actions = {
        {SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 300000}, {SC_ACTION_NONE, 0}};
    ASSERT_EQ(ChangeServiceFailureActions(service, actions), ERROR_SUCCESS);
    ASSERT_EQ(ChangeServiceDescription(service, "Runs scheduled backups"), ERROR_SUCCESS);
    ServiceFailureActions read;
    ASSERT_EQ(QueryServiceFailureActions(service, read), ERROR_SUCCESS);
    EXPECT_EQ(read, actions);
    ServiceConfig config;
    ASSERT_EQ(QueryServiceConfig(service, config), ERROR_SUCCESS);
    EXPECT_EQ(config.description, "Runs scheduled backups");
    EXPECT_EQ(config.displayName, "BrandSupervisor display");

    // The stored failure actions have the layout Windows uses.
    std::vector<uint8_t> bytes = EncodeFailureActions(actions);
    std::vector<uint8_t> expected = {
        0x80, 0x51, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0,    0,    3,    0, 0, 0, 0x14, 0, 0, 0, 1, 0,
        0,    0,    0x60, 0xEA, 0, 0, 1, 0, 0, 0, 0xE0, 0x93, 0x04, 0, 0, 0, 0,    0, 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
}

TEST_F(ServicesTest, StartRunsUntilStopped) {
    ASSERT_EQ(Create("Sup", "\"C:\\Program Files\\Brand\\svc.exe\" --service"), ERROR_SUCCESS);
    EXPECT_EQ(State("Sup"), SERVICE_STOPPED);

    SC_HANDLE service(nullptr, nullptr);
    ASSERT_EQ(OpenService(m_scm, "Sup", SERVICE_ALL_ACCESS, service), ERROR_SUCCESS);
    ASSERT_EQ(StartService(service), ERROR_SUCCESS);
    EXPECT_EQ(StartService(service), ERROR_SERVICE_ALREADY_RUNNING);
    ServiceStatus status;
    ASSERT_EQ(QueryServiceStatus(service, status), ERROR_SUCCESS);
    EXPECT_NE(status.currentState, SERVICE_STOPPED);
    ASSERT_EQ(SettledState("Sup"), SERVICE_RUNNING);
    ASSERT_EQ(QueryServiceStatus(service, status), ERROR_SUCCESS);
    ASSERT_GT(status.processId, 0u);
    // Its arguments reached the program.
    std::string log = WaitForLog("sup", "started --service");
    EXPECT_NE(log.find("started --service"), std::string::npos) << log;
    ProcessId process;
    ASSERT_TRUE(QueryProcess(static_cast<pid_t>(status.processId), process));

    ASSERT_EQ(ControlService(service, SERVICE_CONTROL_STOP, status), ERROR_SUCCESS);
    EXPECT_EQ(status.currentState, SERVICE_STOPPED);
    EXPECT_FALSE(IsProcessAlive(process));
    EXPECT_EQ(ControlService(service, SERVICE_CONTROL_STOP, status), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ServicesTest, ImageThatExitsAtOnceIsStopped) {
    ASSERT_EQ(Create("Quits", "\"C:\\Program Files\\Brand\\quits.exe\""), ERROR_SUCCESS);
    SC_HANDLE service(nullptr, nullptr);
    ASSERT_EQ(OpenService(m_scm, "Quits", SERVICE_ALL_ACCESS, service), ERROR_SUCCESS);
    ASSERT_EQ(StartService(service), ERROR_SUCCESS);
    // Never seen running on the way: it did not stay up.
    bool seenRunning = false;
    for (int i = 0; i < 200 && State("Quits") != SERVICE_STOPPED; ++i) {
        seenRunning = seenRunning || State("Quits") == SERVICE_RUNNING;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(State("Quits"), SERVICE_STOPPED);
    EXPECT_FALSE(seenRunning);
}

TEST_F(ServicesTest, StartFailures) {
    struct Row {
        const char* image;
        uint32_t expected;
    } rows[] = {
        {"\"C:\\Program Files\\Brand\\missing.exe\"", ERROR_FILE_NOT_FOUND},
        {"\"C:\\No Such Folder\\svc.exe\"", ERROR_PATH_NOT_FOUND},
        {"\"C:\\Program Files\\Brand\"", ERROR_ACCESS_DENIED},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        std::string name = "Broken" + std::to_string(n++);
        ASSERT_EQ(Create(name, row.image), ERROR_SUCCESS);
        SC_HANDLE service(nullptr, nullptr);
        ASSERT_EQ(OpenService(m_scm, name, SERVICE_START, service), ERROR_SUCCESS);
        EXPECT_EQ(StartService(service), row.expected);
        EXPECT_EQ(State(name), SERVICE_STOPPED);
    }
    SC_HANDLE missing(nullptr, nullptr);
    EXPECT_EQ(OpenService(m_scm, "NoSuchService", SERVICE_START, missing),
              ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(OpenService(m_scm, "bad\\name", SERVICE_START, missing), ERROR_INVALID_NAME);
}

TEST_F(ServicesTest, AccountMustPassLogonAndPasswordIsNotStored) {
    ASSERT_EQ(SetUserPassword("alice", "right-Pa55"), ERROR_SUCCESS);
    ASSERT_EQ(Create("WrongPw", "\"C:\\Program Files\\Brand\\svc.exe\"", ".\\alice", "wrong"),
              ERROR_SUCCESS);
    ASSERT_EQ(Create("RightPw", "\"C:\\Program Files\\Brand\\svc.exe\"", ".\\alice", "right-Pa55"),
              ERROR_SUCCESS);

    SC_HANDLE wrong(nullptr, nullptr), right(nullptr, nullptr);
    ASSERT_EQ(OpenService(m_scm, "WrongPw", SERVICE_ALL_ACCESS, wrong), ERROR_SUCCESS);
    ASSERT_EQ(OpenService(m_scm, "RightPw", SERVICE_ALL_ACCESS, right), ERROR_SUCCESS);
    EXPECT_EQ(StartService(wrong), ERROR_SERVICE_LOGON_FAILED);
    EXPECT_EQ(StartService(right), ERROR_SUCCESS);

    // Correcting the password lets the service start.
    const std::string account = ".\\alice";
    ASSERT_EQ(ChangeServiceConfig(wrong, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                  nullptr, &account, "right-Pa55", nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(StartService(wrong), ERROR_SUCCESS);

    // No registry value anywhere holds the password.
    std::string dump =
        ReadHostFile(root() + "/registry.db") + ReadHostFile(root() + "/registry.db-wal");
    EXPECT_EQ(dump.find("right-Pa55"), std::string::npos);
}

TEST_F(ServicesTest, NotElevatedCannotChangeServices) {
    ASSERT_EQ(Create("Sup", "\"C:\\Program Files\\Brand\\svc.exe\""), ERROR_SUCCESS);
    Config config = CurrentConfig();
    config.elevated = false;
    ASSERT_EQ(SaveConfig(config), ERROR_SUCCESS);

    SC_HANDLE scm(nullptr, nullptr), service(nullptr, nullptr);
    EXPECT_EQ(OpenSCManager(SC_MANAGER_CREATE_SERVICE, scm), ERROR_ACCESS_DENIED);
    ASSERT_EQ(OpenSCManager(SC_MANAGER_CONNECT, scm), ERROR_SUCCESS);
    for (uint32_t right :
         {SERVICE_START, SERVICE_STOP, SERVICE_CHANGE_CONFIG, SERVICE_DELETE_ACCESS}) {
        SCOPED_TRACE(right);
        EXPECT_EQ(OpenService(scm, "Sup", right, service), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(OpenService(scm, "Sup", SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG, service),
              ERROR_SUCCESS);
    // A handle without the right is refused as well.
    EXPECT_EQ(StartService(service), ERROR_ACCESS_DENIED);
}

TEST_F(ServicesTest, DeleteStopsAndRemoves) {
    ASSERT_EQ(Create("Sup", "\"C:\\Program Files\\Brand\\svc.exe\""), ERROR_SUCCESS);
    SC_HANDLE service(nullptr, nullptr);
    ASSERT_EQ(OpenService(m_scm, "Sup", SERVICE_ALL_ACCESS, service), ERROR_SUCCESS);
    ASSERT_EQ(StartService(service), ERROR_SUCCESS);
    ServiceStatus status;
    ASSERT_EQ(QueryServiceStatus(service, status), ERROR_SUCCESS);
    ProcessId process;
    ASSERT_TRUE(QueryProcess(static_cast<pid_t>(status.processId), process));

    ASSERT_EQ(DeleteService(service), ERROR_SUCCESS);
    EXPECT_FALSE(IsProcessAlive(process));
    SC_HANDLE again(nullptr, nullptr);
    EXPECT_EQ(OpenService(m_scm, "Sup", SERVICE_QUERY_STATUS, again), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(DeleteService(service), ERROR_SERVICE_MARKED_FOR_DELETE);
}

TEST_F(ServicesTest, RecoveryRestartsPerFailureActions) {
    ASSERT_EQ(Create("Sup", "\"C:\\Program Files\\Brand\\svc.exe\""), ERROR_SUCCESS);
    SC_HANDLE service(nullptr, nullptr);
    ASSERT_EQ(OpenService(m_scm, "Sup", SERVICE_ALL_ACCESS, service), ERROR_SUCCESS);
    ServiceFailureActions actions;
    actions.resetPeriodSeconds = 86400;
    actions.actions = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}};
    ASSERT_EQ(ChangeServiceFailureActions(service, actions), ERROR_SUCCESS);
    ASSERT_EQ(StartService(service), ERROR_SUCCESS);

    auto crash = [&] {
        ServiceStatus status;
        ASSERT_EQ(QueryServiceStatus(service, status), ERROR_SUCCESS);
        ProcessId process;
        ASSERT_TRUE(QueryProcess(static_cast<pid_t>(status.processId), process));
        ASSERT_TRUE(EndProcess(process, 0));
        EXPECT_EQ(State("Sup"), SERVICE_STOPPED);
    };
    crash();
    std::vector<std::string> restarted;
    ASSERT_EQ(RecoverServices(&restarted), ERROR_SUCCESS);
    EXPECT_EQ(restarted, std::vector<std::string>{"Sup"});
    EXPECT_EQ(SettledState("Sup"), SERVICE_RUNNING);

    // The second failure's action is "none".
    crash();
    restarted.clear();
    ASSERT_EQ(RecoverServices(&restarted), ERROR_SUCCESS);
    EXPECT_TRUE(restarted.empty());
    EXPECT_EQ(State("Sup"), SERVICE_STOPPED);

    // A stop by control is not a failure.
    ASSERT_EQ(StartService(service), ERROR_SUCCESS);
    ServiceStatus status;
    ASSERT_EQ(ControlService(service, SERVICE_CONTROL_STOP, status), ERROR_SUCCESS);
    ASSERT_EQ(RecoverServices(&restarted), ERROR_SUCCESS);
    EXPECT_TRUE(restarted.empty());
}

TEST(CommandLine, SplitsAsWindowsDoes) {
    struct Row {
        const char* line;
        std::vector<std::string> args;
    } rows[] = {
        {"\"C:\\Program Files\\a.exe\" --service", {"C:\\Program Files\\a.exe", "--service"}},
        {"a.exe  b\tc", {"a.exe", "b", "c"}},
        {"a \"b \"\"q\"\" c\"", {"a", "b \"q\" c"}},
        {"a \\\\\"b c\"", {"a", "\\b c"}},
        {"a \\\"b", {"a", "\"b"}},
        {"a C:\\dir\\", {"a", "C:\\dir\\"}},
        {"", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(SplitCommandLine(row.line), row.args);
    }
}

} // namespace
