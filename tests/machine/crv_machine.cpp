#include "machine/files.h"
#include "machine/machine.h"
#include "machine/system.h"
#include "machine/winerror.h"

#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

class CrvMachineTool : public FreshMachineTest {};

TEST_F(CrvMachineTool, InitLaysOutDriveC) {
    fs::remove_all(driveC());
    fs::remove(root() + "/machine.ini");
    machine::ReloadConfig();
    ASSERT_EQ(machine::SaveConfig([] {
                  machine::Config c = machine::DefaultConfig();
                  c.userName = "alice";
                  return c;
              }()),
              ERROR_SUCCESS);
    ToolResult r = RunTool("crv-machine", {"init"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const char* folder :
         {"Program Files", "Program Files (x86)", "ProgramData", "Windows/Tasks", "Windows/Temp",
          "Users/alice/AppData/Roaming", "Users/alice/AppData/Local", "Users/alice/Documents",
          "Users/Public/Documents"}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(fs::is_directory(driveC() + "/" + folder));
    }
    EXPECT_TRUE(HostExists(root() + "/machine.ini"));
    // Running it again keeps what is there.
    WriteHostFile(driveC() + "/Windows/Temp/keep.txt", "k");
    r = RunTool("crv-machine", {"init"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadHostFile(driveC() + "/Windows/Temp/keep.txt"), "k");
}

TEST_F(CrvMachineTool, SetInfoAndPath) {
    ToolResult r = RunTool("crv-machine", {"set", "computer-name=PC7", "user=bob", "elevated=0",
                                           "share.FS1\\Data=/srv/data"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = RunTool("crv-machine", {"info"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const char* line : {"computer-name=PC7\n", "user=bob\n", "elevated=0\n",
                             "share.FS1\\Data=/srv/data\n", "drive.C=drive_c\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
    }
    machine::ReloadConfig();
    EXPECT_EQ(machine::GetComputerName(), "PC7");
    EXPECT_NE(r.output.find("user-sid=" + machine::CurrentUserSid() + "\n"), std::string::npos);

    // A bad setting is refused whole: the good one beside it is not written either.
    r = RunTool("crv-machine", {"set", "user=carol", "elevated=maybe"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("The parameter is incorrect."), std::string::npos) << r.output;
    machine::ReloadConfig();
    EXPECT_EQ(machine::GetUserName(), "bob");

    struct Row {
        std::vector<std::string> args;
        int exitCode;
        std::string output;
    };
    const Row rows[] = {
        {{"path", "c:\\windows\\TASKS\\a.job"}, 0, driveC() + "/Windows/Tasks/a.job\n"},
        {{"path", "\\\\fs1\\data\\x"}, 0, "/srv/data/x\n"},
        {{"path", "-w", driveC() + "/Users"}, 0, "C:\\Users\n"},
        {{"path", "/etc/hosts"}, 0, "Z:\\etc\\hosts\n"},
        {{"path", "Q:\\x"}, 1, "The system cannot find the path specified. (3)"},
        {{"path", "C:\\a|b"},
         1,
         "The filename, directory name, or volume label syntax is incorrect. (123)"},
        {{"path"}, 2, "usage: crv-machine path"},
        {{"frobnicate"}, 2, "unknown command"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.back());
        r = RunTool("crv-machine", row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.output;
        if (row.exitCode == 0) {
            EXPECT_EQ(r.output, row.output);
        } else {
            EXPECT_NE(r.output.find(row.output), std::string::npos) << r.output;
        }
    }
}

TEST_F(CrvMachineTool, SetPasswordReadsStandardInput) {
    const std::string command =
        "printf 'pa ss\\n' | '" + ToolPath("crv-machine") + "' set-password alice 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256];
    std::string output;
    while (fgets(buf, sizeof buf, p) != nullptr) {
        output += buf;
    }
    int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(machine::LogonUser("alice", ".", "pa ss", machine::LogonType::kBatch), ERROR_SUCCESS);
    EXPECT_EQ(machine::LogonUser("alice", ".", "pass", machine::LogonType::kBatch),
              ERROR_LOGON_FAILURE);
    EXPECT_EQ(ReadHostFile(root() + "/passwords").find("pa ss"), std::string::npos);
}

TEST_F(CrvMachineTool, HeldFileIsProtectedUntilTheHolderEnds) {
    WriteHostFile(driveC() + "/ProgramData/app.log", "log");
    BackgroundTool holder("crv-machine", {"hold-file", "C:\\programdata\\APP.LOG"});
    ASSERT_TRUE(holder.WaitForOutput("holding")) << "holder did not start";
    EXPECT_EQ(machine::DeleteFile("C:\\ProgramData\\app.log"), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(machine::MoveFile("C:\\ProgramData\\app.log", "C:\\ProgramData\\b.log",
                                machine::MoveMode::kFailIfExists),
              ERROR_SHARING_VIOLATION);
    // Holding a missing file fails with the Windows error.
    ToolResult second = RunTool("crv-machine", {"hold-file", "C:\\ProgramData\\missing.log"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.output.find("(2)"), std::string::npos) << second.output;
    holder.Stop();
    EXPECT_EQ(machine::DeleteFile("C:\\ProgramData\\app.log"), ERROR_SUCCESS);
}

} // namespace
