#pragma once

// What the sub-commands of crv-settings share: exit statuses, opening a brand as the wizard
// does, and the text forms of setting values.

#include <cstdint>
#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/machinelock.h"
#include "settings_text.h"
#include "tool_info.h" // the exit statuses

// The probe the wizard opens every brand's storage with.
inline constexpr const char* kProbeCategory = "Account";
inline constexpr const char* kProbeValue = "ClientID";

// Prints "crv-settings: <text>" on standard error, escaped, and returns `status`.
int Report(int status, const std::string& text);

// Reads the whole file at the Windows path `path`, refusing one larger than `limit` bytes.
// False with `error` worded for the user.
bool ReadLimitedFile(const std::string& path, uint64_t limit, std::string& content,
                     std::string& error);

// A brand's decoded `app-resources.dat` and its installation folder.
struct BrandInstall {
    std::string folder;
    CrvStringTable table;
};

// Reads and decodes `folder`\app-resources.dat with the brand password.
bool LoadBrand(const std::string& folder, BrandInstall& brand, std::string& error);

// Makes the brand's table the current one and opens its storage as the wizard does (Reopen with
// the Account/ClientID probe, default profile), or read-only.
bool OpenBrandStorage(const BrandInstall& brand, CrvClientSettingsStorageRegistry& storage,
                      bool readOnly, std::string& error);

// Takes the machine's lock for a command that writes a brand's settings, held by `lock` until it
// goes. kExitOk when taken; otherwise the refusal (naming the holder) or the failure is printed
// and its status returned, and nothing may be written.
int TakeMachineLock(machine::MachineLock& lock, const std::string& purpose);

// Whether the brand in `folder` has settings a copy can read: some are stored (the storage opens
// read-only) and no conversion has begun removing them (the removal's note in its folder).
// False with `why` worded for the user.
bool HasSettingsToCopy(const BrandInstall& brand, std::string& why);
