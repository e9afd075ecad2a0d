#include "ui/XMessageBox.h"

#include "machine/unicode.h"

namespace {

std::string Cut(const std::string& text) {
    return text.size() > kXMessageBoxMaxText ? text.substr(0, kXMessageBoxMaxText) : text;
}

const char* CheckBoxLabel(uint32_t flag) {
    switch (flag) {
    case MB_DONOTASKAGAIN:
        return "Don't ask me again";
    case MB_DONOTTELLAGAIN:
        return "Don't tell me again";
    case MB_DONOTSHOWAGAIN:
        return "Don't show again";
    default:
        return "";
    }
}

// The first of the three remember flags the style carries, 0 when none.
uint32_t CheckBoxFlag(uint32_t style) {
    for (uint32_t flag : {MB_DONOTASKAGAIN, MB_DONOTTELLAGAIN, MB_DONOTSHOWAGAIN}) {
        if (style & flag) {
            return flag;
        }
    }
    return 0;
}

std::string BaseName(const std::string& path) {
    size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

XMessageBoxServices g_services;

} // namespace

bool XMessageBoxMemoryStore::Read(const std::string& key, const std::string& name,
                                  uint32_t& value) {
    std::string folded = machine::NameKey(key + "\\" + name);
    for (const auto& [k, v] : m_values) {
        if (k == folded) {
            value = v;
            return true;
        }
    }
    return false;
}

bool XMessageBoxMemoryStore::Write(const std::string& key, const std::string& name,
                                   uint32_t value) {
    std::string folded = machine::NameKey(key + "\\" + name);
    for (auto& [k, v] : m_values) {
        if (k == folded) {
            v = value;
            return true;
        }
    }
    m_values.emplace_back(folded, value);
    return true;
}

XMessageBoxServices& XMessageBoxGetServices() {
    return g_services;
}

XMessageBoxServicesScope::XMessageBoxServicesScope(const XMessageBoxServices& services)
    : m_saved(g_services) {
    g_services = services;
}

XMessageBoxServicesScope::~XMessageBoxServicesScope() {
    g_services = m_saved;
}

std::vector<XMessageBoxButton> XMessageBoxStandardButtons(uint32_t style, bool hasReport) {
    const XMessageBoxButton ok{IDOK, "OK"}, cancel{IDCANCEL, "Cancel"}, abort{IDABORT, "&Abort"},
        retry{IDRETRY, "&Retry"}, ignore{IDIGNORE, "&Ignore"}, yes{IDYES, "&Yes"}, no{IDNO, "&No"},
        yesAll{IDYESTOALL, "Y&es to All"}, noAll{IDNOTOALL, "N&o to All"},
        tryAgain{IDTRYAGAIN, "&Try Again"}, cont{IDCONTINUE, "&Continue"}, skip{IDSKIP, "&Skip"},
        skipAll{IDSKIPALL, "S&kip All"}, ignoreAll{IDIGNOREALL, "I&gnore All"};

    std::vector<XMessageBoxButton> buttons;
    auto yesNo = [&] {
        buttons.push_back(yes);
        if (style & MB_YESTOALL) {
            buttons.push_back(yesAll);
        }
        buttons.push_back(no);
        if (style & MB_NOTOALL) {
            buttons.push_back(noAll);
        }
    };
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
        buttons = {ok, cancel};
        break;
    case MB_ABORTRETRYIGNORE:
        buttons = {abort, retry, ignore};
        break;
    case MB_YESNOCANCEL:
        yesNo();
        buttons.push_back(cancel);
        break;
    case MB_YESNO:
        yesNo();
        break;
    case MB_RETRYCANCEL:
        buttons = {retry, cancel};
        break;
    case MB_CANCELTRYCONTINUE:
        buttons = {cancel, tryAgain, cont};
        break;
    case MB_CONTINUEABORT:
        buttons = {cont, abort};
        break;
    case MB_SKIPSKIPALLCANCEL:
        buttons = {skip, skipAll, cancel};
        break;
    case MB_IGNOREIGNOREALLCANCEL:
        buttons = {ignore, ignoreAll, cancel};
        break;
    default:
        buttons = {ok};
        break;
    }
    if (style & MB_HELP) {
        buttons.push_back({IDHELPBUTTON, "&Help"});
    }
    if (hasReport) {
        buttons.push_back({IDREPORTBUTTON, "Re&port"});
    }
    return buttons;
}

std::vector<XMessageBoxButton> XMessageBoxCustomButtons(const std::string& labels) {
    std::vector<XMessageBoxButton> buttons;
    size_t start = 0;
    while (buttons.size() < static_cast<size_t>(kXMessageBoxMaxCustomButtons)) {
        size_t end = labels.find('\n', start);
        buttons.push_back(
            {IDCUSTOM1 + static_cast<int>(buttons.size()),
             labels.substr(start, end == std::string::npos ? std::string::npos : end - start)});
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return buttons;
}

size_t XMessageBoxDefaultIndex(uint32_t style, size_t buttonCount) {
    size_t index = (style & MB_DEFMASK) >> 8;
    return index < buttonCount ? index : 0;
}

int XMessageBoxClampSeconds(int seconds) {
    if (seconds < 0) {
        return 0;
    }
    return seconds >= kXMessageBoxMaxSeconds ? kXMessageBoxClampedSeconds : seconds;
}

std::string XMessageBoxAnswerKey(const std::string& companyName, const std::string& exeName) {
    std::string key = "Software\\";
    if (!companyName.empty()) {
        key += companyName + "\\";
    }
    key += BaseName(exeName) + "\\XMessageBox";
    return key;
}

std::string XMessageBoxAnswerName(const std::string& module, int line) {
    return BaseName(module) + std::to_string(line);
}

uint32_t XMessageBoxDefaultIcon(uint32_t style) {
    if (style & MB_ICONMASK) {
        return style & MB_ICONMASK;
    }
    switch (style & MB_TYPEMASK) {
    case MB_OK:
    case MB_OKCANCEL:
        return MB_ICONEXCLAMATION;
    case MB_YESNO:
    case MB_YESNOCANCEL:
        return MB_ICONQUESTION;
    default:
        return 0;
    }
}

XMessageBoxLayout XMessageBoxBuildLayout(const std::string& message, const std::string& caption,
                                         uint32_t style, const XMSGBOXPARAMS* params) {
    XMessageBoxLayout layout;
    layout.message = message;
    layout.caption = caption.empty() ? "Error" : caption;
    layout.iconBits = style & MB_ICONMASK;
    layout.useSystemBox = layout.iconBits == MB_ICONSTOP && (style & MB_SYSTEMMODAL);
    layout.checkBoxFlag = CheckBoxFlag(style);
    layout.checkBoxLabel = CheckBoxLabel(layout.checkBoxFlag);

    if (layout.useSystemBox) {
        // The platform's own box: its standard buttons only, nothing of the record.
        layout.checkBoxFlag = 0;
        layout.checkBoxLabel.clear();
        uint32_t type = style & MB_TYPEMASK;
        uint32_t plain = (type > MB_CANCELTRYCONTINUE ? MB_OK : type) | (style & MB_HELP);
        layout.buttons = XMessageBoxStandardButtons(plain, /*hasReport=*/false);
        layout.defaultIndex = XMessageBoxDefaultIndex(style, layout.buttons.size());
        return layout;
    }

    std::string custom = params ? Cut(params->szCustomButtons) : std::string();
    bool hasReport = params && static_cast<bool>(params->lpReportFunc);
    if (!custom.empty()) {
        layout.buttons = XMessageBoxCustomButtons(custom);
    } else {
        layout.buttons = XMessageBoxStandardButtons(style, hasReport);
    }
    if (params) {
        if (params->nButtonWidth > 0) {
            layout.buttonWidthDlu = params->nButtonWidth;
        }
        layout.timeoutSeconds = XMessageBoxClampSeconds(params->nTimeoutSeconds);
        layout.disabledSeconds = XMessageBoxClampSeconds(params->nDisabledSeconds);
        layout.x = params->x;
        layout.y = params->y;
    }
    layout.defaultIndex = XMessageBoxDefaultIndex(style, layout.buttons.size());
    return layout;
}

int XMessageBox(void* owner, const std::string& message, const std::string& caption, uint32_t style,
                const XMSGBOXPARAMS* params) {
    XMessageBoxServices& services = g_services;

    // A stop box that must halt the system goes to the platform's own box, which remembers
    // nothing.
    bool systemBox = (style & MB_ICONMASK) == MB_ICONSTOP && (style & MB_SYSTEMMODAL);
    uint32_t checkFlag = CheckBoxFlag(style);
    std::string answerKey, answerName;
    bool remembers =
        !systemBox && checkFlag != 0 && params && params->lpszModule && services.answers;
    if (remembers) {
        answerKey = XMessageBoxAnswerKey(Cut(params->szCompanyName), services.executableName);
        answerName = XMessageBoxAnswerName(params->lpszModule, params->nLine);
        uint32_t stored = 0;
        if (services.answers->Read(answerKey, answerName, stored) &&
            (stored & MB_CHECKBOXMASK) != 0) {
            return static_cast<int>(stored);
        }
    }

    XMessageBoxLayout layout = XMessageBoxBuildLayout(message, caption, style, params);
    if (!remembers) {
        // Without a place to keep the answer a remember box would promise what it cannot do.
        layout.checkBoxFlag = 0;
        layout.checkBoxLabel.clear();
    }
    if (!services.presenter) {
        return 0;
    }
    if (!(style & MB_NOSOUND)) {
        services.presenter->Beep(layout.iconBits);
    }
    XMessageBoxAnswer answer = services.presenter->Show(owner, layout);
    if (answer.buttonId == IDREPORTBUTTON && params && params->lpReportFunc) {
        params->lpReportFunc(message, params->dwReportUserData);
    }
    int result = answer.buttonId;
    if (remembers && answer.checked && result > 0) {
        result |= static_cast<int>(checkFlag);
        services.answers->Write(answerKey, answerName, static_cast<uint32_t>(result));
    }
    return result;
}

int XMessageBoxApp(const std::string& message, uint32_t style, uint32_t helpPromptId,
                   const XMSGBOXPARAMS* params, void* owner) {
    (void)helpPromptId;
    uint32_t fullStyle = (style & ~MB_ICONMASK) | XMessageBoxDefaultIcon(style);
    return XMessageBox(owner, message, g_services.applicationName, fullStyle, params);
}

int AppMessageBox(const std::string& message, uint32_t style, void* owner) {
    // The plain box knows none of the extra buttons, remember boxes or report callbacks.
    uint32_t plain = style & (MB_TYPEMASK | MB_ICONMASK | MB_DEFMASK);
    if ((plain & MB_TYPEMASK) > MB_CANCELTRYCONTINUE) {
        plain &= ~MB_TYPEMASK;
    }
    XMSGBOXPARAMS params;
    params.nButtonWidth = kPlainBoxButtonWidthDlu;
    return XMessageBoxApp(message, plain, 0, &params, owner);
}
