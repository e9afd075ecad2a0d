#pragma once
// Message box with custom button labels, extra standard button sets and remembered answers.
//
// The logic (which buttons, which ids, which default, what is remembered where) is plain C++
// and lives here. Showing the box is the job of an XMessageBoxPresenter: the Qt one in
// ui/qt/XMessageBoxQt.h, the console one in ui/XMessageBoxConsole.h; tests script one of their own.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/UiServices.h"

// Style flags, with the values of the Windows message box.
inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_OKCANCEL = 0x1;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_RETRYCANCEL = 0x5;
inline constexpr uint32_t MB_CANCELTRYCONTINUE = 0x6;
inline constexpr uint32_t MB_CONTINUEABORT = 0x7;
inline constexpr uint32_t MB_SKIPSKIPALLCANCEL = 0x8;
inline constexpr uint32_t MB_IGNOREIGNOREALLCANCEL = 0x9;
inline constexpr uint32_t MB_TYPEMASK = 0xF;

inline constexpr uint32_t MB_ICONHAND = 0x10;
inline constexpr uint32_t MB_ICONSTOP = MB_ICONHAND;
inline constexpr uint32_t MB_ICONERROR = MB_ICONHAND;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
inline constexpr uint32_t MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr uint32_t MB_ICONASTERISK = 0x40;
inline constexpr uint32_t MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr uint32_t MB_ICONMASK = 0xF0;

inline constexpr uint32_t MB_DEFBUTTON1 = 0x000;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x200;
inline constexpr uint32_t MB_DEFBUTTON4 = 0x300;
inline constexpr uint32_t MB_DEFMASK = 0xF00;

inline constexpr uint32_t MB_SYSTEMMODAL = 0x1000;
inline constexpr uint32_t MB_TASKMODAL = 0x2000;
inline constexpr uint32_t MB_HELP = 0x4000;

// Check boxes that remember the answer (bits 24-26), extra buttons (27, 28), no beep (30).
inline constexpr uint32_t MB_DONOTASKAGAIN = 0x01000000;
inline constexpr uint32_t MB_DONOTTELLAGAIN = 0x02000000;
inline constexpr uint32_t MB_DONOTSHOWAGAIN = 0x04000000;
inline constexpr uint32_t MB_CHECKBOXMASK = 0x07000000;
inline constexpr uint32_t MB_YESTOALL = 0x08000000;
inline constexpr uint32_t MB_NOTOALL = 0x10000000;
inline constexpr uint32_t MB_NOSOUND = 0x40000000;

// Button ids.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;
inline constexpr int IDSKIP = 14;
inline constexpr int IDSKIPALL = 15;
inline constexpr int IDIGNOREALL = 16;
inline constexpr int IDYESTOALL = 19;
inline constexpr int IDNOTOALL = 20;
inline constexpr int IDCUSTOM1 = 23;
inline constexpr int IDCUSTOM2 = 24;
inline constexpr int IDCUSTOM3 = 25;
inline constexpr int IDCUSTOM4 = 26;
inline constexpr int IDHELPBUTTON = 300;
inline constexpr int IDREPORTBUTTON = 301;

inline constexpr int kXMessageBoxMaxCustomButtons = 4;
inline constexpr int kXMessageBoxDefaultButtonWidthDlu = 90;
inline constexpr int kXMessageBoxButtonSpacingDlu = 6;
// Buttons of the plain application box, as wide as the system's own message box makes them.
inline constexpr int kPlainBoxButtonWidthDlu = 50;
// Timeouts and disabled times at or above this are taken for a mistake and replaced.
inline constexpr int kXMessageBoxMaxSeconds = 1000;
inline constexpr int kXMessageBoxClampedSeconds = 10;
// Texts of the record are cut to this many characters, as the fixed buffers hold them.
inline constexpr size_t kXMessageBoxMaxText = 259;
// Button labels, built-in or user-defined, are cut to this many characters.
inline constexpr size_t kXMessageBoxMaxLabel = 100;

// The help context of a prompt: the base of the framework's prompt ids plus the prompt's id.
inline constexpr uint32_t HID_BASE_PROMPT = 0x30000;

// Option flags of the record.
inline constexpr uint32_t XMSGBOX_OPTION_RIGHT_JUSTIFY_BUTTONS = 0x1; // buttons at the right
inline constexpr uint32_t XMSGBOX_OPTION_NO_COUNTDOWN = 0x2;          // the timeout runs unseen

// The built-in labels, in the order of XMessageBoxCaptions.
enum class XMessageBoxLabel {
    kAbort,
    kCancel,
    kContinue,
    kDoNotAskAgain,
    kDoNotTellAgain,
    kDoNotShowAgain,
    kHelp,
    kIgnore,
    kIgnoreAll,
    kNo,
    kNoToAll,
    kOk,
    kReport,
    kRetry,
    kSkip,
    kSkipAll,
    kTryAgain,
    kYes,
    kYesToAll,
    kCount,
};

// One caption per built-in label; a new object holds the built-in texts.
class XMessageBoxCaptions {
public:
    XMessageBoxCaptions();
    // Replaces one caption, cut to kXMessageBoxMaxLabel characters.
    void Set(XMessageBoxLabel label, const std::string& text);
    const std::string& Get(XMessageBoxLabel label) const;

private:
    std::array<std::string, static_cast<size_t>(XMessageBoxLabel::kCount)> m_text;
};

using XMessageBoxReportCallback = std::function<void(const std::string& message, uintptr_t data)>;

// The parameters record. Texts are UTF-8.
struct XMSGBOXPARAMS {
    uint32_t nIdHelp = 0;
    int nTimeoutSeconds = 0;  // dismiss with the default button after this long; 0 = never
    int nDisabledSeconds = 0; // buttons stay disabled this long
    int x = 0, y = 0;         // position of the box; 0, 0 = centred
    uint32_t dwOptions = 0;
    void* hInstanceStrings = nullptr;
    void* hInstanceIcon = nullptr;
    uint32_t nIdIcon = 0;
    std::string szIcon;
    uint32_t nIdCustomButtons = 0;
    std::string szCustomButtons; // labels separated by "\n"
    uint32_t nIdReportButtonCaption = 0;
    std::string szReportButtonCaption;
    std::string szCompanyName;        // extra registry key level for remembered answers
    const char* lpszModule = nullptr; // with nLine: names a remembered answer
    int nLine = 0;
    int bUseUserDefinedButtonCaptions = 0; // labels from XMessageBoxServices::userCaptions
    int nButtonWidth = 0;                  // dialog units; 0 = the default width
    XMessageBoxReportCallback lpReportFunc;
    uintptr_t dwReportUserData = 0;
};

struct XMessageBoxButton {
    int id = 0;
    std::string label; // with '&' marking the accelerator
};

// Everything a presenter needs to show one box.
struct XMessageBoxLayout {
    std::string caption;
    std::string message;
    uint32_t iconBits = 0; // MB_ICON* value, 0 = none
    std::vector<XMessageBoxButton> buttons;
    size_t defaultIndex = 0; // index into buttons
    int buttonWidthDlu = kXMessageBoxDefaultButtonWidthDlu;
    int buttonSpacingDlu = kXMessageBoxButtonSpacingDlu;
    uint32_t checkBoxFlag = 0; // one of MB_DONOTASKAGAIN... or 0
    std::string checkBoxLabel;
    int timeoutSeconds = 0;
    int disabledSeconds = 0;
    bool showCountdown = true; // the seconds left are shown while a time runs
    int x = 0, y = 0;
    bool useSystemBox = false; // stop icon + system modal: the platform's own box
    bool rightJustifyButtons = false;
    std::string iconImage; // image bytes of the record's icon; empty: the style's icon
    uint32_t helpId = 0;   // what the Help button (or F1) asks help for
    // Runs when Help is pressed; the box stays up.
    std::function<void()> onHelp;

    int RowWidthDlu() const {
        return (buttonWidthDlu + buttonSpacingDlu) * static_cast<int>(buttons.size());
    }
};

// What the user did with a box.
struct XMessageBoxAnswer {
    int buttonId = 0;      // 0 (or -1) when the box could not be shown
    bool checked = false;  // the remember check box was ticked
    bool timedOut = false; // the timeout ended the box
};

// What a box shows of its times elapsedMs after it came up.
struct XMessageBoxCountdown {
    bool buttonsEnabled = true;
    bool expired = false; // the timeout has run out: the box ends with the default button
    std::string text;     // the seconds left, as shown; empty when no time runs or none is shown
};
XMessageBoxCountdown XMessageBoxCountdownAt(const XMessageBoxLayout& layout, uint64_t elapsedMs);
// The answer of a box whose timeout ran out: its default button.
XMessageBoxAnswer XMessageBoxTimeoutAnswer(const XMessageBoxLayout& layout);

// Shows a laid-out box. Blocks until the user answers.
class XMessageBoxPresenter {
public:
    virtual ~XMessageBoxPresenter() = default;
    // owner: the presenter's window handle (QWidget* for Qt) or null.
    virtual XMessageBoxAnswer Show(void* owner, const XMessageBoxLayout& layout) = 0;
    virtual void Beep(uint32_t iconBits) = 0;
};

// Remembered answers: 32-bit values under a key of HKEY_CURRENT_USER.
class XMessageBoxAnswerStore {
public:
    virtual ~XMessageBoxAnswerStore() = default;
    // True and value set when a 32-bit value exists under key\name; value undefined otherwise.
    virtual bool Read(const std::string& key, const std::string& name, uint32_t& value) = 0;
    // Stores the value, creating the key. False on failure (the answer is then not remembered).
    virtual bool Write(const std::string& key, const std::string& name, uint32_t value) = 0;
};

// Keeps answers in memory; for tests and for a machine without a registry.
class XMessageBoxMemoryStore : public XMessageBoxAnswerStore {
public:
    bool Read(const std::string& key, const std::string& name, uint32_t& value) override;
    bool Write(const std::string& key, const std::string& name, uint32_t value) override;
    size_t Size() const { return m_values.size(); }

private:
    std::vector<std::pair<std::string, uint32_t>> m_values; // folded "key\name" -> value
};

// Process-wide services of the message box. Set once at start-up (the Qt application sets the
// Qt presenter); tests swap them with XMessageBoxServicesScope.
struct XMessageBoxServices {
    XMessageBoxPresenter* presenter = nullptr; // null: every box answers 0
    XMessageBoxAnswerStore* answers = nullptr; // null: nothing is remembered
    std::string executableName = "corvane-brand-converter.exe";
    // Caption of application boxes; empty: the executable's file name.
    std::string applicationName = "Corvane Brand Converter";
    ResourceSource* resources = nullptr; // string and icon resources of the record's modules
    // Called with the help id when Help is pressed; null: Help does nothing.
    std::function<void(uint32_t helpId)> help = nullptr;
    // Milliseconds of a steady clock for timeouts; null: the machine's tick count.
    std::function<uint64_t()> clock = nullptr;
    // The labels of records that ask for user-defined captions.
    XMessageBoxCaptions userCaptions = {};
};

XMessageBoxServices& XMessageBoxGetServices();

class XMessageBoxServicesScope {
public:
    explicit XMessageBoxServicesScope(const XMessageBoxServices& services);
    ~XMessageBoxServicesScope();
    XMessageBoxServicesScope(const XMessageBoxServicesScope&) = delete;
    XMessageBoxServicesScope& operator=(const XMessageBoxServicesScope&) = delete;

private:
    XMessageBoxServices m_saved;
};

// --- Pure rules, exposed for the presenters and for tests ---

// The standard button set of the low four style bits, with Yes/No-to-all, Help and Report.
std::vector<XMessageBoxButton> XMessageBoxStandardButtons(uint32_t style, bool hasReport);
// The same with the given captions; reportCaption, when not empty, labels the Report button.
std::vector<XMessageBoxButton> XMessageBoxStandardButtons(uint32_t style, bool hasReport,
                                                          const XMessageBoxCaptions& captions,
                                                          const std::string& reportCaption);
// Splits custom labels at "\n"; at most four buttons, ids 23..26. Empty labels stay buttons.
std::vector<XMessageBoxButton> XMessageBoxCustomButtons(const std::string& labels);
// Index of the default button from style bits 8-11; the first button when out of range.
size_t XMessageBoxDefaultIndex(uint32_t style, size_t buttonCount);
// 1000 seconds or more become 10; negative values become 0.
int XMessageBoxClampSeconds(int seconds);
// Registry key (under HKEY_CURRENT_USER) of remembered answers.
std::string XMessageBoxAnswerKey(const std::string& companyName, const std::string& exeName);
// Value name of one remembered answer: module file name without folder + line in decimal.
std::string XMessageBoxAnswerName(const std::string& module, int line);
// The icon the application-level wrapper adds when the style has none.
uint32_t XMessageBoxDefaultIcon(uint32_t style);
// The help context installed while a box of the application wrapper is up (0: none).
uint32_t XMessageBoxHelpPromptContext();
// The milliseconds of the services' clock.
uint64_t XMessageBoxNow();
// Everything the box will show, for a given call. Reads resources and user-defined captions
// from the services; no side effects.
XMessageBoxLayout XMessageBoxBuildLayout(const std::string& message, const std::string& caption,
                                         uint32_t style, const XMSGBOXPARAMS* params);

// --- Entry points ---

// Shows the box (or returns a remembered answer without showing it). Returns the id of the
// button that ended it, with the remember flag or-ed in when the check box was ticked; 0 when
// no box could be shown.
int XMessageBox(void* owner, const std::string& message, const std::string& caption, uint32_t style,
                const XMSGBOXPARAMS* params = nullptr);

// Application-level wrapper: caption = the application's name, default icon rules, then
// XMessageBox. A helpPromptId other than 0 installs the help context HID_BASE_PROMPT +
// helpPromptId while the box is up (the Help button's id when the record names none).
int XMessageBoxApp(const std::string& message, uint32_t style, uint32_t helpPromptId = 0,
                   const XMSGBOXPARAMS* params = nullptr, void* owner = nullptr);

// The framework's plain application message box: OK only, exclamation icon unless the style
// names another one, caption = the application's name. Returns the button id.
int AppMessageBox(const std::string& message, uint32_t style = MB_OK, void* owner = nullptr);
