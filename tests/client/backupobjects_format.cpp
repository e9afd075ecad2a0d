// Stored form of backup policies, rules, overrides and objects, byte for byte.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"
#include "client/backupobjects_bytes.h"

namespace {

using RegEx = CrvClientBackupPolicyRuleRegEx;
using Apply = CrvClientBackupPolicyRuleApplyPolicy;

// The own record of a RegEx rule as written today (minor 3).
Bytes RegExRecord(bool include, bool altPath, bool name, const std::string& regex,
                  const std::string& pattern, const std::string& description, uint32_t appliesTo,
                  uint32_t older, uint32_t newer, uint64_t larger, uint64_t smaller,
                  const Bytes& overrideRecord, bool destroy, const Bytes& dates) {
    return Bytes().Block(Bytes()
                             .Version(1, 3)
                             .U8(include)
                             .U8(altPath)
                             .U8(name)
                             .Text(regex)
                             .Text(pattern)
                             .Text(description)
                             .U32(appliesTo)
                             .U32(older)
                             .U32(newer)
                             .U64(larger)
                             .U64(smaller)
                             .Block(overrideRecord)
                             .U8(destroy)
                             .Raw(dates.Data()));
}

Bytes RuleBase(bool noOverride) {
    return Bytes().Block(Bytes().Version(1, 1).U8(noOverride));
}

Bytes ZeroDates() {
    return Bytes().U64(0).U64(0);
}

TEST(BackupObjectsFormat, SettingsOverrideRecord) {
    CrvClientBackupSettingsOverride settings;
    settings.SetInt("BandwidthLimit", -12);
    settings.SetBool("UseVss", true);
    const uint8_t key[] = {0x00, 0xAB, 0x7f};
    settings.SetBytes("Key", key, sizeof(key));
    settings.SetString(CrvClientBackupSettingsOverride::kNetDriveServer, "srv");
    settings.SetString(CrvClientBackupSettingsOverride::kNetDriveUserName, "bob");
    settings.SetString(CrvClientBackupSettingsOverride::kNetDrivePassword, "pw");

    const struct {
        bool withCredentials;
        Bytes expected;
    } rows[] = {
        {false, OverrideRecord({{"BandwidthLimit", "-12"}, {"Key", "00AB7F"}, {"UseVss", "1"}})},
        {true, OverrideRecord({{"BandwidthLimit", "-12"},
                               {"Key", "00AB7F"},
                               {"UseVss", "1"},
                               {"win32-netdrive-password", "pw"},
                               {"win32-netdrive-server", "srv"},
                               {"win32-netdrive-username", "bob"}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.withCredentials ? "with credentials" : "without credentials");
        WbxByteStream stream;
        ASSERT_FALSE(settings.Save(stream, row.withCredentials).IsFailure());
        EXPECT_EQ(StreamBytes(stream), row.expected.Data());

        CrvClientBackupSettingsOverride loaded;
        WbxByteStream in = row.expected.Stream();
        ASSERT_FALSE(loaded.Load(in).IsFailure());
        EXPECT_EQ(in.GetPosition(), in.GetSize());
        int64_t number = 0;
        bool flag = false;
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(loaded.GetInt("BandwidthLimit", number));
        EXPECT_EQ(number, -12);
        EXPECT_TRUE(loaded.GetBool("UseVss", flag));
        EXPECT_TRUE(flag);
        EXPECT_TRUE(loaded.GetBytes("Key", bytes));
        EXPECT_EQ(bytes, std::vector<uint8_t>(key, key + sizeof(key)));
        std::string server;
        EXPECT_EQ(loaded.GetString("win32-netdrive-server", server), row.withCredentials);
    }
    // The password never appears in a description.
    EXPECT_EQ(settings.Describe(),
              "BandwidthLimit='-12'; Key='00AB7F'; UseVss='1'; win32-netdrive-password='********'; "
              "win32-netdrive-server='srv'; win32-netdrive-username='bob'");
}

TEST(BackupObjectsFormat, RegExRuleRecord) {
    RegEx rule;
    rule.noOverride = true;
    rule.include = false;
    ASSERT_FALSE(rule.SetPattern(false, "*.tmp").IsFailure());
    ASSERT_FALSE(rule.SetAgeRange(2 * 86400, 3600).IsFailure());
    rule.description = "Temp";
    rule.appliesTo = RegEx::kFilesOnly;
    rule.largerThan = 1024;
    rule.smallerThan = 0x10000000000LL;
    rule.GetSettingsOverride()->SetString("k", "v");
    rule.destroyExcluded = true;
    rule.olderThanDate = CrvDateTime{{2024, 5, 6}, {7, 8, 9, 0}};
    rule.newerThanDate = CrvDateTime{{2001, 12, 31}, {23, 59, 58, 0}};

    const Bytes expected =
        Bytes()
            .Raw(RuleBase(true).Data())
            .Raw(RegExRecord(
                     false, false, false, "^(?>.*/|)[^/]*\\.tmp$", "*.tmp", "Temp", 1, 2 * 86400,
                     3600, 1024, 0x10000000000ULL, OverrideRecord({{"k", "v"}}), true,
                     Bytes().DateTime(2024, 5, 6, 7, 8, 9).DateTime(2001, 12, 31, 23, 59, 58))
                     .Data());
    WbxByteStream stream;
    ASSERT_FALSE(rule.Save(stream, false).IsFailure());
    EXPECT_EQ(StreamBytes(stream), expected.Data());

    RegEx loaded;
    WbxByteStream in = expected.Stream();
    ASSERT_FALSE(loaded.Load(in).IsFailure());
    EXPECT_EQ(in.GetPosition(), in.GetSize());
    EXPECT_TRUE(loaded.noOverride);
    EXPECT_FALSE(loaded.include);
    EXPECT_EQ(loaded.GetPattern(), "*.tmp");
    EXPECT_EQ(loaded.GetRegex(), "^(?>.*/|)[^/]*\\.tmp$");
    EXPECT_EQ(loaded.description, "Temp");
    EXPECT_EQ(loaded.appliesTo, 1u);
    EXPECT_EQ(loaded.GetOlderThanSeconds(), 2u * 86400);
    EXPECT_EQ(loaded.GetNewerThanSeconds(), 3600u);
    EXPECT_EQ(loaded.largerThan, 1024);
    EXPECT_EQ(loaded.smallerThan, 0x10000000000LL);
    EXPECT_TRUE(loaded.destroyExcluded);
    EXPECT_EQ(loaded.olderThanDate, rule.olderThanDate);
    EXPECT_EQ(loaded.newerThanDate, rule.newerThanDate);
    EXPECT_EQ(loaded.GetSettingsOverride()->GetValues(), (CrvStringMap{{"k", "v"}}));
    // Loading stores the expression; preparing the rule compiles it.
    EXPECT_FALSE(loaded.IsCompiled());
    ASSERT_FALSE(loaded.InitState(nullptr).IsFailure());
    EXPECT_TRUE(loaded.IsCompiled());
    EXPECT_NE(CrvCompareDateTime(loaded.GetOlderThanCutoff(), CrvDateTime()), 0);

    WbxByteStream again;
    ASSERT_FALSE(loaded.Save(again, false).IsFailure());
    EXPECT_EQ(StreamBytes(again), expected.Data());
}

// Old records end early; what they lack keeps its default, whatever the rule held before.
TEST(BackupObjectsFormat, OldRegExRuleMinors) {
    const auto fieldsUpToSizes = [](unsigned minor) {
        return Bytes()
            .Version(1, minor)
            .U8(1)
            .U8(0)
            .U8(1)
            .Text("^[^/]*\\.(?:bak)$")
            .Text("*.bak")
            .Text("")
            .U32(0)
            .U32(0)
            .U32(0)
            .U64(5)
            .U64(0);
    };
    const struct {
        const char* name;
        Bytes own;
        bool destroy;
        CrvStringMap settings;
        CrvDateTime older;
    } rows[] = {
        {"minor 0", Bytes().Block(fieldsUpToSizes(0)), false, {}, {}},
        {"minor 1",
         Bytes().Block(fieldsUpToSizes(1).Block(OverrideRecord({{"a", "b"}})).U8(1)),
         true,
         {{"a", "b"}},
         {}},
        {"minor 2",
         Bytes().Block(fieldsUpToSizes(2).Block(OverrideRecord({})).U8(0)),
         false,
         {},
         {}},
        {"minor 3 with trailing bytes of a later minor",
         Bytes().Block(fieldsUpToSizes(3)
                           .Block(OverrideRecord({}))
                           .U8(0)
                           .DateTime(2020, 1, 2, 3, 4, 5)
                           .U64(0)
                           .Raw("future")),
         false,
         {},
         CrvDateTime{{2020, 1, 2}, {3, 4, 5, 0}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RegEx rule;
        rule.destroyExcluded = true;
        rule.GetSettingsOverride()->SetString("stale", "1");
        rule.olderThanDate = CrvDateTime{{1999, 1, 1}, {}};
        ASSERT_FALSE(rule.SetAgeRange(100, 200).IsFailure());

        const Bytes stored = Bytes().Raw(RuleBase(false).Data()).Raw(row.own.Data()).Raw("NEXT");
        WbxByteStream in = stored.Stream();
        const CrvRetCode rc = rule.Load(in);
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
        // The block length decides where the next record starts.
        EXPECT_EQ(in.GetPosition(), in.GetSize() - 4);
        EXPECT_TRUE(rule.include);
        EXPECT_TRUE(rule.GetMatchName());
        EXPECT_EQ(rule.GetPattern(), "*.bak");
        EXPECT_EQ(rule.largerThan, 5);
        EXPECT_EQ(rule.GetOlderThanSeconds(), 0u);
        EXPECT_EQ(rule.GetNewerThanSeconds(), 0u);
        EXPECT_EQ(rule.destroyExcluded, row.destroy);
        EXPECT_EQ(rule.GetSettingsOverride()->GetValues(), row.settings);
        EXPECT_EQ(rule.olderThanDate, row.older);
        EXPECT_TRUE(rule.newerThanDate.IsEmpty());
    }
}

TEST(BackupObjectsFormat, BuiltInRulesUpgradeOnLoad) {
    const char* recycle = "regex:^.:/(?:NT)?(?:Recycler|Recycled|\\$Recycle.bin)";
    const char* memory = "regex:^.:/hiberfil.sys|^.:/Pagefile.sys";
    const char* volume = "regex:^.:/System Volume Information";
    const struct {
        const char* description;
        const char* pattern;
        const char* newPattern;
        const char* newDescription;
    } rows[] = {
        {"Recycle Bin", "regex:^.:/Recycler", recycle, "Recycle Bin"},
        {"Recycle Bin", "C:\\Recycler", "C:\\Recycler", "Recycle Bin"},
        {"", "regex:^.:\\\\hiberfil.sys|^.:\\\\pagefile.sys", memory,
         "Virtual Memory System Files"},
        {"Swap", "regex:^.:/hiberfil.sys|^x", memory, "Virtual Memory System Files"},
        {"Virtual Memory System Files", "regex:^.:/pagefile.sys", memory,
         "Virtual Memory System Files"},
        {"Virtual Memory System Files", "C:\\pagefile.sys", "C:\\pagefile.sys",
         "Virtual Memory System Files"},
        {"", "regex:^.:\\\\System Volume Information", volume,
         "Internal System Volume Information"},
        {"Internal System Volume Information", "regex:^C:/SVI", volume,
         "Internal System Volume Information"},
        {"Internal System Volume Information", "C:\\System Volume Information",
         "C:\\System Volume Information", "Internal System Volume Information"},
        {"Mine", "regex:^.:/Recycler", "regex:^.:/Recycler", "Mine"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.description) + " / " + row.pattern);
        const Bytes stored =
            Bytes()
                .Raw(RuleBase(true).Data())
                .Raw(RegExRecord(false, true, false, "old", row.pattern, row.description, 2, 0, 0,
                                 0, 0, OverrideRecord({}), false, ZeroDates())
                         .Data());
        RegEx rule;
        WbxByteStream in = stored.Stream();
        ASSERT_FALSE(rule.Load(in).IsFailure());
        EXPECT_EQ(rule.GetPattern(), row.newPattern);
        EXPECT_EQ(rule.description, row.newDescription);
        const bool upgraded = std::string(row.pattern) != row.newPattern;
        // An upgraded rule matches full paths again and is ready to match.
        EXPECT_EQ(rule.GetRegex(), upgraded ? std::string(row.newPattern).substr(6) : "old");
        EXPECT_EQ(rule.GetMatchAltPath(), !upgraded);
        EXPECT_EQ(rule.IsCompiled(), upgraded);
        EXPECT_TRUE(rule.noOverride);
    }
}

TEST(BackupObjectsFormat, PolicySetRecord) {
    CrvClientBackupPolicies policies;
    auto other = std::make_unique<CrvClientBackupPolicy>(7, "Other");
    auto main = std::make_unique<CrvClientBackupPolicy>(3, "Main");
    auto apply = std::make_unique<Apply>();
    apply->policyId = 7;
    apply->invert = true;
    apply->which = Apply::kExclusionRules;
    ASSERT_FALSE(main->AddRule(std::move(apply)).IsFailure());
    auto regex = std::make_unique<RegEx>();
    ASSERT_FALSE(regex->SetPattern(true, "*").IsFailure());
    ASSERT_FALSE(main->AddRule(std::move(regex)).IsFailure());
    main->GetSettingsOverride()->SetString("x", "1");
    ASSERT_FALSE(policies.AddPolicy(std::move(other)).IsFailure());
    ASSERT_FALSE(policies.AddPolicy(std::move(main)).IsFailure());

    const Bytes policy3 = Bytes()
                              .Version(1, 0)
                              .U32(3)
                              .Text("Main")
                              .U32(2)
                              .Raw(OverrideRecord({{"x", "1"}}).Data())
                              .Text("BackupRuleApplyPolicy")
                              .Raw(RuleBase(false).Data())
                              .Block(Bytes().Version(1, 0).U32(7).U8(1).U32(1))
                              .Text("BackupRuleRegEx")
                              .Raw(RuleBase(false).Data())
                              .Raw(RegExRecord(true, true, true, "", "*", "", 0, 0, 0, 0, 0,
                                               OverrideRecord({}), false, ZeroDates())
                                       .Data());
    const Bytes policy7 =
        Bytes().Version(1, 0).U32(7).Text("Other").U32(0).Raw(OverrideRecord({}).Data());
    const Bytes expected =
        Bytes().Block(Bytes().Version(1, 0).U32(2).Block(policy3).Block(policy7));

    WbxByteStream stream;
    ASSERT_FALSE(policies.Save(stream, false).IsFailure());
    EXPECT_EQ(StreamBytes(stream), expected.Data());

    CrvClientBackupPolicies loaded;
    WbxByteStream in = expected.Stream();
    ASSERT_FALSE(loaded.Load(in).IsFailure());
    ASSERT_FALSE(loaded.InitState().IsFailure());
    ASSERT_EQ(loaded.GetCount(), 2u);
    const CrvClientBackupPolicy* p3 = loaded.GetPolicy(3);
    ASSERT_NE(p3, nullptr);
    EXPECT_EQ(p3->GetName(), "Main");
    ASSERT_EQ(p3->GetRuleCount(), 2u);
    const auto* loadedApply = dynamic_cast<const Apply*>(p3->GetRule(0));
    ASSERT_NE(loadedApply, nullptr);
    EXPECT_EQ(loadedApply->GetPolicy(), loaded.GetPolicy(7));
    EXPECT_TRUE(loadedApply->invert);
    EXPECT_EQ(loadedApply->which, 1u);
    EXPECT_EQ(loaded.GetPolicy(5), nullptr);
    EXPECT_EQ(p3->Describe(),
              "Invert and apply all exclusion rules in 'Other' policy; Include * [overridden "
              "settings:x='1'");
    EXPECT_EQ(loaded.GetPolicy(7)->Describe(), "") << "no rules, no override";
}

TEST(BackupObjectsFormat, ObjectSetRecord) {
    CrvClientBackupObjects objects;
    auto dir = std::make_unique<CrvClientBackupObjectDirectory>();
    dir->SetId(4);
    dir->SetName("dir1");
    dir->SetPath("C:\\Data\\");
    dir->SetPolicyId(0);
    dir->SetPropertyFlag(5, true);
    dir->SetPropertyFlag(9, true);
    dir->SetPropertyFlag(9, false);
    dir->GetSettingsOverride().SetString(CrvClientBackupSettingsOverride::kNetDrivePassword, "pw");
    dir->GetSettingsOverride().SetString("Speed", "3");
    auto files = std::make_unique<CrvClientBackupObjectFilesInDir>();
    files->SetId(9);
    files->SetName("files1");
    files->SetPath("D:\\Docs\\");
    files->AddFile("a.txt", "1");
    files->AddFile("b.txt");
    ASSERT_FALSE(objects.AddObject(std::move(files)).IsFailure());
    ASSERT_FALSE(objects.AddObject(std::move(dir)).IsFailure());

    const auto expected = [](bool withCredentials) {
        const Bytes dirOverride =
            withCredentials ? OverrideRecord({{"Speed", "3"}, {"win32-netdrive-password", "pw"}})
                            : OverrideRecord({{"Speed", "3"}});
        const Bytes dirObject = Bytes()
                                    .Text("BackupObjDir")
                                    .Block(Bytes().Version(1, 1).U32(4).Map({{"5", "1"}}))
                                    .Block(Bytes()
                                               .Version(1, 0)
                                               .Text("dir1")
                                               .Text("C:\\Data")
                                               .U32(0)
                                               .Raw(dirOverride.Data()));
        const Bytes filesObject = Bytes()
                                      .Text("BackupObjFiles")
                                      .Block(Bytes().Version(1, 1).U32(9).Map({}))
                                      .Block(Bytes()
                                                 .Version(1, 0)
                                                 .Text("files1")
                                                 .Text("D:\\Docs")
                                                 .Map({{"a.txt", "1"}, {"b.txt", ""}})
                                                 .Raw(OverrideRecord({}).Data()));
        return Bytes().Block(Bytes().Version(1, 0).U32(2).Block(dirObject).Block(filesObject));
    };
    for (bool withCredentials : {false, true}) {
        SCOPED_TRACE(withCredentials ? "with credentials" : "without credentials");
        WbxByteStream stream;
        ASSERT_FALSE(objects.Save(stream, withCredentials).IsFailure());
        EXPECT_EQ(StreamBytes(stream), expected(withCredentials).Data());
    }

    CrvClientBackupPolicies policies;
    ASSERT_FALSE(policies.AddPolicy(std::make_unique<CrvClientBackupPolicy>(0, "Default Policy"))
                     .IsFailure());
    CrvClientBackupObjects loaded(nullptr, &policies);
    WbxByteStream in = expected(true).Stream();
    ASSERT_FALSE(loaded.Load(in).IsFailure());
    ASSERT_FALSE(loaded.InitState().IsFailure());
    ASSERT_EQ(loaded.GetCount(), 2u);
    auto* loadedDir = dynamic_cast<CrvClientBackupObjectDirectory*>(loaded.GetObject("dir1"));
    ASSERT_NE(loadedDir, nullptr);
    EXPECT_EQ(loadedDir->GetId(), 4u);
    EXPECT_EQ(loadedDir->GetPath(), "C:\\Data");
    EXPECT_EQ(loadedDir->GetDisplayName(), "C:\\Data");
    EXPECT_EQ(loadedDir->GetPolicy(), policies.GetPolicy(0));
    EXPECT_TRUE(loadedDir->GetPropertyFlag(5));
    EXPECT_FALSE(loadedDir->GetPropertyFlag(9));
    std::string password;
    EXPECT_TRUE(loadedDir->GetSettingsOverride().GetString("win32-netdrive-password", password));
    EXPECT_EQ(password, "pw");
    auto* loadedFiles = dynamic_cast<CrvClientBackupObjectFilesInDir*>(loaded.GetObjectById(9));
    ASSERT_NE(loadedFiles, nullptr);
    EXPECT_EQ(loadedFiles->GetFiles(), (CrvStringMap{{"a.txt", "1"}, {"b.txt", ""}}));
}

TEST(BackupObjectsFormat, PathsDropTrailingBackslash) {
    const struct {
        const char* path;
        const char* folder;
        const char* files;
    } rows[] = {
        {"C:\\Data\\", "C:\\Data", "C:\\Data"},
        {"C:\\", "C:", "C:"},
        {"\\", "\\", ""},
        {"C:\\Data", "C:\\Data", "C:\\Data"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        CrvClientBackupObjectDirectory dir;
        CrvClientBackupObjectFilesInDir files;
        dir.SetPath(row.path);
        files.SetPath(row.path);
        EXPECT_EQ(dir.GetPath(), row.folder);
        EXPECT_EQ(files.GetPath(), row.files);
    }
}

// Copying a set goes through the stored form, credentials included, and leaves the copy ready.
TEST(BackupObjectsFormat, AssignmentCopiesThroughStoredForm) {
    CrvClientBackupPolicies source;
    auto policy = std::make_unique<CrvClientBackupPolicy>(0, "P");
    auto rule = std::make_unique<RegEx>();
    rule->include = false;
    ASSERT_FALSE(rule->SetPattern(false, "*.tmp").IsFailure());
    rule->GetSettingsOverride()->SetString(CrvClientBackupSettingsOverride::kNetDriveUserName, "u");
    ASSERT_FALSE(policy->AddRule(std::move(rule)).IsFailure());
    auto apply = std::make_unique<Apply>();
    apply->policyId = 0;
    ASSERT_FALSE(policy->AddRule(std::move(apply)).IsFailure());
    ASSERT_FALSE(source.AddPolicy(std::move(policy)).IsFailure());

    CrvClientBackupPolicies copy;
    ASSERT_FALSE(copy.AddPolicy(std::make_unique<CrvClientBackupPolicy>(9, "Gone")).IsFailure());
    ASSERT_FALSE(copy.Assign(source).IsFailure());
    EXPECT_EQ(copy.GetPolicy(9), nullptr);
    const CrvClientBackupPolicy* copied = copy.GetPolicy(0);
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(copied, source.GetPolicy(0));
    std::string user;
    EXPECT_TRUE(
        copied->GetRule(0)->GetSettingsOverride()->GetString("win32-netdrive-username", user));
    EXPECT_EQ(dynamic_cast<const Apply*>(copied->GetRule(1))->GetPolicy(), copied);

    CrvClientBackupMatch match;
    ASSERT_FALSE(copied->Evaluate({"x.tmp", false, 1, {}}, "", "C:/x.tmp", match).IsFailure());
    EXPECT_TRUE(match.matched);
    EXPECT_FALSE(match.include);

    CrvClientBackupObjects objects(nullptr, &copy);
    auto dir = std::make_unique<CrvClientBackupObjectDirectory>();
    dir->SetName("d");
    dir->SetPolicy(copied);
    ASSERT_FALSE(objects.AddObject(std::move(dir)).IsFailure());
    CrvClientBackupObjects objectCopy(nullptr, &copy);
    ASSERT_FALSE(objectCopy.Assign(objects).IsFailure());
    const auto* copiedDir =
        dynamic_cast<const CrvClientBackupObjectDirectory*>(objectCopy.GetObject("d"));
    ASSERT_NE(copiedDir, nullptr);
    EXPECT_EQ(copiedDir->GetPolicy(), copied);
}

} // namespace
