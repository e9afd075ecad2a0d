#pragma once
// Page 2 of the wizard: once the new brand is verified, remove the old brand's settings and
// folders, run its uninstaller, and leave only after the user confirms. This class holds the
// page's logic; it reaches the screen only through Page2Ui (Page2Dialog is the Qt face), and
// works on the shared state the conversion left in the application object.

#include <cstdint>
#include <string>

#include "CorvaneStore/Common/Crv-RetCode.h"
#include "wizard/ConversionUndo.h"
#include "wizard/CorvaneBrandConverter.h"
#include "wizard/WizardUi.h"

// Every visible text of page 2, once.
namespace page2 {
inline constexpr const char* kTitle = "Corvane Brand Converter (Page 2 of 2)";
inline constexpr const char* kStep5 = "Step 5: Verify settings were copied correctly to new brand";
inline constexpr const char* kVerifyList = "1. Verify account settings by testing the connection.\n"
                                           "2. Verify that the pass phrase is correct.\n"
                                           "3. Verify folder settings\n"
                                           "4. Verify options are correct";
inline constexpr const char* kStep6 = "Step 6: Schedule backup using the new brand";
inline constexpr const char* kStep7 = "Step 7: Remove settings for the old brand";
inline constexpr const char* kRemoveHint =
    "Once you have verified that the settings for the new brand are correct, you should use the "
    "button to the left to remove the old settings. This will unschedule backups for the old "
    "brand and delete the old settings.";
inline constexpr const char* kRemoveButton = "Remove\nOld Settings";
inline constexpr const char* kStep8 = "Step 8: Uninstall the old brand";
inline constexpr const char* kUninstallHint =
    "Use the button on the right to uninstall the old brand.";
inline constexpr const char* kUninstallButton = "&Uninstall";
inline constexpr const char* kExitButton = "&Exit";

// The warning before removing: kRemoveWarningHead + the old brand's short name +
// kRemoveWarningTail.
inline constexpr const char* kRemoveWarningHead =
    "Warning: This will remove all settings and incremental backup cache for:\n    ";
inline constexpr const char* kRemoveWarningTail =
    "\nYou should make sure the new brand is working before proceeding.\n"
    "Once you proceed this action cannot be undone.\n\nAre you sure you want to continue?";
inline constexpr const char* kSameBrand =
    "The old brand and the new brand are the same.\nIt is NOT safe to remove the old settings.\n"
    "(It would probably delete the new settings because they are the same.)";
inline constexpr const char* kRemoved =
    "All of the old settings, log files, and incremental backup cache have been removed.\n"
    "You may now uninstall the old brand.";
inline constexpr const char* kExitQuestion =
    "It's very important that you followed all of the steps on this page.\n"
    "If the old brand and new brand are both backing up then it will cause you problems.\n\n"
    "Did you complete all the steps on this page?";
inline constexpr const char* kExitButtons = "Yes\nNo\nExit Anyway";
inline constexpr int kExitButtonWidth = 120;
inline constexpr const char* kScheduleReminder =
    "Please be sure to change the Schedule in the old brand to \"Manual\" before uninstalling it.";

// Step labels, the subject of "Failed to <label>".
inline constexpr const char* kStepRemove = "Remove old settings";
inline constexpr const char* kStepUnschedule =
    "Remove old settings [unschedule backup for old brand]";
inline constexpr const char* kInitFailed =
    "[failed to initialize settings container with old storage]";
inline constexpr const char* kDeleteAllFailed = "[failed to delete registry settings]";

// The old brand's folders that go, in the order they are deleted, each with its step label.
struct OldFolder {
    const char* name;
    const char* stepLabel;
};
inline constexpr OldFolder kOldFolders[] = {
    {"folder-cache", "Remove old settings [delete old incremental backup cache]"},
    {"folder-cache-local", "Remove old settings [delete old local incremental backup cache]"},
    {"Logs", "Remove old settings [delete old logs]"},
    {"Pass Phrase Requests", "Remove old settings [delete pass phrase recovery requests]"},
    {"Updater", "Remove old settings [delete software update cache]"},
};

inline constexpr const char* kUninstaller = "unins000.exe";

// Control ids of the page's template; Exit is IDOK.
inline constexpr int kIdcSupportLink = 1008;
inline constexpr int kIdcStep8Title = 1009;
inline constexpr int kIdcUninstall = 1010;
inline constexpr int kIdcRemoveOldSettings = 1011;
inline constexpr int kIdcStep5Title = 1012;
inline constexpr int kIdcStep6Title = 1013;
inline constexpr int kIdcStep7Title = 1014;

std::string RemoveWarning(const std::string& oldShortName);
// Said before the old brand's folders are deleted: after that an undo is no longer whole.
std::string PointOfNoReturn(const std::string& oldDir);
inline constexpr const char* kUndoButton = "Un&do the conversion";
// "Information about the old brand is missing.\nPlease contact <address> for assistance."
// Why the removal kept the old brand: what the check of the new brand found.
std::string NotVerified(const std::string& why);
std::string MissingInformation(const std::string& email);
// "The uninstall application could not be started (<value>).\n" + the control-panel advice.
std::string UninstallNotStarted(uintptr_t value);
// "Failed to <label>:\n\n<one-line code text>\n\nThe destination brand is not yet useable. ..."
std::string FailureMessage(const std::string& stepLabel, const CrvRetCode& code,
                           const std::string& email);
} // namespace page2

// What the page shows and how it ends, as the page logic needs it. The Qt dialog implements it;
// so do a console front end and the tests' script.
class Page2Ui {
public:
    virtual ~Page2Ui() = default;
    // The framework's plain message box (style picks buttons and icon). Returns the button id.
    virtual int MessageBox(const std::string& text, uint32_t style) = 0;
    // The message box with custom buttons. Returns the button id (23.. for the custom buttons),
    // 0 when the box could not be shown.
    virtual int CustomMessageBox(const std::string& text, uint32_t style,
                                 const XMSGBOXPARAMS& params) = 0;
    // Ends the page with IDOK or IDCANCEL; the call that runs the page then returns.
    virtual void EndPage(int result) = 0;
};

enum class RemoveResult {
    kDeclined,           // the warning was not answered Yes; nothing touched
    kMissingInformation, // no old brand folder; nothing touched
    kSameBrand,          // refused by the same-brand guard; nothing touched
    kFailed,             // a step failed and was reported; the steps before it stay done
    kRemoved,            // everything removed (or found already gone)
};

enum class UninstallResult {
    kMissingInformation,
    kSameBrand,
    kStarted,    // the uninstaller runs on its own; the page does not wait for it
    kNotStarted, // the shell refused; the control-panel advice was shown
};

class CPage2Dlg {
public:
    CPage2Dlg(CCorvaneBrandConverterApp& app, Page2Ui& ui, WizardSystem& system);

    // Warning: unschedules the old brand's backups and deletes its registry settings and its
    // cache, log, pass-phrase-request and update folders once the user agrees. Can be run again;
    // what is already gone counts as done.
    RemoveResult OnRemoveOldSettings();
    // Starts the old brand's uninstaller and returns without waiting for it.
    UninstallResult OnUninstall();
    // Asks, then undoes the conversion into the new brand (as crv-convert --undo does) and shows
    // the outcome. Warning: puts the machine back as it was before the conversion.
    undo::UndoResult OnUndoConversion();
    // Asks whether every step was followed. True: the wizard may end.
    bool ConfirmExit();
    // The Exit button: ends the page with IDOK once the user confirms.
    void OnExit();
    // The window's close box: ends the page with IDCANCEL once the user confirms.
    void OnClose();
    // The dialog's cancel command (Escape): ends the page at once, without the question.
    void OnCancel();

    // The address the page's messages and its link name.
    std::string SupportAddress() const { return SupportEmail(m_system); }

    // Where the last removal kept the old brand's registry settings (empty: nothing kept yet).
    const std::string& ExportedSettings() const { return m_exportedSettings; }

private:
    // True when any of the keys that place a brand's settings names the same place in both
    // tables (as the registry and the file system compare names, without regard to case): then
    // removing the old brand would remove the new one.
    bool IsSameBrand() const;

    CCorvaneBrandConverterApp& m_app;
    Page2Ui& m_ui;
    WizardSystem& m_system;
    std::string m_exportedSettings;
};
