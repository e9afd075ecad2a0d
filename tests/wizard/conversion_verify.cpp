// The statement of the conversion (its rules per value, its step table) and the verification that
// checks a conversion against it: what each rule expects, a conversion that checks out, a value
// changed behind the converter's back (network-drive credentials of overrides included), the
// verification's own failure states (old tasks, caches), values too long to be read, and the
// plan's local disk moves.

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <map>
#include <memory>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"
#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"
#include "CorvaneStore/Client/ScheduledTask.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-Util.h"
#include "machine/machine.h"
#include "machine/tasks.h"
#include "wizard/ConversionPlan.h"
#include "wizard/ConversionRules.h"
#include "wizard/ConversionRun.h"
#include "wizard/ConversionStepTable.h"
#include "wizard/ConversionVerify.h"
#include "wizard/CorvaneBrandConverterDlg.h"
#include "wizard/MachineWizardSystem.h"
#include "support/doubles/ScriptedWizardUi.h"
#include "wizard/conversion_fixture.h"

namespace {

using namespace conversion_test;

// Credentials put into the overrides; the password must never appear in any flagged difference's
// before or wanted text.
constexpr const char* kNetServer = "\\\\files.corp.example\\share";
constexpr const char* kNetUser = "CORP\\ann";
constexpr const char* kNetPassword = "Net-Pw-4c1d";
// Key prefixes the expected settings use for the object named docs and for policy 0.
constexpr const char* kObjectKey = "FoldersEx\\Objects[docs]";
constexpr const char* kPolicyKey = "FoldersEx\\Policies[0]";

// Linear search by key that returns the first match, or null when there is none; callers check for
// null before dereferencing.
const ExpectedSetting* Find(const std::vector<ExpectedSetting>& settings, const std::string& key) {
    for (const ExpectedSetting& setting : settings) {
        if (setting.key == key) {
            return &setting;
        }
    }
    return nullptr;
}

// The same search over differences.
const ValueDifference* Find(const std::vector<ValueDifference>& differences,
                            const std::string& key) {
    for (const ValueDifference& difference : differences) {
        if (difference.key == key) {
            return &difference;
        }
    }
    return nullptr;
}

// An old brand's settings in memory, with an object and a policy whose overrides hold
// network-drive credentials.
void AddOverrides(CrvClientSettings& settings) {
    // Policy 0 is added only when missing, so the helper works on settings that already hold it as
    // well as on empty ones.
    if (settings.m_policies.GetPolicy(0) == nullptr) {
        ASSERT_FALSE(settings.m_policies
                         .AddPolicy(std::make_unique<CrvClientBackupPolicy>(0, "Default Policy"))
                         .IsFailure());
    }
    // The policy's override gets the server plus an unrelated Speed key; the object's override
    // gets server, user and password.
    CrvClientBackupSettingsOverride* policyOverride =
        settings.m_policies.GetPolicy(0)->GetSettingsOverride();
    policyOverride->SetString(CrvClientBackupSettingsOverride::kNetDriveServer, kNetServer);
    policyOverride->SetString("Speed", "2");
    auto docs = std::make_unique<CrvClientBackupObjectDirectory>();
    docs->SetId(3);
    ASSERT_FALSE(docs->SetName("docs").IsFailure());
    docs->SetPath("\\\\files.corp.example\\share\\docs");
    docs->SetPolicyId(0);
    CrvClientBackupSettingsOverride& objectOverride = docs->GetSettingsOverride();
    objectOverride.SetString(CrvClientBackupSettingsOverride::kNetDriveServer, kNetServer);
    objectOverride.SetString(CrvClientBackupSettingsOverride::kNetDriveUserName, kNetUser);
    objectOverride.SetString(CrvClientBackupSettingsOverride::kNetDrivePassword, kNetPassword);
    // The object list takes ownership of the directory object.
    ASSERT_FALSE(settings.m_objects.AddObject(std::move(docs)).IsFailure());
}

TEST(ConversionRules, StateWhatTheNewBrandReadsForEachKindOfValue) {
    CrvStringTable newBrand = NewBrand();
    // The old brand's auto-install is off but still marked as the built-in default, so it is not
    // carried: before reads "0 (brand default)", and the new brand's "1" is expected.
    newBrand[kCrvBrandUpdaterAutoInstall] = "1";
    CrvClientSettings old;
    old.m_serverHostname[0] = "old.server.example";
    old.m_serverPort[0] = 1234;
    old.m_serverHostname[1] = "old.local.example";
    old.m_serverPort[1] = 4321;
    old.m_schedule[1].frequency = 2;
    old.m_notify.emailAddress = "ann@example.com";
    old.m_managerStationName = "OFFICE-PC7";
    old.m_infoFromServer[0]["quota"] = "10 GB";
    old.m_productVersion = "1.0.0";
    old.m_updater.autoInstall = false;
    old.m_updater.autoInstallIsDefault = true;
    old.m_vss.exclusions = "";
    old.m_encryptData[0] = false;
    old.m_schedule[0].runsPerDay = 0;
    old.m_schedule[1].runsPerDay = 2000;
    old.m_schedule[2].runsPerDay = 24;
    AddOverrides(old);
    const std::vector<LongValue> longValues = {{"Vss\\VssExclusions", 4200, "", false}};

    const std::vector<ExpectedSetting> expected = ExpectedSettings(old, newBrand, longValues);
    // Resets the global brand strings to an empty table so nothing set while computing
    // expectations reaches later tests.
    CrvSetBrandStrings(CrvStringTable());

    struct Row {
        const char* key;
        CarryRule rule;
        const char* before;
        const char* expected;
        bool secret;
    };
    // Worked cases: server host and port take the new brand's values; a manual rule expects
    // frequency 0; NumPerDay is adjusted, 0 to 1, 2000 to 1440, and 24 left at 24; the object's
    // password row alone is secret.
    const Row rows[] = {
        {"Account\\ServerHostname", CarryRule::kNewBrandDefault, "old.server.example",
         "vault.nova.example", false},
        {"Account\\ServerPort", CarryRule::kNewBrandDefault, "1234", "7000", false},
        {"Account2\\ServerHostname", CarryRule::kNewBrandDefault, "old.local.example",
         "local.nova.example", false},
        {"Account2\\ServerPort", CarryRule::kNewBrandDefault, "4321", "5470", false},
        {"Schedule2\\Frequency", CarryRule::kManual, "2", "0", false},
        {"Schedule3\\Frequency", CarryRule::kManual, "0", "0", false},
        {"Notify\\EmailAddress", CarryRule::kCarried, "ann@example.com", "ann@example.com", false},
        {"Account\\EncryptData", CarryRule::kAdjusted, "0", "1", false},
        {"Schedule\\NumPerDay", CarryRule::kAdjusted, "0", "1", false},
        {"Schedule2\\NumPerDay", CarryRule::kAdjusted, "2000", "1440", false},
        {"Schedule3\\NumPerDay", CarryRule::kAdjusted, "24", "24", false},
        {"Win32\\ManagerStationName", CarryRule::kNotCarried, "OFFICE-PC7", "OFFICE-PC7", false},
        {"Account\\InfoFromServer[quota]", CarryRule::kNotCarried, "10 GB", "10 GB", false},
        {"Updater\\AutoInstall", CarryRule::kNewBrandDefault, "0 (brand default)",
         "1 (brand default)", false},
        {"Vss\\VssExclusions", CarryRule::kAdjusted, "", "", false},
        {"FoldersEx\\Objects[docs]\\Override[win32-netdrive-server]", CarryRule::kCarried,
         kNetServer, kNetServer, false},
        {"FoldersEx\\Objects[docs]\\Override[win32-netdrive-username]", CarryRule::kCarried,
         kNetUser, kNetUser, false},
        {"FoldersEx\\Objects[docs]\\Override[win32-netdrive-password]", CarryRule::kCarried,
         kNetPassword, kNetPassword, true},
        {"FoldersEx\\Policies[0]\\Override[win32-netdrive-server]", CarryRule::kCarried, kNetServer,
         kNetServer, false},
        {"FoldersEx\\Policies[0]\\Override[Speed]", CarryRule::kCarried, "2", "2", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const ExpectedSetting* setting = Find(expected, row.key);
        ASSERT_NE(setting, nullptr);
        EXPECT_EQ(setting->rule, row.rule);
        EXPECT_EQ(setting->before, row.before);
        // Values that are not carried have no expected value worth checking.
        if (row.rule != CarryRule::kNotCarried) {
            EXPECT_EQ(setting->expected, row.expected);
        }
        EXPECT_EQ(setting->secret, row.secret);
        // Only carried values have no reason; every other rule must explain itself.
        EXPECT_EQ(setting->why.empty(), row.rule == CarryRule::kCarried);
    }
    EXPECT_EQ(Find(expected, "Vss\\VssExclusions")->why, "too long, default used");
    // ProductVersion is not in the table: it is adjusted to the running library's version.
    const ExpectedSetting* version = Find(expected, "Account\\ProductVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->rule, CarryRule::kAdjusted);
    EXPECT_EQ(version->expected, CrvGetLibraryVersion());
}

// An auto-install stored explicitly, not left to the default, is carried as "1" even though the
// new brand's default is "0".
TEST(ConversionRules, AStoredAutoInstallIsCarried) {
    CrvStringTable newBrand = NewBrand();
    newBrand[kCrvBrandUpdaterAutoInstall] = "0";
    CrvClientSettings old;
    old.m_updater.autoInstall = true;
    old.m_updater.autoInstallIsDefault = false;
    const std::vector<ExpectedSetting> expected = ExpectedSettings(old, newBrand, {});
    CrvSetBrandStrings(CrvStringTable());
    const ExpectedSetting* setting = Find(expected, "Updater\\AutoInstall");
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(setting->rule, CarryRule::kCarried);
    EXPECT_EQ(setting->expected, "1");
}

// The step table must list the run's steps in order; a null label stands for the local-disk-moves
// step, and each row needs both a verify and a plan function.
TEST(ConversionSteps, TheTableKeepsTheRunsOrderAndLabels) {
    std::vector<std::string> labels;
    for (const conversion::StepRow& row : conversion::kConversionSteps) {
        labels.push_back(row.label != nullptr ? row.label : "(local disk moves)");
        EXPECT_NE(row.verified, nullptr);
        EXPECT_NE(row.planned, nullptr);
    }
    const std::vector<std::string> expected = {
        "loading settings for new brand",
        "copy settings from old brand to new brand",
        "copy log files",
        "copy incremental backup cache",
        "cleanup incremental backup cache",
        "copy local network incremental backup cache",
        "cleanup local network incremental backup cache",
        "copy pass phrase requests",
        "cleanup local disk incremental backup cache",
        "(local disk moves)",
    };
    EXPECT_EQ(labels, expected);
}

class ConversionVerifyTest : public ConversionMachineTest {
protected:
    void SetUp() override {
        ConversionMachineTest::SetUp();
        // A user whose task names are known.
        UseMachineUser("tess");
        ui.oldLocation = kOldDir;
        ui.newLocation = kNewDir;
    }

    // The old settings with overrides holding network-drive credentials, saved with them.
    void SeedWithOverrides(const std::string& localDisk) {
        SeedOldSettings(localDisk);
        ChangeSettings(OldBrand(), kOldDir, [](CrvClientSettings& s) { AddOverrides(s); });
    }

    // Opens the folder's settings under the given brand, loads them, applies the change and saves
    // them with pass phrase and credentials but no access list; the brand strings are set for the
    // whole sequence and reset to empty afterwards.
    void ChangeSettings(const CrvStringTable& brand, const std::string& folder,
                        const std::function<void(CrvClientSettings&)>& change) {
        CrvSetBrandStrings(brand);
        CrvClientSettingsStorageRegistry storage;
        ASSERT_TRUE(storage.Reopen(folder, "Account", "ClientID", "", 0));
        CrvClientSettings settings;
        ASSERT_TRUE(settings.Init(folder, &storage));
        ASSERT_TRUE(settings.LoadAll(false)) << settings.GetLastError();
        change(settings);
        ASSERT_TRUE(settings.SaveAll(/*withPassPhrase=*/true, /*withCredentials=*/true,
                                     /*applyAcl=*/false))
            << settings.GetLastError();
        storage.CloseKeys();
        CrvSetBrandStrings(CrvStringTable());
    }

    // Loads the old settings read-only, finds the values too long to read, and checks the new
    // brand's settings against them; tasksMustBeGone states that the old settings were removed.
    Verification Verify(bool tasksMustBeGone = false, const CrvStringTable& oldBrand = OldBrand(),
                        const CrvStringTable& newBrand = NewBrand()) {
        CrvClientSettings old;
        std::string error;
        EXPECT_TRUE(LoadSettingsReadOnly(oldBrand, kOldDir, old, error)) << error;
        std::vector<LongValue> longValues;
        EXPECT_TRUE(FindLongValues(oldBrand, kOldDir, longValues, error)) << error;
        Verification result =
            VerifyConversion(oldBrand, newBrand, kNewDir, old, longValues, tasksMustBeGone);
        CrvSetBrandStrings(CrvStringTable());
        return result;
    }

    // Clears earlier messages so each conversion's boxes can be looked at alone.
    void ConvertOk() {
        ui.messages.clear();
        ASSERT_EQ(page.OnConvert(), ConvertResult::kConverted);
        ASSERT_EQ(page.LastConversionOutcome(), ConversionOutcome::kCompleted);
    }

    CCorvaneBrandConverterApp app;
    MachineWizardSystem system;
    ScriptedWizardUi ui;
    // Declared after app, ui and system, so those members are constructed before the page that
    // takes them.
    CCorvaneBrandConverterDlg page{app, ui, system};
};

// Each row converts, verifies clean, then changes one value in the new brand and expects exactly
// that key flagged.
TEST_F(ConversionVerifyTest, AConversionChecksOutAndEachChangeBehindItsBackIsFlagged) {
    SeedWithOverrides("");
    struct Row {
        const char* what;
        std::function<void(CrvClientSettings&)> change;
        std::string key;
        bool secret;
        const char* after; // the new brand's value as flagged ("" when secret)
    };
    // Looks up the docs object and casts it to a directory; a reference dynamic_cast throws if it
    // is not one.
    const auto objectOverride = [](CrvClientSettings& s) -> CrvClientBackupSettingsOverride& {
        return dynamic_cast<CrvClientBackupObjectDirectory&>(*s.m_objects.GetObject("docs"))
            .GetSettingsOverride();
    };
    const Row rows[] = {
        {"a notification address",
         [](CrvClientSettings& s) { s.m_notify.emailAddress = "mallory@example.com"; },
         "Notify\\EmailAddress", false, "mallory@example.com"},
        {"a schedule no longer manual", [](CrvClientSettings& s) { s.m_schedule[0].frequency = 1; },
         "Schedule\\Frequency", false, "1"},
        {"an object's network-drive password dropped",
         [&](CrvClientSettings& s) {
             objectOverride(s).Remove(CrvClientBackupSettingsOverride::kNetDrivePassword);
         },
         std::string(kObjectKey) + "\\Override[win32-netdrive-password]", true, ""},
        {"an object's network-drive user changed",
         [&](CrvClientSettings& s) {
             objectOverride(s).SetString(CrvClientBackupSettingsOverride::kNetDriveUserName,
                                         "CORP\\eve");
         },
         std::string(kObjectKey) + "\\Override[win32-netdrive-username]", false, "CORP\\eve"},
        {"a policy's network-drive server dropped",
         [](CrvClientSettings& s) {
             s.m_policies.GetPolicy(0)->GetSettingsOverride()->Remove(
                 CrvClientBackupSettingsOverride::kNetDriveServer);
         },
         std::string(kPolicyKey) + "\\Override[win32-netdrive-server]", false, "(none)"},
        {"an override key added",
         [&](CrvClientSettings& s) { objectOverride(s).SetString("Speed", "9"); },
         std::string(kObjectKey) + "\\Override[Speed]", false, "9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row converts afresh and must check out clean before its change, so the previous
        // row's change has to be undone by the new conversion.
        ConvertOk();
        const Verification clean = Verify();
        ASSERT_TRUE(clean.loaded) << clean.loadError;
        // The message after << runs only when the check fails, that is when flagged is not empty,
        // so front() is never called on an empty list.
        EXPECT_TRUE(clean.flagged.empty()) << clean.flagged.front().key;
        EXPECT_TRUE(clean.Passed());

        ChangeSettings(NewBrand(), kNewDir, row.change);
        const Verification changed = Verify();
        EXPECT_FALSE(changed.Passed());
        ASSERT_EQ(changed.flagged.size(), 1u);
        const ValueDifference& flagged = changed.flagged[0];
        EXPECT_EQ(flagged.key, row.key);
        EXPECT_EQ(flagged.secret, row.secret);
        // A secret value shows as "" and a removed one as "(none)".
        EXPECT_EQ(flagged.after, row.after);
        // Whatever is flagged, the password must not leak into before or wanted.
        for (const ValueDifference& difference : changed.flagged) {
            EXPECT_EQ(difference.before.find(kNetPassword), std::string::npos);
            EXPECT_EQ(difference.wanted.find(kNetPassword), std::string::npos);
        }
    }
}

// Brands whose defaults differ: the values the new brand's defaults decide are expected, and
// nothing is flagged.
TEST_F(ConversionVerifyTest, BrandsWithOtherDefaultsConvertWithoutAFlag) {
    struct Row {
        const char* what;
        // Each brand-key change either sets the key or, when empty, erases it from the table.
        std::map<std::string, std::string> oldKeys; // "" erases the key
        std::map<std::string, std::string> newKeys;
        const char* autoInstall; // the new brand's value as its client reads it
    };
    const Row rows[] = {
        {"auto-install on in the old brand, off in the new",
         {{kCrvBrandUpdaterAutoInstall, "1"}},
         {{kCrvBrandUpdaterAutoInstall, "0"}},
         "0 (brand default)"},
        {"auto-install left to the built-in default in the old brand",
         {},
         {{kCrvBrandUpdaterAutoInstall, "1"}},
         "1 (brand default)"},
        {"no server keys in the new brand",
         {{kCrvBrandUpdaterAutoInstall, "1"}},
         {{kCrvBrandServerHostname, ""},
          {kCrvBrandServerPort, ""},
          {kCrvBrandLocalServerHostname, ""}},
         "0 (brand default)"},
    };
    SeedWithOverrides("");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CrvStringTable oldBrand = OldBrand();
        CrvStringTable newBrand = NewBrand();
        // Pairs each brand table with its changes so one loop applies both.
        const std::pair<CrvStringTable*, const std::map<std::string, std::string>*> changes[] = {
            {&oldBrand, &row.oldKeys}, {&newBrand, &row.newKeys}};
        for (const auto& [table, keys] : changes) {
            for (const auto& [key, value] : *keys) {
                if (value.empty()) {
                    table->GetMap().erase(key);
                } else {
                    (*table)[key] = value;
                }
            }
        }
        // Installs each altered brand into its folder before converting.
        Install(kOldDir, oldBrand);
        Install(kNewDir, newBrand);
        ConvertOk();
        // Verifies against the same altered tables the conversion used.
        const Verification result = Verify(/*tasksMustBeGone=*/false, oldBrand, newBrand);
        EXPECT_TRUE(result.Passed());
        // Names each flagged key, so a failure says which value differed.
        for (const ValueDifference& difference : result.flagged) {
            ADD_FAILURE() << "flagged " << difference.key << ": " << difference.after;
        }
        // Auto-install appears among the expected differences with the value the new brand's
        // client reads.
        const ValueDifference* autoInstall = Find(result.expected, "Updater\\AutoInstall");
        ASSERT_NE(autoInstall, nullptr);
        EXPECT_EQ(autoInstall->after, row.autoInstall);
    }
}

TEST_F(ConversionVerifyTest, TheExpectedDifferencesAreTheRulesOnes) {
    SeedWithOverrides("");
    // The old client's Win32 values, which no save writes.
    CrvSetBrandStrings(OldBrand());
    {
        CrvClientSettingsStorageRegistry storage;
        ASSERT_TRUE(storage.Reopen(kOldDir, "Account", "ClientID", "", 0));
        ASSERT_EQ(storage.SaveString("Win32", "ManagerStationName", "OFFICE-PC7"),
                  kCrvSettingsDone);
        storage.CloseKeys();
    }
    CrvSetBrandStrings(CrvStringTable());
    ConvertOk();
    const Verification result = Verify();
    ASSERT_TRUE(result.Passed());
    struct Row {
        const char* key;
        CarryRule rule;
        const char* before;
        const char* after;
    };
    // Expected differences under their rules; the value that is not carried reads as empty in the
    // new brand.
    const Row rows[] = {
        {"Account\\ServerHostname", CarryRule::kNewBrandDefault, "old.server.example",
         "vault.nova.example"},
        {"Account\\ServerPort", CarryRule::kNewBrandDefault, "1234", "7000"},
        {"Account2\\ServerPort", CarryRule::kNewBrandDefault, "4321", "5470"},
        {"Schedule\\Frequency", CarryRule::kManual, "1", "0"},
        {"Schedule2\\Frequency", CarryRule::kManual, "2", "0"},
        {"Win32\\ManagerStationName", CarryRule::kNotCarried, "OFFICE-PC7", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const ValueDifference* difference = Find(result.expected, row.key);
        ASSERT_NE(difference, nullptr);
        EXPECT_EQ(difference->rule, row.rule);
        EXPECT_EQ(difference->before, row.before);
        EXPECT_EQ(difference->after, row.after);
    }
    // The carried credentials differ in nothing.
    EXPECT_EQ(
        Find(result.expected, std::string(kObjectKey) + "\\Override[win32-netdrive-password]"),
        nullptr);
}

// The verification's own failure states: old tasks where they must be gone, caches missing or
// under the old name.
TEST_F(ConversionVerifyTest, OldTasksLeftAndCachesOutOfPlaceAreFaults) {
    // Tasks and caches: the old task name is set in the old brand, and a cache lives under the old
    // name for the docs object.
    SeedWithOverrides("");
    Put(std::string(kOldDir) + "\\folder-cache\\tess\\docs\\corvanecache\\a.db", "cache");
    CrvStringTable oldBrand = OldBrand();
    // The per-user task name is this name followed by " for " and the user's name.
    oldBrand[kCrvBrandScheduledTaskName] = "Corvane Backup Schedule";

    struct Row {
        const char* what;
        const char* task;        // an old task to create; null: none
        bool machineWide;        // the task's settings are machine-wide
        bool tasksMustBeGone;    // the old settings were removed
        const char* cacheChange; // "remove", "old name" or null
        bool passed;
        const char* cacheState;
    };
    // A task left after removal fails; before any removal it is only listed; a cache missing or
    // left under the old name fails.
    const Row rows[] = {
        {"clean", nullptr, false, true, nullptr, true, "renamed"},
        {"a per-user task left after the removal", "Corvane Backup Schedule for tess", false, true,
         nullptr, false, "renamed"},
        {"a machine-wide task left after the removal", "Corvane Backup Schedule", true, true,
         nullptr, false, "renamed"},
        {"a task left before any removal is a warning", "Corvane Backup Schedule for tess", false,
         false, nullptr, true, "renamed"},
        {"a cache missing", nullptr, false, false, "remove", false, "missing"},
        {"a cache left under the old name", nullptr, false, false, "old name", false,
         "old name left"},
    };
    // The docs object's cache folder below the new brand's directory.
    const std::string cache = std::string(kNewDir) + "\\folder-cache\\tess\\docs\\";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ConvertOk();
        std::vector<std::string> tasks;
        // Deletes every task after the conversion so only the row's own task can be found.
        ASSERT_EQ(machine::TaskScheduler::Enum(tasks), 0);
        for (const std::string& task : tasks) {
            ASSERT_EQ(machine::TaskScheduler::Delete(task), 0);
        }
        if (row.task != nullptr) {
            CreateOldBrandTask(row.task);
        }
        if (row.cacheChange != nullptr) {
            // Removes the renamed cache; for "old name" a cache is then put back under the old
            // name.
            fs::remove_all(Host(cache + "novacache"));
            if (std::string(row.cacheChange) == "old name") {
                Put(cache + "corvanecache\\a.db", "cache");
            }
        }
        const Verification result = Verify(row.tasksMustBeGone, oldBrand);
        EXPECT_EQ(result.Passed(), row.passed);
        // oldTasks lists exactly the task the row created, or nothing.
        EXPECT_EQ(result.oldTasks, row.task != nullptr ? std::vector<std::string>{row.task}
                                                       : std::vector<std::string>{});
        ASSERT_EQ(result.caches.size(), 1u);
        EXPECT_EQ(result.caches[0].object, "docs");
        EXPECT_EQ(result.caches[0].state, row.cacheState);
        // The cache is flagged only in the failing rows without a task, which are the two cache
        // rows.
        EXPECT_EQ(result.caches[0].flagged, !row.passed && row.task == nullptr);
    }
}

// Old text values too long to be read: the plan names them, the new brand gets the default, the
// verification lists them and flags nothing.
TEST_F(ConversionVerifyTest, LongValuesAreNamedAndTheNewBrandGetsTheDefault) {
    struct Row {
        const char* what;
        const char* category;
        const char* name;
        size_t length;
        bool listed;
        bool secret;
    };
    // 4095 characters is still read; 4096 and more are listed; the secret row is the SMTP
    // password.
    const Row rows[] = {
        {"one byte short of the limit", "Vss", "VssExclusions", 4095, false, false},
        {"at the limit", "Vss", "VssExclusions", 4096, true, false},
        {"a long exclusion list", "Vss", "VssExclusions", 4200, true, false},
        {"a secret", "Email", "UserSMTPPassword", 5000, true, true},
    };
    SeedOldSettings("");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string value(row.length, 'x');
        // Writes the long value straight into the old storage under the old brand.
        CrvSetBrandStrings(OldBrand());
        {
            CrvClientSettingsStorageRegistry storage;
            ASSERT_TRUE(storage.Reopen(kOldDir, "Account", "ClientID", "", 0));
            ASSERT_EQ(storage.SaveString(row.category, row.name, value), kCrvSettingsDone);
            storage.CloseKeys();
        }
        CrvSetBrandStrings(CrvStringTable());

        ConversionPlan plan;
        // Locations are validated before planning, and the plan must be ready.
        ASSERT_TRUE(page.ValidateLocations());
        ASSERT_EQ(PlanConversion(app, ui, system, plan), PlanOutcome::kReady);
        const std::string key = std::string(row.category) + "\\" + row.name;
        if (row.listed) {
            ASSERT_EQ(plan.longValues.size(), 1u);
            EXPECT_EQ(plan.longValues[0].key, key);
            EXPECT_EQ(plan.longValues[0].length, row.length);
            EXPECT_EQ(plan.longValues[0].secret, row.secret);
            // The value the new brand gets is the empty default.
            EXPECT_EQ(plan.longValues[0].used, "");
        } else {
            EXPECT_TRUE(plan.longValues.empty());
        }

        ConvertOk();
        // The wizard's result names it too; a secret by name and length only.
        const auto resultBox = std::find_if(ui.messages.begin(), ui.messages.end(),
                                            [](const auto& message) { return message.custom; });
        ASSERT_NE(resultBox, ui.messages.end());
        // For example "Vss\VssExclusions (4096 characters)"; a non-secret adds its new value, ",
        // now \"\"", a secret gives name and length only.
        const std::string named = key + " (" + std::to_string(row.length) + " characters)";
        EXPECT_EQ(resultBox->text.find(named) != std::string::npos, row.listed) << resultBox->text;
        EXPECT_EQ(resultBox->text.find(named + ", now \"\"") != std::string::npos,
                  row.listed && !row.secret)
            << resultBox->text;
        const CrvClientSettings converted = LoadNewSettings();
        const std::string got =
            row.secret ? converted.m_email.userSMTPPassword : converted.m_vss.exclusions;
        // A listed value ends up empty in the new brand; a shorter one is carried whole.
        EXPECT_EQ(got, row.listed ? "" : value);
        const Verification result = Verify();
        EXPECT_TRUE(result.Passed());
        // Long values are listed by the verification without failing it.
        EXPECT_EQ(result.longValues.size(), row.listed ? 1u : 0u);

        // Back to a short value for the next row.
        CrvSetBrandStrings(OldBrand());
        {
            CrvClientSettingsStorageRegistry storage;
            ASSERT_TRUE(storage.Reopen(kOldDir, "Account", "ClientID", "", 0));
            ASSERT_EQ(storage.SaveString(row.category, row.name, ""), kCrvSettingsDone);
            storage.CloseKeys();
        }
        CrvSetBrandStrings(CrvStringTable());
    }
}

// The plan moves exactly the brand's folders that exist on the local disk location.
TEST_F(ConversionVerifyTest, PlannedLocalDiskMovesAreOnlyThoseThatExist) {
    struct Row {
        const char* what;
        std::vector<std::string> present; // below D:\Backups
        // Each planned move as its source and target folder.
        std::vector<std::pair<std::string, std::string>> moves;
    };
    const Row rows[] = {
        {"none", {}, {}},
        {"the brand's folder alone", {"corvane"}, {{"D:\\Backups\\corvane", "D:\\Backups\\nova"}}},
        {"its -del sibling alone",
         {"corvane-del"},
         {{"D:\\Backups\\corvane-del", "D:\\Backups\\nova-del"}}},
        {"all three",
         {"corvane", "corvane-sf", "corvane-del", "other"},
         {{"D:\\Backups\\corvane", "D:\\Backups\\nova"},
          {"D:\\Backups\\corvane-sf", "D:\\Backups\\nova-sf"},
          {"D:\\Backups\\corvane-del", "D:\\Backups\\nova-del"}}},
    };
    // The old settings name D:\Backups as their local disk location.
    SeedOldSettings(kLocalDisk);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Empties D:\Backups for each row so only the row's folders exist.
        fs::remove_all(root() + "/drive_d/Backups");
        fs::create_directories(root() + "/drive_d/Backups");
        for (const std::string& folder : row.present) {
            MakeDir(std::string(kLocalDisk) + "\\" + folder);
        }
        ConversionPlan plan;
        ASSERT_TRUE(page.ValidateLocations());
        ASSERT_EQ(PlanConversion(app, ui, system, plan), PlanOutcome::kReady);
        std::vector<std::pair<std::string, std::string>> moves;
        for (const PlannedMove& move : plan.moves) {
            moves.emplace_back(move.from, move.to);
        }
        // The moves follow a fixed order, the brand's folder, then -sf, then -del, and a folder
        // not named after the brand is never moved.
        EXPECT_EQ(moves, row.moves);
    }
}

} // namespace
