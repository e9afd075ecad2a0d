// Progress window state: percentage, title changes, where the window goes.

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <type_traits>

#include "ui/ProgressModel.h"
#include "ui/UiFormat.h"

namespace {

TEST(ProgressPercent, OfPositionWithinRange) {
    struct Row {
        int position, lower, upper, percent;
    } rows[] = {
        {50000, 0, 100000, 50},
        {0, 0, 100, 0},
        {100, 0, 100, 100},
        {1, 0, 3, 33},  // 33.3 + 0.5
        {2, 0, 3, 67},  // 66.7 + 0.5
        {1, 0, 200, 1}, // exactly one half rounds up
        {-5, -10, 10, 25},
        {150, 100, 300, 25},
        {5, 10, 10, 0},                  // empty range
        {5, 10, 5, 0},                   // reversed range
        {2000000000, 0, 2100000000, 95}, // no overflow in the product
        {INT_MAX, INT_MIN, INT_MAX, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << row.position << " in [" << row.lower << ", " << row.upper << "]");
        EXPECT_EQ(ProgressModel::PercentOf(row.position, row.lower, row.upper), row.percent);
    }
}

TEST(ProgressTitle, ChangesOnlyWhenThePercentageChanges) {
    ProgressModel model;
    model.SetTitle("Copying Log Files");
    model.SetRange(0, 100000, 1);
    struct Row {
        int position;
        std::optional<std::string> title;
    } rows[] = {
        {0, std::nullopt}, // 0 % is what the window starts with
        {400, std::nullopt},
        {500, "Copying Log Files [1%]"},
        {1400, std::nullopt},
        {50000, "Copying Log Files [50%]"},
        {50001, std::nullopt},
        {50499, std::nullopt},
        {50500, "Copying Log Files [51%]"},
        {100000, "Copying Log Files [100%]"},
        {0, "Copying Log Files [0%]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.position);
        EXPECT_EQ(model.SetPos(row.position), row.title);
        EXPECT_EQ(model.Pos(), row.position);
    }
}

TEST(ProgressTitle, DefaultTitleAndFormat) {
    ProgressModel model;
    EXPECT_EQ(model.Title(), "Progress");
    EXPECT_EQ(ProgressModel::TitleWithPercent("Progress", 7), "Progress [7%]");
    EXPECT_EQ(model.SetPos(100), "Progress [100%]");
}

TEST(ProgressPlacement, StoredPositionOnlyInsideThePrimaryScreen) {
    const UiRect screen{0, 0, 1920, 1080};
    const UiRect owner{100, 100, 700, 500};
    const int width = 400, height = 130;
    const UiPoint centred{100 + (600 - 400) / 2, 100 + (400 - 130) / 2};
    struct Row {
        const char* what;
        std::optional<int> x, y;
        UiPoint expected;
    } rows[] = {
        {"inside", 300, 200, {300, 200}},
        {"top-left corner", 0, 0, {0, 0}},
        {"last pixel", 1919, 1079, {1919, 1079}},
        {"right of the screen", 1920, 10, centred},
        {"below the screen", 10, 1080, centred},
        {"left of the screen", -1, 10, centred},
        {"above the screen", 10, -30, centred},
        {"no X", std::nullopt, 10, centred},
        {"no Y", 10, std::nullopt, centred},
        {"nothing stored", std::nullopt, std::nullopt, centred},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MemoryProfileStore profile;
        if (row.x) {
            profile.WriteInt("Settings", "X", *row.x);
        }
        if (row.y) {
            profile.WriteInt("Settings", "Y", *row.y);
        }
        EXPECT_EQ(ProgressPlacement(&profile, width, height, screen, owner), row.expected);
    }
    EXPECT_EQ(ProgressPlacement(nullptr, width, height, screen, screen),
              (UiPoint{(1920 - 400) / 2, (1080 - 130) / 2}));
}

TEST(ProgressPlacement, NonNumericStoredValueIsIgnored) {
    MemoryProfileStore profile;
    profile.WriteString("Settings", "X", "left");
    profile.WriteInt("Settings", "Y", 5);
    const UiRect screen{0, 0, 800, 600};
    EXPECT_EQ(ProgressPlacement(&profile, 200, 100, screen, screen), (UiPoint{300, 250}));
}

TEST(ProgressPlacement, StoreWritesSettingsXY) {
    MemoryProfileStore profile;
    EXPECT_TRUE(ProgressStorePosition(&profile, {412, 37}));
    EXPECT_EQ(profile.GetInt("Settings", "X", -1), 412);
    EXPECT_EQ(profile.GetInt("settings", "y", -1), 37);
    EXPECT_FALSE(ProgressStorePosition(nullptr, {1, 2}));
}

TEST(ProgressPlace, StoredThenRelativeThenCentredOnTheScreen) {
    const UiRect screen{0, 0, 1000, 800};
    const UiRect owner{100, 100, 500, 300};
    const UiPoint onScreen{(1000 - 200) / 2, (800 - 100) / 2};
    const UiPoint overOwner{100 + (400 - 200) / 2, 100 + (200 - 100) / 2};
    struct Row {
        const char* what;
        bool stored, persist, relative, ownerVisible;
        UiPoint expected;
    } rows[] = {
        {"stored and persisted", true, true, true, true, {30, 40}},
        {"stored, not persisted, relative", true, false, true, true, overOwner},
        {"stored, not persisted, not relative", true, false, false, true, onScreen},
        {"nothing stored, relative", false, true, true, true, overOwner},
        {"nothing stored, not relative", false, true, false, true, onScreen},
        {"relative to a hidden owner", false, true, true, false, onScreen},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MemoryProfileStore profile;
        if (row.stored) {
            ProgressStorePosition(&profile, {30, 40});
        }
        ProgressPlacementRequest request;
        request.profile = &profile;
        request.persistPosition = row.persist;
        request.relativePosition = row.relative;
        request.width = 200;
        request.height = 100;
        request.primaryScreen = screen;
        if (row.ownerVisible) {
            request.owner = owner;
        }
        EXPECT_EQ(ProgressPlace(request), row.expected);
    }
}

// Arguments printf would misread do not compile.
static_assert(!std::is_constructible_v<UiFormatArg, const wchar_t*>);
static_assert(!std::is_constructible_v<UiFormatArg, const void*>);
static_assert(!std::is_constructible_v<UiFormatArg, const int*>);

TEST(UiFormatTest, PrintfStyleWithTypedArguments) {
    struct Row {
        const char* what;
        std::string result, expected;
    } rows[] = {
        {"plain", UiFormat("no conversions"), "no conversions"},
        {"percent sign", UiFormat("100%% done"), "100% done"},
        {"text and numbers",
         UiFormat("Copied %d of %u files from %s", -3, 7u, std::string("C:\\x")),
         "Copied -3 of 7 files from C:\\x"},
        {"width and flags", UiFormat("[%5d|%-5d|%05d|%+d]", 42, 42, 42, 42),
         "[   42|42   |00042|+42]"},
        {"hex and octal", UiFormat("%x %X %#x %o", 255, 255, 255, 8), "ff FF 0xff 10"},
        {"64-bit with length modifiers",
         UiFormat("%lld %I64u %zu", int64_t{-5000000000}, uint64_t{5000000000}, size_t{12}),
         "-5000000000 5000000000 12"},
        {"floating point", UiFormat("%.2f %e %g", 3.14159, 1500.0, 0.5), "3.14 1.500000e+03 0.5"},
        {"text width and precision", UiFormat("[%6s|%-6s|%.3s]", "ab", "ab", "abcdef"),
         "[    ab|ab    |abc]"},
        {"character", UiFormat("%c%c", 'o', 107), "ok"},
        {"bool", UiFormat("%d/%s", true, false), "1/0"},
        {"text where a number was asked", UiFormat("%d files", "many"), "many files"},
        {"number where text was asked", UiFormat("%s files", 12), "12 files"},
        {"integer for a float", UiFormat("%.1f", 3), "3.0"},
        {"missing argument", UiFormat("%d of %d", 1), "1 of %d"},
        {"extra argument", UiFormat("%d", 1, 2), "1"},
        {"unknown conversion", UiFormat("%y %n %d", 5), "%y %n 5"},
        {"trailing percent", UiFormat("50%", 1), "50%"},
        {"null text", UiFormat("[%s]", static_cast<const char*>(nullptr)), "[(null)]"},
        {"huge width is bounded", std::to_string(UiFormat("%99999d", 1).size()), "4096"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.result, row.expected);
    }
}

} // namespace
