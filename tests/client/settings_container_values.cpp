// Every stored value of the settings container against its documented type, brand key, built-in
// default and range, through whole loads and saves.

#include "settings_container_fixture.h"

#include <cstdio>

namespace {

// How a row's value is stored and derived: kInt, kRanged and kFlag values are read back as 4-byte
// DWORDs, kText values as strings and kTime values as four bytes hour, minute, second, zero; only
// kRanged rows take part in the range tests.
enum class Kind { kInt, kRanged, kFlag, kText, kTime };

// One stored value of the container with its brand key and built-in default. When a clamp flag is
// false, a stored value past that end is expected to load as the default instead. minimum and
// maximum matter only for kRanged rows, and builtIn is unused for kText rows, whose built-in text
// is empty.
struct ValueRow {
    const char* category; // base name; per-destination rows name their destinations
    const char* name;
    Kind kind;
    const char* brandKey; // null: none
    // For example, 70000 is 07:00:00 and 190000 is 19:00:00; TimeOf turns the number into the
    // stored bytes.
    int builtIn;          // kTime: HHMMSS
    int minimum;
    int maximum;
    // For example, k1 checks only destination 1, kAll checks destinations 0, 1 and 2, and 0 checks
    // the plain category once.
    unsigned destinations; // bit d: destination d; 0: plain category
    // Out-of-range handling: values above the maximum / below the minimum are pulled to it.
    bool clampHigh;
    bool clampLow;
};

// Destination masks for ValueRow::destinations; ForEachStored tests bit d for d from 0 to 2, so
// kAll covers all three destinations.
constexpr unsigned k0 = 0b001, k1 = 0b010, k2 = 0b100, kAll = 0b111;

// clang-format off
const ValueRow kRows[] = {
    {"Account", "ServerPort", Kind::kInt, "default-cfg-server-port", 5470, 0, 0, k0, false, false},
    {"Account", "ServerPort", Kind::kInt, "default-cfg-local-server-port", 5470, 0, 0, k1, false, false},
    {"Account", "ServerHostname", Kind::kText, "default-cfg-server-hostname", 0, 0, 0, k0, false, false},
    {"Account", "ServerHostname", Kind::kText, "default-cfg-local-server-hostname", 0, 0, 0, k1, false, false},
    {"Account", "EncryptData", Kind::kFlag, "default-cfg-local-server-encrypt-data", 0, 0, 0, k1, false, false},
    {"Account", "EncryptData", Kind::kFlag, "default-cfg-local-disk-encrypt-data", 0, 0, 0, k2, false, false},
    {"Schedule", "NumPerDay", Kind::kInt, "default-cfg-schedule-num-per-day", 1, 0, 0, kAll, false, false},
    {"Schedule", "WakeComputer", Kind::kFlag, "default-cfg-schedule-wake-cpu", 1, 0, 0, kAll, false, false},
    {"Schedule", "OnlyIfLoggedOn", Kind::kFlag, "default-cfg-schedule-only-if-logged-on", 0, 0, 0, kAll, false, false},
    {"Schedule", "ViaNTService", Kind::kFlag, "default-cfg-schedule-use-nt-service", 1, 0, 0, kAll, false, false},
    {"Advanced", "SettingsUseSecureACLs", Kind::kFlag, "default-cfg-settings-cfg-use-admin-acl", 1, 0, 0, 0, false, false},
    {"AppSpecific", "ExchangeVerifyMode", Kind::kRanged, "default-cfg-app-exchange-server-verify", 0, 0, 2, 0, false, false},
    {"AppSpecific", "ExchangeEseutilPath", Kind::kText, nullptr, 0, 0, 0, 0, false, false},
    {"Bandwidth", "HighUsage", Kind::kInt, "default-cfg-bandwidth-high-usage", 1000, 0, 0, 0, false, false},
    {"Bandwidth", "MediumUsage", Kind::kInt, "default-cfg-bandwidth-medium-usage", 250, 0, 0, 0, false, false},
    {"Bandwidth", "LowUsage", Kind::kInt, "default-cfg-bandwidth-low-usage", 50, 0, 0, 0, false, false},
    {"Bandwidth", "UsageMode", Kind::kRanged, "default-cfg-bandwidth-usage-mode", 1, 0, 3, 0, false, false},
    {"Bandwidth", "BHoursUsageMode", Kind::kRanged, "default-cfg-bandwidth-bhours-usage-mode", 2, 0, 3, 0, false, false},
    {"BHours", "StartDay", Kind::kRanged, "default-cfg-business-hours-start-day", 1, 0, 6, 0, false, false},
    {"BHours", "EndDay", Kind::kRanged, "default-cfg-business-hours-end-day", 5, 0, 6, 0, false, false},
    {"BHours", "StartTime", Kind::kTime, "default-cfg-business-hours-start-time", 70000, 0, 0, 0, false, false},
    {"BHours", "EndTime", Kind::kTime, "default-cfg-business-hours-end-time", 190000, 0, 0, 0, false, false},
    {"Email", "AllowUserSMTP", Kind::kFlag, "default-cfg-email-allow-method-user-smtp", 1, 0, 0, 0, false, false},
    {"Email", "UserSMTPServer", Kind::kText, "default-cfg-email-user-smtp-server", 0, 0, 0, 0, false, false},
    {"Email", "UserSMTPUsername", Kind::kText, "default-cfg-email-user-smtp-username", 0, 0, 0, 0, false, false},
    {"Email", "UserSMTPPassword", Kind::kText, "default-cfg-email-user-smtp-password", 0, 0, 0, 0, false, false},
    {"Email", "UserPOP3Server", Kind::kText, "default-cfg-email-user-pop3-server", 0, 0, 0, 0, false, false},
    {"Email", "UserPOP3Username", Kind::kText, "default-cfg-email-user-pop3-username", 0, 0, 0, 0, false, false},
    {"Email", "UserPOP3Password", Kind::kText, "default-cfg-email-user-pop3-password", 0, 0, 0, 0, false, false},
    {"Email", "AllowDirectSMTP", Kind::kFlag, "default-cfg-email-allow-method-direct-smtp", 1, 0, 0, 0, false, false},
    {"Email", "AllowMAPI", Kind::kFlag, "default-cfg-email-allow-method-mapi", 1, 0, 0, 0, false, false},
    {"Email", "MAPIProfileName", Kind::kText, "default-cfg-email-mapi-profile-name", 0, 0, 0, 0, false, false},
    {"Email", "MAPIProfilePassword", Kind::kText, "default-cfg-email-mapi-profile-password", 0, 0, 0, 0, false, false},
    {"Email", "ZipMinKB", Kind::kInt, "default-cfg-email-zip-min-size-kb", 256, 0, 0, 0, false, false},
    {"Notify", "BeginBackup", Kind::kRanged, "default-cfg-notify-on-begin", 1, 0, 3, 0, false, false},
    {"Notify", "EndBackupOK", Kind::kRanged, "default-cfg-notify-on-end-ok", 1, 0, 3, 0, false, false},
    {"Notify", "EndBackupWarn", Kind::kRanged, "default-cfg-notify-on-end-warn", 1, 0, 3, 0, false, false},
    {"Notify", "EndBackupError", Kind::kRanged, "default-cfg-notify-on-end-error", 1, 0, 3, 0, false, false},
    {"Notify", "QuickAlertFreq", Kind::kRanged, "default-cfg-notify-quick-alert-action", 1, 0, 2, 0, false, false},
    {"Notify", "EmailName", Kind::kText, "default-cfg-notify-email-from-name", 0, 0, 0, 0, false, false},
    {"Notify", "EmailAddress", Kind::kText, "default-cfg-notify-email", 0, 0, 0, 0, false, false},
    {"Notify", "EmailFormat", Kind::kRanged, "default-cfg-notify-email-format", 0, 0, 2, 0, false, false},
    {"Notify", "BalloonDuration", Kind::kInt, "default-cfg-notify-balloon-time", 6, 0, 0, 0, false, false},
    {"Sync", "NumRetriesPerSessionGeneral", Kind::kRanged, "default-cfg-sync-num-retries-per-session-general", 480, 0, 2000000000, 0, false, false},
    {"Sync", "NumRetriesPerSession", Kind::kRanged, "default-cfg-sync-num-retries-per-session", 5, 0, 2000000000, 0, false, false},
    {"Sync", "NumResumeRetries", Kind::kRanged, "default-cfg-sync-num-retries-per-session-resumeop", 15, 0, 60, 0, false, false},
    {"Sync", "SecsBetweenRetries", Kind::kRanged, "default-cfg-sync-secs-between-retries", 60, 5, 3600, 0, false, false},
    {"Sync", "BackupOnShutdown", Kind::kFlag, "default-cfg-sync-doit-on-shutdown", 0, 0, 0, 0, false, false},
    {"Sync", "DelayShutdownToFinishBackup", Kind::kRanged, "default-cfg-sync-delay-shutdown-to-finish-backup", 0, 0, 2, 0, false, false},
    {"Sync", "ThreadPriority", Kind::kRanged, "default-cfg-backup-thread-priority", 1, 0, 2, 0, false, false},
    {"Sync", "VersionLimitFlag", Kind::kFlag, "default-cfg-sync-version-limit-flag", 1, 0, 0, 0, false, false},
    {"Sync", "VersionLimitMaxDays", Kind::kRanged, "default-cfg-sync-version-limit-max-days", 180, -1, 7300, 0, true, false},
    {"Sync", "VersionLimitMinToKeep", Kind::kRanged, "default-cfg-sync-version-limit-min-to-keep", 1, 1, 100000, 0, false, true},
    {"Sync", "VersionLimitMaxToKeep", Kind::kRanged, "default-cfg-sync-version-limit-max-to-keep", -1, -1, 100000, 0, false, true},
    {"Sync", "PurgeDeletedFlag", Kind::kRanged, "default-cfg-sync-purge-deleted-flag", 1, 0, 3, 0, false, false},
    {"Sync", "PurgeDeletedMaxDays", Kind::kRanged, "default-cfg-sync-purge-deleted-max-days", 180, -1, 7300, 0, false, false},
    {"Sync", "FullSyncMode", Kind::kRanged, "default-cfg-sync-full-sync-mode", 0, 0, 2, 0, false, false},
    {"Sync", "DestroyExcludedFiles", Kind::kFlag, "default-cfg-sync-destroy-excluded-files", 0, 0, 0, 0, false, false},
    {"Sync", "AlwaysCheckFingerprints", Kind::kFlag, "default-cfg-sync-always-check-fingerprints", 0, 0, 0, 0, false, false},
    {"Updater", "Frequency", Kind::kRanged, "default-cfg-updater-freq", 0, 0, 3, 0, false, false},
    {"Vss", "VssRestrictConcurrentBackups", Kind::kFlag, "default-cfg-sync-open-file-exclusive", 0, 0, 0, 0, false, false},
    {"Vss", "VssMode", Kind::kRanged, "default-cfg-sync-open-file-mode", 0, 0, 2, 0, false, false},
    {"Vss", "VssType", Kind::kRanged, "default-cfg-sync-open-file-backup-type", 0, 0, 1, 0, false, false},
    {"Vss", "VssVolumeExclusions", Kind::kText, "default-cfg-sync-open-file-volume-exclusions", 0, 0, 0, 0, false, false},
    {"Vss", "VssExclusions", Kind::kText, "default-cfg-sync-open-file-exclusions", 0, 0, 0, 0, false, false},
    {"Vss", "VssLogging", Kind::kRanged, "default-cfg-sync-open-file-logging", 0, 0, 3, 0, false, false},
    {"Vss", "VssPreinitFailAction", Kind::kRanged, "default-cfg-sync-open-file-preinit-fail-action", 0, 0, 1, 0, false, false},
    {"Vss", "VssPreinitActionScope", Kind::kRanged, "default-cfg-sync-open-file-preinit-action-scope", 0, 0, 1, 0, false, false},
    {"Vss", "VssPreinitScripts", Kind::kText, "default-cfg-sync-open-file-preinit-scripts", 0, 0, 0, 0, false, false},
    {"Vss", "VssPreinitStopServices", Kind::kText, "default-cfg-sync-open-file-preinit-stop-services", 0, 0, 0, 0, false, false},
    {"Vss", "VssPostinitScripts", Kind::kText, "default-cfg-sync-open-file-postinit-scripts", 0, 0, 0, 0, false, false},
    {"Vss", "VssPostinitStartServices", Kind::kText, "default-cfg-sync-open-file-postinit-start-services", 0, 0, 0, 0, false, false},
};
// clang-format on

// The value a brand sets in the second pass: inside the range and unlike the built-in value.
int BrandNumber(const ValueRow& row) {
    switch (row.kind) {
    case Kind::kFlag:
        // Flags flip: a built-in 1 gives 0 and a built-in 0 gives 1.
        return row.builtIn ? 0 : 1;
    case Kind::kRanged:
        // The minimum unless it equals the built-in value, else the maximum: StartDay (built-in 1,
        // range 0..6) gives 0, and ExchangeVerifyMode (built-in 0, range 0..2) gives 2.
        return row.minimum != row.builtIn ? row.minimum : row.maximum;
    case Kind::kTime:
        return row.builtIn + 1502; // 07:15:02, 19:15:02
    default:
        // kInt rows add 23, so ServerPort 5470 becomes 5493 and HighUsage 1000 becomes 1023.
        return row.builtIn + 23;
    }
}

// The text depends only on the row name, so both ServerHostname rows, though they read different
// brand keys, expect "brand ServerHostname".
std::string BrandText(const ValueRow& row) {
    return std::string("brand ") + row.name;
}

// Splits an HHMMSS number into the stored bytes hour, minute, second, 0, matching the fixture's
// TimeBytes: 71502 gives {7, 15, 2, 0} and 190000 gives {19, 0, 0, 0}.
std::vector<uint8_t> TimeOf(int hhmmss) {
    return {static_cast<uint8_t>(hhmmss / 10000), static_cast<uint8_t>(hhmmss / 100 % 100),
            static_cast<uint8_t>(hhmmss % 100), 0};
}

// Runs every table row through whole loads and saves of the fixture's container and checks the raw
// values left in the registry.
class SettingsContainerValues : public SettingsContainerTest {
protected:
    // Loads everything, empties the profile and saves everything back, so that every value the
    // container holds is stored.
    void LoadAndSave() {
        // Because the profile is emptied between loading and saving, the values read afterwards
        // can only have come from this SaveAll; a value it did not write fails Dword's found
        // check.
        ASSERT_TRUE(settings.LoadAll(/*createDefaultPolicy=*/false)) << settings.GetLastError();
        ASSERT_TRUE(settings.DeleteAll());
        ASSERT_TRUE(settings.SaveAll(true, true, false)) << settings.GetLastError();
    }

    // Calls check once for each stored place of a row: the plain category for rows with
    // destinations 0, otherwise once per set bit, using the category name that
    // CrvClientSettings::GetDestinationCategory gives for that destination.
    template <class Check> void ForEachStored(Check check) {
        for (const ValueRow& row : kRows) {
            for (uint32_t d = 0; d < 3; ++d) {
                // With destinations 0 only d == 0 passes; with k1 (0b010) only d == 1 passes.
                if (row.destinations == 0 ? d != 0 : (row.destinations & (1u << d)) == 0) {
                    continue;
                }
                const std::string category =
                    row.destinations == 0
                        ? std::string(row.category)
                        : CrvClientSettings::GetDestinationCategory(row.category, d);
                // Names the value in every failure raised inside check, since the same row name
                // appears under several categories.
                SCOPED_TRACE(category + "\\" + row.name);
                check(row, category);
            }
        }
    }

    // number is used for every kind except kText, and text only for kText.
    void ExpectStored(const ValueRow& row, const std::string& category, int number,
                      const std::string& text) {
        switch (row.kind) {
        case Kind::kText:
            EXPECT_EQ(Text(category, row.name), text);
            break;
        case Kind::kTime:
            EXPECT_EQ(Binary(category, row.name), TimeOf(number));
            break;
        default:
            // The expected number is compared as its unsigned 32-bit pattern, so -1 is expected as
            // 4294967295, which still differs from the -1 that Dword returns on failure.
            EXPECT_EQ(Dword(category, row.name),
                      static_cast<int64_t>(static_cast<uint32_t>(number)));
        }
    }
};

// With no brand strings set, every stored value, including each destination copy, must equal
// builtIn, and text values must be empty.
TEST_F(SettingsContainerValues, WithoutBrandKeysEveryValueTakesItsBuiltInDefault) {
    LoadAndSave();
    ForEachStored([&](const ValueRow& row, const std::string& category) {
        ExpectStored(row, category, row.builtIn, "");
    });
}

// Sets a brand string for every row that has a key, with numbers written as decimal text, then
// expects each stored value to match the same BrandNumber or BrandText derivation.
TEST_F(SettingsContainerValues, BrandKeysReplaceTheBuiltInDefaults) {
    for (const ValueRow& row : kRows) {
        if (!row.brandKey) {
            continue;
        }
        if (row.kind == Kind::kText) {
            SetBrandString(row.brandKey, BrandText(row));
        } else {
            char number[16];
            // Times are zero-padded to six digits, so 71502 is written as "071502"; other numbers
            // are plain decimal, such as "5493".
            std::snprintf(number, sizeof number, row.kind == Kind::kTime ? "%06d" : "%d",
                          BrandNumber(row));
            SetBrandString(row.brandKey, number);
        }
    }
    LoadAndSave();
    ForEachStored([&](const ValueRow& row, const std::string& category) {
        if (!row.brandKey) {
            // ExchangeEseutilPath is the only row without a brand key, so it stays empty.
            ExpectStored(row, category, row.builtIn, "");
        } else {
            ExpectStored(row, category, BrandNumber(row), BrandText(row));
        }
    });
}

// Each ranged row's brand string is set one past its maximum, then on the second pass one below
// its minimum, overwriting the first pass's strings; in both passes the stored value must be the
// built-in default.
TEST_F(SettingsContainerValues, BrandDefaultsOutsideTheirRangeGiveTheBuiltInDefault) {
    for (const bool high : {true, false}) {
        SCOPED_TRACE(high ? "brand default above the maximum" : "below the minimum");
        for (const ValueRow& row : kRows) {
            if (row.kind == Kind::kRanged && row.brandKey) {
                // Computed in 64 bits; for example, NumRetriesPerSession gives 2000000001 on the
                // high pass and VersionLimitMaxDays gives -2 on the low pass.
                const int64_t outside = high ? int64_t{row.maximum} + 1 : int64_t{row.minimum} - 1;
                SetBrandString(row.brandKey, std::to_string(outside));
            }
        }
        LoadAndSave();
        ForEachStored([&](const ValueRow& row, const std::string& category) {
            if (row.kind == Kind::kRanged && row.brandKey) {
                // Only ranged rows with a brand key are checked, and the clamp flags play no part
                // for brand defaults.
                ExpectStored(row, category, row.builtIn, "");
            }
        });
    }
}

// Stores each ranged value at exactly its maximum, then at its minimum, and expects a new
// container to load and save it unchanged.
TEST_F(SettingsContainerValues, StoredValuesAtTheEndsOfTheirRangeAreKept) {
    for (const bool high : {true, false}) {
        SCOPED_TRACE(high ? "at the maximum" : "at the minimum");
        // Clears the values of the previous pass before the new ones are put.
        ASSERT_TRUE(settings.DeleteAll());
        PutText("Account", "ProductVersion", "3.0.11");
        for (const ValueRow& row : kRows) {
            if (row.kind == Kind::kRanged) {
                // Every ranged row has destinations 0, so its plain category is used; a negative
                // end is stored as its 32-bit pattern, for example -1 as 0xFFFFFFFF.
                PutDword(row.category, row.name,
                         static_cast<uint32_t>(high ? row.maximum : row.minimum));
            }
        }
        // A new container shares the fixture's open storage but loads the freshly put values
        // itself, so nothing the fixture's container holds affects the result.
        CrvClientSettings fresh;
        ASSERT_TRUE(fresh.Init(kInstalledPath, &storage));
        ASSERT_TRUE(fresh.LoadAll(false)) << fresh.GetLastError();
        // Saving writes back what was loaded, so the Dword reads below see the values after any
        // replacement made on loading.
        ASSERT_TRUE(fresh.SaveAll(true, true, false)) << fresh.GetLastError();
        for (const ValueRow& row : kRows) {
            if (row.kind != Kind::kRanged) {
                continue;
            }
            SCOPED_TRACE(row.name);
            int expected = high ? row.maximum : row.minimum;
            if (std::string(row.name) == "PurgeDeletedFlag" && expected == 3) {
                expected = 1; // retired mode, replaced on loading
            }
            EXPECT_EQ(Dword(row.category, row.name),
                      static_cast<int64_t>(static_cast<uint32_t>(expected)));
        }
    }
}

// Sets brand defaults, then stores each ranged value one past its maximum and later one below its
// minimum; the values must load as the brand default unless the row clamps that end.
TEST_F(SettingsContainerValues, StoredValuesOutsideTheirRangeLoadAsTheDefault) {
    // Brand defaults unlike both ends of each range.
    for (const ValueRow& row : kRows) {
        if (row.kind == Kind::kRanged) {
            // A range width of 2 or more gives minimum + 1, otherwise minimum: SecsBetweenRetries
            // (5..3600) gives 6, VersionLimitMaxDays (-1..7300) gives 0, and VssType (0..1) gives
            // 0.
            const int inside = row.maximum - row.minimum >= 2 ? row.minimum + 1 : row.minimum;
            SetBrandString(row.brandKey, std::to_string(inside));
        }
    }
    for (const bool high : {true, false}) {
        SCOPED_TRACE(high ? "above the maximum" : "below the minimum");
        ASSERT_TRUE(settings.DeleteAll());
        // A current client wrote these, so no upgrade of old values applies.
        PutText("Account", "ProductVersion", "3.0.11");
        for (const ValueRow& row : kRows) {
            if (row.kind == Kind::kRanged) {
                const int64_t outside = high ? int64_t{row.maximum} + 1 : int64_t{row.minimum} - 1;
                // For example, SecsBetweenRetries is put as 3601 and then 4, and a minimum of 0 is
                // put as 0xFFFFFFFF in the low pass.
                PutDword(row.category, row.name, static_cast<uint32_t>(outside));
            }
        }
        CrvClientSettings fresh;
        ASSERT_TRUE(fresh.Init(kInstalledPath, &storage));
        ASSERT_TRUE(fresh.LoadAll(false)) << fresh.GetLastError();
        ASSERT_TRUE(fresh.SaveAll(true, true, false)) << fresh.GetLastError();
        for (const ValueRow& row : kRows) {
            if (row.kind != Kind::kRanged) {
                continue;
            }
            SCOPED_TRACE(row.name);
            // Starts from the brand default set above, computed the same way.
            int expected = row.maximum - row.minimum >= 2 ? row.minimum + 1 : row.minimum;
            // A clamped end keeps the nearest end instead: VersionLimitMaxDays 7301 gives 7300,
            // VersionLimitMinToKeep 0 gives 1, and VersionLimitMaxToKeep -2 gives -1, stored as
            // 0xFFFFFFFF.
            if (high && row.clampHigh) {
                expected = row.maximum;
            } else if (!high && row.clampLow) {
                expected = row.minimum;
            }
            EXPECT_EQ(Dword(row.category, row.name),
                      static_cast<int64_t>(static_cast<uint32_t>(expected)));
        }
    }
}

} // namespace
