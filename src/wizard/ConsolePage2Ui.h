#pragma once
// The console face of page 2: its boxes go to the console presenter installed for the message
// box (printed, answered by --yes, asked on a terminal or refused), and the page has no window
// to end.

#include "wizard/Page2Dlg.h"

class ConsolePage2Ui : public Page2Ui {
public:
    int MessageBox(const std::string& text, uint32_t style) override;
    int CustomMessageBox(const std::string& text, uint32_t style,
                         const XMSGBOXPARAMS& params) override;
    void EndPage(int /*result*/) override {}
};
