#pragma once
// The seams between the wizard's page logic and the world: WizardUi is what a page shows and
// asks (Qt dialogs, a console, or a script in tests); WizardSystem is what the pages need of the
// machine (paths, the Program Files folder, the shell, the profile, remembered answers).
// The folder picker and auto-completion are the platform's (WbxBrowseForFolder,
// WbxSHAutoComplete), answered by whichever front end installed itself there.

#include <cstdint>
#include <memory>
#include <string>

#include "ui/UiServices.h"
#include "ui/XMessageBox.h"

// How a progress window is made: what CProgressWnd takes before and at its creation.
struct WizardProgressSettings {
    std::string title;
    bool smooth = false; // a continuous bar instead of blocks
    bool cancel = true;  // a Cancel button, and cancelling possible
};

// A progress window as a page drives it during a long copy.
class WizardProgress {
public:
    virtual ~WizardProgress() = default;
    // Lays the window out for this many text lines and this width in pixels.
    virtual void SetWindowSize(int textLines, int width) = 0;
    virtual void SetRange(int lower, int upper, int step) = 0;
    virtual void SetPos(int position) = 0;
    virtual void SetText(const std::string& text) = 0;
    // Paints the window at once, before the work starts pumping.
    virtual void Redraw() = 0;
    // Keeps the window responsive; Escape cancels only with cancelOnEscape. False once the
    // user cancelled.
    virtual bool PeekAndPump(bool cancelOnEscape) = 0;
    // The byte counts behind the position, for a face that shows a rate or the time left.
    virtual void SetBytes(uint64_t done, uint64_t total) {
        (void)done;
        (void)total;
    }
    // The folder being copied, for a face that names it.
    virtual void SetFolder(const std::string& folder) { (void)folder; }
};

class WizardUi {
public:
    virtual ~WizardUi() = default;
    // The texts of the two location fields, as the user left them (data exchange).
    virtual std::string OldLocationText() = 0;
    virtual std::string NewLocationText() = 0;
    virtual void SetOldLocationText(const std::string& text) = 0;
    virtual void SetNewLocationText(const std::string& text) = 0;
    virtual void FocusNewLocation() = 0;
    // The two location edit boxes as window handles for the shell (auto-completion).
    virtual void* OldLocationEditWindow() = 0;
    virtual void* NewLocationEditWindow() = 0;
    // The framework's plain message box (style picks buttons and icon). Returns the button id.
    virtual int MessageBox(const std::string& text, uint32_t style) = 0;
    // The message box with custom buttons. Returns the button id.
    virtual int CustomMessageBox(const std::string& text, uint32_t style,
                                 const XMSGBOXPARAMS& params) = 0;
    // A progress window, shown at once; it closes (and keeps its position) when the returned
    // object is destroyed. Its owner is the page.
    virtual std::unique_ptr<WizardProgress>
    OpenProgress(const WizardProgressSettings& settings) = 0;
    virtual void SetWaitCursor(bool on) = 0;
    virtual void EnablePage(bool enabled) = 0;
    virtual void HidePage() = 0;
    // Folder chooser with the shell's browse flags (BIF_*). True and chosen set (a Windows
    // path) when the user confirmed a folder.
    virtual bool BrowseForFolder(const std::string& prompt, const std::string& initialFolder,
                                 uint32_t flags, std::string& chosen) = 0;
    virtual void ShowAbout() = 0;
    // Makes page 2 the application's main window and runs it modally; returns when it ends.
    virtual void RunPage2() = 0;
};

class WizardSystem {
public:
    virtual ~WizardSystem() = default;
    // True when a file or folder exists at the Windows path.
    virtual bool PathExists(const std::string& windowsPath) = 0;
    // True when both paths name one existing folder, by identity rather than spelling.
    virtual bool IsSameFolder(const std::string& a, const std::string& b) = 0;
    // The Program Files folder of the machine; empty when it cannot be found.
    virtual std::string ProgramFilesFolder() = 0;
    virtual ShellStarter& Shell() = 0;
    virtual ProfileStore& Profile() = 0;
    // Where remembered answers of the message box live; null when nowhere.
    virtual XMessageBoxAnswerStore* Answers() = 0;
};

// The support address shown on the pages; kept in the application profile, section
// "Settings", value "SupportEmail".
inline constexpr const char* kDefaultSupportEmail = "help@corvane.com";
std::string SupportEmail(WizardSystem& system);
