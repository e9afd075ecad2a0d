// The outside check of a settings copy between brands: `crv-settings copy` loads one brand and
// saves into another as a conversion does, and the two brands' registry exports must differ in
// exactly what the settings model says a copy does not carry, and the old brand in exactly the
// fix-ups its load writes back.

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "CorvaneStore/Common/Crv-Crypto-AES.h"
#include "crv_settings_fixture.h"

namespace crvsettings {
namespace {

const std::string kRealistic = std::string(CRV_SOURCE_DIR) + "/demo/settings/realistic.json";

constexpr const char* kPrivateBucket = "Settings\\Schedule\\SessionSettingsEx";

// What a copy leaves behind by design: the server information, the Win32 values and the
// profile list are never saved, and each brand has its own installation folder.
bool NotCarried(const std::string& name) {
    return name == "ProfileList" || name == "InstalledPath" ||
           name.find("\\InfoFromServer") != std::string::npos ||
           name.rfind("Settings\\Win32\\", 0) == 0;
}

class CrvSettingsCopy : public CrvSettingsTest {
protected:
    ToolResult Copy() { return Settings({"copy", "--from", kAlphaFolder, "--to", kBetaFolder}); }
};

TEST_F(CrvSettingsCopy, NewBrandHoldsEveryValueButWhatTheCopyLeavesOutByDesign) {
    const ToolResult seeded = Settings({"seed", "--brand", kAlphaFolder, "--from", kRealistic});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.output;
    const RegValues alphaBefore = Export(kAlphaKey);
    ASSERT_FALSE(alphaBefore.empty());

    const ToolResult copied = Copy();
    ASSERT_EQ(copied.exitCode, 0) << copied.output;
    const RegValues alpha = Export(kAlphaKey);
    const RegValues beta = Export(kBetaKey);

    // Nothing in the realistic configuration needs a fix-up, so loading wrote nothing back.
    EXPECT_EQ(alpha, alphaBefore);

    // Value by value: carried as stored, but what differs by design.
    for (const auto& [name, value] : alpha) {
        SCOPED_TRACE(name);
        const auto it = beta.find(name);
        if (NotCarried(name) && name != "InstalledPath") {
            EXPECT_EQ(it, beta.end()) << "carried over: " << Describe(it->second);
            continue;
        }
        ASSERT_NE(it, beta.end()) << "not carried: " << Describe(value);
        if (name == "InstalledPath") {
            EXPECT_EQ(it->second, Sz(kBetaFolder));
        } else if (name == "Settings\\Account\\ProductVersion") {
            EXPECT_EQ(value, Sz("2.9.14"));
            EXPECT_EQ(it->second, Sz("3.0.11"));
        } else if (name == kPrivateBucket) {
            // Encoded afresh (a new nonce), holding the same entries.
            EXPECT_NE(it->second.data, value.data);
            EXPECT_EQ(Bucket(it->second), Bucket(value));
        } else {
            EXPECT_EQ(it->second, value) << Describe(it->second) << " vs " << Describe(value);
        }
    }
    for (const auto& [name, value] : beta) {
        EXPECT_TRUE(alpha.count(name)) << "only in the new brand: " << name;
    }

    // And what the seed file says, in the stored form the settings model gives it.
    struct Row {
        const char* name;
        RegValue expected;
    } rows[] = {
        {"Settings\\Account\\ClientID", Sz("OFFICE-PC7.CORP.jmiller.b30.5C1E09A3")},
        {"Settings\\Account\\ServerHostname", Sz("vault.corvane-backup.example")},
        {"Settings\\Account\\ServerPort", Dword(5470)},
        {"Settings\\Account\\EncryptData", Dword(1)},
        {"Settings\\Account2\\ServerPort", Dword(5471)},
        {"Settings\\Account2\\EncryptData", Dword(0)},
        {"Settings\\Account3\\EncryptData", Dword(1)},
        {"Settings\\Account\\BackupStateFullBackupDT", Binary({0x07, 0xe8, 1, 6, 23, 15, 0, 0})},
        {"Settings\\Account2\\BackupStateLastSavedProfile", Binary({0, 0, 0, 0, 0, 0, 0, 0})},
        {"Settings\\Account3\\BackupStateLastEndedErrors", Dword(3)},
        {"Settings\\Account\\Username", Sz("jmiller@millerandpartners.example")},
        {"Settings\\Schedule\\Time", Binary({22, 30, 0, 0})},
        {"Settings\\Schedule\\NumPerDay", Dword(2)},
        {"Settings\\Schedule2\\Frequency", Dword(2)},
        {"Settings\\Schedule2\\DayList", Binary({0, 1, 1, 1, 1, 1, 0})},
        {"Settings\\Schedule3\\DayList", Binary({0, 0, 0, 0, 0, 0, 1})},
        {"Settings\\Schedule2\\OnlyIfLoggedOn", Dword(1)},
        {"Settings\\Sync\\PurgeDeletedLastDT2", Binary({0x07, 0xe8, 5, 2, 3, 0, 0, 0})},
        {"Settings\\Sync\\VerifyRemoteMatchesCacheLastDT3", Binary({0, 0, 0, 0, 0, 0, 0, 0})},
        {"Settings\\Sync\\VersionLimitMaxToKeep", Dword(50)},
        {"Settings\\Updater\\AutoInstall", Dword(1)},
        {"Settings\\Updater\\StateNextCheckTime", Binary({13, 45, 0, 0})},
        {"Settings\\Updater\\PECU",
         Binary({2, 0, 0, 0, 8, 0, 0, 0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef})},
        {"Settings\\Email\\UserSMTPPassword", Sz("Smtp-Sample-Secret")},
        {"Settings\\BHours\\EndTime", Binary({18, 30, 0, 0})},
        {"Settings\\Advanced\\SettingsUseSecureACLs", Dword(1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto it = beta.find(row.name);
        ASSERT_NE(it, beta.end());
        EXPECT_EQ(it->second, row.expected) << Describe(it->second);
    }
    // The local disk destination has no server of its own in either brand.
    EXPECT_EQ(alpha.count("Settings\\Account3\\ServerHostname"), 0u);
    EXPECT_EQ(beta.count("Settings\\Account3\\ServerPort"), 0u);
    // Present in the old brand, so their absence in the new one is the copy's doing.
    EXPECT_EQ(alpha.at("ProfileList"), Sz("0=Primary Account||1=Laptop (travel)||"));
    EXPECT_EQ(alpha.at("Settings\\Win32\\ManagerStationName"), Sz("OFFICE-PC7"));
    EXPECT_TRUE(alpha.count("Settings\\Account\\InfoFromServer"));

    Crv2x256BitKey key;
    ASSERT_TRUE(key.FromString("hex::1F2E3D4C::5B6A7988::A7B6C5D4::E3F20110::0F1E2D3C::4B5A6978::"
                               "8796A5B4::C3D2E1F0::01234567::89ABCDEF::FEDCBA98::76543210::"
                               "0A1B2C3D::4E5F6071::8293A4B5::C6D7E8F9::"));
    const CrvStringTable::Map bucket = Bucket(beta.at(kPrivateBucket));
    EXPECT_EQ(bucket.at("x1"), "Tr1cky-Sample-Pa55");
    EXPECT_EQ(bucket.at("x2"), key.ToString());
}

TEST_F(CrvSettingsCopy, LoadingTheOldBrandWritesItsFixUpsBack) {
    // Legal values that a load corrects, from a client older than the retry change.
    Seed(kAlphaFolder, R"({
        "Account": {"ClientID": "OTHER-PC.someone.zzz.01234567", "ProductVersion": "2.4.0"},
        "Sync": {"PurgeDeletedFlag": 3, "NumRetriesPerSession": 3},
        "BHours": {"StartTime": "08:30:00", "EndTime": "08:30:45"}
    })");
    const RegValues before = Export(kAlphaKey);
    ASSERT_EQ(before.at("Settings\\Sync\\PurgeDeletedFlag"), Dword(3));

    const ToolResult copied = Copy();
    ASSERT_EQ(copied.exitCode, 0) << copied.output;
    const RegValues alpha = Export(kAlphaKey);
    const RegValues beta = Export(kBetaKey);

    struct Row {
        const char* name;
        RegValue fixed;
    } rows[] = {
        {"Settings\\Sync\\PurgeDeletedFlag", Dword(1)},
        {"Settings\\Sync\\NumRetriesPerSession", Dword(15)},
        {"Settings\\BHours\\StartTime", Binary({7, 0, 0, 0})},
        {"Settings\\BHours\\EndTime", Binary({19, 0, 0, 0})},
    };
    std::set<std::string> changed = {"Settings\\Account\\ClientID"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        changed.insert(row.name);
        EXPECT_NE(before.at(row.name), row.fixed);
        EXPECT_EQ(alpha.at(row.name), row.fixed) << Describe(alpha.at(row.name));
        EXPECT_EQ(beta.at(row.name), row.fixed) << Describe(beta.at(row.name));
    }
    // An id made for another profile is replaced by one with the default profile's tag.
    const RegValue& oldId = before.at("Settings\\Account\\ClientID");
    const RegValue& newId = alpha.at("Settings\\Account\\ClientID");
    EXPECT_NE(newId, oldId);
    std::vector<uint8_t> tag = Sz(".b30.").data;
    tag.resize(tag.size() - 2);
    EXPECT_NE(std::search(newId.data.begin(), newId.data.end(), tag.begin(), tag.end()),
              newId.data.end())
        << Describe(newId);
    EXPECT_EQ(beta.at("Settings\\Account\\ClientID"), newId);
    EXPECT_EQ(beta.at("Settings\\Account\\ProductVersion"), Sz("3.0.11"));

    // Nothing else of the old brand moved.
    for (const auto& [name, value] : before) {
        if (changed.count(name) == 0) {
            SCOPED_TRACE(name);
            EXPECT_EQ(alpha.at(name), value);
        }
    }
    EXPECT_EQ(alpha.size(), before.size());
}

TEST_F(CrvSettingsCopy, UnusualStoredValuesAreClampedOrReplacedAsLoadingSays) {
    const ToolResult seeded = Settings({"seed", "--brand", kAlphaFolder, "--from", kRealistic});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.output;
    const std::string longest(4095, 'a');
    const std::string tooLong(5000, 'b');
    Import(std::string("[") + kAlphaKey + "\\Settings\\Sync]\r\n" +
           "\"ThreadPriority\"=dword:00000009\r\n"
           "\"VersionLimitMaxDays\"=dword:0001869f\r\n"
           "\"VersionLimitMaxToKeep\"=dword:fffffffb\r\n"
           "\"SecsBetweenRetries\"=dword:00000001\r\n"
           "\r\n[" +
           kAlphaKey + "\\Settings\\Schedule2]\r\n" + "\"NumPerDay\"=dword:00001388\r\n" +
           "\"Frequency\"=dword:00000003\r\n" + "\r\n[" + kAlphaKey + "\\Settings\\Notify]\r\n" +
           "\"EmailName\"=\"" + tooLong + "\"\r\n" + "\"EmailAddress\"=\"" + longest + "\"\r\n" +
           "\"BeginBackup\"=dword:00000007\r\n");

    const ToolResult copied = Copy();
    ASSERT_EQ(copied.exitCode, 0) << copied.output;
    const RegValues alpha = Export(kAlphaKey);
    const RegValues beta = Export(kBetaKey);

    struct Row {
        const char* name;
        RegValue oldBrand; // what the old brand holds after the load
        RegValue newBrand;
    } rows[] = {
        // Out of range: the default of the brand loaded from, left stored in the old brand.
        {"Settings\\Sync\\ThreadPriority", Dword(9), Dword(2)},
        {"Settings\\Notify\\BeginBackup", Dword(7), Dword(1)},
        {"Settings\\Schedule2\\Frequency", Dword(3), Dword(0)},
        // Past one end: pulled to that end.
        {"Settings\\Sync\\VersionLimitMaxDays", Dword(99999), Dword(7300)},
        {"Settings\\Sync\\VersionLimitMaxToKeep", Dword(0xfffffffb), Dword(0xffffffff)},
        {"Settings\\Schedule2\\NumPerDay", Dword(5000), Dword(1440)},
        // Once written by mistake: replaced for good in the old brand as well.
        {"Settings\\Sync\\SecsBetweenRetries", Dword(60), Dword(60)},
        // Too long to read: the brand default; the longest readable text travels whole.
        {"Settings\\Notify\\EmailName", Sz(tooLong), Sz("Alpha Notices")},
        {"Settings\\Notify\\EmailAddress", Sz(longest), Sz(longest)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(alpha.at(row.name), row.oldBrand) << Describe(alpha.at(row.name)).substr(0, 80);
        EXPECT_EQ(beta.at(row.name), row.newBrand) << Describe(beta.at(row.name)).substr(0, 80);
    }
}

TEST_F(CrvSettingsCopy, OldFormPasswordIsMigratedAndCarriedInTheBucket) {
    std::string keyHex;
    Crv2x256BitKey key;
    for (int i = 0; i < Crv2x256BitKey::kTotalSize; ++i) {
        key.GetKey1()[i] = static_cast<unsigned char>(0x40 + i);
        char pair[4];
        std::snprintf(pair, sizeof pair, "%s%02x", i ? "," : "", 0x40 + i);
        keyHex += pair;
    }
    Import(std::string("[") + kAlphaKey + "\\Settings\\Account]\r\n" +
           "\"ClientID\"=\"PC.user.b30.00000001\"\r\n" + "\"Password\"=\"old secret\"\r\n" +
           "\r\n[" + kAlphaKey + "\\Settings\\Schedule]\r\n" + "\"SessionSettings\"=hex:" + keyHex +
           "\r\n");

    const ToolResult copied = Copy();
    ASSERT_EQ(copied.exitCode, 0) << copied.output;
    const RegValues alpha = Export(kAlphaKey);
    const RegValues beta = Export(kBetaKey);
    for (const RegValues* brand : {&alpha, &beta}) {
        SCOPED_TRACE(brand == &alpha ? "old brand" : "new brand");
        EXPECT_EQ(brand->count("Settings\\Account\\Password"), 0u);
        EXPECT_EQ(brand->count("Settings\\Schedule\\SessionSettings"), 0u);
        ASSERT_EQ(brand->count(kPrivateBucket), 1u);
        const CrvStringTable::Map bucket = Bucket(brand->at(kPrivateBucket));
        EXPECT_EQ(bucket.at("x1"), "old secret");
        EXPECT_EQ(bucket.at("x2"), key.ToString());
    }
    EXPECT_EQ(copied.output.find("old secret"), std::string::npos);
}

TEST_F(CrvSettingsCopy, DamagedPrivateBucketRefusesTheCopyAndLeavesTheNewBrandAlone) {
    const ToolResult seeded = Settings({"seed", "--brand", kAlphaFolder, "--from", kRealistic});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.output;
    // Seeded once, so that the new brand has settings of its own to keep.
    Seed(kBetaFolder, R"({"Account": {"Username": "beta-user"}})");
    Import(std::string("[") + kAlphaKey + "\\Settings\\Schedule]\r\n" +
           "\"SessionSettingsEx\"=hex:01,02,03,04,05,06,07,08,09,0a\r\n");
    const std::string betaBefore = ExportBytes(kBetaKey);

    const ToolResult copied = Copy();
    EXPECT_EQ(copied.exitCode, 1) << copied.output;
    EXPECT_NE(copied.output.find("Failed to load private bucket"), std::string::npos)
        << copied.output;
    EXPECT_EQ(copied.output.find("Tr1cky-Sample-Pa55"), std::string::npos);
    EXPECT_EQ(ExportBytes(kBetaKey), betaBefore);
}

TEST_F(CrvSettingsCopy, BrandThatCannotBeReadStopsTheCopyBeforeAnyLoad) {
    const ToolResult seeded = Settings({"seed", "--brand", kAlphaFolder, "--from", kRealistic});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.output;
    const std::string alphaBefore = ExportBytes(kAlphaKey);
    const ToolResult copied =
        Settings({"copy", "--from", kAlphaFolder, "--to", "C:\\Program Files\\Nowhere"});
    EXPECT_EQ(copied.exitCode, 1) << copied.output;
    EXPECT_NE(copied.output.find("app-resources.dat"), std::string::npos) << copied.output;
    EXPECT_EQ(ExportBytes(kAlphaKey), alphaBefore);
}

TEST_F(CrvSettingsCopy, SourceWithoutSettingsIsRefusedAndTheTargetKeepsEveryValue) {
    struct Row {
        const char* what;
        bool seeded;         // the source had settings once
        bool note;           // the removal's note lies in its folder
        bool categoryGone;   // the removal got as far as deleting a category
        const char* message; // part of the refusal
    };
    const Row rows[] = {
        {"never configured", false, false, false, "no settings are stored for the brand in"},
        {"removal begun", true, true, false, "were removed after a conversion"},
        {"removal half done", true, true, true, "were removed after a conversion"},
        {"removal done, note left", false, true, false, "were removed after a conversion"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh pair of brands each time: Beta fully configured, Alpha as the row says.
        const std::string from = "C:\\Program Files\\Source " + std::to_string(++n);
        std::string brand = kAlphaBrand;
        const std::string subkey = "gen-reg-subkey=Alpha Backup\n";
        brand.replace(brand.find(subkey), subkey.size(),
                      "gen-reg-subkey=Source " + std::to_string(n) + "\n");
        Install(from, brand, "source-" + std::to_string(n) + ".txt");
        const std::string fromKey =
            "HKEY_LOCAL_MACHINE\\Software\\Alpha Soft\\Source " + std::to_string(n);
        const ToolResult full = Settings({"seed", "--brand", kBetaFolder, "--from", kRealistic});
        ASSERT_EQ(full.exitCode, 0) << full.output;
        if (row.seeded) {
            Seed(from, R"({"Account": {"Username": "someone-else", "Password": "other"}})");
        }
        if (row.categoryGone) {
            Import("[-" + fromKey + "\\Settings\\Account]\r\n");
        }
        if (row.note) {
            Put(from + "\\Settings Removed.txt", "The settings were moved to Beta Backup.\r\n");
        }
        const RegValues betaBefore = Export(kBetaKey);
        const std::string betaBytes = ExportBytes(kBetaKey);
        const std::string shownBefore =
            Settings({"show", "--brand", kBetaFolder, "--show-secrets"}).output;
        const std::string sourceBefore = ExportBytes("HKEY_LOCAL_MACHINE\\Software\\Alpha Soft") +
                                         ExportBytes("HKEY_CURRENT_USER\\Software\\Alpha Soft");

        const ToolResult copied = Settings({"copy", "--from", from, "--to", kBetaFolder});
        EXPECT_EQ(copied.exitCode, 2) << copied.output;
        EXPECT_NE(copied.output.find(row.message), std::string::npos) << copied.output;
        EXPECT_NE(copied.output.find("nothing was copied"), std::string::npos) << copied.output;

        // Every field of the target, as stored and as the container reads it.
        const RegValues betaAfter = Export(kBetaKey);
        for (const auto& [name, value] : betaBefore) {
            SCOPED_TRACE(name);
            const auto it = betaAfter.find(name);
            ASSERT_NE(it, betaAfter.end());
            EXPECT_EQ(it->second, value) << Describe(it->second);
        }
        EXPECT_EQ(betaAfter.size(), betaBefore.size());
        EXPECT_TRUE(ExportBytes(kBetaKey) == betaBytes);
        EXPECT_EQ(Settings({"show", "--brand", kBetaFolder, "--show-secrets"}).output, shownBefore);
        // Nor was the source written (a load would have generated and saved values into it).
        EXPECT_TRUE(ExportBytes("HKEY_LOCAL_MACHINE\\Software\\Alpha Soft") +
                        ExportBytes("HKEY_CURRENT_USER\\Software\\Alpha Soft") ==
                    sourceBefore);
    }
}

} // namespace
} // namespace crvsettings
