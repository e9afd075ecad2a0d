// Where the incremental backup caches of backup objects lie, and the operations that test,
// reset and delete one object's cache.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "CorvaneStore/Client/Crv-Client-FolderCache-sqlite.h"
#include "cache_locations_fixture.h"
#include "machine/winerror.h"

namespace {

constexpr CrvFolderCacheKind kAll = kCrvFolderCacheAllKinds;

TEST(CacheFolderNames, OnePerKind) {
    const struct {
        CrvFolderCacheKind kind;
        const char* name;
    } rows[] = {
        {0, "folder-cache"}, {1, "folder-cache-local"}, {2, "folder-cache-disk"}, {3, ""}, {7, ""},
        {kAll, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        EXPECT_EQ(GetFolderCacheDirName(row.kind), row.name);
    }
}

using CachePaths = CacheLocationsTest;

TEST_F(CachePaths, FollowTheLayoutForEachKindUserAndName) {
    const struct {
        const char* what;
        CrvFolderCacheKind kind;
        const char* localDisk;    // "LocalDiskStoragePath"
        const char* account;      // account user name
        const char* user;         // given by the caller
        const char* cacheName;    // of the folder object
        const char* brandDir;     // "file-cache-dir-name"
        const char* root;         // GetFolderCacheRootDir
        const char* userDir;      // GetFolderCacheUserDir(kind, settings, user)
        const char* objectDir;    // GetFolderCacheObjectDir(kind, settings, user)
        const char* fileCacheDir; // GetFileCacheDir(kind, user)
    } rows[] = {
        {"online, mixed case", 0, "", "Alice", "BoB", "My Docs", "Brand-Cache",
         "C:\\Program Files\\Backup Brand\\folder-cache",
         "C:\\Program Files\\Backup Brand\\folder-cache\\bob",
         "C:\\Program Files\\Backup Brand\\folder-cache\\bob\\my docs",
         "C:\\Program Files\\Backup Brand\\folder-cache\\bob\\my docs\\brand-cache"},
        {"local server", 1, "", "Alice", "Carol", "Photos", "CACHE",
         "C:\\Program Files\\Backup Brand\\folder-cache-local",
         "C:\\Program Files\\Backup Brand\\folder-cache-local\\carol",
         "C:\\Program Files\\Backup Brand\\folder-cache-local\\carol\\photos",
         "C:\\Program Files\\Backup Brand\\folder-cache-local\\carol\\photos\\cache"},
        {"local disk", 2, "E:\\Backups", "Alice", "Dave", "Work", "Brand-Cache",
         "E:\\Backups\\folder-cache-disk", "E:\\Backups\\folder-cache-disk\\dave",
         "E:\\Backups\\folder-cache-disk\\dave\\work",
         "E:\\Backups\\folder-cache-disk\\dave\\work\\brand-cache"},
        {"local disk unset", 2, "", "Alice", "Dave", "Work", "Brand-Cache", "", "", "", ""},
        {"beyond the Latin alphabet", 0, "", "Alice", "ÄNNE", "ΦΩΤΟ", "Ürün",
         "C:\\Program Files\\Backup Brand\\folder-cache",
         "C:\\Program Files\\Backup Brand\\folder-cache\\änne",
         "C:\\Program Files\\Backup Brand\\folder-cache\\änne\\φωτο",
         "C:\\Program Files\\Backup Brand\\folder-cache\\änne\\φωτο\\ürün"},
        // An empty user has no user folder of its own; the file cache takes the account user.
        {"empty user", 0, "", "Alice", "", "My Docs", "Brand-Cache",
         "C:\\Program Files\\Backup Brand\\folder-cache", "", "",
         "C:\\Program Files\\Backup Brand\\folder-cache\\alice\\my docs\\brand-cache"},
        {"empty user and account", 1, "", "", "", "My Docs", "Brand-Cache",
         "C:\\Program Files\\Backup Brand\\folder-cache-local", "", "",
         "C:\\Program Files\\Backup Brand\\folder-cache-local\\no.user.name\\my docs\\"
         "brand-cache"},
        {"empty brand name", 0, "", "Alice", "Bob", "My Docs", "",
         "C:\\Program Files\\Backup Brand\\folder-cache",
         "C:\\Program Files\\Backup Brand\\folder-cache\\bob",
         "C:\\Program Files\\Backup Brand\\folder-cache\\bob\\my docs",
         "C:\\Program Files\\Backup Brand\\folder-cache\\bob\\my docs\\"},
        {"invalid kind", 3, "E:\\Backups", "Alice", "Bob", "My Docs", "Brand-Cache", "", "", "",
         ""},
        {"all kinds is no path", kAll, "E:\\Backups", "Alice", "Bob", "My Docs", "Brand-Cache", "",
         "", "", ""},
        // Names that are not one plain folder name never reach a path.
        {"user climbing up", 0, "", "Alice", "..\\..\\Windows", "My Docs", "Brand-Cache",
         "C:\\Program Files\\Backup Brand\\folder-cache", "", "", ""},
        {"account climbing up", 0, "", "..", "", "My Docs", "Brand-Cache",
         "C:\\Program Files\\Backup Brand\\folder-cache", "", "", ""},
        {"cache name with a separator", 0, "", "Alice", "Bob", "a/b", "Brand-Cache",
         "C:\\Program Files\\Backup Brand\\folder-cache",
         "C:\\Program Files\\Backup Brand\\folder-cache\\bob", "", ""},
        {"brand name with a drive", 0, "", "Alice", "Bob", "My Docs", "D:x",
         "C:\\Program Files\\Backup Brand\\folder-cache",
         "C:\\Program Files\\Backup Brand\\folder-cache\\bob",
         "C:\\Program Files\\Backup Brand\\folder-cache\\bob\\my docs", ""},
        {"brand name of dots", 0, "", "Alice", "Bob", "My Docs", "...",
         "C:\\Program Files\\Backup Brand\\folder-cache",
         "C:\\Program Files\\Backup Brand\\folder-cache\\bob",
         "C:\\Program Files\\Backup Brand\\folder-cache\\bob\\my docs", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        settings.m_localDiskStoragePath = row.localDisk;
        settings.m_accountUserName = row.account;
        SetBrandCacheDir(row.brandDir);
        CrvClientBackupObjectDirectory object(&settings);
        ASSERT_FALSE(object.SetName(row.cacheName).IsFailure());

        EXPECT_EQ(GetFolderCacheRootDir(row.kind, &settings), row.root);
        EXPECT_EQ(GetFolderCacheUserDir(row.kind, &settings, row.user), row.userDir);
        EXPECT_EQ(object.GetFolderCacheObjectDir(row.kind, &settings, row.user), row.objectDir);
        EXPECT_EQ(object.GetFileCacheDir(row.kind, row.user), row.fileCacheDir);
    }
}

TEST_F(CachePaths, NeedSettingsWithABaseFolder) {
    EXPECT_EQ(GetFolderCacheRootDir(0, nullptr), "");
    EXPECT_EQ(GetFolderCacheUserDir(0, nullptr, "bob"), "");
    CrvClientBackupObjectDirectory orphan(nullptr);
    ASSERT_FALSE(orphan.SetName("x").IsFailure());
    EXPECT_EQ(orphan.GetFileCacheDir(0, "bob"), "");

    // Without a data folder the root would be "\folder-cache" on the current drive.
    settings.m_settingsDataFolder.clear();
    for (CrvFolderCacheKind kind : {0u, 1u}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(GetFolderCacheRootDir(kind, &settings), "");
        EXPECT_EQ(folder->GetFileCacheDir(kind, "bob"), "");
    }
    // The local disk root does not depend on the data folder.
    settings.m_localDiskStoragePath = "\\\\nas\\backup";
    EXPECT_EQ(GetFolderCacheRootDir(2, &settings), "\\\\nas\\backup\\folder-cache-disk");
}

// ---- CheckFolderCacheResult -----------------------------------------------------------------

TEST_F(CacheLocationsTest, QueryResultsBecomeExistsOrAFailure) {
    const std::string missingDrive = "X:\\Backups\\folder-cache-disk\\a\\b\\c\\a.dir-cache.sqdb3";
    const std::string presentDrive = "C:\\Backups\\folder-cache-disk\\a\\b\\c\\a.dir-cache.sqdb3";
    const struct {
        const char* what;
        CrvFolderCacheKind kind;
        uint32_t result;
        std::string path;
        bool exists;
        uint32_t systemError; // 0: success
        const char* messageStart;
    } rows[] = {
        {"found", 0, 0, presentDrive, true, 0, ""},
        {"found on a missing drive", 2, 0, missingDrive, true, 0, ""},
        {"file not found", 0, ERROR_FILE_NOT_FOUND, missingDrive, false, 0, ""},
        {"path not found", 1, ERROR_PATH_NOT_FOUND, missingDrive, false, 0, ""},
        {"local disk present", 2, ERROR_PATH_NOT_FOUND, presentDrive, false, 0, ""},
        {"local disk unplugged", 2, ERROR_FILE_NOT_FOUND, missingDrive, false, ERROR_PATH_NOT_FOUND,
         "Could not determine whether or not the following folder cache exists (could not "
         "determine if volume is valid): X:\\Backups"},
        {"local disk on an unknown share", 2, ERROR_PATH_NOT_FOUND,
         "\\\\nowhere\\share\\folder-cache-disk\\x", false, ERROR_BAD_NETPATH,
         "Could not determine whether or not the following folder cache exists (could not "
         "determine if volume is valid): \\\\nowhere\\share"},
        {"other error", 0, ERROR_ACCESS_DENIED, presentDrive, false, ERROR_ACCESS_DENIED,
         "Could not determine whether or not the following folder cache exists: C:\\Backups"},
        {"other error on the local disk", 2, ERROR_SHARING_VIOLATION, presentDrive, false,
         ERROR_SHARING_VIOLATION,
         "Could not determine whether or not the following folder cache exists: C:\\Backups"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        bool exists = !row.exists;
        CrvRetCode rc = CheckFolderCacheResult(row.kind, row.result, row.path, exists);
        EXPECT_EQ(exists, row.exists);
        EXPECT_EQ(rc.IsFailure(), row.systemError != 0) << rc.ToString();
        if (row.systemError != 0) {
            EXPECT_EQ(rc.code, 0x30000u);
            EXPECT_EQ(rc.systemError, row.systemError);
            EXPECT_EQ(rc.message.rfind(row.messageStart, 0), 0u) << rc.message;
            // The path is named in full.
            EXPECT_NE(rc.message.find(row.path), std::string::npos) << rc.message;
        }
    }
}

// ---- FolderCacheExists ------------------------------------------------------------------------

TEST_F(CacheLocationsTest, FolderCacheExistsLooksForTheUsersDatabaseInEachKind) {
    settings.m_localDiskStoragePath = "C:\\Local Backups";
    // Only the database counts; the other files and meta.info alone are no cache.
    Put(ObjectDir("folder-cache-local", "bob", "my docs") + "\\brand-cache\\bob.dir-cache.sqdb3",
        "db");
    Put(ObjectDir("folder-cache", "bob", "my docs") + "\\brand-cache\\bob.fingerprints", "fp");
    Put(ObjectDir("folder-cache", "bob", "my docs") + "\\meta.info", "meta");
    Put("C:\\Local Backups\\folder-cache-disk\\alice\\my docs\\brand-cache\\alice.dir-cache.sqdb3",
        "db");
    // A database named after another user in Bob's folder is not Bob's.
    Put(ObjectDir("folder-cache", "bob", "my docs") + "\\brand-cache\\alice.dir-cache.sqdb3", "db");

    const struct {
        CrvFolderCacheKind kind;
        const char* user;
        bool exists;
    } rows[] = {
        {0, "Bob", false},   {1, "Bob", true},       {1, "BOB", true},  {2, "Bob", false},
        {kAll, "bob", true}, {0, "", false},         {1, "", false},    {2, "", true},
        {kAll, "", true},    {kAll, "carol", false}, {3, "Bob", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.kind) + " user '" + row.user + "'");
        bool exists = !row.exists;
        CrvRetCode rc = folder->FolderCacheExists(row.kind, exists, row.user);
        EXPECT_FALSE(rc.IsFailure()) << rc.ToString();
        EXPECT_EQ(exists, row.exists);
    }
}

TEST_F(CacheLocationsTest, FolderCacheExistsWithoutAnyUserName) {
    settings.m_accountUserName.clear();
    // The folder level falls back to no.user.name, the file prefix stays empty.
    Put(ObjectDir("folder-cache", "no.user.name", "my docs") + "\\brand-cache\\.dir-cache.sqdb3",
        "db");
    bool exists = false;
    ASSERT_FALSE(folder->FolderCacheExists(0, exists).IsFailure());
    EXPECT_TRUE(exists);
    ASSERT_FALSE(folder->FolderCacheExists(1, exists).IsFailure());
    EXPECT_FALSE(exists);
}

TEST_F(CacheLocationsTest, CacheFilesAreNamedAsTheOperationsNameThem) {
    settings.m_localDiskStoragePath = "E:\\Disk Backups";
    struct Row {
        CrvFolderCacheKind kind;
        const char* account;
        const char* user;
        const char* objectDir; // empty: no cache of this kind
        const char* prefix;
    };
    const Row rows[] = {
        {0, "Alice", "", "C:\\Program Files\\Backup Brand\\folder-cache\\alice\\my docs", "alice"},
        {1, "Alice", "Bob.JONES",
         "C:\\Program Files\\Backup Brand\\folder-cache-local\\bob.jones\\my docs", "bob.jones"},
        {2, "Alice", "", "E:\\Disk Backups\\folder-cache-disk\\alice\\my docs", "alice"},
        // Only the folder level falls back; the files keep the empty prefix.
        {0, "", "", "C:\\Program Files\\Backup Brand\\folder-cache\\no.user.name\\my docs", ""},
        {3, "Alice", "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.kind) + " '" + row.account + "' '" + row.user + "'");
        settings.m_accountUserName = row.account;
        CrvFolderCacheFiles cache;
        cache.database = "left over";
        const CrvRetCode rc = folder->GetFolderCacheFiles(row.kind, row.user, cache);
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
        const std::string objectDir = row.objectDir;
        if (objectDir.empty()) {
            EXPECT_EQ(cache.database, "");
            EXPECT_EQ(cache.metaFile, "");
            EXPECT_EQ(cache.folder, "");
            continue;
        }
        const std::string dir = objectDir + "\\brand-cache\\";
        EXPECT_EQ(cache.metaFile, objectDir + "\\meta.info");
        EXPECT_EQ(cache.folder, objectDir + "\\brand-cache");
        EXPECT_EQ(cache.database, dir + row.prefix + ".dir-cache.sqdb3");
        EXPECT_EQ(cache.fingerprints, dir + row.prefix + ".fingerprints");
        EXPECT_EQ(cache.freeList, dir + row.prefix + ".fingerprints-freelist");
        // What the existence test looks for is that database.
        if (row.kind < 2) {
            Put(cache.database, "db");
            bool exists = false;
            ASSERT_FALSE(folder->FolderCacheExists(row.kind, exists, row.user).IsFailure());
            EXPECT_TRUE(exists);
        }
    }
}

TEST_F(CacheLocationsTest, AUserThatCannotBeAFolderNameIsRefusedWithTheReason) {
    struct Row {
        const char* user;
        const char* reason; // null: accepted
    };
    const Row rows[] = {
        {"", nullptr},
        {"Bob.Jones", nullptr},
        {"..", "it names a folder itself, not one inside it"},
        {".", "it names a folder itself, not one inside it"},
        {"..\\..\\..", "it holds a folder separator"},
        {"a/b", "it holds a folder separator"},
        {"C:\\Windows", "it holds a drive or stream colon"},
        {"a:b", "it holds a drive or stream colon"},
        {"bob\nsmith", "it holds a control character"},
        {"bob?", "it holds a character Windows refuses in names"},
        {"bob.", "it ends in a dot or a blank"},
        {"bob ", "it ends in a dot or a blank"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.user);
        const CrvRetCode check = CrvCheckFolderCacheUserName(row.user);
        CrvFolderCacheFiles cache;
        const CrvRetCode paths = folder->GetFolderCacheFiles(0, row.user, cache);
        if (row.reason == nullptr) {
            EXPECT_FALSE(check.IsFailure()) << check.ToString();
            EXPECT_FALSE(paths.IsFailure()) << paths.ToString();
            continue;
        }
        for (const CrvRetCode& rc : {check, paths}) {
            EXPECT_TRUE(rc.IsFailure());
            EXPECT_EQ(rc.systemError, 123u);
            EXPECT_NE(rc.message.find(std::string("Cannot use the user name '") + row.user + "'"),
                      std::string::npos)
                << rc.message;
            EXPECT_NE(rc.message.find(row.reason), std::string::npos) << rc.message;
        }
        EXPECT_EQ(cache.database, "");
    }
}

TEST_F(CacheLocationsTest, FolderCacheExistsOnAMissingLocalDiskIsAFailure) {
    Put(ObjectDir("folder-cache", "alice", "my docs") + "\\brand-cache\\alice.dir-cache.sqdb3",
        "db");
    settings.m_localDiskStoragePath = "X:\\Backups";
    bool exists = true;
    CrvRetCode rc = folder->FolderCacheExists(2, exists);
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_FALSE(exists);
    EXPECT_EQ(rc.code, 0x30000u);
    EXPECT_EQ(rc.systemError, static_cast<uint32_t>(ERROR_PATH_NOT_FOUND));
    EXPECT_NE(rc.message.find("(could not determine if volume is valid): X:\\Backups\\folder-"
                              "cache-disk\\alice\\my docs\\brand-cache\\alice.dir-cache.sqdb3"),
              std::string::npos)
        << rc.message;
    EXPECT_EQ(rc.GetSourceFileName(), "Crv:Cliebjects");

    // All kinds stop at that failure even though kind 0 has a cache.
    rc = folder->FolderCacheExists(kAll, exists);
    EXPECT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.systemError, static_cast<uint32_t>(ERROR_PATH_NOT_FOUND));
}

TEST_F(CacheLocationsTest, FolderCacheExistsReportsOtherQueryErrors) {
    // A cache name too long for a Windows name cannot be looked up.
    ASSERT_FALSE(folder->SetName(std::string(300, 'n')).IsFailure());
    bool exists = true;
    CrvRetCode rc = folder->FolderCacheExists(0, exists);
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_FALSE(exists);
    EXPECT_EQ(rc.systemError, static_cast<uint32_t>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(rc.message.rfind("Could not determine whether or not the following folder cache "
                               "exists: C:\\Program Files\\Backup Brand\\folder-cache\\alice\\",
                               0),
              0u)
        << rc.message;
}

// ---- ForceFullBackup --------------------------------------------------------------------------

CrvFolderCacheEntry Entry(const std::string& name, bool isDir) {
    CrvFolderCacheEntry entry;
    entry.name = name;
    entry.isDir = isDir;
    entry.fileSize = isDir ? 0 : 10;
    entry.modified.tm_year = 120;
    entry.modified.tm_mday = 1;
    return entry;
}

TEST_F(CacheLocationsTest, ForceFullBackupMarksEveryFileAndDropsTheFingerprints) {
    const std::string dir = ObjectDir("folder-cache", "bob", "my docs");
    MakeCache(dir, "bob");
    // Another user's fingerprints in the same folder are not Bob's.
    Put(dir + "\\brand-cache\\carol.fingerprints", "carol");
    const std::string database = dir + "\\brand-cache\\bob.dir-cache.sqdb3";
    ASSERT_TRUE(Exists(database));
    // Put wrote text there; the database must be a real one.
    ASSERT_EQ(std::remove(Host(database).c_str()), 0);
    {
        CrvFolderCacheSQlite cache;
        ASSERT_FALSE(cache.Open(database).IsFailure());
        ASSERT_FALSE(cache.InsertEntry("/", Entry("a.txt", false), true).IsFailure());
        ASSERT_FALSE(cache.InsertEntry("/", Entry("sub", true), true).IsFailure());
        ASSERT_FALSE(cache.InsertEntry("/sub", Entry("b.txt", false), true).IsFailure());
        cache.Close();
    }

    CrvRetCode rc = folder->ForceFullBackup(0, "Bob");
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();

    CrvFolderCacheSQlite cache;
    ASSERT_FALSE(cache.Open(database).IsFailure());
    const struct {
        const char* dir;
        const char* name;
        bool forced;
    } rows[] = {{"/", "a.txt", true}, {"/", "sub", false}, {"/sub", "b.txt", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bool found = false;
        CrvFolderCacheEntry entry;
        ASSERT_FALSE(cache.QueryEntry(row.dir, row.name, found, entry).IsFailure());
        ASSERT_TRUE(found);
        EXPECT_EQ(entry.forceFullBackup, row.forced);
    }
    cache.Close();
    EXPECT_FALSE(Exists(dir + "\\brand-cache\\bob.fingerprints"));
    EXPECT_FALSE(Exists(dir + "\\brand-cache\\bob.fingerprints-freelist"));
    EXPECT_TRUE(Exists(dir + "\\brand-cache\\carol.fingerprints"));
    EXPECT_TRUE(Exists(dir + "\\meta.info"));
}

TEST_F(CacheLocationsTest, ForceFullBackupWithoutADatabaseDoesNothing) {
    const std::string dir = ObjectDir("folder-cache", "alice", "my docs");
    Put(dir + "\\brand-cache\\alice.fingerprints", "fp");
    const auto before = Snapshot();
    EXPECT_FALSE(folder->ForceFullBackup(kAll).IsFailure());
    EXPECT_FALSE(folder->ForceFullBackup(1).IsFailure());
    // No database was created, and the fingerprints are kept.
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(CacheLocationsTest, ForceFullBackupOfADamagedDatabaseKeepsTheFingerprints) {
    const std::string dir = ObjectDir("folder-cache", "alice", "my docs");
    MakeCache(dir, "alice"); // the "database" is plain text
    CrvRetCode rc = folder->ForceFullBackup(0);
    EXPECT_TRUE(rc.IsFailure());
    EXPECT_TRUE(Exists(dir + "\\brand-cache\\alice.fingerprints"));
    EXPECT_TRUE(Exists(dir + "\\brand-cache\\alice.fingerprints-freelist"));
}

TEST_F(CacheLocationsTest, ForceFullBackupOfAllKindsTriesEveryKind) {
    MakeCache(ObjectDir("folder-cache", "alice", "my docs"), "alice"); // damaged database
    const std::string dir = ObjectDir("folder-cache-local", "alice", "my docs");
    MakeCache(dir, "alice");
    const std::string database = dir + "\\brand-cache\\alice.dir-cache.sqdb3";
    ASSERT_EQ(std::remove(Host(database).c_str()), 0);
    {
        CrvFolderCacheSQlite cache;
        ASSERT_FALSE(cache.Open(database).IsFailure());
        ASSERT_FALSE(cache.InsertEntry("/", Entry("a.txt", false), true).IsFailure());
        cache.Close();
    }

    EXPECT_TRUE(folder->ForceFullBackup(kAll).IsFailure());
    // Kind 1 was still reset after kind 0 failed.
    EXPECT_FALSE(Exists(dir + "\\brand-cache\\alice.fingerprints"));
    CrvFolderCacheSQlite cache;
    ASSERT_FALSE(cache.Open(database).IsFailure());
    bool found = false;
    CrvFolderCacheEntry entry;
    ASSERT_FALSE(cache.QueryEntry("/", "a.txt", found, entry).IsFailure());
    ASSERT_TRUE(found);
    EXPECT_TRUE(entry.forceFullBackup);
}

// ---- DropFolderCache --------------------------------------------------------------------------

TEST_F(CacheLocationsTest, DropFolderCacheRemovesTheObjectsCacheOnly) {
    const std::string mine = ObjectDir("folder-cache", "alice", "my docs");
    const std::string other = ObjectDir("folder-cache", "alice", "photos");
    MakeCache(mine, "alice");
    MakeCache(other, "alice");

    CrvRetCode rc = folder->DropFolderCache(0, "");
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    EXPECT_FALSE(Exists(mine));
    // The user folder, the root and other objects' caches stay.
    EXPECT_TRUE(Exists(ObjectDir("folder-cache", "alice", "")));
    EXPECT_TRUE(Exists(other + "\\brand-cache\\alice.dir-cache.sqdb3"));
}

TEST_F(CacheLocationsTest, DropFolderCacheWithoutACacheReportsTheMissingFiles) {
    const auto before = Snapshot();
    CrvRetCode rc = folder->DropFolderCache(0, "Bob");
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.code, 0x30000u);
    EXPECT_TRUE(rc.systemError == ERROR_FILE_NOT_FOUND || rc.systemError == ERROR_PATH_NOT_FOUND)
        << rc.ToString();
    EXPECT_FALSE(rc.message.empty());
    // The local disk without a path has no cache either.
    rc = folder->DropFolderCache(2, "Bob");
    EXPECT_TRUE(rc.IsFailure());
    EXPECT_TRUE(folder->DropFolderCache(kAll, "Bob").IsFailure());
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(CacheLocationsTest, DropFolderCacheGoesOnPastAMissingFile) {
    const std::string dir = ObjectDir("folder-cache-local", "alice", "my docs");
    MakeCache(dir, "alice");
    const std::string freeList = dir + "\\brand-cache\\alice.fingerprints-freelist";
    ASSERT_EQ(std::remove(Host(freeList).c_str()), 0);
    // Something the engine left beside meta.info keeps the object folder.
    Put(dir + "\\engine.tmp", "x");

    CrvRetCode rc = folder->DropFolderCache(kAll, "alice");
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.code, 0x30000u);
    EXPECT_FALSE(Exists(dir + "\\brand-cache"));
    EXPECT_FALSE(Exists(dir + "\\meta.info"));
    EXPECT_TRUE(Exists(dir + "\\engine.tmp"));

    // Dropping again finds nothing to delete.
    rc = folder->DropFolderCache(1, "alice");
    EXPECT_TRUE(rc.IsFailure());
    EXPECT_TRUE(Exists(dir + "\\engine.tmp"));
}

TEST_F(CacheLocationsTest, DropFolderCacheOfTheBaseClassIgnoresItsFailures) {
    const std::string dir = ObjectDir("folder-cache", "alice", "my docs");
    MakeCache(dir, "alice");
    // The base version handles only meta.info and the (not empty) object folder.
    EXPECT_FALSE(folder->CrvClientBackupObject::DropFolderCache(0, "").IsFailure());
    EXPECT_FALSE(Exists(dir + "\\meta.info"));
    EXPECT_TRUE(Exists(dir + "\\brand-cache\\alice.dir-cache.sqdb3"));
    // Nothing there at all is no failure either.
    EXPECT_FALSE(folder->CrvClientBackupObject::DropFolderCache(1, "nobody").IsFailure());
}

// ---- SetName ----------------------------------------------------------------------------------

TEST_F(CacheLocationsTest, SetNameIsRefusedWhileACacheExists) {
    settings.m_localDiskStoragePath = "C:\\Local Backups";
    const struct {
        const char* what;
        CrvClientBackupObjectFileSystem* object;
        std::string fileCacheDir; // made for the account user under the current name
    } rows[] = {
        {"folder, online", folder.get(),
         ObjectDir("folder-cache", "alice", "my docs") + "\\brand-cache"},
        {"folder, local disk", folder.get(),
         "C:\\Local Backups\\folder-cache-disk\\alice\\my docs\\brand-cache"},
        {"file list, local server", files.get(),
         ObjectDir("folder-cache-local", "alice", "letters") + "\\brand-cache"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string oldName = row.object->GetCacheName();
        // The folder alone counts, even empty.
        MakeDir(row.fileCacheDir);
        CrvRetCode rc = row.object->SetName("Renamed");
        ASSERT_TRUE(rc.IsFailure());
        EXPECT_EQ(rc.code, 0x30000u);
        EXPECT_EQ(rc.systemError, 0u);
        EXPECT_EQ(rc.message, "Cannot rename the backup folder '" + oldName +
                                  "' to 'Renamed' because data has already been backed up "
                                  "under this folder name.");
        EXPECT_EQ(row.object->GetCacheName(), oldName);
        // The same name needs no check.
        EXPECT_FALSE(row.object->SetName(oldName).IsFailure());

        ASSERT_EQ(std::filesystem::remove(Host(row.fileCacheDir)), true);
        EXPECT_FALSE(row.object->SetName("Renamed").IsFailure());
        EXPECT_EQ(row.object->GetCacheName(), "Renamed");
        ASSERT_FALSE(row.object->SetName(oldName).IsFailure());
    }
}

TEST_F(CacheLocationsTest, SetNameFailsWhenTheCheckCannotBeMade) {
    settings.m_localDiskStoragePath = "X:\\Backups";
    CrvRetCode rc = folder->SetName("Renamed");
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.systemError, static_cast<uint32_t>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(folder->GetCacheName(), "My Docs");
    // A new object takes its first name without looking.
    CrvClientBackupObjectDirectory fresh(&settings);
    EXPECT_FALSE(fresh.SetName("Anything").IsFailure());
    EXPECT_EQ(fresh.GetCacheName(), "Anything");
}

// ---- single files of a file list --------------------------------------------------------------

TEST_F(CacheLocationsTest, FileListEntriesAreFoundAndRemovedByName) {
    const std::string database =
        ObjectDir("folder-cache", "alice", "letters") + "\\brand-cache\\alice.dir-cache.sqdb3";
    {
        CrvFolderCacheSQlite cache;
        ASSERT_FALSE(cache.Open(database).IsFailure());
        ASSERT_FALSE(cache.InsertEntry("", Entry("a.txt", false), true).IsFailure());
        ASSERT_FALSE(cache.InsertEntry("", Entry("b.txt", false), true).IsFailure());
        ASSERT_FALSE(cache.InsertEntry("/sub", Entry("c.txt", false), true).IsFailure());
        cache.Close();
    }
    const struct {
        const char* name;
        bool found;
    } rows[] = {{"a.txt", true}, {"b.txt", true}, {"c.txt", false}, {"missing", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bool found = !row.found;
        ASSERT_FALSE(files->IsFileInFolderCache(0, row.name, found).IsFailure());
        EXPECT_EQ(found, row.found);
    }

    ASSERT_FALSE(files->RemoveFileFromFolderCache(0, "a.txt").IsFailure());
    ASSERT_FALSE(files->DeleteFileFromFolderCache(0, "b.txt", "Alice").IsFailure());
    ASSERT_FALSE(files->RemoveFileFromFolderCache(0, "missing").IsFailure());
    for (const char* name : {"a.txt", "b.txt"}) {
        SCOPED_TRACE(name);
        bool found = true;
        ASSERT_FALSE(files->IsFileInFolderCache(0, name, found).IsFailure());
        EXPECT_FALSE(found);
    }
    CrvFolderCacheSQlite cache;
    ASSERT_FALSE(cache.Open(database).IsFailure());
    bool found = false;
    CrvFolderCacheEntry entry;
    ASSERT_FALSE(cache.QueryEntry("/sub", "c.txt", found, entry).IsFailure());
    EXPECT_TRUE(found);
}

TEST_F(CacheLocationsTest, FileListWithoutADatabaseTouchesNothing) {
    const auto before = Snapshot();
    bool found = true;
    EXPECT_FALSE(files->IsFileInFolderCache(1, "a.txt", found, "bob").IsFailure());
    EXPECT_FALSE(found);
    EXPECT_FALSE(files->RemoveFileFromFolderCache(1, "a.txt", "bob").IsFailure());
    EXPECT_FALSE(files->RemoveFileFromFolderCache(2, "a.txt").IsFailure());
    EXPECT_EQ(Snapshot(), before);

    settings.m_localDiskStoragePath = "X:\\Backups";
    EXPECT_TRUE(files->IsFileInFolderCache(2, "a.txt", found).IsFailure());
    EXPECT_TRUE(files->RemoveFileFromFolderCache(2, "a.txt").IsFailure());
}

} // namespace
