#pragma once

// The sub-commands of crv-settings. Each returns the process's exit status (settings_tool.h) and
// has printed its own message for any status but kExitOk.

#include <cstdint>
#include <string>

struct ShowOptions {
    std::string brand; // installation folder (Windows path)
    bool showSecrets = false;
};
// Prints every value the settings container holds for the brand, without writing anything.
int RunShow(const ShowOptions& options);

struct SeedOptions {
    std::string brand;
    std::string from; // JSON file (Windows path)
};
// Stores the configuration of a JSON file in the brand's settings; refuses a bad file whole.
int RunSeed(const SeedOptions& options);

struct CopyOptions {
    std::string from;
    std::string to;
};
// Loads every category and the machine crypto key of one brand and saves them into another.
int RunCopy(const CopyOptions& options);

struct ScheduleOptions {
    std::string brand;
    uint32_t destination = 0;
    bool manual = false;
    int runsPerDay = 0; // 0: not given
    std::string at;     // "HH:MM", empty: not given
    std::string days;   // comma-separated day names, empty: every day
    std::string passwordVariable;
};
// Saves one destination's schedule with its scheduled task, as the client does.
int RunSchedule(const ScheduleOptions& options);

struct CachesOptions {
    std::string brand;
    std::string user;       // empty: the account's user, as the client chooses
    uint32_t makeFiles = 0; // 0: only list
};
// Lists each backup object's cache of every kind with its entry count; with makeFiles, first
// makes each cache with a real cache database of that many entries (for demos and tests).
int RunCaches(const CachesOptions& options);
