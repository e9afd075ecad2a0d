/*
 * Runs a brand conversion and builds the texts it shows. RunConversion checks the undo journal,
 * then calls PrepareConversion, which takes the machine lock, decodes both brand tables, refuses
 * while either brand runs or a preflight check finds faults, and loads the old brand's settings
 * from its storage. After the user confirms, each row of kConversionSteps that applies runs in
 * table order, and each change is recorded in the journal before it is made. The new brand's
 * backup client is then started and page 2 runs. ConversionSteps reports each step as begun,
 * ended, failed or stopped to the observer, and a CrvRetCode thrown anywhere becomes a failure box
 * naming the current step. The process-wide brand table set by CrvSetBrandStrings is switched
 * between the old and new tables wherever the code that follows must read under one brand.
 */
#include "wizard/ConversionRun.h"

#include <new>
#include <utility>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-IPC.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "platform/WbxText.h"
#include "platform/WbxByteStream.h"
#include "machine/winerror.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxSystemErrors.h"
#include "wizard/BrandNames.h"
#include "wizard/ConversionJournal.h"
#include "wizard/ConversionRecording.h"
#include "wizard/ConversionSnapshots.h"
#include "wizard/ConversionUndo.h"
#include "wizard/ConversionVerify.h"
#include "wizard/ConversionStepTable.h"
#include "wizard/DirectoryCopy.h"
#include "wizard/Preflight.h"
#include "wizard/RemovalMarker.h"
#include "machine/shell.h"
#include "machine/winpath.h"

using namespace conversion;

// Shown when the settings name a local disk location that cannot be queried or does not exist; the
// path is shown exactly as the settings hold it.
std::string conversion::LocalDiskUnreachableText(const std::string& location) {
    return "Unable to access the local disk location: " + location +
           "\n\nIt must be accessible during the conversion. Please try again when this location "
           "is available.";
}

std::string conversion::ConfirmationText(const std::string& oldName, const std::string& oldFolder,
                                         const std::string& newName, const std::string& newFolder) {
    // The adjacent literals join at compile time, so the first + already has a std::string on its
    // right and every later + builds on a std::string.
    return "You are about to copy all of the settings, logs, and incremental backup cache from "
           "the brand:\n\n"
           "    " +
           oldName + "\n" + "    " + oldFolder + "\n\n" + "to the following brand:\n\n" + "    " +
           newName + "\n" + "    " + newFolder + "\n\n" +
           "This will overwrite all settings and incremental backup cache for the brand \"" +
           newName + ".\"\n" +
           "You should not continue unless you are sure you want to copy all settings from the "
           "old brand to the new brand.\n" +
           "If you proceed, this operation cannot be undone.\n\n" +
           "Are you sure you want to copy settings from \"" + oldName + "\" to \"" + newName +
           "\"?";
}

std::string conversion::ResultText(const std::string& newName) {
    // Shown in the box whose single custom button carries StartButtonLabel; RunConversion appends
    // LongValuesNote to this text.
    return "All information has been copied successfully.\n"
           "The new brand, " +
           newName + ", will start when you click the button below.\n" +
           "Once you continue you will be shown additional important instructions that must be "
           "followed.\n\n" +
           "Click the button below to continue.";
}

std::string conversion::StartButtonLabel(const std::string& newName) {
    // The ampersand follows the Windows dialog convention and makes S the button's keyboard
    // accelerator.
    return "&Start " + newName;
}

// value is the raw ShellExecute result and is printed as a decimal number.
std::string conversion::StartFailedText(uintptr_t value, const std::string& newName) {
    return "The application could not be started (" + std::to_string(value) + ").\n" +
           "You should start " + newName + " yourself.\n" +
           "The additional instructions will be displayed now, which you should follow.";
}

// Returns empty when no value is too long, so the result box then shows ResultText alone.
std::string conversion::LongValuesNote(const std::vector<LongValue>& longValues) {
    if (longValues.empty()) {
        return "";
    }
    std::string text = "\n\nThese settings of the old brand are too long for the backup client "
                       "to read, so the new brand uses their defaults (the old brand keeps them "
                       "until its settings are removed, and then in a copy beside the new "
                       "brand's):";
    for (const LongValue& value : longValues) {
        // For example, key "Cat\Name" with length 5000 and used "x" gives the line `    Cat\Name
        // (5000 characters), now "x"`.
        text += "\n    " + value.key + " (" + std::to_string(value.length) + " characters)";
        // A secret value shows only its key and length, never the value used in its place.
        if (!value.secret) {
            text += ", now \"" + value.used + "\"";
        }
    }
    return text;
}

// This is the page-2 check that RunConversion installs when the front end sets none. It loads the
// old brand's settings again read-only and finds its long values, then compares the new brand's
// settings with what the rules expect. Leftover old tasks are not counted as faults here. Returns
// false with why set to the load error, or to the fault list.
bool VerifyAgainstOldBrand(const CCorvaneBrandConverterApp& app, std::string& why) {
    CrvClientSettings oldSettings;
    std::vector<LongValue> longValues;
    if (!LoadSettingsReadOnly(app.m_oldBrandStrings, app.m_oldBrandDir, oldSettings, why) ||
        !FindLongValues(app.m_oldBrandStrings, app.m_oldBrandDir, longValues, why)) {
        return false;
    }
    const Verification verification =
        VerifyConversion(app.m_oldBrandStrings, app.m_newBrandStrings, app.m_newBrandDir,
                         oldSettings, longValues, /*tasksMustBeGone=*/false);
    // why is overwritten even when the verification passes, and is then empty.
    why = conversion::VerificationFaults(verification);
    return verification.Passed();
}

// Writes one line per fault: the load error, each unexpected value change, each flagged cache, and
// each old task, but old tasks only when the verification demands they be gone. An empty result
// means no faults.
std::string conversion::VerificationFaults(const Verification& verification) {
    std::string text;
    if (!verification.loaded) {
        text += verification.loadError + "\n";
    }
    for (const ValueDifference& difference : verification.flagged) {
        text += "changed unexpectedly: " + difference.key + "\n";
    }
    for (const CacheCheck& check : verification.caches) {
        if (check.flagged) {
            text += "cache of " + check.object + ": " + check.state + " (" + check.folder + ")\n";
        }
    }
    if (verification.tasksMustBeGone) {
        for (const std::string& task : verification.oldTasks) {
            text += "old task left: " + task + "\n";
        }
    }
    // Drops the "\n" that ends every appended line, so the text stops at its last fault.
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

// holder is the description the lock holder gave, such as the "converting ... into ..." text that
// TakeMachineLock passes to Acquire.
std::string conversion::AnotherRunText(const std::string& holder) {
    return "Another conversion or settings change is running on this machine (" + holder +
           ").\n\nPlease wait until it has finished, then try again.";
}

// Shown when the journal says an undo was begun and not finished; the conversion refuses until
// that undo is run again.
std::string conversion::UndoUnfinishedText(const std::string& newDir) {
    return "An undo of the last conversion into " + newDir +
           " is unfinished.\n\nPlease run it again to finish it (crv-convert --undo --new \"" +
           newDir + "\"), then convert.";
}

// why is the problem text that undo::InspectJournal returned for the unreadable journal.
std::string conversion::JournalDamagedText(const std::string& newDir, const std::string& why) {
    return "The record kept to undo the last conversion into " + newDir + " cannot be read:\n" +
           why + "\n\nForget it first (crv-convert --forget --new \"" + newDir +
           "\"), then convert.";
}

// stepLabel is the label of the step that was current when the CrvRetCode was thrown.
std::string conversion::FailureText(const std::string& stepLabel, const std::string& returnCodeText,
                                    const std::string& supportEmail) {
    return "Failed to " + stepLabel + ":\n\n" + returnCodeText +
           "\n\nThe destination brand is not yet useable. Please contact " + supportEmail +
           " for assistance.";
}

namespace {

// Throws the code by value; the catch blocks of RunConversion and PrepareInterruptedRemoval turn
// it into the failure box through Fail.
void ThrowIfFailure(const CrvRetCode& rc) {
    if (rc.IsFailure()) {
        throw rc;
    }
}

// A change is made only once the journal holds what it changes.
void ThrowIfNotRecorded(uint32_t error) {
    // Zero means the journal holds the record. Any other error is wrapped with kFailJournal as a
    // CrvRetCode, so the change that would follow is never made and the normal failure path
    // reports it.
    if (error != 0) {
        throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, error,
                         std::string(kFailJournal) + " " + WbxGetSystemErrorText(error));
    }
}

// Decodes a brand's resource file with the brand password, and refuses a brand whose values
// would become anything but one plain name in a path.
CrvRetCode DecodeBrand(WbxByteStream& buffer, CrvStringTable& table) {
    std::string password;
    CrvRetCode rc = CrvGetBrandPassword(password);
    if (!rc.IsFailure()) {
        rc = table.Load(buffer, password.c_str(), /*allowEmpty=*/false);
    }
    // The password is overwritten with NULs at its full length, whether or not the load succeeded
    // and before any return.
    password.assign(password.size(), '\0');
    if (rc.IsFailure()) {
        return rc;
    }
    // Only a table that loaded reaches the path-name check, and that check's result is the
    // function's result.
    return CheckBrandPathNames(table);
}

// The four applications of the current brand, in the order they are asked for; true at the
// first that runs.
bool CurrentBrandRunning() {
    // Each query reads the current brand table, so callers set it with CrvSetBrandStrings first.
    // The || stops the queries at the first application found running.
    return IPCSender::IsGUIRunning(nullptr) ||
           IPCSender::IsAnyWorkerRunning(/*port=*/0, CrvWorkerPortSource(), nullptr) ||
           IPCSender::IsFileManRunning(nullptr) || IPCSender::IsPassPhraseManRunning(nullptr);
}

// The wait cursor from the moment it is shown until the handler returns, on every path.
class WaitCursor {
public:
    explicit WaitCursor(WizardUi& ui) : m_ui(ui) {}
    // The cursor is restored only if it is still shown, so a Hide followed by destruction resets
    // it once.
    ~WaitCursor() {
        if (m_shown) {
            m_ui.SetWaitCursor(false);
        }
    }
    // Copying is deleted so that no second object can restore the same cursor.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    void Show() {
        m_ui.SetWaitCursor(true);
        m_shown = true;
    }
    // The work is over: the boxes that follow wait for the user, not for the run.
    void Hide() {
        if (m_shown) {
            m_ui.SetWaitCursor(false);
            m_shown = false;
        }
    }

private:
    WizardUi& m_ui;
    bool m_shown = false;
};

// Moves the brand's own folder and its two siblings on the local disk location to the new
// brand's name. At the first move that fails, the moves made are undone; neither is reported
// (the folders keep working under the old brand's name).
void MoveLocalDiskFolders(const std::string& location, const std::string& oldInternal,
                          const std::string& newInternal, ConversionObserver* observer) {
    // LocalDiskMoves gives three pairs: the brand's folder, then its kSuffixSf sibling, then its
    // kSuffixDel sibling.
    const auto moves = LocalDiskMoves(location, oldInternal, newInternal);
    // Only empty folders go: a folder with content stays and the move into it fails.
    for (const auto& move : moves) {
        // The result is ignored: a target that is missing or not empty is left as it is.
        WbxRemoveDirectory(move.second);
    }
    std::vector<std::pair<std::string, std::string>> done;
    for (const auto& [from, to] : moves) {
        // A missing source is skipped and does not count as a failure; with no Sf sibling, for
        // example, only two moves are made.
        if (!WbxFileExists(from)) {
            continue;
        }
        // replace=false, so a target kept because it had content makes this move fail.
        if (!WbxMoveFile(from, to, /*replace=*/false)) {
            // Moves only the folders already moved back to their old names. A move back that fails
            // is neither retried nor reported, and the observer hears only of the moves that went
            // back.
            for (const auto& [movedFrom, movedTo] : done) {
                if (WbxMoveFile(movedTo, movedFrom, /*replace=*/false) && observer != nullptr) {
                    observer->FolderMoveUndone(movedTo, movedFrom);
                }
            }
            return;
        }
        if (observer != nullptr) {
            observer->FolderMoved(from, to);
        }
        // A move is recorded only after it succeeded, so the rollback covers only real moves.
        done.emplace_back(from, to);
    }
}

// Makes a stop known to the observer and shows its message.
bool StopWith(WizardUi& ui, ConversionSteps& steps, const std::string& message) {
    // The open step ends as stopped before the box appears, so the observer sees the stop before
    // the user answers. It returns false so callers can write `return StopWith(...)`.
    steps.Stop(message);
    ui.MessageBox(message, MB_OK);
    return false;
}

} // namespace

// Reads and decodes the brand resource in dir into table. On failure it returns false with why set
// to "dir: error". On success why is empty, table stays the current brand table after the return,
// and the result tells whether any of that brand's applications run.
bool BrandRunningAt(const std::string& dir, CrvStringTable& table, std::string& why) {
    WbxByteStream buffer;
    CrvRetCode rc = CrvReadFile(machine::AppendWindowsPath(dir, kCrvBrandResourceFile), buffer);
    if (!rc.IsFailure()) {
        rc = DecodeBrand(buffer, table);
    }
    if (rc.IsFailure()) {
        why = dir + ": " + rc.ToString(CrvRetCode::kGenericClientError, /*withFriendlyText=*/false);
        return false;
    }
    why.clear();
    CrvSetBrandStrings(table);
    return CurrentBrandRunning();
}

void ConversionSteps::Begin(const char* label) {
    // Any open step is closed as done first, so starting step N+1 reports step N as done.
    End(StepOutcome::kDone);
    m_step = label;
    m_open = true;
    if (m_observer != nullptr) {
        m_observer->StepStarted(m_step);
    }
}

// With no step open, nothing is reported, so a second End after the first is silent.
void ConversionSteps::End(StepOutcome outcome, const std::string& returnCodeText) {
    if (m_open && m_observer != nullptr) {
        m_observer->StepEnded(m_step, outcome, returnCodeText);
    }
    m_open = false;
}

void ConversionSteps::Stop(const std::string& reason) {
    // The reason reaches the observer even when no step was open.
    End(StepOutcome::kStopped);
    if (m_observer != nullptr) {
        m_observer->Stopped(reason);
    }
}

std::vector<std::pair<std::string, std::string>> LocalDiskMoves(const std::string& location,
                                                                const std::string& oldInternal,
                                                                const std::string& newInternal) {
    // With location "D:\Store", old "A" and new "B", the pairs are D:\Store\A to D:\Store\B, then
    // the same two paths with kSuffixSf appended, then with kSuffixDel appended.
    const std::string a = machine::AppendWindowsPath(location, oldInternal);
    const std::string b = machine::AppendWindowsPath(location, newInternal);
    return {{a, b}, {a + kSuffixSf, b + kSuffixSf}, {a + kSuffixDel, b + kSuffixDel}};
}

// Changes the settings in memory only; the later save writes them. A missing hostname becomes an
// empty string and a missing port becomes kCrvDefaultServerPort.
void ApplyNewBrandDefaults(CrvClientSettings& settings, const CrvStringTable& newBrand) {
    settings.m_serverHostname[0] = newBrand.GetString(kCrvBrandServerHostname, "");
    settings.m_serverPort[0] =
        static_cast<uint32_t>(newBrand.GetInt(kCrvBrandServerPort, kCrvDefaultServerPort));
    settings.m_serverHostname[1] = newBrand.GetString(kCrvBrandLocalServerHostname, "");
    settings.m_serverPort[1] =
        static_cast<uint32_t>(newBrand.GetInt(kCrvBrandLocalServerPort, kCrvDefaultServerPort));
    // Frequency 0 for every schedule is what the kManual rule states: no backup runs by itself
    // until the user schedules it.
    for (CrvClientSettingsSchedule& schedule : settings.m_schedule) {
        schedule.frequency = 0;
    }
}

namespace {

// Decodes both brands into app and refuses while the old brand runs. True when both are
// decoded; false when it stopped (the message was shown). Throws CrvRetCode at a failing step.
bool DecodeBrands(CCorvaneBrandConverterApp& app, WizardUi& ui, ConversionSteps& steps) {
    const std::string& oldDir = app.m_oldBrandDir;
    const std::string& newDir = app.m_newBrandDir;
    WbxByteStream buffer;

    steps.Begin(kStepLoadOld);
    // The buffer is reused for both brands, so its size is reset before each read.
    buffer.SetSize(0);
    ThrowIfFailure(CrvReadFile(machine::AppendWindowsPath(oldDir, kCrvBrandResourceFile), buffer));
    steps.Begin(kStepDecodeOld);
    ThrowIfFailure(DecodeBrand(buffer, app.m_oldBrandStrings));

    // The old table is made current so that CurrentBrandRunning asks about the old brand's
    // applications; PrepareConversion checks the new brand later.
    CrvSetBrandStrings(app.m_oldBrandStrings);
    if (CurrentBrandRunning()) {
        return StopWith(ui, steps, kOldRunning);
    }

    steps.Begin(kStepLoadNew);
    buffer.SetSize(0);
    ThrowIfFailure(CrvReadFile(machine::AppendWindowsPath(newDir, kCrvBrandResourceFile), buffer));
    steps.Begin(kStepDecodeNew);
    ThrowIfFailure(DecodeBrand(buffer, app.m_newBrandStrings));
    return true;
}

// Begins the step that loads the old settings by opening the old brand's storage, under the
// old brand's table. Throws CrvRetCode when it cannot be opened.
void OpenOldStorage(CCorvaneBrandConverterApp& app, OldSettingsAccess access,
                    ConversionSteps& steps) {
    const std::string& oldDir = app.m_oldBrandDir;
    steps.Begin(kStepLoadOldSettings);
    CrvSetBrandStrings(app.m_oldBrandStrings);
    // A plan opens the storage read-only; a run reopens it for writing, which lets the storage
    // write its fix-ups.
    const bool opened =
        access == OldSettingsAccess::kReadOnly
            ? app.m_oldStorage.OpenReadOnly(oldDir, kProbeCategory, kProbeValue, "", 0)
            : app.m_oldStorage.Reopen(oldDir, kProbeCategory, kProbeValue, "", 0);
    if (!opened) {
        throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0, kFailRegistry);
    }
}

} // namespace

namespace {

// Takes the machine's lock for a run (a plan only looks whether someone holds it). False when
// it stopped (the message was shown).
bool TakeMachineLock(CCorvaneBrandConverterApp& app, WizardUi& ui, OldSettingsAccess access,
                     ConversionSteps& steps) {
    // A lock this app already holds, for example from an earlier call in the same run, needs
    // nothing more.
    if (app.m_machineLock.Held()) {
        return true;
    }
    std::string holder;
    if (access == OldSettingsAccess::kReadOnly) {
        // A plan writes nothing, so it does not keep others out; it only tells what is going on.
        holder = machine::MachineLockHolder();
        // A plan goes on only when no one holds the lock; otherwise it stops with the holder's
        // description.
        return holder.empty() || StopWith(ui, steps, AnotherRunText(holder));
    }
    // The description passed here is what a competing run shows in its AnotherRunText.
    const uint32_t error = app.m_machineLock.Acquire(
        "converting " + app.m_oldBrandDir + " into " + app.m_newBrandDir, &holder);
    if (error == machine::kMachineLockHeld) {
        return StopWith(ui, steps, AnotherRunText(holder));
    }
    if (error != 0) {
        return StopWith(ui, steps,
                        "The conversion could not make sure that it runs alone on this machine: " +
                            WbxGetSystemErrorText(error));
    }
    return true;
}

} // namespace

// Order matters. Lock, decode, and the removal-marker and first preflight checks all come before
// the old storage is opened, and the registry snapshot is taken before the opening writes into it.
// Settings are loaded under the old table; the new brand's running check, the local disk check and
// the second preflight follow under the new table. Returns false when it stopped and throws
// CrvRetCode when a load step fails.
bool PrepareConversion(CCorvaneBrandConverterApp& app, WizardUi& ui, OldSettingsAccess access,
                       ConversionSteps& steps, std::vector<snapshot::RegTree>* registryBefore) {
    const std::string& oldDir = app.m_oldBrandDir;
    if (!TakeMachineLock(app, ui, access, steps)) {
        return false;
    }
    if (!DecodeBrands(app, ui, steps)) {
        return false;
    }
    // Checked before the old brand's storage is opened, which would write into it.
    if (OldSettingsRemovalBegun(oldDir)) {
        return StopWith(ui, steps,
                        removal::ConversionRefusedText(
                            app.m_oldBrandStrings.GetString(kCrvBrandProductShortName, ""), oldDir,
                            app.m_newBrandStrings.GetString(kCrvBrandProductShortName, ""),
                            app.m_newBrandDir));
    }
    if (const auto findings = preflight::BeforeLoading(app); !findings.empty()) {
        return StopWith(ui, steps, preflight::RefusalText(findings));
    }

    // A caller that passes null takes no snapshot; RunConversion passes one so the journal can
    // record the registry as it was before the run.
    if (registryBefore != nullptr) {
        // Opening the old storage writes its fix-ups, the save writes the new brand's keys.
        std::vector<std::pair<machine::HKEY, std::string>> places =
            recording::BrandRegistryPlaces(app.m_oldBrandStrings, /*withService=*/false);
        for (const auto& place :
             recording::BrandRegistryPlaces(app.m_newBrandStrings, /*withService=*/false)) {
            places.push_back(place);
        }
        // Cleared so that a reused vector holds only this snapshot.
        registryBefore->clear();
        ThrowIfNotRecorded(recording::TakeRegistryPlaces(places, *registryBefore));
    }
    OpenOldStorage(app, access, steps);
    // The settings are bound to the old folder and storage, then loaded with a default policy
    // created when none exists, then the machine crypto key is loaded.
    if (!app.m_settings.Init(oldDir, &app.m_oldStorage)) {
        throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0, kFailInit);
    }
    if (!app.m_settings.LoadAll(/*createDefaultPolicy=*/true)) {
        throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0, kFailLoad);
    }
    if (!app.m_settings.MachineCryptoKeyLoad()) {
        throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0, kFailKeyLoad);
    }
    if (app.m_observer != nullptr) {
        app.m_observer->OldSettingsLoaded(app.m_settings);
    }

    // From here on the new table is current, and the new brand's applications are checked under
    // it.
    CrvSetBrandStrings(app.m_newBrandStrings);
    if (CurrentBrandRunning()) {
        return StopWith(ui, steps, kNewRunning);
    }

    const std::string& localDisk = app.m_settings.m_localDiskStoragePath;
    // An empty path means the settings name no local disk location, and the check is skipped.
    if (!localDisk.empty()) {
        WbxPathInfo info;
        if (WbxGetPathInfo(localDisk, info) != 0 || !info.exists) {
            return StopWith(ui, steps, LocalDiskUnreachableText(localDisk));
        }
    }
    if (const auto findings = preflight::AfterLoading(app); !findings.empty()) {
        return StopWith(ui, steps, preflight::RefusalText(findings));
    }
    // Closes the last step begun (the settings load) as done.
    steps.End(StepOutcome::kDone);
    return true;
}

namespace {

ConversionOutcome Fail(WizardUi& ui, WizardSystem& system, ConversionSteps& steps,
                       const CrvRetCode& rc) {
    const std::string text =
        rc.ToString(CrvRetCode::kGenericClientError, /*withFriendlyText=*/false);
    // The label is read before End reports the step as failed with the return code text.
    const std::string step = steps.Current();
    steps.End(StepOutcome::kFailed, text);
    // The page is enabled again because the kOpenNewStorage step may have disabled it before the
    // failure.
    ui.EnablePage(true);
    ui.MessageBox(FailureText(step, text, SupportEmail(system)), MB_OK);
    return ConversionOutcome::kFailed;
}

} // namespace

// Takes the lock for writing, decodes both brands and reopens the old storage for writing, without
// loading any settings. A stop gives kStopped and a thrown CrvRetCode gives kFailed.
ConversionOutcome PrepareInterruptedRemoval(CCorvaneBrandConverterApp& app, WizardUi& ui,
                                            WizardSystem& system) {
    ConversionSteps steps(app.m_observer);
    try {
        if (!TakeMachineLock(app, ui, OldSettingsAccess::kReadWrite, steps) ||
            !DecodeBrands(app, ui, steps)) {
            return ConversionOutcome::kStopped;
        }
        OpenOldStorage(app, OldSettingsAccess::kReadWrite, steps);
        steps.End(StepOutcome::kDone);
        return ConversionOutcome::kCompleted;
    } catch (const CrvRetCode& rc) {
        return Fail(ui, system, steps, rc);
    }
}

ConversionOutcome RunConversion(CCorvaneBrandConverterApp& app, WizardUi& ui,
                                WizardSystem& system) {
    const std::string& oldDir = app.m_oldBrandDir;
    const std::string& newDir = app.m_newBrandDir;
    ConversionObserver* observer = app.m_observer;
    WaitCursor waitCursor(ui);
    ConversionSteps steps(observer);
    // Page 2 runs inside this run, so the lock covers the removal too.
    struct ReleaseLock {
        machine::MachineLock& lock;
        ~ReleaseLock() { lock.Release(); }
    } releaseLock{app.m_machineLock};
    try {
        std::string journalProblem;
        // A journal whose undo was begun, or that cannot be read, stops the run before the lock is
        // taken or anything is opened.
        const undo::JournalState journalState = undo::InspectJournal(newDir, journalProblem);
        if (journalState == undo::JournalState::kUndoBegun) {
            StopWith(ui, steps, UndoUnfinishedText(newDir));
            return ConversionOutcome::kStopped;
        }
        if (journalState == undo::JournalState::kDamaged) {
            StopWith(ui, steps, JournalDamagedText(newDir, journalProblem));
            return ConversionOutcome::kStopped;
        }
        std::vector<snapshot::RegTree> registryBefore;
        if (!PrepareConversion(app, ui, OldSettingsAccess::kReadWrite, steps, &registryBefore)) {
            return ConversionOutcome::kStopped;
        }
        // Copied rather than referenced, so every step uses the location exactly as it was loaded.
        const std::string localDisk = app.m_settings.m_localDiskStoragePath;
        // Read under the old brand's table, from the storage the settings came from.
        CrvSetBrandStrings(app.m_oldBrandStrings);
        const std::vector<LongValue> longValues = FindLongValues(app.m_oldStorage, app.m_settings);
        CrvSetBrandStrings(app.m_newBrandStrings);
        // Unless the front end checks the new brand its own way, page 2 checks it against the
        // old brand's settings, which stay as the run loaded them until page 2 removes them.
        struct DefaultCheck {
            CCorvaneBrandConverterApp& app;
            bool installed = false;
            // Clears only a check this run installed, so a front end's own check survives every
            // exit.
            ~DefaultCheck() {
                if (installed) {
                    app.m_verifyBeforeRemoval = nullptr;
                }
            }
        } defaultCheck{app};
        if (!app.m_verifyBeforeRemoval) {
            // Captures app by reference; page 2 runs inside this function, so the check is used
            // before DefaultCheck removes it.
            app.m_verifyBeforeRemoval = [&app](std::string& why) {
                return VerifyAgainstOldBrand(app, why);
            };
            defaultCheck.installed = true;
        }

        const CrvStringTable& oldTable = app.m_oldBrandStrings;
        const CrvStringTable& newTable = app.m_newBrandStrings;
        const std::string oldName = oldTable.GetString(kCrvBrandProductShortName, "");
        const std::string newName = newTable.GetString(kCrvBrandProductShortName, "");
        // Any answer other than Yes stops the run before the journal is touched.
        if (ui.MessageBox(ConfirmationText(oldName, oldDir, newName, newDir),
                          MB_YESNO | MB_ICONQUESTION) != IDYES) {
            steps.Stop("the conversion was not confirmed");
            return ConversionOutcome::kStopped;
        }

        // A completed conversion's journal gives way to this one's; an interrupted one's goes on,
        // so that an undo goes back to before the first attempt.
        journal::ConversionJournal journal(newDir);
        if (journalState == undo::JournalState::kCompleted) {
            ThrowIfNotRecorded(journal.Remove("replaced"));
        }
        // The run mark names both folders and is written before any step runs.
        ThrowIfNotRecorded(
            recording::RecordMark(journal, "run", {{"old", {oldDir}}, {"new", {newDir}}}));
        ThrowIfNotRecorded(recording::RecordRegistryBefore(journal, registryBefore));

        // StepApplies, StepSource and StepTarget read this: the old and new folders, the local
        // disk location, and both internal brand names.
        StepPlace place{oldDir, newDir, localDisk,
                        oldTable.GetString(kCrvBrandInternalBrandName, ""),
                        newTable.GetString(kCrvBrandInternalBrandName, "")};
        // Both cache names are lowercased once, so the journal record and the renames work with
        // the same names.
        const std::string oldCacheName = WbxToLower(oldTable.GetString(kCrvBrandCacheDirName, ""));
        const std::string newCacheName = WbxToLower(newTable.GetString(kCrvBrandCacheDirName, ""));
        CrvClientSettings& settings = app.m_settings;
        for (const StepRow& row : kConversionSteps) {
            if (!StepApplies(row, place)) {
                continue;
            }
            // A row without a label closes the open step as done and then runs outside any step.
            if (row.label != nullptr) {
                steps.Begin(row.label);
            } else {
                steps.End(StepOutcome::kDone);
            }
            switch (row.action) {
            case StepAction::kOpenNewStorage:
                CrvSetBrandStrings(app.m_newBrandStrings);
                // The wait cursor and the disabled page start only here, after the confirmation
                // box.
                if (!app.m_newStorage.Reopen(newDir, kProbeCategory, kProbeValue, "", 0)) {
                    throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0, kFailRegistry);
                }
                waitCursor.Show();
                ui.EnablePage(false);
                break;
            case StepAction::kSaveSettings:
                // The new brand's servers, and no backup runs by itself until the user
                // schedules it.
                ApplyNewBrandDefaults(settings, CrvGetBrandStrings());
                if (!settings.Init(newDir, &app.m_newStorage)) {
                    throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0, kFailInitNew);
                }
                if (!settings.SaveAll(/*withPassPhrase=*/true, /*withCredentials=*/true,
                                      /*applyAcl=*/true)) {
                    throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0, kFailSave);
                }
                if (!settings.MachineCryptoKeySave()) {
                    throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0, kFailKeySave);
                }
                break;
            case StepAction::kCopyFolder: {
                recording::CopyPlan plan;
                // The plan from the record made before the copy links it to the record made after,
                // so the journal can tell what the copy added.
                ThrowIfNotRecorded(recording::RecordCopyBefore(journal, StepSource(row, place),
                                                               StepTarget(row, place), plan));
                CopyDirectory(ui, row.display, row.copyName, StepSource(row, place),
                              StepTarget(row, place), observer);
                ThrowIfNotRecorded(recording::RecordCopyAfter(journal, plan));
                break;
            }
            // Both actions rename cache folders from the old cache name to the new one under the
            // row's target.
            case StepAction::kRenameCaches:
            case StepAction::kRenameDiskCache:
                ThrowIfNotRecorded(recording::RecordRenamesBefore(journal, StepTarget(row, place),
                                                                  oldCacheName, newCacheName));
                RenameBrandDirectories(StepTarget(row, place), oldCacheName, newCacheName,
                                       observer);
                break;
            case StepAction::kMoveLocalDisk:
                // All three moves are recorded before any is made, including moves later skipped
                // because their source is missing.
                ThrowIfNotRecorded(recording::RecordMovesBefore(
                    journal, LocalDiskMoves(localDisk, place.oldInternal, place.newInternal)));
                MoveLocalDiskFolders(localDisk, place.oldInternal, place.newInternal, observer);
                break;
            }
        }
        // The registry is compared with the snapshot taken before the old storage was opened.
        ThrowIfNotRecorded(recording::RecordRegistryAfter(journal, registryBefore));
        // With the completed mark, the next run's InspectJournal sees kCompleted and replaces this
        // journal.
        ThrowIfNotRecorded(recording::RecordMark(journal, "completed"));
        steps.End(StepOutcome::kDone);

        waitCursor.Hide();
        ui.EnablePage(true);

        XMSGBOXPARAMS params;
        params.szCustomButtons = StartButtonLabel(newName);
        params.nButtonWidth = kStartButtonWidth;
        ui.CustomMessageBox(ResultText(newName) + LongValuesNote(longValues), MB_ICONINFORMATION,
                            params);

        // Starts the new brand's backup client from the new folder; machine::ShellStarted judges
        // whether the returned value means it started.
        const uintptr_t started = system.Shell().ShellExecute(
            "open",
            machine::AppendWindowsPath(newDir, newTable.GetString(kCrvBrandExeBackupClient, "")),
            "", newDir, SW_SHOWNORMAL);
        if (!machine::ShellStarted(started)) {
            ui.MessageBox(StartFailedText(started, newName), MB_OK);
        }

        // Page 2 runs while the machine lock and the default check are still in place.
        ui.HidePage();
        ui.RunPage2();
        return ConversionOutcome::kCompleted;
    } catch (const CrvRetCode& rc) {
        // The cursor is hidden before the failure box, since that box waits for the user.
        waitCursor.Hide();
        return Fail(ui, system, steps, rc);
    } catch (const std::bad_alloc&) {
        waitCursor.Hide();
        const CrvRetCode rc(CRV_HERE, CrvRetCode::kGenericClientError, ERROR_NOT_ENOUGH_MEMORY,
                            WbxGetSystemErrorText(ERROR_NOT_ENOUGH_MEMORY));
        return Fail(ui, system, steps, rc);
    }
}
