// Folder handles: names looked up inside an open folder, links never followed.
#include "machine/files.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"

#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using machine::FolderHandle;

// C:\Data with a file, a read-only file, a full and an empty folder, links to a folder and a
// file outside, and a dangling link; `data` is held open.
class FolderHandleTest : public FreshMachineTest {
protected:
    // SetUp builds the whole tree on the host side of drive C, then opens Data in two steps.
    // OpenHolder on the path with a trailing slash gives a handle on the parent folder and the
    // last name, which the test expects to be "Data". OpenChild then opens that name inside the
    // holder. A fatal ASSERT here makes gtest skip the test body.
    void SetUp() override {
        FreshMachineTest::SetUp();
        m_data = driveC() + "/Data";
        m_outside = driveC() + "/Outside";
        WriteHostFile(m_data + "/file.txt", "file");
        WriteHostFile(m_data + "/ReadOnly.txt", "ro");
        // Mode 0444 removes every write bit, and the path-results test expects DeleteFile of this
        // file to give ERROR_ACCESS_DENIED.
        ASSERT_EQ(chmod((m_data + "/ReadOnly.txt").c_str(), 0444), 0);
        WriteHostFile(m_data + "/Full/inner.txt", "inner");
        fs::create_directories(m_data + "/empty");
        WriteHostFile(m_outside + "/kept.txt", "kept");
        // All three links point outside Data, and Dangling points at a path that is never created.
        // This lets tests check that each operation acts on the link itself rather than its
        // target.
        fs::create_directory_symlink(m_outside, m_data + "/LinkToFolder");
        fs::create_symlink(m_outside + "/kept.txt", m_data + "/linkToFile");
        fs::create_symlink(m_outside + "/missing", m_data + "/Dangling");
        std::string name;
        ASSERT_EQ(m_holder.OpenHolder(m_data + "/", name), ERROR_SUCCESS);
        EXPECT_EQ(name, "Data");
        ASSERT_EQ(m_folder.OpenChild(m_holder, name), ERROR_SUCCESS);
    }

    std::string m_data;
    std::string m_outside;
    // The handle on drive C's folder that holds Data; m_folder is opened by name inside it.
    FolderHandle m_holder;
    FolderHandle m_folder;
};

// The expected order is case-insensitive ascending: "linkToFile" sorts before "LinkToFolder"
// because "fi" comes before "fo". Each link, even the one to a folder, is listed only as a reparse
// point. ReadOnly.txt is listed with the same attributes as file.txt.
TEST_F(FolderHandleTest, ListsKindsInListingOrderWithoutLookingThroughLinks) {
    std::vector<machine::DirEntry> entries;
    ASSERT_EQ(m_folder.List(entries), ERROR_SUCCESS);
    struct Expected {
        const char* name;
        uint32_t attributes;
    };
    const Expected expected[] = {
        {"Dangling", FILE_ATTRIBUTE_REPARSE_POINT},
        {"empty", FILE_ATTRIBUTE_DIRECTORY},
        {"file.txt", FILE_ATTRIBUTE_ARCHIVE},
        {"Full", FILE_ATTRIBUTE_DIRECTORY},
        {"linkToFile", FILE_ATTRIBUTE_REPARSE_POINT},
        {"LinkToFolder", FILE_ATTRIBUTE_REPARSE_POINT},
        {"ReadOnly.txt", FILE_ATTRIBUTE_ARCHIVE},
    };
    // A fatal check on the size keeps the loop below from indexing past the expected table.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].info.attributes, expected[i].attributes);
    }
    // Listing again gives the same, and the handle stays usable.
    std::vector<machine::DirEntry> again;
    ASSERT_EQ(m_folder.List(again), ERROR_SUCCESS);
    EXPECT_EQ(again.size(), entries.size());
}

// Every row is run against the same handles, and each is expected to fail with the Windows error
// the path-based function would give. `held` keeps file.txt open through the whole loop, which is
// why deleting it reports a sharing violation. `closed` is never opened, so it yields
// ERROR_INVALID_HANDLE.
TEST_F(FolderHandleTest, ResultsAreThoseOfThePathFunctions) {
    machine::HeldFile held;
    ASSERT_EQ(held.Hold("C:\\Data\\file.txt"), ERROR_SUCCESS);
    FolderHandle child;
    FolderHandle closed;
    std::vector<machine::DirEntry> entries;
    machine::FileInfo info;
    std::string name;
    struct Row {
        const char* what;
        std::function<uint32_t()> run;
        uint32_t expected;
    };
    const Row rows[] = {
        {"open link to folder", [&] { return child.OpenChild(m_folder, "LinkToFolder"); },
         ERROR_DIRECTORY},
        {"open file", [&] { return child.OpenChild(m_folder, "file.txt"); }, ERROR_DIRECTORY},
        {"open missing", [&] { return child.OpenChild(m_folder, "nope"); }, ERROR_FILE_NOT_FOUND},
        {"open in closed", [&] { return child.OpenChild(closed, "Full"); }, ERROR_INVALID_HANDLE},
        {"holder missing", [&] { return child.OpenHolder(m_data + "/nope/x", name); },
         ERROR_PATH_NOT_FOUND},
        {"holder of no name", [&] { return child.OpenHolder(m_data + "/..", name); },
         ERROR_INVALID_NAME},
        {"list closed", [&] { return closed.List(entries); }, ERROR_INVALID_HANDLE},
        {"info missing", [&] { return m_folder.GetInfo("nope", info); }, ERROR_FILE_NOT_FOUND},
        {"delete folder", [&] { return m_folder.DeleteFile("Full"); }, ERROR_ACCESS_DENIED},
        {"delete read-only", [&] { return m_folder.DeleteFile("ReadOnly.txt"); },
         ERROR_ACCESS_DENIED},
        {"delete held", [&] { return m_folder.DeleteFile("file.txt"); }, ERROR_SHARING_VIOLATION},
        {"delete missing", [&] { return m_folder.DeleteFile("nope"); }, ERROR_FILE_NOT_FOUND},
        {"remove full", [&] { return m_folder.RemoveDirectory("Full"); }, ERROR_DIR_NOT_EMPTY},
        {"remove file", [&] { return m_folder.RemoveDirectory("file.txt"); }, ERROR_DIRECTORY},
        {"remove link to file", [&] { return m_folder.RemoveDirectory("linkToFile"); },
         ERROR_DIRECTORY},
        {"remove missing", [&] { return m_folder.RemoveDirectory("nope"); }, ERROR_FILE_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.run(), row.expected);
    }
    // Every OpenChild and OpenHolder row failed, so `child` was never opened.
    EXPECT_FALSE(child.IsOpen());
    // None of the failed deletes or removes touched its target. For linkToFile, HostExists is
    // checked on the link's own path.
    for (const char* kept : {"file.txt", "ReadOnly.txt", "Full/inner.txt", "linkToFile"}) {
        EXPECT_TRUE(HostExists(m_data + "/" + kept)) << kept;
    }
}

// GetInfo on a link to a folder reports both the reparse and directory bits, unlike List, which
// reports only the reparse bit. The size of 4 is the length of "file".
TEST_F(FolderHandleTest, LinksAreRemovedThemselvesAndFoldersInsideTheOpenFolder) {
    machine::FileInfo info;
    ASSERT_EQ(m_folder.GetInfo("LinkToFolder", info), ERROR_SUCCESS);
    EXPECT_EQ(info.attributes, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_EQ(m_folder.GetInfo("file.txt", info), ERROR_SUCCESS);
    EXPECT_EQ(info.size, 4u);

    // Each of these calls removes the link entry itself. The check below shows that the file the
    // links point to keeps its content.
    EXPECT_EQ(m_folder.RemoveDirectory("LinkToFolder"), ERROR_SUCCESS);
    EXPECT_EQ(m_folder.DeleteFile("linkToFile"), ERROR_SUCCESS);
    EXPECT_EQ(m_folder.DeleteFile("Dangling"), ERROR_SUCCESS);
    EXPECT_EQ(ReadHostFile(m_outside + "/kept.txt"), "kept");
    for (const char* gone : {"LinkToFolder", "linkToFile", "Dangling"}) {
        // symlink_status looks at the link rather than its target, so a dangling link that still
        // existed would count as existing here.
        EXPECT_FALSE(fs::exists(fs::symlink_status(m_data + "/" + gone))) << gone;
    }

    // The open folder is used even after its path is taken by another folder.
    ASSERT_EQ(std::rename(m_data.c_str(), (driveC() + "/Moved").c_str()), 0);
    WriteHostFile(m_data + "/file.txt", "new");
    fs::create_directories(m_data + "/empty");
    EXPECT_EQ(m_folder.DeleteFile("file.txt"), ERROR_SUCCESS);
    EXPECT_EQ(m_folder.RemoveDirectory("empty"), ERROR_SUCCESS);
    EXPECT_EQ(ReadHostFile(m_data + "/file.txt"), "new");
    EXPECT_TRUE(fs::is_directory(m_data + "/empty"));
    EXPECT_FALSE(HostExists(driveC() + "/Moved/file.txt"));
    EXPECT_FALSE(HostExists(driveC() + "/Moved/empty"));
}

// Names and flags of the temporary files made through openat, as seen by the host.
struct TempOpen {
    std::string name;
    int flags;
};
// A captureless lambda is converted to the plain function pointer that the override needs, so it
// can record calls only through this global.
std::vector<TempOpen> g_tempOpens;

TEST_F(FolderHandleTest, CopyOpensOnlyFilesAndNeverWritesThroughALink) {
    // A named pipe is not a regular file, and the test expects copying it, directly or through a
    // link, to give ERROR_NOT_SUPPORTED.
    ASSERT_EQ(mkfifo((m_data + "/pipe").c_str(), 0600), 0);
    fs::create_symlink(m_data + "/pipe", m_data + "/linkToPipe");
    WriteHostFile(driveC() + "/Out/old.txt", "old");
    WriteHostFile(m_outside + "/victim.txt", "victim");
    // planted.txt in Out is a link to a file outside. Copying onto it with kReplace is expected to
    // fail with ERROR_CANT_RESOLVE_FILENAME and leave victim.txt unchanged.
    fs::create_symlink(m_outside + "/victim.txt", driveC() + "/Out/planted.txt");
    FolderHandle out;
    ASSERT_EQ(out.Open(driveC() + "/Out"), ERROR_SUCCESS);
    const auto style = FolderHandle::CopyStyle::kHostCopy;
    struct Row {
        const char* from;
        const char* to;
        machine::Overwrite overwrite;
        uint32_t expected;
        const char* content; // of the target afterwards, or null when it must not exist
    };
    // Row order matters. The kFailIfExists row on old.txt must run first, keeping "old", before
    // the kReplace row overwrites it with "file".
    const Row rows[] = {
        {"file.txt", "new.txt", machine::Overwrite::kFailIfExists, ERROR_SUCCESS, "file"},
        {"linkToFile", "linked.txt", machine::Overwrite::kFailIfExists, ERROR_SUCCESS, "kept"},
        {"file.txt", "old.txt", machine::Overwrite::kFailIfExists, ERROR_FILE_EXISTS, "old"},
        {"file.txt", "old.txt", machine::Overwrite::kReplace, ERROR_SUCCESS, "file"},
        {"pipe", "pipe", machine::Overwrite::kReplace, ERROR_NOT_SUPPORTED, nullptr},
        {"linkToPipe", "pipe", machine::Overwrite::kReplace, ERROR_NOT_SUPPORTED, nullptr},
        {"Full", "Full", machine::Overwrite::kReplace, ERROR_ACCESS_DENIED, nullptr},
        {"Dangling", "dangling", machine::Overwrite::kReplace, ERROR_FILE_NOT_FOUND, nullptr},
        {"file.txt", "planted.txt", machine::Overwrite::kReplace, ERROR_CANT_RESOLVE_FILENAME,
         nullptr},
    };
    // The replacement openat records each call whose path starts with the copy temp prefix, then
    // passes every call on to the real openat.
    machine::SyscallOverride<int (*)(int, const char*, int, mode_t)> record(
        &machine::Syscalls::openat, +[](int dirFd, const char* path, int flags, mode_t mode) {
            // rfind with a start position of 0 can only match at the beginning, so this is a
            // starts-with test.
            if (std::string(path).rfind(machine::kCopyTempPrefix, 0) == 0) {
                g_tempOpens.push_back({path, flags});
            }
            return machine::RealSyscalls().openat(dirFd, path, flags, mode);
        });
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.from) + " -> " + row.to);
        EXPECT_EQ(m_folder.CopyFileTo(row.from, out, row.to, row.overwrite, style, 0),
                  row.expected);
        const std::string target = driveC() + "/Out/" + row.to;
        if (row.content != nullptr) {
            EXPECT_EQ(ReadHostFile(target), row.content);
        } else {
            // For rows with no content, the target must not be left as a real file or folder. A
            // link is allowed, because planted.txt must stay a link.
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)) &&
                         !fs::is_symlink(fs::symlink_status(target)));
        }
    }
    // The planted link still points where it did, and what it points to is untouched.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(driveC() + "/Out/planted.txt")));
    EXPECT_EQ(ReadHostFile(m_outside + "/victim.txt"), "victim");
    // No temporary file stays; each was new, not followed, and named unpredictably.
    std::vector<std::string> names;
    // Listing Out after all rows shows exactly the three copied files and the planted link, with
    // no temporary file left behind.
    for (const auto& e : fs::directory_iterator(driveC() + "/Out")) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"linked.txt", "new.txt", "old.txt", "planted.txt"}));
    // Three is the number of rows expected to succeed.
    ASSERT_EQ(g_tempOpens.size(), 3u);
    std::set<std::string> distinct;
    for (const TempOpen& open : g_tempOpens) {
        SCOPED_TRACE(open.name);
        // Masking with all three flags requires each one to be set: create, fail if the name
        // already exists, and do not follow a link at the last component.
        EXPECT_EQ(open.flags & (O_CREAT | O_EXCL | O_NOFOLLOW), O_CREAT | O_EXCL | O_NOFOLLOW);
        long pid = 0;
        // The name must parse back to this process's pid. This pid is what lets ClearStaleCopies
        // tell live copies from stale ones.
        EXPECT_TRUE(machine::ParseCopyTempName(open.name, pid));
        EXPECT_EQ(pid, getpid());
        // More than a counter: a random part of 16 hex digits.
        EXPECT_EQ(open.name.size() - open.name.rfind('-') - 1, 16u);
        distinct.insert(open.name);
    }
    // A set as large as the list means no temporary name was repeated.
    EXPECT_EQ(distinct.size(), g_tempOpens.size());
}

TEST_F(FolderHandleTest, StaleCopiesOfProcessesThatAreGoneAreCleared) {
    // A process that has ended: its pid is free (until reused, which a test run does not).
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit ends the child without running gtest's or the C library's exit handlers.
        _exit(0);
    }
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string gone = std::string(machine::kCopyTempPrefix) + std::to_string(child);
    const std::string self = std::string(machine::kCopyTempPrefix) + std::to_string(getpid());
    struct Row {
        std::string name;
        bool removed;
    };
    // Only names of the form prefix, pid of an ended process, '-', and then 16 hex digits or a
    // counter are expected to go. The last row has text before the prefix, and the plain `gone`
    // row has no suffix at all.
    const Row rows[] = {
        {gone + "-0123456789abcdef", true},
        {gone + "-7", true},                     // the counter names of earlier versions
        {self + "-0123456789abcdef", false},     // this process may still be writing it
        {".crv-copy-1-0123456789abcdef", false}, // a process that runs
        {gone + "-xyz", false},                  // not of the pattern
        {gone, false},
        {"report.crv-copy-" + std::to_string(child) + "-1", false},
    };
    for (const Row& row : rows) {
        WriteHostFile(m_data + "/" + row.name, "part");
    }
    size_t removed = 0;
    // ClearStaleCopies reports through the pointer how many entries it deleted, and the two
    // removable rows make that 2.
    ASSERT_EQ(m_folder.ClearStaleCopies(&removed), ERROR_SUCCESS);
    EXPECT_EQ(removed, 2u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(HostExists(m_data + "/" + row.name), !row.removed);
    }
    // An ordinary file in the same folder is left as it was.
    EXPECT_EQ(ReadHostFile(m_data + "/file.txt"), "file");
}

} // namespace
