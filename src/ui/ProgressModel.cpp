#include "ui/ProgressModel.h"

#include <cmath>
#include <cstdio>
#include <limits>

void ProgressModel::SetRange(int lower, int upper, int step) {
    m_lower = lower;
    m_upper = upper;
    m_step = step;
}

int ProgressModel::PercentOf(int position, int lower, int upper) {
    if (upper <= lower) {
        return 0;
    }
    // In double: (position - lower) * 100 overflows int for ranges beyond 21 million.
    double percent =
        (static_cast<double>(position) - lower) * 100.0 / (static_cast<double>(upper) - lower) +
        0.5;
    if (percent >= std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    if (percent <= std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(percent); // cut toward zero, as the original integer cast does
}

std::string ProgressModel::TitleWithPercent(const std::string& title, int percent) {
    return title + " [" + std::to_string(percent) + "%]";
}

std::optional<std::string> ProgressModel::SetPos(int position) {
    m_pos = position;
    int percent = PercentOf(position, m_lower, m_upper);
    if (percent == m_percent) {
        return std::nullopt;
    }
    m_percent = percent;
    return TitleWithPercent(m_title, percent);
}

UiPoint ProgressPlacement(ProfileStore* profile, int width, int height, const UiRect& primaryScreen,
                          const UiRect& over) {
    if (profile) {
        // A value that is absent reads as this, which no screen contains.
        constexpr int kAbsent = std::numeric_limits<int>::min();
        int x = profile->GetInt(ProgressModel::kProfileSection, ProgressModel::kProfileX, kAbsent);
        int y = profile->GetInt(ProgressModel::kProfileSection, ProgressModel::kProfileY, kAbsent);
        if (x != kAbsent && y != kAbsent && primaryScreen.Contains(x, y)) {
            return {x, y};
        }
    }
    return {over.left + (over.Width() - width) / 2, over.top + (over.Height() - height) / 2};
}

UiPoint ProgressPlace(const ProgressPlacementRequest& request) {
    const UiRect& over =
        request.relativePosition && request.owner ? *request.owner : request.primaryScreen;
    return ProgressPlacement(request.persistPosition ? request.profile : nullptr, request.width,
                             request.height, request.primaryScreen, over);
}

bool ProgressStorePosition(ProfileStore* profile, UiPoint topLeft) {
    if (!profile) {
        return false;
    }
    bool okX =
        profile->WriteInt(ProgressModel::kProfileSection, ProgressModel::kProfileX, topLeft.x);
    bool okY =
        profile->WriteInt(ProgressModel::kProfileSection, ProgressModel::kProfileY, topLeft.y);
    return okX && okY;
}
