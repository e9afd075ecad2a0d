// show: the settings as the wizard loads them, from a storage opened only to read, so that
// looking at a brand never changes it. The fix-ups and generated values a load would write back
// (a client id, a first full-backup date, a schedule time) are shown as loaded and stay
// unwritten.

#include <iostream>

#include "commands.h"
#include "display_text.h"
#include "settings_listing.h"
#include "settings_tool.h"

namespace {

constexpr const char* kMasked = "(hidden; --show-secrets shows it)";

// Secrets stay masked unless asked for; an empty one shows that nothing is set.
std::string Shown(const SettingEntry& entry, bool showSecrets) {
    if (!entry.secret || showSecrets || entry.value.empty()) {
        return entry.value;
    }
    if (entry.bytes) {
        return std::to_string(entry.value.size() / 2) + " bytes " + kMasked;
    }
    return kMasked;
}

void PrintSettings(CrvClientSettings& settings, bool showSecrets) {
    for (const SettingEntry& entry : ListSettings(settings)) {
        std::cout << DisplayText(entry.key) << " = " << DisplayText(Shown(entry, showSecrets))
                  << "\n";
    }
}

} // namespace

int RunShow(const ShowOptions& options) {
    BrandInstall brand;
    std::string error;
    if (!LoadBrand(options.brand, brand, error)) {
        return Report(kExitFailed, error);
    }
    CrvClientSettingsStorageRegistry storage;
    if (!OpenBrandStorage(brand, storage, /*readOnly=*/true, error)) {
        return Report(kExitFailed, error);
    }
    CrvClientSettings settings;
    if (!settings.Init(brand.folder, &storage)) {
        return Report(kExitFailed, settings.GetLastError());
    }
    // The writes a load attempts are refused by the storage and do not fail the load; only a
    // value that cannot be read does.
    const bool loaded = settings.LoadAll(/*createDefaultPolicy=*/true);
    const bool keyLoaded = settings.MachineCryptoKeyLoad();
    PrintSettings(settings, options.showSecrets);
    if (!loaded || !keyLoaded) {
        return Report(kExitFailed, "some settings could not be read: " + settings.GetLastError());
    }
    return kExitOk;
}
