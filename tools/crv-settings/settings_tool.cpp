/*
 * Gathers helpers shared by the crv-settings commands: reading a file with a size cap, loading and
 * decoding a brand's resource table, opening its registry settings storage, taking the
 * machine-wide lock, and checking whether a brand has settings to copy. LoadBrand fills a
 * BrandInstall through ReadLimitedFile. OpenBrandStorage needs that loaded table, and
 * HasSettingsToCopy uses it read-only. Failures come back as text meant for the user, which Report
 * prints along with a passed-through status.
 */
#include "settings_tool.h"

#include <cstdio>
#include <iostream>

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "display_text.h"
#include "machine/winpath.h"
#include "platform/WbxByteStream.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxSystemErrors.h"
#include "wizard/RemovalMarker.h"

namespace {

// A brand resource file holds a few hundred short texts.
constexpr uint64_t kMaxBrandFileBytes = 4 * 1024 * 1024;
} // namespace

// Returns the status it was given, so callers can write `return Report(...)` in a single step.
int Report(int status, const std::string& text) {
    std::cerr << "crv-settings: " << DisplayText(text) << "\n";
    return status;
}

// The file is closed on every path. On failure, `content` may hold a partial buffer.
bool ReadLimitedFile(const std::string& path, uint64_t limit, std::string& content,
                     std::string& error) {
    std::FILE* file = nullptr;
    uint32_t rc = WbxOpenFile(file, path, "rb");
    if (rc != 0) {
        error = "cannot open " + path + ": " + WbxGetSystemErrorText(rc);
        return false;
    }
    uint64_t size = 0;
    rc = WbxGetFileSize(file, size);
    if (rc != 0) {
        std::fclose(file);
        error = "cannot read " + path + ": " + WbxGetSystemErrorText(rc);
        return false;
    }
    if (size > limit) {
        std::fclose(file);
        error = path + " is " + std::to_string(size) + " bytes, more than the " +
                std::to_string(limit) + " this tool reads";
        return false;
    }
    // Read one byte past the limit, so a file that grew meanwhile is still refused.
    content.assign(static_cast<size_t>(limit) + 1, '\0');
    const size_t read = std::fread(content.data(), 1, content.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot read " + path;
        return false;
    }
    // With the brand limit of 4 MiB, the buffer is 4 MiB plus one byte. Filling it completely
    // means the file is larger than the limit.
    if (read > limit) {
        error = path + " is more than the " + std::to_string(limit) + " bytes this tool reads";
        return false;
    }
    content.resize(read);
    return true;
}

bool LoadBrand(const std::string& folder, BrandInstall& brand, std::string& error) {
    const std::string path = machine::AppendWindowsPath(folder, kCrvBrandResourceFile);
    std::string content;
    if (!ReadLimitedFile(path, kMaxBrandFileBytes, content, error)) {
        return false;
    }
    WbxByteStream file;
    // An empty file skips the Write, which leaves whether an empty table is allowed to Load,
    // called with allowEmpty false.
    if (!content.empty() && !file.Write(content.data(), static_cast<int32_t>(content.size()))) {
        error = "out of memory reading " + path;
        return false;
    }
    // Rewinds the stream so Load reads from the first byte written.
    file.Seek(0, /*allowGrow=*/false);
    std::string password;
    CrvRetCode rc = CrvGetBrandPassword(password);
    if (!rc.IsFailure()) {
        rc = brand.table.Load(file, password.c_str(), /*allowEmpty=*/false);
    }
    if (rc.IsFailure()) {
        error = "cannot decode " + path + ": " + rc.ToString();
        return false;
    }
    // The folder is recorded only on success.
    brand.folder = folder;
    return true;
}

bool OpenBrandStorage(const BrandInstall& brand, CrvClientSettingsStorageRegistry& storage,
                      bool readOnly, std::string& error) {
    CrvSetBrandStrings(brand.table);
    // The read-only failure wording does not include the storage's last error.
    const bool opened = readOnly
                            ? storage.OpenReadOnly(brand.folder, kProbeCategory, kProbeValue, "", 0)
                            : storage.Reopen(brand.folder, kProbeCategory, kProbeValue, "", 0);
    if (!opened) {
        error = readOnly ? "no settings are stored for the brand in " + brand.folder
                         : "cannot open the settings of the brand in " + brand.folder + ": " +
                               storage.GetLastError();
        return false;
    }
    return true;
}

int TakeMachineLock(machine::MachineLock& lock, const std::string& purpose) {
    std::string holder;
    const uint32_t error = lock.Acquire("crv-settings: " + purpose, &holder);
    // A lock held elsewhere is a refusal (kExitRefused) that names the holder. Any other error is
    // a failure (kExitFailed).
    if (error == machine::kMachineLockHeld) {
        return Report(kExitRefused, "another program is changing settings on this machine (" +
                                        holder +
                                        "); nothing was written, try again when it is done");
    }
    if (error != 0) {
        return Report(kExitFailed,
                      "cannot take the machine's lock: " + WbxGetSystemErrorText(error));
    }
    return kExitOk;
}

bool HasSettingsToCopy(const BrandInstall& brand, std::string& why) {
    // The removal note is checked first, so a brand whose removal has begun is refused even if its
    // storage would still open.
    if (OldSettingsRemovalBegun(brand.folder)) {
        why = "the settings of the brand in " + brand.folder +
              " were removed after a conversion (its folder holds \"" + removal::kMarkerFile +
              "\"); nothing was copied";
        return false;
    }
    // The probe storage is used only for this check.
    CrvClientSettingsStorageRegistry probe;
    if (!OpenBrandStorage(brand, probe, /*readOnly=*/true, why)) {
        why += "; nothing was copied";
        return false;
    }
    return true;
}
