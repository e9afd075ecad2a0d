#include "CorvaneStore/Client/Crv-Client-SettingsStorage.h"

int32_t CrvClientSettingsStorage::FindProfileId(const CrvProfileMap& profiles) const {
    const std::string selected = GetProfileKeyName();
    for (const auto& entry : profiles) {
        if (GetProfileKeyNameOf(entry.first) == selected) {
            return entry.first;
        }
    }
    return 0;
}
