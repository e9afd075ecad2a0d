// The machine's registry: keys with typed values in one SQLite database in the machine root
// (registry.db, WAL journal, busy timeout), shared by every process of the machine.
//
// Roots: HKEY_LOCAL_MACHINE and HKEY_USERS are stored; HKEY_CURRENT_USER is the current user's
// branch of HKEY_USERS (named by the user's SID) and HKEY_CLASSES_ROOT is
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes. Key and value names compare without regard to case and
// keep the case they were created with. Values keep their type number and bytes exactly; string
// types hold the UTF-16LE bytes Windows stores (the *Utf8 functions convert for narrow callers).
// Each change is one SQLite transaction, so a process killed mid-change leaves either the old or
// the new state, and concurrent writers from several processes lose nothing.
//
// Error contract: every function returns 0 (ERROR_SUCCESS) or a Windows error number; out-values
// are valid only on success unless a function says otherwise.
//   2    key or value absent            5    access denied (handle rights, not elevated)
//   6    not a handle of this process   87   bad argument (name too long, ...)
//   161  malformed key path             234  buffer too small (the needed size is reported)
//   259  enumeration index past the end 1018 the key was deleted after it was opened
//   1015/1016  database corrupt / I/O failure; 170 database busy beyond the timeout
//   112  the host disk is full
// A change that fails in any of these ways leaves the registry as it was before it.
//
// Reading never waits for another process's writer: it sees the last committed state. Only
// changes (and opening a registry whose database is new or of an older layout) take the
// database's write lock, waiting for it up to the busy timeout.
//
// The database and its journal files are owner-only on the host (0600 whatever the umask; a
// wider one is tightened when the registry is opened): they hold settings and secrets.
// A registry that cannot be opened is an error, never an empty registry in its place: a file
// that is cut short, overwritten or not a registry fails with 1015 (1009 for a newer layout)
// and is left byte for byte as it was. A registry.db that the process may read but not write
// (its permissions, a read-only file system) opens read-only, by itself, with no setting to
// make: every read works and every change fails with 5, as on a hive the user may only read.
// So tools that only read (queries, exports, showing settings, checks) work there as they are;
// one that must change something reports 5. Opening read-only needs a registry laid out for
// the current user already (else 5).
//
// Handles are per process; they are not inherited by child processes. Thread-safe.
#pragma once

#include "machine/sddl.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// clang-format off
// Value types.
constexpr uint32_t REG_NONE                = 0;
constexpr uint32_t REG_SZ                  = 1;
constexpr uint32_t REG_EXPAND_SZ           = 2;
constexpr uint32_t REG_BINARY              = 3;
constexpr uint32_t REG_DWORD               = 4;
constexpr uint32_t REG_DWORD_BIG_ENDIAN    = 5;
constexpr uint32_t REG_LINK                = 6;
constexpr uint32_t REG_MULTI_SZ            = 7;
constexpr uint32_t REG_QWORD               = 11;

// Key access rights.
constexpr uint32_t KEY_QUERY_VALUE         = 0x0001;
constexpr uint32_t KEY_SET_VALUE           = 0x0002;
constexpr uint32_t KEY_CREATE_SUB_KEY      = 0x0004;
constexpr uint32_t KEY_ENUMERATE_SUB_KEYS  = 0x0008;
constexpr uint32_t KEY_NOTIFY              = 0x0010;
constexpr uint32_t KEY_CREATE_LINK         = 0x0020;
constexpr uint32_t KEY_WOW64_64KEY         = 0x0100;
constexpr uint32_t KEY_WOW64_32KEY         = 0x0200;
constexpr uint32_t DELETE                  = 0x00010000;
constexpr uint32_t READ_CONTROL            = 0x00020000;
constexpr uint32_t WRITE_DAC               = 0x00040000;
constexpr uint32_t WRITE_OWNER             = 0x00080000;
constexpr uint32_t ACCESS_SYSTEM_SECURITY  = 0x01000000;
constexpr uint32_t MAXIMUM_ALLOWED         = 0x02000000;
constexpr uint32_t GENERIC_ALL             = 0x10000000;
constexpr uint32_t GENERIC_EXECUTE         = 0x20000000;
constexpr uint32_t GENERIC_WRITE           = 0x40000000;
constexpr uint32_t GENERIC_READ            = 0x80000000;
constexpr uint32_t KEY_READ                = 0x00020019;
constexpr uint32_t KEY_WRITE               = 0x00020006;
constexpr uint32_t KEY_EXECUTE             = 0x00020019;
constexpr uint32_t KEY_ALL_ACCESS          = 0x000F003F;

// Dispositions of a create-or-open.
constexpr uint32_t REG_CREATED_NEW_KEY     = 1;
constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

// Parts of a key's security descriptor.
constexpr uint32_t OWNER_SECURITY_INFORMATION = 0x1;
constexpr uint32_t GROUP_SECURITY_INFORMATION = 0x2;
constexpr uint32_t DACL_SECURITY_INFORMATION  = 0x4;
constexpr uint32_t SACL_SECURITY_INFORMATION  = 0x8;
// clang-format on

namespace machine {

struct RegKeyObject; // never defined: handles are opaque numbers
using HKEY = RegKeyObject*;

// The predefined roots, with their Windows handle values. They need no opening or closing.
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(uintptr_t{0x80000000});
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t{0x80000001});
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002});
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(uintptr_t{0x80000003});

// Longest key name component and value name, in characters.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
// Deepest key, in levels below HKEY_LOCAL_MACHINE or HKEY_USERS (HKEY_CURRENT_USER is one level
// down, HKEY_CLASSES_ROOT two). Creating a deeper key fails with 87.
constexpr size_t kMaxKeyDepth = 512;

struct RegKeyInfo {
    uint32_t subKeys = 0;
    uint32_t values = 0;
    uint32_t maxSubKeyLength = 0;    // in UTF-16 units, as Windows counts
    uint32_t maxValueNameLength = 0; // in UTF-16 units
    uint32_t maxValueDataLength = 0; // in bytes
    uint64_t lastWriteTime = 0;      // FILETIME: 100 ns units since 1601-01-01 UTC
};

struct RegValueEntry {
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

// One key as Registry::WalkTree meets it.
struct RegTreeKey {
    std::string path;                  // "HKEY_CURRENT_USER\Software\X", stored case
    size_t level = 0;                  // 0 for the key the walk starts at
    std::vector<RegValueEntry> values; // creation order
    std::vector<std::string> subKeys;  // names, in name order
};

// Who the process is, as far as the registry cares.
struct RegistryIdentity {
    std::string userSid;  // names the HKEY_CURRENT_USER branch of HKEY_USERS
    bool elevated = true; // false: HKLM and other users' branches are read-only
    SddlContext sddl;     // resolves DA, DU, LA, ... in security descriptors
};

// One registry database. Most code uses the free functions below, which work on the current
// machine's registry; tests use this class directly to act as several processes.
class Registry {
public:
    // Opens (creating when missing) `<rootFolder>/registry.db` and lays out the base keys.
    // Opening a registry laid out already only reads, so it does not wait for writers. On
    // failure `*problem` (when given) holds what the database and the host said, for people.
    static uint32_t Open(const std::string& rootFolder, const RegistryIdentity& identity,
                         std::unique_ptr<Registry>* out, std::string* problem = nullptr);
    // Closes as Close() does.
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    const RegistryIdentity& Identity() const;
    // Changes who the process is; open handles keep the rights they were granted.
    uint32_t SetIdentity(const RegistryIdentity& identity);

    // Opens `subKey` below `parent` (an empty path opens `parent` again), creating it and any
    // missing parents. `*disposition` (optional) tells whether the last key was created. A key
    // deeper than kMaxKeyDepth is not created (87); new keys right below HKEY_LOCAL_MACHINE and
    // HKEY_USERS neither (5).
    uint32_t CreateKey(HKEY parent, std::string_view subKey, uint32_t access, HKEY* result,
                       uint32_t* disposition = nullptr);
    uint32_t OpenKey(HKEY parent, std::string_view subKey, uint32_t access, HKEY* result);
    // Closing a predefined root is a no-op success.
    uint32_t CloseKey(HKEY key);

    // Windows query semantics: `data` may be null to learn type and size. When `*size` is
    // smaller than the value, 234 is returned with `*size` set to the needed size (and `*type`
    // set). `type` and `size` may be null when not wanted (size must be given with data).
    uint32_t QueryValue(HKEY key, std::string_view name, uint32_t* type, uint8_t* data,
                        uint32_t* size);
    // Convenience: the whole value.
    uint32_t GetValue(HKEY key, std::string_view name, uint32_t* type, std::vector<uint8_t>* data);
    // Creates or replaces a value (an empty name is the key's default value). HKEY_LOCAL_MACHINE
    // and HKEY_USERS hold no values: setting or deleting one there is refused with 5.
    uint32_t SetValue(HKEY key, std::string_view name, uint32_t type, const uint8_t* data,
                      uint32_t size);
    // Destructive: removes one value. 2 when it does not exist.
    uint32_t DeleteValue(HKEY key, std::string_view name);
    // Destructive: removes the key `subKey` of `parent` (empty: `parent` itself). Refused with
    // 5 while the key has subkeys, and for the roots: the predefined keys and the hives right
    // below HKEY_LOCAL_MACHINE and HKEY_USERS, however they are named.
    uint32_t DeleteKey(HKEY parent, std::string_view subKey);
    // Destructive: removes `subKey` of `parent` with all its subkeys and values; with an empty
    // `subKey`, removes the subkeys and values of `parent` but keeps `parent` itself. The
    // roots (as for DeleteKey) are neither deleted nor emptied: 5. Any depth is fine.
    uint32_t DeleteTree(HKEY parent, std::string_view subKey);

    // Subkeys are listed in name order (without regard to case); values in creation order.
    uint32_t EnumKey(HKEY key, uint32_t index, std::string* name,
                     uint64_t* lastWriteTime = nullptr);
    uint32_t EnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* type,
                       std::vector<uint8_t>* data);
    uint32_t QueryInfoKey(HKEY key, RegKeyInfo* info);
    // All values (creation order) or all subkey names (name order) of a key in one read.
    uint32_t ListValues(HKEY key, std::vector<RegValueEntry>* values);
    uint32_t ListSubKeys(HKEY key, std::vector<std::string>* names);
    // Visits `key` and every key below it, each before its subkeys and subkeys in name order
    // (the order of `reg query /s` and of .reg files). Reads one snapshot: the walk sees one
    // moment of the registry and neither waits for nor blocks writers. It loops instead of
    // recursing, so any depth is fine. `visit` returns 0 to go on; anything else ends the walk
    // and is returned. Needs KEY_QUERY_VALUE and KEY_ENUMERATE_SUB_KEYS on `key`. `visit` may
    // read the registry but should not change it through this registry: a change would join
    // the walk's snapshot, and fails with 170 once another connection has written since the
    // walk began.
    uint32_t WalkTree(HKEY key, const std::function<uint32_t(const RegTreeKey&)>& visit);
    // The full path of an open key, "HKEY_LOCAL_MACHINE\SOFTWARE\X" (stored case).
    uint32_t KeyPath(HKEY key, std::string* path);

    // The parts of the key's descriptor named by `information` as SDDL text. Keys without a
    // descriptor of their own show what they inherit from their parents.
    uint32_t GetKeySecurity(HKEY key, uint32_t information, std::string* sddl);
    // Replaces the parts named by `information` with those of `sddl` (validated; 1336/1337 as
    // SDDL conversion fails). Needs WRITE_DAC (DACL) or WRITE_OWNER (owner, group).
    uint32_t SetKeySecurity(HKEY key, uint32_t information, std::string_view sddl);

    // Makes the data durable on the host (checkpoints the journal).
    uint32_t FlushKey(HKEY key);

    // Runs `body` as one transaction: the changes it makes through this registry all happen or,
    // when it returns nonzero (or a change fails at commit), none does. Returns body's result
    // or the commit's error. Other threads of the process wait meanwhile.
    uint32_t Transaction(const std::function<uint32_t()>& body);

    // Runs SQLite's integrity check; 0 when the database is sound, 1015 otherwise.
    uint32_t CheckIntegrity();

    // Closes the database. When this registry has made changes, it first copies the journal
    // into registry.db, so that the file alone holds them; readers of other connections still
    // using older states can hold part of it back: the copy waits up to a second for them
    // (never for writers) and leaves the rest committed in the journal beside the file
    // (success all the same). Afterwards every call fails with 6 (closing a root still
    // succeeds). Refused with 170 inside Transaction. Closing twice is a no-op.
    uint32_t Close();

private:
    struct Impl;
    explicit Registry(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The registry of the current machine (machine::Root()) for the current configuration (user,
// elevation, domain), opened on first use and reopened when the root changes or the process
// has forked. Returns null and sets `*error` (when given) if the database cannot be opened;
// the first such failure for a root is also said on standard error, naming the file and the
// reason, since most callers pass on only the error number.
Registry* CurrentRegistry(uint32_t* error = nullptr);

// Closes CurrentRegistry() as Registry::Close does; the next CurrentRegistry() opens it again.
// Runs by itself when the process ends normally (exit or return from main), so a tool's last
// changes are in registry.db; a program may call it earlier to learn of a failure.
uint32_t CloseCurrentRegistry();

// The free functions act on CurrentRegistry(); see the members of the same names.
uint32_t RegCreateKeyEx(HKEY parent, std::string_view subKey, uint32_t access, HKEY* result,
                        uint32_t* disposition = nullptr);
uint32_t RegOpenKeyEx(HKEY parent, std::string_view subKey, uint32_t access, HKEY* result);
uint32_t RegCloseKey(HKEY key);
uint32_t RegQueryValueEx(HKEY key, std::string_view name, uint32_t* type, uint8_t* data,
                         uint32_t* size);
uint32_t RegSetValueEx(HKEY key, std::string_view name, uint32_t type, const uint8_t* data,
                       uint32_t size);
uint32_t RegDeleteValue(HKEY key, std::string_view name);
uint32_t RegDeleteKey(HKEY parent, std::string_view subKey);
uint32_t RegDeleteTree(HKEY parent, std::string_view subKey);
uint32_t RegEnumKeyEx(HKEY key, uint32_t index, std::string* name,
                      uint64_t* lastWriteTime = nullptr);
uint32_t RegEnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* type,
                      std::vector<uint8_t>* data);
uint32_t RegQueryInfoKey(HKEY key, RegKeyInfo* info);
uint32_t RegGetKeySecurity(HKEY key, uint32_t information, std::string* sddl);
uint32_t RegSetKeySecurity(HKEY key, uint32_t information, std::string_view sddl);
uint32_t RegFlushKey(HKEY key);
uint32_t RegKeyPath(HKEY key, std::string* path);
uint32_t RegWalkTree(HKEY key, const std::function<uint32_t(const RegTreeKey&)>& visit);

// Narrow (UTF-8) forms, as the A functions of Windows behave: string types (REG_SZ,
// REG_EXPAND_SZ, REG_MULTI_SZ) are converted between UTF-8 and the stored UTF-16LE, NULs
// included; other types pass unchanged. Sizes are of the converted bytes. Setting a string
// type from bytes that are not UTF-8 fails with 1113.
uint32_t RegQueryValueExUtf8(HKEY key, std::string_view name, uint32_t* type, uint8_t* data,
                             uint32_t* size);
uint32_t RegSetValueExUtf8(HKEY key, std::string_view name, uint32_t type, const uint8_t* data,
                           uint32_t size);

// Typed helpers. RegGetString reads REG_SZ or REG_EXPAND_SZ up to the first NUL (13 for
// another type); RegSetString writes the text with its NUL as `type`.
uint32_t RegGetString(HKEY key, std::string_view name, std::string* text);
uint32_t RegSetString(HKEY key, std::string_view name, std::string_view text,
                      uint32_t type = REG_SZ);
uint32_t RegGetDword(HKEY key, std::string_view name, uint32_t* value);
uint32_t RegSetDword(HKEY key, std::string_view name, uint32_t value);
uint32_t RegSetQword(HKEY key, std::string_view name, uint64_t value);
uint32_t RegSetMultiString(HKEY key, std::string_view name, const std::vector<std::string>& items);
uint32_t RegGetMultiString(HKEY key, std::string_view name, std::vector<std::string>* items);

// UTF-8 <-> UTF-16LE bytes. Utf8ToUtf16Le fails (false) on malformed UTF-8; Utf16LeToUtf8
// fails on an odd byte count or an unpaired surrogate.
bool Utf8ToUtf16Le(std::string_view text, std::vector<uint8_t>* out);
bool Utf16LeToUtf8(const uint8_t* data, size_t size, std::string* out);

// The name of a predefined root ("HKEY_LOCAL_MACHINE"); also accepts the short forms HKLM,
// HKCU, HKCR, HKU. Returns null for anything else.
HKEY PredefinedKeyByName(std::string_view name);
// "HKEY_LOCAL_MACHINE" etc. for a predefined handle; empty for any other.
std::string PredefinedKeyName(HKEY key);

} // namespace machine
