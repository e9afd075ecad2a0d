#include "machine/crashdump.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <poll.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::string> List(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

TEST(CrashDump, FileNameFollowsTheProgramAndLocalTime) {
    struct tm t {};
    t.tm_year = 2008 - 1900, t.tm_mon = 5, t.tm_mday = 3, t.tm_hour = 1, t.tm_min = 3,
    t.tm_sec = 15;
    EXPECT_EQ(machine::CrashDumpFileName("conv.exe", t), "conv.exe--2008-06-03--01-03-15.dmp");
    EXPECT_EQ(machine::CrashDumpFileName("", t), "app--2008-06-03--01-03-15.dmp");
}

TEST(CrashDump, CrashingProgramLeavesItsDumpAndStillDiesOfTheSignal) {
    char folderTemplate[] = "/tmp/crv-crash-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    std::string folder = folderTemplate;

    for (int signal : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(signal);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool first = machine::InstallCrashDumpWriter(folder, "crasher.exe");
            bool second = machine::InstallCrashDumpWriter(folder, "other.exe");
            if (!first || second) {
                _exit(3);
            }
            raise(signal);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);

        std::vector<std::string> dumps = List(folder);
        ASSERT_EQ(dumps.size(), 1u);
        EXPECT_EQ(dumps[0].rfind("crasher.exe--", 0), 0u) << dumps[0];
        EXPECT_EQ(dumps[0].substr(dumps[0].size() - 4), ".dmp");
        std::ifstream in(folder + "/" + dumps[0]);
        std::stringstream content;
        content << in.rdbuf();
        EXPECT_NE(content.str().find("Signal: " + std::to_string(signal)), std::string::npos)
            << content.str();
        EXPECT_NE(content.str().find("Stack:"), std::string::npos);
        std::remove((folder + "/" + dumps[0]).c_str());
    }
    rmdir(folder.c_str());
}

class ToolCrashTest : public FreshMachineTest {};

// The tools install the writer as they start: a fatal signal while one waits leaves a dump in
// its program folder (a copy of the tool in a folder of its own, so the dump is found there).
TEST_F(ToolCrashTest, ToolsWriteADumpWhenTheyCrash) {
    WriteHostFile(driveC() + "/held.txt", "x");
    struct Row {
        const char* tool;
        std::vector<std::string> args;
        int signal;
    } rows[] = {
        {"crv-machine", {"hold-file", "C:\\held.txt"}, SIGSEGV},
        {"crv-brand", {"hold-mailslots", "\\\\.\\mailslot\\crash\\test"}, SIGABRT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tool);
        const std::string folder = root() + "/bin-" + row.tool;
        std::filesystem::create_directories(folder);
        const std::string program = folder + "/" + row.tool;
        std::filesystem::copy_file(ToolPath(row.tool), program);

        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<char*> argv = {const_cast<char*>(program.c_str())};
            for (const std::string& arg : row.args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string output;
        char buf[256];
        pollfd waitFor{out[0], POLLIN, 0};
        while (output.find("holding") == std::string::npos && poll(&waitFor, 1, 20000) > 0) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            output.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        EXPECT_NE(output.find("holding"), std::string::npos) << output;
        kill(child, row.signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), row.signal) << "still ends of the signal";

        std::vector<std::string> dumps;
        for (const std::string& name : List(folder)) {
            if (name != row.tool) {
                dumps.push_back(name);
            }
        }
        ASSERT_EQ(dumps.size(), 1u);
        EXPECT_EQ(dumps[0].rfind(std::string(row.tool) + "--", 0), 0u) << dumps[0];
        std::ifstream in(folder + "/" + dumps[0]);
        std::stringstream content;
        content << in.rdbuf();
        EXPECT_NE(content.str().find("Signal: " + std::to_string(row.signal)), std::string::npos)
            << content.str();
    }
}

} // namespace
