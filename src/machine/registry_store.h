// The registry's database: keys and values in one SQLite file, the statements on them and the
// transactions around them. Internal to src/machine; callers use machine/registry.h.
//
// Tables: keys(id, parent, name, fold, lastwrite, sddl), where the two stored roots
// HKEY_LOCAL_MACHINE (kLocalMachineId) and HKEY_USERS (kUsersId) have parent 0 and every other
// key has a smaller id than its children; vals(key, name, fold, type, data), in creation order
// by rowid. `fold` is a name's comparison form (FoldName); `sddl` is null for a key that only
// inherits. Functions return 0 or a Windows error number as registry.h lists them; out-values
// are valid only on success. Not thread-safe: the registry serialises its calls.
#pragma once

#include "machine/registry.h"
#include "machine/winerror.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace machine {

constexpr int64_t kLocalMachineId = 1;
constexpr int64_t kUsersId = 2;

uint32_t MapSqliteError(int code);
// Now as a FILETIME.
uint64_t FileTimeNow();

struct PathPart {
    std::string name; // as given
    std::string fold; // comparison form
};

// Splits a relative key path. A single trailing backslash is tolerated; any other empty
// component (leading or doubled backslash) is a malformed path (161). 1113 for a name that is
// not UTF-8, 87 for one longer than kMaxKeyNameLength.
uint32_t SplitKeyPath(std::string_view path, std::vector<PathPart>* parts);

// A subkey as listed: its row id and stored name.
struct StoredKey {
    int64_t id = 0;
    std::string name;
};

class RegistryStore {
public:
    RegistryStore() = default;
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    // Opens (creating when missing, owner-only) the database `file` in WAL mode. A current
    // schema is only read, so opening never waits for another connection's writer; a missing
    // or older schema is laid out under the write lock. 1009 for a schema newer than this code
    // knows; 1015 for a file that is no database or not ours (it is left as it is). A file
    // this process may read but not write opens read-only: changes fail with 5.
    // On failure `*problem` (when given) holds what SQLite and the host said, for people.
    uint32_t Open(const std::string& file, std::string* problem = nullptr);
    // What SQLite and the host said about the last failure of this connection.
    std::string FailureDetail() const;
    // Closes the database; when this connection changed anything, first copies the journal
    // into the database file, waiting up to a second for other connections' readers of older
    // states (never for writers); what they hold back stays committed in the journal. 170
    // inside a batch (nothing is closed then). Closing a closed store succeeds.
    uint32_t Close();
    bool IsOpen() const { return m_db != nullptr; }

    // A prepared statement (cached per SQL text, which must be a string literal), reset and
    // unbound when it goes out of scope.
    class Statement {
    public:
        Statement(RegistryStore* store, const char* sql);
        ~Statement();
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        bool ok() const { return m_stmt != nullptr; }
        // Why preparing failed.
        uint32_t error() const;
        void Reset();
        void Bind(int i, int64_t v);
        void Bind(int i, std::string_view v);
        void BindBlob(int i, const uint8_t* data, uint32_t size);
        // SQLITE_ROW, SQLITE_DONE or an error code.
        int Step();
        int64_t Int(int col);
        std::string Text(int col);
        bool IsNull(int col);
        std::vector<uint8_t> Blob(int col);
        uint32_t Size(int col);
        const uint8_t* BlobPtr(int col);

    private:
        sqlite3_stmt* m_stmt = nullptr;
        int m_rc = SQLITE_OK;
    };

    // Runs SQL text that may hold several statements.
    uint32_t Exec(const char* sql);
    // Runs one statement without results, prepared once (`sql` is a string literal).
    uint32_t Run(const char* sql);

    // Runs `body` as one change: its own write transaction, or a savepoint inside an open
    // transaction. Nothing of it stays when it returns nonzero.
    template <typename Body> uint32_t Change(Body&& body);
    // Runs `body` on one read snapshot, without taking the write lock; inside an open
    // transaction it reads that transaction's state.
    template <typename Body> uint32_t Read(Body&& body);

    // The caller's batch (Registry::Transaction): every change until EndBatch is one
    // transaction, committed when `rc` is 0 and undone otherwise. Batches nest.
    uint32_t BeginBatch();
    uint32_t EndBatch(uint32_t rc);
    bool InBatch() const { return m_batchDepth > 0; }

    // Keys.
    // A child by its comparison name: 0 found, 2 absent.
    uint32_t FindChild(int64_t parent, const std::string& fold, int64_t* id, std::string* name);
    // 0 when the key exists, 1018 when it was deleted.
    uint32_t KeyExists(int64_t id);
    uint32_t ParentOf(int64_t id, int64_t* parent);
    uint32_t HasSubKeys(int64_t id, bool* has);
    // Sets the key's last-write time to now.
    uint32_t Touch(int64_t id);
    // Adds a child (and touches the parent).
    uint32_t InsertKey(int64_t parent, const PathPart& part, int64_t* id);
    // Finds or makes the keys of `path` below `parent`, without any access check.
    uint32_t EnsureKey(int64_t parent, std::string_view path, int64_t* id);
    // Finds the keys of `path` below `parent`; 2 when one is missing.
    uint32_t FindPath(int64_t parent, std::string_view path, int64_t* id);
    uint32_t ReadSddl(int64_t id, bool* hasOwn, std::string* sddl, int64_t* parent);
    uint32_t SetKeySddl(int64_t id, const std::string& sddl);
    // Destructive: removes the key `id` with every key and value below it; with `keepRoot`,
    // only what is below it (its values included).
    uint32_t DeleteSubtree(int64_t id, bool keepRoot);
    // The subkey at `index` in name order; 259 past the end, 1018 when `parent` is gone.
    uint32_t SubKeyAt(int64_t parent, uint32_t index, std::string* name, uint64_t* lastWrite);
    // All subkeys in name order.
    uint32_t ListSubKeys(int64_t parent, std::vector<StoredKey>* keys);
    uint32_t KeyInfo(int64_t id, RegKeyInfo* info);

    // Values.
    // Windows query rules: see Registry::QueryValue.
    uint32_t QueryValue(int64_t key, const std::string& fold, uint32_t* type, uint8_t* data,
                        uint32_t* size);
    uint32_t GetValue(int64_t key, const std::string& fold, uint32_t* type,
                      std::vector<uint8_t>* data);
    // Creates or replaces a value; a replaced value keeps its name's first spelling.
    uint32_t SetValue(int64_t key, std::string_view name, const std::string& fold, uint32_t type,
                      const uint8_t* data, uint32_t size);
    // 2 when the value does not exist.
    uint32_t DeleteValue(int64_t key, const std::string& fold);
    // The value at `index` in creation order; 259 past the end, 1018 when `key` is gone.
    uint32_t ValueAt(int64_t key, uint32_t index, std::string* name, uint32_t* type,
                     std::vector<uint8_t>* data);
    uint32_t ListValues(int64_t key, std::vector<RegValueEntry>* values);

    // Copies what it can of the journal into the database file without waiting.
    uint32_t Checkpoint();
    uint32_t CheckIntegrity();

private:
    // Closes without copying the journal.
    void Discard();
    // Tightens the files of the database `file` and makes it owner-only when missing.
    uint32_t PrepareFiles(const std::string& file);
    // What Open does once the connection exists; no statement of it outlives a failure.
    uint32_t SetUp();
    // 1015 for a database that holds tables but no layout of ours: not ours to lay out.
    uint32_t RefuseForeign();
    uint32_t EnsureSchema();
    // Remakes every stored comparison form when the database was folded by another case
    // table than ours, once; a database already on ours is only read.
    uint32_t EnsureFoldTable();
    uint32_t StoredFoldTable(std::string* version);
    uint32_t MarkFoldTable();
    uint32_t Refold(const char* selectSql, const char* updateSql);
    uint32_t CreateSchema();
    // The row at `index` of a listing `sql` ("... WHERE parent-or-key = ?1 ... LIMIT 1 OFFSET
    // ?2") handed to `read`; 259 past the end, 1018 when the key `id` is gone.
    template <typename ReadRow>
    uint32_t RowAt(const char* sql, int64_t id, uint32_t index, ReadRow&& read);

    sqlite3* m_db = nullptr;
    // Keyed by the address of the SQL text: every statement is a string literal.
    std::unordered_map<const char*, sqlite3_stmt*> m_statements;
    int m_batchDepth = 0;
};

template <typename Body> uint32_t RegistryStore::Change(Body&& body) {
    if (!sqlite3_get_autocommit(m_db)) {
        if (uint32_t rc = Run("SAVEPOINT change"))
            return rc;
        uint32_t rc = body();
        if (rc)
            Run("ROLLBACK TO change");
        Run("RELEASE change");
        return rc;
    }
    if (uint32_t rc = Run("BEGIN IMMEDIATE"))
        return rc;
    uint32_t rc = body();
    if (rc) {
        Run("ROLLBACK");
        return rc;
    }
    if ((rc = Run("COMMIT"))) {
        Run("ROLLBACK");
        return rc;
    }
    return ERROR_SUCCESS;
}

template <typename Body> uint32_t RegistryStore::Read(Body&& body) {
    // Outside a transaction a savepoint opens a deferred one: a shared snapshot, no write lock.
    if (uint32_t rc = Run("SAVEPOINT snapshot"))
        return rc;
    uint32_t rc = body();
    Run("RELEASE snapshot");
    return rc;
}

} // namespace machine
