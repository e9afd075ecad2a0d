/*
 * Exercises the host-file layer: WriteHostFileAtomic, ReadHostFile with a size limit, and
 * SyncHostFile, each judged by its result code and by what is left in the host folder. Syscalls
 * are swapped for the length of a scope. SyscallOverride routes getrandom, open, fstat or fsync to
 * a recording or scripted function, and ScopedFault makes a syscall fail with a chosen errno. The
 * scripted functions and the tests share the globals g_repeats, g_created, g_opened and g_synced,
 * so a test resets them before the call it inspects.
 */
#include "machine/files.h"
#include "machine/hostfs.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"

#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using machine::Syscalls;

// Fixture whose Dir() is the host folder behind the machine's C:\ProgramData, the folder every
// test here writes into.
class HostFsTest : public FreshMachineTest {
protected:
    std::string Dir() const { return driveC() + "/ProgramData"; }

    // The entries of a host folder, for checking that nothing was left behind.
    static std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        // directory_iterator skips . and .., and the sort removes any dependence on the order the
        // file system returns, so two snapshots compare equal exactly when the same names are
        // present.
        for (const auto& e : fs::directory_iterator(folder)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Random draws: the first `g_repeats` give the same bytes, as if each name had been guessed.
int g_repeats = 0;
ssize_t GuessedBytes(void* buf, size_t count) {
    // The count goes down once per call, so g_repeats counts whole draws rather than bytes; once
    // it reaches 0 the real getrandom answers.
    if (g_repeats > 0) {
        --g_repeats;
        std::memset(buf, 0xAB, count);
        return static_cast<ssize_t>(count);
    }
    return machine::RealSyscalls().getrandom(buf, count);
}

// The files created by the layer, in order.
std::vector<std::string> g_created;
int RecordCreate(const char* path, int flags, mode_t mode) {
    // Only opens that may create are recorded, and the path is pushed before the real open runs,
    // so an attempt refused because the name is taken is still counted.
    if ((flags & O_CREAT) != 0) {
        g_created.push_back(path);
    }
    return machine::RealSyscalls().open(path, flags, mode);
}

TEST_F(HostFsTest, AtomicWriteNeverFollowsALinkPlantedBesideTheTarget) {
    const std::string target = Dir() + "/export.reg";
    const std::string victim = root() + "/victim.txt";
    WriteHostFile(victim, "precious");
    // The names an attacker could predict: the old fixed pattern, for every process id nearby.
    const pid_t pid = getpid();
    // Five links, for the ids from two below to two above this process, each at a target.tmp-<pid>
    // name, so a temporary built that way would land on one of them.
    for (pid_t p = pid - 2; p <= pid + 2; ++p) {
        ASSERT_EQ(symlink(victim.c_str(), (target + ".tmp-" + std::to_string(p)).c_str()), 0);
    }
    ASSERT_EQ(machine::WriteHostFileAtomic(target, "new content"), ERROR_SUCCESS);
    EXPECT_EQ(ReadHostFile(victim), "precious");
    struct stat st {};
    // lstat, not stat, so a link left at the target path would show up as a link rather than as
    // the file it points to.
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the target must be a file of its own, not a link";
    EXPECT_EQ(ReadHostFile(target), "new content");
}

TEST_F(HostFsTest, AtomicWriteDrawsAnotherNameWhenOneIsTaken) {
    const std::string target = Dir() + "/tasks.job";
    const std::string victim = root() + "/victim.txt";
    WriteHostFile(victim, "precious");
    machine::SyscallOverride<ssize_t (*)(void*, size_t)> guessed(&Syscalls::getrandom,
                                                                 &GuessedBytes);
    machine::SyscallOverride<int (*)(const char*, int, mode_t)> record(&Syscalls::open,
                                                                       &RecordCreate);
    // Learn the name the guessed bytes give, then plant a link there.
    g_repeats = 1;
    // One repeat makes the first draw fixed; exactly one creation shows the write finished on that
    // draw, and its path is the name the fixed bytes produce.
    g_created.clear();
    ASSERT_EQ(machine::WriteHostFileAtomic(target, "first"), ERROR_SUCCESS);
    ASSERT_EQ(g_created.size(), 1u);
    const std::string guessedName = g_created[0];
    // The temporary's parent is the target's own folder, so the final rename stays within one
    // directory.
    EXPECT_EQ(machine::HostParent(guessedName), Dir()) << "made beside the target";
    ASSERT_EQ(symlink(victim.c_str(), guessedName.c_str()), 0);

    // The guessed name is taken: another is drawn.
    g_repeats = 1;
    g_created.clear();
    // With a link on that name, two creations are recorded: the fixed name is tried first and
    // refused, then a real random draw gives a fresh name and the write completes without touching
    // the victim.
    ASSERT_EQ(machine::WriteHostFileAtomic(target, "second"), ERROR_SUCCESS);
    ASSERT_EQ(g_created.size(), 2u);
    EXPECT_EQ(g_created[0], guessedName);
    EXPECT_NE(g_created[1], guessedName);
    EXPECT_EQ(ReadHostFile(target), "second");

    // Every draw gives the taken name: a bounded number of tries, then 82.
    g_repeats = 1000;
    g_created.clear();
    // With a thousand repeats every draw collides; the write gives up with ERROR_CANNOT_MAKE after
    // more than one and fewer than a hundred attempts, and the old target content survives.
    EXPECT_EQ(machine::WriteHostFileAtomic(target, "third"), ERROR_CANNOT_MAKE);
    EXPECT_GT(g_created.size(), 1u);
    EXPECT_LT(g_created.size(), 100u);
    // Reset so leftover repeats cannot reach later draws in this process.
    g_repeats = 0;
    EXPECT_EQ(ReadHostFile(victim), "precious");
    EXPECT_EQ(ReadHostFile(target), "second");
}

TEST_F(HostFsTest, AtomicWriteFailuresLeaveTheOldFileAndNoTemporary) {
    const std::string target = Dir() + "/passwords";
    WriteHostFile(target, "old");
    const std::vector<std::string> before = Names(Dir());
    {
        // write fails with ENOSPC until the brace closes, and the layer reports that as
        // ERROR_DISK_FULL.
        machine::ScopedFault<&Syscalls::write> full(ENOSPC);
        EXPECT_EQ(machine::WriteHostFileAtomic(target, "new"), ERROR_DISK_FULL);
    }
    {
        // Without random bytes no temporary name can be drawn; only failure is required here, not
        // a particular code.
        machine::ScopedFault<&Syscalls::getrandom> noRandom(EIO);
        EXPECT_NE(machine::WriteHostFileAtomic(target, "new"), ERROR_SUCCESS);
    }
    EXPECT_EQ(ReadHostFile(target), "old");
    // The listing matches the one taken before both attempts, so neither failure left a temporary
    // behind.
    EXPECT_EQ(Names(Dir()), before);
}

TEST_F(HostFsTest, AtomicWriteOntoAHeldFileFailsWithSharingViolation) {
    const std::string target = Dir() + "/app-resources.dat";
    WriteHostFile(target, "in use");
    const std::vector<std::string> before = Names(Dir());
    machine::HeldFile held;
    ASSERT_EQ(held.Hold("C:\\ProgramData\\app-resources.dat"), ERROR_SUCCESS);
    // While the file is held the replace is refused, the content stays and no temporary remains;
    // after Release the same call succeeds.
    EXPECT_EQ(machine::WriteHostFileAtomic(target, "replaced"), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadHostFile(target), "in use");
    EXPECT_EQ(Names(Dir()), before);
    held.Release();
    EXPECT_EQ(machine::WriteHostFileAtomic(target, "replaced"), ERROR_SUCCESS);
    EXPECT_EQ(ReadHostFile(target), "replaced");
}

TEST_F(HostFsTest, ReadIsBoundedAndTakesOnlyRegularFiles) {
    const std::string file = Dir() + "/data.bin";
    WriteHostFile(file, std::string(100, 'x'));
    ASSERT_EQ(mkfifo((Dir() + "/pipe").c_str(), 0600), 0);
    struct Row {
        std::string path;
        size_t limit;
        uint32_t expected;
    };
    // The limit is the largest size accepted: the 100-byte file passes with limit 100 but not 99,
    // and limit 0 refuses it. A directory, a FIFO and a character device are refused by kind, and
    // a missing leaf and a missing parent give different codes.
    const Row rows[] = {
        {file, 100, ERROR_SUCCESS},
        {file, 99, ERROR_FILE_TOO_LARGE},
        {file, 0, ERROR_FILE_TOO_LARGE},
        {Dir(), 1000, ERROR_ACCESS_DENIED},
        {Dir() + "/pipe", 1000, ERROR_NOT_SUPPORTED}, // never waits for a writer
        {"/dev/zero", 1000, ERROR_NOT_SUPPORTED},     // endless without a limit
        {Dir() + "/missing", 1000, ERROR_FILE_NOT_FOUND},
        {Dir() + "/missing/x", 1000, ERROR_PATH_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + " limit " + std::to_string(row.limit));
        // The sentinel shows that out is written only on success and left as it was on every
        // refusal.
        std::string out = "unchanged";
        EXPECT_EQ(machine::ReadHostFile(row.path, out, row.limit), row.expected);
        EXPECT_EQ(out, row.expected == ERROR_SUCCESS ? std::string(100, 'x') : "unchanged");
    }
    // A file that reports no size (as /proc files do) is still cut off at the limit.
    machine::SyscallOverride<int (*)(int, struct stat*)> noSize(
        &Syscalls::fstat, +[](int fd, struct stat* out) {
            // The real fstat runs first, then st_size is forced to 0, so the read cannot rely on
            // the reported size and has to count bytes as it reads.
            const int rc = machine::RealSyscalls().fstat(fd, out);
            out->st_size = 0;
            return rc;
        });
    std::string out;
    // Even with size 0 reported, the 100-byte file exceeds a limit of 99 and fits one of 100.
    EXPECT_EQ(machine::ReadHostFile(file, out, 99), ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(machine::ReadHostFile(file, out, 100), ERROR_SUCCESS);
    EXPECT_EQ(out.size(), 100u);
}

} // namespace

namespace {

// A process id that is certainly gone: a child that has ended and been waited for.
pid_t EndedProcess() {
    // The child exits at once and waitpid reaps it, so the returned id names no running process
    // unless the system reuses it.
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

TEST_F(HostFsTest, AWriteClearsWhatKilledWritersLeftInItsFolder) {
    // Leftovers are named .crv-write-<pid>-<16 hex digits>; this one names the reaped child, the
    // next names pid 1, and the third carries no pid at all.
    const std::string gone = ".crv-write-" + std::to_string(EndedProcess()) + "-0123456789abcdef";
    const std::string alive = ".crv-write-1-0123456789abcdef"; // init is never gone
    const std::string other = ".crv-write-old-form";           // no writer named: kept
    for (const std::string& name : {gone, alive, other}) {
        WriteHostFile(Dir() + "/" + name, "half written");
    }
    // This write into the same folder triggers the sweep; afterwards only the file of the ended
    // writer is gone.
    ASSERT_EQ(machine::WriteHostFileAtomic(Dir() + "/settings.ini", "whole"), 0u);
    const std::vector<std::string> names = Names(Dir());
    EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << "left by a killed writer";
    EXPECT_EQ(std::count(names.begin(), names.end(), alive), 1) << "a writer still at work";
    EXPECT_EQ(std::count(names.begin(), names.end(), other), 1);
    EXPECT_EQ(ReadHostFile(Dir() + "/settings.ini"), "whole");
}

} // namespace

namespace {

// The paths the layer synced, in order.
std::vector<std::string> g_synced;
// Maps each descriptor the overridden open returned to its path, so RecordSync can name what was
// synced; a reused descriptor number overwrites its entry.
std::map<int, std::string> g_opened;
int RecordOpen(const char* path, int flags, mode_t mode) {
    const int fd = machine::RealSyscalls().open(path, flags, mode);
    if (fd >= 0) {
        g_opened[fd] = path;
    }
    return fd;
}
int RecordSync(int fd) {
    // operator[] on a descriptor not opened through the override inserts and records an empty
    // path, which makes the sequence comparison fail.
    g_synced.push_back(g_opened[fd]);
    return machine::RealSyscalls().fsync(fd);
}

TEST_F(HostFsTest, SyncHostFileSyncsTheFileThenItsFolderAndNeverALink) {
    const std::string file = Dir() + "/record.rec";
    WriteHostFile(file, "record");
    const std::string link = Dir() + "/link.rec";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // Each row gives the result and the exact paths fsynced in order: a regular file is synced and
    // then its folder, while a link or a missing path is refused before any fsync.
    struct Row {
        const char* name;
        std::string path;
        uint32_t result;
        std::vector<std::string> synced;
    } rows[] = {
        {"a file", file, ERROR_SUCCESS, {file, Dir()}},
        {"a link", link, ERROR_CANT_RESOLVE_FILENAME, {}},
        {"missing", Dir() + "/none.rec", ERROR_FILE_NOT_FOUND, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_synced.clear();
        g_opened.clear();
        // The overrides live inside the loop, so each row starts with empty records and the real
        // calls return when the iteration ends.
        machine::SyscallOverride<int (*)(const char*, int, mode_t)> open(&Syscalls::open,
                                                                         &RecordOpen);
        machine::SyscallOverride<int (*)(int)> sync(&Syscalls::fsync, &RecordSync);
        EXPECT_EQ(machine::SyncHostFile(row.path), row.result);
        EXPECT_EQ(g_synced, row.synced);
    }
    machine::ScopedFault<&Syscalls::fsync> failing(EIO, 0);
    // A failing fsync surfaces as ERROR_IO_DEVICE.
    EXPECT_EQ(machine::SyncHostFile(file), ERROR_IO_DEVICE);
}

} // namespace
