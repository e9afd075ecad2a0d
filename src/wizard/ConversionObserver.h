#pragma once
// What a front end may watch of a conversion run, for a log or a report: steps as they start and
// end, what each copy moved, and the folders renamed and moved. The run calls it on its own
// thread; none of the calls may throw. No call carries a setting's value, so nothing secret
// reaches an observer through it.

#include <cstdint>
#include <string>

class CrvClientSettings;

enum class StepOutcome {
    kDone,
    kFailed,
    kStopped, // the run ended at this step before writing anything
};

class ConversionObserver {
public:
    virtual ~ConversionObserver() = default;
    // `step` is one of the step labels of namespace conversion.
    virtual void StepStarted(const std::string& step) { (void)step; }
    // `returnCodeText` is the failure's return code in its one-line form; empty when done.
    virtual void StepEnded(const std::string& step, StepOutcome outcome,
                           const std::string& returnCodeText) {
        (void)step;
        (void)outcome;
        (void)returnCodeText;
    }
    // The run stopped before writing: a running brand, an unreachable location, a refusal.
    virtual void Stopped(const std::string& reason) { (void)reason; }
    // The old brand's settings as loaded, before the run changes anything in them.
    virtual void OldSettingsLoaded(const CrvClientSettings& settings) { (void)settings; }
    // One finished copy of a folder tree (a missing source copies nothing and is not told).
    virtual void Copied(const std::string& source, const std::string& destination, uint64_t files,
                        uint64_t bytes) {
        (void)source;
        (void)destination;
        (void)files;
        (void)bytes;
    }
    // An entry a copy left out because it is no file or folder it may open (a named pipe, a
    // socket, a device, a link to a folder): `reason` names its kind.
    virtual void Skipped(const std::string& path, const std::string& reason) {
        (void)path;
        (void)reason;
    }
    virtual void FolderRenamed(const std::string& from, const std::string& to) {
        (void)from;
        (void)to;
    }
    virtual void FolderMoved(const std::string& from, const std::string& to) {
        (void)from;
        (void)to;
    }
    // A move undone because a later one failed: `from` went back to `to`.
    virtual void FolderMoveUndone(const std::string& from, const std::string& to) {
        (void)from;
        (void)to;
    }
};
