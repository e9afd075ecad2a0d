#pragma once
// Brand values that the conversion turns into parts of paths: each must be one plain name, so
// that no brand file can send a copy, a rename or a move outside the folder it belongs in.

#include <string>

#include "CorvaneStore/Common/Crv-RetCode.h"
#include "CorvaneStore/Common/Crv-StringTable.h"

// Whether `name` is one name Windows keeps as given: not empty, not "." or "..", none of
// \ / : * ? " < > | or control characters, no trailing dot or blank (Windows drops them, so
// "..." would name the folder itself), at most 255 characters.
bool IsPlainBrandName(const std::string& name);

// Checks the brand keys that become path components: "file-cache-dir-name" (the cache folders
// renamed), "gen-internal-brand-name" (the local disk backup folders moved) and
// "file-exe-backup-client" (the program started). Each must be present and a plain name.
// Fails with code 0x30000, system error 123 and a message naming the key and its value.
CrvRetCode CheckBrandPathNames(const CrvStringTable& table);
