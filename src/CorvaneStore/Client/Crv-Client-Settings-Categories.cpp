// The plain categories of the settings container: open-file backup, application-specific,
// sync, updater, notification, e-mail, business hours and bandwidth.

#include "CorvaneStore/Client/Crv-Client-Settings.h"

#include "CorvaneStore/Client/Crv-Client-Settings-Internal.h"
#include "CorvaneStore/Common/Crv-StringTable.h"

#include "machine/system.h"
#include "CorvaneStore/Common/Crv-Util.h"

#include <cstring>
#include <limits>

namespace {

const CrvBrandSettingDefault& Entry(const char* category, const char* name, int destination) {
    static const CrvBrandSettingDefault kMissing{"", "", "", CrvBrandValueKind::kInteger, 0, false,
                                                 0,  0,  0};
    const CrvBrandSettingDefault* entry = CrvFindBrandSettingDefault(category, name, destination);
    return entry ? *entry : kMissing;
}

// Loads each value with its brand default and range.
struct Loader {
    CrvClientSettings& settings;
    const char* category;
    bool ok = true;

    void Note(CrvSettingsResult result) {
        if (result == kCrvSettingsFailed) {
            ok = false;
        }
    }
    void operator()(const char* name, int32_t& value) {
        const CrvBrandSettingDefault& entry = Entry(category, name, 0);
        const int32_t fallback = CrvSettingDefaultInt(category, name);
        if (entry.hasRange) {
            Note(settings.LoadIntInRange(category, name, value, fallback, entry.minimum,
                                         entry.maximum));
        } else {
            uint32_t stored = 0;
            Note(settings.LoadInt(category, name, stored, static_cast<uint32_t>(fallback)));
            value = static_cast<int32_t>(stored);
        }
    }
    void operator()(const char* name, bool& value) {
        Note(settings.LoadBool(category, name, value, CrvSettingDefaultFlag(category, name)));
    }
    void operator()(const char* name, std::string& value) {
        Note(settings.LoadString(category, name, value, CrvSettingDefaultText(category, name)));
    }
    void operator()(const char* name, CrvTime& value) {
        Note(settings.LoadTime(category, name, value, CrvSettingDefaultTime(category, name)));
    }
};

struct Saver {
    CrvClientSettings& settings;
    const char* category;
    bool ok = true;

    void Note(CrvSettingsResult result) {
        if (result == kCrvSettingsFailed) {
            ok = false;
        }
    }
    void operator()(const char* name, const int32_t& value) {
        Note(settings.SaveInt(category, name, static_cast<uint32_t>(value)));
    }
    void operator()(const char* name, const bool& value) {
        Note(settings.SaveBool(category, name, value));
    }
    void operator()(const char* name, const std::string& value) {
        Note(settings.SaveString(category, name, value));
    }
    void operator()(const char* name, const CrvTime& value) {
        Note(settings.SaveTime(category, name, value));
    }
    bool Finish() {
        Note(settings.Flush());
        return ok;
    }
};

template <class Values, class Visit> void VisitVss(Values& v, Visit& visit) {
    visit("VssRestrictConcurrentBackups", v.restrictConcurrentBackups);
    visit("VssMode", v.mode);
    visit("VssType", v.type);
    visit("VssVolumeExclusions", v.volumeExclusions);
    visit("VssExclusions", v.exclusions);
    visit("VssLogging", v.logging);
    visit("VssPreinitFailAction", v.preinitFailAction);
    visit("VssPreinitActionScope", v.preinitActionScope);
    visit("VssPreinitScripts", v.preinitScripts);
    visit("VssPreinitStopServices", v.preinitStopServices);
    visit("VssPostinitScripts", v.postinitScripts);
    visit("VssPostinitStartServices", v.postinitStartServices);
}

// Sync values without a fix-up of their own.
template <class Values, class Visit> void VisitSyncPlain(Values& v, Visit& visit) {
    visit("NumRetriesPerSessionGeneral", v.numRetriesPerSessionGeneral);
    visit("NumResumeRetries", v.numResumeRetries);
    visit("BackupOnShutdown", v.backupOnShutdown);
    visit("DelayShutdownToFinishBackup", v.delayShutdownToFinishBackup);
    visit("ThreadPriority", v.threadPriority);
    visit("VersionLimitFlag", v.versionLimitFlag);
    visit("PurgeDeletedMaxDays", v.purgeDeletedMaxDays);
    visit("FullSyncMode", v.fullSyncMode);
    visit("DestroyExcludedFiles", v.destroyExcludedFiles);
    visit("AlwaysCheckFingerprints", v.alwaysCheckFingerprints);
}

template <class Values, class Visit> void VisitNotify(Values& v, Visit& visit) {
    visit("BeginBackup", v.beginBackup);
    visit("EndBackupOK", v.endBackupOK);
    visit("EndBackupWarn", v.endBackupWarn);
    visit("EndBackupError", v.endBackupError);
    visit("QuickAlertFreq", v.quickAlertFreq);
    visit("EmailName", v.emailName);
    visit("EmailAddress", v.emailAddress);
    visit("EmailFormat", v.emailFormat);
    visit("BalloonDuration", v.balloonDuration);
}

// E-mail values but the three passwords.
template <class Values, class Visit> void VisitEmail(Values& v, Visit& visit) {
    visit("AllowUserSMTP", v.allowUserSMTP);
    visit("UserSMTPServer", v.userSMTPServer);
    visit("UserSMTPUsername", v.userSMTPUsername);
    visit("UserPOP3Server", v.userPOP3Server);
    visit("UserPOP3Username", v.userPOP3Username);
    visit("AllowDirectSMTP", v.allowDirectSMTP);
    visit("AllowMAPI", v.allowMAPI);
    visit("MAPIProfileName", v.mapiProfileName);
    visit("ZipMinKB", v.zipMinKB);
}

template <class Values, class Visit> void VisitEmailPasswords(Values& v, Visit& visit) {
    visit("UserSMTPPassword", v.userSMTPPassword);
    visit("UserPOP3Password", v.userPOP3Password);
    visit("MAPIProfilePassword", v.mapiProfilePassword);
}

template <class Values, class Visit> void VisitBHours(Values& v, Visit& visit) {
    visit("StartDay", v.startDay);
    visit("EndDay", v.endDay);
    visit("StartTime", v.startTime);
    visit("EndTime", v.endTime);
}

template <class Values, class Visit> void VisitBandwidth(Values& v, Visit& visit) {
    visit("HighUsage", v.highUsage);
    visit("MediumUsage", v.mediumUsage);
    visit("LowUsage", v.lowUsage);
    visit("UsageMode", v.usageMode);
    visit("BHoursUsageMode", v.bhoursUsageMode);
}

// Whether this Windows version has an open-file support library: "VSS-XP.dll" on XP
// workstations, "VSS-WS03.dll" on servers from 5.1 and everything from 6.0; none before 5.1.
bool HasOpenFileSupportLibrary() {
    const machine::WindowsVersion version = machine::GetWindowsVersion();
    return version.major > 5 || (version.major == 5 && version.minor >= 1);
}

// "AutoInstall" when absent.
constexpr uint32_t kAutoInstallAbsent = 0xFFFFFFFF;
constexpr const char* kVersionWithMoreRetries = "2.5.1139";
constexpr int32_t kOldNumRetriesLimit = 5;
constexpr int32_t kUpgradedNumRetries = 15;

} // namespace

// ---- Defaults ----

int CrvSettingDefaultInt(const char* category, const char* name, int destination) {
    return CrvBrandDefaultInt(CrvGetBrandStrings(), Entry(category, name, destination));
}

bool CrvSettingDefaultFlag(const char* category, const char* name, int destination) {
    return CrvSettingDefaultInt(category, name, destination) != 0;
}

std::string CrvSettingDefaultText(const char* category, const char* name, int destination) {
    // Never inserts the key into the current brand table.
    return CrvGetBrandStrings().GetString(Entry(category, name, destination).brandKey, "");
}

CrvTime CrvSettingDefaultTime(const char* category, const char* name, const CrvTime& fallback) {
    return CrvBrandDefaultTime(CrvGetBrandStrings(), Entry(category, name, 0), fallback);
}

// ---- Open-file backup, application-specific ----

bool CrvClientSettings::VssLoad() {
    Loader load{*this, "Vss"};
    VisitVss(m_vss, load);
    if (!HasOpenFileSupportLibrary()) {
        m_vss.preinitActionScope = 1;
        SaveInt("Vss", "VssPreinitActionScope", 1);
        Flush();
    }
    return load.ok;
}

bool CrvClientSettings::VssSave() {
    Saver save{*this, "Vss"};
    VisitVss(m_vss, save);
    return save.Finish();
}

bool CrvClientSettings::AppSpecificLoad() {
    Loader load{*this, "AppSpecific"};
    load("ExchangeVerifyMode", m_appSpecific.exchangeVerifyMode);
    load.Note(
        LoadString("AppSpecific", "ExchangeEseutilPath", m_appSpecific.exchangeEseutilPath, ""));
    return load.ok;
}

bool CrvClientSettings::AppSpecificSave() {
    Saver save{*this, "AppSpecific"};
    save("ExchangeVerifyMode", m_appSpecific.exchangeVerifyMode);
    save("ExchangeEseutilPath", m_appSpecific.exchangeEseutilPath);
    return save.Finish();
}

// ---- Sync ----

bool CrvClientSettings::SyncLoad() {
    constexpr const char* kSync = "Sync";
    Loader load{*this, kSync};
    VisitSyncPlain(m_sync, load);
    load("PurgeDeletedFlag", m_sync.purgeDeletedFlag);
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        load.Note(LoadDateTime(kSync, GetDestinationCategory("PurgeDeletedLastDT", d),
                               m_sync.purgeDeletedLast[d], CrvDateTime{}));
        load.Note(LoadDateTime(kSync, GetDestinationCategory("VerifyRemoteMatchesCacheLastDT", d),
                               m_sync.verifyRemoteMatchesCacheLast[d], CrvDateTime{}));
    }

    // Values past one end of their range are pulled to that end rather than to the default, so
    // they are read over the widened range first.
    constexpr int32_t kLowest = std::numeric_limits<int32_t>::min();
    constexpr int32_t kHighest = std::numeric_limits<int32_t>::max();
    load.Note(LoadIntInRange(kSync, "VersionLimitMaxDays", m_sync.versionLimitMaxDays,
                             CrvSettingDefaultInt(kSync, "VersionLimitMaxDays"), -1, kHighest));
    if (m_sync.versionLimitMaxDays > 7300) {
        m_sync.versionLimitMaxDays = 7300;
    }
    load.Note(LoadIntInRange(kSync, "VersionLimitMinToKeep", m_sync.versionLimitMinToKeep,
                             CrvSettingDefaultInt(kSync, "VersionLimitMinToKeep"), kLowest,
                             100000));
    if (m_sync.versionLimitMinToKeep < 1) {
        m_sync.versionLimitMinToKeep = 1;
    }
    load.Note(LoadIntInRange(kSync, "VersionLimitMaxToKeep", m_sync.versionLimitMaxToKeep,
                             CrvSettingDefaultInt(kSync, "VersionLimitMaxToKeep"), kLowest,
                             100000));
    if (m_sync.versionLimitMaxToKeep < -1) {
        m_sync.versionLimitMaxToKeep = -1;
    }
    // 1 was once written by mistake; it is replaced for good.
    const int32_t secsDefault = CrvSettingDefaultInt(kSync, "SecsBetweenRetries");
    load.Note(LoadIntInRange(kSync, "SecsBetweenRetries", m_sync.secsBetweenRetries, secsDefault, 1,
                             3600));
    if (m_sync.secsBetweenRetries == 1) {
        m_sync.secsBetweenRetries = secsDefault;
        SaveInt(kSync, "SecsBetweenRetries", static_cast<uint32_t>(secsDefault));
        Flush();
    } else if (m_sync.secsBetweenRetries < 5) {
        m_sync.secsBetweenRetries = secsDefault;
    }
    // Only a count an older client stored is raised; an absent one takes today's default.
    const CrvSettingsResult retries =
        LoadIntInRange(kSync, "NumRetriesPerSession", m_sync.numRetriesPerSession,
                       CrvSettingDefaultInt(kSync, "NumRetriesPerSession"), 0, 2000000000);
    load.Note(retries);
    if (retries == kCrvSettingsDone &&
        CrvCompareVersions(m_firstLoadedProductVersion.c_str(), kVersionWithMoreRetries) < 0 &&
        m_sync.numRetriesPerSession <= kOldNumRetriesLimit) {
        m_sync.numRetriesPerSession = kUpgradedNumRetries;
        SaveInt(kSync, "NumRetriesPerSession", kUpgradedNumRetries);
        Flush();
    }
    if (m_sync.purgeDeletedFlag == 2 || m_sync.purgeDeletedFlag == 3) {
        m_sync.purgeDeletedFlag = 1;
        SaveInt(kSync, "PurgeDeletedFlag", 1);
        Flush();
    }
    return load.ok;
}

bool CrvClientSettings::SyncSave(bool withDates) {
    constexpr const char* kSync = "Sync";
    Saver save{*this, kSync};
    VisitSyncPlain(m_sync, save);
    save("PurgeDeletedFlag", m_sync.purgeDeletedFlag);
    save("VersionLimitMaxDays", m_sync.versionLimitMaxDays);
    save("VersionLimitMinToKeep", m_sync.versionLimitMinToKeep);
    save("VersionLimitMaxToKeep", m_sync.versionLimitMaxToKeep);
    save("SecsBetweenRetries", m_sync.secsBetweenRetries);
    save("NumRetriesPerSession", m_sync.numRetriesPerSession);
    if (withDates) {
        for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
            save.Note(SaveDateTime(kSync, GetDestinationCategory("PurgeDeletedLastDT", d),
                                   m_sync.purgeDeletedLast[d]));
            save.Note(SaveDateTime(kSync,
                                   GetDestinationCategory("VerifyRemoteMatchesCacheLastDT", d),
                                   m_sync.verifyRemoteMatchesCacheLast[d]));
        }
    }
    return save.Finish();
}

// ---- Updater ----

bool CrvClientSettings::UpdaterLoad() {
    constexpr const char* kUpdater = "Updater";
    Loader load{*this, kUpdater};
    load("Frequency", m_updater.frequency);
    uint32_t autoInstall = 0;
    load.Note(LoadInt(kUpdater, "AutoInstall", autoInstall, kAutoInstallAbsent));
    m_updater.autoInstallIsDefault = autoInstall == kAutoInstallAbsent;
    m_updater.autoInstall = m_updater.autoInstallIsDefault
                                ? CrvSettingDefaultFlag(kUpdater, "AutoInstall")
                                : autoInstall != 0;
    load.Note(LoadTime(kUpdater, "StateNextCheckTime", m_updater.stateNextCheckTime,
                       CrvTime{12, 0, 0, 0}));
    load.Note(LoadDateTime(kUpdater, "StateLastCheck", m_updater.stateLastCheck, CrvDateTime{}));
    return load.ok;
}

bool CrvClientSettings::UpdaterSave(bool withState) {
    constexpr const char* kUpdater = "Updater";
    Saver save{*this, kUpdater};
    save("Frequency", m_updater.frequency);
    if (m_updater.autoInstallIsDefault) {
        // Left to the brand these settings are saved into, as it was left to the one they came
        // from.
        save.Note(DeleteSetting(kUpdater, "AutoInstall"));
    } else {
        save("AutoInstall", m_updater.autoInstall);
    }
    if (withState) {
        save("StateNextCheckTime", m_updater.stateNextCheckTime);
        save.Note(SaveDateTime(kUpdater, "StateLastCheck", m_updater.stateLastCheck));
    }
    return save.Finish();
}

// ---- Notify, e-mail, business hours, bandwidth ----

bool CrvClientSettings::NotifyLoad() {
    Loader load{*this, "Notify"};
    VisitNotify(m_notify, load);
    return load.ok;
}

bool CrvClientSettings::NotifySave() {
    Saver save{*this, "Notify"};
    VisitNotify(m_notify, save);
    return save.Finish();
}

bool CrvClientSettings::EmailLoad() {
    Loader load{*this, "Email"};
    VisitEmail(m_email, load);
    VisitEmailPasswords(m_email, load);
    if (m_email.userSMTPServer.empty() && m_email.allowUserSMTP) {
        m_email.userSMTPServer = CrvSettingDefaultText("Email", "UserSMTPServer");
    }
    return load.ok;
}

bool CrvClientSettings::EmailSave(bool withPasswords) {
    Saver save{*this, "Email"};
    VisitEmail(m_email, save);
    if (withPasswords) {
        VisitEmailPasswords(m_email, save);
    }
    return save.Finish();
}

bool CrvClientSettings::BHoursLoad() {
    Loader load{*this, "BHours"};
    VisitBHours(m_bhours, load);
    if (m_bhours.startTime.hour == m_bhours.endTime.hour &&
        m_bhours.startTime.minute == m_bhours.endTime.minute) {
        m_bhours.startTime = CrvSettingDefaultTime("BHours", "StartTime");
        m_bhours.endTime = CrvSettingDefaultTime("BHours", "EndTime");
        BHoursSave();
    }
    return load.ok;
}

bool CrvClientSettings::BHoursSave() {
    Saver save{*this, "BHours"};
    VisitBHours(m_bhours, save);
    return save.Finish();
}

bool CrvClientSettings::BandwidthLoad() {
    Loader load{*this, "Bandwidth"};
    VisitBandwidth(m_bandwidth, load);
    return load.ok;
}

bool CrvClientSettings::BandwidthSave() {
    Saver save{*this, "Bandwidth"};
    VisitBandwidth(m_bandwidth, save);
    return save.Finish();
}
