// crv-convert: the conversion wizard without its windows, for unattended use. It drives the same
// page handlers as the wizard (page 1's validation and conversion, page 2's removal and
// uninstall), answers questions from --yes or a terminal, and can plan a conversion without
// writing anything, log it, report it as JSON and verify the result.

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <exception>
#include <iostream>
#include <memory>
#include <sstream>

#include "CorvaneStore/Client/Crv-Client-Supervisor-Service.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "display_text.h"
#include "parse_error.h"
#include "machine/access.h"
#include "machine/files.h"
#include "machine/hostfs.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxProcess.h"
#include "recorder.h"
#include "tool_info.h"
#include "undo_command.h"
#include "ui/ConsoleIo.h"
#include "ui/ScheduleUi.h"
#include "ui/XMessageBoxConsole.h"
#include "wizard/ConsolePage2Ui.h"
#include "wizard/ConsoleWizardUi.h"
#include "wizard/ConversionJournal.h"
#include "wizard/ConversionPlan.h"
#include "wizard/ConversionStepTable.h"
#include "wizard/ConversionUndo.h"
#include "wizard/ConversionVerify.h"
#include "wizard/CorvaneBrandConverterDlg.h"
#include "wizard/DirectoryCopy.h"
#include "wizard/MachineWizardSystem.h"
#include "wizard/Page2Dlg.h"
#include "wizard/RemovalMarker.h"
#include "tool_main.h"

namespace {

using json = nlohmann::ordered_json;

// --log - : the log goes to standard error as it is written.
constexpr const char* kLogToStandardError = "-";

constexpr const char* kFooter =
    "Brands are named by their installation folders, Windows paths of the machine\n"
    "(e.g. \"C:\\Program Files\\Corvane Backup\"). Every path argument, --report and --log\n"
    "included, is a path on the machine: one that begins with \"/\" is a host path on drive Z:.\n"
    "\n"
    "Questions are answered by --yes, else asked on the terminal; without a terminal and\n"
    "without --yes every question is refused and nothing is written. --quiet drops progress\n"
    "and plain messages, never questions or failures.\n";

constexpr const char* kExamples =
    "Examples:\n"
    "  crv-convert --old \"C:\\Program Files\\Corvane Backup\" --new \"C:\\Program Files\\Nova "
    "Backup\" --check\n"
    "\n"
    "  crv-convert --old \"C:\\Program Files\\Corvane Backup\" --new \"C:\\Program Files\\Nova "
    "Backup\" --yes --remove-old-settings --report /tmp/convert.json --log /tmp/convert.log\n";

struct Options {
    std::string oldLocation;
    std::string newLocation;
    bool yes = false;
    bool check = false;
    bool verifyOnly = false;
    bool removeOldSettings = false;
    bool uninstallOld = false;
    std::string report;
    std::string log;
    bool quiet = false;
    bool undo = false;
    bool forget = false;
    bool force = false;
    unsigned threads = WbxDefaultCopyThreads();
};

void Say(const std::string& text) {
    std::cerr << "crv-convert: " << DisplayText(text) << "\n";
}

// Outside text line by line, so that only the line breaks of our own text stay.
void PrintLines(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::cout << DisplayText(text.substr(start, end - start)) << "\n";
        start = end + 1;
    }
}

// The steps' labels are the subjects of "Failed to ..." boxes ("loading settings for old
// brand"); on their own line they read as a quotation.
std::string FailedStepText(const std::string& step) {
    return "the conversion failed at the step \"" + step + "\"";
}

// Whether --report or --log can be written where it names, found before anything is changed:
// a plain name whose folder exists and this user may write. Empty when it can; else why not.
std::string OutputPathProblem(const std::string& path) {
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return "the name holds a control character";
        }
    }
    std::string host;
    uint32_t error = machine::ResolvePath(path, host);
    if (error != 0) {
        return machine::WindowsErrorText(error);
    }
    machine::FileInfo info;
    if (machine::GetFileInfo(path, info) == 0 &&
        (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "it is a folder";
    }
    const size_t slash = host.rfind('/');
    const std::string folder = slash == 0 ? "/" : host.substr(0, slash);
    machine::FileInfo folderInfo;
    if (machine::GetHostPathFileInfo(folder, folderInfo) != 0 ||
        (folderInfo.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return "its folder does not exist";
    }
    error = machine::CheckWriteAccess(path);
    if (error != 0) {
        return machine::WindowsErrorText(error);
    }
    return "";
}

// Writes a file on the machine whole or not at all.
bool WriteMachineFile(const std::string& path, const std::string& content) {
    std::string host;
    uint32_t error = machine::ResolvePath(path, host);
    if (error == 0) {
        error = machine::WriteHostFileAtomic(host, content, 0600);
    }
    if (error != 0) {
        Say("cannot write " + path + ": " + machine::WindowsErrorText(error));
        return false;
    }
    return true;
}

// The console face with --quiet: no progress lines.
class ConvertUi : public ConsoleWizardUi {
public:
    ConvertUi(ConsoleIo& io, const Options& options)
        : ConsoleWizardUi(io, options.oldLocation, options.newLocation), m_quiet(options.quiet) {}
    int MessageBox(const std::string& text, uint32_t style) override {
        lastMessage = text;
        return ConsoleWizardUi::MessageBox(text, style);
    }
    std::unique_ptr<WizardProgress> OpenProgress(const WizardProgressSettings& settings) override {
        if (m_quiet) {
            return nullptr;
        }
        return ConsoleWizardUi::OpenProgress(settings);
    }
    std::string lastMessage;

private:
    bool m_quiet;
};

// Page 2's console face, keeping its last box as ConvertUi does, so that --quiet can still tell
// why page 2 failed.
class ConvertPage2Ui : public ConsolePage2Ui {
public:
    explicit ConvertPage2Ui(std::string& lastMessage) : m_lastMessage(lastMessage) {}
    int MessageBox(const std::string& text, uint32_t style) override {
        m_lastMessage = text;
        return ConsolePage2Ui::MessageBox(text, style);
    }

private:
    std::string& m_lastMessage;
};

json BrandJson(const std::string& folder, const CrvStringTable& table) {
    return {{"folder", folder},
            {"productName", table.GetString(kCrvBrandProductName, "")},
            {"shortName", table.GetString(kCrvBrandProductShortName, "")},
            {"internalName", table.GetString(kCrvBrandInternalBrandName, "")},
            {"cacheName", table.GetString(kCrvBrandCacheDirName, "")}};
}

json MovesJson(const std::vector<RecordedMove>& moves) {
    json list = json::array();
    for (const RecordedMove& move : moves) {
        list.push_back({{"from", move.from}, {"to", move.to}, {"undone", move.undone}});
    }
    return list;
}

json RunJson(RunRecorder& recorder) {
    json steps = json::array();
    for (const RecordedStep& step : recorder.Steps()) {
        json item = {{"step", step.label},  {"outcome", step.outcome}, {"started", step.started},
                     {"ended", step.ended}, {"files", step.files},     {"bytes", step.bytes}};
        if (!step.returnCode.empty()) {
            item["returnCode"] = step.returnCode;
        }
        steps.push_back(item);
    }
    json copies = json::array();
    for (const RecordedCopy& copy : recorder.Copies()) {
        copies.push_back({{"step", copy.step},
                          {"source", copy.source},
                          {"destination", copy.destination},
                          {"files", copy.files},
                          {"bytes", copy.bytes}});
    }
    json skipped = json::array();
    for (const RecordedMove& skip : recorder.Skips()) {
        skipped.push_back({{"path", skip.from}, {"reason", skip.to}});
    }
    return {{"steps", steps},
            {"copies", copies},
            {"skipped", skipped},
            {"renamed", MovesJson(recorder.Renames())},
            {"moved", MovesJson(recorder.Moves())}};
}

// A row of the step table by its label; the local disk moves have none of their own.
std::string StepName(const conversion::StepRow& row) {
    return row.label != nullptr ? row.label : "move local disk folders";
}

json LongValuesJson(const std::vector<LongValue>& values) {
    json list = json::array();
    for (const LongValue& value : values) {
        json item = {{"name", value.key}, {"length", value.length}, {"rule", "adjusted"}};
        if (value.secret) {
            item["secret"] = true;
        } else {
            item["used"] = value.used;
        }
        list.push_back(item);
    }
    return list;
}

// One line for an old value read as its default, for the plan, the log and the verification.
std::string LongValueText(const LongValue& value) {
    const char* why = value.length >= kCrvLongTextBytes ? "too long" : "unreadable";
    return value.key + ": adjusted (" + why + ", default used): " + std::to_string(value.length) +
           " bytes, " +
           (value.secret ? std::string("a secret's default used") : "used: \"" + value.used + "\"");
}

json PlanJson(const ConversionPlan& plan) {
    json copies = json::array();
    for (const PlannedCopy& copy : plan.copies) {
        json skipped = json::array();
        for (const WbxSkippedEntry& entry : copy.skipped) {
            skipped.push_back({{"path", entry.path}, {"reason", entry.reason}});
        }
        copies.push_back({{"step", copy.step},
                          {"source", copy.source},
                          {"destination", copy.destination},
                          {"present", copy.present},
                          {"files", copy.files},
                          {"bytes", copy.bytes},
                          {"skipped", skipped}});
    }
    json renames = json::array();
    for (const PlannedMove& move : plan.renames) {
        renames.push_back({{"from", move.from}, {"to", move.to}});
    }
    json moves = json::array();
    for (const PlannedMove& move : plan.moves) {
        moves.push_back({{"from", move.from}, {"to", move.to}});
    }
    json settings = json::array();
    for (const PlannedSetting& setting : plan.settings) {
        json item = {{"name", setting.name}, {"rule", CarryRuleName(setting.rule)}};
        if (setting.secret) {
            item["secret"] = true; // never its value
        } else {
            item["before"] = setting.before;
            item["after"] = setting.after;
        }
        item["why"] = setting.why;
        settings.push_back(item);
    }
    // What each step of the run reads, writes, how this plan shows it and how an undo reverses it.
    json steps = json::array();
    for (const conversion::StepRow& row : conversion::kConversionSteps) {
        steps.push_back({{"step", StepName(row)},
                         {"reads", row.reads},
                         {"writes", row.writes},
                         {"planned", row.planned},
                         {"undone", row.undone}});
    }
    return {{"steps", steps},       {"copies", copies},
            {"renames", renames},   {"moves", moves},
            {"settings", settings}, {"longValues", LongValuesJson(plan.longValues)}};
}

json DifferencesJson(const std::vector<ValueDifference>& differences) {
    json list = json::array();
    for (const ValueDifference& difference : differences) {
        json item = {{"key", difference.key}, {"rule", CarryRuleName(difference.rule)}};
        if (!difference.why.empty()) {
            item["why"] = difference.why;
        }
        if (difference.secret) {
            item["secret"] = true; // never its value
        } else {
            item["old"] = difference.before;
            item["new"] = difference.after;
            item["converted"] = difference.wanted;
        }
        list.push_back(item);
    }
    return list;
}

json VerificationJson(const Verification& verification) {
    json result = {{"passed", verification.Passed()}, {"settingsLoaded", verification.loaded}};
    if (!verification.loaded) {
        result["error"] = verification.loadError;
    }
    result["expectedDifferences"] = DifferencesJson(verification.expected);
    result["flaggedDifferences"] = DifferencesJson(verification.flagged);
    result["longValues"] = LongValuesJson(verification.longValues);
    json checks = json::array();
    for (const conversion::StepRow& row : conversion::kConversionSteps) {
        checks.push_back({{"step", StepName(row)}, {"verified", row.verified}});
    }
    result["checks"] = checks;
    json caches = json::array();
    for (const CacheCheck& check : verification.caches) {
        caches.push_back({{"object", check.object},
                          {"folder", check.folder},
                          {"state", check.state},
                          {"flagged", check.flagged}});
    }
    result["caches"] = caches;
    result["oldBrandTasks"] = verification.oldTasks;
    result["oldBrandTasksState"] =
        verification.oldTasks.empty() ? "gone"
        : verification.tasksMustBeGone
            ? "fault: still scheduled after the old settings were removed"
            : "warning: still scheduled until the old settings are removed";
    return result;
}

void PrintPlan(const ConversionPlan& plan) {
    std::ostringstream out;
    out << "Plan (nothing was written):\n";
    for (const PlannedCopy& copy : plan.copies) {
        out << "  copy " << copy.source << " -> " << copy.destination << ": ";
        if (copy.present) {
            out << copy.files << " files, " << copy.bytes << " bytes\n";
        } else {
            out << "nothing (no such folder)\n";
        }
        for (const WbxSkippedEntry& entry : copy.skipped) {
            out << "    left out (" << entry.reason << "): " << entry.path << "\n";
        }
    }
    for (const PlannedMove& move : plan.renames) {
        out << "  rename " << move.from << " -> " << move.to << "\n";
    }
    for (const PlannedMove& move : plan.moves) {
        out << "  move " << move.from << " -> " << move.to << "\n";
    }
    for (const PlannedSetting& setting : plan.settings) {
        out << "  setting " << setting.name << ": ";
        if (setting.secret) {
            out << "(secret) ";
        } else {
            out << setting.before << " -> " << setting.after << " ";
        }
        out << "(" << CarryRuleName(setting.rule) << ": " << setting.why << ")\n";
    }
    for (const LongValue& value : plan.longValues) {
        out << "  setting " << LongValueText(value) << "\n";
    }
    PrintLines(out.str());
}

void PrintVerification(const Verification& verification) {
    std::ostringstream out;
    out << "Verification: " << (verification.Passed() ? "passed" : "FAILED") << "\n";
    if (!verification.loaded) {
        out << "  " << verification.loadError << "\n";
    }
    for (const ValueDifference& difference : verification.flagged) {
        out << "  changed unexpectedly: " << difference.key;
        if (!difference.secret) {
            out << ": " << difference.before << " -> " << difference.after
                << " (converted: " << difference.wanted << ")";
        }
        out << "\n";
    }
    for (const LongValue& value : verification.longValues) {
        out << "  note: " << LongValueText(value) << "\n";
    }
    for (const CacheCheck& check : verification.caches) {
        if (check.flagged) {
            out << "  cache of " << check.object << ": " << check.state << " (" << check.folder
                << ")\n";
        }
    }
    for (const std::string& task : verification.oldTasks) {
        out << "  " << (verification.tasksMustBeGone ? "old task left: " : "warning: old task: ")
            << task << "\n";
    }
    PrintLines(out.str());
}

// The run's record, which also finds the old values too long to be read while the run has the
// old brand's storage open: after a removal of the old settings they are gone.
class ConvertRecorder : public RunRecorder {
public:
    explicit ConvertRecorder(CCorvaneBrandConverterApp& app) : m_app(app) {}
    void OldSettingsLoaded(const CrvClientSettings& settings) override {
        RunRecorder::OldSettingsLoaded(settings);
        CrvClientSettings loaded = settings;
        longValues = FindLongValues(m_app.m_oldStorage, loaded);
        for (const LongValue& value : longValues) {
            Note("setting " + LongValueText(value), LogLevel::kWarning);
        }
    }
    std::vector<LongValue> longValues;

private:
    CCorvaneBrandConverterApp& m_app;
};

class Run {
public:
    explicit Run(const Options& options)
        : m_options(options),
          m_presenter(m_io, options.yes            ? ConsoleAnswerMode::kAssumeYes
                            : m_io.IsInteractive() ? ConsoleAnswerMode::kAsk
                                                   : ConsoleAnswerMode::kRefuse),
          m_ui(m_io, options), m_page(m_app, m_ui, m_system), m_recorder(m_app) {
        m_presenter.SetQuiet(options.quiet);
        m_app.m_observer = &m_recorder;
        if (options.log == kLogToStandardError) {
            m_recorder.onLogLines = [](const std::string& lines) {
                std::cerr << DisplayLines(lines) << std::flush;
            };
        }
    }

    int Execute() {
        XMessageBoxServices services;
        services.presenter = &m_presenter;
        services.executableName = "crv-convert";
        XMessageBoxServicesScope scope(services);
        // The schedule code (page 2 unschedules the old brand) asks through the same console.
        XMessageBoxScheduleUi scheduleUi;

        m_report["tool"] = "crv-convert";
        m_report["schemaVersion"] = kReportSchemaVersion;
        m_report["mode"] = m_options.verifyOnly ? "verify-only"
                           : m_options.check    ? "check"
                                                : "convert";
        m_report["started"] = NowText();
        const int status = m_options.verifyOnly ? VerifyOnly()
                           : m_options.check    ? Check()
                                                : Convert();
        m_report["brands"] = {{"old", BrandJson(m_app.m_oldBrandDir, m_app.m_oldBrandStrings)},
                              {"new", BrandJson(m_app.m_newBrandDir, m_app.m_newBrandStrings)}};
        json run = RunJson(m_recorder);
        for (auto it = run.begin(); it != run.end(); ++it) {
            m_report[it.key()] = it.value();
        }
        m_report["ended"] = NowText();
        m_report["exitStatus"] = status;
        m_recorder.Note("exit status " + std::to_string(status));
        bool written = true;
        if (!m_options.report.empty()) {
            written = WriteMachineFile(m_options.report, m_report.dump(2) + "\n") && written;
        }
        if (!m_options.log.empty() && m_options.log != kLogToStandardError) {
            written = WriteMachineFile(m_options.log, m_recorder.LogText()) && written;
        }
        return written || status != kExitOk ? status : kExitFailed;
    }

private:
    // A stop or rejection, told again on standard error where --quiet kept the box quiet.
    int Stopped(const std::string& what) {
        m_report["outcome"] = "stopped";
        std::string text = what;
        if (m_presenter.Refused()) {
            text += " (refused: nobody to answer without a terminal; give --yes to agree)";
        }
        if (m_options.quiet && !m_ui.lastMessage.empty()) {
            text += ": " + m_ui.lastMessage;
        }
        m_recorder.Note("outcome: " + text, LogLevel::kWarning);
        Say(text);
        return kExitStopped;
    }

    int Failed(const std::string& what) {
        m_report["outcome"] = "failed";
        m_recorder.Note("outcome: " + what, LogLevel::kError);
        Say(what + (m_options.quiet && !m_ui.lastMessage.empty() ? ": " + m_ui.lastMessage : ""));
        return kExitFailed;
    }

    // The exit status of a run that stopped or failed.
    int Unfinished(ConversionOutcome outcome) {
        return outcome == ConversionOutcome::kStopped
                   ? Stopped("stopped before anything was written")
                   : Failed(FailedStepText(m_recorder.FailedStep()));
    }

    int Check() {
        if (!m_page.ValidateLocations()) {
            return Stopped("the locations were refused");
        }
        ConversionPlan plan;
        switch (PlanConversion(m_app, m_ui, m_system, plan)) {
        case PlanOutcome::kStopped:
            return Stopped("stopped before anything was written");
        case PlanOutcome::kFailed:
            return Failed(FailedStepText(m_recorder.FailedStep()));
        case PlanOutcome::kReady:
            break;
        }
        m_report["outcome"] = "ready";
        m_report["plan"] = PlanJson(plan);
        PrintPlan(plan);
        ReportBrandWarnings();
        return kExitOk;
    }

    // What in the brands themselves is not used as written: defaults outside their range, and
    // programs the new brand's tasks and service would run that are not installed.
    void ReportBrandWarnings() {
        json ignored = json::array();
        std::ostringstream out;
        for (const auto& [role, table] :
             {std::pair<const char*, const CrvStringTable*>{"old", &m_app.m_oldBrandStrings},
              {"new", &m_app.m_newBrandStrings}}) {
            for (const CrvBrandIgnoredDefault& entry : CrvBrandIgnoredDefaults(*table)) {
                ignored.push_back({{"brand", role},
                                   {"key", entry.key},
                                   {"value", entry.text},
                                   {"minimum", entry.minimum},
                                   {"maximum", entry.maximum},
                                   {"used", entry.used}});
                out << "  ignored (" << role << " brand): " << entry.key << "=" << entry.text
                    << " is outside " << entry.minimum << ".." << entry.maximum << "; the default "
                    << entry.used << " is used\n";
            }
        }
        json missing = json::array();
        for (const CrvScheduledProgram& program :
             CrvMissingScheduledPrograms(m_app.m_newBrandStrings, m_app.m_newBrandDir)) {
            missing.push_back({{"brandKey", program.brandKey}, {"path", program.path}});
            out << "  warning: " << program.path << " (" << program.brandKey
                << ") is not installed: scheduled backups of the new brand would not run\n";
        }
        m_report["ignoredBrandDefaults"] = ignored;
        m_report["missingPrograms"] = missing;
        if (!out.str().empty()) {
            m_recorder.Note("brand warnings:\n" + out.str(), LogLevel::kWarning);
            PrintLines(out.str());
        }
    }

    void RunPage2() {
        ConvertPage2Ui page2Ui(m_ui.lastMessage);
        CPage2Dlg page2(m_app, page2Ui, m_system);
        json results = json::object();
        if (m_options.removeOldSettings) {
            m_recorder.Note("page 2: remove old settings");
            if (!m_options.quiet) {
                Say(page2::PointOfNoReturn(m_app.m_oldBrandDir));
            }
            const RemoveResult removed = page2.OnRemoveOldSettings();
            m_removed = removed == RemoveResult::kRemoved;
            m_page2Failed = m_page2Failed || (removed != RemoveResult::kRemoved &&
                                              removed != RemoveResult::kDeclined);
            static const char* const kNames[] = {"declined", "missing information", "same brand",
                                                 "failed", "removed"};
            results["removeOldSettings"] = kNames[static_cast<int>(removed)];
            if (!page2.ExportedSettings().empty()) {
                results["oldSettingsKeptIn"] = page2.ExportedSettings();
            }
            m_recorder.Note(std::string("page 2: old settings ") +
                            kNames[static_cast<int>(removed)]);
        }
        if (m_options.uninstallOld) {
            m_recorder.Note("page 2: uninstall old brand");
            const UninstallResult started = page2.OnUninstall();
            m_page2Failed = m_page2Failed || started != UninstallResult::kStarted;
            static const char* const kNames[] = {"missing information", "same brand", "started",
                                                 "not started"};
            results["uninstallOld"] = kNames[static_cast<int>(started)];
            m_recorder.Note(std::string("page 2: uninstaller ") +
                            kNames[static_cast<int>(started)]);
        }
        m_report["page2"] = results;
    }

    // Where the record to undo the conversion is kept, and how to use it.
    void ReportUndo() {
        const std::string hint = undo::UndoHint(m_app.m_newBrandDir);
        m_report["undo"] = {{"journal", journal::JournalFolder(m_app.m_newBrandDir)},
                            {"how", hint}};
        m_recorder.Note(hint);
        if (!m_options.quiet) {
            Say(hint);
        }
    }

    // The old brand goes only once the new one checks out; what was found goes into the report.
    bool VerifyBeforeRemoval(std::string& why) {
        if (m_recorder.OldSettings() == nullptr) {
            why = "the old settings were not kept for the verification";
            return false;
        }
        const Verification verification =
            VerifyConversion(m_app.m_oldBrandStrings, m_app.m_newBrandStrings, m_app.m_newBrandDir,
                             *m_recorder.OldSettings(), m_recorder.longValues,
                             /*tasksMustBeGone=*/false);
        m_report["verificationBeforeRemoval"] = VerificationJson(verification);
        m_recorder.Note(std::string("verification before the removal ") +
                        (verification.Passed() ? "passed" : "failed"));
        if (verification.Passed()) {
            return true;
        }
        PrintVerification(verification);
        why = "the verification of the new brand found a fault (see above); run crv-convert "
              "--verify-only for details";
        return false;
    }

    // An earlier run converted the old brand and began removing its settings; converting again
    // is refused, so with --remove-old-settings the removal is finished instead.
    int FinishRemoval() {
        Say("the old brand was converted by an earlier run, which began removing its settings; "
            "finishing that removal (nothing is converted again)");
        m_recorder.Note("the old brand's settings removal was begun by an earlier run");
        m_report["outcome"] = "removal finished";
        const ConversionOutcome prepared = PrepareInterruptedRemoval(m_app, m_ui, m_system);
        if (prepared != ConversionOutcome::kCompleted) {
            return Unfinished(prepared);
        }
        RunPage2();
        return m_page2Failed ? Failed("page 2 did not finish as asked") : kExitOk;
    }

    int Convert() {
        m_ui.onPage2 = [this] { RunPage2(); };
        if (!m_page.ValidateLocations()) {
            return Stopped("the locations were refused");
        }
        // Without --remove-old-settings the run itself refuses such a brand and says why.
        if (m_options.removeOldSettings && OldSettingsRemovalBegun(m_app.m_oldBrandDir)) {
            return FinishRemoval();
        }
        // An interrupted removal (above) has no conversion of its own to check.
        m_app.m_verifyBeforeRemoval = [this](std::string& why) { return VerifyBeforeRemoval(why); };
        const ConversionOutcome outcome = RunConversion(m_app, m_ui, m_system);
        if (outcome != ConversionOutcome::kCompleted) {
            return Unfinished(outcome);
        }
        m_report["outcome"] = "converted";
        ReportUndo();
        if (m_recorder.OldSettings() == nullptr) {
            return Failed("the old settings were not kept for the verification");
        }
        const Verification verification =
            VerifyConversion(m_app.m_oldBrandStrings, m_app.m_newBrandStrings, m_app.m_newBrandDir,
                             *m_recorder.OldSettings(), m_recorder.longValues, m_removed);
        return Verified(verification);
    }

    int Verified(const Verification& verification) {
        ReportBrandWarnings();
        m_report["verification"] = VerificationJson(verification);
        m_recorder.Note(std::string("verification ") +
                        (verification.Passed() ? "passed" : "failed"));
        if (!m_options.quiet || !verification.Passed()) {
            PrintVerification(verification);
        }
        if (!verification.Passed()) {
            return Failed("the verification found a fault");
        }
        if (m_page2Failed) {
            return Failed("page 2 did not finish as asked");
        }
        return kExitOk;
    }

    // The verification of an earlier conversion, with the old brand's settings as they are now.
    int VerifyOnly() {
        if (!m_page.ValidateLocations()) {
            return Stopped("the locations were refused");
        }
        if (OldSettingsRemovalBegun(m_app.m_oldBrandDir)) {
            return Failed("the old brand's settings were removed after the conversion: nothing is "
                          "left to verify the new brand against");
        }
        std::string error;
        if (!DecodeBrands(error)) {
            return Failed(error);
        }
        CrvClientSettings oldSettings;
        if (!LoadSettingsReadOnly(m_app.m_oldBrandStrings, m_app.m_oldBrandDir, oldSettings,
                                  error)) {
            return Failed(error);
        }
        std::vector<LongValue> longValues;
        if (!FindLongValues(m_app.m_oldBrandStrings, m_app.m_oldBrandDir, longValues, error)) {
            return Failed(error);
        }
        m_report["outcome"] = "verified";
        return Verified(VerifyConversion(m_app.m_oldBrandStrings, m_app.m_newBrandStrings,
                                         m_app.m_newBrandDir, oldSettings, longValues,
                                         m_options.removeOldSettings));
    }

    // Both brands decoded through the run's own first steps, on a storage opened to read.
    bool DecodeBrands(std::string& error) {
        ConversionPlan plan;
        RunRecorder quiet;
        m_app.m_observer = &quiet;
        const PlanOutcome outcome = PlanConversion(m_app, m_ui, m_system, plan);
        m_app.m_observer = &m_recorder;
        if (outcome != PlanOutcome::kReady) {
            error = "the brands could not be read: " + m_ui.lastMessage;
            return false;
        }
        return true;
    }

    const Options& m_options;
    StdConsoleIo m_io;
    XMessageBoxConsole m_presenter;
    ConvertUi m_ui;
    CCorvaneBrandConverterApp m_app;
    MachineWizardSystem m_system;
    CCorvaneBrandConverterDlg m_page;
    ConvertRecorder m_recorder;
    json m_report;
    bool m_removed = false;
    bool m_page2Failed = false;
};

// --undo, --forget and --force; --check with --undo says what the undo would do.
void AddUndoOptions(CLI::App& app, Options& options, CLI::Option* check, CLI::Option* verify,
                    CLI::Option* remove, CLI::Option* uninstall) {
    CLI::Option* undo =
        app.add_flag("--undo", options.undo,
                     "Undo the last conversion into --new (with --check: say what it would undo)");
    CLI::Option* forget = app.add_flag(
        "--forget", options.forget,
        "Drop the record kept to undo the last conversion into --new; it can no longer be undone");
    CLI::Option* force = app.add_flag(
        "--force", options.force,
        "With --undo: undo what can be undone and list what changed after the conversion");
    force->needs(undo);
    undo->excludes(forget)->excludes(verify)->excludes(remove)->excludes(uninstall);
    forget->excludes(check)->excludes(verify)->excludes(remove)->excludes(uninstall);
}

int RunUndo(const Options& options) {
    if (!options.oldLocation.empty()) {
        Say("--undo and --forget take only --new: the journal names the old brand");
        return kExitBadArguments;
    }
    if (!options.report.empty()) {
        const std::string problem = OutputPathProblem(options.report);
        if (!problem.empty()) {
            Say("--report " + options.report + " cannot be written: " + problem);
            return kExitBadArguments;
        }
    }
    UndoCommand command;
    command.newLocation = options.newLocation;
    command.forget = options.forget;
    command.checkOnly = options.check;
    command.force = options.force;
    command.quiet = options.quiet;
    command.report = options.report;
    return RunUndoCommand(command, &WriteMachineFile);
}

int Main(int argc, char** argv) {
    CLI::App app{"Convert one brand's backup-client installation into another's, unattended."};
    app.name("crv-convert");
    app.footer(std::string(kFooter) + "\n" + ExitStatusHelp("crv-convert") + "\n" + kExamples);
    app.set_version_flag("--version", ToolVersionText("crv-convert"));
    Options options;
    app.add_option("--old", options.oldLocation,
                   "Installation folder of the old brand (required unless --undo or --forget)");
    app.add_option("--new", options.newLocation, "Installation folder of the new brand")
        ->required();
    app.add_flag("--yes", options.yes, "Answer every question with yes");
    CLI::Option* check =
        app.add_flag("--check", options.check,
                     "Validate and show what a conversion would do, without writing anything");
    CLI::Option* verify = app.add_flag(
        "--verify-only", options.verifyOnly,
        "Verify an earlier conversion (the old brand's settings must still exist) and write "
        "nothing but the report and log");
    CLI::Option* remove =
        app.add_flag("--remove-old-settings", options.removeOldSettings,
                     "After converting, remove the old brand's settings, schedules and folders "
                     "(finishes a removal an earlier run began, without converting again)");
    CLI::Option* uninstall = app.add_flag("--uninstall-old", options.uninstallOld,
                                          "After converting, start the old brand's uninstaller");
    app.add_option("--report", options.report, "Write a JSON report to this file");
    app.add_option("--log", options.log,
                   "Write a log of every step to this file (- : to standard error as it goes)");
    app.add_flag("--quiet", options.quiet, "No progress and no plain messages");
    AddUndoOptions(app, options, check, verify, remove, uninstall);
    app.add_option("--threads", options.threads,
                   "Threads that copy files (default: the machine's cores, at most " +
                       std::to_string(kWbxMaxCopyThreads) + ")")
        ->check(CLI::Range(1u, 64u));
    check->excludes(verify)->excludes(remove)->excludes(uninstall);
    verify->excludes(uninstall);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return ExitForParseError(app, error, kExitBadArguments);
    }
    if (options.undo || options.forget) {
        return RunUndo(options);
    }
    if (options.oldLocation.empty() || options.newLocation.empty()) {
        Say("--old and --new need a folder");
        return kExitBadArguments;
    }
    // A report or log that cannot be written is found now, not after the conversion.
    for (const auto& [flag, path] :
         {std::pair<const char*, const std::string&>{"--report", options.report},
          {"--log", options.log}}) {
        if (path.empty() || (std::string(flag) == "--log" && path == kLogToStandardError)) {
            continue;
        }
        const std::string problem = OutputPathProblem(path);
        if (!problem.empty()) {
            Say(std::string(flag) + " " + path + " cannot be written: " + problem);
            return kExitBadArguments;
        }
    }
    SetCopyDirectoryThreads(options.threads);
    Run run(options);
    return run.Execute();
}

} // namespace

int main(int argc, char** argv) {
    return RunTool("crv-convert", argc, argv, Main);
}
