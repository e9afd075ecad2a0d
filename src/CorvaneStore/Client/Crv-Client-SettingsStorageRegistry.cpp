/*
 * Keeps the client's settings in the registry under Software, then the brand's company and subkey
 * names, then an optional profile key, then a Settings key whose child keys are categories holding
 * typed values. Open picks a hive from where a probe value already exists, the given mode and a
 * brand default. SetKeyToUseFrom then opens the key chain and keeps the brand, profile and
 * Settings handles for later calls. Each load or save opens its category under the held Settings
 * handle and closes it before returning, so a successful Open must come first. OpenReadOnly makes
 * every key lookup open-only and refuses every write. Failures append text to m_lastError,
 * access-control and profile-list calls also return a CrvRetCode, and the profile list is kept as
 * text on the brand key.
 */
#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "platform/WbxByteStream.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxProcess.h"
#include "platform/WbxSystemErrors.h"

#include "machine/sddl.h"
#include "machine/system.h"
#include "machine/winerror.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

using machine::HKEY;

namespace {

// Lines the settings unit's return codes have always shown; support reads them.
constexpr int kLineAclNotOpen = 1352;
constexpr int kLineAclNoPermission = 1366;
constexpr int kLineAclPreWindows2000 = 1393;
constexpr int kLineAclConvert = 1440;
constexpr int kLineAclApply = 1446;
constexpr int kLineLoadProfilesNotOpen = 1455;
constexpr int kLineLoadProfilesRead = 1462;
constexpr int kLineSaveProfilesNotOpen = 1509;
constexpr int kLineSaveProfilesTooLong = 1510;
constexpr int kLineSaveProfilesWrite = 1512;

// The profile list and the installed path are values on the brand key, while Settings is a child
// of the profile key, which is the brand key itself when the profile key name is empty.
constexpr const char* kProfileListValue = "ProfileList";
constexpr const char* kInstalledPathValue = "InstalledPath";
constexpr const char* kSettingsKeyName = "Settings";
// Trim strips these four characters at both ends of single names and ids and of whole lists.
constexpr const char* kProfileListBlanks = " \t\r\n";

// Protected against Guests and anonymous logons, full access to the system, Administrators and
// Domain Admins; a machine outside a domain cannot name Domain Admins.
constexpr const char* kSecureAcl = "D:PARAI(D;OICI;GRGWGX;;;BG)(D;OICI;GRGWGX;;;AN)(A;OICI;FA;;;SY)"
                                   "(A;OICI;FA;;;BA)(A;OICI;FA;;;DA)";
constexpr const char* kSecureAclWithoutDomain =
    "D:PARAI(D;OICI;GRGWGX;;;BG)(D;OICI;GRGWGX;;;AN)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// These are the well-known SIDs for Local System, Creator Owner and the Administrators group; only
// the pre-Windows 2000 path uses them.
constexpr const char* kLocalSystemSid = "S-1-5-18";
constexpr const char* kCreatorOwnerSid = "S-1-3-0";
constexpr const char* kAdministratorsSid = "S-1-5-32-544";

// Both codes mean the key or value is not there. Callers treat that as a reason to use a default
// rather than as an error, and keep it out of m_lastError.
bool IsAbsent(uint32_t error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

CrvRetCode SettingsFailure(int line, uint32_t code, uint32_t systemError,
                           const std::string& message) {
    return CrvRetCode(line, kCrvClientSettingsSource, code, systemError, message);
}

// Returns an empty string when the text holds only blanks. Otherwise, for example, "  a b \n"
// gives "a b", with inner blanks kept.
std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(kProfileListBlanks);
    if (first == std::string::npos) {
        return std::string();
    }
    size_t last = text.find_last_not_of(kProfileListBlanks);
    return text.substr(first, last - first + 1);
}

// The text of a REG_SZ buffer: its bytes up to the first NUL.
std::string TextUpToNul(const uint8_t* data, uint32_t size) {
    // Without a NUL the whole buffer counts. For example, bytes 'a','b',0,'c' with size 4 give
    // "ab", dropping the terminator and anything after it.
    const void* nul = std::memchr(data, 0, size);
    size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    return std::string(reinterpret_cast<const char*>(data), length);
}

// The size counts the terminating NUL, which is where TextUpToNul stops when the value is read
// back.
uint32_t SetStringValue(HKEY key, const char* name, const std::string& text) {
    return machine::RegSetValueExUtf8(key, name, REG_SZ,
                                      reinterpret_cast<const uint8_t*>(text.c_str()),
                                      static_cast<uint32_t>(text.size() + 1));
}

void CloseKey(HKEY key) {
    // Null handles are skipped, so an owner can close a key whose open failed without checking it
    // first.
    if (key) {
        machine::RegCloseKey(key);
    }
}

// What resolves the machine- and domain-relative trustees of descriptor text.
uint32_t CurrentSddlContext(machine::SddlContext* context) {
    // On failure the registry's error code is returned and *context is left as it was; callers
    // chain their later steps on a zero result.
    uint32_t rc = 0;
    machine::Registry* registry = machine::CurrentRegistry(&rc);
    if (!registry) {
        return rc;
    }
    *context = registry->Identity().sddl;
    return 0;
}

// Text to descriptor; a system without the conversion yields no descriptor at all.
uint32_t ConvertTextToDescriptor(const std::string& text, const machine::SddlContext& context,
                                 std::optional<machine::SecurityDescriptor>* descriptor) {
    // The optional is reset first, so a caller never sees a descriptor left from an earlier
    // conversion. A zero result with an empty optional means the system lacks the conversion,
    // which SetUseSecureACL turns into ERROR_INVALID_PARAMETER.
    descriptor->reset();
    if (!machine::IsFunctionAvailable("ConvertStringSecurityDescriptorToSecurityDescriptorW")) {
        return 0;
    }
    machine::SecurityDescriptor converted;
    if (uint32_t rc = machine::SddlToDescriptor(text, context, &converted)) {
        return rc;
    }
    *descriptor = std::move(converted);
    return 0;
}

// Grants `mask` to `sid` in the explicit part of `acl`, as a merge of access entries does.
void GrantAccess(machine::Acl& acl, const char* sid, uint32_t mask, uint8_t flags) {
    // Only an allow entry with the same SID and the same inheritance flags is widened; for
    // example, an entry with mask 0x1 that is granted 0x2 ends as 0x3. When no entry matches, a
    // new one is appended at the end.
    for (machine::Ace& ace : acl.aces) {
        if (ace.type == machine::AceType::kAllow && ace.sid == sid && ace.flags == flags) {
            ace.mask |= mask;
            return;
        }
    }
    acl.aces.push_back(machine::Ace{machine::AceType::kAllow, flags, mask, sid});
}

} // namespace

// ---- Profile list text ----

std::string CrvFormatProfileList(const CrvProfileMap& profiles) {
    // For example, {0: "Default", 3: " A||B| "} gives "0=Default||3=A--B-||". Every entry ends in
    // the separator, and the ids come in map order.
    std::string text;
    for (const auto& [id, name] : profiles) {
        // The reader trims names and cuts at the first "||"; a name must give it neither.
        std::string stored = Trim(name);
        // Scanning resumes past each replacement, so "a|||b" becomes "a--|b"; the single '|' left
        // over cannot start a new "||".
        for (size_t at = stored.find("||"); at != std::string::npos;
             at = stored.find("||", at + 2)) {
            stored.replace(at, 2, "--");
        }
        // A trailing '|' would run into the "||" separator as "|||", and the reader, which cuts at
        // the first "||", would lose that last character of the name.
        if (!stored.empty() && stored.back() == '|') {
            stored.back() = '-';
        }
        text += std::to_string(id);
        text += '=';
        text += stored;
        text += "||";
    }
    return text;
}

void CrvParseProfileList(const std::string& stored, CrvProfileMap& profiles) {
    // The map is rebuilt from nothing, and an id repeated in the text keeps the last name given
    // for it.
    profiles.clear();
    const std::string text = Trim(stored);
    size_t start = 0;
    while (start < text.size()) {
        // For example, "0=Default||3=A--B-||" yields the pieces "0=Default" and "3=A--B-". Then
        // start reaches the end and the loop stops without producing an empty last piece.
        size_t end = text.find("||", start);
        std::string piece =
            Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 2;
        size_t equals = piece.find('=');
        // Empty pieces and pieces without '=' are skipped rather than treated as errors.
        if (piece.empty() || equals == std::string::npos) {
            continue;
        }
        const std::string left = Trim(piece.substr(0, equals));
        int id = 0;
        // sscanf reads only the leading number, so "12x" gives id 12, while a left side with no
        // number at all drops the piece.
        if (std::sscanf(left.c_str(), "%d", &id) != 1) {
            continue;
        }
        profiles[id] = Trim(piece.substr(equals + 1));
    }
    // The default profile 0 is added only when the result is empty; a list that names other ids
    // but not 0 stays without it.
    if (profiles.empty()) {
        profiles[0] = kCrvDefaultProfileName;
    }
}

// ---- Keys ----

CrvClientSettingsStorageRegistry::~CrvClientSettingsStorageRegistry() {
    CloseHandles();
}

void CrvClientSettingsStorageRegistry::Report(const char* prefix, uint32_t error) {
    // The code is printed as a signed int, so codes with the top bit set show as negative numbers.
    // Each report ends in "; ", so reports pile up in m_lastError until CloseKeys clears it.
    char number[16];
    std::snprintf(number, sizeof number, "%d", static_cast<int>(error));
    m_lastError += prefix;
    m_lastError += number;
    m_lastError += ": ";
    m_lastError += WbxGetSystemErrorText(error);
    m_lastError += "; ";
}

HKEY CrvClientSettingsStorageRegistry::GetRegKey(HKEY parent, const std::string& subKey,
                                                 uint32_t extraAccess) {
    HKEY key = nullptr;
    // In read-only mode the key is only opened with KEY_READ and extraAccess is ignored, so
    // nothing is created in the registry.
    if (m_readOnly) {
        // A key that is not there is simply absent to a reader.
        const uint32_t rc = machine::RegOpenKeyEx(parent, subKey, KEY_READ, &key);
        if (rc != 0 && !IsAbsent(rc)) {
            Report("Reg::GetRegKey failed: RegOpenKeyEx failed: ", rc);
        }
        return rc == 0 ? key : nullptr;
    }
    // In writable mode a missing key is created, with the class's read-write rights plus
    // extraAccess. Callers that ask for KEY_ALL_ACCESS retry without it when this fails.
    uint32_t rc = machine::RegCreateKeyEx(parent, subKey, kReadWriteAccess | extraAccess, &key);
    if (rc != 0) {
        Report("Reg::GetRegKey failed: RegCreateKeyEx failed: ", rc);
        return nullptr;
    }
    return key;
}

void CrvClientSettingsStorageRegistry::CloseHandles() {
    CloseKey(m_settingsKey);
    CloseKey(m_settingsKeyFullAccess);
    CloseKey(m_profileKey);
    // The profile key can be the very handle of the brand key when no profile name is set, so that
    // handle is closed only once.
    if (m_brandKey != m_profileKey) {
        CloseKey(m_brandKey);
    }
    // Setting every member to null lets CloseHandles run again later, for example from the
    // destructor after CloseKeys, without touching released handles.
    m_settingsKey = nullptr;
    m_settingsKeyFullAccess = nullptr;
    m_profileKey = nullptr;
    m_brandKey = nullptr;
}

// Unlike CloseHandles, this also forgets the collected error text and leaves read-only mode, so a
// following Open starts writable.
void CrvClientSettingsStorageRegistry::CloseKeys() {
    CloseHandles();
    m_lastError.clear();
    m_readOnly = false;
}

// Returns true, and records an access-denied entry under problem, only in read-only mode; write
// paths check it before opening anything.
bool CrvClientSettingsStorageRegistry::RefuseWrite(const char* problem) {
    if (m_readOnly) {
        Report(problem, ERROR_ACCESS_DENIED);
    }
    return m_readOnly;
}

bool CrvClientSettingsStorageRegistry::SetKeyToUseFrom(HKEY hive, bool writeInstalledPath) {
    // A null hive means HKEY_CURRENT_USER, as it does in SettingExists and Open. The new chain
    // replaces the held handles only when its Settings key opens.
    const HKEY root = hive ? hive : machine::HKEY_CURRENT_USER;
    const CrvStringTable& brand = CrvGetBrandStrings();
    // Software and the company key are only steps on the way down; both are closed further on,
    // whatever the outcome.
    HKEY software = GetRegKey(root, "Software");
    HKEY company =
        software ? GetRegKey(software, brand.GetString(kCrvBrandCompanyName, "")) : nullptr;
    HKEY brandKey = nullptr;
    HKEY profileKey = nullptr;
    HKEY settingsKey = nullptr;
    HKEY settingsKeyFull = nullptr;
    if (company) {
        const std::string subKey = brand.GetString(kCrvBrandRegSubkey, "");
        // Full access is tried first, and plain read-write access is taken when it is refused, so
        // a user without full rights can still open the key. In read-only mode both calls become
        // the same KEY_READ open.
        brandKey = GetRegKey(company, subKey, KEY_ALL_ACCESS);
        if (!brandKey) {
            brandKey = GetRegKey(company, subKey);
        }
    }
    if (brandKey) {
        if (writeInstalledPath && !m_installedPath.empty() && !m_readOnly) {
            // A path that cannot be written does not keep the settings from opening.
            (void)SetStringValue(brandKey, kInstalledPathValue, m_installedPath);
        }
        // An empty profile name makes the brand key serve as the profile key. CloseHandles and the
        // failure path compare the two handles to recognise this case.
        if (m_profileKeyName.empty()) {
            profileKey = brandKey;
        } else {
            profileKey = GetRegKey(brandKey, m_profileKeyName, KEY_ALL_ACCESS);
            if (!profileKey) {
                profileKey = GetRegKey(brandKey, m_profileKeyName);
            }
        }
    }
    if (profileKey) {
        // Success depends on this handle alone: without a Settings key the whole chain is given
        // up, even when the brand and profile keys opened.
        settingsKey = GetRegKey(profileKey, kSettingsKeyName);
        // Only changing the key's rights needs it; most processes may not have it.
        if (!m_readOnly) {
            settingsKeyFull = GetRegKey(profileKey, kSettingsKeyName, KEY_ALL_ACCESS);
        }
    }
    CloseKey(company);
    CloseKey(software);
    // The old handles are released only once the new chain is complete, so a failed switch leaves
    // the previous keys in use.
    if (settingsKey) {
        CloseHandles();
        m_settingsKey = settingsKey;
        m_settingsKeyFullAccess = settingsKeyFull;
        m_profileKey = profileKey;
        m_brandKey = brandKey;
        return true;
    }
    // The partial chain is released, and the profile key is closed only when it is not the brand
    // key. Any specific cause was already written to m_lastError by GetRegKey.
    CloseKey(settingsKeyFull);
    if (profileKey != brandKey) {
        CloseKey(profileKey);
    }
    CloseKey(brandKey);
    m_lastError += "Reg::SetKeyToUseFrom base failed; ";
    return false;
}

bool CrvClientSettingsStorageRegistry::SettingExists(HKEY hive, const std::string& profileKeyName) {
    const CrvStringTable& brand = CrvGetBrandStrings();
    // Every level opened on the way down is recorded here, so all of them can be closed at the end
    // whatever the outcome.
    std::vector<HKEY> opened;
    // Each level opens through GetRegKey, so in read-only mode a missing level stays missing,
    // while in writable mode it is created on the way. A null parent makes every later step null.
    auto step = [&](HKEY parent, const std::string& name) -> HKEY {
        HKEY key = parent ? GetRegKey(parent, name) : nullptr;
        if (key) {
            opened.push_back(key);
        }
        return key;
    };
    HKEY key = step(hive ? hive : machine::HKEY_CURRENT_USER, "Software");
    key = step(key, brand.GetString(kCrvBrandCompanyName, ""));
    key = step(key, brand.GetString(kCrvBrandRegSubkey, ""));
    if (!profileKeyName.empty()) {
        key = step(key, profileKeyName);
    }
    key = step(key, kSettingsKeyName);
    key = step(key, m_probeCategory);
    bool exists = false;
    if (key) {
        // The probe value only has to be readable into kMaxStringBytes; any nonzero query result,
        // whether not-found or another error, counts as not existing.
        std::vector<uint8_t> buffer(kMaxStringBytes);
        uint32_t size = kMaxStringBytes;
        exists =
            machine::RegQueryValueExUtf8(key, m_probeValue, nullptr, buffer.data(), &size) == 0;
    }
    // Every opened level is closed, deepest first, whether or not the probe was found.
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
        CloseKey(*it);
    }
    return exists;
}

bool CrvClientSettingsStorageRegistry::Open(const std::string& installedPath, HKEY hive,
                                            const std::string& probeCategory,
                                            const std::string& probeValue, CrvSettingsHiveMode mode,
                                            const std::string& profileKeyName, uint32_t profileId) {
    // These are stored before the early return. Reopen and OpenReadOnly pass m_hive back in, so
    // the hive is kept even when no key was opened.
    m_probeCategory = probeCategory;
    m_probeValue = probeValue;
    m_profileKeyName = profileKeyName;
    m_hive = hive;
    m_profileId = profileId;
    // An empty installed path reports success without opening any key, and every later load or
    // save then fails at the null Settings handle.
    if (installedPath.empty()) {
        return true;
    }
    const HKEY candidate = hive ? hive : machine::HKEY_CURRENT_USER;
    // Both hives are probed for probeValue in probeCategory under the same profile, and the tests
    // below use the results to pick one.
    const bool inLocalMachine = SettingExists(machine::HKEY_LOCAL_MACHINE, profileKeyName);
    const bool inCandidate = SettingExists(candidate, profileKeyName);
    HKEY chosen = candidate;
    // The order decides: the value found in the candidate hive, or kGivenHive, picks the
    // candidate; failing that, the value found in HKEY_LOCAL_MACHINE, or kLocalMachine, picks that
    // hive; failing both, the brand integer, 1 when unset, picks HKEY_LOCAL_MACHINE. For example,
    // kAutomatic with the value in neither hive and no brand integer set ends in
    // HKEY_LOCAL_MACHINE.
    if (inCandidate || mode == CrvSettingsHiveMode::kGivenHive) {
        chosen = candidate;
    } else if (inLocalMachine || mode == CrvSettingsHiveMode::kLocalMachine) {
        chosen = machine::HKEY_LOCAL_MACHINE;
    } else if (CrvGetBrandStrings().GetInt(kCrvBrandStoreLocalMachine, 1) != 0) {
        chosen = machine::HKEY_LOCAL_MACHINE;
    }
    // Settings under HKEY_LOCAL_MACHINE count as machine-wide also when the caller named that
    // hive, so that they are still locked down.
    m_storedInLocalMachine = chosen == machine::HKEY_LOCAL_MACHINE;
    // The path is kept so that SetKeyToUseFrom can write it to the brand key of the chosen hive.
    m_installedPath = installedPath;
    return SetKeyToUseFrom(chosen, /*writeInstalledPath=*/true);
}

bool CrvClientSettingsStorageRegistry::OpenReadOnly(const std::string& installedPath,
                                                    const std::string& probeCategory,
                                                    const std::string& probeValue,
                                                    const std::string& profileKeyName,
                                                    uint32_t profileId) {
    // CloseKeys clears m_readOnly, so the flag must be set after it. Open then probes and opens
    // every key with KEY_READ only.
    CloseKeys();
    m_readOnly = true;
    // The hive of the previous Open is reused with kAutomatic, so an existing value still decides
    // between that hive and HKEY_LOCAL_MACHINE.
    return Open(installedPath, m_hive, probeCategory, probeValue, CrvSettingsHiveMode::kAutomatic,
                profileKeyName, profileId);
}

bool CrvClientSettingsStorageRegistry::Reopen(const std::string& installedPath,
                                              const std::string& probeCategory,
                                              const std::string& probeValue,
                                              const std::string& profileKeyName,
                                              uint32_t profileId) {
    // CloseKeys leaves read-only mode, which makes Reopen the way back to a writable store.
    CloseKeys();
    return Open(installedPath, m_hive, probeCategory, probeValue, CrvSettingsHiveMode::kAutomatic,
                profileKeyName, profileId);
}

// ---- Values ----

HKEY CrvClientSettingsStorageRegistry::OpenCategory(const std::string& category, bool* absent) {
    // absent tells a missing category apart from a failed open, but it is set only in read-only
    // mode; in writable mode GetRegKey creates a missing category instead.
    if (absent) {
        *absent = false;
    }
    if (!m_settingsKey) {
        return nullptr;
    }
    HKEY key = GetRegKey(m_settingsKey, category);
    // GetRegKey does not return its error code, so the key is opened a second time just to learn
    // whether the failure meant "not there".
    if (!key && m_readOnly && absent) {
        HKEY probe = nullptr;
        const uint32_t rc = machine::RegOpenKeyEx(m_settingsKey, category, KEY_READ, &probe);
        CloseKey(probe);
        *absent = IsAbsent(rc);
    }
    return key;
}

CrvSettingsResult CrvClientSettingsStorageRegistry::QueryCategoryValue(const std::string& category,
                                                                       const std::string& name,
                                                                       uint8_t* data,
                                                                       uint32_t* size,
                                                                       uint32_t* error) {
    bool absent = false;
    HKEY key = OpenCategory(category, &absent);
    // A missing category is reported as Done with a not-found error. The typed loaders therefore
    // treat it like a missing value and fall back to their defaults without a report.
    if (!key) {
        *error = ERROR_FILE_NOT_FOUND;
        return absent ? kCrvSettingsDone : kCrvSettingsFailed;
    }
    *error = machine::RegQueryValueExUtf8(key, name, nullptr, data, size);
    CloseKey(key);
    return kCrvSettingsDone;
}

CrvSettingsResult CrvClientSettingsStorageRegistry::DeleteSetting(const std::string& category,
                                                                  const std::string& name) {
    // A refused write fails before any key is opened, so read-only mode never creates a category
    // here.
    if (RefuseWrite("Reg::DeleteSetting failed: RegDeleteValue failed: ")) {
        return kCrvSettingsFailed;
    }
    HKEY key = OpenCategory(category);
    if (!key) {
        return kCrvSettingsFailed;
    }
    uint32_t rc = machine::RegDeleteValue(key, name);
    CloseKey(key);
    // Deleting a value that is not there counts as done.
    if (rc != 0 && !IsAbsent(rc)) {
        Report("Reg::DeleteSetting failed: RegDeleteValue failed: ", rc);
        return kCrvSettingsFailed;
    }
    return kCrvSettingsDone;
}

CrvSettingsResult CrvClientSettingsStorageRegistry::DeleteCategory(const std::string& category) {
    // A missing Settings handle fails without adding anything to m_lastError.
    if (!m_settingsKey || RefuseWrite("Reg::DeleteCategory failed: RegDeleteKey failed: ")) {
        return kCrvSettingsFailed;
    }
    // The category key is removed directly through the held Settings handle, and a category that
    // is not there counts as done.
    uint32_t rc = machine::RegDeleteKey(m_settingsKey, category);
    if (rc != 0 && !IsAbsent(rc)) {
        Report("Reg::DeleteCategory failed: RegDeleteKey failed: ", rc);
        return kCrvSettingsFailed;
    }
    return kCrvSettingsDone;
}

CrvSettingsResult CrvClientSettingsStorageRegistry::LoadString(const std::string& category,
                                                               const std::string& name,
                                                               std::string& value,
                                                               const std::string& defaultValue) {
    // There are three outcomes: Failed when the category could not be opened, DefaultUsed when the
    // value is missing or unreadable, and Done with the text up to its first NUL.
    std::vector<uint8_t> buffer(kMaxStringBytes);
    uint32_t size = kMaxStringBytes;
    uint32_t rc = 0;
    if (QueryCategoryValue(category, name, buffer.data(), &size, &rc) == kCrvSettingsFailed) {
        value = defaultValue;
        return kCrvSettingsFailed;
    }
    if (rc != 0) {
        value = defaultValue;
        if (!IsAbsent(rc)) {
            Report("Reg::LoadString failed: RegQueryValueEx failed: ", rc);
        }
        return kCrvSettingsDefaultUsed;
    }
    // A string stored without a terminator is taken whole; one with an embedded NUL stops at the
    // first NUL.
    value = TextUpToNul(buffer.data(), size);
    return kCrvSettingsDone;
}

CrvSettingsResult CrvClientSettingsStorageRegistry::LoadInt(const std::string& category,
                                                            const std::string& name,
                                                            uint32_t& value,
                                                            uint32_t defaultValue) {
    // A shorter value fills the low bytes of the word, as on a little-endian machine.
    uint8_t bytes[4] = {};
    uint32_t size = sizeof bytes;
    uint32_t rc = 0;
    if (QueryCategoryValue(category, name, bytes, &size, &rc) == kCrvSettingsFailed) {
        value = defaultValue;
        return kCrvSettingsFailed;
    }
    if (rc != 0) {
        value = defaultValue;
        if (!IsAbsent(rc)) {
            Report("Reg::LoadInt failed: RegQueryValueEx failed: ", rc);
        }
        return kCrvSettingsDefaultUsed;
    }
    // For example, stored bytes 34 12 00 00 give 0x1234. The top byte is widened to uint32_t
    // first, so a value of 0x80 or more there is not shifted into the sign bit of an int.
    value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t{bytes[3]} << 24);
    return kCrvSettingsDone;
}

CrvSettingsResult CrvClientSettingsStorageRegistry::LoadDouble(const std::string& category,
                                                               const std::string& name,
                                                               double& value, double defaultValue) {
    // The buffer starts as zeros, so a value shorter than a double leaves its remaining bytes
    // zero. The bytes are taken in the host's layout, as SaveDouble writes them.
    uint8_t bytes[sizeof(double)] = {};
    uint32_t size = sizeof bytes;
    uint32_t rc = 0;
    if (QueryCategoryValue(category, name, bytes, &size, &rc) == kCrvSettingsFailed) {
        value = defaultValue;
        return kCrvSettingsFailed;
    }
    if (rc != 0) {
        value = defaultValue;
        if (!IsAbsent(rc)) {
            Report("Reg::LoadDouble failed: RegQueryValueEx failed: ", rc);
        }
        return kCrvSettingsDefaultUsed;
    }
    std::memcpy(&value, bytes, sizeof value);
    return kCrvSettingsDone;
}

CrvSettingsResult CrvClientSettingsStorageRegistry::LoadBool(const std::string& category,
                                                             const std::string& name, bool& value,
                                                             bool defaultValue) {
    uint32_t stored = 0;
    // The default goes in as 1 or 0, and any nonzero stored word, for example 2, reads back as
    // true.
    CrvSettingsResult result = LoadInt(category, name, stored, defaultValue ? 1 : 0);
    value = stored != 0;
    return result;
}

CrvSettingsResult CrvClientSettingsStorageRegistry::LoadBinary(const std::string& category,
                                                               const std::string& name,
                                                               uint32_t size, uint8_t* value,
                                                               uint8_t fill,
                                                               bool fillAllWhenShort) {
    // Checking here as well as in QueryCategoryValue skips the allocation when no key is open.
    if (!m_settingsKey) {
        return kCrvSettingsFailed;
    }
    // Read aside, so that the output keeps its bytes when nothing can be read at all.
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    // nothrow new returns null instead of throwing, which turns an allocation failure into
    // kCrvSettingsFailed; a size of 0 is rounded up to one byte.
    if (!work) {
        return kCrvSettingsFailed;
    }
    uint32_t read = size;
    uint32_t rc = 0;
    if (QueryCategoryValue(category, name, work.get(), &read, &rc) == kCrvSettingsFailed) {
        return kCrvSettingsFailed;
    }
    // A missing or unreadable value fills the whole output with fill, for example eight zero bytes
    // for fill 0, and reports DefaultUsed.
    if (rc != 0) {
        if (size != 0) {
            std::memset(value, fill, size);
        }
        if (!IsAbsent(rc)) {
            Report("Reg::LoadBinary failed: RegQueryValueEx failed: ", rc);
        }
        return kCrvSettingsDefaultUsed;
    }
    // For example, with size 8 and 5 bytes read: with fillAllWhenShort all 8 output bytes become
    // fill and DefaultUsed is returned; without it, bytes 0 to 4 are copied, bytes 5 to 7 are set
    // to fill, and Done is returned.
    if (read < size && fillAllWhenShort) {
        std::memset(value, fill, size);
        return kCrvSettingsDefaultUsed;
    }
    if (read != 0) {
        std::memcpy(value, work.get(), read);
    }
    if (read < size) {
        std::memset(value + read, fill, size - read);
    }
    return kCrvSettingsDone;
}

CrvSettingsResult CrvClientSettingsStorageRegistry::LoadByteStream(const std::string& category,
                                                                   const std::string& name,
                                                                   WbxByteStream& value) {
    // The stream is emptied first, so every result other than Done leaves it empty.
    value.Clear();
    if (!m_settingsKey) {
        return kCrvSettingsFailed;
    }
    bool absent = false;
    HKEY key = OpenCategory(category, &absent);
    if (!key) {
        // A missing category, known only in read-only mode, maps straight to DefaultUsed, while a
        // failed open gives Failed.
        return absent ? kCrvSettingsDefaultUsed : kCrvSettingsFailed;
    }
    uint32_t size = 0;
    // The first query passes no buffer and only learns the value's size. The stream is sized to
    // that before the second query reads the bytes.
    uint32_t rc = machine::RegQueryValueExUtf8(key, name, nullptr, nullptr, &size);
    if (rc != 0) {
        CloseKey(key);
        if (!IsAbsent(rc)) {
            Report("Reg::LoadByteStream failed: RegQueryValueEx failed: ", rc);
        }
        return kCrvSettingsDefaultUsed;
    }
    // The stream takes a signed 32-bit size, so larger values are turned away before the cast, and
    // a failed SetSize is treated as running out of memory.
    if (size > static_cast<uint32_t>(INT32_MAX) || !value.SetSize(static_cast<int32_t>(size))) {
        CloseKey(key);
        value.Clear();
        m_lastError += "Reg::LoadByteStream failed: out of memory; ";
        return kCrvSettingsFailed;
    }
    uint32_t read = size;
    rc =
        machine::RegQueryValueExUtf8(key, name, nullptr, size ? value.GetBuffer() : nullptr, &read);
    CloseKey(key);
    if (rc != 0) {
        value.Clear();
        if (!IsAbsent(rc)) {
            Report("Reg::LoadByteStream failed: RegQueryValueEx failed: ", rc);
        }
        return kCrvSettingsDefaultUsed;
    }
    // The value may have shrunk between the two reads.
    value.SetSize(static_cast<int32_t>(read));
    return kCrvSettingsDone;
}

CrvSettingsResult CrvClientSettingsStorageRegistry::LoadDateTime(const std::string& category,
                                                                 const std::string& name,
                                                                 CrvDateTime& value,
                                                                 const CrvDateTime& defaultValue) {
    // The layout is two bytes of year, high byte first, then month, day, hour, minute, second and
    // hundredths, as SaveDateTime writes them; for example, bytes 1 and 44 give year 300.
    uint8_t bytes[8];
    const CrvDateTime fallback = defaultValue;
    // With fillAllWhenShort, a value shorter than eight bytes gives DefaultUsed rather than a
    // partly zero date, so value gets the default.
    CrvSettingsResult result = LoadBinary(category, name, sizeof bytes, bytes, 0,
                                          /*fillAllWhenShort=*/true);
    if (result != kCrvSettingsDone) {
        value = fallback;
        return result;
    }
    value.date.year = static_cast<uint16_t>(bytes[0] * 256 + bytes[1]);
    value.date.month = bytes[2];
    value.date.day = bytes[3];
    value.time.hour = bytes[4];
    value.time.minute = bytes[5];
    value.time.second = bytes[6];
    value.time.hundredths = bytes[7];
    return kCrvSettingsDone;
}

CrvSettingsResult CrvClientSettingsStorageRegistry::LoadTime(const std::string& category,
                                                             const std::string& name,
                                                             CrvTime& value,
                                                             const CrvTime& defaultValue) {
    // The four bytes are hour, minute, second and hundredths, in SaveTime's order. A shorter value
    // gives the default, as in LoadDateTime.
    uint8_t bytes[4];
    const CrvTime fallback = defaultValue;
    CrvSettingsResult result = LoadBinary(category, name, sizeof bytes, bytes, 0,
                                          /*fillAllWhenShort=*/true);
    if (result != kCrvSettingsDone) {
        value = fallback;
        return result;
    }
    value.hour = bytes[0];
    value.minute = bytes[1];
    value.second = bytes[2];
    value.hundredths = bytes[3];
    return kCrvSettingsDone;
}

CrvSettingsResult CrvClientSettingsStorageRegistry::LoadIntInRange(
    const std::string& category, const std::string& name, int32_t& value, int32_t defaultValue,
    int32_t minimum, int32_t maximum) {
    uint32_t stored = 0;
    CrvSettingsResult result = LoadInt(category, name, stored, static_cast<uint32_t>(defaultValue));
    if (result != kCrvSettingsDone) {
        value = defaultValue;
        return result;
    }
    // The stored word is read as signed, so 0xFFFFFFFF becomes -1. A value outside minimum to
    // maximum is replaced by the default, yet the result stays Done.
    const int32_t signedValue = static_cast<int32_t>(stored);
    value = (signedValue >= minimum && signedValue <= maximum) ? signedValue : defaultValue;
    return kCrvSettingsDone;
}

CrvSettingsResult CrvClientSettingsStorageRegistry::SaveValue(const char* problem,
                                                              const std::string& category,
                                                              const std::string& name,
                                                              uint32_t type, const uint8_t* data,
                                                              uint32_t size) {
    // This is the shared write path of the Save methods: problem is both the text of a refusal and
    // the prefix of a failed write's report.
    if (RefuseWrite(problem)) {
        return kCrvSettingsFailed;
    }
    // In writable mode this creates a missing category, so a first save needs no separate step to
    // create it.
    HKEY key = OpenCategory(category);
    if (!key) {
        return kCrvSettingsFailed;
    }
    uint32_t rc = machine::RegSetValueExUtf8(key, name, type, data, size);
    CloseKey(key);
    if (rc != 0) {
        Report(problem, rc);
        return kCrvSettingsFailed;
    }
    return kCrvSettingsDone;
}

CrvSettingsResult CrvClientSettingsStorageRegistry::SaveString(const std::string& category,
                                                               const std::string& name,
                                                               const std::string& value) {
    // The stored size includes the terminating NUL.
    return SaveValue("Reg::SaveString failed: RegSetValueEx failed: ", category, name, REG_SZ,
                     reinterpret_cast<const uint8_t*>(value.c_str()),
                     static_cast<uint32_t>(value.size() + 1));
}

CrvSettingsResult CrvClientSettingsStorageRegistry::SaveInt(const std::string& category,
                                                            const std::string& name,
                                                            uint32_t value) {
    // The bytes go low byte first, so 0x1234 is stored as 34 12 00 00, the order LoadInt puts back
    // together whatever the host's byte order.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return SaveValue("Reg::SaveInt failed: RegSetValueEx failed: ", category, name, REG_DWORD,
                     bytes, sizeof bytes);
}

CrvSettingsResult CrvClientSettingsStorageRegistry::SaveDouble(const std::string& category,
                                                               const std::string& name,
                                                               double value) {
    // The eight bytes are the host's double layout, copied back unchanged by LoadDouble.
    uint8_t bytes[sizeof(double)];
    std::memcpy(bytes, &value, sizeof bytes);
    return SaveValue("Reg::SaveDouble failed: RegSetValueEx failed: ", category, name, REG_BINARY,
                     bytes, sizeof bytes);
}

CrvSettingsResult CrvClientSettingsStorageRegistry::SaveBool(const std::string& category,
                                                             const std::string& name, bool value) {
    // Stored as a REG_DWORD of 1 or 0, which LoadBool reads through LoadInt.
    return SaveInt(category, name, value ? 1 : 0);
}

CrvSettingsResult CrvClientSettingsStorageRegistry::SaveBinary(const std::string& category,
                                                               const std::string& name,
                                                               uint32_t size,
                                                               const uint8_t* value) {
    return SaveValue("Reg::SaveBinary failed: RegSetValueEx failed: ", category, name, REG_BINARY,
                     value, size);
}

CrvSettingsResult CrvClientSettingsStorageRegistry::SaveByteStream(const std::string& category,
                                                                   const std::string& name,
                                                                   const WbxByteStream& value) {
    // The stream's size is cast to the unsigned 32-bit size the registry takes.
    return SaveBinary(category, name, static_cast<uint32_t>(value.GetSize()), value.GetData());
}

CrvSettingsResult CrvClientSettingsStorageRegistry::SaveDateTime(const std::string& category,
                                                                 const std::string& name,
                                                                 const CrvDateTime& value) {
    // The year goes high byte first, so 300 gives 1 and 44, and each other field takes one byte,
    // matching what LoadDateTime reads.
    const uint8_t bytes[8] = {static_cast<uint8_t>(value.date.year >> 8),
                              static_cast<uint8_t>(value.date.year),
                              value.date.month,
                              value.date.day,
                              value.time.hour,
                              value.time.minute,
                              value.time.second,
                              value.time.hundredths};
    return SaveBinary(category, name, sizeof bytes, bytes);
}

CrvSettingsResult CrvClientSettingsStorageRegistry::SaveTime(const std::string& category,
                                                             const std::string& name,
                                                             const CrvTime& value) {
    // The four bytes are in the order LoadTime reads them back.
    const uint8_t bytes[4] = {value.hour, value.minute, value.second, value.hundredths};
    return SaveBinary(category, name, sizeof bytes, bytes);
}

// ---- Access control ----

CrvRetCode CrvClientSettingsStorageRegistry::ApplyPreWindows2000Acl() {
    // Sets the DACL with two writes, reading it back in between, and uses m_settingsKeyFullAccess,
    // which SetUseSecureACL has checked before calling.
    uint32_t rc = 0;
    // Each of the four functions is checked; any one of them missing sets ERROR_NOT_SUPPORTED, and
    // every later step is skipped.
    for (const char* function :
         {"AllocateAndInitializeSid", "SetEntriesInAclW", "GetSecurityInfo", "SetSecurityInfo"}) {
        if (!machine::IsFunctionAvailable(function)) {
            rc = ERROR_NOT_SUPPORTED;
        }
    }
    machine::SddlContext context;
    if (rc == 0) {
        rc = CurrentSddlContext(&context);
    }
    // The steps chain on rc, so the first failure stops the rest and is reported once at the end.
    if (rc == 0) {
        // First the system alone, replacing whatever the key had ...
        machine::SecurityDescriptor descriptor;
        descriptor.dacl.present = true;
        // The new DACL holds a single allow entry giving Local System full rights, inherited by
        // child objects and containers.
        GrantAccess(descriptor.dacl, kLocalSystemSid, KEY_ALL_ACCESS,
                    machine::kAceObjectInherit | machine::kAceContainerInherit);
        rc = machine::RegSetKeySecurity(m_settingsKeyFullAccess, DACL_SECURITY_INFORMATION,
                                        machine::DescriptorToSddl(descriptor, context));
    }
    std::string text;
    if (rc == 0) {
        // The DACL is read back as the system stored it, so the merge starts from the key's actual
        // entries.
        rc = machine::RegGetKeySecurity(m_settingsKeyFullAccess, DACL_SECURITY_INFORMATION, &text);
    }
    machine::SecurityDescriptor merged;
    if (rc == 0) {
        rc = machine::SddlToDescriptor(text, context, &merged);
    }
    if (rc == 0) {
        // ... then the creator and the administrators merged into the result.
        std::erase_if(merged.dacl.aces, [](const machine::Ace& ace) {
            return (ace.flags & machine::kAceInherited) != 0;
        });
        // Inherited entries were removed just above, so only explicit entries remain. Creator
        // Owner and Administrators each get full rights through GrantAccess, which widens a
        // matching entry instead of adding a duplicate.
        for (const char* sid : {kCreatorOwnerSid, kAdministratorsSid}) {
            GrantAccess(merged.dacl, sid, KEY_ALL_ACCESS,
                        machine::kAceObjectInherit | machine::kAceContainerInherit);
        }
        rc = machine::RegSetKeySecurity(m_settingsKeyFullAccess, DACL_SECURITY_INFORMATION,
                                        machine::DescriptorToSddl(merged, context));
    }
    if (rc != 0) {
        // This path reports under [1], while SetUseSecureACL's own steps use [0], [2] and [3].
        Report("Reg::SetUseSecureACL failed [1]: ", rc);
        return SettingsFailure(kLineAclPreWindows2000, 0x30000, rc,
                               "Failed to set security descriptor for registry key: " +
                                   WbxGetSystemErrorText(rc));
    }
    return CrvRetCode();
}

CrvRetCode CrvClientSettingsStorageRegistry::SetUseSecureACL(bool secure) {
    // When the store is not open, the result is kNotSupported and m_lastError is left untouched.
    if (!m_settingsKey) {
        return CrvRetCode(kLineAclNotOpen, kCrvClientSettingsSource, CrvRetCode::kNotSupported);
    }
    // Without these functions the call reports success and leaves the key's rights unchanged.
    if (!WbxGetModule("advapi32") || !machine::IsFunctionAvailable("RegGetKeySecurity") ||
        !machine::IsFunctionAvailable("RegSetKeySecurity")) {
        return CrvRetCode();
    }
    // Full access is requested only in writable mode and may be refused, so read-only stores and
    // users without those rights fail here with access denied.
    if (!m_settingsKeyFullAccess) {
        m_lastError +=
            "Reg::SetUseSecureACL failed [0]: can't convert security descriptor: no permissions; ";
        return SettingsFailure(kLineAclNoPermission, 0x30000, ERROR_ACCESS_DENIED,
                               "Failed to convert security descriptor for registry key: You do "
                               "not have administrative privileges" +
                                   WbxGetSystemErrorText(ERROR_ACCESS_DENIED));
    }
    // A user's own settings under HKEY_CURRENT_USER are never locked down.
    const bool lockDown = secure && m_storedInLocalMachine;
    // When this check fails, the older path runs; it takes no lockDown argument and applies the
    // same entries for either value of secure.
    if (!WbxCheckWindowsVersion(/*needNT=*/true, /*needWin2000=*/true, /*needXP=*/false,
                                /*needVista=*/false)) {
        return ApplyPreWindows2000Acl();
    }

    machine::SddlContext context;
    std::optional<machine::SecurityDescriptor> descriptor;
    uint32_t rc = CurrentSddlContext(&context);
    if (rc == 0 && lockDown) {
        // A rejected SID triggers one retry with the text that leaves out the domain entry; any
        // other error stops here.
        rc = ConvertTextToDescriptor(kSecureAcl, context, &descriptor);
        if (rc == ERROR_INVALID_SID) {
            rc = ConvertTextToDescriptor(kSecureAclWithoutDomain, context, &descriptor);
        }
    } else if (rc == 0) {
        // The settings take the rights their profile key has.
        std::string profileText;
        machine::SecurityDescriptor profileDescriptor;
        std::string copiedText;
        // The profile key's DACL goes from text to a descriptor, back to text, and to a descriptor
        // again, so the copy passes the same conversion and availability check as the locked-down
        // text.
        rc = machine::RegGetKeySecurity(m_profileKey, DACL_SECURITY_INFORMATION, &profileText);
        if (rc == 0) {
            rc = machine::SddlToDescriptor(profileText, context, &profileDescriptor);
        }
        if (rc == 0) {
            rc = WbxGetSecurityDescriptorText(&profileDescriptor, kWbxDaclSecurityInformation,
                                              copiedText);
        }
        if (rc == 0) {
            rc = ConvertTextToDescriptor(copiedText, context, &descriptor);
        }
    }
    // A single report and return covers every step above, and no rights have been changed when it
    // is taken.
    if (rc != 0) {
        Report("Reg::SetUseSecureACL failed [2]: ", rc);
        return SettingsFailure(kLineAclConvert, 0x30000, rc,
                               "Failed to convert security descriptor for registry key: " +
                                   WbxGetSystemErrorText(rc));
    }
    // Without a descriptor there is nothing to set; an empty one would open the key to everyone.
    rc = descriptor ? machine::RegSetKeySecurity(m_settingsKeyFullAccess, DACL_SECURITY_INFORMATION,
                                                 machine::DescriptorToSddl(*descriptor, context))
                    : ERROR_INVALID_PARAMETER;
    if (rc != 0) {
        Report("Reg::SetUseSecureACL failed [3]: ", rc);
        return SettingsFailure(kLineAclApply, 0x30000, rc,
                               "Failed to set security descriptor on registry key: " +
                                   WbxGetSystemErrorText(rc));
    }
    return CrvRetCode();
}

// ---- Profiles ----

std::string CrvClientSettingsStorageRegistry::GetProfileKeyNameOf(int32_t id) const {
    // Id 0 maps to an empty name, which makes SetKeyToUseFrom use the brand key itself; for
    // example, 7 gives "Profile-7".
    return id == 0 ? std::string() : "Profile-" + std::to_string(id);
}

CrvRetCode CrvClientSettingsStorageRegistry::LoadProfiles(CrvProfileMap& profiles) {
    profiles.clear();
    // The map is filled with the default profile before any check, so every failure still leaves
    // it there.
    profiles[0] = kCrvDefaultProfileName;
    if (!m_brandKey) {
        return SettingsFailure(kLineLoadProfilesNotOpen, 0x30000, 0,
                               "Cannot load the profiles because the settings storage is not "
                               "initialized.");
    }
    // The buffer caps the list at kCrvProfileListMaxBytes, the same limit SaveProfiles checks
    // before writing.
    std::vector<uint8_t> buffer(kCrvProfileListMaxBytes);
    uint32_t size = kCrvProfileListMaxBytes;
    uint32_t rc =
        machine::RegQueryValueExUtf8(m_brandKey, kProfileListValue, nullptr, buffer.data(), &size);
    std::string text;
    // A missing list is not an error: the empty text parses to the default profile alone.
    if (rc == 0) {
        text = TextUpToNul(buffer.data(), size);
    } else if (!IsAbsent(rc)) {
        return SettingsFailure(kLineLoadProfilesRead, 0x30000, rc,
                               "Failed to load profile list: " + WbxGetSystemErrorText(rc));
    }
    CrvParseProfileList(text, profiles);
    return CrvRetCode();
}

CrvRetCode CrvClientSettingsStorageRegistry::SaveProfiles(const CrvProfileMap& profiles) {
    const std::string text = CrvFormatProfileList(profiles);
    if (!m_brandKey) {
        return SettingsFailure(kLineSaveProfilesNotOpen, 0x30000, 0,
                               "Cannot save the profiles because the settings storage is not "
                               "initialized.");
    }
    // A read-only store is refused with access denied, reported under the same line code as a
    // failed write.
    if (m_readOnly) {
        return SettingsFailure(kLineSaveProfilesWrite, 0x30000, ERROR_ACCESS_DENIED,
                               "Failed to save profile list: " +
                                   WbxGetSystemErrorText(ERROR_ACCESS_DENIED));
    }
    // A list the reader cannot take whole would lose every profile on the next load.
    if (text.size() + 1 > kCrvProfileListMaxBytes) {
        // The + 1 counts the terminating NUL that SetStringValue stores and that the reader's
        // buffer must also hold.
        return SettingsFailure(kLineSaveProfilesTooLong, 0x30000, 0,
                               "Failed to save profile list: it takes " +
                                   std::to_string(text.size() + 1) + " bytes, more than the " +
                                   std::to_string(kCrvProfileListMaxBytes) +
                                   " bytes the settings can read back");
    }
    uint32_t rc = SetStringValue(m_brandKey, kProfileListValue, text);
    if (rc != 0) {
        return SettingsFailure(kLineSaveProfilesWrite, 0x30000, rc,
                               "Failed to save profile list: " + WbxGetSystemErrorText(rc));
    }
    return CrvRetCode();
}
