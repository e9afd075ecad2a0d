// SDDL text <-> security descriptor, and key security on the registry.
#include "machine/machine.h"
#include "machine/registry.h"
#include "machine/sddl.h"
#include "machine/winerror.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

using namespace machine;

namespace {

const SddlContext kWorkgroup{};
const SddlContext kDomain{"S-1-5-21-10-20-30", "S-1-5-21-7-8-9"};

constexpr const char* kSecure =
    "D:PARAI(D;OICI;GRGWGX;;;BG)(D;OICI;GRGWGX;;;AN)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
    "(A;OICI;FA;;;DA)";
constexpr const char* kSecureWithoutDomain =
    "D:PARAI(D;OICI;GRGWGX;;;BG)(D;OICI;GRGWGX;;;AN)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

TEST(Sddl, ParsesTheSecureSettingsDescriptor) {
    SecurityDescriptor sd;
    ASSERT_EQ(SddlToDescriptor(kSecure, kDomain, &sd), ERROR_SUCCESS);
    EXPECT_TRUE(sd.owner.empty());
    ASSERT_TRUE(sd.dacl.present);
    EXPECT_TRUE(sd.dacl.isProtected);
    EXPECT_TRUE(sd.dacl.autoInheritReq);
    EXPECT_TRUE(sd.dacl.autoInherited);
    const Ace expected[] = {
        {AceType::kDeny, kAceObjectInherit | kAceContainerInherit,
         kGenericRead | kGenericWrite | kGenericExecute, "S-1-5-32-546"},
        {AceType::kDeny, kAceObjectInherit | kAceContainerInherit,
         kGenericRead | kGenericWrite | kGenericExecute, "S-1-5-7"},
        {AceType::kAllow, kAceObjectInherit | kAceContainerInherit, kFileAllAccess, "S-1-5-18"},
        {AceType::kAllow, kAceObjectInherit | kAceContainerInherit, kFileAllAccess, "S-1-5-32-544"},
        {AceType::kAllow, kAceObjectInherit | kAceContainerInherit, kFileAllAccess,
         "S-1-5-21-10-20-30-512"},
    };
    ASSERT_EQ(sd.dacl.aces.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sd.dacl.aces[i], expected[i]);
    }
    // Written back, the text is the same.
    EXPECT_EQ(DescriptorToSddl(sd, kDomain), kSecure);
}

TEST(Sddl, DomainTrusteeNeedsADomain) {
    SecurityDescriptor sd;
    EXPECT_EQ(SddlToDescriptor(kSecure, kWorkgroup, &sd), ERROR_INVALID_SID);
    ASSERT_EQ(SddlToDescriptor(kSecureWithoutDomain, kWorkgroup, &sd), ERROR_SUCCESS);
    EXPECT_EQ(sd.dacl.aces.size(), 4u);
    EXPECT_EQ(DescriptorToSddl(sd), kSecureWithoutDomain);
}

TEST(Sddl, RoundTripsToCanonicalText) {
    const struct {
        const char* input;
        const char* canonical;
    } rows[] = {
        {"", ""},
        {"D:", "D:"},
        {"D:NO_ACCESS_CONTROL", "D:NO_ACCESS_CONTROL"},
        {"O:BAG:SYD:(A;;KA;;;SY)", "O:BAG:SYD:(A;;KA;;;SY)"},
        {"o:bag:syd:pai(a;ci;kr;;;bu)", "O:BAG:SYD:PAI(A;CI;KR;;;BU)"},
        {"D:(A;CI;0x20019;;;S-1-5-32-545)", "D:(A;CI;KR;;;BU)"},
        {"D:(A;;KX;;;WD)", "D:(A;;KR;;;WD)"},
        {"D:(A;;983103;;;S-1-5-18)", "D:(A;;KA;;;SY)"},
        {"D:(A;;0x1;;;S-1-5-21-1-2-3-1001)", "D:(A;;CC;;;S-1-5-21-1-2-3-1001)"},
        {"D:(A;;0x200000;;;SY)", "D:(A;;0x200000;;;SY)"},
        {"D:(D;OICIIONPID;GA;;;CO)", "D:(D;OICINPIOID;GA;;;CO)"},
        {"D:(A;;RPWPCCDCLCSWRCWDWO;;;DA)", "D:(A;;CCDCLCSWRPWPRCWDWO;;;DA)"},
        {"O:S-1-5-21-7-8-9-500D:(A;;KA;;;LA)", "O:LAD:(A;;KA;;;LA)"},
        {"D:(A;;KA;;;s-1-0x5-18)", "D:(A;;KA;;;SY)"},
        {"S:(AU;SAFA;KA;;;WD)", "S:(AU;SAFA;KA;;;WD)"},
        {"  D:(A;;KA;;;SY)  ", "D:(A;;KA;;;SY)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        SecurityDescriptor sd;
        ASSERT_EQ(SddlToDescriptor(row.input, kDomain, &sd), ERROR_SUCCESS);
        std::string text = DescriptorToSddl(sd, kDomain);
        EXPECT_EQ(text, row.canonical);
        SecurityDescriptor again;
        ASSERT_EQ(SddlToDescriptor(text, kDomain, &again), ERROR_SUCCESS);
        EXPECT_EQ(again, sd);
    }
}

TEST(Sddl, RejectsMalformedText) {
    const struct {
        const char* input;
        uint32_t expected;
    } rows[] = {
        {"X:(A;;KA;;;SY)", ERROR_INVALID_PARAMETER},
        {"D:(A;;KA;;;SY)D:(A;;KA;;;SY)", ERROR_INVALID_PARAMETER},
        {"D:(A;;KA;;;SY", ERROR_INVALID_ACL},
        {"D:(A;;KA;;SY)", ERROR_INVALID_ACL},
        {"D:(A;;KA;;;SY;x)", ERROR_INVALID_ACL},
        {"D:(Q;;KA;;;SY)", ERROR_INVALID_ACL},
        {"D:(AU;;KA;;;SY)", ERROR_INVALID_ACL},
        {"S:(A;;KA;;;SY)", ERROR_INVALID_ACL},
        {"D:(A;XX;KA;;;SY)", ERROR_INVALID_ACL},
        {"D:(A;CICI;KA;;;SY)", ERROR_INVALID_ACL},
        {"D:(A;SA;KA;;;SY)", ERROR_INVALID_ACL},
        {"D:(A;;ZZ;;;SY)", ERROR_INVALID_ACL},
        {"D:(A;;K;;;SY)", ERROR_INVALID_ACL},
        {"D:(A;;0x1ffffffff;;;SY)", ERROR_INVALID_ACL},
        {"D:(A;;KA;5f9c;;SY)", ERROR_INVALID_ACL},
        {"D:(A;;KA;;;)", ERROR_INVALID_SID},
        {"D:(A;;KA;;;ZZ)", ERROR_INVALID_SID},
        {"D:(A;;KA;;;S-1-5)", ERROR_INVALID_SID},
        {"D:(A;;KA;;;S-2-5-18)", ERROR_INVALID_SID},
        {"D:(A;;KA;;;S-1-5-18-)", ERROR_INVALID_SID},
        {"D:(A;;KA;;;S-1-5-4294967296)", ERROR_INVALID_SID},
        {"D:(A;;KA;;;S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16)", ERROR_INVALID_SID},
        {"D:(A;;KA;;;DA)", ERROR_INVALID_SID}, // no domain
        {"D:(A;;KA;;;LA)", ERROR_INVALID_SID}, // no machine SID given
        {"D:NO_ACCESS_CONTROL(A;;KA;;;SY)", ERROR_INVALID_ACL},
        {"D:PP(A;;KA;;;SY)", ERROR_INVALID_ACL},
        {"D:(A;;KA;;;SY)junk", ERROR_INVALID_ACL},
        {"O:XYZ", ERROR_INVALID_SID},
        {"O:", ERROR_INVALID_SID},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        SecurityDescriptor sd;
        sd.owner = "unchanged";
        EXPECT_EQ(SddlToDescriptor(row.input, kWorkgroup, &sd), row.expected);
        EXPECT_EQ(sd.owner, "unchanged");
    }
}

TEST(Sddl, ChildrenInheritContainerEntries) {
    SecurityDescriptor parent;
    ASSERT_EQ(SddlToDescriptor("D:PAI(A;CI;KA;;;SY)(A;OI;KR;;;BU)(A;CIIO;KA;;;CO)"
                               "(A;CINP;KR;;;WD)(A;;KA;;;BA)",
                               kWorkgroup, &parent),
              ERROR_SUCCESS);
    SecurityDescriptor child = InheritedDescriptor(parent);
    EXPECT_EQ(DescriptorToSddl(child), "D:AI(A;CIID;KA;;;SY)(A;CIID;KA;;;CO)(A;ID;KR;;;WD)");
    SecurityDescriptor grandChild = InheritedDescriptor(child);
    EXPECT_EQ(DescriptorToSddl(grandChild), "D:AI(A;CIID;KA;;;SY)(A;CIID;KA;;;CO)");
}

TEST(Sddl, DerivedSidsAreStableAndDistinct) {
    std::string a = DerivedAccountDomainSid("CORP");
    EXPECT_EQ(a, DerivedAccountDomainSid("corp"));
    EXPECT_NE(a, DerivedAccountDomainSid("OTHER"));
    std::string canonical;
    EXPECT_EQ(ParseSidString(a, &canonical), ERROR_SUCCESS);
    EXPECT_EQ(canonical, a);
    EXPECT_EQ(DerivedAccountDomainSid(""), "");
}

class KeySecurityTest : public FreshMachineTest {};

TEST_F(KeySecurityTest, SecureDescriptorFallsBackWithoutDomain) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme\\Settings", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // Workgroup machine: the domain entry cannot be resolved.
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, kSecure), ERROR_INVALID_SID);
    ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, kSecureWithoutDomain),
              ERROR_SUCCESS);
    std::string text;
    ASSERT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, &text), ERROR_SUCCESS);
    EXPECT_EQ(text, kSecureWithoutDomain);

    // A subkey made later inherits the container entries.
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyEx(key, "General", KEY_ALL_ACCESS, &child), ERROR_SUCCESS);
    ASSERT_EQ(RegGetKeySecurity(child, DACL_SECURITY_INFORMATION, &text), ERROR_SUCCESS);
    EXPECT_EQ(text, "D:AI(D;OICIID;GRGWGX;;;BG)(D;OICIID;GRGWGX;;;AN)(A;OICIID;FA;;;SY)"
                    "(A;OICIID;FA;;;BA)");
    RegCloseKey(child);

    // In a domain, the five-entry text is accepted and shown with the domain alias.
    Config config = CurrentConfig();
    config.domain = "CORP";
    ASSERT_EQ(SaveConfig(config), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, kSecure), ERROR_SUCCESS);
    ASSERT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, &text), ERROR_SUCCESS);
    EXPECT_EQ(text, kSecure);
    RegCloseKey(key);
}

TEST_F(KeySecurityTest, PartsAndRightsAreChecked) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Sec", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    std::string text;
    ASSERT_EQ(RegGetKeySecurity(key, OWNER_SECURITY_INFORMATION, &text), ERROR_SUCCESS);
    EXPECT_EQ(text, "O:SY"); // from the user's branch
    ASSERT_EQ(RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                "O:BAG:BUD:(A;;KA;;;WD)"),
              ERROR_SUCCESS);
    ASSERT_EQ(RegGetKeySecurity(key,
                                OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                    DACL_SECURITY_INFORMATION,
                                &text),
              ERROR_SUCCESS);
    // The DACL was not part of the change: still the inherited one.
    EXPECT_EQ(text.substr(0, 12), "O:BAG:BUD:AI");
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, "D:(A;;KA;;;ZZ)"),
              ERROR_INVALID_SID);
    EXPECT_EQ(RegSetKeySecurity(key, 0, "D:"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION, "D:"), ERROR_INVALID_PARAMETER);

    // Explicit entries come first, inherited ones follow; stored ID entries are not doubled.
    ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, "D:(A;;KR;;;WD)(A;CIID;KA;;;SY)"),
              ERROR_SUCCESS);
    ASSERT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, &text), ERROR_SUCCESS);
    EXPECT_EQ(text, "D:(A;;KR;;;WD)(A;CIID;KA;;;" + CurrentUserSid() +
                        ")(A;CIID;KA;;;SY)(A;CIID;KA;;;BA)");

    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Sec", KEY_QUERY_VALUE, &reader),
              ERROR_SUCCESS);
    EXPECT_EQ(RegGetKeySecurity(reader, DACL_SECURITY_INFORMATION, &text), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetKeySecurity(reader, DACL_SECURITY_INFORMATION, "D:"), ERROR_ACCESS_DENIED);
    RegCloseKey(reader);

    Config config = CurrentConfig();
    config.elevated = false;
    ASSERT_EQ(SaveConfig(config), ERROR_SUCCESS);
    EXPECT_EQ(RegGetKeySecurity(key, SACL_SECURITY_INFORMATION, &text), ERROR_PRIVILEGE_NOT_HELD);
    RegCloseKey(key);
}

} // namespace
