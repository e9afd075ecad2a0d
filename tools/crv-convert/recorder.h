#pragma once

// What crv-convert keeps of a run for its log and report: every step with its times and
// outcome, the copies, renames and moves, and the old brand's settings as the run loaded them.
// Nothing here holds a password, pass phrase or key in a form that is written out: the settings
// snapshot is compared, never written.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "wizard/ConversionObserver.h"

#include <functional>

// The current time as "YYYY-MM-DDTHH:MM:SSZ".
std::string NowText();

// How much a log line matters.
enum class LogLevel { kInfo, kWarning, kError };

// One line of the log: "<time> <LEVEL> [<step>] <text>", the time in ISO 8601 (UTC, with
// milliseconds), the level INFO, WARN or ERROR, the step running ("-" outside every step). A
// text of several lines becomes as many log lines, each with its own time, level and step.
std::string LogLines(const std::string& time, LogLevel level, const std::string& step,
                     const std::string& text);

struct RecordedStep {
    std::string label;
    std::string outcome; // "running", "done", "failed", "stopped"
    std::string started;
    std::string ended;
    std::string returnCode; // the failure's one-line return code text
    uint64_t files = 0;
    uint64_t bytes = 0;
};

struct RecordedMove {
    std::string from;
    std::string to;
    bool undone = false;
};

struct RecordedCopy {
    std::string step;
    std::string source;
    std::string destination;
    uint64_t files = 0;
    uint64_t bytes = 0;
};

class RunRecorder : public ConversionObserver {
public:
    void StepStarted(const std::string& step) override;
    void StepEnded(const std::string& step, StepOutcome outcome,
                   const std::string& returnCodeText) override;
    void Stopped(const std::string& reason) override;
    void OldSettingsLoaded(const CrvClientSettings& settings) override;
    void Copied(const std::string& source, const std::string& destination, uint64_t files,
                uint64_t bytes) override;
    void FolderRenamed(const std::string& from, const std::string& to) override;
    void FolderMoved(const std::string& from, const std::string& to) override;
    void FolderMoveUndone(const std::string& from, const std::string& to) override;
    void Skipped(const std::string& path, const std::string& reason) override;

    // A line of the log, stamped with the time, the level and the step running.
    void Note(const std::string& text, LogLevel level = LogLevel::kInfo);
    // Each log line is also handed here as it is written (crv-convert --log -).
    std::function<void(const std::string& lines)> onLogLines;

    const std::vector<RecordedStep>& Steps() const { return m_steps; }
    const std::vector<RecordedCopy>& Copies() const { return m_copies; }
    const std::vector<RecordedMove>& Renames() const { return m_renames; }
    const std::vector<RecordedMove>& Moves() const { return m_moves; }
    // Entries a copy left out because they are not files or folders (pipes, sockets, ...).
    const std::vector<RecordedMove>& Skips() const { return m_skipped; }
    const std::string& StopReason() const { return m_stopReason; }
    // The last step that failed; empty when none did.
    std::string FailedStep() const;
    // The old settings as the run loaded them; null before they were loaded.
    CrvClientSettings* OldSettings() { return m_oldSettings.get(); }
    const std::string& LogText() const { return m_log; }

private:
    std::vector<RecordedStep> m_steps;
    std::vector<RecordedCopy> m_copies;
    std::vector<RecordedMove> m_renames;
    std::vector<RecordedMove> m_moves;
    std::vector<RecordedMove> m_skipped; // from: the entry, to: why it was left out
    std::string m_stopReason;
    std::unique_ptr<CrvClientSettings> m_oldSettings;
    std::string m_log;
    std::string m_currentStep; // empty between steps
};
