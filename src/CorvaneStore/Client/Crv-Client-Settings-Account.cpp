// Account settings of the three destinations, the private bucket that holds the account
// password and pass-phrase key, and the machine crypto key.

#include "CorvaneStore/Client/Crv-Client-Settings.h"

#include "CorvaneStore/Client/Crv-Client-Settings-Internal.h"
#include "CorvaneStore/Common/Crv-StringTable.h"

#include "machine/environment.h"

#include <optional>

namespace {

constexpr const char* kAccount = "Account";
constexpr const char* kSchedule = "Schedule";
constexpr const char* kUpdater = "Updater";
constexpr const char* kPrivateBucket = "SessionSettingsEx";
constexpr const char* kOldKey = "SessionSettings";
constexpr const char* kOldPassword = "Password";
constexpr const char* kPasswordEntry = "x1";
constexpr const char* kKeyEntry = "x2";

// The built-in pass phrase's pieces, joined in this order when it is needed, so that the whole
// text never stands in the program as one literal. Readers and writers must agree on it.
constexpr const char* kPassPhrasePieces[] = {"qT4", "w#",  "Lm9x", "@Ra", "7z",
                                             "Kp%", "e2V", "!Yc",  "8uD", "h&"};

} // namespace

std::string CrvGetPrivateBucketPassPhrase() {
    if (std::optional<std::string> fromEnvironment =
            machine::GetEnvironmentSetting(kCrvPrivateBucketPassPhraseVariable)) {
        return *fromEnvironment;
    }
    std::string passPhrase;
    passPhrase.reserve(32);
    for (const char* piece : kPassPhrasePieces) {
        passPhrase += piece;
    }
    return passPhrase;
}

bool CrvClientSettings::AccountLoad() {
    m_passPhraseKey.Randomize();
    m_passPhraseKey.Clear();
    m_accountPassword.clear();

    bool ok = true;
    const auto note = [&ok](CrvSettingsResult result) {
        if (result == kCrvSettingsFailed) {
            ok = false;
        }
    };
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        const std::string category = GetDestinationCategory(kAccount, d);
        const int destination = static_cast<int>(d);
        note(LoadString(category, "ServerHostname", m_serverHostname[d],
                        CrvSettingDefaultText(kAccount, "ServerHostname", destination)));
        note(LoadInt(
            category, "ServerPort", m_serverPort[d],
            static_cast<uint32_t>(CrvSettingDefaultInt(kAccount, "ServerPort", destination))));
        note(LoadInfoFromServer(category, "InfoFromServer", m_infoFromServer[d],
                                kCrvInfoFromServerMaxEntries));
        note(LoadBool(category, "EncryptData", m_encryptData[d],
                      d == 0 || CrvSettingDefaultFlag(kAccount, "EncryptData", destination)));
    }
    m_encryptData[0] = true;
    note(LoadString(kAccount, "Username", m_accountUserName, ""));
    note(LoadString(kAccount, "LocalDiskStoragePath", m_localDiskStoragePath, ""));
    m_loadedServerHostname = m_serverHostname[0];
    m_loadedServerPort = m_serverPort[0];
    if (!ok) {
        return false;
    }

    WbxByteStream bucket;
    const CrvSettingsResult result = LoadByteStream(kSchedule, kPrivateBucket, bucket);
    if (result == kCrvSettingsFailed) {
        return false;
    }
    if (result == kCrvSettingsDefaultUsed) {
        // The old form: plain password and raw key bytes.
        if (LoadString(kAccount, kOldPassword, m_accountPassword, "") == kCrvSettingsFailed ||
            LoadBinary(kSchedule, kOldKey, Crv2x256BitKey::kTotalSize, m_passPhraseKey.GetKey1(), 0,
                       /*fillAllWhenShort=*/true) == kCrvSettingsFailed) {
            return false;
        }
        // The bucket's save applies the stored access choice, which must be known first or the
        // container's initial choice would overwrite it.
        const bool aclKnown = AdvancedLoad();
        if (AccountSave(/*withPassPhrase=*/true, /*applyAcl=*/aclKnown)) {
            DeleteSetting(kAccount, kOldPassword);
            DeleteSetting(kSchedule, kOldKey);
            Flush();
        }
        return true;
    }

    CrvStringTable table;
    const std::string passPhrase = CrvGetPrivateBucketPassPhrase();
    const CrvRetCode rc = table.Load(bucket, passPhrase.c_str(), /*allowEmpty=*/true);
    if (rc.IsFailure()) {
        AddError("Settings::AccountLoad failed: Failed to load private bucket: " + rc.ToString());
        return false;
    }
    m_accountPassword = table.GetString(kPasswordEntry, "");
    const std::string key = table.GetString(kKeyEntry, "");
    if (key.empty() || !m_passPhraseKey.FromString(key)) {
        m_passPhraseKey.Randomize();
        m_passPhraseKey.Clear();
    }
    return true;
}

CrvSettingsResult CrvClientSettings::LoadInfoFromServer(const std::string& category,
                                                        const std::string& name, CrvStringMap& map,
                                                        int32_t maxEntries) {
    map.clear();
    if (!StorageOpen()) {
        return kCrvSettingsFailed;
    }
    WbxByteStream stream;
    const CrvSettingsResult result = LoadByteStream(category, name, stream);
    if (result == kCrvSettingsDone && stream.GetSize() > 0 &&
        !ReadStringMap(stream, map, maxEntries)) {
        // Half a map would pass for the server's whole answer.
        map.clear();
    }
    return result;
}

bool CrvClientSettings::AccountSave(bool withPassPhrase, bool applyAcl) {
    bool ok = true;
    const auto note = [&ok](CrvSettingsResult result) {
        if (result == kCrvSettingsFailed) {
            ok = false;
        }
    };
    m_encryptData[0] = true;
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        const std::string category = GetDestinationCategory(kAccount, d);
        if (d != 2) {
            note(SaveString(category, "ServerHostname", m_serverHostname[d]));
            note(SaveInt(category, "ServerPort", m_serverPort[d]));
        }
        note(SaveBool(category, "EncryptData", m_encryptData[d]));
    }
    note(SaveString(kAccount, "Username", m_accountUserName));
    note(SaveString(kAccount, "LocalDiskStoragePath", m_localDiskStoragePath));
    note(Flush());
    if (!ok) {
        return false;
    }
    return withPassPhrase ? AccountSavePassPhrase(applyAcl) : true;
}

bool CrvClientSettings::AccountSavePassPhrase(bool applyAcl) {
    if (m_accountPassword.empty() && m_passPhraseKey.Equals(Crv2x256BitKey())) {
        DeleteSetting(kSchedule, kPrivateBucket);
    } else {
        CrvStringTable table;
        table[kPasswordEntry] = m_accountPassword;
        table[kKeyEntry] = m_passPhraseKey.ToString();
        WbxByteStream bucket;
        const std::string passPhrase = CrvGetPrivateBucketPassPhrase();
        const CrvRetCode rc = table.Save(bucket, passPhrase.c_str());
        if (rc.IsFailure()) {
            AddError("Settings::AccountSavePassPhrase failed: Failed to save private bucket: " +
                     rc.ToString());
            return false;
        }
        if (SaveByteStream(kSchedule, kPrivateBucket, bucket) == kCrvSettingsFailed) {
            return false;
        }
    }
    if (applyAcl) {
        AdvancedSave(m_useSecureAcl, /*force=*/true, /*apply=*/true);
    }
    return Flush() != kCrvSettingsFailed;
}

bool CrvClientSettings::MachineCryptoKeyLoad() {
    bool ok = LoadByteStream(kUpdater, "PECM", m_machineCryptoKey[0]) != kCrvSettingsFailed;
    ok = LoadByteStream(kUpdater, "PECU", m_machineCryptoKey[1]) != kCrvSettingsFailed && ok;
    return ok;
}

bool CrvClientSettings::MachineCryptoKeySave() {
    bool ok = SaveByteStream(kUpdater, "PECM", m_machineCryptoKey[0]) != kCrvSettingsFailed;
    ok = SaveByteStream(kUpdater, "PECU", m_machineCryptoKey[1]) != kCrvSettingsFailed && ok;
    return Flush() != kCrvSettingsFailed && ok;
}
