/*
 * Builds the flat list of settings entries, each a key plus its value as text, in a fixed order.
 * The order is: account values and account state for each destination, then the password and
 * passphrase key, backup policies and objects, and the schedules for each destination. After those
 * come the plain categories through CrvVisitPlainCategories with Lister as the visitor, and last
 * AutoInstall and two key streams. Every value is turned into text here, with flags that mark
 * secret values and raw byte values.
 */
#include "settings_listing.h"

#include <type_traits>
#include <utility>

#include "CorvaneStore/Client/Crv-Client-Settings-Fields.h"
#include "settings_text.h"

namespace {

// Collects entries in the order of the calls. It is both the target of the direct Line and Secret
// calls in ListSettings and the visitor passed to CrvVisitPlainCategories.
struct Lister {
    std::vector<SettingEntry> entries;

    void Line(const std::string& key, const std::string& value) {
        entries.push_back({key, value, /*secret=*/false, /*bytes=*/false});
    }
    void Secret(const std::string& key, const std::string& value) {
        entries.push_back({key, value, /*secret=*/true, /*bytes=*/false});
    }

    // The values of the plain categories.
    template <class T>
    void operator()(const char* category, const char* name, T& value, ::CrvSettingSecret secret) {
        // A key joins category and name with a backslash, e.g. category "Sync" and name
        // "FullSyncMode" give "Sync\FullSyncMode".
        const std::string key = std::string(category) + "\\" + name;
        if constexpr (std::is_same_v<T, bool>) {
            Line(key, value ? "1" : "0");
        } else if constexpr (std::is_same_v<T, int32_t>) {
            Line(key, std::to_string(value));
        } else if constexpr (std::is_same_v<T, std::string>) {
            // Only string values can come out as secret; the secret flag on a value of any other
            // type is not looked at.
            if (secret == ::CrvSettingSecret::kYes) {
                Secret(key, value);
            } else {
                Line(key, value);
            }
        } else if constexpr (std::is_same_v<T, CrvTime>) {
            Line(key, FormatTime(value));
        } else {
            // Any member type other than the five handled fails to compile here.
            static_assert(std::is_same_v<T, CrvDateTime>);
            Line(key, FormatDateTime(value));
        }
    }
};

void AddStream(Lister& print, const std::string& key, const WbxByteStream& stream) {
    const size_t size = static_cast<size_t>(stream.GetSize());
    // Key streams are always listed as secret and as bytes, with their contents written as hex
    // text by ToHex.
    print.entries.push_back({key, ToHex(stream.GetData(), size), /*secret=*/true, /*bytes=*/true});
}

} // namespace

std::vector<SettingEntry> ListSettings(CrvClientSettings& s) {
    Lister print;
    print.Line("Account\\ClientID", s.m_clientId);
    print.Line("Account\\ProductVersion", s.m_productVersion);
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        // GetDestinationCategory gives each destination's category name, and every key for that
        // destination starts with it and a backslash.
        const std::string category = CrvClientSettings::GetDestinationCategory("Account", d) + "\\";
        print.Line(category + "ServerHostname", s.m_serverHostname[d]);
        print.Line(category + "ServerPort", std::to_string(s.m_serverPort[d]));
        print.Line(category + "EncryptData", s.m_encryptData[d] ? "1" : "0");
        for (const auto& [name, value] : s.m_infoFromServer[d]) {
            // Each name supplied by the server becomes its own entry, with the name in brackets
            // after InfoFromServer.
            print.Line(category + "InfoFromServer[" + name + "]", value);
        }
        const CrvClientBackupState& state = s.m_backupState[d];
        print.Line(category + "BackupStateFullBackupDT", FormatDateTime(state.fullBackup));
        print.Line(category + "BackupStateLastStarted", FormatDateTime(state.lastStarted));
        print.Line(category + "BackupStateLastEnded", FormatDateTime(state.lastEnded));
        print.Line(category + "BackupStateLastEndedUploads",
                   std::to_string(state.lastEndedUploads));
        print.Line(category + "BackupStateLastEndedOK", std::to_string(state.lastEndedOK));
        print.Line(category + "BackupStateLastEndedWarnings",
                   std::to_string(state.lastEndedWarnings));
        print.Line(category + "BackupStateLastEndedErrors", std::to_string(state.lastEndedErrors));
        print.Line(category + "BackupStateLastSavedProfile",
                   FormatDateTime(state.lastSavedProfile));
    }
    print.Line("Account\\Username", s.m_accountUserName);
    print.Line("Account\\LocalDiskStoragePath", s.m_localDiskStoragePath);
    // Both live in the private bucket (Schedule\SessionSettingsEx).
    print.Secret("Account\\Password", s.m_accountPassword);
    // The key is compared with a default-constructed key; when the two match, an empty value is
    // listed instead of the key's text.
    const bool keySet = !s.m_passPhraseKey.Equals(Crv2x256BitKey());
    print.Secret("Account\\PassPhraseKey", keySet ? s.m_passPhraseKey.ToString() : "");

    for (const auto& [id, policy] : s.m_policies.GetPolicies()) {
        print.Line("FoldersEx\\Policies[" + std::to_string(id) + "]",
                   policy->GetName() + ": " + policy->Describe());
    }
    for (const auto& [name, object] : s.m_objects.GetObjects()) {
        std::string text = object->GetTypeName();
        // Directory objects and files-in-directory objects get detailed text; any other object
        // type is listed by its type name alone.
        if (const auto* folder =
                dynamic_cast<const CrvClientBackupObjectDirectory*>(object.get())) {
            text = "folder " + folder->GetPath() + ", policy " +
                   (folder->GetPolicyId() == kCrvNoPolicy ? std::string("none")
                                                          : std::to_string(folder->GetPolicyId()));
        } else if (const auto* files =
                       dynamic_cast<const CrvClientBackupObjectFilesInDir*>(object.get())) {
            text = "files in " + files->GetPath() + ":";
            for (const auto& [file, unused] : files->GetFiles()) {
                text += " " + file;
            }
        }
        print.Line("FoldersEx\\Objects[" + name + "]", text);
    }

    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        const std::string category =
            CrvClientSettings::GetDestinationCategory("Schedule", d) + "\\";
        const CrvClientSettingsSchedule& schedule = s.m_schedule[d];
        print.Line(category + "Frequency", std::to_string(schedule.frequency));
        print.Line(category + "Time", FormatTime(schedule.time));
        print.Line(category + "NumPerDay", std::to_string(schedule.runsPerDay));
        print.Line(category + "DayList", FormatDays(schedule.days));
        print.Line(category + "WakeComputer", schedule.wakeComputer ? "1" : "0");
        print.Line(category + "OnlyIfLoggedOn", schedule.onlyIfLoggedOn ? "1" : "0");
        print.Line(category + "ViaNTService", schedule.viaSupervisorService ? "1" : "0");
    }

    CrvVisitPlainCategories(s, print);
    // AutoInstall is listed after the plain categories, with " (brand default)" after its value
    // when autoInstallIsDefault is set, e.g. "1 (brand default)".
    print.Line("Updater\\AutoInstall",
               std::string(s.m_updater.autoInstall ? "1" : "0") +
                   (s.m_updater.autoInstallIsDefault ? " (brand default)" : ""));
    AddStream(print, "Updater\\PECM", s.m_machineCryptoKey[0]);
    AddStream(print, "Updater\\PECU", s.m_machineCryptoKey[1]);
    // Moving out of the local Lister hands back the collected vector without copying it.
    return std::move(print.entries);
}
