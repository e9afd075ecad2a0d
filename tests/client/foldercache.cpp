/*
 * Exercises CrvFolderCacheSQlite, a SQLite table of directory and file entries stored at a
 * Windows-style path that the fresh machine maps onto a host file. FolderCacheTest opens the cache
 * at kCachePath, inserts entries, and reads them back through the GetAllEntries and QueryDir
 * callbacks, while RawDb opens the same file through a separate SQLite connection to see what was
 * actually stored. Every operation needs Open first. A RawDb can only read once the cache has been
 * closed, because the open cache keeps a transaction on the file. Tests that rebuild the tree
 * delete the database file between table rows, and TearDown closes the cache.
 */
#include "CorvaneStore/Client/Crv-Client-FolderCache-sqlite.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "machine/files.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "support/fresh_machine.h"

namespace {

// SetUp resolves this path to hostPath. None of its folders exist on a fresh machine, so Open has
// to create them.
constexpr char kCachePath[] =
    "C:\\ProgramData\\Brand\\folder-cache\\joe\\docs\\brand-cache\\joe.dir-cache.sqdb3";

// Every entry gets the same modified time. std::tm counts years from 1900 and months from 0, so
// the stored text shows tm_year plus 1900 and tm_mon plus one.
CrvFolderCacheEntry MakeEntry(const std::string& name, bool isDir, int64_t size = 0,
                              uint32_t block = 0, bool force = false) {
    CrvFolderCacheEntry entry;
    entry.name = name;
    entry.isDir = isDir;
    entry.fileSize = size;
    entry.blockNumber = block;
    entry.forceFullBackup = force;
    entry.modified.tm_year = 108;
    entry.modified.tm_mon = 5;
    entry.modified.tm_mday = 3;
    entry.modified.tm_hour = 1;
    entry.modified.tm_min = 3;
    entry.modified.tm_sec = 15;
    return entry;
}

// "dir|name" of every row the callback sees.
bool CollectKeys(void* data, const std::string& dir, const CrvFolderCacheEntry& entry, int64_t) {
    // A multiset keeps duplicates, so a row delivered twice shows up as an extra key. Returning
    // true asks for the next row.
    static_cast<std::multiset<std::string>*>(data)->insert(dir + "|" + entry.name);
    return true;
}

// A plain connection to the database file, for looking underneath the cache.
struct RawDb {
    sqlite3* handle = nullptr;
    // The file is opened without SQLITE_OPEN_CREATE, so it must already exist. A zero busy timeout
    // makes a lock held by the cache fail at once with an error instead of waiting.
    explicit RawDb(const std::string& hostPath) {
        EXPECT_EQ(SQLITE_OK,
                  sqlite3_open_v2(hostPath.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr));
        sqlite3_busy_timeout(handle, 0);
    }
    ~RawDb() { sqlite3_close(handle); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Cells of every row, one text per row ("a|b|c"); "error N" when the statement fails.
    std::vector<std::string> Rows(const char* sql) {
        std::vector<std::string> rows;
        char* error = nullptr;
        // The lambda captures nothing, so it converts to the plain function pointer that
        // sqlite3_exec expects. NULL cells show as the text "NULL".
        const int rc = sqlite3_exec(
            handle, sql,
            [](void* arg, int columns, char** values, char**) {
                std::string row;
                for (int i = 0; i < columns; ++i) {
                    row += (i > 0 ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
                }
                static_cast<std::vector<std::string>*>(arg)->push_back(row);
                return 0;
            },
            &rows, &error);
        // The error text is freed in every case; sqlite3_free accepts a null pointer. A failure
        // turns into the single row "error N", so the result can be compared like any other
        // result.
        sqlite3_free(error);
        if (rc != SQLITE_OK) {
            return {"error " + std::to_string(rc)};
        }
        return rows;
    }
    void Exec(const char* sql) {
        char* error = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(handle, sql, nullptr, nullptr, &error))
            << sql << ": " << (error ? error : "");
        sqlite3_free(error);
    }
};

class FolderCacheTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        // ResolvePath returns 0 on success and fills hostPath, which RawDb and HostExists use.
        ASSERT_EQ(0u, machine::ResolvePath(kCachePath, hostPath));
    }
    void TearDown() override {
        cache.Close();
        FreshMachineTest::TearDown();
    }

    void OpenCache() {
        const CrvRetCode rc = cache.Open(kCachePath);
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    }
    void Insert(const std::string& dir, const CrvFolderCacheEntry& entry) {
        const CrvRetCode rc = cache.InsertEntry(dir, entry, /*force=*/false);
        ASSERT_FALSE(rc.IsFailure()) << dir << " " << entry.name << ": " << rc.ToString();
    }
    std::multiset<std::string> AllKeys() {
        std::multiset<std::string> keys;
        // The count starts at -1, so a call that never sets it fails the comparison. The count
        // must equal the number of rows the callback received.
        int64_t count = -1;
        const CrvRetCode rc = cache.GetAllEntries(CollectKeys, &keys, count);
        EXPECT_FALSE(rc.IsFailure()) << rc.ToString();
        EXPECT_EQ(static_cast<int64_t>(keys.size()), count);
        return keys;
    }
    // Files (not folders) whose ForceFullBackup flag is set.
    std::set<std::string> Flagged() {
        std::set<std::string> flagged;
        int64_t count = 0;
        auto collect = [](void* data, const std::string& dir, const CrvFolderCacheEntry& entry,
                          int64_t) {
            if (entry.forceFullBackup) {
                static_cast<std::set<std::string>*>(data)->insert(dir + "|" + entry.name);
            }
            return true;
        };
        // The count is not checked here; only the entries whose flag is set are collected.
        EXPECT_FALSE(cache.GetAllEntries(collect, &flagged, count).IsFailure());
        return flagged;
    }
    // A tree with look-alike folder names that pattern syntax would confuse.
    void FillTree() {
        // LIKE patterns would treat _ as any single character and % as any run of characters,
        // match case-insensitively, and break on a quote. So /a_b sits next to /aXb, /50%[old]
        // next to /50%o, /it's next to /its, /q? next to /qz, and /A/B next to /a/b. Some folders
        // have entries but no row of their own. There are 21 rows in all, which later counts rely
        // on.
        const std::pair<const char*, CrvFolderCacheEntry> rows[] = {
            {"/", MakeEntry("a", true)},           {"/a", MakeEntry("f1", false)},
            {"/a", MakeEntry("b", true)},          {"/a/b", MakeEntry("f2", false)},
            {"/a/b/c", MakeEntry("f3", false)},    {"/", MakeEntry("ab", true)},
            {"/ab", MakeEntry("f4", false)},       {"/", MakeEntry("top", false)},
            {"/", MakeEntry("a_b", true)},         {"/a_b", MakeEntry("f5", false)},
            {"/aXb", MakeEntry("f6", false)},      {"/aXb/sub", MakeEntry("f7", false)},
            {"/a_b/sub", MakeEntry("f8", false)},  {"/50%[old]", MakeEntry("f9", false)},
            {"/50%o/x", MakeEntry("f10", false)},  {"/it's", MakeEntry("f11", false)},
            {"/it's/in", MakeEntry("f12", false)}, {"/its/in", MakeEntry("f13", false)},
            {"/q?", MakeEntry("f14", false)},      {"/qz/x", MakeEntry("f15", false)},
            {"/A/B", MakeEntry("f16", false)},
        };
        for (const auto& [dir, entry] : rows) {
            Insert(dir, entry);
        }
    }

    std::string hostPath;
    CrvFolderCacheSQlite cache;
};

// Every operation is called on a cache that was never opened.
TEST_F(FolderCacheTest, EveryOperationNeedsAnOpenDatabase) {
    bool found = true;
    CrvFolderCacheEntry entry;
    int64_t count = 7;
    const CrvFolderCacheEntry file = MakeEntry("f", false);
    const std::vector<std::pair<const char*, std::function<CrvRetCode()>>> operations = {
        {"GetAllEntries", [&] { return cache.GetAllEntries(nullptr, nullptr, count); }},
        {"QueryDir", [&] { return cache.QueryDir("/", true, CollectKeys, nullptr); }},
        {"QueryEntry", [&] { return cache.QueryEntry("/", "f", found, entry); }},
        {"InsertEntry", [&] { return cache.InsertEntry("/", file, true); }},
        {"UpdateEntry", [&] { return cache.UpdateEntry("/", file, true); }},
        {"DeleteEntry", [&] { return cache.DeleteEntry("/", "f", true); }},
        {"DeleteDirEntries", [&] { return cache.DeleteDirEntries("/a", true); }},
        {"SetForceFullBackup", [&] { return cache.SetForceFullBackup(nullptr, nullptr); }},
        {"AnalyzeDatabase", [&] { return cache.AnalyzeDatabase(); }},
        {"VacuumDatabase", [&] { return cache.VacuumDatabase(); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        const CrvRetCode rc = operation();
        ASSERT_TRUE(rc.IsFailure());
        EXPECT_EQ(0x30000u, rc.code);
        EXPECT_EQ(0u, rc.systemError);
        EXPECT_EQ("You must open the folder cache database first.", rc.message);
    }
    // Even when they fail, the calls reset their out arguments: found becomes false and count goes
    // from 7 to 0. No database file appears.
    EXPECT_FALSE(found);
    EXPECT_EQ(0, count);
    EXPECT_FALSE(FreshMachineTest::HostExists(hostPath));
}

TEST_F(FolderCacheTest, OpenCreatesFoldersAndSchema) {
    OpenCache();
    EXPECT_TRUE(cache.IsOpen());
    Insert("/", MakeEntry("kept", false));
    ASSERT_FALSE(cache.Close().IsFailure());
    EXPECT_FALSE(cache.IsOpen());
    {
        RawDb raw(hostPath);
        // The schema must match exactly: Dir and Filename compare without regard to case, the pair
        // is unique, Dir has its own index, and the fingerprint and flag columns default to 0.
        EXPECT_EQ(
            (std::vector<std::string>{
                "table|Entries1|CREATE TABLE Entries1 (ID INTEGER PRIMARY KEY, Dir VARCHAR "
                "COLLATE NOCASE, Filename VARCHAR COLLATE NOCASE, IsDir INTEGER, FileSize "
                "INTEGER, ModifiedDT CHAR, BlockNumber INTEGER, Fingerprint1 INTEGER DEFAULT 0, "
                "Fingerprint2 INTEGER DEFAULT 0, ForceFullBackup INTEGER DEFAULT 0)",
                "index|Entries1_pk|CREATE UNIQUE INDEX Entries1_pk ON Entries1 (Dir,Filename)",
                "index|Entries1_idx1|CREATE INDEX Entries1_idx1 ON Entries1 (Dir)"}),
            raw.Rows("SELECT type, name, sql FROM sqlite_master ORDER BY rowid"));
        EXPECT_EQ(std::vector<std::string>{"4096"}, raw.Rows("PRAGMA page_size"));
    }
    // Opening again keeps what is there.
    OpenCache();
    EXPECT_EQ(std::multiset<std::string>{"/|kept"}, AllKeys());
}

TEST_F(FolderCacheTest, OpenHoldsTheDatabaseUntilClose) {
    OpenCache();
    Insert("/", MakeEntry("f", false));
    {
        RawDb raw(hostPath);
        // While the cache is open its transaction blocks the raw connection, which fails at once
        // with 5 because of its zero busy timeout; after Close the read succeeds.
        EXPECT_EQ(std::vector<std::string>{"error 5"}, raw.Rows("SELECT COUNT(*) FROM Entries1"));
    }
    cache.Close();
    RawDb raw(hostPath);
    EXPECT_EQ(std::vector<std::string>{"1"}, raw.Rows("SELECT COUNT(*) FROM Entries1"));
}

TEST_F(FolderCacheTest, InsertedEntriesReadBack) {
    OpenCache();
    const std::vector<std::pair<std::string, CrvFolderCacheEntry>> rows = {
        {"/", MakeEntry("small.txt", false, 1, 7, false)},
        {"/docs", MakeEntry("huge.bin", false, int64_t{1} << 40, 0xFFFFFFFFu, true)},
        {"/docs", MakeEntry("sub", true, 0, 0, false)},
        {"/docs/it's", MakeEntry("o'brien.doc", false, 42, 3, false)},
        {"/\xC3\xA9t\xC3\xA9", MakeEntry("\xE6\x97\xA5\xE6\x9C\xAC.txt", false, 5, 1, true)},
    };
    for (const auto& [dir, entry] : rows) {
        Insert(dir, entry);
    }
    for (const auto& [dir, expected] : rows) {
        SCOPED_TRACE(dir + "|" + expected.name);
        bool found = false;
        CrvFolderCacheEntry entry;
        const CrvRetCode rc = cache.QueryEntry(dir, expected.name, found, entry);
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
        ASSERT_TRUE(found);
        EXPECT_EQ(expected.name, entry.name);
        EXPECT_EQ(expected.isDir, entry.isDir);
        EXPECT_EQ(expected.fileSize, entry.fileSize);
        EXPECT_EQ(expected.blockNumber, entry.blockNumber);
        EXPECT_EQ(expected.forceFullBackup, entry.forceFullBackup);
        const std::tm& m = entry.modified;
        EXPECT_EQ(std::make_tuple(108, 5, 3, 1, 3, 15),
                  std::make_tuple(m.tm_year, m.tm_mon, m.tm_mday, m.tm_hour, m.tm_min, m.tm_sec));
        // Reading back sets tm_wday, tm_yday and tm_isdst to -1 rather than working them out.
        EXPECT_EQ(std::make_tuple(-1, -1, -1), std::make_tuple(m.tm_wday, m.tm_yday, m.tm_isdst));
    }
    bool found = true;
    CrvFolderCacheEntry entry;
    ASSERT_FALSE(cache.QueryEntry("/docs", "missing", found, entry).IsFailure());
    EXPECT_FALSE(found);

    cache.Close();
    RawDb raw(hostPath);
    // IsDir=0 yields 1 for a file; 1099511627776 is 2^40; the flag is stored as 1; and both
    // fingerprints keep their default of 0. The date is stored as text with two fraction digits.
    EXPECT_EQ(std::vector<std::string>{"/docs|huge.bin|1|1099511627776|2008-06-03 01:03:15.00|"
                                       "4294967295|1|0|0"},
              raw.Rows("SELECT Dir, Filename, IsDir=0, FileSize, ModifiedDT, BlockNumber, "
                       "ForceFullBackup, Fingerprint1, Fingerprint2 FROM Entries1 "
                       "WHERE Filename='huge.bin'"));
}

TEST_F(FolderCacheTest, InsertOfExistingEntryUpdatesIt) {
    OpenCache();
    Insert("/docs", MakeEntry("Report.TXT", false, 10, 1, true));
    // Same dir and name, other case and separators: one row, new values.
    CrvFolderCacheEntry changed = MakeEntry("report.txt", false, 99, 2, false);
    changed.modified.tm_year = 120;
    Insert("\\DOCS", changed);
    // The row keeps the directory and name spelled as first stored, while all its values take the
    // new ones.
    EXPECT_EQ(std::multiset<std::string>{"/docs|Report.TXT"}, AllKeys());
    bool found = false;
    CrvFolderCacheEntry entry;
    ASSERT_FALSE(cache.QueryEntry("/docs", "REPORT.txt", found, entry).IsFailure());
    ASSERT_TRUE(found);
    EXPECT_EQ(99, entry.fileSize);
    EXPECT_EQ(2u, entry.blockNumber);
    EXPECT_FALSE(entry.forceFullBackup);
    EXPECT_EQ(120, entry.modified.tm_year);
}

TEST_F(FolderCacheTest, UpdateOfMissingEntryFailsAndChangesNothing) {
    OpenCache();
    Insert("/docs", MakeEntry("a.txt", false, 10, 1, false));
    const CrvRetCode rc = cache.UpdateEntry("/docs", MakeEntry("b.txt", false, 5), true);
    ASSERT_TRUE(rc.IsFailure());
    // Updating an entry that does not exist fails with code 0x20006 rather than inserting it.
    EXPECT_EQ(0x20006u, rc.code);
    EXPECT_EQ("The object does not exist", rc.GetCodeText());
    EXPECT_EQ(std::multiset<std::string>{"/docs|a.txt"}, AllKeys());

    // A folder without a leading slash and a name in another case still find the row.
    ASSERT_FALSE(cache.UpdateEntry("docs", MakeEntry("A.TXT", false, 77), false).IsFailure());
    bool found = false;
    CrvFolderCacheEntry entry;
    ASSERT_FALSE(cache.QueryEntry("/docs", "a.txt", found, entry).IsFailure());
    EXPECT_EQ(77, entry.fileSize);
}

TEST_F(FolderCacheTest, DirectoriesAreNormalised) {
    struct Row {
        const char* given;
        bool convertBackslashes;
        bool lowerCaseNames;
        const char* stored; // as the row is kept
    };
    // Directories gain a leading slash, and an empty one becomes "/". Backslashes become slashes
    // only when convertBackslashes is set, and lowerCaseNames also lowers UTF-8 letters beyond
    // ASCII, as the É row shows.
    const Row rows[] = {
        {"/a/b", true, false, "/a/b"},   {"a/b", true, false, "/a/b"},
        {"\\a\\b", true, false, "/a/b"}, {"a\\b", true, false, "/a/b"},
        {"", true, false, "/"},          {"A\\B", true, true, "/a/b"},
        {"a\\b", false, false, "/a\\b"}, {"/\xC3\x89T\xC3\x89", true, true, "/\xC3\xA9t\xC3\xA9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        cache.convertBackslashes = row.convertBackslashes;
        cache.lowerCaseNames = row.lowerCaseNames;
        EXPECT_EQ(row.stored, cache.NormalizeDir(row.given));
        OpenCache();
        Insert(row.given, MakeEntry("F", false));
        bool found = false;
        CrvFolderCacheEntry entry;
        ASSERT_FALSE(cache.QueryEntry(row.stored, "F", found, entry).IsFailure());
        EXPECT_TRUE(found);
        // With lowerCaseNames the file name is stored in lower case too, so the key shows "f"
        // instead of "F".
        EXPECT_EQ(std::multiset<std::string>{std::string(row.stored) + "|" +
                                             (row.lowerCaseNames ? "f" : "F")},
                  AllKeys());
        // Deleting with the directory as given must reach the row stored under its normalised
        // form.
        ASSERT_FALSE(cache.DeleteEntry(row.given, "F", false).IsFailure());
        EXPECT_TRUE(AllKeys().empty());
        cache.Close();
    }
}

TEST_F(FolderCacheTest, DeleteDirEntriesRemovesExactlyTheFolder) {
    struct Row {
        const char* dir;
        std::multiset<std::string> removed;
    };
    // Removing /a also takes the folder's own row in its parent, everything below it, and /A/B,
    // which differs only in case. The look-alike folders must survive, since the match is literal.
    // An unknown folder removes nothing and still succeeds.
    const Row rows[] = {
        {"/a", {"/|a", "/a|f1", "/a|b", "/a/b|f2", "/a/b/c|f3", "/A/B|f16"}},
        {"a\\b", {"/a|b", "/a/b|f2", "/a/b/c|f3", "/A/B|f16"}},
        {"/a_b", {"/|a_b", "/a_b|f5", "/a_b/sub|f8"}},
        {"/50%[old]", {"/50%[old]|f9"}},
        {"/it's", {"/it's|f11", "/it's/in|f12"}},
        {"/q?", {"/q?|f14"}},
        {"/nothing", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dir);
        OpenCache();
        FillTree();
        std::multiset<std::string> expected = AllKeys();
        for (const std::string& key : row.removed) {
            // erase returning 1 shows that each expected key existed exactly once in the filled
            // tree.
            ASSERT_EQ(1u, expected.erase(key)) << key;
        }
        const CrvRetCode rc = cache.DeleteDirEntries(row.dir, /*force=*/false);
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
        EXPECT_EQ(expected, AllKeys());
        cache.Close();
        // The file is deleted, and DeleteFile returns 0 on success, so the next row opens an empty
        // database.
        ASSERT_TRUE(machine::DeleteFile(kCachePath) == 0);
    }
}

TEST_F(FolderCacheTest, DeleteOfTopLevelRemovesEverything) {
    OpenCache();
    FillTree();
    // The top-level folder removes every row, including rows whose folder has no entry of its own.
    ASSERT_FALSE(cache.DeleteDirEntries("/", /*force=*/true).IsFailure());
    EXPECT_TRUE(AllKeys().empty());
}

TEST_F(FolderCacheTest, SetForceFullBackupFlagsOnlyFiles) {
    struct Row {
        const char* dir;
        const char* name;
        std::set<std::string> flagged;
    };
    const std::set<std::string> allFiles = {
        "/a|f1",        "/a/b|f2",     "/a/b/c|f3",   "/ab|f4",       "/|top",       "/a_b|f5",
        "/aXb|f6",      "/aXb/sub|f7", "/a_b/sub|f8", "/50%[old]|f9", "/50%o/x|f10", "/it's|f11",
        "/it's/in|f12", "/its/in|f13", "/q?|f14",     "/qz/x|f15",    "/A/B|f16"};
    // A null folder, an empty folder (its name is then ignored) or "/" flags every file. A folder
    // without a name flags that folder and everything below it, case-insensitively. A name that is
    // a folder flags nothing, and an empty name counts as no name.
    const Row rows[] = {
        {nullptr, nullptr, allFiles},
        {"", "ignored without a dir", allFiles},
        {"/", nullptr, allFiles},
        {"/a", nullptr, {"/a|f1", "/a/b|f2", "/a/b/c|f3", "/A/B|f16"}},
        {"\\A", "F1", {"/a|f1"}},
        {"/a", "b", {}}, // a folder
        {"/a_b", nullptr, {"/a_b|f5", "/a_b/sub|f8"}},
        {"/50%[old]", nullptr, {"/50%[old]|f9"}},
        {"/it's", nullptr, {"/it's|f11", "/it's/in|f12"}},
        {"/q?", "", {"/q?|f14"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.dir ? row.dir : "(null)") + " " +
                     (row.name ? row.name : "(null)"));
        OpenCache();
        FillTree();
        const CrvRetCode rc = cache.SetForceFullBackup(row.dir, row.name);
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
        // Flagged collects every entry that carries the flag, and the expected sets contain only
        // files, so folder rows must stay unflagged.
        EXPECT_EQ(row.flagged, Flagged());
        cache.Close();
        ASSERT_TRUE(machine::DeleteFile(kCachePath) == 0);
    }
}

TEST_F(FolderCacheTest, QueryDirDeliversFolderAndBelow) {
    OpenCache();
    FillTree();
    struct Row {
        const char* dir;
        bool recursive;
        std::multiset<std::string> expected;
    };
    // Without recursion only the folder's direct entries come back; with it, everything below,
    // case-insensitively (/A/B too). A folder without a leading slash is normalised first.
    const Row rows[] = {
        {"/a", false, {"/a|f1", "/a|b"}},
        {"/a", true, {"/a|f1", "/a|b", "/a/b|f2", "/a/b/c|f3", "/A/B|f16"}},
        {"a_b", true, {"/a_b|f5", "/a_b/sub|f8"}},
        {"/it's", true, {"/it's|f11", "/it's/in|f12"}},
        {"/", false, {"/|a", "/|ab", "/|top", "/|a_b"}},
        {"/nothing", true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.dir) + (row.recursive ? " recursive" : ""));
        std::multiset<std::string> keys;
        const CrvRetCode rc = cache.QueryDir(row.dir, row.recursive, CollectKeys, &keys);
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
        EXPECT_EQ(row.expected, keys);
    }
    // The top level, recursively, is everything, each row once.
    std::multiset<std::string> keys;
    // The recursive top level must deliver each of the 21 rows exactly once, so overlapping folder
    // matches would show up as duplicates.
    ASSERT_FALSE(cache.QueryDir("/", true, CollectKeys, &keys).IsFailure());
    EXPECT_EQ(AllKeys(), keys);
}

TEST_F(FolderCacheTest, CallbacksCanStopAndTheirExceptionsAreContained) {
    OpenCache();
    FillTree();
    struct Stop {
        int64_t stopAfter;
        std::vector<int64_t> indexes;
    };
    // The callback records each index and returns false once it has seen stopAfter rows.
    auto stopping = [](void* data, const std::string&, const CrvFolderCacheEntry&, int64_t index) {
        auto* stop = static_cast<Stop*>(data);
        stop->indexes.push_back(index);
        return static_cast<int64_t>(stop->indexes.size()) < stop->stopAfter;
    };
    Stop stop{3, {}};
    ASSERT_FALSE(cache.QueryDir("/", true, stopping, &stop).IsFailure());
    // Indexes start at 0 and rise by one. With stopAfter 3 the third call returns false and no
    // fourth call follows.
    EXPECT_EQ((std::vector<int64_t>{0, 1, 2}), stop.indexes);

    stop = Stop{2, {}};
    int64_t count = 0;
    ASSERT_FALSE(cache.GetAllEntries(stopping, &stop, count).IsFailure());
    EXPECT_EQ((std::vector<int64_t>{0, 1}), stop.indexes);
    // When the callback stops the walk, count reports the rows that were delivered, here 2, rather
    // than the 21 in the table.
    EXPECT_EQ(2, count);

    auto throwing = [](void*, const std::string&, const CrvFolderCacheEntry&, int64_t) -> bool {
        throw std::runtime_error("callback failed");
    };
    // The runtime_error is not passed on. It becomes a failure whose message says "unknown
    // exception", whatever text the exception held.
    CrvRetCode rc = cache.QueryDir("/a", false, throwing, nullptr);
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ("Failed to get folder cache entries (unknown exception)", rc.message);
    rc = cache.GetAllEntries(throwing, nullptr, count);
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ("Failed to get all folder cache entries (unknown exception)", rc.message);

    // The cache is still usable.
    ASSERT_FALSE(cache.GetAllEntries(nullptr, nullptr, count).IsFailure());
    EXPECT_EQ(21, count);
}

// Rows are written straight into the table with NULLs, numbers stored as text, out-of-range flags
// and malformed dates, to show how the cache reads values it did not write.
TEST_F(FolderCacheTest, RowsWrittenByOthersAreParsed) {
    OpenCache();
    cache.Close();
    {
        RawDb raw(hostPath);
        raw.Exec("INSERT INTO Entries1 (Dir, Filename, IsDir, FileSize, ModifiedDT, BlockNumber, "
                 "ForceFullBackup) VALUES "
                 "('/', 'full', 0, 12, '2008-06-03 01:03:15.07', 5, 0),"
                 "('/', 'year8', 0, 1, '8-06-03 01:03:15.00', 1, 0),"
                 "('/', 'short', 0, 1, '2008-06-03 01:03', 1, 0),"
                 "('/', 'nulls', NULL, NULL, NULL, NULL, NULL),"
                 "('/', 'garbage', 0, 1, 'not a date at all!', 1, 0),"
                 "('/', 'odd', 2, '77', '12345-12-31 23:59:59.99', '4294967295', 5)");
    }
    OpenCache();
    struct Row {
        const char* name;
        bool isDir;
        int64_t fileSize;
        uint32_t blockNumber;
        bool force;
        int year, mon, mday, hour, min, sec; // tm fields
    };
    const Row rows[] = {
        {"full", false, 12, 5, false, 108, 5, 3, 1, 3, 15},
        // A date part shorter than "Y-MM-DD" padded to 8 characters does not read.
        {"year8", false, 1, 1, false, -1900, -1, 0, 1, 3, 15},
        {"short", false, 1, 1, false, -1900, -1, 0, 0, 0, 0},
        {"nulls", false, 0, 0, false, -1900, -1, 0, 0, 0, 0},
        {"garbage", false, 1, 1, false, -1900, -1, 0, 0, 0, 0},
        {"odd", true, 77, 0xFFFFFFFFu, true, 12345 - 1900, 11, 31, 23, 59, 59},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool found = false;
        CrvFolderCacheEntry entry;
        ASSERT_FALSE(cache.QueryEntry("/", row.name, found, entry).IsFailure());
        ASSERT_TRUE(found);
        EXPECT_EQ(row.isDir, entry.isDir);
        EXPECT_EQ(row.fileSize, entry.fileSize);
        EXPECT_EQ(row.blockNumber, entry.blockNumber);
        EXPECT_EQ(row.force, entry.forceFullBackup);
        const std::tm& m = entry.modified;
        EXPECT_EQ(std::make_tuple(row.year, row.mon, row.mday, row.hour, row.min, row.sec),
                  std::make_tuple(m.tm_year, m.tm_mon, m.tm_mday, m.tm_hour, m.tm_min, m.tm_sec));
    }
}

TEST_F(FolderCacheTest, CountWithoutCallback) {
    OpenCache();
    int64_t count = -1;
    ASSERT_FALSE(cache.GetAllEntries(nullptr, nullptr, count).IsFailure());
    // An empty table reports 0, overwriting the -1 given in.
    EXPECT_EQ(0, count);
    FillTree();
    ASSERT_FALSE(cache.GetAllEntries(nullptr, nullptr, count).IsFailure());
    EXPECT_EQ(21, count);
}

TEST_F(FolderCacheTest, AnalyzeAndVacuumKeepTheCacheOpen) {
    OpenCache();
    FillTree();
    // 2000 rows are inserted and then deleted, so the file holds free pages for the vacuum below
    // to reclaim.
    for (int i = 0; i < 2000; ++i) {
        Insert("/bulk", MakeEntry("file" + std::to_string(i), false, i));
    }
    ASSERT_FALSE(cache.DeleteDirEntries("/bulk", true).IsFailure());
    ASSERT_FALSE(cache.AnalyzeDatabase().IsFailure());
    {
        RawDb raw(hostPath); // the new transaction holds the database again
        // After AnalyzeDatabase the cache has begun a new transaction, so the raw connection is
        // locked out again.
        EXPECT_EQ(std::vector<std::string>{"error 5"}, raw.Rows("SELECT COUNT(*) FROM Entries1"));
    }
    int64_t pagesBefore = 0;
    {
        cache.Close();
        RawDb raw(hostPath);
        pagesBefore = std::stoll(raw.Rows("PRAGMA page_count").at(0));
        // AnalyzeDatabase leaves statistics for both indexes of Entries1.
        EXPECT_EQ(std::vector<std::string>{"2"},
                  raw.Rows("SELECT COUNT(DISTINCT idx) FROM sqlite_stat1 WHERE tbl='Entries1'"));
    }
    OpenCache();
    ASSERT_FALSE(cache.VacuumDatabase().IsFailure());
    Insert("/", MakeEntry("after", false));
    cache.Close();
    RawDb raw(hostPath);
    // The vacuum must shrink the file, and the insert after it shows the cache is still usable: 21
    // rows plus "after" make 22.
    EXPECT_LT(std::stoll(raw.Rows("PRAGMA page_count").at(0)), pagesBefore);
    EXPECT_EQ(std::vector<std::string>{"22"}, raw.Rows("SELECT COUNT(*) FROM Entries1"));
}

TEST_F(FolderCacheTest, OpenFailuresLeaveNothingOpen) {
    struct Row {
        const char* name;
        std::function<void(const std::string& hostPath)> prepare;
        const char* path;
        uint32_t systemError;
        std::string message;
    };
    const std::string path = kCachePath;
    // Three ways to fail Open: an existing file full of 'x' that is not a database, a folder path
    // that runs through a file, and a folder name containing '|'. Each row pins the system error
    // and the exact message. The last row uses the Windows error text for 123, because the failure
    // comes from creating the folder rather than from SQLite.
    const Row rows[] = {
        {"not a database",
         [](const std::string& host) { WriteHostFile(host, std::string(4096, 'x')); }, kCachePath,
         26,
         "Failed to create database schema in " + path +
             ": file is not a database: file is not a database [26]"},
        {"file in the way of a folder",
         [this](const std::string&) {
             WriteHostFile(driveC() + "/Windows/x.db", "a file, not a folder");
         },
         "C:\\Windows\\x.db\\y.db", 14,
         "Failed to open database C:\\Windows\\x.db\\y.db: unable to open database file [14]"},
        {"invalid name", [](const std::string&) {}, "C:\\bad|name\\c.db", 123,
         "Failed to create the folder of the folder cache database C:\\bad|name\\c.db: " +
             machine::WindowsErrorText(123)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The read-only attribute is cleared first so the earlier file can be deleted and each
        // row's prepare step starts from nothing.
        machine::SetFileAttributes(kCachePath, 0);
        machine::DeleteFile(kCachePath);
        row.prepare(hostPath);
        const CrvRetCode rc = cache.Open(row.path);
        ASSERT_TRUE(rc.IsFailure());
        EXPECT_FALSE(cache.IsOpen());
        EXPECT_EQ(0x30000u, rc.code);
        EXPECT_EQ(row.systemError, rc.systemError);
        EXPECT_EQ(row.message, rc.message);
        // After a failed Open the cache must still refuse work as not open.
        EXPECT_EQ("You must open the folder cache database first.",
                  cache.SetForceFullBackup(nullptr, nullptr).message);
    }
}

TEST_F(FolderCacheTest, ReadOnlyCacheCanBeReadButNotChanged) {
    OpenCache();
    FillTree();
    cache.Close();
    // The file is made read-only, and Open must still succeed and allow reads.
    ASSERT_EQ(0u, machine::SetFileAttributes(kCachePath, FILE_ATTRIBUTE_READONLY));
    OpenCache();
    const std::multiset<std::string> before = AllKeys();
    EXPECT_EQ(21u, before.size());

    const std::string readOnly = "attempt to write a readonly database";
    struct Row {
        const char* name;
        std::function<CrvRetCode()> run;
        std::string message;
    };
    // Every write fails with code 8. Insert names the SQLite text once, while the other operations
    // repeat it after their own prefix.
    const Row rows[] = {
        {"insert", [&] { return cache.InsertEntry("/", MakeEntry("new", false), true); },
         "Failed to insert folder cache entry: " + readOnly + " [8]"},
        {"update", [&] { return cache.UpdateEntry("/a", MakeEntry("f1", false), true); },
         "Failed to update folder cache entry: " + readOnly + ": " + readOnly + " [8]"},
        {"delete", [&] { return cache.DeleteEntry("/a", "f1", true); },
         "Failed to delete folder cache entry: " + readOnly + ": " + readOnly + " [8]"},
        {"delete folder", [&] { return cache.DeleteDirEntries("/a", true); },
         "Failed to delete folder cache entries for directory: " + readOnly + ": " + readOnly +
             " [8]"},
        {"full backup flag", [&] { return cache.SetForceFullBackup("/a", nullptr); },
         "Failed to set full backup flag for folder cache entries: " + readOnly + ": " + readOnly +
             " [8]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CrvRetCode rc = row.run();
        ASSERT_TRUE(rc.IsFailure());
        EXPECT_EQ(0x30000u, rc.code);
        EXPECT_EQ(8u, rc.systemError);
        EXPECT_EQ(row.message, rc.message);
    }
    // None of the refused writes may have changed a row.
    EXPECT_EQ(before, AllKeys());
}

TEST_F(FolderCacheTest, OpenFailsWhileAnotherProcessHoldsTheCache) {
    CrvFolderCacheSQlite first;
    ASSERT_FALSE(first.Open(kCachePath).IsFailure());
    // The second instance lives in the same process but still cannot open while the first holds
    // the file, and it fails with 5.
    const CrvRetCode rc = cache.Open(kCachePath); // waits the 4000 ms busy timeout
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(5u, rc.systemError);
    EXPECT_FALSE(cache.IsOpen());
    first.Close();
    // Once the first instance closes, opening succeeds.
    OpenCache();
}

TEST_F(FolderCacheTest, DamagedPagesFailQueries) {
    OpenCache();
    // 500 rows over 7 folders make the file span more than three pages, which the next step
    // asserts before damaging them.
    for (int i = 0; i < 500; ++i) {
        Insert("/dir" + std::to_string(i % 7), MakeEntry("file" + std::to_string(i), false, i));
    }
    cache.Close();
    {
        // Overwrite everything after the schema page.
        std::string bytes = ReadHostFile(hostPath);
        ASSERT_GT(bytes.size(), 3u * 4096);
        // Everything past the first 4096-byte page, which holds the schema, is overwritten with
        // one fixed byte.
        for (size_t i = 4096; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(0xA5);
        }
        WriteHostFile(hostPath, bytes);
    }
    const CrvRetCode opened = cache.Open(kCachePath);
    // Open still succeeds, since the first page is intact; only the query that reads damaged pages
    // fails, with 11 and the query prefix.
    ASSERT_FALSE(opened.IsFailure()) << opened.ToString();
    std::multiset<std::string> keys;
    const CrvRetCode rc = cache.QueryDir("/dir1", true, CollectKeys, &keys);
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(11u, rc.systemError);
    EXPECT_EQ(0u, rc.message.find("Failed to query for folder cache entries: ")) << rc.message;
}

TEST_F(FolderCacheTest, FailedStatementsNameTheirAction) {
    OpenCache();
    Insert("/", MakeEntry("exists", false));
    cache.Close();
    {
        RawDb raw(hostPath);
        // The triggers abort only the insert of "refused", but every update and every delete;
        // RAISE(ABORT) reports SQLite code 19.
        raw.Exec("CREATE TRIGGER no_new BEFORE INSERT ON Entries1 WHEN NEW.Filename='refused' "
                 "BEGIN SELECT RAISE(ABORT, 'insert refused'); END;"
                 "CREATE TRIGGER no_change BEFORE UPDATE ON Entries1 "
                 "BEGIN SELECT RAISE(ABORT, 'update refused'); END;"
                 "CREATE TRIGGER no_delete BEFORE DELETE ON Entries1 "
                 "BEGIN SELECT RAISE(ABORT, 'delete refused'); END;");
    }
    OpenCache();
    struct Row {
        const char* name;
        std::function<CrvRetCode()> run;
        std::string message;
    };
    const Row rows[] = {
        {"insert, not a collision",
         [&] { return cache.InsertEntry("/", MakeEntry("refused", false), true); },
         "Failed to insert folder cache entry: insert refused [19]"},
        {"insert turned update",
         [&] { return cache.InsertEntry("/", MakeEntry("EXISTS", false), true); },
         "Failed to insert a folder cache entry: Failed to update folder cache entry: update "
         "refused: update refused [19]"},
        {"update", [&] { return cache.UpdateEntry("/", MakeEntry("exists", false), true); },
         "Failed to update folder cache entry: update refused: update refused [19]"},
        {"delete", [&] { return cache.DeleteEntry("/", "exists", true); },
         "Failed to delete folder cache entry: delete refused: delete refused [19]"},
        {"delete folder", [&] { return cache.DeleteDirEntries("/", true); },
         "Failed to delete folder cache entries for directory: delete refused: delete refused "
         "[19]"},
        {"full backup flag", [&] { return cache.SetForceFullBackup(nullptr, nullptr); },
         "Failed to set full backup flag for folder cache entries: update refused: update "
         "refused [19]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CrvRetCode rc = row.run();
        ASSERT_TRUE(rc.IsFailure());
        EXPECT_EQ(0x30000u, rc.code);
        EXPECT_EQ(19u, rc.systemError);
        EXPECT_EQ(row.message, rc.message);
    }
    // Only the original row remains after all the refused statements.
    EXPECT_EQ(std::multiset<std::string>{"/|exists"}, AllKeys());
}

TEST_F(FolderCacheTest, NamesWithNulAreRefused) {
    OpenCache();
    FillTree();
    const std::multiset<std::string> before = AllKeys();
    // The string is built with an explicit length, so the NUL stays inside it. Every call that
    // gets such a folder or file name must fail with the same message and leave the table as it
    // was.
    const std::string withNul("/a\0/b", 5);
    bool found = false;
    CrvFolderCacheEntry entry;
    const CrvRetCode results[] = {
        cache.DeleteDirEntries(withNul, true),
        cache.DeleteEntry("/a", std::string("f1\0x", 4), true),
        cache.InsertEntry(withNul, MakeEntry("x", false), true),
        cache.UpdateEntry("/a", MakeEntry(std::string("f1\0", 3), false), true),
        cache.QueryEntry(withNul, "f1", found, entry),
        cache.QueryDir(withNul, true, CollectKeys, nullptr),
    };
    for (const CrvRetCode& rc : results) {
        ASSERT_TRUE(rc.IsFailure());
        EXPECT_EQ(0x30000u, rc.code);
        EXPECT_EQ("A folder cache directory or file name must not contain a null character.",
                  rc.message);
    }
    EXPECT_EQ(before, AllKeys());
}

// Runs `work` in a child process that ends without closing anything, as a crash would.
void RunAndCrash(const std::function<void()>& work) {
    // The child runs work and leaves through _exit, which skips destructors and atexit handlers,
    // so nothing the work opened is closed. The parent waits for it and requires a normal exit.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
}

TEST_F(FolderCacheTest, CommittedChangesSurviveACrash) {
    OpenCache();
    Insert("/", MakeEntry("file", false));
    cache.Close();
    constexpr int64_t kNever = int64_t{1} << 40; // nothing is committed by time alone
    struct Row {
        const char* name;
        int64_t commitIntervalMs;
        std::function<void(CrvFolderCacheSQlite&)> change;
        std::vector<std::string> expected; // Filename|ForceFullBackup after the crash
    };
    // The rows run in order on one file: the third row deletes the "new" entry that the second row
    // kept. commitIntervalMs -1 commits unforced changes at once, kNever never by time, and the
    // full backup flag persists even then.
    const Row rows[] = {
        {"unforced insert within the interval is lost",
         kNever,
         [](CrvFolderCacheSQlite& c) {
             c.InsertEntry("/", MakeEntry("new", false), /*force=*/false);
         },
         {"file|0"}},
        {"unforced insert after the interval is kept",
         -1,
         [](CrvFolderCacheSQlite& c) {
             c.InsertEntry("/", MakeEntry("new", false), /*force=*/false);
         },
         {"file|0", "new|0"}},
        {"forced delete is kept",
         kNever,
         [](CrvFolderCacheSQlite& c) { c.DeleteEntry("/", "new", /*force=*/true); },
         {"file|0"}},
        {"full backup flag is always kept",
         kNever,
         [](CrvFolderCacheSQlite& c) { c.SetForceFullBackup(nullptr, nullptr); },
         {"file|1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunAndCrash([&] {
            // Never destroyed: the process ends with the cache open.
            auto* child = new CrvFolderCacheSQlite;
            // The interval is set before Open, on an instance that is never destroyed, so only
            // what was committed reaches the file.
            child->TransactionManager().commitIntervalMs = row.commitIntervalMs;
            if (!child->Open(kCachePath).IsFailure()) {
                row.change(*child);
            }
        });
        // The child has exited, and its lock went with it, so the raw connection can read what was
        // committed.
        RawDb raw(hostPath);
        EXPECT_EQ(row.expected,
                  raw.Rows("SELECT Filename, ForceFullBackup FROM Entries1 ORDER BY Filename"));
    }
}

} // namespace
