#include "machine/process.h"
#include "machine/registry.h"
#include "machine/shell.h"
#include "machine/winerror.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace {

using machine::ShellExecute;

class ShellTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        // The program writes its arguments and working folder, so the test can see them.
        WriteProgram("Tools/echo.exe", "#!/bin/sh\npwd > \"$0.tmp\"; for a in \"$@\"; do printf "
                                       "'[%s]\\n' \"$a\" >> \"$0.tmp\"; done\n"
                                       "/bin/mv \"$0.tmp\" \"$0.out\"\n");
        WriteHostFile(driveC() + "/Tools/plain.exe", "not a program");
        WriteHostFile(driveC() + "/Docs/readme.txt", "text");
        WriteHostFile(driveC() + "/Docs/notes.xyz", "text");
    }
    void WriteProgram(const std::string& relative, const std::string& script) {
        std::string path = driveC() + "/" + relative;
        WriteHostFile(path, script);
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    // Waits for a detached program's output file.
    std::string WaitForFile(const std::string& hostPath) {
        for (int i = 0; i < 1000; ++i) {
            if (HostExists(hostPath)) {
                return ReadHostFile(hostPath);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
};

TEST_F(ShellTest, StartsProgramWithParametersAndWorkingFolder) {
    uint32_t result =
        ShellExecute("open", "C:\\tools\\ECHO.exe", "one \"two words\" C:\\x\\", "C:\\Docs", 1);
    EXPECT_GT(result, 32u);
    std::string out = WaitForFile(driveC() + "/Tools/echo.exe.out");
    EXPECT_EQ(out, driveC() + "/Docs\n[one]\n[two words]\n[C:\\x\\]\n");
}

// Arguments that a naive quoting gets wrong under the Windows splitting rules.
const std::vector<std::string> kAwkwardArguments = {
    "",
    "plain",
    "two words",
    "a\"b c",
    "\"",
    "\"\"",
    "trail\\",
    "trail\\\\",
    "sp ace\\",
    "sp ace\\\\",
    "\\\"",
    "a\\\\\"b",
    "tab\there",
    "C:\\x\\",
    "C:\\Pro gram Files\\",
    "new\nline",
    "\\\\server\\share",
    " ",
    "\t",
    "a\\b c",
    "''",
    "end\"",
};

TEST(CommandLineQuoting, QuotesOnlyWhatNeedsItAndSplitsBackExactly) {
    struct Row {
        const char* argument;
        const char* quoted;
    } rows[] = {
        {"plain", "plain"},
        {"C:\\x\\", "C:\\x\\"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"a\"b c", "\"a\\\"b c\""},
        {"a\"b", "\"a\\\"b\""},
        {"sp ace\\", "\"sp ace\\\\\""},
        {"x \\\"y", "\"x \\\\\\\"y\""},
        {"tab\there", "\"tab\there\""},
        {"a\\b c", "\"a\\b c\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.argument);
        EXPECT_EQ(machine::QuoteCommandLineArgument(row.argument), row.quoted);
    }
    for (const std::string& argument : kAwkwardArguments) {
        SCOPED_TRACE("[" + argument + "]");
        EXPECT_EQ(machine::SplitCommandLine(machine::QuoteCommandLineArgument(argument)),
                  std::vector<std::string>{argument});
        // Next to others, nothing runs into its neighbours.
        const std::vector<std::string> three = {argument, argument, "next"};
        EXPECT_EQ(machine::SplitCommandLine(machine::JoinCommandLine(three)), three);
    }
    EXPECT_EQ(machine::SplitCommandLine(machine::JoinCommandLine(kAwkwardArguments)),
              kAwkwardArguments);
    EXPECT_EQ(machine::JoinCommandLine({}), "");
}

TEST_F(ShellTest, JoinedParametersReachTheProgramAsGiven) {
    EXPECT_GT(ShellExecute("open", "C:\\Tools\\echo.exe",
                           machine::JoinCommandLine(kAwkwardArguments), "C:\\Docs", 1),
              32u);
    std::string expected = driveC() + "/Docs\n";
    for (const std::string& argument : kAwkwardArguments) {
        expected += "[" + argument + "]\n";
    }
    EXPECT_EQ(WaitForFile(driveC() + "/Tools/echo.exe.out"), expected);
}

TEST_F(ShellTest, ResultsOfTheWindowsShell) {
    struct Row {
        const char* verb;
        const char* file;
        const char* directory;
        uint32_t expected;
    } rows[] = {
        {"open", "C:\\Tools\\missing.exe", "", ERROR_FILE_NOT_FOUND},
        {"open", "C:\\NoFolder\\missing.exe", "", ERROR_PATH_NOT_FOUND},
        {"open", "C:\\Tools\\echo.exe", "C:\\NoFolder", ERROR_PATH_NOT_FOUND},
        {"open", "C:\\Tools\\plain.exe", "", ERROR_ACCESS_DENIED},
        {"open", "C:\\Docs\\notes.xyz", "", machine::SE_ERR_NOASSOC},
        {"print", "C:\\Tools\\echo.exe", "", machine::SE_ERR_NOASSOC},
        {"", "", "", ERROR_FILE_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.verb) + " " + row.file);
        EXPECT_EQ(ShellExecute(row.verb, row.file, "", row.directory, 1), row.expected);
    }
}

TEST_F(ShellTest, DocumentsRunThroughTheirAssociation) {
    using namespace machine;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, ".txt", KEY_SET_VALUE, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(key, "", "txtfile"), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(
        RegCreateKeyEx(HKEY_CLASSES_ROOT, "txtfile\\shell\\open\\command", KEY_SET_VALUE, &key),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(key, "", "\"C:\\Tools\\echo.exe\" /view \"%1\""), ERROR_SUCCESS);
    RegCloseKey(key);

    EXPECT_GT(ShellExecute("", "C:\\Docs\\readme.txt", "", "", 1), 32u);
    std::string out = WaitForFile(driveC() + "/Tools/echo.exe.out");
    EXPECT_NE(out.find("[/view]\n[C:\\Docs\\readme.txt]\n"), std::string::npos)
        << "[" << out << "]";
}

TEST_F(ShellTest, WebAddressesNeedTheHostOpener) {
    // With no opener on the path there is no handler.
    const char* saved = std::getenv("PATH");
    std::string previous = saved ? saved : "";
    setenv("PATH", (root() + "/empty-bin").c_str(), 1);
    EXPECT_TRUE(machine::IsShellUrl("mailto:support@example.com"));
    EXPECT_TRUE(machine::IsShellUrl("HTTPS://example.com"));
    EXPECT_FALSE(machine::IsShellUrl("C:\\mailto"));
    EXPECT_EQ(ShellExecute("open", "mailto:support@example.com", "", "", 1),
              machine::SE_ERR_NOASSOC);

    // A stand-in opener receives the address.
    WriteHostFile(root() + "/bin/xdg-open", "#!/bin/sh\necho \"$1\" > \"${0%/*}/opened\"\n");
    ASSERT_EQ(chmod((root() + "/bin/xdg-open").c_str(), 0755), 0);
    setenv("PATH", (root() + "/bin").c_str(), 1);
    EXPECT_GT(ShellExecute("open", "https://example.com/help", "", "", 1), 32u);
    EXPECT_EQ(WaitForFile(root() + "/bin/opened"), "https://example.com/help\n");
    setenv("PATH", previous.c_str(), 1);
}

} // namespace
