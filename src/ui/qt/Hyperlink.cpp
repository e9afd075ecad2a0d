#include "ui/qt/Hyperlink.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

QColor ToQColor(HyperlinkColour colour) {
    return QColor(colour.red, colour.green, colour.blue);
}

} // namespace

CHyperlink::CHyperlink(QWidget* parent, ShellStarter* shell) : QLabel(parent), m_shell(shell) {
    setMouseTracking(true);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
}

void CHyperlink::SetFont(const QFont& font, bool use) {
    if (!use) {
        return;
    }
    QFont copy = font;
    setFont(copy);
    if (font.underline()) {
        m_alwaysUnderline = true;
    }
    update();
}

void CHyperlink::SetUnderline(bool always) {
    m_alwaysUnderline = always;
    update();
}

void CHyperlink::SetImagePosition(int imagePosition, int textAlignment) {
    m_imagePosition = imagePosition;
    m_textAlignment = textAlignment;
    update();
}

void CHyperlink::SetNotifyParent(bool notify, int code) {
    m_notifyParent = notify;
    m_notifyCode = code;
}

QColor CHyperlink::CurrentTextColour() const {
    return ToQColor(m_hovering ? kHyperlinkHoverColour : kHyperlinkNormalColour);
}

bool CHyperlink::IsUnderlinedNow() const {
    return HyperlinkUnderlined(m_alwaysUnderline, m_hovering, m_hoverStyle);
}

std::string CHyperlink::Target() const {
    return HyperlinkTarget(m_url, text().toStdString());
}

int CHyperlink::AlignmentFlags() const {
    switch (m_textAlignment) {
    case kHyperlinkAlignLeft:
        return Qt::AlignLeft;
    case kHyperlinkAlignRight:
        return Qt::AlignRight;
    default:
        return Qt::AlignHCenter;
    }
}

QRect CHyperlink::TextRect() const {
    QFont drawFont = font();
    drawFont.setUnderline(IsUnderlinedNow());
    QFontMetrics metrics(drawFont);
    int flags = AlignmentFlags() | Qt::AlignTop | (wordWrap() ? Qt::TextWordWrap : 0);
    return metrics.boundingRect(contentsRect(), flags, text());
}

void CHyperlink::paintEvent(QPaintEvent* event) {
    (void)event;
    QPainter painter(this);
    QFont drawFont = font();
    drawFont.setUnderline(IsUnderlinedNow());
    painter.setFont(drawFont);
    painter.setPen(CurrentTextColour());
    int flags = AlignmentFlags() | Qt::AlignTop | (wordWrap() ? Qt::TextWordWrap : 0);
    painter.drawText(contentsRect(), flags, text());
}

void CHyperlink::SetHovering(bool hovering) {
    if (hovering == m_hovering) {
        return;
    }
    m_hovering = hovering;
    if (hovering) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
    update();
}

void CHyperlink::mouseMoveEvent(QMouseEvent* event) {
    SetHovering(TextRect().contains(event->position().toPoint()));
    QLabel::mouseMoveEvent(event);
}

void CHyperlink::leaveEvent(QEvent* event) {
    SetHovering(false);
    QLabel::leaveEvent(event);
}

void CHyperlink::mousePressEvent(QMouseEvent* event) {
    SetHovering(TextRect().contains(event->position().toPoint()));
    if (m_hovering && event->button() == Qt::LeftButton) {
        OnClicked();
    } else if (m_hovering && event->button() == Qt::RightButton) {
        emit rightClicked();
    }
    event->accept();
}

bool CHyperlink::OnClicked() {
    if (m_notifyParent) {
        emit notified(m_notifyCode);
        return true;
    }
    if (!m_shell) {
        return false;
    }
    return HyperlinkOpen(*m_shell, Target());
}
