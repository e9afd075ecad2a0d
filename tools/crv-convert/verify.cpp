#include "verify.h"

#include <map>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"
#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-Util.h"
#include "machine/tasks.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxProcess.h"
#include "settings_listing.h"
#include "wizard/ConversionPlan.h"
#include "wizard/ConversionRun.h"

namespace {

std::map<std::string, SettingEntry> ByKey(CrvClientSettings& settings) {
    std::map<std::string, SettingEntry> entries;
    for (SettingEntry& entry : ListSettings(settings)) {
        entries[entry.key] = std::move(entry);
    }
    return entries;
}

std::string ValueOf(const std::map<std::string, SettingEntry>& entries, const std::string& key) {
    const auto found = entries.find(key);
    return found == entries.end() ? "(none)" : found->second.value;
}

bool IsSecret(const std::map<std::string, SettingEntry>& entries, const std::string& key) {
    const auto found = entries.find(key);
    return found != entries.end() && found->second.secret;
}

// Values a conversion does not carry: the server's information, the Win32 values and the
// profile list are never saved into the new brand, so whatever it holds there is expected.
bool IsNotCarried(const std::string& key) {
    return key.rfind("Win32\\", 0) == 0 || key.find("\\InfoFromServer") != std::string::npos ||
           key.find("ProfileList") != std::string::npos;
}

void CompareValues(const CrvClientSettings& oldSettings, CrvClientSettings& loaded,
                   const CrvStringTable& newBrand, Verification& result) {
    CrvClientSettings before = oldSettings;
    CrvClientSettings wanted = oldSettings;
    CrvSetBrandStrings(newBrand);
    ApplyConvertedValues(wanted, newBrand);
    const auto beforeValues = ByKey(before);
    const auto wantedValues = ByKey(wanted);
    const auto afterValues = ByKey(loaded);

    std::map<std::string, bool> keys;
    for (const auto* values : {&beforeValues, &wantedValues, &afterValues}) {
        for (const auto& [key, entry] : *values) {
            keys[key] = keys[key] || entry.secret;
        }
    }
    for (const auto& [key, secret] : keys) {
        const std::string was = ValueOf(beforeValues, key);
        const std::string want = ValueOf(wantedValues, key);
        const std::string is = ValueOf(afterValues, key);
        const bool hidden = secret || IsSecret(afterValues, key);
        ValueDifference difference{key, hidden, hidden ? "" : was, hidden ? "" : is,
                                   hidden ? "" : want};
        if (is != want && IsNotCarried(key)) {
            result.expected.push_back(difference);
        } else if (is != want) {
            result.flagged.push_back(difference);
        } else if (was != want) {
            result.expected.push_back(difference);
        }
    }
}

bool IsFolder(const std::string& path) {
    bool isDirectory = false;
    return WbxGetPathInfo(path, nullptr, &isDirectory, nullptr) == 0 && isDirectory;
}

void CheckCaches(CrvClientSettings& loaded, const CrvStringTable& oldBrand,
                 const CrvStringTable& newBrand, Verification& result) {
    const std::string oldName = WbxToLower(oldBrand.GetString(kCrvBrandCacheDirName, ""));
    const std::string newName = WbxToLower(newBrand.GetString(kCrvBrandCacheDirName, ""));
    for (const auto& [name, object] : loaded.m_objects.GetObjects()) {
        bool found = false;
        for (CrvFolderCacheKind kind = 0; kind < kCrvFolderCacheKindCount; ++kind) {
            const std::string root = GetFolderCacheRootDir(kind, &loaded);
            std::vector<WbxDirEntry> users;
            if (root.empty() || WbxListDirectory(root, users, kWbxListDirectories) != 0) {
                continue;
            }
            for (const WbxDirEntry& user : users) {
                const std::string folder =
                    root + "\\" + user.name + "\\" + WbxToLower(object->GetCacheName());
                if (object->GetCacheName().empty() || !IsFolder(folder)) {
                    continue;
                }
                found = true;
                CacheCheck check{name, folder, "renamed", false};
                if (!oldName.empty() && oldName != newName && IsFolder(folder + "\\" + oldName)) {
                    check.state = "old name left";
                    check.flagged = true;
                } else if (!IsFolder(folder + "\\" + newName)) {
                    check.state = "missing";
                    check.flagged = true;
                }
                result.caches.push_back(check);
            }
        }
        if (!found) {
            // An object never backed up has no cache yet.
            result.caches.push_back({name, "", "no cache", false});
        }
    }
}

void FindOldTasks(const CrvStringTable& oldBrand, Verification& result) {
    std::string user;
    std::string domain;
    if (WbxGetCurrentUserName(user, domain) != 0) {
        return;
    }
    CrvSetBrandStrings(oldBrand);
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        for (bool machineWide : {false, true}) {
            const std::string name = CrvClientSettingsSchedule::BuildTaskName(
                machineWide, domain, user, d, /*profileId=*/0);
            if (!name.empty() && machine::TaskScheduler::Exists(name)) {
                result.oldTasks.push_back(name);
            }
        }
    }
}

} // namespace

bool Verification::Passed() const {
    if (!loaded || !flagged.empty() || (tasksMustBeGone && !oldTasks.empty())) {
        return false;
    }
    for (const CacheCheck& check : caches) {
        if (check.flagged) {
            return false;
        }
    }
    return true;
}

bool LoadSettingsReadOnly(const CrvStringTable& brand, const std::string& folder,
                          CrvClientSettings& settings, std::string& error) {
    CrvSetBrandStrings(brand);
    CrvClientSettingsStorageRegistry storage;
    if (!storage.OpenReadOnly(folder, conversion::kProbeCategory, conversion::kProbeValue, "", 0)) {
        error = "no settings are stored for the brand in " + folder;
        return false;
    }
    CrvClientSettings loaded;
    // The writes a load attempts are refused by the storage and do not fail the load.
    if (!loaded.Init(folder, &storage) || !loaded.LoadAll(/*createDefaultPolicy=*/true) ||
        !loaded.MachineCryptoKeyLoad()) {
        error = "the settings of the brand in " + folder +
                " could not be read: " + loaded.GetLastError();
        storage.CloseKeys();
        return false;
    }
    settings = loaded;
    storage.CloseKeys();
    return true;
}

Verification VerifyConversion(const CrvStringTable& oldBrand, const CrvStringTable& newBrand,
                              const std::string& newFolder, const CrvClientSettings& oldSettings,
                              bool tasksMustBeGone) {
    Verification result;
    result.tasksMustBeGone = tasksMustBeGone;
    FindOldTasks(oldBrand, result);
    CrvClientSettings loaded;
    result.loaded = LoadSettingsReadOnly(newBrand, newFolder, loaded, result.loadError);
    if (result.loaded) {
        CompareValues(oldSettings, loaded, newBrand, result);
        CheckCaches(loaded, oldBrand, newBrand, result);
    }
    return result;
}
