#include "platform/WbxTextEncoding.h"

#include "machine/system.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Most conversions are short: they go through a buffer on the stack first.
constexpr size_t kStackUnits = 2047;
// Slack added to a heap buffer, as the conversion asks for its exact need.
constexpr size_t kNarrowSlack = 16;
constexpr size_t kWideSlack = 32;

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Decodes one code point from UTF-8 at text[i], advancing i. An invalid sequence yields U+FFFD
// and consumes its maximal valid prefix (at least one byte), so decoding resumes at the byte
// that broke it.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) {
        return lead;
    }
    int trail = 0;
    char32_t cp = 0;
    // The allowed range of the first continuation byte excludes overlong forms, UTF-16
    // surrogates and values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return kReplacement;
    }
    for (int k = 0; k < trail; ++k) {
        if (i >= text.size()) {
            return kReplacement;
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        if (k == 0 ? (byte < low || byte > high) : !IsContinuation(byte)) {
            return kReplacement;
        }
        cp = (cp << 6) | (byte & 0x3F);
        ++i;
    }
    return cp;
}

// Decodes one code point from UTF-16 at text[i], advancing i; a lone surrogate yields U+FFFD.
char32_t DecodeUtf16(std::u16string_view text, size_t& i) {
    const char16_t unit = text[i++];
    if (unit < 0xD800 || unit > 0xDFFF) {
        return unit;
    }
    if (unit <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        const char16_t second = text[i++];
        return 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{second} - 0xDC00);
    }
    return kReplacement;
}

// Both encoders write only what fits in `capacity` and return the units the whole text needs.
size_t Utf8ToUtf16(std::string_view text, char16_t* out, size_t capacity) {
    size_t needed = 0;
    auto put = [&](char16_t unit) {
        if (needed < capacity) {
            out[needed] = unit;
        }
        ++needed;
    };
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = DecodeUtf8(text, i);
        if (cp >= 0x10000) {
            put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<char16_t>(cp));
        }
    }
    return needed;
}

size_t Utf16ToUtf8(std::u16string_view text, char* out, size_t capacity) {
    size_t needed = 0;
    auto put = [&](char32_t byte) {
        if (needed < capacity) {
            out[needed] = static_cast<char>(byte);
        }
        ++needed;
    };
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = DecodeUtf16(text, i);
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | (cp >> 6));
            put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            put(0xE0 | (cp >> 12));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | (cp >> 18));
            put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        }
    }
    return needed;
}

// Runs `encode` into a stack buffer, and on overflow once more into a heap buffer of the
// reported need plus `slack`; assigns the result to `out`.
template <typename Out, typename In, typename Encode>
uint32_t Convert(In text, Out& out, size_t slack, Encode encode) {
    using Unit = typename Out::value_type;
    Unit stackBuffer[kStackUnits];
    size_t needed = encode(text, stackBuffer, kStackUnits);
    if (needed == 0) {
        return kWbxErrorNoUnicodeTranslation;
    }
    if (needed <= kStackUnits) {
        out.assign(stackBuffer, needed);
        return 0;
    }
    try {
        Out heap(needed + slack, Unit{});
        needed = encode(text, heap.data(), heap.size());
        heap.resize(needed);
        out = std::move(heap);
    } catch (const std::bad_alloc&) {
        return kWbxErrorNotEnoughMemory;
    } catch (const std::length_error&) {
        return kWbxErrorNotEnoughMemory;
    }
    return 0;
}

// Failures are also left as the thread's last error, as the system conversions do.
uint32_t Fail(uint32_t error) {
    machine::SetLastError(error);
    return error;
}

char16_t* FailBuffer(char16_t* buffer, uint32_t error) {
    if (buffer != nullptr) {
        buffer[0] = 0;
    }
    machine::SetLastError(error);
    return nullptr;
}

char16_t Windows1252(unsigned char byte) {
    // 0x80-0x9F differ from Latin-1; the five unassigned bytes map to the C1 controls.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    if (byte >= 0x80 && byte <= 0x9F) {
        return kHigh[byte - 0x80];
    }
    return byte;
}

} // namespace

uint32_t WbxNarrowToWide(const char* text, int32_t length, std::u16string& out) {
    if (length < -1) {
        return Fail(kWbxErrorInvalidParameter);
    }
    if (text == nullptr || length == 0) {
        out.clear();
        return 0;
    }
    const std::string_view view =
        length == -1 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(length));
    if (view.empty()) {
        out.clear();
        return 0;
    }
    const uint32_t result = Convert(view, out, kWideSlack, Utf8ToUtf16);
    return result == 0 ? 0 : Fail(result);
}

uint32_t WbxWideToNarrow(const char16_t* text, int32_t length, std::string& out) {
    if (length < -1) {
        return Fail(kWbxErrorInvalidParameter);
    }
    if (text == nullptr || length == 0) {
        out.clear();
        return 0;
    }
    const std::u16string_view view = length == -1
                                         ? std::u16string_view(text)
                                         : std::u16string_view(text, static_cast<size_t>(length));
    if (view.empty()) {
        out.clear();
        return 0;
    }
    const uint32_t result = Convert(view, out, kNarrowSlack, Utf16ToUtf8);
    return result == 0 ? 0 : Fail(result);
}

std::u16string WbxNarrowToWide(std::string_view text) {
    std::u16string out;
    if (text.empty() || Convert(text, out, kWideSlack, Utf8ToUtf16) != 0) {
        out.clear();
    }
    return out;
}

std::string WbxWideToNarrow(std::u16string_view text) {
    std::string out;
    if (text.empty() || Convert(text, out, kNarrowSlack, Utf16ToUtf8) != 0) {
        out.clear();
    }
    return out;
}

char16_t* WbxMultiByteToWide(char16_t* buffer, const char* text, int32_t bufferLength,
                             uint32_t codePage) {
    if (buffer == nullptr || text == nullptr || bufferLength < 1) {
        return FailBuffer(nullptr, kWbxErrorInvalidParameter);
    }
    const std::string_view view(text);
    const auto capacity = static_cast<size_t>(bufferLength);
    size_t needed = 0;
    switch (codePage) {
    case kWbxCodePageUtf8:
        needed = Utf8ToUtf16(view, buffer, capacity);
        break;
    case kWbxCodePageAnsi:
    case kWbxCodePageWestern:
    case kWbxCodePageLatin1:
        needed = view.size();
        for (size_t i = 0; i < view.size() && i < capacity; ++i) {
            const auto byte = static_cast<unsigned char>(view[i]);
            buffer[i] = codePage == kWbxCodePageLatin1 ? char16_t{byte} : Windows1252(byte);
        }
        break;
    default:
        return FailBuffer(buffer, kWbxErrorInvalidParameter);
    }
    if (needed + 1 > capacity) {
        return FailBuffer(buffer, kWbxErrorInsufficientBuffer);
    }
    buffer[needed] = 0;
    return buffer;
}
