// A fresh machine with a current brand table naming the brand's registry keys, and direct
// registry access to look at what a settings storage wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/machine.h"
#include "machine/registry.h"
#include "machine/winerror.h"
#include "platform/WbxProcess.h"
#include "platform/WbxSystemErrors.h"
#include "support/fresh_machine.h"

class SettingsStorageTest : public FreshMachineTest {
protected:
    static constexpr const char* kBrandPath = "Software\\Corvane Test\\Backup Brand";
    static constexpr const char* kSettingsPath = "Software\\Corvane Test\\Backup Brand\\Settings";
    static constexpr const char* kInstalledPath = "C:\\Program Files\\Backup Brand";

    void SetUp() override {
        FreshMachineTest::SetUp();
        CrvStringTable brand;
        brand["gen-company-name"] = "Corvane Test";
        brand["gen-reg-subkey"] = "Backup Brand";
        CrvSetBrandStrings(brand);
    }
    void TearDown() override {
        CrvSetBrandStrings(CrvStringTable());
        FreshMachineTest::TearDown();
    }

    // Changes one machine.ini setting as `crv-machine set` does.
    static void SetMachine(const std::string& key, const std::string& value) {
        machine::Config config = machine::CurrentConfig();
        ASSERT_EQ(machine::SetConfigValue(config, key, value), ERROR_SUCCESS) << key;
        ASSERT_EQ(machine::SaveConfig(config), ERROR_SUCCESS);
    }

    static void SetBrandString(const std::string& key, const std::string& value) {
        CrvStringTable brand = CrvGetBrandStrings();
        brand[key] = value;
        CrvSetBrandStrings(brand);
    }

    // Opens the storage as the conversion does: automatic hive, probe Account/ClientID.
    static bool OpenDefault(CrvClientSettingsStorageRegistry& storage,
                            CrvSettingsHiveMode mode = CrvSettingsHiveMode::kAutomatic,
                            machine::HKEY hive = nullptr) {
        return storage.Open(kInstalledPath, hive, "Account", "ClientID", mode, "", 0);
    }

    // Writes a raw value, creating the key.
    static void PutValue(machine::HKEY hive, const std::string& path, const std::string& name,
                         uint32_t type, const std::vector<uint8_t>& bytes) {
        machine::HKEY key = nullptr;
        ASSERT_EQ(machine::RegCreateKeyEx(hive, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS) << path;
        ASSERT_EQ(machine::RegSetValueEx(key, name, type, bytes.data(),
                                         static_cast<uint32_t>(bytes.size())),
                  ERROR_SUCCESS);
        machine::RegCloseKey(key);
    }
    static void PutString(machine::HKEY hive, const std::string& path, const std::string& name,
                          const std::string& text) {
        machine::HKEY key = nullptr;
        ASSERT_EQ(machine::RegCreateKeyEx(hive, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS) << path;
        ASSERT_EQ(machine::RegSetString(key, name, text), ERROR_SUCCESS);
        machine::RegCloseKey(key);
    }

    static bool KeyExists(machine::HKEY hive, const std::string& path) {
        machine::HKEY key = nullptr;
        if (machine::RegOpenKeyEx(hive, path, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        machine::RegCloseKey(key);
        return true;
    }

    // The raw value; `found` false when it cannot be read.
    static std::vector<uint8_t> GetValue(machine::HKEY hive, const std::string& path,
                                         const std::string& name, uint32_t* type = nullptr,
                                         bool* found = nullptr) {
        std::vector<uint8_t> data;
        machine::HKEY key = nullptr;
        bool ok = machine::RegOpenKeyEx(hive, path, KEY_READ, &key) == ERROR_SUCCESS;
        uint32_t storedType = 0;
        if (ok) {
            ok = machine::CurrentRegistry()->GetValue(key, name, &storedType, &data) ==
                 ERROR_SUCCESS;
            machine::RegCloseKey(key);
        }
        if (type) {
            *type = storedType;
        }
        if (found) {
            *found = ok;
        }
        return data;
    }

    static std::string GetString(machine::HKEY hive, const std::string& path,
                                 const std::string& name) {
        machine::HKEY key = nullptr;
        std::string text;
        if (machine::RegOpenKeyEx(hive, path, KEY_READ, &key) == ERROR_SUCCESS) {
            if (machine::RegGetString(key, name, &text) != ERROR_SUCCESS) {
                text = "<unreadable>";
            }
            machine::RegCloseKey(key);
        } else {
            text = "<no key>";
        }
        return text;
    }

    // The problem line a storage appends for `error`.
    static std::string ProblemLine(const std::string& prefix, uint32_t error) {
        return prefix + std::to_string(error) + ": " + WbxGetSystemErrorText(error) + "; ";
    }
};
