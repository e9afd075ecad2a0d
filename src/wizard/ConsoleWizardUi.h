#pragma once
// The console face of the wizard's pages: the location fields come from arguments, boxes go to
// the console presenter (printed, answered by --yes, asked on a terminal or refused), and the
// progress window becomes one line on a terminal or plain "progress:" lines elsewhere.

#include <cstdint>
#include <functional>
#include <string>

#include "ui/ConsoleIo.h"
#include "ui/XMessageBoxConsole.h"
#include "wizard/WizardUi.h"

// A progress window as console lines. On a terminal one line is redrawn in place, at most ten
// times a second: percentage, the step, the bytes done of the total, bytes per second and time
// left once known, and the folder being copied; cut to the terminal's width so that it never
// wraps (the folder loses its start first). Elsewhere a line "progress: NN% <step>" is written
// when the percentage changes, at most once a second.
class ConsoleProgress : public WizardProgress {
public:
    using Clock = std::function<uint64_t()>; // milliseconds, rising
    ConsoleProgress(ConsoleIo& io, std::string title, Clock clock);
    ~ConsoleProgress() override;

    void SetWindowSize(int textLines, int width) override {
        (void)textLines;
        (void)width;
    }
    void SetRange(int lower, int upper, int step) override;
    void SetPos(int position) override;
    void SetText(const std::string& text) override;
    void Redraw() override { Show(/*force=*/true); }
    // Nothing to pump and no Escape key on a console.
    bool PeekAndPump(bool cancelOnEscape) override {
        (void)cancelOnEscape;
        return true;
    }
    void SetBytes(uint64_t done, uint64_t total) override;
    void SetFolder(const std::string& folder) override { m_folder = folder; }

private:
    int Percent() const;
    void Show(bool force);

    ConsoleIo& m_io;
    std::string m_title;
    std::string m_text;
    std::string m_folder;
    Clock m_clock;
    bool m_terminal;
    int m_lower = 0, m_upper = 100, m_pos = 0;
    uint64_t m_bytesDone = 0, m_bytesTotal = 0;
    uint64_t m_start = 0;
    uint64_t m_lastShown = 0;
    int m_lastPercent = -1;
    bool m_anyShown = false;
    size_t m_lineWidth = 0; // columns of the line last drawn
    std::string m_lastLine;
};

class ConsoleWizardUi : public WizardUi {
public:
    ConsoleWizardUi(ConsoleIo& io, std::string oldLocation, std::string newLocation);

    // What page 2 does in this front end (the console runs its handlers as asked, no dialog).
    std::function<void()> onPage2;

    std::string OldLocationText() override { return m_oldLocation; }
    std::string NewLocationText() override { return m_newLocation; }
    void SetOldLocationText(const std::string& text) override { m_oldLocation = text; }
    void SetNewLocationText(const std::string& text) override { m_newLocation = text; }
    void FocusNewLocation() override {}
    void* OldLocationEditWindow() override { return nullptr; }
    void* NewLocationEditWindow() override { return nullptr; }
    int MessageBox(const std::string& text, uint32_t style) override;
    int CustomMessageBox(const std::string& text, uint32_t style,
                         const XMSGBOXPARAMS& params) override;
    std::unique_ptr<WizardProgress> OpenProgress(const WizardProgressSettings& settings) override;
    void SetWaitCursor(bool on) override { (void)on; }
    void EnablePage(bool enabled) override { (void)enabled; }
    void HidePage() override {}
    // No folder picker on a console: the locations are arguments.
    bool BrowseForFolder(const std::string& prompt, const std::string& initialFolder,
                         uint32_t flags, std::string& chosen) override;
    void ShowAbout() override;
    void RunPage2() override;

private:
    ConsoleIo& m_io;
    std::string m_oldLocation;
    std::string m_newLocation;
};
