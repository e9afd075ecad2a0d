#pragma once

// Every value a settings container holds, one entry per stored value under its category and
// name, in one order: what `crv-settings show` prints and what crv-convert compares between two
// brands. Secrets are listed with their values and marked, so that whoever prints or writes the
// list masks them.

#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-Settings.h"

struct SettingEntry {
    std::string key;   // "Category\Name", "Category\Name[item]" for lists
    std::string value; // text form; bytes as hex
    bool secret = false;
    bool bytes = false; // the value is hex of a byte stream (its size may be shown, not its bytes)
};

std::vector<SettingEntry> ListSettings(CrvClientSettings& settings);
