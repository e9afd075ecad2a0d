#include "machine/files.h"
#include "machine/machine.h"
#include "machine/registry.h"
#include "machine/system.h"
#include "machine/winerror.h"

#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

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

TEST_F(CrvMachineTool, PathsAndFailuresShowControlBytesEscaped) {
    // A name could otherwise retitle or clear the terminal it is printed on.
    ToolResult r = RunTool("crv-machine", {"path", "-w",
                                           "/tmp/a\x1b]0;owned\x07"
                                           "b"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "Z:\\tmp\\a\\x1B]0;owned\\x07b\n");
    r = RunTool("crv-machine", {"hold-file", "C:\\missing\x1b[2J\\file"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\\x1B[2J"), std::string::npos) << r.output;
    r = RunTool("crv-machine", {"no-such\x1b[2J"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
}

TEST_F(CrvMachineTool, SetRefusesControlCharactersThatWouldBreakMachineIni) {
    ASSERT_EQ(RunTool("crv-machine", {"set", "elevated=0"}).exitCode, 0);
    const std::string before = ReadHostFile(root() + "/machine.ini");
    const std::vector<std::string> args[] = {
        {"set", "user=bob\nelevated=1"},
        {"set", "drive.D=/srv\n[drives]\nC=/"},
        {"set", "domain=CORP\r"},
        {"set", "user\n[drives]\nC=/"},
    };
    for (const std::vector<std::string>& arg : args) {
        SCOPED_TRACE(arg.back());
        ToolResult r = RunTool("crv-machine", arg);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find("control characters"), std::string::npos) << r.output;
        EXPECT_EQ(ReadHostFile(root() + "/machine.ini"), before);
    }
    ToolResult info = RunTool("crv-machine", {"info"});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("elevated=0\n"), std::string::npos) << info.output;
}

TEST_F(CrvMachineTool, EveryCommandStopsOnADamagedMachineIni) {
    ASSERT_EQ(RunTool("crv-machine", {"set", "elevated=0"}).exitCode, 0);
    const std::string ini = root() + "/machine.ini";
    WriteHostFile(ini, "[machine]\nelevated=0\nthis line is not a setting\n");
    const std::vector<std::string> commands[] = {
        {"info"},
        {"init"},
        {"set", "user=bob"},
        {"path", "C:\\x"},
        {"path", "-w", "/etc"},
        {"reg", "query", "HKLM\\SOFTWARE"},
        {"services", "list"},
        {"tasks", "list"},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.front() + " " + command.back());
        ToolResult r = RunTool("crv-machine", command);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(ini + " line 3"), std::string::npos) << r.output;
    }
    EXPECT_EQ(ReadHostFile(ini), "[machine]\nelevated=0\nthis line is not a setting\n");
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

TEST_F(CrvMachineTool, HoldFileTakesAHostPathTypedByAPerson) {
    WriteHostFile(driveC() + "/ProgramData/host.log", "log");
    // From inside drive C a rooted Windows path would mean C:\\..., but a host path is meant.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((driveC() + "/Windows").c_str()), 0);
    BackgroundTool holder("crv-machine", {"hold-file", driveC() + "/ProgramData/host.log"});
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(holder.WaitForOutput("holding")) << "holder did not start";
    EXPECT_EQ(machine::DeleteFile("C:\\ProgramData\\host.log"), ERROR_SHARING_VIOLATION);
    holder.Stop();
    EXPECT_EQ(machine::DeleteFile("C:\\ProgramData\\host.log"), ERROR_SUCCESS);
}

TEST_F(CrvMachineTool, WithoutCrvMachineTheMachineLivesInTheHomeFolder) {
    const std::string home = root() + "/home";
    ASSERT_TRUE(fs::create_directory(home));
    const char* savedHome = std::getenv("HOME");
    const std::string previousHome = savedHome != nullptr ? savedHome : "";
    ASSERT_NE(std::getenv("CRV_MACHINE"), nullptr);
    const std::string previousMachine = std::getenv("CRV_MACHINE");
    setenv("HOME", home.c_str(), 1);
    unsetenv("CRV_MACHINE");
    ToolResult info = RunTool("crv-machine", {"info"});
    ToolResult init = RunTool("crv-machine", {"init"});
    ToolResult reg = RunTool("crv-machine", {"reg", "add", "HKCU\\Software\\Home", "/v", "x", "/t",
                                             "REG_DWORD", "/d", "1"});
    if (savedHome != nullptr) {
        setenv("HOME", previousHome.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    setenv("CRV_MACHINE", previousMachine.c_str(), 1);
    const std::string made = home + "/.local/share/corvane-machine";
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("root=" + made + "\n"), std::string::npos) << info.output;
    ASSERT_EQ(init.exitCode, 0) << init.output;
    EXPECT_EQ(reg.exitCode, 0) << reg.output;
    EXPECT_TRUE(fs::is_directory(made + "/drive_c/Windows/Tasks"));
    EXPECT_TRUE(HostExists(made + "/machine.ini"));
    EXPECT_TRUE(HostExists(made + "/registry.db"));
    // The test's own machine was not the one changed.
    machine::HKEY key = nullptr;
    EXPECT_EQ(machine::RegOpenKeyEx(machine::HKEY_CURRENT_USER, "Software\\Home", KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

} // namespace
