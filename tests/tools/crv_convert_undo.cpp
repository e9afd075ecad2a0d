// crv-convert --undo: after a conversion (whole, or killed at points spread over it) the undo
// leaves the machine as it was before (registry exports of both hives byte for byte, every key's
// access, every file and folder with its content, the task files); killed itself, it finishes
// when run again. What changed after the conversion makes it refuse unless --force, and the
// journal never holds a secret in the clear. CRV_LONG_TESTS=1 kills at many more points.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "support/long_tests.h"
#include "support/report_schema.h"
#include "support/traced_tool.h"
#include "wizard/conversion_fixture.h"
#include "wizard/fault_fixture.h"

namespace {

using namespace conversion_test;
using json = nlohmann::json;

constexpr const char* kDiskDrive = "E:";
// Windows path of the undo journal kept in the new brand's folder. Whether it still exists after a
// run tells if anything is left to undo, and the undo report must name this same path.
constexpr const char* kJournal = "C:\\Program Files\\Nova Backup\\Conversion Undo";

// One machine layout to convert and undo; its three flags choose what Seed puts on the machine, so
// each row makes the conversion change a different set of things the undo must reverse.
struct MachineRow {
    const char* name;
    bool perUser;   // the old brand keeps its settings under HKEY_CURRENT_USER
    bool realistic; // the demo's configuration: backup objects, local disk location on E:,
                    // caches with real folder-cache databases
    bool tasks;     // the old brand's backups are scheduled by tasks
};

// Tests that need a single layout index this array directly: row 0 is the realistic machine-wide
// layout with tasks, row 1 the per-user layout whose new brand already holds files the conversion
// overwrites. Reordering the rows changes what those tests cover.
const MachineRow kMachines[] = {
    {"machine-wide, local disk, real caches, tasks", false, true, true},
    {"per-user, files of the new brand replaced and set aside", true, false, false},
};

class CrvConvertUndoTest : public ConversionMachineTest {
protected:
    // Each test gets an E: drive mapped to a host folder before anything is seeded, because the
    // realistic settings place the local disk location and its backup parts on E:. ReloadConfig
    // makes this process see the mapping the crv-machine tool has just stored.
    void SetUp() override {
        ConversionMachineTest::SetUp();
        std::filesystem::create_directories(root() + "/disk_e");
        ASSERT_EQ(
            RunTool("crv-machine", {"set", std::string("drive.E=") + root() + "/disk_e"}).exitCode,
            0);
        machine::ReloadConfig();
    }

    // Builds the old brand's machine for one row. It must run after SetUp and before the first
    // State, because the tools it calls need E: mapped and State must see everything it wrote.
    void Seed(const MachineRow& row) {
        const std::string old = kOldDir;
        // The client id under HKEY_CURRENT_USER is what makes the storage treat this brand as
        // per-user, so it is written before any other setting of the row.
        if (row.perUser) {
            // The storage keeps a brand's settings in the hive that holds its client id.
            const ToolResult r =
                RunTool("crv-machine",
                        {"reg", "add", "HKCU\\Software\\Corvane\\Corvane Backup\\Settings\\Account",
                         "/v", "ClientID", "/t", "REG_SZ", "/d", "PC.alice.1", "/f"});
            ASSERT_EQ(r.exitCode, 0) << r.output;
        }
        // The realistic row seeds the demo settings, makes incremental caches with two files each,
        // and puts one backup part in each of the three E: backup folders, whose suffixes are "",
        // "-sf" and "-del".
        if (row.realistic) {
            const ToolResult seeded = RunTool(
                "crv-settings", {"seed", "--brand", kOldDir, "--from",
                                 std::string(CRV_SOURCE_DIR) + "/demo/settings/realistic.json"});
            ASSERT_EQ(seeded.exitCode, 0) << seeded.output;
            const ToolResult caches =
                RunTool("crv-settings", {"caches", "--brand", kOldDir, "--make-files", "2"});
            ASSERT_EQ(caches.exitCode, 0) << caches.output;
            for (const char* suffix : {"", "-sf", "-del"}) {
                Put(std::string("E:\\Backups\\corvane") + suffix + "\\Documents\\part.dat",
                    std::string("backed up ") + suffix);
            }
        } else {
            // The plain row also gives the new brand files of its own; after an undo they must
            // hold their earlier content again.
            SeedOldSettings("");
            Put(old + "\\folder-cache\\u\\corvanecache\\a.db", "old cache");
            // What the new brand had already: a log the copy replaces, a cache folder the
            // rename would delete.
            Put(std::string(kNewDir) + "\\Logs\\client.log", "the new brand's own log");
            Put(std::string(kNewDir) + "\\folder-cache\\u\\novacache\\keep.db", "new brand's");
        }
        // Both rows get an old log and a pass phrase request. These, with the folder cache, are
        // the old-brand folders that --remove-old-settings deletes in a later test.
        Put(old + "\\Logs\\client.log", std::string(2000, 'l'));
        Put(old + "\\Pass Phrase Requests\\request1.txt", "request");
        // Tasks are created as the machine user set just before, so both task files belong to that
        // user.
        if (row.tasks) {
            UseMachineUser("alice");
            CreateOldBrandTask("Corvane Backup for alice");
            CreateOldBrandTask("Corvane Backup for alice (Local Server)");
        }
        // Everything this process wrote must be in registry.db before tools read it.
        ASSERT_EQ(machine::CloseCurrentRegistry(), 0u);
    }

    // Compared with the defaulted ==, so a machine equals another only when every member does. The
    // two hives are raw export bytes, so any change in order or encoding of an export counts as a
    // difference.
    struct MachineState {
        std::string hklm;
        std::string hkcu;
        fault_test::Files driveC;
        fault_test::Files driveE;
        std::set<std::string> registry; // every key with its access, every value
        bool operator==(const MachineState&) const = default;
    };

    // Every call writes the same export.reg under root, replacing the last one with /y; the
    // content is read back before the next export overwrites it. The file sits outside drive_c and
    // disk_e, so it never shows up in a file tree. A failed export is only an EXPECT failure and
    // the function still returns whatever the file holds.
    std::string Export(const char* hive) {
        const std::string file = root() + "/export.reg";
        const ToolResult r = RunTool("crv-machine", {"reg", "export", hive, file, "/y"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return ReadHostFile(file);
    }

    // A braced initializer evaluates its members left to right, so HKLM is exported before HKCU
    // and both before the file trees and registry lines are read. The registry is closed
    // afterwards, as Seed does, so later tool runs read what is on disk.
    MachineState State() {
        MachineState state{Export("HKLM"), Export("HKCU"),
                           fault_test::FileTree(root() + "/drive_c"),
                           fault_test::FileTree(root() + "/disk_e"), fault_test::RegistryLines()};
        machine::CloseCurrentRegistry();
        return state;
    }

    // Builds the failure message; the drive and registry sections always get a heading, even when
    // they are equal, so the reader sees which parts were compared.
    static std::string Differences(const MachineState& a, const MachineState& b) {
        return std::string(a.hklm == b.hklm ? "" : "HKLM export differs\n") +
               (a.hkcu == b.hkcu ? "" : "HKCU export differs\n") + "C:\n" +
               fault_test::Differences(a.driveC, b.driveC) + "E:\n" +
               fault_test::Differences(a.driveE, b.driveE) + "registry:\n" +
               fault_test::Differences(a.registry, b.registry);
    }

    // Every undo names only the new brand's folder; the old brand's folder is never passed, and
    // extra options are appended after the fixed ones.
    static ToolResult Undo(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--undo", "--new", kNewDir};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTool("crv-convert", args);
    }

    // Kill points spread evenly over a run of `changes` changes.
    static std::vector<long> KillPoints(long changes) {
        // Two kill points normally, forty when the long tests are asked for.
        const long points = LongTests() ? 40 : 2;
        std::vector<long> chosen;
        for (long i = 0; i < points; ++i) {
            // Each point is the middle of one of `points` equal slices, rounded down. With 10
            // changes and 2 points: 10*1/4 = 2 and 10*3/4 = 7. A run of zero changes gives only
            // point 0.
            chosen.push_back(changes * (2 * i + 1) / (2 * points));
        }
        return chosen;
    }

    // --yes and --quiet keep the conversion from asking anything. No report is written unless a
    // test appends --report.
    const std::vector<std::string> m_convert = {"--old", kOldDir, "--new",
                                                kNewDir, "--yes", "--quiet"};
};

TEST_F(CrvConvertUndoTest, ConvertThenUndoLeavesEachMachineAsItWas) {
    for (const MachineRow& row : kMachines) {
        SCOPED_TRACE(row.name);
        // A machine of its own for each row.
        TearDown();
        SetUp();
        Seed(row);
        const MachineState before = State();

        const std::string convertReport = root() + "/convert.json";
        std::vector<std::string> convert = m_convert;
        convert.insert(convert.end(), {"--report", convertReport});
        const ToolResult converted = RunTool("crv-convert", convert);
        ASSERT_EQ(converted.exitCode, 0) << converted.output;
        // An undo that left an unchanged machine as it was would prove nothing, so the conversion
        // must have changed it.
        EXPECT_FALSE(State() == before) << "the conversion changed nothing";
        EXPECT_TRUE(Exists(std::string(kJournal)));

        const std::string checkReport = root() + "/check-undo.json";
        // The dry run with --check must succeed on the same journal before the real undo runs.
        const ToolResult checked = Undo({"--check", "--report", checkReport});
        ASSERT_EQ(checked.exitCode, 0) << checked.output;
        const std::string report = root() + "/undo.json";
        const ToolResult undone = Undo({"--report", report});
        ASSERT_EQ(undone.exitCode, 0) << undone.output;
        const MachineState after = State();
        EXPECT_TRUE(after == before) << Differences(before, after);

        const json parsed = json::parse(ReadHostFile(report));
        EXPECT_EQ(parsed["outcome"], "undone");
        EXPECT_EQ(parsed["journal"], kJournal);
        // The changes are searched as dumped JSON text, where each backslash of a path appears
        // doubled; that is why the search strings hold two backslashes per separator.
        const std::string changes = parsed["changes"].dump();
        for (const char* reversed :
             {"HKEY_LOCAL_MACHINE\\\\Software\\\\Nova", "Nova Backup\\\\Logs\\\\client.log"}) {
            EXPECT_NE(changes.find(reversed), std::string::npos) << changes;
        }
        // Nothing is left to undo.
        const std::string nothingReport = root() + "/nothing.json";
        // With the journal gone, a further undo is refused with status 2, and its report must
        // still match the schema.
        EXPECT_EQ(Undo({"--report", nothingReport}).exitCode, 2);
        for (const ::testing::AssertionResult& valid :
             ReportsMatchSchema({convertReport, checkReport, report, nothingReport})) {
            EXPECT_TRUE(valid);
        }
    }
}

TEST_F(CrvConvertUndoTest, KilledConversionThenUndoLeavesTheMachineAsItWas) {
    Seed(kMachines[0]);
    // A copy of the whole seeded root is restored before every killed run, so each kill starts
    // from the same machine.
    const std::string saved = root() + ".before";
    std::filesystem::copy(root(), saved, std::filesystem::copy_options::recursive);
    const MachineState before = State();
    // Kill point -1 lets the conversion run to its end; its count of changes sets the range the
    // kill points are spread over.
    const TracedRun whole = RunToolKilledBefore("crv-convert", m_convert, -1);
    ASSERT_EQ(whole.exitCode, 0) << whole.output;

    for (const long point : KillPoints(whole.changes)) {
        SCOPED_TRACE("conversion killed before change " + std::to_string(point) + " of " +
                     std::to_string(whole.changes));
        std::filesystem::remove_all(root());
        std::filesystem::copy(saved, root(), std::filesystem::copy_options::recursive);
        const TracedRun killed = RunToolKilledBefore("crv-convert", m_convert, point);
        EXPECT_TRUE(killed.killed) << killed.output;
        // The undo runs without --force, so it must reverse whatever part of the conversion was
        // journaled.
        const ToolResult undone = Undo();
        // Killed before its journal began, the conversion left nothing to undo.
        EXPECT_TRUE(undone.exitCode == 0 || undone.exitCode == 2) << undone.output;
        const MachineState after = State();
        // The output of the undo comes first in the message, since it explains a refusal.
        EXPECT_TRUE(after == before) << undone.output << Differences(before, after);
    }
    std::filesystem::remove_all(saved);
}

TEST_F(CrvConvertUndoTest, KilledUndoFinishesWhenRunAgain) {
    Seed(kMachines[1]);
    const MachineState before = State();
    // A copied machine would give every file a new identity, which the undo checks: each undo
    // runs after a conversion of its own.
    const std::string saved = root() + ".before";
    std::filesystem::copy(root(), saved, std::filesystem::copy_options::recursive);
    // The same arguments Undo passes, spelled out because RunToolKilledBefore takes the argument
    // list itself.
    const std::vector<std::string> undoArgs = {"--undo", "--new", kNewDir};
    ASSERT_EQ(RunTool("crv-convert", m_convert).exitCode, 0);
    const TracedRun whole = RunToolKilledBefore("crv-convert", undoArgs, -1);
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    // The whole undo must restore the machine, so any difference later in the loop comes from the
    // kill and the rerun.
    ASSERT_TRUE(State() == before);

    for (const long point : KillPoints(whole.changes)) {
        SCOPED_TRACE("undo killed before change " + std::to_string(point) + " of " +
                     std::to_string(whole.changes));
        std::filesystem::remove_all(root());
        std::filesystem::copy(saved, root(), std::filesystem::copy_options::recursive);
        // The copied machine is converted afresh, so the undo then checks files made by a
        // conversion of the same machine.
        ASSERT_EQ(RunTool("crv-convert", m_convert).exitCode, 0);
        const TracedRun killed = RunToolKilledBefore("crv-convert", undoArgs, point);
        EXPECT_TRUE(killed.killed) << killed.output;
        // Killed after its journal was gone (the registry's last writes at its end), the undo
        // was complete: there is nothing left to undo.
        const bool wasComplete = !Exists(kJournal);
        const ToolResult again = Undo();
        // A rerun after a complete undo finds nothing to undo and exits 2; otherwise it must
        // finish with 0. Either way the machine must end as before.
        EXPECT_EQ(again.exitCode, wasComplete ? 2 : 0) << again.output;
        const MachineState after = State();
        EXPECT_TRUE(after == before) << again.output << Differences(before, after);
    }
    std::filesystem::remove_all(saved);
}

TEST_F(CrvConvertUndoTest, AChangeAfterTheConversionIsNamedAndKeptUnlessForced) {
    Seed(kMachines[1]);
    ASSERT_EQ(RunTool("crv-convert", m_convert).exitCode, 0);
    // This is the new brand's own log, which the conversion replaced; the forced undo must bring
    // its earlier content back.
    const std::string log = std::string(kNewDir) + "\\Logs\\client.log";
    const std::string copied = std::string(kNewDir) + "\\Pass Phrase Requests\\request1.txt";
    // The request the conversion copied is changed afterwards, which is what the undo must notice
    // and refuse over.
    Put(copied, "answered since");
    const MachineState changed = State();

    const ToolResult checked = Undo({"--check"});
    // The check already reports the change with status 2, and its output must name the replaced
    // log.
    EXPECT_EQ(checked.exitCode, 2) << checked.output;
    EXPECT_NE(checked.output.find(log), std::string::npos) << checked.output;
    const ToolResult refused = Undo();
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_NE(refused.output.find(copied + ": changed after the conversion"), std::string::npos)
        << refused.output;
    // The refusal must leave the machine exactly as the change left it.
    const MachineState untouched = State();
    EXPECT_TRUE(untouched == changed) << Differences(changed, untouched);

    // --force restores everything except the changed file, which keeps its new content and is
    // listed under "Left as it is:"; the journal is then removed.
    const ToolResult forced = Undo({"--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.output;
    EXPECT_EQ(Get(copied), "answered since");
    EXPECT_EQ(Get(log), "the new brand's own log");
    EXPECT_EQ(Get(std::string(kNewDir) + "\\folder-cache\\u\\novacache\\keep.db"), "new brand's");
    EXPECT_FALSE(Exists(kJournal));
    EXPECT_NE(forced.output.find("Left as it is:"), std::string::npos) << forced.output;
}

TEST_F(CrvConvertUndoTest, AfterPage2DeletedTheOldFoldersTheUndoNamesThemAndForceRestoresTheRest) {
    Seed(kMachines[0]);
    const MachineState before = State();
    std::vector<std::string> args = m_convert;
    // Removing the old settings is what the reports call page 2; it deletes the old brand's
    // folders, which the journal cannot restore.
    args.push_back("--remove-old-settings");
    ASSERT_EQ(RunTool("crv-convert", args).exitCode, 0);

    const ToolResult refused = Undo();
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_NE(
        refused.output.find(std::string(kOldDir) +
                            "\\folder-cache: deleted by page 2: it can no longer be restored"),
        std::string::npos)
        << refused.output;

    // Forced, the undo restores the rest and exits 0.
    ASSERT_EQ(Undo({"--force"}).exitCode, 0);
    const MachineState after = State();
    // The registry, the task files and the new brand's folder are as before; the old brand's
    // deleted folders are gone for good.
    EXPECT_EQ(after.hklm, before.hklm);
    EXPECT_EQ(after.hkcu, before.hkcu);
    EXPECT_EQ(after.registry, before.registry);
    for (const auto& [path, content] : before.driveC) {
        SCOPED_TRACE(path);
        // The file tree keys use forward slashes, so these three folders of the old brand are
        // matched by their host-style paths; any file under them must be gone, every other file
        // must be back with its content.
        const bool lost = path.find("Corvane Backup/folder-cache") != std::string::npos ||
                          path.find("Corvane Backup/Logs") != std::string::npos ||
                          path.find("Corvane Backup/Pass Phrase Requests") != std::string::npos;
        EXPECT_EQ(after.driveC.count(path), lost ? 0u : 1u);
        if (!lost && after.driveC.count(path) != 0) {
            EXPECT_EQ(after.driveC.at(path), content);
        }
    }
}

TEST_F(CrvConvertUndoTest, TheJournalHoldsNoSecretInTheClear) {
    Seed(kMachines[0]);
    // The seeded account password and pass phrase, as a person typed them.
    const std::string seed =
        ReadHostFile(std::string(CRV_SOURCE_DIR) + "/demo/settings/realistic.json");
    const json parsed = json::parse(seed);
    std::vector<std::string> secrets;
    // A std::function so the lambda can call itself. It descends into every object, including
    // objects inside arrays, and takes string values at least 4 long whose member name holds
    // Password or PassPhrase; key() is only asked of object members, where it is valid.
    std::function<void(const json&)> find = [&](const json& node) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (it->is_object()) {
                find(*it);
            } else if (it->is_string() && node.is_object() &&
                       (it.key().find("Password") != std::string::npos ||
                        it.key().find("PassPhrase") != std::string::npos) &&
                       it->get<std::string>().size() >= 4) {
                secrets.push_back(it->get<std::string>());
            }
        }
    };
    find(parsed);
    // Without a secret in the seed, the scan below would pass for any journal.
    ASSERT_FALSE(secrets.empty()) << "the seed holds no secret to look for";

    std::vector<std::string> args = m_convert;
    args.push_back("--remove-old-settings");
    // With the removal, the journal must keep what the removed settings held, including the
    // secrets, so this is where a clear-text copy would show up.
    ASSERT_EQ(RunTool("crv-convert", args).exitCode, 0);
    size_t records = 0;
    // Every regular file under the journal is a record and is searched for each secret as raw
    // bytes.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Host(kJournal))) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++records;
        const std::string bytes = ReadHostFile(entry.path().string());
        for (const std::string& secret : secrets) {
            EXPECT_EQ(bytes.find(secret), std::string::npos)
                << entry.path() << " holds a secret in the clear";
        }
    }
    // Only its owner may enter it.
    EXPECT_EQ(std::filesystem::status(Host(kJournal)).permissions() &
                  (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    // More than five records shows the scan covered a real journal, not an almost empty one.
    EXPECT_GT(records, 5u);
}

} // namespace
