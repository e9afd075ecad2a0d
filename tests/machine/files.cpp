#include "machine/files.h"
#include "machine/machine.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"

#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using machine::MoveMode;
using machine::Overwrite;
using machine::Syscalls;

class FilesTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        WriteHostFile(driveC() + "/Data/File.txt", "hello");
        WriteHostFile(driveC() + "/Data/Sub/inner.bin", "inner");
        WriteHostFile(driveC() + "/Data/ReadOnly.txt", "keep");
        ASSERT_EQ(chmod((driveC() + "/Data/ReadOnly.txt").c_str(), 0444), 0);
        fs::create_directories(driveC() + "/Empty");
    }

    // Host names in a folder, to see that nothing (temporary files included) was left.
    std::vector<std::string> HostNames(const std::string& hostDir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(hostDir)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FilesTest, ErrorsAreThoseWindowsGives) {
    using Op = std::function<uint32_t()>;
    struct Row {
        const char* what;
        Op op;
        uint32_t expected;
    };
    const Row rows[] = {
        {"delete missing file", [] { return machine::DeleteFile("C:\\Data\\nope.txt"); },
         ERROR_FILE_NOT_FOUND},
        {"delete in missing folder", [] { return machine::DeleteFile("C:\\Nope\\x.txt"); },
         ERROR_PATH_NOT_FOUND},
        {"delete folder", [] { return machine::DeleteFile("C:\\Data\\Sub"); }, ERROR_ACCESS_DENIED},
        {"delete read-only", [] { return machine::DeleteFile("C:\\Data\\ReadOnly.txt"); },
         ERROR_ACCESS_DENIED},
        {"delete unknown drive", [] { return machine::DeleteFile("Q:\\x.txt"); },
         ERROR_PATH_NOT_FOUND},
        {"delete bad name", [] { return machine::DeleteFile("C:\\Data\\a?b"); },
         ERROR_INVALID_NAME},
        {"create existing", [] { return machine::CreateDirectory("C:\\Data\\Sub"); },
         ERROR_ALREADY_EXISTS},
        {"create over file", [] { return machine::CreateDirectory("C:\\Data\\File.txt"); },
         ERROR_ALREADY_EXISTS},
        {"create without parent", [] { return machine::CreateDirectory("C:\\A\\B"); },
         ERROR_PATH_NOT_FOUND},
        {"remove non-empty", [] { return machine::RemoveDirectory("C:\\Data"); },
         ERROR_DIR_NOT_EMPTY},
        {"remove file", [] { return machine::RemoveDirectory("C:\\Data\\File.txt"); },
         ERROR_DIRECTORY},
        {"remove missing", [] { return machine::RemoveDirectory("C:\\Data\\Gone"); },
         ERROR_FILE_NOT_FOUND},
        {"remove drive root", [] { return machine::RemoveDirectory("C:\\"); }, ERROR_ACCESS_DENIED},
        {"move onto existing",
         [] {
             return machine::MoveFile("C:\\Data\\File.txt", "C:\\Data\\Sub\\inner.bin",
                                      MoveMode::kFailIfExists);
         },
         ERROR_ALREADY_EXISTS},
        {"move onto read-only",
         [] {
             return machine::MoveFile("C:\\Data\\File.txt", "C:\\Data\\ReadOnly.txt",
                                      MoveMode::kReplaceExisting);
         },
         ERROR_ACCESS_DENIED},
        {"move onto folder",
         [] {
             return machine::MoveFile("C:\\Data\\File.txt", "C:\\Empty",
                                      MoveMode::kReplaceExisting);
         },
         ERROR_ACCESS_DENIED},
        {"move onto folder without replace",
         [] {
             return machine::MoveFile("C:\\Data\\File.txt", "C:\\Empty", MoveMode::kFailIfExists);
         },
         ERROR_ALREADY_EXISTS},
        {"move missing source",
         [] { return machine::MoveFile("C:\\Data\\x", "C:\\Data\\y", MoveMode::kFailIfExists); },
         ERROR_FILE_NOT_FOUND},
        {"move into missing folder",
         [] {
             return machine::MoveFile("C:\\Data\\File.txt", "C:\\No\\y", MoveMode::kFailIfExists);
         },
         ERROR_PATH_NOT_FOUND},
        {"copy onto existing",
         [] {
             return machine::CopyFile("C:\\Data\\File.txt", "C:\\Data\\ReadOnly.txt",
                                      Overwrite::kFailIfExists);
         },
         ERROR_FILE_EXISTS},
        {"copy onto read-only",
         [] {
             return machine::CopyFile("C:\\Data\\File.txt", "C:\\Data\\ReadOnly.txt",
                                      Overwrite::kReplace);
         },
         ERROR_ACCESS_DENIED},
        {"copy a folder",
         [] { return machine::CopyFile("C:\\Data\\Sub", "C:\\x", Overwrite::kReplace); },
         ERROR_ACCESS_DENIED},
        {"copy missing",
         [] { return machine::CopyFile("C:\\Data\\x", "C:\\y", Overwrite::kReplace); },
         ERROR_FILE_NOT_FOUND},
        {"copy into missing folder",
         [] { return machine::CopyFile("C:\\Data\\File.txt", "C:\\No\\y", Overwrite::kReplace); },
         ERROR_PATH_NOT_FOUND},
        {"list a file",
         [] {
             std::vector<machine::DirEntry> e;
             return machine::ListDirectory("C:\\Data\\File.txt", e);
         },
         ERROR_DIRECTORY},
        {"list missing",
         [] {
             std::vector<machine::DirEntry> e;
             return machine::ListDirectory("C:\\Nope\\Deeper", e);
         },
         ERROR_PATH_NOT_FOUND},
        {"open read-only for writing",
         [] {
             FILE* f = nullptr;
             return machine::OpenFile("C:\\Data\\ReadOnly.txt", "ab", f);
         },
         ERROR_ACCESS_DENIED},
        {"open missing for reading",
         [] {
             FILE* f = nullptr;
             return machine::OpenFile("C:\\Data\\none", "rb", f);
         },
         ERROR_FILE_NOT_FOUND},
        {"open exclusive existing",
         [] {
             FILE* f = nullptr;
             return machine::OpenFile("C:\\Data\\File.txt", "wxb", f);
         },
         ERROR_FILE_EXISTS},
        {"set times of read-only",
         [] {
             uint64_t t = machine::FileTimeFromUnix(1000000000, 0);
             return machine::SetFileTimes("C:\\Data\\ReadOnly.txt", nullptr, nullptr, &t);
         },
         ERROR_ACCESS_DENIED},
        {"free space of missing",
         [] {
             machine::FreeSpace s;
             return machine::GetFreeSpace("C:\\Nope", s);
         },
         ERROR_PATH_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.op(), row.expected);
    }
    // None of the refused operations changed anything.
    EXPECT_EQ(HostNames(driveC() + "/Data"),
              (std::vector<std::string>{"File.txt", "ReadOnly.txt", "Sub"}));
    EXPECT_EQ(ReadHostFile(driveC() + "/Data/ReadOnly.txt"), "keep");
    EXPECT_EQ(ReadHostFile(driveC() + "/Data/File.txt"), "hello");
}

TEST_F(FilesTest, NamesLongerThanWindowsAllowsAreRefused) {
    auto repeat = [](const std::string& piece, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; ++i) {
            out += piece;
        }
        return out;
    };
    const std::string umlauts127 = repeat("\xC3\xA4", 127); // 254 bytes on the host
    struct Row {
        std::string path;
        uint32_t expected;
    };
    const Row rows[] = {
        {"C:\\Empty\\" + std::string(256, 'n'), ERROR_FILENAME_EXCED_RANGE},
        {"C:\\Empty\\" + repeat("\xC3\xA4", 256), ERROR_FILENAME_EXCED_RANGE},
        {"C:\\Empty\\" + std::string(300, 'd') + "\\f", ERROR_FILENAME_EXCED_RANGE},
        // Within the Windows limit but over the host's 255 bytes: refused the same way.
        {"C:\\Empty\\" + repeat("\xC3\xA4", 200), ERROR_FILENAME_EXCED_RANGE},
        {"C:\\Empty\\" + std::string(255, 'n'), ERROR_SUCCESS},
        {"C:\\Empty\\" + umlauts127, ERROR_SUCCESS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.size());
        EXPECT_EQ(machine::CreateDirectory(row.path), row.expected);
        FILE* f = nullptr;
        const uint32_t opened = machine::OpenFile(row.path + "\\file", "wb", f);
        EXPECT_EQ(opened, row.expected);
        if (opened == ERROR_SUCCESS) {
            fclose(f);
        }
    }
    EXPECT_EQ(HostNames(driveC() + "/Empty"),
              (std::vector<std::string>{std::string(255, 'n'), umlauts127}));
}

TEST_F(FilesTest, OperationsFindNamesWithoutRegardToCase) {
    EXPECT_EQ(machine::CopyFile("c:\\DATA\\file.TXT", "C:\\data\\Copy.TXT", Overwrite::kReplace),
              ERROR_SUCCESS);
    EXPECT_EQ(ReadHostFile(driveC() + "/Data/Copy.TXT"), "hello");
    EXPECT_EQ(machine::MoveFile("C:\\DATA\\copy.txt", "C:\\data\\SUB\\Moved.txt",
                                MoveMode::kFailIfExists),
              ERROR_SUCCESS);
    EXPECT_EQ(ReadHostFile(driveC() + "/Data/Sub/Moved.txt"), "hello");
    EXPECT_EQ(machine::DeleteFile("C:\\DATA\\SUB\\MOVED.TXT"), ERROR_SUCCESS);
    EXPECT_EQ(machine::CreateDirectory("C:\\data\\NewDir"), ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_directory(driveC() + "/Data/NewDir"));
    EXPECT_EQ(machine::RemoveDirectory("C:\\DATA\\newdir"), ERROR_SUCCESS);
    EXPECT_EQ(HostNames(driveC() + "/Data"),
              (std::vector<std::string>{"File.txt", "ReadOnly.txt", "Sub"}));
    EXPECT_EQ(HostNames(driveC() + "/Data/Sub"), (std::vector<std::string>{"inner.bin"}));
    // A rename that changes only the letter case renames.
    EXPECT_EQ(
        machine::MoveFile("C:\\Data\\File.txt", "C:\\Data\\FILE.TXT", MoveMode::kFailIfExists),
        ERROR_SUCCESS);
    EXPECT_EQ(HostNames(driveC() + "/Data"),
              (std::vector<std::string>{"FILE.TXT", "ReadOnly.txt", "Sub"}));
}

TEST_F(FilesTest, AttributesListingAndTimes) {
    ASSERT_EQ(symlink((driveC() + "/Data/Sub").c_str(), (driveC() + "/Data/LinkDir").c_str()), 0);
    ASSERT_EQ(symlink((driveC() + "/Data/File.txt").c_str(), (driveC() + "/Data/linkFile").c_str()),
              0);
    std::vector<machine::DirEntry> entries;
    ASSERT_EQ(machine::ListDirectory("C:\\data", entries), ERROR_SUCCESS);
    struct Row {
        const char* name;
        uint32_t attributes;
        uint64_t size;
    };
    const Row rows[] = {
        {"File.txt", FILE_ATTRIBUTE_ARCHIVE, 5},
        {"LinkDir", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0},
        {"linkFile", FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"ReadOnly.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 4},
        {"Sub", FILE_ATTRIBUTE_DIRECTORY, 0},
    };
    ASSERT_EQ(entries.size(), std::size(rows));
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(entries[i].name, rows[i].name);
        EXPECT_EQ(entries[i].info.attributes, rows[i].attributes);
        EXPECT_EQ(entries[i].info.size, rows[i].size);
    }
    // Removing a link to a folder removes the link only.
    EXPECT_EQ(machine::RemoveDirectory("C:\\Data\\LinkDir"), ERROR_SUCCESS);
    EXPECT_TRUE(HostExists(driveC() + "/Data/Sub/inner.bin"));

    const uint64_t when = machine::FileTimeFromUnix(1234567890, 500000000);
    ASSERT_EQ(machine::SetFileTimes("C:\\Data\\File.txt", nullptr, nullptr, &when), ERROR_SUCCESS);
    machine::FileInfo info;
    ASSERT_EQ(machine::GetFileInfo("C:\\Data\\file.txt", info), ERROR_SUCCESS);
    EXPECT_EQ(info.lastWriteTime, when);
    EXPECT_EQ(info.lastWriteTime, 116444736000000000ull + 12345678905000000ull);

    ASSERT_EQ(machine::SetFileAttributes("C:\\Data\\File.txt", FILE_ATTRIBUTE_READONLY),
              ERROR_SUCCESS);
    EXPECT_EQ(machine::DeleteFile("C:\\Data\\File.txt"), ERROR_ACCESS_DENIED);
    ASSERT_EQ(machine::SetFileAttributes("C:\\Data\\File.txt", FILE_ATTRIBUTE_NORMAL),
              ERROR_SUCCESS);
    EXPECT_EQ(machine::DeleteFile("C:\\Data\\File.txt"), ERROR_SUCCESS);

    machine::FreeSpace space;
    ASSERT_EQ(machine::GetFreeSpace("C:\\", space), ERROR_SUCCESS);
    EXPECT_GT(space.totalBytes, 0u);
    EXPECT_LE(space.freeBytesAvailable, space.totalBytes);
}

TEST_F(FilesTest, CopyReportsEachChunkAndKeepsTimes) {
    const std::string big(3 * 1024 * 1024 + 100, 'z');
    WriteHostFile(driveC() + "/Data/big.bin", big);
    const uint64_t when = machine::FileTimeFromUnix(1500000000, 0);
    ASSERT_EQ(machine::SetFileTimes("C:\\Data\\big.bin", nullptr, nullptr, &when), ERROR_SUCCESS);
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    uint64_t total = 7;
    ASSERT_EQ(machine::CopyFile(
                  "C:\\Data\\big.bin", "C:\\Empty\\big.bin", Overwrite::kFailIfExists,
                  [&](uint64_t done, uint64_t size) {
                      calls.emplace_back(done, size);
                      return true;
                  },
                  &total),
              ERROR_SUCCESS);
    EXPECT_EQ(ReadHostFile(driveC() + "/Empty/big.bin"), big);
    EXPECT_EQ(total, 7 + big.size());
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls.front(), std::make_pair(uint64_t{1 << 20}, uint64_t{big.size()}));
    EXPECT_EQ(calls.back(), std::make_pair(uint64_t{big.size()}, uint64_t{big.size()}));
    machine::FileInfo info;
    ASSERT_EQ(machine::GetFileInfo("C:\\Empty\\big.bin", info), ERROR_SUCCESS);
    EXPECT_EQ(info.lastWriteTime, when);
    // A read-only source gives a read-only copy.
    ASSERT_EQ(
        machine::CopyFile("C:\\Data\\ReadOnly.txt", "C:\\Empty\\ro.txt", Overwrite::kFailIfExists),
        ERROR_SUCCESS);
    ASSERT_EQ(machine::GetFileInfo("C:\\Empty\\ro.txt", info), ERROR_SUCCESS);
    EXPECT_NE(info.attributes & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(FilesTest, CancelledOrFailedCopyLosesNothing) {
    WriteHostFile(driveC() + "/Data/big.bin", std::string(3 * 1024 * 1024, 'n'));
    WriteHostFile(driveC() + "/Empty/old.bin", "old target");
    struct Row {
        const char* what;
        std::function<uint32_t(const std::string& target)> copy;
        uint32_t expected;
    };
    auto cancelSecond = [](const std::string& target) {
        int n = 0;
        return machine::CopyFile("C:\\Data\\big.bin", target, Overwrite::kReplace,
                                 [&](uint64_t, uint64_t) { return ++n < 2; });
    };
    auto fullAfterOneChunk = [](const std::string& target) {
        machine::ScopedFault<&Syscalls::copyFileRange> full(ENOSPC, /*passCalls=*/1);
        return machine::CopyFile("C:\\Data\\big.bin", target, Overwrite::kReplace);
    };
    auto fullThroughMemory = [](const std::string& target) {
        machine::ScopedFault<&Syscalls::copyFileRange> none(ENOSYS);
        machine::ScopedFault<&Syscalls::write> full(ENOSPC, /*passCalls=*/1);
        return machine::CopyFile("C:\\Data\\big.bin", target, Overwrite::kReplace);
    };
    auto readError = [](const std::string& target) {
        machine::ScopedFault<&Syscalls::copyFileRange> none(ENOSYS);
        machine::ScopedFault<&Syscalls::read> broken(EIO, /*passCalls=*/2);
        return machine::CopyFile("C:\\Data\\big.bin", target, Overwrite::kReplace);
    };
    auto renameRefused = [](const std::string& target) {
        machine::ScopedFault<&Syscalls::rename> refused(EACCES);
        return machine::CopyFile("C:\\Data\\big.bin", target, Overwrite::kReplace);
    };
    const Row rows[] = {
        {"cancel", cancelSecond, ERROR_CANCELLED},
        {"disk full", fullAfterOneChunk, ERROR_DISK_FULL},
        {"disk full, plain read and write", fullThroughMemory, ERROR_DISK_FULL},
        {"read error", readError, ERROR_IO_DEVICE},
        {"rename refused", renameRefused, ERROR_ACCESS_DENIED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.copy("C:\\Empty\\new.bin"), row.expected);
        EXPECT_EQ(row.copy("C:\\Empty\\old.bin"), row.expected);
        EXPECT_EQ(HostNames(driveC() + "/Empty"), (std::vector<std::string>{"old.bin"}));
        EXPECT_EQ(ReadHostFile(driveC() + "/Empty/old.bin"), "old target");
    }
}

TEST_F(FilesTest, MoveAcrossFileSystemsCopiesThenDeletes) {
    {
        // Only the first rename crosses file systems; the copy's own rename stays on one.
        machine::ScopedFault<&Syscalls::renameNoReplace> other(EXDEV, 0, /*failCalls=*/1);
        ASSERT_EQ(machine::MoveFile("C:\\Data\\File.txt", "C:\\Empty\\Moved.txt",
                                    MoveMode::kFailIfExists),
                  ERROR_SUCCESS);
    }
    {
        machine::ScopedFault<&Syscalls::renameNoReplace> other(EXDEV);
        EXPECT_EQ(machine::MoveFile("C:\\Data\\Sub", "C:\\Empty\\Sub", MoveMode::kFailIfExists),
                  ERROR_NOT_SAME_DEVICE);
    }
    EXPECT_EQ(ReadHostFile(driveC() + "/Empty/Moved.txt"), "hello");
    EXPECT_FALSE(HostExists(driveC() + "/Data/File.txt"));
    EXPECT_TRUE(HostExists(driveC() + "/Data/Sub/inner.bin"));
    {
        // The copy half fails: the source stays, no target appears.
        machine::ScopedFault<&Syscalls::renameNoReplace> other(EXDEV, 0, /*failCalls=*/1);
        machine::ScopedFault<&Syscalls::copyFileRange> full(ENOSPC);
        EXPECT_EQ(machine::MoveFile("C:\\Empty\\Moved.txt", "C:\\Data\\Back.txt",
                                    MoveMode::kFailIfExists),
                  ERROR_DISK_FULL);
    }
    EXPECT_EQ(ReadHostFile(driveC() + "/Empty/Moved.txt"), "hello");
    EXPECT_EQ(HostNames(driveC() + "/Data"), (std::vector<std::string>{"ReadOnly.txt", "Sub"}));
}

TEST_F(FilesTest, HeldFileCannotBeDeletedMovedOrOverwritten) {
    machine::HeldFile held;
    ASSERT_EQ(held.Hold("C:\\data\\file.txt"), ERROR_SUCCESS);
    EXPECT_TRUE(machine::IsHostFileHeld(driveC() + "/Data/File.txt"));
    using Op = std::function<uint32_t()>;
    struct Row {
        const char* what;
        Op op;
    };
    const Row rows[] = {
        {"delete", [] { return machine::DeleteFile("C:\\Data\\File.txt"); }},
        {"move away",
         [] {
             return machine::MoveFile("C:\\Data\\File.txt", "C:\\x.txt", MoveMode::kFailIfExists);
         }},
        {"move over",
         [] {
             return machine::MoveFile("C:\\Data\\Sub\\inner.bin", "C:\\Data\\File.txt",
                                      MoveMode::kReplaceExisting);
         }},
        {"copy over",
         [] {
             return machine::CopyFile("C:\\Data\\Sub\\inner.bin", "C:\\Data\\File.txt",
                                      Overwrite::kReplace);
         }},
        {"open for writing",
         [] {
             FILE* f = nullptr;
             return machine::OpenFile("C:\\Data\\File.txt", "wb", f);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.op(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_EQ(ReadHostFile(driveC() + "/Data/File.txt"), "hello");
    // Reading and copying away are still allowed.
    FILE* f = nullptr;
    ASSERT_EQ(machine::OpenFile("C:\\Data\\File.txt", "rb", f), ERROR_SUCCESS);
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), 5u);
    fclose(f);
    EXPECT_EQ(machine::CopyFile("C:\\Data\\File.txt", "C:\\copy.txt", Overwrite::kFailIfExists),
              ERROR_SUCCESS);
    held.Release();
    EXPECT_FALSE(machine::IsHostFileHeld(driveC() + "/Data/File.txt"));
    EXPECT_EQ(machine::DeleteFile("C:\\Data\\File.txt"), ERROR_SUCCESS);
    EXPECT_EQ(held.Hold("C:\\Data\\File.txt"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(held.Hold("C:\\Data\\Sub"), ERROR_ACCESS_DENIED);
}

TEST_F(FilesTest, FolderHoldingAHeldFileCannotBeMoved) {
    WriteHostFile(driveC() + "/Tree/a.txt", "a");
    WriteHostFile(driveC() + "/Tree/Deep/x/y/z.txt", "z");
    WriteHostFile(driveC() + "/Other/o.txt", "o");
    // Links inside the tree lead out of it: what they point to is not inside the folder.
    Link(driveC() + "/Other", "C:\\Tree\\ToOther");
    Link(driveC() + "/Other/o.txt", "C:\\Tree\\FileLink.txt");
    struct Row {
        const char* what;
        const char* held;
        const char* from;
        const char* to;
        uint32_t expected;
    };
    const Row rows[] = {
        {"file directly inside", "C:\\Tree\\a.txt", "C:\\Tree", "C:\\Moved", ERROR_ACCESS_DENIED},
        {"file several levels down", "C:\\Tree\\Deep\\x\\y\\z.txt", "C:\\Tree", "C:\\Moved",
         ERROR_ACCESS_DENIED},
        {"inner folder on the way", "C:\\Tree\\Deep\\x\\y\\z.txt", "C:\\Tree\\Deep\\x",
         "C:\\Tree\\Deep\\w", ERROR_ACCESS_DENIED},
        {"rename that changes letter case", "C:\\Tree\\Deep\\x\\y\\z.txt", "C:\\Tree", "C:\\TREE",
         ERROR_ACCESS_DENIED},
        {"a sibling folder moves", "C:\\Tree\\a.txt", "C:\\Tree\\Deep", "C:\\Tree\\Deep2",
         ERROR_SUCCESS},
        {"held file reached through links inside", "C:\\Other\\o.txt", "C:\\Tree", "C:\\Moved",
         ERROR_SUCCESS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        machine::HeldFile held;
        ASSERT_EQ(held.Hold(row.held), ERROR_SUCCESS);
        EXPECT_EQ(machine::MoveFile(row.from, row.to, MoveMode::kFailIfExists), row.expected);
        if (row.expected == ERROR_SUCCESS) {
            // Back where it was for the next row.
            ASSERT_EQ(machine::MoveFile(row.to, row.from, MoveMode::kFailIfExists), ERROR_SUCCESS);
        } else {
            EXPECT_EQ(ReadHostFile(driveC() + "/Tree/Deep/x/y/z.txt"), "z");
            EXPECT_FALSE(HostExists(driveC() + "/Moved"));
            EXPECT_FALSE(HostExists(driveC() + "/Tree/Deep/w"));
        }
    }
    // Once the program lets go, the folder moves.
    EXPECT_EQ(machine::MoveFile("C:\\Tree", "C:\\Moved", MoveMode::kFailIfExists), ERROR_SUCCESS);
    EXPECT_EQ(ReadHostFile(driveC() + "/Moved/Deep/x/y/z.txt"), "z");
}

TEST_F(FilesTest, OpenFileModes) {
    FILE* f = nullptr;
    ASSERT_EQ(machine::OpenFile("C:\\Empty\\New.txt", "wb", f), ERROR_SUCCESS);
    fputs("abc", f);
    fclose(f);
    ASSERT_EQ(machine::OpenFile("C:\\EMPTY\\new.txt", "ab", f), ERROR_SUCCESS);
    fputs("def", f);
    fclose(f);
    EXPECT_EQ(ReadHostFile(driveC() + "/Empty/New.txt"), "abcdef");
    ASSERT_EQ(machine::OpenFile("C:\\Empty\\new.txt", "r+b", f), ERROR_SUCCESS);
    fputs("X", f);
    fclose(f);
    EXPECT_EQ(ReadHostFile(driveC() + "/Empty/New.txt"), "Xbcdef");
    EXPECT_EQ(machine::OpenFile("C:\\Empty\\new.txt", "q", f), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(machine::OpenFile("C:\\Nope\\new.txt", "wb", f), ERROR_PATH_NOT_FOUND);
}

} // namespace

namespace {

// A process that is not elevated may read under Program Files, Program Files (x86) and Windows,
// but every write there is refused with 5; elevated, every write goes through. Each write
// operation is tried on a fresh entry in each protected root, by path and by folder handle.
class ProtectedFoldersTest : public FreshMachineTest {
protected:
    static void SetElevated(bool elevated) {
        machine::Config config = machine::CurrentConfig();
        ASSERT_EQ(machine::SetConfigValue(config, "elevated", elevated ? "1" : "0"), ERROR_SUCCESS);
        ASSERT_EQ(machine::SaveConfig(config), ERROR_SUCCESS);
        ASSERT_EQ(machine::IsElevated(), elevated);
    }
};

TEST_F(ProtectedFoldersTest, WritesUnderProtectedFoldersNeedElevation) {
    fs::create_directories(driveC() + "/Program Files (x86)");
    using Op = std::function<uint32_t(const std::string& root)>;
    struct Row {
        const char* what;
        Op op;
    };
    const Row rows[] = {
        {"create folder",
         [](const std::string& r) { return machine::CreateDirectory(r + "\\New"); }},
        {"remove folder",
         [](const std::string& r) { return machine::RemoveDirectory(r + "\\Dir"); }},
        {"delete file", [](const std::string& r) { return machine::DeleteFile(r + "\\f.txt"); }},
        {"rename inside",
         [](const std::string& r) {
             return machine::MoveFile(r + "\\f.txt", r + "\\g.txt", MoveMode::kFailIfExists);
         }},
        {"move out",
         [](const std::string& r) {
             return machine::MoveFile(r + "\\f.txt", "C:\\Free\\out.txt", MoveMode::kFailIfExists);
         }},
        {"move in",
         [](const std::string& r) {
             return machine::MoveFile("C:\\Free\\in.txt", r + "\\in.txt", MoveMode::kFailIfExists);
         }},
        {"copy in",
         [](const std::string& r) {
             return machine::CopyFile("C:\\Free\\in.txt", r + "\\copy.txt", Overwrite::kReplace);
         }},
        {"overwrite by open",
         [](const std::string& r) {
             FILE* f = nullptr;
             const uint32_t rc = machine::OpenFile(r + "\\f.txt", "wb", f);
             if (f != nullptr) {
                 fclose(f);
             }
             return rc;
         }},
        {"set attributes",
         [](const std::string& r) {
             return machine::SetFileAttributes(r + "\\f.txt", FILE_ATTRIBUTE_READONLY);
         }},
        {"set times",
         [](const std::string& r) {
             const uint64_t when = machine::FileTimeFromUnix(1500000000, 0);
             return machine::SetFileTimes(r + "\\f.txt", nullptr, &when, &when);
         }},
        {"handle: create folder",
         [](const std::string& r) {
             machine::FolderHandle folder;
             const uint32_t rc = folder.Open(Host(r));
             return rc != ERROR_SUCCESS ? rc : folder.CreateFolder("ByHandle");
         }},
        {"handle: delete file",
         [](const std::string& r) {
             machine::FolderHandle folder;
             const uint32_t rc = folder.Open(Host(r));
             return rc != ERROR_SUCCESS ? rc : folder.DeleteFile("f.txt");
         }},
        {"handle: copy in",
         [](const std::string& r) {
             machine::FolderHandle from;
             machine::FolderHandle to;
             uint32_t rc = from.Open(Host("C:\\Free"));
             if (rc == ERROR_SUCCESS) {
                 rc = to.Open(Host(r));
             }
             return rc != ERROR_SUCCESS
                        ? rc
                        : from.CopyFileTo("in.txt", to, "handle.txt", Overwrite::kReplace,
                                          machine::FolderHandle::CopyStyle::kHostCopy, 0);
         }},
    };
    const char* roots[] = {"C:\\Program Files\\Brand", "C:\\PROGRAM FILES (X86)\\Brand",
                           "C:\\Windows\\Brand", "c:\\windows"};
    for (bool elevated : {false, true}) {
        for (const char* root : roots) {
            for (const Row& row : rows) {
                SCOPED_TRACE(std::string(row.what) + " in " + root +
                             (elevated ? ", elevated" : ", not elevated"));
                SetElevated(true);
                const std::string rootHost = Host(root);
                fs::remove_all(rootHost + "/New");
                fs::remove_all(rootHost + "/ByHandle");
                fs::remove_all(driveC() + "/Free");
                fs::create_directories(rootHost + "/Dir");
                fs::remove(rootHost + "/f.txt"); // a row before may have made it read-only
                WriteHostFile(rootHost + "/f.txt", "protected");
                WriteHostFile(driveC() + "/Free/in.txt", "free");
                SetElevated(elevated);
                // Reads are allowed either way.
                machine::FileInfo info;
                EXPECT_EQ(machine::GetFileInfo(std::string(root) + "\\f.txt", info), ERROR_SUCCESS);
                FILE* f = nullptr;
                ASSERT_EQ(machine::OpenFile(std::string(root) + "\\f.txt", "rb", f), ERROR_SUCCESS);
                fclose(f);
                std::vector<machine::DirEntry> entries;
                EXPECT_EQ(machine::ListDirectory(root, entries), ERROR_SUCCESS);

                EXPECT_EQ(row.op(root), elevated ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
                if (!elevated) {
                    EXPECT_EQ(ReadHostFile(rootHost + "/f.txt"), "protected");
                    EXPECT_TRUE(fs::is_directory(rootHost + "/Dir"));
                    EXPECT_EQ(ReadHostFile(driveC() + "/Free/in.txt"), "free");
                    EXPECT_FALSE(fs::exists(rootHost + "/New"));
                    EXPECT_FALSE(fs::exists(rootHost + "/in.txt"));
                    EXPECT_FALSE(fs::exists(rootHost + "/copy.txt"));
                    EXPECT_FALSE(fs::exists(rootHost + "/handle.txt"));
                }
                SetElevated(true);
                fs::remove(rootHost + "/g.txt");
                fs::remove(rootHost + "/in.txt");
            }
        }
    }
}

TEST_F(ProtectedFoldersTest, DecidedByWhereAPathLeadsNotByItsText) {
    WriteHostFile(driveC() + "/Program Files/Brand/f.txt", "protected");
    WriteHostFile(driveC() + "/Users/Free/own.txt", "own");
    // A link from a free folder into a protected one, and a protected root itself.
    fs::create_directory_symlink(driveC() + "/Program Files/Brand", driveC() + "/Users/Alias");
    SetElevated(false);
    struct Row {
        const char* what;
        std::function<uint32_t()> op;
        uint32_t expected;
    };
    const Row rows[] = {
        {"through a link", [] { return machine::CreateDirectory("C:\\Users\\Alias\\New"); },
         ERROR_ACCESS_DENIED},
        {"delete through a link", [] { return machine::DeleteFile("C:\\Users\\Alias\\f.txt"); },
         ERROR_ACCESS_DENIED},
        {"rename a protected root",
         [] { return machine::MoveFile("C:\\Windows", "C:\\Win2", MoveMode::kFailIfExists); },
         ERROR_ACCESS_DENIED},
        {"a free folder", [] { return machine::CreateDirectory("C:\\Users\\Free\\New"); },
         ERROR_SUCCESS},
        {"a free name beginning alike",
         [] { return machine::CreateDirectory("C:\\Program Files Data"); }, ERROR_SUCCESS},
        {"the link itself is free to remove",
         [] { return machine::RemoveDirectory("C:\\Users\\Alias"); }, ERROR_SUCCESS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.op(), row.expected);
    }
    EXPECT_EQ(ReadHostFile(driveC() + "/Program Files/Brand/f.txt"), "protected");
    EXPECT_FALSE(fs::exists(driveC() + "/Program Files/Brand/New"));
    EXPECT_TRUE(fs::is_directory(driveC() + "/Windows"));
    // The Task Scheduler deletes its own files for a user who is not elevated.
    {
        WriteHostFile(driveC() + "/Windows/Tasks/x.job", "task");
        machine::SystemWriteScope system;
        EXPECT_EQ(machine::DeleteFile("C:\\Windows\\Tasks\\x.job"), ERROR_SUCCESS);
    }
    WriteHostFile(driveC() + "/Windows/Tasks/y.job", "task");
    EXPECT_EQ(machine::DeleteFile("C:\\Windows\\Tasks\\y.job"), ERROR_ACCESS_DENIED);
}

} // namespace
