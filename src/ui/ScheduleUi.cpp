/*
 * Connects the schedule code's UI hooks to the application message box. Construction installs this
 * object as the current schedule UI and destruction restores the one it replaced, so instances
 * must end in reverse order of creation. Nested wait-cursor calls are counted.
 */
#include "ui/ScheduleUi.h"

#include "ui/XMessageBox.h"

static_assert(kCrvBoxCustomButton1 == IDCUSTOM1, "the schedule's custom answers are the box's");

XMessageBoxScheduleUi::XMessageBoxScheduleUi(std::function<void(bool)> waitCursor)
    : m_waitCursor(std::move(waitCursor)), m_previous(CrvGetScheduleUi()) {
    CrvSetScheduleUi(this);
}

XMessageBoxScheduleUi::~XMessageBoxScheduleUi() {
    CrvSetScheduleUi(m_previous);
}

int XMessageBoxScheduleUi::ShowMessage(const std::string& text, uint32_t style) {
    return AppMessageBox(text, style);
}

int XMessageBoxScheduleUi::ShowCustomButtons(const std::string& text, uint32_t style,
                                             const std::string& labels) {
    XMSGBOXPARAMS params;
    params.szCustomButtons = labels;
    // A remembered-answer flag is never asked for here, so the id stands alone.
    return XMessageBoxApp(text, style, 0, &params);
}

void XMessageBoxScheduleUi::BeginWaitCursor() {
    // The post-increment tests the count before it rises, so only the outermost begin reaches the
    // callback.
    if (m_waits++ == 0 && m_waitCursor) {
        m_waitCursor(true);
    }
}

void XMessageBoxScheduleUi::EndWaitCursor() {
    if (m_waits > 0 && --m_waits == 0 && m_waitCursor) {
        m_waitCursor(false);
    }
}
