// A registry database that cannot be opened as it should: damaged, unwritable, or on a full
// disk. Never a crash, never an empty registry in its place, and reading where writing is not
// allowed.
#include "machine/machine.h"
#include "machine/registry.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace machine;

namespace {

// Tests how the registry behaves when the database at root()/registry.db is damaged, cannot be
// written, or cannot get its journal or shared-index file. Each fixture builds a sound registry,
// closes it and keeps its bytes in `original`. Each case then writes a damaged or restricted
// version, drives Registry::Open, the Reg* calls or the command-line tools, and checks the file's
// bytes afterwards. Open failures are injected by routing the open syscall through
// RefuseWritableOpen, which reads g_openError and g_openSuffix, so both must be set before the
// override is installed.
constexpr const char* kKey = "Software\\Damage";

// SetUp closes the registry at the end, so every test starts with none open and everything it
// needs is in the file on disk.
class RegistryDamageTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        HKEY key = nullptr;
        // Going through the implicit current registry creates the database file that the tests
        // later damage.
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS, &key), 0u);
        // Enough values for the database to span many pages.
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(RegSetString(key, "v" + std::to_string(i), std::string(200, 'x')), 0u);
        }
        // The only DWORD, read back later as proof that a sound file opened with its data.
        ASSERT_EQ(RegSetDword(key, "kept", 7), 0u);
        // Written last, so the file ends in its pages, which opening does not read.
        const std::vector<uint8_t> big(64 * 1024, 0x5A);
        ASSERT_EQ(RegSetValueEx(key, "big", REG_BINARY, big.data(), 64 * 1024), 0u);
        RegCloseKey(key);
        // Taken before closing, because Registry::Open needs it to reopen the same database.
        identity = CurrentRegistry()->Identity();
        // After this, Reg* calls reopen from the file, so they see whatever a test writes there.
        ASSERT_EQ(CloseCurrentRegistry(), 0u);
        file = root() + "/registry.db";
        original = ReadHostFile(file);
        // Over two pages, so that "last page cut off" leaves more than "cut to its first page"
        // does and the two cases differ.
        ASSERT_GT(original.size(), 8192u);
    }

    void TearDown() override {
        // The result is ignored, because a test may end with no registry open or after a failed
        // open.
        CloseCurrentRegistry();
        FreshMachineTest::TearDown();
    }

    // Passed unchanged to Registry::Open; one test copies it with another userSid.
    RegistryIdentity identity;
    std::string file;
    // The sound bytes; they are written back before cases and compared against after them.
    std::string original;
};

// A sound SQLite database that is not a registry.
std::string ForeignDatabase() {
    // The pid in the name keeps parallel test processes apart; the file is read into memory and
    // unlinked, so only its bytes are used.
    const std::string path = std::filesystem::temp_directory_path() /
                             ("crv-foreign-" + std::to_string(getpid()) + ".db");
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE files(name TEXT); INSERT INTO files VALUES('a');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path.c_str());
    return bytes;
}

// One kind of damage: a label for SCOPED_TRACE and a function that builds the damaged content from
// the sound bytes.
struct Damage {
    const char* what;
    // The file's content made from the sound one.
    std::string (*make)(const std::string& sound);
};

// The 10- and 99-byte cuts leave less than SQLite's 100-byte header; the others keep a valid
// header but lose pages, or replace the content outright.
const Damage kDamages[] = {
    {"cut to 10 bytes", [](const std::string& s) { return s.substr(0, 10); }},
    {"cut to 99 bytes", [](const std::string& s) { return s.substr(0, 99); }},
    {"cut to its first page", [](const std::string& s) { return s.substr(0, 4096); }},
    {"cut to half", [](const std::string& s) { return s.substr(0, s.size() / 2); }},
    {"last page cut off", [](const std::string& s) { return s.substr(0, s.size() - 4096); }},
    {"overwritten with junk",
     [](const std::string& s) {
         std::string junk(s.size(), '\0');
         for (size_t i = 0; i < junk.size(); ++i)
             junk[i] = static_cast<char>((i * 7919 + 13) % 251);
         return junk;
     }},
    {"header overwritten",
     [](const std::string& s) { return std::string(100, 'J') + s.substr(100); }},
    {"a text file", [](const std::string&) { return std::string("[settings]\nkey=value\n"); }},
    {"another program's database", [](const std::string&) { return ForeignDatabase(); }},
};

// Each damage is checked twice: once through Registry::Open directly, and once through the
// implicit current registry that the Reg* calls use.
TEST_F(RegistryDamageTest, DamagedDatabaseFailsToOpenAndIsKept) {
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.what);
        const std::string damaged = damage.make(original);
        WriteHostFile(file, damaged);

        std::unique_ptr<Registry> opened;
        std::string problem;
        // The error code alone is not enough; the out-pointer must stay null and a problem text
        // must be given.
        EXPECT_EQ(Registry::Open(root(), identity, &opened, &problem), ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(opened, nullptr);
        EXPECT_FALSE(problem.empty());

        uint32_t error = 0;
        // Stderr is captured across both CurrentRegistry and RegOpenKeyEx, so the count of
        // messages covers both calls.
        testing::internal::CaptureStderr();
        EXPECT_EQ(CurrentRegistry(&error), nullptr);
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKey, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, ERROR_REGISTRY_CORRUPT);
        // Said once, naming the file.
        EXPECT_NE(said.find(file + " cannot be opened"), std::string::npos) << said;
        // Searches for the path again after its first occurrence; npos means the second call
        // printed nothing more.
        EXPECT_EQ(said.find(file, said.find(file) + 1), std::string::npos) << said;

        // EXPECT_TRUE with == reports only the message, where EXPECT_EQ would print both file
        // contents.
        EXPECT_TRUE(ReadHostFile(file) == damaged) << "the damaged file was changed";

        // The sound file opens again (and a later failure is said again).
        WriteHostFile(file, original);
        uint32_t value = 0;
        // Opening succeeds once the sound bytes are back, so the earlier failure was not
        // remembered.
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKey, KEY_READ, &key), 0u);
        EXPECT_EQ(RegGetDword(key, "kept", &value), 0u);
        EXPECT_EQ(value, 7u);
        RegCloseKey(key);
        // Closing makes the next damage go through a fresh open, which must report its failure
        // again.
        ASSERT_EQ(CloseCurrentRegistry(), 0u);
    }
}

// Fails every open of the named file that would write to it, as a file the process may only
// read or a read-only file system does.
int g_openError = 0;
// Set by each row before the override is installed; RefuseWritableOpen dereferences it.
const char* g_openSuffix = nullptr;

// Only paths ending in g_openSuffix are refused, and only when opened for writing or creation.
// With "/registry.db", O_RDWR on ".../registry.db" fails but ".../registry.db-wal" passes, because
// the match is anchored at the end.
int RefuseWritableOpen(const char* path, int flags, mode_t mode) {
    const size_t length = std::strlen(path);
    const size_t suffix = std::strlen(g_openSuffix);
    // The length check keeps the pointer arithmetic inside the string for paths shorter than the
    // suffix.
    const bool named = length >= suffix && std::strcmp(path + length - suffix, g_openSuffix) == 0;
    // O_RDONLY with O_CREAT is still refused, because it could create the file.
    if (named && ((flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) != 0)) {
        errno = g_openError;
        return -1;
    }
    // Everything else reaches the real open with its arguments unchanged.
    return RealSyscalls().open(path, flags, mode);
}

// Only registry.db refuses writes, so its journal and index can still be made and the database
// still opens, read-only.
TEST_F(RegistryDamageTest, UnwritableDatabaseIsReadAndRefusesChanges) {
    struct Row {
        const char* what;
        int error;
        const char* suffix; // which files refuse to be written
    } rows[] = {
        {"database not writable", EACCES, "/registry.db"},
        {"database on a read-only file system", EROFS, "/registry.db"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_openError = row.error;
        g_openSuffix = row.suffix;
        {
            // The override lasts to the closing brace, so the file comparison after it uses the
            // real open.
            SyscallOverride<decltype(Syscalls::open)> refuse(&Syscalls::open, &RefuseWritableOpen);
            std::unique_ptr<Registry> registry;
            ASSERT_EQ(Registry::Open(root(), identity, &registry), 0u);
            HKEY key = nullptr;
            ASSERT_EQ(registry->OpenKey(HKEY_LOCAL_MACHINE, kKey, KEY_READ, &key), 0u);
            std::vector<uint8_t> data;
            uint32_t type = 0;
            ASSERT_EQ(registry->GetValue(key, "kept", &type, &data), 0u);
            // DWORD 7 is stored as four little-endian bytes.
            EXPECT_EQ(data, (std::vector<uint8_t>{7, 0, 0, 0}));
            std::vector<RegValueEntry> values;
            ASSERT_EQ(registry->ListValues(key, &values), 0u);
            // 300 "v" values plus "kept" and "big".
            EXPECT_EQ(values.size(), 302u);
            registry->CloseKey(key);

            // A handle asking for write rights is granted; the change itself is refused.
            ASSERT_EQ(registry->OpenKey(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS, &key), 0u);
            const uint8_t one[4] = {1, 0, 0, 0};
            EXPECT_EQ(registry->SetValue(key, "kept", REG_DWORD, one, 4), ERROR_ACCESS_DENIED);
            EXPECT_EQ(registry->DeleteValue(key, "v1"), ERROR_ACCESS_DENIED);
            HKEY made = nullptr;
            EXPECT_EQ(registry->CreateKey(key, "New", KEY_ALL_ACCESS, &made), ERROR_ACCESS_DENIED);
            // A change wrapped in a transaction is refused the same way as a direct one.
            EXPECT_EQ(registry->Transaction([&] { return registry->DeleteValue(key, "v2"); }),
                      ERROR_ACCESS_DENIED);
            registry->CloseKey(key);
            // Closing a read-only registry is not an error.
            EXPECT_EQ(registry->Close(), 0u);

            // A user whose branch is not laid out yet cannot have it made.
            RegistryIdentity newcomer = identity;
            // This SID was never used when the fixture was built, so its branch would have to be
            // written.
            newcomer.userSid = "S-1-5-21-1-2-3-1099";
            std::string problem;
            // The same pointer is reused after Close, so it is free for this second open.
            EXPECT_EQ(Registry::Open(root(), newcomer, &registry, &problem), ERROR_ACCESS_DENIED);
            EXPECT_NE(problem.find("user's branch"), std::string::npos) << problem;
        }
        EXPECT_TRUE(ReadHostFile(file) == original) << "the file was changed";
    }
}

// A journal or shared index that cannot be created gives SQLite's cannot-open error; a failed
// write while the index grows gives a registry I/O error.
TEST_F(RegistryDamageTest, FullDiskOrUnmakeableJournalFailsCleanly) {
    struct Row {
        const char* what;
        int error;
        const char* suffix; // the file that cannot be made or grown
        uint32_t expected;
    } rows[] = {
        {"journal cannot be made", ENOSPC, "/registry.db-wal", ERROR_CANTOPEN},
        {"shared index cannot be made", ENOSPC, "/registry.db-shm", ERROR_CANTOPEN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_openError = row.error;
        g_openSuffix = row.suffix;
        {
            SyscallOverride<decltype(Syscalls::open)> refuse(&Syscalls::open, &RefuseWritableOpen);
            std::unique_ptr<Registry> registry;
            std::string problem;
            EXPECT_EQ(Registry::Open(root(), identity, &registry, &problem), row.expected);
            EXPECT_EQ(registry, nullptr);
            // SQLite's word reaches people (the host's is that of its last try, to read).
            EXPECT_EQ(problem.rfind("unable to open database file", 0), 0u) << problem;
        }
        EXPECT_TRUE(ReadHostFile(file) == original) << "the file was changed";
    }
    {
        // No room to grow the shared index.
        ScopedFault<&Syscalls::pwrite> full(ENOSPC);
        std::unique_ptr<Registry> registry;
        EXPECT_EQ(Registry::Open(root(), identity, &registry), ERROR_REGISTRY_IO_FAILED);
        EXPECT_EQ(registry, nullptr);
        // A count above zero shows the open really reached a failing pwrite, so the error came
        // from that fault.
        EXPECT_GT(full.Failed(), 0);
    }
    EXPECT_TRUE(ReadHostFile(file) == original) << "the file was changed";
}

// The tools that read the registry, on a machine with two brands whose registry is then made
// unusable in one way or another.
class RegistryDamageToolsTest : public FreshMachineTest {
protected:
    static constexpr const char* kAlpha = "C:\\Program Files\\Alpha Backup";
    static constexpr const char* kBeta = "C:\\Program Files\\Beta Backup";

    // Two brands are installed so that the convert tool has an old folder and a new one; the
    // account values go only under Alpha's key.
    void SetUp() override {
        FreshMachineTest::SetUp();
        Install(kAlpha, Brand("Alpha"));
        Install(kBeta, Brand("Beta"));
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE,
                                 "Software\\Alpha Soft\\Alpha Backup\\Settings\\Account",
                                 KEY_ALL_ACCESS, &key),
                  0u);
        ASSERT_EQ(RegSetString(key, "ClientID", "PC.alice.b1.00000001"), 0u);
        ASSERT_EQ(RegSetString(key, "Username", "alice"), 0u);
        RegCloseKey(key);
        ASSERT_EQ(CloseCurrentRegistry(), 0u);
        file = root() + "/registry.db";
        original = ReadHostFile(file);
    }

    // For "Alpha", gen-company-name "Alpha Soft" and gen-reg-subkey "Alpha Backup" are the same
    // strings as the registry path that SetUp writes and the tools query.
    static std::string Brand(const std::string& name) {
        std::string text;
        for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                 {"gen-product-name", name + " Backup"},
                 {"ui-product-short-name", name + " Backup"},
                 {"gen-company-name", name + " Soft"},
                 {"gen-reg-subkey", name + " Backup"},
                 {"gen-internal-brand-name", name},
                 {"file-exe-backup-client", name + "Client.exe"},
                 {"file-exe-backup-worker", name + "Worker"},
                 {"file-exe-supervisor-service", name + "Supervisor"},
                 {"file-ipc-pipe-base-name", name + "IPC"},
                 {"file-cache-dir-name", name + "Cache"},
                 {"file-scheduled-task-name", name + " Backup"},
                 {"ui-supervisor-service-name", name + "Supervisor"},
             })
            text += key + "=" + value + "\n";
        return text;
    }

    void Install(const std::string& folder, const std::string& text) {
        // The same brand.txt is overwritten for each install.
        const std::string input = root() + "/brand.txt";
        WriteHostFile(input, text);
        const ToolResult r = RunTool("crv-brand", {"install", "--folder", folder, "--from", input});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    std::string file;
    std::string original;
};

// Runs a tool as an ordinary host user, for whom permissions hold (root passes them all).
ToolResult RunToolAsNobody(const std::string& name, const std::vector<std::string>& args) {
    ToolResult result;
    int fds[2];
    // O_CLOEXEC keeps the pipe from leaking into the tool; dup2 gives the copies on 1 and 2 no
    // close-on-exec flag.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    std::string path = ToolPath(name);
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into `all`, which must outlive execv.
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    // The child drops supplementary groups first, then the gid, then the uid, because once the uid
    // is 65534 it can no longer change the other two.
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(126);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // The parent closes its write end, so read returns 0 once the child and its copies exit.
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    // Reading retries on EINTR and ends at EOF or another error.
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            result.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // -1 stands for any end other than a normal exit; the test asserts against it.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (WIFSIGNALED(status))
        result.output += "\n[killed by signal " + std::to_string(WTERMSIG(status)) + "]";
    return result;
}

// Hands the machine to the ordinary user, leaving registry.db readable but not writable.
void MakeUnwritableForNobody(const std::string& machineRoot, const std::string& db) {
    namespace fs = std::filesystem;
    // The root directory and each entry under it go to 65534; lchown changes links themselves, not
    // their targets.
    ASSERT_EQ(chown(machineRoot.c_str(), 65534, 65534), 0);
    for (const auto& entry : fs::recursive_directory_iterator(machineRoot))
        ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    // The owner can read but not write, while the directory stays writable, so the journal and
    // index can still be made.
    ASSERT_EQ(chmod(db.c_str(), 0400), 0);
    // The way there must be open to the user.
    for (fs::path up = fs::path(machineRoot).parent_path(); up != up.root_path();
         up = up.parent_path()) {
        struct stat st {};
        ASSERT_EQ(stat(up.c_str(), &st), 0);
        ASSERT_TRUE((st.st_mode & S_IXOTH) != 0) << up << " is closed to other users";
    }
}

// Every damage case runs against every tool. Refused cases must end with a nonzero exit and name
// the file. The unwritable case must read normally, and runs as uid 65534 when the tests run as
// root, because root passes permission checks.
TEST_F(RegistryDamageToolsTest, ToolsSayWhatIsWrongAndNeverCrash) {
    const bool asRoot = geteuid() == 0;
    struct Tool {
        const char* what;
        const char* name;
        std::vector<std::string> args;
        // Empty for convert --check, where find("") returns 0, so only the exit code is checked.
        const char* readOutput; // what a successful read shows
    };
    const std::string exportFile = root() + "/alpha.reg";
    const Tool tools[] = {
        {"reg query",
         "crv-machine",
         {"reg", "query", "HKLM\\Software\\Alpha Soft\\Alpha Backup\\Settings\\Account"},
         "PC.alice.b1.00000001"},
        {"reg export",
         "crv-machine",
         {"reg", "export", "HKLM\\Software\\Alpha Soft", exportFile, "/y"},
         "completed successfully"},
        {"settings show", "crv-settings", {"show", "--brand", kAlpha}, "Account\\Username = alice"},
        {"convert --check", "crv-convert", {"--old", kAlpha, "--new", kBeta, "--check"}, ""},
    };
    enum class Expect { kRefused, kReads };
    struct Case {
        const char* what;
        Expect expect;
        void (*make)(const std::string& machineRoot, const std::string& db,
                     const std::string& sound);
    };
    const Case cases[] = {
        {"cut short", Expect::kRefused,
         [](const std::string&, const std::string& db, const std::string& sound) {
             WriteHostFile(db, sound.substr(0, sound.size() / 2));
         }},
        {"overwritten with junk", Expect::kRefused,
         [](const std::string&, const std::string& db, const std::string& sound) {
             WriteHostFile(db, std::string(sound.size(), 'J'));
         }},
        {"journal cannot be made", Expect::kRefused,
         [](const std::string&, const std::string& db, const std::string&) {
             // A directory at the journal's path makes creating the journal fail.
             ASSERT_EQ(mkdir((db + "-wal").c_str(), 0700), 0);
         }},
        {"not writable for the user", Expect::kReads,
         [](const std::string& machineRoot, const std::string& db, const std::string&) {
             // A non-root user is already subject to permissions, so chmod alone is enough.
             if (geteuid() == 0)
                 MakeUnwritableForNobody(machineRoot, db);
             else
                 ASSERT_EQ(chmod(db.c_str(), 0400), 0);
         }},
    };
    for (const Case& c : cases) {
        for (const Tool& tool : tools) {
            SCOPED_TRACE(std::string(c.what) + " / " + tool.what);
            // Each pair starts from the sound file, because the previous pair left it damaged.
            WriteHostFile(file, original);
            c.make(root(), file, original);
            // Compared against the bytes after damage, not `original`, because the damage itself
            // changed them.
            const std::string before = ReadHostFile(file);
            // Only true when running as root in the reading case, which is when ownership was
            // handed over.
            const bool nobody = asRoot && c.expect == Expect::kReads;
            const ToolResult r =
                nobody ? RunToolAsNobody(tool.name, tool.args) : RunTool(tool.name, tool.args);
            ASSERT_NE(r.exitCode, -1) << r.output;
            if (c.expect == Expect::kRefused) {
                EXPECT_NE(r.exitCode, 0) << r.output;
                EXPECT_NE(r.output.find(file), std::string::npos) << r.output;
            } else {
                EXPECT_EQ(r.exitCode, 0) << r.output;
                EXPECT_NE(r.output.find(tool.readOutput), std::string::npos) << r.output;
            }
            EXPECT_TRUE(ReadHostFile(file) == before) << "registry.db was changed";
            // Back to a sound machine of root's.
            std::error_code ec;
            // remove_all, because the journal path may be the directory made by the "journal
            // cannot be made" case.
            std::filesystem::remove_all(file + "-wal", ec);
            std::filesystem::remove(file + "-shm", ec);
            // Ownership goes back to root, so the next pair can rewrite the file and the tree.
            if (nobody) {
                ASSERT_EQ(chown(root().c_str(), 0, 0), 0);
                for (const auto& e : std::filesystem::recursive_directory_iterator(root()))
                    ASSERT_EQ(lchown(e.path().c_str(), 0, 0), 0);
            }
            // Undoes the 0400 of the unwritable case, so WriteHostFile can write the file on the
            // next pair.
            ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        }
    }
}

} // namespace
