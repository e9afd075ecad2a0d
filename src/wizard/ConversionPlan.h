#pragma once
// What a conversion would do, found without doing it: the checks the run makes before its
// confirmation (on the old brand's settings opened only to read), then the copies with their
// file counts and bytes, the cache folders that would be renamed, the folders on the local disk
// location that would move, the settings the new brand would get differently from the old (by the
// rules of ConversionRules.h) and the old values too long to be read. Writes nothing: not the
// fix-ups a normal load would store, not a key, not a file.

#include <cstdint>
#include <string>
#include <vector>

#include "wizard/ConversionRules.h"
#include "platform/WbxFileSystem.h"
#include "wizard/CorvaneBrandConverter.h"
#include "wizard/WizardUi.h"

struct PlannedCopy {
    std::string step; // the copy's step label
    std::string source;
    std::string destination;
    bool present = false; // the source exists; a missing one copies nothing
    uint64_t files = 0;
    uint64_t bytes = 0;
    std::vector<WbxSkippedEntry> skipped; // entries the copy would leave out, with why
};

struct PlannedMove {
    std::string from;
    std::string to;
};

struct PlannedSetting {
    std::string name;   // "Category\Value" as stored
    std::string before; // empty when secret
    std::string after;  // empty when secret
    bool secret = false;
    CarryRule rule = CarryRule::kCarried;
    std::string why;
};

struct ConversionPlan {
    std::vector<PlannedCopy> copies;
    std::vector<PlannedMove> renames; // brand-named cache folders
    std::vector<PlannedMove> moves;   // the brand's folders on the local disk location
    std::vector<PlannedSetting> settings;
    std::vector<LongValue> longValues; // old values the new brand gets the default for
};

enum class PlanOutcome {
    kReady,   // nothing in the way; the plan is filled
    kStopped, // a running brand or an unreachable location; the message was shown
    kFailed,  // a step failed; the message naming it was shown
};

// Plans the conversion of the locations in app (validated beforehand, as page 1 does). Shows
// the run's own messages through ui. Leaves app holding both brands and the old settings.
PlanOutcome PlanConversion(CCorvaneBrandConverterApp& app, WizardUi& ui, WizardSystem& system,
                           ConversionPlan& plan);
