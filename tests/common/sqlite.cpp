/*
 * Tests the SQLite helpers: opening a tuned database, formatted and scalar execution, Vacuum and
 * Analyze, the LIKE prefix condition, and the CrvSqliteTranMan transaction manager. Most tests use
 * in-memory databases. The tests that need a second connection or a journal on disk put files
 * under the fresh machine's root. TranManTest opens one file database per test, counts its commits
 * with a commit hook and hands the connection to a manager. Its tests then compare the manager's
 * inTransaction flag with what SQLite and another connection see. Some tests swap process-wide
 * hooks (tick source, VFS open call, trace callback) and put them back before checking results.
 */
#include "CorvaneStore/Common/Crv-sqlite.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "machine/winerror.h"
#include "platform/WbxTickCount.h"
#include "support/fresh_machine.h"

namespace {

// An open connection that closes itself.
struct Db {
    // Stays null when default-constructed; sqlite3_close on a null handle does nothing, so the
    // destructor needs no check.
    sqlite3* handle = nullptr;
    Db() = default;
    explicit Db(const std::string& path) {
        // EXPECT rather than ASSERT, since googletest's fatal assertions cannot be used in a
        // constructor.
        EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &handle));
    }
    ~Db() { sqlite3_close(handle); }
    // Copying is deleted so each handle is closed exactly once.
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
};

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    // A fatal failure here only returns from this helper; the calling test carries on with its
    // next line.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, &error)) << (error ? error : "");
}

std::string Scalar(sqlite3* db, const char* sql) {
    std::string value;
    // The SQL text doubles as the label, so a failure message names the statement; "<null>" is
    // what a NULL result reads as.
    const CrvRetCode rc = ExecScalar(db, sql, "<null>", sql, value);
    EXPECT_FALSE(rc.IsFailure()) << rc.ToString();
    return value;
}

// sqlite3_exec callback that flattens every column of every row into one list, so a two-column row
// adds two entries; returning 0 lets the statement run on.
int CollectRow(void* arg, int columns, char** values, char**) {
    auto* rows = static_cast<std::vector<std::string>*>(arg);
    for (int i = 0; i < columns; ++i) {
        rows->push_back(values[i] != nullptr ? values[i] : "<null>");
    }
    return 0;
}

class SqliteTest : public FreshMachineTest {
protected:
    // Every file-backed database lives under the fresh machine's root, so tests never share files.
    std::string DbPath(const char* name) const { return root() + "/" + name; }
};

// --- OpenDatabase --------------------------------------------------------------------------

TEST_F(SqliteTest, OpenDatabaseAppliesTuning) {
    struct Row {
        int busyTimeout;
        int pageSize;
        int cacheSize;
        const char* synchronous;
        const char* expectedSynchronous; // PRAGMA synchronous reads back as a number
    };
    const Row rows[] = {
        {4000, 4096, 1024, "OFF", "0"},
        {250, 8192, 77, "FULL", "2"},
        {0, 1024, 10, "NORMAL", "1"},
    };
    int index = 0;
    // Each row uses its own new file (tuning0.db, tuning1.db, ...), because page_size only takes
    // effect on a database that has no content yet.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.synchronous);
        const std::string path = DbPath(("tuning" + std::to_string(index++) + ".db").c_str());
        sqlite3* db = nullptr;
        const CrvRetCode rc =
            OpenDatabase(path, &db, row.busyTimeout, row.pageSize, row.cacheSize, row.synchronous);
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
        ASSERT_NE(nullptr, db);
        EXPECT_EQ(std::to_string(row.pageSize), Scalar(db, "PRAGMA page_size"));
        EXPECT_EQ(std::to_string(row.cacheSize), Scalar(db, "PRAGMA cache_size"));
        EXPECT_EQ(row.expectedSynchronous, Scalar(db, "PRAGMA synchronous"));
        EXPECT_EQ("2", Scalar(db, "PRAGMA temp_store")); // MEMORY
        EXPECT_EQ("UTF-8", Scalar(db, "PRAGMA encoding"));
        // A timeout of 0 is read back as "0", so even the zero row proves the value was set and
        // not left at a default.
        EXPECT_EQ(std::to_string(row.busyTimeout), Scalar(db, "PRAGMA busy_timeout"));
        sqlite3_close(db);
    }
}

TEST_F(SqliteTest, OpenDatabaseIgnoresRefusedPragma) {
    sqlite3* db = nullptr;
    // The synchronous text is not a valid level; the open still has to succeed with the other
    // settings in place.
    const CrvRetCode rc = OpenDatabase(DbPath("p.db"), &db, 100, 4096, 1024, "NOT A LEVEL;;");
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    ASSERT_NE(nullptr, db);
    EXPECT_EQ("4096", Scalar(db, "PRAGMA page_size"));
    sqlite3_close(db);
}

TEST_F(SqliteTest, OpenDatabaseFailureNamesThePath) {
    const std::string path = DbPath("missing-folder/x.db");
    // The pointer is set to a non-null value (its own address) so the check below proves
    // OpenDatabase writes nullptr on failure.
    sqlite3* db = reinterpret_cast<sqlite3*>(&db); // must be cleared
    const CrvRetCode rc = OpenDatabase(path, &db, 100, 4096, 1024, "OFF");
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(nullptr, db);
    EXPECT_EQ(0x30000u, rc.code);
    // systemError carries SQLite's result code, and the message ends with SQLite's error text and
    // that code in brackets.
    EXPECT_EQ(static_cast<uint32_t>(SQLITE_CANTOPEN), rc.systemError);
    EXPECT_EQ("Failed to open database " + path + ": unable to open database file [14]",
              rc.message);
    EXPECT_EQ("Crv:sqlite", rc.GetSourceFileName());
}

// --- ExecPrintf ----------------------------------------------------------------------------

TEST_F(SqliteTest, ExecPrintfQuotesText) {
    Db db(":memory:");
    Exec(db.handle, "CREATE TABLE t (v TEXT)");
    // Values with quotes, an injection attempt, format specifiers and non-ASCII bytes plus a
    // backslash: %q must double every quote and leave the rest as plain text.
    const char* values[] = {"plain", "it's", "''", "'); DROP TABLE t; --", "%q %s", "\xC3\xA4\\x"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        char* error = nullptr;
        ASSERT_EQ(SQLITE_OK, ExecPrintf(db.handle, nullptr, nullptr, &error,
                                        "INSERT INTO t VALUES ('%q')", value));
        std::vector<std::string> rows;
        ASSERT_EQ(SQLITE_OK, ExecPrintf(db.handle, CollectRow, &rows, &error,
                                        "SELECT v FROM t WHERE v = '%q'", value));
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ(value, rows[0]);
    }
    // Six values must give six rows, so no insert was lost and the table was never dropped.
    EXPECT_EQ(std::to_string(std::size(values)), Scalar(db.handle, "SELECT COUNT(*) FROM t"));
}

TEST_F(SqliteTest, ExecPrintfResults) {
    Db db(":memory:");
    char* error = nullptr;
    // A null connection gives SQLITE_ERROR without allocating an error message.
    EXPECT_EQ(SQLITE_ERROR, ExecPrintf(nullptr, nullptr, nullptr, &error, "SELECT 1"));
    EXPECT_EQ(nullptr, error);

    EXPECT_EQ(SQLITE_ERROR,
              ExecPrintf(db.handle, nullptr, nullptr, &error, "SELECT * FROM %s", "nope"));
    ASSERT_NE(nullptr, error);
    // The message is allocated by SQLite and must go back through sqlite3_free; error is reset so
    // the null check further down is meaningful.
    EXPECT_STREQ("no such table: nope", error);
    sqlite3_free(error);
    error = nullptr;

    // Formatting needs memory from SQLite's allocator; with none left the statement is never run.
    const sqlite3_int64 previous = sqlite3_hard_heap_limit64(1);
    const int rc = ExecPrintf(db.handle, nullptr, nullptr, &error, "SELECT %Q", "x");
    // The limit is restored before any check, so a failing expectation cannot leave later tests
    // without memory.
    sqlite3_hard_heap_limit64(previous);
    EXPECT_EQ(SQLITE_NOMEM, rc);
    EXPECT_EQ(nullptr, error);
}

// --- ExecScalar ----------------------------------------------------------------------------

TEST_F(SqliteTest, ExecScalarValues) {
    Db db(":memory:");
    // All rows share one table and run in order, so inserts from earlier rows are visible to later
    // ones.
    Exec(db.handle, "CREATE TABLE t (a, b)");
    struct Row {
        const char* before; // rows inserted first
        const char* statement;
        const char* expected;
    };
    // Worked order: count 0; a NULL value gives the default "dflt"; two columns give only the
    // first ("7"); no rows give "" rather than the default; the final count is 2.
    const Row rows[] = {
        {"", "SELECT COUNT(*) AS cnt FROM t", "0"},
        {"INSERT INTO t VALUES (NULL, 'x')", "SELECT a FROM t", "dflt"},
        {"", "SELECT b FROM t", "x"},
        {"INSERT INTO t VALUES (7, 'y')", "SELECT a, b FROM t WHERE a = 7", "7"},
        {"", "SELECT a FROM t WHERE 0", ""},
        {"", "SELECT COUNT(*) AS cnt FROM t", "2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.statement);
        if (*row.before != '\0') {
            Exec(db.handle, row.before);
        }
        // Preset to "stale" so each row proves the output is overwritten, even when the query
        // returns no rows.
        std::string value = "stale";
        const CrvRetCode rc = ExecScalar(db.handle, row.statement, "dflt", "label", value);
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
        EXPECT_EQ(row.expected, value);
    }
}

TEST_F(SqliteTest, ExecScalarFailures) {
    std::string value;
    CrvRetCode rc = ExecScalar(nullptr, "SELECT 1", "0", "label", value);
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(0x30000u, rc.code);
    // A missing connection is reported with systemError 0, because no SQLite call was made.
    EXPECT_EQ(0u, rc.systemError);
    EXPECT_EQ("The sqlite database must be open.", rc.message);

    Db db(":memory:");
    rc = ExecScalar(db.handle, "SELECT x FROM nope", "0", "count things", value);
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(0x30000u, rc.code);
    // The label appears in brackets, and SQLite's error text appears twice before the code.
    EXPECT_EQ(1u, rc.systemError);
    EXPECT_EQ("Failed to execute scalar SQL statement [count things]: no such table: nope: "
              "no such table: nope [1]",
              rc.message);
}

// --- Vacuum / Analyze ----------------------------------------------------------------------

TEST_F(SqliteTest, VacuumAndAnalyze) {
    struct Row {
        // Vacuum and Analyze share one signature; a null failureMessage skips the in-transaction
        // case for that function.
        CrvRetCode (*run)(sqlite3*);
        const char* notOpenMessage;
        const char* failureMessage;
    };
    const Row rows[] = {
        {Vacuum, "You must open the sqlite database before vacuuming.",
         "Failed to vacuum database : cannot VACUUM from within a transaction: cannot VACUUM "
         "from within a transaction [1]"},
        {Analyze, "You must open the sqlite database before analyzing.", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.notOpenMessage);
        CrvRetCode rc = row.run(nullptr);
        ASSERT_TRUE(rc.IsFailure());
        EXPECT_EQ(0u, rc.systemError);
        EXPECT_EQ(row.notOpenMessage, rc.message);

        Db db(":memory:");
        Exec(db.handle, "CREATE TABLE t (a); CREATE INDEX t_a ON t (a); INSERT INTO t VALUES (1)");
        rc = row.run(db.handle);
        EXPECT_FALSE(rc.IsFailure()) << rc.ToString();

        if (row.failureMessage != nullptr) {
            // VACUUM is refused inside a transaction, which gives a dependable failure; the
            // ROLLBACK ends that transaction.
            Exec(db.handle, "BEGIN");
            rc = row.run(db.handle);
            ASSERT_TRUE(rc.IsFailure());
            EXPECT_EQ(1u, rc.systemError);
            EXPECT_EQ(row.failureMessage, rc.message);
            Exec(db.handle, "ROLLBACK");
        }
    }
    // ANALYZE leaves its statistics behind.
    Db db(":memory:");
    Exec(db.handle, "CREATE TABLE t (a); CREATE INDEX t_a ON t (a); INSERT INTO t VALUES (1)");
    ASSERT_FALSE(Analyze(db.handle).IsFailure());
    // Analyze must write a row for index t_a into sqlite_stat1.
    EXPECT_EQ("1", Scalar(db.handle, "SELECT COUNT(*) FROM sqlite_stat1 WHERE idx = 't_a'"));
}

// --- BuildPrefixCondition ------------------------------------------------------------------

TEST_F(SqliteTest, PrefixConditionMatchesExactlyIgnoringAsciiCase) {
    Db db(":memory:");
    // The NOCASE column makes equality and ordering fold ASCII case, which the condition must
    // match.
    Exec(db.handle, "CREATE TABLE e (Dir VARCHAR COLLATE NOCASE)");
    // The texts hold LIKE wildcards, GLOB characters, quotes and the backslash, each next to a
    // near miss that would match if a character leaked through as a pattern, e.g. "/aXb/x" against
    // "/a_b/".
    const char* dirs[] = {
        "/a_b/x",    "/aXb/x",    "/A_B/y",   "/a_bc",       "/50%[old]/x", "/50%o/x",
        "/50%[OLD]", "/50%[old]", "/a%*b/x",  "/a%*B/x",     "/aZZ*b/x",    "/a%XXb/x",
        "/it's/x",   "/its/x",    "/it''s/x", "/q?/z",       "/qa/z",       "/r[ab]/z",
        "/ra/z",     "/b\\s/x",   "/bXs/x",   "/\xC3\x84/x", "/\xC3\xA4/x", "/c*/x",
        "/cd/x",     "/d%/x",     "/dd/x",    "/%/x",        "/_/x",        "/x/x",
    };
    for (const char* dir : dirs) {
        char* error = nullptr;
        ASSERT_EQ(SQLITE_OK, ExecPrintf(db.handle, nullptr, nullptr, &error,
                                        "INSERT INTO e VALUES ('%q')", dir));
    }
    struct Row {
        const char* prefix;
        std::set<std::string> expected;
    };
    const Row rows[] = {
        {"/a_b/", {"/a_b/x", "/A_B/y"}},
        {"/a_b", {"/a_b/x", "/A_B/y", "/a_bc"}},
        {"/50%[old]/", {"/50%[old]/x"}},
        {"/50%[old]", {"/50%[old]/x", "/50%[OLD]", "/50%[old]"}},
        {"/a%*b/", {"/a%*b/x", "/a%*B/x"}},
        {"/it's/", {"/it's/x"}},
        {"/it''s/", {"/it''s/x"}},
        {"/q?/", {"/q?/z"}},
        {"/r[ab]/", {"/r[ab]/z"}},
        {"/b\\s/", {"/b\\s/x"}},
        {"/\xC3\x84/", {"/\xC3\x84/x"}}, // only ASCII letters fold, as in NOCASE
        {"/c*/", {"/c*/x"}},
        {"/d%/", {"/d%/x"}},
        {"/%/", {"/%/x"}},
        {"/_/", {"/_/x"}},
        {"/nothing/", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.prefix);
        const std::string condition = BuildPrefixCondition("Dir", row.prefix);
        std::vector<std::string> found;
        char* error = nullptr;
        ASSERT_EQ(SQLITE_OK, ExecPrintf(db.handle, CollectRow, &found, &error,
                                        "SELECT Dir FROM e WHERE %s", condition.c_str()))
            << condition << ": " << (error ? error : "");
        // Compared as sets so row order does not matter.
        EXPECT_EQ(row.expected, std::set<std::string>(found.begin(), found.end())) << condition;
    }
}

// Every value, whatever pattern or quote characters it holds, selects exactly the texts that
// start with it when ASCII letters are folded.
TEST_F(SqliteTest, PrefixConditionAgreesWithPlainPrefixTest) {
    Db db(":memory:");
    // A fixed seed keeps the 300 rounds reproducible.
    std::mt19937 random(20261212);
    // Pieces cover wildcards, the escape character, single and doubled quotes, ASCII letters in
    // both cases and two-byte UTF-8 letters.
    const std::vector<std::string> pieces = {"a", "A", "b",  "_",        "%",       "*",
                                             "?", "[", "]",  "'",        "\\",      "/",
                                             " ", "x", "''", "\xC3\xA9", "\xC3\x89"};
    auto make = [&](size_t maxPieces) {
        std::string text;
        for (size_t n = random() % (maxPieces + 1); n > 0; --n) {
            text += pieces[random() % pieces.size()];
        }
        return text;
    };
    auto fold = [](std::string text) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return text;
    };
    int checked = 0;
    for (int round = 0; round < 300; ++round) {
        const std::string value = make(4);
        const std::string condition = BuildPrefixCondition("d", value);
        // Candidates: the value itself, its folded form, an extension, unrelated text, and text
        // with the value after a prefix, which must fail unless that prefix is empty.
        std::vector<std::string> candidates = {value, fold(value), value + make(3), make(6),
                                               make(2) + value};
        for (std::string& candidate : candidates) {
            if (random() % 2 == 0 && !candidate.empty()) {
                candidate.pop_back(); // may cut a two-byte letter: any bytes must work
            }
        }
        for (const std::string& candidate : candidates) {
            SCOPED_TRACE("value [" + value + "] text [" + candidate + "]");
            // The condition is applied to a one-row subquery whose column d is the candidate, so
            // the SELECT yields 1 or 0.
            char* text = sqlite3_mprintf("SELECT %s FROM (SELECT '%q' AS d)", condition.c_str(),
                                         candidate.c_str());
            std::string result;
            const CrvRetCode rc = ExecScalar(db.handle, text, "NULL", "prefix", result);
            sqlite3_free(text);
            ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
            // Independent reference: fold ASCII case and compare the first value.size() bytes.
            // E.g. value "A_" and text "a_x" give "1"; text "ab" gives "0"; text shorter than the
            // value never matches.
            const bool expected = fold(candidate).compare(0, value.size(), fold(value)) == 0;
            EXPECT_EQ(expected ? "1" : "0", result);
            ++checked;
        }
    }
    // 300 rounds times 5 candidates; the count proves no candidate was skipped.
    EXPECT_EQ(1500, checked);
}

TEST_F(SqliteTest, PrefixConditionDoublesQuotes) {
    // The quote in the value is doubled inside the literal, and the SQL escape character is one
    // backslash.
    EXPECT_EQ("Dir LIKE 'it''s%' ESCAPE '\\'", BuildPrefixCondition("Dir", "it's"));
}

// The LIKE condition must still let the planner use the NOCASE index, even with wildcard and quote
// characters in the prefix.
TEST_F(SqliteTest, PrefixConditionKeepsNocaseIndexUsable) {
    Db db(":memory:");
    Exec(db.handle, "CREATE TABLE e (Dir VARCHAR COLLATE NOCASE, IsDir INTEGER);"
                    "CREATE INDEX e_dir ON e (Dir)");
    const char* prefixes[] = {"/a/", "/a_b%[c]*?/", "/it's/"};
    for (const char* prefix : prefixes) {
        SCOPED_TRACE(prefix);
        std::vector<std::string> plan;
        char* error = nullptr;
        ASSERT_EQ(SQLITE_OK, ExecPrintf(db.handle, CollectRow, &plan, &error,
                                        "EXPLAIN QUERY PLAN UPDATE e SET IsDir=1 WHERE %s",
                                        BuildPrefixCondition("Dir", prefix).c_str()));
        std::string text;
        for (const std::string& cell : plan) {
            text += cell + " ";
        }
        // The query plan rows are joined into one string so the index name can be found in any
        // column.
        EXPECT_NE(std::string::npos, text.find("USING INDEX e_dir")) << text;
    }
}

// --- CrvSqliteTranMan ----------------------------------------------------------------------

class TranManTest : public SqliteTest {
protected:
    void SetUp() override {
        SqliteTest::SetUp();
        path = DbPath("tran.db");
        ASSERT_FALSE(OpenDatabase(path, &db, 100, 4096, 1024, "OFF").IsFailure());
        // The table is created before the commit hook is installed, so its autocommit is not
        // counted.
        Exec(db, "CREATE TABLE t (a)");
        // The hook fires on every commit, including autocommit statements run outside a
        // transaction.
        sqlite3_commit_hook(db, CountCommit, &commits);
        manager.database = db;
    }
    void TearDown() override {
        // The manager is given the connection but TearDown is what closes it.
        sqlite3_close(db);
        SqliteTest::TearDown();
    }
    // Returning 0 lets the commit go ahead; a nonzero return would turn it into a rollback.
    static int CountCommit(void* counter) {
        ++*static_cast<int*>(counter);
        return 0;
    }
    // Rows visible to another connection.
    std::string OtherConnectionCount() {
        Db other(path);
        // With no busy wait, a locked database gives "error 5" (SQLITE_BUSY) at once instead of
        // blocking.
        sqlite3_busy_timeout(other.handle, 0);
        std::string value;
        const CrvRetCode rc =
            ExecScalar(other.handle, "SELECT COUNT(*) FROM t", "0", "count", value);
        return rc.IsFailure() ? "error " + std::to_string(rc.systemError) : value;
    }

    std::string path;
    sqlite3* db = nullptr;
    // Number of commits seen by the hook; tests reset it where they count per row.
    int commits = 0;
    CrvSqliteTranMan manager;
};

TEST_F(TranManTest, NotOpen) {
    CrvSqliteTranMan unattached;
    // Defaults: a 1500 ms commit interval, automatic begin on, and no transaction.
    EXPECT_EQ(1500, unattached.commitIntervalMs);
    EXPECT_TRUE(unattached.autoBegin);
    EXPECT_FALSE(unattached.inTransaction);
    for (const CrvRetCode& rc :
         {unattached.Begin(), unattached.End(true), unattached.Checkpoint(false, true)}) {
        ASSERT_TRUE(rc.IsFailure());
        EXPECT_EQ(0x30000u, rc.code);
        EXPECT_EQ(0u, rc.systemError);
        EXPECT_EQ("You must open the folder cache database first.", rc.message);
    }
}

TEST_F(TranManTest, BeginHoldsTheDatabaseExclusively) {
    ASSERT_FALSE(manager.Begin().IsFailure());
    EXPECT_TRUE(manager.inTransaction);
    Exec(db, "INSERT INTO t VALUES (1)");
    // Begin's lock also keeps another connection from reading, not just from writing.
    EXPECT_EQ("error 5", OtherConnectionCount());

    ASSERT_FALSE(manager.End(/*commit=*/true).IsFailure());
    EXPECT_FALSE(manager.inTransaction);
    EXPECT_EQ("1", OtherConnectionCount());

    ASSERT_FALSE(manager.Begin().IsFailure());
    Exec(db, "INSERT INTO t VALUES (2)");
    ASSERT_FALSE(manager.End(/*commit=*/false).IsFailure());
    EXPECT_EQ("1", OtherConnectionCount());
    // Only the first transaction committed; the rollback does not fire the commit hook.
    EXPECT_EQ(1, commits);
}

TEST_F(TranManTest, EndFailureKeepsTransactionFlag) {
    // The flag is cleared only when End succeeds, so a failed COMMIT leaves it set.
    manager.inTransaction = true; // believed open, but SQLite has none
    const CrvRetCode rc = manager.End(/*commit=*/true);
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(1u, rc.systemError);
    EXPECT_EQ(
        "Failed to end transaction: cannot commit - no transaction is active: cannot commit - "
        "no transaction is active [1]",
        rc.message);
    EXPECT_TRUE(manager.inTransaction);
}

TEST_F(TranManTest, CheckpointCommitsInBatches) {
    struct Row {
        const char* name;
        bool force;
        bool beginNew;
        bool autoBegin;
        int64_t sinceLastCommitMs;
        int expectedCommits;
        bool expectedInTransaction;
    };
    // The interval test is strict: 1500 ms since the last commit is not enough, 60000 ms is.
    // beginNew=false or autoBegin=false leaves no transaction open after the commit.
    const Row rows[] = {
        {"recent, not forced", false, true, true, 0, 0, true},
        {"interval not yet passed", false, true, true, 1500, 0, true},
        {"interval passed", false, true, true, 60000, 1, true},
        {"forced", true, true, true, 0, 1, true},
        {"forced, no new transaction", true, false, true, 0, 1, false},
        {"forced, auto begin off", true, true, false, 0, 1, false},
        {"interval passed, no new transaction", false, false, true, 60000, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(manager.Begin().IsFailure());
        Exec(db, "INSERT INTO t VALUES (1)");
        commits = 0;
        manager.autoBegin = row.autoBegin;
        // A new manager's tick is "now". The recent rows would only commit if this test
        // stalled for the whole interval.
        const int64_t callTime = CrvSqliteTranMan().lastCommitTick;
        // Moving the last commit into the past makes the elapsed time sinceLastCommitMs, e.g.
        // 60000 ms for the interval rows.
        manager.lastCommitTick = callTime - row.sinceLastCommitMs;
        ASSERT_FALSE(manager.Checkpoint(row.force, row.beginNew).IsFailure());
        EXPECT_EQ(row.expectedCommits, commits);
        EXPECT_EQ(row.expectedInTransaction, manager.inTransaction);
        // sqlite3_get_autocommit returns 0 while a transaction is open, so the flag is checked
        // against SQLite's own state.
        EXPECT_EQ(row.expectedInTransaction, sqlite3_get_autocommit(db) == 0);
        if (row.expectedCommits > 0) {
            // A commit restamps lastCommitTick to the current time; without one it keeps the value
            // set above.
            EXPECT_GE(manager.lastCommitTick, callTime);
        } else {
            EXPECT_EQ(callTime - row.sinceLastCommitMs, manager.lastCommitTick);
        }
        if (manager.inTransaction) {
            // Ends any transaction left open so the next row's Begin is not nested.
            ASSERT_FALSE(manager.End(/*commit=*/true).IsFailure());
        }
        manager.autoBegin = true;
    }
}

TEST_F(TranManTest, CheckpointTwiceWithinIntervalCommitsOnce) {
    // No transaction is open yet, so Checkpoint begins one and does not commit.
    ASSERT_FALSE(manager.Checkpoint(false, true).IsFailure()); // opens the first transaction
    EXPECT_TRUE(manager.inTransaction);
    manager.lastCommitTick -= 60000;
    Exec(db, "INSERT INTO t VALUES (1)");
    // 60000 ms have passed, so this call commits and begins again, restamping lastCommitTick; the
    // next call falls within the interval.
    ASSERT_FALSE(manager.Checkpoint(false, true).IsFailure());
    Exec(db, "INSERT INTO t VALUES (2)");
    ASSERT_FALSE(manager.Checkpoint(false, true).IsFailure());
    EXPECT_EQ(1, commits);
    EXPECT_TRUE(manager.inTransaction);
    // Forced with beginNew false: commits the second insert and leaves no transaction open.
    ASSERT_FALSE(manager.Checkpoint(true, false).IsFailure());
    EXPECT_EQ(2, commits);
    EXPECT_EQ("2", OtherConnectionCount());
}

// A tick source the test moves by hand; it only ever goes forward so the 64-bit tick count
// never sees a wrap.
std::atomic<uint32_t> g_ticks{0};
// Installed with WbxSetTickSourceForTesting so the test alone decides how far time moves.
uint32_t HandTicks() {
    return g_ticks.load();
}

TEST_F(TranManTest, CheckpointMeasuresTheIntervalOnTheTickCount) {
    // Starting one above the low 32 bits of the real count keeps the switch to the hand source a
    // forward step.
    g_ticks = static_cast<uint32_t>(WbxGetTickCount64()) + 1;
    WbxSetTickSourceForTesting(HandTicks);
    const uint32_t start = g_ticks;
    CrvSqliteTranMan timed;
    timed.database = db;
    // The manager stamps lastCommitTick when it is built.
    EXPECT_EQ(static_cast<uint32_t>(timed.lastCommitTick), start) << "tick at construction";
    ASSERT_FALSE(timed.Checkpoint(false, true).IsFailure());
    struct Row {
        uint32_t advanceMs; // ticks passed since the start
        int commits;        // commits so far
    };
    // Commits happen only once more than 1500 ms have passed since the last one.
    const Row rows[] = {{0, 0}, {1500, 0}, {1501, 1}, {2000, 1}, {3001, 1}, {3002, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.advanceMs);
        g_ticks = start + row.advanceMs;
        Exec(db, "INSERT INTO t VALUES (1)");
        ASSERT_FALSE(timed.Checkpoint(false, true).IsFailure());
        EXPECT_EQ(row.commits, commits);
        EXPECT_TRUE(timed.inTransaction);
    }
    EXPECT_EQ(static_cast<uint32_t>(timed.lastCommitTick), start + 3002);
    ASSERT_FALSE(timed.End(true).IsFailure());
    // The machine's ticks are behind the hand's; the tick count takes that for a wrap, which
    // only moves later ticks forward.
    WbxSetTickSourceForTesting(nullptr);
}

TEST_F(TranManTest, CheckpointReturnsCommitFailure) {
    manager.inTransaction = true; // SQLite has no transaction: COMMIT fails
    // Forced Checkpoint reports the failed COMMIT with End's message and, like End, keeps the flag
    // set.
    const CrvRetCode rc = manager.Checkpoint(/*force=*/true, /*beginNew=*/true);
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(
        "Failed to end transaction: cannot commit - no transaction is active: cannot commit - "
        "no transaction is active [1]",
        rc.message);
    EXPECT_TRUE(manager.inTransaction);
}

// Counts statements started on a connection: here, the BEGIN attempts.
int g_attempts = 0;
// SQLITE_TRACE_STMT fires as each statement starts; the callback is installed only around Begin,
// so it counts BEGIN attempts.
int CountStatements(unsigned, void*, void*, void*) {
    ++g_attempts;
    return 0;
}

// Stands in for the unix VFS's open(): rollback journals cannot be opened (EACCES) until the
// connection has made `g_openableFromAttempt` attempts, as when another program holds a crashed
// run's journal for a moment.
int g_openableFromAttempt = 0;
// Replacement for the VFS's open(); during attempt k a journal open fails while k <
// g_openableFromAttempt. E.g. with 3, attempts 1 and 2 fail and attempt 3 succeeds.
int RefusingOpen(const char* path, int flags, int mode) {
    const size_t length = std::strlen(path);
    // The length check keeps the suffix comparison inside the string; "-journal" is 8 characters.
    if (length > 8 && std::strcmp(path + length - 8, "-journal") == 0 &&
        g_attempts < g_openableFromAttempt) {
        // Sets errno and returns -1, as a refused open() does.
        errno = EACCES;
        return -1;
    }
    return open(path, flags, mode);
}

TEST_F(TranManTest, BeginRetriesOnlyWhileJournalCannotBeOpened) {
    struct Row {
        int openableFromAttempt;
        int expectedAttempts;
        bool expectSuccess;
    };
    // Begin retries at most five times: needing a sixth attempt means failure after five.
    const Row rows[] = {
        {1, 1, true},
        {3, 3, true},
        {5, 5, true},
        {6, 5, false},
    };
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    // Replacing the "open" system call needs a VFS that supports xSetSystemCall.
    ASSERT_NE(nullptr, vfs->xSetSystemCall);
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.openableFromAttempt);
        const std::string rowPath = DbPath(("retry" + std::to_string(index++) + ".db").c_str());
        Db conn(rowPath);
        Exec(conn.handle, "CREATE TABLE t (a); INSERT INTO t VALUES (1)");
        // A leftover journal with content counts as hot: it must be opened before any lock.
        WriteHostFile(rowPath + "-journal", std::string(512, 'x'));

        // Counters are reset per row, since the tracer and the open hook read them.
        g_attempts = 0;
        g_openableFromAttempt = row.openableFromAttempt;
        sqlite3_trace_v2(conn.handle, SQLITE_TRACE_STMT, CountStatements, nullptr);
        ASSERT_EQ(SQLITE_OK, vfs->xSetSystemCall(
                                 vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(RefusingOpen)));
        CrvSqliteTranMan rowManager;
        rowManager.database = conn.handle;
        const CrvRetCode rc = rowManager.Begin();
        // A null pointer restores the default open; the hooks are removed before any check so
        // later rows and tests see normal behaviour.
        vfs->xSetSystemCall(vfs, "open", nullptr);
        sqlite3_trace_v2(conn.handle, 0, nullptr, nullptr);

        EXPECT_EQ(row.expectedAttempts, g_attempts);
        EXPECT_EQ(row.expectSuccess, !rc.IsFailure()) << rc.ToString();
        EXPECT_EQ(row.expectSuccess, rowManager.inTransaction);
        if (row.expectSuccess) {
            EXPECT_FALSE(rowManager.End(/*commit=*/true).IsFailure());
            EXPECT_EQ("1", Scalar(conn.handle, "SELECT COUNT(*) FROM t"));
        } else {
            EXPECT_EQ(static_cast<uint32_t>(SQLITE_CANTOPEN), rc.systemError);
            // The message appends a Windows-style error text to SQLite's, derived from the refused
            // open.
            EXPECT_EQ("Failed to begin transaction in folder cache database: unable to open "
                      "database file [14]: " +
                          machine::WindowsErrorText(5),
                      rc.message);
        }
    }
}

TEST_F(TranManTest, BeginFailsAtOnceWhenBusy) {
    Db other(path);
    // Another connection holds an exclusive lock for the whole test step.
    Exec(other.handle, "BEGIN EXCLUSIVE TRANSACTION");
    g_attempts = 0;
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, CountStatements, nullptr);
    const CrvRetCode rc = manager.Begin();
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    ASSERT_TRUE(rc.IsFailure());
    // A busy database is not retried: there is one BEGIN attempt despite the retry loop for
    // journals.
    EXPECT_EQ(1, g_attempts);
    EXPECT_EQ(static_cast<uint32_t>(SQLITE_BUSY), rc.systemError);
    EXPECT_EQ("Failed to begin transaction in folder cache database: database is locked [5]",
              rc.message);
    EXPECT_FALSE(manager.inTransaction);
    Exec(other.handle, "ROLLBACK");
    // Once the other connection lets go, the same manager can begin.
    EXPECT_FALSE(manager.Begin().IsFailure());
}

// SQLite has no nested transactions: a Begin inside an open one fails and leaves the outer one
// open, and whichever End comes first decides for everything written since the outer Begin.
TEST_F(TranManTest, NestedTransactionInnerFailureRollsBackAsOne) {
    enum class Step { kInnerRollback, kInnerCommit, kNone };
    struct Row {
        const char* what;
        Step inner; // how the failed inner part ends
        bool outerCommit;
        const char* rowsKept; // visible to another connection afterwards
        bool outerEndFails;   // the inner End already ended the one transaction
    };
    const Row rows[] = {
        {"inner part rolled back, outer commits", Step::kInnerRollback, true, "0", true},
        {"inner part rolled back, outer rolls back", Step::kInnerRollback, false, "0", true},
        {"inner part left to the outer commit", Step::kNone, true, "2", false},
        {"inner part left to the outer rollback", Step::kNone, false, "0", false},
        {"inner part committed, outer rolls back", Step::kInnerCommit, false, "2", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Runs in autocommit mode, so each row starts with an empty table.
        Exec(db, "DELETE FROM t");
        ASSERT_FALSE(manager.Begin().IsFailure());
        Exec(db, "INSERT INTO t VALUES (1)");

        const CrvRetCode inner = manager.Begin();
        // The inner Begin fails with SQLITE_ERROR and the outer transaction stays open.
        ASSERT_TRUE(inner.IsFailure());
        EXPECT_EQ(static_cast<uint32_t>(SQLITE_ERROR), inner.systemError);
        EXPECT_EQ("Failed to begin transaction in folder cache database: cannot start a "
                  "transaction within a transaction [1]",
                  inner.message);
        EXPECT_TRUE(manager.inTransaction); // the outer one is still open
        Exec(db, "INSERT INTO t VALUES (2)");
        if (row.inner != Step::kNone) {
            // The inner End ends the only transaction. E.g. an inner commit makes both inserts
            // permanent, so a later outer rollback keeps "2".
            EXPECT_FALSE(manager.End(/*commit=*/row.inner == Step::kInnerCommit).IsFailure());
            EXPECT_FALSE(manager.inTransaction);
        }
        const CrvRetCode outer = manager.End(row.outerCommit);
        EXPECT_EQ(row.outerEndFails, outer.IsFailure()) << outer.ToString();
        // A failed End keeps the flag set, so it is cleared by hand before the next row's Begin.
        manager.inTransaction = false;
        EXPECT_EQ(row.rowsKept, OtherConnectionCount());
    }
}

} // namespace
