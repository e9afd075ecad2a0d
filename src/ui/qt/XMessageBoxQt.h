#pragma once
// Shows message boxes as Qt dialogs. Each button carries its id in the property "buttonId" and
// the object name "button<id>"; the message label is "message", the check box "remember".

#include "ui/XMessageBox.h"

class QDialog;
class QWidget;

class XMessageBoxQt : public XMessageBoxPresenter {
public:
    XMessageBoxAnswer Show(void* owner, const XMessageBoxLayout& layout) override;
    void Beep(uint32_t iconBits) override;

    // Builds the dialog without running it; the caller owns it. Exposed for the screenshots.
    static QDialog* Build(QWidget* owner, const XMessageBoxLayout& layout);
};
