#pragma once
// The conversion run: what page 1 does once both locations are accepted. It decodes both
// brands, refuses while either brand runs, loads the old brand's settings, asks, saves them
// into the new brand with its server defaults and manual schedules, copies the logs, caches and
// pass-phrase requests, renames the brand-named cache folders, moves the brand's folders on the
// local disk location, starts the new client and runs page 2.

#include <string>
#include <utility>
#include <vector>

#include "wizard/ConversionObserver.h"
#include "wizard/ConversionRules.h"
#include "wizard/ConversionVerify.h"
#include "wizard/CorvaneBrandConverter.h"
#include "wizard/WizardUi.h"

namespace snapshot {
struct RegTree;
}

enum class ConversionOutcome {
    kStopped,   // the run ended before writing anything (running brand, unreachable local
                // disk location, refused confirmation)
    kFailed,    // a step failed and was reported; what was done stays
    kCompleted, // page 2 has run; page 1 should close
};

// Runs the conversion for the locations stored in app. Shows its own messages. Repeatable: a
// failed run may be started again and goes through every step from the start.
ConversionOutcome RunConversion(CCorvaneBrandConverterApp& app, WizardUi& ui, WizardSystem& system);

// How the checks before the confirmation open the old brand's settings: as the run does
// (loading writes its fix-ups back), or only to read, for a plan that must write nothing.
enum class OldSettingsAccess { kReadWrite, kReadOnly };

// The step a run is at, told to app.m_observer as steps begin and end.
class ConversionSteps {
public:
    explicit ConversionSteps(ConversionObserver* observer) : m_observer(observer) {}
    // Ends the open step as done and begins `label`.
    void Begin(const char* label);
    // Ends the open step, if any.
    void End(StepOutcome outcome, const std::string& returnCodeText = "");
    // The run stopped at the open step before writing anything; `reason` is what was shown.
    void Stop(const std::string& reason);
    const std::string& Current() const { return m_step; }

private:
    ConversionObserver* m_observer;
    std::string m_step;
    bool m_open = false;
};

// What the run does before its confirmation, shared with the plan: decodes both brands into app,
// refuses while either brand runs, loads the old brand's settings into app.m_settings and checks
// the local disk location. A brand whose settings page 2 began removing is refused before its
// storage is opened. True when the run may ask; false when it stopped (the message was
// shown, nothing written). Throws CrvRetCode at a failing step (steps.Current() names it).
// With `registryBefore`, the registry places of both brands a run may write are taken into it
// just before the old brand's storage is opened (for the undo journal).
bool PrepareConversion(CCorvaneBrandConverterApp& app, WizardUi& ui, OldSettingsAccess access,
                       ConversionSteps& steps,
                       std::vector<snapshot::RegTree>* registryBefore = nullptr);

// For finishing a removal of the old brand's settings that an earlier run began (see
// OldSettingsRemovalBegun): decodes both brands and opens the old brand's storage for page 2,
// loading and converting nothing. kCompleted when page 2 may remove; kStopped when the old brand
// runs; kFailed at a failing step. Shows its own messages.
ConversionOutcome PrepareInterruptedRemoval(CCorvaneBrandConverterApp& app, WizardUi& ui,
                                            WizardSystem& system);

// The check page 2 makes before it removes the old brand, unless the front end sets its own:
// the new brand verified against the old brand's settings as they are stored (the run loaded
// them and left them so). False, with the faults in `why`, when it does not check out.
bool VerifyAgainstOldBrand(const CCorvaneBrandConverterApp& app, std::string& why);

// Whether the brand installed in `dir` runs: its resources decoded as a run decodes them, then
// any of its applications asked for. False with `why` set when the brand cannot be decoded.
// Leaves that brand's table current.
bool BrandRunningAt(const std::string& dir, CrvStringTable& table, std::string& why);

// The new brand's servers (its defaults) and manual schedules, as the run saves them.
void ApplyNewBrandDefaults(CrvClientSettings& settings, const CrvStringTable& newBrand);

// The moves of the brand's folders on the local disk location, in the order they are made.
std::vector<std::pair<std::string, std::string>> LocalDiskMoves(const std::string& location,
                                                                const std::string& oldInternal,
                                                                const std::string& newInternal);

// Every text of the run, once.
namespace conversion {

// Step labels: the subject of the failure message.
inline constexpr const char* kStepLoadOld = "load branding information for old brand";
inline constexpr const char* kStepDecodeOld = "decode branding information for old brand";
inline constexpr const char* kStepLoadNew = "load branding information for new brand";
inline constexpr const char* kStepDecodeNew = "decode branding information for new brand";
inline constexpr const char* kStepLoadOldSettings = "loading settings for old brand";
inline constexpr const char* kStepLoadNewSettings = "loading settings for new brand";
inline constexpr const char* kStepCopySettings = "copy settings from old brand to new brand";
inline constexpr const char* kStepCopyLogs = "copy log files";
inline constexpr const char* kStepCopyCache = "copy incremental backup cache";
inline constexpr const char* kStepCleanupCache = "cleanup incremental backup cache";
inline constexpr const char* kStepCopyLocalCache = "copy local network incremental backup cache";
inline constexpr const char* kStepCleanupLocalCache =
    "cleanup local network incremental backup cache";
inline constexpr const char* kStepCopyPassPhrases = "copy pass phrase requests";
inline constexpr const char* kStepCleanupDiskCache = "cleanup local disk incremental backup cache";

// The copy's step name inside its own messages differs from the label for the local cache.
inline constexpr const char* kCopyNameLocalCache = "copy local incremental backup cache";

// Folders of a brand's program folder and their names in the progress window.
inline constexpr const char* kLogsFolder = "Logs";
inline constexpr const char* kLogsDisplay = "Log Files";
inline constexpr const char* kCacheFolder = "folder-cache";
inline constexpr const char* kCacheDisplay = "Incremental Backup Cache";
inline constexpr const char* kLocalCacheFolder = "folder-cache-local";
inline constexpr const char* kLocalCacheDisplay = "Local Incremental Backup Cache";
inline constexpr const char* kPassPhraseFolder = "Pass Phrase Requests";
inline constexpr const char* kPassPhraseDisplay = "Pass Phrase Requests";
// Under the local disk location.
inline constexpr const char* kDiskCacheFolder = "folder-cache-disk";
inline constexpr const char* kSuffixSf = "-sf";
inline constexpr const char* kSuffixDel = "-del";

// Where the storage looks for the hive that holds a brand's settings.
inline constexpr const char* kProbeCategory = "Account";
inline constexpr const char* kProbeValue = "ClientID";

// Messages of the settings steps.
inline constexpr const char* kFailRegistry = "[failed to initialize registry]";
inline constexpr const char* kFailInit = "[failed to initialize settings container]";
inline constexpr const char* kFailLoad = "[failed to load all setting values]";
inline constexpr const char* kFailKeyLoad = "[failed to load machine crypto key]";
inline constexpr const char* kFailInitNew =
    "[failed to initialize settings container with new storage]";
inline constexpr const char* kFailSave = "[failed to save all settings to new location]";
inline constexpr const char* kFailKeySave = "[failed to save machine crypto key to new location]";
// A change the undo journal could not record is not made.
inline constexpr const char* kFailJournal = "[failed to record the change for an undo]";

inline constexpr const char* kOldRunning =
    "The old brand is running. Please close the old brand before continuing.";
inline constexpr const char* kNewRunning =
    "The new brand is running. Please close the new brand before continuing.";

// The result box's one button is this wide (dialog units).
inline constexpr int kStartButtonWidth = 250;

std::string LocalDiskUnreachableText(const std::string& location);
std::string ConfirmationText(const std::string& oldName, const std::string& oldFolder,
                             const std::string& newName, const std::string& newFolder);
std::string ResultText(const std::string& newName);
std::string StartButtonLabel(const std::string& newName);
std::string StartFailedText(uintptr_t value, const std::string& newName);
std::string AnotherRunText(const std::string& holder);
// Why a conversion does not start while an undo into the same brand is unfinished, or while
// the undo journal cannot be read.
std::string UndoUnfinishedText(const std::string& newDir);
std::string JournalDamagedText(const std::string& newDir, const std::string& why);
// The faults a verification found, a line each, for people.
std::string VerificationFaults(const Verification& verification);
// What the result box adds about settings too long to carry; empty when there are none.
std::string LongValuesNote(const std::vector<LongValue>& longValues);
std::string FailureText(const std::string& stepLabel, const std::string& returnCodeText,
                        const std::string& supportEmail);
} // namespace conversion
