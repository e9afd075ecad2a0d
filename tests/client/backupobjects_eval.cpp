// Rule matching and policy evaluation: order, no-override, applied policies, conditions, texts.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"

namespace {

using RegEx = CrvClientBackupPolicyRuleRegEx;
using Apply = CrvClientBackupPolicyRuleApplyPolicy;

// Defaults give an exclusion-or-inclusion rule that is overridable and applies to files and
// folders.
struct RuleSpec {
    bool include;
    const char* pattern;
    bool noOverride = false;
    uint32_t appliesTo = RegEx::kFilesAndFolders;
};

// The false argument means the pattern is not matched against the alternative path. A bad pattern
// only records a non-fatal failure, and the rule is still returned.
std::unique_ptr<RegEx> MakeRule(const RuleSpec& spec) {
    auto rule = std::make_unique<RegEx>();
    rule->include = spec.include;
    rule->noOverride = spec.noOverride;
    rule->appliesTo = spec.appliesTo;
    EXPECT_FALSE(rule->SetPattern(false, spec.pattern).IsFailure()) << spec.pattern;
    return rule;
}

std::unique_ptr<Apply> MakeApply(uint32_t policyId, uint32_t which = Apply::kAllRules,
                                 bool invert = false, bool noOverride = false) {
    auto rule = std::make_unique<Apply>();
    rule->policyId = policyId;
    rule->which = which;
    rule->invert = invert;
    rule->noOverride = noOverride;
    return rule;
}

// The reference is taken before ownership moves into the set, since the unique_ptr is empty after
// the move.
CrvClientBackupPolicy& AddPolicy(CrvClientBackupPolicies& set, uint32_t id, const std::string& name,
                                 std::vector<std::unique_ptr<CrvClientBackupPolicyRule>> rules) {
    auto policy = std::make_unique<CrvClientBackupPolicy>(id, name);
    for (auto& rule : rules)
        EXPECT_FALSE(policy->AddRule(std::move(rule)).IsFailure());
    CrvClientBackupPolicy& ref = *policy;
    EXPECT_FALSE(set.AddPolicy(std::move(policy)).IsFailure());
    return ref;
}

template <typename... Rules>
std::vector<std::unique_ptr<CrvClientBackupPolicyRule>> List(Rules... rules) {
    std::vector<std::unique_ptr<CrvClientBackupPolicyRule>> list;
    (list.push_back(std::move(rules)), ...);
    return list;
}

// Defaults: size 100 bytes and an empty modification time.
CrvClientBackupItem File(const char* name, int64_t size = 100, CrvDateTime modified = {}) {
    return CrvClientBackupItem{name, false, size, modified};
}

CrvClientBackupItem Folder(const char* name, CrvDateTime modified = {}) {
    return CrvClientBackupItem{name, true, 0, modified};
}

CrvDateTime UtcSecondsAgo(int64_t seconds) {
    const std::time_t when = std::time(nullptr) - seconds;
    std::tm tm{};
    gmtime_r(&when, &tm);
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1; the time is UTC from
    // gmtime_r.
    return CrvDateTime{{static_cast<uint16_t>(tm.tm_year + 1900),
                        static_cast<uint8_t>(tm.tm_mon + 1), static_cast<uint8_t>(tm.tm_mday)},
                       {static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min),
                        static_cast<uint8_t>(tm.tm_sec), 0}};
}

struct Expect {
    bool matched;
    bool include;
    std::vector<uint32_t> rulePath;
};

// include is compared only for a match, since it has no meaning without one, while rulePath is
// always compared and must be empty when nothing matched.
void CheckEvaluate(const CrvClientBackupPolicy& policy, const CrvClientBackupItem& item,
                   const std::string& fullPath, const Expect& expected) {
    CrvClientBackupMatch match;
    const CrvRetCode rc = policy.Evaluate(item, "", fullPath, match);
    ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
    EXPECT_EQ(match.matched, expected.matched);
    if (expected.matched) {
        EXPECT_EQ(match.include, expected.include);
    }
    EXPECT_EQ(match.rulePath, expected.rulePath);
}

// The last matching rule decides unless an earlier match is no-override. a.TMP is excluded by rule
// 2 because wildcards ignore case; r.doc is decided by rule 4, since rule 3 matches only the
// folder path itself; r.docx falls back to rule 1 because *.doc does not match .docx.
TEST(BackupPolicyEvaluate, LaterRulesOverrideUnlessNoOverride) {
    CrvClientBackupPolicies set;
    // 1 include all, 2 exclude *.tmp (final), 3 exclude C:\Data, 4 include *.doc, 5 include *.tmp
    const CrvClientBackupPolicy& policy =
        AddPolicy(set, 0, "P",
                  List(MakeRule({true, "*.*"}), MakeRule({false, "*.tmp", true}),
                       MakeRule({false, "C:\\Data"}), MakeRule({true, "C:\\Data\\*.doc"}),
                       MakeRule({true, "*.tmp"})));
    const struct {
        CrvClientBackupItem item;
        const char* path;
        Expect expected;
    } rows[] = {
        {File("a.txt"), "C:/Users/a.txt", {true, true, {1}}},
        {File("a.tmp"), "C:/Users/a.tmp", {true, false, {2}}},
        {File("a.TMP"), "C:/Data/a.TMP", {true, false, {2}}},
        {Folder("Data"), "C:/Data", {true, false, {3}}},
        {File("r.doc"), "C:/Data/r.doc", {true, true, {4}}},
        {File("r.docx"), "C:/Data/r.docx", {true, true, {1}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        CheckEvaluate(policy, row.item, row.path, row.expected);
    }

    // Without the no-override flag the later inclusion wins.
    auto* rule = dynamic_cast<RegEx*>(policy.GetRule(1));
    ASSERT_NE(rule, nullptr);
    rule->noOverride = false;
    CheckEvaluate(policy, File("a.tmp"), "C:/Users/a.tmp", {true, true, {5}});

    CrvClientBackupPolicy empty(1, "Empty");
    // A policy with no rules matches nothing and leaves the rule path empty.
    CheckEvaluate(empty, File("a.tmp"), "C:/a.tmp", {false, false, {}});
}

TEST(BackupPolicyEvaluate, AppliesToFilesOrFolders) {
    const struct {
        uint32_t appliesTo;
        bool isFolder;
        bool matched;
    } rows[] = {
        {RegEx::kFilesAndFolders, false, true}, {RegEx::kFilesAndFolders, true, true},
        {RegEx::kFilesOnly, false, true},       {RegEx::kFilesOnly, true, false},
        {RegEx::kFoldersOnly, false, false},    {RegEx::kFoldersOnly, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.appliesTo) + (row.isFolder ? " folder" : " file"));
        CrvClientBackupPolicy policy(0, "P");
        ASSERT_FALSE(policy.AddRule(MakeRule({false, "C:\\x", false, row.appliesTo})).IsFailure());
        const CrvClientBackupItem item = row.isFolder ? Folder("x") : File("x");
        // An unmatched item must leave rulePath empty, hence the two vectors.
        CheckEvaluate(
            policy, item, "C:/x",
            {row.matched, false, row.matched ? std::vector<uint32_t>{1} : std::vector<uint32_t>{}});
    }
}

TEST(BackupPolicyEvaluate, AgeDateAndSizeConditions) {
    // Times are taken relative to now, so three days and one hour sit well clear of the one-day
    // bounds used below.
    const CrvDateTime threeDaysAgo = UtcSecondsAgo(3 * 86400);
    const CrvDateTime oneHourAgo = UtcSecondsAgo(3600);
    struct Row {
        const char* name;
        int64_t olderThan, newerThan;
        CrvDateTime olderDate, newerDate;
        int64_t larger, smaller;
        uint32_t appliesTo;
        CrvClientBackupItem item;
        bool matched;
    };
    const CrvDateTime y2020{{2020, 6, 1}, {12, 0, 0, 0}};
    const CrvDateTime y2021{{2021, 1, 1}, {0, 0, 0, 0}};
    // Rows show the rules: ages are seconds before now, and a negative value switches a bound off;
    // age and date bounds never match a folder unless the rule is folders-only; date and size
    // bounds are inclusive (equal second, equal size); folders ignore size. Example: olderThan 2
    // days and newerThan 4 days accept a three-day-old file.
    const Row rows[] = {
        {"older than a day: old file", 86400, 0, {}, {}, 0, 0, 0, File("f", 1, threeDaysAgo), true},
        {"older than a day: new file", 86400, 0, {}, {}, 0, 0, 0, File("f", 1, oneHourAgo), false},
        {"newer than a day: new file", 0, 86400, {}, {}, 0, 0, 0, File("f", 1, oneHourAgo), true},
        {"newer than a day: old file",
         0,
         86400,
         {},
         {},
         0,
         0,
         0,
         File("f", 1, threeDaysAgo),
         false},
        {"between 2 and 4 days",
         2 * 86400,
         4 * 86400,
         {},
         {},
         0,
         0,
         0,
         File("f", 1, threeDaysAgo),
         true},
        {"age: folder never", 86400, 0, {}, {}, 0, 0, 0, Folder("f", threeDaysAgo), false},
        {"age: folders-only rule", 86400, 0, {}, {}, 0, 0, 2, Folder("f", threeDaysAgo), true},
        {"age: negative is off", -5, -1, {}, {}, 0, 0, 0, Folder("f", oneHourAgo), true},
        {"before 2021: older", 0, 0, y2021, {}, 0, 0, 0, File("f", 1, y2020), true},
        {"before 2021: later", 0, 0, y2021, {}, 0, 0, 0, File("f", 1, oneHourAgo), false},
        {"after 2021: earlier", 0, 0, {}, y2021, 0, 0, 0, File("f", 1, y2020), false},
        {"after 2021: same second", 0, 0, {}, y2021, 0, 0, 0, File("f", 1, y2021), true},
        {"date: folder never", 0, 0, y2021, {}, 0, 0, 0, Folder("f", y2020), false},
        {"larger: below", 0, 0, {}, {}, 100, 0, 0, File("f", 99), false},
        {"larger: equal", 0, 0, {}, {}, 100, 0, 0, File("f", 100), true},
        {"smaller: equal", 0, 0, {}, {}, 0, 100, 0, File("f", 100), true},
        {"smaller: above", 0, 0, {}, {}, 0, 100, 0, File("f", 101), false},
        {"size: folders ignore it", 0, 0, {}, {}, 100, 0, 0, Folder("f"), true},
        {"size range", 0, 0, {}, {}, 10, 20, 0, File("f", 15), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto rule = MakeRule({false, "C:\\f", false, row.appliesTo});
        ASSERT_FALSE(rule->SetAgeRange(row.olderThan, row.newerThan).IsFailure());
        rule->olderThanDate = row.olderDate;
        rule->newerThanDate = row.newerDate;
        rule->largerThan = row.larger;
        rule->smallerThan = row.smaller;
        CrvClientBackupMatch match;
        CrvClientBackupEvaluation evaluation;
        // The false argument keeps catch-all rules active; the match result is read from match,
        // not from the return code.
        ASSERT_FALSE(rule->Match(row.item, "", "C:/f", match, false, evaluation).IsFailure());
        EXPECT_EQ(match.matched, row.matched);
    }
}

TEST(BackupPolicyEvaluate, MatchSubjects) {
    const struct {
        bool matchAltPath;
        const char* pattern;
        const char* name;
        const char* altPath;
        const char* fullPath;
        bool matched;
    } rows[] = {
        // Absolute extension lists match the full path at any depth; relative ones the name.
        {false, "*.bak", "x.bak", "/elsewhere", "C:/a/x.bak", true},
        {false, "*.bak", "x.bak", "/a/x.bak", "C:/a/x.txt", false},
        {true, "*.bak", "x.bak", "/a/x.txt", "C:/a/x.txt", true},
        // Relative lists with a folder match the alternative path.
        {true, "a\\*.bak", "x.bak", "/top/a/x.bak", "C:/zzz", true},
        {true, "a\\*.bak", "x.bak", "/top/b/x.bak", "C:/a/x.bak", false},
        // Absolute lists match the full path.
        {false, "C:\\a\\*.bak", "x.bak", "/C:/a/x.bak", "C:/a/x.bak", true},
        {false, "C:\\a\\*.bak", "x.bak", "C:/a/x.bak", "D:/a/x.bak", false},
        {false, "regex:name:^~\\$", "~$doc.docx", "", "C:/~$doc.docx", true},
        {false, "regex:name:^~\\$", "doc~$", "", "C:/~$/doc~$", false},
        {false, "regex:^c:/users/", "x", "", "C:/Users/x", true},
        // Not-empty matching: an expression that can only match nothing does not match.
        {false, "regex:^", "x", "", "C:/x", false},
        {false, "regex:x*", "x", "", "C:/a", false},
        // Dot-all: '.' takes a line break; UTF: '.' takes a whole two-byte character.
        {false, "regex:^C:/a.b$", "x", "", "C:/a\nb", true},
        {false, "regex:^C:/.$", "x", "", "C:/\xC3\x9C", true},
        // A match with more groups than the output vector holds is still a match.
        {false, "regex:(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "x", "", "C:/abcdefghijkl", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " on " + row.name);
        auto rule = std::make_unique<RegEx>();
        // The first argument chooses whether relative lists with a folder are matched against the
        // alternative path instead of the full path.
        ASSERT_FALSE(rule->SetPattern(row.matchAltPath, row.pattern).IsFailure());
        CrvClientBackupMatch match;
        CrvClientBackupEvaluation evaluation;
        ASSERT_FALSE(rule->Match({row.name, false, 1, {}}, row.altPath, row.fullPath, match, false,
                                 evaluation)
                         .IsFailure());
        EXPECT_EQ(match.matched, row.matched);
        if (row.matched) {
            // A match records the rule that matched it, so the caller can reach its flags and
            // description.
            EXPECT_EQ(match.rule, rule.get());
        }
    }
}

// rulePath lists the one-based index at each level: {1, 2} is the outer apply rule, then rule 2 of
// the applied policy. which filters the applied rules by kind, and invert flips the result of
// whichever inner rule decides.
TEST(BackupPolicyEvaluate, ApplyPolicyFiltersAndInverts) {
    CrvClientBackupPolicies set;
    // Policy 1: include all (catch-all), exclude *.tmp, include *.doc
    AddPolicy(set, 1, "Inner",
              List(MakeRule({true, "*.*"}), MakeRule({false, "*.tmp"}), MakeRule({true, "*.doc"})));
    struct Row {
        uint32_t which;
        bool invert;
        const char* name;
        Expect expected;
    };
    const Row rows[] = {
        {Apply::kAllRules, false, "a.tmp", {true, false, {1, 2}}},
        {Apply::kAllRules, false, "a.doc", {true, true, {1, 3}}},
        // The applied policy's catch-all rule is skipped.
        {Apply::kAllRules, false, "a.txt", {false, false, {}}},
        {Apply::kExclusionRules, false, "a.doc", {false, false, {}}},
        {Apply::kExclusionRules, false, "a.tmp", {true, false, {1, 2}}},
        {Apply::kInclusionRules, false, "a.tmp", {false, false, {}}},
        {Apply::kInclusionRules, false, "a.doc", {true, true, {1, 3}}},
        {Apply::kAllRules, true, "a.tmp", {true, true, {1, 2}}},
        {Apply::kInclusionRules, true, "a.doc", {true, false, {1, 3}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " which " + std::to_string(row.which) +
                     (row.invert ? " inverted" : ""));
        CrvClientBackupPolicy outer(2, "Outer");
        // The outer policy is not added to the set; the owner plus ResolvePolicyReferences let its
        // apply rule find policy 1.
        outer.SetOwner(&set);
        ASSERT_FALSE(outer.AddRule(MakeApply(1, row.which, row.invert)).IsFailure());
        ASSERT_FALSE(outer.ResolvePolicyReferences().IsFailure());
        CheckEvaluate(outer, File(row.name), std::string("C:/") + row.name, row.expected);
    }
}

TEST(BackupPolicyEvaluate, ApplyPolicyCyclesEndWithoutMatch) {
    CrvClientBackupPolicies set;
    // 1 applies itself; 2 and 3 apply each other; 4 applies 2 and then excludes *.tmp.
    AddPolicy(set, 1, "Self", List(MakeApply(1), MakeRule({false, "*.tmp"})));
    AddPolicy(set, 2, "Two", List(MakeApply(3), MakeRule({false, "*.two"})));
    AddPolicy(set, 3, "Three", List(MakeApply(2), MakeRule({false, "*.three"})));
    AddPolicy(set, 4, "Four", List(MakeApply(2), MakeRule({false, "*.tmp"})));
    // InitState resolves the apply rules of every policy in the set before evaluation.
    ASSERT_FALSE(set.InitState().IsFailure());
    const struct {
        uint32_t policy;
        const char* name;
        Expect expected;
    } rows[] = {
        {1, "a.tmp", {true, false, {2}}},      {1, "a.txt", {false, false, {}}},
        {2, "a.three", {true, false, {1, 2}}}, {2, "a.two", {true, false, {2}}},
        {3, "a.two", {true, false, {1, 2}}},   {4, "a.three", {true, false, {1, 1, 2}}},
        {4, "a.tmp", {true, false, {2}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.policy) + " " + row.name);
        CheckEvaluate(*set.GetPolicy(row.policy), File(row.name), std::string("C:/") + row.name,
                      row.expected);
    }
}

// A chain of 5000 nested apply rules is refused with an error instead of exhausting the stack.
TEST(BackupPolicyEvaluate, DeepApplyChainsFailInsteadOfOverflowing) {
    CrvClientBackupPolicies set;
    const uint32_t depth = 5000;
    for (uint32_t id = 0; id < depth; ++id) {
        AddPolicy(set, id, "P" + std::to_string(id), List(MakeApply(id + 1)));
    }
    AddPolicy(set, depth, "Last", List(MakeRule({false, "*.tmp"})));
    ASSERT_FALSE(set.InitState().IsFailure());
    CrvClientBackupMatch match;
    const CrvRetCode rc = set.GetPolicy(0)->Evaluate(File("a.tmp"), "", "C:/a.tmp", match);
    EXPECT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.code, 0x30000u);
    // A chain within the limit works.
    CrvClientBackupMatch near;
    // Starting ten policies from the end gives ten apply rules plus the final exclusion, hence a
    // rule path of eleven entries.
    const CrvRetCode ok = set.GetPolicy(depth - 10)->Evaluate(File("a.tmp"), "", "C:/a.tmp", near);
    ASSERT_FALSE(ok.IsFailure()) << ok.ToString();
    EXPECT_TRUE(near.matched);
    EXPECT_FALSE(near.include);
    EXPECT_EQ(near.rulePath.size(), 11u);
}

// A no-override exclusion inside the applied policy also stops the outer policy's later inclusion;
// match.rule points at the inner rule, and the description nests the inner one inside the apply
// text.
TEST(BackupPolicyEvaluate, NoOverrideInsideAppliedPolicyStopsOuter) {
    CrvClientBackupPolicies set;
    AddPolicy(set, 1, "Inner", List(MakeRule({false, "*.tmp", true})));
    CrvClientBackupPolicy& outer =
        AddPolicy(set, 2, "Outer", List(MakeApply(1), MakeRule({true, "*.tmp"})));
    ASSERT_FALSE(set.InitState().IsFailure());
    CrvClientBackupMatch match;
    ASSERT_FALSE(outer.Evaluate(File("a.tmp"), "", "C:/a.tmp", match, true).IsFailure());
    EXPECT_TRUE(match.matched);
    EXPECT_FALSE(match.include);
    EXPECT_TRUE(match.noOverride);
    EXPECT_EQ(match.rulePath, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(match.rule, set.GetPolicy(1)->GetRule(0));
    EXPECT_EQ(match.description, "Apply policy 'Inner' [Exclude *.tmp [no override]]");
}

// InitState reports the unknown policy id but leaves the policy usable: the unresolved apply rule
// never matches and is described with '<unknown>'.
TEST(BackupPolicyEvaluate, UnresolvedApplyNeverMatches) {
    CrvClientBackupPolicies set;
    CrvClientBackupPolicy& policy = AddPolicy(set, 0, "P", List(MakeApply(42)));
    const CrvRetCode rc = set.InitState();
    EXPECT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.code, 0x20006u);
    CheckEvaluate(policy, File("a"), "C:/a", {false, false, {}});
    EXPECT_EQ(policy.GetRule(0)->Describe(), "Apply all rules in '<unknown>' policy");
}

// A failed compile keeps the source text and makes the rule match nothing without an error, while
// a failure during matching is returned to the caller, and Evaluate passes it on. The UTF-8
// message shows the wildcard C:\Data\* turned into ^C:/Data/[^/]*$, so * does not cross a slash.
TEST(BackupPolicyEvaluate, CompileAndMatchFailures) {
    RegEx rule;
    CrvRetCode rc = rule.SetPattern(false, "regex:a(b");
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.code, 0x30000u);
    EXPECT_EQ(rc.systemError, 114u);
    EXPECT_EQ(
        rc.message,
        "Error compiling regular expression 'a(b' (source: 'regex:a(b') at position 3: missing "
        "closing parenthesis [114]");
    // The values are kept, but a broken expression matches nothing rather than everything.
    EXPECT_EQ(rule.GetRegex(), "a(b");
    EXPECT_FALSE(rule.IsCompiled());
    CrvClientBackupMatch match;
    CrvClientBackupEvaluation evaluation;
    ASSERT_FALSE(rule.Match(File("ab"), "", "C:/a(b", match, false, evaluation).IsFailure());
    EXPECT_FALSE(match.matched);

    // Catastrophic backtracking hits the match limit and is reported.
    ASSERT_FALSE(rule.SetPattern(false, "regex:^(a+)+$").IsFailure());
    const std::string subject = std::string(40, 'a') + "b";
    rc = rule.Match(File("x"), "", subject, match, false, evaluation);
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.code, 0x30000u);
    EXPECT_EQ(static_cast<int32_t>(rc.systemError), -47);
    EXPECT_EQ(rc.message, "Error matching regex '^(a+)+$' to data '" + subject + "'");

    CrvClientBackupPolicy policy(0, "P");
    ASSERT_FALSE(policy.AddRule(MakeRule({true, "regex:^(a+)+$"})).IsFailure());
    EXPECT_TRUE(policy.Evaluate(File("x"), "", subject, match).IsFailure());

    // Text that is not UTF-8 is refused by the engine and reported, never matched blindly.
    CrvClientBackupPolicy data(1, "D");
    ASSERT_FALSE(data.AddRule(MakeRule({false, "C:\\Data\\*"})).IsFailure());
    rc = data.Evaluate(File("\xff"), "", "C:/Data/\xff\xfe", match);
    ASSERT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.message.rfind("Error matching regex '^C:/Data/[^/]*$' to data", 0), 0u)
        << rc.message;
    // Non-ASCII text matches without regard to case like the rest.
    ASSERT_FALSE(data.Evaluate(File("x"), "",
                               "c:/DATA/\xc3\x9c"
                               "ber",
                               match)
                     .IsFailure());
    EXPECT_TRUE(match.matched);

    rc = rule.SetPattern(false, " ; ");
    EXPECT_EQ(rc.message, "Invalid wildcard string: wildcard is empty");
}

// With the catch-all flag set, *.*, an empty pattern and * are skipped while they have no
// condition; an age or size bound, or a narrower pattern, makes the rule match again.
TEST(BackupPolicyEvaluate, SkipCatchAllOnlySkipsUnconditionalRules) {
    const struct {
        const char* pattern;
        int64_t olderThan;
        int64_t larger;
        bool matched;
    } rows[] = {
        {"*.*", 0, 0, false}, {"", 0, 0, false},   {"*", 0, 0, false},
        {"*.*", 1, 0, true},  {"*.*", 0, 1, true}, {"*.x", 0, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pattern);
        auto rule = MakeRule({false, row.pattern});
        ASSERT_FALSE(rule->SetAgeRange(row.olderThan, 0).IsFailure());
        rule->largerThan = row.larger;
        CrvClientBackupMatch match;
        CrvClientBackupEvaluation evaluation;
        ASSERT_FALSE(
            rule->Match(File("a.x", 5, UtcSecondsAgo(100)), "", "C:/a.x", match, true, evaluation)
                .IsFailure());
        EXPECT_EQ(match.matched, row.matched);
    }
}

// Ages are written in days with two decimals (129600 s as 1.50), dates as YYYY-MM-DD hh:mm:ss, and
// sizes in KB with the unit once (2048 as 2, 1048576 as 1024 KB). A folders-only rule leaves its
// size out of the text.
TEST(BackupPolicyEvaluate, Descriptions) {
    const auto rule = [](bool include, const char* pattern, const char* description,
                         uint32_t appliesTo) {
        auto r = MakeRule({include, pattern, false, appliesTo});
        r->description = description;
        return r;
    };
    struct Row {
        std::unique_ptr<RegEx> rule;
        const char* text;
    };
    std::vector<Row> rows;
    rows.push_back({rule(false, "*.tmp", "", 0), "Exclude *.tmp"});
    rows.push_back({rule(true, "*.tmp", "", 1), "Include *.tmp files"});
    rows.push_back({rule(false, "C:\\T", "", 2), "Exclude C:\\T folders"});
    rows.push_back({rule(false, "C:\\T", "Temp", 2), "Exclude Temp (C:\\T)"});
    {
        auto r = rule(false, "*.log", "", 0);
        EXPECT_FALSE(r->SetAgeRange(86400 * 3 / 2, 0).IsFailure());
        rows.push_back({std::move(r), "Exclude *.log files older than 1.50 days"});
    }
    {
        auto r = rule(false, "*.log", "Logs", 1);
        EXPECT_FALSE(r->SetAgeRange(86400, 7 * 86400).IsFailure());
        r->olderThanDate = CrvDateTime{{2020, 1, 2}, {3, 4, 5, 0}};
        r->newerThanDate = CrvDateTime{{2019, 1, 2}, {0, 0, 0, 0}};
        r->largerThan = 2048;
        r->smallerThan = 1024 * 1024;
        r->destroyExcluded = true;
        r->noOverride = true;
        rows.push_back({std::move(r),
                        "Exclude Logs (*.log) older than 1.00 and newer than 7.00 days older than "
                        "2020-01-02 03:04:05 and newer than 2019-01-02 00:00:00 larger than 2 and "
                        "smaller than 1024 KB [destroy excluded] [no override]"});
    }
    {
        auto r = rule(true, "C:\\big", "", 2);
        r->largerThan = 4096;
        rows.push_back({std::move(r), "Include C:\\big folders"});
    }
    {
        auto r = rule(true, "C:\\old", "", 0);
        r->newerThanDate = CrvDateTime{{2001, 2, 3}, {0, 0, 0, 0}};
        rows.push_back({std::move(r), "Include C:\\old files newer than 2001-02-03 00:00:00"});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.rule->Describe(), row.text);
    }

    CrvClientBackupPolicies set;
    // An empty rule list; the policy exists only so the apply descriptions can show its name.
    AddPolicy(set, 5, "Shared", {});
    const struct {
        uint32_t which;
        bool invert;
        bool noOverride;
        const char* text;
    } applies[] = {
        {0, false, false, "Apply all rules in 'Shared' policy"},
        {1, true, false, "Invert and apply all exclusion rules in 'Shared' policy"},
        {2, false, true, "Apply all inclusion rules in 'Shared' policy [no override]"},
    };
    // which 0, 1 and 2 give all, exclusion and inclusion rules; InitState with the set resolves
    // the id so the name can be shown.
    for (const auto& row : applies) {
        SCOPED_TRACE(row.text);
        auto apply = MakeApply(5, row.which, row.invert, row.noOverride);
        ASSERT_FALSE(apply->InitState(&set).IsFailure());
        EXPECT_EQ(apply->Describe(), row.text);
    }
}

// InsertRule places a rule before the given index and refuses an index past the count; MoveRule(0,
// 2) moves the first rule to the end. Lookups out of range give null or kCrvRuleNotFound, and
// HasDestroyingRule follows whichever rules remain.
TEST(BackupPolicyEvaluate, RuleListOperations) {
    CrvClientBackupPolicy policy(0, "P");
    ASSERT_FALSE(policy.AddRule(MakeRule({false, "*.a"})).IsFailure());
    ASSERT_FALSE(policy.AddRule(MakeRule({false, "*.c"})).IsFailure());
    ASSERT_FALSE(policy.InsertRule(1, MakeRule({false, "*.b"})).IsFailure());
    EXPECT_TRUE(policy.InsertRule(4, MakeRule({false, "*.z"})).IsFailure());
    EXPECT_TRUE(policy.AddRule(nullptr).IsFailure());
    const auto patterns = [&policy] {
        std::string text;
        for (uint32_t i = 0; i < policy.GetRuleCount(); ++i) {
            text += dynamic_cast<RegEx*>(policy.GetRule(i))->GetPattern() + " ";
        }
        return text;
    };
    EXPECT_EQ(patterns(), "*.a *.b *.c ");
    ASSERT_FALSE(policy.MoveRule(0, 2).IsFailure());
    EXPECT_EQ(patterns(), "*.b *.c *.a ");
    EXPECT_TRUE(policy.MoveRule(0, 3).IsFailure());
    EXPECT_EQ(policy.FindRule(policy.GetRule(2)), 2u);
    EXPECT_EQ(policy.FindRule(nullptr), kCrvRuleNotFound);
    EXPECT_EQ(policy.GetRule(3), nullptr);
    EXPECT_FALSE(policy.HasDestroyingRule());
    dynamic_cast<RegEx*>(policy.GetRule(1))->destroyExcluded = true;
    EXPECT_TRUE(policy.HasDestroyingRule());
    ASSERT_FALSE(policy.DeleteRule(1).IsFailure());
    EXPECT_EQ(policy.DeleteRule(2).code, 0x20006u);
    EXPECT_EQ(patterns(), "*.b *.a ");
    EXPECT_FALSE(policy.HasDestroyingRule());
    policy.DeleteAllRules();
    EXPECT_EQ(policy.GetRuleCount(), 0u);
}

// GetUnusedId gives the lowest free id, 0 for an empty set and 1 with ids 0 and 2 taken. A
// duplicate id is refused and the first policy kept; object names must be unique even across
// object types.
TEST(BackupPolicyEvaluate, SetOperations) {
    CrvClientBackupPolicies set;
    EXPECT_EQ(set.GetUnusedId(), 0u);
    AddPolicy(set, 0, "A", {});
    AddPolicy(set, 2, "C", {});
    EXPECT_EQ(set.GetUnusedId(), 1u);
    const CrvRetCode duplicate = set.AddPolicy(std::make_unique<CrvClientBackupPolicy>(2, "again"));
    EXPECT_TRUE(duplicate.IsFailure());
    EXPECT_EQ(set.GetPolicy(2)->GetName(), "C");
    EXPECT_TRUE(set.AddPolicy(nullptr).IsFailure());
    EXPECT_EQ(set.DeletePolicy(7).code, 0x20006u);
    ASSERT_FALSE(set.DeletePolicy(0).IsFailure());
    EXPECT_EQ(set.GetPolicy(0), nullptr);

    CrvClientBackupObjects objects;
    const CrvRetCode rc = objects.AddObject(nullptr);
    EXPECT_TRUE(rc.IsFailure());
    EXPECT_EQ(rc.message, "Cannot add a NULL backup object");
    auto dir = std::make_unique<CrvClientBackupObjectDirectory>();
    dir->SetName("same");
    auto files = std::make_unique<CrvClientBackupObjectFilesInDir>();
    files->SetName("same");
    ASSERT_FALSE(objects.AddObject(std::move(dir)).IsFailure());
    EXPECT_TRUE(objects.AddObject(std::move(files)).IsFailure());
    EXPECT_NE(dynamic_cast<CrvClientBackupObjectDirectory*>(objects.GetObject("same")), nullptr);
    EXPECT_EQ(objects.DeleteObject("other").code, 0x20006u);
    ASSERT_FALSE(objects.DeleteObject("same").IsFailure());
    EXPECT_EQ(objects.GetCount(), 0u);
}

} // namespace
