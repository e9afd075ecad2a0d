// Where the backup client keeps its settings: named values in named categories, reached through
// the abstract CrvClientSettingsStorage so that the settings container never touches the
// registry itself.
//
// Value operations return a CrvSettingsResult: kCrvSettingsDone (the value was read or written),
// kCrvSettingsDefaultUsed (a load found no readable value and stored the default in the output)
// or kCrvSettingsFailed (the storage is not open, the category could not be opened, a write or
// delete failed, or memory ran out). Only kCrvSettingsFailed is a failure of a load. A failed
// operation appends one "; "-terminated problem line per failed system call to the storage's
// last-error text; nothing throws.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "CorvaneStore/Common/Crv-RetCode.h"
#include "CorvaneStore/Common/Crv-DateTime.h"

class WbxByteStream;

using CrvSettingsResult = uint32_t;
inline constexpr CrvSettingsResult kCrvSettingsDone = 0;
inline constexpr CrvSettingsResult kCrvSettingsDefaultUsed = 1;
inline constexpr CrvSettingsResult kCrvSettingsFailed = 0xFFFFFFFF;

// Names a storage gives of its kind (GetTypeName). Only the registry kind exists here.
inline constexpr const char* kCrvSettingsStorageTypeRegistry = "CrvClientSettingsStorageRegistry";
inline constexpr const char* kCrvSettingsStorageTypeINI = "CrvClientSettingsStorageINI";
inline constexpr const char* kCrvSettingsStorageTypeMemory = "CrvClientSettingsStorageMemory";

// Return codes of the settings unit name this source file, whichever file produces them, so that
// they show as the settings unit.
inline constexpr const char* kCrvClientSettingsSource =
    "CorvaneStore\\Client\\Crv-Client-Settings.cpp";

// Profiles of one brand: id -> display name. Id 0 is the default profile.
using CrvProfileMap = std::map<int32_t, std::string>;
inline constexpr const char* kCrvDefaultProfileName = "Primary Account";

// The virtual operations keep this order; callers across the library rely on it.
class CrvClientSettingsStorage {
public:
    virtual ~CrvClientSettingsStorage() = default;

    virtual const char* GetTypeName() const = 0;
    virtual bool IsOpen() const = 0;
    virtual std::string GetLastError() const = 0;
    virtual void ClearLastError() = 0;
    // Empty for the default profile.
    virtual std::string GetProfileKeyName() const = 0;

    // Deleting an absent value or category is success.
    virtual CrvSettingsResult DeleteSetting(const std::string& category,
                                            const std::string& name) = 0;
    // WARNING: removes the category with every value in it.
    virtual CrvSettingsResult DeleteCategory(const std::string& category) = 0;

    // Every load stores the default in the output unless it returns kCrvSettingsDone (LoadBinary
    // and LoadByteStream say what they leave instead).
    virtual CrvSettingsResult LoadString(const std::string& category, const std::string& name,
                                         std::string& value, const std::string& defaultValue) = 0;
    virtual CrvSettingsResult LoadInt(const std::string& category, const std::string& name,
                                      uint32_t& value, uint32_t defaultValue) = 0;
    virtual CrvSettingsResult LoadDouble(const std::string& category, const std::string& name,
                                         double& value, double defaultValue) = 0;
    virtual CrvSettingsResult LoadBool(const std::string& category, const std::string& name,
                                       bool& value, bool defaultValue) = 0;
    // Reads at most `size` bytes into `value` (which holds `size` bytes). A shorter value fills
    // the rest with `fill` (done), or with `fillAllWhenShort` the whole output (default used). A
    // value that cannot be read fills the whole output (default used). On kCrvSettingsFailed the
    // output may be untouched.
    virtual CrvSettingsResult LoadBinary(const std::string& category, const std::string& name,
                                         uint32_t size, uint8_t* value, uint8_t fill,
                                         bool fillAllWhenShort) = 0;
    // The stream is emptied first and holds the value's bytes only when done.
    virtual CrvSettingsResult LoadByteStream(const std::string& category, const std::string& name,
                                             WbxByteStream& value) = 0;
    // Stored as 8 bytes, year high byte first; a shorter value gives the default.
    virtual CrvSettingsResult LoadDateTime(const std::string& category, const std::string& name,
                                           CrvDateTime& value, const CrvDateTime& defaultValue) = 0;
    virtual CrvSettingsResult LoadTime(const std::string& category, const std::string& name,
                                       CrvTime& value, const CrvTime& defaultValue) = 0;
    // A stored value outside minimum..maximum (compared as signed) gives the default, yet counts
    // as done; the stored value stays until the next save.
    virtual CrvSettingsResult LoadIntInRange(const std::string& category, const std::string& name,
                                             int32_t& value, int32_t defaultValue, int32_t minimum,
                                             int32_t maximum) = 0;

    virtual CrvSettingsResult SaveString(const std::string& category, const std::string& name,
                                         const std::string& value) = 0;
    virtual CrvSettingsResult SaveInt(const std::string& category, const std::string& name,
                                      uint32_t value) = 0;
    virtual CrvSettingsResult SaveDouble(const std::string& category, const std::string& name,
                                         double value) = 0;
    virtual CrvSettingsResult SaveBool(const std::string& category, const std::string& name,
                                       bool value) = 0;
    virtual CrvSettingsResult SaveBinary(const std::string& category, const std::string& name,
                                         uint32_t size, const uint8_t* value) = 0;
    virtual CrvSettingsResult SaveByteStream(const std::string& category, const std::string& name,
                                             const WbxByteStream& value) = 0;
    virtual CrvSettingsResult SaveDateTime(const std::string& category, const std::string& name,
                                           const CrvDateTime& value) = 0;
    virtual CrvSettingsResult SaveTime(const std::string& category, const std::string& name,
                                       const CrvTime& value) = 0;
    virtual CrvSettingsResult Flush() = 0;

    // Protects the settings against other users, or gives them the rights of their parent.
    virtual CrvRetCode SetUseSecureACL(bool secure) = 0;
    // The profiles of the brand; at least the default profile, also after a failure. Leaves the
    // last error untouched.
    virtual CrvRetCode LoadProfiles(CrvProfileMap& profiles) = 0;
    // Replaces the stored profile list. Leaves the last error untouched.
    virtual CrvRetCode SaveProfiles(const CrvProfileMap& profiles) = 0;
    // "" for id 0, "Profile-<id>" otherwise.
    virtual std::string GetProfileKeyNameOf(int32_t id) const = 0;
    // The lowest id of `profiles` whose key name is this storage's profile key name; 0 if none.
    virtual int32_t FindProfileId(const CrvProfileMap& profiles) const;
    virtual uint32_t GetProfileId() const = 0;
};
