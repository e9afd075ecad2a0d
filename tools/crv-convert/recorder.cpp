/*
 * RunRecorder takes the conversion's events as a ConversionObserver and keeps each step, copy,
 * rename, move and skip in its vectors. Every event also becomes stamped log lines through Note,
 * which appends them to m_log and hands them to onLogLines when it is set. m_currentStep ties log
 * lines to a step: StepStarted sets it, and StepEnded sets it for its own lines and then clears
 * it, so notes between steps show "-". Step records are matched against the most recent entry
 * only.
 */
#include "recorder.h"

#include <chrono>
#include <cstdio>
#include <ctime>

std::string NowText() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::tm* utc = std::gmtime(&now); // the tool has one thread
    char text[32] = "";
    if (utc != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
    }
    return text;
}

namespace {

// The current time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string LogTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Only the part below one second is kept: 12345 ms after the epoch gives 345, printed as
    // ".345Z".
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    const std::tm* utc = std::gmtime(&seconds); // the tool has one thread
    char text[40] = "";
    if (utc != nullptr) {
        char day[32] = "";
        std::strftime(day, sizeof day, "%Y-%m-%dT%H:%M:%S", utc);
        std::snprintf(text, sizeof text, "%s.%03dZ", day, static_cast<int>(millis));
    }
    return text;
}

const char* LevelText(LogLevel level) {
    switch (level) {
    case LogLevel::kInfo:
        return "INFO";
    case LogLevel::kWarning:
        return "WARN";
    case LogLevel::kError:
        return "ERROR";
    }
    // Reached only for a value outside the three enumerators.
    return "INFO";
}

const char* OutcomeText(StepOutcome outcome) {
    switch (outcome) {
    case StepOutcome::kDone:
        return "done";
    case StepOutcome::kFailed:
        return "failed";
    case StepOutcome::kStopped:
        return "stopped";
    }
    return "unknown";
}

} // namespace

std::string LogLines(const std::string& time, LogLevel level, const std::string& step,
                     const std::string& text) {
    // For step "copy" at kWarning the head is "<time> WARN [copy] "; an empty step prints "-".
    const std::string head =
        time + " " + LevelText(level) + " [" + (step.empty() ? "-" : step) + "] ";
    std::string lines;
    size_t start = 0;
    // The do-while gives empty text one line with the head alone. After the first line, an empty
    // piece (from "\n\n") is dropped, so "a\n\nb" logs two lines.
    do {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        // A text ending in a line break gives no empty line of its own.
        if (end > start || lines.empty()) {
            lines += head + text.substr(start, end - start) + "\n";
        }
        start = end + 1;
    } while (start < text.size());
    return lines;
}

void RunRecorder::Note(const std::string& text, LogLevel level) {
    const std::string lines = LogLines(LogTime(), level, m_currentStep, text);
    m_log += lines;
    if (onLogLines) {
        onLogLines(lines);
    }
}

void RunRecorder::StepStarted(const std::string& step) {
    // The record starts as "running" with no end time, no return code and zero counts.
    m_steps.push_back({step, "running", NowText(), "", "", 0, 0});
    m_currentStep = step;
    Note("step started: " + step);
}

void RunRecorder::StepEnded(const std::string& step, StepOutcome outcome,
                            const std::string& returnCodeText) {
    // The record is updated only when the last step carries this label; otherwise only the log
    // lines are written.
    if (!m_steps.empty() && m_steps.back().label == step) {
        m_steps.back().outcome = OutcomeText(outcome);
        m_steps.back().ended = NowText();
        m_steps.back().returnCode = returnCodeText;
    }
    // done logs at INFO, stopped at WARN, failed at ERROR.
    const LogLevel level = outcome == StepOutcome::kDone      ? LogLevel::kInfo
                           : outcome == StepOutcome::kStopped ? LogLevel::kWarning
                                                              : LogLevel::kError;
    // This labels the end lines with the ending step; the label is cleared afterwards, so later
    // notes fall outside every step.
    m_currentStep = step;
    Note(std::string("step ") + OutcomeText(outcome) + ": " + step, level);
    if (!returnCodeText.empty()) {
        Note("return code: " + returnCodeText, level);
    }
    m_currentStep.clear();
}

void RunRecorder::Skipped(const std::string& path, const std::string& reason) {
    m_skipped.push_back({path, reason, false});
    Note("skipped (" + reason + "): " + path, LogLevel::kWarning);
}

void RunRecorder::Stopped(const std::string& reason) {
    m_stopReason = reason;
    Note("stopped: " + reason, LogLevel::kWarning);
}

void RunRecorder::OldSettingsLoaded(const CrvClientSettings& settings) {
    // A later call replaces the earlier snapshot with a copy of the new one.
    m_oldSettings = std::make_unique<CrvClientSettings>(settings);
}

void RunRecorder::Copied(const std::string& source, const std::string& destination, uint64_t files,
                         uint64_t bytes) {
    // The copy is counted against the last step record, even if that step has already ended.
    const std::string step = m_steps.empty() ? "" : m_steps.back().label;
    if (!m_steps.empty()) {
        m_steps.back().files += files;
        m_steps.back().bytes += bytes;
    }
    m_copies.push_back({step, source, destination, files, bytes});
    Note("copied " + source + " to " + destination + ": " + std::to_string(files) + " files, " +
         std::to_string(bytes) + " bytes");
}

void RunRecorder::FolderRenamed(const std::string& from, const std::string& to) {
    m_renames.push_back({from, to, false});
    Note("renamed " + from + " to " + to);
}

void RunRecorder::FolderMoved(const std::string& from, const std::string& to) {
    m_moves.push_back({from, to, false});
    Note("moved " + from + " to " + to);
}

void RunRecorder::FolderMoveUndone(const std::string& from, const std::string& to) {
    for (RecordedMove& move : m_moves) {
        // The pair is reversed: a move from A to B is undone by FolderMoveUndone(B, A), and every
        // matching entry is marked.
        if (move.to == from && move.from == to) {
            move.undone = true;
        }
    }
    Note("move undone: " + from + " back to " + to, LogLevel::kWarning);
}

std::string RunRecorder::FailedStep() const {
    // Searching from the back returns the last step that failed.
    for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it) {
        if (it->outcome == "failed") {
            return it->label;
        }
    }
    return "";
}
