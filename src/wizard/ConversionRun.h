#pragma once
// The conversion run: what page 1 does once both locations are accepted.

#include "wizard/CorvaneBrandConverter.h"
#include "wizard/WizardUi.h"

enum class ConversionOutcome {
    kNotAvailable, // this build cannot convert yet; nothing was read or written
    kStopped,      // the run ended before writing anything (running brand, refused confirmation)
    kFailed,       // a step failed; what was done stays
    kCompleted,    // page 2 has run; page 1 should close
};

// Runs the conversion for the locations stored in app. Shows its own messages.
ConversionOutcome RunConversion(CCorvaneBrandConverterApp& app, WizardUi& ui, WizardSystem& system);

inline constexpr const char* kConversionNotAvailableMessage =
    "The conversion itself is not available in this build yet.\nNothing has been changed.";
