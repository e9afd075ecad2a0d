// The registry API on its store: handles, their rights, the predefined roots and the rules
// Windows keeps about them.
#include "machine/registry.h"

#include "machine/registry_fold.h"
#include "machine/registry_store.h"
#include "machine/winerror.h"

#include <mutex>
#include <unordered_map>

namespace machine {
namespace {

// Rights that change a key or its descriptor. Open refuses any of them outside a writable scope
// before it touches the store, so a handle in a read-only scope never carries one. For example,
// KEY_READ | KEY_SET_VALUE below HKEY_LOCAL_MACHINE fails for a process that is not elevated.
constexpr uint32_t kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// Where a key lives decides whether a process that is not elevated may change it.
enum class Scope : uint8_t {
    kMachine,    // below HKEY_LOCAL_MACHINE
    kOwnBranch,  // the current user's branch of HKEY_USERS
    kOtherUsers, // HKEY_USERS itself and other users' branches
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
// The key that HKEY_CLASSES_ROOT stands for. LayOutBase looks it up or makes it, and keeps its id
// in classesRootId.
constexpr const char* kClassesPath = "SOFTWARE\\Classes";
// The number of levels in kClassesPath below HKEY_LOCAL_MACHINE. It is the starting depth of
// HKEY_CLASSES_ROOT, so the kMaxKeyDepth check counts from the same root whichever alias names the
// key.
constexpr size_t kClassesDepth = 2;

// Turns a requested access mask into the rights a handle holds. The WOW64 view flags are dropped,
// each generic bit is widened to its key-right set and then removed, and MAXIMUM_ALLOWED becomes
// all access or read access depending on `writable`. For example, GENERIC_READ | MAXIMUM_ALLOWED
// with writable false gives KEY_READ.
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
    // MAXIMUM_ALLOWED is resolved last and by scope. Asking for it in a read-only scope yields
    // only KEY_READ, so Open's write-rights check does not reject it.
    if (access & MAXIMUM_ALLOWED) {
        access &= ~MAXIMUM_ALLOWED;
        access |= writable ? KEY_ALL_ACCESS : KEY_READ;
    }
    return access;
}

// The four roots that Resolve builds on the fly. Every other value must be found in the handle
// table.
bool IsPredefined(HKEY key) {
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE ||
           key == HKEY_USERS;
}

} // namespace

// State behind a Registry object. Every public method takes `mutex` before touching any of it.
struct Registry::Impl {
    // The state of one open key as it was at open time. Resolve hands out a copy, so a caller
    // works on its own snapshot while it holds the lock.
    struct Handle {
        // The store's id of the key. The key can be deleted after the handle is opened, so
        // operations on a handle check KeyExists again inside their read or change.
        int64_t keyId = 0;
        // The rights granted by MapAccess at open, or the ones Resolve gives a root. Need checks
        // every operation against this mask.
        uint32_t access = 0;
        Scope scope = Scope::kMachine;
        size_t depth = 0; // levels below HKEY_LOCAL_MACHINE or HKEY_USERS
        std::string path; // full path for display
    };

    // The folder given to Registry::Open. The database file registry.db lives inside it.
    std::string root;
    RegistryIdentity identity;
    std::string userFold; // comparison form of the user's branch name
    RegistryStore store;
    // Recursive, so that a Transaction body may call other Registry methods on the same thread,
    // each of which takes the lock again.
    std::recursive_mutex mutex;
    // Maps handle values to key state. The predefined roots are never stored here.
    std::unordered_map<uintptr_t, Handle> handles;
    // Handle values start here and only grow by 4, so no value is handed out twice while the
    // registry is open and the low two bits stay zero.
    uintptr_t nextHandle = 0x1000;
    // The key HKEY_CURRENT_USER resolves to. FindUserBranch or MakeUserBranch sets it.
    int64_t currentUserId = 0;
    // The key HKEY_CLASSES_ROOT resolves to. IsFixed also protects it from deletion.
    int64_t classesRootId = 0;

    // An elevated process may write anywhere. Any other process may write only in its own branch
    // of HKEY_USERS, so HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT are read-only to it.
    bool Writable(Scope scope) const { return identity.elevated || scope == Scope::kOwnBranch; }

    // Finds the base keys and the user's branch; only what is missing takes the write lock,
    // so opening an existing registry never waits for another process's writer.
    uint32_t LayOutBase() {
        // The first pass only reads. The first FindPath that misses returns 2 and falls through to
        // the write pass, while any other error ends the layout.
        uint32_t rc = store.Read([&]() -> uint32_t {
            int64_t id = 0;
            for (const char* path : kBaseMachineKeys) {
                if (uint32_t e = store.FindPath(kLocalMachineId, path, &id))
                    return e;
            }
            if (uint32_t e = store.FindPath(kLocalMachineId, kClassesPath, &classesRootId))
                return e;
            if (uint32_t e = store.FindPath(kUsersId, ".DEFAULT", &id))
                return e;
            return FindUserBranch();
        });
        // Zero means everything exists. Any error other than 2 is returned without attempting a
        // write.
        if (rc != ERROR_FILE_NOT_FOUND)
            return rc;
        // The write pass runs EnsureKey, which makes only what is missing. Work another process
        // finished between the two passes is simply found, and classesRootId is set again.
        return store.Change([&]() -> uint32_t {
            int64_t id = 0;
            for (const char* path : kBaseMachineKeys) {
                if (uint32_t e = store.EnsureKey(kLocalMachineId, path, &id))
                    return e;
            }
            if (uint32_t e = store.EnsureKey(kLocalMachineId, kClassesPath, &classesRootId))
                return e;
            if (uint32_t e = store.EnsureKey(kUsersId, ".DEFAULT", &id))
                return e;
            return MakeUserBranch();
        });
    }

    // 0 with currentUserId set, 2 when the user has no branch yet.
    uint32_t FindUserBranch() {
        // The count of name units is not used here.
        size_t units = 0;
        // An empty SID, or one FoldName rejects, gives ERROR_INVALID_PARAMETER. That is not 2, so
        // the layout fails instead of making a branch.
        if (identity.userSid.empty() || !FoldName(identity.userSid, &userFold, &units))
            return ERROR_INVALID_PARAMETER;
        // The branch is looked up under HKEY_USERS by its folded name. This stores userFold for
        // ScopeOf and sets currentUserId when the branch is found.
        return store.FindChild(kUsersId, userFold, &currentUserId, nullptr);
    }

    uint32_t MakeUserBranch() {
        // Looks again inside the write transaction, because another process may have made the
        // branch since the read pass.
        uint32_t rc = FindUserBranch();
        if (rc != ERROR_FILE_NOT_FOUND)
            return rc;
        // The branch is created under the SID as given. Its folded form is already in userFold.
        if ((rc = store.EnsureKey(kUsersId, identity.userSid, &currentUserId)))
            return rc;
        // Owner and group are SYSTEM. The DACL is protected and grants key-all-access to the user,
        // SYSTEM and the built-in administrators, each marked container-inherit so subkeys receive
        // it. Being protected, the descriptor is complete for Effective, which stops climbing
        // there.
        std::string sddl =
            "O:SYG:SYD:PAI(A;CI;KA;;;" + identity.userSid + ")(A;CI;KA;;;SY)(A;CI;KA;;;BA)";
        if ((rc = store.SetKeySddl(currentUserId, sddl)))
            return rc;
        int64_t id = 0;
        // Gives the branch its own Classes key.
        return store.EnsureKey(currentUserId, "Software\\Classes", &id);
    }

    // The same read-then-write pattern as LayOutBase, limited to the user's branch, for
    // SetIdentity.
    uint32_t LayOutUserBranch() {
        uint32_t rc = store.Read([&] { return FindUserBranch(); });
        if (rc != ERROR_FILE_NOT_FOUND)
            return rc;
        return store.Change([&] { return MakeUserBranch(); });
    }

    // The state behind a handle value, predefined roots included; false for an unknown value
    // and for every value once the registry is closed.
    bool Resolve(HKEY key, Handle* out) {
        // Once the store is closed every value fails, including the predefined roots.
        if (!store.IsOpen())
            return false;
        // Roots are built fresh on each call, so HKEY_CURRENT_USER follows the current identity.
        // Its depth is 1, one level below HKEY_USERS.
        if (key == HKEY_CLASSES_ROOT) {
            *out = {classesRootId, 0, Scope::kMachine, kClassesDepth, "HKEY_CLASSES_ROOT"};
        } else if (key == HKEY_CURRENT_USER) {
            *out = {currentUserId, 0, Scope::kOwnBranch, 1, "HKEY_CURRENT_USER"};
        } else if (key == HKEY_LOCAL_MACHINE) {
            *out = {kLocalMachineId, 0, Scope::kMachine, 0, "HKEY_LOCAL_MACHINE"};
        } else if (key == HKEY_USERS) {
            *out = {kUsersId, 0, Scope::kOtherUsers, 0, "HKEY_USERS"};
        } else {
            auto it = handles.find(reinterpret_cast<uintptr_t>(key));
            if (it == handles.end())
                return false;
            *out = it->second;
            // An opened handle keeps the rights it was granted. Only roots get their rights from
            // the line below.
            return true;
        }
        // A root grants everything, ACCESS_SYSTEM_SECURITY included, where the process may write,
        // and KEY_READ elsewhere. For a process that is not elevated, HKEY_CURRENT_USER gets full
        // access while HKEY_LOCAL_MACHINE gets read access.
        out->access = Writable(out->scope) ? KEY_ALL_ACCESS | ACCESS_SYSTEM_SECURITY : KEY_READ;
        return true;
    }

    // The scope of the key `parts` below a key of `base`.
    Scope ScopeOf(const Handle& base, const std::vector<PathPart>& parts) const {
        // Only a path that starts at HKEY_USERS picks its scope by its first part, compared in
        // folded form with userFold. HKEY_USERS with an empty path stays kOtherUsers, and any
        // other base passes its own scope down.
        if (base.keyId == kUsersId && !parts.empty())
            return parts.front().fold == userFold ? Scope::kOwnBranch : Scope::kOtherUsers;
        return base.scope;
    }

    // The roots and the hives right below them: never deleted, never emptied.
    bool IsFixed(int64_t id, int64_t parentId) const {
        // A parent id of 0 means the key is a root itself. Keys whose parent is one of the two
        // roots are the hives.
        return parentId == 0 || parentId == kLocalMachineId || parentId == kUsersId ||
               id == classesRootId;
    }

    HKEY NewHandle(Handle state) {
        uintptr_t value = nextHandle;
        nextHandle += 4;
        handles.emplace(value, std::move(state));
        return reinterpret_cast<HKEY>(value);
    }

    // Succeeds only when every bit of `rights` was granted.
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
        // Compares folded names. Each stored name, in its stored case, is appended to `casedPath`
        // after a backslash. For example, if "software\x" is walked and only SOFTWARE exists, the
        // result is 2 with found 1 and last set to SOFTWARE's id.
        int64_t current = from;
        *found = 0;
        for (const PathPart& part : parts) {
            int64_t next = 0;
            std::string stored;
            uint32_t rc = store.FindChild(current, part.fold, &next, &stored);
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

    // Shared by CreateKey and OpenKey. It resolves the base, checks rights before touching the
    // store, then reads, and only if a part is missing and `create` is set does it write.
    uint32_t Open(HKEY parent, std::string_view subKey, uint32_t access, bool create, HKEY* result,
                  uint32_t* disposition) {
        if (!result)
            return ERROR_INVALID_PARAMETER;
        Handle base;
        if (!Resolve(parent, &base))
            return ERROR_INVALID_HANDLE;
        std::vector<PathPart> parts;
        // An error from SplitKeyPath is returned as is.
        if (uint32_t rc = SplitKeyPath(subKey, &parts))
            return rc;
        Scope scope = ScopeOf(base, parts);
        // The hives directly below the two roots are fixed.
        bool touchesHive = (base.keyId == kLocalMachineId || base.keyId == kUsersId);
        // MAXIMUM_ALLOWED is mapped for the scope of the target, not of the base.
        uint32_t granted = MapAccess(access, Writable(scope));
        // Applies to opening as well as creating. Asking for a write right in a scope this process
        // cannot change fails even when the key exists.
        if ((granted & kWriteRights) && !Writable(scope))
            return ERROR_ACCESS_DENIED;
        // Rights over the SACL need elevation, whatever the scope.
        if ((granted & ACCESS_SYSTEM_SECURITY) && !identity.elevated)
            return ERROR_PRIVILEGE_NOT_HELD;

        size_t found = 0;
        int64_t id = 0;
        std::string cased;
        // A handle's own key is checked first, because another handle or process may have deleted
        // it.
        uint32_t rc = store.Read([&]() -> uint32_t {
            if (!IsPredefined(parent)) {
                if (uint32_t e = store.KeyExists(base.keyId))
                    return e;
            }
            return Walk(base.keyId, parts, &found, &id, &cased);
        });
        uint32_t outcome = REG_OPENED_EXISTING_KEY;
        // Only a missing part leads to creation. Any other read error, and 2 when opening without
        // create, falls through to be returned.
        if (rc == ERROR_FILE_NOT_FOUND && create) {
            // A path that starts at a root and finds none of its parts would make a new hive. For
            // example, "NEW\A" below HKEY_LOCAL_MACHINE is refused, while "SOFTWARE\New" finds one
            // part and goes on.
            if (touchesHive && found == 0)
                return ERROR_ACCESS_DENIED;
            // The base handle must itself have been opened with KEY_CREATE_SUB_KEY.
            if (!Writable(scope) || !(base.access & KEY_CREATE_SUB_KEY))
                return ERROR_ACCESS_DENIED;
            // Depth is counted from the root of the base. For example, HKEY_CLASSES_ROOT's 2 plus
            // three parts gives a depth of 5.
            if (base.depth + parts.size() > kMaxKeyDepth)
                return ERROR_INVALID_PARAMETER;
            // The whole path is walked again in the write transaction, inserting whatever is
            // missing. The last part decides `outcome`: created if it was inserted, opened if it
            // existed.
            rc = store.Change([&]() -> uint32_t {
                if (!IsPredefined(parent)) {
                    if (uint32_t e = store.KeyExists(base.keyId))
                        return e;
                }
                // Another process may have made some of the path meanwhile.
                cased.clear();
                int64_t current = base.keyId;
                for (const PathPart& part : parts) {
                    int64_t next = 0;
                    std::string stored;
                    uint32_t e = store.FindChild(current, part.fold, &next, &stored);
                    if (e == ERROR_FILE_NOT_FOUND) {
                        if ((e = store.InsertKey(current, part, &next)))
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
        // Returns both read and write failures, including 2 from a plain open.
        if (rc)
            return rc;
        *result = NewHandle({id, granted, scope, base.depth + parts.size(), base.path + cased});
        // Disposition is optional.
        if (disposition)
            *disposition = outcome;
        return ERROR_SUCCESS;
    }

    // The descriptor in force on a key: its own parts, with what it inherits from its parents
    // where its own DACL is missing or not protected. Climbs in a loop: a deep key must not
    // cost stack.
    uint32_t Effective(int64_t id, SecurityDescriptor* out) {
        // Own descriptors from the key up to the first one that needs nothing from above.
        std::vector<SecurityDescriptor> chain;
        // Collects own descriptors from the key upward until one needs nothing from above: the
        // root, or a key with a protected DACL and both owner and group.
        for (int64_t current = id;;) {
            bool hasOwn = false;
            std::string text;
            int64_t parent = 0;
            // Gives the key's own stored text, if it has one, and its parent's id.
            if (uint32_t rc = store.ReadSddl(current, &hasOwn, &text, &parent))
                return rc;
            SecurityDescriptor own;
            // Stored text is parsed without the identity's context, just as SetKeySecurity stores
            // it.
            if (hasOwn && SddlToDescriptor(text, {}, &own) != ERROR_SUCCESS)
                return ERROR_REGISTRY_CORRUPT;
            bool complete = parent == 0 || (own.dacl.present && own.dacl.isProtected &&
                                            !own.owner.empty() && !own.group.empty());
            chain.push_back(std::move(own));
            if (complete)
                break;
            // Parents are always older than their children; anything else is a cycle.
            if (parent >= current)
                return ERROR_REGISTRY_CORRUPT;
            current = parent;
        }
        // The topmost collected descriptor is taken as is. The loop below then walks back down
        // toward the key, and each level fills its gaps from the level above it.
        SecurityDescriptor above = std::move(chain.back());
        chain.pop_back();
        while (!chain.empty()) {
            SecurityDescriptor own = std::move(chain.back());
            chain.pop_back();
            // What `above` passes down to a child, as InheritedDescriptor computes it.
            SecurityDescriptor inherited = InheritedDescriptor(above);
            if (own.owner.empty())
                own.owner = above.owner;
            if (own.group.empty())
                own.group = above.group;
            // A missing DACL takes the inherited one whole. A present DACL that is neither
            // protected nor null gets the inherited entries after its own. A protected or null
            // DACL is kept unchanged.
            if (!own.dacl.present) {
                own.dacl = inherited.dacl;
            } else if (!own.dacl.isProtected && !own.dacl.isNull) {
                for (Ace& ace : inherited.dacl.aces)
                    own.dacl.aces.push_back(std::move(ace));
            }
            // The merged result becomes the parent of the next level down.
            above = std::move(own);
        }
        *out = std::move(above);
        return ERROR_SUCCESS;
    }

    // Finds the target of a delete: `subKey` below `parent`, with its parent's id. Refuses
    // keys this process may not change.
    uint32_t DeleteTarget(HKEY parent, std::string_view subKey, int64_t* id, int64_t* parentId) {
        Handle base;
        if (!Resolve(parent, &base))
            return ERROR_INVALID_HANDLE;
        std::vector<PathPart> parts;
        if (uint32_t rc = SplitKeyPath(subKey, &parts))
            return rc;
        // Runs inside the caller's change transaction, so the existence check and the walk see the
        // same state as the deletion that follows.
        if (!IsPredefined(parent)) {
            if (uint32_t rc = store.KeyExists(base.keyId))
                return rc;
        }
        size_t found = 0;
        int64_t target = 0;
        // A missing path reports 2 before any scope check, so a key that is absent reads as absent
        // even in a read-only scope.
        if (uint32_t rc = Walk(base.keyId, parts, &found, &target, nullptr))
            return rc;
        // Only the scope is checked here. The handle's granted rights are not consulted.
        if (!Writable(ScopeOf(base, parts)))
            return ERROR_ACCESS_DENIED;
        if (uint32_t rc = store.ParentOf(target, parentId))
            return rc;
        *id = target;
        return ERROR_SUCCESS;
    }
};

Registry::Registry(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Registry::~Registry() = default;

uint32_t Registry::Open(const std::string& rootFolder, const RegistryIdentity& identity,
                        std::unique_ptr<Registry>* out, std::string* problem) {
    auto impl = std::make_unique<Impl>();
    impl->root = rootFolder;
    impl->identity = identity;
    // The store lives in registry.db inside the root folder.
    if (uint32_t rc = impl->store.Open(rootFolder + "/registry.db", problem))
        return rc;
    // If laying out the base fails, the opened store is dropped with `impl` and `*out` is left
    // unchanged.
    if (uint32_t rc = impl->LayOutBase()) {
        if (problem)
            *problem = "the base keys or the user's branch cannot be laid out";
        return rc;
    }
    out->reset(new Registry(std::move(impl)));
    return ERROR_SUCCESS;
}

// The handle table is emptied only when the store really closed. If closing fails and the store
// stays open, existing handles remain usable.
uint32_t Registry::Close() {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    uint32_t rc = m_impl->store.Close();
    if (!m_impl->store.IsOpen())
        m_impl->handles.clear();
    return rc;
}

const RegistryIdentity& Registry::Identity() const {
    return m_impl->identity;
}

// Moves the registry to another user's branch, making it if needed. Handles opened before keep the
// scope they were opened with. Only roots resolved afterwards follow the new identity.
uint32_t Registry::SetIdentity(const RegistryIdentity& identity) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    if (!m_impl->store.IsOpen())
        return ERROR_INVALID_HANDLE;
    RegistryIdentity previous = m_impl->identity;
    std::string previousFold = m_impl->userFold;
    int64_t previousUser = m_impl->currentUserId;
    m_impl->identity = identity;
    // LayOutUserBranch sets userFold and currentUserId even when it fails later. The saved values
    // are put back so a failure leaves the previous user in force.
    uint32_t rc = m_impl->LayOutUserBranch();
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

// Closing a root does nothing and succeeds. An unknown or already closed value gives 6.
uint32_t Registry::CloseKey(HKEY key) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    if (IsPredefined(key))
        return ERROR_SUCCESS;
    return m_impl->handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS
                                                                   : ERROR_INVALID_HANDLE;
}

// A buffer without a size is refused before taking the lock. The store reads into `data` according
// to `size`.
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
    // The value is looked up by its folded name.
    if (!FoldName(name, &fold, &units))
        return ERROR_NO_UNICODE_TRANSLATION;
    return m_impl->store.QueryValue(h.keyId, fold, type, data, size);
}

uint32_t Registry::GetValue(HKEY key, std::string_view name, uint32_t* type,
                            std::vector<uint8_t>* data) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_QUERY_VALUE, &h))
        return rc;
    std::string fold;
    size_t units = 0;
    if (!FoldName(name, &fold, &units))
        return ERROR_NO_UNICODE_TRANSLATION;
    return m_impl->store.GetValue(h.keyId, fold, type, data);
}

// Null data with a size of zero is accepted as an empty value.
uint32_t Registry::SetValue(HKEY key, std::string_view name, uint32_t type, const uint8_t* data,
                            uint32_t size) {
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_SET_VALUE, &h))
        return rc;
    // Windows keeps no values on the two roots themselves.
    if (h.keyId == kLocalMachineId || h.keyId == kUsersId)
        return ERROR_ACCESS_DENIED;
    std::string fold;
    size_t units = 0;
    if (!FoldName(name, &fold, &units))
        return ERROR_NO_UNICODE_TRANSLATION;
    // The unit count from FoldName is bounded by kMaxValueNameLength.
    if (units > kMaxValueNameLength)
        return ERROR_INVALID_PARAMETER;
    RegistryStore& store = m_impl->store;
    // The key is rechecked in the write transaction. Both the name as given and its folded form go
    // to the store.
    return store.Change([&]() -> uint32_t {
        if (uint32_t rc = store.KeyExists(h.keyId))
            return rc;
        return store.SetValue(h.keyId, name, fold, type, data, size);
    });
}

// Needs the same right as SetValue, and the same refusal applies on the two roots.
uint32_t Registry::DeleteValue(HKEY key, std::string_view name) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_SET_VALUE, &h))
        return rc;
    if (h.keyId == kLocalMachineId || h.keyId == kUsersId)
        return ERROR_ACCESS_DENIED;
    std::string fold;
    size_t units = 0;
    if (!FoldName(name, &fold, &units))
        return ERROR_NO_UNICODE_TRANSLATION;
    RegistryStore& store = m_impl->store;
    return store.Change([&]() -> uint32_t {
        if (uint32_t rc = store.KeyExists(h.keyId))
            return rc;
        return store.DeleteValue(h.keyId, fold);
    });
}

// Deletes one key that has no subkeys, with its values.
uint32_t Registry::DeleteKey(HKEY parent, std::string_view subKey) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    // A root named by its own handle value is refused before the store is touched.
    if (IsPredefined(parent) && subKey.empty())
        return ERROR_ACCESS_DENIED;
    RegistryStore& store = m_impl->store;
    return store.Change([&]() -> uint32_t {
        int64_t id = 0;
        int64_t parentId = 0;
        if (uint32_t rc = m_impl->DeleteTarget(parent, subKey, &id, &parentId))
            return rc;
        if (m_impl->IsFixed(id, parentId))
            return ERROR_ACCESS_DENIED;
        bool hasSubKeys = false;
        if (uint32_t rc = store.HasSubKeys(id, &hasSubKeys))
            return rc;
        // A key with subkeys is refused with 5, not 2. DeleteTree is the way to remove a whole
        // branch.
        if (hasSubKeys)
            return ERROR_ACCESS_DENIED;
        if (uint32_t rc = store.DeleteSubtree(id, /*keepRoot=*/false))
            return rc;
        // The parent is touched because its list of subkeys changed.
        return store.Touch(parentId);
    });
}

// Deletes a key and everything below it. With an empty path, it empties the key the handle names
// instead.
uint32_t Registry::DeleteTree(HKEY parent, std::string_view subKey) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    RegistryStore& store = m_impl->store;
    return store.Change([&]() -> uint32_t {
        int64_t id = 0;
        int64_t parentId = 0;
        if (uint32_t rc = m_impl->DeleteTarget(parent, subKey, &id, &parentId))
            return rc;
        // Emptying a root is as final as deleting it.
        if (m_impl->IsFixed(id, parentId))
            return ERROR_ACCESS_DENIED;
        // For example, DeleteTree(h, "") removes every subkey and value below h but keeps h
        // itself.
        bool keepRoot = subKey.empty() || subKey == "\\";
        if (uint32_t rc = store.DeleteSubtree(id, keepRoot))
            return rc;
        // Touches the key itself when it was kept, otherwise its parent.
        return store.Touch(keepRoot ? id : parentId);
    });
}

// Enumerates one subkey by position, in the store's order. Each call stands alone, so changes made
// between calls can shift indices.
uint32_t Registry::EnumKey(HKEY key, uint32_t index, std::string* name, uint64_t* lastWriteTime) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_ENUMERATE_SUB_KEYS, &h))
        return rc;
    return m_impl->store.SubKeyAt(h.keyId, index, name, lastWriteTime);
}

uint32_t Registry::EnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* type,
                             std::vector<uint8_t>* data) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_QUERY_VALUE, &h))
        return rc;
    return m_impl->store.ValueAt(h.keyId, index, name, type, data);
}

// One of the four KEY_READ rights is enough, as with values.
uint32_t Registry::QueryInfoKey(HKEY key, RegKeyInfo* info) {
    if (!info)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_QUERY_VALUE, &h))
        return rc;
    // One snapshot, so the counts agree with each other.
    return m_impl->store.Read([&] { return m_impl->store.KeyInfo(h.keyId, info); });
}

uint32_t Registry::ListValues(HKEY key, std::vector<RegValueEntry>* values) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_QUERY_VALUE, &h))
        return rc;
    RegistryStore& store = m_impl->store;
    return store.Read([&]() -> uint32_t {
        if (uint32_t rc = store.KeyExists(h.keyId))
            return rc;
        return store.ListValues(h.keyId, values);
    });
}

// `names` is replaced only on success. Names are moved out once the read has ended.
uint32_t Registry::ListSubKeys(HKEY key, std::vector<std::string>* names) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_ENUMERATE_SUB_KEYS, &h))
        return rc;
    RegistryStore& store = m_impl->store;
    std::vector<StoredKey> keys;
    uint32_t rc = store.Read([&]() -> uint32_t {
        if (uint32_t e = store.KeyExists(h.keyId))
            return e;
        return store.ListSubKeys(h.keyId, &keys);
    });
    if (rc)
        return rc;
    names->clear();
    for (StoredKey& stored : keys)
        names->push_back(std::move(stored.name));
    return ERROR_SUCCESS;
}

// Visits the key and every key below it in depth-first preorder, inside one read snapshot.
uint32_t Registry::WalkTree(HKEY key, const std::function<uint32_t(const RegTreeKey&)>& visit) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (uint32_t rc = m_impl->ResolveFor(key, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &h))
        return rc;
    RegistryStore& store = m_impl->store;
    struct Pending {
        int64_t id;
        std::string path;
        size_t level;
    };
    return store.Read([&]() -> uint32_t {
        if (uint32_t rc = store.KeyExists(h.keyId))
            return rc;
        // Keys still to visit, the next on top: a deep tree costs heap, never stack.
        std::vector<Pending> pending{{h.keyId, h.path, 0}};
        // One entry is reused for every visit, so `visit` must copy whatever it keeps.
        RegTreeKey entry;
        std::vector<StoredKey> children;
        while (!pending.empty()) {
            Pending next = std::move(pending.back());
            pending.pop_back();
            if (uint32_t rc = store.ListValues(next.id, &entry.values))
                return rc;
            if (uint32_t rc = store.ListSubKeys(next.id, &children))
                return rc;
            entry.path = std::move(next.path);
            entry.level = next.level;
            entry.subKeys.clear();
            for (const StoredKey& child : children)
                entry.subKeys.push_back(child.name);
            // A nonzero result from `visit` stops the walk, and that code is returned.
            if (uint32_t rc = visit(entry))
                return rc;
            // Children are pushed in reverse so the first one comes off the stack next. For
            // example, A, B, C are pushed as C, B, A, and A is visited first.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                pending.push_back({it->id, entry.path + "\\" + it->name, next.level + 1});
        }
        return ERROR_SUCCESS;
    });
}

// Needs no rights, only a valid handle.
uint32_t Registry::KeyPath(HKEY key, std::string* path) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (!m_impl->Resolve(key, &h))
        return ERROR_INVALID_HANDLE;
    *path = h.path;
    return ERROR_SUCCESS;
}

// Builds the effective descriptor and returns only the parts asked for, as SDDL text.
uint32_t Registry::GetKeySecurity(HKEY key, uint32_t information, std::string* sddl) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (!m_impl->Resolve(key, &h))
        return ERROR_INVALID_HANDLE;
    // The SACL needs elevation rather than a right on the handle.
    if (information & SACL_SECURITY_INFORMATION) {
        if (!m_impl->identity.elevated)
            return ERROR_PRIVILEGE_NOT_HELD;
    }
    // Owner, group and DACL need READ_CONTROL. A request for the SACL alone does not.
    if (information &
        (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)) {
        if (uint32_t rc = m_impl->Need(h, READ_CONTROL))
            return rc;
    }
    SecurityDescriptor effective;
    if (uint32_t rc = m_impl->store.Read([&] { return m_impl->Effective(h.keyId, &effective); }))
        return rc;
    // Parts not requested stay empty in the result.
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

// Replaces the requested parts of the key's own stored descriptor, leaving inherited parts to
// Effective.
uint32_t Registry::SetKeySecurity(HKEY key, uint32_t information, std::string_view sddl) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (!m_impl->Resolve(key, &h))
        return ERROR_INVALID_HANDLE;
    // Only the owner, group, DACL and SACL bits (1, 2, 4, 8) are allowed, and at least one must be
    // set.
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
    // The text is parsed with the identity's context before the transaction starts.
    if (uint32_t rc = SddlToDescriptor(sddl, m_impl->identity.sddl, &given))
        return rc;
    RegistryStore& store = m_impl->store;
    return store.Change([&]() -> uint32_t {
        bool hasOwn = false;
        std::string text;
        int64_t parent = 0;
        // The merge starts from the key's own descriptor, not the effective one, so inherited
        // parts are never stored.
        if (uint32_t rc = store.ReadSddl(h.keyId, &hasOwn, &text, &parent))
            return rc;
        SecurityDescriptor own;
        if (hasOwn && SddlToDescriptor(text, {}, &own) != ERROR_SUCCESS)
            return ERROR_REGISTRY_CORRUPT;
        if (information & OWNER_SECURITY_INFORMATION) {
            // An owner that is asked for but missing from the text is refused rather than cleared.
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
        // Stored without the identity's context, matching how Effective reads it back.
        return store.SetKeySddl(h.keyId, DescriptorToSddl(own));
    });
}

// Inside a batch nothing reaches the file before EndBatch, so flushing then is a successful no-op.
// Outside a batch it checkpoints the store.
uint32_t Registry::FlushKey(HKEY key) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    Impl::Handle h;
    if (!m_impl->Resolve(key, &h))
        return ERROR_INVALID_HANDLE;
    if (m_impl->store.InBatch())
        return ERROR_SUCCESS;
    return m_impl->store.Checkpoint();
}

// Runs `body` with the lock held, between BeginBatch and EndBatch. EndBatch receives the body's
// result and decides the outcome from it. A body may call other Registry methods, because the
// mutex is recursive.
uint32_t Registry::Transaction(const std::function<uint32_t()>& body) {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    if (!m_impl->store.IsOpen())
        return ERROR_INVALID_HANDLE;
    if (uint32_t rc = m_impl->store.BeginBatch())
        return rc;
    return m_impl->store.EndBatch(body());
}

uint32_t Registry::CheckIntegrity() {
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    if (!m_impl->store.IsOpen())
        return ERROR_INVALID_HANDLE;
    return m_impl->store.CheckIntegrity();
}

} // namespace machine
