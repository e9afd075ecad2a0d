// caches: where each backup object of a brand keeps its incremental backup caches, how many
// entries each holds, and (for demos and tests) caches made with real cache databases.

#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>

#include "CorvaneStore/Client/Crv-Client-FolderCache-sqlite.h"
#include "commands.h"
#include "display_text.h"
#include "platform/WbxFileSystem.h"
#include "settings_tool.h"

namespace {

const char* const kKindNames[] = {"online", "local server", "local disk"};

bool WriteWholeFile(const std::string& path, const std::string& content) {
    std::FILE* file = nullptr;
    if (WbxOpenFile(file, path, "wb") != 0) {
        return false;
    }
    const bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    return std::fclose(file) == 0 && ok;
}

// A cache as the client leaves it after a first backup: the object folder's meta.info, a cache
// database with one folder of `files` entries, and the fingerprint files, at the paths the
// library names.
bool MakeCache(const CrvFolderCacheFiles& cache, uint32_t files, std::string& error) {
    if (!WbxCreateDirectoryTree(cache.folder)) {
        error = "cannot create " + cache.folder;
        return false;
    }
    if (!WriteWholeFile(cache.metaFile, "cache of a backup object\n")) {
        error = "cannot write " + cache.metaFile;
        return false;
    }
    CrvFolderCacheSQlite database;
    CrvRetCode rc = database.Open(cache.database);
    std::tm when{};
    when.tm_year = 124;
    when.tm_mon = 4;
    when.tm_mday = 20;
    when.tm_hour = 22;
    CrvFolderCacheEntry folder;
    folder.name = "Projects";
    folder.isDir = true;
    folder.modified = when;
    if (!rc.IsFailure()) {
        rc = database.InsertEntry("/", folder, true);
    }
    for (uint32_t i = 0; i < files && !rc.IsFailure(); ++i) {
        CrvFolderCacheEntry entry;
        entry.name = "report-" + std::to_string(i) + ".docx";
        entry.fileSize = 4096 + 17 * static_cast<int64_t>(i);
        entry.modified = when;
        entry.blockNumber = i;
        rc = database.InsertEntry("/Projects", entry, true);
    }
    database.Close();
    if (rc.IsFailure()) {
        error = "cannot fill the cache database " + cache.database + ": " + rc.ToString();
        return false;
    }
    std::string fingerprints(64 * static_cast<size_t>(files), '\0');
    for (size_t i = 0; i < fingerprints.size(); ++i) {
        fingerprints[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    }
    if (!WriteWholeFile(cache.fingerprints, fingerprints) || !WriteWholeFile(cache.freeList, "")) {
        error = "cannot write the fingerprint files in " + cache.folder;
        return false;
    }
    return true;
}

bool CountEntries(const std::string& database, int64_t& count) {
    count = 0;
    if (!WbxFileExists(database)) {
        return false;
    }
    CrvFolderCacheSQlite cache;
    if (cache.Open(database).IsFailure()) {
        return false;
    }
    const CrvRetCode rc = cache.GetAllEntries(nullptr, nullptr, count);
    cache.Close();
    return !rc.IsFailure();
}

} // namespace

int RunCaches(const CachesOptions& options) {
    BrandInstall brand;
    std::string error;
    if (!LoadBrand(options.brand, brand, error)) {
        return Report(kExitFailed, error);
    }
    CrvClientSettingsStorageRegistry storage;
    CrvClientSettings settings;
    if (!OpenBrandStorage(brand, storage, /*readOnly=*/true, error)) {
        return Report(kExitFailed, error);
    }
    // Read-only: loading may want to write its fix-ups back, which the storage refuses.
    settings.Init(brand.folder, &storage);
    settings.LoadAll(/*createDefaultPolicy=*/false);
    // A user that cannot be a folder name would make no cache at all (or one elsewhere): refused
    // before anything is made, whether it was given or is the account's.
    const std::string user = options.user.empty() ? settings.m_accountUserName : options.user;
    if (const CrvRetCode rc = CrvCheckFolderCacheUserName(user); rc.IsFailure()) {
        return Report(kExitRefused, "the cache user '" + user + "'" +
                                        (options.user.empty() ? " (the account's Username)" : "") +
                                        " cannot be used: " + rc.message + " (nothing was made)");
    }
    int failures = 0;
    for (const auto& [name, object] : settings.m_objects.GetObjects()) {
        auto* files = dynamic_cast<CrvClientBackupObjectFileSystem*>(object.get());
        if (files == nullptr) {
            continue;
        }
        for (CrvFolderCacheKind kind = 0; kind < kCrvFolderCacheKindCount; ++kind) {
            CrvFolderCacheFiles cache;
            if (const CrvRetCode rc = files->GetFolderCacheFiles(kind, options.user, cache);
                rc.IsFailure()) {
                ++failures;
                std::cerr << "crv-settings: " << DisplayText(name) << " [" << kKindNames[kind]
                          << "]: " << DisplayText(rc.message) << "\n";
                continue;
            }
            if (cache.database.empty()) {
                continue; // this kind has no cache root (no local disk location)
            }
            if (options.makeFiles > 0 && !MakeCache(cache, options.makeFiles, error)) {
                ++failures;
                std::cerr << "crv-settings: " << DisplayText(error) << "\n";
                continue;
            }
            int64_t count = 0;
            const bool present = CountEntries(cache.database, count);
            std::cout << DisplayText(name) << " [" << kKindNames[kind] << "] "
                      << DisplayText(cache.database) << ": "
                      << (present ? std::to_string(count) + " entries" : std::string("none"))
                      << "\n";
        }
    }
    return failures ? kExitFailed : kExitOk;
}
