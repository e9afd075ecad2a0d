// Text conversions of the registry: UTF-8 <-> UTF-16LE and the typed helpers built on them.
#include "machine/registry.h"

#include "machine/winerror.h"

#include <cstring>

namespace machine {
namespace {

// Decodes one UTF-8 sequence at `text[*pos]`; false on malformed input (overlong, surrogate,
// beyond U+10FFFF, truncated).
bool DecodeUtf8(std::string_view text, size_t* pos, uint32_t* codePoint) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(*pos);
    size_t extra = 0;
    uint32_t cp = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        *codePoint = lead;
        ++*pos;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        return false;
    }
    if (*pos + extra >= text.size())
        return false;
    for (size_t i = 1; i <= extra; ++i) {
        unsigned char c = byte(*pos + i);
        if ((c & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    *pos += extra + 1;
    *codePoint = cp;
    return true;
}

void AppendUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsStringType(uint32_t type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

} // namespace

bool Utf8ToUtf16Le(std::string_view text, std::vector<uint8_t>* out) {
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    auto unit = [&bytes](uint32_t u) {
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    };
    size_t pos = 0;
    while (pos < text.size()) {
        uint32_t cp = 0;
        if (!DecodeUtf8(text, &pos, &cp))
            return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    *out = std::move(bytes);
    return true;
}

bool Utf16LeToUtf8(const uint8_t* data, size_t size, std::string* out) {
    if (size % 2 != 0)
        return false;
    std::string text;
    text.reserve(size / 2);
    for (size_t i = 0; i < size; i += 2) {
        uint32_t u = data[i] | (data[i + 1] << 8);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 >= size)
                return false;
            uint32_t low = data[i + 2] | (data[i + 3] << 8);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
        AppendUtf8(u, &text);
    }
    *out = std::move(text);
    return true;
}

uint32_t RegQueryValueExUtf8(HKEY key, std::string_view name, uint32_t* type, uint8_t* data,
                             uint32_t* size) {
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    uint32_t storedType = 0;
    std::vector<uint8_t> stored;
    Registry* registry = nullptr;
    uint32_t rc = ERROR_SUCCESS;
    if (!(registry = CurrentRegistry(&rc)))
        return rc;
    if ((rc = registry->GetValue(key, name, &storedType, &stored)))
        return rc;
    if (IsStringType(storedType)) {
        // A stray odd byte or unpaired surrogate cannot be shown narrow; keep what converts.
        size_t even = stored.size() & ~size_t{1};
        std::string text;
        if (!Utf16LeToUtf8(stored.data(), even, &text)) {
            text.clear();
            for (size_t i = 0; i < even; i += 2) {
                uint32_t u = stored[i] | (stored[i + 1] << 8);
                AppendUtf8(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u, &text);
            }
        }
        stored.assign(text.begin(), text.end());
    }
    if (type)
        *type = storedType;
    if (!size)
        return ERROR_SUCCESS;
    uint32_t needed = static_cast<uint32_t>(stored.size());
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data && needed)
        std::memcpy(data, stored.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

uint32_t RegSetValueExUtf8(HKEY key, std::string_view name, uint32_t type, const uint8_t* data,
                           uint32_t size) {
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    if (!IsStringType(type))
        return RegSetValueEx(key, name, type, data, size);
    std::vector<uint8_t> wide;
    std::string_view text(reinterpret_cast<const char*>(data), data ? size : 0);
    if (!Utf8ToUtf16Le(text, &wide))
        return ERROR_NO_UNICODE_TRANSLATION;
    return RegSetValueEx(key, name, type, wide.data(), static_cast<uint32_t>(wide.size()));
}

uint32_t RegGetString(HKEY key, std::string_view name, std::string* text) {
    uint32_t rc = ERROR_SUCCESS;
    Registry* registry = CurrentRegistry(&rc);
    if (!registry)
        return rc;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if ((rc = registry->GetValue(key, name, &type, &data)))
        return rc;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    size_t end = 0;
    while (end + 1 < data.size() && (data[end] || data[end + 1]))
        end += 2;
    std::string result;
    if (!Utf16LeToUtf8(data.data(), end, &result))
        return ERROR_NO_UNICODE_TRANSLATION;
    *text = std::move(result);
    return ERROR_SUCCESS;
}

uint32_t RegSetString(HKEY key, std::string_view name, std::string_view text, uint32_t type) {
    std::vector<uint8_t> wide;
    if (!Utf8ToUtf16Le(text, &wide))
        return ERROR_NO_UNICODE_TRANSLATION;
    wide.push_back(0);
    wide.push_back(0);
    return RegSetValueEx(key, name, type, wide.data(), static_cast<uint32_t>(wide.size()));
}

uint32_t RegGetDword(HKEY key, std::string_view name, uint32_t* value) {
    uint32_t rc = ERROR_SUCCESS;
    Registry* registry = CurrentRegistry(&rc);
    if (!registry)
        return rc;
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    if ((rc = registry->GetValue(key, name, &type, &bytes)))
        return rc;
    if (type != REG_DWORD || bytes.size() != 4)
        return ERROR_INVALID_DATA;
    *value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t{bytes[3]} << 24);
    return ERROR_SUCCESS;
}

uint32_t RegSetDword(HKEY key, std::string_view name, uint32_t value) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return RegSetValueEx(key, name, REG_DWORD, bytes, sizeof bytes);
}

uint32_t RegSetQword(HKEY key, std::string_view name, uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return RegSetValueEx(key, name, REG_QWORD, bytes, sizeof bytes);
}

uint32_t RegSetMultiString(HKEY key, std::string_view name, const std::vector<std::string>& items) {
    std::vector<uint8_t> data;
    for (const std::string& item : items) {
        if (item.empty() || item.find('\0') != std::string::npos)
            return ERROR_INVALID_PARAMETER; // an empty item would end the list early
        std::vector<uint8_t> wide;
        if (!Utf8ToUtf16Le(item, &wide))
            return ERROR_NO_UNICODE_TRANSLATION;
        data.insert(data.end(), wide.begin(), wide.end());
        data.push_back(0);
        data.push_back(0);
    }
    data.push_back(0);
    data.push_back(0);
    return RegSetValueEx(key, name, REG_MULTI_SZ, data.data(), static_cast<uint32_t>(data.size()));
}

uint32_t RegGetMultiString(HKEY key, std::string_view name, std::vector<std::string>* items) {
    uint32_t rc = ERROR_SUCCESS;
    Registry* registry = CurrentRegistry(&rc);
    if (!registry)
        return rc;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if ((rc = registry->GetValue(key, name, &type, &data)))
        return rc;
    if (type != REG_MULTI_SZ)
        return ERROR_INVALID_DATA;
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        if (data[i] || data[i + 1])
            continue;
        if (i == start)
            break; // the empty item that ends the list
        std::string item;
        if (!Utf16LeToUtf8(data.data() + start, i - start, &item))
            return ERROR_NO_UNICODE_TRANSLATION;
        result.push_back(std::move(item));
        start = i + 2;
    }
    *items = std::move(result);
    return ERROR_SUCCESS;
}

} // namespace machine
