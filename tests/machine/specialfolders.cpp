#include "machine/machine.h"
#include "machine/profile.h"
#include "machine/specialfolders.h"
#include "machine/winerror.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

namespace {

class SpecialFoldersTest : public FreshMachineTest {
protected:
    void SetVersion(uint32_t major, uint32_t minor) {
        machine::Config config = machine::CurrentConfig();
        config.versionMajor = major;
        config.versionMinor = minor;
        config.userName = "alice";
        ASSERT_EQ(machine::SaveConfig(config), ERROR_SUCCESS);
    }
};

struct FolderRow {
    int csidl;
    const char* modern;
    const char* legacy;
};

const FolderRow kFolders[] = {
    {38, "C:\\Program Files", "C:\\Program Files"},
    {36, "C:\\Windows", "C:\\WINDOWS"},
    {26, "C:\\Users\\alice\\AppData\\Roaming",
     "C:\\Documents and Settings\\alice\\Application Data"},
    {28, "C:\\Users\\alice\\AppData\\Local",
     "C:\\Documents and Settings\\alice\\Local Settings\\Application Data"},
    {35, "C:\\ProgramData", "C:\\Documents and Settings\\All Users\\Application Data"},
    {46, "C:\\Users\\Public\\Documents", "C:\\Documents and Settings\\All Users\\Documents"},
    {33, "C:\\Users\\alice\\AppData\\Local\\Microsoft\\Windows\\INetCookies",
     "C:\\Documents and Settings\\alice\\Cookies"},
    {32, "C:\\Users\\alice\\AppData\\Local\\Microsoft\\Windows\\INetCache",
     "C:\\Documents and Settings\\alice\\Local Settings\\Temporary Internet Files"},
    {59, "C:\\Users\\alice\\AppData\\Local\\Microsoft\\Windows\\Burn\\Burn",
     "C:\\Documents and Settings\\alice\\Local Settings\\Application Data\\Microsoft\\CD Burning"},
    {8, "C:\\Users\\alice\\AppData\\Roaming\\Microsoft\\Windows\\Recent",
     "C:\\Documents and Settings\\alice\\Recent"},
    {40, "C:\\Users\\alice", "C:\\Documents and Settings\\alice"},
};

TEST_F(SpecialFoldersTest, ModernLayout) {
    SetVersion(10, 0);
    for (const FolderRow& row : kFolders) {
        SCOPED_TRACE(row.csidl);
        std::string path;
        ASSERT_EQ(machine::GetSpecialFolderPath(row.csidl, path), ERROR_SUCCESS);
        EXPECT_EQ(path, row.modern);
    }
    EXPECT_EQ(machine::GetTempFolderPath(), "C:\\Users\\alice\\AppData\\Local\\Temp");
}

TEST_F(SpecialFoldersTest, WindowsXpLayout) {
    SetVersion(5, 1);
    EXPECT_TRUE(machine::UsesLegacyProfileLayout());
    for (const FolderRow& row : kFolders) {
        SCOPED_TRACE(row.csidl);
        std::string path;
        ASSERT_EQ(machine::GetSpecialFolderPath(row.csidl, path), ERROR_SUCCESS);
        EXPECT_EQ(path, row.legacy);
    }
    EXPECT_EQ(machine::GetTempFolderPath(),
              "C:\\Documents and Settings\\alice\\Local Settings\\Temp");
}

TEST_F(SpecialFoldersTest, UnknownIdIsRefused) {
    std::string path = "unchanged";
    EXPECT_EQ(machine::GetSpecialFolderPath(9999, path), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(path, "unchanged");
}

class ProfileTest : public FreshMachineTest {};

TEST_F(ProfileTest, MissingFileGivesDefaults) {
    std::string value;
    EXPECT_EQ(machine::GetProfileString("Conv", "Settings", "X", "dflt", value), ERROR_SUCCESS);
    EXPECT_EQ(value, "dflt");
    EXPECT_EQ(machine::GetProfileInt("Conv", "Settings", "X", -7), -7);
}

TEST_F(ProfileTest, WriteThenReadWithoutRegardToCase) {
    ASSERT_EQ(machine::WriteProfileInt("Conv", "Settings", "X", 120), ERROR_SUCCESS);
    ASSERT_EQ(machine::WriteProfileInt("Conv", "Settings", "Y", -45), ERROR_SUCCESS);
    ASSERT_EQ(machine::WriteProfileString("Conv", "Other", "Name", "a = b"), ERROR_SUCCESS);
    ASSERT_EQ(machine::WriteProfileInt("Conv", "SETTINGS", "x", 121), ERROR_SUCCESS);

    EXPECT_EQ(machine::GetProfileInt("Conv", "settings", "X", 0), 121);
    EXPECT_EQ(machine::GetProfileInt("Conv", "Settings", "y", 0), -45);
    std::string value;
    EXPECT_EQ(machine::GetProfileString("Conv", "other", "NAME", "", value), ERROR_SUCCESS);
    EXPECT_EQ(value, "a = b");

    // The file lives in the Windows folder and keeps the first spelling of section and key.
    std::string content = ReadHostFile(driveC() + "/Windows/Conv.ini");
    EXPECT_NE(content.find("[Settings]\r\nX=121\r\nY=-45\r\n"), std::string::npos) << content;
}

TEST_F(ProfileTest, IntegerParsingAsWindowsDoes) {
    struct Row {
        const char* stored;
        int expected;
    } rows[] = {{"42", 42}, {"42abc", 42}, {"-3", -3}, {"abc", 99}, {"", 99}, {"  17", 17}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        ASSERT_EQ(machine::WriteProfileString("Conv", "S", "K", row.stored), ERROR_SUCCESS);
        EXPECT_EQ(machine::GetProfileInt("Conv", "S", "K", 99), row.expected);
    }
}

TEST_F(ProfileTest, RefusesTextsThatWouldBreakTheFile) {
    EXPECT_EQ(machine::WriteProfileString("Conv", "S", "K=1", "v"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(machine::WriteProfileString("Conv", "S]", "K", "v"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(machine::WriteProfileString("Conv", "S", "K", "line\nbreak"),
              ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(HostExists(driveC() + "/Windows/Conv.ini"));
}

} // namespace
