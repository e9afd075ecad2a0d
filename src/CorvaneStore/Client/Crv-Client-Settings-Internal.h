// Helpers shared by the source files of the settings container; not for other callers.
#pragma once

#include <string>

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-Util.h"

// Shows `text` through the registered message hook, if any.
void CrvShowSettingsMessage(const std::string& text);

// The current UTC time, hundredths 0; all zero when the clock cannot be read.
CrvDateTime CrvCurrentUtcDateTime();

// Defaults of a setting from the current brand table over its built-in value. The setting must
// be in the defaults table (a missing one is a programming error and gives 0, false or empty).
int CrvSettingDefaultInt(const char* category, const char* name, int destination = 0);
bool CrvSettingDefaultFlag(const char* category, const char* name, int destination = 0);
std::string CrvSettingDefaultText(const char* category, const char* name, int destination = 0);
CrvTime CrvSettingDefaultTime(const char* category, const char* name,
                              const CrvTime& fallback = CrvTime{});
