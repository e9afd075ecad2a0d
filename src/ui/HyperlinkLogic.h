#pragma once
// What a hyperlink does apart from drawing: the target it opens, how it opens it, and when its
// text is underlined.

#include <cstdint>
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

// Horizontal alignment of the link's text.
inline constexpr int kHyperlinkAlignLeft = 0;
inline constexpr int kHyperlinkAlignCentre = 1;
inline constexpr int kHyperlinkAlignRight = 2;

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
