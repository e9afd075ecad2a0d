#include "recorder.h"

#include <chrono>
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

void RunRecorder::Note(const std::string& text) {
    m_log += NowText() + " " + text + "\n";
}

void RunRecorder::StepStarted(const std::string& step) {
    m_steps.push_back({step, "running", NowText(), "", "", 0, 0});
    Note("step started: " + step);
}

void RunRecorder::StepEnded(const std::string& step, StepOutcome outcome,
                            const std::string& returnCodeText) {
    if (!m_steps.empty() && m_steps.back().label == step) {
        m_steps.back().outcome = OutcomeText(outcome);
        m_steps.back().ended = NowText();
        m_steps.back().returnCode = returnCodeText;
    }
    Note(std::string("step ") + OutcomeText(outcome) + ": " + step);
    if (!returnCodeText.empty()) {
        Note("return code: " + returnCodeText);
    }
}

void RunRecorder::Skipped(const std::string& path, const std::string& reason) {
    m_skipped.push_back({path, reason, false});
    Note("skipped (" + reason + "): " + path);
}

void RunRecorder::Stopped(const std::string& reason) {
    m_stopReason = reason;
    Note("stopped: " + reason);
}

void RunRecorder::OldSettingsLoaded(const CrvClientSettings& settings) {
    m_oldSettings = std::make_unique<CrvClientSettings>(settings);
}

void RunRecorder::Copied(const std::string& source, const std::string& destination, uint64_t files,
                         uint64_t bytes) {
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
        if (move.to == from && move.from == to) {
            move.undone = true;
        }
    }
    Note("move undone: " + from + " back to " + to);
}

std::string RunRecorder::FailedStep() const {
    for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it) {
        if (it->outcome == "failed") {
            return it->label;
        }
    }
    return "";
}
