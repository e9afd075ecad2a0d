#pragma once
// What a conversion makes of each value of the old brand's settings, stated once and apart from
// the code that carries them over: every value is carried unchanged unless a rule of the table in
// ConversionRules.cpp says it is replaced by the new brand's default, set to manual, not carried,
// or adjusted (and why). The plan shows what the rules change, the verification compares the new
// brand's settings with what they say. Reads only; nothing here writes a setting.

#include <cstdint>
#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Client/Crv-Client-SettingsStorage.h"
#include "CorvaneStore/Common/Crv-StringTable.h"

enum class CarryRule {
    kCarried,         // the new brand gets the old brand's value
    kNewBrandDefault, // the new brand's default replaces it
    kManual,          // a backup schedule: no backup runs by itself after the conversion
    kNotCarried,      // never saved; the new brand keeps whatever it holds
    kAdjusted,        // changed on the way, for the reason the rule gives
};

// "carried", "new brand's default", "set to manual", "not carried", "adjusted".
const char* CarryRuleName(CarryRule rule);

// One value of a settings container as text, under the name it is stored by.
struct SettingText {
    std::string key;   // "Category\Name"; "...[item]" for list items and overrides
    std::string value; // never shown when secret
    bool secret = false;
};

// Every value a container holds, in one order: the account and its destinations, backup policies
// and objects with each key of their settings overrides (network-drive credentials included),
// schedules and the plain categories, the machine crypto key.
std::vector<SettingText> SettingTexts(CrvClientSettings& settings);

// A text value the old brand stores with kCrvLongTextBytes bytes or more. The client cannot read
// it and uses the default instead, and so does the conversion: the new brand gets the default.
struct LongValue {
    std::string key;
    uint64_t length = 0; // bytes of the stored text
    std::string used;    // the value read in its place; empty when secret
    bool secret = false;
};
inline constexpr uint64_t kCrvLongTextBytes = 4096;

// The long values of the storage `loaded` was loaded from (open, read-only is enough, under the
// brand's table). Reads only.
std::vector<LongValue> FindLongValues(CrvClientSettingsStorage& storage, CrvClientSettings& loaded);
// The same for the brand installed in `folder`, its storage opened only to read. Leaves `brand`
// the current table. False with `error` when its settings cannot be read.
bool FindLongValues(const CrvStringTable& brand, const std::string& folder,
                    std::vector<LongValue>& found, std::string& error);

// One value with what the conversion must make of it.
struct ExpectedSetting {
    std::string key;
    bool secret = false;
    CarryRule rule = CarryRule::kCarried;
    std::string why;      // the rule's reason; empty for a value carried
    std::string before;   // the old brand's value as loaded
    std::string expected; // what the new brand must read; unused when not carried
};

// The rules applied to every value of `oldSettings` (as loaded from the old brand), for a new
// brand with table `newBrand`, which this makes the current table. `longValues` as found for the
// old brand.
std::vector<ExpectedSetting> ExpectedSettings(CrvClientSettings& oldSettings,
                                              const CrvStringTable& newBrand,
                                              const std::vector<LongValue>& longValues);

// The rule for a key no old value has (a value only the new brand holds), so that what the
// conversion never carries is told apart from a value added behind its back.
CarryRule RuleForNewKey(const std::string& key, std::string& why);
