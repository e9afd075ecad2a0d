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

std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
    std::FILE* file = nullptr;
    if (WbxOpenFile(file, path, "wb") != 0) {
        return false;
    }
    const bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    return std::fclose(file) == 0 && ok;
}

// A cache as the client leaves it after a first backup: the object folder's meta.info, a cache
// database with one folder of `files` entries, and the fingerprint files.
bool MakeCache(const std::string& cacheDir, const std::string& user, uint32_t files,
               std::string& error) {
    if (!WbxCreateDirectoryTree(cacheDir)) {
        error = "cannot create " + cacheDir;
        return false;
    }
    if (!WriteWholeFile(Parent(cacheDir) + "\\meta.info", "cache of a backup object\n")) {
        error = "cannot write the meta.info beside " + cacheDir;
        return false;
    }
    CrvFolderCacheSQlite cache;
    CrvRetCode rc = cache.Open(cacheDir + "\\" + user + ".dir-cache.sqdb3");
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
        rc = cache.InsertEntry("/", folder, true);
    }
    for (uint32_t i = 0; i < files && !rc.IsFailure(); ++i) {
        CrvFolderCacheEntry entry;
        entry.name = "report-" + std::to_string(i) + ".docx";
        entry.fileSize = 4096 + 17 * static_cast<int64_t>(i);
        entry.modified = when;
        entry.blockNumber = i;
        rc = cache.InsertEntry("/Projects", entry, true);
    }
    cache.Close();
    if (rc.IsFailure()) {
        error = "cannot fill the cache database in " + cacheDir + ": " + rc.ToString();
        return false;
    }
    std::string fingerprints(64 * static_cast<size_t>(files), '\0');
    for (size_t i = 0; i < fingerprints.size(); ++i) {
        fingerprints[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    }
    if (!WriteWholeFile(cacheDir + "\\" + user + ".fingerprints", fingerprints) ||
        !WriteWholeFile(cacheDir + "\\" + user + ".fingerprints-freelist", "")) {
        error = "cannot write the fingerprint files in " + cacheDir;
        return false;
    }
    return true;
}

bool CountEntries(const std::string& cacheDir, const std::string& user, int64_t& count) {
    count = 0;
    const std::string database = cacheDir + "\\" + user + ".dir-cache.sqdb3";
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
    int failures = 0;
    for (const auto& [name, object] : settings.m_objects.GetObjects()) {
        auto* files = dynamic_cast<CrvClientBackupObjectFileSystem*>(object.get());
        if (files == nullptr) {
            continue;
        }
        for (CrvFolderCacheKind kind = 0; kind < 3; ++kind) {
            const std::string dir = files->GetFileCacheDir(kind, options.user);
            if (dir.empty()) {
                continue; // this kind has no cache root (no local disk location)
            }
            std::string user = options.user;
            if (user.empty()) {
                // The file names carry the user the path was made for: the last folder but two.
                const std::string objectDir = Parent(dir);
                const std::string userDir = Parent(objectDir);
                user = userDir.substr(userDir.rfind('\\') + 1);
            }
            if (options.makeFiles > 0 && !MakeCache(dir, user, options.makeFiles, error)) {
                ++failures;
                std::cerr << "crv-settings: " << DisplayText(error) << "\n";
                continue;
            }
            int64_t count = 0;
            const bool present = CountEntries(dir, user, count);
            std::cout << DisplayText(name) << " [" << kKindNames[kind] << "] " << DisplayText(dir)
                      << ": "
                      << (present ? std::to_string(count) + " entries" : std::string("none"))
                      << "\n";
        }
    }
    return failures ? kExitFailed : kExitOk;
}
