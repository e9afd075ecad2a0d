/*
 * Draws a label as a link. The style settings feed HyperlinkPaintFor, which picks colours,
 * underline, fills and the image frame from the hover state, and HyperlinkArrange places text and
 * image inside the contents rect. Painting and hit-testing both take their rects from Arrange, so
 * what is drawn and what reacts to the mouse stay the same. Mouse moves and presses set hovering
 * only over those rects, which changes the cursor and repaints. A left click then either emits
 * notified or opens the target through the shell starter.
 */
#include "ui/qt/Hyperlink.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/MachineServices.h"
#include "ui/qt/DialogUnits.h"

namespace {

QColor ToQColor(HyperlinkColour colour) {
    return QColor(colour.red, colour.green, colour.blue);
}

QRect ToQRect(const UiRect& rect) {
    return QRect(rect.left, rect.top, rect.Width(), rect.Height());
}

} // namespace

CHyperlink::CHyperlink(QWidget* parent, ShellStarter* shell) : QLabel(parent), m_shell(shell) {
    // Without tracking, mouseMoveEvent would only arrive while a button is held, and hovering
    // would never follow the pointer.
    setMouseTracking(true);
    setWordWrap(true);
    // Plain text, so markup in a link's text is shown rather than interpreted.
    setTextFormat(Qt::PlainText);
}

void CHyperlink::SetFont(const QFont& font, bool use) {
    if (!use) {
        return;
    }
    QFont copy = font;
    setFont(copy);
    // An underlined font turns always-underline on, but a font without underline never turns it
    // off.
    if (font.underline()) {
        m_style.alwaysUnderline = true;
    }
    update();
}

void CHyperlink::SetUnderline(bool always) {
    m_style.alwaysUnderline = always;
    update();
}

void CHyperlink::SetHoverStyle(int style) {
    m_style.hoverStyle = style;
    update();
}

void CHyperlink::SetColours(HyperlinkColour normal, HyperlinkColour hover) {
    m_style.normal = normal;
    m_style.hover = hover;
    update();
}

void CHyperlink::SetTextBackground(std::optional<HyperlinkColour> colour) {
    m_style.textBackground = colour;
    update();
}

void CHyperlink::SetBackground(std::optional<HyperlinkColour> colour) {
    m_style.controlBackground = colour;
    update();
}

void CHyperlink::SetImagePosition(int imagePosition, int textAlignment) {
    m_imagePosition = imagePosition;
    m_textAlignment = textAlignment;
    update();
}

// The image is decoded from encoded bytes, with the format detected from the data. On failure
// m_image is left as it was.
bool CHyperlink::TakeImage(const std::string& bytes) {
    QPixmap image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                            static_cast<uint>(bytes.size()))) {
        return false;
    }
    m_image = image;
    update();
    return true;
}

bool CHyperlink::SetImage(ResourceSource& resources, void* instance, uint32_t id,
                          const std::string& name) {
    std::string bytes;
    // TakeImage runs only when the loader found the image, so a failed lookup keeps the old image.
    return resources.LoadImage(instance, id, name, bytes) && TakeImage(bytes);
}

bool CHyperlink::SetImageFile(const std::string& windowsPath) {
    std::string bytes;
    // ReadMachineFile returns 0 on success and reads at most kMaxImageFileBytes.
    return ReadMachineFile(windowsPath, kMaxImageFileBytes, bytes) == 0 && TakeImage(bytes);
}

void CHyperlink::SetNotifyParent(bool notify, int code) {
    m_notifyParent = notify;
    m_notifyCode = code;
}

HyperlinkPaint CHyperlink::CurrentPaint() const {
    return HyperlinkPaintFor(m_style, m_hovering, HasImage());
}

QColor CHyperlink::CurrentTextColour() const {
    return ToQColor(CurrentPaint().text);
}

bool CHyperlink::IsUnderlinedNow() const {
    return CurrentPaint().underline;
}

std::string CHyperlink::Target() const {
    return HyperlinkTarget(m_url, text().toStdString());
}

QFont CHyperlink::DrawFont() const {
    QFont drawFont = font();
    // The font's own underline is replaced by the current state, so a hover style decides the
    // underline whatever the font says.
    drawFont.setUnderline(IsUnderlinedNow());
    return drawFont;
}

int CHyperlink::TextFlags() const {
    int flags = Qt::AlignTop | (wordWrap() ? Qt::TextWordWrap : Qt::TextSingleLine);
    // Any value other than left or right, kHyperlinkAlignCentre included, centres the text.
    switch (m_textAlignment) {
    case kHyperlinkAlignLeft:
        return flags | Qt::AlignLeft;
    case kHyperlinkAlignRight:
        return flags | Qt::AlignRight;
    default:
        return flags | Qt::AlignHCenter;
    }
}

HyperlinkRects CHyperlink::Arrange() const {
    const QRect client = contentsRect();
    const int imageWidth = HasImage() ? m_image.width() : 0;
    const int imageHeight = HasImage() ? m_image.height() : 0;
    // The text is measured at the width left beside the image under a very tall bound, so the
    // height is that of the wrapped text.
    const int room = HyperlinkTextRoom(client.width(), imageWidth, m_imagePosition);
    QRect extent =
        QFontMetrics(DrawFont()).boundingRect(QRect(0, 0, room, 0x7FFF), TextFlags(), text());
    // UiRect takes exclusive right and bottom edges (left + width). The measured width is capped
    // at room because boundingRect can be wider when a word cannot be wrapped.
    return HyperlinkArrange({client.left(), client.top(), client.left() + client.width(),
                             client.top() + client.height()},
                            std::min(extent.width(), room), extent.height(), imageWidth,
                            imageHeight, m_imagePosition, m_textAlignment);
}

QRect CHyperlink::TextRect() const {
    return ToQRect(Arrange().text);
}

QRect CHyperlink::ImageRect() const {
    return ToQRect(Arrange().image);
}

void CHyperlink::paintEvent(QPaintEvent* event) {
    (void)event;
    const HyperlinkPaint paint = CurrentPaint();
    const HyperlinkRects rects = Arrange();
    QPainter painter(this);
    // Layers go from back to front: the control fill, the image and its frame, then the text
    // background and the text.
    if (paint.fill) {
        painter.fillRect(rect(), ToQColor(*paint.fill));
    }
    if (HasImage()) {
        const QRect imageRect = ToQRect(rects.image);
        painter.drawPixmap(imageRect.topLeft(), m_image);
        if (paint.imageFrame) {
            painter.setPen(ToQColor(paint.frame));
            painter.setBrush(Qt::NoBrush);
            // On the image's own edge, so that a control's edge never cuts it off.
            painter.drawRect(imageRect.adjusted(0, 0, -1, -1));
        }
    }
    // A text rect of zero width (for example image only) draws no text and no text background.
    if (rects.text.Width() > 0) {
        const QRect textRect = ToQRect(rects.text);
        if (paint.textBackground) {
            painter.fillRect(textRect, ToQColor(*paint.textBackground));
        }
        painter.setFont(DrawFont());
        painter.setPen(ToQColor(paint.text));
        painter.drawText(textRect, TextFlags(), text());
    }
}

void CHyperlink::SetHovering(bool hovering) {
    // Returning early keeps every mouse move from resetting the cursor and repainting.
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
    const QPoint at = event->position().toPoint();
    // Hover covers only the text and image, not the empty parts of the control.
    SetHovering(TextRect().contains(at) || ImageRect().contains(at));
    QLabel::mouseMoveEvent(event);
}

void CHyperlink::leaveEvent(QEvent* event) {
    SetHovering(false);
    QLabel::leaveEvent(event);
}

void CHyperlink::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // The hover is worked out again here so that a press with no move before it still counts.
    SetHovering(TextRect().contains(at) || ImageRect().contains(at));
    if (m_hovering && event->button() == Qt::LeftButton) {
        OnClicked();
    } else if (m_hovering && event->button() == Qt::RightButton) {
        emit rightClicked();
    }
    // Accepted whether or not it hit the link, so the press is not passed on to the parent widget.
    event->accept();
}

bool CHyperlink::OnClicked() {
    const HyperlinkClick click =
        HyperlinkClickAction(m_notifyParent, m_notifyCode, property(kControlIdProperty).toInt(),
                             m_url, text().toStdString());
    if (click.notify) {
        emit notified(click.code, click.controlId);
        return true;
    }
    // False when there is no shell starter or when HyperlinkOpen reports failure.
    return m_shell && HyperlinkOpen(*m_shell, click.target);
}
