#pragma once

// The keys the library reads from a brand string table, the brand resource password, and the one
// table of setting defaults (category, value, brand key, built-in default, range) that the
// settings container reads.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CorvaneStore/Common/Crv-RetCode.h"
#include "CorvaneStore/Common/Crv-DateTime.h"

class CrvStringTable;

// ---- Identity, display and file keys (texts) ----
inline constexpr const char* kCrvBrandInternalBrandName = "gen-internal-brand-name";
inline constexpr const char* kCrvBrandCompanyName = "gen-company-name";
inline constexpr const char* kCrvBrandRegSubkey = "gen-reg-subkey";
inline constexpr const char* kCrvBrandProductName = "gen-product-name";
inline constexpr const char* kCrvBrandTechSupportEmail = "gen-tech-support-email";
inline constexpr const char* kCrvBrandUrlWebApplication = "gen-url-web-application";
inline constexpr const char* kCrvBrandProductShortName = "ui-product-short-name";
inline constexpr const char* kCrvBrandDiskUsageTitle = "ui-backup-diskusageman-title";
inline constexpr const char* kCrvBrandSupervisorServiceName = "ui-supervisor-service-name";
inline constexpr const char* kCrvBrandSupervisorServiceNiceName = "ui-supervisor-service-nice-name";
inline constexpr const char* kCrvBrandSupervisorServiceDescription =
    "ui-supervisor-service-description";
inline constexpr const char* kCrvBrandExeBackupClient = "file-exe-backup-client";
inline constexpr const char* kCrvBrandExeBackupWorker = "file-exe-backup-worker";
inline constexpr const char* kCrvBrandExeSupervisorService = "file-exe-supervisor-service";
inline constexpr const char* kCrvBrandScheduledTaskName = "file-scheduled-task-name";
inline constexpr const char* kCrvBrandIpcPipeBaseName = "file-ipc-pipe-base-name";
inline constexpr const char* kCrvBrandCacheDirName = "file-cache-dir-name";

// ---- Server defaults ----
inline constexpr const char* kCrvBrandServerHostname = "default-cfg-server-hostname";
inline constexpr const char* kCrvBrandServerPort = "default-cfg-server-port";
inline constexpr const char* kCrvBrandLocalServerHostname = "default-cfg-local-server-hostname";
inline constexpr const char* kCrvBrandLocalServerPort = "default-cfg-local-server-port";
inline constexpr const char* kCrvBrandLocalServerEncryptData =
    "default-cfg-local-server-encrypt-data";
inline constexpr const char* kCrvBrandLocalDiskEncryptData = "default-cfg-local-disk-encrypt-data";
inline constexpr int kCrvDefaultServerPort = 5470;

// ---- Keys with a rule of their own ----
// Replaced on loading by the support address when it is a no-reply address.
inline constexpr const char* kCrvBrandEmailReturnAddress = "default-cfg-email-return-address";
// Read only when no "AutoInstall" value is stored.
inline constexpr const char* kCrvBrandUpdaterAutoInstall = "default-cfg-updater-auto-install";
// Machine-wide settings root unless another rule decides.
inline constexpr const char* kCrvBrandStoreLocalMachine =
    "default-cfg-settings-cfg-store-local-machine";
inline constexpr const char* kCrvBrandUseAdminAcl = "default-cfg-settings-cfg-use-admin-acl";

// Every key named above and in the defaults table, in ascending order (what a complete brand
// file holds).
std::span<const char* const> CrvBrandKnownKeys();

// ---- Setting defaults ----

enum class CrvBrandValueKind {
    kInteger, // GetInt with the built-in default; range enforced by the settings layer
    kFlag,    // GetInt with the built-in default; any value other than 0 means true
    kText,    // indexing: a missing key reads (and is inserted) as the empty text
    kTime,    // GetDateTime, time only, HHMMSS
};

// Built-in default that the setting's own code chooses (a random schedule time, the platform's
// choice for the service flag).
inline constexpr int kCrvBuiltInChosenByCaller = -0x7fffffff;

struct CrvBrandSettingDefault {
    const char* category; // settings category, e.g. "Notify"
    const char* value;    // value name; empty for a default that is no stored value
    const char* brandKey; // key in the brand table
    CrvBrandValueKind kind;
    int builtIn; // integer/flag default; for kTime HHMMSS as a number; or
                 // kCrvBuiltInChosenByCaller
    bool hasRange;
    int minimum;
    int maximum;
    // For settings kept per backup destination: bit d set = destination d uses this entry.
    // 0 = not per destination.
    unsigned destinations;
};

// The table, in category order.
std::span<const CrvBrandSettingDefault> CrvBrandSettingDefaults();

// The first entry for `category` and `value` (compared without case, as registry names are)
// that applies to `destination` (ignored for entries not per destination); null when none.
const CrvBrandSettingDefault*
CrvFindBrandSettingDefault(std::string_view category, std::string_view value, int destination = 0);

// Default of an integer or flag entry from `table` (GetInt with the built-in default). A flag
// comes back as 0 or 1; a ranged entry whose brand value lies outside its range gives the
// built-in default, as a stored value outside the range loads as the default.
int CrvBrandDefaultInt(const CrvStringTable& table, const CrvBrandSettingDefault& entry);

// A brand default of a ranged setting that is not used because it lies outside the range.
struct CrvBrandIgnoredDefault {
    std::string key;  // the brand key
    std::string text; // its value as the table holds it
    int value;        // the number read from it
    int minimum;      // the setting's range
    int maximum;
    int used; // the built-in default that stands in
};

// Every ranged default of `table` that CrvBrandDefaultInt ignores, in the order of the defaults
// table. A key that is missing or not a number is not listed: its built-in default is meant.
std::vector<CrvBrandIgnoredDefault> CrvBrandIgnoredDefaults(const CrvStringTable& table);
// Default of a text entry: indexing, so a missing key is inserted with the empty text.
std::string CrvBrandDefaultText(CrvStringTable& table, const CrvBrandSettingDefault& entry);
// Default of a time entry: GetDateTime (time only) over the built-in time; `fallback` stands in
// for a built-in chosen by the caller.
CrvTime CrvBrandDefaultTime(const CrvStringTable& table, const CrvBrandSettingDefault& entry,
                            const CrvTime& fallback = CrvTime{});

// ---- Brand resource password ----

// Name of the environment variable that replaces the built-in brand resource password.
inline constexpr const char* kCrvBrandPasswordVariable = "CRV_BRAND_PASSWORD";

// Shortest password the key derivation accepts.
inline constexpr std::size_t kCrvBrandPasswordMinLength = 5;

// The password of every brand's `app-resources.dat`: the environment variable when it is set,
// else the built-in value, assembled from its pieces on every call. A secret: never print, log
// or store it. A variable that is set but empty, or shorter than kCrvBrandPasswordMinLength,
// fails (0x30000) with a message that names the variable and what is wrong with it (never the
// value): no file could be read or written with it, and falling back to the built-in password
// would quietly use a key the caller did not ask for. `password` is valid only on success.
CrvRetCode CrvGetBrandPassword(std::string& password);
