#include "CorvaneStore/Common/Crv-sqlite.h"

#include <cstdio>
#include <cstdarg>

#include "machine/files.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "platform/WbxSystemErrors.h"
#include "platform/WbxTickCount.h"

namespace {

constexpr uint32_t kClientError = CrvRetCode::kGenericClientError;
constexpr int kBeginAttempts = 5;
constexpr uint32_t kBeginRetryDelayMs = 300;
constexpr char kNotOpenMessage[] = "You must open the folder cache database first.";

int64_t TickMs() {
    return static_cast<int64_t>(WbxGetTickCount64());
}

// SQLite keeps the host error of its last failed file call; say it as the system would.
std::string LastSystemErrorText(sqlite3* connection) {
    return WbxGetSystemErrorText(machine::MapHostError(sqlite3_system_errno(connection)));
}

CrvRetCode SqliteFailure(int line, const char* file, const char* action, sqlite3* connection,
                         int resultCode, char** execError) {
    return CrvRetCode(line, file, kClientError, static_cast<uint32_t>(resultCode),
                      FormatSqliteFailure(action, connection, resultCode, execError));
}

// Runs one statement without a callback and turns a failure into a return code.
CrvRetCode ExecSimple(int line, const char* file, sqlite3* connection, const char* statement,
                      const char* action) {
    char* execError = nullptr;
    const int rc = sqlite3_exec(connection, statement, nullptr, nullptr, &execError);
    if (rc != SQLITE_OK) {
        return SqliteFailure(line, file, action, connection, rc, &execError);
    }
    sqlite3_free(execError);
    return CrvRetCode();
}

} // namespace

CrvRetCode OpenDatabase(const std::string& path, sqlite3** connection, int busyTimeoutMs,
                        int pageSize, int cacheSize, const char* synchronous) {
    *connection = nullptr;
    std::string hostPath = path;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (!path.empty() && path != ":memory:") {
        const uint32_t error = machine::ResolvePath(path, hostPath);
        if (error != ERROR_SUCCESS) {
            return CrvRetCode(CRV_HERE, kClientError, error,
                              "Failed to open database " + path + ": " +
                                  WbxGetSystemErrorText(error));
        }
        // On Windows SQLite falls back to reading a file it may not write; the host would let
        // us write it, so honour the file's read-only attribute here.
        machine::FileInfo info;
        if (machine::GetFileInfo(path, info) == ERROR_SUCCESS &&
            (info.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            flags = SQLITE_OPEN_READONLY;
        }
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(hostPath.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string action = "open database " + path;
        CrvRetCode result = SqliteFailure(CRV_HERE, action.c_str(), db, rc, nullptr);
        // A handle comes back even on most failures; it must still be closed.
        sqlite3_close(db);
        return result;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);

    // Tuning only: a database that refuses one of these still works.
    const std::string pragmas[] = {
        "PRAGMA page_size = " + std::to_string(pageSize),
        "PRAGMA cache_size = " + std::to_string(cacheSize),
        std::string("PRAGMA synchronous = ") + (synchronous != nullptr ? synchronous : ""),
        "PRAGMA temp_store = MEMORY",
        "PRAGMA encoding = 'UTF-8'",
    };
    for (const std::string& pragma : pragmas) {
        sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
    }
    *connection = db;
    return CrvRetCode();
}

int ExecPrintf(sqlite3* connection, sqlite3_callback callback, void* callbackArgument,
               char** errorMessage, const char* format, ...) {
    if (connection == nullptr) {
        return SQLITE_ERROR;
    }
    va_list args;
    va_start(args, format);
    char* statement = sqlite3_vmprintf(format, args);
    va_end(args);
    if (statement == nullptr) {
        return SQLITE_NOMEM;
    }
    const int rc = sqlite3_exec(connection, statement, callback, callbackArgument, errorMessage);
    sqlite3_free(statement);
    return rc;
}

CrvRetCode ExecScalar(sqlite3* connection, const char* statement, const char* defaultValue,
                      const char* statementText, std::string& value) {
    if (connection == nullptr) {
        return CrvRetCode(CRV_HERE, kClientError, 0, "The sqlite database must be open.");
    }
    value.clear();
    char** table = nullptr;
    int rows = 0;
    int columns = 0;
    char* execError = nullptr;
    const int rc = sqlite3_get_table(connection, statement, &table, &rows, &columns, &execError);
    if (rc != SQLITE_OK) {
        sqlite3_free_table(table);
        const std::string action = std::string("execute scalar SQL statement [") +
                                   (statementText != nullptr ? statementText : "") + "]";
        return SqliteFailure(CRV_HERE, action.c_str(), connection, rc, &execError);
    }
    sqlite3_free(execError);
    if (rows > 0 && columns > 0) {
        // The first `columns` cells are the header row.
        const char* cell = table[columns];
        if (cell != nullptr) {
            value = cell;
        } else if (defaultValue != nullptr) {
            value = defaultValue;
        }
    }
    sqlite3_free_table(table);
    return CrvRetCode();
}

CrvRetCode Vacuum(sqlite3* connection) {
    if (connection == nullptr) {
        return CrvRetCode(CRV_HERE, kClientError, 0,
                          "You must open the sqlite database before vacuuming.");
    }
    return ExecSimple(CRV_HERE, connection, "VACUUM", "vacuum database ");
}

CrvRetCode Analyze(sqlite3* connection) {
    if (connection == nullptr) {
        return CrvRetCode(CRV_HERE, kClientError, 0,
                          "You must open the sqlite database before analyzing.");
    }
    return ExecSimple(CRV_HERE, connection, "ANALYZE", "analyze database ");
}

std::string BuildPrefixCondition(std::string_view column, std::string_view value) {
    // LIKE ignores the case of ASCII letters exactly as the NOCASE collation does, and with an
    // ESCAPE character every '%' and '_' of the value is literal, so one form serves every value
    // (and still lets SQLite use an index on a NOCASE column for the range).
    constexpr char kEscape = '\\';
    std::string condition;
    condition.reserve(column.size() + value.size() * 2 + 32);
    condition.append(column);
    condition.append(" LIKE '");
    for (const char c : value) {
        if (c == '%' || c == '_' || c == kEscape) {
            condition.push_back(kEscape);
        } else if (c == '\'') {
            condition.push_back('\'');
        }
        condition.push_back(c);
    }
    condition.append("%' ESCAPE '\\'");
    return condition;
}

CrvSqliteTranMan::CrvSqliteTranMan() : lastCommitTick(TickMs()) {}

CrvRetCode CrvSqliteTranMan::Begin() {
    if (database == nullptr) {
        return CrvRetCode(CRV_HERE, kClientError, 0, kNotOpenMessage);
    }
    try {
        std::string systemErrorText;
        int rc = SQLITE_OK;
        for (int attempt = 1; attempt <= kBeginAttempts; ++attempt) {
            rc = sqlite3_exec(database, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
            if (rc != SQLITE_CANTOPEN) {
                break;
            }
            // The journal could not be opened, which another program holding it briefly can
            // cause; remember why and try again shortly.
            systemErrorText = ": " + LastSystemErrorText(database);
            if (attempt < kBeginAttempts) {
                WbxSleep(kBeginRetryDelayMs);
            }
        }
        if (rc == SQLITE_OK) {
            inTransaction = true;
            return CrvRetCode();
        }
        return CrvRetCode(CRV_HERE, kClientError, static_cast<uint32_t>(rc),
                          FormatSqliteFailure("begin transaction in folder cache database",
                                              database, rc, nullptr) +
                              systemErrorText);
    } catch (...) {
        return CrvRetCode(CRV_HERE, kClientError, 0,
                          "Failed to begin transaction in folder cache database (unknown "
                          "exception)");
    }
}

CrvRetCode CrvSqliteTranMan::End(bool commit) {
    if (database == nullptr) {
        return CrvRetCode(CRV_HERE, kClientError, 0, kNotOpenMessage);
    }
    try {
        CrvRetCode result =
            ExecSimple(CRV_HERE, database, commit ? "COMMIT TRANSACTION" : "ROLLBACK TRANSACTION",
                       "end transaction");
        if (!result.IsFailure()) {
            inTransaction = false;
        }
        return result;
    } catch (...) {
        return CrvRetCode(CRV_HERE, kClientError, 0,
                          "Failed to end transaction (unknown exception)");
    }
}

CrvRetCode CrvSqliteTranMan::Checkpoint(bool force, bool beginNew) {
    if (inTransaction) {
        const int64_t now = TickMs();
        if (force || now - lastCommitTick > commitIntervalMs) {
            CrvRetCode result = End(/*commit=*/true);
            if (result.IsFailure()) {
                return result;
            }
            lastCommitTick = now;
        }
    }
    if (!inTransaction && beginNew && autoBegin) {
        return Begin();
    }
    return CrvRetCode();
}

void CrvSqliteTranMan::Reset() {
    database = nullptr;
    inTransaction = false;
    autoBegin = true;
    lastCommitTick = TickMs();
}
