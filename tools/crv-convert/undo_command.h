#pragma once
// crv-convert's --undo, --check --undo and --forget: the undo of the last conversion into a
// brand (src/wizard/ConversionUndo.h), its console output and its JSON report.

#include <string>

// The version of schemas/crv-convert-report.schema.json every report follows: raised when a
// member goes or changes its meaning, not when one is added.
inline constexpr int kReportSchemaVersion = 1;

struct UndoCommand {
    std::string newLocation;
    bool forget = false;    // --forget: drop the journal instead
    bool checkOnly = false; // --check: say what would be undone
    bool force = false;     // --force: undo the rest of what changed after the conversion
    bool quiet = false;
    std::string report; // --report: a machine path, checked by the caller
};

// Exit status: 0 undone (with --check: the undo would go ahead; with --forget: forgotten),
// 1 the undo stopped midway (running it again finishes it), 2 refused or nothing to undo
// (nothing changed).
int RunUndoCommand(const UndoCommand& command,
                   bool (*writeReport)(const std::string& path, const std::string& content));
