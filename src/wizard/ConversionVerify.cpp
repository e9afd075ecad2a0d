/*
 * Checks a finished conversion by reading the new brand's settings back and sorting what it finds.
 * VerifyConversion first looks for the old brand's scheduled tasks under the old brand's table. It
 * then loads the new brand's settings through a read-only storage under the new brand's table,
 * which stays current afterwards. Only when that load succeeds are values compared with what
 * ExpectedSettings predicts from the old settings, and each backup object's cache folders checked
 * for the new cache name. Passed turns the collected lists into one verdict.
 */
#include "wizard/ConversionVerify.h"

#include <map>
#include <set>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"
#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "platform/WbxText.h"
#include "machine/tasks.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxProcess.h"
#include "wizard/ConversionRun.h"
#include "wizard/ConversionStepTable.h"

namespace {

// Put in for a side that holds no value, so an absent value is compared and shown as this text.
constexpr const char* kNoValue = "(none)";

// For a secret, before, after and wanted are blanked, so no secret value reaches the result; key,
// rule and reason are always kept.
ValueDifference Difference(const std::string& key, bool secret, const std::string& before,
                           const std::string& after, const std::string& wanted, CarryRule rule,
                           const std::string& why) {
    if (secret) {
        return {key, true, "", "", "", rule, why};
    }
    return {key, false, before, after, wanted, rule, why};
}

// Each expected setting yields at most one entry. A value the rules do not carry is reported as
// expected only when it changed. A carried value that differs from what the rules want is flagged.
// One that matches but differs from the old value is expected, and an unchanged match adds
// nothing. Example: old "10" and wanted "20": new "20" goes to expected, new "10" is flagged.
void CompareValues(const CrvClientSettings& oldSettings, CrvClientSettings& loaded,
                   const CrvStringTable& newBrand, const std::vector<LongValue>& longValues,
                   Verification& result) {
    CrvClientSettings before = oldSettings;
    // Keyed by setting key; a later text with the same key replaces an earlier one.
    std::map<std::string, SettingText> after;
    for (SettingText& text : SettingTexts(loaded)) {
        after[text.key] = std::move(text);
    }
    std::set<std::string> expectedKeys;
    for (const ExpectedSetting& setting : ExpectedSettings(before, newBrand, longValues)) {
        expectedKeys.insert(setting.key);
        const auto found = after.find(setting.key);
        const bool present = found != after.end();
        const std::string is = present ? found->second.value : kNoValue;
        const ValueDifference difference =
            Difference(setting.key, setting.secret || (present && found->second.secret),
                       setting.before, is, setting.expected, setting.rule, setting.why);
        if (setting.rule == CarryRule::kNotCarried) {
            if (is != setting.before) {
                result.expected.push_back(difference);
            }
        } else if (is != setting.expected) {
            result.flagged.push_back(difference);
        } else if (setting.before != setting.expected) {
            result.expected.push_back(difference);
        }
    }
    // Values only the new brand holds: its own where the conversion carries nothing, else added
    // behind the converter's back.
    for (const auto& [key, text] : after) {
        // Keys already judged against the rules are not reported twice.
        if (expectedKeys.count(key) != 0) {
            continue;
        }
        std::string why;
        // RuleForNewKey decides whether a key only the new brand holds is its own (expected) or
        // carried (flagged).
        const CarryRule rule = RuleForNewKey(key, why);
        const ValueDifference difference =
            Difference(key, text.secret, kNoValue, text.value, kNoValue, rule, why);
        if (rule == CarryRule::kNotCarried) {
            result.expected.push_back(difference);
        } else {
            result.flagged.push_back(difference);
        }
    }
}

bool IsFolder(const std::string& path) {
    bool isDirectory = false;
    // Any failure to read the path's info counts as not a folder.
    return WbxGetPathInfo(path, nullptr, &isDirectory, nullptr) == 0 && isDirectory;
}

// For every backup object, each step row with a cache kind has its root listed, and each per-user
// folder there is checked for the object's cache. Roots that are empty or cannot be listed are
// skipped, and one CacheCheck is added per user folder where the cache exists.
void CheckCaches(CrvClientSettings& loaded, const CrvStringTable& oldBrand,
                 const CrvStringTable& newBrand, Verification& result) {
    // Lowercased to match folder names, which are built from the lowercased cache name.
    const std::string oldName = WbxToLower(oldBrand.GetString(kCrvBrandCacheDirName, ""));
    const std::string newName = WbxToLower(newBrand.GetString(kCrvBrandCacheDirName, ""));
    for (const auto& [name, object] : loaded.m_objects.GetObjects()) {
        bool found = false;
        for (const conversion::StepRow& row : conversion::kConversionSteps) {
            if (row.cacheKind < 0) {
                continue;
            }
            const auto kind = static_cast<CrvFolderCacheKind>(row.cacheKind);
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
                // The old name is checked first: a cache holding folders under both names reports
                // "old name left".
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
    // When the current user cannot be read, no tasks are recorded, and Passed cannot fail on
    // tasks.
    if (WbxGetCurrentUserName(user, domain) != 0) {
        return;
    }
    // Made current so that the task names are built under the old brand's strings.
    CrvSetBrandStrings(oldBrand);
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        // Each destination is tried both per user and machine-wide, for profile 0 only.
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
    // Differences the rules expect and long values never fail the check; only a failed load, a
    // flagged value, a remaining task while tasksMustBeGone is set, or a flagged cache does.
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
    // A storage lacking the probe value reads as the brand having no stored settings.
    if (!storage.OpenReadOnly(folder, conversion::kProbeCategory, conversion::kProbeValue, "", 0)) {
        error = "no settings are stored for the brand in " + folder;
        return false;
    }
    // Loaded into a local container and copied out only on success, so `settings` is left as it
    // was on any failure; keys are closed on both paths.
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
                              const std::vector<LongValue>& longValues, bool tasksMustBeGone) {
    Verification result;
    result.tasksMustBeGone = tasksMustBeGone;
    result.longValues = longValues;
    // Runs before the load, so the load's brand switch leaves the new table current.
    FindOldTasks(oldBrand, result);
    CrvClientSettings loaded;
    result.loaded = LoadSettingsReadOnly(newBrand, newFolder, loaded, result.loadError);
    if (result.loaded) {
        CompareValues(oldSettings, loaded, newBrand, longValues, result);
        CheckCaches(loaded, oldBrand, newBrand, result);
    }
    return result;
}
