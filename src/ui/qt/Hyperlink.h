#pragma once
// A label that opens its link when clicked: link colours, underline while hovered (or always),
// an optional image beside the text with a frame while hovered, the hand cursor over text and
// image. With notify-parent set a click emits notified() instead of opening anything.

#include <QLabel>
#include <QPixmap>
#include <optional>
#include <string>

#include "ui/HyperlinkLogic.h"

class CHyperlink : public QLabel {
    Q_OBJECT
public:
    // shell: opens the link; may be null (a click then does nothing).
    explicit CHyperlink(QWidget* parent = nullptr, ShellStarter* shell = nullptr);

    void SetURL(const std::string& url) { m_url = url; }
    const std::string& GetURL() const { return m_url; }
    // Takes the font's description (size, weight, italic, face, underline) when use is true.
    void SetFont(const QFont& font, bool use = true);
    void SetUnderline(bool always);
    bool GetUnderline() const { return m_style.alwaysUnderline; }
    // kHyperlinkHoverUnderline, kHyperlinkHoverNoUnderline or kHyperlinkHoverPlain.
    void SetHoverStyle(int style);
    void SetColours(HyperlinkColour normal, HyperlinkColour hover);
    // Behind the text only; none: transparent.
    void SetTextBackground(std::optional<HyperlinkColour> colour);
    // The whole control; none: the parent's background shows.
    void SetBackground(std::optional<HyperlinkColour> colour);
    // imagePosition: kHyperlinkImageLeft .. kHyperlinkImageOnly; textAlignment one of
    // kHyperlinkAlignLeft, kHyperlinkAlignCentre, kHyperlinkAlignRight.
    void SetImagePosition(int imagePosition, int textAlignment);
    // The image from a module's resources (by id, else by name) or from a file of the machine.
    // False, and the previous image kept, when it cannot be found or read as an image.
    bool SetImage(ResourceSource& resources, void* instance, uint32_t id,
                  const std::string& name = "");
    bool SetImageFile(const std::string& windowsPath);
    bool HasImage() const { return !m_image.isNull(); }
    void SetNotifyParent(bool notify, int code = 0);

    bool IsHovering() const { return m_hovering; }
    QColor CurrentTextColour() const;
    bool IsUnderlinedNow() const;
    HyperlinkPaint CurrentPaint() const;
    // The address a click opens.
    std::string Target() const;
    // Where text and image are drawn, in the control's coordinates.
    QRect TextRect() const;
    QRect ImageRect() const;

signals:
    // Sent instead of opening the link when the parent asked to be notified: the control's id
    // (its "controlId" property) and the notification code.
    void notified(int controlCode, int controlId);
    void rightClicked();

public slots:
    // Opens the link or notifies the parent. True when something was started or notified.
    bool OnClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    HyperlinkRects Arrange() const;
    QFont DrawFont() const;
    int TextFlags() const;
    void SetHovering(bool hovering);
    bool TakeImage(const std::string& bytes);

    ShellStarter* m_shell;
    std::string m_url;
    bool m_hovering = false;
    HyperlinkStyle m_style;
    int m_textAlignment = kHyperlinkAlignCentre;
    int m_imagePosition = kHyperlinkImageOnly;
    QPixmap m_image;
    bool m_notifyParent = false;
    int m_notifyCode = 0;
};
