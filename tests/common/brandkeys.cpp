// Brand keys, the setting defaults read from a brand table, and the brand resource password.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "platform/WbxByteStream.h"

namespace {

// Looks up the default for a setting and destination. On a miss it records a non-fatal failure and
// returns a value-initialized entry, so the caller can keep reading fields and the loop goes on to
// later rows instead of dereferencing null.
const CrvBrandSettingDefault& Find(const char* category, const char* value, int destination = 0) {
    const CrvBrandSettingDefault* entry = CrvFindBrandSettingDefault(category, value, destination);
    if (entry == nullptr) {
        ADD_FAILURE() << "no default for " << category << " " << value;
        // Static so the returned reference stays valid after the function returns.
        static const CrvBrandSettingDefault kNone{};
        return kNone;
    }
    return *entry;
}

// Each row names a setting, a destination, the brand key expected for that pair, optional stored
// text, and the integer CrvBrandDefaultInt must give. A missing key yields the built-in value, and
// text with a leading number is read by that number ("9 seconds" gives 9). Text with no number,
// such as "abc" for ZipMinKB, gives the built-in 256. Lookup ignores case
// ("notify"/"balloonduration" finds the BalloonDuration entry). Destinations 0 and 2 share a port
// key while destination 1 has its own.
TEST(BrandKeys, IntegerAndFlagDefaults) {
    struct Row {
        const char* category;
        const char* value;
        int destination;
        const char* brandKey;
        // A null here also means the row's table stays empty.
        const char* stored; // null: the brand lacks the key
        int expected;
    };
    const Row rows[] = {
        {"Account", "ServerPort", 0, "default-cfg-server-port", nullptr, 5470},
        {"Account", "ServerPort", 2, "default-cfg-server-port", "443", 443},
        {"Account", "ServerPort", 1, "default-cfg-local-server-port", nullptr, 5470},
        {"Account", "ServerPort", 1, "default-cfg-local-server-port", "8080", 8080},
        {"Account", "EncryptData", 1, "default-cfg-local-server-encrypt-data", "1", 1},
        {"Account", "EncryptData", 2, "default-cfg-local-disk-encrypt-data", nullptr, 0},
        {"Notify", "BalloonDuration", 0, "default-cfg-notify-balloon-time", nullptr, 6},
        {"notify", "balloonduration", 0, "default-cfg-notify-balloon-time", "9 seconds", 9},
        {"Email", "ZipMinKB", 0, "default-cfg-email-zip-min-size-kb", "abc", 256},
        {"Sync", "VersionLimitMaxToKeep", 0, "default-cfg-sync-version-limit-max-to-keep", nullptr,
         -1},
        {"Sync", "NumRetriesPerSessionGeneral", 0,
         "default-cfg-sync-num-retries-per-session-general", nullptr, 480},
        // Flags: any number other than 0 is true.
        {"Email", "AllowMAPI", 0, "default-cfg-email-allow-method-mapi", nullptr, 1},
        {"Email", "AllowMAPI", 0, "default-cfg-email-allow-method-mapi", "0", 0},
        {"Email", "AllowMAPI", 0, "default-cfg-email-allow-method-mapi", "-3", 1},
        {"Sync", "BackupOnShutdown", 0, "default-cfg-sync-doit-on-shutdown", "2", 1},
        {"Sync", "BackupOnShutdown", 0, "default-cfg-sync-doit-on-shutdown", "no", 0},
        {"Updater", "AutoInstall", 0, "default-cfg-updater-auto-install", nullptr, 0},
        {"Advanced", "SettingsUseSecureACLs", 0, "default-cfg-settings-cfg-use-admin-acl", nullptr,
         1},
        {"Advanced", "", 0, "default-cfg-settings-cfg-store-local-machine", "0", 0},
    };
    for (const Row& row : rows) {
        // Labels each failing row; "-" marks a row with no stored text.
        SCOPED_TRACE(std::string(row.category) + "/" + row.value + " dest " +
                     std::to_string(row.destination) + " = " + (row.stored ? row.stored : "-"));
        const CrvBrandSettingDefault& entry = Find(row.category, row.value, row.destination);
        EXPECT_STREQ(entry.brandKey, row.brandKey);
        CrvStringTable table;
        if (row.stored) {
            table[row.brandKey] = row.stored;
        }
        EXPECT_EQ(CrvBrandDefaultInt(table, entry), row.expected);
        // The table is passed in, so this also checks that an integer read leaves a missing key
        // absent, unlike the text read tested further down.
        EXPECT_EQ(table.Contains(row.brandKey), row.stored != nullptr) << "integer reads insert";
    }
}

// Every listed setting must carry a range with exactly these inclusive bounds; the last two checks
// confirm that some integer settings have no range at all.
TEST(BrandKeys, RangesOfRangedSettings) {
    struct Row {
        const char* category;
        const char* value;
        int minimum;
        int maximum;
    };
    const Row rows[] = {
        {"Notify", "BeginBackup", 0, 3},
        {"Notify", "QuickAlertFreq", 0, 2},
        {"Bandwidth", "BHoursUsageMode", 0, 3},
        {"BHours", "EndDay", 0, 6},
        {"Sync", "NumResumeRetries", 0, 60},
        {"Sync", "SecsBetweenRetries", 5, 3600},
        {"Sync", "VersionLimitMaxDays", -1, 7300},
        {"Sync", "VersionLimitMinToKeep", 1, 100000},
        {"Vss", "VssType", 0, 1},
        {"AppSpecific", "ExchangeVerifyMode", 0, 2},
        {"Updater", "Frequency", 0, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.category) + "/" + row.value);
        const CrvBrandSettingDefault& entry = Find(row.category, row.value);
        EXPECT_TRUE(entry.hasRange);
        EXPECT_EQ(entry.minimum, row.minimum);
        EXPECT_EQ(entry.maximum, row.maximum);
    }
    EXPECT_FALSE(Find("Bandwidth", "HighUsage").hasRange);
    // Runs per day are kept within 1..1440 by the schedule, not refused: 2000 means 1440.
    EXPECT_FALSE(Find("Schedule", "NumPerDay").hasRange);
}

// A brand default outside the setting's range is not used: the built-in default stands in, as
// for a stored value outside the range.
TEST(BrandKeys, DefaultsOutsideTheirRangeGiveTheBuiltInDefault) {
    struct Row {
        const char* category;
        const char* value;
        const char* stored;
        int expected;
    };
    // Out-of-range and unparsable text falls back to the built-in, while in-range values are kept
    // even at the bounds. For UsageMode (0..3, built-in 1), "0" and "3" stay, but "7" and "-1"
    // give 1. For SecsBetweenRetries (5..3600, built-in 60), "5" stays, but "4" and "3601" give
    // 60. For VersionLimitMaxDays the lower bound -1 is itself allowed, so only "-2" falls back to
    // 180.
    const Row rows[] = {
        {"Bandwidth", "UsageMode", "7", 1},
        {"Bandwidth", "UsageMode", "3", 3},
        {"Bandwidth", "UsageMode", "0", 0},
        {"Bandwidth", "UsageMode", "-1", 1},
        {"Notify", "QuickAlertFreq", "3", 1},
        {"BHours", "EndDay", "7", 5},
        {"Sync", "SecsBetweenRetries", "4", 60},
        {"Sync", "SecsBetweenRetries", "5", 5},
        {"Sync", "SecsBetweenRetries", "3601", 60},
        {"Sync", "VersionLimitMaxDays", "-1", -1},
        {"Sync", "VersionLimitMaxDays", "-2", 180},
        {"Sync", "VersionLimitMinToKeep", "0", 1},
        {"Sync", "ThreadPriority", "2 (high)", 2},
        // Not ranged: taken as given.
        {"Bandwidth", "HighUsage", "-5", -5},
        {"Schedule", "NumPerDay", "2000", 2000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.category) + "/" + row.value + " = " + row.stored);
        const CrvBrandSettingDefault& entry = Find(row.category, row.value);
        CrvStringTable table;
        // Stores under the key the lookup returned, so the row needs no brand key of its own.
        table[entry.brandKey] = row.stored;
        EXPECT_EQ(CrvBrandDefaultInt(table, entry), row.expected);
    }
}

// CrvBrandIgnoredDefaults reports only keys whose number lies outside their range. It skips
// in-range values (start-day 6), text with no number, and keys without a range. Each report
// carries the raw text, the parsed number ("2 seconds" gives 2), the bounds, and the built-in used
// instead.
TEST(BrandKeys, IgnoredDefaultsAreListedWithTheirRangeAndTheDefaultUsed) {
    CrvStringTable table;
    table["default-cfg-bandwidth-usage-mode"] = "7";
    table["default-cfg-sync-secs-between-retries"] = "2 seconds";
    table["default-cfg-business-hours-start-day"] = "6"; // in range
    table["default-cfg-notify-email-format"] = "abc";    // not a number: the built-in is meant
    table["default-cfg-bandwidth-high-usage"] = "-4";    // no range
    table["default-cfg-sync-version-limit-max-days"] = "9000";
    const std::vector<CrvBrandIgnoredDefault> ignored = CrvBrandIgnoredDefaults(table);
    struct Expected {
        const char* key;
        const char* text;
        int value;
        int minimum;
        int maximum;
        int used;
    };
    // In the order of the defaults table.
    const Expected expected[] = {
        {"default-cfg-bandwidth-usage-mode", "7", 7, 0, 3, 1},
        {"default-cfg-sync-secs-between-retries", "2 seconds", 2, 5, 3600, 60},
        {"default-cfg-sync-version-limit-max-days", "9000", 9000, -1, 7300, 180},
    };
    // Asserting the count first keeps the loop from indexing past the end of expected.
    ASSERT_EQ(ignored.size(), std::size(expected));
    for (size_t i = 0; i < ignored.size(); ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(ignored[i].key, expected[i].key);
        EXPECT_EQ(ignored[i].text, expected[i].text);
        EXPECT_EQ(ignored[i].value, expected[i].value);
        EXPECT_EQ(ignored[i].minimum, expected[i].minimum);
        EXPECT_EQ(ignored[i].maximum, expected[i].maximum);
        EXPECT_EQ(ignored[i].used, expected[i].used);
    }
    // A table without brand keys produces no reports.
    EXPECT_TRUE(CrvBrandIgnoredDefaults(CrvStringTable{}).empty());
}

// Walks every defaults entry. Each one needs a non-empty category, a key starting with
// "default-cfg-", and a key used by no other entry. A ranged built-in must lie within its bounds,
// and a flag's built-in must be 0 or 1. Entries whose built-in is chosen by the caller are skipped
// in both checks, since their stored built-in is not the value used.
TEST(BrandKeys, TableIsConsistent) {
    std::set<std::string> seen;
    for (const CrvBrandSettingDefault& entry : CrvBrandSettingDefaults()) {
        SCOPED_TRACE(entry.brandKey);
        EXPECT_GT(std::strlen(entry.category), 0u);
        EXPECT_EQ(std::string(entry.brandKey).rfind("default-cfg-", 0), 0u);
        EXPECT_TRUE(seen.insert(entry.brandKey).second) << "one entry per brand key";
        // The sentinel is not a real value, so comparing it with the bounds would be meaningless.
        if (entry.hasRange && entry.builtIn != kCrvBuiltInChosenByCaller) {
            EXPECT_LE(entry.minimum, entry.builtIn);
            EXPECT_GE(entry.maximum, entry.builtIn);
        }
        if (entry.kind == CrvBrandValueKind::kFlag && entry.builtIn != kCrvBuiltInChosenByCaller) {
            EXPECT_TRUE(entry.builtIn == 0 || entry.builtIn == 1);
        }
        EXPECT_LE(entry.destinations, 7u);
    }
    // Per-destination entries: every destination finds exactly the entry meant for it.
    EXPECT_STREQ(Find("Account", "ServerHostname", 0).brandKey, "default-cfg-server-hostname");
    EXPECT_STREQ(Find("Account", "ServerHostname", 1).brandKey,
                 "default-cfg-local-server-hostname");
    EXPECT_STREQ(Find("Account", "ServerHostname", 2).brandKey, "default-cfg-server-hostname");
    EXPECT_EQ(CrvFindBrandSettingDefault("Account", "EncryptData", 0), nullptr)
        << "destination 0 always encrypts; no brand key";
    // These call the lookup directly rather than Find, because a null result is the expected
    // outcome here and must not be counted as a failure.
    EXPECT_EQ(CrvFindBrandSettingDefault("Account", "ServerPort", 3), nullptr);
    EXPECT_EQ(CrvFindBrandSettingDefault("Sync", "NoSuchValue"), nullptr);
    EXPECT_STREQ(Find("Schedule", "WakeComputer", 2).brandKey, "default-cfg-schedule-wake-cpu");
}

// Unlike integer reads, reading a missing text key returns an empty string and adds the key to the
// table. The check before the read proves that the read itself did the insert.
TEST(BrandKeys, TextDefaultsInsertMissingKeys) {
    CrvStringTable table;
    table["default-cfg-email-user-smtp-server"] = "smtp.acme.test";
    const CrvBrandSettingDefault& server = Find("Email", "UserSMTPServer");
    const CrvBrandSettingDefault& exclusions = Find("Vss", "VssExclusions");
    EXPECT_EQ(CrvBrandDefaultText(table, server), "smtp.acme.test");
    EXPECT_FALSE(table.Contains(exclusions.brandKey));
    EXPECT_EQ(CrvBrandDefaultText(table, exclusions), "");
    EXPECT_TRUE(table.Contains(exclusions.brandKey)) << "a missing text key is inserted";
}

// Stored times are six digits of hours, minutes and seconds ("173000" is 17:30). Four digits
// ("1730") are not accepted and give the built-in 19:00. The overload with a fallback uses it when
// the key is missing, but stored text still takes precedence over it.
TEST(BrandKeys, TimeDefaults) {
    struct Row {
        const char* category;
        const char* value;
        const char* stored;
        std::optional<CrvTime> fallback;
        CrvTime expected;
    };
    const Row rows[] = {
        {"BHours", "StartTime", nullptr, std::nullopt, {7, 0, 0, 0}},
        {"BHours", "EndTime", nullptr, std::nullopt, {19, 0, 0, 0}},
        {"BHours", "EndTime", "173000", std::nullopt, {17, 30, 0, 0}},
        {"BHours", "EndTime", "1730", std::nullopt, {19, 0, 0, 0}},
        {"Schedule", "Time", nullptr, CrvTime{21, 15, 0, 0}, {21, 15, 0, 0}},
        {"Schedule", "Time", "023000", CrvTime{21, 15, 0, 0}, {2, 30, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.category) + "/" + row.value);
        const CrvBrandSettingDefault& entry = Find(row.category, row.value);
        EXPECT_EQ(entry.kind, CrvBrandValueKind::kTime);
        CrvStringTable table;
        if (row.stored) {
            table[entry.brandKey] = row.stored;
        }
        const CrvTime got = row.fallback ? CrvBrandDefaultTime(table, entry, *row.fallback)
                                         : CrvBrandDefaultTime(table, entry);
        // Comparing the string forms avoids relying on an equality operator for CrvTime.
        EXPECT_EQ(got.ToString(true), row.expected.ToString(true));
    }
}

// Strictly increasing strcmp order proves the list is sorted with no duplicates. The set then
// confirms each required key appears, and equal sizes confirm again that nothing repeats.
TEST(BrandKeys, KnownKeysAreSortedAndComplete) {
    const auto keys = CrvBrandKnownKeys();
    ASSERT_FALSE(keys.empty());
    for (std::size_t i = 1; i < keys.size(); ++i) {
        EXPECT_LT(std::strcmp(keys[i - 1], keys[i]), 0) << keys[i];
    }
    const std::set<std::string> all(keys.begin(), keys.end());
    for (const char* key : {"gen-internal-brand-name",
                            "gen-company-name",
                            "gen-reg-subkey",
                            "gen-product-name",
                            "gen-tech-support-email",
                            "gen-url-web-application",
                            "ui-product-short-name",
                            "ui-backup-diskusageman-title",
                            "ui-supervisor-service-name",
                            "ui-supervisor-service-nice-name",
                            "ui-supervisor-service-description",
                            "file-exe-backup-client",
                            "file-exe-backup-worker",
                            "file-exe-supervisor-service",
                            "file-scheduled-task-name",
                            "file-ipc-pipe-base-name",
                            "file-cache-dir-name",
                            "default-cfg-server-hostname",
                            "default-cfg-local-disk-encrypt-data",
                            "default-cfg-email-return-address",
                            "default-cfg-settings-cfg-store-local-machine"}) {
        EXPECT_EQ(all.count(key), 1u) << key;
    }
    EXPECT_EQ(all.size(), keys.size());
}

// Saves the password variable before each test and puts it back (or leaves it unset) afterwards,
// so tests that set it do not leak into others. SetUp unsets it so every test starts from the
// built-in password.
class BrandPassword : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv(kCrvBrandPasswordVariable)) {
            m_saved = v;
        }
        unsetenv(kCrvBrandPasswordVariable);
    }
    void TearDown() override {
        if (m_saved) {
            setenv(kCrvBrandPasswordVariable, m_saved->c_str(), 1);
        } else {
            unsetenv(kCrvBrandPasswordVariable);
        }
    }
    // Empty when the variable was not set before the test.
    std::optional<std::string> m_saved;
};

// The password, failing the test when it cannot be had.
std::string Password() {
    // Returns whatever was written, possibly empty, since EXPECT lets the test go on after a
    // failed fetch.
    std::string password;
    const CrvRetCode rc = CrvGetBrandPassword(password);
    EXPECT_FALSE(rc.IsFailure()) << rc.ToString();
    return password;
}

TEST_F(BrandPassword, BuiltInValueHasTheFixedForm) {
    const std::string password = Password();
    // The built-in password has a fixed length of 29 and contains no spaces or control characters.
    EXPECT_EQ(password.size(), 29u);
    for (char c : password) {
        EXPECT_TRUE(c > 0x20 && c < 0x7f) << "printable ASCII";
    }
    EXPECT_EQ(Password(), password) << "the same value on every call";
    // Writer and reader agree through it.
    CrvStringTable table;
    table["gen-product-name"] = "Acme";
    WbxByteStream file;
    // Saving with a fresh call and loading with the earlier copy shows that separate calls yield a
    // password the reader accepts.
    ASSERT_FALSE(table.Save(file, Password().c_str()).IsFailure());
    CrvStringTable loaded;
    ASSERT_FALSE(loaded.Load(file, password.c_str(), false).IsFailure());
    EXPECT_EQ(loaded.GetString("gen-product-name", ""), "Acme");
}

// Once set, the variable replaces the built-in password. A table sealed with it cannot be loaded
// with the built-in one, and unsetting the variable brings the built-in back.
TEST_F(BrandPassword, EnvironmentReplacesIt) {
    const std::string builtIn = Password();
    setenv(kCrvBrandPasswordVariable, "a test password", 1);
    EXPECT_EQ(Password(), "a test password");
    CrvStringTable table;
    table["k"] = "v";
    WbxByteStream file;
    ASSERT_FALSE(table.Save(file, Password().c_str()).IsFailure());
    CrvStringTable loaded;
    // The specific code confirms the load failed because of the password rather than for some
    // other reason.
    EXPECT_EQ(loaded.Load(file, builtIn.c_str(), false).code, 0x30007u);
    unsetenv(kCrvBrandPasswordVariable);
    EXPECT_EQ(Password(), builtIn);
}

// An empty value and a value under five characters are refused with code 0x30000 and a message
// naming the problem. Five characters are accepted and returned unchanged, replacing the preset
// "left over".
TEST_F(BrandPassword, UnusableEnvironmentValueSaysWhatIsWrong) {
    struct Row {
        const char* value;
        const char* problem; // empty: the value is the password
    } rows[] = {
        {"", "CRV_BRAND_PASSWORD is set but empty"},
        {"abcd", "CRV_BRAND_PASSWORD is shorter than 5 characters"},
        {"abcde", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("[") + row.value + "]");
        setenv(kCrvBrandPasswordVariable, row.value, 1);
        std::string password = "left over";
        const CrvRetCode rc = CrvGetBrandPassword(password);
        if (*row.problem == '\0') {
            EXPECT_FALSE(rc.IsFailure()) << rc.ToString();
            EXPECT_EQ(password, row.value);
            continue;
        }
        EXPECT_EQ(rc.code, 0x30000u);
        const std::string text = rc.ToString();
        EXPECT_NE(text.find(row.problem), std::string::npos) << text;
        // The message must neither blame the key nor echo the refused value; the empty value is
        // skipped because every string contains it.
        EXPECT_EQ(text.find("cryptographic key"), std::string::npos) << text;
        if (*row.value != '\0') {
            EXPECT_EQ(text.find(row.value), std::string::npos) << "the value stays secret";
        }
    }
}

} // namespace
