/*
 * Reverses a recorded conversion from its journal, and can also check ahead, report the journal's
 * state or discard the journal. UndoConversion reads every record, refuses while either brand is
 * running or another run holds the machine lock, then walks the reversible records newest first
 * through one Undoer. The first walk only looks, collecting changes and problems; an undo-begun
 * record then stores what will be left, and the second walk acts, appending an undone record per
 * reversed record. A run killed midway resumes from undo-begun, skipping records already marked
 * undone. A completed undo removes the journal with the reason undone, which a later call
 * recognizes so it can finish a removal that was cut short.
 */
#include "wizard/ConversionUndo.h"

#include <algorithm>
#include <map>
#include <set>

#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/files.h"
#include "machine/hostfs.h"
#include "machine/machinelock.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "platform/WbxSystemErrors.h"
#include "wizard/ConversionJournal.h"
#include "wizard/ConversionRecording.h"
#include "wizard/ConversionRun.h"
#include "wizard/ConversionSnapshots.h"

namespace undo {

namespace {

using journal::Record;
using recording::PathState;

// What the journal's last record says when a completed undo removes it.
constexpr const char* kUndoneWhy = "undone";

// Files compared by content where the journal holds no identity: larger ones count as changed.
constexpr size_t kMaxComparedBytes = 64u << 20;

// Parses an unsigned decimal. Any non-digit, or an empty text, gives UINT64_MAX, which callers
// treat as invalid. The bound check before each step keeps value * 10 + 9 from wrapping. For
// example, "42" gives 42, while "4a" and "" both give UINT64_MAX.
uint64_t Number(const std::string& text) {
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) {
            return UINT64_MAX;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return text.empty() ? UINT64_MAX : value;
}

// The identity a journal record gives for a path: device and inode, plus size and last write time
// when full is set.
struct Expected {
    machine::FileId id;
    uint64_t size = 0;
    uint64_t lastWriteTime = 0;
    bool full = false; // size and time known too
};

// Reads device and inode at values[at] and values[at + 1], and size and time when two more values
// follow. For example, {"a\\f", "7", "42"} with at 1 gives id 7/42 and is not full. It fails only
// when fewer than two values follow or either id part is not a number. A bad size or time stays
// UINT64_MAX and then just fails to match.
bool ParseId(const std::vector<std::string>& values, size_t at, Expected& out) {
    if (values.size() < at + 2) {
        return false;
    }
    out.id.device = Number(values[at]);
    out.id.inode = Number(values[at + 1]);
    if (values.size() >= at + 4) {
        out.size = Number(values[at + 2]);
        out.lastWriteTime = Number(values[at + 3]);
        out.full = true;
    }
    return out.id.device != UINT64_MAX && out.id.inode != UINT64_MAX;
}

// A path matches only if it exists, is not a link and has the recorded id. Size and time are
// compared only when they were recorded, and never for folders.
bool Matches(const PathState& state, const Expected& expected) {
    return state.exists && !state.link && state.id == expected.id &&
           (!expected.full || state.folder ||
            (state.size == expected.size && state.lastWriteTime == expected.lastWriteTime));
}

// Any failed resolution or read makes the two files count as different, so the caller reports the
// file rather than deleting it.
bool SameContent(const std::string& a, const std::string& b) {
    std::string hostA, hostB, bytesA, bytesB;
    return machine::ResolvePath(a, hostA) == 0 && machine::ResolvePath(b, hostB) == 0 &&
           machine::ReadHostFile(hostA, bytesA, kMaxComparedBytes) == 0 &&
           machine::ReadHostFile(hostB, bytesB, kMaxComparedBytes) == 0 && bytesA == bytesB;
}

// The work of one undo run: checks (act = false) and reversals (act = true) share each walk, so
// that the check says exactly what the undo does.
class Undoer {
public:
    // Indexes each copy-after and file-after record by the seq in its of field, so Copy and File
    // can find the identities taken after their own record. A later after-record for the same seq
    // replaces an earlier one, and an unparsable of ends up under UINT64_MAX, where no record's
    // seq finds it.
    Undoer(journal::ConversionJournal& journal, const std::vector<Record>& records,
           UndoResult& result)
        : m_journal(journal), m_records(records), m_result(result) {
        for (const Record& record : records) {
            if (record.kind == "copy-after" || record.kind == "file-after") {
                m_afterOf[Number(record.Get("of"))] = &record;
            }
        }
    }

    // Walks one record: adds what it reverses to m_changes, what is in the way to m_problems
    // (skipped when `left` says so). With `act`, reverses it. 0 or the error that stopped it.
    uint32_t Walk(const Record& record, bool act) {
        // Set on every call, so one Undoer serves the check walk and the acting walk; each handler
        // tests it before it changes anything.
        m_act = act;
        if (record.kind == "registry") {
            return Registry(record);
        }
        if (record.kind == "tasks") {
            return Tasks(record);
        }
        if (record.kind == "copy") {
            return Copy(record);
        }
        if (record.kind == "renames" || record.kind == "moves") {
            return Renames(record);
        }
        if (record.kind == "file") {
            return File(record);
        }
        // Places deleted on page 2 cannot come back, so each becomes a problem, and the check
        // refuses unless force is given.
        if (record.kind == "no-return") {
            for (const journal::Field* place : record.All("place")) {
                Problem(record, place->values.empty() ? "" : place->values[0],
                        "deleted by page 2: it can no longer be restored");
            }
        }
        // Any other kind reverses nothing; the pending list holds only the kinds handled above.
        return 0;
    }

    // Texts of what was or would be reversed, in walk order. UndoConversion takes the slice each
    // record adds for that record's undone entry.
    std::vector<std::string> changes;
    // seq, item, why
    std::vector<std::tuple<uint64_t, std::string, std::string>> problems;
    // (seq, item) pairs to skip: the problems accepted when the undo began.
    std::set<std::pair<uint64_t, std::string>> left;
    // Cleared once the check has been written down, so the acting walk and any resumed run reverse
    // without raising conflicts again.
    bool checkConflicts = true;

private:
    bool IsLeft(const Record& record, const std::string& item) const {
        return left.count({record.seq, item}) != 0;
    }
    void Problem(const Record& record, const std::string& item, const std::string& why) {
        problems.emplace_back(record.seq, item, why);
    }
    void Did(const std::string& text) { changes.push_back(text); }

    // The newest record of `kind` after `record` whose root is the same; null when none.
    const Record* NewestAfter(const Record& record, const char* kind,
                              bool (*same)(const Record&, const Record&)) const {
        // Keeps the last match in m_records order, taken as the newest; records with a seq at or
        // below record.seq never count.
        const Record* found = nullptr;
        for (const Record& other : m_records) {
            if (other.seq > record.seq && other.kind == kind && same(record, other)) {
                found = &other;
            }
        }
        return found;
    }
    // True when no later registry record covers the same hive and root, so only the last take of a
    // root gets the after-check.
    bool NewestOfItsRoot(const Record& record) const {
        return NewestAfter(record, "registry", &SameRoot) == nullptr;
    }
    // The hive must match exactly; the root matches case-insensitively.
    static bool SameRoot(const Record& a, const Record& b) {
        return a.Get("hive") == b.Get("hive") &&
               machine::EqualsNoCase(a.Get("root"), b.Get("root"));
    }
    // Used for tasks-after records, which carry no root: any later one counts.
    static bool AnyRecord(const Record&, const Record&) { return true; }

    // Reads the key again and restores the before snapshot only when the two differ, so a rerun
    // over a key already put back reports nothing. Before that, the newest take of a root is
    // compared with the newest registry-after of that root; any difference becomes a problem and
    // leaves the key alone.
    uint32_t Registry(const Record& record) {
        snapshot::RegTree before;
        std::string why;
        if (!snapshot::RegistryFromRecord(record, before, why)) {
            return Damaged(record, why);
        }
        const std::string name = snapshot::RegistryName(before);
        if (IsLeft(record, name)) {
            return 0;
        }
        // Only the newest take of a root stands for what the conversion left there.
        if (checkConflicts && NewestOfItsRoot(record)) {
            if (const Record* after = NewestAfter(record, "registry-after", &SameRoot)) {
                snapshot::RegTree expected, now;
                if (!snapshot::RegistryFromRecord(*after, expected, why)) {
                    return Damaged(*after, why);
                }
                // A failed read stops the whole walk with that error; no problem is recorded.
                if (const uint32_t error = snapshot::TakeRegistryAgain(expected, now); error != 0) {
                    return error;
                }
                const std::string difference = snapshot::RegistryDifference(expected, now);
                if (!difference.empty()) {
                    Problem(record, name, "changed after the conversion: " + difference);
                    return 0;
                }
            }
        }
        snapshot::RegTree now;
        if (const uint32_t error = snapshot::TakeRegistryAgain(before, now); error != 0) {
            return error;
        }
        if (snapshot::RegistryDifference(before, now).empty()) {
            return 0; // as it was already
        }
        if (m_act) {
            if (const uint32_t error = snapshot::RestoreRegistry(before); error != 0) {
                return error;
            }
        }
        Did("registry " + name +
            (before.existed ? " put back as it was" : " removed (it did not exist before)"));
        return 0;
    }

    // Finds the task files the conversion touched by comparing before with the newest tasks-after
    // record, or with the current files when there is none. wanted starts from the current set,
    // and only the touched names are set back or erased. For example, if before holds A and after
    // holds A' and B, then A gets its old content back and B is removed, while an untouched C
    // keeps what it has now.
    uint32_t Tasks(const Record& record) {
        snapshot::TaskFiles before, after;
        std::string why;
        if (!snapshot::TasksFromRecord(record, before, why)) {
            return Damaged(record, why);
        }
        const Record* afterRecord = NewestAfter(record, "tasks-after", &AnyRecord);
        if (afterRecord != nullptr && !snapshot::TasksFromRecord(*afterRecord, after, why)) {
            return Damaged(*afterRecord, why);
        }
        snapshot::TaskFiles now;
        if (const uint32_t error = snapshot::TakeTasks(now); error != 0) {
            return error;
        }
        // Only the task files the change touched go back; the rest stay as they are now.
        const std::vector<std::string> touched =
            snapshot::TaskDifferences(before, afterRecord != nullptr ? after : now);
        snapshot::TaskFiles wanted = now;
        for (const std::string& name : touched) {
            const std::string item = "task " + name;
            if (IsLeft(record, item)) {
                continue;
            }
            // A name counts as changed when it is in only one of after and now, or its content
            // differs. Without an after-record nothing is flagged.
            const bool changedSince =
                checkConflicts && afterRecord != nullptr &&
                (after.files.count(name) != now.files.count(name) ||
                 (now.files.count(name) != 0 && now.files.at(name) != after.files.at(name)));
            if (changedSince) {
                Problem(record, item, "changed after the conversion");
                continue;
            }
            if (before.files.count(name) != 0) {
                wanted.files[name] = before.files.at(name);
            } else {
                wanted.files.erase(name);
            }
        }
        // When acting, the list comes from RestoreTasks. When checking, the names where wanted
        // differs from now stand in for what it would write.
        std::vector<std::string> done;
        if (m_act) {
            if (const uint32_t error = snapshot::RestoreTasks(wanted, nullptr, done); error != 0) {
                return error;
            }
        } else {
            for (const std::string& name : snapshot::TaskDifferences(wanted, now)) {
                done.push_back("task file " + name +
                               (wanted.files.count(name) != 0 ? " put back" : " deleted"));
            }
        }
        changes.insert(changes.end(), done.begin(), done.end());
        return 0;
    }

    // Whether every folder from the copy's target down to `relative`'s parent is the one the
    // journal knows (never a link), so that nothing below is reached through another place.
    bool StaysInside(const std::string& target, const std::string& relative,
                     const std::map<std::string, Expected>& folders) {
        // Starts at the target itself (the empty path) and goes down one folder per backslash in
        // relative, stopping before the last component. Each level must be a real folder, not a
        // link, and must have the journal's identity where one was recorded. For example,
        // a\\b\\f.txt checks target, target\\a and target\\a\\b.
        std::string path;
        size_t start = 0;
        for (;;) {
            PathState state;
            if (recording::StateOf(machine::AppendWindowsPath(target, path), state) != 0 ||
                !state.exists || state.link || !state.folder) {
                return false;
            }
            auto it = folders.find(path);
            if (it != folders.end() && state.id != it->second.id) {
                return false;
            }
            const size_t cut = relative.find('\\', start);
            if (cut == std::string::npos) {
                return true;
            }
            path = relative.substr(0, cut);
            start = cut + 1;
        }
    }

    // Reverses one folder copy in a fixed order. Replaced files are restored first, then created
    // files are deleted newest first, then temporary files left by a cut-short copy are removed,
    // and the folders it made are removed last, so they are empty by then. A single malformed
    // field stops the whole walk before anything in the record is reversed.
    uint32_t Copy(const Record& record) {
        const std::string source = record.Get("source");
        const std::string target = record.Get("target");
        if (target.empty()) {
            return Damaged(record, "the copy record names no target");
        }
        // Holds the folders that were already there (dir fields), plus new folders whose identity
        // the after-record holds. StaysInside checks every path against these.
        std::map<std::string, Expected> folders; // relative path -> identity
        std::map<std::string, Expected> after;
        // Each id field of copy-after holds the relative path first, then the identity from index
        // 1 on.
        if (auto it = m_afterOf.find(record.seq); it != m_afterOf.end()) {
            for (const journal::Field* field : it->second->All("id")) {
                Expected expected;
                if (field->values.empty() || !ParseId(field->values, 1, expected)) {
                    return Damaged(*it->second, "an identity is malformed");
                }
                after[field->values[0]] = expected;
            }
        }
        std::vector<std::string> newFolders, created;
        std::vector<std::pair<std::string, std::string>> replaced;
        for (const journal::Field& field : record.fields) {
            const auto& v = field.values;
            if (field.name == "dir") {
                Expected expected;
                if (!ParseId(v, 1, expected)) {
                    return Damaged(record, "a folder's identity is malformed");
                }
                folders[v[0]] = expected;
            } else if (field.name == "newdir" && v.size() == 1) {
                newFolders.push_back(v[0]);
                if (auto it = after.find(v[0]); it != after.end()) {
                    folders[v[0]] = it->second;
                }
            } else if (field.name == "create" && v.size() == 1) {
                created.push_back(v[0]);
            } else if (field.name == "replace" && v.size() == 2) {
                replaced.emplace_back(v[0], v[1]);
            } else if (field.name != "source" && field.name != "target") {
                return Damaged(record, "the copy record holds an unknown field");
            }
        }
        for (const auto& [relative, blob] : replaced) {
            const std::string path = machine::AppendWindowsPath(target, relative);
            if (IsLeft(record, path)) {
                continue;
            }
            PathState state;
            if (const uint32_t error = recording::StateOf(path, state); error != 0) {
                return error;
            }
            auto expected = after.find(relative);
            // Only files with an after identity can be checked. Without one, the file is restored
            // as long as its folders still check out.
            if (checkConflicts && expected != after.end() && !Matches(state, expected->second)) {
                Problem(record, path, "changed after the conversion");
                continue;
            }
            if (!StaysInside(target, relative, folders)) {
                Problem(record, path, "a folder on its way is no longer the one the copy wrote");
                continue;
            }
            if (m_act) {
                if (const uint32_t error = machine::CopyFile(m_journal.BlobPath(blob), path,
                                                             machine::Overwrite::kReplace);
                    error != 0) {
                    return error;
                }
            }
            Did("file " + path + " put back as it was");
        }
        // Created files go back in reverse of their journal order.
        for (auto it = created.rbegin(); it != created.rend(); ++it) {
            const std::string path = machine::AppendWindowsPath(target, *it);
            if (IsLeft(record, path)) {
                continue;
            }
            PathState state;
            if (const uint32_t error = recording::StateOf(path, state); error != 0) {
                return error;
            }
            if (!state.exists) {
                continue; // never made, or deleted already
            }
            auto expected = after.find(*it);
            // Without an after identity, a file counts as the copy's only if it is a plain file
            // with the same bytes as its source.
            const bool ours = expected != after.end()
                                  ? Matches(state, expected->second)
                                  // A copy cut short left no identity: its file is the source's.
                                  : !state.link && !state.folder &&
                                        SameContent(machine::AppendWindowsPath(source, *it), path);
            if (!ours) {
                Problem(record, path, "changed after the conversion");
                continue;
            }
            if (!StaysInside(target, *it, folders)) {
                Problem(record, path, "a folder on its way is no longer the one the copy made");
                continue;
            }
            if (m_act) {
                if (const uint32_t error = machine::DeleteFile(path);
                    error != 0 && error != ERROR_FILE_NOT_FOUND) {
                    return error;
                }
            }
            Did("file " + path + " deleted (made by the conversion)");
        }
        // A copy killed midway leaves its temporary file where it was writing.
        std::vector<std::string> walked;
        for (const auto& entry : folders) {
            walked.push_back(entry.first);
        }
        walked.insert(walked.end(), newFolders.begin(), newFolders.end());
        for (const std::string& relative : walked) {
            std::vector<machine::DirEntry> entries;
            if (machine::ListDirectory(machine::AppendWindowsPath(target, relative), entries,
                                       machine::ListDetail::kKindOnly) != 0 ||
                !StaysInside(target, relative.empty() ? "" : relative + "\\x", folders)) {
                continue;
            }
            for (const machine::DirEntry& entry : entries) {
                long pid = 0;
                // Only temporary files whose writing process is gone are removed, never folders; a
                // failed delete is not reported.
                if (machine::ParseCopyTempName(entry.name, pid) && machine::TempWriterIsGone(pid) &&
                    (entry.info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                    const std::string path = machine::AppendWindowsPath(
                        machine::AppendWindowsPath(target, relative), entry.name);
                    if (m_act) {
                        machine::DeleteFile(path);
                    }
                    Did("file " + path + " deleted (left by a copy cut short)");
                }
            }
        }
        // New folders go in reverse of their journal order, so a folder listed after its parent is
        // removed before it.
        for (auto it = newFolders.rbegin(); it != newFolders.rend(); ++it) {
            const std::string path = machine::AppendWindowsPath(target, *it);
            if (IsLeft(record, path)) {
                continue;
            }
            PathState state;
            if (const uint32_t error = recording::StateOf(path, state); error != 0) {
                return error;
            }
            if (!state.exists) {
                continue;
            }
            auto expected = after.find(*it);
            if (state.link || !state.folder ||
                (expected != after.end() && state.id != expected->second.id)) {
                Problem(record, path, "is no longer the folder the conversion made");
                continue;
            }
            if (m_act) {
                const uint32_t error = machine::RemoveDirectory(path);
                // Only the acting walk can meet this, so the check does not list it; it becomes a
                // problem and the walk goes on.
                if (error == ERROR_DIR_NOT_EMPTY) {
                    Problem(record, path, "holds entries the conversion did not make");
                    continue;
                }
                if (error != 0 && error != ERROR_FILE_NOT_FOUND) {
                    return error;
                }
            }
            Did("folder " + path + " deleted (made by the conversion)");
        }
        return 0;
    }

    // Handles both renames and moves. Each field holds from, to, and the folder's device and
    // inode. Pairs go back newest first, so A to B followed by B to C is reversed as C to B, then
    // B to A. Set-aside folders return only after all the pairs, because their home is a name a
    // rename took.
    uint32_t Renames(const Record& record) {
        const char* name = record.kind == "moves" ? "move" : "rename";
        const std::vector<const journal::Field*> pairs = record.All(name);
        for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
            const auto& v = (*it)->values;
            Expected expected;
            if (v.size() != 4 || !ParseId(v, 2, expected)) {
                return Damaged(record, "a rename is malformed");
            }
            const std::string& from = v[0];
            const std::string& to = v[1];
            if (IsLeft(record, to)) {
                continue;
            }
            PathState atTo, atFrom;
            if (const uint32_t error = recording::StateOf(to, atTo); error != 0) {
                return error;
            }
            if (const uint32_t error = recording::StateOf(from, atFrom); error != 0) {
                return error;
            }
            // The folder is still at from and not at to, so the rename never happened and there is
            // nothing to do.
            if (Matches(atFrom, expected) && !Matches(atTo, expected)) {
                continue; // never renamed
            }
            if (!Matches(atTo, expected)) {
                Problem(record, to, "is no longer the folder the conversion renamed");
                continue;
            }
            // kFailIfExists would refuse anyway; reporting it here lets the check list it and the
            // walk carry on.
            if (atFrom.exists) {
                Problem(record, from, "stands where the folder must go back to");
                continue;
            }
            if (m_act) {
                if (const uint32_t error =
                        machine::MoveFile(to, from, machine::MoveMode::kFailIfExists);
                    error != 0) {
                    return error;
                }
            }
            Did("folder " + to + " renamed back to " + from);
        }
        for (const journal::Field* aside : record.All("aside")) {
            if (aside->values.size() != 2) {
                return Damaged(record, "a folder set aside is malformed");
            }
            const std::string& home = aside->values[0];
            const std::string& kept = aside->values[1];
            PathState atKept, atHome;
            if (const uint32_t error = recording::StateOf(kept, atKept); error != 0) {
                return error;
            }
            // Nothing kept means it was put back already, or never set aside.
            if (!atKept.exists || IsLeft(record, home)) {
                continue;
            }
            if (const uint32_t error = recording::StateOf(home, atHome); error != 0) {
                return error;
            }
            // Its place is free once the renames are reversed; a check sees it taken before.
            if (m_act && atHome.exists) {
                Problem(record, home, "stands where the folder set aside must go back to");
                continue;
            }
            if (m_act) {
                if (const uint32_t error =
                        machine::MoveFile(kept, home, machine::MoveMode::kFailIfExists);
                    error != 0) {
                    return error;
                }
            }
            Did("folder " + home + " put back");
        }
        return 0;
    }

    // Reverses one file write. With a kept copy, the file gets its earlier bytes back even if it
    // has since been deleted. Without one, the conversion made the file, so it is deleted if it is
    // still a plain file. A record with any untouchable field reverses and lists nothing.
    uint32_t File(const Record& record) {
        const std::string path = record.Get("path");
        if (path.empty()) {
            return Damaged(record, "the file record names no file");
        }
        if (IsLeft(record, path) || !record.All("untouchable").empty()) {
            return 0;
        }
        PathState state;
        if (const uint32_t error = recording::StateOf(path, state); error != 0) {
            return error;
        }
        Expected expected;
        bool known = false;
        if (auto it = m_afterOf.find(record.seq); it != m_afterOf.end()) {
            const auto ids = it->second->All("id");
            // Only the first id field of the after-record is used, read from index 0.
            known = !ids.empty() && ParseId(ids[0]->values, 0, expected);
        }
        if (checkConflicts && known && !Matches(state, expected)) {
            Problem(record, path, "changed after the conversion");
            return 0;
        }
        const std::string kept = record.Get("kept");
        if (!kept.empty()) {
            if (m_act) {
                if (const uint32_t error = machine::CopyFile(m_journal.BlobPath(kept), path,
                                                             machine::Overwrite::kReplace);
                    error != 0) {
                    return error;
                }
            }
            Did("file " + path + " put back as it was");
        } else if (state.exists) {
            if (state.folder || state.link) {
                Problem(record, path, "is no longer the file the conversion wrote");
                return 0;
            }
            if (m_act) {
                if (const uint32_t error = machine::DeleteFile(path);
                    error != 0 && error != ERROR_FILE_NOT_FOUND) {
                    return error;
                }
            }
            Did("file " + path + " deleted (made by the conversion)");
        }
        return 0;
    }

    // Sets the message that UndoConversion shows in place of a system error text, and returns
    // ERROR_INVALID_DATA so the walk stops.
    uint32_t Damaged(const Record& record, const std::string& why) {
        m_result.message = "The journal " + m_journal.Folder() + " is damaged (record " +
                           std::to_string(record.seq) + ": " + why + ").";
        return ERROR_INVALID_DATA;
    }

    journal::ConversionJournal& m_journal;
    // The records vector must outlive the Undoer, since m_afterOf and NewestAfter keep pointers
    // into it.
    const std::vector<Record>& m_records;
    UndoResult& m_result;
    std::map<uint64_t, const Record*> m_afterOf;
    bool m_act = false;
};

// These are exactly the kinds Walk handles; any other record, such as the after-records, is only
// read alongside them.
bool Reversible(const Record& record) {
    static const std::set<std::string> kinds = {"registry", "tasks", "copy",     "renames",
                                                "moves",    "file",  "no-return"};
    return kinds.count(record.kind) != 0;
}

// An empty message keeps one set earlier, such as Damaged's.
UndoResult Finish(UndoResult result, UndoOutcome outcome, std::string message) {
    result.outcome = outcome;
    if (!message.empty()) {
        result.message = std::move(message);
    }
    return result;
}

std::string ProblemText(const std::string& item, const std::string& why) {
    return item.empty() ? why : item + ": " + why;
}

} // namespace

// A finished journal counts as completed. Otherwise an undo-begun record anywhere wins over a
// completed record. An empty journal is none, and anything else is interrupted. A read error other
// than ERROR_INVALID_DATA reports none.
JournalState InspectJournal(const std::string& newDir, std::string& why) {
    journal::ConversionJournal journal(newDir);
    std::vector<Record> records;
    const uint32_t error = journal.ReadAll(records, why);
    // A journal that cannot be reached at all stops the run at its first record instead.
    if (error != 0 && error != ERROR_INVALID_DATA) {
        return JournalState::kNone;
    }
    if (error != 0) {
        return JournalState::kDamaged;
    }
    if (journal::JournalFinished(records)) {
        return JournalState::kCompleted;
    }
    bool completed = false;
    for (const Record& record : records) {
        if (record.kind == "undo-begun") {
            return JournalState::kUndoBegun;
        }
        completed = completed || record.kind == "completed";
    }
    return completed         ? JournalState::kCompleted
           : records.empty() ? JournalState::kNone
                             : JournalState::kInterrupted;
}

UndoResult UndoConversion(const std::string& newDir, const UndoOptions& options) {
    UndoResult result;
    journal::ConversionJournal journal(newDir);
    result.journalFolder = journal.Folder();
    std::vector<Record> records;
    std::string why;
    const uint32_t read = journal.ReadAll(records, why);
    std::string finished;
    // The journal was finished with the reason undone, so only its removal is left to do. The
    // changes are rebuilt from the did fields of the undone records.
    if (read == 0 && journal::JournalFinished(records, &finished) && finished == kUndoneWhy) {
        // Killed while it removed the journal of a completed undo: it only has to finish that.
        if (options.checkOnly) {
            return Finish(result, UndoOutcome::kChecked, "");
        }
        for (const Record& record : records) {
            for (const journal::Field* field : record.All("did")) {
                result.changes.push_back(field->values.empty() ? "" : field->values[0]);
            }
        }
        const uint32_t error = journal.Remove(kUndoneWhy);
        return Finish(result, error == 0 ? UndoOutcome::kUndone : UndoOutcome::kFailed,
                      error == 0
                          ? "The conversion into " + newDir + " was undone."
                          : "The conversion was undone, but its journal " + journal.Folder() +
                                " could not be removed: " + WbxGetSystemErrorText(error));
    }
    // A missing journal, an empty one, or one finished for another reason leaves nothing to undo.
    // Outside a check, whatever is left of it is removed.
    if (read == ERROR_FILE_NOT_FOUND || read == ERROR_PATH_NOT_FOUND ||
        (read == 0 && (records.empty() || !finished.empty()))) {
        if (read == 0 && !options.checkOnly) {
            // A removal cut short: the journal was done with already.
            if (!finished.empty()) {
                journal.Remove(finished);
            } else {
                machine::RemoveDirectory(journal.Folder());
            }
        }
        return Finish(result, UndoOutcome::kNothingToUndo,
                      "There is no conversion into " + newDir + " to undo.");
    }
    // Any other read failure, including a damaged record, refuses without changing anything.
    if (read != 0) {
        return Finish(result, UndoOutcome::kRefused,
                      "The conversion cannot be undone: its journal cannot be read (" +
                          (why.empty() ? WbxGetSystemErrorText(read) : why) +
                          "). Nothing was changed.");
    }

    // Both brands must be closed: a running client would write over what is put back.
    std::string oldDir;
    // The old folder comes from the first run record; without one, only the new brand is checked
    // for running.
    for (const Record& record : records) {
        if (record.kind == "run" && oldDir.empty()) {
            oldDir = record.Get("old");
        }
    }
    for (const std::string& dir : {oldDir, newDir}) {
        CrvStringTable table;
        std::string problem;
        if (!dir.empty() && BrandRunningAt(dir, table, problem)) {
            return Finish(result, UndoOutcome::kRefused,
                          "The brand installed in " + dir +
                              " is running. Please close it, then undo the conversion. Nothing "
                              "was changed.");
        }
    }

    // Declared outside both branches, so when acting the lock is held until the function returns.
    // A check takes no lock and only reports the holder as a conflict.
    machine::MachineLock lock;
    if (options.checkOnly) {
        const std::string holder = machine::MachineLockHolder();
        if (!holder.empty()) {
            result.conflicts.push_back("another conversion or settings change is running: " +
                                       holder);
        }
    } else {
        std::string holder;
        const uint32_t error = lock.Acquire("undoing the conversion into " + newDir, &holder);
        if (error != 0) {
            return Finish(result, UndoOutcome::kRefused,
                          (error == machine::kMachineLockHeld
                               ? conversion::AnotherRunText(holder)
                               : "The undo could not make sure that it runs alone on this "
                                 "machine: " +
                                     WbxGetSystemErrorText(error)) +
                              " Nothing was changed.");
        }
    }

    Undoer undoer(journal, records, result);
    const Record* begun = nullptr;
    std::set<uint64_t> undone;
    for (const Record& record : records) {
        if (record.kind == "undo-begun") {
            begun = &record;
        } else if (record.kind == "undone") {
            undone.insert(Number(record.Get("of")));
        }
    }
    // Newest first, leaving out records an earlier run already marked undone.
    std::vector<const Record*> pending;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (Reversible(*it) && undone.count(it->seq) == 0) {
            pending.push_back(&*it);
        }
    }

    // When resuming, the left fields of undo-begun are reused, with the same seq and item, so the
    // acting walk skips exactly what the first run accepted.
    if (begun != nullptr) {
        // Resumed: the check was made when the undo began; what it left stays left.
        undoer.checkConflicts = false;
        for (const journal::Field* field : begun->All("left")) {
            if (field->values.size() == 3) {
                undoer.left.insert({Number(field->values[0]), field->values[1]});
                result.left.push_back(ProblemText(field->values[1], field->values[2]));
            }
        }
    } else {
        // A walk error here refuses, with the message Damaged set if there is one.
        for (const Record* record : pending) {
            if (const uint32_t error = undoer.Walk(*record, /*act=*/false); error != 0) {
                return Finish(result, UndoOutcome::kRefused,
                              result.message.empty()
                                  ? "The undo could not look at what it would change: " +
                                        WbxGetSystemErrorText(error) + " Nothing was changed."
                                  : result.message + " Nothing was changed.");
            }
        }
        for (const auto& [seq, item, problem] : undoer.problems) {
            result.conflicts.push_back(ProblemText(item, problem));
        }
        if (options.checkOnly) {
            result.changes = undoer.changes;
            return Finish(result, UndoOutcome::kChecked, "");
        }
        // Conflicts refuse unless force is given; with force they become the left items.
        if (!result.conflicts.empty() && !options.force) {
            return Finish(result, UndoOutcome::kRefused,
                          "The conversion was not undone: what it would put back was changed "
                          "after the conversion, or can no longer be restored. Nothing was "
                          "changed; --force undoes the rest and leaves these.");
        }
        // Written before anything changes, so a run killed from here on resumes instead of
        // checking again against a half-reversed state.
        Record record("undo-begun");
        for (const auto& [seq, item, problem] : undoer.problems) {
            record.Add("left", {std::to_string(seq), item, problem});
            undoer.left.insert({seq, item});
            result.left.push_back(ProblemText(item, problem));
        }
        if (const uint32_t error = journal.Append(record); error != 0) {
            return Finish(result, UndoOutcome::kRefused,
                          "The undo could not write its journal: " + WbxGetSystemErrorText(error) +
                              " Nothing was changed.");
        }
        undoer.checkConflicts = false;
        undoer.changes.clear();
        undoer.problems.clear();
    }

    for (const Record* record : pending) {
        // Marks where this record's changes start in undoer.changes, so its undone record lists
        // only its own.
        const size_t before = undoer.changes.size();
        if (const uint32_t error = undoer.Walk(*record, /*act=*/true); error != 0) {
            result.changes = undoer.changes;
            return Finish(result, UndoOutcome::kFailed,
                          result.message.empty()
                              ? "The undo stopped: " + WbxGetSystemErrorText(error) +
                                    " Run it again to finish it."
                              : result.message);
        }
        Record done("undone");
        done.Add("of", {std::to_string(record->seq)});
        for (size_t i = before; i < undoer.changes.size(); ++i) {
            done.Add("did", {undoer.changes[i]});
        }
        // Written after each record, so a rerun skips records already reversed.
        if (const uint32_t error = journal.Append(done); error != 0) {
            result.changes = undoer.changes;
            return Finish(result, UndoOutcome::kFailed,
                          "The undo could not write its journal: " + WbxGetSystemErrorText(error) +
                              " Run it again to finish it.");
        }
    }
    // What a resumed run reversed before it was killed belongs to the report too.
    std::vector<std::string> earlier;
    for (const Record& record : records) {
        if (record.kind == "undone") {
            for (const journal::Field* field : record.All("did")) {
                if (!field->values.empty()) {
                    earlier.push_back(field->values[0]);
                }
            }
        }
    }
    result.changes = undoer.changes;
    result.changes.insert(result.changes.end(), earlier.begin(), earlier.end());
    // Problems met only while acting, such as a folder that is not empty, are reported as left but
    // not written to the journal.
    for (const auto& [seq, item, problem] : undoer.problems) {
        result.left.push_back(ProblemText(item, problem));
    }
    // The reason undone lets a later call finish a removal that was cut short.
    if (const uint32_t error = journal.Remove(kUndoneWhy); error != 0) {
        return Finish(result, UndoOutcome::kFailed,
                      "The conversion was undone, but its journal " + journal.Folder() +
                          " could not be removed: " + WbxGetSystemErrorText(error));
    }
    return Finish(result, UndoOutcome::kUndone,
                  result.left.empty() ? "The conversion into " + newDir + " was undone."
                                      : "The conversion into " + newDir +
                                            " was undone, except what is listed as left.");
}

UndoResult ForgetConversion(const std::string& newDir) {
    UndoResult result;
    journal::ConversionJournal journal(newDir);
    result.journalFolder = journal.Folder();
    std::string why;
    // An unfinished undo must be completed, not forgotten; every other journal state, damaged
    // included, may be removed.
    switch (InspectJournal(newDir, why)) {
    case JournalState::kNone:
        return Finish(result, UndoOutcome::kNothingToUndo,
                      "There is no conversion into " + newDir + " to forget.");
    case JournalState::kUndoBegun:
        return Finish(result, UndoOutcome::kRefused,
                      "An undo of the conversion into " + newDir +
                          " is unfinished; run the undo again to finish it. Nothing was changed.");
    case JournalState::kDamaged:
    case JournalState::kInterrupted:
    case JournalState::kCompleted:
        break;
    }
    machine::MachineLock lock;
    std::string holder;
    if (const uint32_t error = lock.Acquire("forgetting the conversion into " + newDir, &holder);
        error != 0) {
        return Finish(result, UndoOutcome::kRefused,
                      error == machine::kMachineLockHeld ? conversion::AnotherRunText(holder)
                                                         : WbxGetSystemErrorText(error));
    }
    // Removes the journal under the machine lock, using the reason forgotten.
    if (const uint32_t error = journal.Remove("forgotten"); error != 0) {
        return Finish(result, UndoOutcome::kFailed,
                      "The journal " + journal.Folder() +
                          " could not be removed: " + WbxGetSystemErrorText(error));
    }
    return Finish(result, UndoOutcome::kUndone,
                  "The conversion into " + newDir + " can no longer be undone: its journal " +
                      journal.Folder() + " was removed.");
}

std::string UndoHint(const std::string& newDir) {
    return "This conversion can be undone until the old brand's folders are removed on page 2, "
           "the next conversion into this brand, or the undo record is forgotten: use \"Undo "
           "the conversion\" on page 2 or run crv-convert --undo --new \"" +
           newDir + "\". Its record is kept in " + journal::JournalFolder(newDir) + ".";
}

std::string UndoQuestion(const std::string& newDir) {
    return "This puts back the settings, files, tasks and service as they were before the "
           "conversion into " +
           newDir + ".\n\nAre you sure you want to undo the conversion?";
}

std::string UndoResultText(const UndoResult& result) {
    std::string text = result.message;
    // After a successful undo the conflicts also appear among the left items, so they are listed
    // only when the undo did not go through.
    if (!result.conflicts.empty() && result.outcome != UndoOutcome::kUndone) {
        text += "\n\nIn the way:";
        for (const std::string& conflict : result.conflicts) {
            text += "\n    " + conflict;
        }
    }
    if (!result.left.empty()) {
        text += "\n\nLeft as it is:";
        for (const std::string& item : result.left) {
            text += "\n    " + item;
        }
    }
    return text;
}

} // namespace undo
