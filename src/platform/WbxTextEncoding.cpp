#include "platform/WbxTextEncoding.h"

#include "machine/system.h"
#include "machine/unicode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Runs one conversion of the machine's codec, replacing what is not well-formed; 14 when
// memory runs out.
template <typename Out, typename In, typename Codec>
uint32_t Convert(In text, Out& out, Codec codec) {
    try {
        Out converted;
        codec(text, converted, machine::Malformed::kReplace);
        if (converted.empty()) {
            return kWbxErrorNoUnicodeTranslation;
        }
        out = std::move(converted);
    } catch (const std::bad_alloc&) {
        return kWbxErrorNotEnoughMemory;
    } catch (const std::length_error&) {
        return kWbxErrorNotEnoughMemory;
    }
    return 0;
}

uint32_t NarrowToWide(std::string_view text, std::u16string& out) {
    return Convert(text, out, machine::Utf8ToUtf16);
}

uint32_t WideToNarrow(std::u16string_view text, std::string& out) {
    return Convert(text, out, machine::Utf16ToUtf8);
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
    const uint32_t result = NarrowToWide(view, out);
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
    const uint32_t result = WideToNarrow(view, out);
    return result == 0 ? 0 : Fail(result);
}

std::u16string WbxNarrowToWide(std::string_view text) {
    std::u16string out;
    if (text.empty() || NarrowToWide(text, out) != 0) {
        out.clear();
    }
    return out;
}

std::string WbxWideToNarrow(std::u16string_view text) {
    std::string out;
    if (text.empty() || WideToNarrow(text, out) != 0) {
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
    case kWbxCodePageUtf8: {
        std::u16string wide;
        if (uint32_t rc = NarrowToWide(view, wide); rc != 0 && !view.empty()) {
            return FailBuffer(buffer, rc);
        }
        needed = wide.size();
        std::copy_n(wide.data(), std::min(needed, capacity), buffer);
        break;
    }
    case kWbxCodePageAnsi:
    case kWbxCodePageWestern:
    case kWbxCodePageLatin1:
        needed = view.size();
        for (size_t i = 0; i < view.size() && i < capacity; ++i) {
            const auto byte = static_cast<unsigned char>(view[i]);
            buffer[i] = codePage == kWbxCodePageLatin1 ? char16_t{byte}
                                                       : machine::Windows1252ToUnicode(byte);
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
