/*
 * Checks a parsed JSON seed and writes its values into a client settings container, throwing
 * SeedError with a path such as "Destinations[1].Schedule.NumPerDay" at the first bad value. Each
 * JSON object is wrapped in a Fields tracker that records every name looked up, so that
 * RefuseUnknown can reject any member nobody asked for. ApplySeed handles the sections in a fixed
 * order: account, destinations, policies, objects, machine key and profiles, then the plain
 * categories through CategoryReader. Values are written into the settings as they are read, so a
 * throw can leave them partly changed. Values that SaveAll does not store are flagged in
 * SeedExtras instead.
 */
#include "seed_config.h"

#include <cstdint>
#include <limits>
#include <set>
#include <type_traits>

#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Client/Crv-Client-Settings-Fields.h"
#include "settings_tool.h"

using nlohmann::json;

namespace {

// A registry text value is read back in 4096 bytes with its NUL.
constexpr size_t kMaxTextBytes = CrvClientSettingsStorageRegistry::kMaxStringBytes - 1;
// A text inside a stored byte stream (the server information).
constexpr size_t kMaxStreamTextBytes = 64000;
// Each machine key part is limited in bytes, so its hex text may be up to twice as long, which is
// 131072 digits.
constexpr size_t kMaxMachineKeyBytes = 64 * 1024;
constexpr size_t kMaxPolicies = 256;
constexpr size_t kMaxRules = 1024;
constexpr size_t kMaxObjects = 4096;
constexpr size_t kMaxFilesPerObject = 4096;
// The upper bound for both a policy's Id and a folder's PolicyId; it fits in the uint32_t they are
// cast to.
constexpr int64_t kMaxPolicyId = 1000000;

// Every validation error leaves through this throw, so code after a failed check can rely on the
// condition holding, as ApplyObjects does when it uses `object` after its type branches.
[[noreturn]] void Fail(const std::string& field, const std::string& problem) {
    throw SeedError{field, problem};
}

// At the root the path is empty, so Member("", "Account") gives "Account" and Member("Account",
// "ClientID") gives "Account.ClientID".
std::string Member(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "." + name;
}

// For example, Item("Policies", 2) gives "Policies[2]".
std::string Item(const std::string& path, size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// The members of one JSON object, each looked up by name; what is never looked up is unknown.
class Fields {
public:
    // Keeps a reference to `value`, so the JSON must outlive this tracker. A value that is not an
    // object fails at once, under the object's own path.
    Fields(const json& value, std::string path) : m_value(value), m_path(std::move(path)) {
        if (!value.is_object()) {
            Fail(m_path, "must be an object");
        }
    }

    // Marks the name as known even when it is absent, so optional members that are left out never
    // count as unknown. Returns a pointer into the JSON, or null when the member is missing.
    const json* Get(const std::string& name) {
        m_known.insert(name);
        const auto it = m_value.find(name);
        return it == m_value.end() ? nullptr : &*it;
    }
    std::string Path(const std::string& name) const { return Member(m_path, name); }
    // Only meaningful after every Get for this object. It reports the first unasked member in
    // nlohmann::json's sorted key order.
    void RefuseUnknown() const {
        for (const auto& [name, unused] : m_value.items()) {
            if (m_known.count(name) == 0) {
                Fail(Path(name), "unknown field");
            }
        }
    }

private:
    const json& m_value;
    std::string m_path;
    std::set<std::string> m_known;
};

// The limit counts bytes of the UTF-8 text, not characters. With the default limit, a 4095-byte
// text passes and a 4096-byte one fails. A NUL is refused because the stored value ends at its
// NUL, so an embedded one would cut it short.
std::string Text(const json& value, const std::string& path, size_t maxBytes = kMaxTextBytes) {
    if (!value.is_string()) {
        Fail(path, "must be a text");
    }
    const std::string& text = value.get_ref<const std::string&>();
    if (text.find('\0') != std::string::npos) {
        Fail(path, "must not hold a NUL character");
    }
    if (text.size() > maxBytes) {
        Fail(path, "is " + std::to_string(text.size()) + " bytes long, more than the " +
                       std::to_string(maxBytes) + " the settings can hold");
    }
    return text;
}

// is_number_integer is true for both signed and unsigned JSON integers. A float such as 3.0 is
// refused here even if its value is whole.
int64_t Integer(const json& value, const std::string& path, int64_t minimum, int64_t maximum) {
    if (!value.is_number_integer()) {
        Fail(path, "must be a whole number");
    }
    // Numbers above the signed range arrive unsigned only; every range here is within it.
    const bool aboveSigned =
        value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX);
    const int64_t number = aboveSigned ? INT64_MAX : value.get<int64_t>();
    if (aboveSigned || number < minimum || number > maximum) {
        Fail(path, value.dump() + " is out of range " + std::to_string(minimum) + ".." +
                       std::to_string(maximum));
    }
    return number;
}

// Only JSON true and false are accepted; 0, 1 and "true" are refused.
bool Flag(const json& value, const std::string& path) {
    if (!value.is_boolean()) {
        Fail(path, "must be true or false");
    }
    return value.get<bool>();
}

CrvTime TimeOfDay(const json& value, const std::string& path) {
    CrvTime time;
    // The Text check runs first, so a non-string gets the "must be a text" message rather than the
    // time-format message.
    if (!ParseTime(Text(value, path), time)) {
        Fail(path, "must be a time of day \"HH:MM\" or \"HH:MM:SS\"");
    }
    return time;
}

CrvDateTime DateTime(const json& value, const std::string& path) {
    CrvDateTime dateTime;
    if (!ParseDateTime(Text(value, path), dateTime)) {
        Fail(path, "must be a date-time \"YYYY-MM-DD HH:MM:SS\" (UTC) or \"never\"");
    }
    return dateTime;
}

// Reads the plain categories' members into the container.
class CategoryReader {
public:
    // Calling root.Get for each category name marks it as known on the root. Only categories
    // present in the seed get a Fields entry, and each entry refers into the seed's JSON. The
    // `seed` parameter itself is not read.
    CategoryReader(Fields& root, const json& seed) {
        for (const char* category : {"Vss", "AppSpecific", "Sync", "Updater", "Notify", "Email",
                                     "BHours", "Bandwidth", "Advanced", "Win32"}) {
            if (const json* value = root.Get(category)) {
                // The category name becomes the path, so its members report as, for example,
                // "Sync.<member>".
                m_categories.emplace(category, Fields(*value, category));
            }
        }
        (void)seed;
    }

    // The returned pointer stays valid while the reader lives, because std::map nodes do not move.
    Fields* Find(const char* category) {
        const auto it = m_categories.find(category);
        return it == m_categories.end() ? nullptr : &it->second;
    }

    // This is the visitor handed to CrvVisitPlainCategories. A member missing from the seed, or a
    // category that is absent, keeps the container's current value. The secret tag is accepted but
    // not used.
    template <class T>
    void operator()(const char* category, const char* name, T& member, CrvSettingSecret) {
        Fields* fields = Find(category);
        const json* value = fields ? fields->Get(name) : nullptr;
        if (!value) {
            return;
        }
        const std::string path = fields->Path(name);
        if constexpr (std::is_same_v<T, bool>) {
            member = Flag(*value, path);
        } else if constexpr (std::is_same_v<T, int32_t>) {
            // The range the settings accept on loading; values without one take any count.
            const CrvBrandSettingDefault* entry = CrvFindBrandSettingDefault(category, name);
            // The brand defaults' range applies when one exists. Otherwise the range is
            // 0..INT32_MAX, so a negative count such as -1 is refused.
            const bool ranged = entry && entry->hasRange;
            member = static_cast<int32_t>(
                Integer(*value, path, ranged ? entry->minimum : 0,
                        ranged ? entry->maximum : std::numeric_limits<int32_t>::max()));
        } else if constexpr (std::is_same_v<T, std::string>) {
            member = Text(*value, path);
        } else if constexpr (std::is_same_v<T, CrvTime>) {
            member = TimeOfDay(*value, path);
        } else {
            // Any other member type stops the build here instead of being skipped silently.
            static_assert(std::is_same_v<T, CrvDateTime>);
            member = DateTime(*value, path);
        }
    }

    // The visit is what marks category members as known. So this must run after
    // CrvVisitPlainCategories and after any extra Get, such as Updater.AutoInstall.
    void RefuseUnknown() const {
        for (const auto& [name, fields] : m_categories) {
            fields.RefuseUnknown();
        }
    }

private:
    std::map<std::string, Fields> m_categories;
};

// ClientID may be left out but not given as empty. The other texts may be empty.
void ApplyAccount(const json& value, CrvClientSettings& s, SeedExtras& extras) {
    Fields account(value, "Account");
    if (const json* v = account.Get("ClientID")) {
        s.m_clientId = Text(*v, account.Path("ClientID"));
        if (s.m_clientId.empty()) {
            Fail(account.Path("ClientID"), "must not be empty");
        }
    }
    if (const json* v = account.Get("ProductVersion")) {
        extras.productVersion = Text(*v, account.Path("ProductVersion"));
    }
    if (const json* v = account.Get("Username")) {
        s.m_accountUserName = Text(*v, account.Path("Username"));
    }
    if (const json* v = account.Get("LocalDiskStoragePath")) {
        s.m_localDiskStoragePath = Text(*v, account.Path("LocalDiskStoragePath"));
    }
    if (const json* v = account.Get("Password")) {
        s.m_accountPassword = Text(*v, account.Path("Password"));
    }
    if (const json* v = account.Get("PassPhraseKey")) {
        const std::string text = Text(*v, account.Path("PassPhraseKey"));
        Crv2x256BitKey key;
        // The length is checked before FromString. An empty text skips both checks and stores a
        // default-constructed key.
        if (!text.empty() && (text.size() != static_cast<size_t>(Crv2x256BitKey::kTextLength) ||
                              !key.FromString(text))) {
            Fail(account.Path("PassPhraseKey"),
                 "must be the key's text form, \"hex::\" and 16 groups of 8 hex digits each "
                 "followed by \"::\" (or \"\" for none)");
        }
        s.m_passPhraseKey = key;
    }
    account.RefuseUnknown();
}

// The two lambdas share `fields`, so every name they read is marked as known for RefuseUnknown.
void ApplyBackupState(const json& value, const std::string& path, CrvClientBackupState& state) {
    Fields fields(value, path);
    const auto date = [&](const char* name, CrvDateTime& member) {
        if (const json* v = fields.Get(name)) {
            member = DateTime(*v, fields.Path(name));
        }
    };
    const auto count = [&](const char* name, uint32_t& member) {
        if (const json* v = fields.Get(name)) {
            member = static_cast<uint32_t>(
                Integer(*v, fields.Path(name), 0, std::numeric_limits<uint32_t>::max()));
        }
    };
    date("BackupStateFullBackupDT", state.fullBackup);
    date("BackupStateLastStarted", state.lastStarted);
    date("BackupStateLastEnded", state.lastEnded);
    count("BackupStateLastEndedUploads", state.lastEndedUploads);
    count("BackupStateLastEndedOK", state.lastEndedOK);
    count("BackupStateLastEndedWarnings", state.lastEndedWarnings);
    count("BackupStateLastEndedErrors", state.lastEndedErrors);
    date("BackupStateLastSavedProfile", state.lastSavedProfile);
    fields.RefuseUnknown();
}

void ApplySchedule(const json& value, const std::string& path, CrvClientSettingsSchedule& s) {
    Fields fields(value, path);
    if (const json* v = fields.Get("Frequency")) {
        // Frequency is limited to 0..2, and NumPerDay below to 1..1440.
        s.frequency = static_cast<uint32_t>(Integer(*v, fields.Path("Frequency"), 0, 2));
    }
    if (const json* v = fields.Get("Time")) {
        s.time = TimeOfDay(*v, fields.Path("Time"));
    }
    if (const json* v = fields.Get("NumPerDay")) {
        s.runsPerDay = static_cast<int32_t>(Integer(*v, fields.Path("NumPerDay"), 1, 1440));
    }
    // The whole set of seven day flags is replaced: listed days become 1 and all others 0. A
    // repeated name is harmless, so ["Mon", "Mon"] sets only Monday. An empty list clears every
    // day.
    if (const json* v = fields.Get("DayList")) {
        const std::string listPath = fields.Path("DayList");
        if (!v->is_array() || v->size() > 7) {
            Fail(listPath, "must be a list of up to 7 day names (\"Sun\" .. \"Sat\")");
        }
        uint8_t days[7] = {};
        for (size_t i = 0; i < v->size(); ++i) {
            int index = 0;
            if (!ParseDayName(Text((*v)[i], Item(listPath, i)), index)) {
                Fail(Item(listPath, i), "must be a day name \"Sun\" .. \"Sat\"");
            }
            // ParseDayName supplies the day's index into `days`.
            days[index] = 1;
        }
        // The schedule is written only after every name has passed.
        std::copy(std::begin(days), std::end(days), s.days);
    }
    if (const json* v = fields.Get("WakeComputer")) {
        s.wakeComputer = Flag(*v, fields.Path("WakeComputer"));
    }
    if (const json* v = fields.Get("OnlyIfLoggedOn")) {
        s.onlyIfLoggedOn = Flag(*v, fields.Path("OnlyIfLoggedOn"));
    }
    if (const json* v = fields.Get("ViaNTService")) {
        s.viaSupervisorService = Flag(*v, fields.Path("ViaNTService"));
    }
    fields.RefuseUnknown();
}

// Destinations are matched by position: index 0 is the remote server, 1 the local server and 2 the
// local disk. A shorter list leaves the later destinations untouched.
void ApplyDestinations(const json& value, CrvClientSettings& s, SeedExtras& extras) {
    const std::string path = "Destinations";
    if (!value.is_array() || value.size() > kCrvDestinationCount) {
        Fail(path, "must be a list of up to 3 destinations (remote server, local server, local "
                   "disk)");
    }
    for (uint32_t d = 0; d < value.size(); ++d) {
        Fields fields(value[d], Item(path, d));
        // Index 2, the local disk, takes no ServerHostname or ServerPort.
        const bool hasServer = d != 2;
        if (const json* v = fields.Get("ServerHostname")) {
            if (!hasServer) {
                Fail(fields.Path("ServerHostname"), "the local disk destination has no server");
            }
            s.m_serverHostname[d] = Text(*v, fields.Path("ServerHostname"));
        }
        if (const json* v = fields.Get("ServerPort")) {
            if (!hasServer) {
                Fail(fields.Path("ServerPort"), "the local disk destination has no server");
            }
            s.m_serverPort[d] =
                static_cast<uint32_t>(Integer(*v, fields.Path("ServerPort"), 1, 65535));
        }
        if (const json* v = fields.Get("EncryptData")) {
            s.m_encryptData[d] = Flag(*v, fields.Path("EncryptData"));
            // For the remote server, false is refused, so a seed can only confirm encryption
            // there.
            if (d == 0 && !s.m_encryptData[d]) {
                Fail(fields.Path("EncryptData"), "the remote server destination always encrypts");
            }
        }
        if (const json* v = fields.Get("InfoFromServer")) {
            const std::string infoPath = fields.Path("InfoFromServer");
            // The whole info map of this destination is replaced. Because the map is kept in a
            // byte stream, its texts use the stream limit rather than the registry limit.
            if (!v->is_object() || v->size() > static_cast<size_t>(kCrvInfoFromServerMaxEntries)) {
                Fail(infoPath, "must be an object of at most " +
                                   std::to_string(kCrvInfoFromServerMaxEntries) + " texts");
            }
            CrvStringMap map;
            for (const auto& [name, text] : v->items()) {
                // Wrapping the key in json lets Text check it too. A bad key is reported under the
                // object's path, not under the key's.
                map[Text(json(name), infoPath, kMaxStreamTextBytes)] =
                    Text(text, Member(infoPath, name), kMaxStreamTextBytes);
            }
            s.m_infoFromServer[d] = std::move(map);
            // This tells the caller that this destination's info must be stored separately.
            extras.infoFromServer[d] = true;
        }
        if (const json* v = fields.Get("BackupState")) {
            ApplyBackupState(*v, fields.Path("BackupState"), s.m_backupState[d]);
        }
        if (const json* v = fields.Get("Schedule")) {
            ApplySchedule(*v, fields.Path("Schedule"), s.m_schedule[d]);
        }
        fields.RefuseUnknown();
    }
}

// The rule is always a regex rule. Members left out keep the rule's constructed defaults. A
// missing Pattern still reaches SetPattern as "", so whether an empty pattern is allowed is
// SetPattern's decision.
std::unique_ptr<CrvClientBackupPolicyRule> MakeRule(const json& value, const std::string& path) {
    Fields fields(value, path);
    auto rule = std::make_unique<CrvClientBackupPolicyRuleRegEx>();
    if (const json* v = fields.Get("Include")) {
        rule->include = Flag(*v, fields.Path("Include"));
    }
    if (const json* v = fields.Get("Description")) {
        rule->description = Text(*v, fields.Path("Description"));
    }
    if (const json* v = fields.Get("AppliesTo")) {
        const std::string appliesTo = Text(*v, fields.Path("AppliesTo"));
        if (appliesTo == "all") {
            rule->appliesTo = CrvClientBackupPolicyRuleRegEx::kFilesAndFolders;
        } else if (appliesTo == "files") {
            rule->appliesTo = CrvClientBackupPolicyRuleRegEx::kFilesOnly;
        } else if (appliesTo == "folders") {
            rule->appliesTo = CrvClientBackupPolicyRuleRegEx::kFoldersOnly;
        } else {
            Fail(fields.Path("AppliesTo"), "must be \"all\", \"files\" or \"folders\"");
        }
    }
    if (const json* v = fields.Get("NoOverride")) {
        rule->noOverride = Flag(*v, fields.Path("NoOverride"));
    }
    std::string pattern;
    if (const json* v = fields.Get("Pattern")) {
        pattern = Text(*v, fields.Path("Pattern"));
    }
    const CrvRetCode rc = rule->SetPattern(/*matchAltPath=*/false, pattern);
    if (rc.IsFailure()) {
        Fail(fields.Path("Pattern"), "is no pattern the rules accept: " + rc.ToString());
    }
    fields.RefuseUnknown();
    return rule;
}

// Id is required and may appear only once in the seed. A policy already in the settings with the
// same id, such as the default policy 0, is deleted and replaced. Policies not listed in the seed
// remain.
void ApplyPolicies(const json& value, CrvClientSettings& s) {
    const std::string path = "Policies";
    if (!value.is_array() || value.size() > kMaxPolicies) {
        Fail(path, "must be a list of at most " + std::to_string(kMaxPolicies) + " policies");
    }
    std::set<uint32_t> seen;
    for (size_t i = 0; i < value.size(); ++i) {
        Fields fields(value[i], Item(path, i));
        const json* id = fields.Get("Id");
        if (!id) {
            Fail(fields.Path("Id"), "is missing");
        }
        const auto policyId =
            static_cast<uint32_t>(Integer(*id, fields.Path("Id"), 0, kMaxPolicyId));
        if (!seen.insert(policyId).second) {
            Fail(fields.Path("Id"), "policy " + std::to_string(policyId) + " is listed twice");
        }
        std::string name;
        if (const json* v = fields.Get("Name")) {
            name = Text(*v, fields.Path("Name"));
        }
        auto policy = std::make_unique<CrvClientBackupPolicy>(policyId, name);
        if (const json* rules = fields.Get("Rules")) {
            const std::string rulesPath = fields.Path("Rules");
            if (!rules->is_array() || rules->size() > kMaxRules) {
                Fail(rulesPath,
                     "must be a list of at most " + std::to_string(kMaxRules) + " rules");
            }
            for (size_t r = 0; r < rules->size(); ++r) {
                // Rules are added in list order. A rule that AddRule refuses is reported under its
                // list position.
                const CrvRetCode rc = policy->AddRule(MakeRule((*rules)[r], Item(rulesPath, r)));
                if (rc.IsFailure()) {
                    Fail(Item(rulesPath, r), rc.ToString());
                }
            }
        }
        // Unknown members are refused before the settings' policies are touched for this entry.
        fields.RefuseUnknown();
        if (s.m_policies.GetPolicy(policyId)) {
            s.m_policies.DeletePolicy(policyId);
        }
        const CrvRetCode rc = s.m_policies.AddPolicy(std::move(policy));
        if (rc.IsFailure()) {
            Fail(Item(path, i), rc.ToString());
        }
    }
    const CrvRetCode rc = s.m_policies.InitState();
    if (rc.IsFailure()) {
        Fail(path, rc.ToString());
    }
    // Replaced policies leave the folders pointing at nothing until they resolve again.
    s.m_objects.InitState();
}

// Unlike policies, the object list is cleared first, so the seed's list replaces every existing
// object.
void ApplyObjects(const json& value, CrvClientSettings& s) {
    const std::string path = "Objects";
    if (!value.is_array() || value.size() > kMaxObjects) {
        Fail(path, "must be a list of at most " + std::to_string(kMaxObjects) + " objects");
    }
    s.m_objects.Clear();
    for (size_t i = 0; i < value.size(); ++i) {
        const std::string itemPath = Item(path, i);
        Fields fields(value[i], itemPath);
        const json* type = fields.Get("Type");
        const json* name = fields.Get("Name");
        const json* where = fields.Get("Path");
        if (!type || !name || !where) {
            Fail(itemPath, "needs Type, Name and Path");
        }
        const std::string typeText = Text(*type, fields.Path("Type"));
        const std::string nameText = Text(*name, fields.Path("Name"));
        const std::string pathText = Text(*where, fields.Path("Path"));
        if (nameText.empty() || pathText.empty()) {
            Fail(itemPath, "Name and Path must not be empty");
        }
        std::unique_ptr<CrvClientBackupObject> object;
        // Each type reads only its own members. So a PolicyId on a "files" object, or Files on a
        // "folder", is never looked up and fails as unknown.
        if (typeText == "folder") {
            auto folder = std::make_unique<CrvClientBackupObjectDirectory>(&s);
            folder->SetName(nameText);
            folder->SetPath(pathText);
            // A folder without a PolicyId uses policy 0. That policy, like any id given, must
            // already be in the settings. Policies are applied before objects, so a folder can
            // name a policy the same seed adds.
            uint32_t policyId = 0;
            if (const json* v = fields.Get("PolicyId")) {
                policyId =
                    static_cast<uint32_t>(Integer(*v, fields.Path("PolicyId"), 0, kMaxPolicyId));
            }
            if (!s.m_policies.GetPolicy(policyId)) {
                Fail(fields.Path("PolicyId"), "names no policy (" + std::to_string(policyId) + ")");
            }
            folder->SetPolicyId(policyId);
            object = std::move(folder);
        } else if (typeText == "files") {
            auto files = std::make_unique<CrvClientBackupObjectFilesInDir>(&s);
            files->SetName(nameText);
            files->SetPath(pathText);
            const json* list = fields.Get("Files");
            const std::string listPath = fields.Path("Files");
            if (!list || !list->is_array() || list->empty() || list->size() > kMaxFilesPerObject) {
                Fail(listPath, "must be a list of 1 to " + std::to_string(kMaxFilesPerObject) +
                                   " file names");
            }
            for (size_t f = 0; f < list->size(); ++f) {
                files->AddFile(Text((*list)[f], Item(listPath, f)));
            }
            object = std::move(files);
        } else {
            Fail(fields.Path("Type"), "must be \"folder\" or \"files\"");
        }
        fields.RefuseUnknown();
        // Ids follow list order starting at 1, so the third object gets id 3.
        object->SetId(static_cast<uint32_t>(i + 1));
        const CrvRetCode rc = s.m_objects.AddObject(std::move(object));
        if (rc.IsFailure()) {
            Fail(fields.Path("Name"), rc.ToString());
        }
    }
    const CrvRetCode rc = s.m_objects.InitState();
    if (rc.IsFailure()) {
        Fail(path, rc.ToString());
    }
}

// Index 0 holds PECM and index 1 holds PECU. A part left out is kept as it is. A given part is
// cleared and rewritten, and "" leaves it empty.
void ApplyMachineCryptoKey(const json& value, CrvClientSettings& s) {
    Fields fields(value, "MachineCryptoKey");
    const char* names[2] = {"PECM", "PECU"};
    for (int part = 0; part < 2; ++part) {
        const json* v = fields.Get(names[part]);
        if (!v) {
            continue;
        }
        const std::string path = fields.Path(names[part]);
        std::vector<uint8_t> bytes;
        if (!FromHex(Text(*v, path, 2 * kMaxMachineKeyBytes), bytes)) {
            Fail(path, "must be hex digits, two for each byte");
        }
        WbxByteStream& stream = s.m_machineCryptoKey[part];
        stream.Clear();
        if (!bytes.empty() && !stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()))) {
            Fail(path, "out of memory");
        }
    }
    fields.RefuseUnknown();
}

CrvProfileMap ReadProfiles(const json& value) {
    const std::string path = "Profiles";
    if (!value.is_object()) {
        Fail(path, "must be an object of profile id (decimal) to name");
    }
    CrvProfileMap profiles;
    // Keys must be plain decimal. "12" gives 12, while "12a" stops with used 2 and fails, "+5" and
    // "-0" fail on their sign, and an id beyond the int32_t range fails. A value too large for
    // long makes stol throw, which sets used to 0 and so fails as well. Leading zeros pass, so
    // "007" and "7" both map to 7; the later key in sorted order, "7", wins.
    for (const auto& [id, name] : value.items()) {
        const std::string itemPath = Member(path, id);
        size_t used = 0;
        long number = -1;
        try {
            number = std::stol(id, &used, 10);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != id.size() || id.empty() || id[0] == '+' || id[0] == '-' || number < 0 ||
            number > std::numeric_limits<int32_t>::max()) {
            Fail(itemPath, "a profile id must be a decimal number from 0");
        }
        profiles[static_cast<int32_t>(number)] = Text(name, itemPath);
    }
    // The formatted list plus one more byte must fit in kCrvProfileListMaxBytes.
    if (CrvFormatProfileList(profiles).size() + 1 > kCrvProfileListMaxBytes) {
        Fail(path, "the list would not fit the " + std::to_string(kCrvProfileListMaxBytes) +
                       " bytes a reader takes");
    }
    return profiles;
}

} // namespace

// The callback throws SeedError, which is not a json::exception, so it passes through the catch
// below unchanged with its own message. Returning true keeps every parsed value.
json ParseSeed(const std::string& text) {
    // A deep nest is refused as it is read, before it can cost stack or memory.
    const json::parser_callback_t limitDepth = [](int depth, json::parse_event_t, json&) {
        if (depth > kMaxSeedDepth) {
            throw SeedError{"", "nested more than " + std::to_string(kMaxSeedDepth) + " levels"};
        }
        return true;
    };
    try {
        return json::parse(text, limitDepth);
    } catch (const json::exception& error) {
        // The library's own wording names the byte where reading stopped.
        throw SeedError{"", std::string("not valid JSON: ") + error.what()};
    }
}

// extras is reset first so that flags from an earlier call do not carry over. The root path is
// empty, so top-level members report by their bare names. Comment is only checked for type and
// size and then dropped.
void ApplySeed(const json& seed, CrvClientSettings& settings, SeedExtras& extras) {
    extras = SeedExtras{};
    Fields root(seed, "");
    if (const json* v = root.Get("Comment")) {
        (void)Text(*v, "Comment", kMaxStreamTextBytes);
    }
    if (const json* v = root.Get("Account")) {
        ApplyAccount(*v, settings, extras);
    }
    if (const json* v = root.Get("Destinations")) {
        ApplyDestinations(*v, settings, extras);
    }
    if (const json* v = root.Get("Policies")) {
        ApplyPolicies(*v, settings);
    }
    if (const json* v = root.Get("Objects")) {
        ApplyObjects(*v, settings);
    }
    if (const json* v = root.Get("MachineCryptoKey")) {
        ApplyMachineCryptoKey(*v, settings);
        extras.machineCryptoKey = true;
    }
    if (const json* v = root.Get("Profiles")) {
        extras.profiles = ReadProfiles(*v);
    }
    // The reader marks each category present as known on the root, so root.RefuseUnknown below
    // does not trip on those names.
    CategoryReader categories(root, seed);
    CrvVisitPlainCategories(settings, categories);
    // AutoInstall is read after the visit. Clearing autoInstallIsDefault records that the value
    // was set explicitly.
    if (Fields* updater = categories.Find("Updater")) {
        if (const json* v = updater->Get("AutoInstall")) {
            settings.m_updater.autoInstall = Flag(*v, updater->Path("AutoInstall"));
            settings.m_updater.autoInstallIsDefault = false;
        }
    }
    // This is true whenever a Win32 object is present, even an empty one.
    extras.win32 = categories.Find("Win32") != nullptr;
    categories.RefuseUnknown();
    root.RefuseUnknown();
}
