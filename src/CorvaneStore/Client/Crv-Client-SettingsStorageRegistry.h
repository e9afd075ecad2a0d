// The settings storage of one brand in the machine's registry.
//
// Layout, below the chosen hive: Software \ <gen-company-name> \ <gen-reg-subkey> is the brand
// key (values "InstalledPath" and "ProfileList"); the default profile's categories are subkeys
// of its "Settings" key, those of profile n of "Profile-<n>\Settings". The company and brand key
// names come from the current brand string table, which must be the brand's own while the
// storage is opened.
//
// Opening a category creates its key when it is missing and the process may write there, so a
// load can leave an empty category behind. Errors 2 and 3 mean "absent" and are never reported
// by loads and deletes.
//
// Single-threaded: one thread uses a storage at a time.
#pragma once

#include "CorvaneStore/Client/Crv-Client-SettingsStorage.h"

#include "machine/registry.h"

#include <cstdint>
#include <string>

// Which hive Open uses.
enum class CrvSettingsHiveMode : int {
    kAutomatic = -1,   // the hive that holds the probe value, else the brand's default
    kGivenHive = 0,    // the hive given (HKEY_CURRENT_USER when none)
    kLocalMachine = 1, // HKEY_LOCAL_MACHINE unless the given hive holds the probe value
};

// The longest "ProfileList" text a reader takes, in bytes, its terminating NUL included.
inline constexpr uint32_t kCrvProfileListMaxBytes = 4096;

// The stored form of a profile list: "<id>=<name>||" per profile in ascending id order. A name is
// written trimmed of blanks, tabs and line breaks, with every "||" as "--" and a final "|" as
// "-", so that the text reads back to the names as written.
std::string CrvFormatProfileList(const CrvProfileMap& profiles);
// Reads a stored profile list (see CrvClientSettingsStorageRegistry::LoadProfiles); never fails.
// Pieces without "=" or without a leading number are skipped; a later id replaces an earlier
// one; an empty result is {0: "Primary Account"}.
void CrvParseProfileList(const std::string& text, CrvProfileMap& profiles);

class CrvClientSettingsStorageRegistry : public CrvClientSettingsStorage {
public:
    // Keys are opened with these rights (KEY_READ | KEY_WRITE), or-ed with what a caller adds.
    static constexpr uint32_t kReadWriteAccess = KEY_READ | KEY_WRITE;
    // The longest string value a load reads, in bytes, its terminating NUL included.
    static constexpr uint32_t kMaxStringBytes = 4096;

    // Closed: no keys, stored in local machine.
    CrvClientSettingsStorageRegistry() = default;
    ~CrvClientSettingsStorageRegistry() override;
    CrvClientSettingsStorageRegistry(const CrvClientSettingsStorageRegistry&) = delete;
    CrvClientSettingsStorageRegistry& operator=(const CrvClientSettingsStorageRegistry&) = delete;

    const char* GetTypeName() const override { return kCrvSettingsStorageTypeRegistry; }
    bool IsOpen() const override { return m_settingsKey != nullptr; }
    std::string GetLastError() const override { return m_lastError; }
    void ClearLastError() override { m_lastError.clear(); }
    std::string GetProfileKeyName() const override { return m_profileKeyName; }

    CrvSettingsResult DeleteSetting(const std::string& category, const std::string& name) override;
    CrvSettingsResult DeleteCategory(const std::string& category) override;

    CrvSettingsResult LoadString(const std::string& category, const std::string& name,
                                 std::string& value, const std::string& defaultValue) override;
    CrvSettingsResult LoadInt(const std::string& category, const std::string& name, uint32_t& value,
                              uint32_t defaultValue) override;
    CrvSettingsResult LoadDouble(const std::string& category, const std::string& name,
                                 double& value, double defaultValue) override;
    CrvSettingsResult LoadBool(const std::string& category, const std::string& name, bool& value,
                               bool defaultValue) override;
    CrvSettingsResult LoadBinary(const std::string& category, const std::string& name,
                                 uint32_t size, uint8_t* value, uint8_t fill,
                                 bool fillAllWhenShort) override;
    CrvSettingsResult LoadByteStream(const std::string& category, const std::string& name,
                                     WbxByteStream& value) override;
    CrvSettingsResult LoadDateTime(const std::string& category, const std::string& name,
                                   CrvDateTime& value, const CrvDateTime& defaultValue) override;
    CrvSettingsResult LoadTime(const std::string& category, const std::string& name, CrvTime& value,
                               const CrvTime& defaultValue) override;
    CrvSettingsResult LoadIntInRange(const std::string& category, const std::string& name,
                                     int32_t& value, int32_t defaultValue, int32_t minimum,
                                     int32_t maximum) override;

    CrvSettingsResult SaveString(const std::string& category, const std::string& name,
                                 const std::string& value) override;
    CrvSettingsResult SaveInt(const std::string& category, const std::string& name,
                              uint32_t value) override;
    CrvSettingsResult SaveDouble(const std::string& category, const std::string& name,
                                 double value) override;
    CrvSettingsResult SaveBool(const std::string& category, const std::string& name,
                               bool value) override;
    CrvSettingsResult SaveBinary(const std::string& category, const std::string& name,
                                 uint32_t size, const uint8_t* value) override;
    CrvSettingsResult SaveByteStream(const std::string& category, const std::string& name,
                                     const WbxByteStream& value) override;
    CrvSettingsResult SaveDateTime(const std::string& category, const std::string& name,
                                   const CrvDateTime& value) override;
    CrvSettingsResult SaveTime(const std::string& category, const std::string& name,
                               const CrvTime& value) override;
    // Registry writes take effect at once.
    CrvSettingsResult Flush() override { return kCrvSettingsDone; }

    // With `secure` and settings under HKEY_LOCAL_MACHINE: denies Guests and anonymous logons
    // and gives full access only to Local System, Administrators and (in a domain) Domain Admins.
    // Otherwise the settings key takes the rights of its profile key. Needs the full-access
    // settings key (0x30000, system error 5, without it); not open: 0x30009. Where the system
    // has no key security functions nothing changes and the result is success.
    CrvRetCode SetUseSecureACL(bool secure) override;
    // Reads "ProfileList" of the brand key (CrvParseProfileList). Fails with 0x30000 when the
    // brand key is not open or the list cannot be read (a missing list is the empty list).
    CrvRetCode LoadProfiles(CrvProfileMap& profiles) override;
    // Writes CrvFormatProfileList(profiles) as "ProfileList". Refuses (0x30000, nothing written)
    // when the brand key is not open, or a text that a reader could not take back in whole.
    CrvRetCode SaveProfiles(const CrvProfileMap& profiles) override;
    std::string GetProfileKeyNameOf(int32_t id) const override;
    uint32_t GetProfileId() const override { return m_profileId; }

    // Opens `subKey` below `parent`, creating it and missing parents, with KEY_READ | KEY_WRITE
    // | `extraAccess`. Null on failure, which is reported.
    machine::HKEY GetRegKey(machine::HKEY parent, const std::string& subKey,
                            uint32_t extraAccess = 0);

    // Opens the brand, profile and settings keys below `hive` (null: HKEY_CURRENT_USER) for the
    // stored profile key name, writing "InstalledPath" when asked and the path is known. On
    // success the keys held before are closed and replaced; on failure they are kept.
    bool SetKeyToUseFrom(machine::HKEY hive, bool writeInstalledPath);
    // Chooses the hive (see CrvSettingsHiveMode) and opens the keys. An empty installed path
    // stores the arguments and succeeds without opening anything.
    bool Open(const std::string& installedPath, machine::HKEY hive,
              const std::string& probeCategory, const std::string& probeValue,
              CrvSettingsHiveMode mode, const std::string& profileKeyName, uint32_t profileId);
    // Closes the keys and opens again with the stored hive, choosing it automatically.
    bool Reopen(const std::string& installedPath, const std::string& probeCategory,
                const std::string& probeValue, const std::string& profileKeyName,
                uint32_t profileId);
    // Opens the keys as Reopen does, but only to read: no key is created and nothing is written
    // ("InstalledPath" included), a category that does not exist reads as absent values, and
    // every save, delete, profile-list save and ACL change is refused (kCrvSettingsFailed,
    // error 5 reported). False, with nothing open, when the brand has no settings key in the hive
    // chosen. Stays read-only until CloseKeys (or Reopen).
    bool OpenReadOnly(const std::string& installedPath, const std::string& probeCategory,
                      const std::string& probeValue, const std::string& profileKeyName,
                      uint32_t profileId);
    bool IsReadOnly() const { return m_readOnly; }
    // Whether the stored probe value can be read below `hive` (null: HKEY_CURRENT_USER) for the
    // profile key name given. Creates the keys on its way where the process may write.
    bool SettingExists(machine::HKEY hive, const std::string& profileKeyName);
    // Closes every key, clears the last error and ends a read-only open.
    void CloseKeys();
    bool IsStoredInLocalMachine() const { return m_storedInLocalMachine; }

private:
    // Closes the four keys (the brand key once when it is the profile key) without touching the
    // last error.
    void CloseHandles();
    // Appends "<prefix><error>: <system text>; " to the last error.
    void Report(const char* prefix, uint32_t error);
    // The category key below the settings key, or null (reported) when it cannot be opened.
    // Read-only, a category that does not exist is null with `*absent` set and not reported.
    machine::HKEY OpenCategory(const std::string& category, bool* absent = nullptr);
    // Read-only: reports `problem` with error 5 and returns true, so the caller refuses.
    bool RefuseWrite(const char* problem);
    // Reads at most `*size` bytes of a value of `category`; `*size` becomes the count read.
    // Returns the failure as a result: -1 (nothing read), else 0 with `*error` the query's.
    CrvSettingsResult QueryCategoryValue(const std::string& category, const std::string& name,
                                         uint8_t* data, uint32_t* size, uint32_t* error);
    CrvSettingsResult SaveValue(const char* problem, const std::string& category,
                                const std::string& name, uint32_t type, const uint8_t* data,
                                uint32_t size);
    CrvRetCode ApplyPreWindows2000Acl();

    machine::HKEY m_settingsKey = nullptr;
    machine::HKEY m_settingsKeyFullAccess = nullptr; // null when full access was refused
    machine::HKEY m_profileKey = nullptr;            // the brand key for the default profile
    machine::HKEY m_brandKey = nullptr;
    std::string m_profileKeyName;
    uint32_t m_profileId = 0;
    machine::HKEY m_hive = nullptr; // null: HKEY_CURRENT_USER
    std::string m_installedPath;
    std::string m_lastError;
    std::string m_probeCategory;
    std::string m_probeValue;
    bool m_storedInLocalMachine = true;
    bool m_readOnly = false; // keys opened to read only; nothing is created or written
};
