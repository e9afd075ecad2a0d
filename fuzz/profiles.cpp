// Drives the profile list of the registry settings storage.
//
// First byte even: the rest is the stored "ProfileList" value, raw registry bytes of the type
// the second byte picks. Whatever loads must save and load back to the same profiles, except
// that a name's final "|" is written as "-" (the writer's documented form).
// First byte odd: the rest is a list of profiles (an id byte and a name up to a NUL each); it
// must save, or be refused for its length or its text, and load back with the same ids and the
// names as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_settings.h"
#include "machine/registry.h"

namespace {

constexpr uint32_t kTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY, REG_DWORD};

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

CrvProfileMap Load(CrvClientSettingsStorageRegistry& storage) {
    CrvProfileMap profiles;
    const CrvRetCode rc = storage.LoadProfiles(profiles);
    if (rc.IsFailure() || profiles.empty()) {
        std::abort();
    }
    return profiles;
}

// The stored value; false when the text is more than a reader takes, which the load refuses.
bool LoadStored(CrvClientSettingsStorageRegistry& storage, CrvProfileMap& profiles) {
    const CrvRetCode rc = storage.LoadProfiles(profiles);
    if (rc.IsFailure()) {
        if (rc.systemError != 234 || profiles.size() != 1 ||
            profiles.begin()->second != kCrvDefaultProfileName) {
            std::abort();
        }
        return false;
    }
    return true;
}

void SaveOrRefuse(CrvClientSettingsStorageRegistry& storage, const CrvProfileMap& profiles,
                  bool* saved) {
    const CrvRetCode rc = storage.SaveProfiles(profiles);
    *saved = !rc.IsFailure();
    const bool tooLong = CrvFormatProfileList(profiles).size() + 1 > kCrvProfileListMaxBytes;
    // Refused only for its length, or for a name that is not text (1113).
    if (rc.IsFailure() && !(tooLong && rc.systemError == 0) && rc.systemError != 1113) {
        std::abort();
    }
    if (!rc.IsFailure() && tooLong) {
        std::abort();
    }
}

void StoredList(const uint8_t* data, size_t size, uint32_t type) {
    CrvClientSettingsStorageRegistry& storage = fuzz::BrandStorage();
    machine::HKEY brand = fuzz::OpenBrandSubKey("");
    if (machine::RegSetValueEx(brand, "ProfileList", type, data, static_cast<uint32_t>(size)) !=
        0) {
        std::abort();
    }
    machine::RegCloseKey(brand);
    CrvProfileMap loaded;
    if (!LoadStored(storage, loaded)) {
        return;
    }
    bool saved = false;
    SaveOrRefuse(storage, loaded, &saved);
    if (!saved) {
        return;
    }
    CrvProfileMap expected = loaded;
    for (auto& [id, name] : expected) {
        if (!name.empty() && name.back() == '|') {
            name.back() = '-';
        }
    }
    if (Load(storage) != expected) {
        std::abort();
    }
}

void WrittenList(const uint8_t* data, size_t size) {
    CrvClientSettingsStorageRegistry& storage = fuzz::BrandStorage();
    // A stored value an earlier input left, which the load may refuse, is not this input's.
    machine::HKEY brand = fuzz::OpenBrandSubKey("");
    const uint32_t deleted = machine::RegDeleteValue(brand, "ProfileList");
    machine::RegCloseKey(brand);
    if (deleted != 0 && deleted != 2) {
        std::abort();
    }
    CrvProfileMap profiles;
    size_t at = 0;
    while (at < size) {
        const int32_t id = static_cast<int8_t>(data[at++]);
        std::string name;
        while (at < size && data[at] != 0) {
            name += static_cast<char>(data[at++]);
        }
        ++at;
        profiles[id] = name;
    }
    // What was stored before stays when the list is refused.
    const CrvProfileMap before = Load(storage);
    bool saved = false;
    SaveOrRefuse(storage, profiles, &saved);
    const CrvProfileMap loaded = Load(storage);
    if (!saved) {
        if (loaded != before) {
            std::abort();
        }
        return;
    }
    if (profiles.empty()) {
        if (loaded != CrvProfileMap{{0, kCrvDefaultProfileName}}) {
            std::abort();
        }
        return;
    }
    if (loaded.size() != profiles.size()) {
        std::abort();
    }
    for (const auto& [id, name] : profiles) {
        const auto found = loaded.find(id);
        if (found == loaded.end()) {
            std::abort();
        }
        const std::string trimmed = Trim(name);
        if (trimmed.find('|') == std::string::npos
                ? found->second != trimmed
                : found->second.find("||") != std::string::npos ||
                      found->second.size() != trimmed.size()) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 16384) {
        return 0;
    }
    if ((data[0] & 1) == 0) {
        StoredList(data + 2, size - 2, kTypes[data[1] % std::size(kTypes)]);
    } else {
        WrittenList(data + 1, size - 1);
    }
    return 0;
}
