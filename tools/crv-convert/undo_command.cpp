#include "undo_command.h"

#include <nlohmann/json.hpp>

#include <iostream>

#include "display_text.h"
#include "wizard/ConversionUndo.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitStopped = 2;

using json = nlohmann::ordered_json;

const char* OutcomeName(undo::UndoOutcome outcome) {
    switch (outcome) {
    case undo::UndoOutcome::kUndone:
        return "undone";
    case undo::UndoOutcome::kChecked:
        return "checked";
    case undo::UndoOutcome::kNothingToUndo:
        return "nothing to undo";
    case undo::UndoOutcome::kRefused:
        return "refused";
    case undo::UndoOutcome::kFailed:
        return "failed";
    }
    return "failed";
}

void PrintList(const char* heading, const std::vector<std::string>& items) {
    if (items.empty()) {
        return;
    }
    std::cout << heading << "\n";
    for (const std::string& item : items) {
        std::cout << "  " << DisplayText(item) << "\n";
    }
}

} // namespace

int RunUndoCommand(const UndoCommand& command,
                   bool (*writeReport)(const std::string& path, const std::string& content)) {
    const undo::UndoResult result =
        command.forget ? undo::ForgetConversion(command.newLocation)
                       : undo::UndoConversion(command.newLocation,
                                              undo::UndoOptions{command.force, command.checkOnly});
    int status = kExitFailed;
    switch (result.outcome) {
    case undo::UndoOutcome::kUndone:
        status = kExitOk;
        break;
    case undo::UndoOutcome::kChecked:
        // The check refuses as the undo would.
        status = result.conflicts.empty() || command.force ? kExitOk : kExitStopped;
        break;
    case undo::UndoOutcome::kNothingToUndo:
    case undo::UndoOutcome::kRefused:
        status = kExitStopped;
        break;
    case undo::UndoOutcome::kFailed:
        status = kExitFailed;
        break;
    }
    if (command.checkOnly) {
        PrintList("The undo would reverse, newest first:", result.changes);
        PrintList(command.force ? "It would leave, as they changed after the conversion:"
                                : "It would refuse, as these changed after the conversion:",
                  result.conflicts);
    } else if (!command.quiet) {
        PrintList(command.forget ? "" : "Reversed, newest first:", result.changes);
    }
    if (!command.checkOnly && result.outcome == undo::UndoOutcome::kRefused) {
        PrintList("In the way:", result.conflicts);
    }
    PrintList("Left as it is:", result.left);
    if (!result.message.empty() && (!command.quiet || status != kExitOk)) {
        std::cerr << "crv-convert: " << DisplayText(result.message) << "\n";
    }
    if (!command.report.empty()) {
        json report;
        report["tool"] = "crv-convert";
        report["schemaVersion"] = kReportSchemaVersion;
        report["mode"] = command.forget ? "forget" : command.checkOnly ? "check-undo" : "undo";
        report["new"] = command.newLocation;
        report["journal"] = result.journalFolder;
        report["outcome"] = OutcomeName(result.outcome);
        report["message"] = result.message;
        report["changes"] = result.changes;
        report["conflicts"] = result.conflicts;
        report["left"] = result.left;
        report["exitStatus"] = status;
        if (!writeReport(command.report, report.dump(2) + "\n") && status == kExitOk) {
            status = kExitFailed;
        }
    }
    return status;
}
