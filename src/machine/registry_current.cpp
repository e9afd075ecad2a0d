// The current machine's registry, shared by the process, and the Reg* functions on it.
#include "machine/registry.h"

#include "machine/hostfs.h"
#include "machine/machine.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace machine {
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
    // Closed by CloseCurrentRegistry and kept: a pointer another thread still holds then
    // fails with 6 instead of reaching freed memory.
    std::vector<std::unique_ptr<Registry>> closed;
    std::string reportedRoot; // the root whose registry failed to open, until one opens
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

// A connection inherited through fork belongs to the parent: the child neither uses nor
// closes it.
void DropInherited(CurrentState& state, pid_t pid) {
    if (state.registry && state.pid != pid)
        (void)state.registry.release();
}

// The callers above see only an error number, so the file and the reason are said here, once
// until the registry opens again: a tool that cannot open the registry names what to look at.
void ReportOpenFailure(CurrentState& state, const std::string& root, uint32_t rc,
                       const std::string& problem) {
    if (state.reportedRoot == root) {
        return;
    }
    state.reportedRoot = root;
    std::string text = WindowsErrorText(rc);
    std::fprintf(stderr, "%s: the registry %s cannot be opened: %s (%u%s%s)\n",
                 program_invocation_short_name, JoinHost(root, "registry.db").c_str(),
                 text.empty() ? "error" : text.c_str(), rc, problem.empty() ? "" : "; ",
                 problem.c_str());
    std::fflush(stderr);
}

void CloseAtExit() {
    CloseCurrentRegistry();
}

// Runs `call` on the current registry, or returns why it cannot be opened.
template <typename Call> uint32_t WithRegistry(Call&& call) {
    uint32_t error = ERROR_SUCCESS;
    Registry* registry = CurrentRegistry(&error);
    return registry ? call(*registry) : error;
}

} // namespace

Registry* CurrentRegistry(uint32_t* error) {
    CurrentState& state = State();
    const std::string& root = Root();
    const Config& config = CurrentConfig();
    std::lock_guard<std::mutex> lock(state.mutex);
    pid_t pid = Sys().getpid();
    DropInherited(state, pid);
    if (state.registry && state.root != root)
        state.registry.reset();
    if (!state.registry) {
        std::unique_ptr<Registry> opened;
        std::string problem;
        uint32_t rc = Registry::Open(root, IdentityOf(config), &opened, &problem);
        if (rc) {
            ReportOpenFailure(state, root, rc, problem);
            if (error)
                *error = rc;
            return nullptr;
        }
        state.reportedRoot.clear();
        // The last changes of a tool must reach registry.db, not only the journal.
        static std::once_flag atExit;
        std::call_once(atExit, [] { std::atexit(CloseAtExit); });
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

uint32_t CloseCurrentRegistry() {
    CurrentState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    DropInherited(state, Sys().getpid());
    if (!state.registry)
        return ERROR_SUCCESS;
    uint32_t rc = state.registry->Close();
    if (rc != ERROR_BUSY)
        state.closed.push_back(std::move(state.registry));
    return rc;
}

uint32_t RegCreateKeyEx(HKEY parent, std::string_view subKey, uint32_t access, HKEY* result,
                        uint32_t* disposition) {
    return WithRegistry(
        [&](Registry& r) { return r.CreateKey(parent, subKey, access, result, disposition); });
}
uint32_t RegOpenKeyEx(HKEY parent, std::string_view subKey, uint32_t access, HKEY* result) {
    return WithRegistry([&](Registry& r) { return r.OpenKey(parent, subKey, access, result); });
}
uint32_t RegCloseKey(HKEY key) {
    return WithRegistry([&](Registry& r) { return r.CloseKey(key); });
}
uint32_t RegQueryValueEx(HKEY key, std::string_view name, uint32_t* type, uint8_t* data,
                         uint32_t* size) {
    return WithRegistry([&](Registry& r) { return r.QueryValue(key, name, type, data, size); });
}
uint32_t RegSetValueEx(HKEY key, std::string_view name, uint32_t type, const uint8_t* data,
                       uint32_t size) {
    return WithRegistry([&](Registry& r) { return r.SetValue(key, name, type, data, size); });
}
uint32_t RegDeleteValue(HKEY key, std::string_view name) {
    return WithRegistry([&](Registry& r) { return r.DeleteValue(key, name); });
}
uint32_t RegDeleteKey(HKEY parent, std::string_view subKey) {
    return WithRegistry([&](Registry& r) { return r.DeleteKey(parent, subKey); });
}
uint32_t RegDeleteTree(HKEY parent, std::string_view subKey) {
    return WithRegistry([&](Registry& r) { return r.DeleteTree(parent, subKey); });
}
uint32_t RegEnumKeyEx(HKEY key, uint32_t index, std::string* name, uint64_t* lastWriteTime) {
    return WithRegistry([&](Registry& r) { return r.EnumKey(key, index, name, lastWriteTime); });
}
uint32_t RegEnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* type,
                      std::vector<uint8_t>* data) {
    return WithRegistry([&](Registry& r) { return r.EnumValue(key, index, name, type, data); });
}
uint32_t RegQueryInfoKey(HKEY key, RegKeyInfo* info) {
    return WithRegistry([&](Registry& r) { return r.QueryInfoKey(key, info); });
}
uint32_t RegGetKeySecurity(HKEY key, uint32_t information, std::string* sddl) {
    return WithRegistry([&](Registry& r) { return r.GetKeySecurity(key, information, sddl); });
}
uint32_t RegSetKeySecurity(HKEY key, uint32_t information, std::string_view sddl) {
    return WithRegistry([&](Registry& r) { return r.SetKeySecurity(key, information, sddl); });
}
uint32_t RegFlushKey(HKEY key) {
    return WithRegistry([&](Registry& r) { return r.FlushKey(key); });
}
uint32_t RegKeyPath(HKEY key, std::string* path) {
    return WithRegistry([&](Registry& r) { return r.KeyPath(key, path); });
}
uint32_t RegWalkTree(HKEY key, const std::function<uint32_t(const RegTreeKey&)>& visit) {
    return WithRegistry([&](Registry& r) { return r.WalkTree(key, visit); });
}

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
