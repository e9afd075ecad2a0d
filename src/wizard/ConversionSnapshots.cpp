/*
 * Takes, compares, journals and restores two kinds of before-image: a registry subtree with each
 * key's values and owner, group and access list, and the files of the Task Scheduler folder. A
 * take fills a RegTree or TaskFiles. A later take of the same place is compared with it to name
 * what changed. The record functions turn either into journal fields and back, checking what they
 * read, and the restore functions write the earlier state back. Keys and values are compared and
 * recorded by position, so the order of a take matters to both.
 */
#include "wizard/ConversionSnapshots.h"

#include "machine/files.h"
#include "machine/hostfs.h"
#include "machine/tasks.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

namespace snapshot {

namespace {

// The parts of a key's security descriptor that are read into sddl and written back; the system
// access list is not among them.
constexpr uint32_t kSecurityParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
constexpr const char* kTasksFolder = "C:\\Windows\\Tasks";

// Drops the separator when either side is empty, so a key path "" maps to the root itself:
// JoinKey("Software\\A", "") is "Software\\A", and JoinKey("", "B") is "B".
std::string JoinKey(const std::string& a, const std::string& b) {
    return a.empty() ? b : b.empty() ? a : a + "\\" + b;
}

machine::HKEY HiveOf(const std::string& name) {
    return machine::PredefinedKeyByName(name);
}

// Appends the root and every key below it, with paths relative to the root, then reads each key's
// descriptor. Returns the first error, and keys gathered before a failure stay in the tree.
uint32_t ReadTree(machine::HKEY hive, const std::string& root, RegTree& tree) {
    machine::HKEY key = nullptr;
    uint32_t error = machine::RegOpenKeyEx(hive, root, KEY_READ, &key);
    if (error != 0) {
        return error;
    }
    std::string rootPath;
    error = machine::RegKeyPath(key, &rootPath);
    if (error == 0) {
        error = machine::RegWalkTree(key, [&](const machine::RegTreeKey& visited) {
            RegKey entry;
            // Strips the root's path and the backslash after it: with root path R, a visited key
            // R\B\C becomes "B\C", and the root becomes "".
            entry.path = visited.path.size() > rootPath.size()
                             ? visited.path.substr(rootPath.size() + 1)
                             : std::string();
            entry.values = visited.values;
            tree.keys.push_back(std::move(entry));
            return 0u;
        });
    }
    machine::RegCloseKey(key);
    // Read apart from the walk, which must not open keys while it holds its snapshot.
    for (RegKey& entry : tree.keys) {
        // A failed walk skips the security reads; otherwise the first key that cannot be opened or
        // read ends the loop with that error.
        if (error != 0) {
            break;
        }
        machine::HKEY opened = nullptr;
        error = machine::RegOpenKeyEx(hive, JoinKey(root, entry.path), KEY_READ, &opened);
        if (error == 0) {
            error = machine::RegGetKeySecurity(opened, kSecurityParts, &entry.sddl);
            machine::RegCloseKey(opened);
        }
    }
    return error;
}

// Only type and byte count, so a difference message never carries the value's data.
std::string ValueText(const machine::RegValueEntry& value) {
    return "type " + std::to_string(value.type) + ", " + std::to_string(value.data.size()) +
           " bytes";
}

} // namespace

std::string RegistryName(const RegTree& tree) {
    return tree.hive + "\\" + tree.root;
}

uint32_t TakeRegistry(machine::HKEY hive, const std::string& path, RegTree& tree) {
    tree = RegTree();
    tree.hive = machine::PredefinedKeyName(hive);
    // The topmost key of the path that is missing, if any, becomes the root.
    std::string prefix;
    size_t start = 0;
    // Opens each prefix in turn: for "A\B\C" it tries "A", "A\B", then "A\B\C". If "A\B" is
    // missing, the root becomes "A\B", existed stays false and nothing is read.
    while (start <= path.size()) {
        const size_t cut = path.find('\\', start);
        prefix = path.substr(0, cut);
        machine::HKEY key = nullptr;
        const uint32_t error = machine::RegOpenKeyEx(hive, prefix, KEY_READ, &key);
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            tree.root = prefix;
            return 0;
        }
        if (error != 0) {
            return error;
        }
        machine::RegCloseKey(key);
        if (cut == std::string::npos) {
            break;
        }
        start = cut + 1;
    }
    // Only a path whose every prefix opened is read in full and marked as existing.
    tree.root = path;
    tree.existed = true;
    return ReadTree(hive, path, tree);
}

// Reuses the earlier hive and root rather than searching again for the topmost missing key, so
// RegistryDifference compares like with like.
uint32_t TakeRegistryAgain(const RegTree& earlier, RegTree& now) {
    now = RegTree();
    now.hive = earlier.hive;
    now.root = earlier.root;
    const uint32_t error = ReadTree(HiveOf(earlier.hive), earlier.root, now);
    // Not-found counts as a successful take of a missing tree, and keys gathered before it are
    // dropped. Any other error leaves existed false and is returned.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        now.keys.clear();
        return 0;
    }
    now.existed = error == 0;
    return error;
}

uint32_t RestoreRegistry(const RegTree& tree) {
    const machine::HKEY hive = HiveOf(tree.hive);
    // Refused before anything is deleted.
    if (hive == nullptr || tree.root.empty()) {
        return ERROR_INVALID_DATA;
    }
    uint32_t error = 0;
    machine::Registry* registry = machine::CurrentRegistry(&error);
    if (registry == nullptr) {
        return error != 0 ? error : ERROR_INVALID_HANDLE;
    }
    // Deletes the old subtree, tolerating its absence, then creates each recorded key in tree
    // order with its values in stored order. A tree that did not exist has no keys, so only the
    // deletion happens.
    return registry->Transaction([&]() -> uint32_t {
        uint32_t rc = machine::RegDeleteTree(hive, tree.root);
        if (rc != 0 && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND) {
            return rc;
        }
        for (const RegKey& key : tree.keys) {
            machine::HKEY opened = nullptr;
            rc = machine::RegCreateKeyEx(hive, JoinKey(tree.root, key.path),
                                         KEY_ALL_ACCESS | WRITE_DAC | WRITE_OWNER, &opened);
            if (rc != 0) {
                return rc;
            }
            for (const machine::RegValueEntry& value : key.values) {
                rc = machine::RegSetValueEx(opened, value.name, value.type, value.data.data(),
                                            static_cast<uint32_t>(value.data.size()));
                if (rc != 0) {
                    // A failed value still falls through so that the key is closed before the
                    // error is returned.
                    break;
                }
            }
            // Reads the descriptor the new key got on creation, so that the recorded one is
            // written only when it differs.
            std::string sddl;
            if (rc == 0) {
                rc = machine::RegGetKeySecurity(opened, kSecurityParts, &sddl);
            }
            // Only a key that had a descriptor of its own gets one back.
            if (rc == 0 && sddl != key.sddl) {
                rc = machine::RegSetKeySecurity(opened, kSecurityParts, key.sddl);
            }
            machine::RegCloseKey(opened);
            if (rc != 0) {
                return rc;
            }
        }
        return 0u;
    });
}

// Positional matching makes one inserted key show as a path mismatch: keys "", "B" against "",
// "A", "B" give "<name>\B or <name>\A was added or deleted".
std::string RegistryDifference(const RegTree& a, const RegTree& b) {
    const std::string name = RegistryName(a);
    if (a.existed != b.existed) {
        return name + (b.existed ? " was created" : " was deleted");
    }
    for (size_t i = 0; i < std::max(a.keys.size(), b.keys.size()); ++i) {
        if (i >= a.keys.size()) {
            return JoinKey(name, b.keys[i].path) + " was added";
        }
        if (i >= b.keys.size()) {
            return JoinKey(name, a.keys[i].path) + " was deleted";
        }
        const RegKey& x = a.keys[i];
        const RegKey& y = b.keys[i];
        const std::string keyName = JoinKey(name, x.path);
        if (x.path != y.path) {
            return keyName + " or " + JoinKey(name, y.path) + " was added or deleted";
        }
        if (x.sddl != y.sddl) {
            return keyName + ": its access rights changed";
        }
        for (size_t v = 0; v < std::max(x.values.size(), y.values.size()); ++v) {
            if (v >= x.values.size()) {
                return keyName + ": value \"" + y.values[v].name + "\" was added";
            }
            if (v >= y.values.size()) {
                return keyName + ": value \"" + x.values[v].name + "\" was deleted";
            }
            if (x.values[v].name != y.values[v].name || x.values[v].type != y.values[v].type ||
                x.values[v].data != y.values[v].data) {
                return keyName + ": value \"" + x.values[v].name + "\" changed (was " +
                       ValueText(x.values[v]) + ")";
            }
        }
    }
    return "";
}

// Each key's "value" fields follow its "key" field directly, and RegistryFromRecord attaches each
// value to the last key read, so this order must hold.
void RegistryToRecord(const RegTree& tree, journal::Record& record) {
    record.Add("hive", {tree.hive});
    record.Add("root", {tree.root});
    record.Add("existed", {tree.existed ? "1" : "0"});
    for (const RegKey& key : tree.keys) {
        record.Add("key", {key.path, key.sddl});
        for (const machine::RegValueEntry& value : key.values) {
            record.Add("value", {value.name, std::to_string(value.type),
                                 std::string(value.data.begin(), value.data.end())});
        }
    }
}

bool RegistryFromRecord(const journal::Record& record, RegTree& tree, std::string& why) {
    tree = RegTree();
    for (const journal::Field& field : record.fields) {
        const auto& v = field.values;
        // A repeated hive, root or existed field overwrites the earlier one.
        if (field.name == "hive" && v.size() == 1 && HiveOf(v[0]) != nullptr) {
            tree.hive = v[0];
        } else if (field.name == "root" && v.size() == 1 && !v[0].empty()) {
            tree.root = v[0];
        } else if (field.name == "existed" && v.size() == 1 && (v[0] == "0" || v[0] == "1")) {
            tree.existed = v[0] == "1";
        } else if (field.name == "key" && v.size() == 2) {
            tree.keys.push_back(RegKey{v[0], v[1], {}});
        } else if (field.name == "value" && v.size() == 3 && !tree.keys.empty()) {
            machine::RegValueEntry value;
            value.name = v[0];
            try {
                // std::stoul throws on a type that does not start with a number; this is reported
                // instead of propagated.
                value.type = static_cast<uint32_t>(std::stoul(v[1]));
            } catch (const std::exception&) {
                why = "a registry value's type is malformed";
                return false;
            }
            value.data.assign(v[2].begin(), v[2].end());
            tree.keys.back().values.push_back(std::move(value));
        } else if (field.name != "of") {
            why = "the registry record holds an unknown or malformed field \"" + field.name + "\"";
            return false;
        }
    }
    // A tree that existed must hold at least its root key, and one that did not must hold none.
    if (tree.hive.empty() || tree.root.empty() || tree.existed == tree.keys.empty()) {
        why = "the registry record is incomplete";
        return false;
    }
    return true;
}

uint32_t TakeTasks(TaskFiles& tasks) {
    tasks = TaskFiles();
    std::vector<machine::DirEntry> entries;
    uint32_t error = machine::ListDirectory(kTasksFolder, entries);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return 0;
    }
    if (error != 0) {
        return error;
    }
    // The cap counts every entry, including folders skipped below, and is checked before anything
    // is read.
    if (entries.size() > kMaxTaskFiles) {
        return ERROR_FILE_TOO_LARGE;
    }
    for (const machine::DirEntry& entry : entries) {
        // Only plain files are taken, so only plain files can be restored.
        if ((entry.info.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                      FILE_ATTRIBUTE_DEVICE)) != 0) {
            continue;
        }
        std::string host;
        error = machine::ResolvePath(std::string(kTasksFolder) + "\\" + entry.name, host);
        if (error == 0) {
            error = machine::ReadHostFile(host, tasks.files[entry.name], kMaxTaskFileBytes);
        }
        if (error != 0) {
            return error;
        }
    }
    return 0;
}

// First the names in a that are missing from b or hold other bytes there, then the names only in
// b, each part in name order. For a {x, y} and b {y changed, z}, the result is x, y, z.
std::vector<std::string> TaskDifferences(const TaskFiles& a, const TaskFiles& b) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : a.files) {
        auto it = b.files.find(name);
        if (it == b.files.end() || it->second != bytes) {
            names.push_back(name);
        }
    }
    for (const auto& entry : b.files) {
        if (a.files.count(entry.first) == 0) {
            names.push_back(entry.first);
        }
    }
    return names;
}

uint32_t RestoreTasks(const TaskFiles& before, const TaskFiles* after,
                      std::vector<std::string>& done) {
    TaskFiles now;
    if (const uint32_t error = TakeTasks(now); error != 0) {
        return error;
    }
    // With `after`, only files that changed between `before` and `after` are touched, and files
    // that changed only later are left alone. Without it, every file that differs now is touched.
    const std::vector<std::string> touched =
        after != nullptr ? TaskDifferences(before, *after) : TaskDifferences(before, now);
    // The scheduler's own folder: written as the scheduler service writes it.
    machine::SystemWriteScope service;
    for (const std::string& name : touched) {
        const std::string path = std::string(kTasksFolder) + "\\" + name;
        auto wanted = before.files.find(name);
        auto current = now.files.find(name);
        // Absent from `before`, so it is deleted if still present. A file that is already gone is
        // neither an error nor reported.
        if (wanted == before.files.end()) {
            if (current != now.files.end()) {
                if (const uint32_t error = machine::DeleteFile(path);
                    error != 0 && error != ERROR_FILE_NOT_FOUND) {
                    return error;
                }
                done.push_back("task file " + name + " deleted");
            }
            continue;
        }
        // Already as before: skipped and not named in `done`.
        if (current != now.files.end() && current->second == wanted->second) {
            continue;
        }
        std::string host;
        uint32_t error = machine::ResolvePath(path, host);
        if (error == 0) {
            error = machine::WriteHostFileAtomic(host, wanted->second, 0600);
        }
        // Returns at once, and `done` keeps the names already handled.
        if (error != 0) {
            return error;
        }
        done.push_back("task file " + name + " put back");
    }
    return 0;
}

void TasksToRecord(const TaskFiles& tasks, journal::Record& record) {
    for (const auto& [name, bytes] : tasks.files) {
        record.Add("task", {name, bytes});
    }
}

bool TasksFromRecord(const journal::Record& record, TaskFiles& tasks, std::string& why) {
    tasks = TaskFiles();
    for (const journal::Field& field : record.fields) {
        // Only a bare, non-empty file name with no separator or colon, and not "." or "..", so a
        // restore writes only directly inside the Tasks folder.
        if (field.name == "task" && field.values.size() == 2 &&
            field.values[0].find_first_of("\\/:") == std::string::npos && field.values[0] != "." &&
            field.values[0] != ".." && !field.values[0].empty()) {
            tasks.files[field.values[0]] = field.values[1];
        } else if (field.name != "of") {
            why = "the task record holds an unknown or malformed field \"" + field.name + "\"";
            return false;
        }
    }
    return true;
}

} // namespace snapshot
