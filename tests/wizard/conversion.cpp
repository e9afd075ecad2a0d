// The conversion run through page 1's logic and the scripted interface, on a fresh machine with
// two brands installed and the old brand's settings saved through the settings container.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <memory>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"
#include "CorvaneStore/Client/Crv-Client-IPC.h"
#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/files.h"
#include "machine/machine.h"
#include "machine/mailslot.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"
#include "platform/WbxByteStream.h"
#include "platform/WbxProcess.h"
#include "platform/WbxSystemErrors.h"
#include "support/fresh_machine.h"
#include "wizard/conversion_fixture.h"
#include "wizard/ConversionRun.h"
#include "wizard/CorvaneBrandConverterDlg.h"
#include "wizard/MachineWizardSystem.h"
#include "wizard/Page2Dlg.h"
#include "support/doubles/Page2ScriptedUi.h"
#include "wizard/RemovalMarker.h"
#include "support/doubles/ScriptedWizardUi.h"

namespace {

using namespace conversion_test;

// True only when start sits at position 0. An rfind from 0 cannot match further on, and an empty
// start always matches.
bool BeginsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

// The size check comes first: for a shorter text, text.size() - end.size() would wrap around as an
// unsigned value.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Every failure message in these tests is expected to close with this text, checked with EndsWith.
const std::string kFailureEnd =
    "\n\nThe destination brand is not yet useable. Please contact help@corvane.com for assistance.";

// Drives page 1 with a scripted interface on the machine the base fixture prepares. Members are
// built in the order declared. page takes the other three by reference, so it must stay last.
class ConversionTest : public ConversionMachineTest {
protected:
    // The base SetUp runs first. The scripted locations set here serve every test, and a test may
    // change them before a later Convert.
    void SetUp() override {
        ConversionMachineTest::SetUp();
        ui.oldLocation = kOldDir;
        ui.newLocation = kNewDir;
    }

    // One press of the convert button. The result only says whether the page took the input:
    // kConverted comes back even when the run stopped or failed, so tests read
    // LastConversionOutcome for how it ended.
    ConvertResult Convert() { return page.OnConvert(); }

    CCorvaneBrandConverterApp app;
    MachineWizardSystem system;
    ScriptedWizardUi ui;
    CCorvaneBrandConverterDlg page{app, ui, system};
};

// The full path: the confirmation, four copies each under its own progress window, cache folders
// renamed to the new brand's name, and local disk folders renamed or moved. Then the new brand is
// started and page 2 runs once.
TEST_F(ConversionTest, ConvertsEverythingAndRunsPageTwo) {
    SeedOldSettings(kLocalDisk);
    Put(std::string(kOldDir) + "\\Logs\\client.log", "old log");
    Put(std::string(kOldDir) + "\\folder-cache\\user\\alice\\obj1\\corvanecache\\.dir-cache.sqdb3",
        "cache 1");
    // This cache folder name differs from the one above only in letter case, yet it is renamed
    // just the same, as the obj2 check below shows.
    Put(std::string(kOldDir) + "\\folder-cache\\user\\alice\\obj2\\CorvaneCache\\.fingerprints",
        "cache 2");
    Put(std::string(kOldDir) + "\\folder-cache-local\\user\\alice\\obj1\\corvanecache\\meta.info",
        "local cache");
    Put(std::string(kOldDir) + "\\Pass Phrase Requests\\request1.txt", "request");
    Put(std::string(kNewDir) + "\\Logs\\nova.log", "the new brand's own log");
    Put(std::string(kLocalDisk) + "\\folder-cache-disk\\alice\\obj1\\corvanecache\\meta.info",
        "disk cache");
    Put(std::string(kLocalDisk) + "\\corvane\\data.bin", "backup");
    Put(std::string(kLocalDisk) + "\\corvane-sf\\data.bin", "backup sf");
    MakeDir(std::string(kLocalDisk) + "\\nova-del"); // empty: removed, then nothing moved there
    // Taken before the run so the old program folder can be compared whole afterwards.
    const auto oldFiles = Tree(Host(kOldDir));

    // While the copies run, the page is disabled under the wait cursor.
    int pumpsWhileDisabled = 0;
    // Counts event pumps seen while the page is disabled under the wait cursor; the argument is
    // not used.
    ui.onPump = [&](size_t) {
        if (!ui.pageEnabled && ui.waitCursor) {
            ++pumpsWhileDisabled;
        }
    };
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kCompleted);

    // Only two boxes appear: the confirmation and the result.
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text,
              "You are about to copy all of the settings, logs, and incremental backup cache from "
              "the brand:\n\n    Corvane Backup\n    C:\\Program Files\\Corvane Backup\n\nto the "
              "following brand:\n\n    Nova Backup\n    C:\\Program Files\\Nova Backup\n\nThis "
              "will overwrite all settings and incremental backup cache for the brand \"Nova "
              "Backup.\"\nYou should not continue unless you are sure you want to copy all "
              "settings from the old brand to the new brand.\nIf you proceed, this operation "
              "cannot be undone.\n\nAre you sure you want to copy settings from \"Corvane "
              "Backup\" to \"Nova Backup\"?");
    EXPECT_EQ(ui.messages[0].style, MB_YESNO | MB_ICONQUESTION);
    EXPECT_FALSE(ui.messages[0].custom);
    EXPECT_EQ(ui.messages[1].text,
              "All information has been copied successfully.\nThe new brand, Nova Backup, will "
              "start when you click the button below.\nOnce you continue you will be shown "
              "additional important instructions that must be followed.\n\nClick the button "
              "below to continue.");
    // The result is a custom box with one button, labelled with an accelerator mark and 250 wide.
    EXPECT_TRUE(ui.messages[1].custom);
    EXPECT_EQ(ui.messages[1].style, MB_ICONINFORMATION);
    EXPECT_EQ(ui.messages[1].customButtons, "&Start Nova Backup");
    EXPECT_EQ(ui.messages[1].buttonWidth, 250);

    // Page 2 ran once with page 1 hidden. Afterwards page 1 was enabled again and its cursor
    // restored.
    EXPECT_EQ(ui.page2Runs, 1);
    EXPECT_TRUE(ui.pageHidden);
    EXPECT_TRUE(ui.pageEnabled);
    EXPECT_FALSE(ui.waitCursor);
    EXPECT_GT(pumpsWhileDisabled, 0);
    // The brand strings left in force after the run are the new brand's.
    EXPECT_EQ(CrvGetBrandStrings().GetString("ui-product-short-name", ""), "Nova Backup");

    // One window per copy, in order, each closed.
    const char* texts[] = {"Converting Nova Backup Log Files...",
                           "Converting Nova Backup Incremental Backup Cache...",
                           "Converting Nova Backup Local Incremental Backup Cache...",
                           "Converting Nova Backup Pass Phrase Requests..."};
    // Four windows for four copies, in the order the run does them. A copy with nothing to copy
    // opens none, as MissingOldFoldersCopyNothing shows.
    ASSERT_EQ(ui.progress.size(), std::size(texts));
    for (size_t i = 0; i < ui.progress.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(ui.progress[i].text, texts[i]);
        EXPECT_EQ(ui.progress[i].title, "Nova Backup");
        EXPECT_FALSE(ui.progress[i].open);
    }

    const std::string newHost = Host(kNewDir);
    EXPECT_EQ(ReadHostFile(newHost + "/Logs/client.log"), "old log");
    // The copy adds to the new brand's Logs folder: its own log stays beside the copied one.
    EXPECT_EQ(ReadHostFile(newHost + "/Logs/nova.log"), "the new brand's own log");
    EXPECT_EQ(ReadHostFile(newHost + "/folder-cache/user/alice/obj1/novacache/.dir-cache.sqdb3"),
              "cache 1");
    EXPECT_EQ(ReadHostFile(newHost + "/folder-cache/user/alice/obj2/novacache/.fingerprints"),
              "cache 2");
    // The cache folder takes its new name, and nothing is left under the old one.
    EXPECT_FALSE(HostExists(newHost + "/folder-cache/user/alice/obj1/corvanecache"));
    EXPECT_EQ(ReadHostFile(newHost + "/folder-cache-local/user/alice/obj1/novacache/meta.info"),
              "local cache");
    EXPECT_EQ(ReadHostFile(newHost + "/Pass Phrase Requests/request1.txt"), "request");

    // On the local disk, the cache folder is renamed where it is and the backup folders move to
    // the new internal name. The empty new "-del" folder is gone and not replaced, since the old
    // brand had no "-del" folder to move. Trailing slashes mark folders.
    EXPECT_EQ(Tree(root() + "/drive_d/Backups"),
              (std::map<std::string, std::string>{
                  {"folder-cache-disk/", ""},
                  {"folder-cache-disk/alice/", ""},
                  {"folder-cache-disk/alice/obj1/", ""},
                  {"folder-cache-disk/alice/obj1/novacache/", ""},
                  {"folder-cache-disk/alice/obj1/novacache/meta.info", "disk cache"},
                  {"nova/", ""},
                  {"nova/data.bin", "backup"},
                  {"nova-sf/", ""},
                  {"nova-sf/data.bin", "backup sf"},
              }));
    // The old brand's program folder is never changed.
    EXPECT_EQ(Tree(Host(kOldDir)), oldFiles);

    // Read back from the new brand's settings after the run.
    const CrvClientSettings saved = LoadNewSettings();
    EXPECT_EQ(saved.m_serverHostname[0], "vault.nova.example");
    EXPECT_EQ(saved.m_serverPort[0], 7000u);
    EXPECT_EQ(saved.m_serverHostname[1], "local.nova.example");
    EXPECT_EQ(saved.m_serverPort[1], 5470u);
    // Every destination's schedule comes out with frequency 0 and marked as configured.
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(saved.m_schedule[d].frequency, 0u);
        EXPECT_FALSE(saved.m_schedule[d].unconfigured);
    }
    EXPECT_EQ(saved.m_accountUserName, "alice@corvane.example");
    EXPECT_EQ(saved.m_localDiskStoragePath, kLocalDisk);
    // sizeof counts the closing NUL, so the key compared is 25 bytes, that zero included, and it
    // must match byte for byte.
    const char key[] = "machine crypto key bytes";
    ASSERT_EQ(saved.m_machineCryptoKey[0].GetSize(), static_cast<int32_t>(sizeof key));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.m_machineCryptoKey[0].GetData()),
                          sizeof key),
              std::string(key, sizeof key));
}

// Overrides of backup objects and policies reach the new brand whole, network-drive
// credentials included: the client needs them to reach a share without asking.
TEST_F(ConversionTest, OverridesCarryTheirNetworkDriveCredentials) {
    SeedOldSettings("");
    {
        // The storage is opened under the old brand's strings. The empty table set at the end of
        // the block leaves no brand in force when the conversion starts.
        CrvSetBrandStrings(OldBrand());
        CrvClientSettingsStorageRegistry storage;
        ASSERT_TRUE(storage.Reopen(kOldDir, "Account", "ClientID", "", 0));
        CrvClientSettings settings;
        ASSERT_TRUE(settings.Init(kOldDir, &storage));
        ASSERT_TRUE(settings.LoadAll(true)) << settings.GetLastError();
        CrvClientBackupSettingsOverride* policy =
            settings.m_policies.GetPolicy(0)->GetSettingsOverride();
        // Policy 0 gets a server, a user name and a password; the object below overrides only the
        // user name and password.
        policy->SetString("win32-netdrive-server", "\\\\nas\\backup");
        policy->SetString("win32-netdrive-username", "NAS\\bob");
        policy->SetString("win32-netdrive-password", "Nas-Pw-19");
        auto share = std::make_unique<CrvClientBackupObjectDirectory>();
        share->SetId(2);
        ASSERT_FALSE(share->SetName("share").IsFailure());
        share->SetPath("\\\\nas\\backup\\photos");
        share->SetPolicyId(0);
        share->GetSettingsOverride().SetString("win32-netdrive-username", "NAS\\carol");
        share->GetSettingsOverride().SetString("win32-netdrive-password", "Carol-Pw-7");
        ASSERT_FALSE(settings.m_objects.AddObject(std::move(share)).IsFailure());
        // Saved with credentials, so the passwords are in the old brand's storage and any loss can
        // only come from the conversion.
        ASSERT_TRUE(settings.SaveAll(true, /*withCredentials=*/true, true))
            << settings.GetLastError();
        // Closed before the conversion opens the same keys.
        storage.CloseKeys();
        CrvSetBrandStrings(CrvStringTable());
    }
    ASSERT_EQ(Convert(), ConvertResult::kConverted);

    CrvClientSettings saved = LoadNewSettings();
    auto* policy = saved.m_policies.GetPolicy(0);
    ASSERT_NE(policy, nullptr);
    // GetObject returns the base type. The cast gives null for a missing object or one that is not
    // a directory, and the next line catches that.
    auto* share = dynamic_cast<CrvClientBackupObjectDirectory*>(saved.m_objects.GetObject("share"));
    ASSERT_NE(share, nullptr);
    // values refers into saved, which outlives rows.
    struct Row {
        const char* owner;
        const CrvStringMap& values;
        CrvStringMap expected;
    };
    const Row rows[] = {
        {"policy 0",
         policy->GetSettingsOverride()->GetValues(),
         {{"win32-netdrive-password", "Nas-Pw-19"},
          {"win32-netdrive-server", "\\\\nas\\backup"},
          {"win32-netdrive-username", "NAS\\bob"}}},
        {"object share",
         share->GetSettingsOverride().GetValues(),
         {{"win32-netdrive-password", "Carol-Pw-7"}, {"win32-netdrive-username", "NAS\\carol"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.owner);
        // Whole maps are compared, so a lost, extra or altered value fails the check.
        EXPECT_EQ(row.values, row.expected);
    }
}

// The full name of a brand's mailslot in both forms a running application may have made it.
std::vector<std::string> MailslotNames(const std::string& base, const std::string& name) {
    // Builds both the "admin" name and the one under the caller's session tag. The tag is taken
    // without a session part, and the call is expected to return 0.
    std::string tag;
    EXPECT_EQ(WbxGetUserSessionTag(/*withSession=*/false, tag), 0u);
    return {"\\\\.\\mailslot\\admin\\" + base + "\\" + name,
            "\\\\.\\mailslot\\" + tag + "\\" + base + "\\" + name};
}

// Each row makes the mailslots of one running program of one brand: its GUI, a worker, its file
// manager or its pass phrase manager. The run must stop with that brand's message, show nothing
// else, and leave the machine as it was.
TEST_F(ConversionTest, EitherBrandRunningStopsBeforeAnythingIsWritten) {
    SeedOldSettings("");
    struct Row {
        const char* base;
        std::string application;
        const char* message;
    };
    const Row rows[] = {
        {"CorvaneIPC", IPCSender::kGUIName, conversion::kOldRunning},
        {"CorvaneIPC", IPCSender::WorkerName(0, 0), conversion::kOldRunning},
        {"CorvaneIPC", IPCSender::WorkerName(2, 0), conversion::kOldRunning},
        {"CorvaneIPC", IPCSender::kFileManName, conversion::kOldRunning},
        {"CorvaneIPC", IPCSender::kPassPhraseManName, conversion::kOldRunning},
        {"NovaIPC", IPCSender::kGUIName, conversion::kNewRunning},
        {"NovaIPC", IPCSender::WorkerName(1, 0), conversion::kNewRunning},
        {"NovaIPC", IPCSender::kFileManName, conversion::kNewRunning},
        {"NovaIPC", IPCSender::kPassPhraseManName, conversion::kNewRunning},
    };
    // The loads of the old settings write what every load writes; after one they write the
    // same again, so a state taken now must come back exactly.
    ui.answers = {IDNO};
    // Answered No, this run ends at the confirmation.
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    const State before = Capture();
    // Kept so each row can put back the exact bytes.
    const std::string newResource = Get(std::string(kNewDir) + "\\app-resources.dat");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.base) + " " + row.application);
        const bool oldRuns = row.message == conversion::kOldRunning;
        // The old brand is asked about before the new brand's file is read: a file that cannot
        // be decoded would otherwise have been reported.
        Put(std::string(kNewDir) + "\\app-resources.dat", oldRuns ? "not a brand" : newResource);
        std::vector<machine::MailslotHandle> held;
        for (const std::string& name : MailslotNames(row.base, row.application)) {
            // The handle is added first and filled in place by CreateMailslot through back().
            held.emplace_back();
            ASSERT_EQ(machine::CreateMailslot(name, held.back()), ERROR_SUCCESS) << name;
        }
        ui.messages.clear();
        ui.answers = {IDYES};
        ASSERT_EQ(Convert(), ConvertResult::kConverted);
        EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kStopped);
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].text, row.message);
        EXPECT_EQ(ui.messages[0].style, MB_OK);
        EXPECT_EQ(ui.page2Runs, 0);
        EXPECT_TRUE(ui.pageEnabled);
        EXPECT_FALSE(ui.waitCursor);
        // Put back before the capture, so only what the run wrote could differ from before.
        Put(std::string(kNewDir) + "\\app-resources.dat", newResource);
        EXPECT_EQ(Capture(), before);
    }
}

// After a first run answered No, a second No leaves the captured state and the local disk exactly
// as the first did. No progress window opens and page 2 does not run.
TEST_F(ConversionTest, NoAtTheConfirmationWritesNothing) {
    SeedOldSettings(kLocalDisk);
    Put(std::string(kOldDir) + "\\folder-cache\\u\\corvanecache\\a.db", "a");
    Put(std::string(kLocalDisk) + "\\corvane\\data.bin", "backup");
    ui.answers = {IDNO};
    ASSERT_EQ(Convert(), ConvertResult::kConverted); // the loads write what every load writes
    const State before = Capture();
    // The D: drive is compared by its host tree as well.
    const auto disk = Tree(root() + "/drive_d");
    ui.messages.clear();
    ui.answers = {IDNO};
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kStopped);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].style, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(Capture(), before);
    EXPECT_EQ(Tree(root() + "/drive_d"), disk);
    EXPECT_TRUE(ui.progress.empty());
    EXPECT_TRUE(ui.pageEnabled);
    EXPECT_FALSE(ui.waitCursor);
    EXPECT_EQ(ui.page2Runs, 0);
    // Nothing of the new brand's settings exists.
    EXPECT_EQ(before.registry.find("Nova Backup\\Settings"), std::string::npos);
}

// The local disk location does not exist, so the run stops with one OK box before the
// confirmation. The queued Yes is never used.
TEST_F(ConversionTest, UnreachableLocalDiskLocationStopsBeforeTheConfirmation) {
    SeedOldSettings("D:\\Gone\\Backups");
    ui.answers = {IDYES};
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kStopped);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text,
              "Unable to access the local disk location: D:\\Gone\\Backups\n\nIt must be "
              "accessible during the conversion. Please try again when this location is "
              "available.");
    EXPECT_EQ(ui.messages[0].style, MB_OK);
    // No settings of the new brand were written.
    EXPECT_EQ(RegistryExport().find("Nova Backup\\Settings"), std::string::npos);
}

TEST_F(ConversionTest, EmptyLocalDiskLocationSkipsItsSteps) {
    SeedOldSettings("");
    // What the local disk steps would touch if an empty location were joined into paths.
    Put("C:\\folder-cache-disk\\alice\\corvanecache\\meta.info", "not a local disk cache");
    Put("C:\\corvane\\data.bin", "not a backup folder");
    // Compared after the run to show that nothing under C: was touched.
    const auto before = Tree(root() + "/drive_c/folder-cache-disk");
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kCompleted);
    EXPECT_EQ(Tree(root() + "/drive_c/folder-cache-disk"), before);
    EXPECT_EQ(Get("C:\\corvane\\data.bin"), "not a backup folder");
    // No backup folder was moved to the root of C: either.
    EXPECT_FALSE(Exists("C:\\nova"));
}

// The old brand has no logs, cache or pass phrase requests. So there are no copies, no progress
// windows and no folders made, yet the run completes with its two boxes.
TEST_F(ConversionTest, MissingOldFoldersCopyNothing) {
    SeedOldSettings("");
    fs::remove_all(Host(kOldDir) + "/Logs");
    // The new brand's own local cache is not renamed when the old brand has none.
    Put(std::string(kNewDir) + "\\folder-cache-local\\u\\corvanecache\\a.db", "new brand's");
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kCompleted);
    EXPECT_TRUE(ui.progress.empty());
    EXPECT_FALSE(Exists(std::string(kNewDir) + "\\folder-cache"));
    EXPECT_FALSE(Exists(std::string(kNewDir) + "\\Pass Phrase Requests"));
    EXPECT_EQ(Get(std::string(kNewDir) + "\\folder-cache-local\\u\\corvanecache\\a.db"),
              "new brand's");
    EXPECT_EQ(ui.messages.size(), 2u); // the confirmation and the result
}

// The new brand's cache name differs from the old folder's only in case, and its internal name
// equals the old one. The copy keeps the folder under its old name, and the local disk is left as
// it was.
TEST_F(ConversionTest, SameCacheAndInternalNamesChangeNothing) {
    CrvStringTable same = NewBrand();
    same["file-cache-dir-name"] = "CORVANECACHE";
    same["gen-internal-brand-name"] = "corvane";
    Install(kNewDir, same);
    SeedOldSettings(kLocalDisk);
    Put(std::string(kOldDir) + "\\folder-cache\\u\\corvanecache\\a.db", "a");
    Put(std::string(kLocalDisk) + "\\folder-cache-disk\\u\\corvanecache\\b.db", "b");
    Put(std::string(kLocalDisk) + "\\corvane\\data.bin", "backup");
    const auto disk = Tree(root() + "/drive_d");
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kCompleted);
    EXPECT_EQ(ReadHostFile(Host(kNewDir) + "/folder-cache/u/corvanecache/a.db"), "a");
    EXPECT_EQ(Tree(root() + "/drive_d"), disk);
}

// Old-named folders on the local disk move to their new names all together or not at all. In the
// second row the -sf folder cannot move onto its non-empty new name, so the main folder ends where
// it started. In the third, empty new folders give way, and the -sf one, with no old folder to
// take its place, is gone.
TEST_F(ConversionTest, LocalDiskFoldersMoveTogetherOrNotAtAll) {
    struct Row {
        const char* what;
        std::map<std::string, std::string> before; // under D:\Backups; "" content: a folder
        std::map<std::string, std::string> after;
    };
    const Row rows[] = {
        {"a non-empty new folder keeps the old one in place",
         {{"corvane/data.bin", "backup"}, {"nova/other.bin", "new brand's"}},
         {{"corvane/", ""},
          {"corvane/data.bin", "backup"},
          {"nova/", ""},
          {"nova/other.bin", "new brand's"}}},
        {"a later failure undoes the earlier moves",
         {{"corvane/data.bin", "backup"},
          {"corvane-sf/sf.bin", "sf"},
          {"nova-sf/other.bin", "new brand's"}},
         {{"corvane/", ""},
          {"corvane/data.bin", "backup"},
          {"corvane-sf/", ""},
          {"corvane-sf/sf.bin", "sf"},
          {"nova-sf/", ""},
          {"nova-sf/other.bin", "new brand's"}}},
        {"empty new folders make way",
         {{"corvane/data.bin", "backup"},
          {"corvane-del/d.bin", "del"},
          {"nova/", ""},
          {"nova-del/", ""},
          {"nova-sf/", ""}},
         {{"nova/", ""},
          {"nova/data.bin", "backup"},
          {"nova-del/", ""},
          {"nova-del/d.bin", "del"}}},
    };
    // Seeded once; each row rebuilds D:\Backups from nothing.
    SeedOldSettings(kLocalDisk);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(root() + "/drive_d/Backups");
        for (const auto& [path, content] : row.before) {
            // A trailing slash marks a folder to create empty.
            if (path.back() == '/') {
                fs::create_directories(root() + "/drive_d/Backups/" + path);
            } else {
                WriteHostFile(root() + "/drive_d/Backups/" + path, content);
            }
        }
        ui.messages.clear();
        ASSERT_EQ(Convert(), ConvertResult::kConverted);
        // Neither the failed move nor its undo is told.
        EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kCompleted);
        EXPECT_EQ(ui.messages.size(), 2u);
        EXPECT_EQ(Tree(root() + "/drive_d/Backups"), row.after);
    }
}

// With the new client program deleted, the start fails and a third OK box says so with the error
// number 2. Page 2 still runs with page 1 hidden.
TEST_F(ConversionTest, MissingClientProgramIsToldAndPageTwoStillRuns) {
    SeedOldSettings("");
    fs::remove(Host(std::string(kNewDir) + "\\NovaClient.exe"));
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kCompleted);
    ASSERT_EQ(ui.messages.size(), 3u);
    EXPECT_EQ(ui.messages[2].text,
              "The application could not be started (2).\nYou should start Nova Backup "
              "yourself.\nThe additional instructions will be displayed now, which you should "
              "follow.");
    EXPECT_EQ(ui.messages[2].style, MB_OK);
    EXPECT_EQ(ui.page2Runs, 1);
    EXPECT_TRUE(ui.pageHidden);
}

// Holding the file makes the rename of its cache folder fail after the copy. The run fails with
// the access-denied text and keeps what it copied. A repeat, once the file is let go, completes
// the rename.
TEST_F(ConversionTest, HeldFileBelowACacheFolderFailsItsRename) {
    SeedOldSettings("");
    Put(std::string(kOldDir) + "\\folder-cache\\u\\corvanecache\\a.db", "a");
    Put(std::string(kNewDir) + "\\folder-cache\\u\\corvanecache\\held.db", "held by the client");
    // Held only once the checks before the confirmation are past, as a client started meanwhile
    // would (held before, the run is refused before it writes anything).
    machine::HeldFile held;
    // Runs for every box shown; only the confirmation has this style.
    ui.onMessage = [&](const ScriptedWizardUi::Message& message) {
        if (message.style == (MB_YESNO | MB_ICONQUESTION)) {
            ASSERT_EQ(held.Hold(std::string(kNewDir) + "\\folder-cache\\u\\corvanecache\\held.db"),
                      ERROR_SUCCESS);
        }
    };
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kFailed);
    ASSERT_EQ(ui.messages.size(), 2u); // the confirmation and the failure
    const std::string& text = ui.messages[1].text;
    EXPECT_TRUE(BeginsWith(
        text, "Failed to cleanup incremental backup cache:\n\n0x30000: Failed to rename "
              "corvanecache directories to novacache: Could not move C:\\Program Files\\Nova "
              "Backup\\folder-cache\\u\\corvanecache to C:\\Program Files\\Nova "
              "Backup\\folder-cache\\u\\novacache" +
                  WbxGetSystemErrorText(ERROR_ACCESS_DENIED) + " [5 (0x5)] {"))
        << text;
    EXPECT_TRUE(EndsWith(text, kFailureEnd)) << text;
    EXPECT_EQ(ui.messages[1].style, MB_OK);
    EXPECT_TRUE(ui.pageEnabled);
    EXPECT_FALSE(ui.waitCursor);
    EXPECT_FALSE(ui.pageHidden);
    EXPECT_EQ(ui.page2Runs, 0);
    // Nothing is rolled back: the copy stays.
    EXPECT_EQ(Get(std::string(kNewDir) + "\\folder-cache\\u\\corvanecache\\a.db"), "a");

    // Once the program lets go, the same conversion goes through.
    ui.onMessage = nullptr;
    held.Release();
    ui.messages.clear();
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kCompleted);
    EXPECT_EQ(Get(std::string(kNewDir) + "\\folder-cache\\u\\novacache\\held.db"),
              "held by the client");
}

// Each row installs a brand table with one bad value: a parent reference, a path, or an empty
// program name. The run fails at decoding with the brand and key named. The capture taken right
// after the install shows it wrote nothing.
TEST_F(ConversionTest, BrandValueThatIsNoPlainNameIsRefusedAtItsDecodeStep) {
    SeedOldSettings("");
    // A first run ended at the confirmation sets the state the test must end in.
    ui.answers = {IDNO};
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    const State before = Capture();
    // Each file holds the table under a nonce of its own: put back the very bytes.
    const std::string oldResource = Get(std::string(kOldDir) + "\\app-resources.dat");
    const std::string newResource = Get(std::string(kNewDir) + "\\app-resources.dat");
    struct Row {
        const char* what;
        bool oldBrand;
        const char* key;
        const char* value;
        std::string start;
    };
    const Row rows[] = {
        {"new cache name", false, "file-cache-dir-name", "..",
         "Failed to decode branding information for new brand:\n\n0x30000: The brand key "
         "file-cache-dir-name is not a plain name: \"..\" [123 (0x7B)] {"},
        {"old internal name", true, "gen-internal-brand-name", "..\\..\\Windows",
         "Failed to decode branding information for old brand:\n\n0x30000: The brand key "
         "gen-internal-brand-name is not a plain name: \"..\\..\\Windows\" [123 (0x7B)] {"},
        {"new client program", false, "file-exe-backup-client", "",
         "Failed to decode branding information for new brand:\n\n0x30000: The brand key "
         "file-exe-backup-client is missing or empty. [123 (0x7B)] {"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A copy of the fixture's table with only this row's key changed.
        CrvStringTable crafted = row.oldBrand ? OldBrand() : NewBrand();
        crafted[row.key] = row.value;
        Install(row.oldBrand ? kOldDir : kNewDir, crafted);
        // Taken after Install, since installing writes the resource file itself.
        const State installed = Capture();
        ui.messages.clear();
        ui.answers = {IDYES};
        ASSERT_EQ(Convert(), ConvertResult::kConverted);
        EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kFailed);
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_TRUE(BeginsWith(ui.messages[0].text, row.start)) << ui.messages[0].text;
        EXPECT_TRUE(EndsWith(ui.messages[0].text, kFailureEnd));
        EXPECT_EQ(Capture(), installed);
        Put(std::string(kOldDir) + "\\app-resources.dat", oldResource);
        Put(std::string(kNewDir) + "\\app-resources.dat", newResource);
    }
    // Once every resource file is restored, the rows have left nothing behind.
    EXPECT_EQ(Capture(), before);
}

// The disk fills part way through the cache copy. The message carries the disk-full text, the old
// folder stays as it was, the pass phrase requests are never reached, and page 2 does not run. A
// second run with the fault gone completes and renames every copied cache folder.
TEST_F(ConversionTest, CopyFailingHalfWayIsReportedAndTheRunCanBeRepeated) {
    SeedOldSettings("");
    for (int i = 0; i < 6; ++i) {
        // Six files, each one letter and a slightly different size, so a truncated or swapped file
        // fails its check.
        Put(std::string(kOldDir) + "\\folder-cache\\u\\obj" + std::to_string(i) +
                "\\corvanecache\\.fingerprints",
            std::string(1024 * 1024 + i, static_cast<char>('a' + i)));
    }
    Put(std::string(kOldDir) + "\\Pass Phrase Requests\\r.txt", "request");
    const auto oldFiles = Tree(Host(kOldDir));
    {
        // The disk fills after the log copy and two cache files.
        machine::ScopedFault<&machine::Syscalls::copyFileRange> full(ENOSPC, /*passCalls=*/3);
        // The fault ends with this block, before the repeat.
        ASSERT_EQ(Convert(), ConvertResult::kConverted);
    }
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kFailed);
    ASSERT_EQ(ui.messages.size(), 2u);
    const std::string& text = ui.messages[1].text;
    EXPECT_TRUE(BeginsWith(text, "Failed to copy incremental backup cache:\n\n0x30000: Failed to "
                                 "copy incremental backup cache: Failed during copy operation." +
                                     WbxGetSystemErrorText(ERROR_DISK_FULL) + " [112 (0x70)] {"))
        << text;
    EXPECT_TRUE(EndsWith(text, kFailureEnd)) << text;
    EXPECT_EQ(Tree(Host(kOldDir)), oldFiles);
    EXPECT_FALSE(Exists(std::string(kNewDir) + "\\Pass Phrase Requests"));
    EXPECT_EQ(ui.page2Runs, 0);
    EXPECT_TRUE(ui.pageEnabled);
    EXPECT_FALSE(ui.waitCursor);

    ui.messages.clear();
    // Cleared along with the messages, so the second run's records stand alone.
    ui.progress.clear();
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kCompleted);
    EXPECT_EQ(Tree(Host(kOldDir)), oldFiles);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ReadHostFile(Host(kNewDir) + "/folder-cache/u/obj" + std::to_string(i) +
                               "/novacache/.fingerprints"),
                  std::string(1024 * 1024 + i, static_cast<char>('a' + i)));
        EXPECT_FALSE(HostExists(Host(kNewDir) + "/folder-cache/u/obj" + std::to_string(i) +
                                "/corvanecache"));
    }
    EXPECT_EQ(Get(std::string(kNewDir) + "\\Pass Phrase Requests\\r.txt"), "request");
    EXPECT_EQ(ui.page2Runs, 1);
}

// The removal marker in the old folder makes the run ask to finish the removal instead. No stops
// before even the settings load. Yes goes straight to page 2 with only the old brand's storage
// open and the machine lock not held, copying nothing.
TEST_F(ConversionTest, ABrandWhoseSettingsRemovalBeganIsNotConvertedAgain) {
    SeedOldSettings(kLocalDisk);
    Put(std::string(kOldDir) + "\\Logs\\client.log", "old log");
    Put(std::string(kOldDir) + "\\" + removal::kMarkerFile, "left by page 2");
    const State before = Capture();
    ui.answers = {IDNO};
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kStopped);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, removal::FinishRemovalQuestion(kOldDir));
    EXPECT_EQ(ui.messages[0].style, static_cast<uint32_t>(MB_YESNO | MB_ICONQUESTION));
    // Not even the loading of the old settings, which writes its fix-ups, took place.
    EXPECT_EQ(Capture(), before);
    EXPECT_EQ(ui.page2Runs, 0);

    // Yes leads to page 2 with the old brand's storage open for the removal, nothing converted.
    const auto newFiles = Tree(Host(kNewDir));
    ui.messages.clear();
    ui.answers = {IDYES};
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kCompleted);
    EXPECT_EQ(ui.page2Runs, 1);
    EXPECT_TRUE(ui.pageHidden);
    // Page 2 needs the old brand's storage for the removal; the new brand's is not opened.
    EXPECT_TRUE(app.m_oldStorage.IsOpen());
    EXPECT_FALSE(app.m_newStorage.IsOpen());
    EXPECT_FALSE(app.m_machineLock.Held());
    EXPECT_EQ(Tree(Host(kNewDir)), newFiles) << "nothing copied into the new brand";
    EXPECT_EQ(ui.messages.size(), 1u) << "no confirmation of a conversion";
}

// The mark applies to the installation that made it. Replacing the resource file by rename, even
// with the same bytes, counts as a new installation, which then converts normally.
TEST_F(ConversionTest, ABrandInstalledAgainAfterARemovalConvertsNormally) {
    SeedOldSettings("");
    // The note of a removal of the installation that was there before.
    ASSERT_EQ(MarkOldSettingsRemoval(kOldDir, "earlier removal\r\n"), 0u);
    EXPECT_TRUE(OldSettingsRemovalBegun(kOldDir));
    // Installed again: a new resource file in the same folder, written beside and moved over the
    // old one as installers replace files.
    const std::string resource = std::string(kOldDir) + "\\app-resources.dat";
    const std::string bytes = Get(resource);
    Put(resource + ".new", bytes);
    std::filesystem::rename(Host(resource + ".new"), Host(resource));
    EXPECT_FALSE(OldSettingsRemovalBegun(kOldDir));
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kCompleted);
    EXPECT_EQ(LoadNewSettings().m_accountUserName, "alice@corvane.example");
}

// After a completed run, the app keeps both storages open and the settings on the new one for page
// 2. A later attempt rejected for a missing location still leaves nothing of that run: the
// storages are closed and the settings emptied.
TEST_F(ConversionTest, ANewAttemptStartsFromNothing) {
    SeedOldSettings("");
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    ASSERT_EQ(page.LastConversionOutcome(), ConversionOutcome::kCompleted);
    // Page 2 works with what the run left: both storages open, the container on the new one.
    EXPECT_TRUE(app.m_oldStorage.IsOpen());
    EXPECT_TRUE(app.m_newStorage.IsOpen());
    EXPECT_EQ(app.m_settings.GetStorage(), &app.m_newStorage);
    EXPECT_EQ(app.m_settings.m_accountUserName, "alice@corvane.example");

    ui.newLocation = "C:\\Program Files\\Nowhere";
    ASSERT_EQ(Convert(), ConvertResult::kRejected);
    EXPECT_FALSE(app.m_oldStorage.IsOpen());
    EXPECT_FALSE(app.m_newStorage.IsOpen());
    EXPECT_EQ(app.m_settings.GetStorage(), nullptr);
    EXPECT_EQ(app.m_settings.m_accountUserName, "");
    EXPECT_EQ(app.m_settings.m_settingsDataFolder, "");
}

// Every registry write fails from the confirmation on. The failure names the settings step, and
// the log copy that would come after it never happens.
TEST_F(ConversionTest, FailedSettingsStepIsToldWithItsLabel) {
    SeedOldSettings("");
    Put(std::string(kOldDir) + "\\Logs\\client.log", "old log"); // never reached
    // Once the user has confirmed, every write of the registry's database fails.
    std::unique_ptr<machine::ScopedFault<&machine::Syscalls::pwrite>> full;
    ui.onMessage = [&](const ScriptedWizardUi::Message& message) {
        if (message.style == (MB_YESNO | MB_ICONQUESTION)) {
            full = std::make_unique<machine::ScopedFault<&machine::Syscalls::pwrite>>(ENOSPC);
        }
    };
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    full.reset();
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kFailed);
    ASSERT_EQ(ui.messages.size(), 2u);
    const std::string& text = ui.messages[1].text;
    // Opening the new brand's storage creates its keys: the first write after the question.
    EXPECT_TRUE(BeginsWith(text, "Failed to loading settings for new brand:\n\n0x30000: "
                                 "[failed to initialize registry] {"))
        << text;
    EXPECT_TRUE(EndsWith(text, kFailureEnd)) << text;
    EXPECT_TRUE(ui.pageEnabled);
    EXPECT_FALSE(ui.waitCursor);
    EXPECT_FALSE(Exists(std::string(kNewDir) + "\\Logs\\client.log"));
    EXPECT_EQ(ui.page2Runs, 0);
}

// Page 2 removes the old brand only once the new one checks out: a value changed behind the
// converter's back keeps the old brand whole and names the value.
TEST_F(ConversionTest, AFailedCheckOfTheNewBrandKeepsTheOldBrandWhole) {
    SeedOldSettings("");
    Put(std::string(kOldDir) + "\\Logs\\client.log", "old log");
    std::optional<RemoveResult> removed;
    ScriptedPage2Ui page2Ui;
    std::map<std::string, std::string> oldFiles;
    std::string oldRegistry;
    ui.onPage2 = [&] {
        // A client of the new brand changes its server before the removal.
        CrvSetBrandStrings(NewBrand());
        {
            CrvClientSettingsStorageRegistry storage;
            ASSERT_TRUE(storage.Reopen(kNewDir, "Account", "ClientID", "", 0));
            ASSERT_EQ(storage.SaveString("Account", "ServerHostname", "elsewhere.example"),
                      kCrvSettingsDone);
            storage.CloseKeys();
        }
        // Snapshots are taken after the change but before page 2, so only the removal could alter
        // them.
        oldFiles = Tree(Host(kOldDir));
        oldRegistry = RegistryExport();
        CPage2Dlg page2(app, page2Ui, system);
        page2Ui.answers = {IDYES};
        // Filled only if page 2 actually ran, which the has_value check below tests.
        removed = page2.OnRemoveOldSettings();
    };
    ASSERT_EQ(Convert(), ConvertResult::kConverted);
    ASSERT_EQ(page.LastConversionOutcome(), ConversionOutcome::kCompleted);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, RemoveResult::kFailed);
    // Page 2 shows two boxes; the second is the failure.
    ASSERT_EQ(page2Ui.messages.size(), 2u);
    EXPECT_EQ(page2Ui.messages[1].text,
              page2::NotVerified("changed unexpectedly: Account\\ServerHostname"));
    EXPECT_EQ(Tree(Host(kOldDir)), oldFiles);
    EXPECT_EQ(RegistryExport(), oldRegistry);
    EXPECT_FALSE(OldSettingsRemovalBegun(kOldDir));
    EXPECT_FALSE(app.m_verifyBeforeRemoval) << "the check belongs to the run that made it";
}

} // namespace
