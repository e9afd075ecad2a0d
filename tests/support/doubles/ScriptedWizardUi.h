#pragma once
// A WizardUi that plays a script: field texts set by the test, answers queued in advance, and a
// record of every message, progress window and browse request the page made.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wizard/WizardUi.h"

class ScriptedWizardUi : public WizardUi {
public:
    struct Message {
        std::string text;
        uint32_t style = 0;
        bool custom = false;
        std::string customButtons; // "\n"-separated labels of a custom box
        int buttonWidth = 0;
    };
    struct ProgressRecord {
        std::string title;
        bool smooth = false;
        bool cancel = true;
        std::string text;
        int textLines = 0, width = 0; // 0: never laid out
        int lower = 0, upper = 0, step = 0, position = 0;
        std::vector<int> positions; // every position set, in order
        int pumps = 0;              // PeekAndPump calls
        int pumpsCancellingOnEscape = 0;
        int redraws = 0;
        bool open = true;
    };

    std::string oldLocation;
    std::string newLocation;
    bool newLocationFocused = false;
    bool pageEnabled = true;
    bool pageHidden = false;
    bool waitCursor = false;
    int aboutShown = 0;
    std::vector<Message> messages;
    // Called with every box as it is shown, before it is answered.
    std::function<void(const Message&)> onMessage;
    std::deque<int> answers; // button ids for boxes; a box with none left answers its default
    // Browse answers: a folder confirms, nullopt cancels. None left: cancel.
    std::deque<std::optional<std::string>> browseAnswers;
    struct BrowseRequest {
        std::string prompt, initialFolder;
        uint32_t flags = 0;
    };
    std::vector<BrowseRequest> browseRequests;
    std::vector<ProgressRecord> progress;
    // Called on every PeekAndPump of an open progress window (index into progress), for tests
    // that act while a copy runs.
    std::function<void(size_t)> onPump;

    std::string OldLocationText() override { return oldLocation; }
    std::string NewLocationText() override { return newLocation; }
    void SetOldLocationText(const std::string& text) override { oldLocation = text; }
    void SetNewLocationText(const std::string& text) override { newLocation = text; }
    void FocusNewLocation() override { newLocationFocused = true; }
    // The fields themselves stand for the edit windows.
    void* OldLocationEditWindow() override { return &oldLocation; }
    void* NewLocationEditWindow() override { return &newLocation; }
    int MessageBox(const std::string& text, uint32_t style) override;
    int CustomMessageBox(const std::string& text, uint32_t style,
                         const XMSGBOXPARAMS& params) override;
    std::unique_ptr<WizardProgress> OpenProgress(const WizardProgressSettings& settings) override;
    void SetWaitCursor(bool on) override { waitCursor = on; }
    void EnablePage(bool enabled) override { pageEnabled = enabled; }
    void HidePage() override { pageHidden = true; }
    bool BrowseForFolder(const std::string& prompt, const std::string& initialFolder,
                         uint32_t flags, std::string& chosen) override;
    void ShowAbout() override { ++aboutShown; }
    // Counts the runs and plays onPage2, when set, as page 2's user.
    void RunPage2() override {
        ++page2Runs;
        if (onPage2) {
            onPage2();
        }
    }
    int page2Runs = 0;
    std::function<void()> onPage2;

private:
    int NextAnswer(int defaultAnswer);
};
