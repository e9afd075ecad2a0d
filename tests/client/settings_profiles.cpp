// The profile list of a brand: its text form, reading and writing it in the brand key.

#include "settings_storage_fixture.h"

namespace {

using machine::HKEY_LOCAL_MACHINE;

std::string Describe(const CrvProfileMap& profiles) {
    std::string text;
    for (const auto& [id, name] : profiles) {
        text += std::to_string(id) + ":[" + name + "] ";
    }
    return text;
}

TEST(ProfileListText, ReadsTheKnownShapes) {
    const struct {
        const char* label;
        std::string text;
        CrvProfileMap expected;
    } rows[] = {
        {"blank, trimmed pieces, junk skipped",
         " 0=Primary Account|| 3 = Laptop ||x=bad||7||",
         {{0, "Primary Account"}, {3, "Laptop"}}},
        {"empty", "", {{0, "Primary Account"}}},
        {"only blanks", " \t\r\n", {{0, "Primary Account"}}},
        {"only junk", "x=1||y||", {{0, "Primary Account"}}},
        {"later id replaces", "1=a||1=b||", {{1, "b"}}},
        {"no default profile", "2=Two||", {{2, "Two"}}},
        {"sign and trailing characters of the id",
         "-4=Minus||+5x=Plus||",
         {{-4, "Minus"}, {5, "Plus"}}},
        {"name with =", "1=a=b||", {{1, "a=b"}}},
        {"empty name", "1=||", {{1, ""}}},
        {"no final separator", "1=a||2=b", {{1, "a"}, {2, "b"}}},
        {"a third bar starts the next piece", "1=a|||2=b||", {{1, "a"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        CrvProfileMap profiles = {{9, "stale"}};
        CrvParseProfileList(row.text, profiles);
        EXPECT_EQ(Describe(profiles), Describe(row.expected));
    }
}

TEST(ProfileListText, EveryWrittenListReadsBackAsWritten) {
    const struct {
        const char* label;
        CrvProfileMap profiles;
        std::string text;
        CrvProfileMap readBack;
    } rows[] = {
        {"plain",
         {{0, "Primary Account"}, {3, "Laptop"}},
         "0=Primary Account||3=Laptop||",
         {{0, "Primary Account"}, {3, "Laptop"}}},
        {"double bar", {{0, "A||B"}}, "0=A--B||", {{0, "A--B"}}},
        {"final bar", {{0, "a|"}, {1, "b"}}, "0=a-||1=b||", {{0, "a-"}, {1, "b"}}},
        {"three final bars", {{0, "a|||"}, {1, "b"}}, "0=a---||1=b||", {{0, "a---"}, {1, "b"}}},
        {"bar alone", {{0, "|"}, {1, "b"}}, "0=-||1=b||", {{0, "-"}, {1, "b"}}},
        {"single bars inside stay",
         {{0, "a|b"}, {1, "|c"}},
         "0=a|b||1=|c||",
         {{0, "a|b"}, {1, "|c"}}},
        {"blanks around a name", {{0, " a \t"}, {1, "b| "}}, "0=a||1=b-||", {{0, "a"}, {1, "b-"}}},
        {"empty name", {{0, ""}, {4, "x"}}, "0=||4=x||", {{0, ""}, {4, "x"}}},
        {"negative id", {{-1, "m"}}, "-1=m||", {{-1, "m"}}},
        {"empty map", {}, "", {{0, "Primary Account"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string text = CrvFormatProfileList(row.profiles);
        EXPECT_EQ(text, row.text);
        CrvProfileMap readBack;
        CrvParseProfileList(text, readBack);
        EXPECT_EQ(Describe(readBack), Describe(row.readBack));
        // What was read back is written as it was read.
        if (!row.profiles.empty()) {
            EXPECT_EQ(CrvFormatProfileList(readBack), text);
        }
    }
}

class SettingsProfiles : public SettingsStorageTest {
protected:
    void SetUp() override {
        SettingsStorageTest::SetUp();
        ASSERT_TRUE(OpenDefault(storage));
        storage.ClearLastError();
    }
    CrvClientSettingsStorageRegistry storage;
};

TEST_F(SettingsProfiles, AMissingListIsTheDefaultProfile) {
    CrvProfileMap profiles = {{5, "stale"}};
    CrvRetCode rc = storage.LoadProfiles(profiles);
    EXPECT_FALSE(rc.IsFailure()) << rc.ToString();
    EXPECT_EQ(Describe(profiles), Describe({{0, "Primary Account"}}));
}

TEST_F(SettingsProfiles, TheStoredListIsReadFromTheBrandKey) {
    PutString(HKEY_LOCAL_MACHINE, kBrandPath, "ProfileList",
              " 0=Primary Account|| 3 = Laptop ||x=bad||7||");
    CrvProfileMap profiles;
    ASSERT_FALSE(storage.LoadProfiles(profiles).IsFailure());
    EXPECT_EQ(Describe(profiles), Describe({{0, "Primary Account"}, {3, "Laptop"}}));
    EXPECT_EQ(storage.GetLastError(), "");
}

TEST_F(SettingsProfiles, SavedListsAreWrittenAsTextAndLoadBack) {
    const CrvProfileMap saved = {{0, "Home"}, {2, "A||B"}, {5, "Office|"}};
    CrvRetCode rc = storage.SaveProfiles(saved);
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    uint32_t type = 0;
    GetValue(HKEY_LOCAL_MACHINE, kBrandPath, "ProfileList", &type);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kBrandPath, "ProfileList"),
              "0=Home||2=A--B||5=Office-||");
    CrvProfileMap loaded;
    ASSERT_FALSE(storage.LoadProfiles(loaded).IsFailure());
    EXPECT_EQ(Describe(loaded), Describe({{0, "Home"}, {2, "A--B"}, {5, "Office-"}}));
}

TEST_F(SettingsProfiles, AListTooLongToReadBackIsRefusedAndTheStoredOneKept) {
    ASSERT_FALSE(storage.SaveProfiles({{0, "Home"}, {1, "Work"}}).IsFailure());

    // "0=" + name + "||" plus the terminating NUL: 4096 bytes is the most a reader takes.
    const CrvProfileMap fits = {{0, std::string(4096 - 5, 'n')}};
    ASSERT_EQ(CrvFormatProfileList(fits).size() + 1, 4096u);
    CrvRetCode rc = storage.SaveProfiles(fits);
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    CrvProfileMap loaded;
    ASSERT_FALSE(storage.LoadProfiles(loaded).IsFailure());
    EXPECT_EQ(Describe(loaded), Describe(fits));

    const CrvProfileMap tooLong = {{0, std::string(4096 - 4, 'n')}};
    rc = storage.SaveProfiles(tooLong);
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.code, 0x30000u);
    EXPECT_STREQ(rc.sourceFile, "CorvaneStore\\Client\\Crv-Client-Settings.cpp");
    EXPECT_EQ(rc.message, "Failed to save profile list: it takes 4097 bytes, more than the "
                          "4096 bytes the settings can read back");
    ASSERT_FALSE(storage.LoadProfiles(loaded).IsFailure());
    EXPECT_EQ(Describe(loaded), Describe(fits));
}

TEST_F(SettingsProfiles, AStoredListTooLongToReadFailsWithTheSystemText) {
    PutString(HKEY_LOCAL_MACHINE, kBrandPath, "ProfileList", std::string(5000, 'x'));
    CrvProfileMap profiles = {{4, "stale"}};
    CrvRetCode rc = storage.LoadProfiles(profiles);
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.code, 0x30000u);
    EXPECT_EQ(rc.systemError, ERROR_MORE_DATA);
    EXPECT_EQ(rc.line, 1462);
    EXPECT_STREQ(rc.sourceFile, "CorvaneStore\\Client\\Crv-Client-Settings.cpp");
    EXPECT_EQ(rc.message, "Failed to load profile list: " + WbxGetSystemErrorText(ERROR_MORE_DATA));
    EXPECT_EQ(Describe(profiles), Describe({{0, "Primary Account"}}));
    EXPECT_EQ(storage.GetLastError(), "");
}

TEST_F(SettingsProfiles, AWriteTheRegistryRefusesFailsWithTheSystemText) {
    CrvRetCode rc = storage.SaveProfiles({{0, "bad \xff name"}});
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.systemError, ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(rc.line, 1512);
    EXPECT_EQ(rc.message, "Failed to save profile list: " +
                              WbxGetSystemErrorText(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(SettingsProfiles, AStorageWithoutBrandKeyRefusesProfiles) {
    CrvClientSettingsStorageRegistry closed;
    CrvProfileMap profiles = {{3, "x"}};
    CrvRetCode rc = closed.LoadProfiles(profiles);
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.code, 0x30000u);
    EXPECT_EQ(rc.systemError, 0u);
    EXPECT_EQ(rc.line, 1455);
    EXPECT_EQ(rc.message,
              "Cannot load the profiles because the settings storage is not initialized.");
    EXPECT_EQ(rc.GetSourceFileName(), "Crv:Cliettings");
    EXPECT_EQ(Describe(profiles), Describe({{0, "Primary Account"}}));

    rc = closed.SaveProfiles({{0, "a"}});
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.line, 1509);
    EXPECT_EQ(rc.message,
              "Cannot save the profiles because the settings storage is not initialized.");
    bool found = true;
    GetValue(HKEY_LOCAL_MACHINE, kBrandPath, "ProfileList", nullptr, &found);
    EXPECT_FALSE(found);
}

} // namespace
