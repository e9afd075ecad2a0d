#pragma once
// The steps of a conversion after its confirmation, in the order the run takes them, each with
// its label, what it reads and writes, how the plan shows it and how the verification checks it.
// The run (RunConversion), the plan (PlanConversion) and the verification (VerifyConversion) all
// walk this one table, so that none of them describes the conversion on its own.

#include <string>

namespace conversion {

enum class StepAction {
    kOpenNewStorage,  // opens the new brand's settings storage
    kSaveSettings,    // the old settings, with the new brand's servers and manual schedules
    kCopyFolder,      // a folder of the old program folder over the new one's
    kRenameCaches,    // the brand-named folders below a copied cache folder
    kRenameDiskCache, // the same below the local disk location's cache folder
    kMoveLocalDisk,   // the brand's own folders on the local disk location
};

enum class StepWhen {
    kAlways,
    kOldFolderPresent,    // the old program folder holds `folder`
    kLocalDiskPresent,    // a local disk location is set and holds `folder`
    kInternalNamesDiffer, // a local disk location is set and the internal names differ
};

struct StepRow {
    const char* label; // the step label, subject of the failure message; null: no step of its own
    StepAction action;
    StepWhen when;
    const char* folder;   // below the program folders (below the local disk location for disk rows)
    const char* display;  // the copy's name in the progress window
    const char* copyName; // the copy's name in its own messages
    int cacheKind;        // the folder cache kind whose brand-named folders are renamed; -1: none
    const char* reads;
    const char* writes;
    const char* planned;
    const char* verified;
    const char* undone; // how the undo reverses it
};

// Where a conversion works: the two program folders, the local disk location and the brands'
// names that decide the optional steps.
struct StepPlace {
    std::string oldDir;
    std::string newDir;
    std::string localDisk; // empty: none set
    std::string oldInternal;
    std::string newInternal;
};

// The rows, in the run's order.
const StepRow* StepsBegin();
const StepRow* StepsEnd();
struct StepTable {
    const StepRow* begin() const { return StepsBegin(); }
    const StepRow* end() const { return StepsEnd(); }
};
inline constexpr StepTable kConversionSteps{};

// Whether the run takes `row` at `place` (reads the old folder and the local disk location).
bool StepApplies(const StepRow& row, const StepPlace& place);
// The folder a row reads from and the one it writes to (empty where it has none).
std::string StepSource(const StepRow& row, const StepPlace& place);
std::string StepTarget(const StepRow& row, const StepPlace& place);

} // namespace conversion
