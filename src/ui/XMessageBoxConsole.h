#pragma once
// A presenter for console front ends: the box's text is printed; a box with one button needs no
// answer; a question is answered by --yes, asked on a terminal as numbered choices, or, when
// nobody can answer, refused with its negative button (a box with a timeout ends as its timeout
// would end it, with its default button).

#include "ui/ConsoleIo.h"
#include "ui/XMessageBox.h"

enum class ConsoleAnswerMode {
    kAssumeYes, // every question gets its positive answer
    kAsk,       // ask on the terminal; end of input refuses
    kRefuse,    // nobody to ask: every question is refused
};

class XMessageBoxConsole : public XMessageBoxPresenter {
public:
    XMessageBoxConsole(ConsoleIo& io, ConsoleAnswerMode mode) : m_io(io), m_mode(mode) {}

    XMessageBoxAnswer Show(void* owner, const XMessageBoxLayout& layout) override;
    void Beep(uint32_t iconBits) override { (void)iconBits; }

    // True once a question was answered negatively because nobody could answer it.
    bool Refused() const { return m_refused; }
    // When false, message texts are not printed (questions still are).
    void SetQuiet(bool quiet) { m_quiet = quiet; }

private:
    int Ask(const XMessageBoxLayout& layout);
    void ShowHelp(const XMessageBoxLayout& layout);

    ConsoleIo& m_io;
    ConsoleAnswerMode m_mode;
    bool m_refused = false;
    bool m_quiet = false;
};

// The button that says yes: Yes, else OK, else the first custom button, else the default.
int XMessageBoxPositiveButton(const XMessageBoxLayout& layout);
// The button that says no: No, else Cancel, else Abort, else the second custom button, else the
// default. A refusal never picks a third custom button ("Exit Anyway" and the like).
int XMessageBoxNegativeButton(const XMessageBoxLayout& layout);
// A button label as a console shows it: without the accelerator mark ("&&" stays one '&').
std::string XMessageBoxPlainLabel(const std::string& label);
