// The registry settings storage: typed values, their stored forms, problem lines and the state
// of an open or closed storage.

#include "settings_storage_fixture.h"

#include <cstring>
#include <functional>
#include <limits>

#include "platform/WbxByteStream.h"

namespace {

using machine::HKEY_CURRENT_USER;
using machine::HKEY_LOCAL_MACHINE;

class SettingsValues : public SettingsStorageTest {
protected:
    void SetUp() override {
        SettingsStorageTest::SetUp();
        ASSERT_TRUE(OpenDefault(storage));
        ASSERT_TRUE(storage.IsOpen());
        ASSERT_TRUE(storage.IsStoredInLocalMachine());
        storage.ClearLastError();
    }
    void TearDown() override {
        storage.CloseKeys();
        SettingsStorageTest::TearDown();
    }

    std::string CategoryPath(const std::string& category) const {
        return std::string(kSettingsPath) + "\\" + category;
    }
    void PutRaw(const std::string& category, const std::string& name, uint32_t type,
                const std::vector<uint8_t>& bytes) {
        PutValue(HKEY_LOCAL_MACHINE, CategoryPath(category), name, type, bytes);
    }
    std::vector<uint8_t> Raw(const std::string& category, const std::string& name,
                             uint32_t* type = nullptr) {
        return GetValue(HKEY_LOCAL_MACHINE, CategoryPath(category), name, type);
    }

    CrvClientSettingsStorageRegistry storage;
};

TEST_F(SettingsValues, LoadOfAMissingCategoryCreatesItAndGivesTheDefaultWithoutAProblem) {
    struct Row {
        const char* category;
        std::function<CrvSettingsResult(CrvClientSettingsStorageRegistry&)> load;
    };
    const Row rows[] = {
        {"S",
         [](auto& s) {
             std::string v;
             CrvSettingsResult r = s.LoadString("S", "X", v, "fallback");
             EXPECT_EQ(v, "fallback");
             return r;
         }},
        {"I",
         [](auto& s) {
             uint32_t v = 0;
             CrvSettingsResult r = s.LoadInt("I", "X", v, 77);
             EXPECT_EQ(v, 77u);
             return r;
         }},
        {"D",
         [](auto& s) {
             double v = 0;
             CrvSettingsResult r = s.LoadDouble("D", "X", v, 2.5);
             EXPECT_EQ(v, 2.5);
             return r;
         }},
        {"B",
         [](auto& s) {
             bool v = false;
             CrvSettingsResult r = s.LoadBool("B", "X", v, true);
             EXPECT_TRUE(v);
             return r;
         }},
        {"N",
         [](auto& s) {
             uint8_t v[3] = {1, 2, 3};
             CrvSettingsResult r = s.LoadBinary("N", "X", 3, v, 0xAA, false);
             EXPECT_EQ(v[0], 0xAA);
             EXPECT_EQ(v[2], 0xAA);
             return r;
         }},
        {"Y",
         [](auto& s) {
             WbxByteStream v;
             v.WriteText("old");
             CrvSettingsResult r = s.LoadByteStream("Y", "X", v);
             EXPECT_EQ(v.GetSize(), 0);
             return r;
         }},
        {"DT",
         [](auto& s) {
             CrvDateTime v;
             const CrvDateTime fallback{{2001, 2, 3}, {4, 5, 6, 7}};
             CrvSettingsResult r = s.LoadDateTime("DT", "X", v, fallback);
             EXPECT_EQ(v, fallback);
             return r;
         }},
        {"T",
         [](auto& s) {
             CrvTime v;
             CrvSettingsResult r = s.LoadTime("T", "X", v, CrvTime{20, 30, 0, 0});
             EXPECT_EQ(v, (CrvTime{20, 30, 0, 0}));
             return r;
         }},
        {"R",
         [](auto& s) {
             int32_t v = 0;
             CrvSettingsResult r = s.LoadIntInRange("R", "X", v, 1, 0, 2);
             EXPECT_EQ(v, 1);
             return r;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.category);
        ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, CategoryPath(row.category)));
        EXPECT_EQ(row.load(storage), kCrvSettingsDefaultUsed);
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, CategoryPath(row.category)));
        EXPECT_EQ(storage.GetLastError(), "");
    }
}

TEST_F(SettingsValues, StringsUpTo4095BytesLoadLongerOnesGiveTheDefaultAndA234Line) {
    const struct {
        size_t length;
        CrvSettingsResult result;
        bool loaded;
    } rows[] = {
        {0, kCrvSettingsDone, true},
        {4095, kCrvSettingsDone, true}, // with its NUL exactly the 4096 bytes read
        {4096, kCrvSettingsDefaultUsed, false},
        {10000, kCrvSettingsDefaultUsed, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        storage.ClearLastError();
        const std::string text(row.length, 'x');
        ASSERT_EQ(storage.SaveString("Cat", "Text", text), kCrvSettingsDone);
        std::string loaded;
        EXPECT_EQ(storage.LoadString("Cat", "Text", loaded, "default"), row.result);
        EXPECT_EQ(loaded, row.loaded ? text : std::string("default"));
        EXPECT_EQ(storage.GetLastError(),
                  row.loaded ? std::string()
                             : ProblemLine("Reg::LoadString failed: RegQueryValueEx failed: ",
                                           ERROR_MORE_DATA));
    }
}

TEST_F(SettingsValues, StringsAreStoredWithTheirNulAndReadUpToTheFirstNul) {
    ASSERT_EQ(storage.SaveString("Cat", "Text", "h\xc3\xa9llo"), kCrvSettingsDone);
    uint32_t type = 0;
    // UTF-16LE as Windows keeps it, terminator included.
    EXPECT_EQ(Raw("Cat", "Text", &type),
              (std::vector<uint8_t>{'h', 0, 0xE9, 0, 'l', 0, 'l', 0, 'o', 0, 0, 0}));
    EXPECT_EQ(type, REG_SZ);

    // The type is not checked, and the text ends at the first NUL.
    PutRaw("Cat", "Bin", REG_BINARY, {'a', 'b', 0, 'c'});
    std::string text;
    EXPECT_EQ(storage.LoadString("Cat", "Bin", text, "d"), kCrvSettingsDone);
    EXPECT_EQ(text, "ab");
}

TEST_F(SettingsValues, IntegersReadTheLowBytesOfShortValuesAndRefuseLongOnes) {
    ASSERT_EQ(storage.SaveInt("Cat", "Dword", 0x12345678), kCrvSettingsDone);
    uint32_t type = 0;
    EXPECT_EQ(Raw("Cat", "Dword", &type), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(type, REG_DWORD);

    PutRaw("Cat", "Short", REG_BINARY, {0x34, 0x12});
    PutRaw("Cat", "Long", REG_BINARY, {1, 2, 3, 4, 5});
    const struct {
        const char* name;
        CrvSettingsResult result;
        uint32_t value;
        bool problem;
    } rows[] = {
        {"Dword", kCrvSettingsDone, 0x12345678, false},
        {"Short", kCrvSettingsDone, 0x1234, false},
        {"Long", kCrvSettingsDefaultUsed, 99, true},
        {"Missing", kCrvSettingsDefaultUsed, 99, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        storage.ClearLastError();
        uint32_t value = 0xFFFFFFFF;
        EXPECT_EQ(storage.LoadInt("Cat", row.name, value, 99), row.result);
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(storage.GetLastError(),
                  row.problem ? ProblemLine("Reg::LoadInt failed: RegQueryValueEx failed: ",
                                            ERROR_MORE_DATA)
                              : std::string());
    }
}

TEST_F(SettingsValues, DoublesAndBooleansKeepTheirStoredForms) {
    ASSERT_EQ(storage.SaveDouble("Cat", "D", -1.25), kCrvSettingsDone);
    uint32_t type = 0;
    std::vector<uint8_t> raw = Raw("Cat", "D", &type);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(raw.size(), 8u);
    double expected = -1.25;
    EXPECT_EQ(std::memcmp(raw.data(), &expected, 8), 0);
    double loaded = 0;
    EXPECT_EQ(storage.LoadDouble("Cat", "D", loaded, 7), kCrvSettingsDone);
    EXPECT_EQ(loaded, -1.25);

    PutRaw("Cat", "Nine", REG_BINARY, std::vector<uint8_t>(9, 1));
    EXPECT_EQ(storage.LoadDouble("Cat", "Nine", loaded, 7), kCrvSettingsDefaultUsed);
    EXPECT_EQ(loaded, 7);
    EXPECT_EQ(storage.GetLastError(),
              ProblemLine("Reg::LoadDouble failed: RegQueryValueEx failed: ", ERROR_MORE_DATA));

    ASSERT_EQ(storage.SaveBool("Cat", "Flag", true), kCrvSettingsDone);
    EXPECT_EQ(Raw("Cat", "Flag", &type), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(type, REG_DWORD);
    PutRaw("Cat", "Seven", REG_DWORD, {7, 0, 0, 0});
    bool flag = false;
    EXPECT_EQ(storage.LoadBool("Cat", "Seven", flag, false), kCrvSettingsDone);
    EXPECT_TRUE(flag);
    PutRaw("Cat", "Zero", REG_DWORD, {0, 0, 0, 0});
    EXPECT_EQ(storage.LoadBool("Cat", "Zero", flag, true), kCrvSettingsDone);
    EXPECT_FALSE(flag);
}

TEST_F(SettingsValues, BinaryValuesFillShortReadsAsAsked) {
    PutRaw("Cat", "Seven", REG_BINARY, {1, 2, 3, 4, 5, 6, 7});
    PutRaw("Cat", "Three", REG_BINARY, {1, 2, 3});
    PutRaw("Cat", "Nine", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const struct {
        const char* name;
        bool fillAll;
        CrvSettingsResult result;
        std::vector<uint8_t> output;
        bool problem;
    } rows[] = {
        {"Seven", true, kCrvSettingsDone, {1, 2, 3, 4, 5, 6, 7}, false},
        {"Seven", false, kCrvSettingsDone, {1, 2, 3, 4, 5, 6, 7}, false},
        {"Three", true, kCrvSettingsDefaultUsed, std::vector<uint8_t>(7, 0xEE), false},
        {"Three", false, kCrvSettingsDone, {1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE}, false},
        {"Nine", false, kCrvSettingsDefaultUsed, std::vector<uint8_t>(7, 0xEE), true},
        {"Missing", false, kCrvSettingsDefaultUsed, std::vector<uint8_t>(7, 0xEE), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.fillAll ? " fill all" : " fill rest"));
        storage.ClearLastError();
        std::vector<uint8_t> output(7, 0x55);
        EXPECT_EQ(storage.LoadBinary("Cat", row.name, 7, output.data(), 0xEE, row.fillAll),
                  row.result);
        EXPECT_EQ(output, row.output);
        EXPECT_EQ(storage.GetLastError(),
                  row.problem ? ProblemLine("Reg::LoadBinary failed: RegQueryValueEx failed: ",
                                            ERROR_MORE_DATA)
                              : std::string());
    }

    const uint8_t bytes[] = {9, 8, 7};
    ASSERT_EQ(storage.SaveBinary("Cat", "Saved", 3, bytes), kCrvSettingsDone);
    uint32_t type = 0;
    EXPECT_EQ(Raw("Cat", "Saved", &type), (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(type, REG_BINARY);
}

TEST_F(SettingsValues, ByteStreamsRoundTripAndAreEmptiedWhenAbsent) {
    WbxByteStream out;
    ASSERT_TRUE(out.WriteText("stream bytes"));
    ASSERT_EQ(storage.SaveByteStream("Cat", "Y", out), kCrvSettingsDone);
    EXPECT_EQ(Raw("Cat", "Y"), std::vector<uint8_t>(out.GetData(), out.GetData() + 12));

    WbxByteStream in;
    ASSERT_TRUE(in.WriteText("left over from before"));
    EXPECT_EQ(storage.LoadByteStream("Cat", "Y", in), kCrvSettingsDone);
    ASSERT_EQ(in.GetSize(), 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.GetData()), 12), "stream bytes");
    EXPECT_EQ(in.GetPosition(), 0);

    PutRaw("Cat", "Empty", REG_BINARY, {});
    EXPECT_EQ(storage.LoadByteStream("Cat", "Empty", in), kCrvSettingsDone);
    EXPECT_EQ(in.GetSize(), 0);

    ASSERT_TRUE(in.WriteText("again"));
    EXPECT_EQ(storage.LoadByteStream("Cat", "Missing", in), kCrvSettingsDefaultUsed);
    EXPECT_EQ(in.GetSize(), 0);
    EXPECT_EQ(storage.GetLastError(), "");
}

TEST_F(SettingsValues, DateTimesAreEightBytesYearHighByteFirst) {
    const CrvDateTime when{{2024, 12, 31}, {23, 59, 58, 97}};
    ASSERT_EQ(storage.SaveDateTime("Account", "When", when), kCrvSettingsDone);
    uint32_t type = 0;
    EXPECT_EQ(Raw("Account", "When", &type),
              (std::vector<uint8_t>{0x07, 0xE8, 12, 31, 23, 59, 58, 97}));
    EXPECT_EQ(type, REG_BINARY);
    const CrvDateTime fallback{{1999, 1, 1}, {0, 0, 0, 0}};
    CrvDateTime loaded;
    EXPECT_EQ(storage.LoadDateTime("Account", "When", loaded, fallback), kCrvSettingsDone);
    EXPECT_EQ(loaded, when);

    // A short value is no date-time at all: the default, and no problem.
    PutRaw("Account", "Short", REG_BINARY, {0x07, 0xE8, 12, 31, 23, 59, 58});
    loaded = when;
    EXPECT_EQ(storage.LoadDateTime("Account", "Short", loaded, fallback), kCrvSettingsDefaultUsed);
    EXPECT_EQ(loaded, fallback);
    EXPECT_EQ(storage.GetLastError(), "");
}

TEST_F(SettingsValues, TimesOfDayAreFourBytesInOrder) {
    const CrvTime at{21, 15, 30, 5};
    ASSERT_EQ(storage.SaveTime("Schedule", "Time", at), kCrvSettingsDone);
    EXPECT_EQ(Raw("Schedule", "Time"), (std::vector<uint8_t>{21, 15, 30, 5}));
    CrvTime loaded;
    EXPECT_EQ(storage.LoadTime("Schedule", "Time", loaded, CrvTime{}), kCrvSettingsDone);
    EXPECT_EQ(loaded, at);

    PutRaw("Schedule", "Short", REG_BINARY, {1, 2});
    EXPECT_EQ(storage.LoadTime("Schedule", "Short", loaded, CrvTime{3, 4, 5, 6}),
              kCrvSettingsDefaultUsed);
    EXPECT_EQ(loaded, (CrvTime{3, 4, 5, 6}));
}

TEST_F(SettingsValues, IntegersInRangeCompareSignedAndReplaceOutOfRangeSilently) {
    const struct {
        const char* label;
        std::vector<uint8_t> stored; // empty: no value
        int32_t minimum, maximum;
        CrvSettingsResult result;
        int32_t value;
    } rows[] = {
        {"9 in 0..2", {9, 0, 0, 0}, 0, 2, kCrvSettingsDone, 5},
        {"1 in 0..2", {1, 0, 0, 0}, 0, 2, kCrvSettingsDone, 1},
        {"bounds are inside", {2, 0, 0, 0}, 0, 2, kCrvSettingsDone, 2},
        {"-1 in -5..5", {0xFF, 0xFF, 0xFF, 0xFF}, -5, 5, kCrvSettingsDone, -1},
        {"-1 in 0..2", {0xFF, 0xFF, 0xFF, 0xFF}, 0, 2, kCrvSettingsDone, 5},
        {"absent", {}, 0, 2, kCrvSettingsDefaultUsed, 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.stored.empty()) {
            storage.DeleteSetting("Schedule", "Frequency");
        } else {
            PutRaw("Schedule", "Frequency", REG_DWORD, row.stored);
        }
        int32_t value = 12345;
        EXPECT_EQ(
            storage.LoadIntInRange("Schedule", "Frequency", value, 5, row.minimum, row.maximum),
            row.result);
        EXPECT_EQ(value, row.value);
    }
    // The out-of-range value stays stored.
    PutRaw("Schedule", "Frequency", REG_DWORD, {9, 0, 0, 0});
    int32_t value = 0;
    storage.LoadIntInRange("Schedule", "Frequency", value, 0, 0, 2);
    EXPECT_EQ(Raw("Schedule", "Frequency"), (std::vector<uint8_t>{9, 0, 0, 0}));
    EXPECT_EQ(storage.GetLastError(), "");
}

TEST_F(SettingsValues, DeletesTreatAbsentAsDoneAndReportOtherFailures) {
    ASSERT_EQ(storage.SaveString("Cat", "Gone", "x"), kCrvSettingsDone);
    EXPECT_EQ(storage.DeleteSetting("Cat", "Gone"), kCrvSettingsDone);
    bool found = true;
    GetValue(HKEY_LOCAL_MACHINE, CategoryPath("Cat"), "Gone", nullptr, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(storage.DeleteSetting("Cat", "Gone"), kCrvSettingsDone);

    EXPECT_EQ(storage.DeleteCategory("Cat"), kCrvSettingsDone);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, CategoryPath("Cat")));
    EXPECT_EQ(storage.DeleteCategory("Cat"), kCrvSettingsDone);
    EXPECT_EQ(storage.GetLastError(), "");

    // A category with a key below it cannot be deleted as one key.
    PutString(HKEY_LOCAL_MACHINE, CategoryPath("Deep") + "\\Below", "v", "x");
    EXPECT_EQ(storage.DeleteCategory("Deep"), kCrvSettingsFailed);
    EXPECT_EQ(
        storage.GetLastError(),
        ProblemLine("Reg::DeleteCategory failed: RegDeleteKey failed: ", ERROR_ACCESS_DENIED));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, CategoryPath("Deep")));
}

TEST_F(SettingsValues, AWriteTheRegistryRefusesIsReportedAndFails) {
    // The narrow form of a string must be UTF-8 to be stored as Windows text.
    EXPECT_EQ(storage.SaveString("Cat", "Bad", "\xff\xfe"), kCrvSettingsFailed);
    EXPECT_EQ(storage.GetLastError(), ProblemLine("Reg::SaveString failed: RegSetValueEx failed: ",
                                                  ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(SettingsValues, ACategoryThatCannotBeOpenedFailsEveryOperation) {
    // Settings removed behind the storage's back: its key no longer leads anywhere.
    ASSERT_EQ(machine::RegDeleteTree(HKEY_LOCAL_MACHINE, kSettingsPath), ERROR_SUCCESS);
    std::string text;
    EXPECT_EQ(storage.LoadString("Cat", "X", text, "default"), kCrvSettingsFailed);
    EXPECT_EQ(text, "default");
    uint8_t bytes[2] = {1, 2};
    EXPECT_EQ(storage.LoadBinary("Cat", "X", 2, bytes, 0, false), kCrvSettingsFailed);
    EXPECT_EQ(bytes[0], 1); // untouched
    EXPECT_EQ(storage.SaveInt("Cat", "X", 1), kCrvSettingsFailed);
    EXPECT_EQ(storage.DeleteSetting("Cat", "X"), kCrvSettingsFailed);
    const std::string error = storage.GetLastError();
    EXPECT_EQ(error.rfind("Reg::GetRegKey failed: RegCreateKeyEx failed: ", 0), 0u) << error;
    EXPECT_EQ(error.substr(error.size() - 2), "; ");
}

TEST_F(SettingsValues, ClosingClearsTheLastErrorAndRefusesEverythingAfter) {
    PutRaw("Cat", "Long", REG_BINARY, {1, 2, 3, 4, 5});
    uint32_t value = 0;
    storage.LoadInt("Cat", "Long", value, 0);
    ASSERT_NE(storage.GetLastError(), "");
    storage.CloseKeys();
    EXPECT_FALSE(storage.IsOpen());
    EXPECT_EQ(storage.GetLastError(), "");
    EXPECT_EQ(storage.LoadInt("Cat", "Long", value, 3), kCrvSettingsFailed);
    EXPECT_EQ(value, 3u);
}

class SettingsOpen : public SettingsStorageTest {};

TEST_F(SettingsOpen, AClosedStorageRefusesEveryOperationAndCreatesNothing) {
    CrvClientSettingsStorageRegistry storage;
    // An empty installed path opens nothing and still succeeds.
    ASSERT_TRUE(
        storage.Open("", nullptr, "Account", "ClientID", CrvSettingsHiveMode::kAutomatic, "", 0));
    EXPECT_FALSE(storage.IsOpen());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kBrandPath));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kBrandPath));

    std::string text;
    EXPECT_EQ(storage.LoadString("Cat", "X", text, "d"), kCrvSettingsFailed);
    EXPECT_EQ(text, "d");
    uint32_t number = 0;
    EXPECT_EQ(storage.LoadInt("Cat", "X", number, 4), kCrvSettingsFailed);
    EXPECT_EQ(number, 4u);
    double real = 0;
    EXPECT_EQ(storage.LoadDouble("Cat", "X", real, 1.5), kCrvSettingsFailed);
    EXPECT_EQ(real, 1.5);
    bool flag = false;
    EXPECT_EQ(storage.LoadBool("Cat", "X", flag, true), kCrvSettingsFailed);
    EXPECT_TRUE(flag);
    uint8_t bytes[2] = {1, 2};
    EXPECT_EQ(storage.LoadBinary("Cat", "X", 2, bytes, 0, true), kCrvSettingsFailed);
    EXPECT_EQ(bytes[1], 2);
    WbxByteStream stream;
    stream.WriteText("x");
    EXPECT_EQ(storage.LoadByteStream("Cat", "X", stream), kCrvSettingsFailed);
    EXPECT_EQ(stream.GetSize(), 0);
    CrvDateTime when;
    const CrvDateTime fallback{{2000, 1, 1}, {}};
    EXPECT_EQ(storage.LoadDateTime("Cat", "X", when, fallback), kCrvSettingsFailed);
    EXPECT_EQ(when, fallback);
    CrvTime at;
    EXPECT_EQ(storage.LoadTime("Cat", "X", at, CrvTime{1, 2, 3, 4}), kCrvSettingsFailed);
    EXPECT_EQ(at, (CrvTime{1, 2, 3, 4}));
    int32_t ranged = 0;
    EXPECT_EQ(storage.LoadIntInRange("Cat", "X", ranged, 2, 0, 5), kCrvSettingsFailed);
    EXPECT_EQ(ranged, 2);

    EXPECT_EQ(storage.SaveString("Cat", "X", "v"), kCrvSettingsFailed);
    EXPECT_EQ(storage.SaveInt("Cat", "X", 1), kCrvSettingsFailed);
    EXPECT_EQ(storage.SaveDouble("Cat", "X", 1), kCrvSettingsFailed);
    EXPECT_EQ(storage.SaveBool("Cat", "X", true), kCrvSettingsFailed);
    EXPECT_EQ(storage.SaveBinary("Cat", "X", 2, bytes), kCrvSettingsFailed);
    EXPECT_EQ(storage.SaveByteStream("Cat", "X", stream), kCrvSettingsFailed);
    EXPECT_EQ(storage.SaveDateTime("Cat", "X", fallback), kCrvSettingsFailed);
    EXPECT_EQ(storage.SaveTime("Cat", "X", at), kCrvSettingsFailed);
    EXPECT_EQ(storage.DeleteSetting("Cat", "X"), kCrvSettingsFailed);
    EXPECT_EQ(storage.DeleteCategory("Cat"), kCrvSettingsFailed);
    EXPECT_EQ(storage.Flush(), kCrvSettingsDone);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kBrandPath));
    EXPECT_EQ(storage.GetLastError(), "");
}

TEST_F(SettingsOpen, ABrandWithoutSettingsOrDefaultOpensUnderLocalMachine) {
    ASSERT_FALSE(CrvGetBrandStrings().Contains("default-cfg-settings-cfg-store-local-machine"));
    CrvClientSettingsStorageRegistry storage;
    ASSERT_TRUE(OpenDefault(storage));
    EXPECT_TRUE(storage.IsOpen());
    EXPECT_TRUE(storage.IsStoredInLocalMachine());
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kBrandPath, "InstalledPath"), kInstalledPath);
    ASSERT_EQ(storage.SaveString("Account", "ClientID", "abc"), kCrvSettingsDone);
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, std::string(kSettingsPath) + "\\Account", "ClientID"),
              "abc");
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, kBrandPath, "InstalledPath"), "<unreadable>");
    EXPECT_EQ(storage.GetTypeName(), std::string(kCrvSettingsStorageTypeRegistry));
}

TEST_F(SettingsOpen, TheHiveFollowsTheProbeValueThenTheModeThenTheBrand) {
    enum Where { kNeither, kUser, kMachine, kBoth };
    const char* const kWhere[] = {"neither", "HKCU", "HKLM", "both"};
    struct Row {
        Where probe;
        CrvSettingsHiveMode mode;
        const char* brandDefault; // null: no brand key
        bool machineWide;
    };
    using M = CrvSettingsHiveMode;
    const Row rows[] = {
        {kNeither, M::kAutomatic, nullptr, true},    {kNeither, M::kGivenHive, nullptr, false},
        {kNeither, M::kLocalMachine, nullptr, true}, {kNeither, M::kAutomatic, "0", false},
        {kNeither, M::kAutomatic, "1", true},        {kNeither, M::kLocalMachine, "0", true},
        {kNeither, M::kGivenHive, "1", false},       {kUser, M::kAutomatic, nullptr, false},
        {kUser, M::kGivenHive, nullptr, false},      {kUser, M::kLocalMachine, nullptr, false},
        {kMachine, M::kAutomatic, "0", true},        {kMachine, M::kGivenHive, nullptr, false},
        {kMachine, M::kLocalMachine, nullptr, true}, {kBoth, M::kAutomatic, nullptr, false},
        {kBoth, M::kGivenHive, nullptr, false},      {kBoth, M::kLocalMachine, nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("probe ") + kWhere[row.probe] + ", mode " +
                     std::to_string(static_cast<int>(row.mode)) + ", brand default " +
                     (row.brandDefault ? row.brandDefault : "none"));
        machine::RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Corvane Test");
        machine::RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane Test");
        CrvStringTable brand = CrvGetBrandStrings();
        brand.GetMap().erase("default-cfg-settings-cfg-store-local-machine");
        if (row.brandDefault) {
            brand["default-cfg-settings-cfg-store-local-machine"] = row.brandDefault;
        }
        CrvSetBrandStrings(brand);
        const std::string account = std::string(kSettingsPath) + "\\Account";
        if (row.probe == kUser || row.probe == kBoth) {
            PutString(HKEY_CURRENT_USER, account, "ClientID", "user");
        }
        if (row.probe == kMachine || row.probe == kBoth) {
            PutString(HKEY_LOCAL_MACHINE, account, "ClientID", "machine");
        }

        CrvClientSettingsStorageRegistry storage;
        ASSERT_TRUE(OpenDefault(storage, row.mode));
        EXPECT_EQ(storage.IsStoredInLocalMachine(), row.machineWide);
        std::string clientId;
        storage.LoadString("Account", "ClientID", clientId, "none");
        const char* expected =
            row.machineWide ? (row.probe == kMachine || row.probe == kBoth ? "machine" : "none")
                            : (row.probe == kUser || row.probe == kBoth ? "user" : "none");
        EXPECT_EQ(clientId, expected);
        ASSERT_EQ(storage.SaveString("Account", "Marker", "here"), kCrvSettingsDone);
        EXPECT_EQ(
            GetString(row.machineWide ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, account, "Marker"),
            "here");
        EXPECT_EQ(
            GetString(row.machineWide ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, account, "Marker"),
            "<unreadable>");
    }
}

TEST_F(SettingsOpen, SettingsUnderANamedLocalMachineHiveCountAsMachineWide) {
    PutString(HKEY_LOCAL_MACHINE, std::string(kSettingsPath) + "\\Account", "ClientID", "m");
    const CrvSettingsHiveMode modes[] = {CrvSettingsHiveMode::kAutomatic,
                                         CrvSettingsHiveMode::kGivenHive,
                                         CrvSettingsHiveMode::kLocalMachine};
    for (CrvSettingsHiveMode mode : modes) {
        SCOPED_TRACE(static_cast<int>(mode));
        CrvClientSettingsStorageRegistry storage;
        ASSERT_TRUE(OpenDefault(storage, mode, HKEY_LOCAL_MACHINE));
        EXPECT_TRUE(storage.IsStoredInLocalMachine());
    }
}

TEST_F(SettingsOpen, ProfilesOpenTheirOwnSettingsBelowTheBrandKey) {
    CrvClientSettingsStorageRegistry storage;
    ASSERT_TRUE(storage.Open(kInstalledPath, nullptr, "Account", "ClientID",
                             CrvSettingsHiveMode::kAutomatic, "Profile-3", 3));
    EXPECT_EQ(storage.GetProfileKeyName(), "Profile-3");
    EXPECT_EQ(storage.GetProfileId(), 3u);
    ASSERT_EQ(storage.SaveString("Account", "ClientID", "p3"), kCrvSettingsDone);
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE,
                        std::string(kBrandPath) + "\\Profile-3\\Settings\\Account", "ClientID"),
              "p3");
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kBrandPath, "InstalledPath"), kInstalledPath);

    const CrvProfileMap profiles = {{0, "Primary Account"}, {3, "Laptop"}, {7, "Other"}};
    EXPECT_EQ(storage.FindProfileId(profiles), 3);
    EXPECT_EQ(storage.FindProfileId({{0, "Primary Account"}, {4, "x"}}), 0);

    CrvClientSettingsStorageRegistry primary;
    ASSERT_TRUE(OpenDefault(primary));
    EXPECT_EQ(primary.FindProfileId({{-2, "x"}, {0, "Primary Account"}, {3, "Laptop"}}), 0);
    EXPECT_EQ(primary.GetProfileKeyName(), "");
}

TEST_F(SettingsOpen, ProfileKeyNamesAreEmptyForTheDefaultProfile) {
    CrvClientSettingsStorageRegistry storage;
    const struct {
        int32_t id;
        const char* name;
    } rows[] = {{0, ""}, {1, "Profile-1"}, {42, "Profile-42"}, {-3, "Profile--3"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(storage.GetProfileKeyNameOf(row.id), row.name);
    }
}

TEST_F(SettingsOpen, ReopenClosesAndOpensTheStoredHiveAgain) {
    CrvClientSettingsStorageRegistry storage;
    SetBrandString("default-cfg-settings-cfg-store-local-machine", "0");
    ASSERT_TRUE(OpenDefault(storage));
    ASSERT_FALSE(storage.IsStoredInLocalMachine());
    ASSERT_EQ(storage.SaveString("Account", "ClientID", "mine"), kCrvSettingsDone);
    uint32_t value = 0;
    PutValue(HKEY_CURRENT_USER, std::string(kSettingsPath) + "\\Cat", "Long", REG_BINARY,
             {1, 2, 3, 4, 5});
    storage.LoadInt("Cat", "Long", value, 0);
    ASSERT_NE(storage.GetLastError(), "");

    // The brand default no longer matters: the probe value is found under the user's hive.
    SetBrandString("default-cfg-settings-cfg-store-local-machine", "1");
    ASSERT_TRUE(storage.Reopen(kInstalledPath, "Account", "ClientID", "", 0));
    EXPECT_TRUE(storage.IsOpen());
    EXPECT_FALSE(storage.IsStoredInLocalMachine());
    EXPECT_EQ(storage.GetLastError(), "");
    std::string clientId;
    EXPECT_EQ(storage.LoadString("Account", "ClientID", clientId, ""), kCrvSettingsDone);
    EXPECT_EQ(clientId, "mine");
}

TEST_F(SettingsOpen, AFailedSwitchKeepsTheKeysHeldBefore) {
    SetBrandString("default-cfg-settings-cfg-store-local-machine", "0");
    CrvClientSettingsStorageRegistry storage;
    ASSERT_TRUE(OpenDefault(storage));
    ASSERT_FALSE(storage.IsStoredInLocalMachine());
    storage.ClearLastError();

    SetMachine("elevated", "0");
    EXPECT_FALSE(storage.SetKeyToUseFrom(HKEY_LOCAL_MACHINE, /*writeInstalledPath=*/true));
    EXPECT_EQ(storage.GetLastError(),
              ProblemLine("Reg::GetRegKey failed: RegCreateKeyEx failed: ", ERROR_ACCESS_DENIED) +
                  "Reg::SetKeyToUseFrom base failed; ");
    EXPECT_TRUE(storage.IsOpen());
    ASSERT_EQ(storage.SaveString("Cat", "Still", "user"), kCrvSettingsDone);
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, std::string(kSettingsPath) + "\\Cat", "Still"), "user");
}

TEST_F(SettingsOpen, AProcessThatMayNotWriteTheMachineHiveCannotOpenMachineSettings) {
    SetMachine("elevated", "0");
    CrvClientSettingsStorageRegistry storage;
    EXPECT_FALSE(OpenDefault(storage));
    EXPECT_FALSE(storage.IsOpen());
    const std::string denied =
        ProblemLine("Reg::GetRegKey failed: RegCreateKeyEx failed: ", ERROR_ACCESS_DENIED);
    // The probe under HKEY_LOCAL_MACHINE is refused first, then the opening itself.
    EXPECT_EQ(storage.GetLastError(), denied + denied + "Reg::SetKeyToUseFrom base failed; ");
}

TEST_F(SettingsOpen, SettingExistsLooksForTheProbeValueOfTheProfile) {
    CrvClientSettingsStorageRegistry storage;
    ASSERT_TRUE(
        storage.Open("", nullptr, "Account", "ClientID", CrvSettingsHiveMode::kAutomatic, "", 0));
    EXPECT_FALSE(storage.SettingExists(HKEY_LOCAL_MACHINE, ""));
    PutString(HKEY_LOCAL_MACHINE, std::string(kBrandPath) + "\\Profile-2\\Settings\\Account",
              "ClientID", "x");
    EXPECT_FALSE(storage.SettingExists(HKEY_LOCAL_MACHINE, ""));
    EXPECT_TRUE(storage.SettingExists(HKEY_LOCAL_MACHINE, "Profile-2"));
    EXPECT_FALSE(storage.SettingExists(nullptr, "Profile-2"));
    PutString(HKEY_CURRENT_USER, std::string(kSettingsPath) + "\\Account", "ClientID", "x");
    EXPECT_TRUE(storage.SettingExists(nullptr, ""));
    // A probe value too long for its buffer does not count.
    PutString(HKEY_CURRENT_USER, std::string(kSettingsPath) + "\\Account", "ClientID",
              std::string(5000, 'x'));
    EXPECT_FALSE(storage.SettingExists(nullptr, ""));
}

} // namespace
