#include "machine/machine.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

using machine::ParsedPath;
using machine::PathKind;

std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

TEST(ParseWindowsPath, ShapesAndNormalForms) {
    struct Row {
        const char* input;
        PathKind kind;
        const char* formatted;
    };
    const Row rows[] = {
        {"C:\\", PathKind::kDrive, "C:\\"},
        {"c:", PathKind::kDrive, "C:\\"},
        {"C:\\Program Files\\App\\", PathKind::kDrive, "C:\\Program Files\\App"},
        {"C:/a/b", PathKind::kDrive, "C:\\a\\b"},
        {"C:\\a\\\\b\\.\\c", PathKind::kDrive, "C:\\a\\b\\c"},
        {"C:\\a\\..\\b", PathKind::kDrive, "C:\\b"},
        {"C:\\..\\..\\x", PathKind::kDrive, "C:\\x"},
        {"C:\\a\\name. . ", PathKind::kDrive, "C:\\a\\name"},
        {"C:x\\y", PathKind::kDriveRelative, "C:x\\y"},
        {"\\x\\y", PathKind::kRooted, "\\x\\y"},
        {"x\\..\\..\\y", PathKind::kRelative, "..\\y"},
        {"\\\\srv\\share\\d\\f.txt", PathKind::kUnc, "\\\\srv\\share\\d\\f.txt"},
        {"\\\\srv\\share", PathKind::kUnc, "\\\\srv\\share"},
        {"\\\\srv", PathKind::kUnc, "\\\\srv"},
        {"\\\\?\\C:\\data", PathKind::kDrive, "C:\\data"},
        {"\\\\?\\C:", PathKind::kDrive, "C:\\"},
        {"\\\\?\\C:\\name.", PathKind::kDrive, "C:\\name."},
        {"\\\\?\\UNC\\srv\\sh\\d", PathKind::kUnc, "\\\\srv\\sh\\d"},
        {"\\\\?\\unc\\srv\\sh", PathKind::kUnc, "\\\\srv\\sh"},
        {"\\\\.\\D:\\x", PathKind::kDrive, "D:\\x"},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\x", PathKind::kDevice,
         "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\x"},
        {"\\\\?\\globalroot\\device\\Snap1", PathKind::kDevice, "\\\\?\\GLOBALROOT\\Device\\Snap1"},
        {"\\\\?\\my-snapshot-1\\Users", PathKind::kDevice, "\\\\?\\my-snapshot-1\\Users"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        ParsedPath p;
        ASSERT_EQ(machine::ParseWindowsPath(row.input, p), ERROR_SUCCESS);
        EXPECT_EQ(p.kind, row.kind);
        EXPECT_EQ(machine::FormatWindowsPath(p), row.formatted);
    }
}

TEST(ParseWindowsPath, RefusesBadNames) {
    struct Row {
        std::string input;
        uint32_t expected;
    };
    const Row rows[] = {
        {"", ERROR_INVALID_NAME},
        {"C:\\a<b", ERROR_INVALID_NAME},
        {"C:\\a>b", ERROR_INVALID_NAME},
        {"C:\\a\"b", ERROR_INVALID_NAME},
        {"C:\\a|b", ERROR_INVALID_NAME},
        {"C:\\a?b", ERROR_INVALID_NAME},
        {"C:\\a*b", ERROR_INVALID_NAME},
        {"C:\\a:b", ERROR_INVALID_NAME},
        {"C:\\dir\\x\ty", ERROR_INVALID_NAME},
        {"1:\\x", ERROR_INVALID_NAME},
        {"\\\\?\\C:\\a/b", ERROR_INVALID_NAME},
        {"\\\\", ERROR_INVALID_NAME},
        {"\\\\sr*v\\share", ERROR_INVALID_NAME},
        {"C:\\" + std::string(256, 'n'), ERROR_FILENAME_EXCED_RANGE},
        {"C:\\" + std::string(255, 'n'), ERROR_SUCCESS},
        // Lengths count UTF-16 units, as Windows does, not UTF-8 bytes.
        {"C:\\" + Repeat("\xC3\xA4", 255), ERROR_SUCCESS}, // ä: one unit
        {"C:\\" + Repeat("\xC3\xA4", 256), ERROR_FILENAME_EXCED_RANGE},
        {"C:\\" + Repeat("\xF0\x9F\x98\x80", 127) + "x", ERROR_SUCCESS}, // emoji: two units
        {"C:\\" + Repeat("\xF0\x9F\x98\x80", 128), ERROR_FILENAME_EXCED_RANGE},
        {"\\\\?\\C:\\" + Repeat("\xC3\xA4\\", 16380), ERROR_SUCCESS}, // 32767 units
        {"\\\\?\\C:\\" + Repeat("\xC3\xA4\\", 16381), ERROR_FILENAME_EXCED_RANGE},
        {"\\\\?\\C:" + std::string(32767, 'x'), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input.substr(0, 40));
        ParsedPath p;
        EXPECT_EQ(machine::ParseWindowsPath(row.input, p), row.expected);
    }
}

TEST(WindowsPathText, JoinAndCaseFolding) {
    struct JoinRow {
        const char* a;
        const char* b;
        const char* expected;
    };
    const JoinRow joins[] = {
        {"C:\\a", "b", "C:\\a\\b"},  {"C:\\a\\", "\\b", "C:\\a\\b"},
        {"C:\\a", "D:\\x", "D:\\x"}, {"", "b", "b"},
        {"C:\\a", "", "C:\\a"},      {"C:\\a", "\\\\s\\h\\f", "\\\\s\\h\\f"},
    };
    for (const JoinRow& row : joins) {
        SCOPED_TRACE(std::string(row.a) + " + " + row.b);
        EXPECT_EQ(machine::JoinWindowsPath(row.a, row.b), row.expected);
    }
    // An entry's name is appended as it stands: a host name that reads as a path of its own
    // stays below the folder.
    const JoinRow appends[] = {
        {"C:\\a", "b", "C:\\a\\b"},
        {"C:\\", "b", "C:\\b"},
        {"\\\\?\\C:\\a\\", "b.", "\\\\?\\C:\\a\\b."},
        {"C:\\a", "D:\\x", "C:\\a\\D:\\x"},
        {"C:\\a", "\\\\s\\h", "C:\\a\\\\\\s\\h"},
        {"", "b", "b"},
        {"C:\\a", "", "C:\\a"},
    };
    for (const JoinRow& row : appends) {
        SCOPED_TRACE(std::string(row.a) + " / " + row.b);
        EXPECT_EQ(machine::AppendWindowsPath(row.a, row.b), row.expected);
    }
    struct CaseRow {
        const char* a;
        const char* b;
        bool equal;
    };
    const CaseRow cases[] = {
        {"Program Files", "PROGRAM FILES", true},
        {"\xC3\x84rger", "\xC3\xA4RGER", true},         // Ärger / äRGER
        {"\xD0\x94\xD0\xB0", "\xD0\xB4\xD0\x90", true}, // Да / дА
        {"\xCE\xA3", "\xCF\x83", true},                 // Σ / σ
        {"file1", "file2", false},
        {"a\xFF", "A\xFF", true},  // invalid UTF-8 kept
        {"ss", "\xC3\x9F", false}, // ß does not fold to ss
    };
    for (const CaseRow& row : cases) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        EXPECT_EQ(machine::EqualsNoCase(row.a, row.b), row.equal);
    }
}

TEST(ParseWindowsPath, AnyInputGivesAnErrorOrAStableCleanPath) {
    // Random texts built from the characters that matter to the parser.
    const std::string alphabet = "\\/:?.*<>|\"aAzZ C$ \t\x01\xC3\x84";
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    int parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string input;
        const size_t length = next() % 24;
        for (size_t k = 0; k < length; ++k) {
            input += alphabet[next() % alphabet.size()];
        }
        SCOPED_TRACE(input);
        ParsedPath p;
        const uint32_t rc = machine::ParseWindowsPath(input, p);
        ASSERT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_INVALID_NAME) << rc;
        if (rc != ERROR_SUCCESS) {
            continue;
        }
        ++parsed;
        for (const std::string& c : p.components) {
            EXPECT_TRUE(c == ".." || machine::IsValidFileName(c)) << c;
        }
        // The canonical text parses again. Like Windows, a pass may strip trailing blanks that
        // an earlier pass exposed ("Z \\ " gives "Z ", then "Z"), so the text is stable from the
        // second pass on.
        const std::string text = machine::FormatWindowsPath(p);
        ParsedPath again;
        ASSERT_EQ(machine::ParseWindowsPath(text.empty() ? "." : text, again), ERROR_SUCCESS)
            << text;
        const std::string second = machine::FormatWindowsPath(again);
        if (!second.empty()) {
            ParsedPath third;
            ASSERT_EQ(machine::ParseWindowsPath(second, third), ERROR_SUCCESS) << second;
            EXPECT_EQ(machine::FormatWindowsPath(third), second);
        }
    }
    EXPECT_GT(parsed, 1000);
}

class ResolvePathTest : public FreshMachineTest {};

TEST_F(ResolvePathTest, MapsDrivesSharesAndDevices) {
    machine::Config cfg = machine::CurrentConfig();
    std::string shareDir = root() + "/srv-share";
    std::string snapDir = root() + "/snap";
    ASSERT_EQ(machine::SetConfigValue(cfg, "share.FileSrv\\Backup", shareDir), ERROR_SUCCESS);
    ASSERT_EQ(machine::SetConfigValue(cfg, "snapshot.HarddiskVolumeShadowCopy3", snapDir),
              ERROR_SUCCESS);
    ASSERT_EQ(machine::SetConfigValue(cfg, "snapshot.vol-snapshot-2", snapDir), ERROR_SUCCESS);
    ASSERT_EQ(machine::SetConfigValue(cfg, "drive.D", "/data/d"), ERROR_SUCCESS);
    ASSERT_EQ(machine::SaveConfig(cfg), ERROR_SUCCESS);
    struct Row {
        std::string input;
        uint32_t expected;
        std::string host;
    };
    const Row rows[] = {
        {"C:\\", ERROR_SUCCESS, driveC()},
        {"C:\\new\\Name.txt", ERROR_SUCCESS, driveC() + "/new/Name.txt"},
        {"C:\\..\\..\\..\\etc", ERROR_SUCCESS, driveC() + "/etc"},
        {"\\\\?\\C:\\Windows\\Tasks", ERROR_SUCCESS, driveC() + "/Windows/Tasks"},
        {"Z:\\etc\\hosts", ERROR_SUCCESS, "/etc/hosts"},
        {"Z:\\", ERROR_SUCCESS, "/"},
        {"D:\\x", ERROR_SUCCESS, "/data/d/x"},
        {"Q:\\x", ERROR_PATH_NOT_FOUND, ""},
        {"\\\\fileSRV\\backup\\a\\b", ERROR_SUCCESS, shareDir + "/a/b"},
        {"\\\\?\\UNC\\FILESRV\\Backup\\a", ERROR_SUCCESS, shareDir + "/a"},
        {"\\\\FileSrv\\Other\\a", ERROR_BAD_NET_NAME, ""},
        {"\\\\Nowhere\\Backup\\a", ERROR_BAD_NETPATH, ""},
        {"\\\\localhost\\C$\\Windows", ERROR_SUCCESS, driveC() + "/Windows"},
        {"\\\\LOCALHOST\\c$\\x.reg", ERROR_SUCCESS, driveC() + "/x.reg"},
        {"\\\\" + cfg.computerName + "\\C$\\x", ERROR_SUCCESS, driveC() + "/x"},
        {"\\\\localhost\\D$\\x", ERROR_SUCCESS, "/data/d/x"},
        {"\\\\localhost\\Q$\\x", ERROR_BAD_NET_NAME, ""},
        {"Q:\\out.reg", ERROR_PATH_NOT_FOUND, ""},
        {"q:out.reg", ERROR_PATH_NOT_FOUND, ""},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\f", ERROR_SUCCESS, snapDir + "/f"},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy9\\f", ERROR_PATH_NOT_FOUND, ""},
        {"\\\\?\\vol-snapshot-2\\f", ERROR_SUCCESS, snapDir + "/f"},
        {"C:\\bad|name", ERROR_INVALID_NAME, ""},
        // ".." never climbs above the folder of a drive, share or device.
        {"D:\\a\\..\\..\\x", ERROR_SUCCESS, "/data/d/x"},
        {"C:/../../x", ERROR_SUCCESS, driveC() + "/x"},
        {"\\\\?\\C:\\..\\..\\x", ERROR_SUCCESS, driveC() + "/x"},
        {"\\\\fileSRV\\backup\\..\\..\\..\\x", ERROR_SUCCESS, shareDir + "/x"},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\..\\..\\f", ERROR_SUCCESS,
         snapDir + "/f"},
        {"\\\\fileSRV\\..\\x", ERROR_BAD_NET_NAME, ""},
        {"\\\\?\\GLOBALROOT\\Device\\..\\x", ERROR_PATH_NOT_FOUND, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        std::string host = "unchanged";
        EXPECT_EQ(machine::ResolvePath(row.input, host), row.expected);
        EXPECT_EQ(host, row.expected == ERROR_SUCCESS ? row.host : "unchanged");
    }
}

TEST_F(ResolvePathTest, ExistingNamesResolveWithoutRegardToCase) {
    WriteHostFile(driveC() + "/Program Files/Corvane Backup/App-Resources.dat", "x");
    WriteHostFile(driveC() + "/Users/Mixed/\xC3\x84nderung.txt", "y");
    struct Row {
        const char* input;
        std::string host;
    };
    const Row rows[] = {
        {"c:\\program files\\CORVANE BACKUP\\app-resources.DAT",
         driveC() + "/Program Files/Corvane Backup/App-Resources.dat"},
        {"C:\\PROGRAM FILES\\corvane backup\\NewFolder\\New.txt",
         driveC() + "/Program Files/Corvane Backup/NewFolder/New.txt"},
        {"C:\\users\\mixed\\\xC3\xA4NDERUNG.TXT", driveC() + "/Users/Mixed/\xC3\x84nderung.txt"},
        {"C:\\Missing\\Deeper\\File", driveC() + "/Missing/Deeper/File"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        std::string host;
        ASSERT_EQ(machine::ResolvePath(row.input, host), ERROR_SUCCESS);
        EXPECT_EQ(host, row.host);
    }
}

TEST_F(ResolvePathTest, ExactSpellingWinsOverOtherCaseVariants) {
    WriteHostFile(driveC() + "/dir/File.txt", "upper");
    WriteHostFile(driveC() + "/dir/file.txt", "lower");
    struct Row {
        const char* input;
        std::string host;
    };
    const Row rows[] = {
        {"C:\\dir\\file.txt", driveC() + "/dir/file.txt"},
        {"C:\\dir\\File.txt", driveC() + "/dir/File.txt"},
        {"C:\\DIR\\FILE.TXT", driveC() + "/dir/File.txt"}, // first in byte order
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        std::string host;
        ASSERT_EQ(machine::ResolvePath(row.input, host), ERROR_SUCCESS);
        EXPECT_EQ(host, row.host);
    }
}

// Host calls made while resolving, counted through the syscall table.
int g_lstatCalls = 0;
int g_opendirCalls = 0;

TEST_F(ResolvePathTest, ExactSpellingCostsOneHostCall) {
    WriteHostFile(driveC() + "/Program Files/App/Data/x.dat", "x");
    using machine::Syscalls;
    machine::SyscallOverride<int (*)(const char*, struct stat*)> countLstat(
        &Syscalls::lstat, +[](const char* path, struct stat* out) {
            ++g_lstatCalls;
            return machine::RealSyscalls().lstat(path, out);
        });
    machine::SyscallOverride<DIR* (*)(const char*)> countOpendir(
        &Syscalls::opendir, +[](const char* path) {
            ++g_opendirCalls;
            return machine::RealSyscalls().opendir(path);
        });
    struct Row {
        const char* input;
        int lstatCalls;
        int opendirCalls; // only folders holding a name spelled otherwise are listed
    };
    const Row rows[] = {
        {"C:\\Program Files\\App\\Data\\x.dat", 1, 0},
        {"C:\\", 0, 0},
        // The whole path, then each name down; one listing for the one name that differs.
        {"C:\\Program Files\\APP\\Data\\x.dat", 5, 1},
        {"C:\\program files\\APP\\data\\X.DAT", 5, 4},
    };
    std::string host;
    ASSERT_EQ(machine::ResolvePath("C:\\", host), ERROR_SUCCESS); // configuration read
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        g_lstatCalls = 0;
        g_opendirCalls = 0;
        ASSERT_EQ(machine::ResolvePath(row.input, host), ERROR_SUCCESS);
        EXPECT_EQ(host,
                  row.input[3] == '\0' ? driveC() : driveC() + "/Program Files/App/Data/x.dat");
        EXPECT_EQ(g_lstatCalls, row.lstatCalls);
        EXPECT_EQ(g_opendirCalls, row.opendirCalls);
    }
}

TEST_F(ResolvePathTest, HostPathsAndRelativePathsMapBack) {
    struct Row {
        std::string host;
        std::string windows;
    };
    const Row rows[] = {
        {driveC(), "C:\\"},
        {driveC() + "/Program Files/x", "C:\\Program Files\\x"},
        {driveC() + "/../drive_c/Windows", "C:\\Windows"},
        {"/etc/hosts", "Z:\\etc\\hosts"},
        {"/", "Z:\\"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(machine::HostToWindowsPath(row.host), row.windows);
    }
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((driveC() + "/Windows").c_str()), 0);
    std::string host;
    uint32_t rel = machine::ResolvePath("Tasks\\x.job", host);
    std::string relHost = host;
    uint32_t rooted = machine::ResolvePath("\\ProgramData", host);
    const std::string rootedHost = host;
    std::string above;
    std::string aboveOnDrive;
    uint32_t climb = machine::ResolvePath("..\\..\\..\\..\\x", above);
    uint32_t climbOnDrive = machine::ResolvePath("C:..\\..\\..\\x", aboveOnDrive);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(climb, ERROR_SUCCESS);
    EXPECT_EQ(above, driveC() + "/x");
    EXPECT_EQ(climbOnDrive, ERROR_SUCCESS);
    EXPECT_EQ(aboveOnDrive, driveC() + "/x");
    EXPECT_EQ(rel, ERROR_SUCCESS);
    EXPECT_EQ(relHost, driveC() + "/Windows/Tasks/x.job");
    EXPECT_EQ(rooted, ERROR_SUCCESS);
    EXPECT_EQ(rootedHost, driveC() + "/ProgramData");
}

// Runs `body` with the host's current folder set to `folder`, then goes back.
void InHostFolder(const std::string& folder, const std::function<void()>& body) {
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0) << folder;
    body();
    ASSERT_EQ(chdir(saved), 0);
}

// The value the environment setting of the current folder has in a test; null: not set.
const char* g_currentFolderSetting = nullptr;

const char* FakeGetenv(const char* name) {
    if (std::strcmp(name, machine::kCurrentFolderSetting) == 0) {
        return g_currentFolderSetting;
    }
    return machine::RealSyscalls().getenv(name);
}

TEST_F(ResolvePathTest, PathsWithoutADriveNeverMeanAHostFolder) {
    // The host's current folder lies outside every drive but Z: (which holds all of them).
    struct Row {
        const char* input;
        std::string host;
    };
    const Row rows[] = {
        {"\\Program Files\\Brand", driveC() + "/Program Files/Brand"},
        {"out.reg", driveC() + "/out.reg"},
        {"..\\..\\etc\\passwd", driveC() + "/etc/passwd"},
        {"C:Windows", driveC() + "/Windows"},
        {"D:x", "/data/d/x"},
        // A host path typed by a person names the host's folder, through Z:.
        {"/etc/hosts", "/etc/hosts"},
        {"\\etc\\hosts", driveC() + "/etc/hosts"},
    };
    machine::Config cfg = machine::CurrentConfig();
    ASSERT_EQ(machine::SetConfigValue(cfg, "drive.D", "/data/d"), ERROR_SUCCESS);
    ASSERT_EQ(machine::SaveConfig(cfg), ERROR_SUCCESS);
    for (const std::string& folder : {root(), std::string("/")}) {
        InHostFolder(folder, [&] {
            std::string current;
            EXPECT_EQ(machine::GetCurrentFolder(current), ERROR_SUCCESS);
            EXPECT_EQ(current, "C:\\");
            for (const Row& row : rows) {
                SCOPED_TRACE(folder + ": " + row.input);
                std::string host;
                EXPECT_EQ(machine::ResolvePath(row.input, host), ERROR_SUCCESS);
                EXPECT_EQ(host, row.host);
            }
        });
    }
}

TEST_F(ResolvePathTest, HostFolderInsideADriveIsTheCurrentFolderJudgedByIdentity) {
    // Drive D is configured through a link and an unnormalised spelling of its folder.
    WriteHostFile(root() + "/data/sub/deeper/f.txt", "f");
    ASSERT_EQ(symlink((root() + "/data").c_str(), (root() + "/dlink").c_str()), 0);
    machine::Config cfg = machine::CurrentConfig();
    ASSERT_EQ(machine::SetConfigValue(cfg, "drive.D", root() + "/./dlink/"), ERROR_SUCCESS);
    ASSERT_EQ(machine::SaveConfig(cfg), ERROR_SUCCESS);
    struct Row {
        std::string folder;
        std::string current;
        std::string relativeHost; // where "x" resolves
    };
    const Row rows[] = {
        {driveC() + "/Windows", "C:\\Windows", driveC() + "/Windows/x"},
        {driveC(), "C:\\", driveC() + "/x"},
        {root() + "/data/sub/deeper", "D:\\sub\\deeper", root() + "/./dlink/sub/deeper/x"},
        {root() + "/dlink/sub", "D:\\sub", root() + "/./dlink/sub/x"},
        {root() + "/data", "D:\\", root() + "/./dlink/x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        InHostFolder(row.folder, [&] {
            std::string current;
            EXPECT_EQ(machine::GetCurrentFolder(current), ERROR_SUCCESS);
            EXPECT_EQ(current, row.current);
            std::string host;
            EXPECT_EQ(machine::ResolvePath("x", host), ERROR_SUCCESS);
            EXPECT_EQ(host, row.relativeHost);
            EXPECT_EQ(machine::ResolvePath("/etc/hosts", host), ERROR_SUCCESS);
            EXPECT_EQ(host, "/etc/hosts");
        });
    }
}

TEST_F(ResolvePathTest, CurrentFolderSettingComesFirst) {
    machine::SyscallOverride<const char* (*)(const char*)> env(&machine::Syscalls::getenv,
                                                               &FakeGetenv);
    machine::Config cfg = machine::CurrentConfig();
    const std::string shareDir = root() + "/srv-share";
    ASSERT_EQ(machine::SetConfigValue(cfg, "share.FileSrv\\Backup", shareDir), ERROR_SUCCESS);
    ASSERT_EQ(machine::SaveConfig(cfg), ERROR_SUCCESS);
    struct Row {
        const char* setting;
        uint32_t expected;
        std::string current;
        std::string relativeHost; // where "x" resolves
        std::string rootedHost;   // where "\\y" resolves
    };
    const Row rows[] = {
        {"C:\\Users", ERROR_SUCCESS, "C:\\Users", driveC() + "/Users/x", driveC() + "/y"},
        {"c:/users/", ERROR_SUCCESS, "C:\\users", driveC() + "/Users/x", driveC() + "/y"},
        {"\\\\FileSrv\\Backup\\d", ERROR_SUCCESS, "\\\\FileSrv\\Backup\\d", shareDir + "/d/x",
         shareDir + "/y"},
        {"", ERROR_SUCCESS, "C:\\", driveC() + "/x", driveC() + "/y"}, // empty: not set
        {"Users", ERROR_INVALID_NAME, "", "", ""},
        {"\\Users", ERROR_INVALID_NAME, "", "", ""},
        {"C:Users", ERROR_INVALID_NAME, "", "", ""},
        {"C:\\a|b", ERROR_INVALID_NAME, "", "", ""},
    };
    InHostFolder(root(), [&] {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.setting);
            g_currentFolderSetting = row.setting;
            std::string current = "unchanged";
            std::string relative = "unchanged";
            std::string rooted = "unchanged";
            EXPECT_EQ(machine::GetCurrentFolder(current), row.expected);
            EXPECT_EQ(machine::ResolvePath("x", relative), row.expected);
            EXPECT_EQ(machine::ResolvePath("\\y", rooted), row.expected);
            const bool ok = row.expected == ERROR_SUCCESS;
            EXPECT_EQ(current, ok ? row.current : "unchanged");
            EXPECT_EQ(relative, ok ? row.relativeHost : "unchanged");
            EXPECT_EQ(rooted, ok ? row.rootedHost : "unchanged");
            // Absolute paths do not depend on it.
            std::string absolute;
            EXPECT_EQ(machine::ResolvePath("C:\\Windows", absolute), ERROR_SUCCESS);
            EXPECT_EQ(absolute, driveC() + "/Windows");
        }
    });
    g_currentFolderSetting = nullptr;
}

} // namespace
