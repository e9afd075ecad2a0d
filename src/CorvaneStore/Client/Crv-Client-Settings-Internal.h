// Helpers shared by the source files of the settings container; not for other callers.
#pragma once

#include <string>

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-DateTime.h"

// Shows `text` through the registered message hook, if any.
void CrvShowSettingsMessage(const std::string& text);

// The current UTC time, hundredths 0; all zero when the clock cannot be read.
CrvDateTime CrvCurrentUtcDateTime();
