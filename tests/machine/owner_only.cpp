// The machine's files that hold settings and secrets are the host user's alone, whatever the
// umask, and older ones are tightened when used.
#include "machine/machine.h"
#include "machine/profile.h"
#include "machine/registry.h"
#include "machine/system.h"
#include "machine/tasks.h"
#include "machine/winpath.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

using namespace machine;

namespace {

// Fixture that sets a 022 umask before the base SetUp, so every file the machine makes would be
// group and world readable unless the code narrows it. The old umask is put back only after the
// base TearDown.
class OwnerOnlyTest : public FreshMachineTest {
protected:
    void SetUp() override {
        m_umask = umask(022);
        FreshMachineTest::SetUp();
        // A root this process makes itself, as a new machine gets it.
        ASSERT_EQ(SetRoot(root() + "/m"), 0u);
        // Init creates the machine's first files under that wide umask.
        ASSERT_EQ(Init(), 0u);
    }
    void TearDown() override {
        CloseCurrentRegistry();
        FreshMachineTest::TearDown();
        umask(m_umask);
    }

    std::string Machine() const { return root() + "/m"; }

    // lstat reports a link's own mode rather than its target's, and -1 marks a missing path. The
    // 07777 mask keeps set-id and sticky bits, so any of them fails a 0600 comparison.
    static int Mode(const std::string& hostPath) {
        struct stat st {};
        if (lstat(hostPath.c_str(), &st) != 0)
            return -1;
        return static_cast<int>(st.st_mode & 07777);
    }

    // Uses every part of the machine that stores settings.
    void Use() {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Brand\\Settings\\Email",
                                 KEY_ALL_ACCESS, &key),
                  0u);
        ASSERT_EQ(RegSetString(key, "SMTPPassword", "secret"), 0u);
        RegCloseKey(key);
        ASSERT_EQ(WriteProfileString("BrandConverter", "Progress", "X", "10"), 0u);
        ASSERT_EQ(SetUserPassword(CurrentUserName(), "pw"), 0u);
        Task task;
        ASSERT_EQ(TaskScheduler::NewWorkItem("Brand Backup", task), 0);
        task.SetApplicationName("C:\\Program Files\\Brand\\Worker.exe");
        ASSERT_EQ(task.Save(), 0);
        Config config = CurrentConfig();
        config.sessionId = 2;
        ASSERT_EQ(SaveConfig(config), 0u);
    }

    // EXPECT rather than ASSERT, since googletest's fatal assertions only compile in functions
    // returning void.
    std::string ProfileHost() const {
        std::string host;
        EXPECT_EQ(ResolvePath(ProfileFilePath("BrandConverter"), host), 0u);
        return host;
    }
    std::string TaskHost() const {
        std::string host;
        EXPECT_EQ(ResolvePath(TaskScheduler::TaskFilePath("Brand Backup"), host), 0u);
        return host;
    }

private:
    mode_t m_umask = 0;
};

TEST_F(OwnerOnlyTest, SettingsFilesAreOwnerOnlyUnderAWideUmask) {
    // With the usual 0777 and 0666 requests, umask 022 would give 0755 and 0644; the new machine
    // folder must be 0700 and its first files 0600.
    EXPECT_EQ(Mode(Machine()), 0700);
    EXPECT_EQ(Mode(Machine() + "/machine.ini"), 0600);
    ASSERT_NE(CurrentRegistry(), nullptr);
    EXPECT_EQ(Mode(Machine() + "/registry.db"), 0600);

    Use();
    struct Row {
        const char* what;
        std::string path;
    } rows[] = {
        {"registry", Machine() + "/registry.db"},
        {"registry journal", Machine() + "/registry.db-wal"},
        {"registry index", Machine() + "/registry.db-shm"},
        {"machine.ini", Machine() + "/machine.ini"},
        {"logon data", Machine() + "/passwords"},
        {"application profile", ProfileHost()},
        {"scheduled task", TaskHost()},
    };
    // Each file that Use wrote, the registry's companion files included, must be 0600.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Mode(row.path), 0600);
    }
    // Closing the registry must not widen the database file.
    ASSERT_EQ(CloseCurrentRegistry(), 0u);
    EXPECT_EQ(Mode(Machine() + "/registry.db"), 0600);
}

// The same through the machine tool, which inherits the wide umask.
TEST_F(OwnerOnlyTest, MachineToolMakesOwnerOnlyFiles) {
    // CRV_MACHINE names the root the tool is to create.
    const std::string made = root() + "/by-tool";
    ASSERT_EQ(setenv("CRV_MACHINE", made.c_str(), 1), 0);
    ToolResult r = RunTool("crv-machine", {"init"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = RunTool("crv-machine", {"reg", "add", "HKLM\\Software\\Brand", "/v", "SMTPPassword", "/d",
                                "secret", "/f"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(SetRoot(Machine()), 0u);
    EXPECT_EQ(Mode(made), 0700);
    EXPECT_EQ(Mode(made + "/machine.ini"), 0600);
    EXPECT_EQ(Mode(made + "/registry.db"), 0600);
}

TEST_F(OwnerOnlyTest, OlderWideFilesAreTightenedOnOpen) {
    Use();
    ASSERT_EQ(CloseCurrentRegistry(), 0u);
    const std::string db = Machine() + "/registry.db";
    const std::string wal = Machine() + "/registry.db-wal";
    // A journal left by a writer that was killed, as an older machine made it.
    WriteHostFile(wal, "");
    // Every file is widened by hand, the logon data to 0666, before the machine opens them again.
    for (const std::string& path : {db, wal, Machine() + "/machine.ini", ProfileHost()})
        ASSERT_EQ(chmod(path.c_str(), 0644), 0) << path;
    ASSERT_EQ(chmod((Machine() + "/passwords").c_str(), 0666), 0);

    // Opening the registry tightens both the database and the leftover journal: 0644 becomes 0600.
    ASSERT_NE(CurrentRegistry(), nullptr);
    EXPECT_EQ(Mode(db), 0600);
    EXPECT_EQ(Mode(wal), 0600);

    std::string value;
    ASSERT_EQ(GetProfileString("BrandConverter", "Progress", "X", "", value), 0u);
    EXPECT_EQ(value, "10");
    EXPECT_EQ(Mode(ProfileHost()), 0600);

    // Picking the machine again tightens its own files.
    ForgetRoot();
    // After ForgetRoot, SetRoot picks the machine afresh, which tightens machine.ini and passwords
    // (0666 becomes 0600).
    ASSERT_EQ(SetRoot(Machine()), 0u);
    EXPECT_EQ(Mode(Machine() + "/machine.ini"), 0600);
    EXPECT_EQ(Mode(Machine() + "/passwords"), 0600);

    // Tightening only takes rights away: a file the owner may only read stays so.
    ASSERT_EQ(CloseCurrentRegistry(), 0u);
    ASSERT_EQ(chmod(db.c_str(), 0444), 0);
    ASSERT_NE(CurrentRegistry(), nullptr);
    // 0444 loses only its group and other bits and becomes 0400; the owner gains no write bit.
    EXPECT_EQ(Mode(db), 0400);
}

TEST_F(OwnerOnlyTest, ALinkIsNotFollowedWhenTightening) {
    const std::string outside = root() + "/outside.txt";
    WriteHostFile(outside, "not the machine's");
    ASSERT_EQ(chmod(outside.c_str(), 0644), 0);
    ASSERT_EQ(CloseCurrentRegistry(), 0u);
    const std::string wal = Machine() + "/registry.db-wal";
    ASSERT_EQ(symlink(outside.c_str(), wal.c_str()), 0);
    // The journal path is a link to a 0644 file outside the machine; TightenHostFile must leave
    // that file's mode alone.
    TightenHostFile(wal);
    EXPECT_EQ(Mode(outside), 0644);
    unlink(wal.c_str());
}

} // namespace
