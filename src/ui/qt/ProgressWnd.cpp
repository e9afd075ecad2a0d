/*
 * Builds the progress window on Create: the three children are sized in pixels from the
 * message-box font, and the window is then centred in its parent (child mode) or placed by
 * ProgressPlace from the stored position, the owner and the primary screen. ProgressModel holds
 * the range, position and percentage title, and the bar copies each change. The caller pumps
 * events through PeekAndPump between steps, and there an application-wide filter turns Escape into
 * OnCancel. Cancelling, the close box and DestroyWindow store the position and re-enable a parent
 * that GoModal disabled. Mode setters must come before Create.
 */
#include "ui/qt/ProgressWnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "ui/qt/DialogUnits.h"

namespace {

// Edge widths of a sunken frame, in pixels, as the system metrics give them.
constexpr int kEdgeX = 2;
constexpr int kEdgeY = 2;
constexpr int kMargin = 10;

QFont MessageFont() {
    return QApplication::font("QMessageBox");
}

} // namespace

CProgressWnd::CProgressWnd(ProfileStore* profile) : QWidget(nullptr), m_profile(profile) {
    setObjectName(QStringLiteral("progressWindow"));
    // The object belongs to whoever created it, so closing the window must never delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

CProgressWnd::~CProgressWnd() {
    // Stores the position and re-enables a disabled parent even when the owner never called
    // DestroyWindow.
    DestroyWindow();
}

bool CProgressWnd::Create(QWidget* parent, const std::string& title, bool smooth) {
    // Without a parent the active window is used, and that may still be null.
    m_parent = parent ? parent : QApplication::activeWindow();
    m_model.SetTitle(title);
    if (IsChild() && m_parent != nullptr) {
        setParent(m_parent, Qt::Widget);
    } else {
        // Above its page and moving with it, not above every other program: the window
        // belongs to the page that opened it. Not a Qt child, so the page's disabling leaves
        // it usable.
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                       Qt::MSWindowsFixedSizeDialogHint);
    }
    if (m_parent != nullptr && !IsChild()) {
        // Forces the native window to exist, so windowHandle() is non-null for setTransientParent.
        winId();
        if (QWindow* own = windowHandle(); own != nullptr && m_parent->window()->windowHandle()) {
            own->setTransientParent(m_parent->window()->windowHandle());
        }
    }
    setWindowTitle(QString::fromStdString(title));
    setCursor(Qt::BusyCursor);
    setFont(MessageFont());

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("text"));
    m_text->setProperty(kControlIdProperty, kIdcProgressText);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setWordWrap(false);

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("bar"));
    m_bar->setProperty(kControlIdProperty, kIdcProgressBar);
    m_bar->setTextVisible(false);
    // The bar starts on the model's range and lower bound, so it matches SetRange calls made
    // before Create.
    m_bar->setRange(m_model.Lower(), m_model.Upper());
    m_bar->setValue(m_model.Lower());
    m_smooth = smooth;
    if (smooth) {
        // Styles that draw the bar in blocks draw one continuous chunk under a style sheet.
        m_bar->setStyleSheet(QStringLiteral(
            "QProgressBar { border: 1px solid palette(mid); background: palette(base); }"
            "QProgressBar::chunk { background: palette(highlight); }"));
    }

    // The label's padding spaces also widen the button, because SetWindowSize measures the same
    // string.
    m_cancelButton = new QPushButton(QString::fromStdString(m_cancelLabel), this);
    m_cancelButton->setObjectName(QStringLiteral("cancel"));
    m_cancelButton->setProperty(kControlIdProperty, kIdcProgressCancel);
    // Reached only by Tab, so clicking the button does not take focus away from elsewhere.
    m_cancelButton->setFocusPolicy(Qt::TabFocus);
    connect(m_cancelButton, &QPushButton::clicked, this, &CProgressWnd::OnCancel);

    // Set before SetWindowSize, which does nothing while m_created is false.
    m_created = true;
    SetWindowSize(m_textLines, m_width);

    auto toRect = [](const QRect& g) {
        return UiRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    };
    if (IsChild() && m_parent != nullptr) {
        // Inside the parent: centred in its client area.
        move((m_parent->width() - width()) / 2, (m_parent->height() - height()) / 2);
    } else {
        ProgressPlacementRequest request;
        request.profile = m_profile;
        request.persistPosition = m_persistPosition;
        request.relativePosition = m_relativePosition;
        request.width = width();
        request.height = height();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            request.primaryScreen = toRect(screen->geometry());
        }
        if (m_parent && m_parent->isVisible()) {
            request.owner = toRect(m_parent->window()->frameGeometry());
        }
        UiPoint where = ProgressPlace(request);
        move(where.x, where.y);
    }
    Show();
    return true;
}

bool CProgressWnd::GoModal(QWidget* parent, const std::string& title, bool smooth) {
    m_modal = true;
    if (!Create(parent, title, smooth)) {
        return false;
    }
    // Only a parent that was enabled is disabled and recorded, so EnableParent never enables a
    // parent that something else disabled.
    if (m_parent != nullptr && m_parent->isEnabled()) {
        m_parent->setEnabled(false);
        m_parentDisabled = true;
    }
    // Show opens the window without activating it, so the modal window is activated here.
    activateWindow();
    return true;
}

void CProgressWnd::EnableParent() {
    if (m_parentDisabled && m_parent != nullptr) {
        m_parent->setEnabled(true);
    }
    m_parentDisabled = false;
}

void CProgressWnd::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (IsChild()) {
        // The child's border, where a pop-up has its frame.
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void CProgressWnd::SetCancel(bool enabled) {
    m_cancelEnabled = enabled;
    if (m_created) {
        SetWindowSize(m_textLines, m_width);
    }
}

// Example: width 390, 4 lines, line height 13 gives text (10,10,370,52) and a Cancel row at y =
// 72. A button 19 high then makes the window 390 by 52 + 19 + 30 = 101.
void CProgressWnd::SetWindowSize(int textLines, int width) {
    m_textLines = textLines;
    m_width = width;
    // Before Create only the values are kept. Create lays out with them.
    if (!m_created) {
        return;
    }
    QFontMetrics metrics(font());
    int lineHeight = metrics.height();
    QRect textRect(kMargin, kMargin, width - 2 * kMargin, textLines * lineHeight);

    QSize cancelSize(metrics.horizontalAdvance(QString::fromStdString(m_cancelLabel + "  ")) +
                         4 * kEdgeX,
                     lineHeight + 3 * kEdgeY);
    QRect cancelRect(textRect.right() + 1 - cancelSize.width(), textRect.bottom() + 1 + kMargin,
                     cancelSize.width(), cancelSize.height());
    // Without Cancel the bar takes the full text width.
    int barRight = m_cancelEnabled ? cancelRect.left() - kMargin : textRect.right() + 1;
    // QRect(QPoint, QPoint) includes both corners, hence barRight - 1. The bar is inset kEdgeY
    // above and below against the button's height.
    QRect barRect(QPoint(textRect.left(), cancelRect.top() + kEdgeY),
                  QPoint(barRight - 1, cancelRect.bottom() - kEdgeY));

    m_text->setGeometry(textRect);
    m_bar->setGeometry(barRect);
    m_cancelButton->setGeometry(cancelRect);
    m_cancelButton->setVisible(m_cancelEnabled);
    setFixedSize(textRect.width() + 2 * kMargin,
                 textRect.height() + cancelRect.height() + 3 * kMargin);
}

void CProgressWnd::SetRange(int lower, int upper, int step) {
    m_model.SetRange(lower, upper, step);
    if (m_bar) {
        m_bar->setRange(lower, upper);
    }
}

int CProgressWnd::SetPos(int position) {
    // Before Create there is no bar, so the model's position is returned.
    int previous = m_bar ? m_bar->value() : m_model.Pos();
    // The model returns a title only when the shown percentage changes. Otherwise the title stays.
    if (std::optional<std::string> title = m_model.SetPos(position)) {
        setWindowTitle(QString::fromStdString(*title));
    }
    if (m_bar) {
        m_bar->setValue(position);
    }
    return previous;
}

int CProgressWnd::OffsetPos(int offset) {
    // Offsets and steps count from the model's position, which SetPos keeps up to date.
    return SetPos(m_model.Pos() + offset);
}

int CProgressWnd::StepIt() {
    return SetPos(m_model.Pos() + m_model.Step());
}

void CProgressWnd::SetText(const std::string& text) {
    if (m_text) {
        m_text->setText(QString::fromStdString(text));
    }
}

bool CProgressWnd::PeekAndPump(bool cancelOnEscape) {
    // A modal window is activated again on every pump while it is shown.
    if (m_modal && m_created && isVisible()) {
        activateWindow();
    }
    if (!m_cancelled) {
        // The filter is installed only for the duration of processEvents and sees every object's
        // events, so Escape anywhere in the application cancels during a pump and nowhere else.
        m_escapeArmed = cancelOnEscape;
        qApp->installEventFilter(this);
        QApplication::processEvents(QEventLoop::AllEvents);
        qApp->removeEventFilter(this);
        m_escapeArmed = false;
    }
    return !m_cancelled;
}

bool CProgressWnd::eventFilter(QObject* watched, QEvent* event) {
    if (m_escapeArmed && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        OnCancel();
        // Returning true consumes the key press.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CProgressWnd::OnCancel() {
    // With Cancel disabled, Escape and the close box do nothing and the window stays.
    if (!m_cancelEnabled) {
        return;
    }
    // Must come before Hide, because StorePosition saves only while the window is visible.
    StorePosition();
    m_cancelled = true;
    Hide();
    EnableParent();
    if (QWidget* main = m_parent) {
        main->raise();
        main->activateWindow();
    }
}

void CProgressWnd::closeEvent(QCloseEvent* event) {
    // The close box cancels where cancelling is possible; otherwise the window stays.
    event->ignore();
    OnCancel();
}

void CProgressWnd::Show() {
    if (!m_created) {
        return;
    }
    // Not activated, so focus stays where the caller's work has it.
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    show();
    // Painted at once, because the caller may not return to the event loop before its next pump.
    repaint();
}

void CProgressWnd::Redraw() {
    if (m_created) {
        repaint();
    }
}

void CProgressWnd::Hide() {
    if (m_created) {
        hide();
    }
}

void CProgressWnd::StorePosition() {
    // Saved only for a created, visible pop-up with persistence on. Child windows keep no
    // position.
    if (m_created && m_persistPosition && !IsChild() && isVisible()) {
        QPoint topLeft = frameGeometry().topLeft();
        ProgressStorePosition(m_profile, {topLeft.x(), topLeft.y()});
    }
}

void CProgressWnd::DestroyWindow() {
    if (!m_created) {
        return;
    }
    // The position is stored before hide(), which would make isVisible false.
    StorePosition();
    hide();
    EnableParent();
    if (IsChild()) {
        // Out of the parent's hands: the parent must not delete a window its owner still holds.
        setParent(nullptr);
    }
    // Show, Hide, Redraw and SetWindowSize become no-ops, and a second call returns at once. The
    // child widgets still exist.
    m_created = false;
}
