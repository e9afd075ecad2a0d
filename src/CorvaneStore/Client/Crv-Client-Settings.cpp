/*
 * Keeps a client's backup settings in memory and moves them to and from a storage backend bound by
 * Init. Every load and save goes through wrappers that return kCrvSettingsFailed when no storage
 * is open, and loads then fall back to their defaults. LoadAll and SaveAll walk the sections in a
 * fixed order and keep going after a failure. Errors pile up in one text joined with "; ", and
 * GetLastError adds the storage's and schedules' own errors. Per-destination sections get their
 * category from GetDestinationCategory, and most saves end with a Flush.
 */
#include "CorvaneStore/Client/Crv-Client-Settings.h"

#include "CorvaneStore/Client/Crv-Client-Settings-Internal.h"
#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "platform/WbxProcess.h"
#include "platform/WbxRandom.h"
#include "platform/WbxSystemErrors.h"
#include "CorvaneStore/Common/Crv-Util.h"

#include <cstdio>
#include <ctime>

namespace {

// Process-wide copy of the secure-ACL choice; AdvancedLoad overwrites it with each loaded value,
// and it stays true until then.
bool g_processUseSecureAcl = true;
// Receiver for user-facing messages; while null, CrvShowSettingsMessage drops the text.
CrvSettingsMessageHook g_messageHook = nullptr;

// Indexed by destination number; GetDestinationName checks the range before reading it.
constexpr const char* kDestinationNames[kCrvDestinationCount] = {"Remote Server", "Local Server",
                                                                 "Local Disk"};

// Characters a client id keeps besides ASCII letters, digits and blanks.
constexpr std::string_view kClientIdCharacters = "!#$%&()+,-.=@[]^_{}~";

// Bytes of the UTF-8 sequence that starts at text[i]; 1 for a byte that starts none.
size_t Utf8SequenceLength(const std::string& text, size_t i) {
    // Read as unsigned so that the comparisons with 0xC2 and above work even where char is signed.
    const auto lead = static_cast<unsigned char>(text[i]);
    // F0–F4 start four bytes, E0–EF three and C2–DF two; C0, C1, F5–FF and continuation bytes
    // count as one. For example, a lead of 0xC3 gives 2.
    const size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xC2 && lead <= 0xDF ? 2
                                                         : 1;
    // A sequence cut off by the end of the text counts as one byte, so the caller still moves
    // forward and stops at the end.
    if (i + length > text.size()) {
        return 1;
    }
    // Each following byte must have the form 10xxxxxx; otherwise only the lead byte is consumed.
    for (size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

// One '-' per character that is not a name character, as a user sees the name: a character
// of several UTF-8 bytes is still one.
std::string SanitizeName(const std::string& text) {
    // The output is never longer than the input, because each kept byte adds one char and each
    // replaced sequence adds one '-'.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Only single ASCII bytes are kept; bytes of 0x80 and above never match a letter, a digit
        // or the list.
        if (alnum || c == ' ' || kClientIdCharacters.find(c) != std::string_view::npos) {
            out += c;
            ++i;
        } else {
            // Example: "Jos" followed by the two bytes C3 A9 becomes "Jos-", and a stray 0xFF byte
            // becomes one '-' and consumes one byte.
            out += '-';
            i += Utf8SequenceLength(text, i);
        }
    }
    return out;
}

} // namespace

bool CrvGetProcessUseSecureACL() {
    return g_processUseSecureAcl;
}

// AdvancedLoad calls this too, so a later load replaces any value set here.
void CrvSetProcessUseSecureACL(bool secure) {
    g_processUseSecureAcl = secure;
}

// Passing null turns message display off.
void CrvSetSettingsMessageHook(CrvSettingsMessageHook hook) {
    g_messageHook = hook;
}

// Used by FoldersSave to tell the user about a save failure that is also recorded with AddError.
void CrvShowSettingsMessage(const std::string& text) {
    if (g_messageHook) {
        g_messageHook(text);
    }
}

// If time() fails or gmtime returns null, every field keeps its default-constructed value.
CrvDateTime CrvCurrentUtcDateTime() {
    CrvDateTime now;
    const std::time_t seconds = std::time(nullptr);
    // time() returns -1 on failure, and gmtime is not called with that value.
    const std::tm* utc = seconds == static_cast<std::time_t>(-1) ? nullptr : std::gmtime(&seconds);
    if (utc) {
        // tm_year counts from 1900 and tm_mon from 0, so tm_mon 0 becomes month 1.
        now.date.year = static_cast<uint16_t>(utc->tm_year + 1900);
        now.date.month = static_cast<uint8_t>(utc->tm_mon + 1);
        now.date.day = static_cast<uint8_t>(utc->tm_mday);
        now.time.hour = static_cast<uint8_t>(utc->tm_hour);
        now.time.minute = static_cast<uint8_t>(utc->tm_min);
        now.time.second = static_cast<uint8_t>(utc->tm_sec);
    }
    return now;
}

// ---- Construction ----

CrvClientSettings::CrvClientSettings() : m_objects(this, &m_policies) {
    // Every destination starts on the default port, and only destination 0 encrypts data by
    // default.
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        m_serverPort[d] = kCrvDefaultServerPort;
        m_encryptData[d] = d == 0;
    }
    m_loadedServerPort = kCrvDefaultServerPort;
}

// m_objects is bound to this container and its own m_policies, not to the source's; CopyFrom then
// copies the values.
CrvClientSettings::CrvClientSettings(const CrvClientSettings& other)
    : m_objects(this, &m_policies) {
    CopyFrom(other);
}

CrvClientSettings& CrvClientSettings::operator=(const CrvClientSettings& other) {
    // Skipped for self-assignment, so Assign is never handed its own source.
    if (this != &other) {
        CopyFrom(other);
    }
    return *this;
}

CrvClientSettings::~CrvClientSettings() = default;

// Copies each field, including the storage pointer, so both containers then use the same storage.
// Errors are copied first, so a failed policy or object copy is appended to the copied error text
// and the copy continues.
void CrvClientSettings::CopyFrom(const CrvClientSettings& other) {
    m_settingsDataFolder = other.m_settingsDataFolder;
    m_domain = other.m_domain;
    m_userName = other.m_userName;
    m_storage = other.m_storage;
    m_errorText = other.m_errorText;
    m_clientId = other.m_clientId;
    m_managerStationName = other.m_managerStationName;
    m_managerDesktopName = other.m_managerDesktopName;
    m_productVersion = other.m_productVersion;
    m_firstLoadedProductVersion = other.m_firstLoadedProductVersion;
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        m_backupState[d] = other.m_backupState[d];
        m_serverHostname[d] = other.m_serverHostname[d];
        m_serverPort[d] = other.m_serverPort[d];
        m_encryptData[d] = other.m_encryptData[d];
        m_infoFromServer[d] = other.m_infoFromServer[d];
        m_schedule[d] = other.m_schedule[d];
    }
    m_machineCryptoKey[0] = other.m_machineCryptoKey[0];
    m_machineCryptoKey[1] = other.m_machineCryptoKey[1];
    m_loadedServerHostname = other.m_loadedServerHostname;
    m_loadedServerPort = other.m_loadedServerPort;
    m_accountUserName = other.m_accountUserName;
    m_localDiskStoragePath = other.m_localDiskStoragePath;
    m_accountPassword = other.m_accountPassword;
    m_passPhraseKey = other.m_passPhraseKey;
    // The objects resolve their policies against this container's own set.
    const CrvRetCode policies = m_policies.Assign(other.m_policies);
    if (policies.IsFailure()) {
        AddError("Settings: failed to copy backup policies: " + policies.ToString());
    }
    // A failure here is recorded, but the remaining fields are still copied.
    const CrvRetCode objects = m_objects.Assign(other.m_objects);
    if (objects.IsFailure()) {
        AddError("Settings: failed to copy backup objects: " + objects.ToString());
    }
    m_vss = other.m_vss;
    m_appSpecific = other.m_appSpecific;
    m_sync = other.m_sync;
    m_updater = other.m_updater;
    m_notify = other.m_notify;
    m_email = other.m_email;
    m_bhours = other.m_bhours;
    m_bandwidth = other.m_bandwidth;
    m_settingsAreMachineWide = other.m_settingsAreMachineWide;
    m_useSecureAcl = other.m_useSecureAcl;
    m_appliedSecureAcl = other.m_appliedSecureAcl;
}

// ---- Errors ----

std::string CrvClientSettings::GetLastError() const {
    // Result shape: "own text (storage:X) (schedule:A; B)". When the container's own text is
    // empty, the result starts with the storage or schedule part.
    std::string text = m_errorText;
    if (m_storage) {
        const std::string storage = m_storage->GetLastError();
        if (!storage.empty()) {
            text += " (storage:" + storage + ")";
        }
    }
    std::string schedules;
    // Collects one error text per destination schedule, skipping empty ones and joining the rest
    // with "; ".
    for (const CrvClientSettingsSchedule& schedule : m_schedule) {
        const std::string one = schedule.GetLastError();
        if (!one.empty()) {
            if (!schedules.empty()) {
                schedules += "; ";
            }
            schedules += one;
        }
    }
    if (!schedules.empty()) {
        text += " (schedule:" + schedules + ")";
    }
    return text;
}

// Clears all three sources, so GetLastError returns an empty string afterward until a new error
// arrives.
void CrvClientSettings::ClearLastError() {
    m_errorText.clear();
    if (m_storage) {
        m_storage->ClearLastError();
    }
    for (CrvClientSettingsSchedule& schedule : m_schedule) {
        schedule.ClearLastError();
    }
}

// Example: AddError("a") then AddError("b") leaves "a; b".
void CrvClientSettings::AddError(const std::string& text) {
    if (!m_errorText.empty()) {
        m_errorText += "; ";
    }
    m_errorText += text;
}

// The code is always appended in decimal, and the system text only when it is nonzero. Example:
// code 5 with "X failed: " gives "X failed: 5: " followed by the system text.
void CrvClientSettings::AddErrorCode(uint32_t code, const std::string& text) {
    std::string line = text + std::to_string(code);
    if (code != 0) {
        line += ": " + WbxGetSystemErrorText(code);
    }
    AddError(line);
}

// Without an open storage, nothing is flushed and the result is kCrvSettingsFailed.
CrvSettingsResult CrvClientSettings::Flush() {
    return StorageOpen() ? m_storage->Flush() : kCrvSettingsFailed;
}

// ---- Binding ----

bool CrvClientSettings::StorageOpen() const {
    // Every load, save and delete wrapper checks this first.
    return m_storage != nullptr && m_storage->IsOpen();
}

// The storage is bound before the user lookup, so it stays bound even when Init returns false.
bool CrvClientSettings::Init(const std::string& settingsDataFolder,
                             CrvClientSettingsStorage* storage) {
    Reset();
    m_settingsDataFolder = settingsDataFolder;
    m_storage = storage;
    std::string user;
    std::string domain;
    // A nonzero result is a system error code and is recorded with its text.
    if (const uint32_t rc = WbxGetCurrentUserName(user, domain)) {
        AddErrorCode(rc, "Settings::Init failed: WbxGetCurrentUserName failed: ");
        return false;
    }
    m_userName = user;
    // The domain "." is stored as "(Local)".
    m_domain = domain == "." ? "(Local)" : domain;
    return true;
}

// Clears only the data folder and the container's own error text; storage, ids and all other
// settings remain. It always returns true.
bool CrvClientSettings::Reset() {
    m_settingsDataFolder.clear();
    m_errorText.clear();
    return true;
}

// The call stands before "&& ok" on each line, so a failed step does not skip the steps after it;
// the result is false if any step failed.
bool CrvClientSettings::LoadAll(bool createDefaultPolicy) {
    // verify=true replaces a stored id that does not carry this storage's profile tag.
    bool ok = ClientIDLoad(/*verify=*/true);
    ok = ProductVersionLoad() && ok;
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        ok = BackupStateLoad(d) && ok;
    }
    ok = AccountLoad() && ok;
    ok = FoldersLoad(createDefaultPolicy) && ok;
    ok = ScheduleLoad() && ok;
    ok = VssLoad() && ok;
    ok = AppSpecificLoad() && ok;
    ok = SyncLoad() && ok;
    ok = UpdaterLoad() && ok;
    ok = NotifyLoad() && ok;
    ok = EmailLoad() && ok;
    ok = BHoursLoad() && ok;
    ok = BandwidthLoad() && ok;
    ok = AdvancedLoad() && ok;
    ok = Win32Load() && ok;
    return ok;
}

// Account and Folders save with applyAcl false, so the ACL is applied at most once, by the
// AdvancedSave at the end with force set. Each schedule's message is discarded.
bool CrvClientSettings::SaveAll(bool withPassPhrase, bool withCredentials, bool applyAcl) {
    bool ok = ClientIDSave();
    ok = ProductVersionSave(/*useThisVersion=*/true) && ok;
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        ok = BackupStateSave(d, /*fullBackupDateOnly=*/false) && ok;
    }
    ok = AccountSave(withPassPhrase, /*applyAcl=*/false) && ok;
    ok = FoldersSave(withCredentials, /*applyAcl=*/false) && ok;
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        std::string message;
        ok = ScheduleSave(d, /*prompt=*/nullptr, /*withTask=*/false, message) && ok;
    }
    ok = VssSave() && ok;
    ok = AppSpecificSave() && ok;
    ok = SyncSave(/*withDates=*/true) && ok;
    ok = UpdaterSave(/*withState=*/true) && ok;
    ok = NotifySave() && ok;
    ok = EmailSave(/*withPasswords=*/true) && ok;
    ok = BHoursSave() && ok;
    ok = BandwidthSave() && ok;
    ok = AdvancedSave(m_useSecureAcl, /*force=*/true, applyAcl) && ok;
    return ok;
}

// Each category delete is tried even after one fails, and any result other than kCrvSettingsFailed
// counts as success.
bool CrvClientSettings::DeleteAll() {
    if (!m_storage) {
        return false;
    }
    bool ok = DeleteCategory("Win32") != kCrvSettingsFailed;
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        // Gives "Account" and "Schedule" for destination 0 and numbered names such as "Account2"
        // for the others.
        ok = DeleteCategory(GetDestinationCategory("Account", d)) != kCrvSettingsFailed && ok;
        ok = DeleteCategory(GetDestinationCategory("Schedule", d)) != kCrvSettingsFailed && ok;
    }
    for (const char* category :
         {"Advanced", "AppSpecific", "Bandwidth", "BHours", "Email", "Folders", "FoldersEx",
          "LocalRepAccount", "Notify", "Sync", "Updater", "Vss"}) {
        ok = DeleteCategory(category) != kCrvSettingsFailed && ok;
    }
    ok = Flush() != kCrvSettingsFailed && ok;
    return ok;
}

// ---- Client id and product version ----

std::string CrvClientSettings::GetProfileTag() const {
    // Hashes the storage's profile key name with SHA-256, folds the digest into its first three
    // bytes and returns three lowercase hex characters. It returns empty when there is no storage
    // or the digest fails.
    if (!m_storage) {
        return std::string();
    }
    const std::string name = m_storage->GetProfileKeyName();
    unsigned char digest[32];
    CrvDigestAES_SHA256 sha;
    // The terminating NUL is part of what is digested.
    if (sha.Compute(reinterpret_cast<const unsigned char*>(name.c_str()), name.size() + 1, digest)
            .IsFailure()) {
        return std::string();
    }
    // XOR-folds bytes 3–31 into bytes 0–2 by i % 3, so digest[0] takes bytes 3, 6, 9 and so on.
    for (int i = 3; i < 32; ++i) {
        digest[i % 3] ^= digest[i];
    }
    // Room for eight hex digits and the NUL.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
    // Only the first three characters are kept, and they come from digest[0] and the high half of
    // digest[1]. Example: 0x4a, 0x07 gives "4a0".
    return std::string(hex, 3);
}

// Builds "computer.domain.user", leaving out the domain when it is ".", then replaces disallowed
// characters and appends "." + profile tag + "." + 8 random hex digits. Example: "PC1", ".",
// "user1" gives "PC1.user1.<tag>.0000ABCD".
bool CrvClientSettings::ClientIDGenerate() {
    std::string computer;
    std::string user;
    std::string domain;
    if (WbxGetComputerName(computer) != 0 || WbxGetCurrentUserName(user, domain) != 0) {
        AddError("Settings::ClientIDGenerate failed: can't get computer name and/or user name");
        return false;
    }
    std::string id = computer + ".";
    if (domain != ".") {
        id += domain + ".";
    }
    id += user;
    // Applied before the tag and random part are added; those contain only hex digits, and the
    // dots separating them are allowed characters.
    id = SanitizeName(id);
    uint32_t random = 0;
    // Fails when the random source cannot supply four bytes; m_clientId is left unchanged.
    if (!WbxGetRandomBytes(sizeof random, &random)) {
        AddError("Settings::ClientIDGenerate failed: can't get random bytes");
        return false;
    }
    char hex[9];
    // Eight uppercase hex digits with leading zeros.
    std::snprintf(hex, sizeof hex, "%.8X", random);
    m_clientId = id + "." + GetProfileTag() + "." + hex;
    return true;
}

// A stored id is kept when verify is false, or when it contains ".tag." after its first character.
// A missing id (the sentinel), an empty one or one without the tag is regenerated and saved.
bool CrvClientSettings::ClientIDLoad(bool verify) {
    if (LoadString("Account", "ClientID", m_clientId, kCrvClientIdSentinel) == kCrvSettingsFailed) {
        return false;
    }
    if (m_clientId != kCrvClientIdSentinel && !m_clientId.empty()) {
        if (!verify) {
            return true;
        }
        // The search starts at 1 because a real id begins with the computer name, so the tag is
        // never at position 0. Example: "PC1.user1.4a0.0000ABCD" with tag "4a0" is kept.
        const size_t at = m_clientId.find("." + GetProfileTag() + ".", 1);
        if (at != std::string::npos) {
            return true;
        }
    }
    if (!ClientIDGenerate()) {
        return false;
    }
    // The save result does not change the return value.
    ClientIDSave();
    return true;
}

bool CrvClientSettings::ClientIDSave() {
    // Flush is attempted even when the save failed.
    bool ok = SaveString("Account", "ClientID", m_clientId) != kCrvSettingsFailed;
    return Flush() != kCrvSettingsFailed && ok;
}

bool CrvClientSettings::ProductVersionLoad() {
    const bool ok =
        LoadString("Account", "ProductVersion", m_productVersion, "") != kCrvSettingsFailed;
    // Records the version seen on the first load that yields a non-empty value, so later loads in
    // this container do not replace it.
    if (m_firstLoadedProductVersion.empty()) {
        m_firstLoadedProductVersion = m_productVersion;
    }
    return ok;
}

bool CrvClientSettings::ProductVersionSave(bool useThisVersion) {
    // With useThisVersion, the running library's version replaces the loaded one before it is
    // written.
    if (useThisVersion) {
        m_productVersion = CrvGetLibraryVersion();
    }
    bool ok = SaveString("Account", "ProductVersion", m_productVersion) != kCrvSettingsFailed;
    return Flush() != kCrvSettingsFailed && ok;
}

// ---- Backup state ----

bool CrvClientSettings::BackupStateLoad(uint32_t destination) {
    // Only destinations below kCrvDestinationCount have a state slot.
    if (destination >= kCrvDestinationCount) {
        return false;
    }
    // Destination 0 uses "Account"; the others use "Account2", "Account3" and so on.
    const std::string category = GetDestinationCategory("Account", destination);
    CrvClientBackupState& state = m_backupState[destination];
    // A missing full-backup date defaults to the current UTC time; all other dates default to a
    // default-constructed CrvDateTime.
    const CrvDateTime now = CrvCurrentUtcDateTime();
    const CrvDateTime never;
    bool ok = LoadDateTime(category, "BackupStateFullBackupDT", state.fullBackup, now) !=
              kCrvSettingsFailed;
    ok = LoadDateTime(category, "BackupStateLastStarted", state.lastStarted, never) !=
             kCrvSettingsFailed &&
         ok;
    ok = LoadDateTime(category, "BackupStateLastEnded", state.lastEnded, never) !=
             kCrvSettingsFailed &&
         ok;
    ok = LoadInt(category, "BackupStateLastEndedUploads", state.lastEndedUploads, 0) !=
             kCrvSettingsFailed &&
         ok;
    ok = LoadInt(category, "BackupStateLastEndedOK", state.lastEndedOK, 0) != kCrvSettingsFailed &&
         ok;
    ok = LoadInt(category, "BackupStateLastEndedWarnings", state.lastEndedWarnings, 0) !=
             kCrvSettingsFailed &&
         ok;
    ok = LoadInt(category, "BackupStateLastEndedErrors", state.lastEndedErrors, 0) !=
             kCrvSettingsFailed &&
         ok;
    ok = LoadDateTime(category, "BackupStateLastSavedProfile", state.lastSavedProfile, never) !=
             kCrvSettingsFailed &&
         ok;
    if (!ok) {
        return false;
    }
    // Equality with now normally means the default was used; the results of this save and flush do
    // not affect the return value.
    if (state.fullBackup == now) {
        // Fixed now, so that the next load does not move it.
        SaveDateTime(category, "BackupStateFullBackupDT", state.fullBackup);
        Flush();
    }
    return true;
}

// With fullBackupDateOnly, only the full-backup date is written; Flush runs in both cases.
bool CrvClientSettings::BackupStateSave(uint32_t destination, bool fullBackupDateOnly) {
    if (destination >= kCrvDestinationCount) {
        return false;
    }
    const std::string category = GetDestinationCategory("Account", destination);
    const CrvClientBackupState& state = m_backupState[destination];
    bool ok =
        SaveDateTime(category, "BackupStateFullBackupDT", state.fullBackup) != kCrvSettingsFailed;
    if (!fullBackupDateOnly) {
        ok = SaveDateTime(category, "BackupStateLastStarted", state.lastStarted) !=
                 kCrvSettingsFailed &&
             ok;
        ok =
            SaveDateTime(category, "BackupStateLastEnded", state.lastEnded) != kCrvSettingsFailed &&
            ok;
        ok = SaveInt(category, "BackupStateLastEndedUploads", state.lastEndedUploads) !=
                 kCrvSettingsFailed &&
             ok;
        ok = SaveInt(category, "BackupStateLastEndedOK", state.lastEndedOK) != kCrvSettingsFailed &&
             ok;
        ok = SaveInt(category, "BackupStateLastEndedWarnings", state.lastEndedWarnings) !=
                 kCrvSettingsFailed &&
             ok;
        ok = SaveInt(category, "BackupStateLastEndedErrors", state.lastEndedErrors) !=
                 kCrvSettingsFailed &&
             ok;
        ok = SaveDateTime(category, "BackupStateLastSavedProfile", state.lastSavedProfile) !=
                 kCrvSettingsFailed &&
             ok;
    }
    return Flush() != kCrvSettingsFailed && ok;
}

// ---- Folders ----

bool CrvClientSettings::FoldersLoad(bool createDefaultPolicy) {
    // Policies load before objects because the objects refer to them; both come from "FoldersEx"
    // as byte streams. An InitState failure is recorded as a warning and does not make the load
    // fail.
    bool ok = true;
    WbxByteStream stream;
    if (LoadByteStream("FoldersEx", "Policies", stream) == kCrvSettingsFailed) {
        ok = false;
    }
    // Cleared even when the read failed, so no policies from an earlier load remain.
    m_policies.Clear();
    if (stream.GetSize() > 0) {
        const CrvRetCode rc = m_policies.Load(stream);
        if (rc.IsFailure()) {
            AddError("Settings::FoldersLoad failed: Failed loading policies: " + rc.ToString());
            ok = false;
        } else if (const CrvRetCode state = m_policies.InitState(); state.IsFailure()) {
            AddError("Settings::FoldersLoad: warning: Failed to init policy state: " +
                     state.ToString());
        }
    }
    // A default policy is made only when policy 0 is missing, every step so far succeeded and the
    // caller asked for it. It is saved with credentials and flushed right away, and a failed save
    // is ignored.
    if (m_policies.GetPolicy(0) == nullptr && ok && createDefaultPolicy) {
        const CrvRetCode rc =
            m_policies.CreateDefaultPolicy(CrvGetMachineDefaultPolicyEnvironment());
        if (rc.IsFailure()) {
            AddError("Settings::FoldersLoad failed: Failed creating default policy: " +
                     rc.ToString());
            // Returning here skips loading the folder objects.
            return false;
        }
        WbxByteStream saved;
        if (!m_policies.Save(saved, /*withCredentials=*/true).IsFailure()) {
            SaveByteStream("FoldersEx", "Policies", saved);
            Flush();
        }
    }

    // The same stream is reused for the objects, so it must be emptied first.
    stream.Clear();
    if (LoadByteStream("FoldersEx", "Objects", stream) == kCrvSettingsFailed) {
        ok = false;
    }
    m_objects.Clear();
    if (stream.GetSize() > 0) {
        const CrvRetCode rc = m_objects.Load(stream);
        if (rc.IsFailure()) {
            AddError("Settings::FoldersLoad failed: Failed loading folder objects: " +
                     rc.ToString());
            ok = false;
        } else if (const CrvRetCode state = m_objects.InitState(); state.IsFailure()) {
            AddError("Settings::FoldersLoad: warning: Failed to init folder object state: " +
                     state.ToString());
        }
    }
    return ok;
}

// Policies and objects are saved as separate streams; a failed serialization is both recorded and
// shown through the message hook. The ACL is applied only if both steps succeeded, and Flush
// always runs.
bool CrvClientSettings::FoldersSave(bool withCredentials, bool applyAcl) {
    bool ok = true;
    WbxByteStream stream;
    CrvRetCode rc = m_policies.Save(stream, withCredentials);
    if (rc.IsFailure()) {
        AddError("Settings::FoldersSave failed: Failed saving policies: " + rc.ToString());
        CrvShowSettingsMessage("Failed to save backup policies: " + rc.ToString());
        ok = false;
    } else if (SaveByteStream("FoldersEx", "Policies", stream) == kCrvSettingsFailed) {
        ok = false;
    }
    stream.Clear();
    rc = m_objects.Save(stream, withCredentials);
    if (rc.IsFailure()) {
        AddError("Settings::FoldersSave failed: Failed saving backup objects: " + rc.ToString());
        CrvShowSettingsMessage("Failed to save backup object list: " + rc.ToString());
        ok = false;
    } else if (SaveByteStream("FoldersEx", "Objects", stream) == kCrvSettingsFailed) {
        ok = false;
    }
    if (applyAcl && ok) {
        // force=true reapplies the current ACL choice even if it matches the last applied one.
        AdvancedSave(m_useSecureAcl, /*force=*/true, /*apply=*/true);
    }
    return Flush() != kCrvSettingsFailed && ok;
}

// ---- Advanced and Win32 ----

bool CrvClientSettings::AdvancedLoad() {
    // When the value is missing, the default comes from CrvSettingDefaultFlag; with no open
    // storage, LoadBool also sets that default.
    bool secure = m_useSecureAcl;
    const bool ok =
        LoadBool("Advanced", "SettingsUseSecureACLs", secure,
                 CrvSettingDefaultFlag("Advanced", "SettingsUseSecureACLs")) != kCrvSettingsFailed;
    m_useSecureAcl = secure;
    // The loaded value is treated as already applied, so a later AdvancedSave with the same value
    // and force false does not reapply it.
    m_appliedSecureAcl = secure;
    m_settingsAreMachineWide = IsMachineWide();
    CrvSetProcessUseSecureACL(secure);
    return ok;
}

// Writes and flushes the value first; if either fails, it returns false with m_useSecureAcl
// already changed. The storage's ACL is then changed only when apply is set and either force is
// set or the value differs from the last applied one. Example: applied true, new false, force
// false, apply true calls SetUseSecureACL(false).
bool CrvClientSettings::AdvancedSave(bool useSecureAcl, bool force, bool apply) {
    const bool previous = m_useSecureAcl;
    m_useSecureAcl = useSecureAcl;
    bool ok =
        SaveInt("Advanced", "SettingsUseSecureACLs", useSecureAcl ? 1 : 0) != kCrvSettingsFailed;
    ok = Flush() != kCrvSettingsFailed && ok;
    if (!ok) {
        return false;
    }
    // Either condition means nothing is applied, and the saved value stands.
    if ((useSecureAcl == m_appliedSecureAcl && !force) || !apply) {
        return true;
    }
    // m_storage is non-null here because the Flush above succeeded only with an open storage.
    const CrvRetCode rc = m_storage->SetUseSecureACL(useSecureAcl);
    if (rc.IsFailure()) {
        // Rolls both memory and storage back to the previous value, ignoring the rollback's own
        // results; m_appliedSecureAcl is left as it was.
        m_useSecureAcl = previous;
        SaveInt("Advanced", "SettingsUseSecureACLs", previous ? 1 : 0);
        Flush();
        return false;
    }
    m_appliedSecureAcl = useSecureAcl;
    return true;
}

bool CrvClientSettings::Win32Load() {
    // Both names default to an empty string when missing.
    bool ok =
        LoadString("Win32", "ManagerStationName", m_managerStationName, "") != kCrvSettingsFailed;
    ok =
        LoadString("Win32", "ManagerDesktopName", m_managerDesktopName, "") != kCrvSettingsFailed &&
        ok;
    return ok;
}

// ---- Names ----

bool CrvClientSettings::IsMachineWide() const {
    // Only registry storage can report where it lives; any other storage type, and no storage at
    // all, counts as machine-wide.
    const auto* registry = dynamic_cast<const CrvClientSettingsStorageRegistry*>(m_storage);
    return registry ? registry->IsStoredInLocalMachine() : true;
}

std::string CrvClientSettings::GetDestinationName(uint32_t destination) {
    // Numbers at or above kCrvDestinationCount get a fixed fallback name instead of reading past
    // the table.
    return destination < kCrvDestinationCount ? kDestinationNames[destination]
                                              : "Unknown Backup Destination";
}

std::string CrvClientSettings::GetDestinationCategory(const std::string& base,
                                                      uint32_t destination) {
    // Example: ("Schedule", 0) gives "Schedule" and ("Schedule", 1) gives "Schedule2".
    return destination == 0 ? base : base + std::to_string(destination + 1);
}

// ---- Value access ----

CrvSettingsResult CrvClientSettings::LoadString(const std::string& category,
                                                const std::string& name, std::string& value,
                                                const std::string& defaultValue) {
    // Without open storage, value still receives the default, so callers that ignore the result
    // get a defined value.
    if (!StorageOpen()) {
        value = defaultValue;
        return kCrvSettingsFailed;
    }
    return m_storage->LoadString(category, name, value, defaultValue);
}

CrvSettingsResult CrvClientSettings::LoadInt(const std::string& category, const std::string& name,
                                             uint32_t& value, uint32_t defaultValue) {
    if (!StorageOpen()) {
        value = defaultValue;
        return kCrvSettingsFailed;
    }
    return m_storage->LoadInt(category, name, value, defaultValue);
}

CrvSettingsResult CrvClientSettings::LoadBool(const std::string& category, const std::string& name,
                                              bool& value, bool defaultValue) {
    if (!StorageOpen()) {
        value = defaultValue;
        return kCrvSettingsFailed;
    }
    return m_storage->LoadBool(category, name, value, defaultValue);
}

// Unlike the other loads, this leaves the buffer untouched when no storage is open; fill and
// fillAllWhenShort go to the storage unchanged.
CrvSettingsResult CrvClientSettings::LoadBinary(const std::string& category,
                                                const std::string& name, uint32_t size,
                                                uint8_t* value, uint8_t fill,
                                                bool fillAllWhenShort) {
    if (!StorageOpen()) {
        return kCrvSettingsFailed;
    }
    return m_storage->LoadBinary(category, name, size, value, fill, fillAllWhenShort);
}

CrvSettingsResult CrvClientSettings::LoadByteStream(const std::string& category,
                                                    const std::string& name, WbxByteStream& value) {
    // The stream is emptied, so callers that check GetSize() see nothing to load.
    if (!StorageOpen()) {
        value.Clear();
        return kCrvSettingsFailed;
    }
    return m_storage->LoadByteStream(category, name, value);
}

CrvSettingsResult CrvClientSettings::LoadDateTime(const std::string& category,
                                                  const std::string& name, CrvDateTime& value,
                                                  const CrvDateTime& defaultValue) {
    if (!StorageOpen()) {
        value = defaultValue;
        return kCrvSettingsFailed;
    }
    return m_storage->LoadDateTime(category, name, value, defaultValue);
}

CrvSettingsResult CrvClientSettings::LoadTime(const std::string& category, const std::string& name,
                                              CrvTime& value, const CrvTime& defaultValue) {
    if (!StorageOpen()) {
        value = defaultValue;
        return kCrvSettingsFailed;
    }
    return m_storage->LoadTime(category, name, value, defaultValue);
}

CrvSettingsResult CrvClientSettings::LoadIntInRange(const std::string& category,
                                                    const std::string& name, int32_t& value,
                                                    int32_t defaultValue, int32_t minimum,
                                                    int32_t maximum) {
    if (!StorageOpen()) {
        value = defaultValue;
        return kCrvSettingsFailed;
    }
    return m_storage->LoadIntInRange(category, name, value, defaultValue, minimum, maximum);
}

// Each save writes nothing and returns kCrvSettingsFailed when no storage is open; otherwise the
// storage's result is returned.
CrvSettingsResult CrvClientSettings::SaveString(const std::string& category,
                                                const std::string& name, const std::string& value) {
    return StorageOpen() ? m_storage->SaveString(category, name, value) : kCrvSettingsFailed;
}

CrvSettingsResult CrvClientSettings::SaveInt(const std::string& category, const std::string& name,
                                             uint32_t value) {
    return StorageOpen() ? m_storage->SaveInt(category, name, value) : kCrvSettingsFailed;
}

CrvSettingsResult CrvClientSettings::SaveBool(const std::string& category, const std::string& name,
                                              bool value) {
    return StorageOpen() ? m_storage->SaveBool(category, name, value) : kCrvSettingsFailed;
}

CrvSettingsResult CrvClientSettings::SaveBinary(const std::string& category,
                                                const std::string& name, uint32_t size,
                                                const uint8_t* value) {
    return StorageOpen() ? m_storage->SaveBinary(category, name, size, value) : kCrvSettingsFailed;
}

CrvSettingsResult CrvClientSettings::SaveByteStream(const std::string& category,
                                                    const std::string& name,
                                                    const WbxByteStream& value) {
    return StorageOpen() ? m_storage->SaveByteStream(category, name, value) : kCrvSettingsFailed;
}

CrvSettingsResult CrvClientSettings::SaveDateTime(const std::string& category,
                                                  const std::string& name,
                                                  const CrvDateTime& value) {
    return StorageOpen() ? m_storage->SaveDateTime(category, name, value) : kCrvSettingsFailed;
}

CrvSettingsResult CrvClientSettings::SaveTime(const std::string& category, const std::string& name,
                                              const CrvTime& value) {
    return StorageOpen() ? m_storage->SaveTime(category, name, value) : kCrvSettingsFailed;
}

CrvSettingsResult CrvClientSettings::DeleteSetting(const std::string& category,
                                                   const std::string& name) {
    return StorageOpen() ? m_storage->DeleteSetting(category, name) : kCrvSettingsFailed;
}

// Used by DeleteAll, which flushes once after all category deletes.
CrvSettingsResult CrvClientSettings::DeleteCategory(const std::string& category) {
    return StorageOpen() ? m_storage->DeleteCategory(category) : kCrvSettingsFailed;
}
