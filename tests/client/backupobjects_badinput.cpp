// Damaged, hostile and oversized stored sets: clear codes, sets left as they were, no crash.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"
#include "client/backupobjects_bytes.h"

namespace {

// Versions of each record of a stored policy set, so that one can be made too new.
struct PolicyVersions {
    unsigned set = 1, policy = 1, settings = 1, base = 1, regex = 1, apply = 1;
};

Bytes RegExOwn(unsigned major, const std::string& pattern = "*.tmp") {
    return Bytes().Block(Bytes()
                             .Version(major, 3)
                             .U8(0)
                             .U8(0)
                             .U8(1)
                             .Text("^[^/]*\\.(?:tmp)$")
                             .Text(pattern)
                             .Text("Temp")
                             .U32(0)
                             .U32(0)
                             .U32(0)
                             .U64(0)
                             .U64(0)
                             .Block(Bytes().Block(Bytes().Version(1, 0).Map({})))
                             .U8(0)
                             .U64(0)
                             .U64(0));
}

Bytes PolicyContent(const PolicyVersions& v, const std::string& regexType = "BackupRuleRegEx") {
    return Bytes()
        .Version(v.policy, 0)
        .U32(1)
        .Text("One")
        .U32(2)
        .Block(Bytes().Version(v.settings, 0).Map({{"k", "v"}}))
        .Text(regexType)
        .Block(Bytes().Version(v.base, 1).U8(1))
        .Raw(RegExOwn(v.regex).Data())
        .Text("BackupRuleApplyPolicy")
        .Block(Bytes().Version(v.base, 1).U8(0))
        .Block(Bytes().Version(v.apply, 0).U32(1).U8(0).U32(0));
}

Bytes PolicySet(const PolicyVersions& v = {}, const std::string& regexType = "BackupRuleRegEx") {
    return Bytes().Block(Bytes().Version(v.set, 0).U32(1).Block(PolicyContent(v, regexType)));
}

struct ObjectVersions {
    unsigned set = 1, base = 1, dir = 1, files = 1, settings = 1;
};

Bytes ObjectSet(const ObjectVersions& v = {}, const std::string& dirType = "BackupObjDir") {
    const Bytes settings = Bytes().Block(Bytes().Version(v.settings, 0).Map({}));
    const Bytes dir =
        Bytes()
            .Text(dirType)
            .Block(Bytes().Version(v.base, 1).U32(1).Map({{"3", "1"}}))
            .Block(Bytes().Version(v.dir, 0).Text("d").Text("C:\\D").U32(0).Raw(settings.Data()));
    const Bytes files = Bytes()
                            .Text("BackupObjFiles")
                            .Block(Bytes().Version(v.base, 1).U32(2).Map({}))
                            .Block(Bytes()
                                       .Version(v.files, 0)
                                       .Text("f")
                                       .Text("C:\\F")
                                       .Map({{"x", ""}})
                                       .Raw(settings.Data()));
    return Bytes().Block(Bytes().Version(v.set, 0).U32(2).Block(dir).Block(files));
}

// A set that already holds something, to see that failed loads leave it alone.
void Preload(CrvClientBackupPolicies& set) {
    ASSERT_FALSE(set.AddPolicy(std::make_unique<CrvClientBackupPolicy>(9, "Kept")).IsFailure());
}

void Preload(CrvClientBackupObjects& set) {
    auto dir = std::make_unique<CrvClientBackupObjectDirectory>();
    dir->SetName("kept");
    ASSERT_FALSE(set.AddObject(std::move(dir)).IsFailure());
}

bool IsUnchanged(const CrvClientBackupPolicies& set) {
    return set.GetCount() == 1 && set.GetPolicy(9) != nullptr;
}

bool IsUnchanged(const CrvClientBackupObjects& set) {
    return set.GetCount() == 1 && set.GetObject("kept") != nullptr;
}

template <typename Set> CrvRetCode LoadInto(Set& set, const Bytes& bytes) {
    WbxByteStream stream = bytes.Stream();
    return set.Load(stream);
}

TEST(BackupObjectsBadInput, ValidFixturesLoad) {
    CrvClientBackupPolicies policies;
    ASSERT_FALSE(LoadInto(policies, PolicySet()).IsFailure());
    ASSERT_EQ(policies.GetCount(), 1u);
    EXPECT_EQ(policies.GetPolicy(1)->GetRuleCount(), 2u);
    CrvClientBackupObjects objects;
    ASSERT_FALSE(LoadInto(objects, ObjectSet()).IsFailure());
    EXPECT_EQ(objects.GetCount(), 2u);
}

TEST(BackupObjectsBadInput, NewerMajorVersionsAreRefused) {
    const struct {
        const char* record;
        PolicyVersions versions;
    } policyRows[] = {
        {"policy set", {2, 1, 1, 1, 1, 1}}, {"policy", {1, 2, 1, 1, 1, 1}},
        {"override", {1, 1, 2, 1, 1, 1}},   {"rule base", {1, 1, 1, 2, 1, 1}},
        {"regex rule", {1, 1, 1, 1, 2, 1}}, {"apply rule", {1, 1, 1, 1, 1, 7}},
    };
    for (const auto& row : policyRows) {
        SCOPED_TRACE(row.record);
        CrvClientBackupPolicies set;
        Preload(set);
        const CrvRetCode rc = LoadInto(set, PolicySet(row.versions));
        EXPECT_EQ(rc.code, 0x30008u);
        EXPECT_TRUE(IsUnchanged(set));
    }
    const struct {
        const char* record;
        ObjectVersions versions;
    } objectRows[] = {
        {"object set", {2, 1, 1, 1, 1}}, {"object base", {1, 2, 1, 1, 1}},
        {"folder", {1, 1, 2, 1, 1}},     {"file list", {1, 1, 1, 3, 1}},
        {"override", {1, 1, 1, 1, 2}},
    };
    for (const auto& row : objectRows) {
        SCOPED_TRACE(row.record);
        CrvClientBackupObjects set;
        Preload(set);
        const CrvRetCode rc = LoadInto(set, ObjectSet(row.versions));
        EXPECT_EQ(rc.code, 0x30008u);
        EXPECT_TRUE(IsUnchanged(set));
    }
}

TEST(BackupObjectsBadInput, UnknownTypeNames) {
    {
        CrvClientBackupPolicies set;
        Preload(set);
        const CrvRetCode rc = LoadInto(set, PolicySet({}, "BackupRuleFuture"));
        EXPECT_EQ(rc.code, 0x30000u);
        EXPECT_EQ(rc.systemError, 8u);
        EXPECT_EQ(rc.message, "Unknown backup rule type 'BackupRuleFuture'");
        EXPECT_TRUE(IsUnchanged(set));
    }
    {
        CrvClientBackupObjects set;
        Preload(set);
        const CrvRetCode rc = LoadInto(set, ObjectSet({}, "CrvClientBackupSettingsOverride"));
        EXPECT_EQ(rc.code, 0x30000u);
        EXPECT_EQ(rc.systemError, 8u);
        EXPECT_TRUE(IsUnchanged(set));
    }
}

TEST(BackupObjectsBadInput, TruncatedSetsFail) {
    const Bytes policies = PolicySet();
    for (size_t n = 0; n < policies.Size(); ++n) {
        SCOPED_TRACE("policies cut at " + std::to_string(n));
        CrvClientBackupPolicies set;
        Preload(set);
        EXPECT_EQ(LoadInto(set, Bytes().Raw(policies.Data().substr(0, n))).code, 0x30008u);
        EXPECT_TRUE(IsUnchanged(set));
    }
    const Bytes objects = ObjectSet();
    for (size_t n = 0; n < objects.Size(); ++n) {
        SCOPED_TRACE("objects cut at " + std::to_string(n));
        CrvClientBackupObjects set;
        Preload(set);
        EXPECT_EQ(LoadInto(set, Bytes().Raw(objects.Data().substr(0, n))).code, 0x30008u);
        EXPECT_TRUE(IsUnchanged(set));
    }
    // Cut inside: the outer block is whole but the policy inside it ends early.
    const Bytes policy = PolicyContent({});
    for (size_t n = 0; n < policy.Size(); ++n) {
        SCOPED_TRACE("policy cut at " + std::to_string(n));
        CrvClientBackupPolicies set;
        Preload(set);
        const Bytes stored = Bytes().Block(
            Bytes().Version(1, 0).U32(1).Block(Bytes().Raw(policy.Data().substr(0, n))));
        EXPECT_EQ(LoadInto(set, stored).code, 0x30008u);
        EXPECT_TRUE(IsUnchanged(set));
    }
}

TEST(BackupObjectsBadInput, LengthsAndCountsPastLimits) {
    const auto filler = [](size_t n) { return std::string(n, '\0'); };
    const struct {
        const char* name;
        Bytes stored;
    } policyRows[] = {
        {"set block over 2 MiB", Bytes().U32(0x200001).Raw(filler(0x200001))},
        {"set block longer than the data", Bytes().U32(0x1000).Version(1, 0).U32(0)},
        {"policy block over 64000",
         Bytes().Block(Bytes().Version(1, 0).U32(1).U32(64001).Raw(filler(64001)))},
        {"policy count beyond the data", Bytes().Block(Bytes().Version(1, 0).U32(0xFFFFFFFF))},
        {"rule count beyond the data", Bytes().Block(Bytes().Version(1, 0).U32(1).Block(
                                           Bytes()
                                               .Version(1, 0)
                                               .U32(1)
                                               .Text("P")
                                               .U32(0xFFFFFFFF)
                                               .Block(Bytes().Version(1, 0).Map({}))))},
        {"name length with the top bit set",
         Bytes().Block(Bytes().Version(1, 0).U32(1).Block(
             Bytes().Version(1, 0).U32(1).U32(0x80000005).Raw("abcde")))},
        {"override map count beyond the data",
         Bytes().Block(
             Bytes().Version(1, 0).U32(1).Block(Bytes().Version(1, 0).U32(1).Text("P").U32(0).Block(
                 Bytes().Version(1, 0).U32(0x7FFFFFFF))))},
        {"regex rule block over 64000", Bytes().Block(Bytes().Version(1, 0).U32(1).Block(
                                            Bytes()
                                                .Version(1, 0)
                                                .U32(1)
                                                .Text("P")
                                                .U32(1)
                                                .Block(Bytes().Version(1, 0).Map({}))
                                                .Text("BackupRuleRegEx")
                                                .Block(Bytes().Version(1, 1).U8(0))
                                                .U32(64001)
                                                .Raw(filler(64001))))},
    };
    for (const auto& row : policyRows) {
        SCOPED_TRACE(row.name);
        CrvClientBackupPolicies set;
        Preload(set);
        EXPECT_EQ(LoadInto(set, row.stored).code, 0x30008u);
        EXPECT_TRUE(IsUnchanged(set));
    }

    const Bytes ruleOverride = Bytes().U32(0x20001).Raw(filler(0x20001));
    {
        SCOPED_TRACE("rule override block over 128 KiB");
        Bytes own = Bytes()
                        .Version(1, 3)
                        .U8(0)
                        .U8(0)
                        .U8(0)
                        .Text("")
                        .Text("")
                        .Text("")
                        .U32(0)
                        .U32(0)
                        .U32(0)
                        .U64(0)
                        .U64(0)
                        .Raw(ruleOverride.Data());
        CrvClientBackupPolicyRuleRegEx rule;
        WbxByteStream stream = Bytes().Block(Bytes().Version(1, 1).U8(0)).Block(own).Stream();
        EXPECT_EQ(rule.Load(stream).code, 0x30008u);
    }

    const struct {
        const char* name;
        Bytes stored;
    } objectRows[] = {
        {"set block over 8 MiB", Bytes().U32(0x800001).Raw(filler(0x800001))},
        {"object count beyond the data", Bytes().Block(Bytes().Version(1, 0).U32(0xFFFFFFFF))},
        {"object base over 64000",
         Bytes().Block(Bytes().Version(1, 0).U32(1).Block(
             Bytes().Text("BackupObjDir").U32(64001).Raw(filler(64001))))},
        {"property count beyond the data",
         Bytes().Block(Bytes().Version(1, 0).U32(1).Block(
             Bytes().Text("BackupObjDir").Block(Bytes().Version(1, 1).U32(1).U32(0x7FFFFFFF))))},
        {"file count beyond the data",
         Bytes().Block(Bytes().Version(1, 0).U32(1).Block(
             Bytes()
                 .Text("BackupObjFiles")
                 .Block(Bytes().Version(1, 1).U32(1).Map({}))
                 .Block(Bytes().Version(1, 0).Text("f").Text("C:\\F").U32(0x40000000))))},
    };
    for (const auto& row : objectRows) {
        SCOPED_TRACE(row.name);
        CrvClientBackupObjects set;
        Preload(set);
        EXPECT_EQ(LoadInto(set, row.stored).code, 0x30008u);
        EXPECT_TRUE(IsUnchanged(set));
    }
}

// Every single damaged byte gives either a clean load or a clear failure.
TEST(BackupObjectsBadInput, DamagedBytes) {
    const Bytes policies = PolicySet();
    for (size_t i = 0; i < policies.Size(); ++i) {
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
            std::string damaged = policies.Data();
            damaged[i] = static_cast<char>(damaged[i] ^ flip);
            CrvClientBackupPolicies set;
            Preload(set);
            const CrvRetCode rc = LoadInto(set, Bytes().Raw(damaged));
            if (rc.IsFailure()) {
                SCOPED_TRACE("policy byte " + std::to_string(i));
                EXPECT_TRUE(rc.code == 0x30008u || (rc.code == 0x30000u && rc.systemError == 8u))
                    << rc.ToString();
                EXPECT_TRUE(IsUnchanged(set));
            }
        }
    }
    const Bytes objects = ObjectSet();
    for (size_t i = 0; i < objects.Size(); ++i) {
        std::string damaged = objects.Data();
        damaged[i] = static_cast<char>(damaged[i] ^ 0xFF);
        CrvClientBackupObjects set;
        Preload(set);
        const CrvRetCode rc = LoadInto(set, Bytes().Raw(damaged));
        if (rc.IsFailure()) {
            SCOPED_TRACE("object byte " + std::to_string(i));
            EXPECT_TRUE(rc.code == 0x30008u || (rc.code == 0x30000u && rc.systemError == 8u))
                << rc.ToString();
            EXPECT_TRUE(IsUnchanged(set));
        }
    }
}

// A writer refuses what its reader could not take back, and writes nothing then.
TEST(BackupObjectsBadInput, SavesThatCouldNotBeReadBackAreRefused) {
    {
        SCOPED_TRACE("text over 64000 bytes");
        CrvClientBackupPolicies set;
        auto policy = std::make_unique<CrvClientBackupPolicy>(0, std::string(64001, 'n'));
        ASSERT_FALSE(set.AddPolicy(std::move(policy)).IsFailure());
        WbxByteStream stream;
        const CrvRetCode rc = set.Save(stream, false);
        EXPECT_EQ(rc.code, 0x30000u);
        EXPECT_EQ(rc.systemError, 0u);
        EXPECT_EQ(stream.GetSize(), 0);
    }
    {
        SCOPED_TRACE("policy over 64000 bytes");
        CrvClientBackupPolicies set;
        auto policy = std::make_unique<CrvClientBackupPolicy>(0, "Big");
        for (int i = 0; i < 400; ++i) {
            auto rule = std::make_unique<CrvClientBackupPolicyRuleRegEx>();
            ASSERT_FALSE(
                rule->SetPattern(false, "C:\\Folder number " + std::to_string(i) + "\\*.tmp")
                    .IsFailure());
            ASSERT_FALSE(policy->AddRule(std::move(rule)).IsFailure());
        }
        ASSERT_FALSE(set.AddPolicy(std::move(policy)).IsFailure());
        WbxByteStream stream;
        const CrvRetCode rc = set.Save(stream, false);
        EXPECT_EQ(rc.code, 0x30000u);
        EXPECT_NE(rc.message.find("too large"), std::string::npos) << rc.message;
        EXPECT_EQ(stream.GetSize(), 0);
    }
}

// Line `line` (1-based) of a library unit named by its Windows-style path below src/; empty when
// the file has no such line.
std::string SourceLine(const std::string& unitPath, int line) {
    std::string path = std::string(CRV_SOURCE_DIR) + "/src/" + unitPath;
    for (char& c : path) {
        c = c == '\\' ? '/' : c;
    }
    std::ifstream file(path);
    std::string text;
    for (int i = 0; i < line && std::getline(file, text); ++i) {
    }
    return file ? text : std::string();
}

// Model, stored form and expression engine are separate units; each failure names its own unit
// and the line that produced it.
TEST(BackupObjectsBadInput, FailuresNameTheirUnitAndLine) {
    const std::string unit = "CorvaneStore\\Client\\Crv-Client-BackupObjects";
    const struct {
        const char* what;
        std::function<CrvRetCode()> produce;
        uint32_t code;
        std::string file; // where the producing code is
    } rows[] = {
        {"model: null rule", [] { return CrvClientBackupPolicy(1, "P").AddRule(nullptr); }, 0x30000,
         unit + ".cpp"},
        {"stored form: newer policy record",
         [] {
             CrvClientBackupPolicies set;
             return LoadInto(set, PolicySet({1, 2, 1, 1, 1, 1}));
         },
         0x30008, unit + "-Record.cpp"},
        {"stored form: truncated object set",
         [] {
             CrvClientBackupObjects set;
             return LoadInto(set, Bytes().U32(4).U16(1));
         },
         0x30008, unit + "-Record.cpp"},
        {"expression engine: does not compile",
         [] {
             CrvClientBackupPolicyRuleRegEx rule;
             return rule.SetCompiledPattern(false, false, "(unclosed", "regex:(unclosed");
         },
         0x30000, unit + "-Match.cpp"},
        {"expression engine: match limit",
         [] {
             CrvClientBackupPolicyRuleRegEx rule;
             const CrvRetCode rc =
                 rule.SetCompiledPattern(false, false, "^(a+)+$", "regex:^(a+)+$");
             if (rc.IsFailure()) {
                 return rc;
             }
             const std::string path = std::string(40, 'a') + "b";
             CrvClientBackupMatch match;
             CrvClientBackupEvaluation evaluation;
             return rule.Match(CrvClientBackupItem{"x", false, 1, {}}, path, path, match,
                               /*skipCatchAll=*/false, evaluation);
         },
         0x30000, unit + "-Match.cpp"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const CrvRetCode rc = row.produce();
        ASSERT_EQ(rc.code, row.code) << rc.ToString();
        ASSERT_NE(rc.sourceFile, nullptr);
        // The stored form and the matcher live in files of their own but belong to one unit.
        EXPECT_EQ(rc.sourceFile, unit + ".cpp");
        EXPECT_EQ(rc.GetSourceFileName(), "Crv:Cliebjects");
        const std::string line = SourceLine(row.file, rc.line);
        EXPECT_TRUE(line.find("CRV_HERE") != std::string::npos ||
                    line.find("CRV_BAD_FORMAT(") != std::string::npos ||
                    line.find("CRV_OUT_OF_MEMORY(") != std::string::npos)
            << row.file << ":" << rc.line << ": " << line;
        const std::string suffix = " {Crv:Cliebjects:" + std::to_string(rc.line) + "}";
        const std::string text = rc.ToString();
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), suffix.size())), suffix) << text;
    }
}

} // namespace
