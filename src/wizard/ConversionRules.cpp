/*
 * Works out, setting by setting, what a brand conversion should leave in the new brand's settings.
 * ListEntries flattens a loaded CrvClientSettings into entries keyed "Category\\Name", with
 * bracketed items for maps, policies, objects and overrides, and it marks secrets. Each key is
 * matched by FindRule against kRules, whose row gives the carry rule, the reason and, through
 * ValueOfRow, the value the new brand should read. ExpectedSettings joins this with the values
 * that FindLongValues found too long to read as text, and RuleForNewKey applies only the
 * not-carried rows. CrvSetBrandStrings is called before settings are loaded or defaults are
 * computed, so the brand set last decides those defaults.
 */
#include "wizard/ConversionRules.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <type_traits>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"
#include "CorvaneStore/Client/Crv-Client-Settings-Fields.h"
#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "platform/WbxByteStream.h"
#include "CorvaneStore/Common/Crv-Util.h"

namespace {

// What a rule makes the new brand read.
enum class Expect {
    kNothing,        // not carried: nothing is expected
    kOldValue,       // what the old brand held
    kManual,         // frequency 0
    kThisVersion,    // the converter's own version, which the save stamps
    kBrandText,      // the new brand's key `brandKey`, empty when missing
    kBrandPort,      // the new brand's key `brandKey`, 5470 when missing
    kNewDefault,     // the setting's default under the new brand's table
    kNewAutoInstall, // the new brand's default of AutoInstall, left to the brand
    kOn,             // "1"
    kRunsPerDay,     // the old count within 1..1440
};

// Bit d stands for destination index d, because FindRule tests 1u << d; kEveryDestination
// therefore covers indices 0 to 2.
constexpr uint8_t kOnline = 1u << 0;
constexpr uint8_t kLocalServer = 1u << 1;
constexpr uint8_t kLocalDisk = 1u << 2;
constexpr uint8_t kEveryDestination = kOnline | kLocalServer | kLocalDisk;

struct RuleRow {
    const char* category; // with destinations: the base of each destination's category
    const char* name;     // value name; a trailing '*' matches every name that begins so
    uint8_t destinations; // a bit per destination; 0: the category as it stands
    // The rule and reason are reported as they stand; `expect` decides the value.
    CarryRule rule;
    const char* why;
    Expect expect;
    const char* brandKey; // for kBrandText and kBrandPort
};

// The conversion, value by value. A value no row names is carried unchanged.
constexpr RuleRow kRules[] = {
    {"Account", "ProductVersion", 0, CarryRule::kAdjusted,
     "the save stamps the converter's version", Expect::kThisVersion, nullptr},
    {"Account", "ServerHostname", kOnline, CarryRule::kNewBrandDefault, "the new brand's server",
     Expect::kBrandText, kCrvBrandServerHostname},
    {"Account", "ServerPort", kOnline, CarryRule::kNewBrandDefault, "the new brand's server",
     Expect::kBrandPort, kCrvBrandServerPort},
    {"Account", "ServerHostname", kLocalServer, CarryRule::kNewBrandDefault,
     "the new brand's local server", Expect::kBrandText, kCrvBrandLocalServerHostname},
    {"Account", "ServerPort", kLocalServer, CarryRule::kNewBrandDefault,
     "the new brand's local server", Expect::kBrandPort, kCrvBrandLocalServerPort},
    {"Account", "ServerHostname", kLocalDisk, CarryRule::kNewBrandDefault,
     "a local disk has no server: the new brand's client reads its default", Expect::kNewDefault,
     nullptr},
    {"Account", "ServerPort", kLocalDisk, CarryRule::kNewBrandDefault,
     "a local disk has no server: the new brand's client reads its default", Expect::kNewDefault,
     nullptr},
    {"Account", "InfoFromServer[*", kEveryDestination, CarryRule::kNotCarried,
     "the server tells the new brand again", Expect::kNothing, nullptr},
    {"Account", "EncryptData", kOnline, CarryRule::kAdjusted,
     "backups to the online server are always encrypted", Expect::kOn, nullptr},
    {"Schedule", "NumPerDay", kEveryDestination, CarryRule::kAdjusted,
     "runs per day are kept within 1 to 1440", Expect::kRunsPerDay, nullptr},
    {"Schedule", "Frequency", kEveryDestination, CarryRule::kManual,
     "no backup runs by itself until the user schedules it", Expect::kManual, nullptr},
    {"Updater", "AutoInstall", 0, CarryRule::kNewBrandDefault,
     "no choice was stored: the new brand's default decides", Expect::kNewAutoInstall, nullptr},
    {"Win32", "*", 0, CarryRule::kNotCarried, "kept by the client that ran last, never saved",
     Expect::kNothing, nullptr},
};

// The rule for a value the old brand stores too long to be read.
constexpr const char* kTooLong = "too long, default used";
// ExpectedSettings first marks a too-long value with kTooLong, then switches it to this when the
// stored length is below kCrvLongTextBytes.
constexpr const char* kUnreadable = "unreadable, default used";

// Appended to AutoInstall when its value came from the brand, so a listed value and an expected
// value compare equal only when both are brand defaults.
constexpr const char* kBrandDefaultMark = " (brand default)";

// One listed value with where it is stored, so that a text value can be read raw.
struct Entry {
    // Only Text fills `category` and `name`; FindLongValues needs them to read the stored value
    // raw.
    std::string category;
    std::string name; // empty for items that are no value of their own (objects, overrides)
    // Holds the full key "Category\\Name", or a bracketed item key, with the value as text and its
    // secret mark.
    SettingText text;
    bool isText = false; // stored as a text value
};

// Every value becomes text: flags "1" or "0", numbers in decimal, times and date-times with
// hundredths; everything but Text goes through Item with no category or name.
class Lister {
public:
    std::vector<Entry> entries;

    void Text(const std::string& category, const std::string& name, const std::string& value,
              bool secret = false) {
        entries.push_back({category, name, {category + "\\" + name, value, secret}, true});
    }
    void Number(const std::string& category, const std::string& name, int64_t value) {
        Item(category + "\\" + name, std::to_string(value));
    }
    void Flag(const std::string& category, const std::string& name, bool value) {
        Item(category + "\\" + name, value ? "1" : "0");
    }
    void Time(const std::string& category, const std::string& name, const CrvTime& value) {
        Item(category + "\\" + name, value.ToString(/*withHundredths=*/true));
    }
    void DateTime(const std::string& category, const std::string& name, const CrvDateTime& value) {
        Item(category + "\\" + name, value.ToString(/*withHundredths=*/true));
    }
    void Item(const std::string& key, const std::string& value, bool secret = false) {
        entries.push_back({"", "", {key, value, secret}, false});
    }
};

// Two uppercase digits per byte, high nibble first: the byte 0x3A gives "3A".
std::string Hex(const WbxByteStream& stream) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    const uint8_t* data = stream.GetData();
    for (int32_t i = 0; i < stream.GetSize(); ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xF];
    }
    return text;
}

// Only the network drive password key of an override is treated as a secret.
bool IsCredentialSecret(const std::string& key) {
    return key == CrvClientBackupSettingsOverride::kNetDrivePassword;
}

// Each key of an override on its own, so that a dropped credential shows as the key it was.
void ListOverride(Lister& list, const std::string& owner,
                  const CrvClientBackupSettingsOverride& settingsOverride) {
    // Each override key becomes its own item "owner\\Override[key]".
    for (const auto& [key, value] : settingsOverride.GetValues()) {
        list.Item(owner + "\\Override[" + key + "]", value, IsCredentialSecret(key));
    }
}

void ListProperties(Lister& list, const std::string& owner, const CrvStringMap& properties) {
    for (const auto& [key, value] : properties) {
        list.Item(owner + "\\Properties[" + key + "]", value);
    }
}

// A policy is listed as "FoldersEx\\Policies[id]" with its name, each rule as "...\\Rules[i]" with
// "type: description". Null rules are skipped, but the index still counts them, so a rule's number
// is its position.
void ListPolicies(Lister& list, CrvClientSettings& s) {
    for (const auto& [id, policy] : s.m_policies.GetPolicies()) {
        const std::string owner = "FoldersEx\\Policies[" + std::to_string(id) + "]";
        list.Item(owner, policy->GetName());
        for (uint32_t i = 0; i < policy->GetRuleCount(); ++i) {
            CrvClientBackupPolicyRule* rule = policy->GetRule(i);
            if (rule == nullptr) {
                continue;
            }
            // A rule's own description leaves its override out; that is listed key by key.
            const std::string ruleKey = owner + "\\Rules[" + std::to_string(i) + "]";
            list.Item(ruleKey, std::string(rule->GetTypeName()) + ": " + rule->Describe());
            if (const CrvClientBackupSettingsOverride* ruleOverride = rule->GetSettingsOverride()) {
                ListOverride(list, ruleKey, *ruleOverride);
            }
        }
        // The policy's own override is listed after all of its rules.
        ListOverride(list, owner, *policy->GetSettingsOverride());
    }
}

void ListObjects(Lister& list, CrvClientSettings& s) {
    for (const auto& [name, object] : s.m_objects.GetObjects()) {
        const std::string owner = "FoldersEx\\Objects[" + name + "]";
        std::string text = object->GetTypeName();
        // A folder object adds its path and policy id, a files-in-folder object adds each
        // "file=value" pair, and any other object shows only its type name; properties are listed
        // for every object.
        if (auto* folder = dynamic_cast<CrvClientBackupObjectDirectory*>(object.get())) {
            text += " " + folder->GetPath() + ", policy " + std::to_string(folder->GetPolicyId());
            list.Item(owner, text);
            ListOverride(list, owner, folder->GetSettingsOverride());
        } else if (auto* files = dynamic_cast<CrvClientBackupObjectFilesInDir*>(object.get())) {
            text += " " + files->GetPath() + ":";
            for (const auto& [file, value] : files->GetFiles()) {
                text += " " + file + "=" + value;
            }
            list.Item(owner, text);
            ListOverride(list, owner, files->GetSettingsOverride());
        } else {
            list.Item(owner, text);
        }
        ListProperties(list, owner, object->GetProperties());
    }
}

void ListPlainCategories(Lister& list, CrvClientSettings& s) {
    // The generic lambda dispatches on the value's type; any type other than bool, string, time or
    // date-time is listed as a number.
    CrvVisitPlainCategories(s, [&list](const char* category, const char* name, const auto& value,
                                       CrvSettingSecret secret) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, bool>) {
            list.Flag(category, name, value);
        } else if constexpr (std::is_same_v<T, std::string>) {
            list.Text(category, name, value, secret == CrvSettingSecret::kYes);
        } else if constexpr (std::is_same_v<T, CrvTime>) {
            list.Time(category, name, value);
        } else if constexpr (std::is_same_v<T, CrvDateTime>) {
            list.DateTime(category, name, value);
        } else {
            list.Number(category, name, value);
        }
    });
    // Whether the value came from the brand is part of what the rules compare.
    list.Item("Updater\\AutoInstall",
              std::string(s.m_updater.autoInstall ? "1" : "0") +
                  (s.m_updater.autoInstallIsDefault ? kBrandDefaultMark : ""));
}

// Per-destination values use the category from GetDestinationCategory for each index below
// kCrvDestinationCount, so each destination's values get their own keys.
std::vector<Entry> ListEntries(CrvClientSettings& s) {
    Lister list;
    list.Text("Account", "ClientID", s.m_clientId);
    list.Text("Account", "ProductVersion", s.m_productVersion);
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        const std::string c = CrvClientSettings::GetDestinationCategory("Account", d);
        list.Text(c, "ServerHostname", s.m_serverHostname[d]);
        list.Number(c, "ServerPort", s.m_serverPort[d]);
        list.Flag(c, "EncryptData", s.m_encryptData[d]);
        for (const auto& [name, value] : s.m_infoFromServer[d]) {
            list.Item(c + "\\InfoFromServer[" + name + "]", value);
        }
        const CrvClientBackupState& state = s.m_backupState[d];
        list.DateTime(c, "BackupStateFullBackupDT", state.fullBackup);
        list.DateTime(c, "BackupStateLastStarted", state.lastStarted);
        list.DateTime(c, "BackupStateLastEnded", state.lastEnded);
        list.Number(c, "BackupStateLastEndedUploads", state.lastEndedUploads);
        list.Number(c, "BackupStateLastEndedOK", state.lastEndedOK);
        list.Number(c, "BackupStateLastEndedWarnings", state.lastEndedWarnings);
        list.Number(c, "BackupStateLastEndedErrors", state.lastEndedErrors);
        list.DateTime(c, "BackupStateLastSavedProfile", state.lastSavedProfile);
    }
    list.Text("Account", "Username", s.m_accountUserName);
    list.Text("Account", "LocalDiskStoragePath", s.m_localDiskStoragePath);
    // Both live in the private bucket, never as text values of their own.
    list.Item("Account\\Password", s.m_accountPassword, /*secret=*/true);
    // The key is listed as empty text when it equals a freshly constructed Crv2x256BitKey.
    const bool keySet = !s.m_passPhraseKey.Equals(Crv2x256BitKey());
    list.Item("Account\\PassPhraseKey", keySet ? s.m_passPhraseKey.ToString() : "",
              /*secret=*/true);

    ListPolicies(list, s);
    ListObjects(list, s);

    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        const std::string c = CrvClientSettings::GetDestinationCategory("Schedule", d);
        const CrvClientSettingsSchedule& schedule = s.m_schedule[d];
        list.Number(c, "Frequency", schedule.frequency);
        list.Time(c, "Time", schedule.time);
        list.Number(c, "NumPerDay", schedule.runsPerDay);
        std::string days;
        // One character per entry of `days`, '1' for set and '0' otherwise.
        for (uint8_t day : schedule.days) {
            days += day != 0 ? '1' : '0';
        }
        list.Item(c + "\\DayList", days);
        list.Flag(c, "WakeComputer", schedule.wakeComputer);
        list.Flag(c, "OnlyIfLoggedOn", schedule.onlyIfLoggedOn);
        list.Flag(c, "ViaNTService", schedule.viaSupervisorService);
    }

    ListPlainCategories(list, s);
    // Both machine keys are listed as hex text and marked secret.
    list.Item("Updater\\PECM", Hex(s.m_machineCryptoKey[0]), /*secret=*/true);
    list.Item("Updater\\PECU", Hex(s.m_machineCryptoKey[1]), /*secret=*/true);
    return std::move(list.entries);
}

// A trailing '*' compares only the prefix before it: "InfoFromServer[*" matches
// "InfoFromServer[x]", "*" alone matches every name, and a name shorter than the prefix fails.
bool NameMatches(const char* pattern, const std::string& name) {
    const std::string text = pattern;
    if (!text.empty() && text.back() == '*') {
        return name.compare(0, text.size() - 1, text, 0, text.size() - 1) == 0;
    }
    return name == text;
}

// The row that holds for `key`, and the destination it was matched for.
const RuleRow* FindRule(const std::string& key, uint32_t& destination) {
    // The key is split at its first backslash, so "FoldersEx\\Policies[3]\\Rules[0]" has the name
    // "Policies[3]\\Rules[0]"; a key with no backslash matches nothing.
    const size_t slash = key.find('\\');
    if (slash == std::string::npos) {
        return nullptr;
    }
    const std::string category = key.substr(0, slash);
    const std::string name = key.substr(slash + 1);
    // Rows are tried in table order and the first match wins. A row with destination bits is tried
    // against the category of each destination whose bit is set, and reports which destination
    // matched.
    for (const RuleRow& row : kRules) {
        if (row.destinations == 0) {
            if (category == row.category && NameMatches(row.name, name)) {
                destination = 0;
                return &row;
            }
            continue;
        }
        for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
            if ((row.destinations & (1u << d)) != 0 &&
                category == CrvClientSettings::GetDestinationCategory(row.category, d) &&
                NameMatches(row.name, name)) {
                destination = d;
                return &row;
            }
        }
    }
    return nullptr;
}

std::string ValueOfRow(const RuleRow& row, uint32_t destination, const std::string& key,
                       const std::string& before, const CrvStringTable& newBrand) {
    // The name is what follows the first backslash, as in FindRule.
    const std::string name = key.substr(key.find('\\') + 1);
    switch (row.expect) {
    case Expect::kNothing:
    case Expect::kOldValue:
        // A value that is not carried is still expected to read as it did before.
        return before;
    case Expect::kManual:
        return "0";
    case Expect::kThisVersion:
        return CrvGetLibraryVersion();
    case Expect::kBrandText:
        return newBrand.GetString(row.brandKey, "");
    case Expect::kBrandPort:
        // The brand's port, or kCrvDefaultServerPort when the brand has none, shown as an unsigned
        // number.
        return std::to_string(
            static_cast<uint32_t>(newBrand.GetInt(row.brandKey, kCrvDefaultServerPort)));
    case Expect::kNewDefault:
        // The port's default is a number; every other kNewDefault setting takes a text default.
        // Both are asked for with the matched destination.
        if (name == "ServerPort") {
            return std::to_string(static_cast<uint32_t>(
                CrvSettingDefaultInt(row.category, name.c_str(), static_cast<int>(destination))));
        }
        return CrvSettingDefaultText(row.category, name.c_str(), static_cast<int>(destination));
    case Expect::kOn:
        return "1";
    case Expect::kRunsPerDay: {
        constexpr long kMostRunsPerDay = 1440;
        // strtol gives 0 for text that is not a number, so it clamps to 1; "2000" clamps to 1440
        // and "24" stays "24".
        const long runs = std::strtol(before.c_str(), nullptr, 10);
        return std::to_string(std::clamp(runs, 1L, kMostRunsPerDay));
    }
    case Expect::kNewAutoInstall:
        // The mark makes the expected text compare equal to the listed AutoInstall item when the
        // new brand's default is in effect.
        return std::string(CrvSettingDefaultFlag(row.category, name.c_str()) ? "1" : "0") +
               kBrandDefaultMark;
    }
    // Only reached for a value outside the enum's cases.
    return before;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

// A value outside the enum falls through to "carried".
const char* CarryRuleName(CarryRule rule) {
    switch (rule) {
    case CarryRule::kCarried:
        return "carried";
    case CarryRule::kNewBrandDefault:
        return "new brand's default";
    case CarryRule::kManual:
        return "set to manual";
    case CarryRule::kNotCarried:
        return "not carried";
    case CarryRule::kAdjusted:
        return "adjusted";
    }
    return "carried";
}

// Each entry's text is moved out; category, name and isText are dropped.
std::vector<SettingText> SettingTexts(CrvClientSettings& settings) {
    std::vector<SettingText> texts;
    for (Entry& entry : ListEntries(settings)) {
        texts.push_back(std::move(entry.text));
    }
    return texts;
}

std::vector<LongValue> FindLongValues(CrvClientSettingsStorage& storage,
                                      CrvClientSettings& loaded) {
    std::vector<LongValue> found;
    for (const Entry& entry : ListEntries(loaded)) {
        // Only text values can be read raw under their own category and name.
        if (!entry.isText) {
            continue;
        }
        WbxByteStream raw;
        if (storage.LoadByteStream(entry.category, entry.name, raw) != kCrvSettingsDone) {
            continue; // absent: the default is what the old brand meant
        }
        std::string text;
        // A value that loads as a string fits; only one that loads raw but fails as a string
        // counts as too long.
        if (storage.LoadString(entry.category, entry.name, text, "") == kCrvSettingsDone) {
            continue;
        }
        LongValue value;
        value.key = entry.text.key;
        // A text's length, without the terminating NUL the registry keeps with it.
        const uint8_t* bytes = raw.GetData();
        uint64_t length = 0;
        // Counting stops at the first NUL or at the end of the data: the bytes 'a', 'b', 0 give a
        // length of 2.
        while (length < static_cast<uint64_t>(raw.GetSize()) && bytes[length] != 0) {
            ++length;
        }
        value.length = length;
        value.secret = entry.text.secret;
        // A secret's value is never carried into `used`.
        value.used = value.secret ? "" : entry.text.value;
        found.push_back(value);
    }
    // The reads that failed on purpose are no error of the storage.
    storage.ClearLastError();
    return found;
}

// Sets the brand's strings and opens its settings read-only. It returns false with a message when
// nothing is stored or loading fails, and the keys are closed on both paths after a successful
// open.
bool FindLongValues(const CrvStringTable& brand, const std::string& folder,
                    std::vector<LongValue>& found, std::string& error) {
    CrvSetBrandStrings(brand);
    CrvClientSettingsStorageRegistry storage;
    if (!storage.OpenReadOnly(folder, "Account", "ClientID", "", 0)) {
        error = "no settings are stored for the brand in " + folder;
        return false;
    }
    CrvClientSettings loaded;
    if (!loaded.Init(folder, &storage) || !loaded.LoadAll(/*createDefaultPolicy=*/true)) {
        error = "the settings of the brand in " + folder +
                " could not be read: " + loaded.GetLastError();
        storage.CloseKeys();
        return false;
    }
    found = FindLongValues(storage, loaded);
    storage.CloseKeys();
    return true;
}

std::vector<ExpectedSetting> ExpectedSettings(CrvClientSettings& oldSettings,
                                              const CrvStringTable& newBrand,
                                              const std::vector<LongValue>& longValues) {
    // The new brand's strings are set before any default is computed in ValueOfRow.
    CrvSetBrandStrings(newBrand);
    std::set<std::string> tooLong;
    for (const LongValue& value : longValues) {
        tooLong.insert(value.key);
    }
    std::vector<ExpectedSetting> expected;
    // Every listed value starts out expected unchanged, with no rule or reason, and a matching row
    // overrides that.
    for (SettingText& text : SettingTexts(oldSettings)) {
        ExpectedSetting setting;
        setting.key = text.key;
        setting.secret = text.secret;
        setting.before = text.value;
        setting.expected = text.value;
        uint32_t destination = 0;
        const RuleRow* row = FindRule(text.key, destination);
        // AutoInstall stored by the user is theirs to keep.
        if (row != nullptr && row->expect == Expect::kNewAutoInstall &&
            !EndsWith(text.value, kBrandDefaultMark)) {
            row = nullptr;
        }
        if (row != nullptr) {
            setting.rule = row->rule;
            setting.why = row->why;
            setting.expected = ValueOfRow(*row, destination, text.key, text.value, newBrand);
        } else if (tooLong.count(text.key) != 0) {
            setting.rule = CarryRule::kAdjusted;
            setting.why = kTooLong;
        }
        expected.push_back(std::move(setting));
    }
    // A value the storage kept shorter than kCrvLongTextBytes was not too long, so its reason
    // becomes kUnreadable.
    for (const LongValue& value : longValues) {
        if (value.length < kCrvLongTextBytes) {
            for (ExpectedSetting& setting : expected) {
                if (setting.key == value.key && setting.why == kTooLong) {
                    setting.why = kUnreadable;
                }
            }
        }
    }
    return expected;
}

// Only not-carried rows apply to a key; every other key, with or without a row, is carried and
// gets an empty reason.
CarryRule RuleForNewKey(const std::string& key, std::string& why) {
    uint32_t destination = 0;
    const RuleRow* row = FindRule(key, destination);
    if (row != nullptr && row->rule == CarryRule::kNotCarried) {
        why = row->why;
        return row->rule;
    }
    why.clear();
    return CarryRule::kCarried;
}
