#include "machine/registry.h"

#include "machine/machine.h"
#include "machine/syscalls.h"
#include "machine/unicode.h"
#include "machine/winerror.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace machine {
namespace {

constexpr int64_t kLocalMachineId = 1;
constexpr int64_t kUsersId = 2;
constexpr int kBusyTimeoutMs = 15000;
constexpr int kSchemaVersion = 1;

constexpr uint32_t kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// Where a key lives decides whether a process that is not elevated may change it.
enum class Scope : uint8_t {
    kMachine,    // below HKEY_LOCAL_MACHINE
    kOwnBranch,  // the current user's branch of HKEY_USERS
    kOtherUsers, // HKEY_USERS itself and other users' branches
};

const char* const kRootSddl[] = {
    "", // unused
    "O:SYG:SYD:PAI(A;CIIO;KA;;;CO)(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)",
    "O:SYG:SYD:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)",
};

// Base keys every machine has, below HKEY_LOCAL_MACHINE.
const char* const kBaseMachineKeys[] = {
    "SOFTWARE",
    "SOFTWARE\\Classes",
    "SOFTWARE\\Microsoft",
    "SOFTWARE\\Microsoft\\Windows",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
    "SYSTEM",
    "SYSTEM\\CurrentControlSet",
    "SYSTEM\\CurrentControlSet\\Control",
    "SYSTEM\\CurrentControlSet\\Services",
    "HARDWARE",
    "SAM",
    "SECURITY",
};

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

// The comparison form of a name (Windows compares names by their upper-case form); false when
// the name is not UTF-8. `units` receives the length in UTF-16 units.
bool FoldName(std::string_view name, std::string* fold, size_t* units) {
    bool wellFormed = false;
    std::string upper = UpperCaseName(name, &wellFormed);
    if (!wellFormed)
        return false;
    *units = Utf16Length(name);
    *fold = std::move(upper);
    return true;
}

struct PathPart {
    std::string name;
    std::string fold;
};

// Splits a relative key path. A single trailing backslash is tolerated; any other empty
// component (leading or doubled backslash) is a malformed path.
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

uint32_t MapAccess(uint32_t access, bool writable) {
    access &= ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
    if (access & GENERIC_READ)
        access |= KEY_READ;
    if (access & GENERIC_WRITE)
        access |= KEY_WRITE;
    if (access & GENERIC_EXECUTE)
        access |= KEY_EXECUTE;
    if (access & GENERIC_ALL)
        access |= KEY_ALL_ACCESS;
    access &= ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (access & MAXIMUM_ALLOWED) {
        access &= ~MAXIMUM_ALLOWED;
        access |= writable ? KEY_ALL_ACCESS : KEY_READ;
    }
    return access;
}

} // namespace

struct Registry::Impl {
    struct Handle {
        int64_t keyId = 0;
        uint32_t access = 0;
        Scope scope = Scope::kMachine;
        std::string path; // full path for display
    };

    std::string root;
    RegistryIdentity identity;
    std::string userFold; // comparison form of the user's branch name
    sqlite3* db = nullptr;
    std::recursive_mutex mutex;
    // Keyed by the address of the SQL text: every statement is a string literal.
    std::unordered_map<const char*, sqlite3_stmt*> statements;
    std::unordered_map<uintptr_t, Handle> handles;
    uintptr_t nextHandle = 0x1000;
    int transactionDepth = 0;
    int64_t currentUserId = 0;
    int64_t classesRootId = 0;

    ~Impl() {
        for (auto& entry : statements)
            sqlite3_finalize(entry.second);
        if (db)
            sqlite3_close_v2(db);
    }

    bool Writable(Scope scope) const { return identity.elevated || scope == Scope::kOwnBranch; }

    // A prepared statement, reset and unbound on destruction.
    class Statement {
    public:
        Statement(Impl* impl, const char* sql) {
            auto it = impl->statements.find(sql);
            if (it != impl->statements.end()) {
                m_stmt = it->second;
                return;
            }
            m_rc =
                sqlite3_prepare_v3(impl->db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
            if (m_rc == SQLITE_OK)
                impl->statements.emplace(sql, m_stmt);
            else
                m_stmt = nullptr;
        }
        ~Statement() {
            if (m_stmt) {
                sqlite3_reset(m_stmt);
                sqlite3_clear_bindings(m_stmt);
            }
        }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        bool ok() const { return m_stmt != nullptr; }
        void Reset() { sqlite3_reset(m_stmt); }
        uint32_t error() const { return MapSqliteError(m_rc == SQLITE_OK ? SQLITE_ERROR : m_rc); }
        void Bind(int i, int64_t v) { sqlite3_bind_int64(m_stmt, i, v); }
        void Bind(int i, std::string_view v) {
            sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        }
        void BindBlob(int i, const uint8_t* data, uint32_t size) {
            static const uint8_t kEmpty = 0;
            sqlite3_bind_blob(m_stmt, i, size ? data : &kEmpty, static_cast<int>(size),
                              SQLITE_TRANSIENT);
        }
        // SQLITE_ROW, SQLITE_DONE or an error code.
        int Step() {
            m_rc = sqlite3_step(m_stmt);
            return m_rc;
        }
        int64_t Int(int col) { return sqlite3_column_int64(m_stmt, col); }
        std::string Text(int col) {
            const unsigned char* t = sqlite3_column_text(m_stmt, col);
            return t ? std::string(reinterpret_cast<const char*>(t),
                                   static_cast<size_t>(sqlite3_column_bytes(m_stmt, col)))
                     : std::string();
        }
        bool IsNull(int col) { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
        std::vector<uint8_t> Blob(int col) {
            const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, col));
            int n = sqlite3_column_bytes(m_stmt, col);
            return b ? std::vector<uint8_t>(b, b + n) : std::vector<uint8_t>();
        }
        int Size(int col) { return sqlite3_column_bytes(m_stmt, col); }
        const uint8_t* BlobPtr(int col) {
            return static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, col));
        }

    private:
        sqlite3_stmt* m_stmt = nullptr;
        int m_rc = SQLITE_OK;
    };

    uint32_t Exec(const char* sql) {
        int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        return MapSqliteError(rc);
    }

    // Runs `body` as one change: its own IMMEDIATE transaction, or a savepoint inside the
    // caller's Transaction.
    template <typename Body> uint32_t Change(Body&& body) {
        if (transactionDepth > 0) {
            if (uint32_t rc = Exec("SAVEPOINT change"))
                return rc;
            uint32_t rc = body();
            if (rc)
                Exec("ROLLBACK TO change");
            Exec("RELEASE change");
            return rc;
        }
        if (uint32_t rc = Exec("BEGIN IMMEDIATE"))
            return rc;
        uint32_t rc = body();
        if (rc) {
            Exec("ROLLBACK");
            return rc;
        }
        if ((rc = Exec("COMMIT"))) {
            Exec("ROLLBACK");
            return rc;
        }
        return ERROR_SUCCESS;
    }

    // Looks a child up by its comparison name. 0 found, 2 absent, else a database error.
    uint32_t FindChild(int64_t parent, const std::string& fold, int64_t* id, std::string* name) {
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

    uint32_t KeyExists(int64_t id) {
        Statement q(this, "SELECT 1 FROM keys WHERE id = ?1");
        if (!q.ok())
            return q.error();
        q.Bind(1, id);
        int rc = q.Step();
        if (rc == SQLITE_ROW)
            return ERROR_SUCCESS;
        return rc == SQLITE_DONE ? ERROR_KEY_DELETED : MapSqliteError(rc);
    }

    uint32_t Touch(int64_t id) {
        Statement q(this, "UPDATE keys SET lastwrite = ?2 WHERE id = ?1");
        if (!q.ok())
            return q.error();
        q.Bind(1, id);
        q.Bind(2, static_cast<int64_t>(FileTimeNow()));
        return MapSqliteError(q.Step());
    }

    uint32_t InsertKey(int64_t parent, const PathPart& part, int64_t* id) {
        Statement q(this, "INSERT INTO keys(parent, name, fold, lastwrite) VALUES(?1, ?2, ?3, ?4)");
        if (!q.ok())
            return q.error();
        q.Bind(1, parent);
        q.Bind(2, part.name);
        q.Bind(3, part.fold);
        q.Bind(4, static_cast<int64_t>(FileTimeNow()));
        if (int rc = q.Step(); rc != SQLITE_DONE)
            return MapSqliteError(rc);
        *id = sqlite3_last_insert_rowid(db);
        return Touch(parent);
    }

    // Finds or makes a key below `parent` without any access check (base keys).
    uint32_t EnsureKey(int64_t parent, std::string_view path, int64_t* id) {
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

    uint32_t SetKeySddl(int64_t id, const std::string& sddl) {
        Statement q(this, "UPDATE keys SET sddl = ?2 WHERE id = ?1");
        if (!q.ok())
            return q.error();
        q.Bind(1, id);
        q.Bind(2, sddl);
        return MapSqliteError(q.Step());
    }

    uint32_t LayOutBase() {
        return Change([&]() -> uint32_t {
            int64_t id = 0;
            for (const char* path : kBaseMachineKeys) {
                if (uint32_t rc = EnsureKey(kLocalMachineId, path, &id))
                    return rc;
            }
            if (uint32_t rc = EnsureKey(kLocalMachineId, "SOFTWARE\\Classes", &classesRootId))
                return rc;
            if (uint32_t rc = EnsureKey(kUsersId, ".DEFAULT", &id))
                return rc;
            return LayOutUserBranch();
        });
    }

    uint32_t LayOutUserBranch() {
        size_t units = 0;
        if (identity.userSid.empty() || !FoldName(identity.userSid, &userFold, &units))
            return ERROR_INVALID_PARAMETER;
        int64_t existing = 0;
        uint32_t rc = FindChild(kUsersId, userFold, &existing, nullptr);
        if (rc == ERROR_SUCCESS) {
            currentUserId = existing;
            return ERROR_SUCCESS;
        }
        if (rc != ERROR_FILE_NOT_FOUND)
            return rc;
        if ((rc = EnsureKey(kUsersId, identity.userSid, &currentUserId)))
            return rc;
        std::string sddl =
            "O:SYG:SYD:PAI(A;CI;KA;;;" + identity.userSid + ")(A;CI;KA;;;SY)(A;CI;KA;;;BA)";
        if ((rc = SetKeySddl(currentUserId, sddl)))
            return rc;
        int64_t id = 0;
        return EnsureKey(currentUserId, "Software\\Classes", &id);
    }

    uint32_t CreateSchema() {
        return Change([&]() -> uint32_t {
            Statement v(this, "PRAGMA user_version");
            if (!v.ok())
                return v.error();
            if (v.Step() != SQLITE_ROW)
                return ERROR_REGISTRY_CORRUPT;
            int64_t version = v.Int(0);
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
            return ERROR_SUCCESS;
        });
    }

    // Names are stored with their comparison form, made by the case table of the program that
    // stored them. When the table differs from ours (older programs had a smaller one), every
    // form is made again, once. Two names that the older table kept apart but ours takes as one
    // cannot both be found by name: a row whose form stays, else the older row, keeps the name;
    // the other is still listed and its data kept, under a form no name folds to.
    uint32_t RefoldNames() {
        const std::string table = CaseTableVersion();
        return Change([&]() -> uint32_t {
            if (uint32_t rc = Exec("CREATE TABLE IF NOT EXISTS fold_table(version TEXT NOT NULL)"))
                return rc;
            {
                Statement v(this, "SELECT version FROM fold_table");
                if (!v.ok())
                    return v.error();
                int rc = v.Step();
                if (rc == SQLITE_ROW && v.Text(0) == table)
                    return ERROR_SUCCESS;
                if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                    return MapSqliteError(rc);
            }
            if (uint32_t rc = Refold("SELECT id, name, fold FROM keys ORDER BY id",
                                     "UPDATE keys SET fold = ?2 WHERE id = ?1"))
                return rc;
            if (uint32_t rc = Refold("SELECT rowid, name, fold FROM vals ORDER BY rowid",
                                     "UPDATE vals SET fold = ?2 WHERE rowid = ?1"))
                return rc;
            if (uint32_t rc = Exec("DELETE FROM fold_table"))
                return rc;
            Statement mark(this, "INSERT INTO fold_table(version) VALUES(?1)");
            if (!mark.ok())
                return mark.error();
            mark.Bind(1, table);
            return MapSqliteError(mark.Step());
        });
    }

    uint32_t Refold(const char* selectSql, const char* updateSql) {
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
        // First every changed row steps aside to a form of its own (a byte no UTF-8 text holds),
        // so that a row only meets the new forms of others, never their old ones.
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

    // The state behind a handle value, predefined roots included; null for an unknown value.
    bool Resolve(HKEY key, Handle* out) {
        uintptr_t value = reinterpret_cast<uintptr_t>(key);
        switch (value) {
        case 0x80000000:
            *out = {classesRootId, 0, Scope::kMachine, "HKEY_CLASSES_ROOT"};
            break;
        case 0x80000001:
            *out = {currentUserId, 0, Scope::kOwnBranch, "HKEY_CURRENT_USER"};
            break;
        case 0x80000002:
            *out = {kLocalMachineId, 0, Scope::kMachine, "HKEY_LOCAL_MACHINE"};
            break;
        case 0x80000003:
            *out = {kUsersId, 0, Scope::kOtherUsers, "HKEY_USERS"};
            break;
        default: {
            auto it = handles.find(value);
            if (it == handles.end())
                return false;
            *out = it->second;
            return true;
        }
        }
        out->access = Writable(out->scope) ? KEY_ALL_ACCESS | ACCESS_SYSTEM_SECURITY : KEY_READ;
        return true;
    }

    static bool IsPredefined(HKEY key) {
        uintptr_t value = reinterpret_cast<uintptr_t>(key);
        return value >= 0x80000000 && value <= 0x80000003;
    }

    // The scope of a child named `fold` of a key in `parentScope` with id `parentId`.
    Scope ChildScope(Scope parentScope, int64_t parentId, const std::string& fold) const {
        if (parentId == kUsersId)
            return fold == userFold ? Scope::kOwnBranch : Scope::kOtherUsers;
        return parentScope;
    }

    HKEY NewHandle(Handle state) {
        uintptr_t value = nextHandle;
        nextHandle += 4;
        handles.emplace(value, std::move(state));
        return reinterpret_cast<HKEY>(value);
    }

    uint32_t Need(const Handle& handle, uint32_t rights) const {
        return (handle.access & rights) == rights ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    }

    // An open key that grants `rights`: 6 for a bad handle, 5 when a right is missing.
    uint32_t ResolveFor(HKEY key, uint32_t rights, Handle* out) {
        if (!Resolve(key, out))
            return ERROR_INVALID_HANDLE;
        return Need(*out, rights);
    }

    // Walks `parts` from `from` without changing anything. On 2, `*found` tells how many parts
    // exist. `*last` receives the id of the deepest existing key.
    uint32_t Walk(int64_t from, const std::vector<PathPart>& parts, size_t* found, int64_t* last,
                  std::string* casedPath) {
        int64_t current = from;
        *found = 0;
        for (const PathPart& part : parts) {
            int64_t next = 0;
            std::string stored;
            uint32_t rc = FindChild(current, part.fold, &next, &stored);
            if (rc) {
                *last = current;
                return rc;
            }
            if (casedPath)
                *casedPath += "\\" + stored;
            current = next;
            ++*found;
        }
        *last = current;
        return ERROR_SUCCESS;
    }

    uint32_t Open(HKEY parent, std::string_view subKey, uint32_t access, bool create, HKEY* result,
                  uint32_t* disposition) {
        if (!result)
            return ERROR_INVALID_PARAMETER;
        Handle base;
        if (!Resolve(parent, &base))
            return ERROR_INVALID_HANDLE;
        std::vector<PathPart> parts;
        if (uint32_t rc = SplitKeyPath(subKey, &parts))
            return rc;
        Scope scope = base.scope;
        int64_t scopeParent = base.keyId;
        for (const PathPart& part : parts) {
            scope = ChildScope(scope, scopeParent, part.fold);
            scopeParent = -1;
        }
        // The hives directly below the two roots are fixed.
        bool touchesHive = (base.keyId == kLocalMachineId || base.keyId == kUsersId);
        uint32_t granted = MapAccess(access, Writable(scope));
        if ((granted & kWriteRights) && !Writable(scope))
            return ERROR_ACCESS_DENIED;
        if ((granted & ACCESS_SYSTEM_SECURITY) && !identity.elevated)
            return ERROR_PRIVILEGE_NOT_HELD;

        if (!IsPredefined(parent)) {
            if (uint32_t rc = KeyExists(base.keyId))
                return rc;
        }
        size_t found = 0;
        int64_t id = 0;
        std::string cased;
        uint32_t rc = Walk(base.keyId, parts, &found, &id, &cased);
        uint32_t outcome = REG_OPENED_EXISTING_KEY;
        if (rc == ERROR_FILE_NOT_FOUND && create) {
            if (touchesHive && found == 0)
                return ERROR_ACCESS_DENIED;
            if (!Writable(scope) || !(base.access & KEY_CREATE_SUB_KEY))
                return ERROR_ACCESS_DENIED;
            rc = Change([&]() -> uint32_t {
                if (!IsPredefined(parent)) {
                    if (uint32_t e = KeyExists(base.keyId))
                        return e;
                }
                // Another process may have made some of the path meanwhile.
                cased.clear();
                int64_t current = base.keyId;
                for (const PathPart& part : parts) {
                    int64_t next = 0;
                    std::string stored;
                    uint32_t e = FindChild(current, part.fold, &next, &stored);
                    if (e == ERROR_FILE_NOT_FOUND) {
                        if ((e = InsertKey(current, part, &next)))
                            return e;
                        stored = part.name;
                        outcome = REG_CREATED_NEW_KEY;
                    } else if (e) {
                        return e;
                    } else {
                        outcome = REG_OPENED_EXISTING_KEY;
                    }
                    cased += "\\" + stored;
                    current = next;
                }
                id = current;
                return ERROR_SUCCESS;
            });
        }
        if (rc)
            return rc;
        *result = NewHandle({id, granted, scope, base.path + cased});
        if (disposition)
            *disposition = outcome;
        return ERROR_SUCCESS;
    }

    uint32_t ReadSddl(int64_t id, bool* hasOwn, std::string* sddl, int64_t* parent) {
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

    // The descriptor in force on a key: its own parts, with what it inherits from its parents
    // where its own DACL is missing or not protected.
    uint32_t Effective(int64_t id, SecurityDescriptor* out, int depth = 0) {
        if (depth > 1024)
            return ERROR_REGISTRY_CORRUPT;
        bool hasOwn = false;
        std::string text;
        int64_t parent = 0;
        if (uint32_t rc = ReadSddl(id, &hasOwn, &text, &parent))
            return rc;
        SecurityDescriptor own;
        if (hasOwn && SddlToDescriptor(text, {}, &own) != ERROR_SUCCESS)
            return ERROR_REGISTRY_CORRUPT;
        if (parent == 0 || (own.dacl.present && own.dacl.isProtected && !own.owner.empty() &&
                            !own.group.empty())) {
            *out = std::move(own);
            return ERROR_SUCCESS;
        }
        SecurityDescriptor above;
        if (uint32_t rc = Effective(parent, &above, depth + 1))
            return rc;
        SecurityDescriptor inherited = InheritedDescriptor(above);
        if (own.owner.empty())
            own.owner = above.owner;
        if (own.group.empty())
            own.group = above.group;
        if (!own.dacl.present) {
            own.dacl = inherited.dacl;
        } else if (!own.dacl.isProtected && !own.dacl.isNull) {
            for (Ace& ace : inherited.dacl.aces)
                own.dacl.aces.push_back(std::move(ace));
        }
        *out = std::move(own);
        return ERROR_SUCCESS;
    }

    uint32_t DeleteSubtree(int64_t id, bool keepRoot) {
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

    // Opens the target of a delete: `subKey` below `parent`. Refuses the roots and the hives
    // directly below them.
    uint32_t DeleteTarget(HKEY parent, std::string_view subKey, int64_t* id, int64_t* parentId,
                          Scope* scopeOut) {
        Handle base;
        if (!Resolve(parent, &base))
            return ERROR_INVALID_HANDLE;
        std::vector<PathPart> parts;
        if (uint32_t rc = SplitKeyPath(subKey, &parts))
            return rc;
        if (!IsPredefined(parent)) {
            if (uint32_t rc = KeyExists(base.keyId))
                return rc;
        }
        size_t found = 0;
        int64_t target = 0;
        if (uint32_t rc = Walk(base.keyId, parts, &found, &target, nullptr))
            return rc;
        Scope scope = base.scope;
        int64_t scopeParent = base.keyId;
        for (const PathPart& part : parts) {
            scope = ChildScope(scope, scopeParent, part.fold);
            scopeParent = -1;
        }
        if (!Writable(scope))
            return ERROR_ACCESS_DENIED;
        Statement q(this, "SELECT parent FROM keys WHERE id = ?1");
        if (!q.ok())
            return q.error();
        q.Bind(1, target);
        if (int rc = q.Step(); rc != SQLITE_ROW)
            return rc == SQLITE_DONE ? ERROR_KEY_DELETED : MapSqliteError(rc);
        *parentId = q.Int(0);
        *id = target;
        *scopeOut = scope;
        return ERROR_SUCCESS;
    }
};

Registry::Registry(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Registry::~Registry() = default;

uint32_t Registry::Open(const std::string& rootFolder, const RegistryIdentity& identity,
                        std::unique_ptr<Registry>* out) {
    auto impl = std::make_unique<Impl>();
    impl->root = rootFolder;
    impl->identity = identity;
    std::string file = rootFolder + "/registry.db";
    // Tests make the database's writes fail through the syscall table.
    RouteSqliteThroughSyscalls();
    int rc =
        sqlite3_open_v2(file.c_str(), &impl->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        return MapSqliteError(rc);
    sqlite3_busy_timeout(impl->db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(impl->db, 0);
    // Switching to WAL needs a moment without other writers; the busy handler covers most
    // of it, the loop the rest.
    uint32_t error = ERROR_BUSY;
    for (int attempt = 0; attempt < 50 && error == ERROR_BUSY; ++attempt) {
        error = impl->Exec("PRAGMA journal_mode=WAL");
        if (error == ERROR_BUSY)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (error)
        return error;
    // In WAL mode NORMAL keeps every committed change across a killed process; only a power
    // loss could cost the last few.
    if ((error = impl->Exec("PRAGMA synchronous=NORMAL")))
        return error;
    if ((error = impl->CreateSchema()))
        return error;
    if ((error = impl->RefoldNames()))
        return error;
    if ((error = impl->LayOutBase()))
        return error;
    out->reset(new Registry(std::move(impl)));
    return ERROR_SUCCESS;
}

const std::string& Registry::RootFolder() const {
    return m_impl->root;
}
const RegistryIdentity& Registry::Identity() const {
    return m_impl->identity;
}

uint32_t Registry::SetIdentity(const RegistryIdentity& identity) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    RegistryIdentity previous = m_impl->identity;
    std::string previousFold = m_impl->userFold;
    int64_t previousUser = m_impl->currentUserId;
    m_impl->identity = identity;
    uint32_t rc = m_impl->Change([&] { return m_impl->LayOutUserBranch(); });
    if (rc) {
        m_impl->identity = previous;
        m_impl->userFold = previousFold;
        m_impl->currentUserId = previousUser;
    }
    return rc;
}

uint32_t Registry::CreateKey(HKEY parent, std::string_view subKey, uint32_t access, HKEY* result,
                             uint32_t* disposition) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    return m_impl->Open(parent, subKey, access, /*create=*/true, result, disposition);
}

uint32_t Registry::OpenKey(HKEY parent, std::string_view subKey, uint32_t access, HKEY* result) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    return m_impl->Open(parent, subKey, access, /*create=*/false, result, nullptr);
}

uint32_t Registry::CloseKey(HKEY key) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    if (Impl::IsPredefined(key))
        return ERROR_SUCCESS;
    return m_impl->handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS
                                                                   : ERROR_INVALID_HANDLE;
}

uint32_t Registry::QueryValue(HKEY key, std::string_view name, uint32_t* type, uint8_t* data,
                              uint32_t* size) {
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_QUERY_VALUE, &h))
        return rc;
    std::string fold;
    size_t units = 0;
    if (!FoldName(name, &fold, &units))
        return ERROR_NO_UNICODE_TRANSLATION;
    Impl::Statement q(m_impl.get(), "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
    if (!q.ok())
        return q.error();
    q.Bind(1, h.keyId);
    q.Bind(2, fold);
    int step = q.Step();
    if (step == SQLITE_DONE) {
        uint32_t exists = m_impl->KeyExists(h.keyId);
        return exists ? exists : ERROR_FILE_NOT_FOUND;
    }
    if (step != SQLITE_ROW)
        return MapSqliteError(step);
    uint32_t storedType = static_cast<uint32_t>(q.Int(0));
    const uint8_t* bytes = q.BlobPtr(1);
    uint32_t needed = static_cast<uint32_t>(q.Size(1));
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

uint32_t Registry::GetValue(HKEY key, std::string_view name, uint32_t* type,
                            std::vector<uint8_t>* data) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    // Two steps under one lock: another process may change the size in between, so retry.
    for (int attempt = 0; attempt < 8; ++attempt) {
        uint32_t size = 0;
        uint32_t storedType = 0;
        if (uint32_t rc = QueryValue(key, name, &storedType, nullptr, &size))
            return rc;
        std::vector<uint8_t> bytes(size);
        uint32_t got = size;
        uint32_t rc = QueryValue(key, name, &storedType, bytes.data(), &got);
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc)
            return rc;
        bytes.resize(got);
        if (type)
            *type = storedType;
        if (data)
            *data = std::move(bytes);
        return ERROR_SUCCESS;
    }
    return ERROR_BUSY;
}

uint32_t Registry::SetValue(HKEY key, std::string_view name, uint32_t type, const uint8_t* data,
                            uint32_t size) {
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_SET_VALUE, &h))
        return rc;
    std::string fold;
    size_t units = 0;
    if (!FoldName(name, &fold, &units))
        return ERROR_NO_UNICODE_TRANSLATION;
    if (units > kMaxValueNameLength)
        return ERROR_INVALID_PARAMETER;
    return m_impl->Change([&]() -> uint32_t {
        if (uint32_t rc = m_impl->KeyExists(h.keyId))
            return rc;
        // The first writer's spelling of the name stays, as on Windows.
        Impl::Statement q(
            m_impl.get(),
            "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, "
            "data = excluded.data");
        if (!q.ok())
            return q.error();
        q.Bind(1, h.keyId);
        q.Bind(2, name);
        q.Bind(3, fold);
        q.Bind(4, static_cast<int64_t>(type));
        q.BindBlob(5, data, size);
        if (int rc = q.Step(); rc != SQLITE_DONE)
            return MapSqliteError(rc);
        return m_impl->Touch(h.keyId);
    });
}

uint32_t Registry::DeleteValue(HKEY key, std::string_view name) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_SET_VALUE, &h))
        return rc;
    std::string fold;
    size_t units = 0;
    if (!FoldName(name, &fold, &units))
        return ERROR_NO_UNICODE_TRANSLATION;
    return m_impl->Change([&]() -> uint32_t {
        if (uint32_t rc = m_impl->KeyExists(h.keyId))
            return rc;
        Impl::Statement q(m_impl.get(), "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
        if (!q.ok())
            return q.error();
        q.Bind(1, h.keyId);
        q.Bind(2, fold);
        if (int rc = q.Step(); rc != SQLITE_DONE)
            return MapSqliteError(rc);
        if (sqlite3_changes(m_impl->db) == 0)
            return ERROR_FILE_NOT_FOUND;
        return m_impl->Touch(h.keyId);
    });
}

uint32_t Registry::DeleteKey(HKEY parent, std::string_view subKey) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    if (Impl::IsPredefined(parent) && subKey.empty())
        return ERROR_ACCESS_DENIED;
    return m_impl->Change([&]() -> uint32_t {
        int64_t id = 0;
        int64_t parentId = 0;
        Scope scope;
        if (uint32_t rc = m_impl->DeleteTarget(parent, subKey, &id, &parentId, &scope))
            return rc;
        if (parentId == 0 || parentId == kLocalMachineId || parentId == kUsersId ||
            id == m_impl->classesRootId)
            return ERROR_ACCESS_DENIED;
        Impl::Statement q(m_impl.get(), "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
        if (!q.ok())
            return q.error();
        q.Bind(1, id);
        int step = q.Step();
        if (step == SQLITE_ROW)
            return ERROR_ACCESS_DENIED;
        if (step != SQLITE_DONE)
            return MapSqliteError(step);
        if (uint32_t rc = m_impl->DeleteSubtree(id, /*keepRoot=*/false))
            return rc;
        return m_impl->Touch(parentId);
    });
}

uint32_t Registry::DeleteTree(HKEY parent, std::string_view subKey) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    return m_impl->Change([&]() -> uint32_t {
        int64_t id = 0;
        int64_t parentId = 0;
        Scope scope;
        if (uint32_t rc = m_impl->DeleteTarget(parent, subKey, &id, &parentId, &scope))
            return rc;
        bool keepRoot = subKey.empty() || subKey == "\\";
        if (parentId == 0)
            return ERROR_ACCESS_DENIED;
        if (!keepRoot &&
            (parentId == kLocalMachineId || parentId == kUsersId || id == m_impl->classesRootId))
            return ERROR_ACCESS_DENIED;
        if (uint32_t rc = m_impl->DeleteSubtree(id, keepRoot))
            return rc;
        return m_impl->Touch(keepRoot ? id : parentId);
    });
}

uint32_t Registry::EnumKey(HKEY key, uint32_t index, std::string* name, uint64_t* lastWriteTime) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_ENUMERATE_SUB_KEYS, &h))
        return rc;
    Impl::Statement q(m_impl.get(), "SELECT name, lastwrite FROM keys WHERE parent = ?1 "
                                    "ORDER BY fold LIMIT 1 OFFSET ?2");
    if (!q.ok())
        return q.error();
    q.Bind(1, h.keyId);
    q.Bind(2, static_cast<int64_t>(index));
    int step = q.Step();
    if (step == SQLITE_DONE) {
        uint32_t exists = m_impl->KeyExists(h.keyId);
        return exists ? exists : ERROR_NO_MORE_ITEMS;
    }
    if (step != SQLITE_ROW)
        return MapSqliteError(step);
    if (name)
        *name = q.Text(0);
    if (lastWriteTime)
        *lastWriteTime = static_cast<uint64_t>(q.Int(1));
    return ERROR_SUCCESS;
}

uint32_t Registry::EnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* type,
                             std::vector<uint8_t>* data) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_QUERY_VALUE, &h))
        return rc;
    Impl::Statement q(m_impl.get(), "SELECT name, type, data FROM vals WHERE key = ?1 "
                                    "ORDER BY rowid LIMIT 1 OFFSET ?2");
    if (!q.ok())
        return q.error();
    q.Bind(1, h.keyId);
    q.Bind(2, static_cast<int64_t>(index));
    int step = q.Step();
    if (step == SQLITE_DONE) {
        uint32_t exists = m_impl->KeyExists(h.keyId);
        return exists ? exists : ERROR_NO_MORE_ITEMS;
    }
    if (step != SQLITE_ROW)
        return MapSqliteError(step);
    if (name)
        *name = q.Text(0);
    if (type)
        *type = static_cast<uint32_t>(q.Int(1));
    if (data)
        *data = q.Blob(2);
    return ERROR_SUCCESS;
}

uint32_t Registry::QueryInfoKey(HKEY key, RegKeyInfo* info) {
    if (!info)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_QUERY_VALUE, &h))
        return rc;
    // One read transaction so the counts agree with each other.
    if (uint32_t rc = m_impl->Exec("SAVEPOINT info"))
        return rc;
    auto finish = [&](uint32_t rc) {
        m_impl->Exec("RELEASE info");
        return rc;
    };
    RegKeyInfo result;
    {
        Impl::Statement q(m_impl.get(), "SELECT lastwrite FROM keys WHERE id = ?1");
        if (!q.ok())
            return finish(q.error());
        q.Bind(1, h.keyId);
        int step = q.Step();
        if (step == SQLITE_DONE)
            return finish(ERROR_KEY_DELETED);
        if (step != SQLITE_ROW)
            return finish(MapSqliteError(step));
        result.lastWriteTime = static_cast<uint64_t>(q.Int(0));
    }
    auto units = [](const std::string& text) {
        std::vector<uint8_t> wide;
        Utf8ToUtf16Le(text, &wide);
        return static_cast<uint32_t>(wide.size() / 2);
    };
    {
        Impl::Statement q(m_impl.get(), "SELECT name FROM keys WHERE parent = ?1");
        if (!q.ok())
            return finish(q.error());
        q.Bind(1, h.keyId);
        int step;
        while ((step = q.Step()) == SQLITE_ROW) {
            ++result.subKeys;
            result.maxSubKeyLength = std::max(result.maxSubKeyLength, units(q.Text(0)));
        }
        if (step != SQLITE_DONE)
            return finish(MapSqliteError(step));
    }
    {
        Impl::Statement q(m_impl.get(), "SELECT name, length(data) FROM vals WHERE key = ?1");
        if (!q.ok())
            return finish(q.error());
        q.Bind(1, h.keyId);
        int step;
        while ((step = q.Step()) == SQLITE_ROW) {
            ++result.values;
            result.maxValueNameLength = std::max(result.maxValueNameLength, units(q.Text(0)));
            result.maxValueDataLength =
                std::max(result.maxValueDataLength, static_cast<uint32_t>(q.Int(1)));
        }
        if (step != SQLITE_DONE)
            return finish(MapSqliteError(step));
    }
    *info = result;
    return finish(ERROR_SUCCESS);
}

uint32_t Registry::ListValues(HKEY key, std::vector<RegValueEntry>* values) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_QUERY_VALUE, &h))
        return rc;
    if (uint32_t rc = m_impl->KeyExists(h.keyId))
        return rc;
    Impl::Statement q(m_impl.get(),
                      "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid");
    if (!q.ok())
        return q.error();
    q.Bind(1, h.keyId);
    std::vector<RegValueEntry> result;
    int step;
    while ((step = q.Step()) == SQLITE_ROW)
        result.push_back({q.Text(0), static_cast<uint32_t>(q.Int(1)), q.Blob(2)});
    if (step != SQLITE_DONE)
        return MapSqliteError(step);
    *values = std::move(result);
    return ERROR_SUCCESS;
}

uint32_t Registry::ListSubKeys(HKEY key, std::vector<std::string>* names) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_ENUMERATE_SUB_KEYS, &h))
        return rc;
    if (uint32_t rc = m_impl->KeyExists(h.keyId))
        return rc;
    Impl::Statement q(m_impl.get(), "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold");
    if (!q.ok())
        return q.error();
    q.Bind(1, h.keyId);
    std::vector<std::string> result;
    int step;
    while ((step = q.Step()) == SQLITE_ROW)
        result.push_back(q.Text(0));
    if (step != SQLITE_DONE)
        return MapSqliteError(step);
    *names = std::move(result);
    return ERROR_SUCCESS;
}

uint32_t Registry::KeyPath(HKEY key, std::string* path) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (!m_impl->Resolve(key, &h))
        return ERROR_INVALID_HANDLE;
    *path = h.path;
    return ERROR_SUCCESS;
}

uint32_t Registry::GetKeySecurity(HKEY key, uint32_t information, std::string* sddl) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (!m_impl->Resolve(key, &h))
        return ERROR_INVALID_HANDLE;
    if (information & SACL_SECURITY_INFORMATION) {
        if (!m_impl->identity.elevated)
            return ERROR_PRIVILEGE_NOT_HELD;
    }
    if (information &
        (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)) {
        if (uint32_t rc = m_impl->Need(h, READ_CONTROL))
            return rc;
    }
    SecurityDescriptor effective;
    if (uint32_t rc = m_impl->Effective(h.keyId, &effective))
        return rc;
    SecurityDescriptor shown;
    if (information & OWNER_SECURITY_INFORMATION)
        shown.owner = effective.owner;
    if (information & GROUP_SECURITY_INFORMATION)
        shown.group = effective.group;
    if (information & DACL_SECURITY_INFORMATION)
        shown.dacl = effective.dacl;
    if (information & SACL_SECURITY_INFORMATION)
        shown.sacl = effective.sacl;
    *sddl = DescriptorToSddl(shown, m_impl->identity.sddl);
    return ERROR_SUCCESS;
}

uint32_t Registry::SetKeySecurity(HKEY key, uint32_t information, std::string_view sddl) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (!m_impl->Resolve(key, &h))
        return ERROR_INVALID_HANDLE;
    if (information == 0 || (information & ~uint32_t{0xF}))
        return ERROR_INVALID_PARAMETER;
    if ((information & SACL_SECURITY_INFORMATION) && !m_impl->identity.elevated)
        return ERROR_PRIVILEGE_NOT_HELD;
    if (information & DACL_SECURITY_INFORMATION) {
        if (uint32_t rc = m_impl->Need(h, WRITE_DAC))
            return rc;
    }
    if (information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) {
        if (uint32_t rc = m_impl->Need(h, WRITE_OWNER))
            return rc;
    }
    SecurityDescriptor given;
    if (uint32_t rc = SddlToDescriptor(sddl, m_impl->identity.sddl, &given))
        return rc;
    return m_impl->Change([&]() -> uint32_t {
        bool hasOwn = false;
        std::string text;
        int64_t parent = 0;
        if (uint32_t rc = m_impl->ReadSddl(h.keyId, &hasOwn, &text, &parent))
            return rc;
        SecurityDescriptor own;
        if (hasOwn && SddlToDescriptor(text, {}, &own) != ERROR_SUCCESS)
            return ERROR_REGISTRY_CORRUPT;
        if (information & OWNER_SECURITY_INFORMATION) {
            if (given.owner.empty())
                return ERROR_INVALID_PARAMETER;
            own.owner = given.owner;
        }
        if (information & GROUP_SECURITY_INFORMATION) {
            if (given.group.empty())
                return ERROR_INVALID_PARAMETER;
            own.group = given.group;
        }
        if (information & DACL_SECURITY_INFORMATION) {
            Acl dacl = given.dacl;
            if (!dacl.present) {
                // A descriptor without a DACL grants everything, as Windows reads it.
                dacl.present = true;
                dacl.isNull = true;
            }
            if (!dacl.isProtected) {
                // Inherited entries are recomputed from the parents, never stored.
                std::erase_if(dacl.aces,
                              [](const Ace& ace) { return (ace.flags & kAceInherited) != 0; });
            }
            own.dacl = std::move(dacl);
        }
        if (information & SACL_SECURITY_INFORMATION)
            own.sacl = given.sacl;
        return m_impl->SetKeySddl(h.keyId, DescriptorToSddl(own));
    });
}

uint32_t Registry::FlushKey(HKEY key) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (!m_impl->Resolve(key, &h))
        return ERROR_INVALID_HANDLE;
    if (m_impl->transactionDepth > 0)
        return ERROR_SUCCESS;
    int logFrames = 0;
    int checkpointed = 0;
    int rc = sqlite3_wal_checkpoint_v2(m_impl->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames,
                                       &checkpointed);
    // A checkpoint held back by readers is not a failure: the journal is durable already.
    return rc == SQLITE_BUSY ? ERROR_SUCCESS : MapSqliteError(rc);
}

uint32_t Registry::Transaction(const std::function<uint32_t()>& body) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    const bool outer = m_impl->transactionDepth == 0;
    if (uint32_t rc = m_impl->Exec(outer ? "BEGIN IMMEDIATE" : "SAVEPOINT batch"))
        return rc;
    ++m_impl->transactionDepth;
    uint32_t rc = body();
    --m_impl->transactionDepth;
    if (!outer) {
        if (rc)
            m_impl->Exec("ROLLBACK TO batch");
        m_impl->Exec("RELEASE batch");
        return rc;
    }
    if (rc) {
        m_impl->Exec("ROLLBACK");
        return rc;
    }
    if ((rc = m_impl->Exec("COMMIT")))
        m_impl->Exec("ROLLBACK");
    return rc;
}

uint32_t Registry::CheckIntegrity() {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Statement q(m_impl.get(), "PRAGMA integrity_check");
    if (!q.ok())
        return q.error();
    if (q.Step() != SQLITE_ROW)
        return ERROR_REGISTRY_CORRUPT;
    if (q.Text(0) != "ok")
        return ERROR_REGISTRY_CORRUPT;
    return ERROR_SUCCESS;
}

// ---- the current machine's registry ----

namespace {

struct CurrentState {
    std::mutex mutex;
    std::unique_ptr<Registry> registry;
    pid_t pid = 0;
    std::string root;
    std::string userName;
    std::string computerName;
    std::string domain;
    bool elevated = true;
};

CurrentState& State() {
    static CurrentState* state = new CurrentState; // lives to the end; handles may outlive main
    return *state;
}

RegistryIdentity IdentityOf(const Config& config) {
    RegistryIdentity identity;
    identity.userSid = config.UserSid(config.userName);
    identity.elevated = config.elevated;
    identity.sddl.domainSid = DerivedAccountDomainSid(config.domain);
    identity.sddl.machineSid = DerivedAccountDomainSid(config.computerName);
    return identity;
}

} // namespace

Registry* CurrentRegistry(uint32_t* error) {
    CurrentState& state = State();
    const std::string& root = Root();
    const Config& config = CurrentConfig();
    std::lock_guard<std::mutex> lock(state.mutex);
    pid_t pid = Sys().getpid();
    if (state.registry && state.pid != pid) {
        // A connection inherited through fork must not be used or closed by the child.
        (void)state.registry.release();
    }
    if (state.registry && state.root != root)
        state.registry.reset();
    if (!state.registry) {
        std::unique_ptr<Registry> opened;
        uint32_t rc = Registry::Open(root, IdentityOf(config), &opened);
        if (rc) {
            if (error)
                *error = rc;
            return nullptr;
        }
        state.registry = std::move(opened);
        state.pid = pid;
        state.root = root;
        state.userName = config.userName;
        state.computerName = config.computerName;
        state.domain = config.domain;
        state.elevated = config.elevated;
    } else if (state.userName != config.userName || state.elevated != config.elevated ||
               state.domain != config.domain || state.computerName != config.computerName) {
        if (uint32_t rc = state.registry->SetIdentity(IdentityOf(config))) {
            if (error)
                *error = rc;
            return nullptr;
        }
        state.userName = config.userName;
        state.computerName = config.computerName;
        state.domain = config.domain;
        state.elevated = config.elevated;
    }
    return state.registry.get();
}

#define CRV_WITH_REGISTRY(call)                                                                    \
    uint32_t rc_ = ERROR_SUCCESS;                                                                  \
    Registry* registry_ = CurrentRegistry(&rc_);                                                   \
    if (!registry_)                                                                                \
        return rc_;                                                                                \
    return registry_->call

uint32_t RegCreateKeyEx(HKEY parent, std::string_view subKey, uint32_t access, HKEY* result,
                        uint32_t* disposition) {
    CRV_WITH_REGISTRY(CreateKey(parent, subKey, access, result, disposition));
}
uint32_t RegOpenKeyEx(HKEY parent, std::string_view subKey, uint32_t access, HKEY* result) {
    CRV_WITH_REGISTRY(OpenKey(parent, subKey, access, result));
}
uint32_t RegCloseKey(HKEY key) {
    CRV_WITH_REGISTRY(CloseKey(key));
}
uint32_t RegQueryValueEx(HKEY key, std::string_view name, uint32_t* type, uint8_t* data,
                         uint32_t* size) {
    CRV_WITH_REGISTRY(QueryValue(key, name, type, data, size));
}
uint32_t RegSetValueEx(HKEY key, std::string_view name, uint32_t type, const uint8_t* data,
                       uint32_t size) {
    CRV_WITH_REGISTRY(SetValue(key, name, type, data, size));
}
uint32_t RegDeleteValue(HKEY key, std::string_view name) {
    CRV_WITH_REGISTRY(DeleteValue(key, name));
}
uint32_t RegDeleteKey(HKEY parent, std::string_view subKey) {
    CRV_WITH_REGISTRY(DeleteKey(parent, subKey));
}
uint32_t RegDeleteTree(HKEY parent, std::string_view subKey) {
    CRV_WITH_REGISTRY(DeleteTree(parent, subKey));
}
uint32_t RegEnumKeyEx(HKEY key, uint32_t index, std::string* name, uint64_t* lastWriteTime) {
    CRV_WITH_REGISTRY(EnumKey(key, index, name, lastWriteTime));
}
uint32_t RegEnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* type,
                      std::vector<uint8_t>* data) {
    CRV_WITH_REGISTRY(EnumValue(key, index, name, type, data));
}
uint32_t RegQueryInfoKey(HKEY key, RegKeyInfo* info) {
    CRV_WITH_REGISTRY(QueryInfoKey(key, info));
}
uint32_t RegGetKeySecurity(HKEY key, uint32_t information, std::string* sddl) {
    CRV_WITH_REGISTRY(GetKeySecurity(key, information, sddl));
}
uint32_t RegSetKeySecurity(HKEY key, uint32_t information, std::string_view sddl) {
    CRV_WITH_REGISTRY(SetKeySecurity(key, information, sddl));
}
uint32_t RegFlushKey(HKEY key) {
    CRV_WITH_REGISTRY(FlushKey(key));
}
uint32_t RegKeyPath(HKEY key, std::string* path) {
    CRV_WITH_REGISTRY(KeyPath(key, path));
}

#undef CRV_WITH_REGISTRY

HKEY PredefinedKeyByName(std::string_view name) {
    struct Entry {
        const char* full;
        const char* shortName;
        HKEY key;
    };
    const Entry entries[] = {
        {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
        {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
        {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
        {"HKEY_USERS", "HKU", HKEY_USERS},
    };
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (std::toupper(static_cast<unsigned char>(a[i])) !=
                std::toupper(static_cast<unsigned char>(b[i])))
                return false;
        }
        return true;
    };
    for (const Entry& entry : entries) {
        if (same(name, entry.full) || same(name, entry.shortName))
            return entry.key;
    }
    return nullptr;
}

std::string PredefinedKeyName(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    if (key == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    if (key == HKEY_CLASSES_ROOT)
        return "HKEY_CLASSES_ROOT";
    if (key == HKEY_USERS)
        return "HKEY_USERS";
    return {};
}

} // namespace machine
