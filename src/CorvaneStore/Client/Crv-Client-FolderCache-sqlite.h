// The folder cache: the incremental backup cache of one backup object for one user and one
// destination kind, a record of every file and folder already sent. CrvFolderCache is the
// interface; CrvFolderCacheSQlite keeps it in an SQLite database with the one table Entries1.
//
// Directories are given with '/' separators and a leading '/' ("/" for the top level); a
// directory given with '\' or without the leading '/' is normalised to that form. Directories and
// names are compared without regard to the case of ASCII letters.
//
// Every operation returns a CrvRetCode; out-values are valid only on success. SQLite failures
// carry code 0x30000 and the SQLite result code as system error.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "CorvaneStore/Common/Crv-RetCode.h"
#include "CorvaneStore/Common/Crv-sqlite.h"

// One row of the cache. The directory is passed beside it.
struct CrvFolderCacheEntry {
    std::string name; // file or folder name
    bool isDir = false;
    int64_t fileSize = 0;
    // Modification time, broken down (tm_mon 0-11, tm_year since 1900). Only seconds and above
    // are kept; weekday, day of year and daylight flag read back as -1.
    std::tm modified{};
    uint32_t blockNumber = 0; // supplied by the backup engine
    bool forceFullBackup = false;
};

// Receives one row; returns true to go on, false to stop (stopping is not an error).
// `rowIndex` counts the rows handed out by this query, from 0.
using CrvFolderCacheCallback = bool (*)(void* callbackData, const std::string& dir,
                                        const CrvFolderCacheEntry& entry, int64_t rowIndex);

class CrvFolderCache {
public:
    virtual ~CrvFolderCache() = default;

    // With a callback: hands every row to it and sets `count` to the number of rows handed out.
    // Without one: sets `count` to the number of rows in the cache.
    virtual CrvRetCode GetAllEntries(CrvFolderCacheCallback callback, void* callbackData,
                                     int64_t& count) = 0;
    // Hands every entry of `dir` to the callback; with `recursive` also every entry below it.
    virtual CrvRetCode QueryDir(const std::string& dir, bool recursive,
                                CrvFolderCacheCallback callback, void* callbackData) = 0;
    // Looks up one entry. Success with found = false when there is none.
    virtual CrvRetCode QueryEntry(const std::string& dir, const std::string& name, bool& found,
                                  CrvFolderCacheEntry& entry) = 0;
    // Adds an entry; an entry with the same dir and name is updated instead.
    virtual CrvRetCode InsertEntry(const std::string& dir, const CrvFolderCacheEntry& entry,
                                   bool force) = 0;
    // Replaces the values of an existing entry; fails with 0x20006 when there is none.
    virtual CrvRetCode UpdateEntry(const std::string& dir, const CrvFolderCacheEntry& entry,
                                   bool force) = 0;
    // Removes one entry (no entry is no failure).
    virtual CrvRetCode DeleteEntry(const std::string& dir, const std::string& name, bool force) = 0;
    // WARNING: removes the folder's own entry and every entry in and below the folder.
    virtual CrvRetCode DeleteDirEntries(const std::string& dir, bool force) = 0;
    // Marks files (never folders) for a full backup and commits at once: every file when `dir`
    // is null or empty; else the file `name` in `dir`; else (no name) every file in and below
    // `dir`.
    virtual CrvRetCode SetForceFullBackup(const char* dir, const char* name) = 0;
};

// The SQLite folder cache. While open it holds an exclusive transaction on the database, so
// other processes wait (up to 4000 ms) and then fail; writes are committed in batches at most
// every 1500 ms, or at once when an operation is called with force = true, and on Close.
// Not thread-safe.
class CrvFolderCacheSQlite : public CrvFolderCache {
public:
    CrvFolderCacheSQlite() = default;
    ~CrvFolderCacheSQlite() override;
    CrvFolderCacheSQlite(const CrvFolderCacheSQlite&) = delete;
    CrvFolderCacheSQlite& operator=(const CrvFolderCacheSQlite&) = delete;

    // Closes any open database, creates the missing parent folders of `path` (a Windows path of
    // the machine), opens or creates the database and its schema and begins the first
    // transaction. On failure nothing stays open.
    CrvRetCode Open(const std::string& path);
    // Commits the open transaction and closes the database. Always succeeds.
    CrvRetCode Close();
    bool IsOpen() const { return m_database != nullptr; }
    // The batching of commits (commitIntervalMs, autoBegin) may be tuned through the manager;
    // its connection and transaction state belong to this object.
    CrvSqliteTranMan& TransactionManager() { return m_tranMan; }

    CrvRetCode GetAllEntries(CrvFolderCacheCallback callback, void* callbackData,
                             int64_t& count) override;
    CrvRetCode QueryDir(const std::string& dir, bool recursive, CrvFolderCacheCallback callback,
                        void* callbackData) override;
    CrvRetCode QueryEntry(const std::string& dir, const std::string& name, bool& found,
                          CrvFolderCacheEntry& entry) override;
    CrvRetCode InsertEntry(const std::string& dir, const CrvFolderCacheEntry& entry,
                           bool force) override;
    CrvRetCode UpdateEntry(const std::string& dir, const CrvFolderCacheEntry& entry,
                           bool force) override;
    CrvRetCode DeleteEntry(const std::string& dir, const std::string& name, bool force) override;
    CrvRetCode DeleteDirEntries(const std::string& dir, bool force) override;
    CrvRetCode SetForceFullBackup(const char* dir, const char* name) override;

    // Commit the open transaction, run ANALYZE / VACUUM, and begin a new transaction.
    virtual CrvRetCode AnalyzeDatabase();
    virtual CrvRetCode VacuumDatabase();

    // The directory form every operation uses: '\' becomes '/' (with convertBackslashes), the
    // text is lower-cased (with lowerCaseNames) and gets a leading '/' when it has none.
    std::string NormalizeDir(const std::string& dir) const;

    bool lowerCaseNames = false;    // lower-case Dir and Filename values before use
    bool convertBackslashes = true; // '\' in Dir values becomes '/'

private:
    std::string NormalizeName(const std::string& name) const;
    void CloseConnection();
    // Commits the open transaction, runs `operation` on the connection, then begins a new one.
    CrvRetCode RunOutsideTransaction(CrvRetCode (*operation)(sqlite3*), const char* exceptionText);

    sqlite3_stmt* m_insertStatement = nullptr;
    sqlite3_stmt* m_updateStatement = nullptr;
    sqlite3* m_database = nullptr;
    CrvSqliteTranMan m_tranMan;
};
