// Folder handles: names looked up inside an open folder, links never followed.
#include "machine/files.h"
#include "machine/winerror.h"

#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using machine::FolderHandle;

// C:\Data with a file, a read-only file, a full and an empty folder, links to a folder and a
// file outside, and a dangling link; `data` is held open.
class FolderHandleTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        m_data = driveC() + "/Data";
        m_outside = driveC() + "/Outside";
        WriteHostFile(m_data + "/file.txt", "file");
        WriteHostFile(m_data + "/ReadOnly.txt", "ro");
        ASSERT_EQ(chmod((m_data + "/ReadOnly.txt").c_str(), 0444), 0);
        WriteHostFile(m_data + "/Full/inner.txt", "inner");
        fs::create_directories(m_data + "/empty");
        WriteHostFile(m_outside + "/kept.txt", "kept");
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
    FolderHandle m_holder;
    FolderHandle m_folder;
};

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
    EXPECT_FALSE(child.IsOpen());
    for (const char* kept : {"file.txt", "ReadOnly.txt", "Full/inner.txt", "linkToFile"}) {
        EXPECT_TRUE(HostExists(m_data + "/" + kept)) << kept;
    }
}

TEST_F(FolderHandleTest, LinksAreRemovedThemselvesAndFoldersInsideTheOpenFolder) {
    machine::FileInfo info;
    ASSERT_EQ(m_folder.GetInfo("LinkToFolder", info), ERROR_SUCCESS);
    EXPECT_EQ(info.attributes, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_EQ(m_folder.GetInfo("file.txt", info), ERROR_SUCCESS);
    EXPECT_EQ(info.size, 4u);

    EXPECT_EQ(m_folder.RemoveDirectory("LinkToFolder"), ERROR_SUCCESS);
    EXPECT_EQ(m_folder.DeleteFile("linkToFile"), ERROR_SUCCESS);
    EXPECT_EQ(m_folder.DeleteFile("Dangling"), ERROR_SUCCESS);
    EXPECT_EQ(ReadHostFile(m_outside + "/kept.txt"), "kept");
    for (const char* gone : {"LinkToFolder", "linkToFile", "Dangling"}) {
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

} // namespace
