#include "wizard/ConversionRun.h"

ConversionOutcome RunConversion(CCorvaneBrandConverterApp& app, WizardUi& ui,
                                WizardSystem& system) {
    (void)app;
    (void)system;
    // Until the conversion steps exist, say so rather than pretend: nothing is touched.
    ui.MessageBox(kConversionNotAvailableMessage, MB_OK);
    return ConversionOutcome::kNotAvailable;
}
