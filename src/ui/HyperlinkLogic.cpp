#include "ui/HyperlinkLogic.h"

#include <algorithm>

#include "machine/process.h"
#include "machine/shell.h"

namespace {

constexpr const char* kMailto = "mailto:";

bool StartsWithMailto(const std::string& text) {
    return UiFoldCase(text.substr(0, 7)) == kMailto;
}

} // namespace

std::string HyperlinkTarget(const std::string& url, const std::string& windowText) {
    std::string target = url.empty() ? windowText : url;
    if (target.find('@') != std::string::npos && !StartsWithMailto(target)) {
        target = kMailto + target;
    }
    return target;
}

std::string HyperlinkHandlerCommand(const std::string& command) {
    size_t cut = command.find("\"%1\"");
    if (cut == std::string::npos) {
        cut = command.find("%1");
    }
    return cut == std::string::npos ? command : command.substr(0, cut);
}

bool HyperlinkOpen(ShellStarter& shell, const std::string& target) {
    if (target.empty()) {
        return false;
    }
    const char* verb = StartsWithMailto(target) ? "open" : "new";
    if (machine::ShellStarted(shell.ShellExecute(verb, target, "", "", SW_SHOW))) {
        return true;
    }
    std::string className;
    if (!shell.ReadClassesRootDefault(".htm", className) || className.empty()) {
        return false;
    }
    std::string command;
    if (!shell.ReadClassesRootDefault(className + "\\shell\\open\\command", command) ||
        command.empty()) {
        return false;
    }
    // The target is data: quoted, so that a blank or a quote in it cannot add arguments.
    std::string line =
        HyperlinkHandlerCommand(command) + " " + machine::QuoteCommandLineArgument(target);
    return shell.WinExec(line, SW_SHOW) > 31;
}

bool HyperlinkUnderlined(bool alwaysUnderline, bool hovering, int hoverStyle) {
    return alwaysUnderline || (hovering && hoverStyle != kHyperlinkHoverNoUnderline);
}

HyperlinkPaint HyperlinkPaintFor(const HyperlinkStyle& style, bool hovering, bool hasImage) {
    HyperlinkPaint paint;
    paint.text = hovering ? style.hover : style.normal;
    paint.underline = HyperlinkUnderlined(style.alwaysUnderline, hovering, style.hoverStyle);
    paint.textBackground = style.textBackground;
    paint.fill = style.controlBackground;
    paint.imageFrame = hasImage && hovering && style.hoverStyle != kHyperlinkHoverPlain;
    paint.frame = style.hover;
    return paint;
}

int HyperlinkTextRoom(int clientWidth, int imageWidth, int imagePosition) {
    if (imageWidth > 0 &&
        (imagePosition == kHyperlinkImageLeft || imagePosition == kHyperlinkImageRight)) {
        return std::max(0, clientWidth - imageWidth - kHyperlinkImageGap);
    }
    return clientWidth;
}

HyperlinkRects HyperlinkArrange(const UiRect& client, int textWidth, int textHeight, int imageWidth,
                                int imageHeight, int imagePosition, int alignment) {
    const bool image = imageWidth > 0 && imageHeight > 0;
    const bool text = !(image && imagePosition == kHyperlinkImageOnly);
    const bool beside =
        image && text &&
        (imagePosition == kHyperlinkImageLeft || imagePosition == kHyperlinkImageRight);
    auto alignedLeft = [&](int width) {
        switch (alignment) {
        case kHyperlinkAlignLeft:
            return client.left;
        case kHyperlinkAlignRight:
            return client.right - width;
        default:
            return client.left + (client.Width() - width) / 2;
        }
    };
    HyperlinkRects rects;
    if (beside) {
        const int block = imageWidth + kHyperlinkImageGap + textWidth;
        const int left = alignedLeft(block);
        const bool imageFirst = imagePosition == kHyperlinkImageLeft;
        const int imageLeft = imageFirst ? left : left + textWidth + kHyperlinkImageGap;
        const int textLeft = imageFirst ? left + imageWidth + kHyperlinkImageGap : left;
        rects.image = {imageLeft, client.top, imageLeft + imageWidth, client.top + imageHeight};
        rects.text = {textLeft, client.top, textLeft + textWidth, client.top + textHeight};
        return rects;
    }
    int top = client.top;
    auto place = [&](int width, int height) {
        const int left = alignedLeft(width);
        UiRect rect{left, top, left + width, top + height};
        top += height + kHyperlinkImageGap;
        return rect;
    };
    const bool imageFirst = image && imagePosition != kHyperlinkImageBelow;
    if (image && imageFirst) {
        rects.image = place(imageWidth, imageHeight);
    }
    if (text) {
        rects.text = place(textWidth, textHeight);
    }
    if (image && !imageFirst) {
        rects.image = place(imageWidth, imageHeight);
    }
    return rects;
}

HyperlinkClick HyperlinkClickAction(bool notifyParent, int notifyCode, int controlId,
                                    const std::string& url, const std::string& windowText) {
    HyperlinkClick click;
    if (notifyParent) {
        click.notify = true;
        click.controlId = controlId;
        click.code = notifyCode;
    } else {
        click.target = HyperlinkTarget(url, windowText);
    }
    return click;
}
