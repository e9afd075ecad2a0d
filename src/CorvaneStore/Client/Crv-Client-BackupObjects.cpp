// The model of backup objects, policies and rules: their fields, descriptions and the
// evaluation of a policy. The stored form and the expression engine have units of their own.

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <utility>

#include "CorvaneStore/Client/Crv-Client-BackupObjects-Match.h"
#include "CorvaneStore/Client/Crv-Client-BackupObjects-Record.h"
#include "CorvaneStore/Common/Crv-Wildcard-Parser.h"

namespace {

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += parts[i];
    }
    return out;
}

// ---- dates ------------------------------------------------------------------------------------

bool UtcDateTime(std::time_t when, CrvDateTime& out) {
    std::tm tm{};
    if (gmtime_r(&when, &tm) == nullptr)
        return false;
    const int year = tm.tm_year + 1900;
    if (year < 1 || year > 0xFFFF)
        return false;
    out.date.year = static_cast<uint16_t>(year);
    out.date.month = static_cast<uint8_t>(tm.tm_mon + 1);
    out.date.day = static_cast<uint8_t>(tm.tm_mday);
    out.time.hour = static_cast<uint8_t>(tm.tm_hour);
    out.time.minute = static_cast<uint8_t>(tm.tm_min);
    out.time.second = static_cast<uint8_t>(std::min(tm.tm_sec, 59));
    out.time.hundredths = 0;
    return true;
}

uint32_t ClampSeconds(int64_t seconds) {
    if (seconds <= 0)
        return 0;
    return seconds > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(seconds);
}

// Copies a set by storing it with its credentials and loading that, so the copy shares nothing
// with the original.
template <typename Set> CrvRetCode AssignThroughStoredForm(Set& self, const Set& other) {
    if (&other == &self)
        return CrvRetCode();
    WbxByteStream stored;
    CrvRetCode rc = other.Save(stored, /*withCredentials=*/true);
    if (rc.IsFailure())
        return rc;
    stored.Seek(0, false);
    rc = self.Load(stored);
    if (rc.IsFailure())
        return rc;
    return self.InitState();
}

} // namespace

int CrvCompareDateTime(const CrvDateTime& a, const CrvDateTime& b) {
    const int fieldsA[] = {a.date.year,   a.date.month,  a.date.day,       a.time.hour,
                           a.time.minute, a.time.second, a.time.hundredths};
    const int fieldsB[] = {b.date.year,   b.date.month,  b.date.day,       b.time.hour,
                           b.time.minute, b.time.second, b.time.hundredths};
    for (size_t i = 0; i < std::size(fieldsA); ++i) {
        if (fieldsA[i] != fieldsB[i])
            return fieldsA[i] < fieldsB[i] ? -1 : 1;
    }
    return 0;
}

// ===== settings overrides =======================================================================

CrvClientBackupSettings::~CrvClientBackupSettings() = default;

void CrvClientBackupSettingsOverride::SetInt(const std::string& key, int64_t value) {
    m_values[key] = std::to_string(value);
}

void CrvClientBackupSettingsOverride::SetBytes(const std::string& key, const uint8_t* data,
                                               size_t length) {
    std::string hex;
    hex.reserve(length * 2);
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof(pair), "%02X", data[i]);
        hex += pair;
    }
    m_values[key] = hex;
}

bool CrvClientBackupSettingsOverride::GetString(const std::string& key, std::string& value) const {
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return false;
    value = it->second;
    return true;
}

bool CrvClientBackupSettingsOverride::GetInt(const std::string& key, int64_t& value) const {
    const auto it = m_values.find(key);
    if (it == m_values.end() || it->second.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(it->second.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0')
        return false;
    value = parsed;
    return true;
}

bool CrvClientBackupSettingsOverride::GetBool(const std::string& key, bool& value) const {
    const auto it = m_values.find(key);
    if (it == m_values.end() || (it->second != "1" && it->second != "0"))
        return false;
    value = it->second == "1";
    return true;
}

bool CrvClientBackupSettingsOverride::GetBytes(const std::string& key,
                                               std::vector<uint8_t>& value) const {
    const auto it = m_values.find(key);
    if (it == m_values.end() || it->second.size() % 2 != 0)
        return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(it->second.size() / 2);
    for (size_t i = 0; i < it->second.size(); i += 2) {
        int digits[2];
        for (int k = 0; k < 2; ++k) {
            const char c = it->second[i + k];
            if (c >= '0' && c <= '9')
                digits[k] = c - '0';
            else if (c >= 'A' && c <= 'F')
                digits[k] = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                digits[k] = c - 'a' + 10;
            else
                return false;
        }
        bytes.push_back(static_cast<uint8_t>(digits[0] * 16 + digits[1]));
    }
    value = std::move(bytes);
    return true;
}

std::string CrvClientBackupSettingsOverride::Describe() const {
    std::vector<std::string> parts;
    for (const auto& [key, value] : m_values) {
        // A password is never shown.
        const bool secret = key == kNetDrivePassword;
        parts.push_back(key + "='" + (secret ? std::string("********") : value) + "'");
    }
    return Join(parts, "; ");
}

// ===== rules ====================================================================================

CrvClientBackupPolicyRule::~CrvClientBackupPolicyRule() = default;

bool CrvClientBackupPolicyRule::IsConsidered(const CrvClientBackupRuleFilter*) const {
    return true;
}

CrvRetCode CrvClientBackupPolicyRule::Match(const CrvClientBackupItem& item,
                                            std::string_view altPath, std::string_view fullPath,
                                            CrvClientBackupMatch& result, bool skipCatchAll,
                                            CrvClientBackupEvaluation& evaluation) const {
    CrvRetCode failure;
    MatchItem(item, altPath, fullPath, result, skipCatchAll, evaluation, failure);
    return failure;
}

// ---- RegEx rule --------------------------------------------------------------------------------

bool CrvClientBackupPolicyRuleRegEx::AppliesToFolders() const {
    if (appliesTo == kFoldersOnly)
        return true;
    return m_olderThanSeconds == 0 && m_newerThanSeconds == 0 && olderThanDate.IsEmpty() &&
           newerThanDate.IsEmpty();
}

bool CrvClientBackupPolicyRuleRegEx::IsConsidered(const CrvClientBackupRuleFilter* filter) const {
    if (filter == nullptr)
        return true;
    return include ? filter->inclusionRules : filter->exclusionRules;
}

CrvRetCode CrvClientBackupPolicyRuleRegEx::SetAgeRange(int64_t olderThanSeconds,
                                                       int64_t newerThanSeconds) {
    m_olderThanSeconds = ClampSeconds(olderThanSeconds);
    m_newerThanSeconds = ClampSeconds(newerThanSeconds);
    m_olderThanCutoff = CrvDateTime();
    m_newerThanCutoff = CrvDateTime();
    const std::time_t now = std::time(nullptr);
    CrvDateTime check;
    if (now == static_cast<std::time_t>(-1) || !UtcDateTime(now, check)) {
        return CrvRetCode(CRV_HERE, 0x30000, 0,
                          "Cannot set date range for rule: Can't get current date/time.");
    }
    if (m_olderThanSeconds > 0 && !UtcDateTime(now - m_olderThanSeconds, m_olderThanCutoff)) {
        return CrvRetCode(CRV_HERE, 0x30000, 0,
                          "Cannot set date range for rule: Can't set older than date/time.");
    }
    if (m_newerThanSeconds > 0 && !UtcDateTime(now - m_newerThanSeconds, m_newerThanCutoff)) {
        return CrvRetCode(CRV_HERE, 0x30000, 0,
                          "Cannot set date range for rule: Can't set newer than date/time.");
    }
    return CrvRetCode();
}

CrvRetCode CrvClientBackupPolicyRuleRegEx::SetPattern(bool matchAltPath,
                                                      const std::string& pattern) {
    const std::string source = pattern.empty() ? std::string("*.*") : pattern;
    if (source == "*" || source == "*.*") {
        return SetCompiledPattern(matchAltPath, /*matchName=*/true, std::string(), source);
    }
    const CrvWildcardParser parser('\\', '/', '/');
    std::string regex;
    bool matchName = false;
    const CrvRetCode rc = parser.WildcardToRegex(source, matchAltPath, regex, matchName, ';', ':');
    if (rc.IsFailure())
        return rc;
    return SetCompiledPattern(matchAltPath, matchName, regex, source);
}

CrvRetCode CrvClientBackupPolicyRuleRegEx::InitState(const CrvClientBackupPolicies*) {
    const CrvRetCode ages = SetAgeRange(m_olderThanSeconds, m_newerThanSeconds);
    const CrvRetCode compiled = SetCompiledPattern(m_matchAltPath, m_matchName, m_regex, m_pattern);
    return ages.IsFailure() ? ages : compiled;
}

std::string CrvClientBackupPolicyRuleRegEx::Describe() const {
    std::string text = include ? "Include " : "Exclude ";
    if (!description.empty()) {
        text += description + " (" + m_pattern + ")";
    } else {
        text += m_pattern;
        if (appliesTo == kFoldersOnly)
            text += " folders";
        else if (appliesTo == kFilesOnly || !AppliesToFolders())
            text += " files";
    }

    char number[64];
    std::vector<std::string> parts;
    if (m_olderThanSeconds > 0) {
        std::snprintf(number, sizeof(number), "%.2f", m_olderThanSeconds / 86400.0);
        parts.push_back(std::string(" older than ") + number);
    }
    if (m_newerThanSeconds > 0) {
        std::snprintf(number, sizeof(number), "%.2f", m_newerThanSeconds / 86400.0);
        parts.push_back(std::string(" newer than ") + number);
    }
    if (!parts.empty())
        text += Join(parts, " and") + " days";

    parts.clear();
    if (!olderThanDate.IsEmpty())
        parts.push_back(" older than " + olderThanDate.ToString());
    if (!newerThanDate.IsEmpty())
        parts.push_back(" newer than " + newerThanDate.ToString());
    text += Join(parts, " and");

    parts.clear();
    if (appliesTo != kFoldersOnly) {
        // Sizes are stored in bytes and shown in whole kilobytes.
        if (largerThan > 0)
            parts.push_back(" larger than " + std::to_string(largerThan / 1024));
        if (smallerThan > 0)
            parts.push_back(" smaller than " + std::to_string(smallerThan / 1024));
        if (!parts.empty())
            text += Join(parts, " and") + " KB";
    }
    if (destroyExcluded)
        text += " [destroy excluded]";
    if (noOverride)
        text += " [no override]";
    return text;
}

// ---- ApplyPolicy rule --------------------------------------------------------------------------

void CrvClientBackupPolicyRuleApplyPolicy::SetPolicy(const CrvClientBackupPolicy* policy) {
    m_policy = policy;
    if (policy != nullptr)
        policyId = policy->GetId();
}

CrvRetCode
CrvClientBackupPolicyRuleApplyPolicy::InitState(const CrvClientBackupPolicies* policies) {
    m_policy = policies != nullptr ? policies->GetPolicy(policyId) : nullptr;
    if (m_policy == nullptr) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kObjectMissing, 0,
                          "The applied backup policy " + std::to_string(policyId) +
                              " does not exist");
    }
    return CrvRetCode();
}

bool CrvClientBackupPolicyRuleApplyPolicy::MatchItem(const CrvClientBackupItem& item,
                                                     std::string_view altPath,
                                                     std::string_view fullPath,
                                                     CrvClientBackupMatch& result, bool,
                                                     CrvClientBackupEvaluation& evaluation,
                                                     CrvRetCode& failure) const {
    result.matched = false;
    result.include = true;
    result.noOverride = noOverride;
    result.rule = nullptr;
    result.rulePath.clear();
    if (m_policy == nullptr)
        return true;

    const CrvClientBackupRuleFilter* saved = evaluation.filter;
    CrvClientBackupRuleFilter filter;
    filter.inclusionRules = which != kExclusionRules;
    filter.exclusionRules = which != kInclusionRules;
    evaluation.filter = &filter;
    CrvClientBackupMatch inner;
    failure = m_policy->Evaluate(item, altPath, fullPath, inner, /*skipCatchAll=*/true, evaluation);
    evaluation.filter = saved;
    if (failure.IsFailure())
        return false;

    result.matched = inner.matched;
    result.include = invert ? !inner.include : inner.include;
    if (inner.noOverride)
        result.noOverride = true;
    result.rule = inner.rule;
    result.rulePath = std::move(inner.rulePath);
    if (evaluation.wantDescription && inner.matched) {
        result.description =
            "Apply policy '" + m_policy->GetName() + "' [" + inner.description + "]";
    }
    return true;
}

std::string CrvClientBackupPolicyRuleApplyPolicy::Describe() const {
    std::string text = invert ? "Invert and apply " : "Apply ";
    text += which == kExclusionRules   ? "all exclusion"
            : which == kInclusionRules ? "all inclusion"
                                       : "all";
    text += " rules in '";
    text += m_policy != nullptr ? m_policy->GetName() : std::string("<unknown>");
    text += "' policy";
    if (noOverride)
        text += " [no override]";
    return text;
}

std::unique_ptr<CrvClientBackupPolicyRule> CrvCreateBackupPolicyRule(std::string_view typeName) {
    if (typeName == CrvClientBackupPolicyRuleRegEx::kTypeName) {
        return std::make_unique<CrvClientBackupPolicyRuleRegEx>();
    }
    if (typeName == CrvClientBackupPolicyRuleApplyPolicy::kTypeName) {
        return std::make_unique<CrvClientBackupPolicyRuleApplyPolicy>();
    }
    return nullptr;
}

// ===== policies =================================================================================

CrvClientBackupPolicy::CrvClientBackupPolicy(uint32_t id, std::string name)
    : m_id(id), m_name(std::move(name)) {}

CrvClientBackupPolicy::~CrvClientBackupPolicy() = default;

CrvClientBackupPolicyRule* CrvClientBackupPolicy::GetRule(uint32_t index) const {
    return index < m_rules.size() ? m_rules[index].get() : nullptr;
}

CrvRetCode CrvClientBackupPolicy::InsertRule(uint32_t index,
                                             std::unique_ptr<CrvClientBackupPolicyRule> rule) {
    if (rule == nullptr)
        return CrvRetCode(CRV_HERE, 0x30000, 0, "Cannot add a NULL backup rule");
    if (index > m_rules.size()) {
        return CrvRetCode(CRV_HERE, 0x30000, 0,
                          "Cannot insert a backup rule at position " + std::to_string(index) +
                              " of " + std::to_string(m_rules.size()));
    }
    m_rules.insert(m_rules.begin() + index, std::move(rule));
    return CrvRetCode();
}

CrvRetCode CrvClientBackupPolicy::AddRule(std::unique_ptr<CrvClientBackupPolicyRule> rule) {
    return InsertRule(GetRuleCount(), std::move(rule));
}

uint32_t CrvClientBackupPolicy::FindRule(const CrvClientBackupPolicyRule* rule) const {
    for (size_t i = 0; i < m_rules.size(); ++i) {
        if (m_rules[i].get() == rule)
            return static_cast<uint32_t>(i);
    }
    return kCrvRuleNotFound;
}

CrvRetCode CrvClientBackupPolicy::MoveRule(uint32_t from, uint32_t to) {
    if (from >= m_rules.size() || to >= m_rules.size()) {
        return CrvRetCode(CRV_HERE, 0x30000, 0,
                          "Cannot move backup rule " + std::to_string(from) + " to " +
                              std::to_string(to) + " of " + std::to_string(m_rules.size()));
    }
    std::unique_ptr<CrvClientBackupPolicyRule> rule = std::move(m_rules[from]);
    m_rules.erase(m_rules.begin() + from);
    m_rules.insert(m_rules.begin() + to, std::move(rule));
    return CrvRetCode();
}

CrvRetCode CrvClientBackupPolicy::DeleteRule(uint32_t index) {
    if (index >= m_rules.size()) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kObjectMissing, 0,
                          "Backup rule " + std::to_string(index) + " does not exist");
    }
    m_rules.erase(m_rules.begin() + index);
    return CrvRetCode();
}

std::string CrvClientBackupPolicy::Describe() const {
    std::vector<std::string> rules;
    for (const auto& rule : m_rules) {
        if (rule != nullptr)
            rules.push_back(rule->Describe());
    }
    std::string text = Join(rules, "; ");
    // The settings part is written without a closing bracket, as the client always showed it.
    if (!m_override.IsEmpty())
        text += " [overridden settings:" + m_override.Describe();
    return text;
}

bool CrvClientBackupPolicy::HasDestroyingRule() const {
    return std::any_of(m_rules.begin(), m_rules.end(), [](const auto& rule) {
        return rule != nullptr && rule->DestroysExcluded();
    });
}

CrvRetCode CrvClientBackupPolicy::ResolvePolicyReferences() {
    CrvRetCode first;
    for (const auto& rule : m_rules) {
        auto* apply = dynamic_cast<CrvClientBackupPolicyRuleApplyPolicy*>(rule.get());
        if (apply == nullptr)
            continue;
        const CrvRetCode rc = apply->InitState(m_owner);
        if (rc.IsFailure() && !first.IsFailure())
            first = rc;
    }
    return first;
}

CrvRetCode CrvClientBackupPolicy::Evaluate(const CrvClientBackupItem& item,
                                           std::string_view altPath, std::string_view fullPath,
                                           CrvClientBackupMatch& result, bool skipCatchAll,
                                           CrvClientBackupEvaluation& evaluation) const {
    result.matched = false;
    result.include = false;
    result.noOverride = false;
    result.rule = nullptr;
    result.rulePath.clear();
    if (evaluation.wantDescription)
        result.description.clear();
    for (size_t i = 0; i < evaluation.activeCount; ++i) {
        if (evaluation.active[i] == this)
            return CrvRetCode();
    }
    if (evaluation.activeCount >= kCrvMaxPolicyNesting) {
        return CrvRetCode(CRV_HERE, 0x30000, 0,
                          "Backup policy '" + m_name + "' is applied through more than " +
                              std::to_string(kCrvMaxPolicyNesting) + " nested policies");
    }
    const bool topLevel = evaluation.activeCount == 0;
    if (topLevel) {
        evaluation.checkedCount = 0;
        for (const std::string_view subject : {item.name, altPath, fullPath}) {
            if (crv_backup::IsAscii(subject))
                evaluation.checkedSubjects[evaluation.checkedCount++] = subject;
        }
    }
    evaluation.active[evaluation.activeCount++] = this;

    CrvRetCode rc;
    CrvClientBackupMatch ruleMatch;
    for (size_t i = 0; i < m_rules.size(); ++i) {
        const CrvClientBackupPolicyRule* rule = m_rules[i].get();
        if (rule == nullptr)
            continue;
        // Every rule is considered when there is no filter.
        if (evaluation.filter != nullptr && !rule->IsConsidered(evaluation.filter))
            continue;
        if (!rule->MatchItem(item, altPath, fullPath, ruleMatch, skipCatchAll, evaluation, rc))
            break;
        if (!ruleMatch.matched)
            continue;
        result.matched = true;
        result.include = ruleMatch.include;
        result.rule = ruleMatch.rule;
        if (evaluation.wantDescription)
            result.description = ruleMatch.description;
        result.rulePath.clear();
        result.rulePath.push_back(static_cast<uint32_t>(i + 1));
        result.rulePath.insert(result.rulePath.end(), ruleMatch.rulePath.begin(),
                               ruleMatch.rulePath.end());
        if (ruleMatch.noOverride) {
            result.noOverride = true;
            break;
        }
    }
    --evaluation.activeCount;
    if (topLevel)
        evaluation.checkedCount = 0;
    return rc;
}

CrvRetCode CrvClientBackupPolicy::Evaluate(const CrvClientBackupItem& item,
                                           std::string_view altPath, std::string_view fullPath,
                                           CrvClientBackupMatch& result,
                                           bool wantDescription) const {
    CrvClientBackupEvaluation evaluation;
    evaluation.wantDescription = wantDescription;
    return Evaluate(item, altPath, fullPath, result, /*skipCatchAll=*/false, evaluation);
}

// ---- policy set --------------------------------------------------------------------------------

CrvClientBackupPolicies::~CrvClientBackupPolicies() = default;

CrvClientBackupPolicy* CrvClientBackupPolicies::GetPolicy(uint32_t id) const {
    const auto it = m_policies.find(id);
    return it != m_policies.end() ? it->second.get() : nullptr;
}

CrvRetCode CrvClientBackupPolicies::AddPolicy(std::unique_ptr<CrvClientBackupPolicy> policy) {
    if (policy == nullptr)
        return CrvRetCode(CRV_HERE, 0x30000, 0, "Cannot add a NULL backup policy");
    const uint32_t id = policy->GetId();
    if (m_policies.count(id) != 0) {
        return CrvRetCode(CRV_HERE, 0x30000, 0,
                          "A backup policy with id " + std::to_string(id) + " already exists");
    }
    policy->SetOwner(this);
    m_policies.emplace(id, std::move(policy));
    return CrvRetCode();
}

CrvRetCode CrvClientBackupPolicies::DeletePolicy(uint32_t id) {
    if (m_policies.erase(id) == 0) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kObjectMissing, 0,
                          "Backup policy " + std::to_string(id) + " does not exist");
    }
    return CrvRetCode();
}

uint32_t CrvClientBackupPolicies::GetUnusedId() const {
    uint32_t id = 0;
    for (const auto& entry : m_policies) {
        if (entry.first != id)
            break;
        ++id;
    }
    return id;
}

CrvRetCode CrvClientBackupPolicies::InitState() {
    return crv_backup::StoredSet<crv_backup::PolicySetForm>::InitState(
        crv_backup::PolicySetForm{this}, m_policies);
}

CrvRetCode CrvClientBackupPolicies::Assign(const CrvClientBackupPolicies& other) {
    return AssignThroughStoredForm(*this, other);
}

CrvRetCode
CrvClientBackupPolicies::CreateDefaultPolicy(const CrvDefaultPolicyEnvironment& environment) {
    if (GetPolicy(0) != nullptr) {
        return CrvRetCode(CRV_HERE, 0x30000, 0, "A backup policy with id 0 already exists");
    }
    auto policy = std::make_unique<CrvClientBackupPolicy>(0, "Default Policy");
    policy->SetOwner(this);
    const CrvRetCode rc = CrvBuildDefaultPolicyRules(environment, *policy);
    if (rc.IsFailure())
        return rc;
    return AddPolicy(std::move(policy));
}

// ===== objects ==================================================================================

CrvClientBackupObject::~CrvClientBackupObject() = default;

bool CrvClientBackupObject::GetPropertyFlag(uint32_t flag) const {
    const auto it = m_properties.find(std::to_string(flag));
    return it != m_properties.end() && it->second == "1";
}

void CrvClientBackupObject::SetPropertyFlag(uint32_t flag, bool set) {
    if (set)
        m_properties[std::to_string(flag)] = "1";
    else
        m_properties.erase(std::to_string(flag));
}

CrvRetCode CrvClientBackupObject::InitState(const CrvClientBackupPolicies*) {
    return CrvRetCode();
}

const std::string& CrvClientBackupObjectFileSystem::GetDisplayName() const {
    return m_displayName.empty() ? GetPath() : m_displayName;
}

void CrvClientBackupObjectDirectory::SetPath(const std::string& path) {
    m_path = path;
    if (m_path.size() > 1 && m_path.back() == '\\')
        m_path.pop_back();
}

void CrvClientBackupObjectDirectory::SetPolicy(const CrvClientBackupPolicy* policy) {
    m_policy = policy;
    m_policyId = policy != nullptr ? policy->GetId() : kCrvNoPolicy;
}

void CrvClientBackupObjectDirectory::SetPolicyId(uint32_t id) {
    m_policyId = id;
    if (m_policy != nullptr && m_policy->GetId() != id)
        m_policy = nullptr;
}

CrvRetCode CrvClientBackupObjectDirectory::InitState(const CrvClientBackupPolicies* policies) {
    m_policy = policies != nullptr ? policies->GetPolicy(m_policyId) : nullptr;
    if (m_policy == nullptr && m_policyId != kCrvNoPolicy) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kObjectMissing, 0,
                          "Backup policy " + std::to_string(m_policyId) + " of folder '" + m_path +
                              "' does not exist");
    }
    return CrvRetCode();
}

void CrvClientBackupObjectFilesInDir::SetPath(const std::string& path) {
    m_folderPath = path;
    if (!m_folderPath.empty() && m_folderPath.back() == '\\')
        m_folderPath.pop_back();
}

std::unique_ptr<CrvClientBackupObject> CrvCreateBackupObject(std::string_view typeName,
                                                             CrvClientSettings* settings) {
    if (typeName == CrvClientBackupObjectFilesInDir::kTypeName) {
        return std::make_unique<CrvClientBackupObjectFilesInDir>(settings);
    }
    if (typeName == CrvClientBackupObjectDirectory::kTypeName) {
        return std::make_unique<CrvClientBackupObjectDirectory>(settings);
    }
    return nullptr;
}

// ---- object set --------------------------------------------------------------------------------

CrvClientBackupObjects::~CrvClientBackupObjects() = default;

CrvRetCode CrvClientBackupObjects::AddObject(std::unique_ptr<CrvClientBackupObject> object) {
    if (object == nullptr)
        return CrvRetCode(CRV_HERE, 0x30000, 0, "Cannot add a NULL backup object");
    const std::string name = object->GetCacheName();
    if (m_objects.count(name) != 0) {
        return CrvRetCode(CRV_HERE, 0x30000, 0,
                          "A backup object named '" + name + "' already exists");
    }
    object->SetSettings(m_settings);
    m_objects.emplace(name, std::move(object));
    return CrvRetCode();
}

CrvRetCode CrvClientBackupObjects::DeleteObject(const std::string& name) {
    if (m_objects.erase(name) == 0) {
        return CrvRetCode(CRV_HERE, CrvRetCode::kObjectMissing, 0,
                          "Backup object '" + name + "' does not exist");
    }
    return CrvRetCode();
}

CrvClientBackupObject* CrvClientBackupObjects::GetObject(const std::string& name) const {
    const auto it = m_objects.find(name);
    return it != m_objects.end() ? it->second.get() : nullptr;
}

CrvClientBackupObject* CrvClientBackupObjects::GetObjectById(uint32_t id) const {
    for (const auto& [name, object] : m_objects) {
        if (object->GetId() == id)
            return object.get();
    }
    return nullptr;
}

CrvRetCode CrvClientBackupObjects::InitState() {
    return crv_backup::StoredSet<crv_backup::ObjectSetForm>::InitState(
        crv_backup::ObjectSetForm{m_settings, m_policies}, m_objects);
}

CrvRetCode CrvClientBackupObjects::Assign(const CrvClientBackupObjects& other) {
    return AssignThroughStoredForm(*this, other);
}
