#include "CorvaneStore/Common/Crv-Util.h"

#include "platform/WbxText.h"

#include <cstdio>
#include <vector>

namespace {

const char* const kMonthNames[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::string CrvFormatSize(uint64_t count, bool forceKB, bool inBits) {
    const double kKilo = 1024.0;
    const double kMega = kKilo * 1024.0;
    const double kGiga = kMega * 1024.0;
    const double kTera = kGiga * 1024.0;
    const double v = inBits ? static_cast<double>(count) * 8.0 : static_cast<double>(count);
    const std::string suffix = inBits ? "it" : "";
    if (v >= 1000.0 * kGiga) {
        return WbxFormat(3, "%.3f", v / kTera) + " TB" + suffix;
    }
    if (v >= 1000.0 * kMega) {
        return WbxFormat(3, "%.3f", v / kGiga) + " GB" + suffix;
    }
    if (v >= 1000.0 * kKilo) {
        return WbxFormat(3, "%.2f", v / kMega) + " MB" + suffix;
    }
    if (v >= kKilo || forceKB) {
        return WbxFormat(3, "%.1f", v / kKilo) + " KB" + suffix;
    }
    return WbxFormat(3, "%.0f", v) + (inBits ? " bits" : " bytes");
}

std::string CrvGetLibraryVersion() {
    return "3.0.11";
}

std::string CrvGetBuildCode() {
    return CrvGetBuildCode(__DATE__, __TIME__);
}

std::string CrvGetBuildCode(const char* buildDate, const char* buildTime) {
    if (buildDate == nullptr || buildTime == nullptr) {
        return std::string();
    }
    std::vector<std::string> words;
    std::string word;
    for (const char* p = buildDate;; ++p) {
        if (*p == '\0' || IsBlank(*p)) {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
            if (*p == '\0') {
                break;
            }
        } else {
            word += *p;
        }
    }
    if (words.size() < 3 || words[0].size() < 3) {
        return std::string();
    }
    std::string monthName = words[0].substr(0, 3);
    CrvChangeCase(monthName, /*toUpper=*/true);
    int month = 0;
    for (int i = 0; i < 12; ++i) {
        if (monthName == kMonthNames[i]) {
            month = i + 1;
        }
    }
    long day = 0;
    long year = 0;
    if (month == 0 || !WbxParseWholeNumber(words[1], 1, 31, day) ||
        !WbxParseWholeNumber(words.back(), 0, 9999, year)) {
        return std::string();
    }
    if (words.back().size() <= 2) {
        year += year < 50 ? 2000 : 1900;
    }

    const std::string_view time(buildTime);
    long hour = 0;
    long minute = 0;
    long second = 0;
    if (time.size() != 8 || time[2] != ':' || time[5] != ':' ||
        !WbxParseWholeNumber(time.substr(0, 2), 0, 23, hour) ||
        !WbxParseWholeNumber(time.substr(3, 2), 0, 59, minute) ||
        !WbxParseWholeNumber(time.substr(6, 2), 0, 60, second)) {
        return std::string();
    }
    char code[64];
    std::snprintf(code, sizeof(code), "%d%.2d%.2d%c.%c", static_cast<int>(year - 2000), month,
                  static_cast<int>(day), static_cast<char>('a' + hour), 'R');
    return code;
}

bool CrvParseVersion(const char* text, bool lenient, int& major, int& minor, int& patch) {
    major = 0;
    minor = 0;
    patch = 0;
    if (text == nullptr) {
        return lenient;
    }
    int* const parts[3] = {&major, &minor, &patch};
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            while (IsBlank(*p)) {
                ++p;
            }
            if (*p != '.') {
                return lenient;
            }
            ++p;
        }
        if (!WbxScanInt(p, *parts[i], p)) {
            return lenient;
        }
    }
    return true;
}

int CrvCompareVersions(const char* a, const char* b) {
    int left[3];
    int right[3];
    CrvParseVersion(a, /*lenient=*/true, left[0], left[1], left[2]);
    CrvParseVersion(b, /*lenient=*/true, right[0], right[1], right[2]);
    for (int i = 0; i < 3; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}

void CrvChangeCase(std::string& text, bool toUpper) {
    for (char& c : text) {
        if (toUpper && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!toUpper && c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

void CrvChangeCase(char* text, bool toUpper) {
    if (text == nullptr) {
        return;
    }
    for (char* p = text; *p != '\0'; ++p) {
        if (toUpper && *p >= 'a' && *p <= 'z') {
            *p = static_cast<char>(*p - 'a' + 'A');
        } else if (!toUpper && *p >= 'A' && *p <= 'Z') {
            *p = static_cast<char>(*p - 'A' + 'a');
        }
    }
}
