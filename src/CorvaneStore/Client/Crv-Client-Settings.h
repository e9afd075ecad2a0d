// The settings container: the in-memory image of one profile of one brand's backup-client
// settings, bound to a settings storage by Init, loaded and saved category by category.
//
// Results: every operation returns true when all of its steps succeeded. A load fails only when
// a value could not be read at all (storage not open, category not openable); an absent value
// takes its default. A save fails when a write or the final flush failed. Category operations
// run all of their steps even after a failure. Problems are collected as "; "-separated texts
// that GetLastError combines with the storage's and the schedules' texts; nothing throws.
//
// Defaults of values come from the current brand string table (the brand's default-cfg- keys)
// with a built-in fallback; see CrvBrandSettingDefaults. Loading writes some corrected or
// generated values back to the storage at once (client id, first full-backup date, schedule
// time and the fix-ups named at the load operations), so loading changes the storage.
//
// One thread uses a container at a time. The storage is not owned and must outlive every call
// made while it is bound.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"
#include "CorvaneStore/Client/Crv-Client-SettingsStorage.h"
#include "CorvaneStore/Client/ScheduledTask.h"
#include "CorvaneStore/Common/Crv-Crypto-AES.h"
#include "CorvaneStore/Common/Crv-DateTime.h"
#include "platform/WbxByteStream.h"

// Backup destinations: 0 remote server, 1 local server, 2 local disk.
inline constexpr uint32_t kCrvDestinationCount = 3;

// The value a storage holds for a client id that was never set.
inline constexpr const char* kCrvClientIdSentinel = "___===*** DEFAULT ***===___";

// Most entries read from a destination's "InfoFromServer".
inline constexpr int32_t kCrvInfoFromServerMaxEntries = 32768;

// Name of the environment variable that replaces the built-in pass phrase of the private
// bucket (the encrypted account password and pass-phrase key).
inline constexpr const char* kCrvPrivateBucketPassPhraseVariable = "CRV_PRIVATE_BUCKET_PASSPHRASE";

// The pass phrase of every private bucket: the environment variable when it is set, else the
// built-in value, assembled on every call. A secret: never print, log or store it.
std::string CrvGetPrivateBucketPassPhrase();

// The process-wide secure-ACL flag read by the mailslot naming. Starts set; every AdvancedLoad
// sets it to the loaded "SettingsUseSecureACLs". Not locked: user-interface thread only.
bool CrvGetProcessUseSecureACL();
void CrvSetProcessUseSecureACL(bool secure);

// Defaults of a setting from the current brand table over its built-in value. The setting must
// be in the defaults table (a missing one is a programming error and gives 0, false or empty).
int CrvSettingDefaultInt(const char* category, const char* name, int destination = 0);
bool CrvSettingDefaultFlag(const char* category, const char* name, int destination = 0);
std::string CrvSettingDefaultText(const char* category, const char* name, int destination = 0);
CrvTime CrvSettingDefaultTime(const char* category, const char* name,
                              const CrvTime& fallback = CrvTime{});

// Shows a message box for the few settings operations that tell the user themselves (failed
// serialization of backup folders). The user interface registers it; without one nothing is
// shown and the error text alone carries the problem.
using CrvSettingsMessageHook = void (*)(const std::string& text);
void CrvSetSettingsMessageHook(CrvSettingsMessageHook hook);

// Asked for the Windows account when a scheduled task needs a password: (reserved 0,
// machine-wide, in/out domain, in/out user, out password, out run-only-when-logged-on);
// false cancels. The caller of ScheduleSave passes one or none; without one the same account
// and password are tried again.
using CrvSchedulePasswordPrompt =
    std::function<bool(int, bool, std::string&, std::string&, std::string&, bool&)>;

// Message box styles and answers of the schedule operations, with the values of the Windows
// message box, so that a front end hands them on unchanged.
inline constexpr uint32_t kCrvBoxOk = 0x0;
inline constexpr uint32_t kCrvBoxIconQuestion = 0x20;
inline constexpr uint32_t kCrvBoxIconExclamation = 0x30;
inline constexpr int kCrvBoxCustomButton1 = 23; // the first custom label; 24, 25, 26 follow

// What the schedule operations need from a person. The front end installs one with
// CrvSetScheduleUi; the library never shows anything itself. Every call blocks until answered.
class CrvScheduleUi {
public:
    virtual ~CrvScheduleUi() = default;
    // A plain message box; `style` as the Windows message box takes it. Returns the button id.
    virtual int ShowMessage(const std::string& text, uint32_t style) = 0;
    // The message box with custom buttons: `labels` separated by "\n", at most four. Returns
    // kCrvBoxCustomButton1 + the index of the chosen label; any other value means the box was
    // closed without a choice.
    virtual int ShowCustomButtons(const std::string& text, uint32_t style,
                                  const std::string& labels) = 0;
    virtual bool IsCapsLockOn() = 0;
    // Around the calls that keep the user waiting (service start, task creation); they nest.
    virtual void BeginWaitCursor() {}
    virtual void EndWaitCursor() {}
};

// Installs the schedule's user interface (not owned; null removes it). Without one, a plain
// message goes to the settings message hook, and a question is answered as Cancel.
void CrvSetScheduleUi(CrvScheduleUi* ui);
CrvScheduleUi* CrvGetScheduleUi();

// The backup schedule of one destination, and the scheduled task that carries it out.
//
// SaveTaskLogic and SaveTask write to the machine's Task Scheduler and service manager: the task
// of the given name is replaced or (frequency 0) deleted, the alternative name is always deleted,
// and with the supervisor service set the brand's service is installed and started. Failures are
// added to the error text ("; "-terminated) and, in SaveTaskLogic, shown through CrvScheduleUi.
// A password is handed to the scheduler only; it is never stored.
class CrvClientSettingsSchedule {
public:
    virtual ~CrvClientSettingsSchedule() = default;
    virtual std::string GetLastError() const { return m_errorText; }
    virtual void ClearLastError() { m_errorText.clear(); }

    // Keeps runs per day within 1..1440.
    void ClampRunsPerDay();

    // The task name: the brand's file-scheduled-task-name; unless machine-wide " for " + the
    // account (`user`, or `domain` + "\\" + `user` when the domain is not "."); " (Local Server)"
    // or " (Local Disk)" for destinations 1 and 2; " (Profile <id>)" for a profile other than 0;
    // every "\\" then becomes "--". Empty when `user` is empty (the user could not be read).
    static std::string BuildTaskName(bool machineWide, const std::string& domain,
                                     const std::string& user, uint32_t destination,
                                     uint32_t profileId);
    // "--not-attended", then the quoted profile and destination switches where not 0.
    static std::string BuildParameters(uint32_t destination, uint32_t profileId);
    // One trigger per run of the day, the first on `today` at the time of day, each further one
    // 1/N of a day later (on the next day once midnight is passed); daily, or weekly on the
    // chosen days for frequency 2.
    std::vector<CScheduledTask::Trigger> BuildTriggers(const CrvDate& today) const;

    // Creates, replaces or removes the task `taskName` as the schedule says, asking the user
    // through CrvScheduleUi and `prompt` (may be null) when the account's password is refused.
    // True when done; `message` then holds a note for the user (empty when there is none). A
    // supervisor service that cannot log on (error 1069) counts as done, with the error as the
    // note. False when cancelled or failed; the user has then been told why.
    bool SaveTaskLogic(const std::string& settingsDataFolder, const std::string& program,
                       const std::string& parameters, const std::string& comment,
                       const std::string& taskName, const std::string& alternativeTaskName,
                       const CrvSchedulePasswordPrompt* prompt, bool machineWide,
                       std::string& message);
    // One attempt, without asking anyone. An empty `domain` or `userName` means the current
    // user. `onlyIfLoggedOnRequest` schedules a task that runs only while the user is logged on
    // (no password needed); `force` skips the password check. False with `badPassword` set when
    // the password was refused; `errorCode` holds the Windows error or HRESULT of a failure
    // (0 when unknown). May set onlyIfLoggedOn (and clear viaSupervisorService on a platform
    // outside the NT family) when the system forces it.
    bool SaveTask(const std::string& settingsDataFolder, const std::string& program,
                  const std::string& parameters, const std::string& comment,
                  const std::string& taskName, const std::string& alternativeTaskName,
                  const std::string& password, bool onlyIfLoggedOnRequest, bool& badPassword,
                  uint32_t& errorCode, const std::string& domain, const std::string& userName,
                  bool force);

    bool unconfigured = true; // no "Frequency" was stored at the last load
    uint32_t frequency = 0;   // 0 not scheduled, 1 daily, 2 weekly on the chosen days
    CrvTime time;             // first run of the day
    int32_t runsPerDay = 1;   // kept within 1..1440 wherever it is used
    uint8_t days[7] = {1, 1, 1, 1, 1, 1, 1}; // Sunday first; not 0 = chosen
    bool wakeComputer = true;
    bool onlyIfLoggedOn = false;
    bool viaSupervisorService = true; // cleared when the task is saved outside the NT family
    std::string m_errorText;
};

struct CrvClientBackupState {
    CrvDateTime fullBackup;
    CrvDateTime lastStarted;
    CrvDateTime lastEnded;
    uint32_t lastEndedUploads = 0;
    uint32_t lastEndedOK = 0;
    uint32_t lastEndedWarnings = 0;
    uint32_t lastEndedErrors = 0;
    CrvDateTime lastSavedProfile;
};

struct CrvClientVssSettings {
    bool restrictConcurrentBackups = false;
    int32_t mode = 0;
    int32_t type = 0;
    std::string volumeExclusions;
    std::string exclusions;
    int32_t logging = 0;
    int32_t preinitFailAction = 0;
    int32_t preinitActionScope = 0;
    std::string preinitScripts;
    std::string preinitStopServices;
    std::string postinitScripts;
    std::string postinitStartServices;
};

struct CrvClientAppSpecificSettings {
    int32_t exchangeVerifyMode = 0;
    std::string exchangeEseutilPath;
};

struct CrvClientSyncSettings {
    int32_t numRetriesPerSessionGeneral = 480;
    int32_t numRetriesPerSession = 5;
    int32_t numResumeRetries = 15;
    int32_t secsBetweenRetries = 60;
    bool backupOnShutdown = false;
    int32_t delayShutdownToFinishBackup = 0;
    int32_t threadPriority = 1;
    bool versionLimitFlag = true;
    int32_t versionLimitMaxDays = 30;
    int32_t versionLimitMinToKeep = 1;
    int32_t versionLimitMaxToKeep = -1;
    int32_t purgeDeletedFlag = 1;
    int32_t purgeDeletedMaxDays = 30;
    CrvDateTime purgeDeletedLast[kCrvDestinationCount];
    CrvDateTime verifyRemoteMatchesCacheLast[kCrvDestinationCount];
    int32_t fullSyncMode = 0;
    bool destroyExcludedFiles = false;
    bool alwaysCheckFingerprints = false;
};

struct CrvClientUpdaterSettings {
    int32_t frequency = 0;
    bool autoInstall = false;
    // No "AutoInstall" was stored: the brand decides, and a save leaves the value absent so that
    // the brand the settings are saved into decides as well. Clear it when setting autoInstall.
    bool autoInstallIsDefault = false;
    CrvTime stateNextCheckTime{12, 0, 0, 0};
    CrvDateTime stateLastCheck;
};

struct CrvClientNotifySettings {
    int32_t beginBackup = 1;
    int32_t endBackupOK = 1;
    int32_t endBackupWarn = 1;
    int32_t endBackupError = 1;
    int32_t quickAlertFreq = 1;
    std::string emailName;
    std::string emailAddress;
    int32_t emailFormat = 0;
    int32_t balloonDuration = 6;
};

// The passwords are stored as plain text values: the backup client reads them so.
struct CrvClientEmailSettings {
    bool allowUserSMTP = false;
    std::string userSMTPServer;
    std::string userSMTPUsername;
    std::string userSMTPPassword;
    std::string userPOP3Server;
    std::string userPOP3Username;
    std::string userPOP3Password;
    bool allowDirectSMTP = false;
    bool allowMAPI = false;
    std::string mapiProfileName;
    std::string mapiProfilePassword;
    int32_t zipMinKB = 256;
};

struct CrvClientBHoursSettings {
    int32_t startDay = 1;
    int32_t endDay = 5;
    CrvTime startTime{7, 0, 0, 0};
    CrvTime endTime{19, 0, 0, 0};
};

struct CrvClientBandwidthSettings {
    int32_t highUsage = 1000;
    int32_t mediumUsage = 250;
    int32_t lowUsage = 50;
    int32_t usageMode = 1;
    int32_t bhoursUsageMode = 2;
};

class CrvClientSettings {
public:
    // Built-in defaults (not the brand's), no storage.
    CrvClientSettings();
    // Member by member; the storage pointer is shared, backup folders and policies are copied
    // through their stored form.
    CrvClientSettings(const CrvClientSettings& other);
    CrvClientSettings& operator=(const CrvClientSettings& other);
    // The storage is not destroyed.
    virtual ~CrvClientSettings();

    // The error text, then " (storage:" + the storage's last error + ")" when that is not empty,
    // then " (schedule:" + the schedules' texts joined by "; " + ")" when any is not empty.
    virtual std::string GetLastError() const;
    // Empties the error text, the storage's last error and every schedule's error text.
    virtual void ClearLastError();
    virtual void AddError(const std::string& text);
    // Adds text + code in decimal, and for a non-zero code ": " + its system text.
    virtual void AddErrorCode(uint32_t code, const std::string& text);
    // kCrvSettingsFailed without an open storage, else the storage's Flush.
    virtual CrvSettingsResult Flush();

    // Binds the container to `storage` (not owned) and reads the current user's name and domain.
    bool Init(const std::string& settingsDataFolder, CrvClientSettingsStorage* storage);
    // Empties the settings data folder and the error text.
    bool Reset();

    // Loads every category; see the header comment for the values written back on the way.
    bool LoadAll(bool createDefaultPolicy);
    // Saves every category but the server information, the Win32 values and the profile list.
    // Creates no scheduled task.
    bool SaveAll(bool withPassPhrase, bool withCredentials, bool applyAcl);
    // WARNING: deletes every category of the bound profile this program knows (other
    // categories, the brand key and other profiles stay). False without storage.
    bool DeleteAll();

    // ---- Client id ----
    // Three hex digits derived from the storage's profile key name; empty without storage.
    std::string GetProfileTag() const;
    // "<computer>.<domain>.<user>.<tag>.<random>", sanitized; the domain part is left out for
    // a local account.
    bool ClientIDGenerate();
    // With `verify`, an id made for another profile is replaced (and saved) like an absent one.
    bool ClientIDLoad(bool verify);
    bool ClientIDSave();

    bool ProductVersionLoad();
    // With `useThisVersion` the product version becomes this library's version first.
    bool ProductVersionSave(bool useThisVersion);

    // False for a destination of 3 or more. An absent first full-backup date becomes the
    // current UTC time and is saved at once.
    bool BackupStateLoad(uint32_t destination);
    bool BackupStateSave(uint32_t destination, bool fullBackupDateOnly);

    // ---- Account and machine crypto key ----
    // Migrates the old stored form of password and key into the private bucket.
    bool AccountLoad();
    bool AccountSave(bool withPassPhrase, bool applyAcl);
    // An empty password with an all-zero key deletes the private bucket.
    bool AccountSavePassPhrase(bool applyAcl);
    // Result of the byte-stream load; the map is empty unless the stream decoded within
    // `maxEntries`.
    CrvSettingsResult LoadInfoFromServer(const std::string& category, const std::string& name,
                                         CrvStringMap& map, int32_t maxEntries);
    bool MachineCryptoKeyLoad();
    bool MachineCryptoKeySave();

    // ---- Backup folders and policies ----
    // With `createDefaultPolicy` a set without policy 0 gains the default policy, saved at once.
    bool FoldersLoad(bool createDefaultPolicy);
    bool FoldersSave(bool withCredentials, bool applyAcl);

    // ---- Schedules ----
    // A random default time (when the brand names none) is saved at once so that it stays.
    bool ScheduleLoad();
    // Saves the destination's schedule values; with `withTask` also creates, replaces or (for
    // frequency 0) deletes its scheduled task through SaveTaskLogic, asking through `prompt`
    // (may be null) and CrvScheduleUi. `message` receives a note for the user. False for a
    // destination of 3 or more, a failed save, or a task that was not made.
    bool ScheduleSave(uint32_t destination, const CrvSchedulePasswordPrompt* prompt, bool withTask,
                      std::string& message);

    // ---- Other categories ----
    bool VssLoad();
    bool VssSave();
    bool AppSpecificLoad();
    bool AppSpecificSave();
    bool SyncLoad();
    bool SyncSave(bool withDates);
    bool UpdaterLoad();
    bool UpdaterSave(bool withState);
    bool NotifyLoad();
    bool NotifySave();
    bool EmailLoad();
    bool EmailSave(bool withPasswords);
    bool BHoursLoad();
    bool BHoursSave();
    bool BandwidthLoad();
    bool BandwidthSave();
    // Also sets the machine-wide flag and the process-wide secure-ACL flag.
    bool AdvancedLoad();
    // Saves the flag; with `apply`, and when it differs from the applied state or `force`,
    // applies it to the storage's key security. A failed apply restores the previous value in
    // memory and storage.
    bool AdvancedSave(bool useSecureAcl, bool force, bool apply);
    bool Win32Load();

    // True for a registry storage kept under HKEY_LOCAL_MACHINE, and for any other storage or
    // none.
    bool IsMachineWide() const;
    // "Remote Server", "Local Server", "Local Disk"; "Unknown Backup Destination" otherwise.
    static std::string GetDestinationName(uint32_t destination);
    // `base` for destination 0, else `base` + (destination + 1) in decimal.
    static std::string GetDestinationCategory(const std::string& base, uint32_t destination);

    // ---- Value access: the storage's operation, or without an open storage the default
    // (a stream emptied, a binary left untouched) and kCrvSettingsFailed ----
    CrvSettingsResult LoadString(const std::string& category, const std::string& name,
                                 std::string& value, const std::string& defaultValue);
    CrvSettingsResult LoadInt(const std::string& category, const std::string& name, uint32_t& value,
                              uint32_t defaultValue);
    CrvSettingsResult LoadBool(const std::string& category, const std::string& name, bool& value,
                               bool defaultValue);
    CrvSettingsResult LoadBinary(const std::string& category, const std::string& name,
                                 uint32_t size, uint8_t* value, uint8_t fill,
                                 bool fillAllWhenShort);
    CrvSettingsResult LoadByteStream(const std::string& category, const std::string& name,
                                     WbxByteStream& value);
    CrvSettingsResult LoadDateTime(const std::string& category, const std::string& name,
                                   CrvDateTime& value, const CrvDateTime& defaultValue);
    CrvSettingsResult LoadTime(const std::string& category, const std::string& name, CrvTime& value,
                               const CrvTime& defaultValue);
    CrvSettingsResult LoadIntInRange(const std::string& category, const std::string& name,
                                     int32_t& value, int32_t defaultValue, int32_t minimum,
                                     int32_t maximum);
    CrvSettingsResult SaveString(const std::string& category, const std::string& name,
                                 const std::string& value);
    CrvSettingsResult SaveInt(const std::string& category, const std::string& name, uint32_t value);
    CrvSettingsResult SaveBool(const std::string& category, const std::string& name, bool value);
    CrvSettingsResult SaveBinary(const std::string& category, const std::string& name,
                                 uint32_t size, const uint8_t* value);
    CrvSettingsResult SaveByteStream(const std::string& category, const std::string& name,
                                     const WbxByteStream& value);
    CrvSettingsResult SaveDateTime(const std::string& category, const std::string& name,
                                   const CrvDateTime& value);
    CrvSettingsResult SaveTime(const std::string& category, const std::string& name,
                               const CrvTime& value);
    CrvSettingsResult DeleteSetting(const std::string& category, const std::string& name);
    CrvSettingsResult DeleteCategory(const std::string& category);

    CrvClientSettingsStorage* GetStorage() const { return m_storage; }

    // ---- Fields ----
    std::string m_settingsDataFolder;
    std::string m_domain; // "(Local)" for a local account
    std::string m_userName;
    std::string m_errorText;
    std::string m_clientId;
    std::string m_managerStationName;
    std::string m_managerDesktopName;
    std::string m_productVersion;
    std::string m_firstLoadedProductVersion;
    CrvClientBackupState m_backupState[kCrvDestinationCount];
    WbxByteStream m_machineCryptoKey[2]; // "PECM" and "PECU", moved byte for byte
    std::string m_serverHostname[kCrvDestinationCount];
    uint32_t m_serverPort[kCrvDestinationCount];
    bool m_encryptData[kCrvDestinationCount];
    CrvStringMap m_infoFromServer[kCrvDestinationCount];
    std::string m_loadedServerHostname; // destination 0 as last loaded
    uint32_t m_loadedServerPort;
    std::string m_accountUserName;
    std::string m_localDiskStoragePath;
    std::string m_accountPassword;
    Crv2x256BitKey m_passPhraseKey; // all zero: no pass phrase set
    CrvClientBackupPolicies m_policies;
    CrvClientBackupObjects m_objects;
    CrvClientSettingsSchedule m_schedule[kCrvDestinationCount];
    CrvClientVssSettings m_vss;
    CrvClientAppSpecificSettings m_appSpecific;
    CrvClientSyncSettings m_sync;
    CrvClientUpdaterSettings m_updater;
    CrvClientNotifySettings m_notify;
    CrvClientEmailSettings m_email;
    CrvClientBHoursSettings m_bhours;
    CrvClientBandwidthSettings m_bandwidth;
    bool m_settingsAreMachineWide = true;
    bool m_useSecureAcl = true;
    bool m_appliedSecureAcl = false;

private:
    bool StorageOpen() const;
    void CopyFrom(const CrvClientSettings& other);

    CrvClientSettingsStorage* m_storage = nullptr;
};
