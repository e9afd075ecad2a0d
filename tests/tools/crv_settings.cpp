// crv-settings show, seed and schedule on a fresh machine: show reads without writing and masks
// secrets, seed checks the whole file before it writes, schedule refuses a password question
// nobody can answer, and bad arguments end with status 3.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "support/no_terminal.h"
#include "crv_settings_fixture.h"
#include "tool_info.h"

namespace crvsettings {
namespace {

// The demo seed file from the source tree, the same one the undo tests read.
const std::string kRealistic = std::string(CRV_SOURCE_DIR) + "/demo/settings/realistic.json";
// The brand's keys in the user hive and the machine hive; Snapshot exports both, since a read
// could create a key in either.
constexpr const char* kAlphaUserKey = "HKEY_CURRENT_USER\\Software\\Alpha Soft";
constexpr const char* kAlphaCompanyKey = "HKEY_LOCAL_MACHINE\\Software\\Alpha Soft";
// The environment variable schedule is told to read the password from; tests set it just before a
// run and unset it right after.
constexpr const char* kPasswordVariable = "CRV_SETTINGS_TEST_PASSWORD";

class CrvSettingsTool : public CrvSettingsTest {
protected:
    // An ASSERT failure inside this helper ends only the helper, not the test that called it.
    void SeedRealistic() {
        const ToolResult r = Settings({"seed", "--brand", kAlphaFolder, "--from", kRealistic});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    // Both hives a read of the brand could touch.
    std::string Snapshot() { return ExportBytes(kAlphaCompanyKey) + ExportBytes(kAlphaUserKey); }
};

TEST_F(CrvSettingsTool, ShowWritesNothingEvenWhereLoadingWouldFixValues) {
    SeedRealistic();
    // Values a load corrects and writes back, and a category that is not there at all.
    Import(std::string("[") + kAlphaKey + "\\Settings\\Sync]\r\n" +
           "\"PurgeDeletedFlag\"=dword:00000003\r\n\"SecsBetweenRetries\"=dword:00000001\r\n" +
           "\r\n[" + kAlphaKey + "\\Settings\\Account]\r\n" +
           "\"ClientID\"=\"OTHER.zzz.00000000\"\r\n\"BackupStateFullBackupDT\"=-\r\n" + "\r\n[-" +
           kAlphaKey + "\\Settings\\BHours]\r\n");
    const std::string before = Snapshot();

    const ToolResult shown = Settings({"show", "--brand", kAlphaFolder});
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    // Shown as loaded (fixed in memory only).
    EXPECT_NE(shown.output.find("Sync\\PurgeDeletedFlag = 1\n"), std::string::npos);
    // The missing BHours category is shown with its default start time, yet no key is written for
    // it.
    EXPECT_NE(shown.output.find("BHours\\StartTime = 07:00:00\n"), std::string::npos);
    EXPECT_TRUE(Snapshot() == before) << "the registry changed";
}

TEST_F(CrvSettingsTool, ShowOfABrandWithoutSettingsCreatesNoKey) {
    const ToolResult shown = Settings({"show", "--brand", kBetaFolder});
    // An unseeded brand is an operation failure with status 1, and neither hive may gain a key.
    EXPECT_EQ(shown.exitCode, 1) << shown.output;
    EXPECT_NE(shown.output.find("no settings are stored"), std::string::npos) << shown.output;
    EXPECT_TRUE(Export("HKEY_LOCAL_MACHINE\\Software\\Beta Soft").empty());
    EXPECT_EQ(ExportBytes("HKEY_LOCAL_MACHINE\\Software\\Beta Soft").rfind("(no key", 0), 0u);
    EXPECT_EQ(ExportBytes("HKEY_CURRENT_USER\\Software\\Beta Soft").rfind("(no key", 0), 0u);
}

TEST_F(CrvSettingsTool, ShowPrintsTheStoredValuesUnderTheirNames) {
    SeedRealistic();
    const ToolResult shown = Settings({"show", "--brand", kAlphaFolder});
    ASSERT_EQ(shown.exitCode, 0) << shown.output;
    // Each expected line has the form Category\Name = value, with map entries as Name[key], times
    // and date-times in text form, and an unset date-time shown as "never".
    for (const char* line : {
             "Account\\ClientID = OFFICE-PC7.CORP.jmiller.b30.5C1E09A3\n",
             "Account\\ProductVersion = 2.9.14\n",
             "Account2\\ServerHostname = nas01.millerandpartners.lan\n",
             "Account\\InfoFromServer[account-plan] = Business 500\n",
             "Account3\\BackupStateLastEndedErrors = 3\n",
             "Schedule2\\DayList = Mon,Tue,Wed,Thu,Fri\n",
             "Schedule\\Time = 22:30:00\n",
             "Sync\\PurgeDeletedLastDT2 = 2024-05-02 03:00:00\n",
             "Sync\\PurgeDeletedLastDT3 = never\n",
             "FoldersEx\\Objects[Documents] = folder C:\\Users\\jmiller\\Documents, policy 1\n",
             "FoldersEx\\Policies[2] = Photos without previews: Exclude Thumbs.db;*.tmp files; "
             "Exclude .previews folders\n",
             "Updater\\AutoInstall = 1\n",
             "Win32\\ManagerDesktopName = WinSta0\\Default\n",
         }) {
        SCOPED_TRACE(line);
        EXPECT_NE(shown.output.find(line), std::string::npos) << shown.output;
    }
}

// Without --show-secrets no secret value may appear, but its name must, so the masking hides the
// value and not the line.
TEST_F(CrvSettingsTool, ShowMasksSecretsUnlessAsked) {
    SeedRealistic();
    const ToolResult masked = Settings({"show", "--brand", kAlphaFolder});
    const ToolResult open = Settings({"show", "--brand", kAlphaFolder, "--show-secrets"});
    ASSERT_EQ(masked.exitCode, 0) << masked.output;
    ASSERT_EQ(open.exitCode, 0) << open.output;
    struct Row {
        const char* key;
        const char* secret;
    } rows[] = {
        {"Account\\Password = ", "Tr1cky-Sample-Pa55"},
        {"Account\\PassPhraseKey = ", "hex::1F2E3D4C::5B6A7988::"},
        {"Email\\UserSMTPPassword = ", "Smtp-Sample-Secret"},
        {"Email\\UserPOP3Password = ", "Pop-Sample-Secret"},
        {"Email\\MAPIProfilePassword = ", "Mapi-Sample-Secret"},
        {"Updater\\PECM = ", "0100000014000000A1B2C3D4"},
        {"Updater\\PECU = ", "02000000080000000123456789ABCDEF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(masked.output.find(row.secret), std::string::npos) << masked.output;
        EXPECT_NE(masked.output.find(row.key), std::string::npos);
        // With --show-secrets the value follows the name directly.
        EXPECT_NE(open.output.find(std::string(row.key) + row.secret), std::string::npos)
            << open.output;
    }
}

TEST_F(CrvSettingsTool, ShowEscapesControlBytesOfStoredTexts) {
    SeedRealistic();
    // The stored text holds an escape byte, so showing it raw would send a control sequence to the
    // terminal.
    Import(std::string("[") + kAlphaKey + "\\Settings\\Notify]\r\n" +
           "\"EmailName\"=hex(1):1b,00,5b,00,32,00,4a,00,78,00,00,00\r\n");
    const ToolResult shown = Settings({"show", "--brand", kAlphaFolder});
    ASSERT_EQ(shown.exitCode, 0) << shown.output;
    // The byte must appear as the four characters \x1B, and the raw byte must appear nowhere in
    // the output.
    EXPECT_NE(shown.output.find("Notify\\EmailName = \\x1B[2Jx\n"), std::string::npos)
        << shown.output;
    EXPECT_EQ(shown.output.find('\x1b'), std::string::npos);
}

TEST_F(CrvSettingsTool, SeedRefusesABadFileNamingTheFieldAndWritesNothing) {
    SeedRealistic();
    // Forty nested arrays around one number, well past the 16-level limit the seed enforces.
    std::string deep = "1";
    for (int i = 0; i < 40; ++i) {
        deep = "[" + deep + "]";
    }
    // One character short of the key's text form, and the right length with another prefix.
    const std::string key164 = "hex::" + std::string(159, '0');
    const std::string keyHez = "hez::" + std::string(160, '0');
    struct Row {
        std::string json;
        std::string message;
    } rows[] = {
        {"{\"Account\": {\"Username\": \"x\"}", "not valid JSON"},
        {"[1, 2]", "must be an object"},
        {"{\"Bogus\": 1}", "Bogus: unknown field"},
        {"{\"Sync\": {\"NumRetriesPerSesion\": 3}}", "Sync.NumRetriesPerSesion: unknown field"},
        {"{\"Sync\": {\"ThreadPriority\": 3}}", "Sync.ThreadPriority: 3 is out of range 0..2"},
        {"{\"Sync\": {\"VersionLimitMaxDays\": -2}}",
         "Sync.VersionLimitMaxDays: -2 is out of range"},
        {"{\"Sync\": {\"SecsBetweenRetries\": \"60\"}}",
         "Sync.SecsBetweenRetries: must be a whole number"},
        {"{\"Bandwidth\": {\"HighUsage\": 4294967296}}", "Bandwidth.HighUsage: 4294967296 is out"},
        {"{\"Destinations\": [{}, {\"Schedule\": {\"NumPerDay\": 0}}]}",
         "Destinations[1].Schedule.NumPerDay: 0 is out of range 1..1440"},
        {"{\"Destinations\": [{}, {\"Schedule\": {\"DayList\": [\"Mon\", \"Funday\"]}}]}",
         "Destinations[1].Schedule.DayList[1]"},
        {"{\"Destinations\": [{}, {}, {\"ServerPort\": 5470}]}", "Destinations[2].ServerPort"},
        {"{\"Destinations\": [{\"EncryptData\": false}]}", "Destinations[0].EncryptData"},
        {"{\"Destinations\": [{}, {}, {}, {}]}", "Destinations: must be a list of up to 3"},
        {"{\"Account\": {\"PassPhraseKey\": \"" + key164 + "\"}}", "Account.PassPhraseKey"},
        {"{\"Account\": {\"PassPhraseKey\": \"" + keyHez + "\"}}", "Account.PassPhraseKey"},
        {"{\"Notify\": {\"EmailName\": \"" + std::string(4096, 'n') + "\"}}",
         "Notify.EmailName: is 4096 bytes long"},
        {"{\"Notify\": {\"EmailName\": \"a\\u0000b\"}}", "Notify.EmailName: must not hold a NUL"},
        {"{\"BHours\": {\"StartTime\": \"25:00\"}}", "BHours.StartTime"},
        {"{\"Objects\": [{\"Type\": \"folder\", \"Name\": \"x\", \"Path\": \"C:\\\\x\", "
         "\"PolicyId\": 7}]}",
         "Objects[0].PolicyId: names no policy"},
        {"{\"Policies\": [{\"Id\": 1, \"Rules\": [{\"Pattern\": \"regex:(\"}]}]}",
         "Policies[0].Rules[0].Pattern"},
        {"{\"MachineCryptoKey\": {\"PECM\": \"0G\"}}", "MachineCryptoKey.PECM"},
        {"{\"Profiles\": {\"x\": \"Laptop\"}}", "Profiles.x"},
        {"{\"Comment\": " + deep + "}", "nested more than 16 levels"},
        // Good values first: the bad last one still keeps them from being written.
        {"{\"Account\": {\"Password\": \"changed\"}, \"Sync\": {\"ThreadPriority\": 0}, "
         "\"Win32\": {\"Oops\": 1}}",
         "Win32.Oops: unknown field"},
    };
    // Taken once after the realistic seed, so a partial write left by any earlier row also shows
    // up in every later comparison.
    const std::string before = Snapshot();
    const std::string file = root() + "/bad.json";
    for (const Row& row : rows) {
        // The trace is cut to 120 characters because some rows carry thousands of characters.
        SCOPED_TRACE(row.json.substr(0, 120));
        WriteHostFile(file, row.json);
        const ToolResult r = Settings({"seed", "--brand", kAlphaFolder, "--from", file});
        EXPECT_EQ(r.exitCode, 3) << r.output;
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        // Every refusal of a seed file must state that nothing was written.
        EXPECT_NE(r.output.find("nothing written"), std::string::npos) << r.output;
        EXPECT_TRUE(Snapshot() == before) << "the registry changed";
    }
}

TEST_F(CrvSettingsTool, SeedRefusesAFileOverTheSizeLimit) {
    const std::string file = root() + "/big.json";
    // One MiB of text plus the 15 bytes around it puts the file just over the 1048576-byte limit.
    WriteHostFile(file, "{\"Comment\": \"" + std::string(1024 * 1024, 'c') + "\"}");
    const ToolResult r = Settings({"seed", "--brand", kAlphaFolder, "--from", file});
    // Too large a file ends with status 1, not the 3 of a bad seed file; nothing was seeded
    // before, so the brand's key stays empty.
    EXPECT_EQ(r.exitCode, 1) << r.output.substr(0, 200);
    EXPECT_NE(r.output.find("more than the 1048576"), std::string::npos) << r.output.substr(0, 200);
    EXPECT_TRUE(Export(kAlphaCompanyKey).empty());
}

TEST_F(CrvSettingsTool, ArgumentErrorsEndWithStatusThree) {
    // The schedule rows cover a destination out of range or not a number, no frequency, --manual
    // with --at, runs per day without --at, 0 and 1441 outside 1..1440, times not of the HH:MM
    // form, and an unknown day.
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"bogus"},
        {"show"},
        {"show", "--brand"},
        {"show", "--brand", kAlphaFolder, "--verbose"},
        {"seed", "--brand", kAlphaFolder},
        {"copy", "--from", kAlphaFolder},
        {"schedule", "--brand", kAlphaFolder, "--destination", "3", "--manual"},
        {"schedule", "--brand", kAlphaFolder, "--destination", "x", "--manual"},
        {"schedule", "--brand", kAlphaFolder, "--destination", "1"},
        {"schedule", "--brand", kAlphaFolder, "--destination", "1", "--manual", "--at", "10:00"},
        {"schedule", "--brand", kAlphaFolder, "--destination", "1", "--runs-per-day", "2"},
        {"schedule", "--brand", kAlphaFolder, "--destination", "1", "--runs-per-day", "0", "--at",
         "10:00"},
        {"schedule", "--brand", kAlphaFolder, "--destination", "1", "--runs-per-day", "1441",
         "--at", "10:00"},
        {"schedule", "--brand", kAlphaFolder, "--destination", "1", "--runs-per-day", "2", "--at",
         "24:00"},
        {"schedule", "--brand", kAlphaFolder, "--destination", "1", "--runs-per-day", "2", "--at",
         "7:5"},
        {"schedule", "--brand", kAlphaFolder, "--destination", "1", "--runs-per-day", "2", "--at",
         "10:00", "--days", "Mon,Funday"},
    };
    // Seeded after the list is built and before the runs, so no row can fail merely because the
    // brand has no settings, and the registry must be unchanged after every row.
    SeedRealistic();
    const std::string before = Snapshot();
    for (const auto& args : rows) {
        std::string shown;
        for (const std::string& a : args) {
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        const ToolResult r = Settings(args);
        EXPECT_EQ(r.exitCode, 3) << r.output;
        EXPECT_FALSE(r.output.empty());
    }
    EXPECT_TRUE(Snapshot() == before) << "the registry changed";
    // Help is not an argument error: both the tool's and a sub-command's help end with 0.
    EXPECT_EQ(Settings({"--help"}).exitCode, 0);
    EXPECT_EQ(Settings({"schedule", "--help"}).exitCode, 0);
}

// Written out whole: the help is read on a terminal, line by line.
TEST_F(CrvSettingsTool, HelpIsPrintedInItsLines) {
    // The whole text is compared, so any rewrapping, reordering or change of wording fails the
    // test.
    const std::string expected =
        R"help(Look at, seed, copy and schedule a brand's backup-client settings.
Usage: crv-settings [OPTIONS] SUBCOMMAND

Options:
  -h,--help                   Print this help message and exit
  --version                   Display program version information and exit
  --help-all                  Print the help of every sub-command and exit

Subcommands:
  show                        Print every value the settings container holds for a brand (writes nothing).
  seed                        Store the configuration of a JSON file in a brand's settings.
  copy                        Load every setting of one brand and save them into another, as a conversion.
  schedule                    Save a destination's backup schedule with its scheduled task.
  caches                      List each backup object's incremental backup caches (or make them).

Brands are named by their installation folder (a Windows path of the machine, e.g.
"C:\Program Files\Corvane Backup"); its app-resources.dat names the registry keys.

Seed file: one JSON object; every member is optional and named as the value is stored.
  Account: ClientID, ProductVersion, Username, LocalDiskStoragePath, Password,
           PassPhraseKey ("hex::" text form)
  Destinations: up to 3 objects (remote server, local server, local disk) with
           ServerHostname, ServerPort, EncryptData, InfoFromServer {text: text},
           BackupState {BackupStateFullBackupDT, ...}, Schedule {Frequency, Time,
           NumPerDay, DayList ["Mon", ...], WakeComputer, OnlyIfLoggedOn, ViaNTService}
  Policies: [{Id, Name, Rules: [{Include, Pattern, Description, AppliesTo, NoOverride}]}]
  Objects: [{Type: "folder", Name, Path, PolicyId} | {Type: "files", Name, Path,
           Files: [...]}]
  MachineCryptoKey: {PECM, PECU} as hex;  Profiles: {"<id>": name}
  Vss, AppSpecific, Sync, Updater, Notify, Email, BHours, Bandwidth, Advanced, Win32:
           {value name: value}; times "HH:MM:SS", date-times "YYYY-MM-DD HH:MM:SS" (UTC)
           or "never". demo/settings/README.md describes every field.

Exit status:
  0  done
  1  an operation failed: the library's error text is printed
  2  refused, nothing written: the machine held by another conversion or
     settings change, no settings to copy, no password given, an unknown cache
     user
  3  bad arguments or a bad seed file

)help";
    const ToolResult r = Settings({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, expected);
}

// Every tool's help and usage come in lines; none shows its own line breaks escaped.
TEST_F(CrvSettingsTool, EveryToolsHelpAndUsageAreLaidOutInLines) {
    // Each row gives a tool's arguments, the status it must end with and the start of its first
    // line; crv-brand and crv-machine without arguments still print their help, with status 2.
    struct Row {
        const char* tool;
        std::vector<std::string> args;
        int exitCode;
        const char* firstLine;
    } rows[] = {
        {"crv-settings", {"--help"}, 0, "Look at, seed, copy and schedule"},
        {"crv-settings", {"seed", "--help"}, 0, "Store the configuration of a JSON file"},
        {"crv-convert", {"--help"}, 0, "Convert one brand's backup-client installation"},
        {"crv-brand", {"--help"}, 0, "Decode, encode and show brand resource files"},
        {"crv-brand", {}, 2, "Decode, encode and show brand resource files"},
        {"crv-brand", {"install", "--help"}, 0, "Lay out a brand's installation."},
        {"crv-machine", {"--help"}, 0, "Set up and look inside an emulated Windows machine."},
        {"crv-machine", {}, 2, "Set up and look inside an emulated Windows machine."},
        {"crv-machine", {"services", "--help"}, 0, "The service manager"},
        {"crv-machine", {"reg"}, 1, "ERROR: Invalid syntax."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.tool) + " " + (row.args.empty() ? "" : row.args[0]));
        const ToolResult r = RunTool(row.tool, row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.output;
        // rfind at position 0 only matches at the very start, so this checks that the output
        // begins with the expected line.
        EXPECT_EQ(r.output.rfind(row.firstLine, 0), 0u) << r.output;
        // An escaped line feed would mean the output's own line breaks were escaped.
        EXPECT_EQ(r.output.find("\\x0A"), std::string::npos) << r.output;
        // More than three line breaks and a break at the end show the text really comes in lines.
        EXPECT_GT(std::count(r.output.begin(), r.output.end(), '\n'), 3) << r.output;
        EXPECT_EQ(r.output.back(), '\n');
    }
}

// The tools that have a manual page, made at build time from their --help.
std::vector<std::string> ToolsWithManuals() {
    // The four tools always have manual pages; the converter only when it was built.
    std::vector<std::string> tools = {"crv-machine", "crv-brand", "crv-settings", "crv-convert"};
    if (std::filesystem::exists(ToolPath("corvane-brand-converter"))) {
        tools.push_back("corvane-brand-converter");
    }
    return tools;
}

// Every "--option" word of a help text.
std::vector<std::string> LongOptions(const std::string& help) {
    // Each "--" must be followed by at least one letter, digit or dash and must not follow a
    // letter or digit. In "a--b" the "--" is skipped; in "--a--b" the whole word is taken, and the
    // inner "--" is skipped because it follows "a".
    std::vector<std::string> options;
    for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < help.size() &&
               (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) {
            ++end;
        }
        if (end > at + 2 && (at == 0 || !std::isalnum(static_cast<unsigned char>(help[at - 1])))) {
            options.push_back(help.substr(at, end - at));
        }
    }
    return options;
}

// man escapes a "-" that must stay one as "\-".
std::string AsRoff(const std::string& text) {
    // Every dash becomes "\-", so "--help" is searched as "\-\-help".
    std::string out;
    for (const char c : text) {
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    return out;
}

TEST_F(CrvSettingsTool, EveryToolTellsTheProjectsVersion) {
    for (const std::string& tool : ToolsWithManuals()) {
        SCOPED_TRACE(tool);
        const ToolResult r = RunTool(tool, {"--version"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // The version line must be exactly the tool's name, the project's name in parentheses, the
        // version and a line break.
        EXPECT_EQ(r.output, tool + " (Corvane brand converter) " + ToolVersion() + "\n");
    }
    // An empty version would let the line above and the manual checks pass with no version at all.
    EXPECT_STRNE(ToolVersion(), "");
}

// The manual of each tool holds every option and exit status its --help shows, and its version.
TEST_F(CrvSettingsTool, EveryManualPageShowsTheToolsOptionsAndExitStatuses) {
    for (const std::string& tool : ToolsWithManuals()) {
        SCOPED_TRACE(tool);
        // Manual pages are read from the build folder's tools/man, one file per tool with section
        // 1.
        const std::string page =
            ReadHostFile(std::string(CRV_BINARY_DIR) + "/tools/man/" + tool + ".1");
        ASSERT_FALSE(page.empty()) << "no manual page for " << tool;
        std::string title = tool;
        std::transform(title.begin(), title.end(), title.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        // The page's .TH header must carry the tool's name in capitals and section 1.
        EXPECT_NE(page.find(".TH " + title + " \"1\""), std::string::npos) << page.substr(0, 300);
        EXPECT_NE(page.find(ToolVersion()), std::string::npos);
        // The sub-commands' options too, where a tool has them.
        const ToolResult help = RunTool(tool, {tool == "crv-convert" ? "--help" : "--help-all"});
        ASSERT_EQ(help.exitCode, 0) << help.output;
        const std::vector<std::string> options = LongOptions(help.output);
        EXPECT_GE(options.size(), 2u) << help.output; // --help and --version at least
        for (const std::string& option : options) {
            EXPECT_NE(page.find(AsRoff(option)), std::string::npos) << option;
        }
        // Only the rows of the exit-status table that belong to this tool are checked.
        for (const ExitStatusRow& row : kExitStatuses) {
            if (tool != row.tool) {
                continue;
            }
            // The first words of the meaning, as help2man sets them.
            std::string start = row.meaning;
            // The meaning is cut at its first comma, colon, parenthesis or semicolon, so "refused,
            // nothing written: ..." is searched as "refused". A meaning with none of these is
            // searched whole.
            start = start.substr(0, start.find_first_of(",:(;"));
            EXPECT_NE(page.find(AsRoff(start)), std::string::npos) << start;
        }
    }
}

// The README's table of exit statuses is the one the tools print.
TEST_F(CrvSettingsTool, ReadmeTableOfExitStatusesIsTheToolsOwn) {
    const std::string readme = ReadHostFile(std::string(CRV_SOURCE_DIR) + "/README.md");
    ASSERT_FALSE(readme.empty());
    // The README must hold the table's Markdown form verbatim, and each tool's help the same
    // table's help form, so both come from one table.
    EXPECT_NE(readme.find(ExitStatusMarkdown()), std::string::npos)
        << "README.md must hold this table as it stands:\n"
        << ExitStatusMarkdown();
    for (const char* tool : {"crv-machine", "crv-brand", "crv-settings", "crv-convert"}) {
        SCOPED_TRACE(tool);
        const ToolResult help = RunTool(tool, {"--help"});
        EXPECT_NE(help.output.find(ExitStatusHelp(tool)), std::string::npos) << help.output;
    }
}

// A refusal is one line ending in a line break: CLI11's message with the arguments it quotes
// escaped, then the pointer to --help.
TEST_F(CrvSettingsTool, ArgumentErrorsEscapeOnlyTheArgumentsTheyQuote) {
    // Each row holds the exact output expected: line feed, escape and carriage return in a quoted
    // argument appear as \x0A, \x1B and \x0D, while the message's own line breaks stay real.
    struct Row {
        std::vector<std::string> args;
        std::string expected;
    } rows[] = {
        {{"show", "--brand", kAlphaFolder, "--verb\nose\x1b[2J"},
         "crv-settings: The following argument was not expected: --verb\\x0Aose\\x1B[2J\n"
         "Run with --help for more information.\n"},
        {{"show", "--brand", kAlphaFolder, "extra\r"},
         "crv-settings: The following argument was not expected: extra\\x0D\n"
         "Run with --help for more information.\n"},
        {{"show"}, "crv-settings: --brand is required\nRun with --help for more information.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        const ToolResult r = Settings(row.args);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.output, row.expected);
    }
}

TEST_F(CrvSettingsTool, ScheduleRefusesThePasswordQuestionWithoutATerminal) {
    SeedRealistic();
    // Unset first, so a value inherited from the environment cannot answer the password question.
    unsetenv(kPasswordVariable);
    const std::string before = Snapshot();
    // No terminal until the end of the test, so the password cannot be asked for interactively.
    ScopedNoTerminal noTerminal;
    const std::vector<std::string> schedule = {
        "schedule",       "--brand", kAlphaFolder, "--destination", "1",
        "--runs-per-day", "4",       "--at",       "07:15"};
    ToolResult r = Settings(schedule);
    EXPECT_EQ(r.exitCode, 2) << r.output;
    // Without --password-from-env the refusal must point to that option.
    EXPECT_NE(r.output.find("--password-from-env"), std::string::npos) << r.output;

    std::vector<std::string> unset = schedule;
    unset.insert(unset.end(), {"--password-from-env", kPasswordVariable});
    r = Settings(unset);
    // Naming a variable that is not set is refused too, naming the variable, and neither refusal
    // may write anything.
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find(std::string(kPasswordVariable) + ", which is not set"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(Snapshot() == before) << "the registry changed";
}

TEST_F(CrvSettingsTool, ScheduleSavesTheValuesThroughTheSchedulesOwnSave) {
    SeedRealistic();
    // Set just before the run and unset right after it, so no later test inherits the password.
    setenv(kPasswordVariable, "Windows-Sample-Pass", 1);
    ScopedNoTerminal noTerminal;
    const ToolResult r =
        Settings({"schedule", "--brand", kAlphaFolder, "--destination", "1", "--runs-per-day", "4",
                  "--at", "07:15", "--days", "mon,Thu", "--password-from-env", kPasswordVariable});
    unsetenv(kPasswordVariable);
    // Whether the task could be made is the task scheduler's part (its own tests); the values are
    // saved before it is asked, and a failure is the library's text, never the password.
    if (r.exitCode != 0) {
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find("cannot save the schedule of Local Server"), std::string::npos)
            << r.output;
    }
    // The password must not appear in the output, whether the run succeeded or failed.
    EXPECT_EQ(r.output.find("Windows-Sample-Pass"), std::string::npos) << r.output;
    const RegValues alpha = Export(kAlphaKey);
    // With --at 07:15 the time is stored as the bytes 7, 15, 0, 0. --days mon,Thu, lower case
    // accepted, sets ones at positions 1 and 4 of the seven day bytes, which puts Monday at
    // position 1. Destination 1 is stored under Schedule2.
    struct Row {
        const char* name;
        RegValue expected;
    } rows[] = {
        {"Settings\\Schedule2\\Frequency", Dword(2)},
        {"Settings\\Schedule2\\Time", Binary({7, 15, 0, 0})},
        {"Settings\\Schedule2\\NumPerDay", Dword(4)},
        {"Settings\\Schedule2\\DayList", Binary({0, 1, 0, 0, 1, 0, 0})},
        // The other destinations keep their schedules.
        {"Settings\\Schedule\\Time", Binary({22, 30, 0, 0})},
        {"Settings\\Schedule3\\DayList", Binary({0, 0, 0, 0, 0, 0, 1})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(alpha.at(row.name), row.expected) << Describe(alpha.at(row.name));
    }
}

TEST_F(CrvSettingsTool, ManualScheduleNeedsNoTerminal) {
    SeedRealistic();
    ScopedNoTerminal noTerminal;
    // A manual schedule needs no password, so it must neither be refused nor rejected as bad
    // arguments without a terminal.
    const ToolResult r =
        Settings({"schedule", "--brand", kAlphaFolder, "--destination", "0", "--manual"});
    EXPECT_NE(r.exitCode, 2) << r.output;
    EXPECT_NE(r.exitCode, 3) << r.output;
    // Destination 0 is stored under Schedule, without a number, and a manual schedule saves
    // Frequency 0.
    EXPECT_EQ(Export(kAlphaKey).at("Settings\\Schedule\\Frequency"), Dword(0));
}

TEST_F(CrvSettingsTool, CachesAreMadeWithRealDatabasesAndCountedWhereTheClientKeepsThem) {
    SeedRealistic();
    // The seeded local disk location is on E:.
    const std::string disk = root() + "/disk_e";
    // The seeded local disk location is on E:, so the drive is mapped before the cache databases
    // are made there.
    std::filesystem::create_directories(disk);
    ASSERT_EQ(RunTool("crv-machine", {"set", "drive.E=" + disk}).exitCode, 0);

    const ToolResult made = Settings({"caches", "--brand", kAlphaFolder, "--make-files", "3"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // Four objects, three kinds each; every database holds its folder and three files.
    size_t caches = 0;
    // Each database holds its folder plus three files, so it is listed with 4 entries; four
    // objects with three kinds each give 12. The search resumes one character past each match.
    for (size_t at = made.output.find(": 4 entries"); at != std::string::npos;
         at = made.output.find(": 4 entries", at + 1)) {
        ++caches;
    }
    EXPECT_EQ(caches, 12u) << made.output;
    EXPECT_NE(made.output.find("Documents [local disk] E:\\Backups\\folder-cache-disk\\"),
              std::string::npos)
        << made.output;

    // Listing alone finds the same caches and writes nothing.
    const std::string before = Snapshot();
    const ToolResult listed = Settings({"caches", "--brand", kAlphaFolder});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_EQ(listed.output, made.output);
    EXPECT_EQ(Snapshot(), before);

    // A brand without settings has nothing to list, and says so.
    const ToolResult none = Settings({"caches", "--brand", kBetaFolder});
    // A brand without settings ends with status 1 and the same message show gives.
    EXPECT_EQ(none.exitCode, 1) << none.output;
    EXPECT_NE(none.output.find("no settings are stored"), std::string::npos) << none.output;
}

} // namespace
} // namespace crvsettings
