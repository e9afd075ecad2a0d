// Page 2's logic through the scripted interface, on a fresh machine with two installed brands
// and the shared state a completed conversion leaves: removing the old brand, uninstalling it,
// and leaving the page.

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <thread>

#include "machine/registry.h"
#include "page2_brands.h"
#include "platform/WbxSystemErrors.h"
#include "support/fresh_machine.h"
#include "wizard/MachineWizardSystem.h"
#include "wizard/Page2Dlg.h"
#include "support/doubles/Page2ScriptedUi.h"
#include "wizard/RemovalMarker.h"

namespace {

using page2test::kNewDir;
using page2test::kOldDir;

// Tests page 2's logic for removing the old brand, starting its uninstaller and leaving the page.
// It uses a scripted UI that records each message box, with its text and style, and returns queued
// answers in order. Page2Test works on the two installed brands that Page2Brands prepares; its
// helpers snapshot the registry and the Program Files tree, so a test can compare the whole
// machine before and after a step. RecordingShellSystem swaps the shell for one that records each
// launch and returns a preset result. kClosing is the tail that follows the code line in the
// failure messages checked here.
constexpr const char* kClosing =
    "\n\nThe destination brand is not yet useable. Please contact help@corvane.com for assistance.";

// The machine, but a shell that records what it is asked to start.
class RecordingShellSystem : public MachineWizardSystem {
public:
    // Returns the recorder in place of the machine's shell, so that launches are recorded with
    // their arguments.
    ShellStarter& Shell() override { return shell; }
    RecordingShellStarter shell;
};

class Page2Test : public page2test::Page2Brands {
protected:
    std::string Old(const std::string& relative) const {
        // Joins with a backslash, giving the Windows form of a path inside the old brand's folder.
        return std::string(kOldDir) + "\\" + relative;
    }
    // Entries of the registry that belong to the brand whose key path is given.
    static std::set<std::string> Below(const std::set<std::string>& entries,
                                       const std::string& keyPath) {
        std::set<std::string> below;
        const std::string folded = UiFoldCase(keyPath);
        for (const std::string& entry : entries) {
            if (UiFoldCase(entry).rfind(folded, 0) == 0) {
                below.insert(entry);
            }
        }
        return below;
    }
    // A snapshot of the new brand's registry entries, used to prove that page 2 never touches
    // them.
    std::set<std::string> NewBrandRegistry() const {
        return Below(page2test::RegistrySnapshot(),
                     BrandKeyPath(app.m_newStorage, app.m_newBrandStrings));
    }
    // Registry entries and file entries merged into one set. One comparison then covers both kinds
    // of state.
    std::set<std::string> Everything() {
        std::set<std::string> all = page2test::RegistrySnapshot();
        for (const std::string& entry : page2test::FileSnapshot(driveC() + "/Program Files")) {
            all.insert(entry);
        }
        return all;
    }
    // The subkeys of the old brand's key, and its values' names.
    void OldBrandKey(std::set<std::string>& subKeys, std::set<std::string>& values,
                     std::set<std::string>& categories) {
        const std::string brand = BrandKeyPath(app.m_oldStorage, app.m_oldBrandStrings);
        for (const std::string& entry : page2test::RegistrySnapshot()) {
            if (UiFoldCase(entry).rfind(UiFoldCase(brand), 0) != 0) {
                continue;
            }
            // The rest after the brand key either starts with " : ", making it a value of the
            // brand key itself, or starts with a separator and names a subkey path.
            std::string rest = entry.substr(brand.size());
            if (rest.rfind(" : ", 0) == 0) {
                values.insert(rest.substr(3, rest.find(" = ") - 3));
            } else if (!rest.empty()) {
                subKeys.insert(rest.substr(1, rest.find(" : ") == std::string::npos
                                                  ? std::string::npos
                                                  : rest.find(" : ") - 1));
                // A category is a subkey directly named after "\settings\", which is 10 characters
                // long, with no value part. For example, brand + "\Settings\Schedule" gives
                // "Schedule".
                if (UiFoldCase(rest).rfind("\\settings\\", 0) == 0 &&
                    rest.find(" : ") == std::string::npos) {
                    categories.insert(rest.substr(10));
                }
            }
        }
    }

    MachineWizardSystem system;
    ScriptedPage2Ui ui;
};

TEST_F(Page2Test, RemovesTheOldBrandAndLeavesTheNewOne) {
    // Taken before the page runs. The new brand's files and keys are compared again at the end of
    // the test.
    const std::set<std::string> newFiles = page2test::FileSnapshot(Host(kNewDir));
    const std::set<std::string> newRegistry = NewBrandRegistry();
    std::set<std::string> subKeys, values, categories;
    OldBrandKey(subKeys, values, categories);
    // A precondition: the old brand must hold more than 10 categories, or the removal would prove
    // little.
    ASSERT_GT(categories.size(), 10u) << "the old brand should hold its settings";

    CPage2Dlg page(app, ui, system);
    // One answer is queued, for the warning. The final box has only OK and takes no queued answer.
    ui.answers = {IDYES};
    EXPECT_EQ(page.OnRemoveOldSettings(), RemoveResult::kRemoved);

    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text,
              "Warning: This will remove all settings and incremental backup cache for:\n"
              "    Old Backup\n"
              "You should make sure the new brand is working before proceeding.\n"
              "Once you proceed this action cannot be undone.\n\n"
              "Are you sure you want to continue?");
    EXPECT_EQ(ui.messages[0].style, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(ui.messages[1].text,
              "All of the old settings, log files, and incremental backup cache have been "
              "removed.\nYou may now uninstall the old brand.");
    EXPECT_EQ(ui.messages[1].style, MB_OK);
    EXPECT_FALSE(ui.messages[1].custom);

    for (const char* folder :
         {"folder-cache", "folder-cache-local", "Logs", "Pass Phrase Requests", "Updater"}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(Exists(Old(folder)));
    }
    // The installation itself is the uninstaller's to remove.
    EXPECT_TRUE(Exists(Old("app-resources.dat")));
    EXPECT_TRUE(Exists(Old("unins000.exe")));
    // The note that keeps the brand from being converted again names where its settings went.
    EXPECT_TRUE(OldSettingsRemovalBegun(kOldDir));
    const std::string note = Get(Old(removal::kMarkerFile));
    const std::string body = removal::MarkerText(
        "Old Backup", app.m_newBrandStrings.GetString("ui-product-short-name", ""), kNewDir);
    EXPECT_EQ(note.substr(0, body.size()), body);
    EXPECT_EQ(note.find(removal::kInstallationLine), body.size()) << note;

    // The categories are gone; the brand key with its installed path and profile list stays.
    subKeys.clear();
    values.clear();
    categories.clear();
    OldBrandKey(subKeys, values, categories);
    // The streamed text is evaluated only when the check fails, which is exactly when the set
    // holds an entry to print.
    EXPECT_TRUE(categories.empty()) << *categories.begin();
    EXPECT_EQ(values.count("InstalledPath"), 1u);
    EXPECT_EQ(values.count("ProfileList"), 1u);

    // The old brand was the one worked on; the new brand is untouched but for the old
    // settings kept beside its own.
    EXPECT_EQ(CrvGetBrandStrings(), app.m_oldBrandStrings);
    std::set<std::string> newFilesAfter = page2test::FileSnapshot(Host(kNewDir));
    // Snapshot entries are "path=content". The exported old settings are found by file name,
    // checked, and removed from the set before the comparison.
    const auto kept =
        std::find_if(newFilesAfter.begin(), newFilesAfter.end(), [](const std::string& entry) {
            return entry.find("/Settings of OldBrand.reg=") != std::string::npos;
        });
    ASSERT_NE(kept, newFilesAfter.end());
    // The old brand's registry key, exported as UTF-16 text.
    const std::string oldKey("O\0l\0d\0 \0C\0o\0m\0p\0a\0n\0y\0", 22);
    EXPECT_NE(kept->find(oldKey), std::string::npos);
    newFilesAfter.erase(kept);
    EXPECT_EQ(newFilesAfter, newFiles);
    EXPECT_EQ(NewBrandRegistry(), newRegistry);
}

TEST_F(Page2Test, ASecondRunFindsEverythingGoneAndSucceeds) {
    CPage2Dlg page(app, ui, system);
    // Yes to the first warning, OK to the first result box, then Yes to the second warning.
    ui.answers = {IDYES, IDOK, IDYES};
    EXPECT_EQ(page.OnRemoveOldSettings(), RemoveResult::kRemoved);
    // The machine after the first run. A second run must not change it.
    const std::set<std::string> afterFirst = Everything();
    EXPECT_EQ(page.OnRemoveOldSettings(), RemoveResult::kRemoved);
    ASSERT_EQ(ui.messages.size(), 4u);
    EXPECT_EQ(ui.messages[2].text, page2::RemoveWarning(page2test::kOldShortName));
    EXPECT_EQ(ui.messages[3].text, page2::kRemoved);
    std::set<std::string> subKeys, values, categories;
    OldBrandKey(subKeys, values, categories);
    EXPECT_TRUE(categories.empty());
    // The second run writes the schedules and deletes them again; nothing else changes.
    EXPECT_EQ(Everything(), afterFirst);
}

TEST_F(Page2Test, MissingLocalCacheAndUpdaterAreNoError) {
    // Only folder-cache-local and Updater are removed before the run. The result box must still
    // report success.
    std::filesystem::remove_all(Host(Old("folder-cache-local")));
    std::filesystem::remove_all(Host(Old("Updater")));
    CPage2Dlg page(app, ui, system);
    ui.answers = {IDYES};
    EXPECT_EQ(page.OnRemoveOldSettings(), RemoveResult::kRemoved);
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[1].text, page2::kRemoved);
    for (const char* folder : {"folder-cache", "Logs", "Pass Phrase Requests"}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(Exists(Old(folder)));
    }
}

TEST_F(Page2Test, AnythingButYesAtTheWarningChangesNothing) {
    const std::set<std::string> before = Everything();
    struct Row {
        const char* what;
        int answer;
    } rows[] = {{"No", IDNO}, {"box closed", IDCANCEL}, {"box not shown", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedPage2Ui script;
        script.answers = {row.answer};
        CPage2Dlg page(app, script, system);
        EXPECT_EQ(page.OnRemoveOldSettings(), RemoveResult::kDeclined);
        ASSERT_EQ(script.messages.size(), 1u);
        EXPECT_EQ(script.messages[0].text, page2::RemoveWarning(page2test::kOldShortName));
        EXPECT_EQ(Everything(), before);
        // On refusal the brand strings stay those of the new brand, unlike a completed removal.
        EXPECT_EQ(CrvGetBrandStrings(), app.m_newBrandStrings);
    }
}

TEST_F(Page2Test, SameBrandGuardRefusesWhenAnyOneKeyIsEqual) {
    const std::set<std::string> before = Everything();
    const CrvStringTable newBrand = app.m_newBrandStrings;
    // Each row makes one key equal; the other two still differ.
    for (const char* key : {kCrvBrandInternalBrandName, kCrvBrandCompanyName, kCrvBrandRegSubkey}) {
        SCOPED_TRACE(key);
        // Restored at the start of each row, so only one key matches the old brand at a time.
        app.m_newBrandStrings = newBrand;
        app.m_newBrandStrings[key] = app.m_oldBrandStrings.GetString(key, "");
        RecordingShellSystem recording;
        ScriptedPage2Ui script;
        script.answers = {IDYES};
        CPage2Dlg page(app, script, recording);
        EXPECT_EQ(page.OnRemoveOldSettings(), RemoveResult::kSameBrand);
        EXPECT_EQ(page.OnUninstall(), UninstallResult::kSameBrand);
        // Three messages: the removal's warning, which is still asked first, and then one refusal
        // each from removal and uninstall.
        ASSERT_EQ(script.messages.size(), 3u);
        for (size_t i : {1u, 2u}) {
            EXPECT_EQ(script.messages[i].text,
                      "The old brand and the new brand are the same.\nIt is NOT safe to remove "
                      "the old settings.\n(It would probably delete the new settings because "
                      "they are the same.)");
            EXPECT_EQ(script.messages[i].style, MB_OK);
        }
        // The recording shell was never asked to launch anything, and the machine is unchanged.
        EXPECT_TRUE(recording.shell.shellCalls.empty());
        EXPECT_EQ(Everything(), before);
    }
    // Registry keys and folder names that differ only in letter case are one place, so such
    // brands are the same brand too.
    app.m_newBrandStrings = newBrand;
    // Only the letter case differs from the old brand's company name.
    app.m_newBrandStrings[kCrvBrandCompanyName] = "OLD COMPANY";
    RecordingShellSystem recording;
    CPage2Dlg page(app, ui, recording);
    EXPECT_EQ(page.OnUninstall(), UninstallResult::kSameBrand);
    // The page reads the app's strings on each call, so changing the company name after
    // construction changes the result.
    app.m_newBrandStrings[kCrvBrandCompanyName] = "OLD COMPANY 2";
    EXPECT_EQ(page.OnUninstall(), UninstallResult::kStarted);
}

TEST_F(Page2Test, MissingOldBrandFolderIsReportedByBothButtons) {
    // With the old brand's folder empty, both buttons report missing information after the
    // warning, and the shell is never called.
    app.m_oldBrandDir.clear();
    const std::set<std::string> before = Everything();
    RecordingShellSystem recording;
    CPage2Dlg page(app, ui, recording);
    ui.answers = {IDYES};
    EXPECT_EQ(page.OnRemoveOldSettings(), RemoveResult::kMissingInformation);
    EXPECT_EQ(page.OnUninstall(), UninstallResult::kMissingInformation);
    ASSERT_EQ(ui.messages.size(), 3u);
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(ui.messages[i].text, "Information about the old brand is missing.\nPlease "
                                       "contact help@corvane.com for assistance.");
        EXPECT_EQ(ui.messages[i].style, MB_OK);
    }
    EXPECT_TRUE(recording.shell.shellCalls.empty());
    EXPECT_EQ(Everything(), before);
}

// The message of a failed step, split into its step label, its code line and the rest.
struct FailureParts {
    std::string label, codeLine, rest;
};

// Splits "Failed to X:\n\nCODE\n\nREST" into label "X", codeLine "CODE" and rest "\n\nREST". The
// rest keeps its leading blank line, which is why it compares equal to kClosing. A text that does
// not fit this form lands whole in rest. With no blank line after the code, the code runs to the
// end of the text and rest is empty.
FailureParts SplitFailure(const std::string& text) {
    FailureParts parts;
    const std::string head = "Failed to ";
    size_t colon = text.find(":\n\n");
    if (text.rfind(head, 0) != 0 || colon == std::string::npos) {
        parts.rest = text;
        return parts;
    }
    parts.label = text.substr(head.size(), colon - head.size());
    size_t lineEnd = text.find("\n\n", colon + 3);
    parts.codeLine = text.substr(colon + 3, lineEnd - colon - 3);
    parts.rest = lineEnd == std::string::npos ? "" : text.substr(lineEnd);
    return parts;
}

TEST_F(Page2Test, AHeldLogFileStopsTheRemovalAtTheLogs) {
    // A separate process holds the log file open. Waiting for its "holding" output ensures the
    // file is held before the removal starts.
    BackgroundTool holder("crv-machine", {"hold-file", Old("Logs\\client.log")});
    ASSERT_TRUE(holder.WaitForOutput("holding")) << "holder did not start";
    CPage2Dlg page(app, ui, system);
    ui.answers = {IDYES};
    EXPECT_EQ(page.OnRemoveOldSettings(), RemoveResult::kFailed);
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[1].style, MB_OK);
    FailureParts failure = SplitFailure(ui.messages[1].text);
    EXPECT_EQ(failure.label, "Remove old settings [delete old logs]");
    // The code line carries the system text of 32 and nothing from the library's own texts.
    CrvRetCode expected(CRV_HERE, CrvRetCode::kGenericClientError, 32, WbxGetSystemErrorText(32));
    const std::string expectedLine = expected.ToString();
    // Only the part before " {" is compared, because what follows the brace differs between the
    // expected code and the reported one.
    EXPECT_EQ(failure.codeLine.substr(0, failure.codeLine.find(" {")),
              expectedLine.substr(0, expectedLine.find(" {")));
    EXPECT_NE(failure.codeLine.find(WbxGetSystemErrorText(32)), std::string::npos);
    EXPECT_EQ(failure.rest, kClosing);

    // The caches went before; the logs stopped it, so what comes after stays.
    EXPECT_FALSE(Exists(Old("folder-cache")));
    EXPECT_FALSE(Exists(Old("folder-cache-local")));
    EXPECT_TRUE(Exists(Old("Logs\\client.log")));
    EXPECT_EQ(Get(Old("Pass Phrase Requests\\request-1.dat")),
              "old Pass Phrase Requests\\request-1.dat");
    EXPECT_EQ(Get(Old("Updater\\update-3.0.12.bin")), "old Updater\\update-3.0.12.bin");
    std::set<std::string> subKeys, values, categories;
    OldBrandKey(subKeys, values, categories);
    EXPECT_TRUE(categories.empty());

    // Once the file is let go, running again finishes the job.
    holder.Stop();
    ui.answers = {IDYES};
    EXPECT_EQ(page.OnRemoveOldSettings(), RemoveResult::kRemoved);
    EXPECT_EQ(ui.messages.back().text, page2::kRemoved);
    for (const char* folder : {"Logs", "Pass Phrase Requests", "Updater"}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(Exists(Old(folder)));
    }
}

TEST_F(Page2Test, ANoteThatCannotBeWrittenStopsTheRemovalBeforeAnythingGoes) {
    // A directory with the note's name makes writing the note fail. Nothing else may change, which
    // shows that the note comes first.
    MakeDir(Old(removal::kMarkerFile));
    const std::set<std::string> before = Everything();
    CPage2Dlg page(app, ui, system);
    ui.answers = {IDYES};
    EXPECT_EQ(page.OnRemoveOldSettings(), RemoveResult::kFailed);
    ASSERT_EQ(ui.messages.size(), 2u);
    const FailureParts failure = SplitFailure(ui.messages[1].text);
    EXPECT_EQ(failure.label, "Remove old settings");
    EXPECT_NE(failure.codeLine.find(WbxGetSystemErrorText(5)), std::string::npos)
        << failure.codeLine;
    EXPECT_EQ(Everything(), before);
}

TEST_F(Page2Test, RegistrySettingsThatCannotBeDeletedStopBeforeTheFolders) {
    // A storage without open keys cannot delete anything.
    app.m_oldStorage.CloseKeys();
    const std::set<std::string> files = page2test::FileSnapshot(Host(kOldDir));
    CPage2Dlg page(app, ui, system);
    ui.answers = {IDYES};
    EXPECT_EQ(page.OnRemoveOldSettings(), RemoveResult::kFailed);
    ASSERT_EQ(ui.messages.size(), 2u);
    FailureParts failure = SplitFailure(ui.messages[1].text);
    // The label is still that of the unscheduling.
    EXPECT_EQ(failure.label, "Remove old settings [unschedule backup for old brand]");
    EXPECT_EQ(failure.codeLine.rfind("0x30000: [failed to delete registry settings] {", 0), 0u)
        << failure.codeLine;
    EXPECT_EQ(failure.rest, kClosing);
    // Only the note came: it was left before the removal began.
    std::set<std::string> after = page2test::FileSnapshot(Host(kOldDir));
    // The only new file is the note. erase returns 1 when its "path=content" entry is found and
    // removed, and after that the folder must match its snapshot.
    EXPECT_EQ(after.erase(Host(Old(removal::kMarkerFile)) + "=" + Get(Old(removal::kMarkerFile))),
              1u);
    EXPECT_EQ(after, files);
}

TEST_F(Page2Test, FailureMessageFormat) {
    // A code built by hand with a fixed line and file. FailureMessage must embed its ToString()
    // between the step's sentence and the contact text.
    CrvRetCode code(12, "wizard\\Page2Dlg.cpp", CrvRetCode::kGenericClientError, 0,
                    "[failed to initialize settings container with old storage]");
    EXPECT_EQ(page2::FailureMessage("Remove old settings", code, "care@brand.example"),
              "Failed to Remove old settings:\n\n" + code.ToString() +
                  "\n\nThe destination brand is not yet useable. Please contact "
                  "care@brand.example for assistance.");
}

TEST_F(Page2Test, UninstallStartsTheOldBrandsUninstallerByTheShell) {
    struct Row {
        // The first two results count as started without a box. The others are reported with their
        // number in the message.
        uintptr_t shellResult;
        UninstallResult result;
        const char* message; // null: none
    } rows[] = {
        {42, UninstallResult::kStarted, nullptr},
        {33, UninstallResult::kStarted, nullptr},
        {32, UninstallResult::kNotStarted,
         "The uninstall application could not be started (32).\nPlease use the windows control "
         "panel (Add/Remove Programs) to uninstall the old brand."},
        {5, UninstallResult::kNotStarted,
         "The uninstall application could not be started (5).\nPlease use the windows control "
         "panel (Add/Remove Programs) to uninstall the old brand."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shellResult);
        RecordingShellSystem recording;
        recording.shell.shellResult = row.shellResult;
        ScriptedPage2Ui script;
        CPage2Dlg page(app, script, recording);
        EXPECT_EQ(page.OnUninstall(), row.result);
        ASSERT_EQ(recording.shell.shellCalls.size(), 1u);
        const RecordingShellStarter::Call& call = recording.shell.shellCalls[0];
        // The shell is asked to open the old brand's uninstaller, with no parameters, in the old
        // brand's folder, shown normally.
        EXPECT_EQ(call.verb, "open");
        EXPECT_EQ(call.file, "C:\\Program Files\\Old Backup\\unins000.exe");
        EXPECT_EQ(call.parameters, "");
        EXPECT_EQ(call.directory, "C:\\Program Files\\Old Backup");
        EXPECT_EQ(call.showCommand, SW_SHOWNORMAL);
        if (row.message) {
            ASSERT_EQ(script.messages.size(), 1u);
            EXPECT_EQ(script.messages[0].text, row.message);
            EXPECT_EQ(script.messages[0].style, MB_OK);
        } else {
            EXPECT_TRUE(script.messages.empty());
        }
    }
}

TEST_F(Page2Test, UninstallRunsTheRealUninstallerAndReportsAMissingOne) {
    CPage2Dlg page(app, ui, system);
    // Without removing anything first, and more than once.
    EXPECT_EQ(page.OnUninstall(), UninstallResult::kStarted);
    EXPECT_TRUE(ui.messages.empty());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 20 ms, for at most 30 seconds, until the started uninstaller has written its
    // log.
    while (!HostExists(Host(Old("unins000.log"))) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(HostExists(Host(Old("unins000.log"))));

    // With the uninstaller deleted, the shell's failure is reported with its number in the
    // message.
    std::filesystem::remove(Host(Old("unins000.exe")));
    EXPECT_EQ(page.OnUninstall(), UninstallResult::kNotStarted);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text,
              "The uninstall application could not be started (2).\nPlease use the windows "
              "control panel (Add/Remove Programs) to uninstall the old brand.");
}

// Leaving the page needs no brands.
class Page2ExitTest : public FreshMachineTest {
protected:
    CCorvaneBrandConverterApp app;
    MachineWizardSystem system;
};

TEST_F(Page2ExitTest, TheExitQuestionsAnswers) {
    struct Row {
        const char* what;
        int answer;
        bool confirmed;
        bool reminder;
    } rows[] = {
        {"Yes", IDCUSTOM1, true, false},        {"No", IDCUSTOM2, false, false},
        {"Exit Anyway", IDCUSTOM3, true, true}, {"box closed", IDCANCEL, false, false},
        {"box not shown", 0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The Exit button ends with OK, the close box with Cancel; both ask the same question.
        for (int how : {IDOK, IDCANCEL}) {
            SCOPED_TRACE(how == IDOK ? "Exit button" : "close box");
            ScriptedPage2Ui ui;
            ui.answers = {row.answer};
            CPage2Dlg page(app, ui, system);
            if (how == IDOK) {
                page.OnExit();
            } else {
                page.OnClose();
            }
            // The reminder comes after the question, so there are two messages only on the Exit
            // Anyway row.
            ASSERT_EQ(ui.messages.size(), row.reminder ? 2u : 1u);
            const ScriptedPage2Ui::Message& question = ui.messages[0];
            EXPECT_TRUE(question.custom);
            EXPECT_EQ(question.text,
                      "It's very important that you followed all of the steps on this page.\n"
                      "If the old brand and new brand are both backing up then it will cause you "
                      "problems.\n\nDid you complete all the steps on this page?");
            EXPECT_EQ(question.style, MB_ICONQUESTION);
            EXPECT_EQ(question.customButtons, "Yes\nNo\nExit Anyway");
            EXPECT_EQ(question.buttonWidth, 120);
            if (row.reminder) {
                EXPECT_EQ(ui.messages[1].text, "Please be sure to change the Schedule in the old "
                                               "brand to \"Manual\" before uninstalling it.");
                EXPECT_EQ(ui.messages[1].style, MB_OK);
                EXPECT_FALSE(ui.messages[1].custom);
            }
            if (row.confirmed) {
                // A confirmed exit ends the page with the code of the action that asked, OK for
                // Exit and Cancel for the close box. Otherwise the page does not end.
                EXPECT_EQ(ui.endedWith, how);
            } else {
                EXPECT_FALSE(ui.endedWith.has_value());
            }
        }
        ScriptedPage2Ui ui;
        ui.answers = {row.answer};
        CPage2Dlg page(app, ui, system);
        // ConfirmExit asks the same question directly and returns whether the answer confirms.
        EXPECT_EQ(page.ConfirmExit(), row.confirmed);
    }
}

TEST_F(Page2ExitTest, EscapeEndsThePageWithoutTheQuestion) {
    ScriptedPage2Ui ui;
    CPage2Dlg page(app, ui, system);
    // Escape ends the page with Cancel at once, unlike the close box, which asks the exit question
    // first.
    page.OnCancel();
    EXPECT_EQ(ui.endedWith, IDCANCEL);
    EXPECT_TRUE(ui.messages.empty());
}

} // namespace
