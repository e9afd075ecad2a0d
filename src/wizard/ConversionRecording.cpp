/*
 * Writes into the conversion journal, before each change a conversion makes, what is needed to put
 * that change back: registry subtrees, the task files, the plan of a folder copy, cache-folder
 * renames, folder moves and single files. Where an undo must later tell whether something was
 * changed since, an after-record keeps the identity of what stands there. Each Record function
 * builds one journal::Record of named fields and appends it, stopping at the first Windows error
 * and returning it, or 0. StateOf is the probe that every path check goes through. A before-record
 * and its after-record are linked by sequence number: RecordCopyBefore leaves it in CopyPlan::seq
 * and RecordFileBefore hands it out, and the after-record cites it under "of".
 */
#include "wizard/ConversionRecording.h"

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "wizard/DirectoryCopy.h"
#include "wizard/Preflight.h"

namespace recording {

namespace {

// The text before the last backslash, or empty when there is none: "C:\\a\\b" gives "C:\\a".
std::string Parent(const std::string& path) {
    const size_t cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Always four values, in the order device, inode, size, last write time; RecordCopyAfter puts the
// relative path in front of them.
std::vector<std::string> IdValues(const PathState& state) {
    return {std::to_string(state.id.device), std::to_string(state.id.inode),
            std::to_string(state.size), std::to_string(state.lastWriteTime)};
}

// Walks `source` below `relative`, noting what the copy will do at the same place of the target.
uint32_t PlanCopy(journal::ConversionJournal& journal, const std::string& source,
                  const std::string& target, const std::string& relative, bool targetMissing,
                  CopyPlan& plan, journal::Record& record) {
    // Only each entry's kind is needed, because the target side is probed separately with StateOf.
    std::vector<machine::DirEntry> entries;
    const uint32_t listed = machine::ListDirectory(machine::AppendWindowsPath(source, relative),
                                                   entries, machine::ListDetail::kKindOnly);
    if (listed != 0) {
        return listed;
    }
    for (const machine::DirEntry& entry : entries) {
        const uint32_t kind = entry.info.attributes;
        // A file that is a reparse point is not skipped here; it is planned like any other file.
        if ((kind & FILE_ATTRIBUTE_DEVICE) != 0 || ((kind & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                                    (kind & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
            continue; // the copy leaves these out
        }
        const std::string path = machine::AppendWindowsPath(relative, entry.name);
        const bool folder = (kind & FILE_ATTRIBUTE_DIRECTORY) != 0;
        PathState there;
        // Below a folder the copy will create, nothing can exist yet, so the lookup is skipped and
        // `there` keeps its default of not existing.
        if (!targetMissing) {
            if (const uint32_t error = StateOf(machine::AppendWindowsPath(target, path), there);
                error != 0) {
                return error;
            }
        }
        // A folder is pushed before its contents are walked, so createdFolders lists parents
        // before children; an existing real folder records its device and inode so that it can be
        // recognised later.
        if (folder) {
            if (!there.exists) {
                plan.createdFolders.push_back(path);
                record.Add("newdir", {path});
            } else if (there.folder && !there.link) {
                record.Add("dir",
                           {path, std::to_string(there.id.device), std::to_string(there.id.inode)});
            } else {
                continue; // the copy refuses to write there
            }
            // The child's target is missing exactly when this folder is new, which spares a lookup
            // for every entry below it.
            const uint32_t error =
                PlanCopy(journal, source, target, path, !there.exists, plan, record);
            if (error != 0) {
                return error;
            }
        } else if (!there.exists) {
            plan.createdFiles.push_back(path);
            record.Add("create", {path});
        } else if (!there.folder && !there.link) {
            std::string blob;
            if (const uint32_t error =
                    journal.KeepFile(machine::AppendWindowsPath(target, path), blob);
                error != 0) {
                return error;
            }
            plan.replacedFiles.push_back(path);
            record.Add("replace", {path, blob});
        }
    }
    return 0;
}

// Applies the renames made so far to a path found before any of them.
std::string AfterRenames(const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& renames) {
    // Renames are applied in order, each to the result of the ones before. For example, with
    // ("C:\\x\\Old", "C:\\x\\New"), "C:\\x\\Old\\y" becomes "C:\\x\\New\\y". The required
    // backslash leaves "C:\\x\\Older" alone, and a path equal to `from` is not rewritten.
    std::string now = path;
    for (const auto& [from, to] : renames) {
        if (now.size() > from.size() && now.compare(0, from.size(), from) == 0 &&
            now[from.size()] == '\\') {
            now = to + now.substr(from.size());
        }
    }
    return now;
}

} // namespace

std::vector<std::pair<machine::HKEY, std::string>> BrandRegistryPlaces(const CrvStringTable& brand,
                                                                       bool withService) {
    // The same key is listed under both hives, the local machine first.
    const std::string key = preflight::SettingsKeyPath(brand);
    std::vector<std::pair<machine::HKEY, std::string>> places = {{machine::HKEY_LOCAL_MACHINE, key},
                                                                 {machine::HKEY_CURRENT_USER, key}};
    const std::string service = brand.GetString(kCrvBrandSupervisorServiceName, "");
    if (withService && !service.empty()) {
        places.emplace_back(machine::HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Services\\" + service);
    }
    return places;
}

uint32_t TakeRegistryPlaces(const std::vector<std::pair<machine::HKEY, std::string>>& places,
                            std::vector<snapshot::RegTree>& trees) {
    // The tree is taken first and dropped afterwards when an equal hive and root are already in
    // `trees`, including trees from an earlier call. On an error, the trees added before it stay.
    for (const auto& [hive, path] : places) {
        snapshot::RegTree tree;
        if (const uint32_t error = snapshot::TakeRegistry(hive, path, tree); error != 0) {
            return error;
        }
        bool known = false;
        for (const snapshot::RegTree& taken : trees) {
            known =
                known || (taken.hive == tree.hive && machine::EqualsNoCase(taken.root, tree.root));
        }
        if (!known) {
            trees.push_back(std::move(tree));
        }
    }
    return 0;
}

uint32_t RecordMark(journal::ConversionJournal& journal, const std::string& kind,
                    std::vector<journal::Field> fields) {
    // A record holding only the fields given; the default is none.
    journal::Record record(kind);
    record.fields = std::move(fields);
    return journal.Append(record);
}

uint32_t RecordRegistryBefore(journal::ConversionJournal& journal,
                              const std::vector<snapshot::RegTree>& trees) {
    for (const snapshot::RegTree& tree : trees) {
        journal::Record record("registry");
        snapshot::RegistryToRecord(tree, record);
        if (const uint32_t error = journal.Append(record); error != 0) {
            return error;
        }
    }
    return 0;
}

uint32_t RecordRegistryAfter(journal::ConversionJournal& journal,
                             const std::vector<snapshot::RegTree>& trees) {
    for (const snapshot::RegTree& tree : trees) {
        snapshot::RegTree now;
        // Each root is read again as it stands now, so the "registry-after" records follow the
        // same order as the trees.
        if (const uint32_t error = snapshot::TakeRegistryAgain(tree, now); error != 0) {
            return error;
        }
        journal::Record record("registry-after");
        snapshot::RegistryToRecord(now, record);
        if (const uint32_t error = journal.Append(record); error != 0) {
            return error;
        }
    }
    return 0;
}

uint32_t RecordTasks(journal::ConversionJournal& journal, const char* kind) {
    snapshot::TaskFiles tasks;
    if (const uint32_t error = snapshot::TakeTasks(tasks); error != 0) {
        return error;
    }
    // `kind` names the record, so the same snapshot serves both a before-record and an
    // after-record.
    journal::Record record(kind);
    snapshot::TasksToRecord(tasks, record);
    return journal.Append(record);
}

uint32_t StateOf(const std::string& path, PathState& state) {
    // Resetting first means that a missing path returns 0 with `exists` false, as does a missing
    // parent folder (ERROR_PATH_NOT_FOUND).
    state = PathState();
    machine::FileInfo info;
    uint32_t error = machine::GetFileInfo(path, info);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return 0;
    }
    if (error != 0) {
        return error;
    }
    state.exists = true;
    state.folder = (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    state.link = (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    state.size = info.size;
    state.lastWriteTime = info.lastWriteTime;
    if (state.link) {
        return 0; // never followed, so it has no identity of its own here
    }
    std::string host;
    // The identity is read from the resolved host path.
    error = machine::ResolvePath(path, host);
    return error != 0 ? error : machine::GetHostFileId(host, state.id);
}

uint32_t RecordCopyBefore(journal::ConversionJournal& journal, const std::string& source,
                          const std::string& target, CopyPlan& plan) {
    // The target itself appears under the relative path "".
    plan = CopyPlan();
    plan.target = target;
    PathState sourceState;
    PathState targetState;
    uint32_t error = StateOf(source, sourceState);
    if (error == 0) {
        error = StateOf(target, targetState);
    }
    if (error != 0) {
        return error;
    }
    journal::Record record("copy");
    record.Add("source", {source});
    record.Add("target", {target});
    if (!targetState.exists) {
        // The target's own "newdir" is the last field added, which is what the pop_back below
        // relies on.
        plan.createdFolders.push_back("");
        record.Add("newdir", {""});
    } else if (targetState.folder && !targetState.link) {
        record.Add("dir", {"", std::to_string(targetState.id.device),
                           std::to_string(targetState.id.inode)});
    }
    // A missing source copies nothing; a target in the way makes the copy fail before writing.
    if (sourceState.exists && sourceState.folder && !sourceState.link &&
        (!targetState.exists || (targetState.folder && !targetState.link))) {
        // The walk runs only when the source is a real folder and the target is absent or a real
        // folder.
        error = PlanCopy(journal, source, target, "", !targetState.exists, plan, record);
    } else if (!targetState.exists) {
        // The target will not be created after all, so both the plan's entry and the record's
        // "newdir" field are withdrawn.
        plan.createdFolders.clear();
        record.fields.pop_back();
    }
    if (error == 0) {
        error = journal.Append(record);
    }
    // The sequence number is read after Append; RecordCopyAfter cites it so the two records pair
    // up.
    plan.seq = record.seq;
    return error;
}

uint32_t RecordCopyAfter(journal::ConversionJournal& journal, const CopyPlan& plan) {
    journal::Record record("copy-after");
    record.Add("of", {std::to_string(plan.seq)});
    // Created folders, created files and replaced files, in that order; an entry that is now
    // absent or a link gets no "id" field.
    for (const auto* list : {&plan.createdFolders, &plan.createdFiles, &plan.replacedFiles}) {
        for (const std::string& path : *list) {
            PathState state;
            if (const uint32_t error =
                    StateOf(machine::AppendWindowsPath(plan.target, path), state);
                error != 0) {
                return error;
            }
            if (state.exists && !state.link) {
                std::vector<std::string> values = IdValues(state);
                values.insert(values.begin(), path);
                record.Add("id", std::move(values));
            }
        }
    }
    return journal.Append(record);
}

uint32_t RecordRenamesBefore(journal::ConversionJournal& journal, const std::string& folder,
                             const std::string& oldName, const std::string& newName) {
    // Nothing is recorded when either name is empty or the names are equal ignoring case.
    if (oldName.empty() || newName.empty() || machine::EqualsNoCase(oldName, newName)) {
        return 0;
    }
    std::vector<std::string> found;
    FindBrandDirectories(folder, oldName, found);
    if (found.empty()) {
        return 0;
    }
    PathState journalState;
    // The journal folder's device decides below whether something set aside can be moved into the
    // journal.
    if (const uint32_t error = StateOf(journal.Folder(), journalState); error != 0) {
        return error;
    }
    journal::Record record("renames");
    record.Add("folder", {folder});
    std::vector<std::pair<std::string, std::string>> asides;
    std::vector<std::pair<std::string, std::string>> renames;
    for (const std::string& path : found) {
        PathState state;
        if (const uint32_t error = StateOf(path, state); error != 0) {
            return error;
        }
        // A path was found before any rename, so earlier renames of its ancestors are applied to
        // it first; the order of `found` therefore matters.
        const std::string now = AfterRenames(path, renames);
        const std::string to = machine::AppendWindowsPath(Parent(now), newName);
        // Where the folder of the new name stands before any rename, which would delete it.
        const std::string inTheWay = machine::AppendWindowsPath(Parent(path), newName);
        PathState there;
        if (const uint32_t error = StateOf(inTheWay, there); error != 0) {
            return error;
        }
        if (there.exists) {
            std::string blob;
            if (const uint32_t error = journal.NewBlobName(blob); error != 0) {
                return error;
            }
            // Into the journal where a rename can take it there, else beside itself.
            const std::string aside =
                journalState.exists && there.id.device == journalState.id.device
                    ? journal.BlobPath(blob)
                    : inTheWay + "." + blob;
            // An "aside" field is written ahead of the "rename" it clears the way for.
            record.Add("aside", {inTheWay, aside});
            asides.emplace_back(inTheWay, aside);
        }
        record.Add("rename",
                   {now, to, std::to_string(state.id.device), std::to_string(state.id.inode)});
        renames.emplace_back(now, to);
    }
    // The record is appended before any folder is moved aside, so the journal already describes
    // each move when it happens. The renames themselves are not made here.
    if (const uint32_t error = journal.Append(record); error != 0) {
        return error;
    }
    // kFailIfExists keeps a move aside from overwriting anything that already stands at the
    // destination.
    for (const auto& [from, to] : asides) {
        if (const uint32_t error = machine::MoveFile(from, to, machine::MoveMode::kFailIfExists);
            error != 0) {
            return error;
        }
    }
    return 0;
}

uint32_t RecordMovesBefore(journal::ConversionJournal& journal,
                           const std::vector<std::pair<std::string, std::string>>& moves) {
    journal::Record record("moves");
    // Absent sources and links are left out, and a record with no moves is not appended at all.
    for (const auto& [from, to] : moves) {
        PathState state;
        if (const uint32_t error = StateOf(from, state); error != 0) {
            return error;
        }
        if (state.exists && !state.link) {
            record.Add("move",
                       {from, to, std::to_string(state.id.device), std::to_string(state.id.inode)});
        }
    }
    return record.fields.empty() ? 0 : journal.Append(record);
}

uint32_t RecordFileBefore(journal::ConversionJournal& journal, const std::string& path,
                          uint64_t& seq) {
    PathState state;
    if (const uint32_t error = StateOf(path, state); error != 0) {
        return error;
    }
    journal::Record record("file");
    record.Add("path", {path});
    // There are three outcomes: a plain file is kept in the journal ("kept"); a folder or link
    // there gets "untouchable"; an absent path gets only "path".
    if (state.exists && !state.folder && !state.link) {
        std::string blob;
        if (const uint32_t error = journal.KeepFile(path, blob); error != 0) {
            return error;
        }
        record.Add("kept", {blob});
    } else if (state.exists) {
        record.Add("untouchable", {});
    }
    const uint32_t error = journal.Append(record);
    // Read after Append, for the caller to pass to RecordFileAfter.
    seq = record.seq;
    return error;
}

uint32_t RecordFileAfter(journal::ConversionJournal& journal, uint64_t seq,
                         const std::string& path) {
    PathState state;
    if (const uint32_t error = StateOf(path, state); error != 0) {
        return error;
    }
    journal::Record record("file-after");
    record.Add("of", {std::to_string(seq)});
    // An "id" field is written only when a plain file stands there now.
    if (state.exists && !state.folder && !state.link) {
        record.Add("id", IdValues(state));
    }
    return journal.Append(record);
}

uint32_t RecordNoReturn(journal::ConversionJournal& journal,
                        const std::vector<std::string>& places) {
    journal::Record record("no-return");
    // One "place" field per entry; the record is appended even when `places` is empty.
    for (const std::string& place : places) {
        record.Add("place", {place});
    }
    return journal.Append(record);
}

} // namespace recording
