#pragma once
// Everything that could stop a conversion halfway, checked before its first write: the run, the
// plan and the wizard refuse early, naming what is in the way, instead of failing late with
// half of the work done. Reads only.

#include <string>
#include <vector>

#include "wizard/CorvaneBrandConverter.h"

namespace preflight {

// Checks that need only the two decoded brands; made before the old brand's storage is opened
// (opening writes its fix-ups): both brands in one registry key, a place of the new brand or a
// brand's settings hive that this user cannot change. Each entry is one refusal for people.
std::vector<std::string> BeforeLoading(const CCorvaneBrandConverterApp& app);

// Checks that need the old brand's settings (its local disk location): places there this user
// cannot change, free space for the copies, files the run must overwrite, rename or move held
// by another program, links in a destination tree that lead out of it.
std::vector<std::string> AfterLoading(const CCorvaneBrandConverterApp& app);

// The message of a refusal: why nothing was written, then each finding on a line of its own.
std::string RefusalText(const std::vector<std::string>& findings);

// The registry path of a brand's settings below its hive ("Software\Company\Brand").
std::string SettingsKeyPath(const CrvStringTable& brand);

// Whether two brands keep their settings in one registry key (compared as the registry compares
// names, without regard to case).
bool SameSettingsKey(const CrvStringTable& a, const CrvStringTable& b);

// Extra room asked for beyond the bytes a copy writes: a twentieth, and at least this much.
inline constexpr uint64_t kFreeSpaceMargin = 16ull << 20;

} // namespace preflight
