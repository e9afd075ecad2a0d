#pragma once
// What a conversion and page 2 write into the journal before each change (and, where the undo
// must later tell "changed since", what stood there after it). Every function returns 0 or the
// Windows error; a record that could not be written means the change must not be made.
//
// Record kinds: "run" (a conversion began), "registry" and "registry-after" (a key's subtree),
// "tasks" and "tasks-after" (the task files), "copy" and "copy-after" (a folder copy: files it
// replaces, kept in the journal, and entries it creates), "renames" (cache folders renamed, an
// existing target set aside first), "moves" (the local disk location's folders), "file" and
// "file-after" (one file page 2 writes), "completed" (the conversion's steps are done),
// "no-return" (what page 2 is about to delete for good). The undo adds "undo-begun" and
// "undone".

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/files.h"
#include "machine/registry.h"
#include "wizard/ConversionJournal.h"
#include "wizard/ConversionSnapshots.h"

namespace recording {

// The registry places of a brand a conversion may write: its settings key in both hives (a save
// chooses one, and looking for the settings creates keys in the other), and with `withService`
// its supervisor service's configuration.
std::vector<std::pair<machine::HKEY, std::string>> BrandRegistryPlaces(const CrvStringTable& brand,
                                                                       bool withService);

// Takes every place of both lists, each once (places compare without regard to case).
uint32_t TakeRegistryPlaces(const std::vector<std::pair<machine::HKEY, std::string>>& places,
                            std::vector<snapshot::RegTree>& trees);

uint32_t RecordMark(journal::ConversionJournal& journal, const std::string& kind,
                    std::vector<journal::Field> fields = {});
uint32_t RecordRegistryBefore(journal::ConversionJournal& journal,
                              const std::vector<snapshot::RegTree>& trees);
// The same roots as they are now.
uint32_t RecordRegistryAfter(journal::ConversionJournal& journal,
                             const std::vector<snapshot::RegTree>& trees);
uint32_t RecordTasks(journal::ConversionJournal& journal, const char* kind);

// The identity, kind and times of what a path names, without following a link there.
struct PathState {
    bool exists = false;
    bool folder = false;
    bool link = false;
    machine::FileId id;
    uint64_t size = 0;
    uint64_t lastWriteTime = 0;
};
uint32_t StateOf(const std::string& path, PathState& state);

// A copy of `source` over `target` about to run: what it will replace and create.
struct CopyPlan {
    uint64_t seq = 0;
    std::string target;
    std::vector<std::string> createdFolders; // relative, parents first; "" is the target itself
    std::vector<std::string> createdFiles;
    std::vector<std::string> replacedFiles;
};
uint32_t RecordCopyBefore(journal::ConversionJournal& journal, const std::string& source,
                          const std::string& target, CopyPlan& plan);
// The identity of each entry the copy made or replaced, as the undo will expect it.
uint32_t RecordCopyAfter(journal::ConversionJournal& journal, const CopyPlan& plan);

// The renames RenameBrandDirectories will make below `folder`, in its order; a folder of the new
// name that stands in the way is set aside into the journal first (the rename would delete it).
uint32_t RecordRenamesBefore(journal::ConversionJournal& journal, const std::string& folder,
                             const std::string& oldName, const std::string& newName);
uint32_t RecordMovesBefore(journal::ConversionJournal& journal,
                           const std::vector<std::pair<std::string, std::string>>& moves);

// One file page 2 is about to write (`seq` of the record, for RecordFileAfter).
uint32_t RecordFileBefore(journal::ConversionJournal& journal, const std::string& path,
                          uint64_t& seq);
uint32_t RecordFileAfter(journal::ConversionJournal& journal, uint64_t seq,
                         const std::string& path);

// Why an undo will no longer be whole once page 2 runs this: each place that goes for good.
uint32_t RecordNoReturn(journal::ConversionJournal& journal,
                        const std::vector<std::string>& places);

} // namespace recording
