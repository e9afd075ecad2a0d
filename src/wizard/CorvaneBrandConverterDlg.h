#pragma once
// Page 1 of the wizard: the two brand locations and the Convert button. This class holds the
// page's logic; it reaches the screen only through WizardUi (Page1Dialog is the Qt face).

#include <cstdint>
#include <string>

#include "platform/WbxBrowse.h"
#include "wizard/ConversionRun.h"
#include "wizard/CorvaneBrandConverter.h"
#include "wizard/WizardUi.h"

// Every visible text of page 1, once.
namespace page1 {
inline constexpr const char* kTitle = "Corvane Brand Converter (Page 1 of 2)";
inline constexpr const char* kStep1 = "Step 1: Install the new brand of Corvane Backup";
inline constexpr const char* kStep2 = "Step 2: Exit all Corvane applications (File menu, Exit...)";
inline constexpr const char* kStep3 = "Step 3: Select location of Corvane Backup for old brand";
inline constexpr const char* kStep4 = "Step 4: Select location of Corvane Backup for new brand";
inline constexpr const char* kOldHint =
    "This is the location of the brand that you want to convert from.\n"
    "For example: C:\\Program Files\\Corvane Backup";
inline constexpr const char* kNewHint =
    "This is the location of the brand that you want to convert to.\n"
    "For example: C:\\Program Files\\My Brand Backup";
inline constexpr const char* kWarning = "WARNING: Only the main settings profile is converted. "
                                        "Manually export secondary profiles before continuing.";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kConvert = "&Convert >";
inline constexpr const char* kBrowse = "...";
inline constexpr const char* kAboutEntry = "&About Corvane Brand Converter...";
inline constexpr const char* kBrowseOldPrompt =
    "Select location that contains the installation of Corvane Backup for the old brand...";
inline constexpr const char* kBrowseNewPrompt =
    "Select location that contains the installation of Corvane Backup for the new brand...";

inline constexpr const char* kOldMissing = "The location of the old brand of Corvane Backup does "
                                           "not exist.\nPlease select a valid location and try "
                                           "again.";
inline constexpr const char* kOldNotInstalled =
    "The location of the old brand exists but does not contain an installation of Corvane "
    "Backup.\nYou should select the directory containing the Corvane Backup executable files "
    "for the old brand.\nPlease select a valid location and try again.";
inline constexpr const char* kNewMissing =
    "The location of the new brand of Corvane Backup does not exist.\nYou must install the new "
    "brand before using this wizard.\nPlease select a valid location and try again.";
inline constexpr const char* kNewNotInstalled =
    "The location of the destination brand exists but does not contain a branded installation "
    "of Corvane Backup.\nYou should select the directory containing the Corvane Backup "
    "executable files for the new brand.\nPlease select a valid location and try again.";
inline constexpr const char* kSameLocation =
    "The old brand and new brand locations must be different.";

// Control ids of the page's template; the Convert and Cancel buttons are IDOK and IDCANCEL.
inline constexpr int kIdcStep1Title = 1000;
inline constexpr int kIdcStep2Title = 1001;
inline constexpr int kIdcStep3Title = 1002;
inline constexpr int kIdcOldLocation = 1003;
inline constexpr int kIdcBrowseOld = 1004;
inline constexpr int kIdcStep4Title = 1005;
inline constexpr int kIdcNewLocation = 1006;
inline constexpr int kIdcBrowseNew = 1007;
inline constexpr int kIdcSupportLink = 1008;

inline constexpr const char* kFallbackProgramFiles = "C:\\Program Files";
inline constexpr const char* kOldBrandFolder = "Corvane Backup";

// The support line: "Please contact <address> with any questions."
std::string SupportLine(const std::string& email);
} // namespace page1

// Removes one trailing backslash, if there is one.
std::string StripOneTrailingBackslash(const std::string& path);

// The folder picker of the browse buttons: file-system folders only, no network below the
// domain, an edit box, the new dialog style, no new-folder button.
inline constexpr uint32_t kPage1BrowseFlags =
    kWbxBrowseReturnOnlyFsDirs | kWbxBrowseDontGoBelowDomain | kWbxBrowseEditBox |
    kWbxBrowseNewDialogStyle | kWbxBrowseNoNewFolderButton;
static_assert(kPage1BrowseFlags == 0x253);
// Completion in the location edits: folders, suggested and appended as the user types.
inline constexpr uint32_t kPage1AutoCompleteFlags = 0x50000020;

// What OnConvert did.
enum class ConvertResult {
    kRejected,  // a validation message was shown; nothing changed
    kConverted, // the conversion run took over; see conversionOutcome
};

class CCorvaneBrandConverterDlg {
public:
    CCorvaneBrandConverterDlg(CCorvaneBrandConverterApp& app, WizardUi& ui, WizardSystem& system);

    // Fills the fields with the proposed locations and puts the focus on the new location.
    // Returns false: the focus has been set.
    bool OnInitDialog();
    void OnBrowseOldBrand();
    void OnBrowseNewBrand();
    // Validates the two locations and, when they pass, runs the conversion.
    ConvertResult OnConvert();
    // OnConvert's validation alone: reads the fields into the application's locations and shows
    // the first rejection. True when both locations pass.
    bool ValidateLocations();
    // The About entry of the window's menu.
    void OnAbout();

    const std::string& ProgramFilesFolder() const { return m_programFiles; }
    const std::string& OldLocation() const { return m_strOldLocation; }
    const std::string& NewLocation() const { return m_strNewLocation; }
    ConversionOutcome LastConversionOutcome() const { return m_lastOutcome; }

private:
    // Which brand's location a browse button fills.
    enum class Brand { kOld, kNew };
    bool Browse(const char* prompt, Brand brand);
    bool Reject(const char* message);
    // A brand whose settings removal an earlier run began is not converted again: page 1 offers
    // to finish the removal on page 2 instead.
    ConversionOutcome OfferToFinishRemoval();

    CCorvaneBrandConverterApp& m_app;
    WizardUi& m_ui;
    WizardSystem& m_system;
    std::string m_programFiles;
    std::string m_strOldLocation;
    std::string m_strNewLocation;
    ConversionOutcome m_lastOutcome = ConversionOutcome::kStopped;
};
