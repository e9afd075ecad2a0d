// Page 1's logic through the scripted interface, on a fresh machine: start-up, browsing,
// folder completion and the validation of the two locations.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "machine/profile.h"
#include "support/fresh_machine.h"
#include "wizard/AboutDlg.h"
#include "wizard/CorvaneBrandConverterDlg.h"
#include "wizard/MachineWizardSystem.h"
#include "wizard/ScriptedWizardUi.h"

namespace {

// Every file and folder under a host folder, for "nothing changed" checks.
std::set<std::string> Snapshot(const std::string& hostRoot) {
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(hostRoot)) {
        entries.insert(entry.path().string() + (entry.is_directory() ? "/" : ""));
    }
    return entries;
}

class Page1Test : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        const std::string pf = driveC() + "/Program Files";
        WriteHostFile(pf + "/Old Brand/app-resources.dat", "old");
        WriteHostFile(pf + "/New Brand/app-resources.dat", "new");
        std::filesystem::create_directories(pf + "/Empty Brand");
        WriteHostFile(pf + "/Fake Brand", "a file named like a folder");
    }

    CCorvaneBrandConverterApp app;
    MachineWizardSystem system;
    ScriptedWizardUi ui;
    CCorvaneBrandConverterDlg page{app, ui, system};
};

TEST_F(Page1Test, StartUpProposesLocationsAndFocusesTheNewOne) {
    EXPECT_FALSE(page.OnInitDialog());
    EXPECT_EQ(page.ProgramFilesFolder(), "C:\\Program Files");
    EXPECT_EQ(ui.oldLocation, "C:\\Program Files\\Corvane Backup");
    EXPECT_EQ(ui.newLocation, "C:\\Program Files");
    EXPECT_TRUE(ui.newLocationFocused);
    EXPECT_TRUE(ui.messages.empty());
}

// A machine that cannot name its Program Files folder.
class NoProgramFiles : public MachineWizardSystem {
public:
    std::string ProgramFilesFolder() override { return ""; }
};

TEST_F(Page1Test, StartUpFallsBackWhenProgramFilesIsUnknown) {
    NoProgramFiles bare;
    CCorvaneBrandConverterDlg other(app, ui, bare);
    other.OnInitDialog();
    EXPECT_EQ(ui.oldLocation, "C:\\Program Files\\Corvane Backup");
    EXPECT_EQ(ui.newLocation, "C:\\Program Files");
}

TEST_F(Page1Test, ValidationStepsInOrder) {
    const std::string pf = "C:\\Program Files\\";
    const std::string oldOk = pf + "Old Brand", newOk = pf + "New Brand";
    struct Row {
        const char* what;
        std::string oldText, newText;
        const char* message; // null: the conversion run was reached
        std::string oldDir, newDir;
    } rows[] = {
        {"both empty", "", "", page1::kOldMissing, "", ""},
        {"old empty", "", newOk, page1::kOldMissing, "", newOk},
        {"old missing", pf + "Nowhere", newOk, page1::kOldMissing, pf + "Nowhere", newOk},
        {"old missing, new empty", pf + "Nowhere", "", page1::kOldMissing, pf + "Nowhere", ""},
        {"old is a file named like a folder", pf + "Fake Brand", newOk, page1::kOldNotInstalled,
         pf + "Fake Brand", newOk},
        {"old without resource file", pf + "Empty Brand", newOk, page1::kOldNotInstalled,
         pf + "Empty Brand", newOk},
        {"new empty", oldOk, "", page1::kNewMissing, oldOk, ""},
        {"new missing", oldOk, pf + "Nowhere", page1::kNewMissing, oldOk, pf + "Nowhere"},
        {"new is a file named like a folder", oldOk, pf + "Fake Brand", page1::kNewNotInstalled,
         oldOk, pf + "Fake Brand"},
        {"new without resource file", oldOk, pf + "Empty Brand", page1::kNewNotInstalled, oldOk,
         pf + "Empty Brand"},
        {"same folder", oldOk, oldOk, page1::kSameLocation, oldOk, oldOk},
        {"differ in case only", oldOk, "c:\\PROGRAM FILES\\old brand", page1::kSameLocation, oldOk,
         "c:\\PROGRAM FILES\\old brand"},
        {"differ by one trailing backslash", oldOk + "\\", oldOk, page1::kSameLocation, oldOk,
         oldOk},
        {"both with one trailing backslash", oldOk + "\\", "C:\\program files\\old brand\\",
         page1::kSameLocation, oldOk, "C:\\program files\\old brand"},
        {"two trailing backslashes keep one", oldOk + "\\\\", oldOk, nullptr, oldOk + "\\", oldOk},
        {"trailing dot component is another text", oldOk + "\\.", oldOk, nullptr, oldOk + "\\.",
         oldOk},
        {"valid", oldOk, newOk, nullptr, oldOk, newOk},
        {"valid, typed in other case", "c:\\program files\\OLD BRAND\\", newOk, nullptr,
         "c:\\program files\\OLD BRAND", newOk},
    };
    const std::set<std::string> before = Snapshot(root());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ui.messages.clear();
        ui.oldLocation = row.oldText;
        ui.newLocation = row.newText;
        ConvertResult result = page.OnConvert();
        EXPECT_EQ(result, row.message ? ConvertResult::kRejected : ConvertResult::kConverted);
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].text, row.message ? row.message : kConversionNotAvailableMessage);
        EXPECT_EQ(ui.messages[0].style, MB_OK);
        EXPECT_FALSE(ui.messages[0].custom);
        EXPECT_EQ(app.m_oldBrandDir, row.oldDir);
        EXPECT_EQ(app.m_newBrandDir, row.newDir);
        EXPECT_EQ(page.OldLocation(), row.oldText);
        EXPECT_EQ(page.NewLocation(), row.newText);
        if (!row.message) {
            EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kNotAvailable);
        }
        EXPECT_TRUE(ui.pageEnabled);
        EXPECT_FALSE(ui.pageHidden);
    }
    EXPECT_EQ(Snapshot(root()), before);
}

TEST_F(Page1Test, MissingResourceFileIsFoundAfterRemoval) {
    std::filesystem::remove(driveC() + "/Program Files/New Brand/app-resources.dat");
    ui.oldLocation = "C:\\Program Files\\Old Brand";
    ui.newLocation = "C:\\Program Files\\New Brand";
    EXPECT_EQ(page.OnConvert(), ConvertResult::kRejected);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, page1::kNewNotInstalled);
}

TEST_F(Page1Test, BrowseReplacesTheFieldOnlyWhenConfirmed) {
    page.OnInitDialog();
    ui.oldLocation = "C:\\typed by hand";
    ui.browseAnswers = {std::string("C:\\Program Files\\Old Brand"), std::nullopt};
    page.OnBrowseOldBrand();
    page.OnBrowseNewBrand();
    ASSERT_EQ(ui.browseRequests.size(), 2u);
    EXPECT_EQ(ui.browseRequests[0].prompt, page1::kBrowseOldPrompt);
    EXPECT_EQ(ui.browseRequests[0].initialFolder, "C:\\typed by hand");
    EXPECT_EQ(ui.browseRequests[1].prompt, page1::kBrowseNewPrompt);
    EXPECT_EQ(ui.browseRequests[1].initialFolder, "C:\\Program Files");
    EXPECT_EQ(ui.oldLocation, "C:\\Program Files\\Old Brand");
    EXPECT_EQ(ui.newLocation, "C:\\Program Files");
}

TEST_F(Page1Test, FolderCompletionListsMatchingFoldersOnly) {
    struct Row {
        std::string typed;
        std::vector<std::string> expected;
    } rows[] = {
        {"C:\\Prog", {"C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData"}},
        {"c:\\program files\\", // files named like folders are left out
         {"c:\\program files\\Empty Brand", "c:\\program files\\New Brand",
          "c:\\program files\\Old Brand"}},
        {"C:\\Program Files\\o", {"C:\\Program Files\\Old Brand"}},
        {"C:\\Program Files\\OLD", {"C:\\Program Files\\Old Brand"}},
        {"C:\\Program Files\\Old Brand\\", {}},
        {"C:\\Nowhere\\x", {}},
        {"no backslash", {}},
        {"", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        EXPECT_EQ(FolderCompletions(system, row.typed), row.expected);
    }
}

TEST_F(Page1Test, HostAndWindowsPathsForTheFolderChooser) {
    std::string host;
    ASSERT_TRUE(system.ToHostPath("C:\\Program Files\\Old Brand", host));
    EXPECT_EQ(host, driveC() + "/Program Files/Old Brand");
    std::string windows;
    ASSERT_TRUE(system.FromHostPath(driveC() + "/Program Files/New Brand", windows));
    EXPECT_EQ(windows, "C:\\Program Files\\New Brand");
    EXPECT_FALSE(system.ToHostPath("", host));
    EXPECT_FALSE(system.FromHostPath("", windows));
}

TEST_F(Page1Test, SupportAddressIsASettingWithADefault) {
    EXPECT_EQ(SupportEmail(system), kDefaultSupportEmail);
    ASSERT_EQ(machine::WriteProfileString(MachineWizardSystem::kProfileName, "Settings",
                                          "SupportEmail", "care@brand.example"),
              0u);
    EXPECT_EQ(SupportEmail(system), "care@brand.example");
    EXPECT_EQ(page1::SupportLine("a@b.example"), "Please contact a@b.example with any questions.");
}

TEST_F(Page1Test, AboutFromThePage) {
    page.OnAbout();
    EXPECT_EQ(ui.aboutShown, 1);
    EXPECT_EQ(AboutBuildLine("80603b.R", "3.0.11"), "Build 80603b.R (Corvane Version 3.0.11)");
}

} // namespace
