// The machine's registry: keys, values, errors, access and security, through the free functions
// on a fresh machine.
#include "machine/machine.h"
#include "machine/regfile.h"
#include "machine/registry.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <thread>

using namespace machine;

namespace {

// Builds a byte vector from int literals, narrowing each through uint8_t, so callers pass values
// from 0 to 255 to get those exact bytes.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Converts UTF-8 text to UTF-16 little-endian bytes, the form the registry keeps for string types.
// With withNul set, two zero bytes append one UTF-16 NUL unit, so Wide("abc") is 8 bytes and
// Wide("abc", false) is 6.
std::vector<uint8_t> Wide(std::string_view text, bool withNul = true) {
    std::vector<uint8_t> out;
    // A failed conversion records a test failure but still returns whatever was written, so the
    // calling test goes on with that data.
    EXPECT_TRUE(Utf8ToUtf16Le(text, &out));
    if (withNul) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

// Fixture for every test here. Handles made through Create are remembered and closed before the
// fresh machine is torn down.
class RegistryTest : public FreshMachineTest {
protected:
    // Closing recorded handles before the base TearDown keeps them from outliving the machine that
    // owns them.
    void TearDown() override {
        for (HKEY key : m_open)
            RegCloseKey(key);
        FreshMachineTest::TearDown();
    }

    // Creates or opens a key and expects success, with the path attached to the failure message.
    // Only a handle from a successful call is recorded for TearDown. Callers that need a usable
    // handle check it themselves, as the depth test does with ASSERT_NE.
    HKEY Create(HKEY parent, std::string_view path, uint32_t access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        uint32_t rc = RegCreateKeyEx(parent, path, access, &key);
        EXPECT_EQ(rc, ERROR_SUCCESS) << path;
        if (rc == ERROR_SUCCESS)
            m_open.push_back(key);
        return key;
    }

    // Rewrites the saved machine configuration with the elevated flag changed and leaves every
    // other setting as it was. The ASSERT here stops only this helper, as gtest fatal assertions
    // do in a subroutine, and not the calling test.
    void SetElevated(bool elevated) {
        Config config = CurrentConfig();
        config.elevated = elevated;
        ASSERT_EQ(SaveConfig(config), ERROR_SUCCESS);
    }

    // Handles that TearDown closes, in creation order. Tests may add handles they obtained another
    // way, as the deep-chain test does.
    std::vector<HKEY> m_open;
};

// One create over four levels must report a new key and build each missing parent. A second create
// in different case must report the existing key and keep the stored spelling.
TEST_F(RegistryTest, CreateReportsDispositionAndMakesMissingParents) {
    HKEY key = nullptr;
    uint32_t disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme\\Backup\\Settings", KEY_ALL_ACCESS,
                             &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // Every parent on the way exists now and is found without regard to case.
    const struct {
        const char* path;
        uint32_t expected;
    } rows[] = {
        {"SOFTWARE\\Acme", ERROR_SUCCESS},
        {"software\\ACME\\backup", ERROR_SUCCESS},
        {"SOFTWARE\\Acme\\Backup\\Settings\\", ERROR_SUCCESS},
        {"SOFTWARE\\Acme\\Missing", ERROR_FILE_NOT_FOUND},
        {"\\SOFTWARE\\Acme", ERROR_BAD_PATHNAME},
        {"SOFTWARE\\\\Acme", ERROR_BAD_PATHNAME},
        {"SOFTWARE\\Acme\\\\", ERROR_BAD_PATHNAME},
    };
    // Each row opens a path under HKEY_LOCAL_MACHINE. A single trailing backslash is accepted,
    // while a leading or doubled separator gives ERROR_BAD_PATHNAME rather than not-found.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        HKEY opened = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, row.path, KEY_READ, &opened), row.expected);
        // Only a successful open yields a handle that must be closed.
        if (row.expected == ERROR_SUCCESS) {
            EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
        }
    }

    // Creating a key that already exists, named in other case and asking only for read access,
    // opens it and reports REG_OPENED_EXISTING_KEY.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "software\\acme\\BACKUP\\settings", KEY_READ, &key,
                             &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    std::string path;
    // KeyPath gives the full path from the root name, spelled as the key was first created, not as
    // it was just requested.
    ASSERT_EQ(CurrentRegistry()->KeyPath(key, &path), ERROR_SUCCESS);
    EXPECT_EQ(path, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Backup\\Settings"); // stored case
    RegCloseKey(key);
}

// The name limit applies per path component: a component of exactly kMaxKeyNameLength characters
// is accepted and one more is ERROR_INVALID_PARAMETER. Root-level structure is fixed.
TEST_F(RegistryTest, KeyNamesAreLimitedAndHivesFixed) {
    HKEY key = nullptr;
    std::string longest(kMaxKeyNameLength, 'k');
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\" + longest, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The extra "k" makes the last component kMaxKeyNameLength + 1 long. The refusal is
    // ERROR_INVALID_PARAMETER, not a path error.
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\" + longest + "k", KEY_READ, &key),
              ERROR_INVALID_PARAMETER);
    // New hives cannot be made below the roots, and the base hives cannot be deleted.
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "NewHive", KEY_READ, &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SAM"), ERROR_ACCESS_DENIED);
    // An empty subkey names HKEY_LOCAL_MACHINE itself, which is refused like a named hive.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_ACCESS_DENIED);
    // A handle value the registry never issued is ERROR_INVALID_HANDLE both for closing and as a
    // parent for opening.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(uintptr_t{0x1234})), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyEx(reinterpret_cast<HKEY>(uintptr_t{0x1234}), "x", KEY_READ, &key),
              ERROR_INVALID_HANDLE);
}

// The predefined roots and the hives right below them are never deleted nor emptied, whatever
// handle or spelling names them; values cannot sit directly on HKEY_LOCAL_MACHINE or HKEY_USERS.
TEST_F(RegistryTest, RootsAreNeitherDeletedNorEmptied) {
    // These sentinel values and keys are checked after every refused deletion below, to prove that
    // a refusal removed nothing on the way.
    HKEY mine = Create(HKEY_CURRENT_USER, "Software\\Keep");
    ASSERT_EQ(RegSetDword(mine, "v", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, "RootValue", 2), ERROR_SUCCESS);
    HKEY cls = Create(HKEY_CLASSES_ROOT, ".keep");
    ASSERT_EQ(RegSetDword(cls, "v", 3), ERROR_SUCCESS);
    HKEY machineKey = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keep");
    // A handle to the current user's branch, which is the key HKEY_CURRENT_USER stands for.
    HKEY userBranch = Create(HKEY_USERS, CurrentUserSid());
    HKEY software = Create(HKEY_LOCAL_MACHINE, "SOFTWARE");
    // An empty path gives a handle to HKEY_LOCAL_MACHINE itself, so the roots can also be named
    // through an ordinary handle.
    HKEY machineRoot = Create(HKEY_LOCAL_MACHINE, "");
    const struct {
        const char* what;
        HKEY parent;
        std::string subKey;
        bool tree;
    } rows[] = {
        {"tree HKCU", HKEY_CURRENT_USER, "", true},
        {"tree HKCU backslash", HKEY_CURRENT_USER, "\\", true},
        {"tree HKCR", HKEY_CLASSES_ROOT, "", true},
        {"tree HKLM", HKEY_LOCAL_MACHINE, "", true},
        {"tree HKU", HKEY_USERS, "", true},
        {"tree user branch by name", HKEY_USERS, CurrentUserSid(), true},
        {"tree user branch by handle", userBranch, "", true},
        {"tree machine hive by handle", software, "", true},
        {"tree classes by path", HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes", true},
        {"key HKCU", HKEY_CURRENT_USER, "", false},
        {"key HKCR", HKEY_CLASSES_ROOT, "", false},
        {"key HKU", HKEY_USERS, "", false},
        {"key user branch by handle", userBranch, "", false},
        {"key machine root by handle", machineRoot, "", false},
    };
    // Each row tries a tree or single-key deletion of a root or base hive and expects
    // ERROR_ACCESS_DENIED, with the contents still present afterwards. Even an empty-path
    // RegDeleteTree, which elsewhere only empties a key, must not clear a root.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.tree ? RegDeleteTree(row.parent, row.subKey)
                           : RegDeleteKey(row.parent, row.subKey),
                  ERROR_ACCESS_DENIED);
        // The sentinels live under HKCU, on HKCU itself, under HKCR and under HKLM\SOFTWARE,
        // covering each root the rows above attack.
        uint32_t value = 0;
        EXPECT_EQ(RegGetDword(mine, "v", &value), ERROR_SUCCESS);
        EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, "RootValue", &value), ERROR_SUCCESS);
        EXPECT_EQ(RegGetDword(cls, "v", &value), ERROR_SUCCESS);
        RegKeyInfo info;
        EXPECT_EQ(RegQueryInfoKey(machineKey, &info), ERROR_SUCCESS);
    }
    // Below the roots everything may go.
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Keep"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, ".keep"), ERROR_SUCCESS);

    // Direct values: refused on HKLM and HKU whether named by constant or handle, allowed on HKCU,
    // HKCR and a machine hive such as SOFTWARE.
    const struct {
        const char* what;
        HKEY key;
        uint32_t expected;
    } values[] = {
        {"HKLM", HKEY_LOCAL_MACHINE, ERROR_ACCESS_DENIED},
        {"HKU", HKEY_USERS, ERROR_ACCESS_DENIED},
        {"HKLM by handle", machineRoot, ERROR_ACCESS_DENIED},
        {"HKCU", HKEY_CURRENT_USER, ERROR_SUCCESS},
        {"HKCR", HKEY_CLASSES_ROOT, ERROR_SUCCESS},
        {"machine hive", software, ERROR_SUCCESS},
    };
    for (const auto& row : values) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(RegSetDword(row.key, "Direct", 7), row.expected);
        uint32_t value = 0;
        // Where the set was refused, nothing was stored, so the read gives not-found.
        EXPECT_EQ(RegGetDword(row.key, "Direct", &value),
                  row.expected == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        // Deleting a value on a root that refuses values is ERROR_ACCESS_DENIED, not not-found,
        // even though no such value exists.
        EXPECT_EQ(RegDeleteValue(row.key, "Direct"),
                  row.expected == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
    }
}

// A key path is at most kMaxKeyDepth levels below HKEY_LOCAL_MACHINE or HKEY_USERS, counted
// through HKEY_CURRENT_USER (one level: the user's SID) and HKEY_CLASSES_ROOT (SOFTWARE\\Classes).
TEST_F(RegistryTest, KeysAreAtMostMaxDepthLevelsDeep) {
    // Builds a path of the given number of "k" components: chain(3) is "k\\k\\k", and chain(0) is
    // empty.
    auto chain = [](size_t levels) {
        std::string path;
        for (size_t i = 0; i < levels; ++i)
            path += (i ? "\\k" : "k");
        return path;
    };
    const struct {
        const char* what;
        HKEY root;
        std::string prefix;
        size_t rootDepth;
    } rows[] = {
        {"HKCU", HKEY_CURRENT_USER, "DeepA", 1},
        {"HKCR", HKEY_CLASSES_ROOT, "DeepB", 2},
        {"HKLM", HKEY_LOCAL_MACHINE, "SOFTWARE\\DeepC", 0},
        {"HKU", HKEY_USERS, CurrentUserSid() + "\\DeepD", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Levels in the prefix are its backslashes plus one, so "SOFTWARE\\DeepC" counts 2 and
        // "DeepA" counts 1.
        size_t prefixLevels = std::count(row.prefix.begin(), row.prefix.end(), '\\') + 1;
        // Levels left below the prefix. rootDepth adds the hidden levels of the mapped roots: HKCU
        // sits one level under HKEY_USERS and HKCR two under HKLM. For HKLM the result is
        // kMaxKeyDepth - 0 - 2.
        size_t fits = kMaxKeyDepth - row.rootDepth - prefixLevels;
        HKEY key = nullptr;
        // One level too many is refused with ERROR_INVALID_PARAMETER, and the check after it
        // proves that not even the prefix key was created.
        EXPECT_EQ(
            RegCreateKeyEx(row.root, row.prefix + "\\" + chain(fits + 1), KEY_ALL_ACCESS, &key),
            ERROR_INVALID_PARAMETER);
        // Nothing of the refused path was made.
        EXPECT_EQ(RegOpenKeyEx(row.root, row.prefix, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
        // Exactly fits levels below the prefix reach kMaxKeyDepth and are accepted.
        HKEY deepest = Create(row.root, row.prefix + "\\" + chain(fits));
        ASSERT_NE(deepest, nullptr);
        HKEY child = nullptr;
        // At the limit, a named child is refused, but an empty subkey only reopens the key itself.
        // Values and security still work there.
        EXPECT_EQ(RegCreateKeyEx(deepest, "one-more", KEY_ALL_ACCESS, &child),
                  ERROR_INVALID_PARAMETER);
        EXPECT_EQ(RegCreateKeyEx(deepest, "", KEY_READ, &child), ERROR_SUCCESS);
        RegCloseKey(child);
        EXPECT_EQ(RegSetDword(deepest, "v", 1), ERROR_SUCCESS);
        std::string sddl;
        EXPECT_EQ(RegGetKeySecurity(deepest, DACL_SECURITY_INFORMATION, &sddl), ERROR_SUCCESS);
        // Deleting the prefix tree cleans up each row, so the next row starts with nothing in
        // place.
        EXPECT_EQ(RegDeleteTree(row.root, row.prefix), ERROR_SUCCESS);
        EXPECT_EQ(RegOpenKeyEx(row.root, row.prefix, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    }
}

// RegWalkTree calls the visitor once per key in pre-order. Subkeys go in case-insensitive name
// order and values in the order they were first set. The level counts from 0 at the starting key.
TEST_F(RegistryTest, WalkTreeVisitsEachKeyBeforeItsSubkeysInNameOrder) {
    HKEY top = Create(HKEY_CURRENT_USER, "Software\\Walk");
    ASSERT_EQ(RegSetDword(top, "second", 2), ERROR_SUCCESS);
    ASSERT_EQ(RegSetDword(top, "first", 1), ERROR_SUCCESS);
    // "beta" is created implicitly as the parent of "beta\\inner". Create(top, "beta") then
    // reopens it to give it a default value.
    for (const char* path : {"beta\\inner", "Alpha", "alpha2\\x\\y"})
        Create(top, path);
    ASSERT_EQ(RegSetString(Create(top, "beta"), "", "b"), ERROR_SUCCESS);
    struct Seen {
        std::string path;
        size_t level;
        std::vector<std::string> values;
        std::vector<std::string> subKeys;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    // The visitor copies what it sees into Seen, so the whole sequence can be compared at the end.
    ASSERT_EQ(RegWalkTree(top,
                          [&](const RegTreeKey& key) -> uint32_t {
                              Seen s{key.path, key.level, {}, key.subKeys};
                              for (const RegValueEntry& value : key.values)
                                  s.values.push_back(value.name);
                              seen.push_back(std::move(s));
                              return ERROR_SUCCESS;
                          }),
              ERROR_SUCCESS);
    const std::string t = "HKEY_CURRENT_USER\\Software\\Walk";
    // Alpha sorts before alpha2 regardless of case. alpha2's chain shows levels 1 to 3. beta's
    // default value has the empty name.
    const std::vector<Seen> expected = {
        {t, 0, {"second", "first"}, {"Alpha", "alpha2", "beta"}},
        {t + "\\Alpha", 1, {}, {}},
        {t + "\\alpha2", 1, {}, {"x"}},
        {t + "\\alpha2\\x", 2, {}, {"y"}},
        {t + "\\alpha2\\x\\y", 3, {}, {}},
        {t + "\\beta", 1, {""}, {"inner"}},
        {t + "\\beta\\inner", 2, {}, {}},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(seen[i], expected[i]);
    }

    // The visitor's error ends the walk at once.
    int visits = 0;
    // Returning an error from the visitor stops the walk at once, and RegWalkTree returns that
    // error.
    EXPECT_EQ(RegWalkTree(top,
                          [&](const RegTreeKey& key) -> uint32_t {
                              ++visits;
                              return key.level == 2 ? ERROR_CANCELLED : ERROR_SUCCESS;
                          }),
              ERROR_CANCELLED);
    // Visits: top (level 0), Alpha (1), alpha2 (1), then alpha2\\x (level 2), which cancels, so
    // exactly 4.
    EXPECT_EQ(visits, 4);

    // A walk needs both value-query and subkey-enumeration rights on the handle. Either one alone
    // is ERROR_ACCESS_DENIED.
    const struct {
        const char* what;
        uint32_t access;
        uint32_t expected;
    } rights[] = {
        {"read", KEY_READ, ERROR_SUCCESS},
        {"values only", KEY_QUERY_VALUE, ERROR_ACCESS_DENIED},
        {"subkeys only", KEY_ENUMERATE_SUB_KEYS, ERROR_ACCESS_DENIED},
    };
    for (const auto& row : rights) {
        SCOPED_TRACE(row.what);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Walk", row.access, &key),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegWalkTree(key, [](const RegTreeKey&) { return ERROR_SUCCESS; }), row.expected);
        RegCloseKey(key);
    }
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Walk"), ERROR_SUCCESS);
    // top stays open across the RegDeleteTree, and the walk through it then reports
    // ERROR_KEY_DELETED.
    EXPECT_EQ(RegWalkTree(top, [](const RegTreeKey&) { return ERROR_SUCCESS; }), ERROR_KEY_DELETED);
}

// Keys deeper than the limit can only come from a database written before it; every walk over
// them still works, without recursion.
TEST_F(RegistryTest, WalksOverAStoredDeepChainNeedNoStack) {
    // The chain is made far deeper than kMaxKeyDepth by writing rows into the database directly,
    // since the API refuses such paths.
    constexpr int kLevels = 10000;
    HKEY top = Create(HKEY_CURRENT_USER, "Software\\Legacy");
    ASSERT_EQ(RegSetDword(top, "v", 1), ERROR_SUCCESS);
    std::string topPath;
    ASSERT_EQ(RegKeyPath(top, &topPath), ERROR_SUCCESS);
    {
        sqlite3* db = nullptr;
        // Opens the registry's own database file under the machine root while the registry is
        // live. The busy timeout makes SQLite wait up to 15000 ms for locks instead of failing at
        // once.
        ASSERT_EQ(sqlite3_open((root() + "/registry.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 15000);
        sqlite3_stmt* find = nullptr;
        // Finds the stored id of Software\\Legacy through the fold column, matched against
        // upper-case names, with the parent restricted to SOFTWARE.
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "SELECT k.id FROM keys k JOIN keys s ON k.parent = s.id "
                                     "WHERE k.fold = 'LEGACY' AND s.fold = 'SOFTWARE'",
                                     -1, &find, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(find), SQLITE_ROW);
        sqlite3_int64 parent = sqlite3_column_int64(find, 0);
        sqlite3_finalize(find);
        // All inserts run in one transaction, so the registry never sees a half-built chain.
        ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_stmt* insert = nullptr;
        // Each row is a key named "k" with fold "K", under the previous row. The lastwrite value
        // is simply a fixed timestamp.
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "INSERT INTO keys(parent, name, fold, lastwrite) "
                                     "VALUES(?1, 'k', 'K', 130000000000000000)",
                                     -1, &insert, nullptr),
                  SQLITE_OK);
        // Each insert rebinds the parent, steps, resets and then takes the new row id as the next
        // parent. This builds a single chain of 10000 keys.
        for (int i = 0; i < kLevels; ++i) {
            sqlite3_bind_int64(insert, 1, parent);
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
            parent = sqlite3_last_insert_rowid(db);
        }
        sqlite3_finalize(insert);
        ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // The path to the deepest key: 10000 "k" components joined by backslashes.
    std::string chain = "k";
    for (int i = 1; i < kLevels; ++i)
        chain += "\\k";
    HKEY deepest = nullptr;
    // Opening a stored path longer than the depth limit still works. Recording the handle in
    // m_open lets TearDown close it.
    ASSERT_EQ(RegOpenKeyEx(top, chain, KEY_ALL_ACCESS, &deepest), ERROR_SUCCESS);
    m_open.push_back(deepest);
    // Its descriptor is inherited through every level above it.
    std::string sddl;
    EXPECT_EQ(RegGetKeySecurity(deepest, DACL_SECURITY_INFORMATION, &sddl), ERROR_SUCCESS);
    EXPECT_NE(sddl.find(CurrentUserSid()), std::string::npos) << sddl;
    HKEY below = nullptr;
    // Creating below a key already past the depth limit is refused like any other too-deep create.
    EXPECT_EQ(RegCreateKeyEx(deepest, "more", KEY_READ, &below), ERROR_INVALID_PARAMETER);
    size_t visits = 0;
    size_t deepestLevel = 0;
    // The walk must finish over 10000 levels. It visits top plus each chain key, and its deepest
    // level equals the chain length.
    ASSERT_EQ(RegWalkTree(top,
                          [&](const RegTreeKey& key) -> uint32_t {
                              ++visits;
                              deepestLevel = std::max(deepestLevel, key.level);
                              return ERROR_SUCCESS;
                          }),
              ERROR_SUCCESS);
    EXPECT_EQ(visits, size_t{kLevels} + 1);
    EXPECT_EQ(deepestLevel, size_t{kLevels});
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Legacy"), ERROR_SUCCESS);
    // A null info pointer is rejected with ERROR_INVALID_PARAMETER even on a deleted key's handle,
    // so the argument check comes before the deleted-key check.
    EXPECT_EQ(RegQueryInfoKey(deepest, nullptr), ERROR_INVALID_PARAMETER);
    RegKeyInfo info;
    EXPECT_EQ(RegQueryInfoKey(deepest, &info), ERROR_KEY_DELETED);
    // The integrity check after deleting the deep tree shows that the delete left the stored rows
    // consistent.
    EXPECT_EQ(CurrentRegistry()->CheckIntegrity(), ERROR_SUCCESS);
}

// Stored data comes back byte for byte for every type. No terminator is added, no length is fixed
// up, and unknown type numbers and the empty value name are accepted.
TEST_F(RegistryTest, EveryTypeKeepsItsBytesExactly) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Types");
    const struct {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> data;
    } rows[] = {
        {"String", REG_SZ, Wide("Grüße \"quoted\" \\ back")},
        {"NoTerminator", REG_SZ, Wide("abc", /*withNul=*/false)},
        {"OddBytes", REG_SZ, Bytes({0x41, 0x00, 0x42})},
        {"Expand", REG_EXPAND_SZ, Wide("%ProgramData%\\x")},
        {"Binary", REG_BINARY, Bytes({0x00, 0xFF, 0x10, 0x00, 0x7F})},
        {"EmptyBinary", REG_BINARY, {}},
        {"Dword", REG_DWORD, Bytes({0x2A, 0x00, 0x00, 0x80})},
        {"ShortDword", REG_DWORD, Bytes({0x01, 0x02})},
        {"Multi", REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})},
        {"Qword", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 0x88})},
        {"None", REG_NONE, Bytes({9})},
        {"Custom", 0x12345, Bytes({1, 2})},
        {"", REG_SZ, Wide("default value")},
    };
    // All values are written first and read back afterwards, so a later write corrupting an
    // earlier value would also show.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(RegSetValueEx(key, row.name, row.type, row.data.data(),
                                static_cast<uint32_t>(row.data.size())),
                  ERROR_SUCCESS);
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t type = 0;
        uint32_t size = 0;
        // A null data buffer asks only for the type and the stored size.
        ASSERT_EQ(RegQueryValueEx(key, row.name, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(size, row.data.size());
        // The buffer is four bytes larger than needed and filled with 0xCC, so any byte written
        // past the data, such as an added terminator, would show in the comparison.
        std::vector<uint8_t> buffer(size + 4, 0xCC);
        uint32_t got = static_cast<uint32_t>(buffer.size());
        ASSERT_EQ(RegQueryValueEx(key, row.name, &type, buffer.data(), &got), ERROR_SUCCESS);
        // The returned size is the stored length, not the buffer size. Resizing to it then lets
        // the full vectors be compared.
        ASSERT_EQ(got, row.data.size());
        buffer.resize(got);
        EXPECT_EQ(buffer, row.data);
    }
}

// Sizes follow the Windows rules. A fit returns the data length; a short or zero buffer gives
// ERROR_MORE_DATA with the needed size; a missing value leaves the size untouched.
TEST_F(RegistryTest, QueryFollowsWindowsBufferRules) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Query");
    // "abcdef" is 6 UTF-16 units plus the NUL, 7 units of 2 bytes each.
    ASSERT_EQ(RegSetString(key, "Name", "abcdef"), ERROR_SUCCESS); // 14 bytes
    const struct {
        const char* name;
        uint32_t bufferSize;
        uint32_t expected;
        uint32_t expectedSize;
    } rows[] = {
        {"Name", 14, ERROR_SUCCESS, 14},
        {"name", 100, ERROR_SUCCESS, 14},
        {"Name", 13, ERROR_MORE_DATA, 14},
        {"Name", 0, ERROR_MORE_DATA, 14},
        {"Absent", 100, ERROR_FILE_NOT_FOUND, 100},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.bufferSize));
        // The vector has at least one byte so data() is usable even for the zero-size row. The
        // size passed is still the row's value.
        std::vector<uint8_t> buffer(std::max<uint32_t>(row.bufferSize, 1));
        uint32_t size = row.bufferSize;
        uint32_t type = 0;
        EXPECT_EQ(RegQueryValueEx(key, row.name, &type, buffer.data(), &size), row.expected);
        // For the 13-byte buffer, the reported size becomes 14, the amount needed. For "Absent" it
        // stays at the 100 passed in.
        EXPECT_EQ(size, row.expectedSize);
        if (row.expected != ERROR_FILE_NOT_FOUND) {
            EXPECT_EQ(type, REG_SZ);
        }
    }
    std::string text;
    ASSERT_EQ(RegGetString(key, "NAME", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, "abcdef");
    uint32_t number = 0;
    // RegGetDword checks the stored type and refuses an REG_SZ value with ERROR_INVALID_DATA.
    EXPECT_EQ(RegGetDword(key, "Name", &number), ERROR_INVALID_DATA);
}

// Setting a value under a name differing only in case replaces the data but keeps the first
// spelling and the enumeration position.
TEST_F(RegistryTest, ValueNamesKeepTheFirstCaseAndReplaceInPlace) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Names");
    ASSERT_EQ(RegSetDword(key, "ClientID", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegSetDword(key, "Second", 2), ERROR_SUCCESS);
    // This replaces ClientID's data with 3, encoded as 4 little-endian bytes.
    ASSERT_EQ(RegSetDword(key, "CLIENTID", 3), ERROR_SUCCESS);
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // Index 0 is still ClientID after the replacement and Second stays at 1, so only two values
    // exist.
    ASSERT_EQ(RegEnumValue(key, 0, &name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(name, "ClientID");
    EXPECT_EQ(data, Bytes({3, 0, 0, 0}));
    ASSERT_EQ(RegEnumValue(key, 1, &name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(name, "Second");
    EXPECT_EQ(RegEnumValue(key, 2, &name, &type, &data), ERROR_NO_MORE_ITEMS);

    // Deletion matches names without case, so the second delete finds nothing.
    EXPECT_EQ(RegDeleteValue(key, "clientid"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(key, "ClientID"), ERROR_FILE_NOT_FOUND);
    uint32_t value = 0;
    EXPECT_EQ(RegGetDword(key, "ClientID", &value), ERROR_FILE_NOT_FOUND);
    // One character past kMaxValueNameLength is refused with ERROR_INVALID_PARAMETER.
    std::string tooLong(kMaxValueNameLength + 1, 'v');
    EXPECT_EQ(RegSetDword(key, tooLong, 1), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, NonAsciiNamesCompareWithoutCase) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Größe\\Ärger");
    ASSERT_EQ(RegSetDword(key, "Übung", 7), ERROR_SUCCESS);
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\GRÖSSE", KEY_READ, &again),
              ERROR_FILE_NOT_FOUND); // ß has no simple upper case; Windows does not fold it
    // Ö and ä fold to their other case, while ß must be given as ß.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\GRÖßE\\ärger", KEY_READ, &again),
              ERROR_SUCCESS);
    uint32_t value = 0;
    EXPECT_EQ(RegGetDword(again, "ÜBUNG", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
    RegCloseKey(again);
}

// Subkeys enumerate in case-insensitive name order, whatever order they were created in.
TEST_F(RegistryTest, SubkeysEnumerateInNameOrder) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Enum");
    for (const char* name : {"beta", "Alpha", "gamma", "ALPHA2"})
        Create(key, name);
    std::vector<std::string> names;
    std::string name;
    uint64_t lastWrite = 0;
    // Enumeration stops at the first non-success code, which normally comes just past the last
    // index.
    for (uint32_t i = 0; RegEnumKeyEx(key, i, &name, &lastWrite) == ERROR_SUCCESS; ++i) {
        names.push_back(name);
        EXPECT_GT(lastWrite, 116444736000000000ull); // after 1970
    }
    // "Alpha" sorts before "ALPHA2" as a prefix of it, and the case of the first letter is
    // ignored.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "gamma"}));
    RegKeyInfo info;
    ASSERT_EQ(RegQueryInfoKey(key, &info), ERROR_SUCCESS);
    EXPECT_EQ(info.subKeys, 4u);
    // The longest subkey name is "ALPHA2", 6 characters.
    EXPECT_EQ(info.maxSubKeyLength, 6u);
    EXPECT_EQ(info.values, 0u);
}

// RegDeleteKey removes only a key with no subkeys. Values do not stop it, and handles to the
// removed key stay open but report deletion.
TEST_F(RegistryTest, DeleteKeyIsRefusedWhileItHasSubkeys) {
    HKEY parent = Create(HKEY_CURRENT_USER, "Software\\Del\\Child");
    ASSERT_EQ(RegSetDword(parent, "v", 1), ERROR_SUCCESS);
    // Software\\Del still has Child, so deleting it is refused with ERROR_ACCESS_DENIED.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Del"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Del\\Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Del\\Child"), ERROR_FILE_NOT_FOUND);
    // The handle to the deleted key now reports the deletion.
    uint32_t value = 0;
    // parent is the handle from Create to the now-deleted Child. Reads, writes and creates through
    // it all give ERROR_KEY_DELETED.
    EXPECT_EQ(RegGetDword(parent, "v", &value), ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetDword(parent, "v", 2), ERROR_KEY_DELETED);
    HKEY child = nullptr;
    EXPECT_EQ(RegCreateKeyEx(parent, "x", KEY_READ, &child), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Del"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DeleteTreeRemovesEverythingBelow) {
    HKEY top = Create(HKEY_CURRENT_USER, "Software\\Tree");
    HKEY deep = Create(top, "a\\b\\c");
    ASSERT_EQ(RegSetDword(deep, "v", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegSetDword(top, "w", 1), ERROR_SUCCESS);
    // Empty path: the contents go, the key stays.
    ASSERT_EQ(RegDeleteTree(top, ""), ERROR_SUCCESS);
    RegKeyInfo info;
    ASSERT_EQ(RegQueryInfoKey(top, &info), ERROR_SUCCESS);
    EXPECT_EQ(info.subKeys, 0u);
    EXPECT_EQ(info.values, 0u);
    // The key stays usable after being emptied: new subkeys can be created under it before the
    // whole tree goes.
    Create(top, "again\\deeper");
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Tree"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tree", KEY_READ, &gone),
              ERROR_FILE_NOT_FOUND);
    // Deleting a tree that no longer exists is ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Tree"), ERROR_FILE_NOT_FOUND);
}

// Each operation checks the rights granted when the handle was opened. Each row opens the same key
// with different access.
TEST_F(RegistryTest, HandleRightsAreChecked) {
    Create(HKEY_CURRENT_USER, "Software\\Rights");
    // A query on a missing value returning ERROR_FILE_NOT_FOUND means the query right passed.
    // Likewise, an enumeration past the end returning ERROR_NO_MORE_ITEMS means the enumerate
    // right passed.
    const struct {
        uint32_t access;
        uint32_t setResult;
        uint32_t queryResult;
        uint32_t enumResult;
        uint32_t createResult;
    } rows[] = {
        {KEY_READ, ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_NO_MORE_ITEMS,
         ERROR_ACCESS_DENIED},
        {KEY_SET_VALUE, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
         ERROR_ACCESS_DENIED},
        {KEY_WRITE, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
        {GENERIC_READ, ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_NO_MORE_ITEMS,
         ERROR_ACCESS_DENIED},
        {KEY_ALL_ACCESS | KEY_WOW64_64KEY, ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_NO_MORE_ITEMS,
         ERROR_SUCCESS},
    };
    // n numbers the value and child names so each row writes fresh names, and an earlier row's
    // success cannot affect a later one.
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.access);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Rights", row.access, &key),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetDword(key, "v" + std::to_string(n), 1), row.setResult);
        uint32_t value = 0;
        EXPECT_EQ(RegGetDword(key, "absent", &value), row.queryResult);
        std::string name;
        // Index 100 is past any subkey, so only the rights decide between denial and
        // ERROR_NO_MORE_ITEMS.
        EXPECT_EQ(RegEnumKeyEx(key, 100, &name), row.enumResult);
        HKEY child = nullptr;
        EXPECT_EQ(RegCreateKeyEx(key, "child" + std::to_string(n++), KEY_READ, &child),
                  row.createResult);
        if (child)
            RegCloseKey(child);
        RegCloseKey(key);
    }
}

// After elevation is dropped, machine keys open for reading but not for writing. Creating an
// existing key with read access succeeds, creating a new one fails, and HKCU stays fully writable.
TEST_F(RegistryTest, NotElevatedProcessCannotWriteMachineKeys) {
    // Made while still elevated, so the key and its value exist before the configuration changes.
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme");
    ASSERT_EQ(RegSetDword(key, "Shared", 9), ERROR_SUCCESS);
    // Drops elevation through the saved configuration. Every later call in this test runs as
    // non-elevated.
    SetElevated(false);
    // MAXIMUM_ALLOWED succeeds, granting whatever is permitted, while explicit write rights are
    // refused. HKCR is also a machine key, so setting values there is refused.
    const struct {
        HKEY root;
        const char* path;
        uint32_t access;
        bool create;
        uint32_t expected;
    } rows[] = {
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", KEY_READ, false, ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", KEY_READ | KEY_WRITE, false, ERROR_ACCESS_DENIED},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", KEY_ALL_ACCESS, false, ERROR_ACCESS_DENIED},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", KEY_READ, true, ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme\\New", KEY_READ, true, ERROR_ACCESS_DENIED},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", MAXIMUM_ALLOWED, false, ERROR_SUCCESS},
        {HKEY_CLASSES_ROOT, "", KEY_SET_VALUE, false, ERROR_ACCESS_DENIED},
        {HKEY_USERS, ".DEFAULT", KEY_WRITE, false, ERROR_ACCESS_DENIED},
        {HKEY_CURRENT_USER, "Software\\Mine", KEY_ALL_ACCESS, true, ERROR_SUCCESS},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " " + std::to_string(row.access));
        HKEY opened = nullptr;
        uint32_t rc = row.create ? RegCreateKeyEx(row.root, row.path, row.access, &opened)
                                 : RegOpenKeyEx(row.root, row.path, row.access, &opened);
        EXPECT_EQ(rc, row.expected);
        if (rc == ERROR_SUCCESS)
            RegCloseKey(opened);
    }
    // The handle opened while elevated keeps its rights; values stay readable.
    uint32_t value = 0;
    // Values cannot sit on HKLM itself, so this read finds nothing.
    EXPECT_EQ(RegGetDword(HKEY_LOCAL_MACHINE, "Shared", &value), ERROR_FILE_NOT_FOUND);
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", KEY_READ, &reader), ERROR_SUCCESS);
    EXPECT_EQ(RegGetDword(reader, "Shared", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 9u);
    // Writing a value on HKLM and deleting a machine key are both refused while not elevated.
    EXPECT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, "x", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme"), ERROR_ACCESS_DENIED);
    RegCloseKey(reader);
}

// HKCR and HKLM\\SOFTWARE\\Classes name the same keys, matched without case. HKCU and HKEY_USERS
// under the current user's SID also name the same keys.
TEST_F(RegistryTest, ClassesRootIsTheMachineClassesKey) {
    HKEY key = Create(HKEY_CLASSES_ROOT, ".htm");
    ASSERT_EQ(RegSetString(key, "", "htmlfile"), ERROR_SUCCESS);
    HKEY same = nullptr;
    // ".HTM" finds the ".htm" key created through HKCR.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.HTM", KEY_READ, &same),
              ERROR_SUCCESS);
    std::string text;
    EXPECT_EQ(RegGetString(same, "", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, "htmlfile");
    RegCloseKey(same);
    // The current user's keys live in HKEY_USERS under the user's SID.
    HKEY mine = Create(HKEY_CURRENT_USER, "Software\\Mine");
    ASSERT_EQ(RegSetDword(mine, "v", 5), ERROR_SUCCESS);
    HKEY viaUsers = nullptr;
    // The path through HKEY_USERS is the SID followed by the HKCU-relative path.
    ASSERT_EQ(RegOpenKeyEx(HKEY_USERS, CurrentUserSid() + "\\Software\\Mine", KEY_READ, &viaUsers),
              ERROR_SUCCESS);
    uint32_t value = 0;
    EXPECT_EQ(RegGetDword(viaUsers, "v", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 5u);
    RegCloseKey(viaUsers);
}

// Setting a value moves the key's last-write time forward and updates the value statistics.
TEST_F(RegistryTest, LastWriteTimeFollowsChanges) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Times");
    RegKeyInfo before;
    ASSERT_EQ(RegQueryInfoKey(key, &before), ERROR_SUCCESS);
    // The short sleep leaves room for the clock to advance, so a strictly greater time can be
    // expected.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(RegSetDword(key, "v", 1), ERROR_SUCCESS);
    RegKeyInfo after;
    ASSERT_EQ(RegQueryInfoKey(key, &after), ERROR_SUCCESS);
    EXPECT_GT(after.lastWriteTime, before.lastWriteTime);
    EXPECT_EQ(after.values, 1u);
    // The largest value data is one DWORD, 4 bytes.
    EXPECT_EQ(after.maxValueDataLength, 4u);
}

// Transaction runs the body and keeps its changes only if the body returns ERROR_SUCCESS. Its
// result is the body's result.
TEST_F(RegistryTest, TransactionAppliesAllOrNothing) {
    Registry* registry = CurrentRegistry();
    ASSERT_NE(registry, nullptr);
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Tx");
    // key was created before the transaction, so its handle stays valid after the rollback.
    uint32_t rc = registry->Transaction([&]() -> uint32_t {
        EXPECT_EQ(RegSetDword(key, "a", 1), ERROR_SUCCESS);
        HKEY child = nullptr;
        EXPECT_EQ(RegCreateKeyEx(key, "child", KEY_ALL_ACCESS, &child), ERROR_SUCCESS);
        RegCloseKey(child);
        // A failing step inside does not undo the others by itself...
        EXPECT_EQ(RegDeleteValue(key, "absent"), ERROR_FILE_NOT_FOUND);
        return ERROR_INVALID_DATA; // ...but the body's failure undoes them all.
    });
    // The rollback removes both the value and the child key created inside the body.
    EXPECT_EQ(rc, ERROR_INVALID_DATA);
    uint32_t value = 0;
    EXPECT_EQ(RegGetDword(key, "a", &value), ERROR_FILE_NOT_FOUND);
    HKEY child = nullptr;
    EXPECT_EQ(RegOpenKeyEx(key, "child", KEY_READ, &child), ERROR_FILE_NOT_FOUND);

    // A body returning the call's own success commits that change.
    rc = registry->Transaction([&]() -> uint32_t { return RegSetDword(key, "a", 2); });
    EXPECT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(RegGetDword(key, "a", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
}

// Transactions nest: an inner one that fails is undone alone, and the outer one decides for
// everything that stays.
TEST_F(RegistryTest, NestedTransactionUndoesAFailedInnerPart) {
    // An inner Transaction is rolled back at once when its body fails. Its changes are kept
    // provisionally when it succeeds, and the outermost result then decides.
    Registry* registry = CurrentRegistry();
    ASSERT_NE(registry, nullptr);
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Nested");
    // Each row sets the inner body's result and whether the outer body returns it. It also gives
    // the expected outer result and which changes survive.
    struct Row {
        const char* what;
        uint32_t inner;        // what the inner body returns after its change
        bool outerPassesInner; // the outer body returns the inner result, else 0
        uint32_t expected;     // the outer transaction's result
        bool outerKept;
        bool innerKept;
    } rows[] = {
        {"inner fails, outer goes on", ERROR_INVALID_DATA, false, 0, true, false},
        {"inner fails, outer fails with it", ERROR_INVALID_DATA, true, ERROR_INVALID_DATA, false,
         false},
        {"both succeed", 0, true, 0, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Emptying the key first makes every row start without values or a child.
        ASSERT_EQ(RegDeleteTree(key, ""), ERROR_SUCCESS);
        uint32_t rc = registry->Transaction([&]() -> uint32_t {
            EXPECT_EQ(RegSetDword(key, "outer", 1), ERROR_SUCCESS);
            uint32_t inner = registry->Transaction([&]() -> uint32_t {
                EXPECT_EQ(RegSetDword(key, "inner", 2), ERROR_SUCCESS);
                HKEY child = nullptr;
                EXPECT_EQ(RegCreateKeyEx(key, "child", KEY_ALL_ACCESS, &child), ERROR_SUCCESS);
                RegCloseKey(child);
                return row.inner;
            });
            EXPECT_EQ(inner, row.inner);
            // The outer body sees the inner part undone at once.
            uint32_t value = 0;
            // Inside the outer body, the inner value exists only if the inner body succeeded.
            EXPECT_EQ(RegGetDword(key, "inner", &value) == ERROR_SUCCESS, row.inner == 0);
            EXPECT_EQ(RegSetDword(key, "after", 3), ERROR_SUCCESS);
            // Either passes the inner failure outward, undoing everything, or reports success,
            // keeping the outer changes.
            return row.outerPassesInner ? inner : ERROR_SUCCESS;
        });
        EXPECT_EQ(rc, row.expected);
        uint32_t value = 0;
        EXPECT_EQ(RegGetDword(key, "outer", &value) == ERROR_SUCCESS, row.outerKept);
        EXPECT_EQ(RegGetDword(key, "after", &value) == ERROR_SUCCESS, row.outerKept);
        EXPECT_EQ(RegGetDword(key, "inner", &value) == ERROR_SUCCESS, row.innerKept);
        HKEY child = nullptr;
        EXPECT_EQ(RegOpenKeyEx(key, "child", KEY_READ, &child) == ERROR_SUCCESS, row.innerKept);
        if (child)
            RegCloseKey(child);
    }

    // Three deep: the middle part fails, taking the innermost (which succeeded) with it.
    ASSERT_EQ(RegDeleteTree(key, ""), ERROR_SUCCESS);
    // Three levels: the innermost commits into the middle, the middle fails and discards both, and
    // the top succeeds. Only "top" remains.
    uint32_t rc = registry->Transaction([&]() -> uint32_t {
        EXPECT_EQ(RegSetDword(key, "top", 1), ERROR_SUCCESS);
        EXPECT_EQ(registry->Transaction([&]() -> uint32_t {
            EXPECT_EQ(RegSetDword(key, "middle", 2), ERROR_SUCCESS);
            EXPECT_EQ(registry->Transaction([&] { return RegSetDword(key, "deep", 3); }),
                      ERROR_SUCCESS);
            return ERROR_INVALID_DATA;
        }),
                  ERROR_INVALID_DATA);
        return ERROR_SUCCESS;
    });
    EXPECT_EQ(rc, ERROR_SUCCESS);
    // ListValues returns exactly one value, so "deep" did not survive its failed parent.
    std::vector<RegValueEntry> values;
    ASSERT_EQ(registry->ListValues(key, &values), ERROR_SUCCESS);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "top");
}

// The UTF-8 forms convert string types between UTF-8 and stored UTF-16, and pass every other type
// through unchanged.
TEST_F(RegistryTest, NarrowFormsConvertStringTypesOnly) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Narrow");
    // "Zürich" is 7 UTF-8 bytes since ü takes two, plus an explicit NUL, 8 bytes. It is stored as
    // 7 UTF-16 units, 14 bytes.
    const std::string text("Zürich\0", 8);
    ASSERT_EQ(RegSetValueExUtf8(key, "S", REG_SZ, reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<uint32_t>(text.size())),
              ERROR_SUCCESS);
    std::vector<uint8_t> stored;
    uint32_t type = 0;
    ASSERT_EQ(CurrentRegistry()->GetValue(key, "S", &type, &stored), ERROR_SUCCESS);
    EXPECT_EQ(stored, Wide("Zürich"));

    uint8_t buffer[16] = {};
    uint32_t size = 4;
    // The narrow query reports the converted UTF-8 size, 8 bytes, not the stored 14, when the
    // 4-byte buffer is too small.
    EXPECT_EQ(RegQueryValueExUtf8(key, "S", &type, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExUtf8(key, "S", &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), text);

    // 0xC3 starts a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the bytes are
    // not valid UTF-8.
    const uint8_t bad[] = {0xC3, 0x28, 0x00};
    EXPECT_EQ(RegSetValueExUtf8(key, "Bad", REG_SZ, bad, sizeof bad), ERROR_NO_UNICODE_TRANSLATION);
    // REG_BINARY data is not converted, so the same invalid bytes are stored and read back as they
    // are.
    EXPECT_EQ(RegSetValueExUtf8(key, "Bin", REG_BINARY, bad, sizeof bad), ERROR_SUCCESS);
    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExUtf8(key, "Bin", &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), Bytes({0xC3, 0x28, 0x00}));

    ASSERT_EQ(RegSetMultiString(key, "M", {"one", "twö"}), ERROR_SUCCESS);
    std::vector<std::string> items;
    ASSERT_EQ(RegGetMultiString(key, "M", &items), ERROR_SUCCESS);
    EXPECT_EQ(items, (std::vector<std::string>{"one", "twö"}));
    // An empty item is refused with ERROR_INVALID_PARAMETER, since in REG_MULTI_SZ an empty string
    // ends the list.
    EXPECT_EQ(RegSetMultiString(key, "M", {"a", ""}), ERROR_INVALID_PARAMETER);
}

// A host write of the database that fails (disk full, I/O error) at any point of a change
// leaves the registry as it was, for this process and for a new one.
TEST_F(RegistryTest, FailedHostWritesLoseNothing) {
    // "kept" is the unrelated value that must still be 7 after every failed write.
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Faults");
    ASSERT_EQ(RegSetDword(key, "kept", 7), ERROR_SUCCESS);
    // 5000 bytes of 0x11: the value each failed write must leave in place.
    const std::vector<uint8_t> old(5000, 0x11);
    const struct {
        const char* what;
        int error;
        uint32_t expected;
    } rows[] = {
        {"disk full", ENOSPC, ERROR_DISK_FULL},
        {"I/O error", EIO, ERROR_REGISTRY_IO_FAILED},
    };
    // The disk-full and I/O failures map to ERROR_DISK_FULL and ERROR_REGISTRY_IO_FAILED.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Resetting "big" to the old data makes each row start from the same state, even after the
        // previous row's last write succeeded.
        ASSERT_EQ(RegSetValueEx(key, "big", REG_BINARY, old.data(), 5000), ERROR_SUCCESS);
        int failures = 0;
        // pass is given to the fault along with the error. The loop raises it until the write goes
        // through, and fails the test after 100 passes.
        for (long pass = 0;; ++pass) {
            ASSERT_LT(pass, 100) << "the change never succeeded";
            SCOPED_TRACE(pass);
            // Large enough to span several database pages, so the writes fail mid-change too.
            const std::vector<uint8_t> next(20000, static_cast<uint8_t>(pass + 1));
            uint32_t rc = 0;
            {
                // The fault is scoped so it ends before the value is read back. Only the
                // RegSetValueEx runs with failing pwrite calls.
                ScopedFault<&Syscalls::pwrite> fault(row.error, pass);
                rc = RegSetValueEx(key, "big", REG_BINARY, next.data(), 20000);
            }
            std::vector<uint8_t> data;
            uint32_t type = 0;
            // Success ends the loop after checking the new 20000 bytes were stored.
            if (rc == ERROR_SUCCESS) {
                ASSERT_EQ(CurrentRegistry()->GetValue(key, "big", &type, &data), ERROR_SUCCESS);
                EXPECT_EQ(data, next);
                break;
            }
            ++failures;
            EXPECT_EQ(rc, row.expected);
            // After a failure, both this registry and one newly opened on the same root and
            // identity must still see the old 5000 bytes.
            ASSERT_EQ(CurrentRegistry()->GetValue(key, "big", &type, &data), ERROR_SUCCESS);
            EXPECT_EQ(data, old);
            uint32_t kept = 0;
            EXPECT_EQ(RegGetDword(key, "kept", &kept), ERROR_SUCCESS);
            EXPECT_EQ(kept, 7u);
            EXPECT_EQ(CurrentRegistry()->CheckIntegrity(), ERROR_SUCCESS);
            // Another process sees the old value too.
            std::unique_ptr<Registry> other;
            // Registry::Open here stands for another process: a separate Registry on the same
            // database files.
            ASSERT_EQ(Registry::Open(root(), CurrentRegistry()->Identity(), &other), ERROR_SUCCESS);
            HKEY otherKey = nullptr;
            ASSERT_EQ(other->OpenKey(HKEY_CURRENT_USER, "Software\\Faults", KEY_READ, &otherKey),
                      ERROR_SUCCESS);
            ASSERT_EQ(other->GetValue(otherKey, "big", &type, &data), ERROR_SUCCESS);
            EXPECT_EQ(data, old);
            other->CloseKey(otherKey);
        }
        // Failing at the first write and at later ones were both tried.
        EXPECT_GE(failures, 2);
    }
}

// A .reg import that hits a full disk part way through leaves nothing behind, not even the parent
// keys it would create.
TEST_F(RegistryTest, ImportThatFailsOnTheDiskImportsNothing) {
    std::vector<RegFileKey> keys;
    // Three keys with 40 values of 300 bytes each, so the import spans many writes that can fail
    // at different points.
    for (int k = 0; k < 3; ++k) {
        RegFileKey entry;
        entry.path = "HKEY_CURRENT_USER\\Software\\Imported\\K" + std::to_string(k);
        for (int v = 0; v < 40; ++v) {
            RegFileValue value;
            value.name = "v" + std::to_string(v);
            value.type = REG_BINARY;
            value.data.assign(300, static_cast<uint8_t>(v));
            entry.values.push_back(std::move(value));
        }
        keys.push_back(std::move(entry));
    }
    // The registry is fetched before any fault, so obtaining it is not subject to the failing
    // writes.
    Registry* registry = CurrentRegistry(); // opened before any write fails
    ASSERT_NE(registry, nullptr);
    int failures = 0;
    // As in the value test, pass is given to the fault and raised until the import succeeds, with
    // a cap of 200.
    for (long pass = 0;; ++pass) {
        ASSERT_LT(pass, 200) << "the import never succeeded";
        SCOPED_TRACE(pass);
        uint32_t rc = 0;
        {
            // The line argument is only an out-parameter ImportRegFile fills in. It is not checked
            // here.
            ScopedFault<&Syscalls::pwrite> full(ENOSPC, pass);
            int line = 0;
            rc = ImportRegFile(*registry, keys, &line);
        }
        HKEY key = nullptr;
        // A successful import is verified through its last key, which must have all 40 values.
        if (rc == ERROR_SUCCESS) {
            ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Imported\\K2", KEY_READ, &key),
                      ERROR_SUCCESS);
            RegKeyInfo info;
            EXPECT_EQ(RegQueryInfoKey(key, &info), ERROR_SUCCESS);
            EXPECT_EQ(info.values, 40u);
            RegCloseKey(key);
            break;
        }
        ++failures;
        EXPECT_EQ(rc, ERROR_DISK_FULL);
        // After a failed import, even Software\\Imported is absent, so the keys it created earlier
        // were undone as well.
        EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Imported", KEY_READ, &key),
                  ERROR_FILE_NOT_FOUND);
    }
    // At least two failing passes prove that failures at more than one write position were tried.
    EXPECT_GE(failures, 2);
}

} // namespace
