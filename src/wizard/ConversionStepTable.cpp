/*
 * Holds the fixed list of conversion steps in run order, and for each row and a given place works
 * out where it reads, where it writes and whether it runs at all. Callers walk the rows through
 * StepsBegin and StepsEnd, call StepApplies to skip optional rows, then call StepSource and
 * StepTarget to turn the row's action and folder into paths. The rows carry no paths of their own,
 * so the same row yields different folders for each StepPlace. StepApplies is the only function
 * here that looks at the disk.
 */
#include "wizard/ConversionStepTable.h"

#include "platform/WbxFileSystem.h"
#include "wizard/ConversionRun.h"
#include "machine/winpath.h"

namespace conversion {

namespace {

// Marks rows that rename no folder-cache kind; the three rename rows use 0, 1 and 2 instead.
constexpr int kNoCache = -1;

// How the undo reverses each kind of step, from what the journal kept before it.
constexpr const char* kUndoneRegistry =
    "both brands' settings keys in both hives put back as they were before the run, values as "
    "stored (secrets still encrypted), or removed where there were none";
constexpr const char* kUndoneCopy =
    "files the copy replaced get their kept bytes back; files and folders it made are deleted, "
    "each checked by identity";
constexpr const char* kUndoneRenames =
    "each folder renamed back; a folder of the new name the rename would have deleted was set "
    "aside and is put back";
constexpr const char* kUndoneMoves = "each folder moved back under the old internal name";

// The order is the run's order: each cleanup row follows the copy of the folder it renames inside.
// The final row has no label and no folder, and moves the folders named after the internal names
// on the local disk location.
constexpr StepRow kRows[] = {
    {kStepLoadNewSettings, StepAction::kOpenNewStorage, StepWhen::kAlways, nullptr, nullptr,
     nullptr, kNoCache, "the new brand's program folder",
     "the new brand's settings key and its InstalledPath", "not shown",
     "the new brand's settings load back", kUndoneRegistry},
    {kStepCopySettings, StepAction::kSaveSettings, StepWhen::kAlways, nullptr, nullptr, nullptr,
     kNoCache, "the old brand's settings as loaded, the new brand's table",
     "every category of the new brand's settings and its machine crypto key",
     "each value the rules change, and each value too long to be read",
     "the new brand's settings, loaded back under its table, hold what the rules expect",
     kUndoneRegistry},
    {kStepCopyLogs, StepAction::kCopyFolder, StepWhen::kAlways, kLogsFolder, kLogsDisplay,
     kStepCopyLogs, kNoCache, "old folder\\Logs", "new folder\\Logs", "files and bytes to copy",
     "not checked: the logs are the old client's record", kUndoneCopy},
    {kStepCopyCache, StepAction::kCopyFolder, StepWhen::kAlways, kCacheFolder, kCacheDisplay,
     kStepCopyCache, kNoCache, "old folder\\folder-cache", "new folder\\folder-cache",
     "files and bytes to copy", "checked with its cleanup", kUndoneCopy},
    {kStepCleanupCache, StepAction::kRenameCaches, StepWhen::kAlways, kCacheFolder, nullptr,
     nullptr, 0, "new folder\\folder-cache",
     "folders named by the old cache name, renamed to the new one", "each folder to rename",
     "each backup object's cache is under the new cache name, none under the old", kUndoneRenames},
    {kStepCopyLocalCache, StepAction::kCopyFolder, StepWhen::kOldFolderPresent, kLocalCacheFolder,
     kLocalCacheDisplay, kCopyNameLocalCache, kNoCache, "old folder\\folder-cache-local",
     "new folder\\folder-cache-local", "files and bytes to copy", "checked with its cleanup",
     kUndoneCopy},
    {kStepCleanupLocalCache, StepAction::kRenameCaches, StepWhen::kOldFolderPresent,
     kLocalCacheFolder, nullptr, nullptr, 1, "new folder\\folder-cache-local",
     "folders named by the old cache name, renamed to the new one", "each folder to rename",
     "each backup object's cache is under the new cache name, none under the old", kUndoneRenames},
    {kStepCopyPassPhrases, StepAction::kCopyFolder, StepWhen::kAlways, kPassPhraseFolder,
     kPassPhraseDisplay, kStepCopyPassPhrases, kNoCache, "old folder\\Pass Phrase Requests",
     "new folder\\Pass Phrase Requests", "files and bytes to copy",
     "not checked: requests are answered by the server", kUndoneCopy},
    {kStepCleanupDiskCache, StepAction::kRenameDiskCache, StepWhen::kLocalDiskPresent,
     kDiskCacheFolder, nullptr, nullptr, 2, "local disk location\\folder-cache-disk",
     "folders named by the old cache name, renamed to the new one", "each folder to rename",
     "each backup object's cache is under the new cache name, none under the old", kUndoneRenames},
    {nullptr, StepAction::kMoveLocalDisk, StepWhen::kInternalNamesDiffer, nullptr, nullptr, nullptr,
     kNoCache, "local disk location\\<old internal name>, -sf, -del",
     "local disk location\\<new internal name>, -sf, -del",
     "each folder that exists and would move",
     "not checked: a move that fails is undone and the folders keep working", kUndoneMoves},
};

} // namespace

const StepRow* StepsBegin() {
    return std::begin(kRows);
}

const StepRow* StepsEnd() {
    return std::end(kRows);
}

// Copy and cache-rename rows join row.folder below the old program folder; the settings rows use
// the program folder itself. The result depends only on the action, not on row.when.
std::string StepSource(const StepRow& row, const StepPlace& place) {
    switch (row.action) {
    case StepAction::kCopyFolder:
    case StepAction::kRenameCaches:
        return machine::AppendWindowsPath(place.oldDir, row.folder);
    case StepAction::kOpenNewStorage:
    case StepAction::kSaveSettings:
        return place.oldDir;
    case StepAction::kRenameDiskCache:
    case StepAction::kMoveLocalDisk:
        // Without a local disk location, disk rows have no source and give an empty string. The
        // move row has no folder, so it gets the location itself, while the disk-cache row gets
        // its cache folder below it.
        return place.localDisk.empty() ? std::string()
               : row.folder == nullptr ? place.localDisk
                                       : machine::AppendWindowsPath(place.localDisk, row.folder);
    }
    // Reached only for a value outside the enumerators; gives an empty path.
    return std::string();
}

std::string StepTarget(const StepRow& row, const StepPlace& place) {
    switch (row.action) {
    case StepAction::kCopyFolder:
    case StepAction::kRenameCaches:
        return machine::AppendWindowsPath(place.newDir, row.folder);
    case StepAction::kOpenNewStorage:
    case StepAction::kSaveSettings:
        return place.newDir;
    case StepAction::kRenameDiskCache:
    case StepAction::kMoveLocalDisk:
        // Disk rows rename or move in place, so their target is their source, and it is empty too
        // when no local disk location is set.
        return StepSource(row, place);
    }
    return std::string();
}

// Decides from the row's when field alone; the action plays no part.
bool StepApplies(const StepRow& row, const StepPlace& place) {
    switch (row.when) {
    case StepWhen::kAlways:
        return true;
    case StepWhen::kOldFolderPresent:
        // Checks below the old program folder, not the new one.
        return WbxFileExists(machine::AppendWindowsPath(place.oldDir, row.folder));
    case StepWhen::kLocalDiskPresent:
        // The empty check comes first, so no path is built from an empty location and nothing is
        // looked up on disk.
        return !place.localDisk.empty() &&
               WbxFileExists(machine::AppendWindowsPath(place.localDisk, row.folder));
    case StepWhen::kInternalNamesDiffer:
        // Names are compared exactly as strings, without touching the disk; equal names skip the
        // move row.
        return !place.localDisk.empty() && place.oldInternal != place.newInternal;
    }
    return false;
}

} // namespace conversion
