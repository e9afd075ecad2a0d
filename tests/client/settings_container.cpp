// The settings container: loading an empty or stored profile with the values written back on
// the way, saving into another brand, deleting, client ids, errors and access to values.

#include "settings_container_fixture.h"

#include "CorvaneStore/Common/Crv-DateTime.h"
#include "machine/system.h"

namespace {

using machine::HKEY_LOCAL_MACHINE;

class SettingsContainer : public SettingsContainerTest {};

// Whether `id` is `prefix` followed by eight upper-case hex digits.
::testing::AssertionResult IsClientId(const std::string& id, const std::string& prefix) {
    bool ok = id.size() == prefix.size() + 8 && id.compare(0, prefix.size(), prefix) == 0;
    for (size_t i = prefix.size(); ok && i < id.size(); ++i) {
        ok = (id[i] >= '0' && id[i] <= '9') || (id[i] >= 'A' && id[i] <= 'F');
    }
    if (ok) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << id << " is not " << prefix << "XXXXXXXX";
}

TEST_F(SettingsContainer, LoadingAnEmptyStorageStoresIdDatesAndScheduleTimesOnly) {
    SetMachine("computer-name", "PC7");
    SetMachine("user", "carol");
    ASSERT_TRUE(settings.LoadAll(/*createDefaultPolicy=*/true)) << settings.GetLastError();

    // Client id: computer, user, profile tag and eight hex digits, stored.
    EXPECT_TRUE(IsClientId(settings.m_clientId, "PC7.carol.b30."));
    EXPECT_EQ(Text("Account", "ClientID"), settings.m_clientId);

    // The first full-backup date of every destination, today in UTC.
    for (const char* category : {"Account", "Account2", "Account3"}) {
        SCOPED_TRACE(category);
        std::vector<uint8_t> stored = Binary(category, "BackupStateFullBackupDT");
        ASSERT_EQ(stored.size(), 8u);
        EXPECT_GE(stored[0] * 256 + stored[1], 2024);
        EXPECT_EQ(stored[7], 0);
        EXPECT_FALSE(Has(category, "BackupStateLastStarted"));
    }
    // A schedule time between 20:00 and 05:59, stored so that it stays.
    for (uint32_t d = 0; d < 3; ++d) {
        SCOPED_TRACE(d);
        const std::string category = CrvClientSettings::GetDestinationCategory("Schedule", d);
        const CrvTime time = settings.m_schedule[d].time;
        EXPECT_TRUE(time.hour >= 20 || time.hour <= 5) << time.ToString();
        EXPECT_EQ(Binary(category, "Time"), TimeBytes(time.hour, time.minute, 0));
        EXPECT_TRUE(settings.m_schedule[d].unconfigured);
        EXPECT_FALSE(Has(category, "Frequency"));
    }
    // Everything else keeps its default and nothing else is written.
    EXPECT_EQ(settings.m_sync.numRetriesPerSession, 5);
    EXPECT_EQ(settings.m_sync.versionLimitMaxDays, 180);
    EXPECT_EQ(settings.m_sync.purgeDeletedMaxDays, 180);
    EXPECT_TRUE(settings.m_email.allowUserSMTP);
    EXPECT_EQ(settings.m_serverPort[1], 5470u);
    EXPECT_TRUE(settings.m_productVersion.empty());
    // The categories loading only reads: none holds a value afterwards. (The account's values
    // and the access choice in Advanced are stored by the move from the old account form.)
    for (const char* category : {"Sync", "Notify", "Email", "BHours", "Bandwidth", "Vss",
                                 "AppSpecific", "Updater", "Win32"}) {
        SCOPED_TRACE(category);
        EXPECT_EQ(ValueNames(category), std::vector<std::string>{});
    }
    EXPECT_FALSE(Has("Sync", "NumRetriesPerSession"));
    EXPECT_FALSE(Has("BHours", "StartTime"));
    EXPECT_FALSE(Has("Updater", "AutoInstall"));
    // The default policy was created and stored.
    EXPECT_NE(settings.m_policies.GetPolicy(0), nullptr);
    EXPECT_FALSE(Binary("FoldersEx", "Policies").empty());
}

TEST_F(SettingsContainer, AClientIdOfAnotherProfileIsReplaced) {
    struct Row {
        const char* stored;
        bool verify;
        bool kept;
    };
    const Row rows[] = {
        {"PC.user.b30.0000ABCD", true, true},  // this profile's tag
        {"PC.user.504.0000ABCD", true, false}, // profile 1's tag
        {"PC.user.504.0000ABCD", false, true}, // not verified
        {".b30.0000ABCD", true, false},        // the tag must not start the id
        {"", false, false},                    // empty
        {kCrvClientIdSentinel, false, false},  // never set
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        PutText("Account", "ClientID", row.stored);
        ASSERT_TRUE(settings.ClientIDLoad(row.verify)) << settings.GetLastError();
        if (row.kept) {
            EXPECT_EQ(settings.m_clientId, row.stored);
        } else {
            EXPECT_NE(settings.m_clientId, row.stored);
            EXPECT_NE(settings.m_clientId.find(".b30."), std::string::npos);
        }
        EXPECT_EQ(Text("Account", "ClientID"), settings.m_clientId);
    }
}

TEST_F(SettingsContainer, ProfileTagFoldsTheDigestOfTheProfileKeyName) {
    EXPECT_EQ(settings.GetProfileTag(), "b30");
    CrvClientSettingsStorageRegistry profile3;
    ASSERT_TRUE(profile3.Open(kInstalledPath, nullptr, "Account", "ClientID",
                              CrvSettingsHiveMode::kAutomatic, "Profile-3", 3));
    CrvClientSettings other;
    ASSERT_TRUE(other.Init(kInstalledPath, &profile3));
    EXPECT_EQ(other.GetProfileTag(), "50e");
    EXPECT_EQ(CrvClientSettings().GetProfileTag(), "");
}

TEST_F(SettingsContainer, ClientIdKeepsOnlyNameCharactersAndLeavesOutTheLocalDomain) {
    SetMachine("computer-name", "PC1");
    // A local account has no domain part; each character outside the name characters becomes
    // one '-', however many bytes it takes in UTF-8; a byte that is no UTF-8 counts as one.
    struct Row {
        const char* user;
        const char* prefix;
    };
    const Row rows[] = {
        {"a'b c{d}!\xc3\xa9%", "PC1.a-b c{d}!-%.b30."},
        {"J\xc3\xbcrgen", "PC1.J-rgen.b30."},
        {"\xe2\x82\xac\xe2\x82\xac", "PC1.--.b30."},
        {"x\xf0\x9f\x98\x80y", "PC1.x-y.b30."},
        {"bad\xff\xc3z", "PC1.bad--z.b30."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.prefix);
        SetMachine("user", row.user);
        ASSERT_TRUE(settings.ClientIDGenerate());
        EXPECT_TRUE(IsClientId(settings.m_clientId, row.prefix)) << settings.m_clientId;
    }
}

TEST_F(SettingsContainer, PurgeDeletedFlagOfTwoOrThreeLoadsAsOneAndIsWrittenBack) {
    struct Row {
        uint32_t stored;
        int32_t loaded;
        uint32_t afterwards;
    };
    const Row rows[] = {{3, 1, 1}, {2, 1, 1}, {0, 0, 0}, {1, 1, 1}, {4, 1, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        PutDword("Sync", "PurgeDeletedFlag", row.stored);
        ASSERT_TRUE(settings.SyncLoad()) << settings.GetLastError();
        EXPECT_EQ(settings.m_sync.purgeDeletedFlag, row.loaded);
        EXPECT_EQ(Dword("Sync", "PurgeDeletedFlag"), row.afterwards);
    }
}

TEST_F(SettingsContainer, RetriesOfClientsBefore2_5_1139AreRaisedOnlyWhenStored) {
    struct Row {
        const char* version; // null: none stored
        int64_t stored;      // -1: none stored
        int32_t loaded;
        int64_t afterwards; // -1: still absent
    };
    const Row rows[] = {
        {"2.4.0", 3, 15, 15}, {"2.5.1139", 3, 3, 3}, {"2.4.0", 5, 15, 15}, {"2.4.0", 6, 6, 6},
        {"3.0.11", 2, 2, 2},  {"2.4.0", -1, 5, -1},  {nullptr, -1, 5, -1}, {nullptr, 3, 15, 15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << (row.version ? row.version : "(none)") << " " << row.stored);
        ASSERT_TRUE(storage.DeleteCategory("Sync") != kCrvSettingsFailed);
        ASSERT_TRUE(storage.DeleteCategory("Account") != kCrvSettingsFailed);
        if (row.version) {
            PutText("Account", "ProductVersion", row.version);
        }
        if (row.stored >= 0) {
            PutDword("Sync", "NumRetriesPerSession", static_cast<uint32_t>(row.stored));
        }
        CrvClientSettings fresh;
        ASSERT_TRUE(fresh.Init(kInstalledPath, &storage));
        ASSERT_TRUE(fresh.ProductVersionLoad());
        ASSERT_TRUE(fresh.SyncLoad()) << fresh.GetLastError();
        EXPECT_EQ(fresh.m_sync.numRetriesPerSession, row.loaded);
        if (row.afterwards < 0) {
            EXPECT_FALSE(Has("Sync", "NumRetriesPerSession"));
        } else {
            EXPECT_EQ(Dword("Sync", "NumRetriesPerSession"), row.afterwards);
        }
    }
}

TEST_F(SettingsContainer, SyncValuesPastTheirRangeArePulledToItsEnd) {
    // Brand defaults unlike the ends, so a value replaced by its default shows.
    SetBrandString("default-cfg-sync-version-limit-max-days", "100");
    SetBrandString("default-cfg-sync-version-limit-min-to-keep", "7");
    SetBrandString("default-cfg-sync-version-limit-max-to-keep", "50");
    SetBrandString("default-cfg-sync-secs-between-retries", "90");
    struct Row {
        const char* name;
        uint32_t stored;
        int32_t CrvClientSyncSettings::*member;
        int32_t loaded;
        int64_t afterwards;
    };
    const Row rows[] = {
        {"VersionLimitMaxDays", 10000, &CrvClientSyncSettings::versionLimitMaxDays, 7300, 10000},
        {"VersionLimitMaxDays", static_cast<uint32_t>(-2),
         &CrvClientSyncSettings::versionLimitMaxDays, 100, 0xFFFFFFFE},
        {"VersionLimitMaxDays", 7300, &CrvClientSyncSettings::versionLimitMaxDays, 7300, 7300},
        {"VersionLimitMinToKeep", 0, &CrvClientSyncSettings::versionLimitMinToKeep, 1, 0},
        {"VersionLimitMinToKeep", 100001, &CrvClientSyncSettings::versionLimitMinToKeep, 7, 100001},
        {"VersionLimitMaxToKeep", static_cast<uint32_t>(-5),
         &CrvClientSyncSettings::versionLimitMaxToKeep, -1, 0xFFFFFFFB},
        {"VersionLimitMaxToKeep", 100001, &CrvClientSyncSettings::versionLimitMaxToKeep, 50,
         100001},
        {"SecsBetweenRetries", 1, &CrvClientSyncSettings::secsBetweenRetries, 90, 90},
        {"SecsBetweenRetries", 3, &CrvClientSyncSettings::secsBetweenRetries, 90, 3},
        {"SecsBetweenRetries", 0, &CrvClientSyncSettings::secsBetweenRetries, 90, 0},
        {"SecsBetweenRetries", 5, &CrvClientSyncSettings::secsBetweenRetries, 5, 5},
        {"SecsBetweenRetries", 3601, &CrvClientSyncSettings::secsBetweenRetries, 90, 3601},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.name << " " << row.stored);
        PutDword("Sync", row.name, row.stored);
        ASSERT_TRUE(settings.SyncLoad()) << settings.GetLastError();
        EXPECT_EQ(settings.m_sync.*row.member, row.loaded);
        EXPECT_EQ(Dword("Sync", row.name), row.afterwards);
    }
}

TEST_F(SettingsContainer, BusinessHoursWithEqualTimesRevertAndAreSaved) {
    struct Row {
        CrvTime start;
        CrvTime end;
        CrvTime loadedStart;
        CrvTime loadedEnd;
    };
    const Row rows[] = {
        {{8, 30, 0, 0}, {8, 30, 45, 0}, {7, 0, 0, 0}, {19, 0, 0, 0}},
        {{8, 30, 0, 0}, {9, 30, 0, 0}, {8, 30, 0, 0}, {9, 30, 0, 0}},
        {{8, 30, 0, 0}, {8, 31, 0, 0}, {8, 30, 0, 0}, {8, 31, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.start.ToString() + " " + row.end.ToString());
        PutBinary("BHours", "StartTime",
                  TimeBytes(row.start.hour, row.start.minute, row.start.second));
        PutBinary("BHours", "EndTime", TimeBytes(row.end.hour, row.end.minute, row.end.second));
        ASSERT_TRUE(settings.BHoursLoad()) << settings.GetLastError();
        EXPECT_EQ(settings.m_bhours.startTime, row.loadedStart);
        EXPECT_EQ(settings.m_bhours.endTime, row.loadedEnd);
        EXPECT_EQ(Binary("BHours", "StartTime"),
                  TimeBytes(row.loadedStart.hour, row.loadedStart.minute, row.loadedStart.second));
        EXPECT_EQ(Binary("BHours", "EndTime"),
                  TimeBytes(row.loadedEnd.hour, row.loadedEnd.minute, row.loadedEnd.second));
    }
}

TEST_F(SettingsContainer, OpenFileBackupWithoutSupportLibraryLimitsThePreinitScope) {
    struct Row {
        const char* version;
        const char* product;
        int32_t scope;
    };
    const Row rows[] = {{"5.0", "workstation", 1}, {"4.0", "server", 1},
                        {"5.1", "workstation", 0}, {"5.2", "server", 0},
                        {"6.0", "workstation", 0}, {"10.0", "workstation", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.version << " " << row.product);
        ASSERT_TRUE(storage.DeleteCategory("Vss") != kCrvSettingsFailed);
        SetMachine("version", row.version);
        SetMachine("product-type", row.product);
        ASSERT_TRUE(settings.VssLoad()) << settings.GetLastError();
        EXPECT_EQ(settings.m_vss.preinitActionScope, row.scope);
        EXPECT_EQ(Has("Vss", "VssPreinitActionScope"), row.scope == 1);
    }
}

TEST_F(SettingsContainer, SaveAllIntoAnotherBrandWritesItsVersionAndLeavesOutLocalDiskServer) {
    PutText("Account", "ServerHostname", "old.example.com");
    PutDword("Account", "EncryptData", 0);
    PutText("Account3", "ServerHostname", "never saved");
    PutDword("Sync", "NumResumeRetries", 33);
    ASSERT_TRUE(settings.LoadAll(true)) << settings.GetLastError();
    EXPECT_TRUE(settings.m_encryptData[0]);
    settings.m_encryptData[0] = false;

    SetBrandString("gen-reg-subkey", "New Brand");
    CrvClientSettingsStorageRegistry target;
    ASSERT_TRUE(OpenDefault(target));
    ASSERT_TRUE(settings.Init("C:\\Program Files\\New Brand", &target));
    ASSERT_TRUE(settings.SaveAll(true, true, true)) << settings.GetLastError();

    const std::string newSettings = "Software\\Corvane Test\\New Brand\\Settings\\";
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, newSettings + "Account", "ProductVersion"), "3.0.11");
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, newSettings + "Account", "ServerHostname"),
              "old.example.com");
    EXPECT_EQ(GetValue(HKEY_LOCAL_MACHINE, newSettings + "Account", "EncryptData"),
              (std::vector<uint8_t>{1, 0, 0, 0}));
    bool found = true;
    GetValue(HKEY_LOCAL_MACHINE, newSettings + "Account3", "ServerHostname", nullptr, &found);
    EXPECT_FALSE(found);
    GetValue(HKEY_LOCAL_MACHINE, newSettings + "Account3", "ServerPort", nullptr, &found);
    EXPECT_FALSE(found);
    GetValue(HKEY_LOCAL_MACHINE, newSettings + "Account3", "EncryptData", nullptr, &found);
    EXPECT_TRUE(found);
    GetValue(HKEY_LOCAL_MACHINE, newSettings + "Account2", "ServerPort", nullptr, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(GetValue(HKEY_LOCAL_MACHINE, newSettings + "Sync", "NumResumeRetries"),
              (std::vector<uint8_t>{33, 0, 0, 0}));
    // Not carried: the server's information and the Win32 values.
    GetValue(HKEY_LOCAL_MACHINE, newSettings + "Account", "InfoFromServer", nullptr, &found);
    EXPECT_FALSE(found);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, newSettings + "Win32"));
    EXPECT_EQ(GetValue(HKEY_LOCAL_MACHINE, newSettings + "Advanced", "SettingsUseSecureACLs"),
              (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_TRUE(settings.m_appliedSecureAcl);
    target.CloseKeys();
}

TEST_F(SettingsContainer, UnstoredAutoInstallIsLeftToTheBrandSavedInto) {
    SetBrandString("default-cfg-updater-auto-install", "1");
    ASSERT_TRUE(settings.UpdaterLoad());
    EXPECT_TRUE(settings.m_updater.autoInstall);
    EXPECT_TRUE(settings.m_updater.autoInstallIsDefault);

    SetBrandString("gen-reg-subkey", "New Brand");
    SetBrandString("default-cfg-updater-auto-install", "0");
    CrvClientSettingsStorageRegistry target;
    ASSERT_TRUE(OpenDefault(target));
    const std::string newUpdater = "Software\\Corvane Test\\New Brand\\Settings\\Updater";
    PutValue(HKEY_LOCAL_MACHINE, newUpdater, "AutoInstall", REG_DWORD, {1, 0, 0, 0});
    ASSERT_TRUE(settings.Init(kInstalledPath, &target));
    ASSERT_TRUE(settings.UpdaterSave(true)) << settings.GetLastError();
    bool found = true;
    GetValue(HKEY_LOCAL_MACHINE, newUpdater, "AutoInstall", nullptr, &found);
    EXPECT_FALSE(found);
    CrvClientSettings reader;
    ASSERT_TRUE(reader.Init(kInstalledPath, &target));
    ASSERT_TRUE(reader.UpdaterLoad());
    EXPECT_FALSE(reader.m_updater.autoInstall);

    // A stored choice is carried as it is.
    settings.m_updater.autoInstall = true;
    settings.m_updater.autoInstallIsDefault = false;
    ASSERT_TRUE(settings.UpdaterSave(false));
    EXPECT_EQ(GetValue(HKEY_LOCAL_MACHINE, newUpdater, "AutoInstall"),
              (std::vector<uint8_t>{1, 0, 0, 0}));
    PutValue(HKEY_LOCAL_MACHINE, newUpdater, "AutoInstall", REG_DWORD, {0, 0, 0, 0});
    ASSERT_TRUE(reader.UpdaterLoad());
    EXPECT_FALSE(reader.m_updater.autoInstall);
    EXPECT_FALSE(reader.m_updater.autoInstallIsDefault);
    target.CloseKeys();
}

TEST_F(SettingsContainer, DeleteAllRemovesItsCategoriesAndKeepsOthers) {
    ASSERT_TRUE(settings.LoadAll(true));
    ASSERT_TRUE(settings.SaveAll(true, true, false));
    const char* listed[] = {"Win32",     "Account",   "Account2", "Account3",    "Schedule",
                            "Schedule2", "Schedule3", "Advanced", "AppSpecific", "Bandwidth",
                            "BHours",    "Email",     "Folders",  "FoldersEx",   "LocalRepAccount",
                            "Notify",    "Sync",      "Updater",  "Vss"};
    for (const char* category : listed) {
        PutText(category, "Marker", "x");
    }
    PutText("Custom", "Marker", "kept");
    ASSERT_TRUE(settings.DeleteAll()) << settings.GetLastError();
    for (const char* category : listed) {
        SCOPED_TRACE(category);
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Path(category)));
    }
    EXPECT_EQ(Text("Custom", "Marker"), "kept");
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kBrandPath, "InstalledPath"), kInstalledPath);
    EXPECT_FALSE(CrvClientSettings().DeleteAll());
}

TEST_F(SettingsContainer, DestinationThreeIsRefusedWithoutTouchingTheStorage) {
    std::string message = "unchanged";
    EXPECT_FALSE(settings.BackupStateLoad(3));
    EXPECT_FALSE(settings.BackupStateSave(3, false));
    EXPECT_FALSE(settings.ScheduleSave(3, nullptr, false, message));
    EXPECT_EQ(message, "unchanged");
    for (const char* category : {"Account4", "Schedule4", "Account3", "Schedule3"}) {
        SCOPED_TRACE(category);
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Path(category)));
    }
    EXPECT_EQ(CrvClientSettings::GetDestinationName(3), "Unknown Backup Destination");
}

TEST_F(SettingsContainer, DestinationNamesAndCategories) {
    struct Row {
        uint32_t destination;
        const char* name;
        const char* category;
    };
    const Row rows[] = {{0, "Remote Server", "Account"},
                        {1, "Local Server", "Account2"},
                        {2, "Local Disk", "Account3"},
                        {7, "Unknown Backup Destination", "Account8"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.destination);
        EXPECT_EQ(CrvClientSettings::GetDestinationName(row.destination), row.name);
        EXPECT_EQ(CrvClientSettings::GetDestinationCategory("Account", row.destination),
                  row.category);
    }
}

TEST_F(SettingsContainer, ScheduleValuesLoadWithBrandDefaultsAndSaveWithoutATask) {
    SetBrandString("default-cfg-schedule-time", "213000");
    SetBrandString("default-cfg-schedule-num-per-day", "0");
    PutDword("Schedule2", "Frequency", 2);
    PutDword("Schedule2", "NumPerDay", 5000);
    PutBinary("Schedule2", "DayList", {0, 1, 0});
    PutDword("Schedule3", "Frequency", 7);
    ASSERT_TRUE(settings.ScheduleLoad()) << settings.GetLastError();
    EXPECT_TRUE(settings.m_schedule[0].unconfigured);
    EXPECT_EQ(settings.m_schedule[0].time, (CrvTime{21, 30, 0, 0}));
    EXPECT_EQ(settings.m_schedule[0].runsPerDay, 1);
    EXPECT_FALSE(settings.m_schedule[1].unconfigured);
    EXPECT_EQ(settings.m_schedule[1].frequency, 2u);
    EXPECT_EQ(settings.m_schedule[1].runsPerDay, 1440);
    EXPECT_EQ(std::vector<uint8_t>(settings.m_schedule[1].days, settings.m_schedule[1].days + 7),
              std::vector<uint8_t>(7, 1));
    EXPECT_FALSE(settings.m_schedule[2].unconfigured);
    EXPECT_EQ(settings.m_schedule[2].frequency, 0u);

    std::string message = "x";
    settings.m_schedule[1].days[3] = 0;
    ASSERT_TRUE(settings.ScheduleSave(1, nullptr, /*withTask=*/false, message));
    EXPECT_EQ(message, "");
    EXPECT_EQ(Dword("Schedule2", "NumPerDay"), 1440);
    EXPECT_EQ(Binary("Schedule2", "DayList"), (std::vector<uint8_t>{1, 1, 1, 0, 1, 1, 1}));
    EXPECT_EQ(Dword("Schedule2", "ViaNTService"), 1);

    // A brand that names no task cannot have one: a clear failure, never a silent success.
    EXPECT_FALSE(settings.ScheduleSave(0, nullptr, /*withTask=*/true, message));
    EXPECT_NE(settings.GetLastError().find("Failed to get task base name."), std::string::npos);
}

// Runs per day are an integer kept within 1..1440, not a ranged value: a brand default past the
// end is pulled to it rather than replaced by the built-in 1.
TEST_F(SettingsContainer, BrandRunsPerDayAreKeptWithinTheirBounds) {
    struct Row {
        const char* brand;
        int32_t runs;
    };
    const Row rows[] = {{"3", 3}, {"1440", 1440}, {"2000", 1440}, {"0", 1}, {"-4", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.brand);
        SetBrandString("default-cfg-schedule-num-per-day", row.brand);
        CrvClientSettings fresh;
        ASSERT_TRUE(fresh.Init(kInstalledPath, &storage));
        ASSERT_TRUE(fresh.ScheduleLoad()) << fresh.GetLastError();
        for (uint32_t d = 0; d < 3; ++d) {
            EXPECT_EQ(fresh.m_schedule[d].runsPerDay, row.runs) << "destination " << d;
        }
    }
}

TEST_F(SettingsContainer, LastErrorCombinesOwnStorageAndScheduleTexts) {
    EXPECT_EQ(settings.GetLastError(), "");
    settings.AddError("first");
    settings.AddError("second");
    EXPECT_EQ(settings.GetLastError(), "first; second");
    settings.AddErrorCode(0, "no code: ");
    settings.AddErrorCode(5, "denied: ");
    EXPECT_EQ(settings.GetLastError(),
              "first; second; no code: 0; denied: 5: " + WbxGetSystemErrorText(5));
    CrvClientSettings plain;
    plain.m_schedule[0].m_errorText = "a";
    plain.m_schedule[2].m_errorText = "b";
    plain.AddError("own");
    EXPECT_EQ(plain.GetLastError(), "own (schedule:a; b)");
    plain.ClearLastError();
    EXPECT_EQ(plain.GetLastError(), "");

    // A storage problem: a value that cannot be written under a key the process may not change.
    SetMachine("elevated", "0");
    EXPECT_FALSE(settings.ClientIDSave());
    EXPECT_NE(settings.GetLastError().find(" (storage:Reg::"), std::string::npos)
        << settings.GetLastError();
    settings.ClearLastError();
    EXPECT_EQ(settings.GetLastError(), "");
    EXPECT_EQ(storage.GetLastError(), "");
}

TEST_F(SettingsContainer, WithoutOpenStorageLoadsGiveDefaultsAndEverythingFails) {
    CrvClientSettings unbound;
    std::string text = "x";
    EXPECT_EQ(unbound.LoadString("A", "B", text, "dflt"), kCrvSettingsFailed);
    EXPECT_EQ(text, "dflt");
    uint32_t number = 0;
    EXPECT_EQ(unbound.LoadInt("A", "B", number, 9), kCrvSettingsFailed);
    EXPECT_EQ(number, 9u);
    int32_t ranged = 0;
    EXPECT_EQ(unbound.LoadIntInRange("A", "B", ranged, -4, -5, 5), kCrvSettingsFailed);
    EXPECT_EQ(ranged, -4);
    bool flag = false;
    EXPECT_EQ(unbound.LoadBool("A", "B", flag, true), kCrvSettingsFailed);
    EXPECT_TRUE(flag);
    uint8_t bytes[3] = {7, 7, 7};
    EXPECT_EQ(unbound.LoadBinary("A", "B", 3, bytes, 0, true), kCrvSettingsFailed);
    EXPECT_EQ(bytes[0], 7);
    WbxByteStream stream;
    ASSERT_TRUE(stream.Write("abc", 3));
    EXPECT_EQ(unbound.LoadByteStream("A", "B", stream), kCrvSettingsFailed);
    EXPECT_EQ(stream.GetSize(), 0);
    CrvTime time;
    EXPECT_EQ(unbound.LoadTime("A", "B", time, CrvTime{1, 2, 3, 4}), kCrvSettingsFailed);
    EXPECT_EQ(time, (CrvTime{1, 2, 3, 4}));
    EXPECT_EQ(unbound.SaveInt("A", "B", 1), kCrvSettingsFailed);
    EXPECT_EQ(unbound.Flush(), kCrvSettingsFailed);
    EXPECT_FALSE(unbound.LoadAll(true));
    EXPECT_FALSE(unbound.SaveAll(true, true, true));
    EXPECT_TRUE(unbound.IsMachineWide());

    // Bound to a storage that is closed.
    storage.CloseKeys();
    EXPECT_EQ(settings.Flush(), kCrvSettingsFailed);
    EXPECT_FALSE(settings.SyncLoad());
    EXPECT_FALSE(settings.SyncSave(true));
}

TEST_F(SettingsContainer, ConstructedDefaultsAreBuiltInWithTheirExceptions) {
    const CrvClientSettings fresh;
    EXPECT_EQ(fresh.m_sync.versionLimitMaxDays, 30);
    EXPECT_EQ(fresh.m_sync.purgeDeletedMaxDays, 30);
    EXPECT_FALSE(fresh.m_email.allowUserSMTP);
    EXPECT_FALSE(fresh.m_email.allowDirectSMTP);
    EXPECT_FALSE(fresh.m_email.allowMAPI);
    EXPECT_EQ(fresh.m_sync.numRetriesPerSessionGeneral, 480);
    EXPECT_EQ(fresh.m_bandwidth.highUsage, 1000);
    EXPECT_EQ(fresh.m_bhours.endTime, (CrvTime{19, 0, 0, 0}));
    EXPECT_EQ(fresh.m_updater.stateNextCheckTime, (CrvTime{12, 0, 0, 0}));
    EXPECT_TRUE(fresh.m_encryptData[0]);
    EXPECT_FALSE(fresh.m_encryptData[1]);
    EXPECT_EQ(fresh.m_serverPort[2], 5470u);
    EXPECT_TRUE(fresh.m_useSecureAcl);
    EXPECT_FALSE(fresh.m_appliedSecureAcl);
    EXPECT_TRUE(fresh.m_settingsAreMachineWide);
    EXPECT_EQ(fresh.GetStorage(), nullptr);
}

TEST_F(SettingsContainer, InitReadsTheUserAndShowsALocalDomainAsLocal) {
    SetMachine("user", "bob");
    ASSERT_TRUE(settings.Init("C:\\x", &storage));
    EXPECT_EQ(settings.m_userName, "bob");
    EXPECT_EQ(settings.m_domain, "(Local)");
    EXPECT_EQ(settings.m_settingsDataFolder, "C:\\x");
    settings.AddError("old");
    ASSERT_TRUE(settings.Init("C:\\y", &storage));
    EXPECT_EQ(settings.GetLastError(), "");
    ASSERT_TRUE(settings.Reset());
    EXPECT_EQ(settings.m_settingsDataFolder, "");
}

TEST_F(SettingsContainer, MachineWideFollowsTheHiveOfTheStorage) {
    EXPECT_TRUE(settings.IsMachineWide());
    CrvClientSettingsStorageRegistry user;
    ASSERT_TRUE(OpenDefault(user, CrvSettingsHiveMode::kGivenHive, machine::HKEY_CURRENT_USER));
    CrvClientSettings perUser;
    ASSERT_TRUE(perUser.Init(kInstalledPath, &user));
    EXPECT_FALSE(perUser.IsMachineWide());
    PutValue(machine::HKEY_CURRENT_USER, "Software\\Corvane Test\\Backup Brand\\Settings\\Advanced",
             "SettingsUseSecureACLs", REG_DWORD, {0, 0, 0, 0});
    ASSERT_TRUE(perUser.AdvancedLoad());
    EXPECT_FALSE(perUser.m_settingsAreMachineWide);
    EXPECT_FALSE(perUser.m_useSecureAcl);
    EXPECT_FALSE(perUser.m_appliedSecureAcl);
    EXPECT_FALSE(CrvGetProcessUseSecureACL());
    ASSERT_TRUE(settings.AdvancedLoad());
    EXPECT_TRUE(CrvGetProcessUseSecureACL());
    user.CloseKeys();
}

// A registry storage whose key security cannot be changed.
class AclRefusingStorage : public CrvClientSettingsStorageRegistry {
public:
    CrvRetCode SetUseSecureACL(bool secure) override {
        requests.push_back(secure);
        return refuse ? CrvRetCode(1, kCrvClientSettingsSource, 0x30000, 5, "refused")
                      : CrvRetCode();
    }
    std::vector<bool> requests;
    bool refuse = true;
};

TEST_F(SettingsContainer, AdvancedSaveAppliesOnlyWhenAskedAndRestoresOnFailure) {
    storage.CloseKeys();
    AclRefusingStorage refusing;
    ASSERT_TRUE(OpenDefault(refusing));
    ASSERT_TRUE(settings.Init(kInstalledPath, &refusing));

    EXPECT_TRUE(settings.AdvancedSave(false, /*force=*/true, /*apply=*/false));
    EXPECT_TRUE(refusing.requests.empty());
    EXPECT_EQ(Dword("Advanced", "SettingsUseSecureACLs"), 0);

    EXPECT_FALSE(settings.AdvancedSave(true, /*force=*/true, /*apply=*/true));
    EXPECT_EQ(refusing.requests, std::vector<bool>{true});
    EXPECT_FALSE(settings.m_useSecureAcl);
    EXPECT_EQ(Dword("Advanced", "SettingsUseSecureACLs"), 0);

    refusing.refuse = false;
    EXPECT_TRUE(settings.AdvancedSave(true, /*force=*/false, /*apply=*/true));
    EXPECT_TRUE(settings.m_appliedSecureAcl);
    EXPECT_EQ(Dword("Advanced", "SettingsUseSecureACLs"), 1);
    // Already applied: nothing to do unless forced.
    EXPECT_TRUE(settings.AdvancedSave(true, /*force=*/false, /*apply=*/true));
    EXPECT_EQ(refusing.requests.size(), 2u);
    EXPECT_TRUE(settings.AdvancedSave(true, /*force=*/true, /*apply=*/true));
    EXPECT_EQ(refusing.requests.size(), 3u);
    refusing.CloseKeys();
}

TEST_F(SettingsContainer, FoldersLoadReportsADamagedSetAndCreatesNoDefaultThen) {
    PutBinary("FoldersEx", "Policies", {0, 0, 0, 9, 1, 2});
    ASSERT_FALSE(settings.FoldersLoad(true));
    EXPECT_NE(settings.GetLastError().find("Settings::FoldersLoad failed: Failed loading "
                                           "policies: "),
              std::string::npos)
        << settings.GetLastError();
    EXPECT_EQ(settings.m_policies.GetPolicy(0), nullptr);
    EXPECT_EQ(Binary("FoldersEx", "Policies"), (std::vector<uint8_t>{0, 0, 0, 9, 1, 2}));

    // Without the request no default policy is made.
    ASSERT_TRUE(storage.DeleteCategory("FoldersEx") != kCrvSettingsFailed);
    settings.ClearLastError();
    ASSERT_TRUE(settings.FoldersLoad(false)) << settings.GetLastError();
    EXPECT_EQ(settings.m_policies.GetCount(), 0u);
    EXPECT_FALSE(Has("FoldersEx", "Policies"));
}

TEST_F(SettingsContainer, FoldersRoundTripThroughSaveAndLoad) {
    ASSERT_TRUE(settings.FoldersLoad(true)) << settings.GetLastError();
    auto folder = std::make_unique<CrvClientBackupObjectDirectory>(&settings);
    folder->SetName("docs");
    folder->SetPath("C:\\Users\\Docs\\");
    folder->SetPolicyId(0);
    ASSERT_FALSE(settings.m_objects.AddObject(std::move(folder)).IsFailure());
    ASSERT_TRUE(settings.FoldersSave(true, true)) << settings.GetLastError();

    CrvClientSettings reader;
    ASSERT_TRUE(reader.Init(kInstalledPath, &storage));
    ASSERT_TRUE(reader.FoldersLoad(false)) << reader.GetLastError();
    auto* loaded =
        dynamic_cast<CrvClientBackupObjectDirectory*>(reader.m_objects.GetObject("docs"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetPath(), "C:\\Users\\Docs");
    EXPECT_EQ(loaded->GetPolicy(), reader.m_policies.GetPolicy(0));
}

TEST_F(SettingsContainer, CopiesAreIndependentAndResolveTheirOwnPolicies) {
    PutDword("Notify", "BeginBackup", 3);
    ASSERT_TRUE(settings.LoadAll(true)) << settings.GetLastError();
    auto folder = std::make_unique<CrvClientBackupObjectDirectory>(&settings);
    folder->SetName("docs");
    folder->SetPath("C:\\Docs");
    folder->SetPolicyId(0);
    ASSERT_FALSE(settings.m_objects.AddObject(std::move(folder)).IsFailure());
    ASSERT_FALSE(settings.m_objects.InitState().IsFailure());

    CrvClientSettings copy(settings);
    EXPECT_EQ(copy.m_notify.beginBackup, 3);
    EXPECT_EQ(copy.m_clientId, settings.m_clientId);
    EXPECT_EQ(copy.GetStorage(), &storage);
    auto* copied = dynamic_cast<CrvClientBackupObjectDirectory*>(copy.m_objects.GetObject("docs"));
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->GetPolicy(), copy.m_policies.GetPolicy(0));
    EXPECT_NE(copied->GetPolicy(), settings.m_policies.GetPolicy(0));
    EXPECT_EQ(copy.m_objects.GetPolicies(), &copy.m_policies);

    // Replacing a used container by a fresh one, as the conversion does.
    settings = CrvClientSettings();
    EXPECT_EQ(settings.GetStorage(), nullptr);
    EXPECT_EQ(settings.m_notify.beginBackup, 1);
    EXPECT_EQ(settings.m_objects.GetCount(), 0u);
    EXPECT_EQ(settings.m_policies.GetCount(), 0u);
    EXPECT_EQ(copy.m_objects.GetCount(), 1u);
}

TEST_F(SettingsContainer, EmailServerTakesTheBrandDefaultWhenUserSmtpIsAllowed) {
    SetBrandString("default-cfg-email-user-smtp-server", "smtp.brand.example");
    PutText("Email", "UserSMTPServer", "");
    PutText("Email", "UserSMTPPassword", "pw");
    ASSERT_TRUE(settings.EmailLoad());
    EXPECT_EQ(settings.m_email.userSMTPServer, "smtp.brand.example");
    EXPECT_EQ(settings.m_email.userSMTPPassword, "pw");
    PutDword("Email", "AllowUserSMTP", 0);
    ASSERT_TRUE(settings.EmailLoad());
    EXPECT_EQ(settings.m_email.userSMTPServer, "");

    // Passwords are saved only when asked, as plain text.
    ASSERT_TRUE(storage.DeleteCategory("Email") != kCrvSettingsFailed);
    settings.m_email.mapiProfilePassword = "mapi";
    ASSERT_TRUE(settings.EmailSave(false));
    EXPECT_FALSE(Has("Email", "MAPIProfilePassword"));
    EXPECT_TRUE(Has("Email", "ZipMinKB"));
    ASSERT_TRUE(settings.EmailSave(true));
    uint32_t type = 0;
    Binary("Email", "MAPIProfilePassword", &type);
    EXPECT_EQ(Text("Email", "MAPIProfilePassword"), "mapi");
    EXPECT_EQ(type, static_cast<uint32_t>(REG_SZ));
}

TEST_F(SettingsContainer, BackupStateKeepsAStoredFullBackupDate) {
    const std::vector<uint8_t> stored = {0x07, 0xD8, 6, 3, 1, 2, 3, 4};
    PutBinary("Account2", "BackupStateFullBackupDT", stored);
    PutDword("Account2", "BackupStateLastEndedErrors", 12);
    ASSERT_TRUE(settings.BackupStateLoad(1));
    EXPECT_EQ(settings.m_backupState[1].fullBackup.ToString(true), "2008-06-03 01:02:03.04");
    EXPECT_EQ(settings.m_backupState[1].lastEndedErrors, 12u);
    EXPECT_EQ(Binary("Account2", "BackupStateFullBackupDT"), stored);

    ASSERT_TRUE(storage.DeleteCategory("Account2") != kCrvSettingsFailed);
    ASSERT_TRUE(settings.BackupStateSave(1, /*fullBackupDateOnly=*/true));
    EXPECT_EQ(Binary("Account2", "BackupStateFullBackupDT"), stored);
    EXPECT_FALSE(Has("Account2", "BackupStateLastEndedErrors"));
    ASSERT_TRUE(settings.BackupStateSave(1, false));
    EXPECT_EQ(Dword("Account2", "BackupStateLastEndedErrors"), 12);
}

TEST_F(SettingsContainer, FolderSaveFailureIsShownThroughTheHook) {
    static std::vector<std::string> shown;
    shown.clear();
    CrvSetSettingsMessageHook([](const std::string& text) { shown.push_back(text); });
    // A folder with a name the stored form cannot hold.
    auto folder = std::make_unique<CrvClientBackupObjectDirectory>(&settings);
    folder->SetName(std::string(70000, 'n'));
    folder->SetPath("C:\\Docs");
    ASSERT_FALSE(settings.m_objects.AddObject(std::move(folder)).IsFailure());
    EXPECT_FALSE(settings.FoldersSave(true, false));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Failed to save backup object list: ", 0), 0u) << shown[0];
    EXPECT_NE(settings.GetLastError().find("Settings::FoldersSave failed: Failed saving backup "
                                           "objects: "),
              std::string::npos);
    EXPECT_TRUE(Has("FoldersEx", "Policies"));
    EXPECT_FALSE(Has("FoldersEx", "Objects"));
}

} // namespace
