// The undo journal's records (written whole, read back exactly, a damaged one refused) and the
// registry snapshots the undo puts back, on a fresh machine.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "machine/registry.h"
#include "machine/winerror.h"
#include "support/fresh_machine.h"
#include "wizard/ConversionJournal.h"
#include "wizard/ConversionSnapshots.h"
#include "wizard/ConversionUndo.h"
#include "wizard/MachineWizardSystem.h"
#include "support/doubles/Page2ScriptedUi.h"
#include "wizard/conversion_fixture.h"
#include "wizard/fault_fixture.h"

namespace {

using journal::ConversionJournal;
using journal::Record;

using conversion_test::kNewDir;
using conversion_test::kOldDir;

// Builds a 256-byte string that holds each byte value from 0 to 255 exactly once, in rising order,
// so one round trip must keep NULs, line breaks, control bytes and high bytes intact.
std::string AllBytes() {
    std::string bytes;
    for (int c = 0; c < 256; ++c) {
        // Values above 127 still land as the same byte through the char cast, whether char is
        // signed or not.
        bytes += static_cast<char>(c);
    }
    return bytes;
}

// Each row's values go into one field followed by a second field, so a wrong decode shows up
// either as changed values or as bytes bleeding into the next field.
TEST(ConversionJournalFormat, RecordsReadBackExactly) {
    const struct {
        const char* name;
        std::vector<std::string> values;
    } rows[] = {
        {"no values", {}},
        {"empty value", {""}},
        {"blanks and percent", {"a b", "%", "%41", " "}},
        {"line breaks", {"one\ntwo\r\n", "end\n"}},
        {"every byte", {AllBytes(), std::string(3, '\0')}},
        {"a path", {"C:\\Program Files\\Nova Backup\\Logs\\client.log"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Record record("copy");
        record.Add("field", row.values).Add("other", {"x"});
        Record back;
        std::string why;
        // ASSERT rather than EXPECT, because after a failed parse the fields of back cannot be
        // checked.
        ASSERT_TRUE(journal::ParseRecord(journal::FormatRecord(record), back, why)) << why;
        EXPECT_EQ(back.kind, "copy");
        ASSERT_EQ(back.fields.size(), 2u);
        EXPECT_EQ(back.fields[0].name, "field");
        // Compares the whole vector, so the row with no values must come back with zero values,
        // unlike the row with one empty string.
        EXPECT_EQ(back.fields[0].values, row.values);
        EXPECT_EQ(back.Get("other"), "x");
    }
}

// One valid record is formatted once, and every row derives a damaged text from it; each must be
// refused with a non-empty reason.
TEST(ConversionJournalFormat, DamagedRecordsAreRefused) {
    Record record("registry");
    record.Add("root", {"Software\\Nova"}).Add("value", {"Password", "3", "\x01\x02secret"});
    const std::string whole = journal::FormatRecord(record);
    std::string flipped = whole;
    // Changes a single byte inside a value while the layout stays whole, so a refusal shows the
    // format notices a changed content and not just a broken shape.
    flipped[whole.find("Nova")] = 'M';
    std::string badEscape = whole;
    // Puts a percent sequence in place of the first letter of the root path; the parser must
    // refuse it as a bad escape instead of passing it through.
    badEscape.replace(badEscape.find("Software"), 1, "%G1");
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"empty", ""},
        {"cut short", whole.substr(0, whole.size() / 2)},
        {"end line missing", whole.substr(0, whole.rfind("end "))},
        {"a byte changed", flipped},
        {"a bad escape", badEscape},
        {"not a record", "hello\nend 0000000000000000\n"},
        {"end line cut", whole.substr(0, whole.size() - 2)},
    };
    // Each row parses into a fresh Record, so a partial result from an earlier row cannot make a
    // later one look valid.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Record back;
        std::string why;
        EXPECT_FALSE(journal::ParseRecord(row.text, back, why));
        // A refusal must always come with a reason, because the undo shows that text to the user.
        EXPECT_FALSE(why.empty());
    }
}

// Journal tests on a fresh machine, with a helper that names a record file on the host disk.
class ConversionJournalTest : public FreshMachineTest {
protected:
    // Record files are named by sequence number, zero-padded to eight digits: seq 3 gives
    // "00000003.rec" inside the journal folder of the new brand's directory.
    std::string RecordFile(uint64_t seq) {
        char name[32];
        // The cast makes the argument match %llu however uint64_t is defined.
        std::snprintf(name, sizeof name, "%08llu.rec", static_cast<unsigned long long>(seq));
        return Host(journal::JournalFolder(kNewDir)) + "/" + name;
    }
};

TEST_F(ConversionJournalTest, AppendedRecordsAreReadInOrderAndRemovedWithTheFolder) {
    MakeDir(kNewDir);
    ConversionJournal journal(kNewDir);
    std::vector<Record> records;
    std::string why;
    // Before any Append there is no journal at all, and ReadAll reports ERROR_FILE_NOT_FOUND
    // rather than an empty list.
    EXPECT_EQ(journal.ReadAll(records, why), ERROR_FILE_NOT_FOUND);
    for (const char* kind : {"run", "registry", "completed"}) {
        Record record(kind);
        record.Add("name", {kind});
        // Append returns 0 on success; these three records get sequence numbers 1 to 3, as the
        // fourth record's number shows.
        ASSERT_EQ(journal.Append(record), 0u);
    }
    // Another writer of the same journal goes on after the last record.
    ConversionJournal again(kNewDir);
    // A second journal object on the same directory must continue the numbering on disk, not start
    // from 1.
    Record more("copy");
    ASSERT_EQ(again.Append(more), 0u);
    // Append stores the assigned sequence number back into the record it was given.
    EXPECT_EQ(more.seq, 4u);
    // Reading through the first object sees the record written by the second, so ReadAll goes by
    // the files and not by what this object wrote.
    ASSERT_EQ(journal.ReadAll(records, why), 0u) << why;
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].kind, "run");
    EXPECT_EQ(records[1].Get("name"), "registry");
    EXPECT_EQ(records[3].seq, 4u);
    // Only its owner may enter the journal.
    EXPECT_EQ(std::filesystem::status(Host(journal.Folder())).permissions() &
                  (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);

    // Remove deletes only the journal folder; the new brand's directory that holds it stays.
    ASSERT_EQ(journal.Remove("forgotten"), 0u);
    EXPECT_FALSE(Exists(journal.Folder()));
    EXPECT_TRUE(Exists(kNewDir));
}

TEST_F(ConversionJournalTest, ARecordCutShortCountsOnlyWhenLast) {
    MakeDir(kNewDir);
    ConversionJournal journal(kNewDir);
    for (const char* kind : {"run", "registry", "copy"}) {
        Record record(kind);
        ASSERT_EQ(journal.Append(record), 0u);
    }
    // Cuts the last record file to half its length, as if the writer were killed in the middle of
    // writing it.
    const std::string last = ReadHostFile(RecordFile(3));
    WriteHostFile(RecordFile(3), last.substr(0, last.size() / 2));
    std::vector<Record> records;
    std::string why;
    // Killed while writing it: its change never began.
    ASSERT_EQ(ConversionJournal(kNewDir).ReadAll(records, why), 0u) << why;
    EXPECT_EQ(records.size(), 2u);
    // The next record takes its place.
    ConversionJournal next(kNewDir);
    Record record("moves");
    // The next Append reuses sequence number 3 and so replaces the cut file.
    ASSERT_EQ(next.Append(record), 0u);
    EXPECT_EQ(record.seq, 3u);

    // In the middle, the journal is damaged: the undo refuses and changes nothing.
    const std::string middle = ReadHostFile(RecordFile(2));
    WriteHostFile(RecordFile(2), middle.substr(0, middle.size() - 3));
    EXPECT_EQ(ConversionJournal(kNewDir).ReadAll(records, why), ERROR_INVALID_DATA);
    // The error text names the damaged file so the user can find it.
    EXPECT_NE(why.find("00000002.rec"), std::string::npos) << why;
    // The file tree of drive C before the undo; comparing it afterwards shows a refused undo
    // changed no file.
    const fault_test::Files before = fault_test::FileTree(driveC());
    const undo::UndoResult result = undo::UndoConversion(kNewDir, undo::UndoOptions{});
    EXPECT_EQ(result.outcome, undo::UndoOutcome::kRefused);
    EXPECT_NE(result.message.find("00000002.rec"), std::string::npos) << result.message;
    EXPECT_EQ(fault_test::FileTree(driveC()), before);
}

class RegistrySnapshotTest : public FreshMachineTest {
protected:
    // Opens or creates the key under HKEY_LOCAL_MACHINE with full access plus the rights to change
    // its access list and owner; if that fails, the expectation fails and the result can be null.
    // The caller closes the key.
    static machine::HKEY Create(const std::string& path) {
        machine::HKEY key = nullptr;
        EXPECT_EQ(machine::RegCreateKeyEx(machine::HKEY_LOCAL_MACHINE, path,
                                          KEY_ALL_ACCESS | WRITE_DAC | WRITE_OWNER, &key),
                  0u);
        return key;
    }
    // Writes data as raw bytes of the given type; the length comes from the string, so embedded
    // NULs are kept.
    static void Set(const std::string& path, const std::string& name, uint32_t type,
                    const std::string& data) {
        machine::HKEY key = Create(path);
        EXPECT_EQ(machine::RegSetValueEx(key, name, type,
                                         reinterpret_cast<const uint8_t*>(data.data()),
                                         static_cast<uint32_t>(data.size())),
                  0u);
        machine::RegCloseKey(key);
    }
};

// Each row makes one change below the root after a snapshot, and restoring that snapshot must
// bring the registry lines back exactly.
TEST_F(RegistrySnapshotTest, EveryChangeBelowTheRootIsPutBack) {
    const std::string root = "Software\\Nova\\Nova Backup";
    const struct {
        const char* name;
        // A plain function pointer is enough because none of the lambdas capture anything.
        void (*change)();
    } rows[] = {
        {"a value changed", [] { Set("Software\\Nova\\Nova Backup\\Settings", "A", REG_SZ, "x"); }},
        {"a type changed",
         [] { Set("Software\\Nova\\Nova Backup\\Settings", "B", REG_BINARY, "\x01"); }},
        {"a value added", [] { Set("Software\\Nova\\Nova Backup", "New", REG_DWORD, "1234"); }},
        {"a value deleted",
         [] {
             // Create only opens the existing key here so its value A can be deleted.
             machine::HKEY key = Create("Software\\Nova\\Nova Backup\\Settings");
             machine::RegDeleteValue(key, "A");
             machine::RegCloseKey(key);
         }},
        {"a key added", [] { Set("Software\\Nova\\Nova Backup\\Extra\\Deep", "", REG_SZ, "d"); }},
        {"the tree deleted",
         [] { machine::RegDeleteTree(machine::HKEY_LOCAL_MACHINE, "Software\\Nova"); }},
        {"access changed",
         [] {
             // Replaces the access list of the Settings key, so the snapshot must record and
             // restore key security as well as values.
             machine::HKEY key = Create("Software\\Nova\\Nova Backup\\Settings");
             EXPECT_EQ(
                 machine::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, "D:P(A;;KA;;;SY)"), 0u);
             machine::RegCloseKey(key);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts by deleting the whole parent tree, so no row's change carries into the
        // next.
        machine::RegDeleteTree(machine::HKEY_LOCAL_MACHINE, "Software\\Nova");
        // The explicit length 6 keeps the trailing NUL in the stored string; a bare literal would
        // stop before it.
        Set(root + "\\Settings", "A", REG_SZ, std::string("value\0", 6));
        // Four raw bytes stored as a DWORD.
        Set(root + "\\Settings", "B", REG_DWORD, std::string("\x07\0\0\0", 4));
        Set(root, "InstalledPath", REG_SZ, "C:\\x");
        // The registry as lines before any change; the restore must reproduce this set.
        const std::set<std::string> before = fault_test::RegistryLines();
        snapshot::RegTree tree;
        ASSERT_EQ(snapshot::TakeRegistry(machine::HKEY_LOCAL_MACHINE, root, tree), 0u);
        // Through the journal's form, as the undo reads it.
        Record record("registry");
        // The snapshot goes through the journal's text form and back, so the restore uses only
        // what a journal record can carry.
        snapshot::RegistryToRecord(tree, record);
        Record back;
        std::string why;
        ASSERT_TRUE(journal::ParseRecord(journal::FormatRecord(record), back, why)) << why;
        snapshot::RegTree kept;
        ASSERT_TRUE(snapshot::RegistryFromRecord(back, kept, why)) << why;

        row.change();
        snapshot::RegTree now;
        // TakeRegistryAgain snapshots the same root as kept into now; a non-empty difference
        // proves the snapshots can see each row's change.
        ASSERT_EQ(snapshot::TakeRegistryAgain(kept, now), 0u);
        EXPECT_FALSE(snapshot::RegistryDifference(kept, now).empty());
        // Restores from the copy read back from the record, not from the original tree.
        ASSERT_EQ(snapshot::RestoreRegistry(kept), 0u);
        EXPECT_EQ(fault_test::RegistryLines(), before);
    }
}

// On a fresh machine the parent key is missing too, so the snapshot climbs to the topmost missing
// ancestor and records it as not existing; the restore then removes everything created below it.
TEST_F(RegistrySnapshotTest, AMissingKeyIsRecordedFromItsTopmostMissingParentAndRemoved) {
    const std::set<std::string> before = fault_test::RegistryLines();
    snapshot::RegTree tree;
    ASSERT_EQ(
        snapshot::TakeRegistry(machine::HKEY_LOCAL_MACHINE, "Software\\Nova\\Nova Backup", tree),
        0u);
    EXPECT_FALSE(tree.existed);
    EXPECT_EQ(tree.root, "Software\\Nova");
    Set("Software\\Nova\\Nova Backup\\Settings", "A", REG_SZ, "x");
    ASSERT_EQ(snapshot::RestoreRegistry(tree), 0u);
    EXPECT_EQ(fault_test::RegistryLines(), before);
}

// Conversion tests that drive page 2's undo and compare whole machine states.
class Page2UndoTest : public conversion_test::ConversionMachineTest {
protected:
    // Captures both drives' file trees and the registry lines, then closes the current registry,
    // as the tests also do before running the tool.
    fault_test::MachineState State() {
        fault_test::MachineState state{fault_test::FileTree(root() + "/drive_c"),
                                       fault_test::FileTree(root() + "/drive_d"),
                                       fault_test::RegistryLines()};
        machine::CloseCurrentRegistry();
        return state;
    }
};

TEST_F(Page2UndoTest, ItsUndoAsksThenUndoesAsTheConsoleDoes) {
    // Besides the old settings there is an old cache file and a log already in the new brand's
    // folder, so the undo must keep files the new brand had before.
    SeedOldSettings("");
    Put(std::string(kOldDir) + "\\folder-cache\\u\\corvanecache\\a.db", "old cache");
    Put(std::string(kNewDir) + "\\Logs\\client.log", "the new brand's own log");
    ASSERT_EQ(machine::CloseCurrentRegistry(), 0u);
    const fault_test::MachineState before = State();
    // Converts through the command-line tool without questions; exit code 0 means the run
    // completed.
    const ToolResult converted = RunConvert({"--yes", "--quiet"});
    ASSERT_EQ(converted.exitCode, 0) << converted.output;
    const fault_test::MachineState done = State();
    // The conversion must change something, or the later equality with the starting state would
    // prove nothing.
    ASSERT_FALSE(done == before);

    CCorvaneBrandConverterApp app;
    app.m_oldBrandDir = kOldDir;
    app.m_newBrandDir = kNewDir;
    MachineWizardSystem system;
    ScriptedPage2Ui ui;
    // Page 2 is built directly with a scripted UI whose answers are used one per question box.
    CPage2Dlg page(app, ui, system);
    // Answering No to the question refuses the undo: one message shown, and the machine stays as
    // the conversion left it.
    ui.answers = {IDNO};
    EXPECT_EQ(page.OnUndoConversion().outcome, undo::UndoOutcome::kRefused);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, undo::UndoQuestion(kNewDir));
    const fault_test::MachineState declined = State();
    EXPECT_TRUE(declined == done) << fault_test::Differences(done, declined);

    ui.messages.clear();
    // Answering Yes gives two messages, the question and the result text, and the machine returns
    // to its state before the conversion.
    ui.answers = {IDYES};
    const undo::UndoResult result = page.OnUndoConversion();
    EXPECT_EQ(result.outcome, undo::UndoOutcome::kUndone) << result.message;
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[1].text, undo::UndoResultText(result));
    const fault_test::MachineState after = State();
    EXPECT_TRUE(after == before) << fault_test::Differences(before, after);
}

// A conversion run must refuse with exit code 2 and change nothing while the journal holds an
// unfinished undo or a damaged record.
TEST_F(Page2UndoTest, AConversionWaitsForAnUnfinishedUndoAndADamagedJournalIsNamed) {
    SeedOldSettings("");
    ASSERT_EQ(machine::CloseCurrentRegistry(), 0u);
    MakeDir(kNewDir);
    struct Row {
        const char* name;
        const char* kind; // the record left in the journal
        bool damaged;
        const char* said;
    } rows[] = {
        {"an undo begun", "undo-begun", false, "An undo of the last conversion into"},
        {"a damaged record", "run", true, "cannot be read"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        journal::ConversionJournal journal(kNewDir);
        // Each row leaves a "run" record followed by the row's record in the journal.
        for (const char* kind : {"run", row.kind}) {
            Record record(kind);
            ASSERT_EQ(journal.Append(record), 0u);
        }
        if (row.damaged) {
            // One byte appended to the first record damages a record that is not the last, which
            // the journal refuses to read.
            const std::string first = Host(journal.Folder()) + "/00000001.rec";
            WriteHostFile(first, ReadHostFile(first) + "x");
        }
        const fault_test::MachineState before = State();
        const ToolResult r = RunConvert({"--yes"});
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find(row.said), std::string::npos) << r.output;
        const fault_test::MachineState after = State();
        EXPECT_TRUE(after == before) << fault_test::Differences(before, after);
        // Removes the journal folder so the next row starts with no journal and numbering begins
        // again.
        std::filesystem::remove_all(Host(journal.Folder()));
    }
}

} // namespace
