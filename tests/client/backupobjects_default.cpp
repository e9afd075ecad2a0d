// The default policy: its built-in exclusions for a machine's folders, and what they exclude.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"

namespace {

using RegEx = CrvClientBackupPolicyRuleRegEx;

// A machine described by its special folders and the paths that exist on it.
struct FakeMachine {
    std::map<int, std::string> folders;
    std::set<std::string> existing;
    std::string temp;
    std::string current;

    // The lambdas capture this, so the FakeMachine must outlive the environment and every call
    // made through it; an unknown folder id gives an empty path.
    CrvDefaultPolicyEnvironment Environment() const {
        CrvDefaultPolicyEnvironment environment;
        environment.folderPath = [this](int csidl) {
            const auto it = folders.find(csidl);
            return it == folders.end() ? std::string() : it->second;
        };
        // Existence is an exact string lookup, so case and a trailing backslash must agree with
        // the path the policy asks about.
        environment.exists = [this](const std::string& path) { return existing.count(path) != 0; };
        environment.tempFolder = temp;
        environment.currentFolder = current;
        return environment;
    }
};

// Every listed folder and extra path exists, so each conditional rule of the default policy is
// present and the full list of thirty-one can be checked.
FakeMachine FullMachine() {
    FakeMachine m;
    const std::string bob = "C:\\Users\\bob";
    m.folders = {
        {kCsidlProfile, bob},
        {kCsidlAppData, bob + "\\AppData\\Roaming\\"},
        {kCsidlLocalAppData, bob + "\\AppData\\Local"},
        {kCsidlCookies, bob + "\\AppData\\Roaming\\Microsoft\\Windows\\Cookies"},
        {kCsidlInternetCache, bob + "\\AppData\\Local\\Microsoft\\Windows\\INetCache"},
        {kCsidlCommonAppData, "C:\\ProgramData"},
        {kCsidlCommonDocuments, "C:\\Users\\Public\\Documents"},
        {kCsidlWindows, "C:\\Windows"},
        {kCsidlRecent, bob + "\\AppData\\Roaming\\Microsoft\\Windows\\Recent"},
        {kCsidlCdBurnArea, bob + "\\AppData\\Local\\Microsoft\\Windows\\Burn\\Burn"},
    };
    for (const auto& [csidl, path] : m.folders) {
        // Paths are stored without a trailing backslash; the roaming folder is given with one and
        // is stored as ...\AppData\Roaming.
        m.existing.insert(path.back() == '\\' ? path.substr(0, path.size() - 1) : path);
    }
    for (const char* path :
         {"C:\\TEMP", "C:\\Users\\bob\\AppData\\Roaming\\Sun\\Java",
          "C:\\Users\\bob\\AppData\\Local\\Pluck",
          "C:\\Users\\bob\\AppData\\Local\\Microsoft\\Terminal Server Client\\Cache",
          "C:\\Users\\bob\\AppData\\Roaming\\QMCache", "C:\\ProgramData\\Microsoft\\eHome\\EPG",
          "C:\\ProgramData\\Symantec", "C:\\Users\\bob\\AppData\\Local\\Apple Computer",
          "C:\\Users\\bob\\AppData\\Local\\Microsoft\\Windows Defender"}) {
        m.existing.insert(path);
    }
    // The temp folder is not added to the existing set; unlike the temp-is-current row of the next
    // test it differs from the current folder, and its profile part shows up as C:\Users\?* in the
    // Temporary Files pattern.
    m.temp = bob + "\\AppData\\Local\\Temp\\";
    m.current = "C:\\Program Files\\Corvane";
    return m;
}

// appliesTo uses 0 for files and folders, 1 for files only and 2 for folders only, as the
// description texts in the evaluation tests show.
struct ExpectedRule {
    const char* description;
    const char* pattern;
    uint32_t appliesTo;
    bool noOverride;
};

// Rule 1 is the only inclusion, an unconditional *.*; the rest are exclusions in a fixed order.
// Most profile-based paths are rewritten to the any-user form, while a few keep the literal
// profile path.
TEST(DefaultPolicy, AllThirtyOneRulesOnAFullMachine) {
    const ExpectedRule expected[] = {
        {"", "*.*", 0, false},
        {"Temporary Files", "C:\\Users\\?*\\AppData\\Local\\Temp; C:\\TEMP", 2, true},
        {"Recycle Bin", "regex:^.:/(?:NT)?(?:Recycler|Recycled|\\$Recycle.bin)", 2, true},
        {"Virtual Memory System Files", "regex:^.:/hiberfil.sys|^.:/Pagefile.sys", 1, true},
        {"Internal System Volume Information", "regex:^.:/System Volume Information", 2, true},
        {"Internet Cookies", "C:\\Users\\?*\\AppData\\Roaming\\Microsoft\\Windows\\Cookies", 2,
         true},
        {"Internet Cache", "C:\\Users\\?*\\AppData\\Local\\Microsoft\\Windows\\INetCache", 2, true},
        {"Application Data Temp Files",
         "C:\\Users\\?*\\AppData\\Roaming\\*\\*temp*; C:\\Users\\?*\\AppData\\Roaming\\*\\*cache*; "
         "C:\\Users\\?*\\AppData\\Roaming\\*\\*log*; C:\\Users\\?*\\AppData\\Roaming\\*\\*index*",
         0, false},
        {"Local App Data Temp Files",
         "C:\\Users\\?*\\AppData\\Local\\*\\*temp*; C:\\Users\\?*\\AppData\\Local\\*\\*cache*; "
         "C:\\Users\\?*\\AppData\\Local\\*\\*log*; C:\\Users\\?*\\AppData\\Local\\*\\*index*",
         0, false},
        {"Mozilla/Firefox Internet Cache", "C:\\Users\\?*\\AppData\\Roaming\\Mozilla\\*\\Cache", 2,
         true},
        {"Mozilla/Firefox Local Internet Cache", "C:\\Users\\?*\\AppData\\Local\\Mozilla\\*\\Cache",
         2, true},
        {"Java Internet Cache", "C:\\Users\\?*\\AppData\\Roaming\\Sun\\Java\\Deployment\\cache", 2,
         true},
        {"Macromedia Flash Temporary Files",
         "C:\\Users\\?*\\AppData\\Roaming\\Macromedia\\Flash Player\\#SharedObjects", 2, true},
        {"QuickTime Temporary Files",
         "C:\\Users\\?*\\AppData\\Local\\Apple Computer\\QuickTime\\downloads", 2, true},
        {"Pluck Temporary Files", "C:\\Users\\?*\\AppData\\Local\\Pluck", 2, false},
        {"Remote Desktop Temporary Files",
         "C:\\Users\\?*\\AppData\\Local\\Microsoft\\Terminal Server Client\\Cache", 2, true},
        {"CD Burning Temporary Files",
         "C:\\Users\\?*\\AppData\\Local\\Microsoft\\Windows\\Burn\\Burn", 2, true},
        {"Windows Installer Temporary Files",
         "C:\\Users\\?*\\AppData\\Roaming\\Microsoft\\Installer", 2, true},
        {"Windows Thumbnail Cache", "C:\\Users\\?*\\.thumbnails", 2, true},
        {"QM Cache", "C:\\Users\\?*\\AppData\\Roaming\\QMCache", 2, true},
        {"Media Center Temporary Files", "C:\\ProgramData\\Microsoft\\eHome\\EPG", 2, true},
        {"Media Center Recorded TV", "C:\\Users\\Public\\Documents\\Recorded TV", 2, false},
        {"Symantec Temporary Files", "C:\\ProgramData\\Symantec", 2, false},
        {"Apple Temporary Files", "C:\\Users\\bob\\AppData\\Local\\Apple Computer", 2, false},
        {"Google Search Cache", "C:\\Users\\bob\\AppData\\Local\\Google\\Google Desktop", 2, false},
        {"Microsoft Search Cache", "C:\\Users\\bob\\AppData\\Local\\Microsoft\\Desktop Search", 2,
         false},
        {"Windows Defender Cache", "C:\\Users\\bob\\AppData\\Local\\Microsoft\\Windows Defender", 2,
         false},
        {"Recently Opened File List", "C:\\Users\\?*\\AppData\\Roaming\\Microsoft\\Windows\\Recent",
         2, false},
        {"Windows System Files", "C:\\Windows", 2, false},
        {"Windows Registry", "C:\\Users\\?*\\NTUSER.*", 1, false},
        {"Class Registry", "C:\\Users\\?*\\AppData\\Local\\Microsoft\\Windows\\UsrClass.*", 1,
         false},
    };
    const FakeMachine machine = FullMachine();
    CrvClientBackupPolicies set;
    ASSERT_FALSE(set.CreateDefaultPolicy(machine.Environment()).IsFailure());
    const CrvClientBackupPolicy* policy = set.GetPolicy(0);
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(policy->GetName(), "Default Policy");
    // Counts must agree before the loop, otherwise expected[i] could be read past its end.
    ASSERT_EQ(policy->GetRuleCount(), std::size(expected));
    for (uint32_t i = 0; i < policy->GetRuleCount(); ++i) {
        SCOPED_TRACE("rule " + std::to_string(i + 1) + " " + expected[i].description);
        // Every rule of the default policy is a regex rule; a null cast stops this row at once.
        const auto* rule = dynamic_cast<const RegEx*>(policy->GetRule(i));
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->description, expected[i].description);
        EXPECT_EQ(rule->GetPattern(), expected[i].pattern);
        EXPECT_EQ(rule->appliesTo, expected[i].appliesTo);
        EXPECT_EQ(rule->noOverride, expected[i].noOverride);
        // Only the first rule includes and matches the alternative path; no rule carries an age,
        // size or date condition.
        EXPECT_EQ(rule->include, i == 0);
        EXPECT_EQ(rule->GetMatchAltPath(), i == 0);
        EXPECT_EQ(rule->GetOlderThanSeconds() + rule->GetNewerThanSeconds(), 0u);
        EXPECT_EQ(rule->largerThan + rule->smallerThan, 0);
        EXPECT_TRUE(rule->olderThanDate.IsEmpty() && rule->newerThanDate.IsEmpty());
        // The catch-all rule is exempt from the compiled check.
        EXPECT_TRUE(i == 0 || rule->IsCompiled());
    }

    // A second creation in the same set fails and adds nothing, so the set still holds one policy.
    EXPECT_TRUE(set.CreateDefaultPolicy(machine.Environment()).IsFailure());
    EXPECT_EQ(set.GetCount(), 1u);
}

// With nothing known only the four unconditional rules remain. The last row shows that some rules
// are added from a known folder even when it does not exist, while the rest also need their path
// to exist.
TEST(DefaultPolicy, BareMachineKeepsTheUnconditionalRules) {
    struct Row {
        const char* name;
        FakeMachine machine;
        std::vector<std::string> descriptions;
    };
    FakeMachine tempIsCurrent;
    tempIsCurrent.temp = "C:\\Work\\";
    // Same folder as the temp path except for case and the trailing backslash; the expected rules
    // show it still counts as equal, and the temporary-files rule is dropped.
    tempIsCurrent.current = "c:\\work";
    FakeMachine onlyRootTemp = tempIsCurrent;
    // Copies the temp-is-current machine and adds only C:\TEMP, which alone brings back the
    // Temporary Files rule.
    onlyRootTemp.existing = {"C:\\TEMP"};
    FakeMachine knownNotExisting;
    // Known roaming, local and system folders with nothing existing.
    knownNotExisting.folders = {
        {kCsidlAppData, "C:\\A"}, {kCsidlLocalAppData, "C:\\L"}, {kCsidlWindows, "C:\\W"}};
    const Row rows[] = {
        {"nothing known",
         FakeMachine(),
         {"", "Recycle Bin", "Virtual Memory System Files", "Internal System Volume Information"}},
        {"temp is the current folder",
         tempIsCurrent,
         {"", "Recycle Bin", "Virtual Memory System Files", "Internal System Volume Information"}},
        {"only C:\\TEMP",
         onlyRootTemp,
         {"", "Temporary Files", "Recycle Bin", "Virtual Memory System Files",
          "Internal System Volume Information"}},
        {"folders known but missing",
         knownNotExisting,
         {"", "Recycle Bin", "Virtual Memory System Files", "Internal System Volume Information",
          "Mozilla/Firefox Internet Cache", "Mozilla/Firefox Local Internet Cache",
          "Macromedia Flash Temporary Files", "QuickTime Temporary Files",
          "Windows Installer Temporary Files", "Google Search Cache", "Microsoft Search Cache"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CrvClientBackupPolicies set;
        ASSERT_FALSE(set.CreateDefaultPolicy(row.machine.Environment()).IsFailure());
        const CrvClientBackupPolicy* policy = set.GetPolicy(0);
        std::vector<std::string> descriptions;
        for (uint32_t i = 0; i < policy->GetRuleCount(); ++i) {
            descriptions.push_back(dynamic_cast<const RegEx*>(policy->GetRule(i))->description);
        }
        EXPECT_EQ(descriptions, row.descriptions);
    }
}

// A path under the profile gets the profile part replaced by C:\Users\?*, compared without regard
// to case and ignoring a trailing backslash on the profile. A longer user name that merely begins
// with the profile's name is left alone, as is any path when the profile is empty or not absolute.
TEST(DefaultPolicy, AnyUserPaths) {
    const struct {
        const char* path;
        const char* profile;
        const char* result;
    } rows[] = {
        {"C:\\Users\\bob\\AppData", "C:\\Users\\bob", "C:\\Users\\?*\\AppData"},
        {"c:\\users\\BOB\\AppData", "C:\\Users\\bob\\", "C:\\Users\\?*\\AppData"},
        {"C:\\Users\\bob", "C:\\Users\\bob", "C:\\Users\\?*"},
        {"C:\\Users\\bobby\\AppData", "C:\\Users\\bob", "C:\\Users\\bobby\\AppData"},
        {"C:\\ProgramData", "C:\\Users\\bob", "C:\\ProgramData"},
        {"C:\\Users\\bob\\x", "", "C:\\Users\\bob\\x"},
        {"C:\\Users\\bob\\x", "bob", "C:\\Users\\bob\\x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(CrvAnyUserPath(row.path, row.profile), row.result);
    }
}

// What the default policy decides for typical items of any user.
TEST(DefaultPolicy, EvaluatesTypicalPaths) {
    CrvClientBackupPolicies set;
    ASSERT_FALSE(set.CreateDefaultPolicy(FullMachine().Environment()).IsFailure());
    // rule in each row is the one-based index of the deciding rule. A file inside the excluded
    // temp folder is still decided by rule 1, since that exclusion applies to folders only.
    // NTUSER.DAT is excluded directly under a profile but not in Documents, and C:/Windows2 shows
    // that a folder pattern matches whole components only.
    const CrvClientBackupPolicy& policy = *set.GetPolicy(0);
    const struct {
        const char* path;
        bool isFolder;
        bool include;
        uint32_t rule;
    } rows[] = {
        {"C:/Users/alice/Documents/report.doc", false, true, 1},
        {"C:/Users/alice/AppData/Local/Temp", true, false, 2},
        {"C:/TEMP", true, false, 2},
        {"C:/Users/alice/AppData/Local/Temp/notes.txt", false, true, 1},
        {"D:/$Recycle.Bin", true, false, 3},
        {"C:/pagefile.sys", false, false, 4},
        {"E:/System Volume Information", true, false, 5},
        {"C:/Users/alice/AppData/Roaming/Vendor/app.log", false, false, 8},
        {"C:/Users/alice/AppData/Roaming/Mozilla/Firefox/Profiles/x/Cache", true, false, 10},
        {"C:/Users/alice/NTUSER.DAT", false, false, 30},
        {"C:/Users/alice/Documents/NTUSER.DAT", false, true, 1},
        {"C:/Windows", true, false, 29},
        {"C:/Windows2", true, true, 1},
        {"C:/Users/Public/Documents/Recorded TV", true, false, 22},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string path = row.path;
        // The item name is the last component after the final forward slash; full paths use
        // forward slashes even though patterns are written with backslashes.
        const std::string name = path.substr(path.rfind('/') + 1);
        CrvClientBackupMatch match;
        // The item is a size of 10 with no modification time, and the alternative path is empty.
        const CrvRetCode rc = policy.Evaluate({name, row.isFolder, 10, {}}, "", path, match);
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
        EXPECT_TRUE(match.matched);
        EXPECT_EQ(match.include, row.include);
        EXPECT_EQ(match.rulePath, std::vector<uint32_t>{row.rule});
    }
}

// A folder whose name holds the list separator is escaped and still excluded, and only it.
TEST(DefaultPolicy, FolderWithListSeparator) {
    // A semicolon inside a folder name is escaped as ":;" so it is not read as a separator between
    // patterns in the list.
    FakeMachine machine;
    machine.folders = {{kCsidlWindows, "C:\\Win;dows"}};
    machine.existing = {"C:\\Win;dows"};
    CrvClientBackupPolicies set;
    ASSERT_FALSE(set.CreateDefaultPolicy(machine.Environment()).IsFailure());
    const CrvClientBackupPolicy& policy = *set.GetPolicy(0);
    // The system-folder rule is the last rule in the policy, and here it is the only folder-based
    // one.
    const auto* rule = dynamic_cast<const RegEx*>(policy.GetRule(policy.GetRuleCount() - 1));
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->GetPattern(), "C:\\Win:;dows");
    const struct {
        const char* path;
        bool include;
    } rows[] = {
        {"C:/Win;dows", false}, {"C:/Win", true}, {"C:/dows", true}, {"C:/Win:;dows", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        CrvClientBackupMatch match;
        ASSERT_FALSE(policy.Evaluate({"x", true, 0, {}}, "", row.path, match).IsFailure());
        EXPECT_EQ(match.include, row.include);
    }
}

} // namespace
