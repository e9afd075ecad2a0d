#include "machine/services.h"
#include "machine/tasks.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

class ProgramsToolTest : public FreshMachineTest {};

TEST_F(ProgramsToolTest, SecondHoldOfAMailslotFailsInAnyCase) {
    BackgroundTool holder("crv-machine", {"mailslot", "hold", "\\\\.\\mailslot\\admin\\Crv_GUI"});
    ASSERT_TRUE(holder.WaitForOutput("holding"));
    ToolResult second =
        RunTool("crv-machine", {"mailslot", "hold", "\\\\.\\MAILSLOT\\Admin\\crv_gui"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.output.find("(183)"), std::string::npos) << second.output;

    holder.Stop();
    BackgroundTool after("crv-machine", {"mailslot", "hold", "\\\\.\\mailslot\\admin\\Crv_GUI"});
    EXPECT_TRUE(after.WaitForOutput("holding"));

    ToolResult bad = RunTool("crv-machine", {"mailslot", "hold", "\\\\.\\mailslot\\a|b"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.output.find("(123)"), std::string::npos) << bad.output;
}

TEST_F(ProgramsToolTest, ServicesAndTasksShowWhatWasCreated) {
    std::string program = driveC() + "/Svc/svc.exe";
    WriteHostFile(program, "#!/bin/sh\nexec sleep 600\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    machine::SC_HANDLE scm(nullptr, nullptr), service(nullptr, nullptr);
    ASSERT_EQ(machine::OpenSCManager(SC_MANAGER_ALL_ACCESS, scm), 0u);
    ASSERT_EQ(machine::CreateService(scm, "BrandSup", "Brand Supervisor", SERVICE_ALL_ACCESS, 0x110,
                                     2, 0, "\"C:\\Svc\\svc.exe\" --service", "", nullptr, service),
              0u);
    machine::Task task;
    ASSERT_EQ(machine::TaskScheduler::NewWorkItem("Brand Backup", task), 0);
    task.SetApplicationName("C:\\Svc\\worker.exe");
    ASSERT_EQ(task.Save(), 0);

    ToolResult list = RunTool("crv-machine", {"services", "list"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_NE(list.output.find("STOPPED        BrandSup"), std::string::npos) << list.output;

    ToolResult start = RunTool("crv-machine", {"services", "start", "brandsup"});
    EXPECT_EQ(start.exitCode, 0) << start.output;
    ToolResult show = RunTool("crv-machine", {"services", "show", "BrandSup"});
    EXPECT_NE(show.output.find("RUNNING"), std::string::npos) << show.output;
    EXPECT_NE(show.output.find("BINARY_PATH_NAME   : \"C:\\Svc\\svc.exe\" --service"),
              std::string::npos);
    ToolResult stop = RunTool("crv-machine", {"services", "stop", "BrandSup"});
    EXPECT_EQ(stop.exitCode, 0) << stop.output;
    EXPECT_NE(stop.output.find("STOPPED"), std::string::npos);
    EXPECT_EQ(RunTool("crv-machine", {"services", "show", "Nope"}).exitCode, 1);

    ToolResult tasks = RunTool("crv-machine", {"tasks", "list"});
    EXPECT_EQ(tasks.output, "Brand Backup\n");
    ToolResult showTask = RunTool("crv-machine", {"tasks", "show", "brand backup"});
    EXPECT_NE(showTask.output.find("Application=C:\\Svc\\worker.exe"), std::string::npos)
        << showTask.output;
    EXPECT_EQ(RunTool("crv-machine", {"tasks", "delete", "Brand Backup"}).exitCode, 0);
    EXPECT_EQ(RunTool("crv-machine", {"tasks", "delete", "Brand Backup"}).exitCode, 1);
}

TEST_F(ProgramsToolTest, StartPassesEachArgumentAsGiven) {
    const std::string program = driveC() + "/Tools/echo.exe";
    WriteHostFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$0.tmp\"; "
                           "done\n/bin/mv \"$0.tmp\" \"$0.out\"\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::vector<std::string> arguments = {
        "a\"b c", "second", "", "trail\\", "sp ace\\", "x \\\"y", "tab\there", "\"",
    };
    std::vector<std::string> command = {"start", "C:\\Tools\\echo.exe"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const ToolResult started = RunTool("crv-machine", command);
    ASSERT_EQ(started.exitCode, 0) << started.output;

    std::string expected;
    for (const std::string& argument : arguments) {
        expected += "[" + argument + "]\n";
    }
    // The program runs detached: wait for what it wrote.
    for (int i = 0; i < 1000 && !HostExists(program + ".out"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ReadHostFile(program + ".out"), expected);
}

TEST_F(ProgramsToolTest, ShowEscapesControlBytesOfStoredNames) {
    using namespace std::string_literals;
    machine::SC_HANDLE scm(nullptr, nullptr), service(nullptr, nullptr);
    ASSERT_EQ(machine::OpenSCManager(SC_MANAGER_ALL_ACCESS, scm), 0u);
    ASSERT_EQ(machine::CreateService(scm, "BrandSup", "Brand\x1b]0;owned\x07Sup",
                                     SERVICE_ALL_ACCESS, 0x10, 3, 0, "C:\\Svc\\svc.exe \x1b[2J", "",
                                     nullptr, service),
              0u);
    machine::Task task;
    ASSERT_EQ(machine::TaskScheduler::NewWorkItem("Brand Backup", task), 0);
    task.SetApplicationName("C:\\Svc\\worker.exe");
    task.SetComment("a\x1b[2J\0b\x9b"s);
    ASSERT_EQ(task.Save(), 0);

    struct Row {
        std::vector<std::string> args;
        std::string expected;
    } rows[] = {
        {{"services", "show", "BrandSup"}, "DISPLAY_NAME       : Brand\\x1B]0;owned\\x07Sup\n"},
        {{"services", "show", "BrandSup"}, "BINARY_PATH_NAME   : C:\\Svc\\svc.exe \\x1B[2J\n"},
        // The whole comment, past the NUL inside it.
        {{"tasks", "show", "Brand Backup"}, "Comment=a\\x1B[2J\\x00b\\x9B\n"},
        {{"tasks", "show", "Brand Backup"}, "MaxRunTimeMs=0\n"},
        {{"services", "show", "No\x1b[2JSuch"}, "services show No\\x1B[2JSuch:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        const ToolResult r = RunTool("crv-machine", row.args);
        EXPECT_NE(r.output.find(row.expected), std::string::npos) << r.output;
        for (const char c : r.output) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7f && byte < 0x80))
                << "raw byte " << int(byte) << " in " << r.output;
        }
    }
}

} // namespace
