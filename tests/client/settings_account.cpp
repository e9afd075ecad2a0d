// Account settings of the settings container: the private bucket with the password and the
// pass-phrase key, its migration from the old stored form, and the machine crypto key.

#include "settings_container_fixture.h"

#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/syscalls.h"

#include <cstring>

namespace {

using machine::HKEY_LOCAL_MACHINE;

class SettingsAccount : public SettingsContainerTest {
protected:
    static Crv2x256BitKey PatternKey() {
        Crv2x256BitKey key;
        for (int i = 0; i < Crv2x256BitKey::kTotalSize; ++i) {
            key.GetKey1()[i] = static_cast<unsigned char>(i + 1);
        }
        return key;
    }
    static std::vector<uint8_t> KeyBytes(const Crv2x256BitKey& key) {
        return std::vector<uint8_t>(key.GetKey1(), key.GetKey1() + Crv2x256BitKey::kTotalSize);
    }
    // Stores a private bucket holding `entries`.
    static void PutBucket(const CrvStringTable::Map& entries) {
        CrvStringTable table;
        for (const auto& [key, value] : entries) {
            table[key] = value;
        }
        WbxByteStream stream;
        ASSERT_FALSE(table.Save(stream, CrvGetPrivateBucketPassPhrase().c_str()).IsFailure());
        PutBinary("Schedule", "SessionSettingsEx",
                  std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize()));
    }
    // The stored private bucket, decoded.
    static CrvStringTable StoredBucket() {
        std::vector<uint8_t> bytes = Binary("Schedule", "SessionSettingsEx");
        WbxByteStream stream;
        EXPECT_TRUE(stream.Write(bytes.data(), static_cast<int32_t>(bytes.size())));
        CrvStringTable table;
        EXPECT_FALSE(table.Load(stream, CrvGetPrivateBucketPassPhrase().c_str(), true).IsFailure());
        return table;
    }
};

TEST_F(SettingsAccount, OldFormIsMigratedIntoThePrivateBucket) {
    const Crv2x256BitKey key = PatternKey();
    PutText("Account", "Password", "old secret");
    PutBinary("Schedule", "SessionSettings", KeyBytes(key));
    ASSERT_TRUE(settings.AccountLoad()) << settings.GetLastError();
    EXPECT_EQ(settings.m_accountPassword, "old secret");
    EXPECT_TRUE(settings.m_passPhraseKey.Equals(key));
    EXPECT_FALSE(Has("Account", "Password"));
    EXPECT_FALSE(Has("Schedule", "SessionSettings"));
    ASSERT_TRUE(Has("Schedule", "SessionSettingsEx"));
    CrvStringTable bucket = StoredBucket();
    EXPECT_EQ(bucket.GetString("x1", "-"), "old secret");
    EXPECT_EQ(bucket.GetString("x2", "-"), key.ToString());

    CrvClientSettings reader;
    ASSERT_TRUE(reader.Init(kInstalledPath, &storage));
    ASSERT_TRUE(reader.AccountLoad()) << reader.GetLastError();
    EXPECT_EQ(reader.m_accountPassword, "old secret");
    EXPECT_TRUE(reader.m_passPhraseKey.Equals(key));
}

TEST_F(SettingsAccount, OldFormShorterKeyLoadsAsZero) {
    PutText("Account", "Password", "pw");
    PutBinary("Schedule", "SessionSettings", {1, 2, 3});
    ASSERT_TRUE(settings.AccountLoad());
    EXPECT_TRUE(settings.m_passPhraseKey.Equals(Crv2x256BitKey()));
    EXPECT_EQ(StoredBucket().GetString("x2", "-"), Crv2x256BitKey().ToString());
}

TEST_F(SettingsAccount, MigrationKeepsAStoredChoiceOfOpenAccess) {
    PutDword("Advanced", "SettingsUseSecureACLs", 0);
    PutText("Account", "Password", "old secret");
    ASSERT_TRUE(settings.LoadAll(true)) << settings.GetLastError();
    EXPECT_FALSE(Has("Account", "Password"));
    EXPECT_EQ(Dword("Advanced", "SettingsUseSecureACLs"), 0);
    EXPECT_FALSE(settings.m_useSecureAcl);
    EXPECT_FALSE(CrvGetProcessUseSecureACL());
}

TEST_F(SettingsAccount, EmptyPasswordAndZeroKeyRemoveTheBucket) {
    PutBucket({{"x1", "pw"}, {"x2", PatternKey().ToString()}});
    ASSERT_TRUE(settings.AccountLoad());
    EXPECT_EQ(settings.m_accountPassword, "pw");

    settings.m_accountPassword.clear();
    ASSERT_TRUE(settings.AccountSavePassPhrase(false));
    EXPECT_TRUE(Has("Schedule", "SessionSettingsEx")) << "a key alone is kept";
    settings.m_passPhraseKey.Clear();
    ASSERT_TRUE(settings.AccountSavePassPhrase(false));
    EXPECT_FALSE(Has("Schedule", "SessionSettingsEx"));

    // The next load takes the old-form path and finds nothing.
    settings.m_accountPassword = "stale";
    ASSERT_TRUE(settings.AccountLoad()) << settings.GetLastError();
    EXPECT_EQ(settings.m_accountPassword, "");
    EXPECT_TRUE(settings.m_passPhraseKey.Equals(Crv2x256BitKey()));
    EXPECT_FALSE(Has("Schedule", "SessionSettingsEx"));
}

TEST_F(SettingsAccount, KeyTextsThatDoNotParseLeaveAZeroKey) {
    const std::string good = PatternKey().ToString();
    struct Row {
        const char* label;
        std::string text;
        bool parsed;
    };
    const Row rows[] = {
        {"good", good, true},
        {"164 characters", good.substr(0, 164), false},
        {"hez prefix", "hez::" + good.substr(5), false},
        {"upper-case prefix", "HEX::" + good.substr(5), true},
        {"group without number", good.substr(0, 5) + "zzzzzzzz" + good.substr(13), false},
        {"empty", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        PutBucket({{"x1", "pw"}, {"x2", row.text}});
        settings.m_passPhraseKey = PatternKey();
        ASSERT_TRUE(settings.AccountLoad()) << settings.GetLastError();
        EXPECT_EQ(settings.m_accountPassword, "pw");
        EXPECT_EQ(settings.m_passPhraseKey.Equals(PatternKey()), row.parsed);
        EXPECT_EQ(settings.m_passPhraseKey.Equals(Crv2x256BitKey()), !row.parsed);
    }
    PutBucket({});
    ASSERT_TRUE(settings.AccountLoad());
    EXPECT_EQ(settings.m_accountPassword, "");
}

TEST_F(SettingsAccount, ADamagedBucketFailsTheLoad) {
    PutBucket({{"x1", "pw"}});
    std::vector<uint8_t> bytes = Binary("Schedule", "SessionSettingsEx");
    bytes[bytes.size() / 2] ^= 0x40;
    PutBinary("Schedule", "SessionSettingsEx", bytes);
    EXPECT_FALSE(settings.AccountLoad());
    EXPECT_NE(settings.GetLastError().find(
                  "Settings::AccountLoad failed: Failed to load private bucket: 0x"),
              std::string::npos)
        << settings.GetLastError();
    EXPECT_EQ(settings.m_accountPassword, "");
    EXPECT_FALSE(settings.LoadAll(true));
    EXPECT_EQ(Binary("Schedule", "SessionSettingsEx"), bytes);

    // An empty stored value is an empty bucket.
    PutBinary("Schedule", "SessionSettingsEx", {});
    settings.ClearLastError();
    EXPECT_TRUE(settings.AccountLoad()) << settings.GetLastError();
}

TEST_F(SettingsAccount, PassPhraseComesFromTheEnvironmentWhenSet) {
    const std::string builtIn = CrvGetPrivateBucketPassPhrase();
    EXPECT_GE(builtIn.size(), 20u);
    PutBucket({{"x1", "built-in"}});
    {
        machine::SyscallOverride<const char* (*)(const char*)> environment(
            &machine::Syscalls::getenv, [](const char* name) -> const char* {
                return std::strcmp(name, kCrvPrivateBucketPassPhraseVariable) == 0
                           ? "another pass phrase"
                           : nullptr;
            });
        EXPECT_EQ(CrvGetPrivateBucketPassPhrase(), "another pass phrase");
        // A bucket under the built-in phrase cannot be read with another one.
        EXPECT_FALSE(settings.AccountLoad());
        settings.m_accountPassword = "replaced";
        ASSERT_TRUE(settings.AccountSavePassPhrase(false));
        ASSERT_TRUE(settings.AccountLoad()) << settings.GetLastError();
        EXPECT_EQ(settings.m_accountPassword, "replaced");
    }
    EXPECT_EQ(CrvGetPrivateBucketPassPhrase(), builtIn);
    EXPECT_FALSE(settings.AccountLoad());
}

TEST_F(SettingsAccount, DestinationZeroAlwaysEncrypts) {
    PutDword("Account", "EncryptData", 0);
    PutDword("Account2", "EncryptData", 1);
    ASSERT_TRUE(settings.AccountLoad());
    EXPECT_TRUE(settings.m_encryptData[0]);
    EXPECT_TRUE(settings.m_encryptData[1]);
    EXPECT_FALSE(settings.m_encryptData[2]);
    settings.m_encryptData[0] = false;
    ASSERT_TRUE(settings.AccountSave(false, false));
    EXPECT_EQ(Dword("Account", "EncryptData"), 1);
    EXPECT_EQ(Dword("Account3", "EncryptData"), 0);
}

TEST_F(SettingsAccount, ServerDefaultsComeFromTheBrandPerDestination) {
    SetBrandString("default-cfg-server-hostname", "remote.example");
    SetBrandString("default-cfg-server-port", "443");
    SetBrandString("default-cfg-local-server-hostname", "nas.local");
    SetBrandString("default-cfg-local-disk-encrypt-data", "1");
    PutText("Account", "Username", "someone");
    ASSERT_TRUE(settings.AccountLoad());
    EXPECT_EQ(settings.m_serverHostname[0], "remote.example");
    EXPECT_EQ(settings.m_serverPort[0], 443u);
    EXPECT_EQ(settings.m_serverHostname[1], "nas.local");
    EXPECT_EQ(settings.m_serverPort[1], 5470u);
    EXPECT_EQ(settings.m_serverHostname[2], "remote.example");
    EXPECT_FALSE(settings.m_encryptData[1]);
    EXPECT_TRUE(settings.m_encryptData[2]);
    EXPECT_EQ(settings.m_loadedServerHostname, "remote.example");
    EXPECT_EQ(settings.m_loadedServerPort, 443u);
    EXPECT_EQ(settings.m_accountUserName, "someone");
}

TEST_F(SettingsAccount, ServerInformationIsReadWithinItsLimitAndNeverSaved) {
    WbxByteStream stream;
    ASSERT_TRUE(WriteStringMap(stream, {{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    const std::vector<uint8_t> bytes(stream.GetData(), stream.GetData() + stream.GetSize());
    PutBinary("Account2", "InfoFromServer", bytes);
    CrvStringMap map{{"stale", "x"}};
    EXPECT_EQ(settings.LoadInfoFromServer("Account2", "InfoFromServer", map, 3), kCrvSettingsDone);
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(settings.LoadInfoFromServer("Account2", "InfoFromServer", map, 2), kCrvSettingsDone);
    EXPECT_TRUE(map.empty());
    // A cut stream gives no half map.
    PutBinary("Account2", "InfoFromServer", std::vector<uint8_t>(bytes.begin(), bytes.end() - 3));
    map = {{"stale", "x"}};
    EXPECT_EQ(settings.LoadInfoFromServer("Account2", "InfoFromServer", map, 10), kCrvSettingsDone);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(settings.LoadInfoFromServer("Account2", "Missing", map, 10), kCrvSettingsDefaultUsed);
    EXPECT_EQ(CrvClientSettings().LoadInfoFromServer("Account2", "InfoFromServer", map, 10),
              kCrvSettingsFailed);

    PutBinary("Account2", "InfoFromServer", bytes);
    ASSERT_TRUE(settings.AccountLoad());
    EXPECT_EQ(settings.m_infoFromServer[1].size(), 3u);
    ASSERT_TRUE(storage.DeleteCategory("Account2") != kCrvSettingsFailed);
    ASSERT_TRUE(settings.AccountSave(true, false));
    EXPECT_FALSE(Has("Account2", "InfoFromServer"));
}

TEST_F(SettingsAccount, MachineCryptoKeyMovesByteForByteAndAbsentPartsStayEmpty) {
    PutBinary("Updater", "PECM", {0, 1, 2, 0xFF});
    ASSERT_TRUE(settings.MachineCryptoKeyLoad());
    EXPECT_EQ(settings.m_machineCryptoKey[0].GetSize(), 4);
    EXPECT_EQ(settings.m_machineCryptoKey[1].GetSize(), 0);

    SetBrandString("gen-reg-subkey", "New Brand");
    CrvClientSettingsStorageRegistry target;
    ASSERT_TRUE(OpenDefault(target));
    ASSERT_TRUE(settings.Init(kInstalledPath, &target));
    ASSERT_TRUE(settings.MachineCryptoKeySave());
    const std::string updater = "Software\\Corvane Test\\New Brand\\Settings\\Updater";
    uint32_t type = 0;
    bool found = false;
    EXPECT_EQ(GetValue(HKEY_LOCAL_MACHINE, updater, "PECM", &type, &found),
              (std::vector<uint8_t>{0, 1, 2, 0xFF}));
    EXPECT_EQ(type, static_cast<uint32_t>(REG_BINARY));
    EXPECT_TRUE(GetValue(HKEY_LOCAL_MACHINE, updater, "PECU", &type, &found).empty());
    EXPECT_TRUE(found);
    EXPECT_EQ(type, static_cast<uint32_t>(REG_BINARY));
    target.CloseKeys();
}

TEST_F(SettingsAccount, ConversionCarriesTheBucketIntoTheNewBrand) {
    PutBucket({{"x1", "pw"}, {"x2", PatternKey().ToString()}});
    ASSERT_TRUE(settings.LoadAll(true)) << settings.GetLastError();
    SetBrandString("gen-reg-subkey", "New Brand");
    CrvClientSettingsStorageRegistry target;
    ASSERT_TRUE(OpenDefault(target));
    ASSERT_TRUE(settings.Init(kInstalledPath, &target));
    ASSERT_TRUE(settings.SaveAll(true, true, true)) << settings.GetLastError();

    CrvClientSettings reader;
    ASSERT_TRUE(reader.Init(kInstalledPath, &target));
    ASSERT_TRUE(reader.AccountLoad()) << reader.GetLastError();
    EXPECT_EQ(reader.m_accountPassword, "pw");
    EXPECT_TRUE(reader.m_passPhraseKey.Equals(PatternKey()));
    target.CloseKeys();
}

} // namespace
