// Single entries, path information, folder creation, listing, tree deletion, security text and
// the folder picker, on a fresh machine per test.
#include "platform/WbxBrowse.h"
#include "platform/WbxFileInternal.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxTextEncoding.h"

#include "machine/files.h"
#include "machine/machine.h"
#include "machine/sddl.h"
#include "machine/syscalls.h"
#include "machine/system.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using machine::Syscalls;

namespace {

// A fresh machine with a share \\FILESRV\data and two snapshot devices, and without drive Z:
// so that no path of these tests reaches the host's own root.
class WbxFileSystemTest : public FreshMachineTest {
protected:
    // The three host folders are made before the configuration names them, so the share and both
    // snapshot devices point at real folders from the first test call on.
    void SetUp() override {
        FreshMachineTest::SetUp();
        m_shareHost = root() + "/share_data";
        m_shadowHost = root() + "/shadow";
        m_snapshotHost = root() + "/snapshot";
        for (const std::string& dir : {m_shareHost, m_shadowHost, m_snapshotHost}) {
            fs::create_directories(dir);
        }
        machine::Config config = machine::CurrentConfig();
        // Each ASSERT makes a refused setting a fatal failure in SetUp, and googletest then skips
        // the test body, so no test runs on a half-configured machine.
        ASSERT_EQ(machine::SetConfigValue(config, "drive.Z", ""), ERROR_SUCCESS);
        ASSERT_EQ(machine::SetConfigValue(config, "share.FILESRV\\data", m_shareHost),
                  ERROR_SUCCESS);
        ASSERT_EQ(
            machine::SetConfigValue(config, "snapshot.HarddiskVolumeShadowCopy1", m_shadowHost),
            ERROR_SUCCESS);
        ASSERT_EQ(machine::SetConfigValue(config, "snapshot.MySnapshot1", m_snapshotHost),
                  ERROR_SUCCESS);
        // All four values go into the local copy first and are saved together here; the tests
        // below rely on the saved configuration, not on the copy.
        ASSERT_EQ(machine::SaveConfig(config), ERROR_SUCCESS);
    }

    // Sets both the access and the write time to whole seconds through the host path, without
    // following a final link, so tests can compare stored times with exact `time_t` values.
    static void SetHostTime(const std::string& windowsPath, time_t seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, Host(windowsPath).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // Replaces the entry's attributes with read-only alone; later deletes, opens for writing and
    // time changes of that file are expected to be refused with ERROR_ACCESS_DENIED.
    static void ReadOnly(const std::string& windowsPath) {
        ASSERT_EQ(machine::SetFileAttributes(windowsPath, FILE_ATTRIBUTE_READONLY), ERROR_SUCCESS);
    }

    // Host folders behind the share and the two snapshot devices; tests read them directly to
    // prove that a machine path did or did not reach them.
    std::string m_shareHost;
    std::string m_shadowHost;
    std::string m_snapshotHost;
};

// ---- single entries ----

TEST_F(WbxFileSystemTest, FileExistsForFilesFoldersAndRoots) {
    // Rows cover case-insensitive matching, a folder, a drive root, a share root and the `\\?\`
    // form, plus the three ways a lookup fails: a missing leaf, a missing parent or drive, and a
    // wildcard in the name.
    Put("C:\\Data\\File.txt", "x");
    struct Row {
        const char* path;
        bool exists;
        uint32_t lastError;
    };
    const Row rows[] = {
        {"C:\\Data\\File.txt", true, 0},
        {"c:\\DATA\\file.TXT", true, 0},
        {"C:\\Data", true, 0},
        {"C:\\", true, 0},
        {"\\\\FILESRV\\data\\", true, 0},
        {"\\\\?\\C:\\Data\\File.txt", true, 0},
        {"C:\\Data\\None.txt", false, ERROR_FILE_NOT_FOUND},
        {"C:\\None\\File.txt", false, ERROR_PATH_NOT_FOUND},
        {"Q:\\File.txt", false, ERROR_PATH_NOT_FOUND},
        {"C:\\Data\\Fi*.txt", false, ERROR_INVALID_NAME},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // A stale value is planted before each call, so a row expecting 0 proves that a successful
        // lookup clears the last error instead of leaving what was there.
        machine::SetLastError(12345);
        EXPECT_EQ(WbxFileExists(row.path), row.exists);
        EXPECT_EQ(machine::GetLastError(), row.lastError);
    }
}

// Each row asks whether two spellings reach the same entry; equality must come from the entry
// found on the host, so case, dots, the long form and a link all match, while a same-named folder
// on the share does not.
TEST_F(WbxFileSystemTest, SameFileIsJudgedByIdentityNotSpelling) {
    fs::create_directories(Host("C:\\Brand\\Logs"));
    fs::create_directories(Host("C:\\Other"));
    fs::create_directories(m_shareHost + "/Brand");
    // A host symlink named C:\Link pointing at C:\Brand; only a comparison by identity, not by
    // text, can see that the two are one folder.
    fs::create_symlink(Host("C:\\Brand"), Host("C:\\Link"));
    struct Row {
        const char* a;
        const char* b;
        uint32_t error;
        bool same;
    } rows[] = {
        {"C:\\Brand", "c:\\BRAND", 0, true},
        {"C:\\Brand", "C:\\Brand\\.", 0, true},
        {"C:\\Brand", "C:\\Brand\\Logs\\..", 0, true},
        {"C:\\Brand", "\\\\?\\C:\\Brand", 0, true},
        {"C:\\Brand", "C:\\Link", 0, true},
        {"C:\\Brand", "C:\\Other", 0, false},
        {"C:\\Brand", "\\\\FILESRV\\data\\Brand", 0, false},
        {"C:\\Brand", "C:\\Missing", ERROR_FILE_NOT_FOUND, false},
        {"C:\\Missing\\x", "C:\\Brand", ERROR_PATH_NOT_FOUND, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " / " + row.b);
        // The out-value starts as the opposite of the expected answer, so every row proves it is
        // written; on the two error rows it starts true and must come back false.
        bool same = !row.same;
        EXPECT_EQ(WbxIsSameFile(row.a, row.b, same), row.error);
        EXPECT_EQ(same, row.same);
    }
}

TEST_F(WbxFileSystemTest, DeleteFileRemovesOneFileOnly) {
    Put("C:\\Data\\Plain.txt", "p");
    Put("C:\\Data\\Locked.txt", "l");
    Put("C:\\Data\\Held.txt", "h");
    Put("C:\\Data\\Sub\\inner.txt", "i");
    Put("C:\\Outside\\target.txt", "t");
    ReadOnly("C:\\Data\\Locked.txt");
    Link(Host("C:\\Outside\\target.txt"), "C:\\Data\\Link.txt");
    // Keeps Held.txt open until the holder is destroyed at the end of the test, so every delete of
    // it in between meets a sharing violation.
    machine::HeldFile held;
    ASSERT_EQ(held.Hold("C:\\Data\\Held.txt"), ERROR_SUCCESS);
    struct Row {
        const char* path;
        uint32_t lastError; // 0: deleted
    };
    // The rows run in order and depend on each other: the first deletes Plain.txt through another
    // case, so the later exact spelling of the same name must find nothing.
    const Row rows[] = {
        {"C:\\Data\\plain.TXT", 0},
        {"C:\\Data\\Link.txt", 0},
        {"C:\\Data\\Locked.txt", ERROR_ACCESS_DENIED},
        {"C:\\Data\\Held.txt", ERROR_SHARING_VIOLATION},
        {"C:\\Data\\Sub", ERROR_ACCESS_DENIED},
        {"C:\\Data\\Plain.txt", ERROR_FILE_NOT_FOUND},
        {"C:\\Gone\\Plain.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // WbxDeleteFile reports through its bool and the last error; a deleted row needs both true
        // and 0.
        EXPECT_EQ(WbxDeleteFile(row.path), row.lastError == 0);
        EXPECT_EQ(machine::GetLastError(), row.lastError);
    }
    // Deleting the link removed only the link; its target outside the folder, the refused files
    // and the folder's contents keep their data.
    EXPECT_FALSE(Exists("C:\\Data\\Plain.txt"));
    EXPECT_FALSE(Exists("C:\\Data\\Link.txt"));
    EXPECT_EQ(Get("C:\\Outside\\target.txt"), "t");
    EXPECT_EQ(Get("C:\\Data\\Locked.txt"), "l");
    EXPECT_EQ(Get("C:\\Data\\Held.txt"), "h");
    EXPECT_EQ(Get("C:\\Data\\Sub\\inner.txt"), "i");
}

TEST_F(WbxFileSystemTest, RemoveDirectoryRemovesOneEmptyFolder) {
    MakeDir("C:\\Data\\Empty");
    Put("C:\\Data\\Full\\f.txt", "f");
    Put("C:\\Data\\File.txt", "x");
    Put("C:\\Outside\\kept.txt", "k");
    Link(Host("C:\\Outside"), "C:\\Data\\LinkDir");
    struct Row {
        const char* path;
        uint32_t expected;
    };
    // The rows also run in order: EMPTY is removed by its first row, so the later exact spelling
    // reports ERROR_FILE_NOT_FOUND, and roots of a drive or share are never removed.
    const Row rows[] = {
        {"C:\\data\\EMPTY", ERROR_SUCCESS},
        {"C:\\Data\\LinkDir", ERROR_SUCCESS},
        {"C:\\Data\\Full", ERROR_DIR_NOT_EMPTY},
        {"C:\\Data\\File.txt", ERROR_DIRECTORY},
        {"C:\\Data\\Empty", ERROR_FILE_NOT_FOUND},
        {"C:\\Gone\\Empty", ERROR_PATH_NOT_FOUND},
        {"C:\\", ERROR_ACCESS_DENIED},
        {"\\\\FILESRV\\data", ERROR_ACCESS_DENIED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // Unlike WbxDeleteFile, WbxRemoveDirectory returns the error code itself.
        EXPECT_EQ(WbxRemoveDirectory(row.path), row.expected);
    }
    EXPECT_FALSE(Exists("C:\\Data\\Empty"));
    // Removing LinkDir took away the link alone, not the folder it named, whose file is still
    // there.
    EXPECT_FALSE(Exists("C:\\Data\\LinkDir"));
    EXPECT_EQ(Get("C:\\Outside\\kept.txt"), "k");
    EXPECT_EQ(Get("C:\\Data\\Full\\f.txt"), "f");
}

TEST_F(WbxFileSystemTest, MoveFileRenamesAndReplacesOnlyWhenAsked) {
    Put("C:\\Data\\a.txt", "a");
    Put("C:\\Data\\b.txt", "b");
    Put("C:\\Data\\c.txt", "c");
    Put("C:\\Data\\Dir\\in.txt", "in");
    Put("C:\\Data\\Held.txt", "h");
    machine::HeldFile held;
    ASSERT_EQ(held.Hold("C:\\Data\\Held.txt"), ERROR_SUCCESS);
    struct Row {
        const char* from;
        const char* to;
        bool replace;
        uint32_t lastError;
    };
    // Row order matters: the first refused move leaves b.txt intact, the second replaces it with
    // a's data, and the later rows reuse c.txt until it has been moved into Renamed, after which
    // moving it again finds nothing.
    const Row rows[] = {
        {"C:\\Data\\a.txt", "C:\\Data\\b.txt", false, ERROR_ALREADY_EXISTS},
        {"C:\\Data\\a.txt", "C:\\Data\\b.txt", true, 0},
        {"C:\\Data\\c.txt", "C:\\Data\\Dir", true, ERROR_ACCESS_DENIED},
        {"C:\\Data\\c.txt", "C:\\Data\\Held.txt", true, ERROR_SHARING_VIOLATION},
        {"C:\\Data\\Held.txt", "C:\\Data\\Moved.txt", false, ERROR_SHARING_VIOLATION},
        {"C:\\Data\\Dir", "C:\\Data\\Renamed", false, 0},
        {"C:\\Data\\c.txt", "C:\\Data\\Renamed\\c2.txt", false, 0},
        {"C:\\Data\\c.txt", "C:\\Data\\x.txt", false, ERROR_FILE_NOT_FOUND},
        {"C:\\Data\\b.txt", "C:\\None\\b.txt", false, ERROR_PATH_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.from) + " -> " + row.to);
        // A true result must come with last error 0, and false with exactly the expected code.
        EXPECT_EQ(WbxMoveFile(row.from, row.to, row.replace), row.lastError == 0);
        EXPECT_EQ(machine::GetLastError(), row.lastError);
    }
    EXPECT_FALSE(Exists("C:\\Data\\a.txt"));
    // b.txt now holds "a" from the replacing move, the held file kept its data, and the renamed
    // folder carried its file along.
    EXPECT_EQ(Get("C:\\Data\\b.txt"), "a");
    EXPECT_EQ(Get("C:\\Data\\Held.txt"), "h");
    EXPECT_EQ(Get("C:\\Data\\Renamed\\in.txt"), "in");
    EXPECT_EQ(Get("C:\\Data\\Renamed\\c2.txt"), "c");
}

TEST_F(WbxFileSystemTest, SetFileTimesWritesTheGivenTimesOfExistingFiles) {
    Put("C:\\Data\\File.txt", "x");
    std::tm when{};
    when.tm_year = 2019 - 1900;
    when.tm_mon = 6;
    when.tm_mday = 14;
    when.tm_hour = 9;
    when.tm_min = 41;
    when.tm_sec = 7;
    // The same broken-down time is written once as local time and once as UTC; each pass must read
    // back as the same calendar fields in its own mode.
    for (bool utc : {false, true}) {
        SCOPED_TRACE(utc ? "utc" : "local");
        ASSERT_EQ(WbxSetFileTimes("C:\\Data\\File.txt", &when, &when, utc), ERROR_SUCCESS);
        std::tm copy = when;
        // -1 lets mktime decide daylight saving for that date itself, so the expected seconds
        // match what the local conversion should store.
        copy.tm_isdst = -1;
        const time_t expected = utc ? timegm(&copy) : mktime(&copy);
        struct stat st {};
        ASSERT_EQ(stat(Host("C:\\Data\\File.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, expected);
        WbxPathInfo info;
        // Reading the time back in the same mode must give the fields that were written, which
        // checks the conversion in both directions.
        ASSERT_EQ(WbxGetPathInfo("C:\\Data\\File.txt", info, utc), ERROR_SUCCESS);
        EXPECT_EQ(info.writeTime.tm_year, when.tm_year);
        EXPECT_EQ(info.writeTime.tm_mon, when.tm_mon);
        EXPECT_EQ(info.writeTime.tm_mday, when.tm_mday);
        EXPECT_EQ(info.writeTime.tm_hour, when.tm_hour);
        EXPECT_EQ(info.writeTime.tm_min, when.tm_min);
        EXPECT_EQ(info.writeTime.tm_sec, when.tm_sec);
    }
    // A null time is left as it is.
    SetHostTime("C:\\Data\\File.txt", 1000000000);
    // With the second time null, the host write time set just above must stay at 1000000000, so a
    // null time means "leave it" rather than zero or now.
    ASSERT_EQ(WbxSetFileTimes("C:\\Data\\File.txt", &when, nullptr, true), ERROR_SUCCESS);
    struct stat st {};
    ASSERT_EQ(stat(Host("C:\\Data\\File.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);

    Put("C:\\Data\\Locked.txt", "l");
    ReadOnly("C:\\Data\\Locked.txt");
    Put("C:\\Data\\Held.txt", "h");
    machine::HeldFile held;
    ASSERT_EQ(held.Hold("C:\\Data\\Held.txt"), ERROR_SUCCESS);
    struct Row {
        const char* path;
        uint32_t expected;
    };
    // A folder is refused rather than given times, and failing rows must not create anything,
    // which the check on None.txt below confirms.
    const Row rows[] = {
        {"C:\\Data", ERROR_ACCESS_DENIED},
        {"C:\\Data\\Locked.txt", ERROR_ACCESS_DENIED},
        {"C:\\Data\\Held.txt", ERROR_SHARING_VIOLATION},
        {"C:\\Data\\None.txt", ERROR_FILE_NOT_FOUND},
        {"C:\\None\\x.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(WbxSetFileTimes(row.path, &when, &when), row.expected);
    }
    EXPECT_FALSE(Exists("C:\\Data\\None.txt"));
}

TEST_F(WbxFileSystemTest, OpenFileAndGetFileSize) {
    // 5000 bytes, so the size reported below cannot be mistaken for the 10 bytes already read.
    Put("C:\\Data\\File.bin", std::string(5000, 'q'));
    Put("C:\\Data\\Locked.txt", "l");
    ReadOnly("C:\\Data\\Locked.txt");
    Put("C:\\Data\\Held.txt", "h");
    machine::HeldFile held;
    ASSERT_EQ(held.Hold("C:\\Data\\Held.txt"), ERROR_SUCCESS);

    std::FILE* file = nullptr;
    ASSERT_EQ(WbxOpenFile(file, "c:\\data\\FILE.bin", "rb"), ERROR_SUCCESS);
    ASSERT_NE(file, nullptr);
    char head[10];
    ASSERT_EQ(std::fread(head, 1, sizeof head, file), sizeof head);
    uint64_t size = 0;
    // WbxGetFileSize reports the whole file while the stream stays where the read left it, at byte
    // 10.
    EXPECT_EQ(WbxGetFileSize(file, size), ERROR_SUCCESS);
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(std::ftell(file), 10); // the position is kept
    std::fclose(file);

    file = nullptr;
    // The share flag lets others read the new file while it is open for writing.
    ASSERT_EQ(WbxOpenFile(file, "C:\\Data\\New.txt", "wb", kWbxShareRead), ERROR_SUCCESS);
    ASSERT_EQ(std::fwrite("abc", 1, 3, file), 3u);
    // The 3 bytes written but not yet closed must already count in the size.
    ASSERT_EQ(WbxGetFileSize(file, size), ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    std::fclose(file);
    EXPECT_EQ(Get("C:\\Data\\New.txt"), "abc");

    struct Row {
        const char* path;
        const char* mode;
        uint32_t expected;
    };
    // Rows: a missing file, a missing parent, a read-only file for writing in two modes, a held
    // file for appending, exclusive creation of an existing file ("x" in the mode), a folder, and
    // an empty mode.
    const Row rows[] = {
        {"C:\\Data\\None.txt", "rb", ERROR_FILE_NOT_FOUND},
        {"C:\\None\\x.txt", "wb", ERROR_PATH_NOT_FOUND},
        {"C:\\Data\\Locked.txt", "wb", ERROR_ACCESS_DENIED},
        {"C:\\Data\\Locked.txt", "r+b", ERROR_ACCESS_DENIED},
        {"C:\\Data\\Held.txt", "ab", ERROR_SHARING_VIOLATION},
        {"C:\\Data\\File.bin", "wbx", ERROR_FILE_EXISTS},
        {"C:\\Data", "rb", ERROR_ACCESS_DENIED},
        {"C:\\Data\\File.bin", "", ERROR_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " " + row.mode);
        file = nullptr;
        EXPECT_EQ(WbxOpenFile(file, row.path, row.mode), row.expected);
        // Every failed open must leave the FILE pointer null, so callers cannot close a stream
        // that was never opened.
        EXPECT_EQ(file, nullptr);
    }
    // A held file can still be read.
    ASSERT_EQ(WbxOpenFile(file, "C:\\Data\\Held.txt", "rb"), ERROR_SUCCESS);
    std::fclose(file);
    // The refused "wb" and "r+b" opens of the read-only file did not truncate or change it.
    EXPECT_EQ(Get("C:\\Data\\Locked.txt"), "l");
    // A null stream is refused with ERROR_INVALID_HANDLE instead of being used.
    EXPECT_EQ(WbxGetFileSize(nullptr, size), ERROR_INVALID_HANDLE);
}

// ---- network and path information ----

TEST_F(WbxFileSystemTest, NetworkResourceInfoAsksTheMachinesShares) {
    struct Row {
        const char* path;
        uint32_t expected;
        const char* remoteName;
        const char* system;
        uint32_t type;
    };
    // Type 1 marks a share and 0 the server alone; the part of the path after the share comes back
    // separately in `system`, and the share's name is always given in the configured case.
    const Row rows[] = {
        {"\\\\FILESRV\\data", 0, "\\\\FILESRV\\data", "", 1},
        {"\\\\filesrv\\DATA\\", 0, "\\\\FILESRV\\data", "", 1},
        {"\\\\filesrv\\data\\dir\\x.txt", 0, "\\\\FILESRV\\data", "\\dir\\x.txt", 1},
        {"\\\\?\\UNC\\FILESRV\\data\\dir", 0, "\\\\FILESRV\\data", "\\dir", 1},
        {"\\\\FILESRV", 0, "\\\\FILESRV", "", 0},
        {"\\\\FILESRV\\other", ERROR_BAD_NET_NAME, "", "", 0},
        {"\\\\NOSERVER\\data", ERROR_BAD_NETPATH, "", "", 0},
        {"C:\\Data", ERROR_BAD_NET_NAME, "", "", 0},
        {"\\\\?\\C:\\Data", ERROR_BAD_NET_NAME, "", "", 0},
    };
    // The provider's answer would not fit the largest buffer (128 KiB).
    WbxNetworkResource resource;
    // The type is set to a value no answer uses, to prove the failed call below leaves the output
    // untouched.
    resource.type = 7;
    // 70000 characters after the share take about 140000 bytes in two-byte units, more than the
    // 131072 of 128 KiB; the 60000-character path below needs about 120000 and fits.
    EXPECT_EQ(WbxGetNetworkResourceInfo("\\\\FILESRV\\data\\" + std::string(70000, 'x'), resource),
              ERROR_OUTOFMEMORY);
    EXPECT_EQ(resource.type, 7u);
    EXPECT_EQ(WbxGetNetworkResourceInfo("\\\\FILESRV\\data\\" + std::string(60000, 'x'), resource),
              ERROR_SUCCESS);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        WbxNetworkResource narrow;
        WbxNetworkResource wide;
        // The narrow and wide overloads must give the same code and the same fields for each
        // spelling.
        ASSERT_EQ(WbxGetNetworkResourceInfo(std::string(row.path), narrow), row.expected);
        ASSERT_EQ(WbxGetNetworkResourceInfo(WbxNarrowToWide(row.path), wide), row.expected);
        if (row.expected == ERROR_SUCCESS) {
            for (const WbxNetworkResource* r : {&narrow, &wide}) {
                EXPECT_EQ(WbxWideToNarrow(r->remoteName), row.remoteName);
                EXPECT_EQ(WbxWideToNarrow(r->system), row.system);
                EXPECT_EQ(r->type, row.type);
                EXPECT_EQ(r->provider, u"Microsoft Windows Network");
            }
        }
    }
}

TEST_F(WbxFileSystemTest, PathInfoOfRootsIsADirectoryAtTheCurrentTime) {
    // A share whose folder the host lacks is still known to the network.
    machine::Config config = machine::CurrentConfig();
    // This share points at a host folder that does not exist; the loop below still expects it to
    // be reported as an existing folder.
    ASSERT_EQ(machine::SetConfigValue(config, "share.FILESRV\\gone", root() + "/no-such-folder"),
              ERROR_SUCCESS);
    ASSERT_EQ(machine::SaveConfig(config), ERROR_SUCCESS);
    // Every spelling here is the root of a drive or share, with or without a trailing separator,
    // in lower case or in the `\\?\` and `\\?\UNC\` forms.
    const char* roots[] = {"C:",
                           "C:\\",
                           "c:",
                           "\\\\?\\C:",
                           "\\\\?\\C:\\",
                           "\\\\FILESRV\\data",
                           "\\\\filesrv\\data\\",
                           "\\\\?\\UNC\\FILESRV\\data",
                           "\\\\FILESRV\\gone"};
    for (bool utc : {false, true}) {
        for (const char* path : roots) {
            SCOPED_TRACE(std::string(path) + (utc ? " utc" : " local"));
            // Roots carry no stored time: the reported write time must lie between the clock read
            // before and after the call, with one second of slack on each side for second
            // boundaries.
            const time_t before = time(nullptr);
            WbxPathInfo info;
            // Starts true so the check below proves roots are reported as writable.
            info.readOnly = true;
            ASSERT_EQ(WbxGetPathInfo(path, info, utc), ERROR_SUCCESS);
            const time_t after = time(nullptr);
            EXPECT_TRUE(info.exists);
            EXPECT_TRUE(info.isDirectory);
            EXPECT_FALSE(info.readOnly);
            std::tm copy = info.writeTime;
            copy.tm_isdst = -1;
            const time_t stamp = utc ? timegm(&copy) : mktime(&copy);
            EXPECT_GE(stamp, before - 1);
            EXPECT_LE(stamp, after + 1);
        }
    }
    struct Row {
        const char* path;
        uint32_t expected;
    };
    // A missing drive gives ERROR_PATH_NOT_FOUND in both forms, an unknown share
    // ERROR_BAD_NET_NAME and an unknown server ERROR_BAD_NETPATH.
    const Row missing[] = {
        {"Q:", ERROR_PATH_NOT_FOUND},
        {"\\\\?\\Q:\\", ERROR_PATH_NOT_FOUND},
        {"\\\\FILESRV\\other", ERROR_BAD_NET_NAME},
        {"\\\\NOSERVER\\data", ERROR_BAD_NETPATH},
    };
    for (const Row& row : missing) {
        SCOPED_TRACE(row.path);
        WbxPathInfo info;
        EXPECT_EQ(WbxGetPathInfo(row.path, info), row.expected);
    }
}

TEST_F(WbxFileSystemTest, PathInfoMatchesTheLastComponent) {
    Put("C:\\Data\\File.txt", "x");
    Put("C:\\Data\\Sub\\in.txt", "i");
    ReadOnly("C:\\Data\\Sub\\in.txt");
    // 1300000000 seconds is read back below in UTC and in local time.
    SetHostTime("C:\\Data\\File.txt", 1300000000);
    struct Row {
        const char* path;
        uint32_t expected;
        bool isDirectory;
        bool readOnly;
    };
    const Row rows[] = {
        {"C:\\Data\\File.txt", 0, false, false},
        {"c:\\dATA\\FILE.TXT", 0, false, false},
        {"C:/Data/File.txt", 0, false, false},
        {"\\\\?\\C:\\Data\\File.txt", 0, false, false},
        {"C:\\Data\\Sub\\in.txt", 0, false, true},
        {"C:\\Data\\Sub", 0, true, false},
        {"C:\\Data\\Sub\\", 0, true, false},
        {"C:\\Data\\Sub\\.", 0, true, false},
        {"C:\\Data\\Sub\\..", 0, true, false},
        {"C:\\Data\\Sub\\..\\Sub", 0, true, false},
        // Windows trims these names to an existing one; the entry found does not carry them.
        {"C:\\Data\\File.txt.", ERROR_INVALID_NAME, false, false},
        {"C:\\Data\\File.txt  ", ERROR_INVALID_NAME, false, false},
        {"C:\\Data\\File.*", ERROR_INVALID_NAME, false, false},
        {"C:\\Data\\None.txt", ERROR_FILE_NOT_FOUND, false, false},
        {"C:\\None\\File.txt", ERROR_PATH_NOT_FOUND, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::tm when{};
        // Both outputs start as the opposite of the expectation, so a successful row proves each
        // is written.
        bool isDirectory = !row.isDirectory;
        bool readOnly = !row.readOnly;
        ASSERT_EQ(WbxGetPathInfo(row.path, &when, &isDirectory, &readOnly, /*utc=*/true),
                  row.expected);
        if (row.expected == ERROR_SUCCESS) {
            EXPECT_EQ(isDirectory, row.isDirectory);
            EXPECT_EQ(readOnly, row.readOnly);
        } else {
            EXPECT_EQ(isDirectory, !row.isDirectory); // out-values untouched on failure
        }
    }
    std::tm when{};
    // Null pointers for the outputs not wanted are allowed; only the time is filled.
    ASSERT_EQ(WbxGetPathInfo("C:\\Data\\File.txt", &when, nullptr, nullptr, /*utc=*/true),
              ERROR_SUCCESS);
    // In UTC mode the fields convert back with timegm to exactly the seconds stored on the host.
    EXPECT_EQ(timegm(&when), 1300000000);
    ASSERT_EQ(WbxGetPathInfo("C:\\Data\\File.txt", &when, nullptr, nullptr, /*utc=*/false),
              ERROR_SUCCESS);
    // In local mode the same seconds come back through mktime, with daylight saving left for
    // mktime to decide.
    when.tm_isdst = -1;
    EXPECT_EQ(mktime(&when), 1300000000);
}

// ---- folders ----

TEST_F(WbxFileSystemTest, CreateDirectoryMakesOneLevel) {
    MakeDir("C:\\Data");
    Put("C:\\Data\\File.txt", "x");
    struct Row {
        const char* path;
        uint32_t lastError;  // 0: true
        const char* created; // the folder that must exist afterwards, if any
    };
    // A folder that already exists counts as created; roots of an existing drive or share succeed
    // without being made, while a missing drive in long form fails and "." components are folded
    // before creating.
    const Row rows[] = {
        {"C:\\Data\\New", 0, "C:\\Data\\New"},
        {"C:\\Data\\New", 0, "C:\\Data\\New"}, // again: exists already
        {"C:\\DATA\\new\\", 0, "C:\\Data\\New"},
        {"C:\\Data\\File.txt", ERROR_ALREADY_EXISTS, nullptr},
        {"C:\\Data\\None\\Deeper", ERROR_PATH_NOT_FOUND, nullptr},
        {"C:", 0, nullptr},
        {"C:\\", 0, nullptr},
        {"Q:", 0, nullptr}, // not asked at all
        {"\\\\?\\C:", 0, nullptr},
        {"\\\\?\\C:\\", 0, nullptr},
        {"\\\\?\\Q:\\", ERROR_PATH_NOT_FOUND, nullptr},
        {"\\\\FILESRV\\data", 0, nullptr},
        {"\\\\?\\UNC\\FILESRV\\data\\", 0, nullptr},
        {"\\\\FILESRV\\other", ERROR_BAD_NET_NAME, nullptr},
        {"\\\\NOSERVER\\data", ERROR_BAD_NETPATH, nullptr},
        {"\\\\FILESRV\\data\\Shared", 0, "\\\\FILESRV\\data\\Shared"},
        {"\\\\?\\C:\\Data\\.\\Folded", 0, "C:\\Data\\Folded"},
        {"\\\\?\\C:\\Data\\.\\.\\Twice\\.", 0, "C:\\Data\\Twice"},
        {"C:\\Data\\Bad|Name", ERROR_INVALID_NAME, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // The stale value proves that success sets last error 0; each row is then run again
        // through the wide overload and must give the same answer.
        machine::SetLastError(12345);
        EXPECT_EQ(WbxCreateDirectory(std::string(row.path)), row.lastError == 0);
        EXPECT_EQ(machine::GetLastError(), row.lastError);
        EXPECT_EQ(WbxCreateDirectory(WbxNarrowToWide(row.path)), row.lastError == 0);
        EXPECT_EQ(machine::GetLastError(), row.lastError);
        if (row.created != nullptr) {
            EXPECT_TRUE(fs::is_directory(Host(row.created)));
        }
    }
    // The failed attempt on File.txt left it a file, and the folder made through the share sits in
    // the share's host folder.
    EXPECT_TRUE(fs::is_regular_file(Host("C:\\Data\\File.txt")));
    EXPECT_TRUE(fs::is_directory(m_shareHost + "/Shared"));
}

// The host's mkdir, with what happened just before it failed: another program made the folder
// (or a file of that name), or nothing did.
struct RacingMkdir {
    enum class Made { kNothing, kFolder, kFile };
    // Shared static state read by Mkdir; each row sets it before the override is installed.
    static inline Made made = Made::kNothing;
    static inline int error = 0;
    static int Mkdir(const char* path, mode_t mode) {
        if (made == Made::kFolder) {
            machine::RealSyscalls().mkdir(path, mode);
        } else if (made == Made::kFile) {
            // A file of that name makes the later check see an entry that is not a folder, which
            // must be reported as ERROR_ALREADY_EXISTS.
            const int fd = machine::RealSyscalls().open(path, O_CREAT | O_WRONLY, 0644);
            machine::RealSyscalls().close(fd);
        }
        // errno is set last, after the real calls that may have changed it.
        errno = error;
        return -1;
    }
};

TEST_F(WbxFileSystemTest, CreateDirectoryLooksAgainAfterTheErrorsThatMayMeanItExists) {
    // These errors may hide a folder made by someone else, so after them the create looks again;
    // the list below are errors that end the call at once.
    for (uint32_t error : {ERROR_ALREADY_EXISTS, ERROR_FILE_EXISTS, ERROR_ACCESS_DENIED,
                           ERROR_NETWORK_ACCESS_DENIED, ERROR_DRIVE_LOCKED, ERROR_FAIL_I24}) {
        EXPECT_TRUE(wbx_internal::MayAlreadyExist(error)) << error;
    }
    for (uint32_t error :
         {ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_WRITE_PROTECT,
          ERROR_DISK_FULL, ERROR_INVALID_NAME, ERROR_SHARING_VIOLATION, ERROR_BAD_NET_NAME}) {
        EXPECT_FALSE(wbx_internal::MayAlreadyExist(error)) << error;
    }

    using Made = RacingMkdir::Made;
    struct Row {
        int hostError;
        Made made;
        uint32_t lastError; // 0: true
    };
    // After EEXIST or EACCES a folder found on the second look means success, a file means
    // ERROR_ALREADY_EXISTS, and nothing keeps the access error; EROFS is not looked into even
    // though a folder now exists.
    const Row rows[] = {
        {EEXIST, Made::kFolder, 0},
        {EACCES, Made::kFolder, 0},
        {EEXIST, Made::kFile, ERROR_ALREADY_EXISTS},
        {EACCES, Made::kFile, ERROR_ALREADY_EXISTS},
        {EACCES, Made::kNothing, ERROR_ACCESS_DENIED},
        {EROFS, Made::kFolder, ERROR_WRITE_PROTECT}, // not an error that is looked into
        {ENOSPC, Made::kNothing, ERROR_DISK_FULL},
    };
    MakeDir("C:\\Data");
    int n = 0;
    for (const Row& row : rows) {
        // A fresh name per row keeps a folder or file made by one row from answering the next
        // row's second look.
        const std::string path = "C:\\Data\\Race" + std::to_string(n++);
        SCOPED_TRACE(path + " errno " + std::to_string(row.hostError));
        RacingMkdir::made = row.made;
        RacingMkdir::error = row.hostError;
        // The override lasts only for this iteration's call, so the other rows' setup and checks
        // use the real mkdir.
        machine::SyscallOverride racing(&Syscalls::mkdir, &RacingMkdir::Mkdir);
        EXPECT_EQ(WbxCreateDirectory(path), row.lastError == 0);
        EXPECT_EQ(machine::GetLastError(), row.lastError);
    }
}

TEST_F(WbxFileSystemTest, CreateDirectoryTreeMakesEveryMissingLevel) {
    Put("C:\\Data\\File.txt", "x");
    struct Row {
        const char* path;
        uint32_t lastError;
        const char* host; // folder that must exist afterwards (relative to the machine root)
    };
    // The host column is relative to the machine root: drive C lies in drive_c and the share in
    // share_data; forward slashes, doubled separators and the `\\?\` and `\\.\` forms all land in
    // the same folders.
    const Row rows[] = {
        {"C:\\A\\B\\C", 0, "drive_c/A/B/C"},
        {"C:\\A\\B\\C\\D\\", 0, "drive_c/A/B/C/D"},
        {"c:\\a\\b\\NEW", 0, "drive_c/A/B/NEW"},
        {"C:/Slash/Forward", 0, "drive_c/Slash/Forward"},
        {"C:\\Double\\\\Sep", 0, "drive_c/Double/Sep"},
        {"\\\\?\\C:\\Long\\Form", 0, "drive_c/Long/Form"},
        {"\\\\.\\C:\\Dot\\Form", 0, "drive_c/Dot/Form"},
        {"\\\\.\\c:/Dot/Slash\\", 0, "drive_c/Dot/Slash"},
        {"\\\\.\\C:", 0, "drive_c"},
        {"\\\\.\\Q:\\Nowhere", ERROR_PATH_NOT_FOUND, nullptr},
        {"\\\\FILESRV\\data\\Net\\Deep", 0, "share_data/Net/Deep"},
        {"\\\\?\\UNC\\FILESRV\\data\\Unc\\Deep", 0, "share_data/Unc/Deep"},
        {"\\\\FILESRV\\data", 0, "share_data"},
        {"C:\\Data\\File.txt\\Below", ERROR_ALREADY_EXISTS, nullptr},
        {"C:\\Data\\File.txt", ERROR_ALREADY_EXISTS, nullptr},
        {"Q:\\Nowhere", ERROR_PATH_NOT_FOUND, nullptr},
        {"\\\\FILESRV\\other", ERROR_BAD_NET_NAME, nullptr},
        {"\\\\FILESRV\\other\\x", ERROR_BAD_NET_NAME, nullptr},
        {"\\\\NOSERVER\\data\\x", ERROR_BAD_NETPATH, nullptr},
        {"\\\\FILESRV", ERROR_BAD_NET_NAME, nullptr},
        {"C:\\A\\Bad?Name\\x", ERROR_INVALID_NAME, nullptr},
        {"", ERROR_PATH_NOT_FOUND, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // As above, the stale value proves that success clears the last error.
        machine::SetLastError(12345);
        EXPECT_EQ(WbxCreateDirectoryTree(row.path), row.lastError == 0);
        EXPECT_EQ(machine::GetLastError(), row.lastError);
        if (row.host != nullptr) {
            EXPECT_TRUE(fs::is_directory(root() + "/" + row.host));
        }
    }
    // The invalid middle name stopped the call before that level could be made on the host.
    EXPECT_FALSE(fs::exists(driveC() + "/A/Bad?Name"));

    // An existing folder returns at once, without any attempt to create a level.
    machine::ScopedFault<&Syscalls::mkdir> noMkdir(EACCES);
    for (const char* existing : {"C:\\A\\B\\C", "C:\\A\\B\\C\\", "C:\\", "C:\\Windows\\Temp"}) {
        SCOPED_TRACE(existing);
        EXPECT_TRUE(WbxCreateDirectoryTree(existing));
    }
    // Zero failed mkdir calls prove that existing folders, roots included, were answered from a
    // look alone.
    EXPECT_EQ(noMkdir.Failed(), 0);
    // A truly missing level has to be made, so the injected EACCES now surfaces as
    // ERROR_ACCESS_DENIED.
    EXPECT_FALSE(WbxCreateDirectoryTree("C:\\A\\B\\C\\New"));
    EXPECT_EQ(machine::GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(WbxFileSystemTest, ListDirectoryReportsNamesAttributesAndSizes) {
    Put("C:\\Data\\b.txt", "bb");
    Put("C:\\Data\\A.txt", "a");
    Put("C:\\Data\\Sub\\inner.bin", "12345");
    Put("C:\\Data\\Sub\\Deeper\\z.txt", "z");
    Put("C:\\Data\\Locked.txt", "l");
    ReadOnly("C:\\Data\\Locked.txt");
    Put("C:\\Outside\\o.txt", "o");
    // LinkDir is a host symlink to a folder outside C:\Data; it must be listed as a link but never
    // entered.
    Link(Host("C:\\Outside"), "C:\\Data\\LinkDir");
    SetHostTime("C:\\Data\\A.txt", 1400000000);

    std::vector<WbxDirEntry> entries;
    // The lowercase spelling finds the folder; the listing gives entries sorted without regard to
    // case and without "." or "..".
    ASSERT_EQ(WbxListDirectory("C:\\data", entries), ERROR_SUCCESS);
    struct Row {
        const char* name;
        uint32_t attributes;
        uint64_t size;
    };
    // Files carry the archive attribute and their byte sizes; folders and the link report size 0,
    // and the link is a reparse point as well as a folder.
    const Row flat[] = {
        {"A.txt", FILE_ATTRIBUTE_ARCHIVE, 1},
        {"b.txt", FILE_ATTRIBUTE_ARCHIVE, 2},
        {"LinkDir", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0},
        {"Locked.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 1},
        {"Sub", FILE_ATTRIBUTE_DIRECTORY, 0},
    };
    ASSERT_EQ(entries.size(), std::size(flat));
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(flat[i].name);
        EXPECT_EQ(entries[i].name, flat[i].name);
        EXPECT_EQ(entries[i].attributes, flat[i].attributes);
        EXPECT_EQ(entries[i].size, flat[i].size);
    }
    // A.txt's write time was set to 1400000000 seconds and must come back as the same instant
    // converted by FileTimeFromUnix.
    EXPECT_EQ(entries[0].lastWriteTime, machine::FileTimeFromUnix(1400000000, 0));
    EXPECT_TRUE(entries[2].IsLink());
    EXPECT_TRUE(entries[4].IsDirectory());

    auto names = [](const std::vector<WbxDirEntry>& list) {
        std::vector<std::string> out;
        for (const WbxDirEntry& e : list) {
            out.push_back(e.name);
        }
        return out;
    };
    struct Listing {
        uint32_t flags;
        std::vector<std::string> expected;
    };
    // Flags pick files, folders or both, and recursion adds names below with backslash-joined
    // relative paths; LinkDir is listed but nothing of the folder it points at appears.
    const Listing listings[] = {
        {kWbxListFiles, {"A.txt", "b.txt", "Locked.txt"}},
        {kWbxListDirectories, {"LinkDir", "Sub"}},
        {kWbxListAll | kWbxListRecursive,
         {"A.txt", "b.txt", "LinkDir", "Locked.txt", "Sub", "Sub\\Deeper", "Sub\\Deeper\\z.txt",
          "Sub\\inner.bin"}},
        {kWbxListFiles | kWbxListRecursive,
         {"A.txt", "b.txt", "Locked.txt", "Sub\\Deeper\\z.txt", "Sub\\inner.bin"}},
    };
    for (const Listing& listing : listings) {
        SCOPED_TRACE(listing.flags);
        entries.clear();
        // A trailing separator on the folder is accepted and gives the same names.
        ASSERT_EQ(WbxListDirectory("C:\\Data\\", entries, listing.flags), ERROR_SUCCESS);
        EXPECT_EQ(names(entries), listing.expected);
    }

    struct Failure {
        const char* path;
        uint32_t expected;
    };
    const Failure failures[] = {
        {"C:\\Data\\None", ERROR_FILE_NOT_FOUND},
        {"C:\\None\\Sub", ERROR_PATH_NOT_FOUND},
        {"C:\\Data\\A.txt", ERROR_DIRECTORY},
        {"C:\\Data\\A<.txt", ERROR_INVALID_NAME},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.path);
        // The vector is given one entry first: a failed listing must leave it as it was, not
        // cleared and not partly filled.
        entries.assign(1, WbxDirEntry{"kept", 0, 0, 0});
        EXPECT_EQ(WbxListDirectory(f.path, entries), f.expected);
        ASSERT_EQ(entries.size(), 1u); // untouched on failure
    }
}

// ---- tree deletion ----

TEST_F(WbxFileSystemTest, DeleteTreeRemovesEverythingDepthFirst) {
    Put("C:\\Tree\\a.txt", "a");
    Put("C:\\Tree\\Sub\\b.txt", "b");
    Put("C:\\Tree\\Sub\\Deeper\\c.txt", "c");
    MakeDir("C:\\Tree\\Empty");
    Put("C:\\Beside\\kept.txt", "k");
    // A mixed-case spelling deletes the whole tree, nested and empty folders included, while a
    // sibling folder stays.
    EXPECT_EQ(WbxDeleteTree("c:\\TREE", false, false), ERROR_SUCCESS);
    EXPECT_FALSE(Exists("C:\\Tree"));
    EXPECT_EQ(Get("C:\\Beside\\kept.txt"), "k");
    // Nothing there: nothing to delete.
    EXPECT_EQ(WbxDeleteTree("C:\\Tree", false, false), ERROR_SUCCESS);
    // A missing parent and, below, a missing drive also count as nothing to delete.
    EXPECT_EQ(WbxDeleteTree("C:\\Gone\\Tree", false, false), ERROR_SUCCESS);
    EXPECT_EQ(WbxDeleteTree("Q:\\Tree", false, false), ERROR_SUCCESS);
    // A tree on a share.
    Put("\\\\FILESRV\\data\\Tree\\x\\y.txt", "y");
    // The same walk works on a share, reaching its host folder.
    EXPECT_EQ(WbxDeleteTree("\\\\FILESRV\\data\\Tree", false, false), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(m_shareHost + "/Tree"));
}

TEST_F(WbxFileSystemTest, DeleteTreeStopsOrContinuesAtAFailure) {
    struct Row {
        bool continueOnError;
        bool ignoreRemovalError;
        uint32_t expected;
        bool laterDeleted; // c.txt, met after the held file
    };
    // With continueOnError false the walk stops at the held b.txt and reports its sharing
    // violation; continuing leaves b.txt behind, so removing the tree's folder fails with
    // ERROR_DIR_NOT_EMPTY unless ignoreRemovalError hides that failure.
    const Row rows[] = {
        {false, false, ERROR_SHARING_VIOLATION, false},
        {false, true, ERROR_SHARING_VIOLATION, false},
        {true, false, ERROR_DIR_NOT_EMPTY, true},
        {true, true, ERROR_SUCCESS, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.continueOnError) + std::to_string(row.ignoreRemovalError));
        Put("C:\\Tree\\a.txt", "a");
        Put("C:\\Tree\\b.txt", "b");
        Put("C:\\Tree\\c.txt", "c");
        Put("C:\\Tree\\Sub\\d.txt", "d");
        machine::HeldFile held;
        // The holder lives for one iteration, and it is released before cleanup at the end of the
        // loop.
        ASSERT_EQ(held.Hold("C:\\Tree\\b.txt"), ERROR_SUCCESS);
        EXPECT_EQ(WbxDeleteTree("C:\\Tree", row.continueOnError, row.ignoreRemovalError),
                  row.expected);
        EXPECT_FALSE(Exists("C:\\Tree\\a.txt"));
        EXPECT_EQ(Get("C:\\Tree\\b.txt"), "b");
        // c.txt and Sub come after b.txt in the walk, so they survive exactly when the walk
        // stopped there.
        EXPECT_EQ(Exists("C:\\Tree\\c.txt"), !row.laterDeleted);
        EXPECT_EQ(Exists("C:\\Tree\\Sub"), !row.laterDeleted);
        // Once released, a plain delete empties the tree so the next row starts from the same
        // files.
        held.Release();
        ASSERT_EQ(WbxDeleteTree("C:\\Tree", false, false), ERROR_SUCCESS);
        ASSERT_FALSE(Exists("C:\\Tree"));
    }
}

TEST_F(WbxFileSystemTest, DeleteTreeKeepsReadOnlyFilesAndDeletesNamesAsListed) {
    struct Row {
        bool continueOnError;
        bool ignoreRemovalError;
        uint32_t expected;
        bool laterDeleted; // z.txt, met after the read-only file
    };
    // A read-only file is never deleted; with continueOnError false the walk stops there with
    // ERROR_ACCESS_DENIED, and continuing gives the same outcomes as the held file above.
    const Row rows[] = {
        {false, false, ERROR_ACCESS_DENIED, false},
        {true, false, ERROR_DIR_NOT_EMPTY, true},
        {true, true, ERROR_SUCCESS, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.continueOnError) + std::to_string(row.ignoreRemovalError));
        Put("C:\\Tree\\a.txt", "a");
        Put("C:\\Tree\\ro.txt", "ro");
        ReadOnly("C:\\Tree\\ro.txt");
        Put("C:\\Tree\\z.txt", "z");
        // Host names that are no UTF-8 are deleted as the host spells them.
        const std::string tree = Host("C:\\Tree");
        // Written through the host with raw bytes that are not UTF-8; the test expects these
        // entries gone in every row, even the one that stops at ro.txt.
        WriteHostFile(tree + "/bad\xff.txt", "bad");
        WriteHostFile(tree + "/Bad\xfe/x.txt", "x");
        EXPECT_EQ(WbxDeleteTree("C:\\Tree", row.continueOnError, row.ignoreRemovalError),
                  row.expected);
        EXPECT_FALSE(Exists("C:\\Tree\\a.txt"));
        EXPECT_FALSE(HostExists(tree + "/bad\xff.txt"));
        EXPECT_FALSE(HostExists(tree + "/Bad\xfe"));
        EXPECT_EQ(Get("C:\\Tree\\ro.txt"), "ro");
        EXPECT_EQ(Exists("C:\\Tree\\z.txt"), !row.laterDeleted);
        // The read-only attribute is cleared so the cleanup delete can remove everything.
        ASSERT_EQ(machine::SetFileAttributes("C:\\Tree\\ro.txt", 0), ERROR_SUCCESS);
        ASSERT_EQ(WbxDeleteTree("C:\\Tree", false, false), ERROR_SUCCESS);
        ASSERT_FALSE(Exists("C:\\Tree"));
    }
}

// Every host call of the walk can be made to fail, and a failure stops it with the mapped
// error before anything is lost.
TEST_F(WbxFileSystemTest, DeleteTreeStopsAtAFailedHostCall) {
    struct Row {
        const char* name;
        std::function<uint32_t()> run;
        uint32_t expected;
    };
    // Each row installs its fault only inside its own lambda, so the files put back for the next
    // row and the final delete use the real calls.
    auto deleteTree = [] { return WbxDeleteTree("C:\\Tree", false, false); };
    const Row rows[] = {
        {"openat",
         [&] {
             // Every call of the chosen host function fails with the given errno; the rows pin how
             // four walk calls map errno to a Windows error.
             machine::ScopedFault<&Syscalls::openat> full(EMFILE);
             return deleteTree();
         },
         ERROR_TOO_MANY_OPEN_FILES},
        {"fdopendir",
         [&] {
             machine::ScopedFault<&Syscalls::fdopendir> none(ENOMEM);
             return deleteTree();
         },
         ERROR_NOT_ENOUGH_MEMORY},
        {"fstatat",
         [&] {
             machine::ScopedFault<&Syscalls::fstatat> broken(EIO);
             return deleteTree();
         },
         ERROR_IO_DEVICE},
        {"unlinkat",
         [&] {
             machine::ScopedFault<&Syscalls::unlinkat> refused(EROFS);
             return deleteTree();
         },
         ERROR_WRITE_PROTECT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Put("C:\\Tree\\a.txt", "a");
        Put("C:\\Tree\\Sub\\b.txt", "b");
        EXPECT_EQ(row.run(), row.expected);
        // Both files survive each failure, including the refused unlinkat, so a failed call stops
        // the walk before any entry is lost.
        EXPECT_EQ(Get("C:\\Tree\\a.txt"), "a");
        EXPECT_EQ(Get("C:\\Tree\\Sub\\b.txt"), "b");
    }
    // Without faults the same tree goes away, proving the rows failed only through the injected
    // calls.
    EXPECT_EQ(deleteTree(), ERROR_SUCCESS);
    EXPECT_FALSE(Exists("C:\\Tree"));
}

TEST_F(WbxFileSystemTest, DeleteTreeRemovesLinksWithoutFollowingThem) {
    Put("C:\\Outside\\Folder\\keep.txt", "folder content");
    Put("C:\\Outside\\file.txt", "file content");
    Put("C:\\Tree\\own.txt", "own");
    MakeDir("C:\\Tree\\Sub");
    Link(Host("C:\\Outside\\Folder"), "C:\\Tree\\Sub\\LinkToFolder");
    Link(Host("C:\\Outside\\file.txt"), "C:\\Tree\\LinkToFile");
    Link(Host("C:\\Outside\\missing"), "C:\\Tree\\Dangling");
    // A link from inside the tree back to the tree itself; a walk that followed links would loop
    // or delete its own ancestors.
    Link(Host("C:\\Tree"), "C:\\Tree\\Sub\\Loop");
    Link(Host("C:\\Outside"), "C:\\LinkAsRoot");
    // A read-only file inside the link target would stop a delete that followed the link.
    Put("C:\\Outside\\Folder\\locked.txt", "locked");
    ReadOnly("C:\\Outside\\Folder\\locked.txt");

    // Success here proves the read-only file in the linked folder was never reached, and all four
    // links were removed as entries.
    EXPECT_EQ(WbxDeleteTree("C:\\Tree", false, false), ERROR_SUCCESS);
    EXPECT_FALSE(Exists("C:\\Tree"));
    EXPECT_EQ(Get("C:\\Outside\\Folder\\keep.txt"), "folder content");
    EXPECT_EQ(Get("C:\\Outside\\Folder\\locked.txt"), "locked");
    EXPECT_EQ(Get("C:\\Outside\\file.txt"), "file content");

    // A link given as the tree is removed itself.
    EXPECT_EQ(WbxDeleteTree("C:\\LinkAsRoot", false, false), ERROR_SUCCESS);
    // The link given as the tree's root was removed, while its target and contents stayed.
    EXPECT_FALSE(Exists("C:\\LinkAsRoot"));
    EXPECT_EQ(Get("C:\\Outside\\Folder\\keep.txt"), "folder content");
}

// Turns the folder `folder` into a link to `target` (moving the folder to `moved`), as another
// program might, at one chosen moment of a tree deletion. The moments are told by what the host
// is asked, so that a walk by path and a walk by folder descriptor meet the same swap.
struct FolderBecomesLink {
    // Picks which of the hooked host calls performs the swap; only the first matching call does
    // it.
    enum class Moment : uint8_t {
        kAfterListed, // the folder holding it was listed: it was seen as a folder
        kAtOpen,      // the folder itself is about to be opened for listing
        kAtList,      // the folder is open and its first entry is about to be read
    };
    // Shared static state for the hooks; the test sets every field before installing the
    // overrides.
    static inline Moment moment = Moment::kAfterListed;
    static inline std::string folder;
    static inline std::string moved;
    static inline std::string target;
    // Inodes of C:\Tree and of C:\Tree\Sub taken before the walk starts, so the hooks can tell the
    // folders by identity even after the rename.
    static inline ino_t holderInode = 0;
    static inline ino_t folderInode = 0;
    static inline bool done = false;

    static void Swap() {
        // Set first so the swap happens once, even if later hooked calls match again.
        done = true;
        rename(folder.c_str(), moved.c_str());
        symlink(target.c_str(), folder.c_str());
    }
    // True when the open directory stream is the folder with the given inode.
    static bool Is(DIR* dir, ino_t inode) {
        struct stat st {};
        return machine::RealSyscalls().fstat(dirfd(dir), &st) == 0 && st.st_ino == inode;
    }
    static int Closedir(DIR* dir) {
        // Closing C:\Tree's stream means it has been listed, with Sub seen as a folder; the swap
        // then comes before Sub is entered.
        if (!done && moment == Moment::kAfterListed && Is(dir, holderInode)) {
            Swap();
        }
        return machine::RealSyscalls().closedir(dir);
    }
    static DIR* Opendir(const char* path) {
        // A walk that opens folders by full path meets the swap just before opening Sub.
        if (!done && moment == Moment::kAtOpen && folder == path) {
            Swap();
        }
        return machine::RealSyscalls().opendir(path);
    }
    static int Openat(int dirFd, const char* path, int flags, mode_t mode) {
        struct stat holder {};
        // A walk by folder descriptor opens "Sub" relative to C:\Tree's descriptor; the inode
        // check makes sure the name is opened inside Tree and not some other folder.
        if (!done && moment == Moment::kAtOpen && fs::path(folder).filename() == path &&
            machine::RealSyscalls().fstat(dirFd, &holder) == 0 && holder.st_ino == holderInode) {
            Swap();
        }
        return machine::RealSyscalls().openat(dirFd, path, flags, mode);
    }
    static struct dirent* Readdir(DIR* dir) {
        // Sub is already open when its first entry is read, so the walk holds the real folder
        // while its name becomes a link.
        if (!done && moment == Moment::kAtList && Is(dir, folderInode)) {
            Swap();
        }
        return machine::RealSyscalls().readdir(dir);
    }
};

TEST_F(WbxFileSystemTest, DeleteTreeDoesNotFollowAFolderThatBecameALink) {
    using Moment = FolderBecomesLink::Moment;
    struct Row {
        const char* name;
        Moment moment;
        bool movedEmptied; // entered before the swap: emptied where it now lies
    };
    // Only the "at list" row entered Sub before the swap, so only there is the moved folder
    // emptied where it now lies; in the other rows it keeps same.txt.
    const Row rows[] = {
        {"after listed", Moment::kAfterListed, false},
        {"at open", Moment::kAtOpen, false},
        {"at list", Moment::kAtList, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same name inside and outside: a walk that followed the link, or reached a name
        // through the swapped folder's path, would delete the outside one.
        Put("C:\\Tree\\Sub\\same.txt", "inner");
        Put("C:\\Outside\\same.txt", "outside");
        Put("C:\\Outside\\Folder\\deep.txt", "deep");
        // Inodes are read after the files are put, and all fields are reset per row, including
        // done, so each row sees exactly one swap.
        struct stat st {};
        ASSERT_EQ(stat(Host("C:\\Tree").c_str(), &st), 0);
        FolderBecomesLink::holderInode = st.st_ino;
        ASSERT_EQ(stat(Host("C:\\Tree\\Sub").c_str(), &st), 0);
        FolderBecomesLink::folderInode = st.st_ino;
        FolderBecomesLink::moment = row.moment;
        FolderBecomesLink::folder = Host("C:\\Tree\\Sub");
        FolderBecomesLink::moved = Host("C:\\Moved");
        FolderBecomesLink::target = Host("C:\\Outside");
        FolderBecomesLink::done = false;
        {
            machine::SyscallOverride closedir(&Syscalls::closedir, &FolderBecomesLink::Closedir);
            machine::SyscallOverride opendir(&Syscalls::opendir, &FolderBecomesLink::Opendir);
            machine::SyscallOverride openat(&Syscalls::openat, &FolderBecomesLink::Openat);
            machine::SyscallOverride readdir(&Syscalls::readdir, &FolderBecomesLink::Readdir);
            EXPECT_EQ(WbxDeleteTree("C:\\Tree", false, false), ERROR_SUCCESS);
        }
        // The swap must have happened, or the row tested nothing; the link left in Sub's place was
        // then removed.
        ASSERT_TRUE(FolderBecomesLink::done);
        EXPECT_FALSE(fs::exists(fs::symlink_status(FolderBecomesLink::folder)));
        EXPECT_FALSE(Exists("C:\\Tree"));
        EXPECT_EQ(Get("C:\\Outside\\same.txt"), "outside");
        EXPECT_EQ(Get("C:\\Outside\\Folder\\deep.txt"), "deep");
        EXPECT_TRUE(fs::is_directory(Host("C:\\Moved")));
        EXPECT_EQ(Exists("C:\\Moved\\same.txt"), !row.movedEmptied);
        // Removes what the swap left behind, so the next row rebuilds Tree, Outside and Moved from
        // scratch.
        fs::remove_all(Host("C:\\Moved"));
        fs::remove_all(Host("C:\\Outside"));
        fs::remove_all(Host("C:\\Tree"));
    }
}

TEST_F(WbxFileSystemTest, DeleteTreeRefusesEverySpellingOfARoot) {
    // Sentinel files in each root; after all refusals below they must still hold their data.
    Put("C:\\sentinel.txt", "c");
    Put("C:\\x\\sentinel.txt", "x");
    Put("C:\\Windows\\Temp\\t.txt", "t");
    Put("\\\\FILESRV\\data\\sentinel.txt", "s");
    Put("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\sentinel.txt", "shadow");
    Put("\\\\?\\MySnapshot1\\sentinel.txt", "snap");
    // A drive whose folder lies inside drive C.
    MakeDir("C:\\Mounted");
    Put("C:\\Mounted\\sentinel.txt", "m");
    machine::Config config = machine::CurrentConfig();
    // Drive D: is served from C:\Mounted, so deleting that folder would delete a drive root; it
    // must be refused under both names.
    ASSERT_EQ(machine::SetConfigValue(config, "drive.D", driveC() + "/Mounted"), ERROR_SUCCESS);
    ASSERT_EQ(machine::SaveConfig(config), ERROR_SUCCESS);

    // Each spelling reaches the root of a drive, share, server, shadow device or snapshot, or
    // drive C through "..", or a mounted drive's folder; all must be refused with
    // ERROR_ACCESS_DENIED even when continuing and ignoring removal errors.
    const char* roots[] = {
        "C:",
        "C:\\",
        "C:\\\\",
        "C:\\.",
        "C:\\..\\",
        "\\\\?\\C:\\",
        "\\\\server\\share" /* unknown: refused before it is asked for */,
        "\\\\FILESRV\\data",
        "\\\\?\\UNC\\FILESRV\\data",
        "c:/",
        "C:\\Windows\\..",
        "C:\\Windows\\Temp\\..\\..\\",
        "\\\\?\\C:",
        "\\\\?\\C:\\.",
        "\\\\FILESRV\\data\\",
        "\\\\filesrv\\DATA\\.",
        "\\\\FILESRV\\data\\x\\..",
        "\\\\?\\UNC\\FILESRV\\data\\",
        "\\\\FILESRV",
        "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1",
        "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\",
        "\\\\?\\MySnapshot1",
        "D:\\",
        "C:\\Mounted",
        "c:\\MOUNTED\\",
        ".",
        "\\",
        "C:x", // the short drive forms are refused as they stand
    };
    for (const char* path : roots) {
        SCOPED_TRACE(path);
        for (bool continueOnError : {false, true}) {
            EXPECT_EQ(WbxDeleteTree(path, continueOnError, /*ignoreRemovalError=*/true),
                      ERROR_ACCESS_DENIED);
        }
    }
    // An empty path is refused as well, not treated as missing.
    EXPECT_EQ(WbxDeleteTree("", true, true), ERROR_ACCESS_DENIED);

    // A relative path is judged once made absolute.
    const std::string cwd = fs::current_path().string();
    // From drive_c/Windows/Temp, two levels up reach drive C's folder and four levels go above the
    // machine root; both must be refused.
    ASSERT_EQ(chdir((driveC() + "/Windows/Temp").c_str()), 0);
    const uint32_t up = WbxDeleteTree("..\\..", true, true);
    const uint32_t farUp = WbxDeleteTree("..\\..\\..\\..", true, true);
    // The results are captured first and the working folder restored before any EXPECT, so a
    // failure cannot leave later tests in the wrong folder.
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(up, ERROR_ACCESS_DENIED);
    EXPECT_EQ(farUp, ERROR_ACCESS_DENIED);

    EXPECT_EQ(Get("C:\\sentinel.txt"), "c");
    EXPECT_EQ(Get("C:\\Windows\\Temp\\t.txt"), "t");
    EXPECT_EQ(ReadHostFile(m_shareHost + "/sentinel.txt"), "s");
    EXPECT_EQ(ReadHostFile(m_shadowHost + "/sentinel.txt"), "shadow");
    EXPECT_EQ(ReadHostFile(m_snapshotHost + "/sentinel.txt"), "snap");
    EXPECT_EQ(Get("C:\\Mounted\\sentinel.txt"), "m");
    EXPECT_EQ(Get("C:\\x\\sentinel.txt"), "x");

    // Folders just below a root are not roots.
    EXPECT_EQ(WbxDeleteTree("C:\\Windows\\Temp\\..\\Temp2", false, false), ERROR_SUCCESS);
    EXPECT_EQ(WbxDeleteTree("\\\\?\\UNC\\FILESRV\\data\\Below", false, false), ERROR_SUCCESS);
    Put("D:\\Below\\x.txt", "x");
    EXPECT_EQ(WbxDeleteTree("D:\\Below", false, false), ERROR_SUCCESS);
    // The tree deleted as D:\Below was gone as well under its drive C name.
    EXPECT_FALSE(Exists("C:\\Mounted\\Below"));
}

TEST_F(WbxFileSystemTest, DeleteTreeJudgesMachineFoldersByIdentityNotSpelling) {
    // H: holds the machine's folder, as Z: holds every host folder on a default machine.
    const fs::path rootPath(root());
    // h is the machine root seen through H:, for example "H:\\m1" when the root is a folder named
    // m1.
    const std::string h = "H:\\" + rootPath.filename().string();
    machine::Config config = machine::CurrentConfig();
    ASSERT_EQ(machine::SetConfigValue(config, "drive.H", rootPath.parent_path().string()),
              ERROR_SUCCESS);
    // A snapshot whose folder lies deeper in a folder of its own.
    fs::create_directories(root() + "/box/snaps");
    ASSERT_EQ(machine::SetConfigValue(config, "snapshot.Boxed", root() + "/box/snaps"),
              ERROR_SUCCESS);
    ASSERT_EQ(machine::SaveConfig(config), ERROR_SUCCESS);
    Put("C:\\sentinel.txt", "c");
    Put("\\\\?\\Boxed\\sentinel.txt", "boxed");
    // A host link to the machine root, so the same folders can be reached by a second spelling.
    fs::create_directory_symlink(root(), root() + "/alias");

    // Every path here is, or holds, a folder the machine serves: drive C, the share, the boxed
    // snapshot or the whole machine, reached directly, through the link or through "..", and in
    // changed case.
    const std::string refused[] = {
        h + "\\alias\\drive_c", // drive C through a link in a folder above it
        h + "\\ALIAS\\Drive_C\\",
        h + "\\alias\\share_data", // a share's folder
        h + "\\box",               // holds a snapshot's folder
        h + "\\alias\\box",
        h + "\\alias\\box\\snaps",
        h, // the whole machine, registry and all
        h + "\\drive_c\\..",
    };
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        for (bool continueOnError : {false, true}) {
            EXPECT_EQ(WbxDeleteTree(path, continueOnError, /*ignoreRemovalError=*/true),
                      ERROR_ACCESS_DENIED);
        }
    }
    EXPECT_EQ(Get("C:\\sentinel.txt"), "c");
    // The snapshot folder inside box kept its file, and the machine's own configuration file is
    // still there.
    EXPECT_EQ(ReadHostFile(root() + "/box/snaps/sentinel.txt"), "boxed");
    EXPECT_TRUE(HostExists(root() + "/machine.ini"));
    EXPECT_TRUE(fs::is_directory(m_shareHost));

    // Folders that hold none of them are deleted as before, also through the link.
    Put("C:\\Work\\a\\b.txt", "b");
    // A folder inside drive C that holds none of those can still be deleted through the link.
    EXPECT_EQ(WbxDeleteTree(h + "\\alias\\drive_c\\Work", false, false), ERROR_SUCCESS);
    EXPECT_FALSE(Exists("C:\\Work"));
    Put("C:\\Work2\\x.txt", "x");
    EXPECT_EQ(WbxDeleteTree("C:\\Work2", false, false), ERROR_SUCCESS);
    EXPECT_FALSE(Exists("C:\\Work2"));
    fs::create_directories(root() + "/box/other/deep");
    EXPECT_EQ(WbxDeleteTree(h + "\\box\\other", false, false), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(root() + "/box/other"));
    // Given as the tree, the alias link is removed itself; the machine root it pointed at
    // survives, as machine.ini shows.
    EXPECT_EQ(WbxDeleteTree(h + "\\alias", false, false), ERROR_SUCCESS); // the link itself
    EXPECT_TRUE(HostExists(root() + "/machine.ini"));
}

TEST_F(WbxFileSystemTest, DeleteTreeKnowsAnUnnormalisedMachineRoot) {
    const fs::path rootPath(root());
    const std::string parent = rootPath.parent_path().string();
    const std::string name = rootPath.filename().string();
    machine::Config config = machine::CurrentConfig();
    ASSERT_EQ(machine::SetConfigValue(config, "drive.H", parent), ERROR_SUCCESS);
    ASSERT_EQ(machine::SaveConfig(config), ERROR_SUCCESS);
    Put("C:\\sentinel.txt", "c");
    // As if started with CRV_MACHINE=<parent>/./<name>.
    ASSERT_EQ(machine::SetRoot(parent + "/./" + name), ERROR_SUCCESS);
    const uint32_t driveC = WbxDeleteTree("H:\\" + name + "\\drive_c", false, false);
    const uint32_t whole = WbxDeleteTree("H:\\" + name, true, true);
    // The root is restored before any check, so a failed expectation cannot leave the machine on
    // the altered root.
    ASSERT_EQ(machine::SetRoot(root()), ERROR_SUCCESS);
    EXPECT_EQ(driveC, ERROR_ACCESS_DENIED);
    EXPECT_EQ(whole, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Get("C:\\sentinel.txt"), "c");
    EXPECT_TRUE(HostExists(root() + "/machine.ini"));
}

// ---- bad input ----

TEST_F(WbxFileSystemTest, BadPathsGiveTheWindowsErrorEverywhere) {
    Put("C:\\Data\\File.txt", "x");
    struct Row {
        std::string path;
        uint32_t expected;
    };
    // Rows: reserved characters and a tab in a name, a 256-character component (one over the 255 a
    // name may hold), the same inside a longer path, a long-form path of 33000 characters beyond
    // the 32767 limit, and unknown drives, servers, shares and devices.
    const Row rows[] = {
        {"C:\\Data\\a<b", ERROR_INVALID_NAME},
        {"C:\\Data\\a\"b\\c", ERROR_INVALID_NAME},
        {"C:\\Da|ta\\x", ERROR_INVALID_NAME},
        {"C:\\Data\\tab\there", ERROR_INVALID_NAME},
        {"C:\\Data\\" + std::string(256, 'n'), ERROR_FILENAME_EXCED_RANGE},
        {"C:\\" + std::string(140, 'n') + "\\" + std::string(256, 'm') + "\\x",
         ERROR_FILENAME_EXCED_RANGE},
        {"\\\\?\\C:\\" + std::string(33000, 'n'), ERROR_FILENAME_EXCED_RANGE},
        {"Q:\\Data\\x", ERROR_PATH_NOT_FOUND},
        {"\\\\NOSERVER\\data\\x", ERROR_BAD_NETPATH},
        {"\\\\FILESRV\\other\\x", ERROR_BAD_NET_NAME},
        {"\\\\?\\GLOBALROOT\\Device\\NoSuchDevice\\x", ERROR_PATH_NOT_FOUND},
    };
    using Op = std::function<uint32_t(const std::string&)>;
    // Gives one comparable code for functions that report through a bool and the last error.
    auto lastErrorOf = [](bool ok) { return ok ? ERROR_SUCCESS : machine::GetLastError(); };
    struct Operation {
        const char* name;
        Op run;
        // True only for DeleteTree, where a missing target is success, so rows expecting
        // ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND then expect 0.
        bool missingIsSuccess; // 2 and 3 mean "nothing to do"
    };
    const Operation operations[] = {
        {"FileExists", [&](const std::string& p) { return lastErrorOf(WbxFileExists(p)); }, false},
        {"DeleteFile", [&](const std::string& p) { return lastErrorOf(WbxDeleteFile(p)); }, false},
        {"RemoveDirectory", [](const std::string& p) { return WbxRemoveDirectory(p); }, false},
        {"MoveFile from",
         [&](const std::string& p) {
             return lastErrorOf(WbxMoveFile(p, "C:\\Data\\Moved.txt", false));
         },
         false},
        {"MoveFile to",
         [&](const std::string& p) {
             return lastErrorOf(WbxMoveFile("C:\\Data\\File.txt", p, false));
         },
         false},
        {"SetFileTimes",
         [](const std::string& p) {
             std::tm t{};
             t.tm_year = 100;
             t.tm_mday = 1;
             return WbxSetFileTimes(p, &t, &t);
         },
         false},
        {"OpenFile rb",
         [](const std::string& p) {
             std::FILE* f = nullptr;
             return WbxOpenFile(f, p, "rb");
         },
         false},
        {"OpenFile wb",
         [](const std::string& p) {
             std::FILE* f = nullptr;
             return WbxOpenFile(f, p, "wb");
         },
         false},
        {"GetPathInfo",
         [](const std::string& p) {
             WbxPathInfo info;
             return WbxGetPathInfo(p, info);
         },
         false},
        {"CreateDirectory",
         [&](const std::string& p) { return lastErrorOf(WbxCreateDirectory(p)); }, false},
        {"CreateDirectoryTree",
         [&](const std::string& p) { return lastErrorOf(WbxCreateDirectoryTree(p)); }, false},
        {"ListDirectory",
         [](const std::string& p) {
             std::vector<WbxDirEntry> list;
             return WbxListDirectory(p, list, kWbxListAll | kWbxListRecursive);
         },
         false},
        {"DeleteTree", [](const std::string& p) { return WbxDeleteTree(p, true, false); }, true},
        {"CopyFile from",
         [](const std::string& p) {
             return WbxCopyFile(p, "C:\\Data\\Copy.txt", kWbxShareRead, true, nullptr, nullptr,
                                nullptr);
         },
         false},
        {"CopyFile to",
         [](const std::string& p) {
             return WbxCopyFile("C:\\Data\\File.txt", p, kWbxShareRead, true, nullptr, nullptr,
                                nullptr);
         },
         false},
        {"CopyTree from",
         [](const std::string& p) {
             return WbxCopyTree(p, "C:\\Copy", 0750, 0640, kWbxCopyDefault, nullptr, nullptr);
         },
         false},
        {"CopyTree to",
         [](const std::string& p) {
             return WbxCopyTree("C:\\Data", p, 0750, 0640, kWbxCopyDefault, nullptr, nullptr);
         },
         false},
    };
    for (const Operation& op : operations) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(op.name) + ": " + row.path.substr(0, 60));
            const bool missing =
                row.expected == ERROR_FILE_NOT_FOUND || row.expected == ERROR_PATH_NOT_FOUND;
            // Every operation must give each bad path exactly its row's error, whichever of its
            // arguments it sits in.
            EXPECT_EQ(op.run(row.path), op.missingIsSuccess && missing ? 0 : row.expected);
        }
    }
    // Nothing was made or lost along the way.
    EXPECT_EQ(Get("C:\\Data\\File.txt"), "x");
    // Data must hold only File.txt: no move target, copy or folder was created by any failing
    // call.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(driveC() + "/Data")) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"File.txt"});
    EXPECT_FALSE(fs::exists(driveC() + "/Copy"));
}

TEST_F(WbxFileSystemTest, InvalidUtf8BecomesTheReplacementCharacter) {
    MakeDir("C:\\Data");
    // The invalid byte is turned into the replacement character, stored on the host as EF BF BD in
    // UTF-8.
    ASSERT_TRUE(WbxCreateDirectory(std::string("C:\\Data\\bad\xff")));
    EXPECT_TRUE(fs::is_directory(driveC() + "/Data/bad\xef\xbf\xbd"));
    // A different invalid byte maps to the same character and so finds the same folder.
    EXPECT_TRUE(WbxFileExists("C:\\Data\\bad\xfe")); // any invalid byte is the same character
    // Deleting by the original spelling reaches the stored name too.
    EXPECT_EQ(WbxDeleteTree("C:\\Data\\bad\xff", false, false), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(driveC() + "/Data/bad\xef\xbf\xbd"));
}

// ---- security text ----

TEST_F(WbxFileSystemTest, SecurityDescriptorTextNamesTheRequestedParts) {
    const char* text = "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)S:(AU;SAFA;FA;;;WD)";
    machine::SecurityDescriptor descriptor;
    // The descriptor is built once from text and then printed back part by part.
    ASSERT_EQ(machine::SddlToDescriptor(text, {}, &descriptor), ERROR_SUCCESS);
    struct Row {
        uint32_t information;
        const char* expected;
    };
    // Each requested flag adds its own part, in the order owner, group, DACL, SACL; no flag gives
    // an empty string.
    const Row rows[] = {
        {kWbxOwnerSecurityInformation, "O:BA"},
        {kWbxGroupSecurityInformation, "G:SY"},
        {kWbxDaclSecurityInformation, "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
        {kWbxOwnerSecurityInformation | kWbxDaclSecurityInformation,
         "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
        {kWbxSaclSecurityInformation, "S:(AU;SAFA;FA;;;WD)"},
        {0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.information);
        // Starts stale so each row proves the output is replaced, not appended to.
        std::string out = "stale";
        ASSERT_EQ(WbxGetSecurityDescriptorText(&descriptor, row.information, out), ERROR_SUCCESS);
        EXPECT_EQ(out, row.expected);
    }
    std::string out = "stale";
    // A null descriptor is not an error and gives empty text.
    EXPECT_EQ(WbxGetSecurityDescriptorText(nullptr, kWbxDaclSecurityInformation, out),
              ERROR_SUCCESS);
    EXPECT_EQ(out, "");
    // A revision of 2 is refused with this code while the system's conversion is present; without
    // it, revisions 1 and 2 both succeed below.
    EXPECT_EQ(WbxGetSecurityDescriptorText(&descriptor, kWbxDaclSecurityInformation, out, 2),
              1305u);

    // Without the system's conversion, the fixed protected descriptor stands in.
    machine::Config config = machine::CurrentConfig();
    // Marks the conversion function as absent, so the code must take its other path.
    ASSERT_EQ(machine::SetConfigValue(config, "absent-functions",
                                      "ConvertSecurityDescriptorToStringSecurityDescriptorW"),
              ERROR_SUCCESS);
    ASSERT_EQ(machine::SaveConfig(config), ERROR_SUCCESS);
    for (uint32_t revision : {1u, 2u}) {
        out.clear();
        ASSERT_EQ(
            WbxGetSecurityDescriptorText(&descriptor, kWbxOwnerSecurityInformation, out, revision),
            ERROR_SUCCESS);
        // Without the conversion, the fixed protected DACL comes back whatever part or revision
        // was asked for.
        EXPECT_EQ(out, "D:PARAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;DA)");
    }
    EXPECT_EQ(WbxGetSecurityDescriptorText(nullptr, kWbxDaclSecurityInformation, out),
              ERROR_SUCCESS);
    EXPECT_EQ(out, "");
}

// ---- folder picker ----

class ScriptedChooser : public WbxFolderChooser {
public:
    // A chooser that records every argument it is given and answers with the scripted path and
    // confirmation.
    bool confirm = true;
    std::string answer;
    int calls = 0;
    void* owner = nullptr;
    std::string title;
    std::string initialFolder;
    uint32_t flags = 0;

    bool ChooseFolder(void* ownerWindow, const std::string& titleText, const std::string& initial,
                      uint32_t browseFlags, std::string& chosen) override {
        ++calls;
        owner = ownerWindow;
        title = titleText;
        initialFolder = initial;
        flags = browseFlags;
        // The answer is written even when cancelling, so the tests can prove that a cancelled
        // answer never reaches the caller.
        chosen = answer;
        return confirm;
    }
};

class WbxBrowseTest : public ::testing::Test {
protected:
    // The global chooser is cleared for each test and the previous one restored after, so tests
    // never see one another's chooser.
    void SetUp() override { m_previous = WbxSetFolderChooser(nullptr); }
    void TearDown() override { WbxSetFolderChooser(m_previous); }

private:
    WbxFolderChooser* m_previous = nullptr;
};

TEST_F(WbxBrowseTest, NothingIsConfirmedWithoutAChooser) {
    std::string path = "C:\\Start";
    // With no chooser the picker confirms nothing and leaves the path as given.
    EXPECT_FALSE(WbxBrowseForFolder(nullptr, "Pick", path, kWbxBrowseReturnOnlyFsDirs));
    EXPECT_EQ(path, "C:\\Start");
}

TEST_F(WbxBrowseTest, ChosenFolderReplacesThePathOnlyWhenConfirmedWithAPath) {
    ScriptedChooser chooser;
    // Setting returns the previous chooser, null here after SetUp.
    ASSERT_EQ(WbxSetFolderChooser(&chooser), nullptr);
    EXPECT_EQ(WbxGetFolderChooser(), &chooser);
    int owner = 0;
    struct Row {
        const char* what;
        bool confirm;
        std::string answer;
        bool expected;
    };
    // With a buffer of N units, "C:\\" plus N-4 characters makes N-1 units and fits; one more
    // character makes N and is refused.
    const std::string longest(kWbxBrowsePathBuffer - 1 - 3, 'x');
    // A confirmed empty answer means a folder without a file system path, which counts as not
    // chosen.
    const Row rows[] = {
        {"confirmed", true, "D:\\Chosen \xc3\xa9", true},
        {"cancelled", false, "D:\\Ignored", false},
        {"virtual folder", true, "", false},
        {"longest that fits", true, "C:\\" + longest, true},
        {"too long", true, "C:\\" + longest + "y", false},
        // Characters outside the basic plane take two UTF-16 units of the buffer.
        {"too long in UTF-16", true, "C:\\" + longest.substr(1) + "\xf0\x9f\x98\x80", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        chooser.confirm = row.confirm;
        chooser.answer = row.answer;
        std::string path = "C:\\Start";
        EXPECT_EQ(WbxBrowseForFolder(&owner, "Choose the folder", path,
                                     kWbxBrowseReturnOnlyFsDirs | kWbxBrowseNewDialogStyle),
                  row.expected);
        // The path changes only on a true result; otherwise it keeps its starting value.
        EXPECT_EQ(path, row.expected ? row.answer : "C:\\Start");
        EXPECT_EQ(chooser.owner, &owner);
        EXPECT_EQ(chooser.title, "Choose the folder");
        EXPECT_EQ(chooser.initialFolder, "C:\\Start");
        // Owner, title, initial folder and flags are all passed to the chooser unchanged.
        EXPECT_EQ(chooser.flags, kWbxBrowseReturnOnlyFsDirs | kWbxBrowseNewDialogStyle);
    }
    // An empty path starts the picker without a selection.
    chooser.confirm = true;
    chooser.answer = "E:\\";
    std::string empty;
    // An empty starting path reaches the chooser as an empty initial folder, and a confirmed
    // answer still fills it.
    EXPECT_TRUE(WbxBrowseForFolder(nullptr, "", empty, 0));
    EXPECT_EQ(chooser.initialFolder, "");
    EXPECT_EQ(empty, "E:\\");
    // Clearing returns the scripted chooser, which proves it stayed installed through every call.
    EXPECT_EQ(WbxSetFolderChooser(nullptr), &chooser);
}

} // namespace
