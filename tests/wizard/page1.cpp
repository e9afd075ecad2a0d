// Page 1's logic through the scripted interface, on a fresh machine: start-up, browsing,
// folder completion and the validation of the two locations.

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <set>

#include "machine/machine.h"
#include "machine/profile.h"
#include "platform/WbxAutoComplete.h"
#include "support/fresh_machine.h"
#include "wizard/About.h"
#include "wizard/CorvaneBrandConverterDlg.h"
#include "wizard/MachineWizardSystem.h"
#include "support/doubles/ScriptedWizardUi.h"

namespace {

// Every file and folder under a host folder, for "nothing changed" checks.
std::set<std::string> Snapshot(const std::string& hostRoot) {
    // Directories get a trailing "/" so that a folder replaced by a file of the same name counts
    // as a change.
    std::set<std::string> entries;
    // Without an error_code argument the iterator throws std::filesystem::filesystem_error when it
    // cannot read a folder, which fails the test instead of giving a partial snapshot.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(hostRoot)) {
        entries.insert(entry.path().string() + (entry.is_directory() ? "/" : ""));
    }
    return entries;
}

// Each test starts from a fresh machine with four Program Files entries: two installed brands, a
// folder without the resource file, and a plain file named like a folder.
class Page1Test : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        // driveC() is the host folder behind drive C, so this folder is what the page sees as
        // "C:\Program Files".
        const std::string pf = driveC() + "/Program Files";
        WriteHostFile(pf + "/Old Brand/app-resources.dat", "old");
        WriteHostFile(pf + "/New Brand/app-resources.dat", "new");
        std::filesystem::create_directories(pf + "/Empty Brand");
        // A plain file in place of a folder, so validation has to check that the location is a
        // directory, not only that the name exists.
        WriteHostFile(pf + "/Fake Brand", "a file named like a folder");
    }

    CCorvaneBrandConverterApp app;
    MachineWizardSystem system;
    ScriptedWizardUi ui;
    // The page holds app, ui and system, which are declared above it and are therefore constructed
    // first; moving this member above them would hand the page unconstructed objects.
    CCorvaneBrandConverterDlg page{app, ui, system};
};

TEST_F(Page1Test, StartUpProposesLocationsAndFocusesTheNewOne) {
    // The false result agrees with the page having put focus on the new location itself, as
    // checked below.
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
    // An empty name stands for a machine without an answer; the test below expects the same
    // proposals as a normal start.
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
    // This reaches Old Brand through drive Z onto the host root. For example, a root of "/tmp/m"
    // gives "Z:\tmp\m\drive_c\Program Files\Old Brand" once the slashes are turned.
    std::string viaHost = "Z:" + root() + "/drive_c/Program Files/Old Brand";
    std::replace(viaHost.begin(), viaHost.end(), '/', '\\');
    // oldDir and newDir are what the app must store afterwards. One trailing backslash is dropped
    // ("Fake Brand\" becomes "Fake Brand"), two keep one, and a trailing "\." stays as typed.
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
        {"old is a file, typed with a backslash", pf + "Fake Brand\\", newOk,
         page1::kOldNotInstalled, pf + "Fake Brand", newOk},
        {"old checked before new is looked at", pf + "Empty Brand", "", page1::kOldNotInstalled,
         pf + "Empty Brand", ""},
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
        {"two trailing backslashes keep one", oldOk + "\\\\", oldOk, page1::kSameLocation,
         oldOk + "\\", oldOk},
        // One folder under another spelling is still one folder.
        {"trailing dot component", oldOk + "\\.", oldOk, page1::kSameLocation, oldOk + "\\.",
         oldOk},
        {"same folder through the host drive", oldOk, viaHost, page1::kSameLocation, oldOk,
         viaHost},
        {"valid", oldOk, newOk, nullptr, oldOk, newOk},
        {"valid, typed in other case", "c:\\program files\\OLD BRAND\\", newOk, nullptr,
         "c:\\program files\\OLD BRAND", newOk},
    };
    // Neither validation nor the failed run may write anywhere, so the whole machine is compared
    // after the last row.
    const std::set<std::string> before = Snapshot(root());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ui.messages.clear();
        // Left over from an earlier attempt: every attempt starts from empty tables.
        app.m_oldBrandStrings["gen-internal-brand-name"] = "Earlier";
        app.m_newBrandStrings["gen-internal-brand-name"] = "Earlier";
        ui.oldLocation = row.oldText;
        ui.newLocation = row.newText;
        ConvertResult result = page.OnConvert();
        // A row without a message must get past validation and into the conversion run.
        EXPECT_EQ(result, row.message ? ConvertResult::kRejected : ConvertResult::kConverted);
        // Each attempt shows exactly one message: the rejection, or the run's own failure.
        ASSERT_EQ(ui.messages.size(), 1u);
        if (row.message) {
            EXPECT_EQ(ui.messages[0].text, row.message);
        } else {
            // The run took over and stopped at the first brand file, which holds no brand.
            EXPECT_EQ(ui.messages[0].text.rfind(
                          "Failed to decode branding information for old brand:\n\n", 0),
                      0u)
                << ui.messages[0].text;
        }
        // Rejections and the run's failure both use a plain OK box.
        EXPECT_EQ(ui.messages[0].style, MB_OK);
        EXPECT_FALSE(ui.messages[0].custom);
        EXPECT_EQ(app.m_oldBrandDir, row.oldDir);
        EXPECT_EQ(app.m_newBrandDir, row.newDir);
        EXPECT_EQ(app.m_oldBrandStrings.GetCount(), 0u);
        EXPECT_EQ(app.m_newBrandStrings.GetCount(), 0u);
        // The page keeps the text as typed, while the app holds the trimmed form.
        EXPECT_EQ(page.OldLocation(), row.oldText);
        EXPECT_EQ(page.NewLocation(), row.newText);
        if (!row.message) {
            EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kFailed);
        }
        // After each attempt, whether rejected or run, the page is usable again.
        EXPECT_TRUE(ui.pageEnabled);
        EXPECT_FALSE(ui.pageHidden);
    }
    EXPECT_EQ(Snapshot(root()), before);
}

TEST_F(Page1Test, MissingResourceFileIsFoundAfterRemoval) {
    // The file disappears after SetUp, so the rejection shows that the check looks at the disk at
    // the time of the click.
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
    // The first answer confirms a folder for the old field; nullopt stands for a cancelled dialog,
    // so the new field keeps its start-up text.
    ui.browseAnswers = {std::string("C:\\Program Files\\Old Brand"), std::nullopt};
    page.OnBrowseOldBrand();
    page.OnBrowseNewBrand();
    ASSERT_EQ(ui.browseRequests.size(), 2u);
    EXPECT_EQ(ui.browseRequests[0].prompt, page1::kBrowseOldPrompt);
    // The dialog opens at whatever the field holds, even text typed by hand.
    EXPECT_EQ(ui.browseRequests[0].initialFolder, "C:\\typed by hand");
    EXPECT_EQ(ui.browseRequests[1].prompt, page1::kBrowseNewPrompt);
    EXPECT_EQ(ui.browseRequests[1].initialFolder, "C:\\Program Files");
    for (const auto& request : ui.browseRequests) {
        // Both requests carry the same flags.
        EXPECT_EQ(request.flags, 0x253u);
    }
    EXPECT_EQ(ui.oldLocation, "C:\\Program Files\\Old Brand");
    EXPECT_EQ(ui.newLocation, "C:\\Program Files");
}

// Completion requests that reach the shell, as (edit window, flags).
std::vector<std::pair<void*, uint32_t>> g_completionRequests;

// Stands in for the shell call: it records each request and reports success.
int32_t RecordCompletion(void* edit, uint32_t flags) {
    g_completionRequests.emplace_back(edit, flags);
    return 0;
}

TEST_F(Page1Test, StartUpAsksTheShellToCompleteFolderNamesInBothEdits) {
    struct Row {
        const char* what;
        bool shellHasIt;
    } rows[] = {{"shell with auto-completion", true}, {"shell without it", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The machine's configuration decides whether SHAutoComplete exists, and it is saved
        // before the page is built.
        machine::Config config = machine::CurrentConfig();
        if (row.shellHasIt) {
            config.absentFunctions.erase("SHAutoComplete");
        } else {
            config.absentFunctions.insert("SHAutoComplete");
        }
        ASSERT_EQ(machine::SaveConfig(config), 0u);
        g_completionRequests.clear();
        // The hook is set in both rows, so the row without the function proves that no request
        // gets through.
        WbxSetAutoCompleteHook(&RecordCompletion);
        ScriptedWizardUi fresh;
        CCorvaneBrandConverterDlg other(app, fresh, system);
        other.OnInitDialog();
        // The hook is cleared right after start-up, so nothing else in the test or later tests is
        // recorded.
        WbxSetAutoCompleteHook(nullptr);
        std::vector<std::pair<void*, uint32_t>> expected;
        if (row.shellHasIt) {
            // Two requests with the same flags are expected, the old location's edit first and
            // then the new one.
            expected = {{fresh.OldLocationEditWindow(), 0x50000020u},
                        {fresh.NewLocationEditWindow(), 0x50000020u}};
        }
        EXPECT_EQ(g_completionRequests, expected);
        // Without completion the page starts all the same.
        EXPECT_EQ(fresh.newLocation, "C:\\Program Files");
        EXPECT_TRUE(fresh.newLocationFocused);
        EXPECT_TRUE(fresh.messages.empty());
    }
}

TEST_F(Page1Test, SupportAddressIsASettingWithADefault) {
    // With no profile setting written yet, the built-in default is returned.
    EXPECT_EQ(SupportEmail(system), kDefaultSupportEmail);
    ASSERT_EQ(machine::WriteProfileString(MachineWizardSystem::kProfileName, "Settings",
                                          "SupportEmail", "care@brand.example"),
              0u);
    // A value written to the profile's Settings section takes the place of the default.
    EXPECT_EQ(SupportEmail(system), "care@brand.example");
    // SupportLine wraps any address in the fixed sentence.
    EXPECT_EQ(page1::SupportLine("a@b.example"), "Please contact a@b.example with any questions.");
}

TEST_F(Page1Test, AboutFromThePage) {
    page.OnAbout();
    EXPECT_EQ(ui.aboutShown, 1);
    // The build line is composed from its two arguments only: first the build, then the version.
    EXPECT_EQ(AboutBuildLine("80603b.R", "3.0.11"), "Build 80603b.R (Corvane Version 3.0.11)");
}

} // namespace
