#include "support/doubles/Page2ScriptedUi.h"

int ScriptedPage2Ui::NextAnswer(int defaultAnswer) {
    if (answers.empty()) {
        return defaultAnswer;
    }
    int answer = answers.front();
    answers.pop_front();
    return answer;
}

int ScriptedPage2Ui::MessageBox(const std::string& text, uint32_t style) {
    messages.push_back({text, style, /*custom=*/false, "", 0});
    std::vector<XMessageBoxButton> buttons = XMessageBoxStandardButtons(style, /*hasReport=*/false);
    return NextAnswer(buttons[XMessageBoxDefaultIndex(style, buttons.size())].id);
}

int ScriptedPage2Ui::CustomMessageBox(const std::string& text, uint32_t style,
                                      const XMSGBOXPARAMS& params) {
    messages.push_back({text, style, /*custom=*/true, params.szCustomButtons, params.nButtonWidth});
    XMessageBoxLayout layout = XMessageBoxBuildLayout(text, "", style, &params);
    return NextAnswer(layout.buttons.empty() ? 0 : layout.buttons[layout.defaultIndex].id);
}
