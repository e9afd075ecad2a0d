#pragma once
// A label that opens its link when clicked: link colours, underline while hovered (or always),
// the hand cursor over the text.

#include <QLabel>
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
    bool GetUnderline() const { return m_alwaysUnderline; }
    void SetHoverStyle(int style) { m_hoverStyle = style; }
    // imagePosition 1-5 (the link has no image; kept for the callers); textAlignment one of
    // kHyperlinkAlignLeft, kHyperlinkAlignCentre, kHyperlinkAlignRight.
    void SetImagePosition(int imagePosition, int textAlignment);
    void SetNotifyParent(bool notify, int code = 0);
    void SetShell(ShellStarter* shell) { m_shell = shell; }

    bool IsHovering() const { return m_hovering; }
    QColor CurrentTextColour() const;
    bool IsUnderlinedNow() const;
    // The address a click opens.
    std::string Target() const;

signals:
    // Sent instead of opening the link when the parent asked to be notified.
    void notified(int controlCode);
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
    QRect TextRect() const;
    int AlignmentFlags() const;
    void SetHovering(bool hovering);

    ShellStarter* m_shell;
    std::string m_url;
    bool m_hovering = false;
    int m_hoverStyle = kHyperlinkHoverUnderline;
    bool m_alwaysUnderline = false;
    int m_textAlignment = kHyperlinkAlignCentre;
    int m_imagePosition = 5;
    bool m_notifyParent = false;
    int m_notifyCode = 0;
};
