#include "wizard/ConsolePage2Ui.h"

int ConsolePage2Ui::MessageBox(const std::string& text, uint32_t style) {
    return AppMessageBox(text, style);
}

int ConsolePage2Ui::CustomMessageBox(const std::string& text, uint32_t style,
                                     const XMSGBOXPARAMS& params) {
    return XMessageBoxApp(text, style, 0, &params);
}
