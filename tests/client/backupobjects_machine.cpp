// The default policy built from the folders of an emulated machine.

#include <gtest/gtest.h>

#include <string>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"
#include "machine/machine.h"
#include "platform/WbxSpecialFolders.h"
#include "support/fresh_machine.h"

namespace {

using RegEx = CrvClientBackupPolicyRuleRegEx;

class DefaultPolicyOnMachine : public FreshMachineTest {};

const RegEx* FindRule(const CrvClientBackupPolicy& policy, const std::string& description) {
    for (uint32_t i = 0; i < policy.GetRuleCount(); ++i) {
        const auto* rule = dynamic_cast<const RegEx*>(policy.GetRule(i));
        if (rule != nullptr && rule->description == description)
            return rule;
    }
    return nullptr;
}

TEST_F(DefaultPolicyOnMachine, UsesTheMachinesFolders) {
    const CrvDefaultPolicyEnvironment environment = CrvGetMachineDefaultPolicyEnvironment();
    const std::string profile = WbxGetFolderPath(kCsidlProfile);
    ASSERT_FALSE(profile.empty());
    const std::string profiles = profile.substr(0, profile.rfind('\\'));

    CrvClientBackupPolicies set;
    ASSERT_FALSE(set.CreateDefaultPolicy(environment).IsFailure());
    const CrvClientBackupPolicy& policy = *set.GetPolicy(0);

    const struct {
        const char* description;
        std::string pattern;
    } rows[] = {
        {"Windows System Files", WbxGetFolderPath(kCsidlWindows)},
        {"Windows Registry", profiles + "\\?*\\NTUSER.*"},
        {"Class Registry", profiles + "\\?*\\AppData\\Local\\Microsoft\\Windows\\UsrClass.*"},
        {"Mozilla/Firefox Internet Cache", profiles + "\\?*\\AppData\\Roaming\\Mozilla\\*\\Cache"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.description);
        const RegEx* rule = FindRule(policy, row.description);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->GetPattern(), row.pattern);
    }
    // Folders a fresh machine does not have give no rule.
    EXPECT_EQ(FindRule(policy, "Symantec Temporary Files"), nullptr);
    EXPECT_EQ(FindRule(policy, "Pluck Temporary Files"), nullptr);

    // The machine's temporary folder is excluded for every user.
    const RegEx* temp = FindRule(policy, "Temporary Files");
    ASSERT_NE(temp, nullptr);
    EXPECT_NE(temp->GetPattern().find(environment.tempFolder.rfind(profile, 0) == 0
                                          ? profiles + "\\?*" +
                                                environment.tempFolder.substr(profile.size())
                                          : environment.tempFolder),
              std::string::npos)
        << temp->GetPattern();
}

} // namespace
