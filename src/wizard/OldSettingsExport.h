#pragma once
// The old brand's registry settings, kept as a .reg file in the new brand's program folder
// before page 2 deletes them: some values never reach the new brand (a text too long for the
// client to read, values it does not carry), and after the removal this file is their only copy.

#include <cstdint>
#include <string>

#include "wizard/CorvaneBrandConverter.h"

// The file the old brand's settings are kept in: "<new folder>\Settings of <old internal
// name>.reg".
std::string OldSettingsExportPath(const CCorvaneBrandConverterApp& app);

// Writes the export unless it exists already (a removal run again after an interruption must
// not replace the whole copy with what is left). Owner-only: it holds what the settings hold,
// secrets as the storage keeps them. 0 or the Windows error; `path` names the file either way.
uint32_t ExportOldSettings(const CCorvaneBrandConverterApp& app, std::string& path);
