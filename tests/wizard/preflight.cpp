// What could stop a conversion halfway is found before its first write: each refusal names
// what is in the way and leaves the machine as it was, files and registry alike.

#include <gtest/gtest.h>

#include <functional>
#include <sys/statvfs.h>

#include "machine/files.h"
#include "machine/machine.h"
#include "machine/machinelock.h"
#include "machine/syscalls.h"
#include "support/deep_chain.h"
#include "support/fresh_machine.h"
#include "wizard/conversion_fixture.h"
#include "wizard/ConversionRun.h"
#include "wizard/CorvaneBrandConverterDlg.h"
#include "wizard/MachineWizardSystem.h"
#include "wizard/Page2Dlg.h"
#include "support/doubles/Page2ScriptedUi.h"
#include "wizard/Preflight.h"
#include "support/doubles/ScriptedWizardUi.h"

namespace {

using namespace conversion_test;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class PreflightTest : public ConversionMachineTest {
protected:
    void SetUp() override {
        ConversionMachineTest::SetUp();
        ui.oldLocation = kOldDir;
        ui.newLocation = kNewDir;
        SeedOldSettings(kLocalDisk);
        Put(std::string(kOldDir) + "\\Logs\\client.log", "old log");
        Put(std::string(kOldDir) + "\\folder-cache\\u\\obj\\corvanecache\\a.db", "cache");
        Put(std::string(kNewDir) + "\\Logs\\nova.log", "the new brand's own log");
        Put(std::string(kLocalDisk) + "\\corvane\\data.bin", "backup");
    }

    CCorvaneBrandConverterApp app;
    MachineWizardSystem system;
    ScriptedWizardUi ui;
    CCorvaneBrandConverterDlg page{app, ui, system};
};

// A free-space answer far too small for any copy.
int TinyDisk(const char*, struct statvfs* out) {
    *out = {};
    out->f_bsize = out->f_frsize = 4096;
    out->f_blocks = 1000;
    out->f_bfree = out->f_bavail = 1; // 4 KiB free
    return 0;
}

TEST_F(PreflightTest, EachRefusalNamesWhatIsInTheWayAndChangesNothing) {
    const std::string outside = root() + "/../preflight-outside-" + std::to_string(getpid());
    std::filesystem::create_directories(outside);
    struct Row {
        const char* name;
        std::function<void()> arrange; // makes the obstacle; undone by the fixture's fresh machine
        std::string expected;          // a part of the refusal
    };
    machine::MachineLock otherRun;
    machine::HeldFile held;
    std::unique_ptr<machine::SyscallOverride<int (*)(const char*, struct statvfs*)>> disk;
    const Row rows[] = {
        {"another run holds the machine",
         [&] { ASSERT_EQ(otherRun.Acquire("seeding Nova Backup"), 0u); },
         "Another conversion or settings change is running on this machine"},
        {"an ordinary user and folders only an administrator may change",
         [&] {
             machine::Config config = machine::CurrentConfig();
             config.elevated = false;
             ASSERT_EQ(machine::SaveConfig(config), 0u);
             machine::ReloadConfig();
         },
         "cannot change C:\\Program Files\\Nova Backup\\Logs"},
        {"a log of the new brand held by its client",
         [&] { ASSERT_EQ(held.Hold(std::string(kNewDir) + "\\Logs\\nova.log"), 0u); },
         "C:\\Program Files\\Nova Backup\\Logs\\nova.log is held open by another program"},
        {"a file of a folder to be moved on the local disk held",
         [&] { ASSERT_EQ(held.Hold(std::string(kLocalDisk) + "\\corvane\\data.bin"), 0u); },
         "D:\\Backups\\corvane\\data.bin is held open by another program"},
        {"a link in the new brand's cache that leads out of the machine",
         [&] {
             MakeDir(std::string(kNewDir) + "\\folder-cache");
             Link(outside, std::string(kNewDir) + "\\folder-cache\\u");
         },
         "C:\\Program Files\\Nova Backup\\folder-cache\\u is a link: the copy never writes through "
         "one"},
        {"too little free space for the copies",
         [&] {
             disk =
                 std::make_unique<machine::SyscallOverride<int (*)(const char*, struct statvfs*)>>(
                     &machine::Syscalls::statvfs, &TinyDisk);
         },
         "not enough free space for C:\\Program Files\\Nova Backup"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        if (HasFatalFailure()) {
            return;
        }
        const State before = Capture();
        ui.messages.clear();
        ASSERT_EQ(page.OnConvert(), ConvertResult::kConverted);
        EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kStopped);
        ASSERT_EQ(ui.messages.size(), 1u) << "refused before the confirmation";
        EXPECT_TRUE(Contains(ui.messages[0].text, row.expected)) << ui.messages[0].text;
        EXPECT_EQ(ui.page2Runs, 0);
        disk.reset();
        EXPECT_EQ(Capture(), before);
        EXPECT_FALSE(app.m_machineLock.Held()) << "a stopped run lets others work";

        // Undo the obstacle, so each row meets its own alone.
        otherRun.Release();
        held.Release();
        machine::Config config = machine::CurrentConfig();
        config.elevated = true;
        ASSERT_EQ(machine::SaveConfig(config), 0u);
        machine::ReloadConfig();
        std::filesystem::remove(Host(std::string(kNewDir) + "\\folder-cache\\u"));
    }
    std::filesystem::remove_all(outside);

    // With nothing in the way the same machine converts.
    ui.messages.clear();
    ASSERT_EQ(page.OnConvert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kCompleted);
}

TEST_F(PreflightTest, BrandsWhoseKeysDifferOnlyInLetterCaseAreOneBrand) {
    CrvStringTable shouting = NewBrand();
    shouting["gen-company-name"] = "CORVANE";
    shouting["gen-reg-subkey"] = "CORVANE BACKUP";
    Install(kNewDir, shouting);
    const State before = Capture();
    ASSERT_EQ(page.OnConvert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kStopped);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_TRUE(
        Contains(ui.messages[0].text, "both brands keep their settings in one registry key"))
        << ui.messages[0].text;
    EXPECT_EQ(Capture(), before) << "not even the old brand's load fix-ups were written";

    struct Row {
        const char* key;
        const char* oldValue;
        const char* newValue;
        bool same;
    } rows[] = {
        {"gen-company-name", "Example Systems", "EXAMPLE SYSTEMS", true},
        {"gen-reg-subkey", "Example Backup", "example backup", true},
        {"gen-internal-brand-name", "example", "EXAMPLE", true},
        {"gen-company-name", "Example Systems", "Example Systems 2", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + ": " + row.oldValue + " / " + row.newValue);
        app.m_oldBrandDir = kOldDir;
        app.m_newBrandDir = kNewDir;
        app.m_oldBrandStrings = OldBrand();
        app.m_newBrandStrings = NewBrand();
        app.m_oldBrandStrings[row.key] = row.oldValue;
        app.m_newBrandStrings[row.key] = row.newValue;
        // Past the guard the check of the new brand stops the removal before anything goes.
        app.m_verifyBeforeRemoval = [](std::string& why) {
            why = "stopped by the test";
            return false;
        };
        ScriptedPage2Ui page2Ui;
        CPage2Dlg page2(app, page2Ui, system);
        page2Ui.answers.push_back(IDYES);
        EXPECT_EQ(page2.OnRemoveOldSettings(),
                  row.same ? RemoveResult::kSameBrand : RemoveResult::kFailed);
        ASSERT_EQ(page2Ui.messages.size(), 2u);
        EXPECT_EQ(page2Ui.messages[1].text, row.same ? std::string(page2::kSameBrand)
                                                     : page2::NotVerified("stopped by the test"));
    }
}

// The checks walk a destination as the copy does: a held file inside a folder whose name ends
// in a dot is seen, and a tree deeper than the host's path limit (a conversion run again after
// copying one) is looked through, not refused.
TEST_F(PreflightTest, DestinationsAreLookedThroughWhateverTheirNamesAndDepth) {
    machine::HeldFile held;
    Put(std::string(kNewDir) + "\\Logs\\archive.\\old.log", "old");
    ASSERT_EQ(held.Hold(std::string(kNewDir) + "\\Logs\\archive.\\old.log"), 0u);
    ASSERT_EQ(page.OnConvert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kStopped);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_TRUE(
        Contains(ui.messages[0].text, "Logs\\archive.\\old.log is held open by another program"))
        << ui.messages[0].text;
    held.Release();

    const DeepChain chain(Host(std::string(kNewDir) + "\\Logs"), 130,
                          "a-folder-name-of-thirty-six-letters-");
    ASSERT_GT(chain.PathLength(), 4096u);
    ui.messages.clear();
    ASSERT_EQ(page.OnConvert(), ConvertResult::kConverted);
    EXPECT_EQ(page.LastConversionOutcome(), ConversionOutcome::kCompleted)
        << (ui.messages.empty() ? "" : ui.messages[0].text);
    chain.Remove(Host(std::string(kNewDir) + "\\Logs"));
}

} // namespace
