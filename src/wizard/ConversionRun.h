#pragma once
// The conversion run: what page 1 does once both locations are accepted. It decodes both
// brands, refuses while either brand runs, loads the old brand's settings, asks, saves them
// into the new brand with its server defaults and manual schedules, copies the logs, caches and
// pass-phrase requests, renames the brand-named cache folders, moves the brand's folders on the
// local disk location, starts the new client and runs page 2.

#include <string>

#include "wizard/CorvaneBrandConverter.h"
#include "wizard/WizardUi.h"

enum class ConversionOutcome {
    kStopped,   // the run ended before writing anything (running brand, unreachable local
                // disk location, refused confirmation)
    kFailed,    // a step failed and was reported; what was done stays
    kCompleted, // page 2 has run; page 1 should close
};

// Runs the conversion for the locations stored in app. Shows its own messages. Repeatable: a
// failed run may be started again and goes through every step from the start.
ConversionOutcome RunConversion(CCorvaneBrandConverterApp& app, WizardUi& ui, WizardSystem& system);

// Every text of the run, once.
namespace conversion {
inline constexpr const char* kResourceFile = "app-resources.dat";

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
std::string FailureText(const std::string& stepLabel, const std::string& returnCodeText,
                        const std::string& supportEmail);
} // namespace conversion
