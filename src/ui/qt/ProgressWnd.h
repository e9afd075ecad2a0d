#pragma once
// A small top-level window with a text, a progress bar and an optional Cancel button, driven
// from code that runs a long operation on the user-interface thread and pumps events between
// steps. Children: the text "text" (id 11), the bar "bar" (id 12), the button "cancel" (id 10).

#include <QWidget>

#include "ui/ProgressModel.h"
#include "ui/UiFormat.h"

// Child ids of the window.
inline constexpr int kIdcProgressCancel = 10;
inline constexpr int kIdcProgressText = 11;
inline constexpr int kIdcProgressBar = 12;

class QLabel;
class QProgressBar;
class QPushButton;

class CProgressWnd : public QWidget {
    Q_OBJECT
public:
    // profile: where the window position is kept (section "Settings", X and Y); may be null.
    explicit CProgressWnd(ProfileStore* profile = nullptr);
    ~CProgressWnd() override;

    // Creates, lays out, places and shows the window. parent: disabled while modal, and the
    // window is centred over it when no stored position applies. True on success.
    bool Create(QWidget* parent, const std::string& title, bool smooth = false);
    // Creates the window as Create does, then disables the parent until the window is
    // destroyed or cancelled. Always a pop-up: a child of a disabled window could not be used.
    bool GoModal(QWidget* parent, const std::string& title, bool smooth = false);
    // Before Create: a bordered child inside the parent instead of a captioned pop-up. A child
    // is centred in its parent and keeps no position; the parent must outlive the window until
    // DestroyWindow.
    void SetChildMode(bool child) { m_childMode = child; }
    // Before Create: centred over the parent when no stored position applies (else centred on
    // the primary screen).
    void SetRelativePosition(bool relative) { m_relativePosition = relative; }
    bool IsChild() const { return m_childMode && !m_modal; }
    bool IsModal() const { return m_modal; }
    void SetCancel(bool enabled);
    void SetWindowSize(int textLines, int width = 390);
    void SetRange(int lower, int upper, int step = 1);
    // Returns the bar's previous position. Changes the title only when the percentage changes.
    int SetPos(int position);
    int OffsetPos(int offset);
    int StepIt();
    // The text as it stands: outside text (a path with a '%') is never taken for a format.
    void SetText(const std::string& text);
    // printf-style: SetText("Copied %d of %d files", done, total). See ui/UiFormat.h.
    template <typename First, typename... Rest>
    void SetText(const char* format, const First& first, const Rest&... rest) {
        SetText(UiFormat(format, first, rest...));
    }
    // Processes pending events. Escape cancels when cancelOnEscape. False once cancelled.
    bool PeekAndPump(bool cancelOnEscape = true);
    bool Cancelled() const { return m_cancelled; }
    void Show();
    void Hide();
    // Paints the window and its children now, without waiting for the event loop.
    void Redraw();
    // Whether Create was asked for a continuous bar.
    bool IsSmooth() const { return m_smooth; }
    bool IsCancelEnabled() const { return m_cancelEnabled; }
    int TextLines() const { return m_textLines; }
    int WindowWidth() const { return m_width; }
    // Stores the position and destroys the window's contents (the object stays usable for
    // reading its state).
    void DestroyWindow();

    void SetPersistPosition(bool persist) { m_persistPosition = persist; }
    const ProgressModel& Model() const { return m_model; }

public slots:
    void OnCancel();

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StorePosition();
    void EnableParent();

    ProfileStore* m_profile;
    QLabel* m_text = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QWidget* m_parent = nullptr;
    bool m_created = false;
    bool m_persistPosition = true;
    bool m_childMode = false;
    bool m_relativePosition = false;
    bool m_modal = false;
    bool m_parentDisabled = false;
    bool m_cancelEnabled = true;
    bool m_cancelled = false;
    bool m_escapeArmed = false;
    bool m_smooth = false;
    int m_textLines = 4;
    int m_width = 390;
    std::string m_cancelLabel = " Cancel ";
    ProgressModel m_model;
};
