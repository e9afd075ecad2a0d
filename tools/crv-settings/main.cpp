// crv-settings: look at, seed, copy and schedule a brand's backup-client settings on the
// emulated machine, through the settings library as the client and the wizard use it.

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "display_text.h"
#include "parse_error.h"
#include "platform/WbxProcess.h"
#include "settings_tool.h"
#include "tool_info.h"
#include "tool_main.h"

namespace {

// Appended to the top-level help ahead of the exit-status text, so it shows under --help and
// --help-all; it is where the help describes how a brand is named and what members a seed file for
// the seed sub-command may hold.
constexpr const char* kFooterText =
    "Brands are named by their installation folder (a Windows path of the machine, e.g.\n"
    "\"C:\\Program Files\\Corvane Backup\"); its app-resources.dat names the registry keys.\n"
    "\n"
    "Seed file: one JSON object; every member is optional and named as the value is stored.\n"
    "  Account: ClientID, ProductVersion, Username, LocalDiskStoragePath, Password,\n"
    "           PassPhraseKey (\"hex::\" text form)\n"
    "  Destinations: up to 3 objects (remote server, local server, local disk) with\n"
    "           ServerHostname, ServerPort, EncryptData, InfoFromServer {text: text},\n"
    "           BackupState {BackupStateFullBackupDT, ...}, Schedule {Frequency, Time,\n"
    "           NumPerDay, DayList [\"Mon\", ...], WakeComputer, OnlyIfLoggedOn, ViaNTService}\n"
    "  Policies: [{Id, Name, Rules: [{Include, Pattern, Description, AppliesTo, NoOverride}]}]\n"
    "  Objects: [{Type: \"folder\", Name, Path, PolicyId} | {Type: \"files\", Name, Path,\n"
    "           Files: [...]}]\n"
    "  MachineCryptoKey: {PECM, PECU} as hex;  Profiles: {\"<id>\": name}\n"
    "  Vss, AppSpecific, Sync, Updater, Notify, Email, BHours, Bandwidth, Advanced, Win32:\n"
    "           {value name: value}; times \"HH:MM:SS\", date-times \"YYYY-MM-DD HH:MM:SS\" (UTC)\n"
    "           or \"never\". demo/settings/README.md describes every field.\n";

// The few settings operations that tell the user themselves speak on standard error.
void ShowSettingsMessage(const std::string& text) {
    // Uses the same "crv-settings:" prefix and DisplayText filtering as the tool's other error
    // lines, and writes to standard error so that the listing show prints on standard output stays
    // only values.
    std::cerr << "crv-settings: " << DisplayText(text) << "\n";
}

// Builds the parser, then runs the one sub-command that was parsed and returns its exit status;
// options are bound to plain structs that CLI11 fills during parse.
int Run(int argc, char** argv) {
    CLI::App app{"Look at, seed, copy and schedule a brand's backup-client settings."};
    app.name("crv-settings");
    app.footer(std::string(kFooterText) + "\n" + ExitStatusHelp("crv-settings"));
    app.set_version_flag("--version", ToolVersionText("crv-settings"));
    app.set_help_all_flag("--help-all", "Print the help of every sub-command and exit");
    // Exactly one sub-command must be given, so when none of the four checks below matches,
    // schedule is the one parsed.
    app.require_subcommand(1);

    ShowOptions show;
    CLI::App* showCommand = app.add_subcommand(
        "show", "Print every value the settings container holds for a brand (writes nothing).");
    // A missing required option makes parse throw a ParseError, handled below with
    // kExitBadArguments.
    showCommand->add_option("--brand", show.brand, "Installation folder of the brand")->required();
    showCommand->add_flag("--show-secrets", show.showSecrets,
                          "Print passwords and keys instead of masking them");

    SeedOptions seed;
    CLI::App* seedCommand =
        app.add_subcommand("seed", "Store the configuration of a JSON file in a brand's settings.");
    seedCommand->add_option("--brand", seed.brand, "Installation folder of the brand")->required();
    seedCommand->add_option("--from", seed.from, "The JSON file (see below)")->required();

    CopyOptions copy;
    CLI::App* copyCommand = app.add_subcommand(
        "copy", "Load every setting of one brand and save them into another, as a conversion.");
    copyCommand->add_option("--from", copy.from, "Installation folder of the brand to read")
        ->required();
    copyCommand->add_option("--to", copy.to, "Installation folder of the brand to write")
        ->required();

    ScheduleOptions schedule;
    CLI::App* scheduleCommand = app.add_subcommand(
        "schedule", "Save a destination's backup schedule with its scheduled task.");
    scheduleCommand->add_option("--brand", schedule.brand, "Installation folder of the brand")
        ->required();
    // The range matches the three destinations listed in the help; RunSchedule uses the number as
    // an index into the settings' schedules.
    scheduleCommand
        ->add_option("--destination", schedule.destination,
                     "0 remote server, 1 local server, 2 local disk")
        ->required()
        ->check(CLI::Range(0, 2));
    CLI::Option* manual =
        scheduleCommand->add_flag("--manual", schedule.manual, "No scheduled backups");
    CLI::Option* runs = scheduleCommand
                            ->add_option("--runs-per-day", schedule.runsPerDay,
                                         "Backups a day, 1 to 1440, spread evenly")
                            ->check(CLI::Range(1, 1440));
    CLI::Option* at =
        scheduleCommand->add_option("--at", schedule.at, "Time of the first backup, HH:MM");
    CLI::Option* days = scheduleCommand->add_option(
        "--days", schedule.days, "Weekly on these days, e.g. Mon,Wed,Fri (default: daily)");
    scheduleCommand->add_option("--password-from-env", schedule.passwordVariable,
                                "Environment variable holding the Windows password, for use "
                                "without a terminal");
    // Together these leave two accepted forms: --manual alone, or --runs-per-day with --at
    // (optionally --days). Giving neither passes the parser, e.g. "schedule --brand X
    // --destination 0", and is refused after parsing.
    manual->excludes(runs)->excludes(at)->excludes(days);
    runs->needs(at);
    at->needs(runs);
    days->needs(runs);

    CachesOptions caches;
    CLI::App* cachesCommand = app.add_subcommand(
        "caches", "List each backup object's incremental backup caches (or make them).");
    cachesCommand->add_option("--brand", caches.brand, "Installation folder of the brand")
        ->required();
    cachesCommand->add_option("--user", caches.user, "Cache user (default: the account's)");
    // Left at 0 the command only lists; the range keeps an explicit 0 from being mistaken for a
    // request to make caches.
    cachesCommand
        ->add_option("--make-files", caches.makeFiles,
                     "First make every cache with a cache database of this many files")
        ->check(CLI::Range(1, 1000000));

    // In CLI11, --help, --help-all and --version also arrive as ParseError exceptions, so their
    // output and exit status go through ExitForParseError as well.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return ExitForParseError(app, error, kExitBadArguments);
    }
    if (showCommand->parsed()) {
        return RunShow(show);
    }
    if (seedCommand->parsed()) {
        return RunSeed(seed);
    }
    if (copyCommand->parsed()) {
        return RunCopy(copy);
    }
    if (cachesCommand->parsed()) {
        return RunCaches(caches);
    }
    // Only schedule reaches here. Because --runs-per-day rejects 0, a value of 0 can only mean the
    // option was not given, which the parser's needs and excludes rules do not catch on their own.
    if (!schedule.manual && schedule.runsPerDay == 0) {
        return Report(kExitBadArguments, "schedule needs --manual or --runs-per-day with --at");
    }
    return RunSchedule(schedule);
}

} // namespace

int main(int argc, char** argv) {
    // Installed before any sub-command runs so that messages the settings library sends through
    // the hook during a load, save or schedule reach standard error.
    CrvSetSettingsMessageHook(&ShowSettingsMessage);
    return RunTool("crv-settings", argc, argv, Run);
}
