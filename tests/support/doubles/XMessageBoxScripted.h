#pragma once
// A presenter that answers from a script and records what it was asked to show.

#include <deque>
#include <vector>

#include "ui/XMessageBox.h"

class XMessageBoxScripted : public XMessageBoxPresenter {
public:
    // Answers given in order; when none is left the box ends with its default button. An answer
    // of IDHELPBUTTON presses Help (the box stays and takes the next answer); one marked
    // timedOut lets the timeout end the box.
    std::deque<XMessageBoxAnswer> answers;
    std::vector<XMessageBoxLayout> shown;
    std::vector<uint32_t> beeps;

    XMessageBoxAnswer Show(void* owner, const XMessageBoxLayout& layout) override;
    void Beep(uint32_t iconBits) override { beeps.push_back(iconBits); }
};
