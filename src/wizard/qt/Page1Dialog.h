#pragma once
// The Qt face of page 1: the dialog template laid out in dialog units, and WizardUi on top of
// it for the page logic in CCorvaneBrandConverterDlg. Widgets go by their role
// (oldLocationEdit, convertButton, ...) and keep their template id in the property "controlId".

#include <QDialog>
#include <memory>

#include "wizard/CorvaneBrandConverterDlg.h"
#include "wizard/WizardUi.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class CHyperlink;

class Page1Dialog : public QDialog, public WizardUi {
    Q_OBJECT
public:
    Page1Dialog(CCorvaneBrandConverterApp& app, WizardSystem& system, QWidget* parent = nullptr);
    ~Page1Dialog() override;

    CCorvaneBrandConverterDlg& Logic() { return *m_logic; }
    QLineEdit* OldLocationEdit() const { return m_oldEdit; }
    QLineEdit* NewLocationEdit() const { return m_newEdit; }

    // WizardUi
    std::string OldLocationText() override;
    std::string NewLocationText() override;
    void SetOldLocationText(const std::string& text) override;
    void SetNewLocationText(const std::string& text) override;
    void FocusNewLocation() override;
    void* OldLocationEditWindow() override;
    void* NewLocationEditWindow() override;
    int MessageBox(const std::string& text, uint32_t style) override;
    int CustomMessageBox(const std::string& text, uint32_t style,
                         const XMSGBOXPARAMS& params) override;
    std::unique_ptr<WizardProgress> OpenProgress(const WizardProgressSettings& settings) override;
    void SetWaitCursor(bool on) override;
    void EnablePage(bool enabled) override;
    void HidePage() override;
    bool BrowseForFolder(const std::string& prompt, const std::string& initialFolder,
                         uint32_t flags, std::string& chosen) override;
    void ShowAbout() override;
    void RunPage2() override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void OnConvertClicked();

private:
    void Build();

    CCorvaneBrandConverterApp& m_app;
    WizardSystem& m_system;
    std::unique_ptr<CCorvaneBrandConverterDlg> m_logic;
    QLineEdit* m_oldEdit = nullptr;
    QLineEdit* m_newEdit = nullptr;
    CHyperlink* m_link = nullptr;
    QAction* m_aboutAction = nullptr;
    bool m_waitCursor = false;
    bool m_initialised = false;
};
