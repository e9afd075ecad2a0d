#include "wizard/ScriptedWizardUi.h"

namespace {

class ScriptedProgress : public WizardProgress {
public:
    ScriptedProgress(std::vector<ScriptedWizardUi::ProgressRecord>& records, size_t index)
        : m_records(records), m_index(index) {}
    ~ScriptedProgress() override { m_records[m_index].open = false; }
    void SetRange(int lower, int upper, int step) override {
        (void)step;
        m_records[m_index].lower = lower;
        m_records[m_index].upper = upper;
    }
    void SetPos(int position) override { m_records[m_index].position = position; }
    void SetText(const std::string& text) override { m_records[m_index].text = text; }
    bool PeekAndPump() override { return true; }

private:
    std::vector<ScriptedWizardUi::ProgressRecord>& m_records;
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
    XMessageBoxLayout layout = XMessageBoxBuildLayout(text, "", style, &params);
    return NextAnswer(layout.buttons.empty() ? 0 : layout.buttons[layout.defaultIndex].id);
}

std::unique_ptr<WizardProgress> ScriptedWizardUi::OpenProgress(const std::string& title) {
    ProgressRecord record;
    record.title = title; // open, nothing shown yet
    progress.push_back(record);
    return std::make_unique<ScriptedProgress>(progress, progress.size() - 1);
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
