// seed: a configuration from a JSON file stored through the container's own saves, as the
// client stores what its user set. The whole file is checked on a container of its own first,
// so that a bad file leaves the brand as it was.

#include <iostream>

#include "commands.h"
#include "display_text.h"
#include "platform/WbxByteStream.h"
#include "seed_config.h"
#include "settings_tool.h"

namespace {

// The file's checks, run without a storage.
bool CheckSeed(const nlohmann::json& seed, std::string& error) {
    CrvClientSettings draft;
    // What a load of an empty storage leaves, so that folders may name the default policy.
    const CrvRetCode rc =
        draft.m_policies.CreateDefaultPolicy(CrvGetMachineDefaultPolicyEnvironment());
    if (rc.IsFailure()) {
        error = "cannot build the default policy: " + rc.ToString();
        return false;
    }
    SeedExtras extras;
    try {
        ApplySeed(seed, draft, extras);
    } catch (const SeedError& bad) {
        error = bad.Text();
        return false;
    }
    return true;
}

// The values SaveAll leaves alone.
bool SaveExtras(CrvClientSettings& s, CrvClientSettingsStorageRegistry& storage,
                const SeedExtras& extras, std::string& error) {
    bool ok = true;
    if (extras.productVersion) {
        s.m_productVersion = *extras.productVersion;
        ok = s.ProductVersionSave(/*useThisVersion=*/false) && ok;
    }
    if (extras.win32) {
        ok = s.SaveString("Win32", "ManagerStationName", s.m_managerStationName) !=
                 kCrvSettingsFailed &&
             ok;
        ok = s.SaveString("Win32", "ManagerDesktopName", s.m_managerDesktopName) !=
                 kCrvSettingsFailed &&
             ok;
    }
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        if (!extras.infoFromServer[d]) {
            continue;
        }
        WbxByteStream stream;
        if (!WriteStringMap(stream, s.m_infoFromServer[d])) {
            s.AddError("cannot encode the server information of " +
                       CrvClientSettings::GetDestinationName(d));
            ok = false;
            continue;
        }
        ok = s.SaveByteStream(CrvClientSettings::GetDestinationCategory("Account", d),
                              "InfoFromServer", stream) != kCrvSettingsFailed &&
             ok;
    }
    if (extras.machineCryptoKey) {
        ok = s.MachineCryptoKeySave() && ok;
    }
    ok = s.Flush() != kCrvSettingsFailed && ok;
    if (!ok) {
        error = s.GetLastError();
    }
    if (extras.profiles) {
        const CrvRetCode rc = storage.SaveProfiles(*extras.profiles);
        if (rc.IsFailure()) {
            error += (error.empty() ? "" : "; ") + rc.ToString();
            ok = false;
        }
    }
    return ok;
}

} // namespace

int RunSeed(const SeedOptions& options) {
    std::string text;
    std::string error;
    if (!ReadLimitedFile(options.from, kMaxSeedFileBytes, text, error)) {
        return Report(kExitFailed, error);
    }
    nlohmann::json seed;
    try {
        seed = ParseSeed(text);
    } catch (const SeedError& bad) {
        return Report(kExitBadArguments, options.from + ": " + bad.Text() + " (nothing written)");
    }
    if (!CheckSeed(seed, error)) {
        return Report(kExitBadArguments, options.from + ": " + error + " (nothing written)");
    }

    BrandInstall brand;
    if (!LoadBrand(options.brand, brand, error)) {
        return Report(kExitFailed, error);
    }
    // Held from the first load to the last save: two writers would leave a mix of both.
    machine::MachineLock lock;
    if (const int status =
            TakeMachineLock(lock, "seeding " + brand.folder + " from " + options.from)) {
        return status;
    }
    CrvClientSettingsStorageRegistry storage;
    if (!OpenBrandStorage(brand, storage, /*readOnly=*/false, error)) {
        return Report(kExitFailed, error);
    }
    CrvClientSettings settings;
    // What the seed leaves out keeps what the brand holds (or its defaults), as after a change
    // the user makes in the client.
    if (!settings.Init(brand.folder, &storage) || !settings.LoadAll(/*createDefaultPolicy=*/true)) {
        return Report(kExitFailed, "cannot load the settings of " + brand.folder + ": " +
                                       settings.GetLastError());
    }
    SeedExtras extras;
    try {
        ApplySeed(seed, settings, extras);
    } catch (const SeedError& bad) {
        // Checked above; only policies the brand already held can make a difference here. The
        // load may have written its fix-ups; the seed itself is not saved.
        return Report(kExitBadArguments, options.from + ": " + bad.Text() + " (not saved)");
    }
    if (!settings.SaveAll(/*withPassPhrase=*/true, /*withCredentials=*/true, /*applyAcl=*/true) ||
        !SaveExtras(settings, storage, extras, error)) {
        return Report(kExitFailed, "cannot save the settings of " + brand.folder + ": " +
                                       (error.empty() ? settings.GetLastError() : error));
    }
    std::cout << "seeded " << DisplayText(brand.folder) << " from " << DisplayText(options.from)
              << "\n";
    return kExitOk;
}
