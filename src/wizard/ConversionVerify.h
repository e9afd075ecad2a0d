#pragma once
// The check after a conversion, which does not reuse the code it checks: the new brand's settings
// are loaded back by a fresh container under the new brand's table, through a storage opened only
// to read, and compared value by value (backup objects and policies with every key of their
// overrides) with what the rules of ConversionRules.h expect from the old brand's values. Each
// step of the step table that leaves something to check is checked: every backup object's cache
// is under the new brand's cache name, and the old brand's scheduled tasks are looked for.
// Reads only.

#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "wizard/ConversionRules.h"

struct ValueDifference {
    std::string key;
    bool secret = false; // values of a secret are never kept here
    std::string before;  // the old brand's value
    std::string after;   // the new brand's value; "(none)" when it holds none
    std::string wanted;  // what the rules expect
    CarryRule rule = CarryRule::kCarried;
    std::string why; // the rule's reason
};

struct CacheCheck {
    std::string object; // the backup object's name
    std::string folder; // the object's cache folder
    std::string state;  // "renamed", "old name left", "missing", "no cache"
    bool flagged = false;
};

struct Verification {
    bool loaded = false;
    std::string loadError;
    std::vector<ValueDifference> expected; // differences the rules expect
    std::vector<ValueDifference> flagged;  // anything else
    std::vector<LongValue> longValues;     // old values the new brand got the default for
    std::vector<CacheCheck> caches;
    std::vector<std::string> oldTasks; // the old brand's scheduled tasks still present
    bool tasksMustBeGone = false;      // the old settings were removed: a task left is a fault
    bool Passed() const;
};

// Loads a brand's settings through a storage opened only to read (nothing is written, not
// even the fix-ups a load makes). False with `error` worded for the user.
bool LoadSettingsReadOnly(const CrvStringTable& brand, const std::string& folder,
                          CrvClientSettings& settings, std::string& error);

// `oldSettings` as the conversion loaded them, `longValues` as found for the old brand before it
// was converted. Leaves the new brand's table current.
Verification VerifyConversion(const CrvStringTable& oldBrand, const CrvStringTable& newBrand,
                              const std::string& newFolder, const CrvClientSettings& oldSettings,
                              const std::vector<LongValue>& longValues, bool tasksMustBeGone);
