// Page 2's removal of the old brand meeting a file that a program holds open, in each folder it
// deletes. Each case checks that the removal stops at that folder and names it, that nothing
// beyond what it had deleted by then is gone, and that a rerun once the file is let go ends
// exactly where a removal without any fault ends on a twin machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "machine/files.h"
#include "machine/syscalls.h"
#include "page2_brands.h"
#include "platform/WbxSystemErrors.h"
#include "wizard/MachineWizardSystem.h"
#include "wizard/Page2Dlg.h"
#include "support/doubles/Page2ScriptedUi.h"
#include "wizard/RemovalMarker.h"
#include "wizard/fault_fixture.h"

namespace {

using namespace fault_test;
using machine::SyscallOverride;
using machine::Syscalls;
using page2test::kNewDir;
using page2test::kOldDir;

const std::string kClosing =
    "\n\nThe destination brand is not yet useable. Please contact help@corvane.com for assistance.";

// The folders page 2 deletes, in order, with the step that names a failure.
struct Deleted {
    const char* name;
    const char* step;
};
const Deleted kDeleted[] = {
    {"folder-cache", "Remove old settings [delete old incremental backup cache]"},
    {"folder-cache-local", "Remove old settings [delete old local incremental backup cache]"},
    {"Logs", "Remove old settings [delete old logs]"},
    {"Pass Phrase Requests", "Remove old settings [delete pass phrase recovery requests]"},
    {"Updater", "Remove old settings [delete software update cache]"},
};

// What each folder page 2 deletes holds besides the fixture's file (relative to the folder):
// files beside it and a folder of its own, so that the delete meets some before the held file
// and leaves some after it, in whatever order the host lists them.
const char* const kMoreFiles[] = {"aa-first.dat", "zz-last.dat", "deeper\\inner.dat"};

class Page2FaultTest : public page2test::Page2Brands {
protected:
    void SetUp() override {
        RepeatableRandom::Restart();
        Page2Brands::SetUp();
        if (!HasFatalFailure()) {
            Furnish();
        }
        if (!HasFatalFailure()) {
            (void)Reference(); // before anything depends on it
        }
    }

    // A twin of the machine SetUp made: the old one removed, a fresh one furnished alike.
    void Renew() {
        app.ResetSharedState();
        FreshMachineTest::TearDown();
        RepeatableRandom::Restart();
        Page2Brands::SetUp();
        if (!HasFatalFailure()) {
            Furnish();
        }
    }
    void Fresh() {
        if (m_used) {
            Renew();
        }
    }

    // The brands' resource files written again from this process, whose random source repeats,
    // and fixed times of the last full backups, so that twins agree byte for byte; more files in
    // every folder the removal deletes.
    void Furnish() {
        std::string password;
        ASSERT_FALSE(CrvGetBrandPassword(password).IsFailure());
        for (const auto& [folder, table] : {std::pair{kOldDir, &app.m_oldBrandStrings},
                                            std::pair{kNewDir, &app.m_newBrandStrings}}) {
            WbxByteStream resource;
            ASSERT_FALSE(table->Save(resource, password.c_str()).IsFailure());
            Put(std::string(folder) + "\\app-resources.dat",
                std::string(reinterpret_cast<const char*>(resource.GetData()),
                            static_cast<size_t>(resource.GetSize())));
        }
        SetLastFullBackup("SOFTWARE\\Old Company\\Old Backup");
        SetLastFullBackup("SOFTWARE\\New Company\\New Backup");
        for (const Deleted& folder : kDeleted) {
            for (const char* file : kMoreFiles) {
                const std::string relative = std::string(folder.name) + "\\" + file;
                Put(std::string(kOldDir) + "\\" + relative, "old " + relative);
            }
        }
        m_ui = std::make_unique<ScriptedPage2Ui>();
        m_used = false;
    }

    // One press of the removal button, answering Yes.
    RemoveResult Remove() {
        m_used = true;
        RepeatableRandom::Restart();
        m_ui->messages.clear();
        m_ui->answers = {IDYES};
        CPage2Dlg page(app, *m_ui, m_system);
        return page.OnRemoveOldSettings();
    }

    // The machine's state; the machine's own host folder, which the installation's stand-in
    // programs note, reads the same on twins.
    MachineState State() {
        MachineState state{FileTree(driveC()), {}, RegistryLines()};
        for (auto& entry : state.driveC) {
            std::string& content = entry.second;
            for (size_t at = content.find(root()); at != std::string::npos;
                 at = content.find(root(), at)) {
                content.replace(at, root().size(), "<machine>");
            }
        }
        return state;
    }

    // The end state of a removal without any fault on a twin machine, made once per program.
    const MachineState& Reference() {
        static std::optional<MachineState> reference;
        if (!reference) {
            Fresh();
            EXPECT_EQ(Remove(), RemoveResult::kRemoved);
            reference = State();
            Renew();
        }
        return *reference;
    }

    ScriptedPage2Ui& ui() { return *m_ui; }

    SyscallOverride<ssize_t (*)(void*, size_t)> m_random{&Syscalls::getrandom,
                                                         &RepeatableRandom::Get};

private:
    MachineWizardSystem m_system;
    std::unique_ptr<ScriptedPage2Ui> m_ui;
    bool m_used = false;
};

// A file held open in each folder the removal deletes, one folder at a time: the removal stops
// there with the folder's step and the system's text for a held file. The folders before it are
// gone, as they should be; of the held folder only what was deleted before the held file met;
// everything after it, the installation and the new brand stay as they were.
TEST_F(Page2FaultTest, AHeldFileStopsTheRemovalAtItsFolderAndARerunFinishes) {
    const std::string oldPrefix = "Program Files/Old Backup/";
    for (size_t held = 0; held < std::size(kDeleted); ++held) {
        const Deleted& folder = kDeleted[held];
        SCOPED_TRACE(folder.name);
        Fresh();
        const Files before = FileTree(driveC());
        // The installed file of that folder, which sorts between the added ones.
        std::string heldFile;
        for (const char* file : page2test::kBrandFiles) {
            if (heldFile.empty() && BeginsWith(file, std::string(folder.name) + "\\")) {
                heldFile = file;
            }
        }
        ASSERT_FALSE(heldFile.empty());
        machine::HeldFile hold;
        ASSERT_EQ(hold.Hold(std::string(kOldDir) + "\\" + heldFile), 0u);

        EXPECT_EQ(Remove(), RemoveResult::kFailed);
        ASSERT_EQ(ui().messages.size(), 2u);
        const std::string& text = ui().messages[1].text;
        const CrvRetCode expected(CRV_HERE, CrvRetCode::kGenericClientError, 32,
                                  WbxGetSystemErrorText(32));
        const std::string line = expected.ToString(CrvRetCode::kGenericClientError, false);
        const std::string start =
            "Failed to " + std::string(folder.step) + ":\n\n" + line.substr(0, line.find(" {"));
        EXPECT_TRUE(BeginsWith(text, start + " {")) << text << "\nexpected: " << start;
        EXPECT_TRUE(EndsWith(text, kClosing)) << text;
        EXPECT_EQ(ui().messages[1].style, MB_OK);

        // Nothing was deleted beyond the folders before the held one and what of the held
        // folder went before the held file was met; nothing changed or appeared.
        const Files after = FileTree(driveC());
        std::string heldPath = heldFile;
        std::replace(heldPath.begin(), heldPath.end(), '\\', '/');
        heldPath = oldPrefix + heldPath;
        for (const auto& [path, content] : before) {
            SCOPED_TRACE(path);
            size_t in = std::size(kDeleted);
            for (size_t i = 0; i < std::size(kDeleted); ++i) {
                if (BeginsWith(path, oldPrefix + kDeleted[i].name + "/")) {
                    in = i;
                }
            }
            const auto now = after.find(path);
            const bool kept = now != after.end() && now->second == content;
            if (in < held) {
                EXPECT_EQ(now, after.end()) << "not deleted";
            } else if (in == held && !BeginsWith(heldPath, path)) {
                // The delete stops at the held file: what it met before is gone, the rest stays.
                EXPECT_TRUE(now == after.end() || kept) << "changed";
            } else {
                EXPECT_TRUE(kept) << "lost or changed";
            }
        }
        // Only the note that the removal began, the old settings kept in the new brand's
        // folder and the undo journal there, all left before anything went.
        for (const auto& entry : after) {
            if (entry.first != oldPrefix + removal::kMarkerFile &&
                entry.first != "Program Files/New Backup/Settings of OldBrand.reg" &&
                entry.first !=
                    std::string("Program Files/New Backup/") + journal::kFolderName + "/") {
                EXPECT_EQ(before.count(entry.first), 1u) << "appeared: " << entry.first;
            }
        }
        EXPECT_EQ(after.count(oldPrefix + removal::kMarkerFile), 1u);
        // The registry is as a removal without fault leaves it: the settings went before the
        // folders, and the new brand's are untouched.
        const std::set<std::string> registry = RegistryLines();
        EXPECT_TRUE(registry == Reference().registry)
            << Differences(Reference().registry, registry);

        hold.Release();
        EXPECT_EQ(Remove(), RemoveResult::kRemoved);
        ASSERT_EQ(ui().messages.size(), 2u);
        EXPECT_EQ(ui().messages[1].text, page2::kRemoved);
        const MachineState end = State();
        EXPECT_TRUE(end == Reference()) << Differences(Reference(), end);
    }
}

} // namespace
