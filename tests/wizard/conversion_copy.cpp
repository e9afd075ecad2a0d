// The conversion's directory copy under its progress window, the rename of the brand-named
// cache folders, and the check of brand values that become path components, on a fresh machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/files.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxSystemErrors.h"
#include "support/fresh_machine.h"
#include "wizard/BrandNames.h"
#include "wizard/DirectoryCopy.h"
#include "support/doubles/ScriptedWizardUi.h"

namespace {

namespace fs = std::filesystem;

// Every entry under a host folder with the content of each file, for "nothing changed" and
// "exactly this" checks.
std::map<std::string, std::string> Tree(const std::string& hostRoot) {
    // Keys are paths relative to hostRoot as the host spells them, with "/" separators, which is
    // why expected maps use "/" while machine paths use backslashes. A folder's key gets a
    // trailing "/" so an empty folder and an empty file never compare equal.
    std::map<std::string, std::string> entries;
    // A missing root yields an empty map rather than a throw, so comparing against an empty map
    // also checks that nothing was created.
    if (!fs::exists(hostRoot)) {
        return entries;
    }
    for (const auto& entry : fs::recursive_directory_iterator(hostRoot)) {
        const std::string relative = fs::relative(entry.path(), hostRoot).string();
        // Links are tested first because directory_entry::is_directory follows the link, so a link
        // to a folder would otherwise be recorded as a folder. The iterator does not descend
        // through directory links by default, so a link's target is never listed.
        if (entry.is_symlink()) {
            entries[relative] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            entries[relative + "/"] = "";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            // The whole file is read in binary mode, so contents compare byte for byte, as with
            // the 3000-byte run of 'a' below.
            entries[relative] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return entries;
}

// Every test starts on a fresh machine with the brand's short product name set to "Nova Backup".
// That name is what the progress window's title and its "Converting ... Log Files..." text are
// checked against.
class ConversionCopyTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        CrvStringTable brand;
        brand["ui-product-short-name"] = "Nova Backup";
        CrvSetBrandStrings(brand);
    }
    void TearDown() override {
        // The brand table is emptied before the base teardown, undoing SetUp in reverse order, so
        // the name cannot leak into the next test.
        CrvSetBrandStrings(CrvStringTable());
        FreshMachineTest::TearDown();
    }

    // Runs the copy and returns the code it raised (success when none).
    CrvRetCode Copy(const std::string& source, const std::string& destination) {
        // "Log Files" feeds the window text and "copy log files" feeds the "Failed to copy log
        // files: " prefix of every failure message. A default-constructed CrvRetCode stands for
        // success, since the callers check !IsFailure() on it.
        try {
            CopyDirectory(ui, "Log Files", "copy log files", source, destination);
        } catch (const CrvRetCode& rc) {
            // The window is gone before the failure is raised.
            for (const auto& record : ui.progress) {
                // Each window recorded so far must already be closed when the code is caught. A
                // failure raised with a window still open shows up here.
                EXPECT_FALSE(record.open);
            }
            return rc;
        }
        return CrvRetCode();
    }

    // This wrapper is static because renaming never touches the scripted UI. Like Copy, it turns a
    // raised code into a return value.
    static CrvRetCode Rename(const std::string& folder, const std::string& oldName,
                             const std::string& newName) {
        try {
            RenameBrandDirectories(folder, oldName, newName);
        } catch (const CrvRetCode& rc) {
            return rc;
        }
        return CrvRetCode();
    }

    // The scripted UI appends one record to progress for each window the code opens. Being a
    // fixture member, it keeps those records across all rows of a test.
    ScriptedWizardUi ui;
};

// A source that does not exist is a success that copies nothing. Both a missing last folder and a
// missing chain of folders are tried.
TEST_F(ConversionCopyTest, MissingSourceCopiesNothingAndShowsNoWindow) {
    const char* sources[] = {"C:\\Old\\Logs", "C:\\Nowhere\\At\\All"};
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        const CrvRetCode rc = Copy(source, "C:\\New\\Logs");
        EXPECT_FALSE(rc.IsFailure()) << rc.ToString();
        // Because ui keeps its records across rows, an empty list after the second row shows that
        // neither row opened a window.
        EXPECT_TRUE(ui.progress.empty());
        // The destination's parent is not created either, so nothing is left behind when there was
        // nothing to copy.
        EXPECT_FALSE(Exists("C:\\New"));
    }
}

// These failures happen before any window opens. Each message is the caller's prefix, then a
// reason, then the system error text appended directly. A row that is no system failure carries
// systemError 0.
TEST_F(ConversionCopyTest, FailuresBeforeTheCopyAreRaisedWithTheirMessages) {
    Put("C:\\Old\\notes.txt", "a file, not a folder");
    Put("C:\\Old\\Logs\\a.log", "log");
    // This file sits where the destination's parent folder must go, so creating
    // C:\New\blocker\Logs fails with ERROR_ALREADY_EXISTS.
    Put("C:\\New\\blocker", "a file where a folder must go");
    struct Row {
        const char* what;
        const char* source;
        const char* destination;
        uint32_t systemError;
        std::string message;
    };
    const Row rows[] = {
        {"source is a file", "C:\\Old\\notes.txt", "C:\\New\\Logs", 0,
         "Failed to copy log files: The source location is not a directory!"},
        {"status cannot be read", "C:\\Old\\bad?name", "C:\\New\\Logs", ERROR_INVALID_NAME,
         "Failed to copy log files: Cannot determine if source directory exists." +
             WbxGetSystemErrorText(ERROR_INVALID_NAME)},
        {"destination cannot be created", "C:\\Old\\Logs", "C:\\New\\blocker\\Logs",
         ERROR_ALREADY_EXISTS,
         "Failed to copy log files: Cannot create destination directory." +
             WbxGetSystemErrorText(ERROR_ALREADY_EXISTS)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CrvRetCode rc = Copy(row.source, row.destination);
        // All three rows raise the same code value, 0x30000, and differ only in systemError and
        // message.
        EXPECT_TRUE(rc.IsFailure());
        EXPECT_EQ(rc.code, 0x30000u);
        EXPECT_EQ(rc.systemError, row.systemError);
        EXPECT_EQ(rc.message, row.message);
        EXPECT_TRUE(ui.progress.empty());
    }
    // The failed attempt to create the destination leaves the blocking file and its content as
    // they were.
    EXPECT_EQ(Get("C:\\New\\blocker"), "a file where a folder must go");
}

// The copy merges into an existing destination. own.log, which only the destination has, survives,
// the source's a.log replaces the destination's, and nested folders are created as needed.
TEST_F(ConversionCopyTest, CopyMergesUnderTheBrandsProgressWindow) {
    Put("C:\\Old\\Logs\\a.log", std::string(3000, 'a'));
    Put("C:\\Old\\Logs\\sub\\deeper\\b.log", std::string(1000, 'b'));
    Put("C:\\New\\Logs\\a.log", "the new brand's own older a.log");
    Put("C:\\New\\Logs\\own.log", "only the new brand has this");
    // Backdating by 50 hours makes a kept modification time clearly different from the moment of
    // the copy.
    const fs::file_time_type stamp = fs::file_time_type::clock::now() - std::chrono::hours(50);
    fs::last_write_time(Host("C:\\Old\\Logs\\a.log"), stamp);

    const CrvRetCode rc = Copy("C:\\Old\\Logs", "C:\\New\\Logs");
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();

    EXPECT_EQ(Tree(Host("C:\\New\\Logs")),
              (std::map<std::string, std::string>{{"a.log", std::string(3000, 'a')},
                                                  {"own.log", "only the new brand has this"},
                                                  {"sub/", ""},
                                                  {"sub/deeper/", ""},
                                                  {"sub/deeper/b.log", std::string(1000, 'b')}}));
    // The copied file carries the source's modification time, not the time it was written.
    EXPECT_EQ(fs::last_write_time(Host("C:\\New\\Logs\\a.log")), stamp);
    // The old brand's files are never changed.
    EXPECT_EQ(Get("C:\\Old\\Logs\\a.log"), std::string(3000, 'a'));

    // One window covers the whole copy, not one window per file.
    ASSERT_EQ(ui.progress.size(), 1u);
    const ScriptedWizardUi::ProgressRecord& window = ui.progress[0];
    EXPECT_EQ(window.title, "Nova Backup");
    EXPECT_TRUE(window.smooth);
    EXPECT_FALSE(window.cancel);
    EXPECT_EQ(window.text, "Converting Nova Backup Log Files...");
    EXPECT_EQ(window.textLines, 2);
    EXPECT_EQ(window.width, 390);
    EXPECT_EQ(window.lower, 0);
    // The bar runs from 0 to 100000 in steps of 1, and positions are the share of bytes done
    // scaled to that range. Here 4000 bytes are copied in total, so a position of 75000 would mean
    // 3000 bytes done.
    EXPECT_EQ(window.upper, 100000);
    EXPECT_EQ(window.step, 1);
    EXPECT_GE(window.redraws, 1);
    ASSERT_FALSE(window.positions.empty());
    // Positions never go down, and the last one is the full bar.
    EXPECT_TRUE(std::is_sorted(window.positions.begin(), window.positions.end()));
    EXPECT_EQ(window.positions.back(), 100000);
    // Each position set is matched by exactly one message pump. None of those pumps cancels on
    // Escape, in keeping with the window having no cancel button.
    EXPECT_EQ(window.pumps, static_cast<int>(window.positions.size()));
    EXPECT_EQ(window.pumpsCancellingOnEscape, 0);
    EXPECT_FALSE(window.open);
}

// With only an empty file and a folder, the total byte count is zero. A zero total maps to
// position 0 (see the "nothing in total" row further down), so the bar never moves even though
// both entries are copied.
TEST_F(ConversionCopyTest, NothingButEmptyFilesKeepsTheBarAtZero) {
    Put("C:\\Old\\Logs\\empty.log", "");
    MakeDir("C:\\Old\\Logs\\folder");
    const CrvRetCode rc = Copy("C:\\Old\\Logs", "C:\\New\\Logs");
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    EXPECT_TRUE(Exists("C:\\New\\Logs\\empty.log"));
    EXPECT_TRUE(Exists("C:\\New\\Logs\\folder"));
    ASSERT_EQ(ui.progress.size(), 1u);
    for (int position : ui.progress[0].positions) {
        EXPECT_EQ(position, 0);
    }
}

// The source file is 3 MiB so that its copy takes more than the single copyFileRange call the
// fault lets through.
TEST_F(ConversionCopyTest, FailedCopyClosesTheWindowAndKeepsTheSource) {
    Put("C:\\Old\\Logs\\a.log", std::string(3 * 1024 * 1024, 'a'));
    Put("C:\\Old\\Logs\\b.log", "b");
    CrvRetCode rc;
    {
        // After one call passes, copyFileRange fails with ENOSPC. The braces end the fault before
        // the checks below read any files.
        machine::ScopedFault<&machine::Syscalls::copyFileRange> full(ENOSPC, /*passCalls=*/1);
        rc = Copy("C:\\Old\\Logs", "C:\\New\\Logs");
    }
    EXPECT_TRUE(rc.IsFailure());
    // The host's ENOSPC is reported as the Windows-style ERROR_DISK_FULL, and its text follows the
    // "Failed during copy operation." reason.
    EXPECT_EQ(rc.systemError, ERROR_DISK_FULL);
    EXPECT_EQ(rc.message, "Failed to copy log files: Failed during copy operation." +
                              WbxGetSystemErrorText(ERROR_DISK_FULL));
    ASSERT_EQ(ui.progress.size(), 1u);
    EXPECT_FALSE(ui.progress[0].open);
    // The source file is read back whole after the failure, showing that the failed copy left it
    // unchanged.
    EXPECT_EQ(Get("C:\\Old\\Logs\\a.log"), std::string(3 * 1024 * 1024, 'a'));
    // No half-written file under the name of the one that failed.
    EXPECT_FALSE(Exists("C:\\New\\Logs\\a.log"));
}

// A progress window that keeps what the callback did.
class RecordingProgress : public WizardProgress {
public:
    void SetWindowSize(int, int) override {}
    void SetRange(int, int, int) override {}
    // Each CopyDirectoryProgress call should leave exactly one entry here, in call order.
    void SetPos(int position) override { positions.push_back(position); }
    void SetText(const std::string&) override {}
    void Redraw() override {}
    bool PeekAndPump(bool cancelOnEscape) override {
        // Keeps the cancelOnEscape flag of each pump, so a test can check that none asked for
        // Escape to cancel.
        pumps.push_back(cancelOnEscape);
        return false; // even a cancelled window does not stop a copy that cannot be cancelled
    }
    std::vector<int> positions;
    std::vector<bool> pumps;
};

// What a copy tells its observer.
class CopyRecorder : public ConversionObserver {
public:
    // Each skip is kept as "path (reason)", so the whole list can be compared with one
    // expectation.
    void Skipped(const std::string& path, const std::string& reason) override {
        skipped.push_back(path + " (" + reason + ")");
    }
    // Later calls overwrite the totals while copies counts the calls, so a test can require
    // exactly one report carrying the final totals.
    void Copied(const std::string&, const std::string&, uint64_t fileCount,
                uint64_t byteCount) override {
        files = fileCount;
        bytes = byteCount;
        ++copies;
    }
    std::vector<std::string> skipped;
    uint64_t files = 0;
    uint64_t bytes = 0;
    int copies = 0;
};

// The host allows folder names ending in a dot or a blank, which Windows-style names cannot have.
// Named pipes and links to them are not regular files: they are skipped and reported rather than
// copied or silently dropped.
TEST_F(ConversionCopyTest, OddEntriesOfTheOldLogsAreCopiedOrNamedNeverLost) {
    // Folders whose names end in a dot or a blank, a pipe directly and through a link.
    const std::string logs = Host("C:\\Old\\Logs");
    WriteHostFile(logs + "/a.log", "a");
    WriteHostFile(logs + "/b.log", "b");
    WriteHostFile(logs + "/archive./c.log", "c");
    WriteHostFile(logs + "/old logs /d.log", "d");
    WriteHostFile(logs + "/old logs /deeper./e.log", "e");
    // mkfifo puts a real named pipe into the host tree, and the link to it is placed inside
    // "archive." so that skipping also happens below an odd folder name.
    ASSERT_EQ(mkfifo((logs + "/pipe").c_str(), 0600), 0);
    fs::create_symlink(logs + "/pipe", logs + "/archive./pipe-link.log");

    TreeSize size;
    // The measurement counts only the five one-byte regular files, so 5 files and 5 bytes. Neither
    // the pipe nor the link to it is counted.
    ASSERT_EQ(MeasureTree("C:\\Old\\Logs", size), ERROR_SUCCESS);
    EXPECT_EQ(size.files, 5u);
    EXPECT_EQ(size.bytes, 5u);

    CopyRecorder observer;
    try {
        CopyDirectory(ui, "Log Files", "copy log files", "C:\\Old\\Logs", "C:\\New\\Logs",
                      &observer);
    } catch (const CrvRetCode& rc) {
        // FAIL() here ends the test with the raised code's text instead of letting the exception
        // escape.
        FAIL() << rc.ToString();
    }
    // The destination holds every regular file and every odd folder, and neither the pipe nor the
    // link.
    EXPECT_EQ(Tree(Host("C:\\New\\Logs")),
              (std::map<std::string, std::string>{{"a.log", "a"},
                                                  {"b.log", "b"},
                                                  {"archive./", ""},
                                                  {"archive./c.log", "c"},
                                                  {"old logs /", ""},
                                                  {"old logs /d.log", "d"},
                                                  {"old logs /deeper./", ""},
                                                  {"old logs /deeper./e.log", "e"}}));
    // Skipped entries are reported with machine paths and a reason that tells a link to a pipe
    // apart from a pipe. The expected order puts the link inside "archive." before the pipe at the
    // top.
    EXPECT_EQ(observer.skipped, (std::vector<std::string>{
                                    "C:\\Old\\Logs\\archive.\\pipe-link.log (link to a named pipe)",
                                    "C:\\Old\\Logs\\pipe (named pipe)"}));
    // The observer hears once, at the end, with totals equal to the measurement.
    EXPECT_EQ(observer.copies, 1);
    EXPECT_EQ(observer.files, 5u);
    EXPECT_EQ(observer.bytes, 5u);
}

// b.log is measured as a file but has become a pipe by the time it is copied. The copy then holds
// 1 of the 2 measured files, and that shortfall is raised as a failure.
TEST_F(ConversionCopyTest, ACopyHoldingFewerFilesThanTheSourceFails) {
    Put("C:\\Old\\Logs\\a.log", "a");
    Put("C:\\Old\\Logs\\b.log", "b");
    // Once the copy runs, b.log turns into a pipe: measured as a file, not copied as one.
    const std::string b = Host("C:\\Old\\Logs\\b.log");
    bool swapped = false;
    // The swap runs on the first pump only; the flag stops later pumps from removing the pipe
    // again.
    ui.onPump = [&](size_t) {
        if (!swapped) {
            swapped = true;
            fs::remove(b);
            ASSERT_EQ(mkfifo(b.c_str(), 0600), 0);
        }
    };
    CopyRecorder observer;
    CrvRetCode rc;
    try {
        CopyDirectory(ui, "Log Files", "copy log files", "C:\\Old\\Logs", "C:\\New\\Logs",
                      &observer);
    } catch (const CrvRetCode& raised) {
        rc = raised;
    }
    // ui is a fixture member that outlives the locals this callback captures, so the callback is
    // cleared before they go out of scope.
    ui.onPump = nullptr;
    // Without a pump the swap would never have happened, and the failure checked below would have
    // some other cause.
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.message, "Failed to copy log files: Failed during copy operation. The copy holds "
                          "1 of the 2 files of the source.");
    // The pipe that replaced b.log is reported as skipped, and the failed copy never sends a
    // Copied report.
    EXPECT_EQ(observer.skipped, std::vector<std::string>{"C:\\Old\\Logs\\b.log (named pipe)"});
    EXPECT_EQ(observer.copies, 0);
}

// The search matches the brand name without regard to case ("OldBrand" is found for "oldbrand").
// It descends through folders whose names end in a dot or a blank.
TEST_F(ConversionCopyTest, BrandFoldersInsideFoldersWhoseNamesEndInADotAreRenamed) {
    const std::string cache = Host("C:\\New\\folder-cache");
    WriteHostFile(cache + "/bob./oldbrand/a.db", "a");
    WriteHostFile(cache + "/ann /deeper./OldBrand/b.db", "b");
    WriteHostFile(cache + "/plain/oldbrand/c.db", "c");
    std::vector<std::string> found;
    FindBrandDirectories("C:\\New\\folder-cache", "oldbrand", found);
    // The order of the search results is not checked, so they are sorted before the comparison.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"C:\\New\\folder-cache\\ann \\deeper.\\OldBrand",
                                               "C:\\New\\folder-cache\\bob.\\oldbrand",
                                               "C:\\New\\folder-cache\\plain\\oldbrand"}));
    // Every match takes the new name exactly as given, so "OldBrand" also becomes "newbrand".
    const CrvRetCode rc = Rename("C:\\New\\folder-cache", "oldbrand", "newbrand");
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    EXPECT_EQ(ReadHostFile(cache + "/bob./newbrand/a.db"), "a");
    EXPECT_EQ(ReadHostFile(cache + "/ann /deeper./newbrand/b.db"), "b");
    EXPECT_EQ(ReadHostFile(cache + "/plain/newbrand/c.db"), "c");
    for (const char* old : {"/bob./oldbrand", "/ann /deeper./OldBrand", "/plain/oldbrand"}) {
        EXPECT_FALSE(fs::exists(cache + old)) << old;
    }
}

// Missing folders report their cause without a path. A missing folder gives ERROR_FILE_NOT_FOUND,
// a missing parent gives ERROR_PATH_NOT_FOUND, and a folder that cannot be listed gives
// ERROR_ACCESS_DENIED, with failedPath naming it.
TEST_F(ConversionCopyTest, AMeasurementTellsAFolderThatCannotBeReadFromOneThatIsMissing) {
    Put("C:\\Old\\Logs\\a.log", "a");
    Put("C:\\Old\\Logs\\Sub\\b.log", "b");
    struct Row {
        const char* what;
        const char* folder;
        // With listingsThatWork at 1, the listing of C:\Old\Logs works and the next one, of Sub,
        // fails with EACCES, so failedPath is C:\Old\Logs\Sub.
        long listingsThatWork; // -1: none fails
        uint32_t expected;
        const char* failedPath;
    };
    const Row rows[] = {
        {"readable", "C:\\Old\\Logs", -1, ERROR_SUCCESS, ""},
        {"missing", "C:\\Old\\Gone", -1, ERROR_FILE_NOT_FOUND, ""},
        {"missing parent", "C:\\Gone\\Logs", -1, ERROR_PATH_NOT_FOUND, ""},
        {"subfolder unreadable", "C:\\Old\\Logs", 1, ERROR_ACCESS_DENIED, "C:\\Old\\Logs\\Sub"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TreeSize size;
        uint32_t rc = 0;
        // The fault is made inside the branch, so it ends before the next row runs.
        if (row.listingsThatWork >= 0) {
            machine::ScopedFault<&machine::Syscalls::fdopendir> denied(EACCES,
                                                                       row.listingsThatWork);
            rc = MeasureTree(row.folder, size);
        } else {
            rc = MeasureTree(row.folder, size);
        }
        EXPECT_EQ(rc, row.expected);
        // failedPath stays empty both on success and for a missing folder.
        EXPECT_EQ(size.failedPath, row.failedPath);
    }
    // The copy itself stops on such a folder rather than copying around it.
    {
        // The same fault lets the copy list the top folder but not Sub. The copy raises the
        // failure rather than copying what it can reach.
        machine::ScopedFault<&machine::Syscalls::fdopendir> denied(EACCES, 1);
        const CrvRetCode rc = Copy("C:\\Old\\Logs", "C:\\New\\Logs");
        EXPECT_TRUE(rc.IsFailure());
        EXPECT_EQ(rc.systemError, ERROR_ACCESS_DENIED);
    }
}

// The destination's bob is a link to a folder outside the machine root. Writing through it would
// land files outside, so the copy must fail and name the link.
TEST_F(ConversionCopyTest, ALinkPlantedInTheDestinationStopsTheCopyAndIsNamed) {
    Put("C:\\Old\\folder-cache\\bob\\a.db", "a");
    Put("C:\\Old\\folder-cache\\bob\\b.db", "b");
    // This folder sits beside the machine root, not inside it, so the test removes it itself.
    const std::string outside = root() + "-outside";
    fs::create_directories(outside);
    MakeDir("C:\\New\\folder-cache");
    Link(outside, "C:\\New\\folder-cache\\bob");
    const CrvRetCode rc = Copy("C:\\Old\\folder-cache", "C:\\New\\folder-cache");
    // Emptiness is read before the folder is removed, so the result survives the cleanup.
    const bool nothingOutside = fs::is_empty(outside);
    fs::remove_all(outside);
    EXPECT_TRUE(nothingOutside);
    EXPECT_TRUE(rc.IsFailure());
    // The message ends with the machine path of the link that stopped the copy.
    EXPECT_EQ(rc.systemError, ERROR_CANT_RESOLVE_FILENAME);
    EXPECT_EQ(rc.message, "Failed to copy log files: Failed during copy operation." +
                              WbxGetSystemErrorText(ERROR_CANT_RESOLVE_FILENAME) +
                              " A link in the destination is never written through: "
                              "C:\\New\\folder-cache\\bob");
    // The preflight finds the same link before anything is written.
    std::vector<std::string> found;
    // The preflight returns ERROR_SUCCESS even when it finds links; what it found is carried in
    // the found list.
    ASSERT_EQ(WbxFindLinksLeavingTree("C:\\New\\folder-cache", found), ERROR_SUCCESS);
    EXPECT_EQ(found, std::vector<std::string>{"C:\\New\\folder-cache\\bob"});
}

// With workers copying, the bar still only rises, reaches its end, and is moved and pumped on
// the page's own thread alone; the tree is the source's.
TEST_F(ConversionCopyTest, ManyThreadsKeepTheBarRisingOnThePagesThread) {
    const std::string logs = Host("C:\\Old\\Logs");
    // There are 10 folders of 16 files each, and each file is 100 + folder*300 + file*17 bytes of
    // one letter. For example, d2\f3.log is 100 + 600 + 51 = 751 bytes of 'c'.
    for (int folder = 0; folder < 10; ++folder) {
        for (int file = 0; file < 16; ++file) {
            WriteHostFile(logs + "/d" + std::to_string(folder) + "/f" + std::to_string(file) +
                              ".log",
                          std::string(static_cast<size_t>(100 + folder * 300 + file * 17),
                                      static_cast<char>('a' + folder)));
        }
    }
    // Two much larger files in d3 and d9 mean the work is uneven across the tree.
    Put("C:\\Old\\Logs\\d3\\big.log", std::string(3 * 1024 * 1024 + 5, 'b'));
    Put("C:\\Old\\Logs\\d9\\big.log", std::string(2 * 1024 * 1024 + 7, 'c'));
    // The destructor sets the thread count back to 1 however the test ends, including an ASSERT
    // that returns early, so later tests copy with one thread.
    struct RestoreThreads {
        ~RestoreThreads() { SetCopyDirectoryThreads(1); }
    } restore;
    // A count of 0 selects WbxDefaultCopyThreads(), which must lie between 1 and
    // kWbxMaxCopyThreads. A nonzero count such as 8 is kept as given.
    SetCopyDirectoryThreads(0);
    EXPECT_EQ(CopyDirectoryThreads(), WbxDefaultCopyThreads());
    EXPECT_GE(CopyDirectoryThreads(), 1u);
    EXPECT_LE(CopyDirectoryThreads(), kWbxMaxCopyThreads);
    SetCopyDirectoryThreads(8);
    EXPECT_EQ(CopyDirectoryThreads(), 8u);
    std::set<std::thread::id> pumpedOn;
    // Records the thread of every pump; the expectation below allows only the test's own thread.
    ui.onPump = [&](size_t) { pumpedOn.insert(std::this_thread::get_id()); };
    const CrvRetCode rc = Copy("C:\\Old\\Logs", "C:\\New\\Logs");
    ui.onPump = nullptr;
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    for (int folder = 0; folder < 10; ++folder) {
        const std::string name = "/d" + std::to_string(folder);
        // d3 and d9 are not compared as trees; their large files are checked by content just
        // below.
        if (folder != 3 && folder != 9) {
            EXPECT_EQ(Tree(Host("C:\\New\\Logs") + name), Tree(logs + name)) << name;
        }
    }
    EXPECT_EQ(Get("C:\\New\\Logs\\d3\\big.log"), std::string(3 * 1024 * 1024 + 5, 'b'));
    EXPECT_EQ(Get("C:\\New\\Logs\\d9\\big.log"), std::string(2 * 1024 * 1024 + 7, 'c'));
    ASSERT_EQ(ui.progress.size(), 1u);
    const ScriptedWizardUi::ProgressRecord& window = ui.progress[0];
    ASSERT_GE(window.positions.size(), 2u); // the start, before any file, and the end
    // The first position is 0 and the last is 100000, with no decrease in between even though
    // several workers copy at once.
    EXPECT_EQ(window.positions.front(), 0);
    EXPECT_TRUE(std::is_sorted(window.positions.begin(), window.positions.end()));
    EXPECT_EQ(window.positions.back(), 100000);
    EXPECT_EQ(window.pumps, static_cast<int>(window.positions.size()));
    EXPECT_EQ(pumpedOn, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_FALSE(window.open);
}

// The position is done * 100000 / total, cut down to an integer and clamped to 100000, with 0
// whenever total is 0. For example, 1 of 3 gives 33333, and 150 of 100 gives 100000.
TEST(ConversionCopyProgress, PositionIsTheClampedShareOfTheBarsSteps) {
    struct Row {
        const char* what;
        uint64_t done, total;
        int position;
    };
    const Row rows[] = {
        {"nothing in total", 0, 0, 0},
        {"bytes without a total", 5, 0, 0},
        {"start", 0, 100, 0},
        {"half", 50, 100, 50000},
        {"a third, cut down", 1, 3, 33333},
        {"done", 100, 100, 100000},
        {"more done than the total", 150, 100, 100000},
        {"beyond 32 bits", uint64_t{1} << 40, uint64_t{1} << 41, 50000},
        {"beyond 32 bits, nearly done", (uint64_t{1} << 41) - 1, uint64_t{1} << 41, 99999},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RecordingProgress progress;
        // The third argument is 7 in every row and changes no expected position. Each call sets
        // one position, pumps once without cancel on Escape, and returns true.
        EXPECT_TRUE(CopyDirectoryProgress(row.done, row.total, 7, &progress));
        EXPECT_EQ(progress.positions, std::vector<int>{row.position});
        EXPECT_EQ(progress.pumps, std::vector<bool>{false});
    }
    // With no window, the call still returns true.
    EXPECT_TRUE(CopyDirectoryProgress(1, 2, 0, nullptr));
}

// Brand folders are matched in any case and at any depth, including inside a brand folder that is
// itself being renamed. Only whole folder names match: a file named oldbrand and a folder named
// oldbrand-sf are left alone.
TEST_F(ConversionCopyTest, RenamesEveryBrandFolderAtEveryDepth) {
    Put("C:\\Cache\\OldBrand\\x\\oldbrand\\y\\f.db", "1");
    Put("C:\\Cache\\u\\OLDBRAND\\file.txt", "2");
    Put("C:\\Cache\\u\\w\\v\\oldBrand\\g.db", "3");
    Put("C:\\Cache\\files\\oldbrand", "a file of that name stays");
    Put("C:\\Cache\\oldbrand-sf\\h.db", "a longer name stays");
    const CrvRetCode rc = Rename("C:\\Cache", "oldbrand", "newbrand");
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    EXPECT_EQ(Tree(Host("C:\\Cache")), (std::map<std::string, std::string>{
                                           {"files/", ""},
                                           {"files/oldbrand", "a file of that name stays"},
                                           {"newbrand/", ""},
                                           {"newbrand/x/", ""},
                                           {"newbrand/x/newbrand/", ""},
                                           {"newbrand/x/newbrand/y/", ""},
                                           {"newbrand/x/newbrand/y/f.db", "1"},
                                           {"oldbrand-sf/", ""},
                                           {"oldbrand-sf/h.db", "a longer name stays"},
                                           {"u/", ""},
                                           {"u/newbrand/", ""},
                                           {"u/newbrand/file.txt", "2"},
                                           {"u/w/", ""},
                                           {"u/w/v/", ""},
                                           {"u/w/v/newbrand/", ""},
                                           {"u/w/v/newbrand/g.db", "3"},
                                       }));
}

// A folder that already has the new name is replaced as a whole. Its stale files and its deep
// subfolder are gone, and only the old brand's content remains under the new name.
TEST_F(ConversionCopyTest, ExistingNewNameFolderIsReplaced) {
    Put("C:\\Cache\\user\\oldbrand\\.dir-cache.sqdb3", "old brand's cache");
    Put("C:\\Cache\\user\\newbrand\\stale.db", "new brand's stale cache");
    Put("C:\\Cache\\user\\newbrand\\deep\\stale.db", "new brand's stale cache");
    const CrvRetCode rc = Rename("C:\\Cache", "oldbrand", "newbrand");
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    EXPECT_EQ(Tree(Host("C:\\Cache\\user")),
              (std::map<std::string, std::string>{
                  {"newbrand/", ""}, {"newbrand/.dir-cache.sqdb3", "old brand's cache"}}));
}

// Each of these rows succeeds and changes nothing. The rows are equal names, names that differ
// only in case, a missing folder, and a missing folder on the way. OldBrand2 shows that a longer
// name is not matched.
TEST_F(ConversionCopyTest, RenameThatChangesNothing) {
    Put("C:\\Cache\\user\\oldbrand\\a.db", "a");
    Put("C:\\Cache\\user\\OldBrand2\\b.db", "b");
    // One snapshot is taken before any row runs, so a change made by any row shows up in every
    // later comparison.
    const auto before = Tree(Host("C:\\Cache"));
    struct Row {
        const char* what;
        const char* folder;
        const char* oldName;
        const char* newName;
    };
    const Row rows[] = {
        {"names equal", "C:\\Cache", "oldbrand", "oldbrand"},
        {"names differ in case only", "C:\\Cache", "oldbrand", "OLDBRAND"},
        {"folder missing", "C:\\Cache\\nowhere", "oldbrand", "newbrand"},
        {"folder on the way missing", "C:\\Nowhere\\Cache", "oldbrand", "newbrand"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CrvRetCode rc = Rename(row.folder, row.oldName, row.newName);
        EXPECT_FALSE(rc.IsFailure()) << rc.ToString();
        EXPECT_EQ(Tree(Host("C:\\Cache")), before);
    }
}

TEST_F(ConversionCopyTest, RenameFailuresAndTheirMessages) {
    // Walked in name order: "a" before the held file's folder.
    Put("C:\\Cache\\a\\oldbrand\\a.db", "a");
    Put("C:\\Cache\\user\\held\\oldbrand\\b.db", "b");
    Put("C:\\Cache\\plain.txt", "a file");
    // The hold lasts to the end of the test, so moving the folder that contains b.db fails with
    // ERROR_ACCESS_DENIED.
    machine::HeldFile held;
    ASSERT_EQ(held.Hold("C:\\Cache\\user\\held\\oldbrand\\b.db"), ERROR_SUCCESS);
    // The prefix names both brands. The empty-name rows below carry no prefix and systemError 0,
    // since they fail before any folder is touched.
    const std::string prefix = "Failed to rename oldbrand directories to newbrand: ";
    struct Row {
        const char* what;
        const char* folder;
        const char* oldName;
        const char* newName;
        uint32_t systemError;
        std::string message;
    };
    const Row rows[] = {
        {"old name empty", "C:\\Cache", "", "newbrand", 0,
         "The old branding information is incomplete."},
        {"new name empty", "C:\\Cache", "oldbrand", "", 0,
         "The new branding information is incomplete."},
        {"folder is a file", "C:\\Cache\\plain.txt", "oldbrand", "newbrand", ERROR_DIRECTORY,
         prefix + "Cannot enumerate the directory: C:\\Cache\\plain.txt" +
             WbxGetSystemErrorText(ERROR_DIRECTORY)},
        {"a program holds a file inside", "C:\\Cache", "oldbrand", "newbrand", ERROR_ACCESS_DENIED,
         prefix + "Could not move C:\\Cache\\user\\held\\oldbrand to " +
             "C:\\Cache\\user\\held\\newbrand" + WbxGetSystemErrorText(ERROR_ACCESS_DENIED)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CrvRetCode rc = Rename(row.folder, row.oldName, row.newName);
        EXPECT_TRUE(rc.IsFailure());
        EXPECT_EQ(rc.code, 0x30000u);
        EXPECT_EQ(rc.systemError, row.systemError);
        EXPECT_EQ(rc.message, row.message);
    }
    // Folders handled before the failure keep their new name; the one that failed its old.
    EXPECT_EQ(Get("C:\\Cache\\a\\newbrand\\a.db"), "a");
    EXPECT_EQ(Get("C:\\Cache\\user\\held\\oldbrand\\b.db"), "b");
}

TEST_F(ConversionCopyTest, LinksAreRenamedButNeverEntered) {
    // A folder outside the cache that a link inside it points to.
    Put("C:\\Elsewhere\\oldbrand\\x.db", "outside");
    Put("C:\\Cache\\user\\oldbrand\\a.db", "a");
    Link(Host("C:\\Elsewhere"), "C:\\Cache\\user\\outside");
    Link(Host("C:\\Elsewhere"), "C:\\Cache\\oldbrand");
    // A snapshot of the outside folder, taken before the rename, to show afterwards that nothing
    // in it changed.
    const auto outside = Tree(Host("C:\\Elsewhere"));
    const CrvRetCode rc = Rename("C:\\Cache", "oldbrand", "newbrand");
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    EXPECT_EQ(Tree(Host("C:\\Elsewhere")), outside);
    EXPECT_EQ(Get("C:\\Cache\\user\\newbrand\\a.db"), "a");
    EXPECT_TRUE(fs::is_symlink(Host("C:\\Cache\\newbrand")));
    EXPECT_EQ(fs::read_symlink(Host("C:\\Cache\\newbrand")), Host("C:\\Elsewhere"));
}

// A plain name is one usable as a single path component. Non-ASCII letters and inner dots or
// blanks are accepted. Empty and dot-only names, a trailing dot or blank, separators, colons,
// wildcard and reserved characters, control characters and names over 255 characters are rejected.
TEST(ConversionBrandNames, PlainNamesOnly) {
    struct Row {
        std::string name;
        bool plain;
    };
    const Row rows[] = {
        {"corvane", true},
        {"My Brand Backup", true},
        {"brand.exe", true},
        {"Zoë", true},
        {"", false},
        {".", false},
        {"..", false},
        {"...", false},
        {"brand.", false},
        {"brand ", false},
        {"a\\b", false},
        {"a/b", false},
        {"..\\..\\Windows", false},
        {"C:", false},
        {"a:b", false},
        {"a*b", false},
        {"a?b", false},
        {"a\"b", false},
        {"a<b", false},
        {"a>b", false},
        {"a|b", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsPlainBrandName(row.name), row.plain);
    }
}

// Each row spoils one key of an otherwise valid table. An empty value and a missing key give the
// same message, while a value that is not a plain name is quoted in the message. Every failure
// carries ERROR_INVALID_NAME.
TEST(ConversionBrandNames, EveryPathKeyIsChecked) {
    const CrvStringTable::Map good = {{"file-cache-dir-name", "NovaCache"},
                                      {"gen-internal-brand-name", "nova"},
                                      {"file-exe-backup-client", "Nova.exe"}};
    struct Row {
        const char* key;
        const char* value; // null: the key is missing
        const char* message;
    };
    const Row rows[] = {
        {"file-cache-dir-name", "..",
         "The brand key file-cache-dir-name is not a plain name: \"..\""},
        {"file-cache-dir-name", "", "The brand key file-cache-dir-name is missing or empty."},
        {"file-cache-dir-name", nullptr, "The brand key file-cache-dir-name is missing or empty."},
        {"gen-internal-brand-name", "..\\..\\Windows",
         "The brand key gen-internal-brand-name is not a plain name: \"..\\..\\Windows\""},
        {"gen-internal-brand-name", "",
         "The brand key gen-internal-brand-name is missing or empty."},
        {"file-exe-backup-client", "bin/Nova.exe",
         "The brand key file-exe-backup-client is not a plain name: \"bin/Nova.exe\""},
        {"file-exe-backup-client", nullptr,
         "The brand key file-exe-backup-client is missing or empty."},
    };
    CrvStringTable table;
    table.GetMap() = good;
    // The untouched table passes, so each failing row below is caused by its one changed key
    // alone.
    EXPECT_FALSE(CheckBrandPathNames(table).IsFailure());
    for (const Row& row : rows) {
        // A null value is shown as "(missing)" so that no string is built from a null pointer.
        SCOPED_TRACE(std::string(row.key) + " = " + (row.value ? row.value : "(missing)"));
        // The table is reset to the valid values before each row, so only the key named by that
        // row is wrong.
        table.GetMap() = good;
        if (row.value) {
            table[row.key] = row.value;
        } else {
            table.GetMap().erase(row.key);
        }
        const CrvRetCode rc = CheckBrandPathNames(table);
        EXPECT_TRUE(rc.IsFailure());
        EXPECT_EQ(rc.code, 0x30000u);
        EXPECT_EQ(rc.systemError, ERROR_INVALID_NAME);
        EXPECT_EQ(rc.message, row.message);
    }
}

} // namespace
