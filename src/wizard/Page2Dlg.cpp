#include "wizard/Page2Dlg.h"

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxSystemErrors.h"
#include "machine/winpath.h"
#include "wizard/ConversionJournal.h"
#include "wizard/ConversionRecording.h"
#include "wizard/ConversionUndo.h"
#include "wizard/OldSettingsExport.h"
#include "wizard/RemovalMarker.h"
#include "machine/shell.h"

namespace {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;

// A change of the old brand is made only once the undo journal holds what it changes.
void Recorded(uint32_t error) {
    if (error != 0) {
        throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, error,
                         std::string("[failed to record the change for an undo] ") +
                             WbxGetSystemErrorText(error));
    }
}

} // namespace

std::string page2::PointOfNoReturn(const std::string& oldDir) {
    return "Removing the old settings deletes the old brand's cache, log, pass phrase request "
           "and update folders in " +
           oldDir +
           " for good: once they are deleted, the conversion can no longer be undone in whole.";
}

std::string page2::RemoveWarning(const std::string& oldShortName) {
    return kRemoveWarningHead + oldShortName + kRemoveWarningTail;
}

std::string page2::NotVerified(const std::string& why) {
    return "The new brand's settings and caches did not check out, so the old brand's settings "
           "were kept:\n\n" +
           why;
}

std::string page2::MissingInformation(const std::string& email) {
    return "Information about the old brand is missing.\nPlease contact " + email +
           " for assistance.";
}

std::string page2::UninstallNotStarted(uintptr_t value) {
    return "The uninstall application could not be started (" + std::to_string(value) +
           ").\nPlease use the windows control panel (Add/Remove Programs) to uninstall the old "
           "brand.";
}

std::string page2::FailureMessage(const std::string& stepLabel, const CrvRetCode& code,
                                  const std::string& email) {
    return "Failed to " + stepLabel + ":\n\n" +
           code.ToString(CrvRetCode::kGenericClientError, /*withFriendlyText=*/false) +
           "\n\nThe destination brand is not yet useable. Please contact " + email +
           " for assistance.";
}

CPage2Dlg::CPage2Dlg(CCorvaneBrandConverterApp& app, Page2Ui& ui, WizardSystem& system)
    : m_app(app), m_ui(ui), m_system(system) {}

bool CPage2Dlg::IsSameBrand() const {
    // Any one equal key is enough to put both brands' settings in one place. Registry keys and
    // folder names are one and the same whatever their letter case.
    for (const char* key : {kCrvBrandInternalBrandName, kCrvBrandCompanyName, kCrvBrandRegSubkey}) {
        if (machine::EqualsNoCase(m_app.m_oldBrandStrings.GetString(key, ""),
                                  m_app.m_newBrandStrings.GetString(key, ""))) {
            return true;
        }
    }
    return false;
}

RemoveResult CPage2Dlg::OnRemoveOldSettings() {
    const std::string oldName = m_app.m_oldBrandStrings.GetString(kCrvBrandProductShortName, "");
    if (m_ui.MessageBox(page2::RemoveWarning(oldName), MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return RemoveResult::kDeclined;
    }
    if (m_app.m_oldBrandDir.empty()) {
        m_ui.MessageBox(page2::MissingInformation(SupportAddress()), MB_OK);
        return RemoveResult::kMissingInformation;
    }
    if (IsSameBrand()) {
        m_ui.MessageBox(page2::kSameBrand, MB_OK);
        return RemoveResult::kSameBrand;
    }

    const std::string& oldDir = m_app.m_oldBrandDir;
    CrvClientSettings& settings = m_app.m_settings;
    std::string step = page2::kStepRemove;
    try {
        // The old brand is the only whole copy until the new one checks out.
        if (m_app.m_verifyBeforeRemoval) {
            std::string why;
            if (!m_app.m_verifyBeforeRemoval(why)) {
                m_ui.MessageBox(page2::NotVerified(why), MB_OK);
                return RemoveResult::kFailed;
            }
        }
        // Before anything goes: from here on a conversion of the old brand would copy what is
        // left over the new brand's settings.
        journal::ConversionJournal journal(m_app.m_newBrandDir);
        const std::string marker = oldDir + "\\" + removal::kMarkerFile;
        uint64_t markerRecord = 0;
        Recorded(recording::RecordFileBefore(journal, marker, markerRecord));
        const uint32_t marked = MarkOldSettingsRemoval(
            oldDir, removal::MarkerText(
                        oldName, m_app.m_newBrandStrings.GetString(kCrvBrandProductShortName, ""),
                        m_app.m_newBrandDir));
        if (marked != 0) {
            throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, marked,
                             WbxGetSystemErrorText(marked));
        }
        Recorded(recording::RecordFileAfter(journal, markerRecord, marker));
        // After the note, so that a removal that cannot even leave it changes nothing; before
        // anything goes, as afterwards this file is the old settings' only copy.
        uint64_t exportRecord = 0;
        Recorded(recording::RecordFileBefore(journal, OldSettingsExportPath(m_app), exportRecord));
        const uint32_t exported = ExportOldSettings(m_app, m_exportedSettings);
        if (exported != 0) {
            throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, exported,
                             WbxGetSystemErrorText(exported));
        }
        Recorded(recording::RecordFileAfter(journal, exportRecord, OldSettingsExportPath(m_app)));
        // What the unschedule and the deletion below change, for an undo.
        std::vector<snapshot::RegTree> registryBefore;
        Recorded(recording::TakeRegistryPlaces(
            recording::BrandRegistryPlaces(m_app.m_oldBrandStrings, /*withService=*/true),
            registryBefore));
        Recorded(recording::RecordRegistryBefore(journal, registryBefore));
        Recorded(recording::RecordTasks(journal, "tasks"));
        // Task names, the registry location and the defaults below are the old brand's.
        CrvSetBrandStrings(m_app.m_oldBrandStrings);
        if (!settings.Init(oldDir, &m_app.m_oldStorage)) {
            throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0, page2::kInitFailed);
        }

        step = page2::kStepUnschedule;
        for (uint32_t destination = 0; destination < kCrvDestinationCount; ++destination) {
            settings.m_schedule[destination].frequency = 0;
            std::string message;
            // A manual schedule deletes the destination's task. A task that cannot be deleted
            // must not keep the rest of the old brand in place, so the result does not count.
            (void)settings.ScheduleSave(destination, /*prompt=*/nullptr, /*withTask=*/true,
                                        message);
        }
        if (!settings.DeleteAll()) {
            throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0, page2::kDeleteAllFailed);
        }
        Recorded(recording::RecordRegistryAfter(journal, registryBefore));
        Recorded(recording::RecordTasks(journal, "tasks-after"));

        // The point of no return: an undo from here on names these as lost.
        std::vector<std::string> lost;
        for (const page2::OldFolder& folder : page2::kOldFolders) {
            if (WbxFileExists(oldDir + "\\" + folder.name)) {
                lost.push_back(oldDir + "\\" + folder.name);
            }
        }
        if (!lost.empty()) {
            Recorded(recording::RecordNoReturn(journal, lost));
        }

        for (const page2::OldFolder& folder : page2::kOldFolders) {
            step = folder.stepLabel;
            const uint32_t error = WbxDeleteTree(oldDir + "\\" + folder.name,
                                                 /*continueOnError=*/false,
                                                 /*ignoreRemovalError=*/false);
            // A folder already gone (never made, or removed by an earlier run) is done.
            if (error != 0 && error != kErrorFileNotFound && error != kErrorPathNotFound) {
                throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, error,
                                 WbxGetSystemErrorText(error));
            }
        }
    } catch (const CrvRetCode& failure) {
        m_ui.MessageBox(page2::FailureMessage(step, failure, SupportAddress()), MB_OK);
        return RemoveResult::kFailed;
    }
    m_ui.MessageBox(page2::kRemoved, MB_OK);
    return RemoveResult::kRemoved;
}

UninstallResult CPage2Dlg::OnUninstall() {
    if (m_app.m_oldBrandDir.empty()) {
        m_ui.MessageBox(page2::MissingInformation(SupportAddress()), MB_OK);
        return UninstallResult::kMissingInformation;
    }
    if (IsSameBrand()) {
        m_ui.MessageBox(page2::kSameBrand, MB_OK);
        return UninstallResult::kSameBrand;
    }
    const std::string& oldDir = m_app.m_oldBrandDir;
    journal::ConversionJournal journal(m_app.m_newBrandDir);
    // The uninstaller removes what an undo would need; an undo afterwards names it.
    if (const uint32_t error = recording::RecordNoReturn(
            journal, {oldDir + " (the old brand's installation, removed by its uninstaller)"});
        error != 0) {
        m_ui.MessageBox(page2::UninstallNotStarted(0) + "\n\n" + WbxGetSystemErrorText(error),
                        MB_OK);
        return UninstallResult::kNotStarted;
    }
    const uintptr_t result = m_system.Shell().ShellExecute(
        "open", oldDir + "\\" + page2::kUninstaller, "", oldDir, SW_SHOWNORMAL);
    if (machine::ShellStarted(result)) {
        return UninstallResult::kStarted;
    }
    m_ui.MessageBox(page2::UninstallNotStarted(result), MB_OK);
    return UninstallResult::kNotStarted;
}

undo::UndoResult CPage2Dlg::OnUndoConversion() {
    undo::UndoResult result;
    if (m_ui.MessageBox(undo::UndoQuestion(m_app.m_newBrandDir), MB_YESNO | MB_ICONQUESTION) !=
        IDYES) {
        result.outcome = undo::UndoOutcome::kRefused;
        result.message = "not confirmed";
        return result;
    }
    // The run that shows this page holds the machine; the undo takes it for itself.
    m_app.m_machineLock.Release();
    result = undo::UndoConversion(m_app.m_newBrandDir, undo::UndoOptions{});
    m_ui.MessageBox(undo::UndoResultText(result), MB_OK);
    return result;
}

bool CPage2Dlg::ConfirmExit() {
    XMSGBOXPARAMS params;
    params.szCustomButtons = page2::kExitButtons;
    params.nButtonWidth = page2::kExitButtonWidth;
    switch (m_ui.CustomMessageBox(page2::kExitQuestion, MB_ICONQUESTION, params)) {
    case IDCUSTOM3: // Exit Anyway
        m_ui.MessageBox(page2::kScheduleReminder, MB_OK);
        return true;
    case IDCUSTOM1: // Yes
        return true;
    default: // No, or the box closed some other way
        return false;
    }
}

void CPage2Dlg::OnExit() {
    if (ConfirmExit()) {
        m_ui.EndPage(IDOK);
    }
}

void CPage2Dlg::OnClose() {
    if (ConfirmExit()) {
        m_ui.EndPage(IDCANCEL);
    }
}

void CPage2Dlg::OnCancel() {
    m_ui.EndPage(IDCANCEL);
}
