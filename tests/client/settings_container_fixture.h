// A settings container bound to an open registry storage of the test brand on a fresh machine,
// with helpers that put and read raw values of the brand's default profile.
#pragma once

#include "settings_storage_fixture.h"

#include <cstdint>
#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-Settings.h"

// Extends SettingsStorageTest so each test starts with secure ACLs switched on for the process,
// the default registry storage open and a settings container initialised on it for kInstalledPath.
// The static helpers bypass the container and write or read DWORD, string and binary values under
// HKEY_LOCAL_MACHINE at kSettingsPath plus a category. Tests use them to prepare what the
// container loads and to inspect what it saved. TearDown undoes SetUp's state before the base
// fixture's own teardown runs.
class SettingsContainerTest : public SettingsStorageTest {
protected:
    // The storage is opened before Init so the container is handed an already open storage; a
    // failed ASSERT here stops the test before its body runs.
    void SetUp() override {
        SettingsStorageTest::SetUp();
        CrvSetProcessUseSecureACL(true);
        ASSERT_TRUE(OpenDefault(storage));
        ASSERT_TRUE(settings.Init(kInstalledPath, &storage)) << settings.GetLastError();
    }
    void TearDown() override {
        // Resets the hook set through the free function CrvSetSettingsMessageHook, so a hook
        // installed by one test is not left in place for the next.
        CrvSetSettingsMessageHook(nullptr);
        storage.CloseKeys();
        SettingsStorageTest::TearDown();
    }

    // For example, category "Sync" gives kSettingsPath followed by \Sync; every helper below
    // addresses values through this path.
    static std::string Path(const std::string& category) {
        return std::string(kSettingsPath) + "\\" + category;
    }
    // Writes the value little-endian: 0x01020304 is stored as the bytes {0x04, 0x03, 0x02, 0x01}.
    static void PutDword(const std::string& category, const std::string& name, uint32_t value) {
        PutValue(machine::HKEY_LOCAL_MACHINE, Path(category), name, REG_DWORD,
                 {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
    }
    static void PutText(const std::string& category, const std::string& name,
                        const std::string& text) {
        PutString(machine::HKEY_LOCAL_MACHINE, Path(category), name, text);
    }
    static void PutBinary(const std::string& category, const std::string& name,
                          const std::vector<uint8_t>& bytes) {
        PutValue(machine::HKEY_LOCAL_MACHINE, Path(category), name, REG_BINARY, bytes);
    }
    static bool Has(const std::string& category, const std::string& name) {
        bool found = false;
        GetValue(machine::HKEY_LOCAL_MACHINE, Path(category), name, nullptr, &found);
        return found;
    }
    // The stored DWORD; fails the test when the value is not a 4-byte REG_DWORD.
    static int64_t Dword(const std::string& category, const std::string& name) {
        uint32_t type = 0;
        bool found = false;
        std::vector<uint8_t> bytes =
            GetValue(machine::HKEY_LOCAL_MACHINE, Path(category), name, &type, &found);
        EXPECT_TRUE(found) << category << "\\" << name;
        // When the value is missing, both the EXPECT above and this failure are reported; -1 is
        // never produced by a real 4-byte value, so callers comparing against a stored number also
        // fail.
        if (!found || type != REG_DWORD || bytes.size() != 4) {
            ADD_FAILURE() << category << "\\" << name << " is not a DWORD";
            return -1;
        }
        // bytes[3] is widened to uint32_t before the shift so that 0x80 or more does not reach an
        // int's sign bit; {0xFF, 0xFF, 0xFF, 0xFF} gives 4294967295.
        return static_cast<int64_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                    static_cast<uint32_t>(bytes[3]) << 24);
    }
    static std::string Text(const std::string& category, const std::string& name) {
        return GetString(machine::HKEY_LOCAL_MACHINE, Path(category), name);
    }
    static std::vector<uint8_t> Binary(const std::string& category, const std::string& name,
                                       uint32_t* type = nullptr) {
        return GetValue(machine::HKEY_LOCAL_MACHINE, Path(category), name, type);
    }
    // The value names of a category in the order stored; none when the key does not exist.
    static std::vector<std::string> ValueNames(const std::string& category) {
        std::vector<std::string> names;
        machine::HKEY key = nullptr;
        if (machine::RegOpenKeyEx(machine::HKEY_LOCAL_MACHINE, Path(category), KEY_READ, &key) !=
            ERROR_SUCCESS) {
            return names;
        }
        std::string name;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        // Enumeration stops at the first index that RegEnumValue does not report as ERROR_SUCCESS,
        // including the index just past the last value.
        for (uint32_t i = 0; machine::RegEnumValue(key, i, &name, &type, &data) == ERROR_SUCCESS;
             ++i) {
            names.push_back(name);
        }
        machine::RegCloseKey(key);
        return names;
    }
    static std::vector<uint8_t> TimeBytes(uint8_t hour, uint8_t minute, uint8_t second) {
        return {hour, minute, second, 0};
    }

    // Declared before settings, so settings, which Init gives a pointer to storage, is destroyed
    // first.
    CrvClientSettingsStorageRegistry storage;
    CrvClientSettings settings;
};
