/*
 * Page 1 of the wizard: fills the two location edits with defaults, lets the user browse for
 * either folder and, on Convert, validates both. After validation it either offers to finish a
 * begun removal of the old brand's settings or runs the conversion. Validation empties the
 * application's shared state and writes the two brand folders into it, so what runs next reads the
 * locations from there.
 */
#include "wizard/CorvaneBrandConverterDlg.h"

#include "platform/WbxAutoComplete.h"
#include "wizard/RemovalMarker.h"

namespace {

std::string Fold(const std::string& text) {
    return UiFoldCase(text);
}

} // namespace

std::string page1::SupportLine(const std::string& email) {
    return "Please contact " + email + " with any questions.";
}

std::string SupportEmail(WizardSystem& system) {
    // An empty or missing SupportEmail entry falls back to the default address.
    std::string email = system.Profile().GetString("Settings", "SupportEmail", "");
    return email.empty() ? kDefaultSupportEmail : email;
}

// Only one backslash goes: "C:\\Brand\\\\" becomes "C:\\Brand\\", and a bare "C:\\" becomes "C:".
std::string StripOneTrailingBackslash(const std::string& path) {
    if (!path.empty() && path.back() == '\\') {
        return path.substr(0, path.size() - 1);
    }
    return path;
}

CCorvaneBrandConverterDlg::CCorvaneBrandConverterDlg(CCorvaneBrandConverterApp& app, WizardUi& ui,
                                                     WizardSystem& system)
    : m_app(app), m_ui(ui), m_system(system) {}

bool CCorvaneBrandConverterDlg::OnInitDialog() {
    // Falls back to a fixed folder when the system reports no program files folder.
    m_programFiles = m_system.ProgramFilesFolder();
    if (m_programFiles.empty()) {
        m_programFiles = page1::kFallbackProgramFiles;
    }
    m_strOldLocation = m_programFiles + "\\" + page1::kOldBrandFolder;
    m_strNewLocation = m_programFiles;
    m_ui.SetOldLocationText(m_strOldLocation);
    m_ui.SetNewLocationText(m_strNewLocation);
    // Where the shell cannot complete names the edits stay plain; nothing to report.
    WbxSHAutoComplete(m_ui.OldLocationEditWindow(), kPage1AutoCompleteFlags);
    WbxSHAutoComplete(m_ui.NewLocationEditWindow(), kPage1AutoCompleteFlags);
    m_ui.FocusNewLocation();
    return false;
}

bool CCorvaneBrandConverterDlg::Browse(const char* prompt, Brand brand) {
    const bool oldBrand = brand == Brand::kOld;
    std::string& field = oldBrand ? m_strOldLocation : m_strNewLocation;
    // Taken from the edit first, so the browser starts at what the user typed; on cancel the field
    // keeps that text.
    field = oldBrand ? m_ui.OldLocationText() : m_ui.NewLocationText();
    std::string chosen;
    if (!m_ui.BrowseForFolder(prompt, field, kPage1BrowseFlags, chosen)) {
        return false;
    }
    field = chosen;
    if (oldBrand) {
        m_ui.SetOldLocationText(field);
    } else {
        m_ui.SetNewLocationText(field);
    }
    return true;
}

void CCorvaneBrandConverterDlg::OnBrowseOldBrand() {
    Browse(page1::kBrowseOldPrompt, Brand::kOld);
}

void CCorvaneBrandConverterDlg::OnBrowseNewBrand() {
    Browse(page1::kBrowseNewPrompt, Brand::kNew);
}

void CCorvaneBrandConverterDlg::OnAbout() {
    m_ui.ShowAbout();
}

bool CCorvaneBrandConverterDlg::Reject(const char* message) {
    m_ui.MessageBox(message, MB_OK);
    return false;
}

ConvertResult CCorvaneBrandConverterDlg::OnConvert() {
    // kRejected only for invalid locations; any outcome past validation is kConverted, with the
    // detail kept in m_lastOutcome.
    if (!ValidateLocations()) {
        return ConvertResult::kRejected;
    }
    // A begun removal of the old settings takes precedence over starting a new conversion.
    m_lastOutcome = OldSettingsRemovalBegun(m_app.m_oldBrandDir)
                        ? OfferToFinishRemoval()
                        : RunConversion(m_app, m_ui, m_system);
    return ConvertResult::kConverted;
}

ConversionOutcome CCorvaneBrandConverterDlg::OfferToFinishRemoval() {
    if (m_ui.MessageBox(removal::FinishRemovalQuestion(m_app.m_oldBrandDir),
                        MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return ConversionOutcome::kStopped;
    }
    const ConversionOutcome prepared = PrepareInterruptedRemoval(m_app, m_ui, m_system);
    // Page 2 runs only after a complete preparation; the machine lock is released once it returns,
    // whatever the preparation's outcome.
    if (prepared == ConversionOutcome::kCompleted) {
        m_ui.HidePage();
        m_ui.RunPage2();
    }
    m_app.m_machineLock.Release();
    return prepared;
}

bool CCorvaneBrandConverterDlg::ValidateLocations() {
    m_strOldLocation = m_ui.OldLocationText();
    m_strNewLocation = m_ui.NewLocationText();

    // Emptied before the new locations are written, so a rejection leaves only this attempt's
    // folders and no tables or open keys.
    m_app.ResetSharedState();
    m_app.m_oldBrandDir = StripOneTrailingBackslash(m_strOldLocation);
    m_app.m_newBrandDir = StripOneTrailingBackslash(m_strNewLocation);
    const std::string& oldDir = m_app.m_oldBrandDir;
    const std::string& newDir = m_app.m_newBrandDir;
    const std::string resource = std::string("\\") + kCrvBrandResourceFile;

    if (oldDir.empty() || !m_system.PathExists(oldDir)) {
        return Reject(page1::kOldMissing);
    }
    if (!m_system.PathExists(oldDir + resource)) {
        return Reject(page1::kOldNotInstalled);
    }
    if (newDir.empty() || !m_system.PathExists(newDir)) {
        return Reject(page1::kNewMissing);
    }
    if (!m_system.PathExists(newDir + resource)) {
        return Reject(page1::kNewNotInstalled);
    }
    // One folder under two spellings (a share, a drive mapping, a link) is still one folder.
    if (Fold(oldDir) == Fold(newDir) || m_system.IsSameFolder(oldDir, newDir)) {
        return Reject(page1::kSameLocation);
    }
    return true;
}
