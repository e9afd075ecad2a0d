// Thin layer over SQLite 3 for the folder cache databases: opening with fixed tuning, statements
// built with SQLite's printf ("%q" quotes text), one scalar value, VACUUM/ANALYZE, a prefix
// condition for text columns, and a manager that keeps one long exclusive transaction open and
// commits it in batches.
//
// Every failure is a CrvRetCode with code 0x30000, the SQLite result code as system error and a
// message made by FormatSqliteFailure from an action text, unless stated otherwise.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "CorvaneStore/Common/Crv-RetCode.h"

// Opens (creating when absent) the database file at `path`, a Windows path of the machine
// (UTF-8; ":memory:" names a database in memory), sets the busy timeout and runs the tuning
// pragmas (page size, cache size, synchronous, temp store in memory, UTF-8 encoding); a failing
// pragma never fails the open. A file with the read-only attribute opens for reading only.
// A path the machine cannot map fails with its Windows error as system error.
// On success *connection is the open connection, owned by the caller (sqlite3_close). On failure
// *connection is null and nothing stays open.
CrvRetCode OpenDatabase(const std::string& path, sqlite3** connection, int busyTimeoutMs,
                        int pageSize, int cacheSize, const char* synchronous);

// Formats a statement with sqlite3_vmprintf (so "%q" doubles single quotes, "%Q" also adds them)
// and runs it with sqlite3_exec, passing each row to `callback` (may be null).
// Returns the SQLite result code: 0 on success, 1 for a null connection, 7 when formatting fails.
// On failure *errorMessage (when errorMessage is not null) may receive a text allocated by SQLite
// that the caller releases with sqlite3_free (FormatSqliteFailure does so).
int ExecPrintf(sqlite3* connection, sqlite3_callback callback, void* callbackArgument,
               char** errorMessage, const char* format, ...);

// Runs `statement` and hands back the first column of its first row in `value`, or
// `defaultValue` when that cell is NULL; `value` stays empty when no row comes back.
// `statementText` names the statement in failure messages. `value` is valid only on success.
CrvRetCode ExecScalar(sqlite3* connection, const char* statement, const char* defaultValue,
                      const char* statementText, std::string& value);

// Rebuilds the database file. Must not run inside a transaction.
CrvRetCode Vacuum(sqlite3* connection);

// Gathers index statistics for the query planner. Must not run inside a transaction.
CrvRetCode Analyze(sqlite3* connection);

// Returns an SQL condition that holds exactly for rows whose `column` starts with `value`,
// ignoring the case of ASCII letters (as the NOCASE collation does). Every character of `value`
// is literal: quotes, '%', '_', '*', '?', '[' and ']' match only themselves. `column` is pasted
// as given and must be a trusted column name.
std::string BuildPrefixCondition(std::string_view column, std::string_view value);

// Keeps one exclusive transaction open on a connection and commits it at most every
// commitIntervalMs milliseconds, unless forced. One manager per open connection; the owner stores
// the connection in `database` after opening it and never lets the manager outlive it. The
// manager never closes the connection. Not thread-safe.
class CrvSqliteTranMan {
public:
    CrvSqliteTranMan();
    virtual ~CrvSqliteTranMan() = default;

    // Starts an exclusive transaction. A result of SQLITE_CANTOPEN is retried (300 ms apart, at
    // most 5 attempts in all); any other failure, a busy database included, is returned at once
    // (after the connection's busy timeout). Transactions do not nest: inside an open one Begin
    // fails and leaves it open, and the next End commits or rolls back everything since the
    // outer Begin.
    virtual CrvRetCode Begin();

    // Commits (commit = true) or rolls back the transaction. On failure inTransaction stays true.
    virtual CrvRetCode End(bool commit);

    // Commits the open transaction when forced or when more than commitIntervalMs have passed
    // since the last commit, then, when no transaction is open and both beginNew and autoBegin
    // are set, begins a new one.
    CrvRetCode Checkpoint(bool force, bool beginNew);

    // Forgets the connection and the transaction state without touching the database.
    void Reset();

    sqlite3* database = nullptr;     // not owned; null = not open
    bool autoBegin = true;           // Checkpoint may begin a new transaction
    int64_t commitIntervalMs = 1500; // minimum time between two commits done by Checkpoint
    bool inTransaction = false;      // a transaction opened by Begin is active
    int64_t lastCommitTick = 0;      // tick count (ms) at the last commit
};
