#pragma once

// Backup objects (folders and file lists), backup policies and their rules, with the stored form
// they keep in the settings ("FoldersEx"/"Policies" and "FoldersEx"/"Objects").
//
// Error contract: every operation that can fail returns a CrvRetCode; out-values are valid only
// on success. Readers report truncated, oversized or newer-major data as 0x30008 and leave the
// set they load unchanged; writers report lack of memory as 0x30000 with system error 8 and refuse
// (0x30000) values that the reader could not take back.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CorvaneStore/Common/Crv-RetCode.h"
#include "CorvaneStore/Common/Crv-DateTime.h"
#include "platform/WbxByteStream.h"

class CrvClientSettings;
class CrvClientBackupPolicy;
class CrvClientBackupPolicies;
class CrvClientBackupPolicyRule;

using CrvStringMap = std::map<std::string, std::string>;

// Limits of the stored form.
inline constexpr int32_t kCrvPoliciesMaxBytes = 0x200000;
inline constexpr int32_t kCrvPolicyMaxBytes = 64000;
inline constexpr int32_t kCrvRegExRuleMaxBytes = 64000;
inline constexpr int32_t kCrvRuleOverrideMaxBytes = 0x20000;
inline constexpr int32_t kCrvObjectsMaxBytes = 0x800000;
inline constexpr int32_t kCrvObjectMaxBytes = 0x800000;
inline constexpr int32_t kCrvObjectBaseMaxBytes = 64000;

inline constexpr uint32_t kCrvNoPolicy = 0xFFFFFFFF;
inline constexpr uint32_t kCrvRuleNotFound = 0xFFFFFFFF;
// Applied policies may nest this deep; deeper chains fail instead of exhausting the stack.
inline constexpr size_t kCrvMaxPolicyNesting = 64;

// ---------------------------------------------------------------------------------------------
// Settings overrides

// An abstract set of setting values that replaces the client's settings for what it covers.
class CrvClientBackupSettings {
public:
    virtual ~CrvClientBackupSettings();
    virtual const char* GetTypeName() const = 0;
    // Reads the record (a block) at the stream's cursor, replacing the current values.
    virtual CrvRetCode Load(WbxByteStream& stream) = 0;
    // Writes the record; network-drive credentials only when `withCredentials`.
    virtual CrvRetCode Save(WbxByteStream& stream, bool withCredentials) const = 0;
    // key='value' pairs joined by "; "; credential secrets are masked.
    virtual std::string Describe() const = 0;
    virtual bool IsEmpty() const = 0;
};

// Overridden values keyed by setting name. Integers are decimal text, booleans "1"/"0", byte
// arrays upper-case hex pairs.
class CrvClientBackupSettingsOverride : public CrvClientBackupSettings {
public:
    static constexpr const char* kTypeName = "CrvClientBackupSettingsOverride";
    static constexpr const char* kNetDriveServer = "win32-netdrive-server";
    static constexpr const char* kNetDriveUserName = "win32-netdrive-username";
    static constexpr const char* kNetDrivePassword = "win32-netdrive-password";

    const char* GetTypeName() const override { return kTypeName; }
    CrvRetCode Load(WbxByteStream& stream) override;
    CrvRetCode Save(WbxByteStream& stream, bool withCredentials) const override;
    std::string Describe() const override;
    bool IsEmpty() const override { return m_values.empty(); }

    void Clear() { m_values.clear(); }
    void SetString(const std::string& key, const std::string& value) { m_values[key] = value; }
    void SetInt(const std::string& key, int64_t value);
    void SetBool(const std::string& key, bool value) { m_values[key] = value ? "1" : "0"; }
    void SetBytes(const std::string& key, const uint8_t* data, size_t length);
    void Remove(const std::string& key) { m_values.erase(key); }
    // Each getter returns false (value untouched) when the key is absent or does not parse.
    bool GetString(const std::string& key, std::string& value) const;
    bool GetInt(const std::string& key, int64_t& value) const;
    bool GetBool(const std::string& key, bool& value) const;
    bool GetBytes(const std::string& key, std::vector<uint8_t>& value) const;
    const CrvStringMap& GetValues() const { return m_values; }

private:
    CrvStringMap m_values;
};

// ---------------------------------------------------------------------------------------------
// Evaluation

// One file or folder met during a backup.
struct CrvClientBackupItem {
    std::string_view name;
    bool isFolder = false;
    int64_t size = 0;
    CrvDateTime modified;
};

// Which rules an evaluation considers (set by applied policies).
struct CrvClientBackupRuleFilter {
    bool inclusionRules = true;
    bool exclusionRules = true;
};

// Outcome of matching a rule or evaluating a policy.
struct CrvClientBackupMatch {
    bool matched = false;
    bool include = false;
    bool noOverride = false;
    const CrvClientBackupPolicyRule* rule = nullptr;
    // Filled only when the evaluation asks for descriptions.
    std::string description;
    // 1-based rule indexes from the evaluated policy down to the deciding rule.
    std::vector<uint32_t> rulePath;
};

// State carried through one evaluation, including nested applied policies. Reusable across
// evaluations; it allocates nothing.
struct CrvClientBackupEvaluation {
    // Null: every rule is considered.
    const CrvClientBackupRuleFilter* filter = nullptr;
    // The policies being evaluated, outermost first (the cycle guard).
    const CrvClientBackupPolicy* active[kCrvMaxPolicyNesting] = {};
    size_t activeCount = 0;
    bool wantDescription = false;
    // Subjects of the current top-level evaluation already known to be valid UTF-8, so that the
    // expression engine need not check them again for every rule. Set and cleared by Evaluate.
    std::string_view checkedSubjects[3];
    size_t checkedCount = 0;

    bool IsChecked(std::string_view subject) const {
        for (size_t i = 0; i < checkedCount; ++i) {
            if (checkedSubjects[i].data() == subject.data() &&
                checkedSubjects[i].size() == subject.size())
                return true;
        }
        return false;
    }
};

// Three-way comparison of date-times field by field (year first): <0, 0, >0.
int CrvCompareDateTime(const CrvDateTime& a, const CrvDateTime& b);

// ---------------------------------------------------------------------------------------------
// Rules

class CrvClientBackupPolicyRule {
public:
    virtual ~CrvClientBackupPolicyRule();
    virtual const char* GetTypeName() const = 0;
    // Reads the base record and then the rule's own record.
    virtual CrvRetCode Load(WbxByteStream& stream);
    // Writes the base record and then the rule's own record.
    virtual CrvRetCode Save(WbxByteStream& stream, bool withCredentials) const;
    virtual std::string Describe() const = 0;
    // Prepares the rule for matching after loading; `policies` resolves policy references.
    virtual CrvRetCode InitState(const CrvClientBackupPolicies* policies) = 0;
    // Matches one item. `altPath` is the caller's alternative path text, `fullPath` the full
    // path with '/' separators. Fails only when the regular expression engine does.
    CrvRetCode Match(const CrvClientBackupItem& item, std::string_view altPath,
                     std::string_view fullPath, CrvClientBackupMatch& result, bool skipCatchAll,
                     CrvClientBackupEvaluation& evaluation) const;
    // Match without building a return code on success (the evaluation's inner loop): false with
    // `failure` set when matching failed.
    virtual bool MatchItem(const CrvClientBackupItem& item, std::string_view altPath,
                           std::string_view fullPath, CrvClientBackupMatch& result,
                           bool skipCatchAll, CrvClientBackupEvaluation& evaluation,
                           CrvRetCode& failure) const = 0;
    virtual bool IsConsidered(const CrvClientBackupRuleFilter* filter) const;
    virtual CrvClientBackupSettingsOverride* GetSettingsOverride() { return nullptr; }
    virtual bool DestroysExcluded() const { return false; }

    // A matching rule with noOverride ends the evaluation of its policy.
    bool noOverride = false;

protected:
    virtual CrvRetCode LoadOwn(WbxByteStream& stream) = 0;
    virtual CrvRetCode SaveOwn(WbxByteStream& stream, bool withCredentials) const = 0;
};

// Include or exclude items by pattern, type, age, date and size.
class CrvClientBackupPolicyRuleRegEx : public CrvClientBackupPolicyRule {
public:
    static constexpr const char* kTypeName = "BackupRuleRegEx";
    enum AppliesTo : uint32_t { kFilesAndFolders = 0, kFilesOnly = 1, kFoldersOnly = 2 };

    CrvClientBackupPolicyRuleRegEx();
    ~CrvClientBackupPolicyRuleRegEx() override;
    CrvClientBackupPolicyRuleRegEx(const CrvClientBackupPolicyRuleRegEx&) = delete;
    CrvClientBackupPolicyRuleRegEx& operator=(const CrvClientBackupPolicyRuleRegEx&) = delete;

    const char* GetTypeName() const override { return kTypeName; }
    std::string Describe() const override;
    // Recomputes the age cut-offs and compiles the stored expression with the stored flags.
    CrvRetCode InitState(const CrvClientBackupPolicies* policies) override;
    bool MatchItem(const CrvClientBackupItem& item, std::string_view altPath,
                   std::string_view fullPath, CrvClientBackupMatch& result, bool skipCatchAll,
                   CrvClientBackupEvaluation& evaluation, CrvRetCode& failure) const override;
    bool IsConsidered(const CrvClientBackupRuleFilter* filter) const override;
    CrvClientBackupSettingsOverride* GetSettingsOverride() override { return &m_override; }
    bool DestroysExcluded() const override { return destroyExcluded; }

    // Folders are matched only by folders-only rules or rules without age and date conditions.
    virtual bool AppliesToFolders() const;
    // Sets the age conditions (negative = 0 = off) and their cut-offs from the current UTC time.
    virtual CrvRetCode SetAgeRange(int64_t olderThanSeconds, int64_t newerThanSeconds);
    // Sets the pattern as the user wrote it: a wildcard list or "regex:..." ("" = "*.*").
    virtual CrvRetCode SetPattern(bool matchAltPath, const std::string& pattern);
    // Stores an already converted expression and compiles it (an empty regex matches
    // everything). On failure the values are stored but the rule has no compiled expression and
    // then matches nothing.
    virtual CrvRetCode SetCompiledPattern(bool matchAltPath, bool matchName,
                                          const std::string& regex, const std::string& pattern);

    bool GetMatchAltPath() const { return m_matchAltPath; }
    bool GetMatchName() const { return m_matchName; }
    const std::string& GetRegex() const { return m_regex; }
    const std::string& GetPattern() const { return m_pattern; }
    bool IsCompiled() const { return m_compiled != nullptr; }
    uint32_t GetOlderThanSeconds() const { return m_olderThanSeconds; }
    uint32_t GetNewerThanSeconds() const { return m_newerThanSeconds; }
    const CrvDateTime& GetOlderThanCutoff() const { return m_olderThanCutoff; }

    bool include = true;
    std::string description;
    uint32_t appliesTo = kFilesAndFolders;
    int64_t largerThan = 0;
    int64_t smallerThan = 0;
    bool destroyExcluded = false;
    CrvDateTime olderThanDate;
    CrvDateTime newerThanDate;

protected:
    CrvRetCode LoadOwn(WbxByteStream& stream) override;
    CrvRetCode SaveOwn(WbxByteStream& stream, bool withCredentials) const override;

private:
    struct Compiled;
    CrvRetCode UpgradeBuiltInRule();
    void FreeCompiled();

    bool m_matchAltPath = false;
    bool m_matchName = false;
    std::string m_regex;
    std::string m_pattern;
    uint32_t m_olderThanSeconds = 0;
    CrvDateTime m_olderThanCutoff;
    uint32_t m_newerThanSeconds = 0;
    CrvDateTime m_newerThanCutoff;
    CrvClientBackupSettingsOverride m_override;
    Compiled* m_compiled = nullptr;
};

// Applies another policy's rules (all, only exclusions or only inclusions), optionally inverted.
class CrvClientBackupPolicyRuleApplyPolicy : public CrvClientBackupPolicyRule {
public:
    static constexpr const char* kTypeName = "BackupRuleApplyPolicy";
    enum Which : uint32_t { kAllRules = 0, kExclusionRules = 1, kInclusionRules = 2 };

    const char* GetTypeName() const override { return kTypeName; }
    std::string Describe() const override;
    // Looks the policy up by id; an unknown id leaves the rule unresolved (it then never
    // matches) and fails with 0x20006.
    CrvRetCode InitState(const CrvClientBackupPolicies* policies) override;
    bool MatchItem(const CrvClientBackupItem& item, std::string_view altPath,
                   std::string_view fullPath, CrvClientBackupMatch& result, bool skipCatchAll,
                   CrvClientBackupEvaluation& evaluation, CrvRetCode& failure) const override;

    // Attaches `policy` (not owned; null detaches and keeps the id).
    void SetPolicy(const CrvClientBackupPolicy* policy);
    const CrvClientBackupPolicy* GetPolicy() const { return m_policy; }

    uint32_t policyId = kCrvNoPolicy;
    bool invert = false;
    uint32_t which = kAllRules;

protected:
    CrvRetCode LoadOwn(WbxByteStream& stream) override;
    CrvRetCode SaveOwn(WbxByteStream& stream, bool withCredentials) const override;

private:
    const CrvClientBackupPolicy* m_policy = nullptr;
};

// A new rule of the named stored type; null for an unknown name.
std::unique_ptr<CrvClientBackupPolicyRule> CrvCreateBackupPolicyRule(std::string_view typeName);

// ---------------------------------------------------------------------------------------------
// Policies

class CrvClientBackupPolicy {
public:
    CrvClientBackupPolicy(uint32_t id, std::string name);
    virtual ~CrvClientBackupPolicy();
    CrvClientBackupPolicy(const CrvClientBackupPolicy&) = delete;
    CrvClientBackupPolicy& operator=(const CrvClientBackupPolicy&) = delete;

    virtual uint32_t GetId() const { return m_id; }
    virtual const std::string& GetName() const { return m_name; }
    virtual void SetName(const std::string& name) { m_name = name; }
    // Reads one stored policy (a block): id, name, override and rules. On failure the policy is
    // unchanged.
    virtual CrvRetCode Load(WbxByteStream& stream);
    // Writes the policy as one block; fails when it would exceed the reader's limit.
    virtual CrvRetCode Save(WbxByteStream& stream, bool withCredentials) const;
    virtual uint32_t GetRuleCount() const { return static_cast<uint32_t>(m_rules.size()); }
    // Null when out of range.
    virtual CrvClientBackupPolicyRule* GetRule(uint32_t index) const;
    // Takes ownership. Fails for a null rule or an index beyond the end (the rule is dropped).
    virtual CrvRetCode InsertRule(uint32_t index, std::unique_ptr<CrvClientBackupPolicyRule> rule);
    virtual CrvRetCode AddRule(std::unique_ptr<CrvClientBackupPolicyRule> rule);
    virtual uint32_t FindRule(const CrvClientBackupPolicyRule* rule) const;
    virtual CrvRetCode MoveRule(uint32_t from, uint32_t to);
    // Warning: destroys the rule.
    virtual CrvRetCode DeleteRule(uint32_t index);
    virtual void DeleteAllRules() { m_rules.clear(); }
    virtual std::string Describe() const;
    virtual CrvClientBackupSettingsOverride* GetSettingsOverride() { return &m_override; }
    virtual bool HasDestroyingRule() const;
    // Resolves the ApplyPolicy rules against the owning set; returns the first failure.
    virtual CrvRetCode ResolvePolicyReferences();
    // Runs the rules in order; a later match overrides an earlier one unless that one had
    // noOverride. Policies already being evaluated report no match (cycle guard).
    virtual CrvRetCode Evaluate(const CrvClientBackupItem& item, std::string_view altPath,
                                std::string_view fullPath, CrvClientBackupMatch& result,
                                bool skipCatchAll, CrvClientBackupEvaluation& evaluation) const;
    // Convenience form for a top-level evaluation without a filter.
    CrvRetCode Evaluate(const CrvClientBackupItem& item, std::string_view altPath,
                        std::string_view fullPath, CrvClientBackupMatch& result,
                        bool wantDescription = false) const;

    void SetOwner(CrvClientBackupPolicies* owner) { m_owner = owner; }

private:
    uint32_t m_id;
    std::string m_name;
    std::vector<std::unique_ptr<CrvClientBackupPolicyRule>> m_rules;
    CrvClientBackupSettingsOverride m_override;
    CrvClientBackupPolicies* m_owner = nullptr;
};

// Where the default policy finds the machine's folders.
struct CrvDefaultPolicyEnvironment {
    // Path of a special folder by its CSIDL number; empty when the machine has none.
    std::function<std::string(int csidl)> folderPath;
    // Whether a file or folder exists.
    std::function<bool(const std::string& path)> exists;
    // The system temporary folder and the process's current folder.
    std::string tempFolder;
    std::string currentFolder;
};

// CSIDL numbers of the shell folders the default policy uses.
inline constexpr int kCsidlRecent = 0x08;
inline constexpr int kCsidlAppData = 0x1a;
inline constexpr int kCsidlLocalAppData = 0x1c;
inline constexpr int kCsidlInternetCache = 0x20;
inline constexpr int kCsidlCookies = 0x21;
inline constexpr int kCsidlCommonAppData = 0x23;
inline constexpr int kCsidlWindows = 0x24;
inline constexpr int kCsidlProfile = 0x28;
inline constexpr int kCsidlCommonDocuments = 0x2e;
inline constexpr int kCsidlCdBurnArea = 0x3b;

class CrvClientBackupPolicies {
public:
    CrvClientBackupPolicies() = default;
    virtual ~CrvClientBackupPolicies();
    CrvClientBackupPolicies(const CrvClientBackupPolicies&) = delete;
    CrvClientBackupPolicies& operator=(const CrvClientBackupPolicies&) = delete;

    // Makes this set a copy of `other` through the stored form (credentials included), then
    // prepares it for evaluation. On a save or load failure this set is unchanged.
    virtual CrvRetCode Assign(const CrvClientBackupPolicies& other);
    // Reads the stored set (one block). On failure the set is unchanged. On success the previous
    // policies are destroyed: anything that resolved them (folder objects) needs InitState again.
    virtual CrvRetCode Load(WbxByteStream& stream);
    virtual CrvRetCode Save(WbxByteStream& stream, bool withCredentials) const;
    // Adds the "Default Policy" (id 0) with the built-in exclusions for this machine. Fails when
    // a policy with id 0 exists or a rule cannot be built (the policy is then not added).
    virtual CrvRetCode CreateDefaultPolicy(const CrvDefaultPolicyEnvironment& environment);
    // Null when absent.
    virtual CrvClientBackupPolicy* GetPolicy(uint32_t id) const;
    // Takes ownership; fails for a null policy or a used id.
    virtual CrvRetCode AddPolicy(std::unique_ptr<CrvClientBackupPolicy> policy);
    // Warning: destroys the policy. 0x20006 when absent.
    virtual CrvRetCode DeletePolicy(uint32_t id);
    // Lowest id not in use.
    virtual uint32_t GetUnusedId() const;
    virtual uint32_t GetCount() const { return static_cast<uint32_t>(m_policies.size()); }
    // Warning: destroys every policy.
    virtual void Clear() { m_policies.clear(); }
    // Compiles every rule and resolves policy references; all rules are visited, the first
    // failure is returned.
    virtual CrvRetCode InitState();

    const std::map<uint32_t, std::unique_ptr<CrvClientBackupPolicy>>& GetPolicies() const {
        return m_policies;
    }

private:
    std::map<uint32_t, std::unique_ptr<CrvClientBackupPolicy>> m_policies;
};

// The folders of the machine this process runs on: the shell's special folders, the temporary
// folder and the current folder.
CrvDefaultPolicyEnvironment CrvGetMachineDefaultPolicyEnvironment();

// The built-in rules of the default policy for `environment`, in evaluation order.
CrvRetCode CrvBuildDefaultPolicyRules(const CrvDefaultPolicyEnvironment& environment,
                                      CrvClientBackupPolicy& policy);
// `path` with a leading current-user profile folder replaced by "<profiles>\?*" so that it covers
// every user; unchanged when it is not inside `profile`.
std::string CrvAnyUserPath(const std::string& path, const std::string& profile);

// ---------------------------------------------------------------------------------------------
// Incremental backup cache locations
//
// One set of caches per destination kind, each under its own root:
//   <root>\<user>\<cache name>\meta.info                              (object folder)
//   <root>\<user>\<cache name>\<file-cache-dir-name>\<user>.dir-cache.sqdb3,
//       <user>.fingerprints, <user>.fingerprints-freelist            (file cache folder)
// Every name is lower-cased before it is joined. A name that is not one plain folder name
// (empty where a folder level needs one, "." or "..", a separator, ':' or another character
// Windows refuses in a name, a trailing dot or blank) never becomes part of a path: the path
// functions then give the empty text and the operations fail with 0x30000 and system error 123.
// An empty root (no settings, no settings data folder, kind 2 without "LocalDiskStoragePath",
// an invalid kind) means there is no cache.

using CrvFolderCacheKind = uint32_t;
inline constexpr CrvFolderCacheKind kCrvFolderCacheOnline = 0;      // "folder-cache"
inline constexpr CrvFolderCacheKind kCrvFolderCacheLocalServer = 1; // "folder-cache-local"
inline constexpr CrvFolderCacheKind kCrvFolderCacheLocalDisk = 2;   // "folder-cache-disk"
inline constexpr CrvFolderCacheKind kCrvFolderCacheKindCount = 3;
// Accepted by the operations that say so: kinds 0, 1 and 2 in turn.
inline constexpr CrvFolderCacheKind kCrvFolderCacheAllKinds = 0xFFFFFFFF;
// The user folder of a cache when neither the caller nor the account names a user.
inline constexpr const char* kCrvFolderCacheNoUserName = "no.user.name";

// The root folder name of `kind`; empty for an invalid kind.
std::string GetFolderCacheDirName(CrvFolderCacheKind kind);
// <settings data folder>\<name> for kinds 0 and 1, <LocalDiskStoragePath>\<name> for kind 2.
// Empty for a null `settings`, an empty base folder or an invalid kind.
std::string GetFolderCacheRootDir(CrvFolderCacheKind kind, const CrvClientSettings* settings);
// <root>\lower(user); empty when the root or `user` is empty or `user` is not a plain name.
std::string GetFolderCacheUserDir(CrvFolderCacheKind kind, const CrvClientSettings* settings,
                                  const std::string& user);

// Success when `user` can be the user level of a cache path (the empty name too: it falls back);
// otherwise 0x30000 with system error 123 and a message naming the user and why not.
CrvRetCode CrvCheckFolderCacheUserName(const std::string& user);

// One object's cache of one kind for one user.
struct CrvFolderCacheFiles {
    std::string metaFile;     // <object folder>\meta.info
    std::string folder;       // the file cache folder
    std::string database;     // <folder>\<prefix>.dir-cache.sqdb3
    std::string fingerprints; // <folder>\<prefix>.fingerprints
    std::string freeList;     // <folder>\<prefix>.fingerprints-freelist
};

// Turns the result of a path query (0 or a Windows error) on a cache `path` into `exists` and a
// return code: 0 exists; 2 and 3 do not (for kind 2 only when the volume of `path` can be
// queried, so that a missing disk is a failure, not a missing cache); anything else fails.
CrvRetCode CheckFolderCacheResult(CrvFolderCacheKind kind, uint32_t systemResult,
                                  const std::string& path, bool& exists);

// ---------------------------------------------------------------------------------------------
// Objects

class CrvClientBackupObject {
public:
    explicit CrvClientBackupObject(CrvClientSettings* settings = nullptr) : m_settings(settings) {}
    virtual ~CrvClientBackupObject();
    CrvClientBackupObject(const CrvClientBackupObject&) = delete;
    CrvClientBackupObject& operator=(const CrvClientBackupObject&) = delete;

    virtual uint32_t GetId() const { return m_id; }
    void SetId(uint32_t id) { m_id = id; }
    // Flag n is the properties key n in decimal with the value "1".
    virtual bool GetPropertyFlag(uint32_t flag) const;
    virtual void SetPropertyFlag(uint32_t flag, bool set);
    virtual const char* GetTypeName() const = 0;
    // Reads the base record and then the object's own record.
    virtual CrvRetCode Load(WbxByteStream& stream);
    virtual CrvRetCode Save(WbxByteStream& stream, bool withCredentials) const;
    virtual const std::string& GetCacheName() const = 0;
    // Sets the cache name. Objects that keep a cache refuse while one exists under the old name.
    virtual CrvRetCode SetName(const std::string& name) = 0;
    virtual CrvRetCode Validate() const { return CrvRetCode(); }
    // Prepares the object after loading (resolves its policy).
    virtual CrvRetCode InitState(const CrvClientBackupPolicies* policies);

    // <user folder>\lower(cache name); empty when the user folder is empty or the cache name is
    // not a plain name.
    virtual std::string GetFolderCacheObjectDir(CrvFolderCacheKind kind,
                                                const CrvClientSettings* settings,
                                                const std::string& user) const;
    // Deletes <object folder>\meta.info and removes the object folder when it is empty; both
    // results are ignored. An empty `user` means the account user name, else "no.user.name".
    // Success unless a name is not a plain name (123). Accepts kCrvFolderCacheAllKinds.
    // Warning: destructive.
    virtual CrvRetCode DropFolderCache(CrvFolderCacheKind kind, const std::string& user);
    // Moves the object folder from the user folder of `oldUser` to that of `newUser` (both
    // required), creating the target's parents. Success when there is nothing to move. When the
    // move fails and `allowCopy` is set, the tree is copied instead and the source stays.
    // `continueOnError` and `rollback` are for the file caches of derived objects. Accepts
    // kCrvFolderCacheAllKinds (every kind is tried; the last failure is returned).
    virtual CrvRetCode ChangeCacheUser(CrvFolderCacheKind kind, const std::string& oldUser,
                                       const std::string& newUser, bool allowCopy,
                                       bool continueOnError, bool rollback);

    void SetSettings(CrvClientSettings* settings) { m_settings = settings; }
    CrvStringMap& GetProperties() { return m_properties; }
    const CrvStringMap& GetProperties() const { return m_properties; }

protected:
    virtual CrvRetCode LoadOwn(WbxByteStream& stream) = 0;
    virtual CrvRetCode SaveOwn(WbxByteStream& stream, bool withCredentials) const = 0;

    CrvClientSettings* m_settings;
    uint32_t m_id = 0;
    CrvStringMap m_properties;
    std::string m_displayName;
};

// An object on the local file system.
class CrvClientBackupObjectFileSystem : public CrvClientBackupObject {
public:
    using CrvClientBackupObject::CrvClientBackupObject;
    virtual const std::string& GetPath() const = 0;
    virtual void SetPath(const std::string& path) = 0;
    // The display name, or the path when none is set.
    virtual const std::string& GetDisplayName() const;

    // ---- Incremental backup cache ----
    // In the operations below an empty `user` means the account user name; the cache files
    // are named after it (lower-cased, possibly empty), and their folder level falls back to
    // "no.user.name". Names that are not plain names fail with 0x30000 and system error 123
    // before anything is touched.

    // <object folder for the user>\lower("file-cache-dir-name" of the current brand). Empty for
    // an invalid kind, an empty root or a name that is not plain. An empty `user` means the
    // account user name and then "no.user.name".
    virtual std::string GetFileCacheDir(CrvFolderCacheKind kind, const std::string& user) const;
    // The paths of the cache of `kind` for `user`, as every operation here names them: the
    // prefix is lower(user), for an empty `user` lower(account user name), possibly empty (only
    // the folder level falls back to "no.user.name"). Success with every path empty when the
    // kind has no cache root (an invalid kind, kind 2 without a local disk location); 0x30000
    // with 123 when a name is not a plain name. No file-system access.
    CrvRetCode GetFolderCacheFiles(CrvFolderCacheKind kind, const std::string& user,
                                   CrvFolderCacheFiles& files) const;
    // Whether the cache database exists. Accepts kCrvFolderCacheAllKinds (true when any kind
    // has one; stops at the first failure).
    virtual CrvRetCode FolderCacheExists(CrvFolderCacheKind kind, bool& exists,
                                         const std::string& user = std::string()) const;
    // Marks every file of the cache database for a full backup and then deletes the fingerprint
    // files (their failures ignored). Success with nothing done when there is no database.
    // Accepts kCrvFolderCacheAllKinds. Warning: destroys the fingerprints.
    virtual CrvRetCode ForceFullBackup(CrvFolderCacheKind kind,
                                       const std::string& user = std::string());
    // Deletes the three cache files (a missing one is a failure, the others are still tried),
    // the file cache folder when empty, then the object folder as the base class does. Without
    // a root there is no cache: failure with 3. Accepts kCrvFolderCacheAllKinds.
    // Warning: destructive.
    CrvRetCode DropFolderCache(CrvFolderCacheKind kind, const std::string& user) override;
    // ChangeCacheFileUser(kind, oldUser, newUser, oldUser, ...).
    CrvRetCode ChangeCacheUser(CrvFolderCacheKind kind, const std::string& oldUser,
                               const std::string& newUser, bool allowCopy, bool continueOnError,
                               bool rollback) override;
    // Renames the cache files in the file cache folder of `folderUser` from the prefix
    // lower(oldUser) to lower(newUser) (both required), then moves the object folder as the
    // base class does. A failed rename is copied instead with `allowCopy` (the old file stays).
    // Without `continueOnError` the first failure skips the remaining files. With `rollback` a
    // failure renames back what was renamed. Accepts kCrvFolderCacheAllKinds.
    virtual CrvRetCode ChangeCacheFileUser(CrvFolderCacheKind kind, const std::string& oldUser,
                                           const std::string& newUser,
                                           const std::string& folderUser, bool allowCopy,
                                           bool continueOnError, bool rollback);
    // Success when the object may take `newName` as its cache name: no kind has a file cache
    // folder under the current name for the account user.
    virtual CrvRetCode CheckCacheRename(const std::string& newName) const;
};

// A folder tree governed by a policy.
class CrvClientBackupObjectDirectory : public CrvClientBackupObjectFileSystem {
public:
    static constexpr const char* kTypeName = "BackupObjDir";
    using CrvClientBackupObjectFileSystem::CrvClientBackupObjectFileSystem;

    const char* GetTypeName() const override { return kTypeName; }
    const std::string& GetCacheName() const override { return m_name; }
    // Takes the name without a check when the current one is empty or equal; otherwise refuses
    // (name unchanged) when a cache exists under the current name or the check fails.
    CrvRetCode SetName(const std::string& name) override;
    const std::string& GetPath() const override { return m_path; }
    // A trailing backslash is removed unless the path is a single character.
    void SetPath(const std::string& path) override;
    // Resolves the policy by id; 0x20006 when the id names no policy.
    CrvRetCode InitState(const CrvClientBackupPolicies* policies) override;

    virtual const CrvClientBackupPolicy* GetPolicy() const { return m_policy; }
    // Attaches `policy` (not owned) and takes its id; null means no policy.
    void SetPolicy(const CrvClientBackupPolicy* policy);
    uint32_t GetPolicyId() const { return m_policyId; }
    void SetPolicyId(uint32_t id);
    CrvClientBackupSettingsOverride& GetSettingsOverride() { return m_override; }

protected:
    CrvRetCode LoadOwn(WbxByteStream& stream) override;
    CrvRetCode SaveOwn(WbxByteStream& stream, bool withCredentials) const override;

private:
    const CrvClientBackupPolicy* m_policy = nullptr;
    std::string m_name;
    std::string m_path;
    uint32_t m_policyId = kCrvNoPolicy;
    CrvClientBackupSettingsOverride m_override;
};

// A list of files inside one folder.
class CrvClientBackupObjectFilesInDir : public CrvClientBackupObjectFileSystem {
public:
    static constexpr const char* kTypeName = "BackupObjFiles";
    using CrvClientBackupObjectFileSystem::CrvClientBackupObjectFileSystem;

    const char* GetTypeName() const override { return kTypeName; }
    const std::string& GetCacheName() const override { return m_name; }
    // As for folder objects.
    CrvRetCode SetName(const std::string& name) override;
    const std::string& GetPath() const override { return m_folderPath; }
    // A trailing backslash is removed.
    void SetPath(const std::string& path) override;

    const CrvStringMap& GetFiles() const { return m_files; }
    void AddFile(const std::string& name, const std::string& value = std::string()) {
        m_files[name] = value;
    }
    // Warning: removes the file from the list. False when it was not listed.

    // Whether the cache database holds `fileName` (recorded with an empty directory). Success
    // with found = false when there is no database.
    virtual CrvRetCode IsFileInFolderCache(CrvFolderCacheKind kind, const std::string& fileName,
                                           bool& found,
                                           const std::string& user = std::string()) const;
    // Deletes the entry of `fileName` from the cache database (none is no failure). Success
    // with nothing done when there is no database.
    virtual CrvRetCode RemoveFileFromFolderCache(CrvFolderCacheKind kind,
                                                 const std::string& fileName,
                                                 const std::string& user = std::string());
    // The same as RemoveFileFromFolderCache.
    virtual CrvRetCode DeleteFileFromFolderCache(CrvFolderCacheKind kind,
                                                 const std::string& fileName,
                                                 const std::string& user = std::string());
    CrvClientBackupSettingsOverride& GetSettingsOverride() { return m_override; }

protected:
    CrvRetCode LoadOwn(WbxByteStream& stream) override;
    CrvRetCode SaveOwn(WbxByteStream& stream, bool withCredentials) const override;

private:
    std::string m_name;
    std::string m_folderPath;
    CrvStringMap m_files;
    CrvClientBackupSettingsOverride m_override;
};

// A new object of the named stored type; null for an unknown name.
std::unique_ptr<CrvClientBackupObject> CrvCreateBackupObject(std::string_view typeName,
                                                             CrvClientSettings* settings);

class CrvClientBackupObjects {
public:
    explicit CrvClientBackupObjects(CrvClientSettings* settings = nullptr,
                                    CrvClientBackupPolicies* policies = nullptr)
        : m_settings(settings), m_policies(policies) {}
    virtual ~CrvClientBackupObjects();
    CrvClientBackupObjects(const CrvClientBackupObjects&) = delete;
    CrvClientBackupObjects& operator=(const CrvClientBackupObjects&) = delete;

    // Makes this set a copy of `other` through the stored form (credentials included), then
    // resolves policies. On a save or load failure this set is unchanged.
    virtual CrvRetCode Assign(const CrvClientBackupObjects& other);
    // Reads the stored set (one block). On failure the set is unchanged.
    virtual CrvRetCode Load(WbxByteStream& stream);
    virtual CrvRetCode Save(WbxByteStream& stream, bool withCredentials) const;
    virtual uint32_t GetCount() const { return static_cast<uint32_t>(m_objects.size()); }
    // Takes ownership and keys the object by its cache name. Fails for a null object and for a
    // name already in use (the object is then dropped).
    virtual CrvRetCode AddObject(std::unique_ptr<CrvClientBackupObject> object);
    // Warning: destroys the object. 0x20006 when absent.
    virtual CrvRetCode DeleteObject(const std::string& name);
    // Null when absent.
    virtual CrvClientBackupObject* GetObject(const std::string& name) const;
    virtual CrvClientBackupObject* GetObjectById(uint32_t id) const;
    // Warning: destroys every object.
    virtual void Clear() { m_objects.clear(); }
    // Resolves each folder's policy against the policy set; returns the first failure.
    virtual CrvRetCode InitState();

    CrvClientBackupPolicies* GetPolicies() const { return m_policies; }
    const std::map<std::string, std::unique_ptr<CrvClientBackupObject>>& GetObjects() const {
        return m_objects;
    }

private:
    CrvClientSettings* m_settings;
    CrvClientBackupPolicies* m_policies;
    std::map<std::string, std::unique_ptr<CrvClientBackupObject>> m_objects;
};
