#include "ui/HyperlinkLogic.h"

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
    if (shell.ShellExecute(verb, target, "", "", SW_SHOW) > 32) {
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
    std::string line = HyperlinkHandlerCommand(command) + " " + target;
    return shell.WinExec(line, SW_SHOW) > 31;
}

bool HyperlinkUnderlined(bool alwaysUnderline, bool hovering, int hoverStyle) {
    return alwaysUnderline || (hovering && hoverStyle != kHyperlinkHoverNoUnderline);
}
