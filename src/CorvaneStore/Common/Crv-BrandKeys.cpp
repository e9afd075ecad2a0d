/*
 * Holds the one table of brand setting defaults and the helpers that read a brand string table
 * through it. Each entry ties a settings category and value name to a brand key, a kind that picks
 * the table getter, a built-in default, an optional range and a destination mask.
 * CrvFindBrandSettingDefault selects an entry, and the CrvBrandDefault* functions then read that
 * entry's value from a CrvStringTable, falling back to the built-in default. CrvBrandKnownKeys
 * merges the table's brand keys with the identity keys into one sorted list, built once.
 * CrvGetBrandPassword takes the brand resource password from the environment or assembles the
 * built-in one.
 */
#include "CorvaneStore/Common/Crv-BrandKeys.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/environment.h"

namespace {

using Kind = CrvBrandValueKind;
// A built-in of this value tells the readers that the setting's own code supplies the default;
// CrvBrandDefaultTime replaces it with its fallback.
constexpr int kCaller = kCrvBuiltInChosenByCaller;
// Bits 0 to 2 are destinations 0 to 2, as CrvFindBrandSettingDefault tests them. The account
// entries split one value between destinations: 0b101 serves destinations 0 and 2, and 0b010
// serves only destination 1, so each destination reaches its own brand key.
constexpr unsigned kAllDestinations = 0b111;

// clang-format off
constexpr CrvBrandSettingDefault kDefaults[] = {
    // category, value, brand key, kind, built-in, ranged, min, max, destinations
    {"Account", "ServerHostname", kCrvBrandServerHostname, Kind::kText, 0, false, 0, 0, 0b101},
    {"Account", "ServerHostname", kCrvBrandLocalServerHostname, Kind::kText, 0, false, 0, 0, 0b010},
    {"Account", "ServerPort", kCrvBrandServerPort, Kind::kInteger, kCrvDefaultServerPort, false, 0, 0, 0b101},
    {"Account", "ServerPort", kCrvBrandLocalServerPort, Kind::kInteger, kCrvDefaultServerPort, false, 0, 0, 0b010},
    {"Account", "EncryptData", kCrvBrandLocalServerEncryptData, Kind::kFlag, 0, false, 0, 0, 0b010},
    {"Account", "EncryptData", kCrvBrandLocalDiskEncryptData, Kind::kFlag, 0, false, 0, 0, 0b100},

    {"Notify", "BeginBackup", "default-cfg-notify-on-begin", Kind::kInteger, 1, true, 0, 3, 0},
    {"Notify", "EndBackupOK", "default-cfg-notify-on-end-ok", Kind::kInteger, 1, true, 0, 3, 0},
    {"Notify", "EndBackupWarn", "default-cfg-notify-on-end-warn", Kind::kInteger, 1, true, 0, 3, 0},
    {"Notify", "EndBackupError", "default-cfg-notify-on-end-error", Kind::kInteger, 1, true, 0, 3, 0},
    {"Notify", "QuickAlertFreq", "default-cfg-notify-quick-alert-action", Kind::kInteger, 1, true, 0, 2, 0},
    {"Notify", "EmailName", "default-cfg-notify-email-from-name", Kind::kText, 0, false, 0, 0, 0},
    {"Notify", "EmailAddress", "default-cfg-notify-email", Kind::kText, 0, false, 0, 0, 0},
    {"Notify", "EmailFormat", "default-cfg-notify-email-format", Kind::kInteger, 0, true, 0, 2, 0},
    {"Notify", "BalloonDuration", "default-cfg-notify-balloon-time", Kind::kInteger, 6, false, 0, 0, 0},

    {"Email", "AllowUserSMTP", "default-cfg-email-allow-method-user-smtp", Kind::kFlag, 1, false, 0, 0, 0},
    {"Email", "UserSMTPServer", "default-cfg-email-user-smtp-server", Kind::kText, 0, false, 0, 0, 0},
    {"Email", "UserSMTPUsername", "default-cfg-email-user-smtp-username", Kind::kText, 0, false, 0, 0, 0},
    {"Email", "UserSMTPPassword", "default-cfg-email-user-smtp-password", Kind::kText, 0, false, 0, 0, 0},
    {"Email", "UserPOP3Server", "default-cfg-email-user-pop3-server", Kind::kText, 0, false, 0, 0, 0},
    {"Email", "UserPOP3Username", "default-cfg-email-user-pop3-username", Kind::kText, 0, false, 0, 0, 0},
    {"Email", "UserPOP3Password", "default-cfg-email-user-pop3-password", Kind::kText, 0, false, 0, 0, 0},
    {"Email", "AllowDirectSMTP", "default-cfg-email-allow-method-direct-smtp", Kind::kFlag, 1, false, 0, 0, 0},
    {"Email", "AllowMAPI", "default-cfg-email-allow-method-mapi", Kind::kFlag, 1, false, 0, 0, 0},
    {"Email", "MAPIProfileName", "default-cfg-email-mapi-profile-name", Kind::kText, 0, false, 0, 0, 0},
    {"Email", "MAPIProfilePassword", "default-cfg-email-mapi-profile-password", Kind::kText, 0, false, 0, 0, 0},
    {"Email", "ZipMinKB", "default-cfg-email-zip-min-size-kb", Kind::kInteger, 256, false, 0, 0, 0},
    {"Email", "", kCrvBrandEmailReturnAddress, Kind::kText, 0, false, 0, 0, 0},

    {"Bandwidth", "HighUsage", "default-cfg-bandwidth-high-usage", Kind::kInteger, 1000, false, 0, 0, 0},
    {"Bandwidth", "MediumUsage", "default-cfg-bandwidth-medium-usage", Kind::kInteger, 250, false, 0, 0, 0},
    {"Bandwidth", "LowUsage", "default-cfg-bandwidth-low-usage", Kind::kInteger, 50, false, 0, 0, 0},
    {"Bandwidth", "UsageMode", "default-cfg-bandwidth-usage-mode", Kind::kInteger, 1, true, 0, 3, 0},
    {"Bandwidth", "BHoursUsageMode", "default-cfg-bandwidth-bhours-usage-mode", Kind::kInteger, 2, true, 0, 3, 0},

    {"BHours", "StartDay", "default-cfg-business-hours-start-day", Kind::kInteger, 1, true, 0, 6, 0},
    {"BHours", "EndDay", "default-cfg-business-hours-end-day", Kind::kInteger, 5, true, 0, 6, 0},
    {"BHours", "StartTime", "default-cfg-business-hours-start-time", Kind::kTime, 70000, false, 0, 0, 0},
    {"BHours", "EndTime", "default-cfg-business-hours-end-time", Kind::kTime, 190000, false, 0, 0, 0},

    {"Schedule", "Time", "default-cfg-schedule-time", Kind::kTime, kCaller, false, 0, 0, kAllDestinations},
    {"Schedule", "NumPerDay", "default-cfg-schedule-num-per-day", Kind::kInteger, 1, false, 0, 0, kAllDestinations},
    {"Schedule", "WakeComputer", "default-cfg-schedule-wake-cpu", Kind::kFlag, 1, false, 0, 0, kAllDestinations},
    {"Schedule", "OnlyIfLoggedOn", "default-cfg-schedule-only-if-logged-on", Kind::kFlag, 0, false, 0, 0, kAllDestinations},
    {"Schedule", "ViaNTService", "default-cfg-schedule-use-nt-service", Kind::kFlag, kCaller, false, 0, 0, kAllDestinations},

    {"Sync", "NumRetriesPerSessionGeneral", "default-cfg-sync-num-retries-per-session-general", Kind::kInteger, 480, true, 0, 2000000000, 0},
    {"Sync", "NumRetriesPerSession", "default-cfg-sync-num-retries-per-session", Kind::kInteger, 5, true, 0, 2000000000, 0},
    {"Sync", "NumResumeRetries", "default-cfg-sync-num-retries-per-session-resumeop", Kind::kInteger, 15, true, 0, 60, 0},
    {"Sync", "SecsBetweenRetries", "default-cfg-sync-secs-between-retries", Kind::kInteger, 60, true, 5, 3600, 0},
    {"Sync", "BackupOnShutdown", "default-cfg-sync-doit-on-shutdown", Kind::kFlag, 0, false, 0, 0, 0},
    {"Sync", "DelayShutdownToFinishBackup", "default-cfg-sync-delay-shutdown-to-finish-backup", Kind::kInteger, 0, true, 0, 2, 0},
    {"Sync", "ThreadPriority", "default-cfg-backup-thread-priority", Kind::kInteger, 1, true, 0, 2, 0},
    {"Sync", "VersionLimitFlag", "default-cfg-sync-version-limit-flag", Kind::kFlag, 1, false, 0, 0, 0},
    {"Sync", "VersionLimitMaxDays", "default-cfg-sync-version-limit-max-days", Kind::kInteger, 180, true, -1, 7300, 0},
    {"Sync", "VersionLimitMinToKeep", "default-cfg-sync-version-limit-min-to-keep", Kind::kInteger, 1, true, 1, 100000, 0},
    {"Sync", "VersionLimitMaxToKeep", "default-cfg-sync-version-limit-max-to-keep", Kind::kInteger, -1, true, -1, 100000, 0},
    {"Sync", "PurgeDeletedFlag", "default-cfg-sync-purge-deleted-flag", Kind::kInteger, 1, true, 0, 3, 0},
    {"Sync", "PurgeDeletedMaxDays", "default-cfg-sync-purge-deleted-max-days", Kind::kInteger, 180, true, -1, 7300, 0},
    {"Sync", "FullSyncMode", "default-cfg-sync-full-sync-mode", Kind::kInteger, 0, true, 0, 2, 0},
    {"Sync", "DestroyExcludedFiles", "default-cfg-sync-destroy-excluded-files", Kind::kFlag, 0, false, 0, 0, 0},
    {"Sync", "AlwaysCheckFingerprints", "default-cfg-sync-always-check-fingerprints", Kind::kFlag, 0, false, 0, 0, 0},

    {"Vss", "VssRestrictConcurrentBackups", "default-cfg-sync-open-file-exclusive", Kind::kFlag, 0, false, 0, 0, 0},
    {"Vss", "VssMode", "default-cfg-sync-open-file-mode", Kind::kInteger, 0, true, 0, 2, 0},
    {"Vss", "VssType", "default-cfg-sync-open-file-backup-type", Kind::kInteger, 0, true, 0, 1, 0},
    {"Vss", "VssVolumeExclusions", "default-cfg-sync-open-file-volume-exclusions", Kind::kText, 0, false, 0, 0, 0},
    {"Vss", "VssExclusions", "default-cfg-sync-open-file-exclusions", Kind::kText, 0, false, 0, 0, 0},
    {"Vss", "VssLogging", "default-cfg-sync-open-file-logging", Kind::kInteger, 0, true, 0, 3, 0},
    {"Vss", "VssPreinitFailAction", "default-cfg-sync-open-file-preinit-fail-action", Kind::kInteger, 0, true, 0, 1, 0},
    {"Vss", "VssPreinitActionScope", "default-cfg-sync-open-file-preinit-action-scope", Kind::kInteger, 0, true, 0, 1, 0},
    {"Vss", "VssPreinitScripts", "default-cfg-sync-open-file-preinit-scripts", Kind::kText, 0, false, 0, 0, 0},
    {"Vss", "VssPreinitStopServices", "default-cfg-sync-open-file-preinit-stop-services", Kind::kText, 0, false, 0, 0, 0},
    {"Vss", "VssPostinitScripts", "default-cfg-sync-open-file-postinit-scripts", Kind::kText, 0, false, 0, 0, 0},
    {"Vss", "VssPostinitStartServices", "default-cfg-sync-open-file-postinit-start-services", Kind::kText, 0, false, 0, 0, 0},

    {"AppSpecific", "ExchangeVerifyMode", "default-cfg-app-exchange-server-verify", Kind::kInteger, 0, true, 0, 2, 0},
    {"Updater", "Frequency", "default-cfg-updater-freq", Kind::kInteger, 0, true, 0, 3, 0},
    {"Updater", "AutoInstall", kCrvBrandUpdaterAutoInstall, Kind::kFlag, 0, false, 0, 0, 0},

    {"Advanced", "SettingsUseSecureACLs", kCrvBrandUseAdminAcl, Kind::kFlag, 1, false, 0, 0, 0},
    {"Advanced", "", kCrvBrandStoreLocalMachine, Kind::kFlag, 1, false, 0, 0, 0},
};
// clang-format on

constexpr const char* kOtherKeys[] = {
    kCrvBrandInternalBrandName,
    kCrvBrandCompanyName,
    kCrvBrandRegSubkey,
    kCrvBrandProductName,
    kCrvBrandTechSupportEmail,
    kCrvBrandUrlWebApplication,
    kCrvBrandProductShortName,
    kCrvBrandDiskUsageTitle,
    kCrvBrandSupervisorServiceName,
    kCrvBrandSupervisorServiceNiceName,
    kCrvBrandSupervisorServiceDescription,
    kCrvBrandExeBackupClient,
    kCrvBrandExeBackupWorker,
    kCrvBrandExeSupervisorService,
    kCrvBrandScheduledTaskName,
    kCrvBrandIpcPipeBaseName,
    kCrvBrandCacheDirName,
};

// Case-insensitive equality for ASCII letters only. Strings of different lengths fail before any
// character is compared, and bytes outside A–Z must match exactly; for example, "notify" equals
// "Notify".
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Lowers A–Z by arithmetic, so the result does not depend on the locale the way
               // tolower can.
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The built-in password's pieces, joined in this order when it is needed, so that the whole
// text never stands in the program as one literal.
constexpr const char* kPasswordPieces[] = {"Cv7", "#qL", "m2@", "Rb9", "!xT",
                                           "4kW", "p$E", "8nZ", "hQ&", "3j"};

} // namespace

// The vector is built on the first call as a function-local static, so its initialization is
// thread-safe. Every call returns a span over that same vector, which lives until the program
// ends.
std::span<const char* const> CrvBrandKnownKeys() {
    static const std::vector<const char*> keys = [] {
        // Starts from the identity, display and file keys, then appends the brand key of every
        // table entry.
        std::vector<const char*> all(std::begin(kOtherKeys), std::end(kOtherKeys));
        for (const CrvBrandSettingDefault& entry : kDefaults) {
            all.push_back(entry.brandKey);
        }
        // Compares by text with strcmp, not by pointer value, so equal keys that come from
        // separate literals end up next to each other.
        std::sort(all.begin(), all.end(),
                  [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
        // unique needs equal keys to be adjacent, which the sort above guarantees; any key listed
        // more than once is kept only once, and erase drops the leftover tail.
        all.erase(std::unique(all.begin(), all.end(),
                              [](const char* a, const char* b) { return std::strcmp(a, b) == 0; }),
                  all.end());
        return all;
    }();
    return keys;
}

// The span covers the whole static array in its declaration order.
std::span<const CrvBrandSettingDefault> CrvBrandSettingDefaults() {
    return kDefaults;
}

// Linear scan in which the first match wins, so entry order decides between entries that share a
// category and value. Example: ("account", "ServerPort", 1) skips the first port entry (0b101, bit
// 1 clear) and returns the local-server port entry (0b010).
const CrvBrandSettingDefault* CrvFindBrandSettingDefault(std::string_view category,
                                                         std::string_view value, int destination) {
    for (const CrvBrandSettingDefault& entry : kDefaults) {
        if (!EqualsNoCase(entry.category, category) || !EqualsNoCase(entry.value, value)) {
            continue;
        }
        // The range test runs before the shift, so a negative or too-large destination never
        // reaches 1u << destination and simply matches no per-destination entry. Entries with mask
        // 0 match any destination.
        if (entry.destinations != 0 && (destination < 0 || destination > 2 ||
                                        (entry.destinations & (1u << destination)) == 0)) {
            continue;
        }
        return &entry;
    }
    // Reached when no category and value pair matches, or when no matching entry covers the
    // destination.
    return nullptr;
}

int CrvBrandDefaultInt(const CrvStringTable& table, const CrvBrandSettingDefault& entry) {
    // A missing key yields the entry's built-in default.
    const int value = table.GetInt(entry.brandKey, entry.builtIn);
    if (entry.kind == Kind::kFlag) {
        // Any non-zero flag value becomes 1, so callers only ever see 0 or 1.
        return value != 0 ? 1 : 0;
    }
    // A default the setting would refuse as a stored value is refused here as well; otherwise
    // it would be saved and read back as another value.
    if (entry.hasRange && (value < entry.minimum || value > entry.maximum)) {
        // Example: "Notify"/"BeginBackup" has the range 0 to 3, so a brand value of 7 gives its
        // built-in 1. Entries without a range pass any value through.
        return entry.builtIn;
    }
    return value;
}

std::vector<CrvBrandIgnoredDefault> CrvBrandIgnoredDefaults(const CrvStringTable& table) {
    std::vector<CrvBrandIgnoredDefault> ignored;
    for (const CrvBrandSettingDefault& entry : kDefaults) {
        // Only ranged integer entries whose key the table actually holds are checked. A missing
        // key would read as the built-in default and so is not an ignored brand value.
        if (entry.kind != Kind::kInteger || !entry.hasRange || !table.Contains(entry.brandKey)) {
            continue;
        }
        // The same read as CrvBrandDefaultInt, so this list names exactly the values that function
        // replaces.
        const int value = table.GetInt(entry.brandKey, entry.builtIn);
        if (value >= entry.minimum && value <= entry.maximum) {
            continue;
        }
        // Records the raw text next to the parsed number, so a report can show both; the built-in
        // default is the value that stands in.
        ignored.push_back({entry.brandKey, table.GetString(entry.brandKey, ""), value,
                           entry.minimum, entry.maximum, entry.builtIn});
    }
    return ignored;
}

// The table is taken non-const because operator[] inserts an empty text for a missing key.
std::string CrvBrandDefaultText(CrvStringTable& table, const CrvBrandSettingDefault& entry) {
    return table[entry.brandKey];
}

CrvTime CrvBrandDefaultTime(const CrvStringTable& table, const CrvBrandSettingDefault& entry,
                            const CrvTime& fallback) {
    // Only the time part of this value is read; its date parts stay default.
    CrvDateTime builtIn;
    // A built-in chosen by the caller takes `fallback`, which is a default-constructed CrvTime
    // when the caller passes none.
    if (entry.builtIn == kCaller) {
        builtIn.time = fallback;
    } else {
        // The built-in is HHMMSS as a number. For example, 70000 decodes to 7:00:00, and 190000 to
        // 19:00:00.
        builtIn.time.hour = static_cast<uint8_t>(entry.builtIn / 10000);
        builtIn.time.minute = static_cast<uint8_t>(entry.builtIn / 100 % 100);
        builtIn.time.second = static_cast<uint8_t>(entry.builtIn % 100);
    }
    // The date is not read (withDate false), and only the time part of the result is returned.
    return table.GetDateTime(entry.brandKey, /*withDate=*/false, /*withTime=*/true, builtIn).time;
}

CrvRetCode CrvGetBrandPassword(std::string& password) {
    // A value that is present means the variable is set, even to an empty text, and in that case
    // the built-in password is never used.
    if (std::optional<std::string> fromEnvironment =
            machine::GetEnvironmentSetting(kCrvBrandPasswordVariable)) {
        // The empty case is tested first so that it gets its own message rather than the too-short
        // one.
        if (fromEnvironment->empty()) {
            return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0,
                              std::string(kCrvBrandPasswordVariable) +
                                  " is set but empty: set it to the brand resource password, or "
                                  "unset it to use the built-in one");
        }
        // The length is counted in bytes of the text.
        if (fromEnvironment->size() < kCrvBrandPasswordMinLength) {
            return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0,
                              std::string(kCrvBrandPasswordVariable) + " is shorter than " +
                                  std::to_string(kCrvBrandPasswordMinLength) +
                                  " characters, too short for a brand resource password");
        }
        // On the failure paths above, `password` is left as the caller passed it.
        password = std::move(*fromEnvironment);
        return CrvRetCode();
    }
    // Clearing first keeps earlier content from being prefixed to the assembled value.
    password.clear();
    // Reserving the space up front avoids regrowth while the pieces are appended.
    password.reserve(32);
    // The pieces are joined in array order on every call, and nothing is cached.
    for (const char* piece : kPasswordPieces) {
        password += piece;
    }
    // The default-constructed code is the success result on both paths.
    return CrvRetCode();
}
