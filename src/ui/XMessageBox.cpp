/*
 * Builds and runs an extended message box. XMessageBoxBuildLayout turns a style word and an
 * optional XMSGBOXPARAMS into a layout of buttons, check box, icon and timers. XMessageBox first
 * looks up a remembered answer, then hands the layout to the installed presenter and stores a new
 * answer when the check box was ticked. Shared state lives in g_services, which
 * XMessageBoxServicesScope swaps for a scope, and in the help prompt context that XMessageBoxApp
 * sets around each call. The countdown helpers turn elapsed milliseconds into the text and state a
 * presenter shows.
 */
#include "ui/XMessageBox.h"

#include <algorithm>
#include <iterator>

#include "machine/unicode.h"
#include "platform/WbxTickCount.h"

namespace {

std::string Cut(const std::string& text) {
    return text.size() > kXMessageBoxMaxText ? text.substr(0, kXMessageBoxMaxText) : text;
}

// Any value other than the three remember flags, including 0, gives an empty label.
std::string CheckBoxLabel(uint32_t flag, const XMessageBoxCaptions& captions) {
    switch (flag) {
    case MB_DONOTASKAGAIN:
        return captions.Get(XMessageBoxLabel::kDoNotAskAgain);
    case MB_DONOTTELLAGAIN:
        return captions.Get(XMessageBoxLabel::kDoNotTellAgain);
    case MB_DONOTSHOWAGAIN:
        return captions.Get(XMessageBoxLabel::kDoNotShowAgain);
    default:
        return "";
    }
}

// The record's text when it has one, else its string resource.
std::string TextOrResource(const std::string& text, uint32_t id, void* instance,
                           ResourceSource* resources) {
    // Inline text wins even when an id is also given. The id is used only for empty text, and only
    // with a resource source installed.
    if (!text.empty()) {
        return Cut(text);
    }
    std::string loaded;
    if (id != 0 && resources && resources->LoadString(instance, id, loaded)) {
        return Cut(loaded);
    }
    return {};
}

std::string Seconds(int n) {
    return std::to_string(n) + (n == 1 ? " second" : " seconds");
}

// The first of the three remember flags the style carries, 0 when none.
uint32_t CheckBoxFlag(uint32_t style) {
    // The flags are tried in this fixed order, so a style carrying several gets "ask" before
    // "tell" and "show".
    for (uint32_t flag : {MB_DONOTASKAGAIN, MB_DONOTTELLAGAIN, MB_DONOTSHOWAGAIN}) {
        if (style & flag) {
            return flag;
        }
    }
    return 0;
}

std::string BaseName(const std::string& path) {
    // "C:\\dir\\app.exe" and "C:app.exe" both give "app.exe". A path ending in a separator gives
    // "".
    size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

XMessageBoxServices g_services;
// The current prompt's help context; a layout without its own help id takes it.
uint32_t g_helpPromptContext = 0;

// The constructor copies this array by index, so its order must follow XMessageBoxLabel's values.
// The static_assert checks only the count.
constexpr const char* kBuiltInLabels[] = {
    "&Abort",
    "Cancel",
    "&Continue",
    "Don't ask me again",
    "Don't tell me again",
    "Don't show again",
    "&Help",
    "&Ignore",
    "I&gnore All",
    "&No",
    "N&o to All",
    "OK",
    "Re&port",
    "&Retry",
    "&Skip",
    "S&kip All",
    "&Try Again",
    "&Yes",
    "Y&es to All",
};
static_assert(std::size(kBuiltInLabels) == static_cast<size_t>(XMessageBoxLabel::kCount));

} // namespace

XMessageBoxCaptions::XMessageBoxCaptions() {
    for (size_t i = 0; i < m_text.size(); ++i) {
        m_text[i] = kBuiltInLabels[i];
    }
}

void XMessageBoxCaptions::Set(XMessageBoxLabel label, const std::string& text) {
    // at() throws std::out_of_range for a label such as kCount. Overlong text is cut to
    // kXMessageBoxMaxLabel.
    m_text.at(static_cast<size_t>(label)) =
        text.size() > kXMessageBoxMaxLabel ? text.substr(0, kXMessageBoxMaxLabel) : text;
}

const std::string& XMessageBoxCaptions::Get(XMessageBoxLabel label) const {
    return m_text.at(static_cast<size_t>(label));
}

bool XMessageBoxMemoryStore::Read(const std::string& key, const std::string& name,
                                  uint32_t& value) {
    // Key and name are joined with a backslash and folded, so lookups ignore case as registry
    // names do.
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
    // An existing entry is overwritten in place, otherwise one is appended, so each folded name
    // occurs once. Writes always report success.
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
    return XMessageBoxStandardButtons(style, hasReport, XMessageBoxCaptions(), "");
}

std::vector<XMessageBoxButton> XMessageBoxStandardButtons(uint32_t style, bool hasReport,
                                                          const XMessageBoxCaptions& captions,
                                                          const std::string& reportCaption) {
    using L = XMessageBoxLabel;
    auto make = [&](int id, L label) { return XMessageBoxButton{id, captions.Get(label)}; };
    const XMessageBoxButton ok = make(IDOK, L::kOk), cancel = make(IDCANCEL, L::kCancel),
                            abort = make(IDABORT, L::kAbort), retry = make(IDRETRY, L::kRetry),
                            ignore = make(IDIGNORE, L::kIgnore), yes = make(IDYES, L::kYes),
                            no = make(IDNO, L::kNo), yesAll = make(IDYESTOALL, L::kYesToAll),
                            noAll = make(IDNOTOALL, L::kNoToAll),
                            tryAgain = make(IDTRYAGAIN, L::kTryAgain),
                            cont = make(IDCONTINUE, L::kContinue), skip = make(IDSKIP, L::kSkip),
                            skipAll = make(IDSKIPALL, L::kSkipAll),
                            ignoreAll = make(IDIGNOREALL, L::kIgnoreAll);

    std::vector<XMessageBoxButton> buttons;
    // The to-all extras go right after their own button: MB_YESNOCANCEL with MB_YESTOALL gives
    // Yes, Yes to All, No, Cancel.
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
    // MB_OK and any unlisted type value give a single OK button.
    default:
        buttons = {ok};
        break;
    }
    // Help and Report always come last, in that order. A nonempty reportCaption replaces the
    // built-in Report label.
    if (style & MB_HELP) {
        buttons.push_back(make(IDHELPBUTTON, L::kHelp));
    }
    if (hasReport) {
        buttons.push_back(reportCaption.empty() ? make(IDREPORTBUTTON, L::kReport)
                                                : XMessageBoxButton{IDREPORTBUTTON, reportCaption});
    }
    return buttons;
}

std::vector<XMessageBoxButton> XMessageBoxCustomButtons(const std::string& labels) {
    std::vector<XMessageBoxButton> buttons;
    size_t start = 0;
    // Pieces split on newlines become buttons numbered from IDCUSTOM1, and text beyond the maximum
    // count is dropped. "Save\nDiscard\n" gives three buttons, the last with an empty label.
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
    // The default-button bits, shifted down by 8, give a zero-based index. An index of 2 on a
    // two-button box falls back to 0.
    size_t index = (style & MB_DEFMASK) >> 8;
    return index < buttonCount ? index : 0;
}

int XMessageBoxClampSeconds(int seconds) {
    // A negative value turns the timer off. Values at or above kXMessageBoxMaxSeconds become
    // kXMessageBoxClampedSeconds.
    if (seconds < 0) {
        return 0;
    }
    return seconds >= kXMessageBoxMaxSeconds ? kXMessageBoxClampedSeconds : seconds;
}

std::string XMessageBoxAnswerKey(const std::string& companyName, const std::string& exeName) {
    // Company "Vendor" and "C:\\bin\\tool.exe" give "Software\\Vendor\\tool.exe\\XMessageBox". An
    // empty company drops that level.
    std::string key = "Software\\";
    if (!companyName.empty()) {
        key += companyName + "\\";
    }
    key += BaseName(exeName) + "\\XMessageBox";
    return key;
}

std::string XMessageBoxAnswerName(const std::string& module, int line) {
    // "main.cpp" and 42 give "main.cpp42", so each call site has its own stored answer.
    return BaseName(module) + std::to_string(line);
}

uint32_t XMessageBoxDefaultIcon(uint32_t style) {
    // An explicit icon is kept. Otherwise OK types get the exclamation icon, Yes/No types get the
    // question icon, and other types get none.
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

uint32_t XMessageBoxHelpPromptContext() {
    return g_helpPromptContext;
}

uint64_t XMessageBoxNow() {
    // A clock installed in the services replaces the tick count, so time can be driven from
    // outside.
    return g_services.clock ? g_services.clock() : WbxGetTickCount64();
}

XMessageBoxCountdown XMessageBoxCountdownAt(const XMessageBoxLayout& layout, uint64_t elapsedMs) {
    XMessageBoxCountdown state;
    // Whole seconds left, rounded up, so that the last second still shows as 1.
    auto left = [elapsedMs](int seconds) {
        // With 1500 ms elapsed and a 3-second limit, (3000 - 1500 + 999) / 1000 gives 2. At 3000
        // ms or later the result is 0.
        uint64_t limit = static_cast<uint64_t>(seconds) * 1000;
        return elapsedMs >= limit ? 0 : static_cast<int>((limit - elapsedMs + 999) / 1000);
    };
    std::string text;
    // Each timer sets its state field only when its seconds are positive.
    if (layout.disabledSeconds > 0) {
        int n = left(layout.disabledSeconds);
        state.buttonsEnabled = n == 0;
        if (n > 0) {
            text = "The buttons are enabled in " + Seconds(n) + ".";
        }
    }
    if (layout.timeoutSeconds > 0) {
        int n = left(layout.timeoutSeconds);
        state.expired = n == 0;
        if (n > 0) {
            text += (text.empty() ? "" : " ") + std::string("This message closes in ") +
                    Seconds(n) + ".";
        }
    }
    // showCountdown hides only the text; buttonsEnabled and expired are set regardless.
    if (layout.showCountdown) {
        state.text = text;
    }
    return state;
}

XMessageBoxAnswer XMessageBoxTimeoutAnswer(const XMessageBoxLayout& layout) {
    XMessageBoxAnswer answer;
    answer.timedOut = true;
    if (!layout.buttons.empty()) {
        // The index is clamped to the last button. With no buttons, buttonId keeps its initial
        // value.
        answer.buttonId =
            layout.buttons[std::min(layout.defaultIndex, layout.buttons.size() - 1)].id;
    }
    return answer;
}

XMessageBoxLayout XMessageBoxBuildLayout(const std::string& message, const std::string& caption,
                                         uint32_t style, const XMSGBOXPARAMS* params) {
    const XMessageBoxServices& services = g_services;
    const XMessageBoxCaptions builtIn;
    // User captions apply only when the record asks for them. The built-in set is local, but its
    // labels are copied into the buttons.
    const XMessageBoxCaptions& captions =
        params && params->bUseUserDefinedButtonCaptions ? services.userCaptions : builtIn;

    XMessageBoxLayout layout;
    layout.message = message;
    layout.caption = caption.empty() ? "Error" : caption;
    layout.iconBits = style & MB_ICONMASK;
    layout.useSystemBox = layout.iconBits == MB_ICONSTOP && (style & MB_SYSTEMMODAL);
    layout.checkBoxFlag = CheckBoxFlag(style);
    layout.checkBoxLabel = CheckBoxLabel(layout.checkBoxFlag, captions);
    layout.helpId = params && params->nIdHelp != 0 ? params->nIdHelp : g_helpPromptContext;

    if (layout.useSystemBox) {
        // The platform's own box: its standard buttons only, nothing of the record.
        layout.checkBoxFlag = 0;
        layout.checkBoxLabel.clear();
        uint32_t type = style & MB_TYPEMASK;
        // Types above MB_CANCELTRYCONTINUE become OK, and only the help bit carries over, so this
        // path never has Report or to-all buttons.
        uint32_t plain = (type > MB_CANCELTRYCONTINUE ? MB_OK : type) | (style & MB_HELP);
        layout.buttons = XMessageBoxStandardButtons(plain, /*hasReport=*/false);
        layout.defaultIndex = XMessageBoxDefaultIndex(style, layout.buttons.size());
        return layout;
    }

    std::string custom;
    std::string reportCaption;
    bool hasReport = params && static_cast<bool>(params->lpReportFunc);
    if (params) {
        custom = TextOrResource(params->szCustomButtons, params->nIdCustomButtons,
                                params->hInstanceStrings, services.resources);
        reportCaption =
            TextOrResource(params->szReportButtonCaption, params->nIdReportButtonCaption,
                           params->hInstanceStrings, services.resources);
        // The report caption is cut again, to the label limit.
        if (reportCaption.size() > kXMessageBoxMaxLabel) {
            reportCaption.resize(kXMessageBoxMaxLabel);
        }
    }
    // Custom labels replace the standard set entirely, Help and Report included.
    if (!custom.empty()) {
        layout.buttons = XMessageBoxCustomButtons(custom);
    } else {
        layout.buttons = XMessageBoxStandardButtons(style, hasReport, captions, reportCaption);
    }
    if (params) {
        if (params->nButtonWidth > 0) {
            layout.buttonWidthDlu = params->nButtonWidth;
        }
        layout.timeoutSeconds = XMessageBoxClampSeconds(params->nTimeoutSeconds);
        layout.disabledSeconds = XMessageBoxClampSeconds(params->nDisabledSeconds);
        layout.showCountdown = !(params->dwOptions & XMSGBOX_OPTION_NO_COUNTDOWN);
        layout.rightJustifyButtons = params->dwOptions & XMSGBOX_OPTION_RIGHT_JUSTIFY_BUTTONS;
        layout.x = params->x;
        layout.y = params->y;
        std::string icon;
        // An image is loaded only when an id or a name is given. On failure iconImage is left
        // untouched.
        if ((params->nIdIcon != 0 || !params->szIcon.empty()) && services.resources &&
            services.resources->LoadImage(params->hInstanceIcon, params->nIdIcon,
                                          Cut(params->szIcon), icon)) {
            layout.iconImage = std::move(icon);
        }
    }
    // This comes last because it depends on the final button count.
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
    // Remembering needs all of these: no system box, a remember flag, a record naming the module,
    // and an answer store.
    bool remembers =
        !systemBox && checkFlag != 0 && params && params->lpszModule && services.answers;
    if (remembers) {
        answerKey = XMessageBoxAnswerKey(Cut(params->szCompanyName), services.executableName);
        answerName = XMessageBoxAnswerName(params->lpszModule, params->nLine);
        uint32_t stored = 0;
        // Only a value carrying a remember bit counts. It is returned whole, so the caller sees
        // the button id combined with the flag.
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
    // This check follows the remembered lookup, so a stored answer still returns without a
    // presenter. Without one, nothing is shown and the result is 0.
    if (!services.presenter) {
        return 0;
    }
    // Only the help id is captured. The help callback is looked up when Help is pressed and
    // skipped when none is installed.
    layout.onHelp = [id = layout.helpId] {
        if (g_services.help) {
            g_services.help(id);
        }
    };
    if (!(style & MB_NOSOUND)) {
        services.presenter->Beep(layout.iconBits);
    }
    XMessageBoxAnswer answer = services.presenter->Show(owner, layout);
    // The report callback runs after the box closes, with the caller's message.
    if (answer.buttonId == IDREPORTBUTTON && params && params->lpReportFunc) {
        params->lpReportFunc(message, params->dwReportUserData);
    }
    int result = answer.buttonId;
    // A box the timeout ended was not answered by anyone: nothing to remember.
    if (remembers && answer.checked && !answer.timedOut && result > 0) {
        // The answer is stored as the button id combined with the flag. A result of 0 or below is
        // never stored.
        result |= static_cast<int>(checkFlag);
        services.answers->Write(answerKey, answerName, static_cast<uint32_t>(result));
    }
    return result;
}

int XMessageBoxApp(const std::string& message, uint32_t style, uint32_t helpPromptId,
                   const XMSGBOXPARAMS* params, void* owner) {
    // The prompt's help context while the box is up, the caller's again afterwards.
    struct PromptContext {
        uint32_t saved = g_helpPromptContext;
        explicit PromptContext(uint32_t id) {
            if (id != 0) {
                g_helpPromptContext = HID_BASE_PROMPT + id;
            }
        }
        ~PromptContext() { g_helpPromptContext = saved; }
    } context(helpPromptId);
    // Only the icon bits are replaced, and an explicit icon survives XMessageBoxDefaultIcon
    // unchanged.
    uint32_t fullStyle = (style & ~MB_ICONMASK) | XMessageBoxDefaultIcon(style);
    // Without an application name the module's file name is the caption.
    const std::string caption = g_services.applicationName.empty()
                                    ? BaseName(g_services.executableName)
                                    : g_services.applicationName;
    return XMessageBox(owner, message, caption, fullStyle, params);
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
