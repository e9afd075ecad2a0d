#pragma once
// The schedule code's questions and messages, shown through the message box of whichever front
// end is running (Qt, console or a script), installed for as long as the object lives.

#include <functional>

#include "CorvaneStore/Client/Crv-Client-Settings.h"

class XMessageBoxScheduleUi : public CrvScheduleUi {
public:
    // waitCursor(true/false) when the outermost wait begins and ends; may be empty.
    explicit XMessageBoxScheduleUi(std::function<void(bool)> waitCursor = {});
    ~XMessageBoxScheduleUi() override;
    XMessageBoxScheduleUi(const XMessageBoxScheduleUi&) = delete;
    XMessageBoxScheduleUi& operator=(const XMessageBoxScheduleUi&) = delete;

    int ShowMessage(const std::string& text, uint32_t style) override;
    int ShowCustomButtons(const std::string& text, uint32_t style,
                          const std::string& labels) override;
    // No front end here can read the keyboard's lock state, so the warning is never added.
    bool IsCapsLockOn() override { return false; }
    void BeginWaitCursor() override;
    void EndWaitCursor() override;

private:
    std::function<void(bool)> m_waitCursor;
    int m_waits = 0;
    CrvScheduleUi* m_previous = nullptr;
};
