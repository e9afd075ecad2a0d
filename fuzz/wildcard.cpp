// Drives the wildcard parser with arbitrary patterns: every pattern converts or is refused as
// empty, a wildcard list (no "regex:" item) converts to an expression that compiles, every
// expression runs on an arbitrary subject through a rule without reading outside it, and a list
// of texts made with EscapeForWildcardList splits back into those items and matches each text.
//
// Input: one flag byte, then the pattern, then (after the first NUL) the subject.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"
#include "CorvaneStore/Common/Crv-Wildcard-Parser.h"

namespace {

struct Variant {
    char separator1, separator2, outputSeparator, listSeparator, listEscape;
};
// The rules' own form first; the others reach the remaining branches of the parser.
constexpr Variant kVariants[] = {
    {'\\', '/', '/', ';', ':'},
    {'\\', 0, 0, ';', ':'},
    {'/', '\\', '\\', ',', '^'},
    {'/', 0, '/', ';', '\\'},
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool IsPrintableAscii(std::string_view text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

// 1 match, 0 no match, -1 the engine gave up (match limit) or refused the subject.
int Match(pcre2_code* code, std::string_view subject) {
    pcre2_match_data* match = pcre2_match_data_create(10, nullptr);
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    if (match == nullptr || context == nullptr) {
        std::abort();
    }
    pcre2_set_match_limit(context, 5000);
    static const char kEmpty[] = "";
    const int rc =
        pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.empty() ? kEmpty : subject.data()),
                    subject.size(), 0, 0, match, context);
    pcre2_match_context_free(context);
    pcre2_match_data_free(match);
    return rc >= 0 ? 1 : rc == PCRE2_ERROR_NOMATCH ? 0 : -1;
}

pcre2_code* Compile(const std::string& regex) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regex.data()), regex.size(),
                         PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_UTF, &error, &offset, nullptr);
}

// The pattern through a rule, as policies use it, then the subject matched as name and path.
void ThroughRule(bool relative, const std::string& pattern, std::string_view subject) {
    CrvClientBackupPolicyRuleRegEx rule;
    if (rule.SetPattern(relative, pattern).IsFailure()) {
        return;
    }
    CrvClientBackupItem item;
    item.name = subject.substr(subject.size() / 2);
    item.isFolder = subject.size() % 2 != 0;
    CrvClientBackupMatch result;
    CrvClientBackupEvaluation evaluation;
    CrvRetCode failure;
    rule.MatchItem(item, subject.substr(subject.size() / 3), subject, result,
                   /*skipCatchAll=*/false, evaluation, failure);
}

// Texts escaped and joined as the default rules join folders must come back as those items, and
// the expression must match each text as a path.
void CheckEscapedList(const CrvWildcardParser& parser, const Variant& v, std::string_view input) {
    std::vector<std::string> texts;
    size_t start = 0;
    while (start <= input.size() && texts.size() < 8) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        std::string text(input.substr(start, end - start));
        start = end + 1;
        const bool blankEdge = !text.empty() && (text.front() == ' ' || text.back() == ' ');
        // A list has no escape for a leading "regex:", which "regex;" also becomes.
        if (text.empty() || blankEdge || !IsPrintableAscii(text) ||
            StartsWithNoCase(
                CrvWildcardParser::EscapeForWildcardList(text, v.listSeparator, v.listEscape),
                "regex:")) {
            continue;
        }
        texts.push_back(std::move(text));
    }
    if (texts.empty()) {
        return;
    }
    std::string list;
    std::vector<std::string> items;
    for (const std::string& text : texts) {
        std::string item =
            CrvWildcardParser::EscapeForWildcardList(text, v.listSeparator, v.listEscape);
        list += (list.empty() ? "" : std::string(1, v.listSeparator) + " ") + item;
        // The split trims what the escape may have added after a final escape character.
        while (item.back() == ' ') {
            item.pop_back();
        }
        items.push_back(std::move(item));
    }
    if (CrvWildcardParser::SplitWildcardList(list, v.listSeparator, v.listEscape) != items) {
        std::abort();
    }
    std::string regex;
    bool matchName = false;
    if (parser
            .WildcardToRegex(list, /*relative=*/false, regex, matchName, v.listSeparator,
                             v.listEscape)
            .IsFailure()) {
        std::abort();
    }
    pcre2_code* code = Compile(regex);
    if (code == nullptr) {
        std::abort();
    }
    for (std::string path : texts) {
        for (char& c : path) {
            if (c == v.separator1 || (v.separator2 != 0 && c == v.separator2)) {
                c = v.outputSeparator != 0 ? v.outputSeparator : v.separator1;
            }
        }
        if (Match(code, path) == 0) {
            std::abort();
        }
    }
    pcre2_code_free(code);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) {
        return 0;
    }
    const uint8_t flags = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t nul = rest.find('\0');
    const std::string pattern(rest.substr(0, nul));
    const std::string_view subject =
        nul == std::string_view::npos ? std::string_view(pattern) : rest.substr(nul + 1);

    const Variant& v = kVariants[(flags >> 1) % std::size(kVariants)];
    const bool relative = (flags & 1) != 0;
    const CrvWildcardParser parser(v.separator1, v.separator2, v.outputSeparator);

    std::string regex;
    bool matchName = false;
    const CrvRetCode rc =
        parser.WildcardToRegex(pattern, relative, regex, matchName, v.listSeparator, v.listEscape);
    const std::vector<std::string> items =
        CrvWildcardParser::SplitWildcardList(pattern, v.listSeparator, v.listEscape);
    const bool isRegex = StartsWithNoCase(pattern, "regex:");
    if (rc.IsFailure()) {
        // Only a list without items is refused.
        if (isRegex || !items.empty() || rc.code != 0x30000) {
            std::abort();
        }
        return 0;
    }

    bool anyRegexItem = isRegex;
    for (const std::string& item : items) {
        anyRegexItem = anyRegexItem || StartsWithNoCase(item, "regex:");
    }
    pcre2_code* code = Compile(regex);
    // Wildcards are all escaped or translated: only expressions a user wrote may fail.
    if (code == nullptr && !anyRegexItem && IsPrintableAscii(pattern)) {
        std::abort();
    }
    if (code != nullptr) {
        Match(code, subject);
        pcre2_code_free(code);
    }
    if (&v == &kVariants[0]) {
        ThroughRule(relative, pattern, subject);
    }
    if (flags & 0x80) {
        CheckEscapedList(parser, v, rest);
    }
    return 0;
}
