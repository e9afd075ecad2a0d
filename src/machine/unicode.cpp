#include "machine/unicode.h"

#include <unicode/uchar.h>
#include <unicode/uversion.h>

namespace machine {
namespace {

bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

template <typename Map> std::string MapUtf8(std::string_view text, Map map, bool* wellFormed) {
    std::string out;
    out.reserve(text.size());
    bool clean = true;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char>(map(byte));
            ++i;
            continue;
        }
        const Utf8Char c = DecodeUtf8(text, i);
        if (!c.wellFormed) {
            out.append(text.substr(i, c.length));
            clean = false;
        } else if (c.value > 0xFFFF) {
            out.append(text.substr(i, c.length)); // a surrogate pair: no mapping
        } else {
            AppendUtf8(map(static_cast<char16_t>(c.value)), out);
        }
        i += c.length;
    }
    if (wellFormed != nullptr) {
        *wellFormed = clean;
    }
    return out;
}

char16_t LowerAscii(char16_t c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + ('a' - 'A')) : c;
}

} // namespace

Utf8Char DecodeUtf8(std::string_view text, size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    size_t trail = 0;
    char32_t value = 0;
    // The range of the first continuation byte shuts out overlong forms, surrogates and values
    // above U+10FFFF, so a sequence is refused at the first byte that makes it ill-formed.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        value = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        value = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {kReplacementCharacter, 1, false};
    }
    for (size_t k = 1; k <= trail; ++k) {
        if (pos + k >= text.size()) {
            return {kReplacementCharacter, k, false};
        }
        const auto byte = static_cast<unsigned char>(text[pos + k]);
        if (k == 1 ? (byte < low || byte > high) : (byte & 0xC0) != 0x80) {
            return {kReplacementCharacter, k, false};
        }
        value = (value << 6) | (byte & 0x3F);
    }
    return {value, trail + 1, true};
}

void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool Utf8ToUtf16(std::string_view text, std::u16string& out, Malformed malformed) {
    std::u16string wide;
    wide.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Utf8Char c = DecodeUtf8(text, i);
        if (!c.wellFormed && malformed == Malformed::kRefuse) {
            return false;
        }
        if (c.value >= 0x10000) {
            wide += static_cast<char16_t>(0xD800 + ((c.value - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((c.value - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(c.value);
        }
        i += c.length;
    }
    out = std::move(wide);
    return true;
}

bool Utf16ToUtf8(std::u16string_view text, std::string& out, Malformed malformed) {
    std::string narrow;
    narrow.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (IsSurrogate(c)) {
            if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (char32_t{text[++i]} - 0xDC00);
            } else if (malformed == Malformed::kRefuse) {
                return false;
            } else {
                c = kReplacementCharacter;
            }
        }
        AppendUtf8(c, narrow);
    }
    out = std::move(narrow);
    return true;
}

size_t Utf16Length(std::string_view utf8) {
    size_t units = 0;
    for (size_t i = 0; i < utf8.size();) {
        const Utf8Char c = DecodeUtf8(utf8, i);
        units += c.value >= 0x10000 ? 2 : 1;
        i += c.length;
    }
    return units;
}

char16_t UpperCaseUnit(char16_t unit) {
    if (IsSurrogate(unit)) {
        return unit;
    }
    const UChar32 mapped = u_toupper(unit);
    // Every simple mapping of the plane stays in it; the check keeps that an assumption.
    return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : unit;
}

char16_t LowerCaseUnit(char16_t unit) {
    if (IsSurrogate(unit)) {
        return unit;
    }
    const UChar32 mapped = u_tolower(unit);
    return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : unit;
}

std::string UpperCaseName(std::string_view utf8, bool* wellFormed) {
    return MapUtf8(utf8, UpperCaseUnit, wellFormed);
}

std::string LowerCaseText(std::string_view utf8) {
    return MapUtf8(utf8, LowerCaseUnit, nullptr);
}

std::u16string LowerCaseText(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& unit : out) {
        unit = LowerCaseUnit(unit);
    }
    return out;
}

std::string NameKey(std::string_view utf8) {
    // No ASCII lower-case letter is an upper-case form, so turning A-Z of the upper-case form
    // back into a-z keeps keys of different names apart.
    return MapUtf8(
        utf8, [](char16_t unit) { return LowerAscii(UpperCaseUnit(unit)); }, nullptr);
}

bool NamesEqual(std::string_view a, std::string_view b) {
    return a == b || UpperCaseName(a) == UpperCaseName(b);
}

std::string CaseTableVersion() {
    UVersionInfo version;
    u_getUnicodeVersion(version);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(version, text);
    return std::string("unicode-") + text;
}

char16_t Windows1252ToUnicode(uint8_t byte) {
    // Only 0x80-0x9F differ from Latin-1.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    if (byte >= 0x80 && byte <= 0x9F) {
        return kHigh[byte - 0x80];
    }
    return byte;
}

} // namespace machine
