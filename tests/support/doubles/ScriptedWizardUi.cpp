#include "support/doubles/ScriptedWizardUi.h"

namespace {

class ScriptedProgress : public WizardProgress {
public:
    ScriptedProgress(ScriptedWizardUi& ui, size_t index) : m_ui(ui), m_index(index) {}
    ~ScriptedProgress() override { Record().open = false; }
    void SetWindowSize(int textLines, int width) override {
        Record().textLines = textLines;
        Record().width = width;
    }
    void SetRange(int lower, int upper, int step) override {
        Record().lower = lower;
        Record().upper = upper;
        Record().step = step;
    }
    void SetPos(int position) override {
        Record().position = position;
        Record().positions.push_back(position);
    }
    void SetText(const std::string& text) override { Record().text = text; }
    void Redraw() override { ++Record().redraws; }
    bool PeekAndPump(bool cancelOnEscape) override {
        ++Record().pumps;
        if (cancelOnEscape) {
            ++Record().pumpsCancellingOnEscape;
        }
        if (m_ui.onPump) {
            m_ui.onPump(m_index);
        }
        return true;
    }

private:
    // By index: the records may move while the window is open.
    ScriptedWizardUi::ProgressRecord& Record() { return m_ui.progress[m_index]; }

    ScriptedWizardUi& m_ui;
    size_t m_index;
};

} // namespace

int ScriptedWizardUi::NextAnswer(int defaultAnswer) {
    if (answers.empty()) {
        return defaultAnswer;
    }
    int answer = answers.front();
    answers.pop_front();
    return answer;
}

int ScriptedWizardUi::MessageBox(const std::string& text, uint32_t style) {
    Message message;
    message.text = text;
    message.style = style;
    messages.push_back(message);
    if (onMessage) {
        onMessage(message);
    }
    std::vector<XMessageBoxButton> buttons = XMessageBoxStandardButtons(style, /*hasReport=*/false);
    return NextAnswer(buttons[XMessageBoxDefaultIndex(style, buttons.size())].id);
}

int ScriptedWizardUi::CustomMessageBox(const std::string& text, uint32_t style,
                                       const XMSGBOXPARAMS& params) {
    Message message;
    message.text = text;
    message.style = style;
    message.custom = true;
    message.customButtons = params.szCustomButtons;
    message.buttonWidth = params.nButtonWidth;
    messages.push_back(message);
    if (onMessage) {
        onMessage(message);
    }
    XMessageBoxLayout layout = XMessageBoxBuildLayout(text, "", style, &params);
    return NextAnswer(layout.buttons.empty() ? 0 : layout.buttons[layout.defaultIndex].id);
}

std::unique_ptr<WizardProgress>
ScriptedWizardUi::OpenProgress(const WizardProgressSettings& settings) {
    ProgressRecord record; // open, nothing shown yet
    record.title = settings.title;
    record.smooth = settings.smooth;
    record.cancel = settings.cancel;
    progress.push_back(record);
    return std::make_unique<ScriptedProgress>(*this, progress.size() - 1);
}

bool ScriptedWizardUi::BrowseForFolder(const std::string& prompt, const std::string& initialFolder,
                                       uint32_t flags, std::string& chosen) {
    browseRequests.push_back({prompt, initialFolder, flags});
    if (browseAnswers.empty()) {
        return false;
    }
    std::optional<std::string> answer = browseAnswers.front();
    browseAnswers.pop_front();
    if (!answer) {
        return false;
    }
    chosen = *answer;
    return true;
}
