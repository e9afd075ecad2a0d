#pragma once

// The seed file of `crv-settings seed`: a JSON object whose members are named as the values are
// stored (demo/settings/README.md lists them). Reading it checks every field before anything
// is written, so a bad file changes nothing.

#include <array>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Client/Crv-Client-SettingsStorage.h"

// The largest seed file read, and the deepest nesting it may have.
inline constexpr uint64_t kMaxSeedFileBytes = 1024 * 1024;
inline constexpr int kMaxSeedDepth = 16;

// What is wrong with the file: the field's path ("Destinations[1].Schedule.NumPerDay") and the
// problem.
struct SeedError {
    std::string field;
    std::string problem;
    std::string Text() const { return field.empty() ? problem : field + ": " + problem; }
};

// Values the seed stores that the container's SaveAll does not.
struct SeedExtras {
    std::optional<std::string> productVersion;
    bool win32 = false;
    std::array<bool, kCrvDestinationCount> infoFromServer = {};
    bool machineCryptoKey = false;
    std::optional<CrvProfileMap> profiles;
};

// Parses `text` (throws SeedError for JSON that does not parse or nests too deep).
nlohmann::json ParseSeed(const std::string& text);

// Puts the seed's values into `settings`, whose backup policies must already hold the default
// policy (id 0). Throws SeedError naming the first bad field; `settings` may then be half
// changed.
void ApplySeed(const nlohmann::json& seed, CrvClientSettings& settings, SeedExtras& extras);
