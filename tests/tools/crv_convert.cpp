// crv-convert run as a process on a fresh machine with two brands: its exit statuses, the
// refusal without a terminal, --check writing nothing, the verification flagging a value changed
// behind the converter's back, log and report without secrets, removal of the old brand's tasks
// and settings, and the plain progress lines.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <sstream>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "support/no_terminal.h"
#include "support/report_schema.h"
#include "CorvaneStore/Client/Crv-Client-IPC.h"
#include "CorvaneStore/Client/ScheduledTask.h"
#include "machine/files.h"
#include "machine/machine.h"
#include "machine/mailslot.h"
#include "machine/tasks.h"
#include "machine/winerror.h"
#include "platform/WbxProcess.h"
#include "wizard/conversion_fixture.h"

namespace {

using namespace conversion_test;
using json = nlohmann::json;

// Prefix of the old brand's scheduled task names; OldTaskNames keeps every task whose name starts
// with it.
constexpr const char* kTaskBase = "Corvane Backup Schedule";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The lines of `text` that are log lines: an ISO 8601 UTC time, a level and the step in brackets.
std::vector<std::string> LogLinesIn(const std::string& text) {
    // The regex is static, so it is compiled once. regex_match needs the whole line to fit: an ISO
    // UTC time with milliseconds, a level, a bracketed step, a space and non-empty text. A line
    // ending "Z INFO [-] exit status 0" matches.
    static const std::regex kLogLine(
        R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z (INFO|WARN|ERROR) )"
        R"(\[[^\]]+\] .+$)");
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the '\n', so each line is matched without it, and a last line with no newline
    // is still checked.
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, kLogLine)) {
            lines.push_back(line);
        }
    }
    return lines;
}

class CrvConvertTest : public ConversionMachineTest {
protected:
    // Every report a run writes is checked against the report's schema.
    ToolResult Convert(const std::vector<std::string>& extra) {
        // The schema check runs only when extra names a --report that resolves and the file
        // exists, so a run without --report checks nothing.
        const ToolResult r = RunConvert(extra);
        ExpectReportMatchesSchemaIfWritten(extra);
        return r;
    }
    // Both files are in the machine root, outside its drives, so writing them does not show up in
    // Capture.
    std::string ReportPath() const { return root() + "/report.json"; }
    std::string LogPath() const { return root() + "/convert.log"; }
    // json::parse throws on empty or invalid text, so a missing report fails the test with an
    // exception.
    json Report() { return json::parse(ReadHostFile(ReportPath())); }

    // Where each brand keeps its settings: found by the export, so that the test does not
    // depend on which hive the storage chose.
    std::string Export(const std::string& key) {
        // The same key.reg is overwritten by every export. An export that fails gives "", which
        // the removal tests use as proof that a key is gone.
        const std::string file = root() + "/key.reg";
        const ToolResult r = RunTool("crv-machine", {"reg", "export", key, file, "/y"});
        return r.exitCode == 0 ? ReadHostFile(file) : "";
    }
    // Where a brand keeps its settings, as its storage finds them.
    std::string SettingsKey(const CrvStringTable& brand, const std::string& folder) {
        // Brand strings are global. They are set only while the storage looks up this brand, then
        // reset to an empty table after the keys are closed.
        CrvSetBrandStrings(brand);
        CrvClientSettingsStorageRegistry storage;
        // A failed open is only a non-fatal failure; the hive is still queried and the key name
        // built.
        EXPECT_TRUE(storage.OpenReadOnly(folder, "Account", "ClientID", "", 0));
        const bool machineWide = storage.IsStoredInLocalMachine();
        storage.CloseKeys();
        CrvSetBrandStrings(CrvStringTable());
        // The result has the form hive\Software\<company name>\<registry subkey>, taken from the
        // brand's own strings.
        return std::string(machineWide ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER") +
               "\\Software\\" + brand.GetString("gen-company-name", "") + "\\" +
               brand.GetString("gen-reg-subkey", "");
    }
    void RegAdd(const std::string& key, const std::string& name, const std::string& type,
                const std::string& data) {
        const ToolResult r =
            RunTool("crv-machine", {"reg", "add", key, "/v", name, "/t", type, "/d", data, "/f"});
        // ASSERT in a void helper returns from the helper only; the calling test goes on.
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
};

TEST_F(CrvConvertTest, ConvertsWithYesAndExitsZero) {
    SeedOldSettings(kLocalDisk);
    Put(std::string(kOldDir) + "\\folder-cache\\u\\corvanecache\\a.db", "abc");
    const ToolResult r = Convert({"--yes", "--report", ReportPath(), "--log", LogPath()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The cache folder is renamed for the new brand and the file inside keeps its three bytes.
    EXPECT_EQ(Get(std::string(kNewDir) + "\\folder-cache\\u\\novacache\\a.db"), "abc");
    EXPECT_EQ(LoadNewSettings().m_serverHostname[0], "vault.nova.example");

    const json report = Report();
    EXPECT_EQ(report["outcome"], "converted");
    EXPECT_EQ(report["brands"]["old"]["cacheName"], "CorvaneCache");
    EXPECT_EQ(report["brands"]["new"]["internalName"], "nova");
    EXPECT_TRUE(report["verification"]["passed"].get<bool>()) << report.dump(2);
    bool copyCounted = false;
    for (const json& step : report["steps"]) {
        EXPECT_EQ(step["outcome"], "done") << step.dump();
        if (step["step"] == "copy incremental backup cache") {
            // Each matching step overwrites the flag, so the last one decides. One file of 3 bytes
            // is the "abc" written above.
            copyCounted = step["files"] == 1 && step["bytes"] == 3;
        }
    }
    EXPECT_TRUE(copyCounted) << report["steps"].dump(2);
    ASSERT_EQ(report["renamed"].size(), 1u);
    EXPECT_EQ(report["renamed"][0]["to"], std::string(kNewDir) + "\\folder-cache\\u\\novacache");
    // Expected differences are the new servers, manual schedules and the version.
    std::vector<std::string> expected;
    for (const json& difference : report["verification"]["expectedDifferences"]) {
        expected.push_back(difference["key"]);
    }
    // std::find over the collected keys; each check needs its key to appear at least once among
    // the expected differences.
    EXPECT_NE(std::find(expected.begin(), expected.end(), "Account\\ServerHostname"),
              expected.end());
    EXPECT_NE(std::find(expected.begin(), expected.end(), "Schedule\\Frequency"), expected.end());
    const std::string log = ReadHostFile(LogPath());
    // Every line of the log is a log line, and a step's lines name it.
    const std::vector<std::string> lines = LogLinesIn(log);
    // Equal counts mean every newline ends a log line: a log of 12 lines needs 12 matches. A last
    // line without a newline would not be counted.
    EXPECT_EQ(lines.size(), static_cast<size_t>(std::count(log.begin(), log.end(), '\n'))) << log;
    EXPECT_TRUE(Contains(log, " INFO [copy settings from old brand to new brand] step done: copy "
                              "settings from old brand to new brand\n"))
        << log;
    EXPECT_TRUE(Contains(log, " INFO [copy incremental backup cache] copied ")) << log;
    EXPECT_TRUE(Contains(log, " INFO [-] exit status 0\n")) << log;
}

TEST_F(CrvConvertTest, BadArgumentsExitThree) {
    // Each row must exit 3: no --new, no --old, an unknown option, --check together with
    // --remove-old-settings, and an empty --old. They go through RunTool, so no report check runs.
    const std::vector<std::vector<std::string>> rows = {
        {"--old", kOldDir},
        {"--new", kNewDir},
        {"--old", kOldDir, "--new", kNewDir, "--frobnicate"},
        {"--old", kOldDir, "--new", kNewDir, "--check", "--remove-old-settings"},
        {"--old", "", "--new", kNewDir},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row));
        const ToolResult r = RunTool("crv-convert", row);
        EXPECT_EQ(r.exitCode, 3) << r.output;
    }
    // --help exits 0 and its text includes examples.
    const ToolResult help = RunTool("crv-convert", {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(Contains(help.output, "Examples:")) << help.output;
    EXPECT_TRUE(Contains(help.output, "drive Z:")) << help.output;
}

TEST_F(CrvConvertTest, StopsBeforeWritingExitTwo) {
    SeedOldSettings("");
    // Snapshot the fixture compares after each refusal; a refusal must leave it equal.
    const State before = Capture();
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const Row rows[] = {
        {"old location missing",
         {"--old", "C:\\Nowhere", "--new", kNewDir, "--yes"},
         "does not exist"},
        {"same location", {"--old", kOldDir, "--new", kOldDir, "--yes"}, "must be different"},
        {"no terminal, no --yes", {"--old", kOldDir, "--new", kNewDir}, "give --yes"},
        {"no terminal, quiet", {"--old", kOldDir, "--new", kNewDir, "--quiet"}, "give --yes"},
    };
    // Standard input is /dev/null for every row. The first two rows pass --yes and still stop,
    // while the last two show that --quiet does not stand in for --yes.
    ScopedNoTerminal noTerminal;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ToolResult r = RunTool("crv-convert", row.args);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_TRUE(Contains(r.output, row.message)) << r.output;
        EXPECT_EQ(Capture(), before);
    }
}

TEST_F(CrvConvertTest, RunningBrandStopsWithTwo) {
    SeedOldSettings("");
    std::string tag;
    // The session tag goes into the first mailslot name below.
    ASSERT_EQ(WbxGetUserSessionTag(/*withSession=*/false, tag), 0u);
    // Both forms a running application may have made its mailslot name in.
    std::vector<machine::MailslotHandle> held(2);
    ASSERT_EQ(machine::CreateMailslot(
                  "\\\\.\\mailslot\\" + tag + "\\NovaIPC\\" + IPCSender::kGUIName, held[0]),
              ERROR_SUCCESS);
    ASSERT_EQ(machine::CreateMailslot(
                  std::string("\\\\.\\mailslot\\admin\\NovaIPC\\") + IPCSender::kGUIName, held[1]),
              ERROR_SUCCESS);
    const ToolResult r = Convert({"--yes", "--quiet"});
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_TRUE(Contains(r.output,
                         "The new brand is running. Please close the new brand before continuing."))
        << r.output;
    // The refusal has left the new location without its Pass Phrase Requests folder.
    EXPECT_FALSE(Exists(std::string(kNewDir) + "\\Pass Phrase Requests"));
}

TEST_F(CrvConvertTest, UnreachableLocalDiskStopsWithTwo) {
    SeedOldSettings("E:\\Gone");
    // The unreachable disk is reported by --check and by a real run alike, both with status 2.
    const ToolResult r = Convert({"--yes", "--check"});
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_TRUE(Contains(r.output, "Unable to access the local disk location: E:\\Gone"))
        << r.output;
    const ToolResult run = Convert({"--yes"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
}

TEST_F(CrvConvertTest, FailingStepExitsOneAndNamesIt) {
    SeedOldSettings("");
    Put(std::string(kOldDir) + "\\folder-cache\\u\\corvanecache\\a.db", "a");
    // A file where the copy must make a folder: nothing the checks before the run look for.
    Put(std::string(kNewDir) + "\\folder-cache\\u\\corvanecache", "a file, not a folder");
    const ToolResult r =
        Convert({"--yes", "--quiet", "--report", ReportPath(), "--log", LogPath()});
    // Status 1 marks a failure during the steps, unlike 2 for a stop before anything is written.
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(
        Contains(r.output, "the conversion failed at the step \"copy incremental backup cache\""))
        << r.output;
    const json report = Report();
    EXPECT_EQ(report["outcome"], "failed");
    const json& last = report["steps"].back();
    EXPECT_EQ(last["step"], "copy incremental backup cache");
    EXPECT_EQ(last["outcome"], "failed");
    // 183 (0xB7) is the Windows code for an object that already exists, here the file standing
    // where the folder belongs.
    EXPECT_TRUE(Contains(last["returnCode"].get<std::string>(), "[183 (0xB7)]")) << last.dump();
    const std::string log = ReadHostFile(LogPath());
    EXPECT_TRUE(Contains(log, "step failed: copy incremental backup cache")) << log;
    EXPECT_TRUE(Contains(log, "return code: 0x30000")) << log;
}

TEST_F(CrvConvertTest, CheckWritesNothingEvenWhereLoadingWouldFixValues) {
    SeedOldSettings(kLocalDisk);
    Put(std::string(kOldDir) + "\\folder-cache\\u\\corvanecache\\a.db", "12345");
    Put(std::string(kOldDir) + "\\Logs\\one.log", "1");
    Put(std::string(kOldDir) + "\\Logs\\two.log", "22");
    MakeDir(std::string(kLocalDisk) + "\\corvane");
    // A value a load corrects and writes back.
    const std::string oldKey = SettingsKey(OldBrand(), kOldDir);
    RegAdd(oldKey + "\\Settings\\Sync", "PurgeDeletedFlag", "REG_DWORD", "3");
    RegAdd(oldKey + "\\Settings\\Account", "ProductVersion", "REG_SZ", "1.0.0");
    const State before = Capture();
    // Host snapshot of drive D:, where the local-disk folders are, compared separately below.
    const std::map<std::string, std::string> disk = Tree(root() + "/drive_d");

    // The log on standard error, as it goes; no file of that name.
    const ToolResult r = Convert({"--check", "--report", ReportPath(), "--log", "-"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // At least three lines of the output must be log lines.
    EXPECT_GE(LogLinesIn(r.output).size(), 3u) << r.output;
    EXPECT_TRUE(Contains(r.output, " INFO [-] exit status 0\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, std::string("copy ") + kOldDir + "\\Logs -> " + kNewDir +
                                       "\\Logs: 2 files, 3 bytes"))
        << r.output;
    EXPECT_TRUE(Contains(r.output, std::string("rename ") + kNewDir +
                                       "\\folder-cache\\u\\corvanecache -> " + kNewDir +
                                       "\\folder-cache\\u\\novacache"))
        << r.output;
    EXPECT_TRUE(Contains(r.output, "move D:\\Backups\\corvane -> D:\\Backups\\nova")) << r.output;
    EXPECT_TRUE(Contains(r.output, "setting Account\\ServerHostname: old.server.example -> "
                                   "vault.nova.example"))
        << r.output;
    EXPECT_TRUE(Contains(r.output, "setting Schedule\\Frequency: 1 -> 0")) << r.output;
    // Only the text up to the arrow is checked; the value after it is not compared.
    EXPECT_TRUE(Contains(r.output, "setting Account\\ProductVersion: 1.0.0 -> ")) << r.output;

    // The report goes to the host root, outside the drives compared.
    EXPECT_EQ(Capture(), before);
    EXPECT_EQ(Tree(root() + "/drive_d"), disk);
    // A --check run reports outcome "ready", not "converted".
    EXPECT_EQ(Report()["outcome"], "ready");
}

TEST_F(CrvConvertTest, VerificationFlagsAValueChangedBehindTheConverter) {
    SeedOldSettings("");
    // The real conversion is done first, and a --verify-only straight after it must flag nothing.
    ASSERT_EQ(Convert({"--yes", "--quiet"}).exitCode, 0);
    const ToolResult clean = Convert({"--verify-only", "--report", ReportPath()});
    EXPECT_EQ(clean.exitCode, 0) << clean.output;
    EXPECT_TRUE(Report()["verification"]["flaggedDifferences"].empty());

    RegAdd(SettingsKey(NewBrand(), kNewDir) + "\\Settings\\Notify", "EmailAddress", "REG_SZ",
           "mallory@example.com");
    const ToolResult changed = Convert({"--verify-only", "--report", ReportPath()});
    EXPECT_EQ(changed.exitCode, 1) << changed.output;
    EXPECT_TRUE(Contains(changed.output, "changed unexpectedly: Notify\\EmailAddress"))
        << changed.output;
    const json flagged = Report()["verification"]["flaggedDifferences"];
    ASSERT_EQ(flagged.size(), 1u) << flagged.dump(2);
    EXPECT_EQ(flagged[0]["key"], "Notify\\EmailAddress");
    EXPECT_EQ(flagged[0]["new"], "mallory@example.com");
}

TEST_F(CrvConvertTest, ValuesAConversionDoesNotCarryAreExpectedNotFlagged) {
    SeedOldSettings("");
    // The old client's Win32 values: never saved into the new brand.
    RegAdd(SettingsKey(OldBrand(), kOldDir) + "\\Settings\\Win32", "ManagerStationName", "REG_SZ",
           "OFFICE-PC7");
    const ToolResult r = Convert({"--yes", "--quiet", "--report", ReportPath()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const json verification = Report()["verification"];
    EXPECT_TRUE(verification["flaggedDifferences"].empty()) << verification.dump(2);
    bool listed = false;
    for (const json& item : verification["expectedDifferences"]) {
        // The flag is ORed, so a match anywhere in the list keeps it true.
        listed = listed || item["key"] == "Win32\\ManagerStationName";
    }
    EXPECT_TRUE(listed) << verification.dump(2);
}

// An old value too long to be read: the new brand gets the default, and the plan, the log and
// the report say so by name and length.
TEST_F(CrvConvertTest, AValueTooLongToReadIsNamedInPlanLogAndReport) {
    SeedOldSettings("");
    // A 4200-character value in the old brand's Vss settings.
    RegAdd(SettingsKey(OldBrand(), kOldDir) + "\\Settings\\Vss", "VssExclusions", "REG_SZ",
           std::string(4200, 'x'));
    const std::string line = "setting Vss\\VssExclusions: adjusted (too long, default used): "
                             "4200 bytes, used: \"\"";
    const ToolResult check = Convert({"--check", "--report", ReportPath()});
    ASSERT_EQ(check.exitCode, 0) << check.output;
    EXPECT_TRUE(Contains(check.output, line)) << check.output;
    const json planned = Report()["plan"]["longValues"];
    ASSERT_EQ(planned.size(), 1u) << planned.dump(2);
    EXPECT_EQ(planned[0]["name"], "Vss\\VssExclusions");
    EXPECT_EQ(planned[0]["length"], 4200);
    // The plan records the default that will be used, here the empty string.
    EXPECT_EQ(planned[0]["used"], "");
    // The plan tells each step of the run from the one table.
    const json steps = Report()["plan"]["steps"];
    // The plan lists ten steps; the second and the last are checked by name.
    ASSERT_EQ(steps.size(), 10u) << steps.dump(2);
    EXPECT_EQ(steps[1]["step"], "copy settings from old brand to new brand");
    EXPECT_EQ(steps[9]["step"], "move local disk folders");

    const ToolResult run =
        Convert({"--yes", "--quiet", "--report", ReportPath(), "--log", LogPath()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // After the real run the new brand holds the default, not the long value.
    EXPECT_EQ(LoadNewSettings().m_vss.exclusions, "");
    const json verification = Report()["verification"];
    EXPECT_TRUE(verification["passed"].get<bool>()) << verification.dump(2);
    ASSERT_EQ(verification["longValues"].size(), 1u) << verification.dump(2);
    EXPECT_EQ(verification["longValues"][0]["name"], "Vss\\VssExclusions");
    EXPECT_TRUE(Contains(ReadHostFile(LogPath()), line)) << ReadHostFile(LogPath());
}

class CrvConvertTasksTest : public CrvConvertTest {
protected:
    void SetUp() override {
        // The base SetUp runs first so the machine exists before a user is chosen and the old
        // brand installed.
        CrvConvertTest::SetUp();
        // A user whose task names are known.
        UseMachineUser("tess");
        CrvStringTable old = OldBrand();
        // The old brand's task names start with kTaskBase, which OldTaskNames relies on.
        old["file-scheduled-task-name"] = kTaskBase;
        old["file-exe-backup-worker"] = "CorvaneWorker";
        Install(kOldDir, old);
    }
    // The old brand's tasks, whatever their account.
    std::vector<std::string> OldTaskNames() {
        std::vector<std::string> names;
        std::vector<std::string> all;
        EXPECT_EQ(machine::TaskScheduler::Enum(all), 0);
        for (const std::string& name : all) {
            // rfind starting at position 0 is a starts-with test.
            if (name.rfind(kTaskBase, 0) == 0) {
                names.push_back(name);
            }
        }
        return names;
    }
    // The name is kTaskBase followed by " for tess", the user chosen in SetUp.
    void CreateOldTask() { CreateOldBrandTask("Corvane Backup Schedule for tess"); }
};

TEST_F(CrvConvertTasksTest, OldTasksStayWithAWarningUntilTheOldSettingsAreRemoved) {
    SeedOldSettings("");
    CreateOldTask();
    ASSERT_EQ(OldTaskNames().size(), 1u);
    const ToolResult kept = Convert({"--yes", "--quiet", "--report", ReportPath()});
    ASSERT_EQ(kept.exitCode, 0) << kept.output;
    json verification = Report()["verification"];
    EXPECT_EQ(verification["oldBrandTasks"], json::array({"Corvane Backup Schedule for tess"}))
        << verification.dump(2);
    // Only the word "warning" is required in the state text.
    EXPECT_TRUE(Contains(verification["oldBrandTasksState"].get<std::string>(), "warning"));
}

TEST_F(CrvConvertTasksTest, RemoveOldSettingsLeavesNoOldTaskAndNoOldCategories) {
    SeedOldSettings("");
    CreateOldTask();
    const std::string oldKey = SettingsKey(OldBrand(), kOldDir);
    // The export must succeed before the run, so that the empty export afterwards proves the
    // removal and not a key that was never there.
    ASSERT_FALSE(Export(oldKey + "\\Settings\\Account").empty());
    const ToolResult r =
        Convert({"--yes", "--quiet", "--remove-old-settings", "--report", ReportPath()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(OldTaskNames().empty());
    EXPECT_TRUE(Export(oldKey + "\\Settings\\Account").empty());
    EXPECT_TRUE(Export(oldKey + "\\Settings\\Schedule").empty());
    const json report = Report();
    // The page2 section reports the removal of the old settings as "removed".
    EXPECT_EQ(report["page2"]["removeOldSettings"], "removed");
    EXPECT_TRUE(report["verification"]["oldBrandTasks"].empty());
    EXPECT_TRUE(report["verification"]["passed"].get<bool>()) << report.dump(2);
}

// The schema the tests check reports with refuses what a report must not be: the check is no
// formality that any JSON passes.
TEST_F(CrvConvertTest, TheReportSchemaRefusesWhatNoReportMayHold) {
    SeedOldSettings(kLocalDisk);
    // The check's report goes to its own file so that both kinds of report are on hand below.
    ASSERT_EQ(Convert({"--check", "--report", root() + "/check.json"}).exitCode, 0);
    ASSERT_EQ(Convert({"--yes", "--quiet", "--report", ReportPath()}).exitCode, 0);
    const json check = json::parse(ReadHostFile(root() + "/check.json"));
    const json converted = Report();
    ASSERT_FALSE(converted["steps"].empty());
    ASSERT_FALSE(check["plan"]["settings"].empty());
    // The unchanged conversion report must have schema version 1, which the second row then moves
    // to 2.
    EXPECT_EQ(converted["schemaVersion"], 1);
    struct Row {
        const char* what;
        const json* report;
        // Each change is applied to a copy of the chosen report, never to the report itself.
        std::function<void(json&)> change;
    } rows[] = {
        {"no schema version", &converted, [](json& r) { r.erase("schemaVersion"); }},
        {"a later schema version", &converted, [](json& r) { r["schemaVersion"] = 2; }},
        {"a member no kind has", &converted, [](json& r) { r["extra"] = true; }},
        {"an unknown mode", &converted, [](json& r) { r["mode"] = "rehearse"; }},
        {"a check's member in a conversion", &converted,
         [&check](json& r) { r["plan"] = check["plan"]; }},
        {"a conversion's outcome in a check", &check, [](json& r) { r["outcome"] = "converted"; }},
        {"a ready check without its plan", &check, [](json& r) { r.erase("plan"); }},
        {"a step's unknown outcome", &converted,
         [](json& r) { r["steps"][0]["outcome"] = "half"; }},
        {"a negative byte count", &converted, [](json& r) { r["steps"][0]["bytes"] = -1; }},
        {"a time that is no ISO 8601 UTC", &converted, [](json& r) { r["started"] = "yesterday"; }},
        {"a secret's value", &check,
         [](json& r) {
             // The entry marks itself secret yet carries the value, which the schema must refuse.
             r["plan"]["settings"].push_back({{"name", "Account\\Password"},
                                              {"rule", "carried"},
                                              {"secret", true},
                                              {"before", "hunter2"},
                                              {"after", "hunter2"},
                                              {"why", "x"}});
         }},
        {"an exit status no tool has", &converted, [](json& r) { r["exitStatus"] = 9; }},
        {"a brand without its folder", &converted,
         [](json& r) { r["brands"]["old"].erase("folder"); }},
    };
    // One validator run for every file: the rows changed, then both as they were.
    std::vector<std::string> files;
    for (const Row& row : rows) {
        // files.size() before the push numbers the files 0, 1, 2, and so on, matching the row
        // indexes.
        json changed = *row.report;
        row.change(changed);
        files.push_back(root() + "/changed-" + std::to_string(files.size()) + ".json");
        WriteHostFile(files.back(), changed.dump(2));
    }
    // The two unchanged files come last, so results[std::size(rows)] is the check and the next one
    // the conversion.
    WriteHostFile(root() + "/unchanged-check.json", check.dump(2));
    WriteHostFile(root() + "/unchanged-conversion.json", converted.dump(2));
    files.push_back(root() + "/unchanged-check.json");
    files.push_back(root() + "/unchanged-conversion.json");
    const std::vector<::testing::AssertionResult> results = ReportsMatchSchema(files);
    // One result per file, in the order the files were given.
    ASSERT_EQ(results.size(), std::size(rows) + 2);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        // Every changed report must fail the schema.
        EXPECT_FALSE(results[i]);
    }
    EXPECT_TRUE(results[std::size(rows)]);
    EXPECT_TRUE(results[std::size(rows) + 1]);
}

TEST_F(CrvConvertTest, LogAndReportHoldNoSecret) {
    SeedOldSettings("");
    // Distinctive strings, so that any leak shows up as a plain substring match.
    const std::string kAccountPassword = "Acct-Pw-7f3a91";
    const std::string kSmtp = "Smtp-Pw-51c0de";
    const std::string kPop3 = "Pop3-Pw-0ddba11";
    const std::string kMapi = "Mapi-Pw-feed42";
    std::string keyText;
    {
        CrvSetBrandStrings(OldBrand());
        CrvClientSettingsStorageRegistry storage;
        // Reopen is used because the settings are saved back into the old brand below.
        ASSERT_TRUE(storage.Reopen(kOldDir, "Account", "ClientID", "", 0));
        CrvClientSettings settings;
        ASSERT_TRUE(settings.Init(kOldDir, &storage));
        ASSERT_TRUE(settings.LoadAll(true));
        settings.m_accountPassword = kAccountPassword;
        settings.m_email.userSMTPPassword = kSmtp;
        settings.m_email.userPOP3Password = kPop3;
        settings.m_email.mapiProfilePassword = kMapi;
        // A random key, so its text form cannot turn up by chance in a log or report.
        ASSERT_TRUE(settings.m_passPhraseKey.Randomize());
        keyText = settings.m_passPhraseKey.ToString();
        // The secrets are saved into the old brand before the conversion reads them.
        ASSERT_TRUE(settings.SaveAll(true, true, true)) << settings.GetLastError();
        storage.CloseKeys();
        CrvSetBrandStrings(CrvStringTable());
    }
    // The secrets reached the new brand, so the verification compared them.
    const ToolResult r = Convert({"--yes", "--report", ReportPath(), "--log", LogPath()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The POP3 password reached the new brand, so the secrets were read and compared, and their
    // absence from the files means something.
    EXPECT_EQ(LoadNewSettings().m_email.userPOP3Password, kPop3);
    // A secret changed behind the converter's back is flagged by name only.
    RegAdd(SettingsKey(NewBrand(), kNewDir) + "\\Settings\\Email", "UserSMTPUsername", "REG_SZ",
           "eve");
    // The verify-only run writes its own report, which is checked for secrets too.
    const ToolResult verify = Convert({"--verify-only", "--report", root() + "/verify.json"});
    EXPECT_EQ(verify.exitCode, 1) << verify.output;

    const std::string keyHex = keyText.substr(5, 8); // one group of the key's text form
    // Each file must be non-empty, so an empty file cannot pass the secret checks.
    for (const std::string& file : {ReportPath(), LogPath(), root() + "/verify.json"}) {
        const std::string text = ReadHostFile(file);
        ASSERT_FALSE(text.empty()) << file;
        for (const std::string& secret : {kAccountPassword, kSmtp, kPop3, kMapi, keyHex}) {
            EXPECT_FALSE(Contains(text, secret)) << file << " holds " << secret;
        }
    }
    // The run's standard output and error must not hold them either.
    for (const std::string& secret : {kAccountPassword, kSmtp, kPop3, kMapi, keyHex}) {
        EXPECT_FALSE(Contains(r.output, secret)) << secret;
    }
}

TEST_F(CrvConvertTest, PlainProgressLinesAtMostOnceASecond) {
    SeedOldSettings("");
    // Enough to copy that the percentage changes many times.
    for (int i = 0; i < 400; ++i) {
        Put(std::string(kOldDir) + "\\folder-cache\\u\\f" + std::to_string(i) + ".db",
            std::string(64 * 1024, 'x'));
    }
    const auto start = std::chrono::steady_clock::now();
    const ToolResult r = Convert({"--yes"});
    // The duration is truncated to whole seconds; the +1 in the bound below allows for that.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    size_t lines = 0;
    size_t cacheLines = 0;
    // Counts every "progress: " in the output, searching on from one character past the last hit.
    for (size_t at = r.output.find("progress: "); at != std::string::npos;
         at = r.output.find("progress: ", at + 1)) {
        ++lines;
        const size_t end = r.output.find('\n', at);
        // A line with no '\n' after it gets npos, and substr then takes the rest of the output.
        cacheLines += Contains(r.output.substr(at, end - at), "Incremental Backup Cache") ? 1 : 0;
    }
    EXPECT_GT(cacheLines, 0u) << r.output;
    // Each window shows its text at once (two forced lines); beyond that one line a second.
    const size_t windows = 3;
    // For a run measured at 4 seconds the bound is 3 × 2 + 4 + 1 = 11 lines.
    EXPECT_LE(lines, windows * 2 + static_cast<size_t>(seconds) + 1) << r.output;
    // A carriage return would mean a redrawn line, which is meant only for a terminal.
    EXPECT_FALSE(Contains(r.output, "\r")) << "a terminal's redraw without a terminal";
}

// A removal stopped by a held log file, then the same command again: the conversion is not
// repeated over the new brand (whose settings would become what is left of the old ones), the
// removal is finished, and any later run keeps the new brand as it is.
TEST_F(CrvConvertTasksTest, AnInterruptedRemovalIsFinishedAndNeverConvertedAgain) {
    SeedOldSettings(kLocalDisk);
    CreateOldTask();
    Put(std::string(kOldDir) + "\\Logs\\client.log", "old log");
    Put(std::string(kOldDir) + "\\folder-cache\\u\\corvanecache\\a.db", "abc");
    const std::vector<std::string> convertAndRemove = {"--yes", "--quiet", "--remove-old-settings"};
    {
        // The log file is held from the moment "holding" is printed until the end of this block,
        // when the destructor kills the holder and releases it.
        BackgroundTool holder("crv-machine",
                              {"hold-file", std::string(kOldDir) + "\\Logs\\client.log"});
        ASSERT_TRUE(holder.WaitForOutput("holding"));
        const ToolResult held = Convert(convertAndRemove);
        // The held file stops the removal at "delete old logs" with status 1.
        EXPECT_EQ(held.exitCode, 1) << held.output;
        EXPECT_TRUE(Contains(held.output, "delete old logs")) << held.output;
    }
    const std::string newKey = SettingsKey(NewBrand(), kNewDir);
    // Snapshot of the new brand's settings after the interrupted run, compared after each later
    // run.
    const std::string newSettings = Export(newKey);
    // The export is UTF-16.
    std::string narrow;
    // Dropping NUL bytes turns ASCII text in UTF-16 into plain text for Contains; it is no real
    // conversion for other characters.
    for (char c : newSettings) {
        if (c != '\0') {
            narrow += c;
        }
    }
    // The new brand still holds this value after the interrupted run.
    ASSERT_TRUE(Contains(narrow, "alice@corvane.example")) << narrow;
    // The held log file survived the failed removal.
    EXPECT_TRUE(Exists(std::string(kOldDir) + "\\Logs\\client.log"));

    const ToolResult finished =
        Convert({"--yes", "--quiet", "--remove-old-settings", "--report", ReportPath()});
    EXPECT_EQ(finished.exitCode, 0) << finished.output;
    EXPECT_TRUE(Contains(finished.output, "finishing that removal")) << finished.output;
    EXPECT_EQ(Report()["outcome"], "removal finished");
    EXPECT_EQ(Report()["page2"]["removeOldSettings"], "removed");
    EXPECT_FALSE(Exists(std::string(kOldDir) + "\\Logs"));
    EXPECT_TRUE(OldTaskNames().empty());
    // Finishing the removal leaves the new brand's settings exactly as they were.
    EXPECT_EQ(Export(newKey), newSettings);
    // Snapshot of both hives, which the refused and repeated runs below must leave unchanged.
    const std::string end = Export("HKLM") + Export("HKU");

    // Converting again is refused before anything is written, with or without a plan.
    for (const std::vector<std::string>& extra :
         std::vector<std::vector<std::string>>{{"--yes"}, {"--check"}}) {
        SCOPED_TRACE(extra[0]);
        const ToolResult refused = Convert(extra);
        EXPECT_EQ(refused.exitCode, 2) << refused.output;
        EXPECT_TRUE(Contains(refused.output, "have already been removed")) << refused.output;
        EXPECT_TRUE(Contains(refused.output, "--remove-old-settings")) << refused.output;
        // The refusal wrote nothing to either hive.
        EXPECT_EQ(Export("HKLM") + Export("HKU"), end);
    }
    const ToolResult verify = Convert({"--verify-only"});
    // With the old settings gone, --verify-only exits 1.
    EXPECT_EQ(verify.exitCode, 1) << verify.output;
    EXPECT_TRUE(Contains(verify.output, "nothing is left to verify")) << verify.output;
    // And removing again changes nothing.
    const ToolResult again = Convert(convertAndRemove);
    // Removing again exits 0 and writes nothing.
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(Export("HKLM") + Export("HKU"), end);
    EXPECT_EQ(Export(newKey), newSettings);
}

} // namespace
