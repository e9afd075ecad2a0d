// Part of the backup-objects unit: its return codes show that unit's name.
#define CRV_UNIT_FILE "src/CorvaneStore/Client/Crv-Client-BackupObjects.cpp"

// The regular-expression engine behind the RegEx rules: compiling a rule's expression and
// matching one item against it.

#include "CorvaneStore/Client/Crv-Client-BackupObjects-Match.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <cstring>
#include <new>

#include "CorvaneStore/Client/Crv-Client-BackupObjects-Record.h"

namespace {

constexpr uint32_t kPcreOptions = PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_UTF;
constexpr uint32_t kMatchLimit = 5000;
// 30 output vector slots as the client always used: 10 pairs.
constexpr uint32_t kOutputPairs = 10;

bool JitAvailable() {
    static const bool available = [] {
        uint32_t jit = 0;
        return pcre2_config(PCRE2_CONFIG_JIT, &jit) >= 0 && jit != 0;
    }();
    return available;
}

std::atomic<bool> g_jitMatching{true};

// Match data and context are per thread so that matching needs no allocation.
struct MatchResources {
    MatchResources() {
        data = pcre2_match_data_create(kOutputPairs, nullptr);
        context = pcre2_match_context_create(nullptr);
        if (context != nullptr) {
            pcre2_set_match_limit(context, kMatchLimit);
            if (JitAvailable()) {
                // Larger than the default, so that deep backtracking ends at the match limit
                // rather than at the JIT stack's own limit.
                jitStack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
                if (jitStack != nullptr)
                    pcre2_jit_stack_assign(context, nullptr, jitStack);
            }
        }
    }
    ~MatchResources() {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(jitStack);
    }
    MatchResources(const MatchResources&) = delete;
    MatchResources& operator=(const MatchResources&) = delete;

    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jitStack = nullptr;
};

MatchResources& ThreadMatchResources() {
    thread_local MatchResources resources;
    return resources;
}

} // namespace

bool crv_backup::SetJitMatchingForTesting(bool enabled) {
    return g_jitMatching.exchange(enabled);
}

bool crv_backup::IsAscii(std::string_view text) {
    const char* p = text.data();
    size_t n = text.size();
    uint64_t bits = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof(word));
        bits |= word;
    }
    for (; n > 0; ++p, --n)
        bits |= static_cast<unsigned char>(*p);
    return (bits & 0x8080808080808080ULL) == 0;
}

struct CrvClientBackupPolicyRuleRegEx::Compiled {
    pcre2_code* code = nullptr;
};

CrvClientBackupPolicyRuleRegEx::CrvClientBackupPolicyRuleRegEx() = default;

CrvClientBackupPolicyRuleRegEx::~CrvClientBackupPolicyRuleRegEx() {
    FreeCompiled();
}

void CrvClientBackupPolicyRuleRegEx::FreeCompiled() {
    if (m_compiled == nullptr)
        return;
    pcre2_code_free(m_compiled->code);
    delete m_compiled;
    m_compiled = nullptr;
}

CrvRetCode CrvClientBackupPolicyRuleRegEx::SetCompiledPattern(bool matchAltPath, bool matchName,
                                                              const std::string& regex,
                                                              const std::string& pattern) {
    FreeCompiled();
    // Copies first: the arguments may be this rule's own fields.
    std::string newRegex = regex;
    std::string newPattern = pattern;
    m_matchAltPath = matchAltPath;
    m_matchName = matchName;
    m_regex = std::move(newRegex);
    m_pattern = std::move(newPattern);
    if (m_regex.empty())
        return CrvRetCode();

    int errorCode = -1;
    PCRE2_SIZE errorOffset = 0;
    std::string errorText;
    try {
        pcre2_code* code =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(m_regex.data()), m_regex.size(),
                          kPcreOptions, &errorCode, &errorOffset, nullptr);
        if (code != nullptr) {
            // Without JIT (or when it refuses the expression) the interpreter runs it. The two
            // count the match limit differently, so only expressions that stay well below it
            // (as the wildcard translation keeps the built-in rules) answer alike in both.
            if (JitAvailable())
                pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
            m_compiled = new (std::nothrow) Compiled{code};
            if (m_compiled == nullptr) {
                pcre2_code_free(code);
                return CRV_OUT_OF_MEMORY();
            }
            return CrvRetCode();
        }
        PCRE2_UCHAR buffer[256];
        if (pcre2_get_error_message(errorCode, buffer, sizeof(buffer)) < 0)
            buffer[0] = 0;
        errorText = reinterpret_cast<const char*>(buffer);
    } catch (...) {
        errorCode = -1;
        errorOffset = 0;
        errorText = "Fatal exception compiling regular expression.";
    }
    const std::string message = "Error compiling regular expression '" + m_regex + "' (source: '" +
                                m_pattern + "') at position " + std::to_string(errorOffset) + ": " +
                                errorText + " [" + std::to_string(errorCode) + "]";
    return CrvRetCode(CRV_HERE, 0x30000, static_cast<uint32_t>(errorCode), message);
}

bool CrvClientBackupPolicyRuleRegEx::MatchItem(const CrvClientBackupItem& item,
                                               std::string_view altPath, std::string_view fullPath,
                                               CrvClientBackupMatch& result, bool skipCatchAll,
                                               CrvClientBackupEvaluation& evaluation,
                                               CrvRetCode& failure) const {
    result.matched = false;
    result.include = true;
    result.noOverride = noOverride;
    result.rule = nullptr;
    result.rulePath.clear();

    if ((appliesTo == kFilesOnly && item.isFolder) || (appliesTo == kFoldersOnly && !item.isFolder))
        return true;
    if (item.isFolder && !AppliesToFolders())
        return true;
    // An expression that did not compile must not turn the rule into a catch-all.
    if (!m_regex.empty() && m_compiled == nullptr)
        return true;

    const bool hasAge = m_olderThanSeconds > 0 || m_newerThanSeconds > 0;
    const bool hasDate = !olderThanDate.IsEmpty() || !newerThanDate.IsEmpty();
    const bool hasSize = largerThan > 0 || smallerThan > 0;
    if (skipCatchAll && m_compiled == nullptr && !hasAge && !hasDate && !hasSize)
        return true;

    if (hasAge) {
        if (m_olderThanSeconds > 0 && CrvCompareDateTime(item.modified, m_olderThanCutoff) > 0)
            return true;
        if (m_newerThanSeconds > 0 && CrvCompareDateTime(item.modified, m_newerThanCutoff) < 0)
            return true;
    }
    if (hasDate) {
        if (!olderThanDate.IsEmpty() && CrvCompareDateTime(item.modified, olderThanDate) > 0)
            return true;
        if (!newerThanDate.IsEmpty() && CrvCompareDateTime(item.modified, newerThanDate) < 0)
            return true;
    }
    if (!item.isFolder) {
        if (largerThan >= 1 && item.size < largerThan)
            return true;
        if (smallerThan >= 1 && item.size > smallerThan)
            return true;
    }

    if (m_compiled != nullptr) {
        const std::string_view subject = m_matchName      ? item.name
                                         : m_matchAltPath ? altPath
                                                          : fullPath;
        MatchResources& resources = ThreadMatchResources();
        if (resources.data == nullptr || resources.context == nullptr) {
            failure = CRV_OUT_OF_MEMORY();
            return false;
        }
        static const char kEmpty[] = "";
        const char* text = subject.empty() ? kEmpty : subject.data();
        const uint32_t options =
            PCRE2_NOTEMPTY | (evaluation.IsChecked(subject) ? PCRE2_NO_UTF_CHECK : 0u) |
            (g_jitMatching.load(std::memory_order_relaxed) ? 0u : PCRE2_NO_JIT);
        const int rc = pcre2_match(m_compiled->code, reinterpret_cast<PCRE2_SPTR>(text),
                                   subject.size(), 0, options, resources.data, resources.context);
        if (rc == PCRE2_ERROR_NOMATCH)
            return true;
        // 0 means a match whose groups did not all fit the output vector.
        if (rc < 0) {
            failure = CrvRetCode(CRV_HERE, 0x30000, static_cast<uint32_t>(rc),
                                 "Error matching regex '" + m_regex + "' to data '" +
                                     std::string(subject) + "'");
            return false;
        }
    }

    result.matched = true;
    result.include = include;
    result.rule = this;
    if (evaluation.wantDescription)
        result.description = description.empty() ? Describe() : description;
    return true;
}
