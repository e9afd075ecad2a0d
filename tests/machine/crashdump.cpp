#include "machine/crashdump.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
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

} // namespace
