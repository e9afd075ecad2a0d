#include "wizard/BrandNames.h"

#include <array>

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

namespace {

// A value shown in a message is cut to this many bytes: the brand file is outside input.
constexpr std::size_t kMaxShownValue = 80;

std::string Shown(const std::string& value) {
    std::string shown;
    for (char c : value.substr(0, kMaxShownValue)) {
        shown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
    return "\"" + shown + (value.size() > kMaxShownValue ? "...\"" : "\"");
}

} // namespace

bool IsPlainBrandName(const std::string& name) {
    if (name.empty() || name.back() == '.' || name.back() == ' ' ||
        name.find_first_of("\\/:*?\"<>|") != std::string::npos) {
        return false;
    }
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return machine::IsValidFileName(name);
}

CrvRetCode CheckBrandPathNames(const CrvStringTable& table) {
    constexpr std::array kKeys = {kCrvBrandCacheDirName, kCrvBrandInternalBrandName,
                                  kCrvBrandExeBackupClient};
    for (const char* key : kKeys) {
        if (!table.Contains(key) || table.GetString(key, "").empty()) {
            return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, ERROR_INVALID_NAME,
                              std::string("The brand key ") + key + " is missing or empty.");
        }
        const std::string value = table.GetString(key, "");
        if (!IsPlainBrandName(value)) {
            return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, ERROR_INVALID_NAME,
                              std::string("The brand key ") + key +
                                  " is not a plain name: " + Shown(value));
        }
    }
    return CrvRetCode();
}
