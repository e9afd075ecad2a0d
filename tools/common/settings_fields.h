/*
 * Walks the plain settings categories of a CrvClientSettings and hands each value to a visitor
 * supplied by the caller, together with its category, its stored name and whether it is secret.
 * The visitor gets each member by non-const reference, so one walk can serve both to print values
 * and to assign them. The visitor must accept every member type the walk passes. Values arrive in
 * a fixed order, so any output built from the walk follows that order.
 */
#pragma once

// The plain categories of the settings container, value by value under their stored names, so
// that `show` prints and `seed` reads the same names the registry holds.

#include "CorvaneStore/Client/Crv-Client-Settings.h"

// Whether a value is a secret that is shown only when asked.
enum class Secret { kNo, kYes };

// Calls visit(category, name, member, secret) for every value of the categories Vss,
// AppSpecific, Sync, Updater (but AutoInstall, which has a state of its own), Notify, Email,
// BHours, Bandwidth, Advanced and Win32, in that order. Members are int32_t, bool, std::string,
// CrvTime or CrvDateTime.
template <class Visit> void VisitPlainCategories(CrvClientSettings& s, Visit&& visit) {
    // One category pointer is reused for each group and reassigned before the next one, so every
    // visit call in a group carries the same category text.
    const char* c = "Vss";
    // References to the sub-structures keep the calls short, and because they are references, a
    // visitor that assigns a value writes straight into s.
    CrvClientVssSettings& vss = s.m_vss;
    visit(c, "VssRestrictConcurrentBackups", vss.restrictConcurrentBackups, Secret::kNo);
    visit(c, "VssMode", vss.mode, Secret::kNo);
    visit(c, "VssType", vss.type, Secret::kNo);
    visit(c, "VssVolumeExclusions", vss.volumeExclusions, Secret::kNo);
    visit(c, "VssExclusions", vss.exclusions, Secret::kNo);
    visit(c, "VssLogging", vss.logging, Secret::kNo);
    visit(c, "VssPreinitFailAction", vss.preinitFailAction, Secret::kNo);
    visit(c, "VssPreinitActionScope", vss.preinitActionScope, Secret::kNo);
    visit(c, "VssPreinitScripts", vss.preinitScripts, Secret::kNo);
    visit(c, "VssPreinitStopServices", vss.preinitStopServices, Secret::kNo);
    visit(c, "VssPostinitScripts", vss.postinitScripts, Secret::kNo);
    visit(c, "VssPostinitStartServices", vss.postinitStartServices, Secret::kNo);

    c = "AppSpecific";
    // AppSpecific and the other groups without a local reference are reached through s directly,
    // which the visitor sees in the same way.
    visit(c, "ExchangeVerifyMode", s.m_appSpecific.exchangeVerifyMode, Secret::kNo);
    visit(c, "ExchangeEseutilPath", s.m_appSpecific.exchangeEseutilPath, Secret::kNo);

    c = "Sync";
    CrvClientSyncSettings& sync = s.m_sync;
    visit(c, "NumRetriesPerSessionGeneral", sync.numRetriesPerSessionGeneral, Secret::kNo);
    visit(c, "NumRetriesPerSession", sync.numRetriesPerSession, Secret::kNo);
    visit(c, "NumResumeRetries", sync.numResumeRetries, Secret::kNo);
    visit(c, "SecsBetweenRetries", sync.secsBetweenRetries, Secret::kNo);
    visit(c, "BackupOnShutdown", sync.backupOnShutdown, Secret::kNo);
    visit(c, "DelayShutdownToFinishBackup", sync.delayShutdownToFinishBackup, Secret::kNo);
    visit(c, "ThreadPriority", sync.threadPriority, Secret::kNo);
    visit(c, "VersionLimitFlag", sync.versionLimitFlag, Secret::kNo);
    visit(c, "VersionLimitMaxDays", sync.versionLimitMaxDays, Secret::kNo);
    visit(c, "VersionLimitMinToKeep", sync.versionLimitMinToKeep, Secret::kNo);
    visit(c, "VersionLimitMaxToKeep", sync.versionLimitMaxToKeep, Secret::kNo);
    visit(c, "PurgeDeletedFlag", sync.purgeDeletedFlag, Secret::kNo);
    visit(c, "PurgeDeletedMaxDays", sync.purgeDeletedMaxDays, Secret::kNo);
    // These are the stored names for each destination, indexed by destination, so destination d's
    // timestamps are reported under kPurgeNames[d] and kVerifyNames[d].
    static const char* const kPurgeNames[kCrvDestinationCount] = {
        "PurgeDeletedLastDT", "PurgeDeletedLastDT2", "PurgeDeletedLastDT3"};
    static const char* const kVerifyNames[kCrvDestinationCount] = {
        "VerifyRemoteMatchesCacheLastDT", "VerifyRemoteMatchesCacheLastDT2",
        "VerifyRemoteMatchesCacheLastDT3"};
    // Purge and verify timestamps alternate per destination, so the order is PurgeDeletedLastDT,
    // VerifyRemoteMatchesCacheLastDT, PurgeDeletedLastDT2, VerifyRemoteMatchesCacheLastDT2, and so
    // on.
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        visit(c, kPurgeNames[d], sync.purgeDeletedLast[d], Secret::kNo);
        visit(c, kVerifyNames[d], sync.verifyRemoteMatchesCacheLast[d], Secret::kNo);
    }
    // These three follow the per-destination loop, so they come after all of the timestamps.
    visit(c, "FullSyncMode", sync.fullSyncMode, Secret::kNo);
    visit(c, "DestroyExcludedFiles", sync.destroyExcludedFiles, Secret::kNo);
    visit(c, "AlwaysCheckFingerprints", sync.alwaysCheckFingerprints, Secret::kNo);

    c = "Updater";
    visit(c, "Frequency", s.m_updater.frequency, Secret::kNo);
    visit(c, "StateNextCheckTime", s.m_updater.stateNextCheckTime, Secret::kNo);
    visit(c, "StateLastCheck", s.m_updater.stateLastCheck, Secret::kNo);

    c = "Notify";
    CrvClientNotifySettings& notify = s.m_notify;
    visit(c, "BeginBackup", notify.beginBackup, Secret::kNo);
    visit(c, "EndBackupOK", notify.endBackupOK, Secret::kNo);
    visit(c, "EndBackupWarn", notify.endBackupWarn, Secret::kNo);
    visit(c, "EndBackupError", notify.endBackupError, Secret::kNo);
    visit(c, "QuickAlertFreq", notify.quickAlertFreq, Secret::kNo);
    visit(c, "EmailName", notify.emailName, Secret::kNo);
    visit(c, "EmailAddress", notify.emailAddress, Secret::kNo);
    visit(c, "EmailFormat", notify.emailFormat, Secret::kNo);
    visit(c, "BalloonDuration", notify.balloonDuration, Secret::kNo);

    c = "Email";
    CrvClientEmailSettings& email = s.m_email;
    visit(c, "AllowUserSMTP", email.allowUserSMTP, Secret::kNo);
    visit(c, "UserSMTPServer", email.userSMTPServer, Secret::kNo);
    visit(c, "UserSMTPUsername", email.userSMTPUsername, Secret::kNo);
    // The three password values in Email are the only ones the walk marks Secret::kYes; the
    // visitor decides what that mark leads to.
    visit(c, "UserSMTPPassword", email.userSMTPPassword, Secret::kYes);
    visit(c, "UserPOP3Server", email.userPOP3Server, Secret::kNo);
    visit(c, "UserPOP3Username", email.userPOP3Username, Secret::kNo);
    visit(c, "UserPOP3Password", email.userPOP3Password, Secret::kYes);
    visit(c, "AllowDirectSMTP", email.allowDirectSMTP, Secret::kNo);
    visit(c, "AllowMAPI", email.allowMAPI, Secret::kNo);
    visit(c, "MAPIProfileName", email.mapiProfileName, Secret::kNo);
    visit(c, "MAPIProfilePassword", email.mapiProfilePassword, Secret::kYes);
    visit(c, "ZipMinKB", email.zipMinKB, Secret::kNo);

    c = "BHours";
    visit(c, "StartDay", s.m_bhours.startDay, Secret::kNo);
    visit(c, "EndDay", s.m_bhours.endDay, Secret::kNo);
    visit(c, "StartTime", s.m_bhours.startTime, Secret::kNo);
    visit(c, "EndTime", s.m_bhours.endTime, Secret::kNo);

    c = "Bandwidth";
    visit(c, "HighUsage", s.m_bandwidth.highUsage, Secret::kNo);
    visit(c, "MediumUsage", s.m_bandwidth.mediumUsage, Secret::kNo);
    visit(c, "LowUsage", s.m_bandwidth.lowUsage, Secret::kNo);
    visit(c, "UsageMode", s.m_bandwidth.usageMode, Secret::kNo);
    visit(c, "BHoursUsageMode", s.m_bandwidth.bhoursUsageMode, Secret::kNo);

    c = "Advanced";
    // Advanced and Win32 map to members held directly on s rather than inside a category
    // sub-structure, but the visitor still sees them under these category names.
    visit(c, "SettingsUseSecureACLs", s.m_useSecureAcl, Secret::kNo);

    c = "Win32";
    visit(c, "ManagerStationName", s.m_managerStationName, Secret::kNo);
    visit(c, "ManagerDesktopName", s.m_managerDesktopName, Secret::kNo);
}
