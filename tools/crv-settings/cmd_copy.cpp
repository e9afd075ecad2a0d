// copy: what the conversion does to carry a configuration over, and nothing more (it leaves
// the servers and schedules as loaded).

#include <iostream>

#include "commands.h"
#include "display_text.h"
#include "settings_tool.h"

int RunCopy(const CopyOptions& options) {
    BrandInstall from;
    BrandInstall to;
    std::string error;
    // Both tables first: a brand that cannot be read must not leave the other one half-loaded.
    if (!LoadBrand(options.from, from, error) || !LoadBrand(options.to, to, error)) {
        return Report(kExitFailed, error);
    }
    machine::MachineLock lock;
    if (const int status =
            TakeMachineLock(lock, "copying the settings of " + from.folder + " to " + to.folder)) {
        return status;
    }
    // A brand without settings would load as defaults and blanks and overwrite every value of
    // the other one.
    if (!HasSettingsToCopy(from, error)) {
        return Report(kExitRefused, error);
    }
    CrvClientSettingsStorageRegistry fromStorage;
    CrvClientSettingsStorageRegistry toStorage;
    CrvClientSettings settings;
    if (!OpenBrandStorage(from, fromStorage, /*readOnly=*/false, error)) {
        return Report(kExitFailed, error);
    }
    if (!settings.Init(from.folder, &fromStorage) ||
        !settings.LoadAll(/*createDefaultPolicy=*/true) || !settings.MachineCryptoKeyLoad()) {
        return Report(kExitFailed, "cannot load the settings of " + from.folder + ": " +
                                       settings.GetLastError());
    }
    if (!OpenBrandStorage(to, toStorage, /*readOnly=*/false, error)) {
        return Report(kExitFailed, error);
    }
    if (!settings.Init(to.folder, &toStorage) ||
        !settings.SaveAll(/*withPassPhrase=*/true, /*withCredentials=*/true, /*applyAcl=*/true) ||
        !settings.MachineCryptoKeySave()) {
        return Report(kExitFailed, "cannot save the settings into " + to.folder + ": " +
                                       settings.GetLastError());
    }
    std::cout << "copied the settings of " << DisplayText(from.folder) << " to "
              << DisplayText(to.folder) << "\n";
    return kExitOk;
}
