#pragma once
// A Page2Ui that plays a script: answers queued in advance and a record of every message and of
// how the page ended.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "wizard/Page2Dlg.h"

class ScriptedPage2Ui : public Page2Ui {
public:
    struct Message {
        std::string text;
        uint32_t style = 0;
        bool custom = false;
        std::string customButtons; // "\n"-separated labels of a custom box
        int buttonWidth = 0;
    };

    std::vector<Message> messages;
    std::deque<int> answers;      // button ids for boxes; a box with none left answers its default
    std::optional<int> endedWith; // the result the page ended with, once it has

    int MessageBox(const std::string& text, uint32_t style) override;
    int CustomMessageBox(const std::string& text, uint32_t style,
                         const XMSGBOXPARAMS& params) override;
    void EndPage(int result) override { endedWith = result; }

private:
    int NextAnswer(int defaultAnswer);
};
