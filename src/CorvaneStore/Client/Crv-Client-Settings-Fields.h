/*
 * Walks every plain setting of a settings container through one caller-supplied visitor, handing
 * it the registry category, the stored value name, the member itself by non-const reference and
 * its secret flag. Because each member is passed by reference, one walk can read values into the
 * container, write them out or compare two containers, and the visitor has to accept every member
 * type that appears. The category string is set once per block and shared by the calls after it,
 * so a new entry belongs in the block whose category it should carry. Per-destination timestamps
 * get their names from small tables instead of being spelled out one by one.
 */
#pragma once

// The plain categories of the settings container, value by value under their stored names, so
// that whoever lists, compares or fills settings uses the same names the registry holds.

#include "CorvaneStore/Client/Crv-Client-Settings.h"

// Whether a value is a secret that is shown only when asked.
enum class CrvSettingSecret { kNo, kYes };

// Calls visit(category, name, member, secret) for every value of the categories Vss,
// AppSpecific, Sync, Updater (but AutoInstall, which has a state of its own), Notify, Email,
// BHours, Bandwidth, Advanced and Win32, in that order. Members are int32_t, bool, std::string,
// CrvTime or CrvDateTime.
template <class Visit> void CrvVisitPlainCategories(CrvClientSettings& s, Visit&& visit) {
    // Only the pointer c changes between blocks; each visit call receives whatever category it
    // holds at that moment, so moving a call across a reassignment moves it to another registry
    // category.
    const char* c = "Vss";
    // A reference, not a copy: anything the visitor assigns lands in s itself.
    CrvClientVssSettings& vss = s.m_vss;
    visit(c, "VssRestrictConcurrentBackups", vss.restrictConcurrentBackups, CrvSettingSecret::kNo);
    visit(c, "VssMode", vss.mode, CrvSettingSecret::kNo);
    visit(c, "VssType", vss.type, CrvSettingSecret::kNo);
    visit(c, "VssVolumeExclusions", vss.volumeExclusions, CrvSettingSecret::kNo);
    visit(c, "VssExclusions", vss.exclusions, CrvSettingSecret::kNo);
    visit(c, "VssLogging", vss.logging, CrvSettingSecret::kNo);
    visit(c, "VssPreinitFailAction", vss.preinitFailAction, CrvSettingSecret::kNo);
    visit(c, "VssPreinitActionScope", vss.preinitActionScope, CrvSettingSecret::kNo);
    visit(c, "VssPreinitScripts", vss.preinitScripts, CrvSettingSecret::kNo);
    visit(c, "VssPreinitStopServices", vss.preinitStopServices, CrvSettingSecret::kNo);
    visit(c, "VssPostinitScripts", vss.postinitScripts, CrvSettingSecret::kNo);
    visit(c, "VssPostinitStartServices", vss.postinitStartServices, CrvSettingSecret::kNo);

    c = "AppSpecific";
    // AppSpecific has no local alias; its members are reached through s.m_appSpecific directly, as
    // are those of Updater, BHours and Bandwidth.
    visit(c, "ExchangeVerifyMode", s.m_appSpecific.exchangeVerifyMode, CrvSettingSecret::kNo);
    visit(c, "ExchangeEseutilPath", s.m_appSpecific.exchangeEseutilPath, CrvSettingSecret::kNo);

    c = "Sync";
    CrvClientSyncSettings& sync = s.m_sync;
    visit(c, "NumRetriesPerSessionGeneral", sync.numRetriesPerSessionGeneral,
          CrvSettingSecret::kNo);
    visit(c, "NumRetriesPerSession", sync.numRetriesPerSession, CrvSettingSecret::kNo);
    visit(c, "NumResumeRetries", sync.numResumeRetries, CrvSettingSecret::kNo);
    visit(c, "SecsBetweenRetries", sync.secsBetweenRetries, CrvSettingSecret::kNo);
    visit(c, "BackupOnShutdown", sync.backupOnShutdown, CrvSettingSecret::kNo);
    visit(c, "DelayShutdownToFinishBackup", sync.delayShutdownToFinishBackup,
          CrvSettingSecret::kNo);
    visit(c, "ThreadPriority", sync.threadPriority, CrvSettingSecret::kNo);
    visit(c, "VersionLimitFlag", sync.versionLimitFlag, CrvSettingSecret::kNo);
    visit(c, "VersionLimitMaxDays", sync.versionLimitMaxDays, CrvSettingSecret::kNo);
    visit(c, "VersionLimitMinToKeep", sync.versionLimitMinToKeep, CrvSettingSecret::kNo);
    visit(c, "VersionLimitMaxToKeep", sync.versionLimitMaxToKeep, CrvSettingSecret::kNo);
    visit(c, "PurgeDeletedFlag", sync.purgeDeletedFlag, CrvSettingSecret::kNo);
    visit(c, "PurgeDeletedMaxDays", sync.purgeDeletedMaxDays, CrvSettingSecret::kNo);
    // One name per destination index, so the first destination uses the bare name and the next
    // ones add 2 and 3.
    static const char* const kPurgeNames[kCrvDestinationCount] = {
        "PurgeDeletedLastDT", "PurgeDeletedLastDT2", "PurgeDeletedLastDT3"};
    static const char* const kVerifyNames[kCrvDestinationCount] = {
        "VerifyRemoteMatchesCacheLastDT", "VerifyRemoteMatchesCacheLastDT2",
        "VerifyRemoteMatchesCacheLastDT3"};
    // The two timestamps alternate per destination, so a visitor that depends on order sees
    // PurgeDeletedLastDT, VerifyRemoteMatchesCacheLastDT, PurgeDeletedLastDT2,
    // VerifyRemoteMatchesCacheLastDT2 and so on.
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        visit(c, kPurgeNames[d], sync.purgeDeletedLast[d], CrvSettingSecret::kNo);
        visit(c, kVerifyNames[d], sync.verifyRemoteMatchesCacheLast[d], CrvSettingSecret::kNo);
    }
    visit(c, "FullSyncMode", sync.fullSyncMode, CrvSettingSecret::kNo);
    visit(c, "DestroyExcludedFiles", sync.destroyExcludedFiles, CrvSettingSecret::kNo);
    visit(c, "AlwaysCheckFingerprints", sync.alwaysCheckFingerprints, CrvSettingSecret::kNo);

    c = "Updater";
    visit(c, "Frequency", s.m_updater.frequency, CrvSettingSecret::kNo);
    visit(c, "StateNextCheckTime", s.m_updater.stateNextCheckTime, CrvSettingSecret::kNo);
    visit(c, "StateLastCheck", s.m_updater.stateLastCheck, CrvSettingSecret::kNo);

    c = "Notify";
    CrvClientNotifySettings& notify = s.m_notify;
    visit(c, "BeginBackup", notify.beginBackup, CrvSettingSecret::kNo);
    visit(c, "EndBackupOK", notify.endBackupOK, CrvSettingSecret::kNo);
    visit(c, "EndBackupWarn", notify.endBackupWarn, CrvSettingSecret::kNo);
    visit(c, "EndBackupError", notify.endBackupError, CrvSettingSecret::kNo);
    visit(c, "QuickAlertFreq", notify.quickAlertFreq, CrvSettingSecret::kNo);
    visit(c, "EmailName", notify.emailName, CrvSettingSecret::kNo);
    visit(c, "EmailAddress", notify.emailAddress, CrvSettingSecret::kNo);
    visit(c, "EmailFormat", notify.emailFormat, CrvSettingSecret::kNo);
    visit(c, "BalloonDuration", notify.balloonDuration, CrvSettingSecret::kNo);

    c = "Email";
    CrvClientEmailSettings& email = s.m_email;
    visit(c, "AllowUserSMTP", email.allowUserSMTP, CrvSettingSecret::kNo);
    visit(c, "UserSMTPServer", email.userSMTPServer, CrvSettingSecret::kNo);
    visit(c, "UserSMTPUsername", email.userSMTPUsername, CrvSettingSecret::kNo);
    // The three passwords of this block are the only values in the whole walk that carry kYes;
    // every other call passes kNo.
    visit(c, "UserSMTPPassword", email.userSMTPPassword, CrvSettingSecret::kYes);
    visit(c, "UserPOP3Server", email.userPOP3Server, CrvSettingSecret::kNo);
    visit(c, "UserPOP3Username", email.userPOP3Username, CrvSettingSecret::kNo);
    visit(c, "UserPOP3Password", email.userPOP3Password, CrvSettingSecret::kYes);
    visit(c, "AllowDirectSMTP", email.allowDirectSMTP, CrvSettingSecret::kNo);
    visit(c, "AllowMAPI", email.allowMAPI, CrvSettingSecret::kNo);
    visit(c, "MAPIProfileName", email.mapiProfileName, CrvSettingSecret::kNo);
    visit(c, "MAPIProfilePassword", email.mapiProfilePassword, CrvSettingSecret::kYes);
    visit(c, "ZipMinKB", email.zipMinKB, CrvSettingSecret::kNo);

    c = "BHours";
    visit(c, "StartDay", s.m_bhours.startDay, CrvSettingSecret::kNo);
    visit(c, "EndDay", s.m_bhours.endDay, CrvSettingSecret::kNo);
    visit(c, "StartTime", s.m_bhours.startTime, CrvSettingSecret::kNo);
    visit(c, "EndTime", s.m_bhours.endTime, CrvSettingSecret::kNo);

    c = "Bandwidth";
    visit(c, "HighUsage", s.m_bandwidth.highUsage, CrvSettingSecret::kNo);
    visit(c, "MediumUsage", s.m_bandwidth.mediumUsage, CrvSettingSecret::kNo);
    visit(c, "LowUsage", s.m_bandwidth.lowUsage, CrvSettingSecret::kNo);
    visit(c, "UsageMode", s.m_bandwidth.usageMode, CrvSettingSecret::kNo);
    visit(c, "BHoursUsageMode", s.m_bandwidth.bhoursUsageMode, CrvSettingSecret::kNo);

    c = "Advanced";
    // Advanced and Win32 name members held directly on the container instead of in a per-category
    // struct.
    visit(c, "SettingsUseSecureACLs", s.m_useSecureAcl, CrvSettingSecret::kNo);

    c = "Win32";
    visit(c, "ManagerStationName", s.m_managerStationName, CrvSettingSecret::kNo);
    visit(c, "ManagerDesktopName", s.m_managerDesktopName, CrvSettingSecret::kNo);
}
