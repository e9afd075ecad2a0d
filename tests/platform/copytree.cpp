// File and tree copies: progress, the runtime-library fallback, merging into an existing
// target, vanished and held entries, links, and failures that must lose nothing.
#include "platform/WbxFileSystem.h"

#include "machine/files.h"
#include "machine/machine.h"
#include "machine/syscalls.h"
#include "machine/system.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include "support/deep_chain.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using machine::Syscalls;

namespace {

// Sizes built from kMiB straddle chunk edges on purpose: 3 * kMiB + 12345 gives the copy function
// three full 1 MiB chunks and one short one, so each test can tell one progress call per chunk
// from one per file.
constexpr uint64_t kMiB = 1024 * 1024;

// The two copy paths that UseMode switches between; the tests that loop over both expect the same
// outcome from each, apart from rows that give a separate code per mode.
enum class Mode { kCopyFunction, kRuntimeLibrary };

// A label for SCOPED_TRACE, so that a failed expectation inside a loop over both modes says which
// path produced it.
const char* Name(Mode mode) {
    return mode == Mode::kCopyFunction ? "CopyFileExW" : "runtime library";
}

// The three callback arguments in the order they arrive. done is the running count across the
// whole operation, including any starting value the caller passed in. fileDone counts only the
// current file. The defaulted == lets a whole vector of calls be compared at once.
struct ProgressCall {
    uint64_t done;
    uint64_t total;
    uint64_t fileDone;
    bool operator==(const ProgressCall&) const = default;
};

// Records every progress call; answers false from call number `cancelAt` on (1-based, 0 never)
// and runs `onCall` first when set.
struct Recorder {
    std::vector<ProgressCall> calls;
    size_t cancelAt = 0;
    std::function<void(const ProgressCall&)> onCall;

    // Static so its address fits the plain callback type; the Recorder travels as the context
    // pointer. With cancelAt = 2 the first call leaves size 1 < 2 and answers true, and the second
    // leaves size 2 and answers false.
    static bool Progress(uint64_t done, uint64_t total, uint64_t fileDone, void* context) {
        auto& self = *static_cast<Recorder*>(context);
        // The call is stored before onCall runs and before the answer, so onCall sees it as
        // calls.back(), and a cancelling call is still counted. That is why tests expect
        // calls.size() to equal cancelAt exactly.
        self.calls.push_back({done, total, fileDone});
        if (self.onCall) {
            self.onCall(self.calls.back());
        }
        return self.cancelAt == 0 || self.calls.size() < self.cancelAt;
    }
};

// A repeatable filler whose bytes vary, so a copy with shifted, repeated or missing chunks cannot
// match the source by accident.
std::string Pattern(size_t size, char seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The modulo binds to i * 7 only, so every byte is seed plus 0..60 and the pattern repeats
        // every 61 bytes. For seed 'a' and i = 9, 63 % 61 = 2 gives 'c'.
        s[i] = static_cast<char>(seed + i * 7 % 61);
    }
    return s;
}

// A fresh machine without drive Z: (no path of these tests reaches the host's root).
class WbxCopyTest : public FreshMachineTest {
protected:
    // The base machine is set up first; both assertions end SetUp, and so the test, if the
    // configuration cannot be changed or saved.
    void SetUp() override {
        FreshMachineTest::SetUp();
        machine::Config config = machine::CurrentConfig();
        ASSERT_EQ(machine::SetConfigValue(config, "drive.Z", ""), ERROR_SUCCESS);
        ASSERT_EQ(machine::SaveConfig(config), ERROR_SUCCESS);
    }

    // The assertions here return only from this helper, not from the calling test, so a failure is
    // reported and the test runs on. The last check confirms that the saved list really makes
    // CopyFileExW available or not, so each loop iteration covers the path it names.
    static void UseMode(Mode mode) {
        machine::Config config = machine::CurrentConfig();
        ASSERT_EQ(machine::SetConfigValue(config, "absent-functions",
                                          mode == Mode::kCopyFunction ? "" : "CopyFileExW"),
                  ERROR_SUCCESS);
        ASSERT_EQ(machine::SaveConfig(config), ERROR_SUCCESS);
        ASSERT_EQ(machine::IsFunctionAvailable("CopyFileExW"), mode == Mode::kCopyFunction);
    }

    // The Unix seconds are converted with zero nanoseconds. The same value goes to both time
    // arguments after the null one, so the source gets a distinct, known write time that a copy
    // stamped with its own moment could not match.
    static void SetTime(const std::string& windowsPath, time_t seconds) {
        const uint64_t when = machine::FileTimeFromUnix(seconds, 0);
        ASSERT_EQ(machine::SetFileTimes(windowsPath, nullptr, &when, &when), ERROR_SUCCESS);
    }
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void; on failure the default-constructed info is returned and the comparison that follows
    // fails as well.
    static uint64_t WriteTime(const std::string& windowsPath) {
        machine::FileInfo info;
        EXPECT_EQ(machine::GetFileInfo(windowsPath, info), ERROR_SUCCESS) << windowsPath;
        return info.lastWriteTime;
    }
    static bool IsReadOnly(const std::string& windowsPath) {
        machine::FileInfo info;
        EXPECT_EQ(machine::GetFileInfo(windowsPath, info), ERROR_SUCCESS) << windowsPath;
        return (info.attributes & FILE_ATTRIBUTE_READONLY) != 0;
    }
    // A file's content as the trees below compare it: short ones as they are, long ones by size
    // and digest, so that a failure prints a line rather than megabytes.
    static std::string Summary(const std::string& content) {
        // For example, "alpha" (5 bytes) is kept as it is, while z.txt's 100 bytes become "<100
        // bytes, digest N>". Equal contents still give equal summaries, so tree maps stay
        // comparable.
        if (content.size() <= 64) {
            return content;
        }
        return "<" + std::to_string(content.size()) + " bytes, digest " +
               std::to_string(std::hash<std::string>{}(content)) + ">";
    }
    // Every entry below a host folder: relative name -> content ("<dir>" for folders).
    static std::map<std::string, std::string> Tree(const std::string& windowsPath) {
        std::map<std::string, std::string> out;
        // Host turns the Windows path into the host path that std::filesystem walks directly,
        // bypassing the code under test.
        const std::string base = Host(windowsPath);
        // With default options the iterator does not enter links to folders, so a link appears
        // once as "<link>" and its target is not listed. is_symlink is tested first because
        // is_directory follows the link.
        for (auto it = fs::recursive_directory_iterator(base);
             it != fs::recursive_directory_iterator(); ++it) {
            // Keys are relative host paths with '/' separators, for example "Sub/Deeper/d.txt",
            // which is why expected maps in the tests use slashes while Windows paths use
            // backslashes.
            const std::string name = fs::relative(it->path(), base).string();
            out[name] = it->is_symlink()     ? "<link>"
                        : it->is_directory() ? "<dir>"
                                             : Summary(ReadHostFile(it->path().string()));
        }
        return out;
    }
    // A source tree: nested folders, an empty folder and a file of several chunks.
    static std::map<std::string, std::string> MakeSourceTree(const std::string& root) {
        // Names use backslashes because they are appended to Windows paths. c.bin, at 2 MiB + 3,
        // takes three chunks with the copy function; e.txt is empty, so it yields a progress call
        // with zero bytes or none at all.
        const std::map<std::string, std::string> files = {
            {"a.txt", "alpha"},
            {"B.txt", Pattern(5000, 'B')},
            {"Sub\\c.bin", Pattern(2 * kMiB + 3, 'c')},
            {"Sub\\Deeper\\d.txt", "delta"},
            {"Sub\\Deeper\\e.txt", ""},
            {"z.txt", Pattern(100, 'z')},
        };
        for (const auto& [name, content] : files) {
            Put(root + "\\" + name, content);
        }
        // The empty folder appears in Tree but not in the returned map, so loops over the map that
        // sum sizes or set times never touch it.
        MakeDir(root + "\\Empty");
        return files;
    }
    // Names in one host folder, to see that no temporary file stayed behind.
    static std::vector<std::string> Names(const std::string& windowsPath) {
        std::vector<std::string> out;
        // directory_iterator throws if the folder does not exist, so a Names check also asserts
        // that the folder was made.
        for (const auto& e : fs::directory_iterator(Host(windowsPath))) {
            out.push_back(e.path().filename().string());
        }
        // Sorted so the comparison does not depend on the order the host lists entries in.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// ---- one file ----

TEST_F(WbxCopyTest, CopyFunctionCopiesInLargeChunksWithProgressAfterEach) {
    // 3 MiB + 12345 bytes: progress comes at 1, 2 and 3 MiB and once more at the full size, four
    // calls in all.
    const std::string data = Pattern(3 * kMiB + 12345, 'a');
    Put("C:\\Src\\big.bin", data);
    SetTime("C:\\Src\\big.bin", 1234567890);
    Recorder recorder;
    // A non-zero start shows that the copy adds to the caller's running count rather than
    // resetting it: the first call reports 1000 + kMiB.
    uint64_t bytesDone = 1000;
    // This refused copy makes no progress call and leaves bytesDone at 1000. The same recorder is
    // reused below, yet the expected list has exactly four entries.
    ASSERT_EQ(WbxCopyFile("C:\\Src\\big.bin", "C:\\Dst\\big.bin", kWbxShareRead, false,
                          &Recorder::Progress, &recorder, &bytesDone),
              ERROR_PATH_NOT_FOUND); // the target folder is not made
    MakeDir("C:\\Dst");
    ASSERT_EQ(WbxCopyFile("C:\\Src\\big.bin", "C:\\Dst\\big.bin", kWbxShareRead, false,
                          &Recorder::Progress, &recorder, &bytesDone),
              ERROR_SUCCESS);
    const uint64_t size = data.size();
    // In each call done is 1000 plus fileDone, and the last call reports the whole size in both,
    // so a caller can tell that the file is complete.
    const std::vector<ProgressCall> expected = {
        {1000 + kMiB, size, kMiB},
        {1000 + 2 * kMiB, size, 2 * kMiB},
        {1000 + 3 * kMiB, size, 3 * kMiB},
        {1000 + size, size, size},
    };
    EXPECT_EQ(recorder.calls, expected);
    EXPECT_EQ(bytesDone, 1000 + size);
    EXPECT_TRUE(Get("C:\\Dst\\big.bin") == data); // no megabytes in a failure
    // The source was given a fixed write time above, so an equal time here can only come from
    // copying it over.
    EXPECT_EQ(WriteTime("C:\\Dst\\big.bin"), WriteTime("C:\\Src\\big.bin"));
}

TEST_F(WbxCopyTest, WithoutTheCopyFunctionTheRuntimeLibraryCopiesIn4096ByteChunks) {
    // From here on the copy runs without CopyFileExW, through the runtime library path.
    UseMode(Mode::kRuntimeLibrary);
    const std::string data = Pattern(10000, 'b');
    Put("C:\\Src\\small.bin", data);
    Put("C:\\Src\\locked.txt", "locked");
    SetTime("C:\\Src\\small.bin", 1500000000);
    ASSERT_EQ(machine::SetFileAttributes("C:\\Src\\locked.txt", FILE_ATTRIBUTE_READONLY),
              ERROR_SUCCESS);
    MakeDir("C:\\Dst");
    Recorder recorder;
    uint64_t bytesDone = 5;
    ASSERT_EQ(WbxCopyFile("C:\\Src\\small.bin", "C:\\Dst\\small.bin", kWbxShareRead, false,
                          &Recorder::Progress, &recorder, &bytesDone),
              ERROR_SUCCESS);
    // 10000 bytes in 4096-byte chunks: 4096, 8192 and a short last chunk of 1808, three calls in
    // all.
    const std::vector<ProgressCall> expected = {
        {5 + 4096, 10000, 4096},
        {5 + 8192, 10000, 8192},
        {5 + 10000, 10000, 10000},
    };
    EXPECT_EQ(recorder.calls, expected);
    EXPECT_EQ(bytesDone, 10005u);
    EXPECT_TRUE(Get("C:\\Dst\\small.bin") == data); // no megabytes in a failure
    EXPECT_EQ(WriteTime("C:\\Dst\\small.bin"), WriteTime("C:\\Src\\small.bin"));
    // Null callback, context and counter are accepted; the read-only attribute still has to reach
    // the target.
    ASSERT_EQ(WbxCopyFile("C:\\Src\\locked.txt", "C:\\Dst\\locked.txt", kWbxShareRead, false,
                          nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_TRUE(IsReadOnly("C:\\Dst\\locked.txt"));
    // Only the two targets are there, so neither copy left a temporary file beside them.
    EXPECT_EQ(Names("C:\\Dst"), (std::vector<std::string>{"locked.txt", "small.bin"}));
}

TEST_F(WbxCopyTest, CopyFileResultsAreTheSameWithBothCopiesSaveTheExistingTarget) {
    // Each iteration removes C:\Dst at its end. C:\Src stays, and Put writes it again for the next
    // mode.
    for (Mode mode : {Mode::kCopyFunction, Mode::kRuntimeLibrary}) {
        SCOPED_TRACE(Name(mode));
        UseMode(mode);
        const std::string data = Pattern(2 * kMiB + 1, 'c');
        Put("C:\\Src\\file.bin", data);
        Put("C:\\Dst\\old.bin", "old");
        Put("C:\\Dst\\held.bin", "held");
        Put("C:\\Dst\\locked.bin", "locked");
        MakeDir("C:\\Dst\\Folder");
        ASSERT_EQ(machine::SetFileAttributes("C:\\Dst\\locked.bin", FILE_ATTRIBUTE_READONLY),
                  ERROR_SUCCESS);
        // held.bin stays held for the whole row loop and is released before the folder is removed,
        // so that removal is not blocked.
        machine::HeldFile held;
        ASSERT_EQ(held.Hold("C:\\Dst\\held.bin"), ERROR_SUCCESS);
        struct Row {
            const char* what;
            const char* source;
            const char* target;
            bool overwrite;
            size_t cancelAt;
            uint32_t expected;
        };
        // Only the "target exists" row differs between paths: the copy function reports the
        // Windows code, while the runtime path passes on the runtime's own error number.
        const uint32_t targetExists =
            mode == Mode::kCopyFunction ? ERROR_FILE_EXISTS : 17; // the runtime's EEXIST
        const Row rows[] = {
            {"target exists", "C:\\Src\\file.bin", "C:\\Dst\\old.bin", false, 0, targetExists},
            {"target held", "C:\\Src\\file.bin", "C:\\Dst\\held.bin", true, 0,
             ERROR_SHARING_VIOLATION},
            {"target read-only", "C:\\Src\\file.bin", "C:\\Dst\\locked.bin", true, 0,
             ERROR_ACCESS_DENIED},
            {"target is a folder", "C:\\Src\\file.bin", "C:\\Dst\\Folder", true, 0,
             ERROR_ACCESS_DENIED},
            {"cancelled", "C:\\Src\\file.bin", "C:\\Dst\\old.bin", true, 1, ERROR_CANCELLED},
            {"source missing", "C:\\Src\\none.bin", "C:\\Dst\\old.bin", true, 0,
             ERROR_FILE_NOT_FOUND},
            {"source folder missing", "C:\\None\\file.bin", "C:\\Dst\\old.bin", true, 0,
             ERROR_PATH_NOT_FOUND},
            {"source is a folder", "C:\\Src", "C:\\Dst\\old.bin", true, 0, ERROR_ACCESS_DENIED},
            {"target folder missing", "C:\\Src\\file.bin", "C:\\None\\x.bin", true, 0,
             ERROR_PATH_NOT_FOUND},
        };
        // Every row gets a fresh recorder. The rows with cancelAt 0 must fail before any progress,
        // so no call is expected; the cancelled row cancels at its first chunk and expects exactly
        // one.
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            Recorder recorder;
            recorder.cancelAt = row.cancelAt;
            EXPECT_EQ(WbxCopyFile(row.source, row.target, kWbxShareRead, row.overwrite,
                                  &Recorder::Progress, &recorder, nullptr),
                      row.expected);
            EXPECT_EQ(recorder.calls.size(), row.cancelAt);
            // Whatever a row does, the three existing targets keep their content and the folder
            // holds no extra or temporary name, which shows a failed copy is abandoned before it
            // replaces anything.
            EXPECT_EQ(Get("C:\\Dst\\old.bin"), "old");
            EXPECT_EQ(Get("C:\\Dst\\held.bin"), "held");
            EXPECT_EQ(Get("C:\\Dst\\locked.bin"), "locked");
            EXPECT_EQ(Names("C:\\Dst"),
                      (std::vector<std::string>{"Folder", "held.bin", "locked.bin", "old.bin"}));
        }
        // With overwrite the old target is replaced.
        EXPECT_EQ(WbxCopyFile("C:\\Src\\file.bin", "C:\\Dst\\old.bin", kWbxShareRead, true, nullptr,
                              nullptr, nullptr),
                  ERROR_SUCCESS);
        EXPECT_TRUE(Get("C:\\Dst\\old.bin") == data); // no megabytes in a failure
        held.Release();
        // Removed so the next mode starts with fresh targets and a fresh read-only file.
        fs::remove_all(Host("C:\\Dst"));
    }
}

TEST_F(WbxCopyTest, FailedFileCopyLeavesTheOldTargetIntact) {
    // 3 MiB, so the copy function needs several chunks and a fault after the first leaves a partly
    // written temporary file.
    const std::string data = Pattern(3 * kMiB, 'd');
    Put("C:\\Src\\file.bin", data);
    struct Row {
        const char* what;
        Mode mode;
        std::function<uint32_t()> copy;
        uint32_t expected;
    };
    // Overwrite is on, so every failure below hits a copy that was allowed to replace old.bin.
    auto copy = [] {
        return WbxCopyFile("C:\\Src\\file.bin", "C:\\Dst\\old.bin", kWbxShareRead, true, nullptr,
                           nullptr, nullptr);
    };
    const Row rows[] = {
        {"disk full after one chunk", Mode::kCopyFunction,
         [&] {
             // passCalls = 1 lets the first copyFileRange through, so the disk fills after one
             // chunk has already been written to the temporary file.
             machine::ScopedFault<&Syscalls::copyFileRange> full(ENOSPC, /*passCalls=*/1);
             return copy();
         },
         ERROR_DISK_FULL},
        {"disk full through memory", Mode::kCopyFunction,
         [&] {
             // ENOSYS from copyFileRange from its first call makes the copy fall back to moving
             // data through memory with read and write; the third write then fails with ENOSPC.
             machine::ScopedFault<&Syscalls::copyFileRange> none(ENOSYS);
             machine::ScopedFault<&Syscalls::write> full(ENOSPC, /*passCalls=*/2);
             return copy();
         },
         ERROR_DISK_FULL},
        {"read error", Mode::kCopyFunction,
         [&] {
             // EIO after two good chunks is reported as ERROR_IO_DEVICE, not as a disk-full or
             // access error.
             machine::ScopedFault<&Syscalls::copyFileRange> broken(EIO, /*passCalls=*/2);
             return copy();
         },
         ERROR_IO_DEVICE},
        {"replacing refused", Mode::kCopyFunction,
         [&] {
             // All data is written, but the rename that would put it in place is refused, so the
             // old target must survive even at the last step.
             machine::ScopedFault<&Syscalls::rename> refused(EACCES);
             return copy();
         },
         ERROR_ACCESS_DENIED},
        {"no room for the temporary file", Mode::kRuntimeLibrary,
         [&] {
             // The source opens first, then the temporary file beside the target.
             machine::ScopedFault<&Syscalls::open> full(ENOSPC, /*passCalls=*/1);
             return copy();
         },
         ERROR_DISK_FULL},
        {"replacing fails", Mode::kRuntimeLibrary,
         [&] {
             machine::ScopedFault<&Syscalls::rename> broken(EIO);
             return copy();
         },
         ERROR_IO_DEVICE},
    };
    // Each row sets its mode and rewrites old.bin. The faults live inside the lambdas, so they are
    // gone once row.copy returns and the retry below runs unhindered.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        UseMode(row.mode);
        Put("C:\\Dst\\old.bin", "old target");
        EXPECT_EQ(row.copy(), row.expected);
        EXPECT_EQ(Get("C:\\Dst\\old.bin"), "old target");
        // Only old.bin is left, so the failed copy removed its temporary file.
        EXPECT_EQ(Names("C:\\Dst"), std::vector<std::string>{"old.bin"});
        // The same copy works once the fault is gone.
        EXPECT_EQ(copy(), ERROR_SUCCESS);
        EXPECT_TRUE(Get("C:\\Dst\\old.bin") == data); // no megabytes in a failure
    }
}

// ---- trees ----

TEST_F(WbxCopyTest, CopyTreeAddsUpTheTotalFirstThenCopiesEverythingWithItsTimes) {
    for (Mode mode : {Mode::kCopyFunction, Mode::kRuntimeLibrary}) {
        SCOPED_TRACE(Name(mode));
        UseMode(mode);
        const auto files = MakeSourceTree("C:\\Src");
        uint64_t sum = 0;
        // Each file gets a time an hour after the one before, in map order, where uppercase sorts
        // first: B.txt gets 1400003600 and Sub\Deeper\d.txt 1400007200.
        time_t stamp = 1400000000;
        for (const auto& [name, content] : files) {
            // sum = 5 + 5000 + (2 * 1048576 + 3) + 5 + 0 + 100 = 2102265 bytes.
            sum += content.size();
            SetTime("C:\\Src\\" + name, stamp += 3600);
        }
        // Set after SetTime, so the time could still be written; the copy must keep the attribute.
        ASSERT_EQ(machine::SetFileAttributes("C:\\Src\\a.txt", FILE_ATTRIBUTE_READONLY),
                  ERROR_SUCCESS);
        // Taken before the copy, so this comparison also shows that the source was left unchanged.
        const auto source = Tree("C:\\Src");

        Recorder recorder;
        uint64_t total = 0;
        // Neither C:\Target nor Deep exists yet, so the tree copy has to make the target's missing
        // parent folders.
        ASSERT_EQ(WbxCopyTree("C:\\Src", "C:\\Target\\Deep\\Copy", 0750, 0640, kWbxCopyDefault,
                              &Recorder::Progress, &recorder, &total),
                  ERROR_SUCCESS);
        // A total of 0 passed in is replaced by the bytes the walk added up.
        EXPECT_EQ(total, sum);
        ASSERT_FALSE(recorder.calls.empty());
        uint64_t previous = 0;
        for (const ProgressCall& call : recorder.calls) {
            // Every call carries the full total, so the total was counted before any byte was
            // copied, and done never goes back.
            EXPECT_EQ(call.total, sum); // known from the first call on
            EXPECT_GE(call.done, previous);
            EXPECT_LE(call.fileDone, call.done);
            previous = call.done;
        }
        EXPECT_EQ(recorder.calls.back().done, sum);
        EXPECT_EQ(Tree("C:\\Target\\Deep\\Copy"), source);
        for (const auto& [name, content] : files) {
            SCOPED_TRACE(name);
            EXPECT_EQ(WriteTime("C:\\Target\\Deep\\Copy\\" + name), WriteTime("C:\\Src\\" + name));
        }
        EXPECT_TRUE(IsReadOnly("C:\\Target\\Deep\\Copy\\a.txt"));

        // A total given by the caller is used as it is.
        Recorder given;
        // A non-zero total passed in is reported as it is, even though done still climbs to the
        // real 2102265.
        total = 77;
        ASSERT_EQ(WbxCopyTree("C:\\Src", "C:\\Again", 0750, 0640, kWbxCopyDefault,
                              &Recorder::Progress, &given, &total),
                  ERROR_SUCCESS);
        EXPECT_EQ(total, 77u);
        ASSERT_FALSE(given.calls.empty());
        EXPECT_EQ(given.calls.front().total, 77u);
        EXPECT_EQ(given.calls.back().done, sum);
        // Without progress nothing is added up and the copy is the same.
        ASSERT_EQ(
            WbxCopyTree("C:\\Src", "C:\\Quiet", 0750, 0640, kWbxCopyDefault, nullptr, nullptr),
            ERROR_SUCCESS);
        // The copy made without a callback matches the source as fully as the one made with it.
        EXPECT_EQ(Tree("C:\\Quiet"), source);

        fs::remove_all(Host("C:\\Src"));
        fs::remove_all(Host("C:\\Target"));
        fs::remove_all(Host("C:\\Again"));
        fs::remove_all(Host("C:\\Quiet"));
    }
}

// The walk that adds up a large tree asks the callback (nothing done of no total yet) after
// every 256 entries, so that a progress window stays painted; a cancel there makes nothing.
TEST_F(WbxCopyTest, CopyTreeAsksTheCallbackWhileAddingUpALargeTree) {
    // 3 folders of 300 files: 903 entries, so three calls before the copy's first.
    uint64_t sum = 0;
    // 900 files in 3 folders; with file % 7 the sizes run 1..7, so one folder holds 42 * 28 + 21 =
    // 1197 bytes and sum ends at 3591.
    for (int folder = 0; folder < 3; ++folder) {
        for (int file = 0; file < 300; ++file) {
            const std::string content(static_cast<size_t>(1 + file % 7), 'x');
            Put("C:\\Src\\F" + std::to_string(folder) + "\\f" + std::to_string(file) + ".txt",
                content);
            sum += content.size();
        }
    }
    // During the walk nothing is known yet, so each call there reports zeros in all three fields.
    const ProgressCall walking{0, 0, 0};
    const struct {
        const char* name;
        size_t cancelAt;
        uint32_t result;
    } rows[] = {
        {"copied", 0, ERROR_SUCCESS},
        {"cancelled during the walk", 2, ERROR_CANCELLED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder recorder;
        recorder.cancelAt = row.cancelAt;
        uint64_t total = 0;
        ASSERT_EQ(WbxCopyTree("C:\\Src", "C:\\Dst", 0750, 0640, kWbxCopyDefault,
                              &Recorder::Progress, &recorder, &total),
                  row.result);
        if (row.result != ERROR_SUCCESS) {
            // cancelAt 2 cancels at the walk's second call, after 512 entries: two zero calls are
            // recorded and C:\Dst was never made.
            EXPECT_EQ(recorder.calls, std::vector<ProgressCall>(2, walking));
            EXPECT_FALSE(fs::exists(Host("C:\\Dst")));
            continue;
        }
        EXPECT_EQ(total, sum);
        // 903 entries give calls at 256, 512 and 768, then at least one call from the copy, which
        // carries the real total.
        ASSERT_GT(recorder.calls.size(), 3u);
        EXPECT_EQ(std::vector<ProgressCall>(recorder.calls.begin(), recorder.calls.begin() + 3),
                  std::vector<ProgressCall>(3, walking));
        for (size_t i = 3; i < recorder.calls.size(); ++i) {
            EXPECT_EQ(recorder.calls[i].total, sum) << "call " << i;
        }
        EXPECT_EQ(recorder.calls.back().done, sum);
        EXPECT_EQ(Tree("C:\\Dst"), Tree("C:\\Src"));
        fs::remove_all(Host("C:\\Dst"));
    }
}

TEST_F(WbxCopyTest, CopyTreeMergesIntoAnExistingTarget) {
    Put("C:\\Src\\same.txt", "new same");
    Put("C:\\Src\\Sub\\inner.txt", "new inner");
    Put("C:\\Src\\Sub\\added.txt", "added");
    Put("C:\\Dst\\same.txt", "old same");
    Put("C:\\Dst\\extra.txt", "extra");
    // SUB differs from the source's Sub only in case, so the copy merges into it, keeps the name
    // SUB, and leaves kept.txt, extra.txt and OnlyHere alone.
    Put("C:\\Dst\\SUB\\inner.txt", "old inner");
    Put("C:\\Dst\\SUB\\kept.txt", "kept");
    Put("C:\\Dst\\OnlyHere\\x.txt", "x");
    ASSERT_EQ(WbxCopyTree("C:\\Src", "C:\\Dst", 0750, 0640, kWbxCopyDefault, nullptr, nullptr),
              ERROR_SUCCESS);
    const std::map<std::string, std::string> expected = {
        {"same.txt", "new same"},       {"extra.txt", "extra"},     {"SUB", "<dir>"},
        {"SUB/inner.txt", "new inner"}, {"SUB/added.txt", "added"}, {"SUB/kept.txt", "kept"},
        {"OnlyHere", "<dir>"},          {"OnlyHere/x.txt", "x"},
    };
    EXPECT_EQ(Tree("C:\\Dst"), expected);

    // A file where the source has a folder fails as making that folder fails (183); with the
    // continue flag everything else is still copied.
    for (Mode mode : {Mode::kCopyFunction, Mode::kRuntimeLibrary}) {
        SCOPED_TRACE(Name(mode));
        UseMode(mode);
        // A file named sub stands where the source's folder Sub must go, since the names match
        // when case is ignored.
        Put("C:\\Blocked\\sub", "a file");
        // Even with the continue flag the result is that error; only same.txt, at the top level,
        // can still be copied.
        EXPECT_EQ(WbxCopyTree("C:\\Src", "C:\\Blocked", 0750, 0640,
                              kWbxCopyDefault | kWbxCopyContinueOnError, nullptr, nullptr),
                  ERROR_ALREADY_EXISTS);
        // inner.txt and added.txt are missing because their folder could not be made, and the
        // blocking file keeps its content.
        const std::map<std::string, std::string> blocked = {{"same.txt", "new same"},
                                                            {"sub", "a file"}};
        EXPECT_EQ(Tree("C:\\Blocked"), blocked);
        fs::remove_all(Host("C:\\Blocked"));
    }
    // The tests that follow run on the copy function path.
    UseMode(Mode::kCopyFunction);

    // Without overwrite existing files stay and the first one stops the copy (80).
    Put("C:\\Src\\same.txt", "newer");
    // kWbxCopyFiles without overwrite: same.txt already exists, so the copy stops there with
    // ERROR_FILE_EXISTS and the new text "newer" never lands.
    EXPECT_EQ(WbxCopyTree("C:\\Src", "C:\\Dst", 0750, 0640, kWbxCopyFiles, nullptr, nullptr),
              ERROR_FILE_EXISTS);
    EXPECT_EQ(Get("C:\\Dst\\same.txt"), "new same");
}

TEST_F(WbxCopyTest, CopyTreeSkipsEntriesThatVanish) {
    Put("C:\\Src\\a.txt", std::string(100, 'a'));
    Put("C:\\Src\\b.txt", std::string(200, 'b'));
    Put("C:\\Src\\c.txt", std::string(300, 'c'));
    Put("C:\\Src\\Later\\x.txt", std::string(400, 'x'));
    Put("C:\\Src\\Zed\\one.txt", std::string(1000, '1'));
    Put("C:\\Src\\Zed\\two.txt", std::string(2000, '2'));
    const std::string srcHost = Host("C:\\Src");
    Recorder recorder;
    recorder.onCall = [&](const ProgressCall& call) {
        // Only a.txt's progress reports fileDone 100; the other files reach 300, 400, 1000 and
        // 2000. b.txt and Later go before their turn comes.
        if (call.fileDone == 100) { // a.txt: b.txt (2) and the folder Later go
            fs::remove(srcHost + "/b.txt");
            fs::remove_all(srcHost + "/Later");
        }
        // two.txt, the next entry in Zed, is gone when its turn comes.
        if (call.fileDone == 1000) { // Zed\one.txt: the whole folder goes (3 for two.txt)
            fs::remove_all(srcHost + "/Zed");
        }
    };
    // The total counted at the start still includes the removed files; the copy still succeeds and
    // simply leaves them out.
    ASSERT_EQ(WbxCopyTree("C:\\Src", "C:\\Dst", 0750, 0640, kWbxCopyDefault, &Recorder::Progress,
                          &recorder),
              ERROR_SUCCESS);
    const std::map<std::string, std::string> expected = {
        {"a.txt", Summary(std::string(100, 'a'))},
        {"c.txt", Summary(std::string(300, 'c'))},
        {"Zed", "<dir>"},
        {"Zed/one.txt", Summary(std::string(1000, '1'))},
    };
    EXPECT_EQ(Tree("C:\\Dst"), expected);
    // A link to a file that is gone counts as vanished too.
    Link(srcHost + "/gone.txt", "C:\\Src\\dangling.txt");
    EXPECT_EQ(WbxCopyTree("C:\\Src", "C:\\Dst2", 0750, 0640, kWbxCopyDefault, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_FALSE(Exists("C:\\Dst2\\dangling.txt"));
}

TEST_F(WbxCopyTest, CopyTreeReportsAHeldFileAndStopsAtTheFirstErrorUnlessContinuing) {
    struct Row {
        const char* what;
        bool held; // else read-only
        bool continueOnError;
        uint32_t expected;
    };
    const Row rows[] = {
        {"held, stop", true, false, ERROR_SHARING_VIOLATION},
        {"held, continue", true, true, ERROR_SHARING_VIOLATION},
        {"read-only, stop", false, false, ERROR_ACCESS_DENIED},
        {"read-only, continue", false, true, ERROR_ACCESS_DENIED},
    };
    for (Mode mode : {Mode::kCopyFunction, Mode::kRuntimeLibrary}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + ", " + Name(mode));
            UseMode(mode);
            Put("C:\\Src\\a.txt", "new a");
            Put("C:\\Src\\b.txt", "new b");
            Put("C:\\Src\\c.txt", "new c");
            Put("C:\\Src\\D\\d.txt", "new d");
            Put("C:\\Dst\\b.txt", "old b");
            machine::HeldFile held;
            if (row.held) {
                ASSERT_EQ(held.Hold("C:\\Dst\\b.txt"), ERROR_SUCCESS);
            } else {
                ASSERT_EQ(machine::SetFileAttributes("C:\\Dst\\b.txt", FILE_ATTRIBUTE_READONLY),
                          ERROR_SUCCESS);
            }
            // The only difference between the paired rows is whether the continue flag is set.
            const uint32_t flags =
                kWbxCopyDefault | (row.continueOnError ? kWbxCopyContinueOnError : 0);
            EXPECT_EQ(WbxCopyTree("C:\\Src", "C:\\Dst", 0750, 0640, flags, nullptr, nullptr),
                      row.expected);
            // a.txt comes before b.txt and is copied either way; b.txt keeps its old content.
            EXPECT_EQ(Get("C:\\Dst\\a.txt"), "new a");
            EXPECT_EQ(Get("C:\\Dst\\b.txt"), "old b");
            // c.txt and the folder D come after b.txt, so they are copied only when the copy
            // continues after the failure; the returned code is the same in both cases.
            EXPECT_EQ(Exists("C:\\Dst\\c.txt"), row.continueOnError);
            EXPECT_EQ(Exists("C:\\Dst\\D\\d.txt"), row.continueOnError);
            held.Release();
            // The attribute is cleared and the hold released before the folder is removed for the
            // next row.
            ASSERT_EQ(machine::SetFileAttributes("C:\\Dst\\b.txt", 0), ERROR_SUCCESS);
            fs::remove_all(Host("C:\\Dst"));
        }
    }
}

TEST_F(WbxCopyTest, CopyTreeFailureLosesNothing) {
    // Every file takes three calls (two chunks and the end); the disk fills up in the middle of
    // the third file.
    const char* names[] = {"f1.bin", "f2.bin", "f3.bin", "f4.bin", "Sub\\f5.bin"};
    for (const char* name : names) {
        // name[1] is the digit for fN.bin and 'u' for Sub\f5.bin, so each file gets a different
        // pattern.
        Put(std::string("C:\\Src\\") + name, Pattern(kMiB + 500, name[1]));
        Put(std::string("C:\\Dst\\") + name, std::string("old ") + name);
    }
    for (bool continueOnError : {false, true}) {
        SCOPED_TRACE(continueOnError ? "continue" : "stop");
        uint32_t rc = 0;
        {
            // With three calls per file, calls 1-3 copy f1, 4-6 copy f2, the 7th is f3's first
            // chunk and the 8th fails in the middle of f3.
            machine::ScopedFault<&Syscalls::copyFileRange> full(ENOSPC, /*passCalls=*/7);
            rc = WbxCopyTree("C:\\Src", "C:\\Dst", 0750, 0640,
                             kWbxCopyDefault | (continueOnError ? kWbxCopyContinueOnError : 0),
                             nullptr, nullptr);
        }
        // Both with and without the continue flag the copy reports the disk-full error.
        EXPECT_EQ(rc, ERROR_DISK_FULL);
        for (const char* name : names) {
            SCOPED_TRACE(name);
            const std::string got = Get(std::string("C:\\Dst\\") + name);
            // Each target is the old file or the whole new one, never a part.
            EXPECT_TRUE(got == std::string("old ") + name || got == Pattern(kMiB + 500, name[1]));
        }
        // f1 and f2 were complete and put in place; f3's half-written data never replaced the old
        // file.
        EXPECT_TRUE(Get("C:\\Dst\\f1.bin") == Pattern(kMiB + 500, '1'));
        EXPECT_EQ(Get("C:\\Dst\\f3.bin"), "old f3.bin");
        EXPECT_EQ(Get("C:\\Dst\\Sub\\f5.bin"), "old Sub\\f5.bin");
        // No temporary name is left in either folder.
        EXPECT_EQ(Names("C:\\Dst"),
                  (std::vector<std::string>{"Sub", "f1.bin", "f2.bin", "f3.bin", "f4.bin"}));
        EXPECT_EQ(Names("C:\\Dst\\Sub"), std::vector<std::string>{"f5.bin"});
    }
    // Into a new target: the file that failed leaves no part behind.
    {
        // The same fault pattern, copying into a folder that does not exist yet.
        machine::ScopedFault<&Syscalls::copyFileRange> full(ENOSPC, /*passCalls=*/7);
        EXPECT_EQ(
            WbxCopyTree("C:\\Src", "C:\\Fresh", 0750, 0640, kWbxCopyDefault, nullptr, nullptr),
            ERROR_DISK_FULL);
    }
    // Only the two finished files exist. There is no f3, not even a part of it, and no Sub folder,
    // because the copy stopped before reaching it.
    const std::map<std::string, std::string> fresh = {
        {"f1.bin", Summary(Pattern(kMiB + 500, '1'))},
        {"f2.bin", Summary(Pattern(kMiB + 500, '2'))},
    };
    EXPECT_EQ(Tree("C:\\Fresh"), fresh);
    // Once there is room again the copy completes.
    ASSERT_EQ(WbxCopyTree("C:\\Src", "C:\\Dst", 0750, 0640, kWbxCopyDefault, nullptr, nullptr),
              ERROR_SUCCESS);
    // With the fault gone, a default copy over the half-updated target makes it match the source
    // fully.
    EXPECT_EQ(Tree("C:\\Dst"), Tree("C:\\Src"));
}

TEST_F(WbxCopyTest, CopyTreeDoesNotDescendLinksToFolders) {
    Put("C:\\Src\\own.txt", "own");
    Put("C:\\Src\\Sub\\inner.txt", "inner");
    Put("C:\\Outside\\Folder\\o.txt", "outside folder");
    Put("C:\\Outside\\file.txt", "outside file");
    const std::string src = Host("C:\\Src");
    // Loop, inside Sub, points back at C:\Src, so following it would go round forever; Loop2 and
    // Up reach the same folders by other routes.
    Link(src, "C:\\Src\\Sub\\Loop");
    Link(src + "/Sub", "C:\\Src\\Loop2");
    Link(Host("C:\\"), "C:\\Src\\Up");
    Link(Host("C:\\Outside\\Folder"), "C:\\Src\\Out");
    Link(Host("C:\\Outside\\file.txt"), "C:\\Src\\file-link.txt");
    for (uint32_t flags : {kWbxCopyDefault, kWbxCopyDefault | kWbxCopyContinueOnError}) {
        SCOPED_TRACE(flags);
        fs::remove_all(Host("C:\\Dst"));
        Recorder recorder;
        // A run that followed Loop would hit the thousandth progress call and fail with
        // ERROR_CANCELLED, making the ASSERT below fail quickly instead of hanging.
        recorder.cancelAt = 1000; // a copy that went round a cycle ends here, with 1223
        uint64_t total = 0;
        ASSERT_EQ(WbxCopyTree("C:\\Src", "C:\\Dst", 0750, 0640, flags, &Recorder::Progress,
                              &recorder, &total),
                  ERROR_SUCCESS);
        const std::map<std::string, std::string> expected = {
            {"own.txt", "own"},
            {"Sub", "<dir>"},
            {"Sub/inner.txt", "inner"},
            {"file-link.txt", "outside file"}, // a link to a file copies the file
        };
        EXPECT_EQ(Tree("C:\\Dst"), expected);
        // own.txt (3) + inner.txt (5) + the linked "outside file" (12) = 20; no folder reached
        // through a link adds anything.
        EXPECT_EQ(total, 3 + 5 + 12u); // the linked file counts with its size
        EXPECT_EQ(recorder.calls.back().done, total);
    }
}

TEST_F(WbxCopyTest, CopyTreeIntoAFolderOfItsSourceDoesNotCopyTheCopy) {
    Put("C:\\Src\\a.txt", "a");
    Put("C:\\Src\\Sub\\b.txt", "b");
    Recorder recorder;
    uint64_t total = 0;
    // The lower-case target names the source's own Sub folder, so the copy lands inside the tree
    // it is walking.
    ASSERT_EQ(WbxCopyTree("C:\\Src", "c:\\src\\Sub\\Backup", 0750, 0640, kWbxCopyDefault,
                          &Recorder::Progress, &recorder, &total),
              ERROR_SUCCESS);
    // Only a.txt and b.txt are counted; the new Backup folder is not added to the total.
    EXPECT_EQ(total, 2u);
    const std::map<std::string, std::string> expected = {
        {"a.txt", "a"},
        {"Sub", "<dir>"},
        {"Sub/b.txt", "b"},
        {"Sub/Backup", "<dir>"},
        {"Sub/Backup/a.txt", "a"},
        {"Sub/Backup/Sub", "<dir>"},
        {"Sub/Backup/Sub/b.txt", "b"},
    };
    // Backup holds one copy of the tree, with no Backup inside it, so the walk did not enter the
    // copy it was making.
    EXPECT_EQ(Tree("C:\\Src"), expected);
}

TEST_F(WbxCopyTest, CopyTreeFindsItsTargetInsideTheSourceThroughALink) {
    struct Row {
        const char* source;
        const char* target;
    };
    // C:\Alias is a link to C:\Src: the target's text does not show that it lies inside.
    const Row rows[] = {
        {"C:\\Src", "C:\\Alias\\Sub\\Backup"},
        {"C:\\Alias", "C:\\Src\\Sub\\Backup"},
        {"C:\\Alias\\Sub\\..", "c:\\alias\\SUB\\Backup"},
    };
    const std::map<std::string, std::string> expected = {
        {"a.txt", "a"},
        {"Sub", "<dir>"},
        {"Sub/b.txt", "b"},
        {"Sub/Backup", "<dir>"},
        {"Sub/Backup/a.txt", "a"},
        {"Sub/Backup/Sub", "<dir>"},
        {"Sub/Backup/Sub/b.txt", "b"},
    };
    for (Mode mode : {Mode::kCopyFunction, Mode::kRuntimeLibrary}) {
        UseMode(mode);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(Name(mode)) + ": " + row.source + " -> " + row.target);
            fs::remove_all(Host("C:\\Src"));
            Put("C:\\Src\\a.txt", "a");
            Put("C:\\Src\\Sub\\b.txt", "b");
            // The old link is removed first, because making a link fails where the name exists;
            // fs::remove removes the link itself, not what it points to.
            fs::remove(Host("C:\\Alias"));
            Link(Host("C:\\Src"), "C:\\Alias");
            Recorder recorder;
            uint64_t total = 0;
            EXPECT_EQ(WbxCopyTree(row.source, row.target, 0750, 0640, kWbxCopyDefault,
                                  &Recorder::Progress, &recorder, &total),
                      ERROR_SUCCESS);
            // Whether the link is in the source, in the target, or in both with ".." and a case
            // change, only a.txt and b.txt are counted, and the copy nests once.
            EXPECT_EQ(total, 2u);
            EXPECT_EQ(Tree("C:\\Src"), expected);
        }
    }
}

// Folder listings made, counted through the syscall table.
int g_listings = 0;

TEST_F(WbxCopyTest, CopyFileListsTheTargetFolderOnlyWhenANameDiffersInCase) {
    // The + turns the captureless lambda into the plain function pointer the override needs, so
    // the count lives in the global rather than in a capture.
    machine::SyscallOverride<DIR* (*)(const char*)> countOpendir(
        &Syscalls::opendir, +[](const char* path) {
            ++g_listings;
            return machine::RealSyscalls().opendir(path);
        });
    machine::SyscallOverride<DIR* (*)(int)> countFdopendir(
        &Syscalls::fdopendir, +[](int fd) {
            ++g_listings;
            return machine::RealSyscalls().fdopendir(fd);
        });
    struct Row {
        const char* target;
        bool exists;
        int listings;
    };
    const Row rows[] = {
        {"C:\\Out\\Same.txt", true, 0},
        {"C:\\Out\\New.txt", false, 1}, // is there a New.TXT? only a listing tells
        {"C:\\Out\\SAME.TXT", true, 1}, // found in the listing
        {"C:\\OUT\\same.txt", true, 2}, // the folder and the name
    };
    for (Mode mode : {Mode::kCopyFunction, Mode::kRuntimeLibrary}) {
        UseMode(mode);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(Name(mode)) + ": " + row.target);
            fs::remove_all(Host("C:\\Out"));
            Put("C:\\In\\a.txt", "new");
            Put("C:\\Out\\Same.txt", "old");
            // Reset for each row, so the count covers only this one copy.
            g_listings = 0;
            EXPECT_EQ(WbxCopyFile("C:\\In\\a.txt", row.target, kWbxShareRead,
                                  /*overwrite=*/true, nullptr, nullptr, nullptr),
                      ERROR_SUCCESS);
            // An exact name needs no listing. A new name needs one, to rule out a case twin. A
            // case twin of the file needs one, and a case twin of the folder needs two, one for
            // the folder and one for the file.
            EXPECT_EQ(g_listings, row.listings);
            EXPECT_EQ(Get(row.target), "new");
            // The file keeps its existing spelling Same.txt when written through another case;
            // only the truly new name New.txt adds an entry.
            const std::vector<std::string> names =
                row.exists ? std::vector<std::string>{"Same.txt"}
                           : std::vector<std::string>{"New.txt", "Same.txt"};
            EXPECT_EQ(Names("C:\\Out"), names);
        }
    }
}

TEST_F(WbxCopyTest, CopyTreeRefusesAMissingOrFileSourceBeforeMakingAnything) {
    Put("C:\\Src\\file.txt", "f");
    struct Row {
        const char* source;
        uint32_t expected;
    };
    const Row rows[] = {
        {"C:\\None", ERROR_FILE_NOT_FOUND},
        {"C:\\None\\Deeper", ERROR_PATH_NOT_FOUND},
        {"C:\\Src\\file.txt", ERROR_DIRECTORY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        Recorder recorder;
        EXPECT_EQ(WbxCopyTree(row.source, "C:\\Dst\\Copy", 0750, 0640, kWbxCopyDefault,
                              &Recorder::Progress, &recorder),
                  row.expected);
        // The source is refused before any callback and before C:\Dst is made, whether the source
        // is missing, has a missing parent or is a file.
        EXPECT_TRUE(recorder.calls.empty());
        EXPECT_FALSE(Exists("C:\\Dst"));
    }
}

TEST_F(WbxCopyTest, CopyTreeCancelStopsEvenWhenContinuing) {
    Put("C:\\Src\\a.txt", "a");
    Put("C:\\Src\\b.txt", "b");
    Put("C:\\Src\\c.txt", "c");
    Recorder recorder;
    // cancelAt 1: the single progress call of a.txt, a one-byte file, answers false.
    recorder.cancelAt = 1;
    EXPECT_EQ(WbxCopyTree("C:\\Src", "C:\\Dst", 0750, 0640,
                          kWbxCopyDefault | kWbxCopyContinueOnError, &Recorder::Progress,
                          &recorder),
              ERROR_CANCELLED);
    EXPECT_EQ(recorder.calls.size(), 1u);
    // C:\Dst exists, or Names would throw, but it is empty: the finished data of a.txt was
    // dropped, and continuing did not apply to a cancel.
    EXPECT_EQ(Names("C:\\Dst"), std::vector<std::string>{}); // a.txt was not put in place
}

TEST_F(WbxCopyTest, CopyTreeWithoutFilesMakesOnlyTheFolders) {
    Put("C:\\Src\\a.txt", "a");
    Put("C:\\Src\\Sub\\Deeper\\b.txt", "b");
    MakeDir("C:\\Src\\Empty");
    Recorder recorder;
    uint64_t total = 0;
    // kWbxCopyOverwrite alone, without the files flag: only folders are made, no bytes are counted
    // and no callback is made.
    ASSERT_EQ(WbxCopyTree("C:\\Src", "C:\\Dst", 0750, 0640, kWbxCopyOverwrite, &Recorder::Progress,
                          &recorder, &total),
              ERROR_SUCCESS);
    EXPECT_EQ(total, 0u);
    EXPECT_TRUE(recorder.calls.empty());
    const std::map<std::string, std::string> expected = {
        {"Empty", "<dir>"}, {"Sub", "<dir>"}, {"Sub/Deeper", "<dir>"}};
    EXPECT_EQ(Tree("C:\\Dst"), expected);
}

// ---- walks by open folders: other kinds, odd names, depth, links in the target ----

TEST_F(WbxCopyTest, PipesAreNeverOpenedButSkippedAndNamed) {
    Put("C:\\Src\\a.log", "a");
    Put("C:\\Src\\Sub\\b.log", "bb");
    const std::string src = Host("C:\\Src");
    // Made directly on the host, since a named pipe cannot be made through the Windows paths.
    ASSERT_EQ(mkfifo((src + "/pipe.log").c_str(), 0600), 0);
    // A link to the pipe must be skipped too, under its own reason, and never opened.
    Link(src + "/pipe.log", "C:\\Src\\Sub\\link.log");
    const std::vector<WbxSkippedEntry> skipped = {
        {"C:\\Src\\pipe.log", "named pipe"},
        {"C:\\Src\\Sub\\link.log", "link to a named pipe"},
    };
    // Measuring sees the same two files and 3 bytes and lists both skipped entries in walk order.
    WbxTreeMeasure measure;
    ASSERT_EQ(WbxMeasureTree("C:\\Src", measure), ERROR_SUCCESS);
    EXPECT_EQ(measure.files, 2u);
    EXPECT_EQ(measure.bytes, 3u);
    EXPECT_EQ(measure.skipped, skipped);
    for (Mode mode : {Mode::kCopyFunction, Mode::kRuntimeLibrary}) {
        SCOPED_TRACE(Name(mode));
        UseMode(mode);
        fs::remove_all(Host("C:\\Dst"));
        Recorder recorder;
        uint64_t total = 0;
        WbxCopyTreeReport report;
        // A pipe that were opened would wait for a writer here for good.
        ASSERT_EQ(WbxCopyTree("C:\\Src", "C:\\Dst", 0750, 0640, kWbxCopyDefault,
                              &Recorder::Progress, &recorder, &total, &report),
                  ERROR_SUCCESS);
        EXPECT_EQ(total, 3u);
        const std::map<std::string, std::string> expected = {
            {"a.log", "a"}, {"Sub", "<dir>"}, {"Sub/b.log", "bb"}};
        EXPECT_EQ(Tree("C:\\Dst"), expected);
        EXPECT_EQ(report.skipped, skipped);
        EXPECT_EQ(report.files, 2u);
        EXPECT_EQ(report.bytes, 3u);
    }
    // A single copy of a pipe is refused the same way.
    EXPECT_EQ(WbxCopyFile("C:\\Src\\pipe.log", "C:\\Dst\\p.log", kWbxShareRead, true, nullptr,
                          nullptr, nullptr),
              ERROR_NOT_SUPPORTED);
}

TEST_F(WbxCopyTest, FoldersWhoseNamesEndInADotOrABlankAreCopied) {
    const std::string src = Host("C:\\Src");
    // Written directly on the host because a Windows path would lose a trailing dot or blank.
    WriteHostFile(src + "/plain.log", "plain");
    WriteHostFile(src + "/archive./x.log", "x");
    WriteHostFile(src + "/old logs /y.log", "y");
    WriteHostFile(src + "/archive./inner. /z.log", "z");
    WbxTreeMeasure measure;
    ASSERT_EQ(WbxMeasureTree("C:\\Src", measure), ERROR_SUCCESS);
    EXPECT_EQ(measure.files, 4u);
    // archive., "old logs " and archive./inner. are counted as three folders.
    EXPECT_EQ(measure.folders, 3u);
    for (Mode mode : {Mode::kCopyFunction, Mode::kRuntimeLibrary}) {
        SCOPED_TRACE(Name(mode));
        UseMode(mode);
        fs::remove_all(Host("C:\\Dst"));
        WbxCopyTreeReport report;
        ASSERT_EQ(WbxCopyTree("C:\\Src", "C:\\Dst", 0750, 0640, kWbxCopyDefault, nullptr, nullptr,
                              nullptr, &report),
                  ERROR_SUCCESS);
        EXPECT_EQ(Tree("C:\\Dst"), Tree("C:\\Src"));
        EXPECT_EQ(report.files, 4u);
        EXPECT_EQ(report.folders, 3u);
        EXPECT_TRUE(report.skipped.empty());
    }
}

TEST_F(WbxCopyTest, TreesDeeperThanTheHostPathLimitAreMeasuredAndCopied) {
    // 130 levels of 37 characters: about 4,900 characters below C:\Src, within Windows' limit
    // and beyond the host's 4,096 bytes.
    Put("C:\\Src\\top.log", "top");
    // 130 levels of the 36-character name plus a separator come to 130 * 37 = 4810 characters.
    const DeepChain chain(Host("C:\\Src"), 130, "a-folder-name-of-thirty-six-letters-");
    ASSERT_GT(chain.PathLength(), 4096u);
    ASSERT_LT(chain.PathLength(), 32767u);
    ASSERT_EQ(chain.Bottom(Host("C:\\Src")), "deep");
    WbxTreeMeasure measure;
    ASSERT_EQ(WbxMeasureTree("C:\\Src", measure), ERROR_SUCCESS);
    EXPECT_EQ(measure.files, 2u);
    // 3 bytes of top.log plus 4 for the chain's bottom file, whose content Bottom reads as "deep".
    EXPECT_EQ(measure.bytes, 7u);
    EXPECT_EQ(measure.folders, 130u);
    Recorder recorder;
    uint64_t total = 0;
    WbxCopyTreeReport report;
    EXPECT_EQ(WbxCopyTree("C:\\Src", "C:\\Dst", 0750, 0640, kWbxCopyDefault, &Recorder::Progress,
                          &recorder, &total, &report),
              ERROR_SUCCESS);
    EXPECT_EQ(total, 7u);
    EXPECT_EQ(report.files, 2u);
    EXPECT_EQ(report.folders, 130u);
    EXPECT_EQ(chain.Bottom(Host("C:\\Dst")), "deep");
    EXPECT_EQ(Get("C:\\Dst\\top.log"), "top");
    // The removal of such a tree reaches its bottom as well.
    EXPECT_EQ(WbxDeleteTree("C:\\Dst", /*continueOnError=*/false, /*ignoreRemovalError=*/false),
              ERROR_SUCCESS);
    EXPECT_FALSE(Exists("C:\\Dst"));
    chain.Remove(Host("C:\\Src"));
    chain.Remove(Host("C:\\Dst"));
}

TEST_F(WbxCopyTest, AFolderThatCannotBeListedIsNeverTakenForAbsent) {
    Put("C:\\Src\\a.log", "a");
    Put("C:\\Src\\Sub\\b.log", "b");
    struct Row {
        const char* folder;
        long listingsThatWork; // before the listing that fails
        uint32_t expected;
        const char* failedPath;
    };
    const Row rows[] = {
        {"C:\\Src", 1, ERROR_ACCESS_DENIED, "C:\\Src\\Sub"},
        {"C:\\Src", 0, ERROR_ACCESS_DENIED, "C:\\Src"},
        {"C:\\Src", -1, ERROR_SUCCESS, ""},
        {"C:\\None", -1, ERROR_FILE_NOT_FOUND, ""},
        {"C:\\None\\Deeper", -1, ERROR_PATH_NOT_FOUND, ""},
        {"C:\\Src\\a.log", -1, ERROR_DIRECTORY, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.folder) + " " + std::to_string(row.listingsThatWork));
        WbxTreeMeasure measure;
        uint32_t rc = 0;
        // A negative count means no fault, for the rows that check missing, non-folder and
        // readable sources.
        if (row.listingsThatWork >= 0) {
            // fdopendir lets listingsThatWork listings through and fails the next with EACCES:
            // with 1 the top lists and Sub fails; with 0 the top itself fails.
            machine::ScopedFault<&Syscalls::fdopendir> denied(EACCES, row.listingsThatWork);
            rc = WbxMeasureTree(row.folder, measure);
        } else {
            rc = WbxMeasureTree(row.folder, measure);
        }
        EXPECT_EQ(rc, row.expected);
        // failedPath names the folder whose listing was denied and stays empty when the result has
        // nothing to do with listing.
        EXPECT_EQ(measure.failedPath, row.failedPath);
    }
}

TEST_F(WbxCopyTest, ALinkInTheTargetIsNeverWrittenThrough) {
    Put("C:\\Src\\folder-cache\\bob\\a.db", "new a");
    Put("C:\\Src\\folder-cache\\bob\\b.db", "new b");
    Put("C:\\Src\\folder-cache\\ann\\c.db", "new c");
    Put("C:\\Outside\\victim.db", "victim");
    Put("C:\\Outside\\a.db", "outside a");
    // Snapshot of C:\Outside, compared after every row to show that nothing was written through a
    // link.
    const auto outside = Tree("C:\\Outside");
    struct Row {
        const char* what;
        std::function<void()> plant;
        const char* failedPath;
    };
    const Row rows[] = {
        {"folder link",
         [] {
             MakeDir("C:\\Dst\\folder-cache");
             Link(Host("C:\\Outside"), "C:\\Dst\\folder-cache\\bob");
         },
         "C:\\Dst\\folder-cache\\bob"},
        {"file link",
         [] {
             MakeDir("C:\\Dst\\folder-cache");
             MakeDir("C:\\Dst\\folder-cache\\bob");
             Link(Host("C:\\Outside\\victim.db"), "C:\\Dst\\folder-cache\\bob\\a.db");
         },
         "C:\\Dst\\folder-cache\\bob\\a.db"},
        {"the target itself", [] { Link(Host("C:\\Outside"), "C:\\Dst\\folder-cache"); },
         "C:\\Dst\\folder-cache"},
    };
    for (Mode mode : {Mode::kCopyFunction, Mode::kRuntimeLibrary}) {
        UseMode(mode);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + ", " + Name(mode));
            // Each row starts from an empty C:\Dst and plants its own link.
            fs::remove_all(Host("C:\\Dst"));
            MakeDir("C:\\Dst");
            row.plant();
            WbxCopyTreeReport report;
            // A link at the target, a folder below it or a file below it stops the copy with
            // ERROR_CANT_RESOLVE_FILENAME, and the report names that link.
            EXPECT_EQ(WbxCopyTree("C:\\Src\\folder-cache", "C:\\Dst\\folder-cache", 0750, 0640,
                                  kWbxCopyDefault, nullptr, nullptr, nullptr, &report),
                      ERROR_CANT_RESOLVE_FILENAME);
            EXPECT_EQ(report.failedPath, row.failedPath);
            EXPECT_EQ(Tree("C:\\Outside"), outside);
        }
    }
}

TEST_F(WbxCopyTest, LinksLeavingATreeAreFoundByWhereTheyLead) {
    Put("C:\\Dst\\Logs\\a.log", "a");
    Put("C:\\Dst\\cache\\ann\\c.db", "c");
    Put("C:\\Outside\\x.db", "x");
    Link(Host("C:\\Outside"), "C:\\Dst\\cache\\bob");             // out: a folder
    Link(Host("C:\\Outside\\x.db"), "C:\\Dst\\cache\\ann\\x.db"); // out: a file
    Link(Host("C:\\Dst\\Logs"), "C:\\Dst\\cache\\logs");          // in
    Link(Host("C:\\Dst\\Logs\\a.log"), "C:\\Dst\\a-link.log");    // in
    Link(Host("C:\\Dst"), "C:\\Dst\\Logs\\self");                 // in: the top itself
    Link(Host("C:\\"), "C:\\Dst\\Logs\\up");                      // out: above the top
    Link(Host("C:\\Nowhere") + "/gone", "C:\\Dst\\dangling");     // out: cannot be found
    // Made with symlink to keep the text relative: it resolves against its own folder,
    // cache/../Logs, which is C:\Dst\Logs inside the tree.
    ASSERT_EQ(symlink("../Logs", Host("C:\\Dst\\cache\\relative").c_str()), 0); // in
    std::vector<std::string> found;
    ASSERT_EQ(WbxFindLinksLeavingTree("C:\\Dst", found), ERROR_SUCCESS);
    const std::vector<std::string> expected = {
        "C:\\Dst\\cache\\ann\\x.db",
        "C:\\Dst\\cache\\bob",
        "C:\\Dst\\dangling",
        "C:\\Dst\\Logs\\up",
    };
    // The order of found entries is not fixed, so both lists are sorted before comparing.
    std::vector<std::string> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sorted, sortedExpected);
    found.clear();
    // A missing root is reported, and nothing is added to found.
    EXPECT_EQ(WbxFindLinksLeavingTree("C:\\Nowhere", found), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(found.empty());
}

TEST_F(WbxCopyTest, TemporaryFilesOfKilledCopiesAreClearedByTheNextCopy) {
    // The child exits at once, and waitpid reaps it, so the pid in the stale name belongs to a
    // process that has ended.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit skips the atexit handlers and buffer flushes the child inherited from the test
        // process.
        _exit(0);
    }
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string stale = ".crv-copy-" + std::to_string(child) + "-5f3a09c2d4e1b687";
    Put("C:\\Src\\a.log", "a");
    Put("C:\\Src\\Sub\\b.log", "b");
    Put("C:\\Dst\\" + stale, "part of a killed copy");
    Put("C:\\Dst\\Sub\\" + stale, "part of a killed copy");
    // The source has no Other folder, so the copy never enters it and this stale file stays.
    Put("C:\\Dst\\Other\\" + stale, "not entered by this copy");
    WbxCopyTreeReport report;
    ASSERT_EQ(WbxCopyTree("C:\\Src", "C:\\Dst", 0750, 0640, kWbxCopyDefault, nullptr, nullptr,
                          nullptr, &report),
              ERROR_SUCCESS);
    // The two stale files in folders the copy entered were removed: the top folder and Sub.
    EXPECT_EQ(report.staleCopiesRemoved, 2u);
    EXPECT_EQ(Names("C:\\Dst"), (std::vector<std::string>{"Other", "Sub", "a.log"}));
    EXPECT_EQ(Names("C:\\Dst\\Sub"), std::vector<std::string>{"b.log"});
    EXPECT_EQ(Names("C:\\Dst\\Other"), std::vector<std::string>{stale});
}

TEST_F(WbxCopyTest, AFailureInsideASubfolderStopsTheRestOfTheTree) {
    struct Row {
        const char* what;
        const char* failing; // target file made to fail
        bool held;           // else read-only
        bool continueOnError;
        uint32_t expected;
        std::vector<const char*> copied;
        std::vector<const char*> notCopied;
    };
    const Row rows[] = {
        {"held two deep, stop",
         "B\\C\\c1.txt",
         true,
         false,
         ERROR_SHARING_VIOLATION,
         {"A\\a.txt"},
         {"B\\C\\c2.txt", "B\\d.txt", "E\\e.txt", "z.txt"}},
        {"read-only one deep, stop",
         "B\\b.txt",
         false,
         false,
         ERROR_ACCESS_DENIED,
         {"A\\a.txt"},
         {"B\\C\\c1.txt", "B\\C\\c2.txt", "B\\d.txt", "E\\e.txt", "z.txt"}},
        {"held two deep, continue",
         "B\\C\\c1.txt",
         true,
         true,
         ERROR_SHARING_VIOLATION,
         {"A\\a.txt", "B\\C\\c2.txt", "B\\d.txt", "E\\e.txt", "z.txt"},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(Host("C:\\Src"));
        fs::remove_all(Host("C:\\Dst"));
        for (const char* name : {"A\\a.txt", "B\\b.txt", "B\\C\\c1.txt", "B\\C\\c2.txt", "B\\d.txt",
                                 "E\\e.txt", "z.txt"}) {
            Put(std::string("C:\\Src\\") + name, std::string("new ") + name);
        }
        // The failing target is made with old content; the matching source file lies at the same
        // relative name.
        const std::string failing = std::string("C:\\Dst\\") + row.failing;
        Put(failing, "old");
        machine::HeldFile held;
        if (row.held) {
            ASSERT_EQ(held.Hold(failing), ERROR_SUCCESS);
        } else {
            ASSERT_EQ(machine::SetFileAttributes(failing, FILE_ATTRIBUTE_READONLY), ERROR_SUCCESS);
        }
        WbxCopyTreeReport report;
        const uint32_t flags =
            kWbxCopyDefault | (row.continueOnError ? kWbxCopyContinueOnError : 0);
        EXPECT_EQ(WbxCopyTree("C:\\Src", "C:\\Dst", 0750, 0640, flags, nullptr, nullptr, nullptr,
                              &report),
                  row.expected);
        // failedPath names the source file, not the target that could not be written.
        EXPECT_EQ(report.failedPath, std::string("C:\\Src\\") + row.failing);
        EXPECT_EQ(Get(failing), "old");
        for (const char* name : row.copied) {
            EXPECT_EQ(Get(std::string("C:\\Dst\\") + name), std::string("new ") + name) << name;
        }
        for (const char* name : row.notCopied) {
            EXPECT_FALSE(Exists(std::string("C:\\Dst\\") + name)) << name;
        }
        held.Release();
        // The result is not checked; this only clears the attribute set for the read-only row.
        machine::SetFileAttributes(failing, 0);
    }
}

} // namespace

// ---- several threads ----

namespace {

// Every entry below a host folder, walked by open folders (the tree may be deeper than the
// host's path limit): relative path -> kind, content digest, last-write time and read-only bit.
void Snapshot(int dirFd, const std::string& prefix, std::map<std::string, std::string>& out) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate and dirFd stays open for the fstatat and openat calls below.
    DIR* dir = fdopendir(dup(dirFd));
    ASSERT_NE(dir, nullptr);
    // The names are collected and the listing closed before recursing, so a deep chain holds one
    // open descriptor per level rather than two.
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW describes a link as itself, so links and pipes land in "<not a
        // file>" below rather than as what they point to.
        ASSERT_EQ(fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0) << path;
        if (S_ISDIR(st.st_mode)) {
            out[path] = "<dir>";
            // O_NOFOLLOW and the name relative to dirFd let the walk go deeper than the host's
            // path limit without ever building a full path.
            const int child = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            ASSERT_GE(child, 0) << path;
            // An ASSERT failure here returns only from the current level of the recursion; the
            // levels above keep walking.
            Snapshot(child, path + "/", out);
            close(child);
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            out[path] = "<not a file>";
            continue;
        }
        std::string content;
        const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW);
        ASSERT_GE(fd, 0) << path;
        std::vector<char> buf(65536);
        for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) {
            content.append(buf.data(), static_cast<size_t>(n));
        }
        close(fd);
        // The time is kept to the nanosecond, and read-only is read from the owner's write bit, so
        // a copy must match both exactly.
        out[path] = std::to_string(content.size()) + " bytes, digest " +
                    std::to_string(std::hash<std::string>{}(content)) + ", written " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                    ((st.st_mode & S_IWUSR) == 0 ? ", read-only" : "");
    }
}

// EXPECT rather than ASSERT, because this overload returns a value; if the top cannot be opened
// the map stays empty and the comparisons fail.
std::map<std::string, std::string> Snapshot(const std::string& hostTop) {
    std::map<std::string, std::string> out;
    const int fd = open(hostTop.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_GE(fd, 0) << hostTop;
    if (fd >= 0) {
        Snapshot(fd, "", out);
        close(fd);
    }
    return out;
}

} // namespace

// One walker and several workers make exactly the tree one thread makes: contents, times,
// read-only files, empty folders, odd, non-ASCII, case-twin and very deep names, and the same
// entries left out and named.
TEST_F(WbxCopyTest, OneAndManyThreadsMakeTheSameTree) {
    const std::string src = Host("C:\\Src");
    time_t stamp = 1300000000;
    for (int folder = 0; folder < 8; ++folder) {
        for (int file = 0; file < 25; ++file) {
            const std::string name =
                "C:\\Src\\Folder " + std::to_string(folder) + "\\f" + std::to_string(file) + ".dat";
            // Sizes run below 9000 bytes: folder 7, file 24 gives (6979 + 3144) % 9000 = 1123, and
            // folder 0, file 0 gives an empty file.
            Put(name, Pattern(static_cast<size_t>(folder * 997 + file * 131) % 9000,
                              static_cast<char>('A' + file)));
            SetTime(name, stamp += 61);
        }
    }
    Put("C:\\Src\\Folder 3\\big.bin", Pattern(2 * kMiB + 3, 'q'));
    Put("C:\\Src\\Folder 5\\bigger.bin", Pattern(3 * kMiB + 17, 'r'));
    ASSERT_EQ(machine::SetFileAttributes("C:\\Src\\Folder 1\\f3.dat", FILE_ATTRIBUTE_READONLY),
              ERROR_SUCCESS);
    ASSERT_EQ(machine::SetFileAttributes("C:\\Src\\Folder 6\\f0.dat", FILE_ATTRIBUTE_READONLY),
              ERROR_SUCCESS);
    MakeDir("C:\\Src\\Empty");
    MakeDir("C:\\Src\\Folder 2\\Empty too");
    Put("C:\\Src\\\u00dcberweisung.txt", "umlaut");
    Put("C:\\Src\\\u65e5\u672c\u8a9e\\\u30d5\u30a1\u30a4\u30eb.log", "kana");
    WriteHostFile(src + "/archive./c.log", "dot");
    WriteHostFile(src + "/old logs /d.log", "blank");
    // Two names for one Windows name: the later in the walk lands last, whatever the threads.
    WriteHostFile(src + "/Twin/Dup.txt", "first of the twins");
    WriteHostFile(src + "/Twin/dup.txt", "second of the twins");
    ASSERT_EQ(mkfifo((src + "/pipe.log").c_str(), 0600), 0);
    // A link to a folder is skipped rather than followed and is named in the report.
    Link(Host("C:\\Src\\Empty"), "C:\\Src\\Folder 4\\to-folder");
    const DeepChain chain(src, 130, "a-folder-name-of-thirty-six-letters-");
    ASSERT_GT(chain.PathLength(), 4096u);

    // The expected tree starts as the source as it is and is then cut down to what a copy should
    // make.
    std::map<std::string, std::string> expected = Snapshot(src);
    uint64_t sourceFiles = 0;
    for (const auto& [path, what] : expected) {
        // Every regular file counts, both twins included; pipe.log and the link are "<not a file>"
        // and are left out.
        sourceFiles += what != "<dir>" && what != "<not a file>" ? 1 : 0;
    }
    expected.erase("pipe.log");
    expected.erase("Folder 4/to-folder");
    // The target keeps the name Dup.txt but holds dup.txt's content and time, since dup.txt was
    // written last.
    expected["Twin/Dup.txt"] = expected.at("Twin/dup.txt");
    expected.erase("Twin/dup.txt");
    // The order matches the walk's: the link inside Folder 4 before pipe.log at the top.
    const std::vector<WbxSkippedEntry> skipped = {
        {"C:\\Src\\Folder 4\\to-folder", "link to a folder"},
        {"C:\\Src\\pipe.log", "named pipe"},
    };

    std::map<std::string, std::string> single;
    WbxCopyTreeReport singleReport;
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::string target = "C:\\Dst" + std::to_string(threads);
        Recorder recorder;
        uint64_t total = 0;
        WbxCopyTreeReport report;
        ASSERT_EQ(WbxCopyTree("C:\\Src", target, 0750, 0640, kWbxCopyDefault, &Recorder::Progress,
                              &recorder, &total, &report, threads),
                  ERROR_SUCCESS);
        const std::map<std::string, std::string> copied = Snapshot(Host(target));
        EXPECT_EQ(ReadHostFile(Host(target) + "/Twin/Dup.txt"), "second of the twins");
        EXPECT_EQ(chain.Bottom(Host(target)), "deep");
        EXPECT_EQ(report.skipped, skipped);
        EXPECT_EQ(report.vanished, 0u);
        ASSERT_FALSE(recorder.calls.empty());
        uint64_t previous = 0;
        bool walking = true; // the walk that adds up the total comes first
        for (const ProgressCall& call : recorder.calls) {
            // Leading calls with all zeros come from the walk that adds up the total; every call
            // after them must carry that total, and done must never go back.
            if (walking && call == ProgressCall{0, 0, 0}) {
                continue;
            }
            walking = false;
            EXPECT_EQ(call.total, total);
            EXPECT_GE(call.done, previous);
            previous = call.done;
        }
        // At least one call came from the copy itself, not only from the walk.
        EXPECT_FALSE(walking);
        EXPECT_EQ(recorder.calls.back().done, total);
        if (threads == 1) {
            single = copied;
            singleReport = report;
            // Everything but what is left out, each file with the source's own time.
            for (const auto& [path, what] : expected) {
                EXPECT_EQ(copied.count(path) != 0 ? copied.at(path) : "<missing>", what) << path;
            }
            EXPECT_EQ(copied.size(), expected.size());
            // Two files were copied for one target name, so the count is one more than the target
            // tree holds.
            EXPECT_EQ(report.files, sourceFiles); // both twins were copied, one over the other
            continue;
        }
        // Each run with several threads must match the single-thread one entry for entry,
        // including times and read-only bits.
        EXPECT_EQ(copied, single);
        EXPECT_EQ(report.files, singleReport.files);
        EXPECT_EQ(report.bytes, singleReport.bytes);
        EXPECT_EQ(report.folders, singleReport.folders);
    }
    for (unsigned threads : {1u, 2u, 8u}) {
        chain.Remove(Host("C:\\Dst" + std::to_string(threads)));
    }
    chain.Remove(src);
}

namespace {

// Holds every worker's copy of the other files at its first chunk until the copy has stopped
// at the failure of the file `failing`, so that the failure comes while the others are
// half-way through theirs and they go on only once the stop is there to be seen.
struct FailureGate {
    // Static members, because the override receives a bare function pointer and every worker
    // thread has to reach the same state.
    static inline std::mutex mutex;
    static inline std::condition_variable released;
    static inline bool stopped = false;
    static inline ino_t failingSource = 0; // copied with `error`; 0: none
    static inline int error = 0;

    // Clears stopped from the previous row and records which source's copy should fail, by inode,
    // since only descriptors reach CopyRange.
    static void Arm(const std::string& sourceHost, int withError) {
        struct stat st {};
        stopped = false;
        error = withError;
        failingSource = error != 0 && stat(sourceHost.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // stopped is set under the lock and the waiters are woken after it is released, so none of
    // them can miss the change.
    static void Stopped() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            stopped = true;
        }
        released.notify_all();
    }
    // Stands in for copyFileRange: it fails the chosen source at once and holds every other copy
    // until the stop has happened.
    static ssize_t CopyRange(int from, int to, size_t count) {
        struct stat st {};
        // The failing source returns before any wait, so its failure can happen while the other
        // workers are parked here.
        if (fstat(from, &st) == 0 && st.st_ino == failingSource) {
            errno = error;
            return -1;
        }
        {
            // A safety net against a copy that never stops, not a timing.
            std::unique_lock<std::mutex> guard(mutex);
            // The predicate covers both a stop that came before this wait began and a spurious
            // wakeup.
            released.wait_for(guard, std::chrono::seconds(60), [] { return stopped; });
        }
        // After the stop the real copy runs; the tree copy has already decided to abandon this
        // file, so its data is never put in place.
        return machine::RealSyscalls().copyFileRange(from, to, count);
    }
};

} // namespace

// The first failure in one worker (an error of the disk, a held target) stops all of them: the
// copies in flight are abandoned, nothing later is copied, the failure is the one returned with
// its path, and no part of a file is left under any name.
TEST_F(WbxCopyTest, AFailureInOneWorkerStopsThemAll) {
    struct Row {
        const char* what;
        int error; // made to fail the copy of b.txt's data; 0: b.txt's target is held
        uint32_t expected;
    };
    const Row rows[] = {
        {"disk full", ENOSPC, ERROR_DISK_FULL},
        {"input/output error", EIO, ERROR_IO_DEVICE},
        {"held target", 0, ERROR_SHARING_VIOLATION},
    };
    // Three files of eight chunks before b.txt in the walk, twenty small ones after it.
    for (const char* name : {"a1.bin", "a2.bin", "a3.bin"}) {
        // Three files of 8 MiB + 1 come before b.txt, so workers are still inside their first
        // chunk when b.txt fails.
        Put(std::string("C:\\Src\\") + name, Pattern(8 * kMiB + 1, name[1]));
    }
    Put("C:\\Src\\b.txt", "new b");
    for (int i = 0; i < 20; ++i) {
        Put("C:\\Src\\c" + std::to_string(i) + ".txt", "c");
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(Host("C:\\Dst"));
        machine::HeldFile held;
        // In the held row b.txt's target exists and is held, so b.txt fails there rather than in
        // the data copy.
        if (row.error == 0) {
            Put("C:\\Dst\\b.txt", "old b");
            ASSERT_EQ(held.Hold("C:\\Dst\\b.txt"), ERROR_SUCCESS);
        }
        // Armed before the copy starts, so the first worker to reach copyFileRange already sees
        // the right source and a cleared flag.
        FailureGate::Arm(Host("C:\\Src\\b.txt"), row.error);
        // The hook calls Stopped once the copy has stopped; it is cleared after the copy so that
        // later tests do not call it.
        WbxSetCopyStopHookForTesting(&FailureGate::Stopped);
        WbxCopyTreeReport report;
        uint32_t rc = 0;
        {
            // The override lasts only for this block, so only this copy uses the gate.
            machine::SyscallOverride<ssize_t (*)(int, int, size_t)> range(&Syscalls::copyFileRange,
                                                                          &FailureGate::CopyRange);
            rc = WbxCopyTree("C:\\Src", "C:\\Dst", 0750, 0640, kWbxCopyDefault, nullptr, nullptr,
                             nullptr, &report, /*threads=*/4);
        }
        WbxSetCopyStopHookForTesting(nullptr);
        // Read after the copy has returned, so the stop hook must have run.
        EXPECT_TRUE(FailureGate::stopped);
        EXPECT_EQ(rc, row.expected);
        EXPECT_EQ(report.failedPath, "C:\\Src\\b.txt");
        // No file was counted as copied: every other worker was held at its first chunk until the
        // stop.
        EXPECT_EQ(report.files, 0u);
        // Only what was there before: no copied file, no part, no temporary name.
        EXPECT_EQ(Names("C:\\Dst"),
                  row.error == 0 ? std::vector<std::string>{"b.txt"} : std::vector<std::string>{});
        // In the held row the old b.txt is still the only entry, and its content is unchanged.
        if (row.error == 0) {
            EXPECT_EQ(Get("C:\\Dst\\b.txt"), "old b");
        }
    }
}
