/*
 * Plays scripted answers against one box. Each Show is recorded. A Help answer runs the box's help
 * callback and is used up without closing the box. A timed-out answer returns the timeout answer,
 * and an empty script chooses the default button.
 */
#include "support/doubles/XMessageBoxScripted.h"

XMessageBoxAnswer XMessageBoxScripted::Show(void* owner, const XMessageBoxLayout& layout) {
    (void)owner;
    shown.push_back(layout);
    while (!answers.empty()) {
        XMessageBoxAnswer answer = answers.front();
        answers.pop_front();
        if (answer.timedOut) {
            return XMessageBoxTimeoutAnswer(layout);
        }
        if (answer.buttonId == IDHELPBUTTON) {
            if (layout.onHelp) {
                layout.onHelp();
            }
            continue;
        }
        return answer;
    }
    if (layout.buttons.empty()) {
        return {};
    }
    return {layout.buttons[layout.defaultIndex].id, false};
}
