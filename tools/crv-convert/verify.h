#pragma once

// The check after a conversion: the new brand's settings loaded back only to read and compared
// value by value with the old brand's (the new servers, manual schedules and product version
// are expected; any other difference is flagged), every backup object's cache under the new
// brand's cache folder name, and the old brand's scheduled tasks. Reads only.

#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Common/Crv-StringTable.h"

struct ValueDifference {
    std::string key;
    bool secret = false; // values of a secret are never kept here
    std::string before;  // the old brand's value
    std::string after;   // the new brand's value
    std::string wanted;  // what the conversion writes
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
    std::vector<ValueDifference> expected; // differences the conversion makes
    std::vector<ValueDifference> flagged;  // anything else
    std::vector<CacheCheck> caches;
    std::vector<std::string> oldTasks; // the old brand's scheduled tasks still present
    bool tasksMustBeGone = false;      // the old settings were removed: a task left is a fault
    bool Passed() const;
};

// Loads a brand's settings through a storage opened only to read (nothing is written, not
// even the fix-ups a load makes). False with `error` worded for the user.
bool LoadSettingsReadOnly(const CrvStringTable& brand, const std::string& folder,
                          CrvClientSettings& settings, std::string& error);

// `oldSettings` as the conversion loaded them. Leaves the new brand's table current.
Verification VerifyConversion(const CrvStringTable& oldBrand, const CrvStringTable& newBrand,
                              const std::string& newFolder, const CrvClientSettings& oldSettings,
                              bool tasksMustBeGone);
