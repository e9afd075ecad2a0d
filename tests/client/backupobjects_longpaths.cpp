// Every rule of the default policy on paths up to the longest a Windows path can be, with the
// expression engine's JIT compiler and without it: no rule may fail, and both give one answer.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-BackupObjects-Match.h"
#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"

namespace {

using RegEx = CrvClientBackupPolicyRuleRegEx;

constexpr size_t kLongestPath = 32767;

// A machine where every optional folder exists, so that the policy has all 31 rules.
CrvDefaultPolicyEnvironment FullMachine() {
    CrvDefaultPolicyEnvironment environment;
    environment.folderPath = [](int csidl) -> std::string {
        const std::string bob = "C:\\Users\\bob";
        switch (csidl) {
        case kCsidlProfile:
            return bob;
        case kCsidlAppData:
            return bob + "\\AppData\\Roaming";
        case kCsidlLocalAppData:
            return bob + "\\AppData\\Local";
        case kCsidlCookies:
            return bob + "\\AppData\\Roaming\\Microsoft\\Windows\\Cookies";
        case kCsidlInternetCache:
            return bob + "\\AppData\\Local\\Microsoft\\Windows\\INetCache";
        case kCsidlRecent:
            return bob + "\\AppData\\Roaming\\Microsoft\\Windows\\Recent";
        case kCsidlCdBurnArea:
            return bob + "\\AppData\\Local\\Microsoft\\Windows\\Burn\\Burn";
        case kCsidlCommonAppData:
            return "C:\\ProgramData";
        case kCsidlCommonDocuments:
            return "C:\\Users\\Public\\Documents";
        case kCsidlWindows:
            return "C:\\Windows";
        default:
            return std::string();
        }
    };
    environment.exists = [](const std::string&) { return true; };
    environment.tempFolder = "C:\\Users\\bob\\AppData\\Local\\Temp";
    environment.currentFolder = "C:\\Program Files\\Corvane";
    return environment;
}

// `head` + folders + `tail`, exactly `length` characters: folders of ordinary names that no rule
// looks for, none longer than the 255 characters a name may have.
std::string Deep(const std::string& head, const std::string& tail, size_t length) {
    std::string path = head;
    for (int i = 0; length - path.size() - tail.size() > 255; ++i) {
        char folder[32];
        std::snprintf(folder, sizeof folder, "/Folder %05d", i);
        path += folder;
    }
    const size_t rest = length - path.size() - tail.size();
    if (rest == 1) {
        path += 'w';
    } else if (rest > 1) {
        path += "/" + std::string(rest - 1, 'w');
    }
    return path + tail;
}

// Switches the engine for the life of the object.
class JitMatching {
public:
    explicit JitMatching(bool enabled)
        : m_previous(crv_backup::SetJitMatchingForTesting(enabled)) {}
    ~JitMatching() { crv_backup::SetJitMatchingForTesting(m_previous); }
    JitMatching(const JitMatching&) = delete;
    JitMatching& operator=(const JitMatching&) = delete;

private:
    bool m_previous;
};

struct Case {
    std::string path;
    bool isFolder;
    bool matches;
};

// For each rule (1-based, as evaluation numbers them), long paths it must and must not match.
std::vector<Case> CasesFor(uint32_t rule, size_t length) {
    const std::string alice = "C:/Users/alice";
    const std::string roaming = alice + "/AppData/Roaming";
    const std::string local = alice + "/AppData/Local";
    // A name of the longest kind that rules 8 and 9 must scan to the end.
    const std::string longName = "/" + std::string(251, 'x') + ".doc";
    // Folders of exact-folder rules: every path below them is a near miss.
    const char* exactFolders[] = {
        nullptr,
        nullptr,
        "C:/Users/alice/AppData/Local/Temp",
        nullptr,
        nullptr,
        nullptr,
        "C:/Users/alice/AppData/Roaming/Microsoft/Windows/Cookies",
        "C:/Users/alice/AppData/Local/Microsoft/Windows/INetCache",
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        "C:/Users/alice/AppData/Roaming/Sun/Java/Deployment/cache",
        "C:/Users/alice/AppData/Roaming/Macromedia/Flash Player/#SharedObjects",
        "C:/Users/alice/AppData/Local/Apple Computer/QuickTime/downloads",
        "C:/Users/alice/AppData/Local/Pluck",
        "C:/Users/alice/AppData/Local/Microsoft/Terminal Server Client/Cache",
        "C:/Users/alice/AppData/Local/Microsoft/Windows/Burn/Burn",
        "C:/Users/alice/AppData/Roaming/Microsoft/Installer",
        "C:/Users/alice/.thumbnails",
        "C:/Users/alice/AppData/Roaming/QMCache",
        "C:/ProgramData/Microsoft/eHome/EPG",
        "C:/Users/Public/Documents/Recorded TV",
        "C:/ProgramData/Symantec",
        "C:/Users/bob/AppData/Local/Apple Computer",
        "C:/Users/bob/AppData/Local/Google/Google Desktop",
        "C:/Users/bob/AppData/Local/Microsoft/Desktop Search",
        "C:/Users/bob/AppData/Local/Microsoft/Windows Defender",
        "C:/Users/alice/AppData/Roaming/Microsoft/Windows/Recent",
        "C:/Windows",
    };
    if (rule < std::size(exactFolders) && exactFolders[rule] != nullptr) {
        const std::string folder = exactFolders[rule];
        return {{folder, true, true},
                {Deep(folder, "", length), true, false},
                {Deep(folder + "2", "", length), true, false}};
    }
    switch (rule) {
    case 3: // recycle bin at a drive's root, whatever lies below it
        return {{Deep("D:/$Recycle.Bin", "", length), true, true},
                {Deep("D:/Data", "/$Recycle.Bin", length), true, false}};
    case 4:
        return {{"C:/pagefile.sys", false, true},
                {Deep("C:/Data", "/pagefile.sys", length), false, false}};
    case 5:
        return {{Deep("E:/System Volume Information", "", length), true, true},
                {Deep("E:/Data", "/System Volume Information", length), true, false}};
    case 8:
    case 9: {
        const std::string& root = rule == 8 ? roaming : local;
        return {{Deep(root, "/build.log", length), false, true},
                {Deep(root, "/Temp Files", length), true, true},
                {Deep(root, "/sub/web cache", length), true, true},
                {Deep(root, "/search.index", length), false, true},
                {Deep(root, "/report.doc", length), false, false},
                {Deep(root + "/temp/cache", longName, length), false, false},
                {Deep("C:/Users/alice/Documents", "/build.log", length), false, false}};
    }
    case 10:
    case 11: {
        const std::string mozilla = (rule == 10 ? roaming : local) + "/Mozilla";
        return {{Deep(mozilla, "/Cache", length), true, true},
                {Deep(mozilla + "/Cache", "/Cache2", length), true, false},
                {Deep(mozilla, "/Cache/x", length), true, false}};
    }
    case 30:
        return {{alice + "/NTUSER.DAT", false, true},
                {Deep(alice, "/NTUSER.DAT", length), false, false}};
    case 31:
        return {{local + "/Microsoft/Windows/UsrClass.dat", false, true},
                {Deep(local + "/Microsoft/Windows", "/UsrClass.dat", length), false, false}};
    }
    return {};
}

TEST(DefaultPolicyLongPaths, EveryRuleGivesOneAnswerWithAndWithoutJit) {
    CrvClientBackupPolicies set;
    ASSERT_FALSE(set.CreateDefaultPolicy(FullMachine()).IsFailure());
    const CrvClientBackupPolicy& policy = *set.GetPolicy(0);
    ASSERT_EQ(policy.GetRuleCount(), 31u);

    for (const bool jit : {true, false}) {
        const JitMatching engine(jit);
        for (uint32_t rule = 2; rule <= policy.GetRuleCount(); ++rule) {
            const auto* regex = dynamic_cast<const RegEx*>(policy.GetRule(rule - 1));
            ASSERT_NE(regex, nullptr);
            for (const size_t length : {size_t{670}, kLongestPath - 5}) {
                const std::vector<Case> cases = CasesFor(rule, length);
                ASSERT_FALSE(cases.empty()) << "no paths for rule " << rule;
                for (const Case& c : cases) {
                    SCOPED_TRACE(
                        (jit ? "JIT, rule " : "interpreter, rule ") + std::to_string(rule) + " " +
                        regex->description + ", " + std::to_string(c.path.size()) +
                        " characters: " + c.path.substr(0, 60) + "..." +
                        c.path.substr(c.path.size() - std::min<size_t>(c.path.size(), 40)));
                    ASSERT_LE(c.path.size(), kLongestPath);
                    const std::string name = c.path.substr(c.path.rfind('/') + 1);
                    CrvClientBackupMatch match;
                    CrvClientBackupEvaluation evaluation;
                    const CrvRetCode rc =
                        regex->Match({name, c.isFolder, 10, {}}, c.path.substr(2), c.path, match,
                                     /*skipCatchAll=*/false, evaluation);
                    ASSERT_FALSE(rc.IsFailure()) << rc.ToString().substr(0, 300);
                    EXPECT_EQ(match.matched, c.matches);
                }
            }
        }
    }
}

// The whole policy on the same paths: evaluation succeeds and decides the same with both
// engines.
TEST(DefaultPolicyLongPaths, PolicyDecidesAlikeWithAndWithoutJit) {
    CrvClientBackupPolicies set;
    ASSERT_FALSE(set.CreateDefaultPolicy(FullMachine()).IsFailure());
    const CrvClientBackupPolicy& policy = *set.GetPolicy(0);
    for (uint32_t rule = 2; rule <= policy.GetRuleCount(); ++rule) {
        for (const size_t length : {size_t{670}, kLongestPath - 5}) {
            for (const Case& c : CasesFor(rule, length)) {
                SCOPED_TRACE("rule " + std::to_string(rule) + ", " + std::to_string(c.path.size()) +
                             " characters");
                const std::string name = c.path.substr(c.path.rfind('/') + 1);
                CrvClientBackupMatch withJit;
                CrvClientBackupMatch without;
                {
                    const JitMatching engine(true);
                    const CrvRetCode rc =
                        policy.Evaluate({name, c.isFolder, 10, {}}, "", c.path, withJit);
                    ASSERT_FALSE(rc.IsFailure()) << rc.ToString().substr(0, 300);
                }
                {
                    const JitMatching engine(false);
                    const CrvRetCode rc =
                        policy.Evaluate({name, c.isFolder, 10, {}}, "", c.path, without);
                    ASSERT_FALSE(rc.IsFailure()) << rc.ToString().substr(0, 300);
                }
                EXPECT_EQ(withJit.include, without.include);
                EXPECT_EQ(withJit.rulePath, without.rulePath);
                // A path a rule matches is excluded unless a later rule decides otherwise.
                if (c.matches) {
                    EXPECT_FALSE(withJit.include);
                }
            }
        }
    }
}

} // namespace
