#pragma once
// Undoing the last conversion into a brand: its journal (ConversionJournal.h) replayed newest
// change first. Values and keys are put back, files the conversion replaced get their old bytes
// back, entries it created are deleted (only those the journal names, checked by identity, never
// through a path that now leads elsewhere), renames and moves are reversed, task files and the
// service configuration put back. The undo is journaled itself: killed, it completes when run
// again. It refuses, changing nothing, when there is nothing to undo, when a brand runs, when
// another conversion holds the machine, or when something it would touch changed after the
// conversion or was deleted for good by page 2 (each named); with `force` it undoes the rest and
// lists what it left.

#include <string>
#include <vector>

namespace undo {

struct UndoOptions {
    bool force = false;     // undo what can be undone, leave what changed after the conversion
    bool checkOnly = false; // say what the undo would do; change nothing
};

enum class UndoOutcome {
    kUndone,  // every change reversed (with force: but those in `left`); journal removed
    kChecked, // checkOnly: `changes` is what would be reversed, `conflicts` what is in the way
    kNothingToUndo, // no journal for that brand
    kRefused,       // nothing changed: see `message` and `conflicts`
    kFailed,        // a reversal failed (`message`); what was undone stays, running again resumes
};

struct UndoResult {
    UndoOutcome outcome = UndoOutcome::kFailed;
    std::string journalFolder;
    std::string message;                // for people
    std::vector<std::string> changes;   // reversed (or to reverse), newest first
    std::vector<std::string> conflicts; // changed after the conversion, or gone for good
    std::vector<std::string> left;      // with force: what was not undone
};

// Undoes the last conversion into the brand installed in `newDir`.
UndoResult UndoConversion(const std::string& newDir, const UndoOptions& options);

// Warning: destructive. Drops the journal of `newDir` (the conversion can no longer be undone).
// kUndone when it was dropped, kNothingToUndo when there was none, kRefused while an undo of it
// is unfinished, kFailed when it could not be removed.
UndoResult ForgetConversion(const std::string& newDir);

// What a new conversion into `newDir` finds in its journal.
enum class JournalState {
    kNone,        // no journal
    kInterrupted, // an earlier conversion did not complete: the new run continues its journal
    kCompleted,   // a completed conversion: the new run replaces its journal
    kUndoBegun,   // an undo is unfinished: a new conversion must wait for it
    kDamaged,     // unreadable (`why`)
};
JournalState InspectJournal(const std::string& newDir, std::string& why);

// What page 2 and the console's summary say about taking the conversion back.
std::string UndoHint(const std::string& newDir);
// The question before the page's undo, and the texts of its outcome.
std::string UndoQuestion(const std::string& newDir);
std::string UndoResultText(const UndoResult& result);

} // namespace undo
