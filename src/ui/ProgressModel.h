#pragma once
// The progress window's state apart from any window: range, position, the percentage shown in
// the title, and where the window goes on screen.

#include <optional>
#include <string>

#include "ui/UiServices.h"

class ProgressModel {
public:
    static constexpr const char* kProfileSection = "Settings";
    static constexpr const char* kProfileX = "X";
    static constexpr const char* kProfileY = "Y";

    void SetTitle(const std::string& title) { m_title = title; }
    const std::string& Title() const { return m_title; }
    void SetRange(int lower, int upper, int step);
    int Lower() const { return m_lower; }
    int Upper() const { return m_upper; }
    int Step() const { return m_step; }

    // Stores the position. Returns the new window title when the percentage changed, nothing
    // when the title stays as it is.
    std::optional<std::string> SetPos(int position);
    int Pos() const { return m_pos; }
    int Percent() const { return m_percent; }

    // Percentage of position within [lower, upper], rounded half up; 0 for an empty range.
    static int PercentOf(int position, int lower, int upper);
    // "<title> [<percent>%]"
    static std::string TitleWithPercent(const std::string& title, int percent);

private:
    std::string m_title = "Progress";
    int m_lower = 0, m_upper = 100, m_step = 1;
    int m_pos = 0, m_percent = 0;
};

// The window's top-left corner: the stored position when both values lie inside the primary
// screen, otherwise centred over `over` (the owner's frame, or the primary screen).
struct UiPoint {
    int x = 0, y = 0;
    bool operator==(const UiPoint&) const = default;
};
UiPoint ProgressPlacement(ProfileStore* profile, int width, int height, const UiRect& primaryScreen,
                          const UiRect& over);
// Where a progress window goes: the stored position (when persisted and inside the primary
// screen), else centred over its owner (relative placement, with an owner on screen), else
// centred on the primary screen.
struct ProgressPlacementRequest {
    ProfileStore* profile = nullptr;
    bool persistPosition = true;
    bool relativePosition = false;
    int width = 0, height = 0;
    UiRect primaryScreen;
    std::optional<UiRect> owner; // the owner's frame when it is visible
};
UiPoint ProgressPlace(const ProgressPlacementRequest& request);

// Stores the top-left corner in the profile. False when the profile refused it.
bool ProgressStorePosition(ProfileStore* profile, UiPoint topLeft);
