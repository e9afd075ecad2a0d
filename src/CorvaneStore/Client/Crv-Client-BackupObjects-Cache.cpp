// Part of the backup-objects unit: its return codes show that unit's name.
#define CRV_UNIT_FILE "src/CorvaneStore/Client/Crv-Client-BackupObjects.cpp"

// Where the incremental backup caches of backup objects live, and the operations that test,
// reset, delete and move one object's cache.

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"

#include <string_view>

#include "CorvaneStore/Client/Crv-Client-FolderCache-sqlite.h"
#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "platform/WbxText.h"
#include "machine/winerror.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxPath.h"
#include "platform/WbxProcess.h"
#include "platform/WbxSystemErrors.h"

namespace {

// Each cache file is named by the lowercased user prefix plus one of these three suffixes. For
// example, user "Ann" gives "ann.dir-cache.sqdb3" in the file cache folder. DropFolderCache and
// ChangeCacheFileUser handle the three together.
constexpr const char* kDatabaseSuffix = ".dir-cache.sqdb3";
constexpr const char* kFingerprintsSuffix = ".fingerprints";
constexpr const char* kFreeListSuffix = ".fingerprints-freelist";
// This file lies in the object folder, one level above the brand folder that holds the three cache
// files. The base DropFolderCache deletes it before removing that folder.
constexpr const char* kMetaFileName = "meta.info";

// A kind that fails this test makes GetFolderCacheRootDir and GetFileCacheDir return an empty
// path, which callers treat as "no cache here".
bool IsValidKind(CrvFolderCacheKind kind) {
    return kind < kCrvFolderCacheKindCount;
}

// Why `name` cannot stand as one folder or file name of a cache path, or null when it can: a
// separator, a drive colon or "." / ".." would lead the path out of its parent, and Windows
// trims a trailing dot or blank, so "..." or "x." would name another entry than the one asked
// for. The empty name is judged by the caller.
const char* NameProblem(std::string_view name) {
    if (name.empty())
        return nullptr;
    if (name == "." || name == "..")
        return "it names a folder itself, not one inside it";
    // Bytes are read as unsigned char, so bytes of 0x80 and above pass, and only 0x00 to 0x1F
    // count as control characters.
    for (unsigned char c : name) {
        if (c < 0x20)
            return "it holds a control character (a line break, a tab or the like)";
        switch (c) {
        case '\\':
        case '/':
            return "it holds a folder separator";
        case ':':
            return "it holds a drive or stream colon";
        case '<':
        case '>':
        case '"':
        case '|':
        case '?':
        case '*':
            return "it holds a character Windows refuses in names (< > \" | ? *)";
        default:
            break;
        }
    }
    // This runs only on a name whose every character passed. It refuses "x." and "..." alike,
    // because the check above catches only the exact names "." and "..".
    if (name.back() == '.' || name.back() == ' ')
        return "it ends in a dot or a blank, which Windows drops from names";
    return nullptr;
}

// An empty name counts as plain here. Callers that need a name therefore test emptiness
// themselves, as GetFolderCacheUserDir and CheckObjectNames do.
bool IsPlainName(std::string_view name) {
    return NameProblem(name) == nullptr;
}

// Every path part (user, cache name, brand, file prefix) goes through this before it is checked or
// joined. So "Ann" and "ann" lead to the same folder and files.
std::string Lower(const std::string& text) {
    return WbxToLower(text);
}

// The default passed is empty. A brand without this string therefore yields an empty level, which
// IsPlainName accepts.
std::string BrandCacheDirName() {
    return Lower(CrvGetBrandStrings().GetString(kCrvBrandCacheDirName, ""));
}

// Null settings give an empty user. FolderUser then turns that into the no-user folder name.
std::string AccountUserName(const CrvClientSettings* settings) {
    return settings != nullptr ? settings->m_accountUserName : std::string();
}

// The user an empty `user` stands for: the account user (may be empty).
std::string EffectiveUser(const CrvClientSettings* settings, const std::string& user) {
    return user.empty() ? AccountUserName(settings) : user;
}

// The user folder level of a file cache: the effective user, else "no.user.name".
std::string FolderUser(const CrvClientSettings* settings, const std::string& user) {
    std::string folderUser = EffectiveUser(settings, user);
    return folderUser.empty() ? std::string(kCrvFolderCacheNoUserName) : folderUser;
}

// The reason given is emptiness, else NameProblem's verdict on the lowercased name, else the
// system text for ERROR_INVALID_NAME. The error code is ERROR_INVALID_NAME in every case.
CrvRetCode InvalidName(const char* what, const std::string& name) {
    const char* problem = name.empty() ? "it is empty" : NameProblem(Lower(name));
    return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, ERROR_INVALID_NAME,
                      std::string("Cannot use the ") + what + " '" + name +
                          "' as a folder name in the backup cache: " +
                          (problem ? problem : WbxGetSystemErrorText(ERROR_INVALID_NAME).c_str()));
}

// Wraps a raw system error and its text as a client error. The drop and rename loops use it, and
// each new failure replaces the one kept before it.
CrvRetCode SystemFailure(uint32_t error) {
    return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, error,
                      WbxGetSystemErrorText(error));
}

// Checks every name a cache path of `object` is made of. `user` is the name that becomes both
// the user folder and the file prefix (may be empty: it then falls back); `required` users
// must also be non-empty, as they are folder levels of their own.
CrvRetCode CheckUserName(const std::string& user, bool required) {
    // The name is lowercased first, as it will be in paths. With required false, "" passes, while
    // " " or "a:b" are refused.
    if ((required && user.empty()) || !IsPlainName(Lower(user)))
        return InvalidName("user name", user);
    return CrvRetCode();
}

// Checks the user first, then the cache name, which must be non-empty, then (withBrand) the brand
// folder name. An empty brand passes, since the empty name is plain.
CrvRetCode CheckObjectNames(const CrvClientBackupObject& object, const std::string& user,
                            bool withBrand) {
    CrvRetCode rc = CheckUserName(user, /*required=*/false);
    if (rc.IsFailure())
        return rc;
    const std::string& cacheName = object.GetCacheName();
    if (cacheName.empty() || !IsPlainName(Lower(cacheName)))
        return InvalidName("backup folder name", cacheName);
    if (withBrand) {
        const std::string brand = CrvGetBrandStrings().GetString(kCrvBrandCacheDirName, "");
        if (!IsPlainName(Lower(brand)))
            return InvalidName("brand's cache folder name", brand);
    }
    return CrvRetCode();
}

// The path of one cache file: <file cache folder>\<prefix><suffix>.
std::string CacheFile(const std::string& fileCacheDir, const std::string& prefix,
                      const char* suffix) {
    // Joins without checking; callers pass parts already validated by CheckObjectNames. For
    // example, dir "C:\cfg\folder-cache\ann\docs\b" and prefix "ann" give
    // "...\b\ann.fingerprints".
    return fileCacheDir + "\\" + prefix + suffix;
}

// Only the result code of the path query is used. CheckFolderCacheResult decides what "not found"
// means for this kind.
CrvRetCode QueryCachePath(CrvFolderCacheKind kind, const std::string& path, bool& exists) {
    WbxPathInfo info;
    return CheckFolderCacheResult(kind, WbxGetPathInfo(path, info), path, exists);
}

// Runs `one` for kinds 0, 1 and 2; the last failure, else success.
template <typename Fn> CrvRetCode ForEachKind(Fn one) {
    // Every kind runs even after one fails, so a failure in kind 0 does not leave kinds 1 and 2
    // untouched. If kinds 0 and 2 both fail, kind 2's code is returned.
    CrvRetCode last;
    for (CrvFolderCacheKind kind = 0; kind < kCrvFolderCacheKindCount; ++kind) {
        CrvRetCode rc = one(kind);
        if (rc.IsFailure())
            last = rc;
    }
    return last;
}

} // namespace

// ---- paths ------------------------------------------------------------------------------------

std::string GetFolderCacheDirName(CrvFolderCacheKind kind) {
    // Each real kind has its own top folder under its base, so the three caches of one object
    // never share files. Any other value gives an empty name.
    switch (kind) {
    case kCrvFolderCacheOnline:
        return "folder-cache";
    case kCrvFolderCacheLocalServer:
        return "folder-cache-local";
    case kCrvFolderCacheLocalDisk:
        return "folder-cache-disk";
    default:
        return std::string();
    }
}

std::string GetFolderCacheRootDir(CrvFolderCacheKind kind, const CrvClientSettings* settings) {
    if (settings == nullptr || !IsValidKind(kind))
        return std::string();
    // Local disk caches sit under the storage path; online and local server caches sit under the
    // settings data folder.
    const std::string& base = kind == kCrvFolderCacheLocalDisk ? settings->m_localDiskStoragePath
                                                               : settings->m_settingsDataFolder;
    // Without a base the root would be "\folder-cache" on whatever drive is current.
    if (base.empty())
        return std::string();
    // Example: base "D:\store" with the local disk kind gives "D:\store\folder-cache-disk".
    return base + "\\" + GetFolderCacheDirName(kind);
}

std::string GetFolderCacheUserDir(CrvFolderCacheKind kind, const CrvClientSettings* settings,
                                  const std::string& user) {
    // An empty or unusable user yields no path at all, rather than a path one level short.
    const std::string lowerUser = Lower(user);
    if (lowerUser.empty() || !IsPlainName(lowerUser))
        return std::string();
    const std::string root = GetFolderCacheRootDir(kind, settings);
    if (root.empty())
        return std::string();
    return root + "\\" + lowerUser;
}

CrvRetCode CheckFolderCacheResult(CrvFolderCacheKind kind, uint32_t systemResult,
                                  const std::string& path, bool& exists) {
    // Reset first, so every failure path below reports the cache as absent.
    exists = false;
    if (systemResult == ERROR_SUCCESS) {
        exists = true;
        return CrvRetCode();
    }
    // Only these two results mean "no cache". Any other error, such as a refused access, becomes a
    // failure with exists false.
    if (systemResult == ERROR_FILE_NOT_FOUND || systemResult == ERROR_PATH_NOT_FOUND) {
        if (kind != kCrvFolderCacheLocalDisk)
            return CrvRetCode();
        // An unplugged disk must not read as a cache that was never made.
        std::string volume = WbxGetVolumeRoot(path);
        // A separator is added to a non-empty root before the query; an empty root is queried as
        // it is, and its result decides.
        if (!volume.empty())
            volume += "\\";
        WbxPathInfo info;
        const uint32_t volumeResult = WbxGetPathInfo(volume, info);
        // The volume is there, so the cache really is absent: this returns success with exists
        // false.
        if (volumeResult == ERROR_SUCCESS)
            return CrvRetCode();
        return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, volumeResult,
                          "Could not determine whether or not the following folder cache exists "
                          "(could not determine if volume is valid): " +
                              path + ": " + WbxGetSystemErrorText(volumeResult));
    }
    return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, systemResult,
                      "Could not determine whether or not the following folder cache exists: " +
                          path + ": " + WbxGetSystemErrorText(systemResult));
}

// This is for callers that may pass an empty user. An empty user is accepted here and later falls
// back to the account user or the no-user folder.
CrvRetCode CrvCheckFolderCacheUserName(const std::string& user) {
    return CheckUserName(user, /*required=*/false);
}

std::string CrvClientBackupObject::GetFolderCacheObjectDir(CrvFolderCacheKind kind,
                                                           const CrvClientSettings* settings,
                                                           const std::string& user) const {
    const std::string userDir = GetFolderCacheUserDir(kind, settings, user);
    const std::string cacheName = Lower(GetCacheName());
    if (userDir.empty() || cacheName.empty() || !IsPlainName(cacheName))
        return std::string();
    // Example: data folder "C:\cfg", user "Ann" and cache name "Docs" give
    // "C:\cfg\folder-cache\ann\docs".
    return userDir + "\\" + cacheName;
}

std::string CrvClientBackupObjectFileSystem::GetFileCacheDir(CrvFolderCacheKind kind,
                                                             const std::string& user) const {
    if (!IsValidKind(kind))
        return std::string();
    // FolderUser never yields an empty user level: an empty user falls back to the account user,
    // then to kCrvFolderCacheNoUserName.
    const std::string objectDir =
        GetFolderCacheObjectDir(kind, m_settings, FolderUser(m_settings, user));
    const std::string brand = BrandCacheDirName();
    if (objectDir.empty() || !IsPlainName(brand))
        return std::string();
    // An empty brand value leaves the path ending in the separator: the files then lie in the
    // object folder itself.
    return objectDir + "\\" + brand;
}

// ---- the object folder ------------------------------------------------------------------------

CrvRetCode CrvClientBackupObject::DropFolderCache(CrvFolderCacheKind kind,
                                                  const std::string& user) {
    // The qualified call keeps each kind on this base version, not on any override in a derived
    // class.
    if (kind == kCrvFolderCacheAllKinds) {
        return ForEachKind([&](CrvFolderCacheKind one) {
            return CrvClientBackupObject::DropFolderCache(one, user);
        });
    }
    const std::string folderUser = FolderUser(m_settings, user);
    // The brand is not checked, because this level touches only meta.info and the object folder.
    CrvRetCode rc = CheckObjectNames(*this, folderUser, /*withBrand=*/false);
    if (rc.IsFailure())
        return rc;
    const std::string objectDir = GetFolderCacheObjectDir(kind, m_settings, folderUser);
    // If no path can be built (no settings, an invalid kind, an empty base or an unusable name),
    // there is nothing to drop, and the result is success.
    if (objectDir.empty())
        return CrvRetCode();
    // Whatever else the backup engine left in the folder keeps it; that is no failure.
    WbxDeleteFile(objectDir + "\\" + kMetaFileName);
    // Neither result is checked, so once the names pass this method always reports success.
    WbxRemoveDirectory(objectDir);
    return CrvRetCode();
}

CrvRetCode CrvClientBackupObject::ChangeCacheUser(CrvFolderCacheKind kind,
                                                  const std::string& oldUser,
                                                  const std::string& newUser, bool allowCopy,
                                                  bool continueOnError, bool rollback) {
    if (kind == kCrvFolderCacheAllKinds) {
        return ForEachKind([&](CrvFolderCacheKind one) {
            return CrvClientBackupObject::ChangeCacheUser(one, oldUser, newUser, allowCopy,
                                                          continueOnError, rollback);
        });
    }
    // Both users must be non-empty, since each names a user folder. The object names are checked
    // against the old user, while the new user was checked on its own just above.
    CrvRetCode rc = CheckUserName(oldUser, /*required=*/true);
    if (!rc.IsFailure())
        rc = CheckUserName(newUser, /*required=*/true);
    if (!rc.IsFailure())
        rc = CheckObjectNames(*this, oldUser, /*withBrand=*/false);
    if (rc.IsFailure())
        return rc;

    const std::string source = GetFolderCacheObjectDir(kind, m_settings, oldUser);
    const std::string target = GetFolderCacheObjectDir(kind, m_settings, newUser);
    // This is success with nothing moved when either path cannot be built or the source folder
    // does not exist.
    if (source.empty() || target.empty() || !WbxFileExists(source))
        return CrvRetCode();
    // Creates the new user folder, the target minus its last level, so that the move has a parent
    // to land in. For example, "...\bob\docs" gives "...\bob". The result is ignored.
    WbxCreateDirectoryTree(target.substr(0, target.rfind('\\')), 0750);
    // With replace false an existing target is not overwritten; the move then fails and the copy
    // branch decides.
    if (WbxMoveFile(source, target, /*replace=*/false))
        return CrvRetCode();
    // The error is read right after the failed move, before any other call can change it.
    const uint32_t moveError = WbxGetLastError();
    if (!allowCopy) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, moveError,
                          "Failed to rename backup cache directory: " +
                              WbxGetSystemErrorText(moveError));
    }
    // The copy leaves the source folder in place. continueOnError and rollback are not used at
    // this level.
    const uint32_t copyError =
        WbxCopyTree(source, target, 0750, 0640, kWbxCopyDefault, nullptr, nullptr);
    if (copyError != ERROR_SUCCESS) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, copyError,
                          "Failed to rename backup cache directory (via copy): " +
                              WbxGetSystemErrorText(copyError));
    }
    return CrvRetCode();
}

// ---- the file cache ---------------------------------------------------------------------------

CrvRetCode CrvClientBackupObjectFileSystem::FolderCacheExists(CrvFolderCacheKind kind, bool& exists,
                                                              const std::string& user) const {
    // For all kinds, the first failing kind stops the scan and its failure is returned, unlike
    // ForEachKind. exists is true if any kind's database exists.
    exists = false;
    if (kind == kCrvFolderCacheAllKinds) {
        for (CrvFolderCacheKind one = 0; one < kCrvFolderCacheKindCount; ++one) {
            bool found = false;
            CrvRetCode rc = FolderCacheExists(one, found, user);
            if (rc.IsFailure())
                return rc;
            exists = exists || found;
        }
        return CrvRetCode();
    }
    CrvFolderCacheFiles files;
    CrvRetCode rc = GetFolderCacheFiles(kind, user, files);
    // An empty database path means no path could be built, so this returns success with exists
    // still false.
    if (rc.IsFailure() || files.database.empty())
        return rc;
    return QueryCachePath(kind, files.database, exists);
}

CrvRetCode CrvClientBackupObjectFileSystem::GetFolderCacheFiles(CrvFolderCacheKind kind,
                                                                const std::string& user,
                                                                CrvFolderCacheFiles& files) const {
    // Cleared first, so a refusal or a missing path leaves every field empty.
    files = CrvFolderCacheFiles{};
    const std::string effectiveUser = EffectiveUser(m_settings, user);
    // The file prefix comes from EffectiveUser, which may be empty, while the folder level uses
    // FolderUser. With no user and no account user, the database is "<dir>\.dir-cache.sqdb3"
    // inside the no-user folder.
    CrvRetCode rc = CheckObjectNames(*this, effectiveUser, /*withBrand=*/true);
    if (rc.IsFailure())
        return rc;
    const std::string dir = GetFileCacheDir(kind, user);
    if (dir.empty())
        return CrvRetCode();
    const std::string prefix = Lower(effectiveUser);
    // meta.info is taken from the object folder, not from the brand folder that holds the other
    // files.
    files.metaFile = GetFolderCacheObjectDir(kind, m_settings, FolderUser(m_settings, user)) +
                     "\\" + kMetaFileName;
    files.folder = dir;
    files.database = CacheFile(dir, prefix, kDatabaseSuffix);
    files.fingerprints = CacheFile(dir, prefix, kFingerprintsSuffix);
    files.freeList = CacheFile(dir, prefix, kFreeListSuffix);
    return CrvRetCode();
}

CrvRetCode CrvClientBackupObjectFileSystem::ForceFullBackup(CrvFolderCacheKind kind,
                                                            const std::string& user) {
    if (kind == kCrvFolderCacheAllKinds) {
        return ForEachKind([&](CrvFolderCacheKind one) { return ForceFullBackup(one, user); });
    }
    const std::string effectiveUser = EffectiveUser(m_settings, user);
    CrvRetCode rc = CheckObjectNames(*this, effectiveUser, /*withBrand=*/true);
    if (rc.IsFailure())
        return rc;
    const std::string dir = GetFileCacheDir(kind, user);
    if (dir.empty())
        return CrvRetCode();
    const std::string prefix = Lower(effectiveUser);
    const std::string database = CacheFile(dir, prefix, kDatabaseSuffix);
    bool exists = false;
    // If no database exists there is nothing to mark, so this returns success.
    rc = QueryCachePath(kind, database, exists);
    if (rc.IsFailure() || !exists)
        return rc;

    CrvFolderCacheSQlite cache;
    rc = cache.Open(database);
    if (rc.IsFailure())
        return rc;
    // The fingerprint files are deleted only when marking succeeded. The database is closed either
    // way before the result is returned.
    rc = cache.SetForceFullBackup(nullptr, nullptr);
    if (!rc.IsFailure()) {
        // Stale fingerprints would let the next backup skip blocks; the engine rebuilds them.
        WbxDeleteFile(CacheFile(dir, prefix, kFreeListSuffix));
        WbxDeleteFile(CacheFile(dir, prefix, kFingerprintsSuffix));
    }
    cache.Close();
    return rc;
}

CrvRetCode CrvClientBackupObjectFileSystem::DropFolderCache(CrvFolderCacheKind kind,
                                                            const std::string& user) {
    if (kind == kCrvFolderCacheAllKinds) {
        return ForEachKind([&](CrvFolderCacheKind one) { return DropFolderCache(one, user); });
    }
    const std::string effectiveUser = EffectiveUser(m_settings, user);
    CrvRetCode rc = CheckObjectNames(*this, effectiveUser, /*withBrand=*/true);
    if (rc.IsFailure())
        return rc;
    const std::string dir = GetFileCacheDir(kind, user);
    // Unlike the base drop, a path that cannot be built is reported here as ERROR_PATH_NOT_FOUND.
    if (dir.empty())
        return SystemFailure(ERROR_PATH_NOT_FOUND);

    const std::string prefix = Lower(effectiveUser);
    CrvRetCode last;
    // Each of the three files is tried even after an earlier deletion failed; the last failure is
    // the one kept.
    for (const char* suffix : {kDatabaseSuffix, kFreeListSuffix, kFingerprintsSuffix}) {
        if (!WbxDeleteFile(CacheFile(dir, prefix, suffix)))
            last = SystemFailure(WbxGetLastError());
    }
    // Here the removal's error code is checked and kept, unlike in the base drop.
    const uint32_t removeError = WbxRemoveDirectory(dir);
    if (removeError != ERROR_SUCCESS)
        last = SystemFailure(removeError);
    // The base drop still runs after failures, removing meta.info and the object folder. A failure
    // from the file steps takes precedence over the base drop's result.
    CrvRetCode base = CrvClientBackupObject::DropFolderCache(kind, user);
    return last.IsFailure() ? last : base;
}

CrvRetCode CrvClientBackupObjectFileSystem::ChangeCacheUser(CrvFolderCacheKind kind,
                                                            const std::string& oldUser,
                                                            const std::string& newUser,
                                                            bool allowCopy, bool continueOnError,
                                                            bool rollback) {
    if (kind == kCrvFolderCacheAllKinds) {
        return ForEachKind([&](CrvFolderCacheKind one) {
            return ChangeCacheUser(one, oldUser, newUser, allowCopy, continueOnError, rollback);
        });
    }
    // oldUser also serves as the folder user. The files are first renamed inside the old user's
    // folder, and then the base call moves that whole folder to the new user.
    return ChangeCacheFileUser(kind, oldUser, newUser, oldUser, allowCopy, continueOnError,
                               rollback);
}

CrvRetCode CrvClientBackupObjectFileSystem::ChangeCacheFileUser(
    CrvFolderCacheKind kind, const std::string& oldUser, const std::string& newUser,
    const std::string& folderUser, bool allowCopy, bool continueOnError, bool rollback) {
    if (kind == kCrvFolderCacheAllKinds) {
        return ForEachKind([&](CrvFolderCacheKind one) {
            return ChangeCacheFileUser(one, oldUser, newUser, folderUser, allowCopy,
                                       continueOnError, rollback);
        });
    }
    // Every name is checked before the first rename, so that a refused name leaves nothing
    // half moved.
    CrvRetCode rc = CheckUserName(oldUser, /*required=*/true);
    if (!rc.IsFailure())
        rc = CheckUserName(newUser, /*required=*/true);
    if (!rc.IsFailure())
        rc = CheckObjectNames(*this, EffectiveUser(m_settings, folderUser), /*withBrand=*/true);
    if (rc.IsFailure())
        return rc;

    // Renames back from the new user to the old one inside the old user's folder. It never copies,
    // goes on past errors and passes rollback false, so a rollback cannot start another rollback.
    auto rollBack = [&]() {
        if (rollback) {
            ChangeCacheFileUser(kind, newUser, oldUser, oldUser, /*allowCopy=*/false,
                                /*continueOnError=*/true, /*rollback=*/false);
        }
    };

    // The folder user is lowercased, and falls back when empty, inside GetFileCacheDir. If no
    // folder can be built, the file step is skipped and only the base move runs.
    const std::string dir = GetFileCacheDir(kind, folderUser);
    CrvRetCode failure;
    if (!dir.empty()) {
        const std::string oldPrefix = Lower(oldUser);
        const std::string newPrefix = Lower(newUser);
        for (const char* suffix : {kDatabaseSuffix, kFreeListSuffix, kFingerprintsSuffix}) {
            // Without continueOnError the first failure stops the remaining suffixes; with it,
            // every suffix is tried and the last failure is kept.
            if (failure.IsFailure() && !continueOnError)
                break;
            const std::string from = CacheFile(dir, oldPrefix, suffix);
            const std::string to = CacheFile(dir, newPrefix, suffix);
            // Absent files are skipped silently, so a cache that has only its database still
            // moves.
            if (!WbxFileExists(from))
                continue;
            if (WbxMoveFile(from, to, /*replace=*/false))
                continue;
            const uint32_t moveError = WbxGetLastError();
            if (!allowCopy) {
                failure = SystemFailure(moveError);
                continue;
            }
            // The copy overwrites an existing target, unlike the move with replace false, and
            // leaves the source file in place.
            const uint32_t copyError =
                WbxCopyFile(from, to, kWbxShareRead, /*overwrite=*/true, nullptr, nullptr, nullptr);
            if (copyError != ERROR_SUCCESS)
                failure = SystemFailure(copyError);
        }
    }
    // A failure in the file step stops here, before the object folder is moved, and undoes the
    // renames when rollback is set.
    if (failure.IsFailure()) {
        rollBack();
        return failure;
    }
    // This moves only after the files carry the new prefix, so the folder arrives under the new
    // user with matching file names.
    rc = CrvClientBackupObject::ChangeCacheUser(kind, oldUser, newUser, allowCopy, continueOnError,
                                                rollback);
    if (rc.IsFailure()) {
        rollBack();
        return rc;
    }
    return CrvRetCode();
}

CrvRetCode CrvClientBackupObjectFileSystem::CheckCacheRename(const std::string& newName) const {
    // An empty user resolves to the account user, the same user the backup engine's own paths use
    // by default.
    const std::string effectiveUser = EffectiveUser(m_settings, std::string());
    CrvRetCode rc = CheckObjectNames(*this, effectiveUser, /*withBrand=*/true);
    if (rc.IsFailure())
        return rc;
    // The first kind whose brand folder exists refuses the rename. A query error on any kind is
    // returned at once.
    for (CrvFolderCacheKind kind = 0; kind < kCrvFolderCacheKindCount; ++kind) {
        const std::string dir = GetFileCacheDir(kind, std::string());
        if (dir.empty())
            continue;
        bool exists = false;
        rc = QueryCachePath(kind, dir, exists);
        if (rc.IsFailure())
            return rc;
        // The rename is refused on the folder's existence alone, whatever it holds.
        if (exists) {
            return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0,
                              "Cannot rename the backup folder '" + GetCacheName() + "' to '" +
                                  newName +
                                  "' because data has already been backed up under this folder "
                                  "name.");
        }
    }
    return CrvRetCode();
}

CrvRetCode CrvClientBackupObjectDirectory::SetName(const std::string& name) {
    // A first naming (m_name empty) or the same name skips the check. The check runs before m_name
    // changes, so it looks at the current cache name.
    if (!m_name.empty() && m_name != name) {
        CrvRetCode rc = CheckCacheRename(name);
        if (rc.IsFailure())
            return rc;
    }
    m_name = name;
    return CrvRetCode();
}

// Follows the same rule as CrvClientBackupObjectDirectory::SetName.
CrvRetCode CrvClientBackupObjectFilesInDir::SetName(const std::string& name) {
    if (!m_name.empty() && m_name != name) {
        CrvRetCode rc = CheckCacheRename(name);
        if (rc.IsFailure())
            return rc;
    }
    m_name = name;
    return CrvRetCode();
}

// ---- single files of a file list --------------------------------------------------------------

namespace {

// Opens the cache database of `object` when there is one; `database` stays closed (success)
// when there is none.
CrvRetCode OpenExistingCache(const CrvClientBackupObjectFileSystem& object,
                             const CrvClientSettings* settings, CrvFolderCacheKind kind,
                             const std::string& user, CrvFolderCacheSQlite& database) {
    // Callers tell "no cache" from "cache opened" by database.IsOpen(), since both return success.
    const std::string effectiveUser = EffectiveUser(settings, user);
    CrvRetCode rc = CheckObjectNames(object, effectiveUser, /*withBrand=*/true);
    if (rc.IsFailure())
        return rc;
    const std::string dir = object.GetFileCacheDir(kind, user);
    if (dir.empty())
        return CrvRetCode();
    const std::string path = CacheFile(dir, Lower(effectiveUser), kDatabaseSuffix);
    bool exists = false;
    // Every query error is passed back to the caller. For a local disk cache this includes a
    // missing volume.
    rc = QueryCachePath(kind, path, exists);
    if (rc.IsFailure() || !exists)
        return rc;
    return database.Open(path);
}

} // namespace

CrvRetCode CrvClientBackupObjectFilesInDir::IsFileInFolderCache(CrvFolderCacheKind kind,
                                                                const std::string& fileName,
                                                                bool& found,
                                                                const std::string& user) const {
    // Reset first, so a refusal or a missing cache reports the file as absent.
    found = false;
    CrvFolderCacheSQlite database;
    CrvRetCode rc = OpenExistingCache(*this, m_settings, kind, user, database);
    if (rc.IsFailure() || !database.IsOpen())
        return rc;
    // A file list records its files without a directory part.
    CrvFolderCacheEntry entry;
    rc = database.QueryEntry(std::string(), fileName, found, entry);
    database.Close();
    // After a failed query, found is forced back to false whatever the query left in it.
    if (rc.IsFailure())
        found = false;
    return rc;
}

CrvRetCode CrvClientBackupObjectFilesInDir::RemoveFileFromFolderCache(CrvFolderCacheKind kind,
                                                                      const std::string& fileName,
                                                                      const std::string& user) {
    CrvFolderCacheSQlite database;
    CrvRetCode rc = OpenExistingCache(*this, m_settings, kind, user, database);
    if (rc.IsFailure() || !database.IsOpen())
        return rc;
    // The entry is deleted with force set, and the database is closed before the result returns.
    rc = database.DeleteEntry(std::string(), fileName, /*force=*/true);
    database.Close();
    return rc;
}

CrvRetCode CrvClientBackupObjectFilesInDir::DeleteFileFromFolderCache(CrvFolderCacheKind kind,
                                                                      const std::string& fileName,
                                                                      const std::string& user) {
    // Forwards unchanged, so both names give the same effect and result.
    return RemoveFileFromFolderCache(kind, fileName, user);
}
