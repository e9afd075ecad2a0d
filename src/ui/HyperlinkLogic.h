#pragma once
// What a hyperlink does apart from drawing: the target it opens, how it opens it, and when its
// text is underlined.

#include <cstdint>
#include <optional>
#include <string>

#include "ui/UiServices.h"

struct HyperlinkColour {
    int red = 0, green = 0, blue = 0;
    bool operator==(const HyperlinkColour&) const = default;
};
inline constexpr HyperlinkColour kHyperlinkHoverColour{64, 64, 196};
inline constexpr HyperlinkColour kHyperlinkNormalColour{0, 0, 128};

inline constexpr int kHyperlinkHoverUnderline = 2;   // underline while the mouse is over it
inline constexpr int kHyperlinkHoverNoUnderline = 1; // never underline for hovering
inline constexpr int kHyperlinkHoverPlain = 0;       // underline while hovered, no image frame

// Horizontal alignment of the link's text.
inline constexpr int kHyperlinkAlignLeft = 0;
inline constexpr int kHyperlinkAlignCentre = 1;
inline constexpr int kHyperlinkAlignRight = 2;

// Where the image sits against the text; the text alone when there is no image.
inline constexpr int kHyperlinkImageLeft = 1;
inline constexpr int kHyperlinkImageRight = 2;
inline constexpr int kHyperlinkImageAbove = 3;
inline constexpr int kHyperlinkImageBelow = 4;
inline constexpr int kHyperlinkImageOnly = 5; // the image without the text
// Pixels between image and text.
inline constexpr int kHyperlinkImageGap = 4;

// How a link is drawn, as its setters leave it.
struct HyperlinkStyle {
    HyperlinkColour hover = kHyperlinkHoverColour;
    HyperlinkColour normal = kHyperlinkNormalColour;
    std::optional<HyperlinkColour> textBackground;    // none: the text is drawn transparent
    std::optional<HyperlinkColour> controlBackground; // none: the parent's background
    int hoverStyle = kHyperlinkHoverUnderline;
    bool alwaysUnderline = false;
};

// What one paint of the link draws.
struct HyperlinkPaint {
    HyperlinkColour text;
    bool underline = false;
    std::optional<HyperlinkColour> textBackground;
    std::optional<HyperlinkColour> fill; // the whole control, before anything else
    bool imageFrame = false;             // a one-pixel frame round the image, in the hover colour
    HyperlinkColour frame;
    bool operator==(const HyperlinkPaint&) const = default;
};
HyperlinkPaint HyperlinkPaintFor(const HyperlinkStyle& style, bool hovering, bool hasImage);

// The rectangles of text and image inside the control. textWidth/Height: the text's extent
// as laid out (wrapped to the room left beside a left or right image); imageWidth 0: no image.
// The block of image and text is aligned horizontally as the text alignment says, at the top.
struct HyperlinkRects {
    UiRect text;  // empty when the text is not drawn
    UiRect image; // empty without an image
};
HyperlinkRects HyperlinkArrange(const UiRect& client, int textWidth, int textHeight, int imageWidth,
                                int imageHeight, int imagePosition, int alignment);
// The width the text may take beside the image.
int HyperlinkTextRoom(int clientWidth, int imageWidth, int imagePosition);

// What a click does: notify the parent with the control's id and the code, or open a target.
struct HyperlinkClick {
    bool notify = false;
    int controlId = 0;
    int code = 0;
    std::string target; // when not notifying
    bool operator==(const HyperlinkClick&) const = default;
};
HyperlinkClick HyperlinkClickAction(bool notifyParent, int notifyCode, int controlId,
                                    const std::string& url, const std::string& windowText);

// The address a click opens: the link target, else the window text; a target with an at sign
// that does not begin with "mailto:" gets that prefix.
std::string HyperlinkTarget(const std::string& url, const std::string& windowText);

// A web-page handler's command line cut before its "%1" placeholder (quoted or not); the whole
// command when it has none.
std::string HyperlinkHandlerCommand(const std::string& command);

// Opens the target through the shell ("open" for mail addresses, "new" otherwise); when the
// shell cannot, runs the ".htm" handler of the classes root with the target appended.
// True when either started. Nothing is shown on failure: a link that cannot open stays quiet.
bool HyperlinkOpen(ShellStarter& shell, const std::string& target);

bool HyperlinkUnderlined(bool alwaysUnderline, bool hovering, int hoverStyle);
