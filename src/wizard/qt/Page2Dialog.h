#pragma once
// The Qt face of page 2: its dialog template laid out in dialog units, and Page2Ui on top of it
// for the page logic in CPage2Dlg. Widgets go by their role (removeOldSettingsButton, ...) and
// keep their template id in the property "controlId".

#include <QDialog>
#include <memory>

#include "wizard/Page2Dlg.h"

class CHyperlink;

class Page2Dialog : public QDialog, public Page2Ui {
    Q_OBJECT
public:
    Page2Dialog(CCorvaneBrandConverterApp& app, WizardSystem& system, QWidget* parent = nullptr);
    ~Page2Dialog() override;

    CPage2Dlg& Logic() { return *m_logic; }

    // Page2Ui
    int MessageBox(const std::string& text, uint32_t style) override;
    int CustomMessageBox(const std::string& text, uint32_t style,
                         const XMSGBOXPARAMS& params) override;
    void EndPage(int result) override;

public slots:
    // The dialog's cancel command (Escape): the page ends without asking.
    void reject() override;

protected:
    // The close box asks first; the page stays unless the user confirms.
    void closeEvent(QCloseEvent* event) override;

private:
    void Build();

    CCorvaneBrandConverterApp& m_app;
    WizardSystem& m_system;
    std::unique_ptr<CPage2Dlg> m_logic;
    CHyperlink* m_link = nullptr;
};
