// A brand's registry settings storage on the fuzz process's machine, opened once, and raw access
// to the keys it uses.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "fuzz_machine.h"
#include "machine/registry.h"

namespace fuzz {

inline constexpr const char* kInstalledPath = "C:\\Program Files\\Fuzz Brand";
inline constexpr const char* kBrandKeyPath = "Software\\Corvane Fuzz\\Fuzz Brand";

inline CrvClientSettingsStorageRegistry& BrandStorage() {
    static CrvClientSettingsStorageRegistry* storage = [] {
        FreshMachine();
        CrvStringTable brand;
        brand["gen-company-name"] = "Corvane Fuzz";
        brand["gen-reg-subkey"] = "Fuzz Brand";
        CrvSetBrandStrings(brand);
        auto* opened = new CrvClientSettingsStorageRegistry;
        if (!opened->Open(kInstalledPath, nullptr, "Account", "ClientID",
                          CrvSettingsHiveMode::kAutomatic, "", 0)) {
            std::fprintf(stderr, "cannot open the settings: %s\n", opened->GetLastError().c_str());
            std::abort();
        }
        return opened;
    }();
    return *storage;
}

// A key below the brand key of the storage's hive ("" for the brand key), opened for all access.
inline machine::HKEY OpenBrandSubKey(const std::string& subKey) {
    const machine::HKEY hive = BrandStorage().IsStoredInLocalMachine() ? machine::HKEY_LOCAL_MACHINE
                                                                       : machine::HKEY_CURRENT_USER;
    const std::string path =
        subKey.empty() ? std::string(kBrandKeyPath) : std::string(kBrandKeyPath) + "\\" + subKey;
    machine::HKEY key = nullptr;
    if (machine::RegCreateKeyEx(hive, path, KEY_ALL_ACCESS, &key) != 0) {
        std::abort();
    }
    return key;
}

} // namespace fuzz
