/*
 * Records every layout shown and answers from the queued answers in order; with none queued it
 * picks the default button, or an empty answer when there are no buttons.
 */
#include "ui/XMessageBoxScripted.h"

XMessageBoxAnswer XMessageBoxScripted::Show(void* owner, const XMessageBoxLayout& layout) {
    (void)owner;
    shown.push_back(layout);
    if (!answers.empty()) {
        XMessageBoxAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    if (layout.buttons.empty()) {
        return {};
    }
    // defaultIndex is used as given, with no check against the size of buttons.
    return {layout.buttons[layout.defaultIndex].id, false};
}
