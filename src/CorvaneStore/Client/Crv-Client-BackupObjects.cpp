#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <utility>

#include "CorvaneStore/Common/Crv-Wildcard-Parser.h"
#include "machine/winerror.h"

namespace {

constexpr uint32_t kPcreOptions = PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_UTF;
constexpr uint32_t kMatchLimit = 5000;
// 30 output vector slots as the client always used: 10 pairs.
constexpr uint32_t kOutputPairs = 10;
constexpr uint32_t kNotEnoughMemory = 8;

// Patterns of the built-in rules; old stored forms are brought up to these on load.
constexpr const char* kRecycleBinPattern = "regex:^.:/(?:NT)?(?:Recycler|Recycled|\\$Recycle.bin)";
constexpr const char* kVirtualMemoryPattern = "regex:^.:/hiberfil.sys|^.:/Pagefile.sys";
constexpr const char* kVolumeInformationPattern = "regex:^.:/System Volume Information";

std::string OutOfMemoryText() {
    return machine::WindowsErrorText(kNotEnoughMemory);
}

#define CRV_BAD_FORMAT(what) CrvRetCode(CRV_HERE, CrvRetCode::kBadFormat, 0, what)
#define CRV_OUT_OF_MEMORY() CrvRetCode(CRV_HERE, 0x30000, kNotEnoughMemory, OutOfMemoryText())

// ---- stored form ------------------------------------------------------------------------------

// Reads a block (32-bit length, then the bytes) as a stream over the same bytes, without copying.
// Fails for a length above `maxLength` (when positive) or beyond the data.
bool ReadBlock(WbxByteStream& stream, int32_t maxLength, WbxByteStream& block) {
    const int32_t start = stream.GetPosition();
    uint32_t length = 0;
    if (!ReadUInt32(stream, length))
        return false;
    const int64_t available = static_cast<int64_t>(stream.GetSize()) - stream.GetPosition();
    if ((maxLength > 0 && length > static_cast<uint32_t>(maxLength)) ||
        static_cast<int64_t>(length) > available) {
        stream.Seek(start, false);
        return false;
    }
    // Only read through the view; the cast lets the stream borrow the bytes.
    uint8_t* data = const_cast<uint8_t*>(stream.GetData()) + stream.GetPosition();
    block.Attach(data, /*owns=*/false, static_cast<int32_t>(length));
    stream.Seek(stream.GetPosition() + static_cast<int32_t>(length), false);
    return true;
}

// Accumulates writes; remembers lack of memory and values the reader could not take back.
class RecordWriter {
public:
    explicit RecordWriter(WbxByteStream& stream) : m_stream(stream) {}

    void Flag(bool v) { Check(WriteBool(m_stream, v)); }
    void U16(uint16_t v) { Check(WriteUInt16(m_stream, v)); }
    void U32(uint32_t v) { Check(WriteUInt32(m_stream, v)); }
    void U64(uint64_t v) { Check(WriteUInt64(m_stream, v)); }
    void Version(uint16_t major, uint16_t minor) {
        U16(major);
        U16(minor);
    }
    void Text(const std::string& text, const char* what) {
        if (!Fits(text, what))
            return;
        Check(WriteString(m_stream, text));
    }
    void Map(const CrvStringMap& map, const char* what) {
        for (const auto& [key, value] : map) {
            if (!Fits(key, what) || !Fits(value, what))
                return;
        }
        Check(WriteStringMap(m_stream, map));
    }
    void DateTime(const CrvDateTime& v) { Check(WriteDateTime(m_stream, v)); }
    void Block(const WbxByteStream& content, int32_t maxLength, const std::string& what) {
        if (maxLength > 0 && content.GetSize() > maxLength) {
            Refuse(what + " is too large to store (" + std::to_string(content.GetSize()) +
                   " bytes, at most " + std::to_string(maxLength) + ")");
            return;
        }
        Check(WriteStream(m_stream, &content));
    }
    void Failure(const CrvRetCode& rc) {
        if (Ok() && rc.IsFailure())
            m_inner = rc;
    }

    CrvRetCode Result() const {
        if (m_inner.IsFailure())
            return m_inner;
        if (m_outOfMemory)
            return CRV_OUT_OF_MEMORY();
        if (!m_failure.empty())
            return CrvRetCode(CRV_HERE, 0x30000, 0, m_failure);
        return CrvRetCode();
    }
    bool Ok() const { return !m_outOfMemory && m_failure.empty() && !m_inner.IsFailure(); }

private:
    void Check(bool written) {
        if (!written && Ok())
            m_outOfMemory = true;
    }
    bool Fits(const std::string& text, const char* what) {
        if (text.size() <= static_cast<size_t>(kWbxMaxStringLength))
            return true;
        Refuse(std::string(what) + " is too long to store (" + std::to_string(text.size()) +
               " bytes, at most " + std::to_string(kWbxMaxStringLength) + ")");
        return false;
    }
    void Refuse(std::string message) {
        if (Ok())
            m_failure = std::move(message);
    }

    WbxByteStream& m_stream;
    bool m_outOfMemory = false;
    std::string m_failure;
    CrvRetCode m_inner;
};

// Reads the version pair of a record; newer majors are refused.
bool ReadVersion(WbxByteStream& stream, uint16_t& major, uint16_t& minor) {
    return ReadUInt16(stream, major) && ReadUInt16(stream, minor) && major <= 1;
}

bool ReadInt64(WbxByteStream& stream, int64_t& value) {
    uint64_t raw = 0;
    if (!ReadUInt64(stream, raw))
        return false;
    value = static_cast<int64_t>(raw);
    return true;
}

bool IsCredentialKey(const std::string& key) {
    return key == CrvClientBackupSettingsOverride::kNetDriveServer ||
           key == CrvClientBackupSettingsOverride::kNetDriveUserName ||
           key == CrvClientBackupSettingsOverride::kNetDrivePassword;
}

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += parts[i];
    }
    return out;
}

// ---- regular expressions ----------------------------------------------------------------------

bool JitAvailable() {
    static const bool available = [] {
        uint32_t jit = 0;
        return pcre2_config(PCRE2_CONFIG_JIT, &jit) >= 0 && jit != 0;
    }();
    return available;
}

// Match data and context are per thread so that matching needs no allocation.
struct MatchResources {
    MatchResources() {
        data = pcre2_match_data_create(kOutputPairs, nullptr);
        context = pcre2_match_context_create(nullptr);
        if (context != nullptr) {
            pcre2_set_match_limit(context, kMatchLimit);
            if (JitAvailable()) {
                // Larger than the default so that JIT gives the interpreter's results on
                // deeply backtracking expressions.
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

// Plain ASCII is valid UTF-8; anything else is left to the expression engine's own check.
bool IsAscii(std::string_view text) {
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

CrvRetCode CrvClientBackupSettingsOverride::Load(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    CrvStringMap values;
    if (!ReadBlock(stream, 0, block) || !ReadVersion(block, major, minor) ||
        !ReadStringMap(block, values)) {
        return CRV_BAD_FORMAT("Failed to read settings override");
    }
    m_values = std::move(values);
    return CrvRetCode();
}

CrvRetCode CrvClientBackupSettingsOverride::Save(WbxByteStream& stream,
                                                 bool withCredentials) const {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 0);
    if (withCredentials) {
        w.Map(m_values, "A setting override");
    } else {
        CrvStringMap values;
        for (const auto& [key, value] : m_values) {
            if (!IsCredentialKey(key))
                values.emplace(key, value);
        }
        w.Map(values, "A setting override");
    }
    RecordWriter out(stream);
    if (w.Ok())
        out.Block(content, 0, "Settings override");
    out.Failure(w.Result());
    return out.Result();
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

CrvRetCode CrvClientBackupPolicyRule::Load(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    if (!ReadBlock(stream, 0, block) || !ReadVersion(block, major, minor)) {
        return CRV_BAD_FORMAT("Failed to read backup rule");
    }
    bool flag = false;
    if (minor >= 1 && !ReadBool(block, flag))
        return CRV_BAD_FORMAT("Failed to read backup rule");
    noOverride = flag;
    return LoadOwn(stream);
}

CrvRetCode CrvClientBackupPolicyRule::Save(WbxByteStream& stream, bool withCredentials) const {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 1);
    w.Flag(noOverride);
    RecordWriter out(stream);
    if (w.Ok())
        out.Block(content, 0, "Backup rule");
    out.Failure(w.Result());
    if (!out.Ok())
        return out.Result();
    return SaveOwn(stream, withCredentials);
}

// ---- RegEx rule --------------------------------------------------------------------------------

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
            // Without JIT (or when it refuses the expression) the interpreter gives the same
            // results, only slower.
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

CrvRetCode CrvClientBackupPolicyRuleRegEx::InitState(const CrvClientBackupPolicies*) {
    const CrvRetCode ages = SetAgeRange(m_olderThanSeconds, m_newerThanSeconds);
    const CrvRetCode compiled = SetCompiledPattern(m_matchAltPath, m_matchName, m_regex, m_pattern);
    return ages.IsFailure() ? ages : compiled;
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
            PCRE2_NOTEMPTY | (evaluation.IsChecked(subject) ? PCRE2_NO_UTF_CHECK : 0u);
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

CrvRetCode CrvClientBackupPolicyRuleRegEx::LoadOwn(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    if (!ReadBlock(stream, kCrvRegExRuleMaxBytes, block) || !ReadVersion(block, major, minor)) {
        return CRV_BAD_FORMAT("Failed to read backup rule");
    }

    // Fields an old record lacks keep these values.
    m_olderThanSeconds = 0;
    m_newerThanSeconds = 0;
    m_olderThanCutoff = CrvDateTime();
    m_newerThanCutoff = CrvDateTime();
    SetCompiledPattern(m_matchAltPath, m_matchName, std::string(), std::string());
    m_override.Clear();
    destroyExcluded = false;
    olderThanDate = CrvDateTime();
    newerThanDate = CrvDateTime();

    bool ok = ReadBool(block, include) && ReadBool(block, m_matchAltPath) &&
              ReadBool(block, m_matchName) && ReadString(block, m_regex) &&
              ReadString(block, m_pattern) && ReadString(block, description) &&
              ReadUInt32(block, appliesTo) && ReadUInt32(block, m_olderThanSeconds) &&
              ReadUInt32(block, m_newerThanSeconds) && ReadInt64(block, largerThan) &&
              ReadInt64(block, smallerThan);
    if (ok && minor >= 1) {
        WbxByteStream overrideBlock;
        ok = ReadBlock(block, kCrvRuleOverrideMaxBytes, overrideBlock) &&
             !m_override.Load(overrideBlock).IsFailure() && ReadBool(block, destroyExcluded);
    }
    if (ok && minor >= 3) {
        ok = ReadDateTime(block, olderThanDate) && ReadDateTime(block, newerThanDate);
    }
    if (!ok)
        return CRV_BAD_FORMAT("Failed to read backup rule");
    return UpgradeBuiltInRule();
}

CrvRetCode CrvClientBackupPolicyRuleRegEx::UpgradeBuiltInRule() {
    const auto isRegex = [this] { return m_pattern.find("regex:") != std::string::npos; };
    const auto contains = [this](const char* text) {
        return m_pattern.find(text) != std::string::npos;
    };
    if (description == "Recycle Bin" && isRegex()) {
        const CrvRetCode rc = SetPattern(/*matchAltPath=*/false, kRecycleBinPattern);
        if (rc.IsFailure())
            return rc;
    }
    if ((description == "Virtual Memory System Files" || contains("\\\\hiberfil.sys|") ||
         contains("/hiberfil.sys|")) &&
        isRegex()) {
        const CrvRetCode rc = SetPattern(/*matchAltPath=*/false, kVirtualMemoryPattern);
        if (rc.IsFailure())
            return rc;
        description = "Virtual Memory System Files";
    }
    if ((description == "Internal System Volume Information" ||
         contains("\\\\System Volume Information")) &&
        isRegex()) {
        const CrvRetCode rc = SetPattern(/*matchAltPath=*/false, kVolumeInformationPattern);
        if (rc.IsFailure())
            return rc;
        description = "Internal System Volume Information";
    }
    return CrvRetCode();
}

CrvRetCode CrvClientBackupPolicyRuleRegEx::SaveOwn(WbxByteStream& stream,
                                                   bool withCredentials) const {
    WbxByteStream overrideRecord;
    RecordWriter o(overrideRecord);
    o.Failure(m_override.Save(overrideRecord, withCredentials));

    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 3);
    w.Flag(include);
    w.Flag(m_matchAltPath);
    w.Flag(m_matchName);
    w.Text(m_regex, "The rule's regular expression");
    w.Text(m_pattern, "The rule's pattern");
    w.Text(description, "The rule's description");
    w.U32(appliesTo);
    w.U32(m_olderThanSeconds);
    w.U32(m_newerThanSeconds);
    w.U64(static_cast<uint64_t>(largerThan));
    w.U64(static_cast<uint64_t>(smallerThan));
    w.Failure(o.Result());
    if (w.Ok())
        w.Block(overrideRecord, kCrvRuleOverrideMaxBytes, "The rule's settings override");
    w.Flag(destroyExcluded);
    w.DateTime(olderThanDate);
    w.DateTime(newerThanDate);

    RecordWriter out(stream);
    out.Failure(w.Result());
    if (out.Ok())
        out.Block(content, kCrvRegExRuleMaxBytes, "Backup rule");
    return out.Result();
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

CrvRetCode CrvClientBackupPolicyRuleApplyPolicy::LoadOwn(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    if (!ReadBlock(stream, 0, block) || !ReadVersion(block, major, minor) ||
        !ReadUInt32(block, policyId) || !ReadBool(block, invert) || !ReadUInt32(block, which)) {
        return CRV_BAD_FORMAT("Failed to read backup rule");
    }
    m_policy = nullptr;
    return CrvRetCode();
}

CrvRetCode CrvClientBackupPolicyRuleApplyPolicy::SaveOwn(WbxByteStream& stream, bool) const {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 0);
    w.U32(policyId);
    w.Flag(invert);
    w.U32(which);
    RecordWriter out(stream);
    out.Failure(w.Result());
    if (out.Ok())
        out.Block(content, 0, "Backup rule");
    return out.Result();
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
            if (IsAscii(subject))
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

CrvRetCode CrvClientBackupPolicy::Load(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    uint32_t id = 0;
    std::string name;
    uint32_t ruleCount = 0;
    if (!ReadBlock(stream, kCrvPolicyMaxBytes, block) || !ReadVersion(block, major, minor) ||
        !ReadUInt32(block, id) || !ReadString(block, name) || !ReadUInt32(block, ruleCount)) {
        return CRV_BAD_FORMAT("Failed to read backup policy");
    }
    CrvClientBackupSettingsOverride settings;
    CrvRetCode rc = settings.Load(block);
    if (rc.IsFailure())
        return rc;

    // Each rule takes bytes, so a false count ends at the end of the block.
    std::vector<std::unique_ptr<CrvClientBackupPolicyRule>> rules;
    for (uint32_t i = 0; i < ruleCount; ++i) {
        std::string typeName;
        if (!ReadString(block, typeName))
            return CRV_BAD_FORMAT("Failed to read backup policy");
        std::unique_ptr<CrvClientBackupPolicyRule> rule = CrvCreateBackupPolicyRule(typeName);
        if (rule == nullptr) {
            return CrvRetCode(CRV_HERE, 0x30000, kNotEnoughMemory,
                              "Unknown backup rule type '" + typeName + "'");
        }
        rc = rule->Load(block);
        if (rc.IsFailure())
            return rc;
        rules.push_back(std::move(rule));
    }
    m_id = id;
    m_name = std::move(name);
    m_override = std::move(settings);
    m_rules = std::move(rules);
    return CrvRetCode();
}

CrvRetCode CrvClientBackupPolicy::Save(WbxByteStream& stream, bool withCredentials) const {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 0);
    w.U32(m_id);
    w.Text(m_name, "The policy name");
    w.U32(GetRuleCount());
    if (w.Ok())
        w.Failure(m_override.Save(content, withCredentials));
    for (const auto& rule : m_rules) {
        if (!w.Ok())
            break;
        w.Text(rule->GetTypeName(), "A rule type");
        if (w.Ok())
            w.Failure(rule->Save(content, withCredentials));
    }
    RecordWriter out(stream);
    out.Failure(w.Result());
    if (out.Ok())
        out.Block(content, kCrvPolicyMaxBytes, "Backup policy '" + m_name + "'");
    return out.Result();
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
    CrvRetCode first;
    for (const auto& [id, policy] : m_policies) {
        for (uint32_t i = 0; i < policy->GetRuleCount(); ++i) {
            CrvClientBackupPolicyRule* rule = policy->GetRule(i);
            if (rule == nullptr)
                continue;
            const CrvRetCode rc = rule->InitState(this);
            if (rc.IsFailure() && !first.IsFailure())
                first = rc;
        }
    }
    return first;
}

CrvRetCode CrvClientBackupPolicies::Load(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    uint32_t count = 0;
    if (!ReadBlock(stream, kCrvPoliciesMaxBytes, block) || !ReadVersion(block, major, minor) ||
        !ReadUInt32(block, count)) {
        return CRV_BAD_FORMAT("Failed to read backup policies");
    }
    std::map<uint32_t, std::unique_ptr<CrvClientBackupPolicy>> policies;
    for (uint32_t i = 0; i < count; ++i) {
        auto policy = std::make_unique<CrvClientBackupPolicy>(0, std::string());
        const CrvRetCode rc = policy->Load(block);
        if (rc.IsFailure())
            return rc;
        policy->SetOwner(this);
        // A repeated id keeps the last policy, as the set can hold only one.
        policies[policy->GetId()] = std::move(policy);
    }
    m_policies = std::move(policies);
    return CrvRetCode();
}

CrvRetCode CrvClientBackupPolicies::Save(WbxByteStream& stream, bool withCredentials) const {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 0);
    w.U32(static_cast<uint32_t>(m_policies.size()));
    for (const auto& [id, policy] : m_policies) {
        if (!w.Ok())
            break;
        w.Failure(policy->Save(content, withCredentials));
    }
    RecordWriter out(stream);
    out.Failure(w.Result());
    if (out.Ok())
        out.Block(content, kCrvPoliciesMaxBytes, "The backup policies");
    return out.Result();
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

CrvRetCode CrvClientBackupObject::Load(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    uint32_t id = 0;
    CrvStringMap properties;
    if (!ReadBlock(stream, kCrvObjectBaseMaxBytes, block) || !ReadVersion(block, major, minor) ||
        !ReadUInt32(block, id) || (minor >= 1 && !ReadStringMap(block, properties))) {
        return CRV_BAD_FORMAT("Failed to read backup object");
    }
    const CrvRetCode rc = LoadOwn(stream);
    if (rc.IsFailure())
        return rc;
    m_id = id;
    m_properties = std::move(properties);
    return CrvRetCode();
}

CrvRetCode CrvClientBackupObject::Save(WbxByteStream& stream, bool withCredentials) const {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 1);
    w.U32(m_id);
    w.Map(m_properties, "A backup object property");
    RecordWriter out(stream);
    out.Failure(w.Result());
    if (out.Ok())
        out.Block(content, kCrvObjectBaseMaxBytes, "The backup object's properties");
    if (!out.Ok())
        return out.Result();
    return SaveOwn(stream, withCredentials);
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

CrvRetCode CrvClientBackupObjectDirectory::LoadOwn(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    std::string name, path;
    uint32_t policyId = 0;
    if (!ReadBlock(stream, 0, block) || !ReadVersion(block, major, minor) ||
        !ReadString(block, name) || !ReadString(block, path) || !ReadUInt32(block, policyId)) {
        return CRV_BAD_FORMAT("Failed to read backup folder");
    }
    CrvClientBackupSettingsOverride settings;
    const CrvRetCode rc = settings.Load(block);
    if (rc.IsFailure())
        return rc;
    m_name = std::move(name);
    m_path = std::move(path);
    m_policyId = policyId;
    m_policy = nullptr;
    m_override = std::move(settings);
    return CrvRetCode();
}

CrvRetCode CrvClientBackupObjectDirectory::SaveOwn(WbxByteStream& stream,
                                                   bool withCredentials) const {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 0);
    w.Text(m_name, "The folder's cache name");
    w.Text(m_path, "The folder path");
    w.U32(m_policyId);
    if (w.Ok())
        w.Failure(m_override.Save(content, withCredentials));
    RecordWriter out(stream);
    out.Failure(w.Result());
    if (out.Ok())
        out.Block(content, 0, "Backup folder");
    return out.Result();
}

void CrvClientBackupObjectFilesInDir::SetPath(const std::string& path) {
    m_folderPath = path;
    if (!m_folderPath.empty() && m_folderPath.back() == '\\')
        m_folderPath.pop_back();
}

CrvRetCode CrvClientBackupObjectFilesInDir::LoadOwn(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    std::string name, path;
    CrvStringMap files;
    if (!ReadBlock(stream, 0, block) || !ReadVersion(block, major, minor) ||
        !ReadString(block, name) || !ReadString(block, path) || !ReadStringMap(block, files)) {
        return CRV_BAD_FORMAT("Failed to read backup file list");
    }
    CrvClientBackupSettingsOverride settings;
    const CrvRetCode rc = settings.Load(block);
    if (rc.IsFailure())
        return rc;
    m_name = std::move(name);
    m_folderPath = std::move(path);
    m_files = std::move(files);
    m_override = std::move(settings);
    return CrvRetCode();
}

CrvRetCode CrvClientBackupObjectFilesInDir::SaveOwn(WbxByteStream& stream,
                                                    bool withCredentials) const {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 0);
    w.Text(m_name, "The file list's cache name");
    w.Text(m_folderPath, "The file list's folder path");
    w.Map(m_files, "A listed file");
    if (w.Ok())
        w.Failure(m_override.Save(content, withCredentials));
    RecordWriter out(stream);
    out.Failure(w.Result());
    if (out.Ok())
        out.Block(content, 0, "Backup file list");
    return out.Result();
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
    CrvRetCode first;
    for (const auto& [name, object] : m_objects) {
        const CrvRetCode rc = object->InitState(m_policies);
        if (rc.IsFailure() && !first.IsFailure())
            first = rc;
    }
    return first;
}

CrvRetCode CrvClientBackupObjects::Load(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    uint32_t count = 0;
    if (!ReadBlock(stream, kCrvObjectsMaxBytes, block) || !ReadVersion(block, major, minor) ||
        !ReadUInt32(block, count)) {
        return CRV_BAD_FORMAT("Failed to read backup objects");
    }
    std::map<std::string, std::unique_ptr<CrvClientBackupObject>> objects;
    for (uint32_t i = 0; i < count; ++i) {
        WbxByteStream objectBlock;
        std::string typeName;
        if (!ReadBlock(block, kCrvObjectMaxBytes, objectBlock) ||
            !ReadString(objectBlock, typeName)) {
            return CRV_BAD_FORMAT("Failed to read backup objects");
        }
        std::unique_ptr<CrvClientBackupObject> object = CrvCreateBackupObject(typeName, m_settings);
        if (object == nullptr) {
            return CrvRetCode(CRV_HERE, 0x30000, kNotEnoughMemory,
                              "Unknown backup object type '" + typeName + "'");
        }
        const CrvRetCode rc = object->Load(objectBlock);
        if (rc.IsFailure())
            return rc;
        // A repeated name keeps the last object, as the set can hold only one.
        objects[object->GetCacheName()] = std::move(object);
    }
    m_objects = std::move(objects);
    return CrvRetCode();
}

CrvRetCode CrvClientBackupObjects::Save(WbxByteStream& stream, bool withCredentials) const {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 0);
    w.U32(static_cast<uint32_t>(m_objects.size()));
    for (const auto& [name, object] : m_objects) {
        if (!w.Ok())
            break;
        WbxByteStream objectContent;
        RecordWriter o(objectContent);
        o.Text(object->GetTypeName(), "An object type");
        if (o.Ok())
            o.Failure(object->Save(objectContent, withCredentials));
        w.Failure(o.Result());
        if (w.Ok())
            w.Block(objectContent, kCrvObjectMaxBytes, "A backup object");
    }
    RecordWriter out(stream);
    out.Failure(w.Result());
    if (out.Ok())
        out.Block(content, kCrvObjectsMaxBytes, "The backup objects");
    return out.Result();
}

CrvRetCode CrvClientBackupObjects::Assign(const CrvClientBackupObjects& other) {
    return AssignThroughStoredForm(*this, other);
}
