// Moving an object's incremental backup cache from one user to another, and names that must
// never lead a cache operation out of the cache root.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cache_locations_fixture.h"
#include "machine/files.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"

namespace {

// Passed as the kind, this makes a call act on both the folder-cache and folder-cache-local trees,
// as the first test checks; the tests that pass 0 instead look only under folder-cache.
constexpr CrvFolderCacheKind kAll = kCrvFolderCacheAllKinds;

// Adds the "my docs" object folders of users alice and bob under folder-cache, plus helpers that
// report which cache files exist and that clear a tree between table rows.
class CacheMove : public CacheLocationsTest {
protected:
    void SetUp() override {
        CacheLocationsTest::SetUp();
        // The paths are spelled in lower case although the object is named "My Docs" and the
        // account user "Alice", so every check below also requires the code to reach these
        // lower-case folders.
        aliceDir = ObjectDir("folder-cache", "alice", "my docs");
        bobDir = ObjectDir("folder-cache", "bob", "my docs");
    }

    // Which of `prefix`'s three cache files are in the file cache folder of `objectDir`.
    std::vector<bool> CacheFiles(const std::string& objectDir, const std::string& prefix) {
        // One flag per entry of kSuffixes, in that order (database, free list, fingerprints), so a
        // result compares directly with vector<bool>(3, x) or with a table row.
        std::vector<bool> present;
        for (const char* suffix : kSuffixes)
            present.push_back(Exists(objectDir + "\\brand-cache\\" + prefix + suffix));
        return present;
    }

    void RemoveTree(const std::string& windowsPath) {
        // Works on the host path, so a row's leftovers are gone before the next row calls
        // MakeCache again.
        std::filesystem::remove_all(Host(windowsPath));
    }

    std::string aliceDir;
    std::string bobDir;
};

// Mixed-case user names go in, and lower-case folders must come out; the "photos" object of the
// same user must stay put, so only this object's folders may move.
TEST_F(CacheMove, ChangeCacheUserMovesEveryKindsCacheToTheNewUser) {
    MakeCache(aliceDir, "alice");
    const std::string aliceLocal = ObjectDir("folder-cache-local", "alice", "my docs");
    MakeCache(aliceLocal, "alice");
    // Other objects of the old user stay where they are.
    MakeCache(ObjectDir("folder-cache", "alice", "photos"), "alice");

    // allowCopy false forbids copying, so the move has to succeed by renames alone.
    CrvRetCode rc = folder->ChangeCacheUser(kAll, "Alice", "Bob", /*allowCopy=*/false,
                                            /*continueOnError=*/false, /*rollback=*/true);
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();

    for (const char* kind : {"folder-cache", "folder-cache-local"}) {
        SCOPED_TRACE(kind);
        const std::string oldDir = ObjectDir(kind, "alice", "my docs");
        const std::string newDir = ObjectDir(kind, "bob", "my docs");
        EXPECT_FALSE(Exists(oldDir));
        EXPECT_EQ(Get(newDir + "\\meta.info"), "meta");
        // Renamed, not rewritten: each file still holds what the old one held.
        for (const char* suffix : kSuffixes) {
            // Each renamed file still holds the old name it was written with by MakeCache, which
            // shows the file was renamed rather than created anew.
            EXPECT_EQ(Get(newDir + "\\brand-cache\\bob" + suffix), std::string("alice") + suffix);
        }
        // No file with the old prefix may remain in the new folder.
        EXPECT_EQ(CacheFiles(newDir, "alice"), std::vector<bool>(3, false));
    }
    EXPECT_TRUE(Exists(ObjectDir("folder-cache", "alice", "photos") + "\\meta.info"));

    bool exists = false;
    // FolderCacheExists reports through its out argument; the same variable is reused for the
    // second user.
    ASSERT_FALSE(folder->FolderCacheExists(kAll, exists, "bob").IsFailure());
    EXPECT_TRUE(exists);
    ASSERT_FALSE(folder->FolderCacheExists(kAll, exists, "alice").IsFailure());
    EXPECT_FALSE(exists);
}

TEST_F(CacheMove, ChangeCacheUserWithNothingToMoveSucceeds) {
    const auto before = Snapshot();
    // No cache exists for carol, so the call must succeed and the Snapshot comparison shows that
    // it created or removed nothing.
    EXPECT_FALSE(folder->ChangeCacheUser(kAll, "carol", "dave", false, false, true).IsFailure());
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(CacheMove, ChangeCacheUserByCopyLeavesTheOldCacheInPlace) {
    MakeCache(aliceDir, "alice");
    // The running backup holds the database, and the folder cannot be moved (as across
    // volumes), so both levels fall back to copies.
    machine::HeldFile held;
    // Hold returns 0 once the database is held open; the rename of that file then fails, which
    // pushes the file level to copying.
    ASSERT_EQ(held.Hold(aliceDir + "\\brand-cache\\alice.dir-cache.sqdb3"), 0u);
    {
        // For the scope of noMove, every renameNoReplace fails with EXDEV, so the folder level
        // cannot rename either; allowCopy true lets both levels copy instead.
        machine::ScopedFault<&machine::Syscalls::renameNoReplace> noMove(EXDEV);
        CrvRetCode rc = folder->ChangeCacheUser(0, "alice", "bob", /*allowCopy=*/true,
                                                /*continueOnError=*/false, /*rollback=*/true);
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    }
    // The copy carries the old content under the new user's prefix, while the held original stays
    // in the old folder, so both users report a cache afterwards.
    EXPECT_EQ(Get(bobDir + "\\brand-cache\\bob.dir-cache.sqdb3"), "alice.dir-cache.sqdb3");
    EXPECT_EQ(CacheFiles(bobDir, "bob"), std::vector<bool>(3, true));
    EXPECT_EQ(Get(bobDir + "\\meta.info"), "meta");
    // The old folder and the held database stay.
    EXPECT_EQ(Get(aliceDir + "\\brand-cache\\alice.dir-cache.sqdb3"), "alice.dir-cache.sqdb3");
    EXPECT_TRUE(Exists(aliceDir + "\\meta.info"));

    bool exists = false;
    ASSERT_FALSE(folder->FolderCacheExists(0, exists, "alice").IsFailure());
    EXPECT_TRUE(exists);
    ASSERT_FALSE(folder->FolderCacheExists(0, exists, "bob").IsFailure());
    EXPECT_TRUE(exists);
}

// The files are renamed in kSuffixes order, and the free list in the middle is held. Without
// rollback, continueOnError decides whether the fingerprints are still renamed after the failure;
// with rollback, all three end with the old name whatever continueOnError says.
TEST_F(CacheMove, AHeldCacheFileStopsOrRollsBackTheRenames) {
    const struct {
        bool continueOnError;
        bool rollback;
        std::vector<bool> alice; // database, free list, fingerprints afterwards
        std::vector<bool> bob;
    } rows[] = {
        // The free list is held: the database was renamed before it, the fingerprints after.
        {false, false, {false, true, true}, {true, false, false}},
        {true, false, {false, true, false}, {true, false, true}},
        {false, true, {true, true, true}, {false, false, false}},
        {true, true, {true, true, true}, {false, false, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("continueOnError ") + (row.continueOnError ? "1" : "0") +
                     " rollback " + (row.rollback ? "1" : "0"));
        MakeCache(aliceDir, "alice");
        machine::HeldFile held;
        ASSERT_EQ(held.Hold(aliceDir + "\\brand-cache\\alice.fingerprints-freelist"), 0u);

        CrvRetCode rc = folder->ChangeCacheUser(0, "alice", "bob", /*allowCopy=*/false,
                                                row.continueOnError, row.rollback);
        // Every row fails with the same code and the held file's sharing violation as systemError,
        // and the message must not be empty.
        ASSERT_TRUE(rc.IsFailure());
        EXPECT_EQ(rc.code, 0x30000u);
        EXPECT_EQ(rc.systemError, static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(rc.message.empty());
        EXPECT_EQ(CacheFiles(aliceDir, "alice"), row.alice);
        EXPECT_EQ(CacheFiles(aliceDir, "bob"), row.bob);
        // The object folder is never moved after a failed rename.
        EXPECT_FALSE(Exists(bobDir));

        // The file is released before RemoveTree so the tree can be deleted and the next row
        // starts from a fresh MakeCache.
        held.Release();
        RemoveTree(aliceDir);
    }
}

// Here the renames of the files inside alice's folder succeed, and then moving the object folder
// to bob fails, because bob's folder exists already or bob's user folder is a plain file. With
// rollback true the files get their old names back; with copying allowed into an existing folder
// the move succeeds.
TEST_F(CacheMove, ChangeCacheFileUserRollsBackWhenTheFolderCannotMove) {
    const struct {
        const char* what;
        bool bobIsFile; // else Bob's object folder exists already
        bool allowCopy;
        bool rollback;
        const char* message; // start; empty for success
        uint32_t systemError;
    } rows[] = {
        {"target exists", false, false, true,
         "Failed to rename backup cache directory: ", ERROR_ALREADY_EXISTS},
        {"target exists, no rollback", false, false, false,
         "Failed to rename backup cache directory: ", ERROR_ALREADY_EXISTS},
        {"target exists, copied into it", false, true, true, "", 0},
        {"user folder is a file, copy fails", true, true, true,
         "Failed to rename backup cache directory (via copy): ", 0},
        {"user folder is a file, no rollback", true, true, false,
         "Failed to rename backup cache directory (via copy): ", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        MakeCache(aliceDir, "alice");
        const std::string bobFolder = std::string(kDataFolder) + "\\folder-cache\\bob";
        if (row.bobIsFile) {
            Put(bobFolder, "not a folder");
        } else {
            Put(bobDir + "\\older.txt", "kept");
        }

        CrvRetCode rc = folder->ChangeCacheFileUser(0, "alice", "bob", "alice", row.allowCopy,
                                                    /*continueOnError=*/false, row.rollback);
        // An empty message in a row marks a row that must succeed.
        const bool failed = row.message[0] != '\0';
        ASSERT_EQ(rc.IsFailure(), failed) << rc.ToString();
        if (failed) {
            EXPECT_EQ(rc.code, 0x30000u);
            // rfind with position 0 only matches at the start, so this checks that the message
            // begins with the row's text.
            EXPECT_EQ(rc.message.rfind(row.message, 0), 0u) << rc.message;
            if (row.systemError != 0) {
                EXPECT_EQ(rc.systemError, row.systemError);
            } else {
                // Rows that give 0 accept any nonzero system error, since the error of the failed
                // copy is not fixed by the table.
                EXPECT_NE(rc.systemError, 0u);
            }
            // Rolled back: the files carry the old user's name again; else they stay renamed.
            const std::vector<bool> all(3, true);
            const std::vector<bool> none(3, false);
            EXPECT_EQ(CacheFiles(aliceDir, "alice"), row.rollback ? all : none);
            EXPECT_EQ(CacheFiles(aliceDir, "bob"), row.rollback ? none : all);
        } else {
            // Copied into Bob's folder, which keeps what it had; Alice's folder stays.
            EXPECT_EQ(CacheFiles(bobDir, "bob"), std::vector<bool>(3, true));
            EXPECT_EQ(Get(bobDir + "\\older.txt"), "kept");
            EXPECT_TRUE(Exists(aliceDir + "\\meta.info"));
        }
        // Bob's pre-existing file survives in every row, failed or not, so neither the move nor
        // its rollback may clear an existing target folder.
        if (!row.bobIsFile) {
            EXPECT_EQ(Get(bobDir + "\\older.txt"), "kept");
        }

        RemoveTree(aliceDir);
        // bobFolder is the user-level folder or file that the row created, and it goes along with
        // alice's tree so each row starts clean.
        RemoveTree(bobFolder);
    }
}

TEST_F(CacheMove, ChangeCacheUserOfTheBaseClassMovesOnlyTheObjectFolder) {
    MakeCache(aliceDir, "alice");
    // The qualified call skips the override, and the base version only moves the object folder, so
    // the files inside keep alice's prefix.
    CrvRetCode rc =
        folder->CrvClientBackupObject::ChangeCacheUser(0, "Alice", "Bob", false, false, false);
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    EXPECT_FALSE(Exists(aliceDir));
    // The files keep the old user's name.
    EXPECT_EQ(CacheFiles(bobDir, "alice"), std::vector<bool>(3, true));
}

// ---- names that are not one folder name -------------------------------------------------------

TEST_F(CacheMove, NamesThatLeaveTheirFolderAreRefusedAndTouchNothing) {
    settings.m_localDiskStoragePath = "C:\\Local Backups";
    MakeCache(aliceDir, "alice");
    MakeCache(ObjectDir("folder-cache-local", "alice", "my docs"), "alice");
    // What the names below would reach: the cache root's parents, C:\Windows and the drive root.
    MakeCache("C:\\Windows\\my docs", "windows");
    MakeCache("C:\\Program Files\\Backup Brand\\my docs", "alice");
    MakeCache("C:\\Program Files\\Backup Brand\\folder-cache\\my docs", "alice");
    Put("C:\\Program Files\\Backup Brand\\folder-cache\\alice\\brand-cache\\alice.dir-cache.sqdb3",
        "x");
    for (const char* suffix : kSuffixes) {
        Put(std::string("C:\\windows") + suffix, "victim");
        Put(std::string("C:\\Program Files\\Backup Brand\\folder-cache\\alice\\my docs\\") +
                "brand-cache\\.." + suffix,
            "victim");
    }

    // These are traversal names with either separator, bare dot names, drive paths, names ending
    // in a dot or a space, a wildcard and a control character; each one must be refused.
    const char* const badNames[] = {
        "..\\..\\..\\Windows",
        "../../../Windows",
        "..",
        ".",
        "...",
        "a\\..\\..",
        "C:\\Windows",
        "C:",
        "x.",
        "x ",
        "a*b",
        "a\tb",
    };
    for (const char* bad : badNames) {
        SCOPED_TRACE(std::string("name '") + bad + "'");
        const auto before = Snapshot();
        const std::string name = bad;
        bool exists = false;
        bool found = false;
        // Each call gets the bad name in a different role (user, target user, source user or
        // folder user). Each one must fail with ERROR_INVALID_NAME and quote the name in single
        // quotes in its message.
        const std::vector<std::pair<const char*, std::function<CrvRetCode()>>> calls = {
            {"exists", [&] { return folder->FolderCacheExists(0, exists, name); }},
            {"exists, all kinds", [&] { return folder->FolderCacheExists(kAll, exists, name); }},
            {"full backup", [&] { return folder->ForceFullBackup(kAll, name); }},
            {"drop", [&] { return folder->DropFolderCache(0, name); }},
            {"drop, all kinds", [&] { return folder->DropFolderCache(kAll, name); }},
            {"drop, base", [&] { return folder->CrvClientBackupObject::DropFolderCache(0, name); }},
            {"move to",
             [&] { return folder->ChangeCacheUser(kAll, "alice", name, true, true, true); }},
            {"move from",
             [&] { return folder->ChangeCacheUser(kAll, name, "alice", true, true, true); }},
            {"base move to",
             [&] {
                 return folder->CrvClientBackupObject::ChangeCacheUser(0, "alice", name, true,
                                                                       false, false);
             }},
            {"file move in folder of",
             [&] {
                 return folder->ChangeCacheFileUser(kAll, "alice", "bob", name, true, true, true);
             }},
            {"in file list", [&] { return files->IsFileInFolderCache(0, "a", found, name); }},
            {"remove from file list",
             [&] { return files->RemoveFileFromFolderCache(0, "a", name); }},
        };
        for (const auto& [what, call] : calls) {
            SCOPED_TRACE(what);
            CrvRetCode rc = call();
            ASSERT_TRUE(rc.IsFailure());
            EXPECT_EQ(rc.code, 0x30000u);
            EXPECT_EQ(rc.systemError, static_cast<uint32_t>(ERROR_INVALID_NAME)) << rc.ToString();
            EXPECT_NE(rc.message.find(std::string("'") + bad + "'"), std::string::npos)
                << rc.message;
        }

        // The same names as the account user, as a cache name and as the brand's folder name.
        settings.m_accountUserName = name;
        // Here the bad name comes from the account user setting while the calls pass an empty
        // user, and they must be refused as well.
        EXPECT_EQ(folder->DropFolderCache(kAll, "").systemError, ERROR_INVALID_NAME);
        EXPECT_EQ(folder->ForceFullBackup(kAll, "").systemError, ERROR_INVALID_NAME);
        // SetName must fail while the account user is bad, and the object's cache name must stay
        // as it was.
        EXPECT_EQ(folder->SetName("Other").systemError, ERROR_INVALID_NAME);
        EXPECT_EQ(folder->GetCacheName(), "My Docs");
        settings.m_accountUserName = "Alice";

        CrvClientBackupObjectDirectory badObject(&settings);
        // SetName accepts the bad name itself, yet every cache call on that object must refuse it,
        // and GetFileCacheDir yields an empty path.
        ASSERT_FALSE(badObject.SetName(name).IsFailure());
        EXPECT_EQ(badObject.DropFolderCache(kAll, "alice").systemError, ERROR_INVALID_NAME);
        EXPECT_EQ(badObject.ChangeCacheUser(kAll, "alice", "bob", true, true, true).systemError,
                  ERROR_INVALID_NAME);
        EXPECT_EQ(badObject.GetFileCacheDir(0, "alice"), "");

        // The bad name as the brand's cache folder must block the cache calls too; the good name
        // is set again at once so the next row starts from it.
        SetBrandCacheDir(name);
        EXPECT_EQ(folder->DropFolderCache(kAll, "alice").systemError, ERROR_INVALID_NAME);
        EXPECT_EQ(folder->ChangeCacheUser(kAll, "alice", "bob", true, true, true).systemError,
                  ERROR_INVALID_NAME);
        SetBrandCacheDir(kBrandCacheDir);

        // The Snapshot check spans every refused call of this row, including those made with the
        // bad account user, object name and brand folder name.
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(CacheMove, RenamesNeedBothUserNames) {
    MakeCache(aliceDir, "alice");
    const auto before = Snapshot();
    for (const auto& [from, to] : {std::pair<const char*, const char*>{"", "bob"}, {"alice", ""}}) {
        SCOPED_TRACE(std::string(from) + " -> " + to);
        // An empty source or target user is refused by both rename entry points, and the Snapshot
        // check shows the existing cache stayed untouched.
        EXPECT_EQ(folder->ChangeCacheUser(0, from, to, true, true, true).systemError,
                  ERROR_INVALID_NAME);
        EXPECT_EQ(folder->ChangeCacheFileUser(0, from, to, "alice", true, true, true).systemError,
                  ERROR_INVALID_NAME);
    }
    EXPECT_EQ(Snapshot(), before);
}

} // namespace
