// The schedule's questions reach the front end's message box, and the adapter installs itself
// only for its lifetime.

#include <gtest/gtest.h>

#include "ui/ScheduleUi.h"
#include "support/doubles/XMessageBoxScripted.h"

namespace {

TEST(ScheduleUi, QuestionsGoThroughTheMessageBoxWithTheirButtons) {
    XMessageBoxScripted presenter;
    XMessageBoxServicesScope scope(XMessageBoxServices{&presenter, nullptr, "conv.exe", "App"});
    presenter.answers.push_back({IDCUSTOM3, false});
    std::vector<bool> cursor;
    {
        XMessageBoxScheduleUi ui([&](bool on) { cursor.push_back(on); });
        EXPECT_EQ(CrvGetScheduleUi(), &ui);
        EXPECT_EQ(
            ui.ShowCustomButtons("Password?", MB_ICONQUESTION, "Yes\nForce\nOverride\nCancel"),
            kCrvBoxCustomButton1 + 2);
        ASSERT_EQ(presenter.shown.size(), 1u);
        const XMessageBoxLayout& box = presenter.shown[0];
        EXPECT_EQ(box.message, "Password?");
        EXPECT_EQ(box.caption, "App");
        ASSERT_EQ(box.buttons.size(), 4u);
        EXPECT_EQ(box.buttons[1].label, "Force");
        EXPECT_EQ(box.buttons[3].id, kCrvBoxCustomButton1 + 3);

        EXPECT_EQ(ui.ShowMessage("Could not schedule.", MB_OK | MB_ICONEXCLAMATION), IDOK);
        EXPECT_EQ(presenter.shown.back().iconBits, MB_ICONEXCLAMATION);

        // Nested waits switch the cursor once.
        ui.BeginWaitCursor();
        ui.BeginWaitCursor();
        ui.EndWaitCursor();
        ui.EndWaitCursor();
        ui.EndWaitCursor(); // one too many changes nothing
    }
    EXPECT_EQ(cursor, (std::vector<bool>{true, false}));
    EXPECT_EQ(CrvGetScheduleUi(), nullptr);
}

} // namespace
