// The plain categories of the settings container: schedules' values, open-file backup,
// application-specific, sync, updater, notification, e-mail, business hours and bandwidth.

#include "CorvaneStore/Client/Crv-Client-Settings.h"

#include "CorvaneStore/Client/Crv-Client-Settings-Internal.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "platform/WbxProcess.h"
#include "platform/WbxRandom.h"

#include "machine/system.h"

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

constexpr int32_t kMinRunsPerDay = 1;
constexpr int32_t kMaxRunsPerDay = 1440;
// "Frequency" when absent, to tell an unconfigured schedule from one set to "not scheduled".
constexpr uint32_t kFrequencyAbsent = static_cast<uint32_t>(-5);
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

// ---- Schedules ----

void CrvClientSettingsSchedule::ClampRunsPerDay() {
    if (runsPerDay < kMinRunsPerDay) {
        runsPerDay = kMinRunsPerDay;
    } else if (runsPerDay > kMaxRunsPerDay) {
        runsPerDay = kMaxRunsPerDay;
    }
}

bool CrvClientSettings::ScheduleLoad() {
    bool ok = true;
    for (uint32_t d = 0; d < kCrvDestinationCount && ok; ++d) {
        const std::string category = GetDestinationCategory("Schedule", d);
        CrvClientSettingsSchedule& schedule = m_schedule[d];
        uint32_t probe = 0;
        CrvSettingsResult result = LoadInt(category, "Frequency", probe, kFrequencyAbsent);
        if (result != kCrvSettingsFailed) {
            schedule.unconfigured = probe == kFrequencyAbsent;
        }
        CrvTime fallback;
        const CrvDateTime brandTime = CrvGetBrandStrings().GetDateTime(
            "default-cfg-schedule-time", /*withDate=*/false, /*withTime=*/true, CrvDateTime{});
        if (brandTime.time == CrvTime{}) {
            uint8_t random[2] = {0, 0};
            WbxGetRandomBytes(sizeof random, random);
            fallback.hour = static_cast<uint8_t>((random[0] % 10 + 20) % 24);
            fallback.minute = static_cast<uint8_t>(random[1] % 60);
        } else {
            fallback = brandTime.time;
        }
        const auto failed = [&](CrvSettingsResult r) {
            if (r == kCrvSettingsFailed) {
                ok = false;
            }
        };
        int32_t frequency = 0;
        failed(result);
        failed(LoadIntInRange(category, "Frequency", frequency, 0, 0, 2));
        schedule.frequency = static_cast<uint32_t>(frequency);
        failed(LoadTime(category, "Time", schedule.time, fallback));
        const int brandRuns = CrvSettingDefaultInt("Schedule", "NumPerDay", static_cast<int>(d));
        uint32_t runs = 0;
        failed(LoadInt(category, "NumPerDay", runs,
                       static_cast<uint32_t>(brandRuns >= 1 ? brandRuns : 1)));
        schedule.runsPerDay = static_cast<int32_t>(runs);
        failed(LoadBinary(category, "DayList", sizeof schedule.days, schedule.days, 1,
                          /*fillAllWhenShort=*/true));
        failed(LoadBool(category, "WakeComputer", schedule.wakeComputer,
                        CrvSettingDefaultFlag("Schedule", "WakeComputer", static_cast<int>(d))));
        failed(LoadBool(category, "OnlyIfLoggedOn", schedule.onlyIfLoggedOn,
                        CrvSettingDefaultFlag("Schedule", "OnlyIfLoggedOn", static_cast<int>(d))));
        const CrvBrandSettingDefault& service =
            Entry("Schedule", "ViaNTService", static_cast<int>(d));
        failed(
            LoadBool(category, "ViaNTService", schedule.viaSupervisorService,
                     CrvGetBrandStrings().GetInt(service.brandKey, WbxIsWindowsNT() ? 1 : 0) != 0));
        if (!ok) {
            return false;
        }
        if (schedule.time == fallback) {
            // A random default must stay the same on the next load.
            SaveTime(category, "Time", schedule.time);
            Flush();
        }
        schedule.ClampRunsPerDay();
    }
    return ok;
}

bool CrvClientSettings::ScheduleSave(uint32_t destination, const CrvSchedulePasswordPrompt* prompt,
                                     bool withTask, std::string& message) {
    if (destination >= kCrvDestinationCount) {
        return false;
    }
    message.clear();
    CrvClientSettingsSchedule& schedule = m_schedule[destination];
    schedule.unconfigured = false;
    schedule.ClampRunsPerDay();
    Saver save{*this, nullptr};
    const std::string category = GetDestinationCategory("Schedule", destination);
    save.category = category.c_str();
    save("Frequency", static_cast<int32_t>(schedule.frequency));
    save("Time", schedule.time);
    save("NumPerDay", schedule.runsPerDay);
    save.Note(SaveBinary(category, "DayList", sizeof schedule.days, schedule.days));
    save("WakeComputer", schedule.wakeComputer);
    save("OnlyIfLoggedOn", schedule.onlyIfLoggedOn);
    save("ViaNTService", schedule.viaSupervisorService);
    if (!save.Finish()) {
        return false;
    }
    if (!withTask) {
        return true;
    }
    return ScheduleSaveTask(destination, prompt, message);
}

bool CrvClientSettings::ScheduleSaveTask(uint32_t destination,
                                         const CrvSchedulePasswordPrompt* /*prompt*/,
                                         std::string& /*message*/) {
    m_schedule[destination].m_errorText +=
        "Schedule::SaveTask failed: scheduled tasks are not supported by this build; ";
    return false;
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
