#pragma once
// What a conversion would do, found without doing it: the checks the run makes before its
// confirmation (on the old brand's settings opened only to read), then the copies with their
// file counts and bytes, the cache folders that would be renamed, the folders on the local disk
// location that would move, and the settings the new brand would get differently from the old.
// Writes nothing: not the fix-ups a normal load would store, not a key, not a file.

#include <cstdint>
#include <string>
#include <vector>

#include "wizard/CorvaneBrandConverter.h"
#include "wizard/WizardUi.h"

struct PlannedCopy {
    std::string step; // the copy's step label
    std::string source;
    std::string destination;
    bool present = false; // the source exists; a missing one copies nothing
    uint64_t files = 0;
    uint64_t bytes = 0;
};

struct PlannedMove {
    std::string from;
    std::string to;
};

struct PlannedSetting {
    std::string name; // "Category\Value" as stored
    std::string before;
    std::string after;
};

struct ConversionPlan {
    std::vector<PlannedCopy> copies;
    std::vector<PlannedMove> renames; // brand-named cache folders
    std::vector<PlannedMove> moves;   // the brand's folders on the local disk location
    std::vector<PlannedSetting> settings;
};

enum class PlanOutcome {
    kReady,   // nothing in the way; the plan is filled
    kStopped, // a running brand or an unreachable location; the message was shown
    kFailed,  // a step failed; the message naming it was shown
};

// The new brand's settings as its client will load them: the run's new servers and manual
// schedules, the product version saving stamps, and the local disk destination's server, which
// is never stored and comes from the current brand's defaults (the new brand's must be current).
void ApplyConvertedValues(CrvClientSettings& settings, const CrvStringTable& newBrand);

// Plans the conversion of the locations in app (validated beforehand, as page 1 does). Shows
// the run's own messages through ui. Leaves app holding both brands and the old settings.
PlanOutcome PlanConversion(CCorvaneBrandConverterApp& app, WizardUi& ui, WizardSystem& system,
                           ConversionPlan& plan);
