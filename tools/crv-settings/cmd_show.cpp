// show: the settings as the wizard loads them, from a storage opened only to read, so that
// looking at a brand never changes it. The fix-ups and generated values a load would write back
// (a client id, a first full-backup date, a schedule time) are shown as loaded and stay
// unwritten.

#include <iostream>
#include <type_traits>

#include "commands.h"
#include "display_text.h"
#include "settings_fields.h"
#include "settings_tool.h"

namespace {

constexpr const char* kMasked = "(hidden; --show-secrets shows it)";

class Printer {
public:
    explicit Printer(bool showSecrets) : m_showSecrets(showSecrets) {}

    void Line(const std::string& key, const std::string& value) {
        std::cout << DisplayText(key) << " = " << DisplayText(value) << "\n";
    }
    void Secret(const std::string& key, const std::string& value) {
        Line(key, m_showSecrets || value.empty() ? value : kMasked);
    }

    // The values of the plain categories.
    template <class T>
    void operator()(const char* category, const char* name, T& value, ::Secret secret) {
        const std::string key = std::string(category) + "\\" + name;
        if constexpr (std::is_same_v<T, bool>) {
            Line(key, value ? "1" : "0");
        } else if constexpr (std::is_same_v<T, int32_t>) {
            Line(key, std::to_string(value));
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (secret == ::Secret::kYes) {
                Secret(key, value);
            } else {
                Line(key, value);
            }
        } else if constexpr (std::is_same_v<T, CrvTime>) {
            Line(key, FormatTime(value));
        } else {
            static_assert(std::is_same_v<T, CrvDateTime>);
            Line(key, FormatDateTime(value));
        }
    }

private:
    bool m_showSecrets;
};

void PrintStream(Printer& print, const std::string& key, const WbxByteStream& stream,
                 bool showSecrets) {
    const size_t size = static_cast<size_t>(stream.GetSize());
    if (showSecrets || size == 0) {
        print.Line(key, ToHex(stream.GetData(), size));
    } else {
        print.Line(key, std::to_string(size) + " bytes " + kMasked);
    }
}

void PrintSettings(CrvClientSettings& s, bool showSecrets) {
    Printer print(showSecrets);
    print.Line("Account\\ClientID", s.m_clientId);
    print.Line("Account\\ProductVersion", s.m_productVersion);
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        const std::string category = CrvClientSettings::GetDestinationCategory("Account", d) + "\\";
        print.Line(category + "ServerHostname", s.m_serverHostname[d]);
        print.Line(category + "ServerPort", std::to_string(s.m_serverPort[d]));
        print.Line(category + "EncryptData", s.m_encryptData[d] ? "1" : "0");
        for (const auto& [name, value] : s.m_infoFromServer[d]) {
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
    const bool keySet = !s.m_passPhraseKey.Equals(Crv2x256BitKey());
    print.Secret("Account\\PassPhraseKey", keySet ? s.m_passPhraseKey.ToString() : "");

    for (const auto& [id, policy] : s.m_policies.GetPolicies()) {
        print.Line("FoldersEx\\Policies[" + std::to_string(id) + "]",
                   policy->GetName() + ": " + policy->Describe());
    }
    for (const auto& [name, object] : s.m_objects.GetObjects()) {
        std::string text = object->GetTypeName();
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

    VisitPlainCategories(s, print);
    print.Line("Updater\\AutoInstall",
               std::string(s.m_updater.autoInstall ? "1" : "0") +
                   (s.m_updater.autoInstallIsDefault ? " (brand default)" : ""));
    PrintStream(print, "Updater\\PECM", s.m_machineCryptoKey[0], showSecrets);
    PrintStream(print, "Updater\\PECU", s.m_machineCryptoKey[1], showSecrets);
}

} // namespace

int RunShow(const ShowOptions& options) {
    BrandInstall brand;
    std::string error;
    if (!LoadBrand(options.brand, brand, error)) {
        return Report(kExitFailed, error);
    }
    CrvClientSettingsStorageRegistry storage;
    if (!OpenBrandStorage(brand, storage, /*readOnly=*/true, error)) {
        return Report(kExitFailed, error);
    }
    CrvClientSettings settings;
    if (!settings.Init(brand.folder, &storage)) {
        return Report(kExitFailed, settings.GetLastError());
    }
    // The writes a load attempts are refused by the storage and do not fail the load; only a
    // value that cannot be read does.
    const bool loaded = settings.LoadAll(/*createDefaultPolicy=*/true);
    const bool keyLoaded = settings.MachineCryptoKeyLoad();
    PrintSettings(settings, options.showSecrets);
    if (!loaded || !keyLoaded) {
        return Report(kExitFailed, "some settings could not be read: " + settings.GetLastError());
    }
    return kExitOk;
}
