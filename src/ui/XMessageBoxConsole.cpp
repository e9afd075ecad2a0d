/*
 * Turns a laid-out box into console text and an answer. Show prints the message and counts the
 * buttons other than Help to decide whether the box is a question; a box that is not a question
 * returns at once. A question is settled by the answer mode: the positive button for --yes, Ask's
 * numbered prompt on a terminal, or the negative button (or the timeout's default) when nobody can
 * answer. Every refusal sets m_refused, which Refused reports. XMessageBoxPlainLabel strips
 * accelerator marks, so labels print cleanly and typed labels can match them.
 */
#include "ui/XMessageBoxConsole.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace {

const XMessageBoxButton* FindButton(const XMessageBoxLayout& layout, int id) {
    for (const XMessageBoxButton& b : layout.buttons) {
        if (b.id == id) {
            return &b;
        }
    }
    return nullptr;
}

int FirstPresent(const XMessageBoxLayout& layout, std::initializer_list<int> ids) {
    for (int id : ids) {
        if (FindButton(layout, id)) {
            return id;
        }
    }
    return 0;
}

int DefaultButton(const XMessageBoxLayout& layout) {
    if (layout.buttons.empty()) {
        return 0;
    }
    // The index is clamped, so an out-of-range default picks the last button: with 3 buttons and
    // defaultIndex 5, index 2 is used.
    return layout.buttons[std::min(layout.defaultIndex, layout.buttons.size() - 1)].id;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return {};
    }
    // The length runs from the first to the last kept character: " yes\r" has begin 1 and last 3,
    // so substr(1, 3) gives "yes".
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

} // namespace

std::string XMessageBoxPlainLabel(const std::string& label) {
    std::string out;
    for (size_t i = 0; i < label.size(); ++i) {
        // An '&' with a character after it is dropped and that character is kept unchanged, so
        // "E&xit" gives "Exit" and "&&" gives "&"; a trailing lone '&' stays.
        if (label[i] == '&' && i + 1 < label.size()) {
            ++i;
        }
        out.push_back(label[i]);
    }
    return out;
}

int XMessageBoxPositiveButton(const XMessageBoxLayout& layout) {
    // The list order is the priority: Yes wins over OK even when both are present.
    if (int id = FirstPresent(layout, {IDYES, IDOK, IDCUSTOM1, IDCONTINUE, IDRETRY})) {
        return id;
    }
    return DefaultButton(layout);
}

int XMessageBoxNegativeButton(const XMessageBoxLayout& layout) {
    if (int id = FirstPresent(layout, {IDNO, IDCANCEL, IDABORT, IDCUSTOM2})) {
        return id;
    }
    return DefaultButton(layout);
}

XMessageBoxAnswer XMessageBoxConsole::Show(void* owner, const XMessageBoxLayout& layout) {
    (void)owner;
    // Help answers nothing, so OK with Help is no question.
    const auto answers =
        std::count_if(layout.buttons.begin(), layout.buttons.end(),
                      [](const XMessageBoxButton& b) { return b.id != IDHELPBUTTON; });
    const bool question = answers > 1;
    // Quiet mode hides only boxes that ask nothing; a question's text is always printed.
    if (!m_quiet || question) {
        m_io.Out(ConsoleSafeText(layout.message) + "\n");
    }
    if (layout.buttons.empty()) {
        return {};
    }
    if (!question) {
        // A lone answering button is returned even when Help comes first: [Help, OK] gives OK,
        // [OK, Help] gives OK, and [Help] alone gives Help.
        return {layout.buttons.front().id == IDHELPBUTTON && layout.buttons.size() > 1
                    ? layout.buttons[1].id
                    : layout.buttons.front().id,
                false};
    }
    int id = 0;
    switch (m_mode) {
    case ConsoleAnswerMode::kAssumeYes:
        id = XMessageBoxPositiveButton(layout);
        // A question has at least two buttons, so the chosen id always names one of them and
        // FindButton finds it.
        m_io.Out("[" + ConsoleSafeText(XMessageBoxPlainLabel(FindButton(layout, id)->label)) +
                 ": answered by --yes]\n");
        break;
    case ConsoleAnswerMode::kAsk:
        id = Ask(layout);
        break;
    case ConsoleAnswerMode::kRefuse:
        if (layout.timeoutSeconds > 0) {
            // Nobody answers, so the box ends as its timeout ends it: no refusal of ours.
            XMessageBoxAnswer answer = XMessageBoxTimeoutAnswer(layout);
            m_io.Out(
                "[" +
                ConsoleSafeText(XMessageBoxPlainLabel(FindButton(layout, answer.buttonId)->label)) +
                ": unanswered, ended by its timeout]\n");
            return answer;
        }
        id = XMessageBoxNegativeButton(layout);
        m_refused = true;
        m_io.Out("[" + ConsoleSafeText(XMessageBoxPlainLabel(FindButton(layout, id)->label)) +
                 ": nobody can answer without a terminal; give --yes to agree]\n");
        break;
    }
    return {id, false};
}

void XMessageBoxConsole::ShowHelp(const XMessageBoxLayout& layout) {
    // The box stays: Help answers nothing.
    if (layout.onHelp) {
        layout.onHelp();
    }
}

int XMessageBoxConsole::Ask(const XMessageBoxLayout& layout) {
    std::string choices;
    for (size_t i = 0; i < layout.buttons.size(); ++i) {
        choices += (i ? "  " : "") + std::to_string(i + 1) + ") " +
                   ConsoleSafeText(XMessageBoxPlainLabel(layout.buttons[i].label));
    }
    // Blank lines, unknown numbers and unmatched words each use up one of the three attempts.
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        m_io.Out(choices + "\nChoose 1-" + std::to_string(layout.buttons.size()) + ": ");
        std::string line;
        if (!m_io.ReadLine(line)) {
            break;
        }
        const std::string answer = Lower(Trim(line));
        if (answer.empty()) {
            continue;
        }
        // At most two digits keeps stoul in range; "0" or "42" names no button, chooses 0 and asks
        // again.
        if (std::all_of(answer.begin(), answer.end(),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
            answer.size() <= 2) {
            const size_t n = std::stoul(answer);
            int chosen = n >= 1 && n <= layout.buttons.size() ? layout.buttons[n - 1].id : 0;
            if (chosen == IDHELPBUTTON) {
                ShowHelp(layout);
            } else if (chosen != 0) {
                return chosen;
            }
            continue;
        }
        // A whole label ("yes", "exit anyway") chooses its button too.
        for (const XMessageBoxButton& b : layout.buttons) {
            // Labels are compared lower-cased and without accelerator marks, so "exit anyway"
            // matches "E&xit Anyway".
            if (Lower(XMessageBoxPlainLabel(b.label)) == answer) {
                if (b.id != IDHELPBUTTON) {
                    return b.id;
                }
                ShowHelp(layout);
            }
        }
    }
    // End of input or three failed attempts count as a refusal, like the refuse mode.
    m_refused = true;
    const int id = XMessageBoxNegativeButton(layout);
    m_io.Out("\n[" + ConsoleSafeText(XMessageBoxPlainLabel(FindButton(layout, id)->label)) +
             ": no valid answer]\n");
    return id;
}
