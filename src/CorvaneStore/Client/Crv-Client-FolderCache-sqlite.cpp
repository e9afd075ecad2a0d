/*
 * Implements the SQLite folder cache declared in the header. Open creates the parent folders, the
 * Entries1 schema and a prepared insert statement, then hands the connection to m_tranMan, which
 * keeps a transaction open; each write ends with a Checkpoint on it. Every entry operation first
 * refuses a closed database and names that hold a NUL, then normalises Dir and Filename the same
 * way, so lookups, updates and deletes address the rows that inserts wrote. Reads go through
 * sqlite3_exec with DeliverRow, which parses each text row into a CrvFolderCacheEntry and either
 * fills one entry or feeds the caller's callback. Close and every failed step of Open finalize the
 * statements and close the connection.
 */
#include "CorvaneStore/Client/Crv-Client-FolderCache-sqlite.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CorvaneStore/Common/Crv-DateTime.h"
#include "platform/WbxText.h"
#include "platform/WbxFileSystem.h"

#include "machine/system.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

namespace {

constexpr uint32_t kClientError = CrvRetCode::kGenericClientError;
// Returned by each operation that finds m_database null, that is, before Open or after Close.
constexpr char kNotOpenMessage[] = "You must open the folder cache database first.";
// The column order here fixes the value indexes 0 to 6 that ParseRow reads, and DeliverRow refuses
// rows with fewer than 7 columns.
constexpr char kSelectColumns[] =
    "SELECT Dir,Filename,IsDir,FileSize,ModifiedDT,BlockNumber,ForceFullBackup FROM Entries1";

// Run in order by Open on every open, so IF NOT EXISTS keeps an existing database intact. Dir and
// Filename use NOCASE, and Entries1_pk takes that collation, so "/A" plus "x" collides with "/a"
// plus "x" on insert.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS Entries1 (ID INTEGER PRIMARY KEY, Dir VARCHAR COLLATE NOCASE, "
    "Filename VARCHAR COLLATE NOCASE, IsDir INTEGER, FileSize INTEGER, ModifiedDT CHAR, "
    "BlockNumber INTEGER, Fingerprint1 INTEGER DEFAULT 0, Fingerprint2 INTEGER DEFAULT 0, "
    "ForceFullBackup INTEGER DEFAULT 0)",
    "CREATE UNIQUE INDEX IF NOT EXISTS Entries1_pk ON Entries1 (Dir,Filename)",
    "CREATE INDEX IF NOT EXISTS Entries1_idx1 ON Entries1 (Dir)",
};

// Parameters 1 to 7 are bound by InsertEntry in this order; both fingerprints are written as 0.
constexpr char kInsertSql[] =
    "INSERT INTO Entries1 (Dir, Filename, IsDir, FileSize, ModifiedDT, BlockNumber, "
    "ForceFullBackup, Fingerprint1, Fingerprint2) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0)";
constexpr char kUpdateSql[] =
    "UPDATE Entries1 SET IsDir=?, FileSize=?, ModifiedDT=?, BlockNumber=?, ForceFullBackup=?, "
    "Fingerprint1=0, Fingerprint2=0 WHERE Dir=? AND Filename=?";

// The message is fixed; the system error is 0 because nothing was attempted.
CrvRetCode NotOpen(int line, const char* file) {
    return CrvRetCode(line, file, kClientError, 0, kNotOpenMessage);
}

// Wraps a SQLite result code as the system error of a client error, with the text built by
// FormatSqliteFailure from the action and the connection.
CrvRetCode SqliteFailure(int line, const char* file, const char* action, sqlite3* connection,
                         int resultCode, char** execError) {
    return CrvRetCode(line, file, kClientError, static_cast<uint32_t>(resultCode),
                      FormatSqliteFailure(action, connection, resultCode, execError));
}

// SQL texts are C strings: a NUL inside a name would cut it short and make a statement address
// other rows (deleting "/a\0x" would delete "/a"), so such names are refused.
bool HasNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

CrvRetCode NulFailure(int line, const char* file) {
    return CrvRetCode(line, file, kClientError, 0,
                      "A folder cache directory or file name must not contain a null character.");
}

// "2008-06-03 01:03:15.00"; the year is computed wide so that no tm value can overflow.
std::string FormatModified(const std::tm& time) {
    char text[128];
    // "%.2d" pads to two digits, so tm_mon 0 prints as "01" and tm_sec 5 as "05"; hundredths are
    // always ".00", since tm holds no fraction.
    std::snprintf(text, sizeof(text), "%lld-%.2lld-%.2d %.2d:%.2d:%.2d.00",
                  static_cast<long long>(time.tm_year) + 1900,
                  static_cast<long long>(time.tm_mon) + 1, time.tm_mday, time.tm_hour, time.tm_min,
                  time.tm_sec);
    return text;
}

// A null column (SQL NULL) reads as 0, and so does text with no leading digits, since strtoll
// returns 0 for it.
int64_t ParseInt64(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
}

// One row of kSelectColumns, as sqlite3_exec hands it over (all values as text).
void ParseRow(char** values, std::string& dir, CrvFolderCacheEntry& entry) {
    // A null Dir or Filename becomes the empty string rather than a null pointer in std::string.
    dir = values[0] != nullptr ? values[0] : "";
    entry.name = values[1] != nullptr ? values[1] : "";
    entry.isDir = ParseInt64(values[2]) != 0;
    entry.fileSize = ParseInt64(values[3]);

    CrvDateTime modified;
    const char* modifiedText = values[4];
    const size_t length = modifiedText != nullptr ? std::strlen(modifiedText) : 0;
    // The text is split from its end: a 22-character value gives the first 10 characters as the
    // date (length - 12) and the last 11 as the time (from length - 11), skipping the separator
    // between them. Shorter values leave the default CrvDateTime.
    if (length >= 18) {
        const std::string_view view(modifiedText, length);
        modified.date.Parse(view.substr(0, length - 12));
        modified.time.Parse(view.substr(length - 11), /*withHundredths=*/true);
    }
    // Zeroed first so fields ToTm does not set come back as 0 rather than as leftovers from the
    // caller's entry.
    entry.modified = std::tm{};
    modified.ToTm(entry.modified, /*normalise=*/false);

    // BlockNumber is read with strtoul, so values above the int range come back whole as uint32_t.
    entry.blockNumber =
        values[5] != nullptr ? static_cast<uint32_t>(std::strtoul(values[5], nullptr, 10)) : 0;
    entry.forceFullBackup = ParseInt64(values[6]) != 0;
}

// Carries a caller's callback through sqlite3_exec. Nothing may unwind through SQLite's C
// frames, so an exception is noted here and turned into a failure after sqlite3_exec returns.
struct RowSink {
    // Called for each row in callback mode; QueryDir and GetAllEntries refuse a null callback
    // before this is used.
    CrvFolderCacheCallback callback = nullptr;
    void* callbackData = nullptr;
    // Rows handed to the callback so far; it gives rowIndex and GetAllEntries' count.
    int64_t rows = 0;
    bool threw = false;
    // QueryEntry: the first row lands here instead of going to a callback.
    bool* found = nullptr;
    CrvFolderCacheEntry* entry = nullptr;
};

// Returning nonzero makes sqlite3_exec stop and report SQLITE_ABORT; the callers treat that abort
// as success, so a callback that returns false simply ends the query.
int DeliverRow(void* argument, int columns, char** values, char** /*names*/) {
    auto* sink = static_cast<RowSink*>(argument);
    if (columns < 7) {
        return 1;
    }
    try {
        std::string dir;
        // Single-entry mode set up by QueryEntry takes priority over the callback; both pointers
        // are set together there.
        if (sink->entry != nullptr) {
            ParseRow(values, dir, *sink->entry);
            *sink->found = true;
            return 1; // one row is all we need
        }
        CrvFolderCacheEntry entry;
        ParseRow(values, dir, entry);
        // Post-increment, so the first row gets index 0 and rows counts the row even when the
        // callback then stops.
        const int64_t index = sink->rows++;
        return sink->callback(sink->callbackData, dir, entry, index) ? 0 : 1;
    } catch (...) {
        sink->threw = true;
        return 1;
    }
}

// The rows below `dir` (not `dir` itself). The top level "/" needs its own form: appending a
// '/' to it would give "//", which no directory starts with.
std::string SubtreeCondition(const std::string& dir) {
    if (dir == "/") {
        return BuildPrefixCondition("Dir", "/") + " AND Dir<>'/'";
    }
    return BuildPrefixCondition("Dir", dir + "/");
}

// Creates the missing folders above the file `path` (a Windows path). Returns 0 or a Windows
// error.
uint32_t CreateParentFolders(const std::string& path) {
    machine::ParsedPath parsed;
    const uint32_t error = machine::ParseWindowsPath(path, parsed);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // The last component is the file name; with fewer than two components there is no folder to
    // create.
    if (parsed.components.size() < 2) {
        return ERROR_SUCCESS; // the file lies in a root, or in the current folder
    }
    parsed.components.pop_back();
    // Cleared so the formatted folder path does not end in a separator after the file name is
    // dropped.
    parsed.trailingSeparator = false;
    if (WbxCreateDirectoryTree(machine::FormatWindowsPath(parsed))) {
        return ERROR_SUCCESS;
    }
    // A file in the way of a folder: opening the database says so.
    const uint32_t createError = machine::GetLastError();
    // An existing folder is not a failure; any other error goes back to Open, which turns it into
    // a client error with its Windows text.
    return createError == ERROR_ALREADY_EXISTS ? ERROR_SUCCESS : createError;
}

} // namespace

// Close commits the pending transaction, so a cache destroyed without Close keeps its batched
// writes.
CrvFolderCacheSQlite::~CrvFolderCacheSQlite() {
    Close();
}

// Example with convertBackslashes on: "a\\b" becomes "/a/b", and an empty dir becomes "/".
// Backslashes are converted before lower-casing, and the leading '/' is added last so it is never
// doubled.
std::string CrvFolderCacheSQlite::NormalizeDir(const std::string& dir) const {
    std::string result = dir;
    if (convertBackslashes) {
        for (char& c : result) {
            if (c == '\\') {
                c = '/';
            }
        }
    }
    if (lowerCaseNames) {
        result = WbxToLower(result);
    }
    if (result.empty() || result.front() != '/') {
        result.insert(result.begin(), '/');
    }
    return result;
}

// Names only change case; a '\' in a name is kept as it is.
std::string CrvFolderCacheSQlite::NormalizeName(const std::string& name) const {
    return lowerCaseNames ? WbxToLower(name) : name;
}

// sqlite3_finalize and sqlite3_close do nothing on null, so this is safe to call on a half-opened
// or already closed object, as Open's failure paths and Close do.
void CrvFolderCacheSQlite::CloseConnection() {
    sqlite3_finalize(m_insertStatement);
    m_insertStatement = nullptr;
    sqlite3_finalize(m_updateStatement);
    m_updateStatement = nullptr;
    // Finalized statements leave nothing behind that would keep the connection open.
    sqlite3_close(m_database);
    m_database = nullptr;
    // Reset last, once the handle the manager was given in Open is closed.
    m_tranMan.Reset();
}

CrvRetCode CrvFolderCacheSQlite::Close() {
    if (m_tranMan.inTransaction) {
        // Nothing the caller can do about a failed commit at this point; the exclusive
        // transaction is rolled back when the connection closes.
        m_tranMan.Checkpoint(/*force=*/true, /*beginNew=*/false);
    }
    CloseConnection();
    return CrvRetCode();
}

CrvRetCode CrvFolderCacheSQlite::Open(const std::string& path) {
    // Reopening first closes and commits any database already open, so no connection or statement
    // leaks.
    Close();
    try {
        const uint32_t folderError = CreateParentFolders(path);
        if (folderError != ERROR_SUCCESS) {
            return CrvRetCode(CRV_HERE, kClientError, folderError,
                              "Failed to create the folder of the folder cache database " + path +
                                  ": " + machine::WindowsErrorText(folderError));
        }

        CrvRetCode result =
            OpenDatabase(path, &m_database, /*busyTimeoutMs=*/4000, /*pageSize=*/4096,
                         /*cacheSize=*/1024, "OFF");
        if (result.IsFailure()) {
            // OpenDatabase may have written a handle before failing; it is dropped here so IsOpen
            // stays false.
            m_database = nullptr;
            return result;
        }

        for (const char* statement : kSchema) {
            char* execError = nullptr;
            // Passed through "%s" so that no '%' in the schema text is taken as a format
            // directive.
            const int rc = ExecPrintf(m_database, nullptr, nullptr, &execError, "%s", statement);
            if (rc == SQLITE_OK) {
                sqlite3_free(execError);
                continue;
            }
            const char* text = execError != nullptr ? execError : sqlite3_errmsg(m_database);
            // An "already exists" error is tolerated like success, so a database whose table or
            // indexes already exist still opens.
            if (std::strstr(text, "already exists") != nullptr) {
                sqlite3_free(execError);
                continue;
            }
            const std::string action = "create database schema in " + path;
            result = SqliteFailure(CRV_HERE, action.c_str(), m_database, rc, &execError);
            CloseConnection();
            return result;
        }

        // Prepared only after the schema loop, because compiling fails while Entries1 or its
        // columns do not exist.
        int rc = sqlite3_prepare_v2(m_database, kInsertSql, -1, &m_insertStatement, nullptr);
        if (rc != SQLITE_OK) {
            result = SqliteFailure(CRV_HERE, "compile insert entry SQL command", m_database, rc,
                                   nullptr);
            CloseConnection();
            return result;
        }
        // Updates run as printf statements; preparing this one still makes a table that could
        // not take them fail the open rather than a later write.
        rc = sqlite3_prepare_v2(m_database, kUpdateSql, -1, &m_updateStatement, nullptr);
        if (rc != SQLITE_OK) {
            result = SqliteFailure(CRV_HERE, "compile update entry SQL command", m_database, rc,
                                   nullptr);
            CloseConnection();
            return result;
        }

        // The manager gets the connection only once everything else succeeded; the first
        // Checkpoint with beginNew begins the transaction that later writes run in.
        m_tranMan.database = m_database;
        result = m_tranMan.Checkpoint(/*force=*/false, /*beginNew=*/true);
        if (result.IsFailure()) {
            // A failure to begin the transaction leaves nothing open, as the header promises.
            CloseConnection();
        }
        return result;
    } catch (...) {
        CloseConnection();
        return CrvRetCode(CRV_HERE, kClientError, 0,
                          "Failed to open folder cache database (unknown exception)");
    }
}

CrvRetCode CrvFolderCacheSQlite::InsertEntry(const std::string& dir,
                                             const CrvFolderCacheEntry& entry, bool force) {
    if (m_database == nullptr) {
        return NotOpen(CRV_HERE);
    }
    if (HasNul(dir) || HasNul(entry.name)) {
        return NulFailure(CRV_HERE);
    }
    try {
        const std::string normalDir = NormalizeDir(dir);
        const std::string name = NormalizeName(entry.name);
        const std::string modified = FormatModified(entry.modified);

        sqlite3_stmt* statement = m_insertStatement;
        // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because normalDir, name and
        // modified are locals that die before the next step.
        sqlite3_bind_text(statement, 1, normalDir.data(), static_cast<int>(normalDir.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, name.data(), static_cast<int>(name.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int(statement, 3, entry.isDir ? 1 : 0);
        sqlite3_bind_int64(statement, 4, entry.fileSize);
        sqlite3_bind_text(statement, 5, modified.data(), static_cast<int>(modified.size()),
                          SQLITE_TRANSIENT);
        // Bound as a 64-bit value so a uint32_t above INT32_MAX stays positive in the table.
        sqlite3_bind_int64(statement, 6, static_cast<sqlite3_int64>(entry.blockNumber));
        sqlite3_bind_int(statement, 7, entry.forceFullBackup ? 1 : 0);

        int rc = SQLITE_OK;
        // An INSERT yields no rows, so this normally runs once and ends with SQLITE_DONE or an
        // error.
        do {
            rc = sqlite3_step(statement);
        } while (rc == SQLITE_ROW);
        // Read the failure before reset clears the statement's state.
        const int extended = sqlite3_extended_errcode(m_database);
        std::string failure;
        if (rc != SQLITE_DONE) {
            failure = FormatSqliteFailure("insert folder cache entry", m_database, rc, nullptr);
        }
        // Reset and clearing the bindings run on success and on failure, so the shared statement
        // is always ready for the next InsertEntry.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);

        if (rc == SQLITE_DONE) {
            // force = true commits now; otherwise the manager decides whether the batch is due.
            return m_tranMan.Checkpoint(force, /*beginNew=*/true);
        }
        // Only a unique-index conflict falls back to an update; other constraint failures are
        // returned with their SQLite text.
        if (rc == SQLITE_CONSTRAINT && extended == SQLITE_CONSTRAINT_UNIQUE) {
            // The only unique index is (Dir, Filename): the entry exists already.
            CrvRetCode result = UpdateEntry(dir, entry, force);
            if (result.IsFailure()) {
                result.message = "Failed to insert a folder cache entry: " + result.message;
            }
            return result;
        }
        return CrvRetCode(CRV_HERE, kClientError, static_cast<uint32_t>(rc), failure);
    } catch (...) {
        return CrvRetCode(CRV_HERE, kClientError, 0,
                          "Failed to insert a folder cache entry (unknown exception)");
    }
}

CrvRetCode CrvFolderCacheSQlite::UpdateEntry(const std::string& dir,
                                             const CrvFolderCacheEntry& entry, bool force) {
    if (m_database == nullptr) {
        return NotOpen(CRV_HERE);
    }
    if (HasNul(dir) || HasNul(entry.name)) {
        return NulFailure(CRV_HERE);
    }
    try {
        const std::string normalDir = NormalizeDir(dir);
        const std::string name = NormalizeName(entry.name);
        const std::string modified = FormatModified(entry.modified);
        // fileSize is int64_t, so it is formatted here and inserted with %s rather than relying on
        // a matching printf length modifier.
        const std::string fileSize = std::to_string(entry.fileSize);

        char* execError = nullptr;
        // %q doubles any single quote in the text, so a name such as "it's" stays inside its SQL
        // literal.
        const int rc = ExecPrintf(
            m_database, nullptr, nullptr, &execError,
            "UPDATE Entries1 SET IsDir=%d, FileSize=%s, ModifiedDT='%q', BlockNumber=%u, "
            "ForceFullBackup=%d, Fingerprint1=0, Fingerprint2=0 WHERE Dir='%q' AND Filename='%q'",
            entry.isDir ? 1 : 0, fileSize.c_str(), modified.c_str(),
            static_cast<unsigned>(entry.blockNumber), entry.forceFullBackup ? 1 : 0,
            normalDir.c_str(), name.c_str());
        if (rc != SQLITE_OK) {
            return SqliteFailure(CRV_HERE, "update folder cache entry", m_database, rc, &execError);
        }
        // No row changed means no row with this Dir and Filename, which the header reports as
        // 0x20006.
        if (sqlite3_changes(m_database) < 1) {
            return CrvRetCode(CRV_HERE, CrvRetCode::kObjectMissing);
        }
        return m_tranMan.Checkpoint(force, /*beginNew=*/true);
    } catch (...) {
        return CrvRetCode(CRV_HERE, kClientError, 0,
                          "Failed to update folder cache entry (unknown exception)");
    }
}

CrvRetCode CrvFolderCacheSQlite::DeleteEntry(const std::string& dir, const std::string& name,
                                             bool force) {
    if (m_database == nullptr) {
        return NotOpen(CRV_HERE);
    }
    if (HasNul(dir) || HasNul(name)) {
        return NulFailure(CRV_HERE);
    }
    try {
        const std::string normalDir = NormalizeDir(dir);
        const std::string normalName = NormalizeName(name);
        char* execError = nullptr;
        const int rc = ExecPrintf(m_database, nullptr, nullptr, &execError,
                                  "DELETE FROM Entries1 WHERE Dir='%q' AND Filename='%q'",
                                  normalDir.c_str(), normalName.c_str());
        if (rc != SQLITE_OK) {
            return SqliteFailure(CRV_HERE, "delete folder cache entry", m_database, rc, &execError);
        }
        // Deleting a row that does not exist still succeeds, since DELETE reports no error for
        // zero rows.
        return m_tranMan.Checkpoint(force, /*beginNew=*/true);
    } catch (...) {
        return CrvRetCode(CRV_HERE, kClientError, 0,
                          "Failed to delete folder cache entry (unknown exception)");
    }
}

CrvRetCode CrvFolderCacheSQlite::DeleteDirEntries(const std::string& dir, bool force) {
    if (m_database == nullptr) {
        return NotOpen(CRV_HERE);
    }
    if (HasNul(dir)) {
        return NulFailure(CRV_HERE);
    }
    try {
        const std::string normalDir = NormalizeDir(dir);
        // NormalizeDir guarantees a leading '/', so rfind always finds one. Example "/a/b": parent
        // "/a", last "b". For "/a" the parent is empty and becomes "/".
        const size_t slash = normalDir.rfind('/');
        std::string parent = normalDir.substr(0, slash);
        if (parent.empty()) {
            parent = "/";
        }
        const std::string last = normalDir.substr(slash + 1);
        const std::string below = SubtreeCondition(normalDir);

        char* execError = nullptr;
        // Three deletes in order: the folder's own row in its parent, the rows directly in it,
        // then every row below it. If one fails, the later ones are not run.
        int rc = ExecPrintf(m_database, nullptr, nullptr, &execError,
                            "DELETE FROM Entries1 WHERE Dir='%q' AND Filename='%q'", parent.c_str(),
                            last.c_str());
        if (rc == SQLITE_OK) {
            rc = ExecPrintf(m_database, nullptr, nullptr, &execError,
                            "DELETE FROM Entries1 WHERE Dir='%q'", normalDir.c_str());
        }
        if (rc == SQLITE_OK) {
            rc = ExecPrintf(m_database, nullptr, nullptr, &execError,
                            "DELETE FROM Entries1 WHERE %s", below.c_str());
        }
        if (rc != SQLITE_OK) {
            return SqliteFailure(CRV_HERE, "delete folder cache entries for directory", m_database,
                                 rc, &execError);
        }
        return m_tranMan.Checkpoint(force, /*beginNew=*/true);
    } catch (...) {
        return CrvRetCode(CRV_HERE, kClientError, 0,
                          "Failed to delete folder cache directory (unknown exception)");
    }
}

CrvRetCode CrvFolderCacheSQlite::SetForceFullBackup(const char* dir, const char* name) {
    if (m_database == nullptr) {
        return NotOpen(CRV_HERE);
    }
    try {
        char* execError = nullptr;
        int rc = SQLITE_OK;
        // A null or empty dir marks every file in the cache; the name is ignored then.
        if (dir == nullptr || *dir == '\0') {
            rc = ExecPrintf(m_database, nullptr, nullptr, &execError,
                            "UPDATE Entries1 SET ForceFullBackup=1 WHERE IsDir=0");
        } else {
            const std::string normalDir = NormalizeDir(dir);
            if (name != nullptr && *name != '\0') {
                const std::string normalName = NormalizeName(name);
                rc = ExecPrintf(m_database, nullptr, nullptr, &execError,
                                "UPDATE Entries1 SET ForceFullBackup=1 WHERE Dir='%q' AND "
                                "Filename='%q' AND IsDir=0",
                                normalDir.c_str(), normalName.c_str());
            } else {
                const std::string below = SubtreeCondition(normalDir);
                // Two statements cover the folder itself and its subtree, because SubtreeCondition
                // excludes the folder's own Dir value.
                rc = ExecPrintf(m_database, nullptr, nullptr, &execError,
                                "UPDATE Entries1 SET ForceFullBackup=1 WHERE Dir='%q' AND IsDir=0",
                                normalDir.c_str());
                if (rc == SQLITE_OK) {
                    rc = ExecPrintf(m_database, nullptr, nullptr, &execError,
                                    "UPDATE Entries1 SET ForceFullBackup=1 WHERE %s AND IsDir=0",
                                    below.c_str());
                }
            }
        }
        if (rc != SQLITE_OK) {
            return SqliteFailure(CRV_HERE, "set full backup flag for folder cache entries",
                                 m_database, rc, &execError);
        }
        // Always forced, so the marks are committed before this returns, as the header promises.
        return m_tranMan.Checkpoint(/*force=*/true, /*beginNew=*/true);
    } catch (...) {
        return CrvRetCode(
            CRV_HERE, kClientError, 0,
            "Failed to set all entries in folder cache to force a full backup (unknown exception)");
    }
}

CrvRetCode CrvFolderCacheSQlite::QueryEntry(const std::string& dir, const std::string& name,
                                            bool& found, CrvFolderCacheEntry& entry) {
    // Cleared before any early return, so every failure path leaves found false.
    found = false;
    if (m_database == nullptr) {
        return NotOpen(CRV_HERE);
    }
    if (HasNul(dir) || HasNul(name)) {
        return NulFailure(CRV_HERE);
    }
    try {
        const std::string normalDir = NormalizeDir(dir);
        const std::string normalName = NormalizeName(name);
        RowSink sink;
        sink.found = &found;
        sink.entry = &entry;
        char* execError = nullptr;
        const int rc = ExecPrintf(m_database, DeliverRow, &sink, &execError,
                                  "%s WHERE Dir='%q' AND Filename='%q'", kSelectColumns,
                                  normalDir.c_str(), normalName.c_str());
        // Checked before rc because a thrown parse also ends the query with an abort, which would
        // otherwise look like a found row.
        if (sink.threw) {
            sqlite3_free(execError);
            found = false;
            return CrvRetCode(CRV_HERE, kClientError, 0,
                              "Failed to query for one folder cache entry (unknown exception)");
        }
        // The sink stops after the first row, which SQLite reports as an abort.
        if (rc != SQLITE_OK && !(rc == SQLITE_ABORT && found)) {
            found = false;
            return SqliteFailure(CRV_HERE, "query for one folder cache entry", m_database, rc,
                                 &execError);
        }
        sqlite3_free(execError);
        return CrvRetCode();
    } catch (...) {
        found = false;
        return CrvRetCode(CRV_HERE, kClientError, 0,
                          "Failed to query for one folder cache entry (unknown exception)");
    }
}

CrvRetCode CrvFolderCacheSQlite::QueryDir(const std::string& dir, bool recursive,
                                          CrvFolderCacheCallback callback, void* callbackData) {
    if (m_database == nullptr) {
        return NotOpen(CRV_HERE);
    }
    if (HasNul(dir)) {
        return NulFailure(CRV_HERE);
    }
    // DeliverRow calls the callback without checking it, so a null one is refused here.
    if (callback == nullptr) {
        return CrvRetCode(CRV_HERE, kClientError, 0, "No callback given for folder cache entries.");
    }
    try {
        const std::string normalDir = NormalizeDir(dir);
        RowSink sink;
        sink.callback = callback;
        sink.callbackData = callbackData;
        char* execError = nullptr;
        int rc = SQLITE_OK;
        if (recursive) {
            const std::string below = SubtreeCondition(normalDir);
            // Recursive mode joins the folder's own rows with the rows below it in one statement,
            // so rowIndex runs on across both parts.
            rc = ExecPrintf(m_database, DeliverRow, &sink, &execError,
                            "%s WHERE Dir='%q' UNION ALL %s WHERE %s", kSelectColumns,
                            normalDir.c_str(), kSelectColumns, below.c_str());
        } else {
            rc = ExecPrintf(m_database, DeliverRow, &sink, &execError, "%s WHERE Dir='%q'",
                            kSelectColumns, normalDir.c_str());
        }
        if (sink.threw) {
            sqlite3_free(execError);
            return CrvRetCode(CRV_HERE, kClientError, 0,
                              "Failed to get folder cache entries (unknown exception)");
        }
        // SQLITE_ABORT is accepted because a callback that returns false stops the query that way.
        if (rc != SQLITE_OK && rc != SQLITE_ABORT) {
            return SqliteFailure(CRV_HERE, "query for folder cache entries", m_database, rc,
                                 &execError);
        }
        sqlite3_free(execError);
        return CrvRetCode();
    } catch (...) {
        return CrvRetCode(CRV_HERE, kClientError, 0,
                          "Failed to get folder cache entries (unknown exception)");
    }
}

CrvRetCode CrvFolderCacheSQlite::GetAllEntries(CrvFolderCacheCallback callback, void* callbackData,
                                               int64_t& count) {
    count = 0;
    if (m_database == nullptr) {
        return NotOpen(CRV_HERE);
    }
    try {
        if (callback == nullptr) {
            // No callback means counting only: COUNT(*) is read as text and parsed, with "0"
            // passed as the fallback value.
            std::string value;
            CrvRetCode result =
                ExecScalar(m_database, "SELECT COUNT(*) AS cnt FROM Entries1", "0",
                           "query for the total number of folder cache entries", value);
            if (!result.IsFailure()) {
                count = ParseInt64(value.c_str());
            }
            return result;
        }
        RowSink sink;
        sink.callback = callback;
        sink.callbackData = callbackData;
        char* execError = nullptr;
        const int rc = ExecPrintf(m_database, DeliverRow, &sink, &execError, "%s", kSelectColumns);
        // Set before the failure checks; it counts the rows handed to the callback, including the
        // one on which it stopped.
        count = sink.rows;
        if (sink.threw) {
            sqlite3_free(execError);
            return CrvRetCode(CRV_HERE, kClientError, 0,
                              "Failed to get all folder cache entries (unknown exception)");
        }
        if (rc != SQLITE_OK && rc != SQLITE_ABORT) {
            return SqliteFailure(CRV_HERE, "query for all folder cache entries", m_database, rc,
                                 &execError);
        }
        sqlite3_free(execError);
        return CrvRetCode();
    } catch (...) {
        return CrvRetCode(CRV_HERE, kClientError, 0,
                          "Failed to get all folder cache entries (unknown exception)");
    }
}

CrvRetCode CrvFolderCacheSQlite::AnalyzeDatabase() {
    return RunOutsideTransaction(&Analyze, "Failed to analyze database (unknown exception)");
}

CrvRetCode CrvFolderCacheSQlite::VacuumDatabase() {
    return RunOutsideTransaction(&Vacuum, "Failed to vacuum database (unknown exception)");
}

CrvRetCode CrvFolderCacheSQlite::RunOutsideTransaction(CrvRetCode (*operation)(sqlite3*),
                                                       const char* exceptionText) {
    if (m_database == nullptr) {
        return NotOpen(CRV_HERE);
    }
    try {
        // ANALYZE and VACUUM cannot run inside the open transaction.
        CrvRetCode result = m_tranMan.Checkpoint(/*force=*/true, /*beginNew=*/false);
        if (!result.IsFailure()) {
            result = operation(m_database);
        }
        // A new transaction is begun even when the commit or the operation failed, so later writes
        // again run inside one. The first failure wins over the result of this begin.
        CrvRetCode begun = m_tranMan.Checkpoint(/*force=*/false, /*beginNew=*/true);
        return result.IsFailure() ? result : begun;
    } catch (...) {
        return CrvRetCode(CRV_HERE, kClientError, 0, exceptionText);
    }
}
