// The access-control list a settings storage puts on its settings key.

#include "settings_storage_fixture.h"

#include <algorithm>

#include "machine/sddl.h"

namespace {

using machine::HKEY_CURRENT_USER;
using machine::HKEY_LOCAL_MACHINE;

constexpr const char* kSecureAcl = "D:PARAI(D;OICI;GRGWGX;;;BG)(D;OICI;GRGWGX;;;AN)(A;OICI;FA;;;SY)"
                                   "(A;OICI;FA;;;BA)(A;OICI;FA;;;DA)";
constexpr const char* kSecureAclWithoutDomain =
    "D:PARAI(D;OICI;GRGWGX;;;BG)(D;OICI;GRGWGX;;;AN)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr const char* kProtectedBrandAcl = "D:P(A;OICI;KA;;;SY)(A;OICI;KR;;;BU)";

class SettingsAcl : public SettingsStorageTest {
protected:
    static machine::SddlContext Context() { return machine::CurrentRegistry()->Identity().sddl; }

    // The DACL of a key as the machine keeps it.
    static machine::Acl DaclOf(machine::HKEY hive, const std::string& path) {
        machine::HKEY key = nullptr;
        std::string text;
        EXPECT_EQ(machine::RegOpenKeyEx(hive, path, KEY_READ, &key), ERROR_SUCCESS) << path;
        EXPECT_EQ(machine::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, &text), ERROR_SUCCESS);
        machine::RegCloseKey(key);
        machine::SecurityDescriptor descriptor;
        EXPECT_EQ(machine::SddlToDescriptor(text, Context(), &descriptor), ERROR_SUCCESS) << text;
        return descriptor.dacl;
    }
    static machine::Acl DaclOfText(const std::string& text) {
        machine::SecurityDescriptor descriptor;
        EXPECT_EQ(machine::SddlToDescriptor(text, Context(), &descriptor), ERROR_SUCCESS) << text;
        return descriptor.dacl;
    }
    static void SetDacl(machine::HKEY hive, const std::string& path, const std::string& text) {
        machine::HKEY key = nullptr;
        ASSERT_EQ(machine::RegOpenKeyEx(hive, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        ASSERT_EQ(machine::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, text), ERROR_SUCCESS);
        machine::RegCloseKey(key);
    }

    static void ExpectFailure(const CrvRetCode& rc, int line, uint32_t systemError,
                              const std::string& message) {
        EXPECT_EQ(rc.code, 0x30000u);
        EXPECT_EQ(rc.line, line);
        EXPECT_EQ(rc.systemError, systemError);
        EXPECT_EQ(rc.message, message);
        EXPECT_STREQ(rc.sourceFile, "CorvaneStore\\Client\\Crv-Client-Settings.cpp");
    }

    // Opens the brand's storage under HKEY_LOCAL_MACHINE, or the user's hive.
    void OpenUnder(bool machineWide) {
        SetBrandString("default-cfg-settings-cfg-store-local-machine", machineWide ? "1" : "0");
        ASSERT_TRUE(OpenDefault(storage));
        ASSERT_EQ(storage.IsStoredInLocalMachine(), machineWide);
        storage.ClearLastError();
    }

    CrvClientSettingsStorageRegistry storage;
};

TEST_F(SettingsAcl, MachineWideSettingsOutsideADomainGetTheFourEntryList) {
    ASSERT_EQ(machine::CurrentConfig().domain, "");
    OpenUnder(/*machineWide=*/true);
    CrvRetCode rc = storage.SetUseSecureACL(true);
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    EXPECT_EQ(DaclOf(HKEY_LOCAL_MACHINE, kSettingsPath), DaclOfText(kSecureAclWithoutDomain));
    EXPECT_EQ(storage.GetLastError(), "");
    // Categories made later inherit the protection.
    ASSERT_EQ(storage.SaveString("Account", "ClientID", "x"), kCrvSettingsDone);
    machine::Acl category = DaclOf(HKEY_LOCAL_MACHINE, std::string(kSettingsPath) + "\\Account");
    EXPECT_EQ(category.aces.size(), 4u);
    EXPECT_TRUE(std::all_of(category.aces.begin(), category.aces.end(), [](const auto& ace) {
        return (ace.flags & machine::kAceInherited) != 0;
    }));
}

TEST_F(SettingsAcl, MachineWideSettingsInADomainAlsoAdmitDomainAdmins) {
    SetMachine("domain", "CORP");
    OpenUnder(/*machineWide=*/true);
    CrvRetCode rc = storage.SetUseSecureACL(true);
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    EXPECT_EQ(DaclOf(HKEY_LOCAL_MACHINE, kSettingsPath), DaclOfText(kSecureAcl));
}

TEST_F(SettingsAcl, WithoutLockingDownTheSettingsTakeTheRightsOfTheirProfileKey) {
    const struct {
        const char* label;
        bool machineWide;
        bool secure;
    } rows[] = {
        {"machine-wide, not secure", true, false},
        {"user's own, secure asked", false, true},
        {"user's own, not secure", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        machine::HKEY hive = row.machineWide ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        OpenUnder(row.machineWide);
        // Locked down first where that is possible, so that the copy has to undo it.
        SetDacl(hive, kSettingsPath, kSecureAclWithoutDomain);
        SetDacl(hive, kBrandPath, kProtectedBrandAcl);
        CrvRetCode rc = storage.SetUseSecureACL(row.secure);
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
        EXPECT_EQ(DaclOf(hive, kSettingsPath), DaclOfText(kProtectedBrandAcl));
        storage.CloseKeys();
    }
}

TEST_F(SettingsAcl, AClosedStorageIsNotSupported) {
    CrvClientSettingsStorageRegistry closed;
    CrvRetCode rc = closed.SetUseSecureACL(true);
    EXPECT_EQ(rc.code, 0x30009u);
    EXPECT_EQ(rc.systemError, 0u);
    EXPECT_EQ(rc.message, "");
    EXPECT_EQ(rc.line, 1352);
    EXPECT_EQ(rc.ToString(),
              "0x30009: The requested operation is not supported by this environment "
              "{Crv:Cliettings:1352}");
}

TEST_F(SettingsAcl, WithoutTheKeySecurityFunctionsNothingChanges) {
    for (const char* absent : {"RegGetKeySecurity", "RegSetKeySecurity"}) {
        SCOPED_TRACE(absent);
        SetMachine("absent-functions", absent);
        OpenUnder(/*machineWide=*/true);
        const machine::Acl before = DaclOf(HKEY_LOCAL_MACHINE, kSettingsPath);
        CrvRetCode rc = storage.SetUseSecureACL(true);
        EXPECT_FALSE(rc.IsFailure()) << rc.ToString();
        EXPECT_EQ(DaclOf(HKEY_LOCAL_MACHINE, kSettingsPath), before);
        EXPECT_EQ(storage.GetLastError(), "");
        storage.CloseKeys();
    }
}

TEST_F(SettingsAcl, WithoutDescriptorToTextTheCopyTakesTheFixedList) {
    SetMachine("absent-functions", "ConvertSecurityDescriptorToStringSecurityDescriptorW");
    OpenUnder(/*machineWide=*/true);
    const machine::Acl before = DaclOf(HKEY_LOCAL_MACHINE, kSettingsPath);
    // The fixed list names Domain Admins, which a machine outside a domain cannot resolve.
    CrvRetCode rc = storage.SetUseSecureACL(false);
    ASSERT_TRUE(rc.IsFailure());
    ExpectFailure(rc, 1440, ERROR_INVALID_SID,
                  "Failed to convert security descriptor for registry key: " +
                      WbxGetSystemErrorText(ERROR_INVALID_SID));
    EXPECT_EQ(storage.GetLastError(),
              ProblemLine("Reg::SetUseSecureACL failed [2]: ", ERROR_INVALID_SID));
    EXPECT_EQ(DaclOf(HKEY_LOCAL_MACHINE, kSettingsPath), before);

    storage.CloseKeys();
    SetMachine("domain", "CORP");
    OpenUnder(/*machineWide=*/true);
    rc = storage.SetUseSecureACL(false);
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    EXPECT_EQ(DaclOf(HKEY_LOCAL_MACHINE, kSettingsPath),
              DaclOfText("D:PARAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;DA)"));
}

TEST_F(SettingsAcl, WithoutTextToDescriptorNothingIsAppliedAndTheFailureReported) {
    SetMachine("absent-functions", "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    OpenUnder(/*machineWide=*/true);
    const machine::Acl before = DaclOf(HKEY_LOCAL_MACHINE, kSettingsPath);
    CrvRetCode rc = storage.SetUseSecureACL(true);
    ASSERT_TRUE(rc.IsFailure());
    ExpectFailure(rc, 1446, ERROR_INVALID_PARAMETER,
                  "Failed to set security descriptor on registry key: " +
                      WbxGetSystemErrorText(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(storage.GetLastError(),
              ProblemLine("Reg::SetUseSecureACL failed [3]: ", ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DaclOf(HKEY_LOCAL_MACHINE, kSettingsPath), before);
}

TEST_F(SettingsAcl, BeforeWindows2000TheSystemCreatorAndAdministratorsGetFullAccess) {
    SetMachine("version", "4.0.1381");
    for (bool secure : {true, false}) {
        SCOPED_TRACE(secure);
        OpenUnder(/*machineWide=*/true);
        SetDacl(HKEY_LOCAL_MACHINE, kSettingsPath, kSecureAclWithoutDomain);
        CrvRetCode rc = storage.SetUseSecureACL(secure);
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
        machine::Acl dacl = DaclOf(HKEY_LOCAL_MACHINE, kSettingsPath);
        EXPECT_FALSE(dacl.isProtected);
        std::erase_if(dacl.aces,
                      [](const machine::Ace& ace) { return (ace.flags & machine::kAceInherited); });
        const uint8_t inherit = machine::kAceObjectInherit | machine::kAceContainerInherit;
        const std::vector<machine::Ace> expected = {
            {machine::AceType::kAllow, inherit, KEY_ALL_ACCESS, "S-1-5-18"},
            {machine::AceType::kAllow, inherit, KEY_ALL_ACCESS, "S-1-3-0"},
            {machine::AceType::kAllow, inherit, KEY_ALL_ACCESS, "S-1-5-32-544"},
        };
        EXPECT_EQ(dacl.aces, expected);
        storage.CloseKeys();
    }
}

TEST_F(SettingsAcl, BeforeWindows2000AMissingFunctionStopsTheSequence) {
    SetMachine("version", "4.0.1381");
    SetMachine("absent-functions", "SetEntriesInAclW");
    OpenUnder(/*machineWide=*/true);
    const machine::Acl before = DaclOf(HKEY_LOCAL_MACHINE, kSettingsPath);
    CrvRetCode rc = storage.SetUseSecureACL(true);
    ASSERT_TRUE(rc.IsFailure());
    ExpectFailure(rc, 1393, ERROR_NOT_SUPPORTED,
                  "Failed to set security descriptor for registry key: " +
                      WbxGetSystemErrorText(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(storage.GetLastError(),
              ProblemLine("Reg::SetUseSecureACL failed [1]: ", ERROR_NOT_SUPPORTED));
    EXPECT_EQ(DaclOf(HKEY_LOCAL_MACHINE, kSettingsPath), before);
}

} // namespace
