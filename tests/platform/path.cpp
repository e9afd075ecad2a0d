// Network paths, volume roots, snapshot paths and special folders.
#include "platform/WbxPath.h"
#include "platform/WbxSpecialFolders.h"
#include "platform/WbxTextEncoding.h"

#include "machine/specialfolders.h"
#include "machine/system.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include "support/fresh_machine.h"

#include <gtest/gtest.h>

namespace {

TEST(WbxIsNetworkPath, TellsServerAndShareRootsFromPathsBelowThem) {
    struct Row {
        const char* path;
        bool allowSubPath;
        bool expected;
    };
    const Row rows[] = {
        {R"(\\server\share)", false, true},
        {R"(\\server\share\)", false, true},
        {R"(\\server\share\dir)", false, false},
        {R"(\\server\share\dir)", true, true},
        {R"(\\server)", false, true},
        // One trailing backslash is dropped first: "\\" is then too short, "\\\" is the bare
        // prefix.
        {R"(\\)", false, false},
        {R"(\\\)", false, true},
        {R"(\\?\UNC\server\share)", false, true},
        {R"(\\?\UNC\server\share\dir)", false, false},
        {R"(\\?\UNC\server\share\dir)", true, true},
        {R"(\\?\unc\server\share)", true, false}, // the prefix is compared exactly
        {R"(\\?\C:\x)", true, false},
        {R"(\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy3)", true, false},
        {R"(C:\x)", true, false},
        {R"(\x)", true, false},
        {"", true, false},
        {"x", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path) + (row.allowSubPath ? " sub" : " root"));
        EXPECT_EQ(WbxIsNetworkPath(std::string(row.path), row.allowSubPath), row.expected);
        EXPECT_EQ(WbxIsNetworkPath(WbxNarrowToWide(row.path), row.allowSubPath), row.expected);
    }
}

TEST(WbxGetVolumeRoot, FindsTheRootOfEveryPathShape) {
    struct Row {
        const char* path;
        const char* expected;
    };
    const Row rows[] = {
        {R"(C:\data\x)", "C:"},
        {R"(c:)", "c:"},
        {R"(\\?\C:\data)", "C:"},
        {R"(\\?\UNC\srv\sh\d)", R"(\\srv\sh)"},
        {R"(\\srv\sh\d\e)", R"(\\srv\sh)"},
        {R"(\\srv\sh)", R"(\\srv\sh)"},
        {R"(\\srv)", ""},
        {R"(\\srv\)", ""},
        {R"(\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy3\x)",
         R"(\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy3)"},
        {R"(\\?\globalroot\device\Snap7)", R"(\\?\GLOBALROOT\Device\Snap7)"},
        {R"(\\?\MySnapshot1\dir\f)", R"(\\?\MySnapshot1)"},
        {R"(\\?\Volume{1234}\dir)", ""},
        {R"(relative\path)", ""},
        {R"(\rooted)", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(WbxGetVolumeRoot(std::string(row.path)), row.expected);
        EXPECT_EQ(WbxGetVolumeRoot(WbxNarrowToWide(row.path)), WbxNarrowToWide(row.expected));
    }
}

TEST(WbxSplitSnapshotPath, SplitsOnlyPathsWhoseFirstComponentNamesASnapshot) {
    struct Row {
        const char* path;
        bool expected;
        const char* root;
        const char* rest;
    };
    const Row rows[] = {
        {R"(\\?\SnapShot12\Users\x)", true, R"(\\?\SnapShot12)", R"(\Users\x)"},
        {R"(\\?\vss-snapshot)", true, R"(\\?\vss-snapshot)", ""},
        {R"(\\?\snapshot\)", true, R"(\\?\snapshot)", R"(\)"},
        {R"(\\?\C:\snapshot\x)", false, "", ""},
        {R"(\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy3)", false, "", ""},
        {R"(\\?\snap\x)", false, "", ""},
        {R"(\\snapshot\x)", false, "", ""},
        {R"(\\?\s)", false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::string root = "unchanged";
        std::string rest = "unchanged";
        ASSERT_EQ(WbxSplitSnapshotPath(std::string(row.path), root, rest), row.expected);
        std::u16string wideRoot = u"unchanged";
        std::u16string wideRest = u"unchanged";
        ASSERT_EQ(WbxSplitSnapshotPath(WbxNarrowToWide(row.path), wideRoot, wideRest),
                  row.expected);
        if (row.expected) {
            EXPECT_EQ(root, row.root);
            EXPECT_EQ(rest, row.rest);
            EXPECT_EQ(WbxWideToNarrow(wideRoot), row.root);
            EXPECT_EQ(WbxWideToNarrow(wideRest), row.rest);
        } else {
            EXPECT_EQ(root, "unchanged");
            EXPECT_EQ(rest, "unchanged");
        }
    }
}

// Positions count characters in both forms: a character of several UTF-8 bytes before a ':' is
// one character, as in the wide form.
TEST(WbxPathForms, NarrowAndWideFormsCountCharactersAlike) {
    struct Row {
        const char* what;
        const char* path;
        bool snapshot;
        const char* snapshotRoot;
        const char* volumeRoot;
    };
    const Row rows[] = {
        {"two-byte letter before ':'", "\\\\?\\\xC3\xA9:snapshot", false, "", "\xC3\xA9:"},
        {"two-byte drive letter", "\xC3\xA9:\\dir", false, "", "\xC3\xA9:"},
        {"three-byte letter before ':'", "\\\\?\\\xE2\x82\xAC:snapshot\\x", false, "",
         "\xE2\x82\xAC:"},
        {"letter then snapshot", "\\\\?\\\xC3\xA9snapshot\\x", true, "\\\\?\\\xC3\xA9snapshot",
         "\\\\?\\\xC3\xA9snapshot"},
        // A pair of surrogates fills the fifth and sixth places: the ':' is the seventh.
        {"pair before ':'", "\\\\?\\\xF0\x9F\x98\x80:snapshot", true,
         "\\\\?\\\xF0\x9F\x98\x80:snapshot", "\\\\?\\\xF0\x9F\x98\x80:snapshot"},
        {"byte that is not UTF-8 before ':'", "\\\\?\\\xFF:snapshot", false, "", "\xFF:"},
        {"broken sequence before ':'", "\\\\?\\\xE2\x82:snapshot", false, "", "\xE2\x82:"},
        {"six characters, seven bytes", "\\\\?\\\xC3\xA9s", false, "", ""},
        {"five characters, six bytes", "\\\\?\\\xC3\xA9", false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = row.path;
        const std::u16string wide = WbxNarrowToWide(path);
        std::string root;
        std::string rest;
        std::u16string wideRoot;
        std::u16string wideRest;
        EXPECT_EQ(WbxSplitSnapshotPath(path, root, rest), row.snapshot);
        EXPECT_EQ(WbxSplitSnapshotPath(wide, wideRoot, wideRest), row.snapshot);
        if (row.snapshot) {
            EXPECT_EQ(root, row.snapshotRoot);
            EXPECT_EQ(wideRoot, WbxNarrowToWide(root));
            EXPECT_EQ(wideRest, WbxNarrowToWide(rest));
        }
        EXPECT_EQ(WbxGetVolumeRoot(path), row.volumeRoot);
        EXPECT_EQ(WbxGetVolumeRoot(wide), WbxNarrowToWide(row.volumeRoot));
    }
}

class WbxFolderPathTest : public FreshMachineTest {};

TEST_F(WbxFolderPathTest, GivesTheMachinesSpecialFoldersAndCreatesThemOnRequest) {
    for (int csidl : {machine::kCsidlProgramFiles, machine::kCsidlAppData,
                      machine::kCsidlCommonAppData, machine::kCsidlWindows}) {
        SCOPED_TRACE(csidl);
        std::string expected;
        ASSERT_EQ(machine::GetSpecialFolderPath(csidl, expected), ERROR_SUCCESS);
        EXPECT_EQ(WbxGetFolderPath(csidl), expected);
    }
    EXPECT_EQ(WbxGetFolderPath(machine::kCsidlProgramFiles), "C:\\Program Files");

    machine::SetLastError(0);
    EXPECT_EQ(WbxGetFolderPath(9999), "");
    EXPECT_EQ(machine::GetLastError(), ERROR_INVALID_PARAMETER);

    // The CD burning area is not laid out by a fresh machine.
    std::string burn;
    ASSERT_EQ(machine::GetSpecialFolderPath(machine::kCsidlCdBurnArea, burn), ERROR_SUCCESS);
    EXPECT_EQ(WbxGetFolderPath(machine::kCsidlCdBurnArea), burn);
    const std::string created = WbxGetFolderPath(machine::kCsidlCdBurnArea | kWbxFolderFlagCreate);
    EXPECT_EQ(created, burn);
    std::string host;
    ASSERT_EQ(machine::ResolvePath(burn, host), ERROR_SUCCESS);
    EXPECT_TRUE(HostExists(host));
}

TEST_F(WbxFolderPathTest, FallsBackToTheSpecialFolderLocationWithoutTheShellFolderFunction) {
    std::string appData;
    ASSERT_EQ(machine::GetSpecialFolderPath(machine::kCsidlAppData, appData), ERROR_SUCCESS);
    machine::Config config = machine::CurrentConfig();
    ASSERT_EQ(machine::SetConfigValue(config, "absent-functions", "SHGetFolderPathW"),
              ERROR_SUCCESS);
    ASSERT_EQ(machine::SaveConfig(config), ERROR_SUCCESS);
    ASSERT_FALSE(machine::IsFunctionAvailable("SHGetFolderPathW"));
    EXPECT_EQ(WbxGetFolderPath(machine::kCsidlAppData), appData);
    EXPECT_EQ(WbxGetFolderPath(machine::kCsidlProgramFiles), "C:\\Program Files");
}

} // namespace
