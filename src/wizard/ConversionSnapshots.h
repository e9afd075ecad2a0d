#pragma once
// What stood in a place before a conversion changed it, in a form the journal keeps: a registry
// key's whole subtree (values as stored: type and raw bytes, secrets still encrypted; each key's
// owner, group and access list) and the task files of the Task Scheduler. Each can be taken,
// compared with another taken later (naming the first difference), turned into a journal record
// and back, and put back in place.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "machine/registry.h"
#include "wizard/ConversionJournal.h"

namespace snapshot {

struct RegKey {
    std::string path; // below the root, "" for the root itself; stored case
    std::string sddl; // owner, group and access list
    std::vector<machine::RegValueEntry> values; // creation order
};

struct RegTree {
    std::string hive; // "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER"
    std::string root; // below the hive
    bool existed = false;
    std::vector<RegKey> keys; // each before its subkeys
};

// Takes the subtree `path` below `hive`. When `path` is missing, the tree recorded is rooted at
// its topmost missing key (so that what a save creates above it goes too) and did not exist.
// 0 or the registry's error.
uint32_t TakeRegistry(machine::HKEY hive, const std::string& path, RegTree& tree);
// The same root, as it is now.
uint32_t TakeRegistryAgain(const RegTree& earlier, RegTree& now);
// Warning: destructive. Makes the registry below the tree's root exactly what `tree` holds (or
// removes the root when it did not exist), in one transaction. 0 or the registry's error.
uint32_t RestoreRegistry(const RegTree& tree);
// The first place where two takes of one root differ ("" when they agree), for people.
std::string RegistryDifference(const RegTree& a, const RegTree& b);
std::string RegistryName(const RegTree& tree);

void RegistryToRecord(const RegTree& tree, journal::Record& record);
bool RegistryFromRecord(const journal::Record& record, RegTree& tree, std::string& why);

// The task files of C:\Windows\Tasks by name, with their bytes.
struct TaskFiles {
    std::map<std::string, std::string> files;
};
inline constexpr size_t kMaxTaskFileBytes = 1u << 20;
inline constexpr size_t kMaxTaskFiles = 10000;

uint32_t TakeTasks(TaskFiles& tasks);
// Warning: destructive. Puts back, as in `before`, every task file whose bytes differ between
// `before` and `after` (all of them when `after` is null); `done` names each one put back.
uint32_t RestoreTasks(const TaskFiles& before, const TaskFiles* after,
                      std::vector<std::string>& done);
// The task files that differ between `a` and `b`, restricted to those that differ between
// `before` and `a` when `before` is given.
std::vector<std::string> TaskDifferences(const TaskFiles& a, const TaskFiles& b);

void TasksToRecord(const TaskFiles& tasks, journal::Record& record);
bool TasksFromRecord(const journal::Record& record, TaskFiles& tasks, std::string& why);

} // namespace snapshot
