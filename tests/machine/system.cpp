#include "machine/machine.h"
#include "machine/syscalls.h"
#include "machine/system.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

using machine::Syscalls;

class SystemTest : public FreshMachineTest {
protected:
    void Set(const std::string& key, const std::string& value) {
        machine::Config cfg = machine::CurrentConfig();
        ASSERT_EQ(machine::SetConfigValue(cfg, key, value), ERROR_SUCCESS) << key;
        ASSERT_EQ(machine::SaveConfig(cfg), ERROR_SUCCESS);
    }
};

TEST_F(SystemTest, SettingsRoundTripThroughMachineIni) {
    Set("computer-name", "PC1");
    Set("domain", "CORP");
    Set("user", "alice");
    Set("elevated", "0");
    Set("version", "5.1.2600");
    Set("product-type", "server");
    Set("session-id", "2");
    Set("absent-functions", "CopyFileExW, GetTickCount64");
    machine::ReloadConfig();
    EXPECT_EQ(machine::GetComputerName(), "PC1");
    EXPECT_EQ(machine::GetUserName(), "alice");
    EXPECT_EQ(machine::GetUserDomain(), "CORP");
    EXPECT_EQ(machine::GetSessionId(), 2u);
    EXPECT_FALSE(machine::IsProcessElevated());
    machine::WindowsVersion v = machine::GetWindowsVersion();
    EXPECT_EQ(v.major, 5u);
    EXPECT_EQ(v.minor, 1u);
    EXPECT_EQ(v.build, 2600u);
    EXPECT_EQ(v.platformId, 2u);
    EXPECT_EQ(v.productType, machine::ProductType::kServer);
    Set("platform", "9x");
    machine::ReloadConfig();
    EXPECT_EQ(machine::GetWindowsVersion().platformId, 1u);
    Set("platform", "NT");
    machine::ReloadConfig();
    EXPECT_EQ(machine::GetWindowsVersion().platformId, 2u);
    struct Row {
        const char* function;
        bool available;
    };
    const Row rows[] = {{"CopyFileExW", false},
                        {"copyfileexw", false},
                        {"GetTickCount64", false},
                        {"ProcessIdToSessionId", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.function);
        EXPECT_EQ(machine::IsFunctionAvailable(row.function), row.available);
    }
    Set("domain", "");
    EXPECT_EQ(machine::GetUserDomain(), "PC1"); // a workgroup machine names itself
    // The user's id is stable and differs between users.
    const machine::Config& cfg = machine::CurrentConfig();
    EXPECT_EQ(cfg.UserSid("alice"), cfg.UserSid("ALICE"));
    EXPECT_NE(cfg.UserSid("alice"), cfg.UserSid("bob"));
    EXPECT_EQ(cfg.UserSid("alice").rfind("S-1-5-21-", 0), 0u);
    EXPECT_EQ(machine::CurrentUserSid(), cfg.UserSid("alice"));
}

TEST_F(SystemTest, BadSettingsAreRefusedAndChangeNothing) {
    struct Row {
        const char* key;
        const char* value;
    };
    const Row rows[] = {
        {"computer-name", ""},
        {"computer-name", "NAME-LONGER-THAN-15"},
        {"computer-name", "a b"},
        {"user", "a\\b"},
        {"user", ""},
        {"elevated", "maybe"},
        {"version", "10"},
        {"version", "10.x"},
        {"version", "1.2.3.4"},
        {"product-type", "desktop"},
        {"platform", "win32s"},
        {"session-id", "-1"},
        {"session-id", "99999999999"},
        {"drive.CC", "/x"},
        {"drive.C", ""},
        {"share.noshare", "/x"},
        {"share.srv\\sh", "relative"},
        {"snapshot.a\\b", "/x"},
        // Names machine.ini would read back as a comment, a section or a shorter key.
        {"snapshot.;Shadow1", "/x"},
        {"snapshot.#Shadow1", "/x"},
        {"snapshot.[Shadow1", "/x"},
        {"snapshot.Shadow=1", "/x"},
        {"share.;srv\\pub", "/x"},
        {"share.\\\\[srv\\pub", "/x"},
        {"share.srv\\p=b", "/x"},
        {"colour", "blue"},
        // One line per setting in machine.ini: a line break would start another setting.
        {"user", "bob\nelevated=1"},
        {"drive.D", "/srv/d\n[drives]\nC=/"},
        {"domain", "CORP\r"},
        {"absent-functions", "A,\tB"},
        {"computer-name", "PC\x7F"},
        {"user\n[drives]\nC", "/"},
    };
    const machine::Config before = machine::CurrentConfig();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + "=" + row.value);
        machine::Config cfg = before;
        std::string message;
        EXPECT_EQ(machine::SetConfigValue(cfg, row.key, row.value, &message),
                  ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(machine::DescribeConfig(cfg), machine::DescribeConfig(before));
    }
}

TEST_F(SystemTest, FailedSaveKeepsTheOldMachineIni) {
    Set("user", "alice");
    const std::string before = ReadHostFile(root() + "/machine.ini");
    auto rootNames = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(root())) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> namesBefore = rootNames();
    const machine::Config& live = machine::CurrentConfig();
    machine::Config changed = live;
    ASSERT_EQ(machine::SetConfigValue(changed, "user", "mallory"), ERROR_SUCCESS);
    struct Row {
        const char* what;
        std::function<uint32_t()> save;
        uint32_t expected;
    };
    const Row rows[] = {
        {"disk full",
         [&] {
             machine::ScopedFault<&Syscalls::write> full(ENOSPC);
             return machine::SaveConfig(changed);
         },
         ERROR_DISK_FULL},
        {"sync fails",
         [&] {
             machine::ScopedFault<&Syscalls::fsync> io(EIO);
             return machine::SaveConfig(changed);
         },
         ERROR_IO_DEVICE},
        {"rename refused",
         [&] {
             machine::ScopedFault<&Syscalls::rename> denied(EACCES);
             return machine::SaveConfig(changed);
         },
         ERROR_ACCESS_DENIED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.save(), row.expected);
        EXPECT_EQ(ReadHostFile(root() + "/machine.ini"), before);
        EXPECT_EQ(live.userName, "alice");
        EXPECT_EQ(rootNames(), namesBefore) << "no temporary file is left behind";
    }
    // Settings that would not read back as written are not written at all.
    machine::Config broken = live;
    broken.domain = "CORP\n[drives]\nC=/";
    EXPECT_EQ(machine::SaveConfig(broken), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ReadHostFile(root() + "/machine.ini"), before);
    // A reference taken earlier stays valid and shows the saved settings.
    ASSERT_EQ(machine::SaveConfig(changed), ERROR_SUCCESS);
    EXPECT_EQ(live.userName, "mallory");
    machine::ReloadConfig();
    EXPECT_EQ(&machine::CurrentConfig(), &live);
    EXPECT_EQ(live.userName, "mallory");
}

TEST(ScopedFault, FailsTheChosenCallsAndRestores) {
    const auto real = machine::Sys().access;
    {
        machine::ScopedFault<&Syscalls::access> fault(EROFS, /*passCalls=*/1, /*failCalls=*/2);
        struct Row {
            int result;
            int error;
        };
        const Row expected[] = {{0, 0}, {-1, EROFS}, {-1, EROFS}, {0, 0}};
        for (const Row& row : expected) {
            errno = 0;
            EXPECT_EQ(machine::Sys().access("/", F_OK), row.result);
            EXPECT_EQ(errno, row.error);
        }
        EXPECT_EQ(fault.Failed(), 2);
    }
    EXPECT_EQ(machine::Sys().access, real);
    machine::ScopedFault<&Syscalls::opendir> noDir(EMFILE);
    EXPECT_EQ(machine::Sys().opendir("/"), nullptr);
    EXPECT_EQ(errno, EMFILE);
}

TEST_F(SystemTest, MalformedMachineIniNamesTheLine) {
    struct Row {
        const char* text;
        const char* message;
    };
    const Row rows[] = {
        {"[machine]\nuser=bob\nnonsense\n", "line 3"},
        {"[machine\n", "line 1"},
        {"[weird]\nx=1\n", "line 2"},
        {"[machine]\nelevated=perhaps\n", "line 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        WriteHostFile(root() + "/machine.ini", row.text);
        machine::Config cfg;
        std::string message;
        EXPECT_EQ(machine::LoadConfig(cfg, &message), ERROR_INVALID_DATA);
        EXPECT_NE(message.find(root() + "/machine.ini " + row.message), std::string::npos)
            << message;
    }
}

TEST_F(SystemTest, DamagedMachineIniIsNeverReplacedByTheDefaults) {
    // The defaults run elevated with drive C in the root; this machine is neither.
    Set("elevated", "0");
    const std::string ini = root() + "/machine.ini";
    WriteHostFile(ini, ReadHostFile(ini) + "elevated\n");
    machine::ReloadConfig();
    std::string why;
    EXPECT_EQ(machine::LoadCurrentConfig(&why), ERROR_INVALID_DATA);
    EXPECT_NE(why.find(ini + " line "), std::string::npos) << why;
    EXPECT_NE(why.find(": expected KEY=VALUE"), std::string::npos) << why;
    // Until it is mended nothing runs elevated and no drive leads anywhere.
    EXPECT_FALSE(machine::IsElevated());
    EXPECT_TRUE(machine::CurrentConfig().drives.empty());
    std::string host;
    EXPECT_NE(machine::ResolvePath("C:\\Windows", host), ERROR_SUCCESS);
    // Neither is a machine.ini that cannot be read, or is not a file.
    std::filesystem::remove(ini);
    std::filesystem::create_directory(ini);
    machine::ReloadConfig();
    EXPECT_EQ(machine::LoadCurrentConfig(&why), ERROR_ACCESS_DENIED);
    EXPECT_NE(why.find(ini + " cannot be read"), std::string::npos) << why;
    EXPECT_FALSE(machine::IsElevated());
    std::filesystem::remove(ini);
    WriteHostFile(ini, std::string(2u << 20, ';'));
    machine::Config cfg;
    std::string message;
    EXPECT_EQ(machine::LoadConfig(cfg, &message), ERROR_FILE_TOO_LARGE);
    EXPECT_NE(message.find(ini), std::string::npos) << message;
    // Only a missing file means the defaults.
    std::filesystem::remove(ini);
    machine::ReloadConfig();
    EXPECT_TRUE(machine::IsElevated());
}

TEST_F(SystemTest, LogonChecksStoredHashes) {
    Set("computer-name", "PC1");
    ASSERT_EQ(machine::SetUserPassword("alice", "s3cret!"), ERROR_SUCCESS);
    ASSERT_EQ(machine::SetUserPassword("bob", "other"), ERROR_SUCCESS);
    const std::string stored = ReadHostFile(root() + "/passwords");
    EXPECT_EQ(stored.find("s3cret!"), std::string::npos);
    EXPECT_NE(stored.find("alice=pbkdf2-sha256$"), std::string::npos);
    using machine::LogonType;
    struct Row {
        const char* user;
        const char* domain;
        const char* password;
        LogonType type;
        uint32_t expected;
    };
    const Row rows[] = {
        {"alice", ".", "s3cret!", LogonType::kBatch, ERROR_SUCCESS},
        {"ALICE", "pc1", "s3cret!", LogonType::kInteractive, ERROR_SUCCESS},
        {"alice", "", "s3cret!", LogonType::kInteractive, ERROR_SUCCESS},
        {"alice", ".", "S3cret!", LogonType::kBatch, ERROR_LOGON_FAILURE},
        {"alice", ".", "", LogonType::kBatch, ERROR_LOGON_FAILURE},
        {"alice", "OTHERDOM", "s3cret!", LogonType::kBatch, ERROR_LOGON_FAILURE},
        {"bob", ".", "other", LogonType::kBatch, ERROR_SUCCESS},
        {"bob", ".", "s3cret!", LogonType::kBatch, ERROR_LOGON_FAILURE},
        {"carol", ".", "", LogonType::kBatch, ERROR_LOGON_FAILURE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.user) + "@" + row.domain + ":" + row.password);
        EXPECT_EQ(machine::LogonUser(row.user, row.domain, row.password, row.type), row.expected);
    }
    // A new password replaces the old one; other users keep theirs.
    ASSERT_EQ(machine::SetUserPassword("Alice", "changed"), ERROR_SUCCESS);
    EXPECT_EQ(machine::LogonUser("alice", ".", "s3cret!", LogonType::kBatch), ERROR_LOGON_FAILURE);
    EXPECT_EQ(machine::LogonUser("alice", ".", "changed", LogonType::kBatch), ERROR_SUCCESS);
    EXPECT_EQ(machine::LogonUser("bob", ".", "other", LogonType::kBatch), ERROR_SUCCESS);
    EXPECT_EQ(machine::SetUserPassword("a=b", "x"), ERROR_INVALID_ACCOUNT_NAME);
    EXPECT_EQ(machine::SetUserPassword("", "x"), ERROR_INVALID_ACCOUNT_NAME);
    // A damaged entry refuses the logon rather than letting anyone in.
    WriteHostFile(root() + "/passwords", "alice=pbkdf2-sha256$zz$00$11\n");
    EXPECT_EQ(machine::LogonUser("alice", ".", "changed", LogonType::kBatch), ERROR_LOGON_FAILURE);
}

TEST_F(SystemTest, PrivilegesFollowElevation) {
    struct Row {
        const char* privilege;
        bool elevated;
        uint32_t expected;
    };
    const Row rows[] = {
        {"SeTcbPrivilege", true, ERROR_SUCCESS},
        {"SeAssignPrimaryTokenPrivilege", true, ERROR_SUCCESS},
        {"SeChangeNotifyPrivilege", true, ERROR_SUCCESS},
        {"SeTcbPrivilege", false, ERROR_NOT_ALL_ASSIGNED},
        {"SeAssignPrimaryTokenPrivilege", false, ERROR_NOT_ALL_ASSIGNED},
        {"SeChangeNotifyPrivilege", false, ERROR_SUCCESS},
        {"SeMadeUpPrivilege", true, ERROR_NO_SUCH_PRIVILEGE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.privilege) + (row.elevated ? " elevated" : " standard"));
        Set("elevated", row.elevated ? "1" : "0");
        EXPECT_EQ(machine::EnablePrivilege(row.privilege), row.expected);
        EXPECT_EQ(machine::HoldsPrivilege(row.privilege), row.expected == ERROR_SUCCESS);
    }
}

int FakeClock(clockid_t, struct timespec* out) {
    static const time_t kSeconds[] = {100, 4294967, 4294968, 4294968};
    static int call = 0;
    out->tv_sec = kSeconds[std::min(call++, 3)];
    out->tv_nsec = 296000000; // 4294967.296 s = 2^32 ms
    return 0;
}

TEST(SystemTick, TickCountsFromTheClockAndWraps32Bit) {
    machine::SyscallOverride<int (*)(clockid_t, struct timespec*)> clock(&Syscalls::clockGettime,
                                                                         &FakeClock);
    EXPECT_EQ(machine::GetTickCount64(), 100296u);
    EXPECT_EQ(machine::GetTickCount64(), 4294967296u);
    EXPECT_EQ(machine::GetTickCount(), 1000u); // 4294968296 ms wraps to 1000
    EXPECT_EQ(machine::GetTickCount64(), 4294968296u);
}

TEST(SystemLastError, IsKeptPerThread) {
    machine::SetLastError(ERROR_ACCESS_DENIED);
    uint32_t seenByOther = 1;
    std::thread other([&] {
        seenByOther = machine::GetLastError();
        machine::SetLastError(ERROR_FILE_NOT_FOUND);
    });
    other.join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(machine::GetLastError(), ERROR_ACCESS_DENIED);
}

} // namespace
