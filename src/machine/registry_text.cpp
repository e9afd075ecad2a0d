// Text conversions of the registry: UTF-8 <-> UTF-16LE and the typed helpers built on them.
#include "machine/registry.h"

#include "machine/unicode.h"
#include "machine/winerror.h"

#include <cstring>

namespace machine {
namespace {

bool IsStringType(uint32_t type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// UTF-16 units of little-endian bytes; a stray last byte is dropped.
std::u16string Units(const uint8_t* data, size_t size) {
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return units;
}

} // namespace

bool Utf8ToUtf16Le(std::string_view text, std::vector<uint8_t>* out) {
    std::u16string wide;
    if (!Utf8ToUtf16(text, wide, Malformed::kRefuse))
        return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(wide.size() * 2);
    for (char16_t unit : wide) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    *out = std::move(bytes);
    return true;
}

bool Utf16LeToUtf8(const uint8_t* data, size_t size, std::string* out) {
    if (size % 2 != 0)
        return false;
    return Utf16ToUtf8(Units(data, size), *out, Malformed::kRefuse);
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
        std::string text;
        Utf16ToUtf8(Units(stored.data(), stored.size()), text, Malformed::kReplace);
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
