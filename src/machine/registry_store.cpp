#include "machine/registry_store.h"

#include "machine/machine.h"
#include "machine/registry_fold.h"
#include "machine/unicode.h"
#include "machine/syscalls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace machine {
namespace {

constexpr int kBusyTimeoutMs = 15000;
// How long closing waits for other connections' readers before leaving the rest of the
// journal to a later checkpoint.
constexpr int kCloseWaitMs = 1000;
constexpr int kSchemaVersion = 1;

const char* const kRootSddl[] = {
    "", // unused
    "O:SYG:SYD:PAI(A;CIIO;KA;;;CO)(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)",
    "O:SYG:SYD:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)",
};

} // namespace

uint32_t MapSqliteError(int code) {
    switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
        return ERROR_REGISTRY_CORRUPT;
    case SQLITE_CANTOPEN:
        return ERROR_CANTOPEN;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

uint64_t FileTimeNow() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
    return static_cast<uint64_t>(ticks) + 116444736000000000ull;
}

uint32_t SplitKeyPath(std::string_view path, std::vector<PathPart>* parts) {
    parts->clear();
    if (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    if (path.empty())
        return ERROR_SUCCESS;
    size_t start = 0;
    for (;;) {
        size_t pos = path.find('\\', start);
        std::string_view part = path.substr(
            start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
        if (part.empty())
            return ERROR_BAD_PATHNAME;
        PathPart p;
        size_t units = 0;
        if (!FoldName(part, &p.fold, &units))
            return ERROR_NO_UNICODE_TRANSLATION;
        if (units > kMaxKeyNameLength)
            return ERROR_INVALID_PARAMETER;
        p.name = std::string(part);
        parts->push_back(std::move(p));
        if (pos == std::string_view::npos)
            return ERROR_SUCCESS;
        start = pos + 1;
    }
}

// ---- statements ----

RegistryStore::Statement::Statement(RegistryStore* store, const char* sql) {
    auto it = store->m_statements.find(sql);
    if (it != store->m_statements.end()) {
        m_stmt = it->second;
        return;
    }
    m_rc = sqlite3_prepare_v3(store->m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
    if (m_rc == SQLITE_OK)
        store->m_statements.emplace(sql, m_stmt);
    else
        m_stmt = nullptr;
}

RegistryStore::Statement::~Statement() {
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
}

uint32_t RegistryStore::Statement::error() const {
    return MapSqliteError(m_rc == SQLITE_OK ? SQLITE_ERROR : m_rc);
}

void RegistryStore::Statement::Reset() {
    sqlite3_reset(m_stmt);
}

void RegistryStore::Statement::Bind(int i, int64_t v) {
    sqlite3_bind_int64(m_stmt, i, v);
}

void RegistryStore::Statement::Bind(int i, std::string_view v) {
    sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

void RegistryStore::Statement::BindBlob(int i, const uint8_t* data, uint32_t size) {
    static const uint8_t kEmpty = 0;
    sqlite3_bind_blob(m_stmt, i, size ? data : &kEmpty, static_cast<int>(size), SQLITE_TRANSIENT);
}

int RegistryStore::Statement::Step() {
    m_rc = sqlite3_step(m_stmt);
    return m_rc;
}

int64_t RegistryStore::Statement::Int(int col) {
    return sqlite3_column_int64(m_stmt, col);
}

std::string RegistryStore::Statement::Text(int col) {
    const unsigned char* t = sqlite3_column_text(m_stmt, col);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_column_bytes(m_stmt, col)))
             : std::string();
}

bool RegistryStore::Statement::IsNull(int col) {
    return sqlite3_column_type(m_stmt, col) == SQLITE_NULL;
}

std::vector<uint8_t> RegistryStore::Statement::Blob(int col) {
    const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, col));
    int n = sqlite3_column_bytes(m_stmt, col);
    return b ? std::vector<uint8_t>(b, b + n) : std::vector<uint8_t>();
}

uint32_t RegistryStore::Statement::Size(int col) {
    return static_cast<uint32_t>(sqlite3_column_bytes(m_stmt, col));
}

const uint8_t* RegistryStore::Statement::BlobPtr(int col) {
    return static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, col));
}

// ---- the database ----

RegistryStore::~RegistryStore() {
    m_batchDepth = 0;
    Close();
}

uint32_t RegistryStore::Open(const std::string& file, std::string* problem) {
    // Tests make the database's opens and writes fail through the syscall table.
    RouteSqliteThroughSyscalls();
    if (uint32_t error = PrepareFiles(file)) {
        if (problem)
            *problem = std::strerror(errno);
        return error;
    }
    // SQLite itself falls back to reading when the file cannot be opened for writing.
    int rc =
        sqlite3_open_v2(file.c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Every statement of the setup is gone before a failure closes the database.
    uint32_t error = MapSqliteError(rc);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
        sqlite3_extended_result_codes(m_db, 0);
        error = SetUp();
    }
    if (error) {
        if (problem)
            *problem = FailureDetail();
        Discard();
    }
    return error;
}

std::string RegistryStore::FailureDetail() const {
    if (!m_db)
        return {};
    std::string detail = sqlite3_errmsg(m_db);
    if (int host = sqlite3_system_errno(m_db); host != 0)
        detail += std::string(": ") + std::strerror(host);
    return detail;
}

uint32_t RegistryStore::PrepareFiles(const std::string& file) {
    // The journal files take the database file's mode from SQLite; an older one may be wider.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        TightenHostFile(file + suffix);
    // SQLite would make a new file as the umask says; settings are for the owner only.
    int fd = Sys().open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kOwnerOnlyFileMode);
    if (fd >= 0) {
        Sys().fchmod(fd, kOwnerOnlyFileMode);
        Sys().close(fd);
        return ERROR_SUCCESS;
    }
    if (errno == EEXIST)
        return ERROR_SUCCESS;
    int error = errno;
    // A folder that cannot take new files may still hold a database to read.
    struct stat st {};
    if (Sys().stat(file.c_str(), &st) == 0)
        return ERROR_SUCCESS;
    errno = error;
    return MapHostError(error, ErrorContext::kParentMissing);
}

uint32_t RegistryStore::SetUp() {
    // The first read finds a journal in WAL mode; only a new file needs switching, which
    // needs a moment without other writers: the busy handler covers most of it, the loop the
    // rest.
    std::string mode;
    {
        Statement probe(this, "PRAGMA user_version");
        if (!probe.ok())
            return probe.error();
        if (int step = probe.Step(); step != SQLITE_ROW)
            return MapSqliteError(step);
    }
    {
        Statement q(this, "PRAGMA journal_mode");
        if (!q.ok())
            return q.error();
        if (int step = q.Step(); step != SQLITE_ROW)
            return MapSqliteError(step);
        mode = q.Text(0);
    }
    // Switching the journal rewrites the header: another program's database is left alone.
    uint32_t error = RefuseForeign();
    if (error)
        return error;
    if (mode != "wal") {
        error = ERROR_BUSY;
        for (int attempt = 0; attempt < 50 && error == ERROR_BUSY; ++attempt) {
            error = Exec("PRAGMA journal_mode=WAL");
            if (error == ERROR_BUSY)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (error)
            return error;
    }
    // In WAL mode NORMAL keeps every committed change across a killed process; only a power
    // loss could cost the last few.
    if ((error = Exec("PRAGMA synchronous=NORMAL")))
        return error;
    if ((error = EnsureSchema()))
        return error;
    return EnsureFoldTable();
}

void RegistryStore::Discard() {
    for (auto& entry : m_statements)
        sqlite3_finalize(entry.second);
    m_statements.clear();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

uint32_t RegistryStore::Close() {
    if (!m_db)
        return ERROR_SUCCESS;
    if (m_batchDepth > 0)
        return ERROR_BUSY;
    // A copy of registry.db alone must hold every change; closing copies the journal in only
    // when no other process has the database open. Copying needs no lock that writers hold,
    // only readers of older states can hold part of it back for a while.
    int rc = SQLITE_OK;
    if (sqlite3_total_changes64(m_db) > 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseWaitMs);
        for (;;) {
            int logFrames = 0;
            int copied = 0;
            rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames,
                                           &copied);
            if (rc != SQLITE_OK || copied >= logFrames ||
                std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    Discard();
    // Readers holding part of the journal back are no failure: it stays committed there.
    return rc == SQLITE_BUSY ? ERROR_SUCCESS : MapSqliteError(rc);
}

uint32_t RegistryStore::Exec(const char* sql) {
    return MapSqliteError(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

uint32_t RegistryStore::Run(const char* sql) {
    Statement q(this, sql);
    if (!q.ok())
        return q.error();
    return MapSqliteError(q.Step());
}

uint32_t RegistryStore::EnsureSchema() {
    Statement v(this, "PRAGMA user_version");
    if (!v.ok())
        return v.error();
    if (v.Step() != SQLITE_ROW)
        return ERROR_REGISTRY_CORRUPT;
    int64_t version = v.Int(0);
    v.Reset();
    if (version > kSchemaVersion)
        return ERROR_BADDB;
    if (version == kSchemaVersion)
        return ERROR_SUCCESS;
    if (uint32_t rc = RefuseForeign())
        return rc;
    return CreateSchema();
}

uint32_t RegistryStore::RefuseForeign() {
    Statement v(this, "PRAGMA user_version");
    if (!v.ok())
        return v.error();
    if (v.Step() != SQLITE_ROW)
        return ERROR_REGISTRY_CORRUPT;
    if (v.Int(0) != 0)
        return ERROR_SUCCESS;
    Statement tables(this, "SELECT 1 FROM sqlite_master LIMIT 1");
    if (!tables.ok())
        return tables.error();
    int step = tables.Step();
    if (step == SQLITE_ROW)
        return ERROR_REGISTRY_CORRUPT;
    return step == SQLITE_DONE ? ERROR_SUCCESS : MapSqliteError(step);
}

uint32_t RegistryStore::StoredFoldTable(std::string* version) {
    version->clear();
    Statement table(this,
                    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'fold_table'");
    if (!table.ok())
        return table.error();
    int rc = table.Step();
    if (rc == SQLITE_DONE)
        return ERROR_SUCCESS;
    if (rc != SQLITE_ROW)
        return MapSqliteError(rc);
    Statement v(this, "SELECT version FROM fold_table");
    if (!v.ok())
        return v.error();
    rc = v.Step();
    if (rc == SQLITE_ROW)
        *version = v.Text(0);
    else if (rc != SQLITE_DONE)
        return MapSqliteError(rc);
    return ERROR_SUCCESS;
}

uint32_t RegistryStore::MarkFoldTable() {
    if (uint32_t rc = Exec("CREATE TABLE IF NOT EXISTS fold_table(version TEXT NOT NULL);"
                           "DELETE FROM fold_table;"))
        return rc;
    Statement mark(this, "INSERT INTO fold_table(version) VALUES(?1)");
    if (!mark.ok())
        return mark.error();
    mark.Bind(1, CaseTableVersion());
    return MapSqliteError(mark.Step());
}

// Names are stored with their comparison form, made by the case table of the program that
// stored them. When the table differs from ours (older programs had a smaller one), every form
// is made again, once. Two names that the older table kept apart but ours takes as one cannot
// both be found by name: the row whose form stays, else the older row, keeps the name; the
// other is still listed and its data kept, under a form no name folds to. Only a database
// whose table differs takes the write lock here.
uint32_t RegistryStore::EnsureFoldTable() {
    std::string stored;
    if (uint32_t rc = StoredFoldTable(&stored))
        return rc;
    if (stored == CaseTableVersion())
        return ERROR_SUCCESS;
    return Change([&]() -> uint32_t {
        // Another process may have refolded while this one waited for the lock.
        if (uint32_t rc = StoredFoldTable(&stored))
            return rc;
        if (stored == CaseTableVersion())
            return ERROR_SUCCESS;
        if (uint32_t rc = Refold("SELECT id, name, fold FROM keys ORDER BY id",
                                 "UPDATE keys SET fold = ?2 WHERE id = ?1"))
            return rc;
        if (uint32_t rc = Refold("SELECT rowid, name, fold FROM vals ORDER BY rowid",
                                 "UPDATE vals SET fold = ?2 WHERE rowid = ?1"))
            return rc;
        return MarkFoldTable();
    });
}

uint32_t RegistryStore::Refold(const char* selectSql, const char* updateSql) {
    struct Row {
        int64_t id;
        std::string fold;
    };
    std::vector<Row> changed;
    {
        Statement all(this, selectSql);
        if (!all.ok())
            return all.error();
        int rc = SQLITE_OK;
        while ((rc = all.Step()) == SQLITE_ROW) {
            std::string fold;
            size_t units = 0;
            if (FoldName(all.Text(1), &fold, &units) && fold != all.Text(2))
                changed.push_back({all.Int(0), std::move(fold)});
        }
        if (rc != SQLITE_DONE)
            return MapSqliteError(rc);
    }
    // First every changed row steps aside to a form of its own (a byte no UTF-8 text holds), so
    // that a row only meets the new forms of others, never their old ones.
    auto aside = [](int64_t id) { return "\xFF" + std::to_string(id); };
    Statement update(this, updateSql);
    if (!update.ok())
        return update.error();
    for (bool settle : {false, true}) {
        for (const Row& row : changed) {
            update.Bind(1, row.id);
            update.Bind(2, settle ? row.fold : aside(row.id));
            int rc = update.Step();
            update.Reset();
            if (rc == SQLITE_CONSTRAINT && settle)
                continue; // taken by another row: this one stays aside
            if (rc != SQLITE_DONE)
                return MapSqliteError(rc);
        }
    }
    return ERROR_SUCCESS;
}

uint32_t RegistryStore::CreateSchema() {
    return Change([&]() -> uint32_t {
        // Another process may have laid it out while this one waited for the lock.
        Statement v(this, "PRAGMA user_version");
        if (!v.ok())
            return v.error();
        if (v.Step() != SQLITE_ROW)
            return ERROR_REGISTRY_CORRUPT;
        int64_t version = v.Int(0);
        v.Reset();
        if (version > kSchemaVersion)
            return ERROR_BADDB;
        if (version == kSchemaVersion)
            return ERROR_SUCCESS;
        const char* schema = "CREATE TABLE keys("
                             "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
                             "  parent INTEGER NOT NULL,"
                             "  name TEXT NOT NULL,"
                             "  fold TEXT NOT NULL,"
                             "  lastwrite INTEGER NOT NULL,"
                             "  sddl TEXT);"
                             "CREATE UNIQUE INDEX keys_by_name ON keys(parent, fold);"
                             "CREATE TABLE vals("
                             "  key INTEGER NOT NULL,"
                             "  name TEXT NOT NULL,"
                             "  fold TEXT NOT NULL,"
                             "  type INTEGER NOT NULL,"
                             "  data BLOB NOT NULL);"
                             "CREATE UNIQUE INDEX vals_by_name ON vals(key, fold);"
                             "PRAGMA user_version = 1;";
        if (uint32_t rc = Exec(schema))
            return rc;
        Statement root(this, "INSERT INTO keys(id, parent, name, fold, lastwrite, sddl) "
                             "VALUES(?1, 0, ?2, ?2, ?3, ?4)");
        if (!root.ok())
            return root.error();
        const char* names[] = {"", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
        for (int64_t id : {kLocalMachineId, kUsersId}) {
            root.Bind(1, id);
            root.Bind(2, names[id]);
            root.Bind(3, static_cast<int64_t>(FileTimeNow()));
            root.Bind(4, kRootSddl[id]);
            if (int rc = root.Step(); rc != SQLITE_DONE)
                return MapSqliteError(rc);
            root.Reset();
        }
        return MarkFoldTable();
    });
}

uint32_t RegistryStore::BeginBatch() {
    const bool outer = m_batchDepth == 0;
    if (uint32_t rc = Run(outer ? "BEGIN IMMEDIATE" : "SAVEPOINT batch"))
        return rc;
    ++m_batchDepth;
    return ERROR_SUCCESS;
}

uint32_t RegistryStore::EndBatch(uint32_t rc) {
    const bool outer = --m_batchDepth == 0;
    if (!outer) {
        if (rc)
            Run("ROLLBACK TO batch");
        Run("RELEASE batch");
        return rc;
    }
    if (rc) {
        Run("ROLLBACK");
        return rc;
    }
    if ((rc = Run("COMMIT")))
        Run("ROLLBACK");
    return rc;
}

uint32_t RegistryStore::Checkpoint() {
    int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // A checkpoint held back by readers is not a failure: the journal is durable already.
    return rc == SQLITE_BUSY ? ERROR_SUCCESS : MapSqliteError(rc);
}

uint32_t RegistryStore::CheckIntegrity() {
    Statement q(this, "PRAGMA integrity_check");
    if (!q.ok())
        return q.error();
    if (q.Step() != SQLITE_ROW)
        return ERROR_REGISTRY_CORRUPT;
    if (q.Text(0) != "ok")
        return ERROR_REGISTRY_CORRUPT;
    return ERROR_SUCCESS;
}

// ---- keys ----

uint32_t RegistryStore::FindChild(int64_t parent, const std::string& fold, int64_t* id,
                                  std::string* name) {
    Statement q(this, "SELECT id, name FROM keys WHERE parent = ?1 AND fold = ?2");
    if (!q.ok())
        return q.error();
    q.Bind(1, parent);
    q.Bind(2, fold);
    int rc = q.Step();
    if (rc == SQLITE_ROW) {
        *id = q.Int(0);
        if (name)
            *name = q.Text(1);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : MapSqliteError(rc);
}

uint32_t RegistryStore::KeyExists(int64_t id) {
    Statement q(this, "SELECT 1 FROM keys WHERE id = ?1");
    if (!q.ok())
        return q.error();
    q.Bind(1, id);
    int rc = q.Step();
    if (rc == SQLITE_ROW)
        return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : MapSqliteError(rc);
}

uint32_t RegistryStore::ParentOf(int64_t id, int64_t* parent) {
    Statement q(this, "SELECT parent FROM keys WHERE id = ?1");
    if (!q.ok())
        return q.error();
    q.Bind(1, id);
    int rc = q.Step();
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? ERROR_KEY_DELETED : MapSqliteError(rc);
    *parent = q.Int(0);
    return ERROR_SUCCESS;
}

uint32_t RegistryStore::HasSubKeys(int64_t id, bool* has) {
    Statement q(this, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    if (!q.ok())
        return q.error();
    q.Bind(1, id);
    int rc = q.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return MapSqliteError(rc);
    *has = rc == SQLITE_ROW;
    return ERROR_SUCCESS;
}

uint32_t RegistryStore::Touch(int64_t id) {
    Statement q(this, "UPDATE keys SET lastwrite = ?2 WHERE id = ?1");
    if (!q.ok())
        return q.error();
    q.Bind(1, id);
    q.Bind(2, static_cast<int64_t>(FileTimeNow()));
    return MapSqliteError(q.Step());
}

uint32_t RegistryStore::InsertKey(int64_t parent, const PathPart& part, int64_t* id) {
    Statement q(this, "INSERT INTO keys(parent, name, fold, lastwrite) VALUES(?1, ?2, ?3, ?4)");
    if (!q.ok())
        return q.error();
    q.Bind(1, parent);
    q.Bind(2, part.name);
    q.Bind(3, part.fold);
    q.Bind(4, static_cast<int64_t>(FileTimeNow()));
    if (int rc = q.Step(); rc != SQLITE_DONE)
        return MapSqliteError(rc);
    *id = sqlite3_last_insert_rowid(m_db);
    return Touch(parent);
}

uint32_t RegistryStore::EnsureKey(int64_t parent, std::string_view path, int64_t* id) {
    std::vector<PathPart> parts;
    if (uint32_t rc = SplitKeyPath(path, &parts))
        return rc;
    int64_t current = parent;
    for (const PathPart& part : parts) {
        int64_t next = 0;
        uint32_t rc = FindChild(current, part.fold, &next, nullptr);
        if (rc == ERROR_FILE_NOT_FOUND)
            rc = InsertKey(current, part, &next);
        if (rc)
            return rc;
        current = next;
    }
    *id = current;
    return ERROR_SUCCESS;
}

uint32_t RegistryStore::FindPath(int64_t parent, std::string_view path, int64_t* id) {
    std::vector<PathPart> parts;
    if (uint32_t rc = SplitKeyPath(path, &parts))
        return rc;
    int64_t current = parent;
    for (const PathPart& part : parts) {
        if (uint32_t rc = FindChild(current, part.fold, &current, nullptr))
            return rc;
    }
    *id = current;
    return ERROR_SUCCESS;
}

uint32_t RegistryStore::ReadSddl(int64_t id, bool* hasOwn, std::string* sddl, int64_t* parent) {
    Statement q(this, "SELECT sddl, parent FROM keys WHERE id = ?1");
    if (!q.ok())
        return q.error();
    q.Bind(1, id);
    int rc = q.Step();
    if (rc == SQLITE_DONE)
        return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW)
        return MapSqliteError(rc);
    *hasOwn = !q.IsNull(0);
    *sddl = q.Text(0);
    *parent = q.Int(1);
    return ERROR_SUCCESS;
}

uint32_t RegistryStore::SetKeySddl(int64_t id, const std::string& sddl) {
    Statement q(this, "UPDATE keys SET sddl = ?2 WHERE id = ?1");
    if (!q.ok())
        return q.error();
    q.Bind(1, id);
    q.Bind(2, sddl);
    return MapSqliteError(q.Step());
}

uint32_t RegistryStore::DeleteSubtree(int64_t id, bool keepRoot) {
    // SQLite runs a recursive query from a queue, so any depth is fine.
    const char* kValues =
        "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON "
        "k.parent = t.id) DELETE FROM vals WHERE key IN t";
    const char* kKeys =
        "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON "
        "k.parent = t.id) DELETE FROM keys WHERE id IN t AND (?2 = 0 OR id <> ?1)";
    {
        Statement q(this, kValues);
        if (!q.ok())
            return q.error();
        q.Bind(1, id);
        if (int rc = q.Step(); rc != SQLITE_DONE)
            return MapSqliteError(rc);
    }
    Statement q(this, kKeys);
    if (!q.ok())
        return q.error();
    q.Bind(1, id);
    q.Bind(2, keepRoot ? 1 : 0);
    if (int rc = q.Step(); rc != SQLITE_DONE)
        return MapSqliteError(rc);
    return ERROR_SUCCESS;
}

template <typename ReadRow>
uint32_t RegistryStore::RowAt(const char* sql, int64_t id, uint32_t index, ReadRow&& read) {
    Statement q(this, sql);
    if (!q.ok())
        return q.error();
    q.Bind(1, id);
    q.Bind(2, static_cast<int64_t>(index));
    int step = q.Step();
    if (step == SQLITE_DONE) {
        uint32_t exists = KeyExists(id);
        return exists ? exists : ERROR_NO_MORE_ITEMS;
    }
    if (step != SQLITE_ROW)
        return MapSqliteError(step);
    read(q);
    return ERROR_SUCCESS;
}

uint32_t RegistryStore::SubKeyAt(int64_t parent, uint32_t index, std::string* name,
                                 uint64_t* lastWrite) {
    return RowAt("SELECT name, lastwrite FROM keys WHERE parent = ?1 "
                 "ORDER BY fold LIMIT 1 OFFSET ?2",
                 parent, index, [&](Statement& q) {
                     if (name)
                         *name = q.Text(0);
                     if (lastWrite)
                         *lastWrite = static_cast<uint64_t>(q.Int(1));
                 });
}

uint32_t RegistryStore::ListSubKeys(int64_t parent, std::vector<StoredKey>* keys) {
    Statement q(this, "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY fold");
    if (!q.ok())
        return q.error();
    q.Bind(1, parent);
    std::vector<StoredKey> result;
    int step;
    while ((step = q.Step()) == SQLITE_ROW)
        result.push_back({q.Int(0), q.Text(1)});
    if (step != SQLITE_DONE)
        return MapSqliteError(step);
    *keys = std::move(result);
    return ERROR_SUCCESS;
}

uint32_t RegistryStore::KeyInfo(int64_t id, RegKeyInfo* info) {
    RegKeyInfo result;
    {
        Statement q(this, "SELECT lastwrite FROM keys WHERE id = ?1");
        if (!q.ok())
            return q.error();
        q.Bind(1, id);
        int step = q.Step();
        if (step == SQLITE_DONE)
            return ERROR_KEY_DELETED;
        if (step != SQLITE_ROW)
            return MapSqliteError(step);
        result.lastWriteTime = static_cast<uint64_t>(q.Int(0));
    }
    auto units = [](const std::string& text) {
        std::vector<uint8_t> wide;
        Utf8ToUtf16Le(text, &wide);
        return static_cast<uint32_t>(wide.size() / 2);
    };
    {
        Statement q(this, "SELECT name FROM keys WHERE parent = ?1");
        if (!q.ok())
            return q.error();
        q.Bind(1, id);
        int step;
        while ((step = q.Step()) == SQLITE_ROW) {
            ++result.subKeys;
            result.maxSubKeyLength = std::max(result.maxSubKeyLength, units(q.Text(0)));
        }
        if (step != SQLITE_DONE)
            return MapSqliteError(step);
    }
    {
        Statement q(this, "SELECT name, length(data) FROM vals WHERE key = ?1");
        if (!q.ok())
            return q.error();
        q.Bind(1, id);
        int step;
        while ((step = q.Step()) == SQLITE_ROW) {
            ++result.values;
            result.maxValueNameLength = std::max(result.maxValueNameLength, units(q.Text(0)));
            result.maxValueDataLength =
                std::max(result.maxValueDataLength, static_cast<uint32_t>(q.Int(1)));
        }
        if (step != SQLITE_DONE)
            return MapSqliteError(step);
    }
    *info = result;
    return ERROR_SUCCESS;
}

// ---- values ----

uint32_t RegistryStore::QueryValue(int64_t key, const std::string& fold, uint32_t* type,
                                   uint8_t* data, uint32_t* size) {
    Statement q(this, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
    if (!q.ok())
        return q.error();
    q.Bind(1, key);
    q.Bind(2, fold);
    int step = q.Step();
    if (step == SQLITE_DONE) {
        uint32_t exists = KeyExists(key);
        return exists ? exists : ERROR_FILE_NOT_FOUND;
    }
    if (step != SQLITE_ROW)
        return MapSqliteError(step);
    uint32_t storedType = static_cast<uint32_t>(q.Int(0));
    const uint8_t* bytes = q.BlobPtr(1);
    uint32_t needed = q.Size(1);
    if (type)
        *type = storedType;
    if (!size)
        return ERROR_SUCCESS;
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data && needed)
        std::memcpy(data, bytes, needed);
    *size = needed;
    return ERROR_SUCCESS;
}

uint32_t RegistryStore::GetValue(int64_t key, const std::string& fold, uint32_t* type,
                                 std::vector<uint8_t>* data) {
    Statement q(this, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
    if (!q.ok())
        return q.error();
    q.Bind(1, key);
    q.Bind(2, fold);
    int step = q.Step();
    if (step == SQLITE_DONE) {
        uint32_t exists = KeyExists(key);
        return exists ? exists : ERROR_FILE_NOT_FOUND;
    }
    if (step != SQLITE_ROW)
        return MapSqliteError(step);
    if (type)
        *type = static_cast<uint32_t>(q.Int(0));
    if (data)
        *data = q.Blob(1);
    return ERROR_SUCCESS;
}

uint32_t RegistryStore::SetValue(int64_t key, std::string_view name, const std::string& fold,
                                 uint32_t type, const uint8_t* data, uint32_t size) {
    // The first writer's spelling of the name stays, as on Windows.
    Statement q(this, "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                      "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, "
                      "data = excluded.data");
    if (!q.ok())
        return q.error();
    q.Bind(1, key);
    q.Bind(2, name);
    q.Bind(3, fold);
    q.Bind(4, static_cast<int64_t>(type));
    q.BindBlob(5, data, size);
    if (int rc = q.Step(); rc != SQLITE_DONE)
        return MapSqliteError(rc);
    return Touch(key);
}

uint32_t RegistryStore::DeleteValue(int64_t key, const std::string& fold) {
    Statement q(this, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    if (!q.ok())
        return q.error();
    q.Bind(1, key);
    q.Bind(2, fold);
    if (int rc = q.Step(); rc != SQLITE_DONE)
        return MapSqliteError(rc);
    if (sqlite3_changes(m_db) == 0)
        return ERROR_FILE_NOT_FOUND;
    return Touch(key);
}

uint32_t RegistryStore::ValueAt(int64_t key, uint32_t index, std::string* name, uint32_t* type,
                                std::vector<uint8_t>* data) {
    return RowAt("SELECT name, type, data FROM vals WHERE key = ?1 "
                 "ORDER BY rowid LIMIT 1 OFFSET ?2",
                 key, index, [&](Statement& q) {
                     if (name)
                         *name = q.Text(0);
                     if (type)
                         *type = static_cast<uint32_t>(q.Int(1));
                     if (data)
                         *data = q.Blob(2);
                 });
}

uint32_t RegistryStore::ListValues(int64_t key, std::vector<RegValueEntry>* values) {
    Statement q(this, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid");
    if (!q.ok())
        return q.error();
    q.Bind(1, key);
    std::vector<RegValueEntry> result;
    int step;
    while ((step = q.Step()) == SQLITE_ROW)
        result.push_back({q.Text(0), static_cast<uint32_t>(q.Int(1)), q.Blob(2)});
    if (step != SQLITE_DONE)
        return MapSqliteError(step);
    *values = std::move(result);
    return ERROR_SUCCESS;
}

} // namespace machine
