#include "CorvaneStore/Common/Crv-Wildcard-Parser.h"

#include <cctype>
#include <cstring>

namespace {

const char kRegexPrefix[] = "regex:";
const char kNamePrefix[] = "name:";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

bool IsRegexSpecial(char c) {
    return std::strchr("\\.^$+(){}[]|", c) != nullptr && c != '\0';
}

void AppendLiteral(std::string& out, char c) {
    if (IsRegexSpecial(c))
        out += '\\';
    out += c;
}

// The escape exists only to carry a list separator past the split; inside an item the pair
// stands for the separator itself, so an escaped folder path matches that folder.
std::string Unescape(const std::string& text, char listSeparator, char listEscape) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == listEscape && i + 1 < text.size() && text[i + 1] == listSeparator)
            continue;
        out += text[i];
    }
    return out;
}

} // namespace

CrvWildcardParser::CrvWildcardParser(char separator1, char separator2, char outputSeparator)
    : m_separator1(separator1), m_separator2(separator2), m_separators(1, separator1),
      m_outputSeparator(outputSeparator != 0 ? outputSeparator : separator1),
      m_separatorRegex(m_outputSeparator == '/' ? std::string("/") : std::string("\\\\")) {}

bool CrvWildcardParser::HasSeparator(const std::string& text) const {
    for (char c : text) {
        if (IsSeparator(c))
            return true;
    }
    return false;
}

std::vector<std::string> CrvWildcardParser::SplitWildcardList(const std::string& pattern,
                                                              char listSeparator, char listEscape) {
    std::vector<std::string> items;
    std::string current;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == listSeparator && !(i > 0 && pattern[i - 1] == listEscape)) {
            std::string item = Trim(current);
            if (!item.empty())
                items.push_back(std::move(item));
            current.clear();
            continue;
        }
        current += c;
    }
    std::string item = Trim(current);
    if (!item.empty())
        items.push_back(std::move(item));
    return items;
}

std::string CrvWildcardParser::EscapeForWildcardList(const std::string& text, char listSeparator,
                                                     char listEscape) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == listSeparator)
            out += listEscape;
        out += c;
    }
    // A final escape would take the separator that follows the item in a list; the blank keeps
    // them apart and is trimmed off when the list is split.
    if (!out.empty() && out.back() == listEscape)
        out += ' ';
    return out;
}

std::string CrvWildcardParser::NormaliseItem(const std::string& item, const std::string& pattern,
                                             bool relative) const {
    if (StartsWithNoCase(item, kRegexPrefix))
        return item;

    std::string out;
    out.reserve(item.size() + 2);
    for (size_t i = 0; i < item.size(); ++i) {
        if (item.compare(i, 3, "*.*") == 0 && (i + 3 == item.size() || IsSeparator(item[i + 3]))) {
            out += '*';
            i += 2;
            continue;
        }
        out += item[i];
    }

    const std::string anyDepth = "*" + m_separators;
    if (relative) {
        if (HasSeparator(pattern) && (out.empty() || out[0] != m_separator1))
            out = anyDepth + out;
    } else {
        const bool drive = out.size() >= 2 && out[1] == ':';
        const bool network = out.size() >= 2 && IsSeparator(out[0]) && IsSeparator(out[1]);
        if (!drive && !network)
            out = anyDepth + out;
    }
    return out;
}

std::string CrvWildcardParser::ConvertItem(const std::string& item, char listSeparator,
                                           char listEscape) const {
    if (StartsWithNoCase(item, kRegexPrefix)) {
        return Unescape(Trim(item.substr(sizeof(kRegexPrefix) - 1)), listSeparator, listEscape);
    }

    const std::string anyChars = "[^" + m_separatorRegex + "]*";
    const std::string anyFolders = "(?:.*" + m_separatorRegex + "|)";
    // When nothing after the folders can match a separator, the folders must end at the last
    // separator of the subject, so the group may commit to it. Otherwise each try of the rest
    // at every earlier separator costs the expression engine's match limit on long paths.
    const std::string lastFolders = "(?>.*" + m_separatorRegex + "|)";
    size_t tailStart = 0; // past the last character that could match a separator
    for (size_t i = 0; i < item.size(); ++i) {
        if (IsSeparator(item[i]) || item[i] == '?' || item[i] == m_outputSeparator)
            tailStart = i + 1;
    }
    std::string out;
    out.reserve(item.size() * 2);
    bool afterSeparator = true; // the start of the item counts as a folder boundary
    for (size_t i = 0; i < item.size(); ++i) {
        const char c = item[i];
        if (c == listEscape && i + 1 < item.size() && item[i + 1] == listSeparator) {
            AppendLiteral(out, listSeparator);
            ++i;
            afterSeparator = false;
            continue;
        }
        if (IsSeparator(c)) {
            out += m_separatorRegex;
            afterSeparator = true;
            continue;
        }
        if (c == '*') {
            if (afterSeparator && i + 1 < item.size() && IsSeparator(item[i + 1])) {
                out += i + 2 >= tailStart ? lastFolders : anyFolders;
                ++i; // the separator belongs to the folder group
                afterSeparator = true;
                continue;
            }
            out += anyChars;
        } else if (c == '?') {
            out += '.';
        } else {
            AppendLiteral(out, c);
        }
        afterSeparator = false;
    }
    return out;
}

CrvRetCode CrvWildcardParser::WildcardToRegex(const std::string& pattern, bool relative,
                                              std::string& regex, bool& matchName,
                                              char listSeparator, char listEscape) const {
    if (StartsWithNoCase(pattern, kRegexPrefix)) {
        regex = Trim(pattern.substr(sizeof(kRegexPrefix) - 1));
        matchName = false;
        if (StartsWithNoCase(regex, kNamePrefix)) {
            regex = Trim(regex.substr(sizeof(kNamePrefix) - 1));
            matchName = true;
        }
        return CrvRetCode();
    }

    const std::vector<std::string> items = SplitWildcardList(pattern, listSeparator, listEscape);
    if (items.empty()) {
        return CrvRetCode(CRV_HERE, 0x30000, 0, "Invalid wildcard string: wildcard is empty");
    }
    matchName = relative && !HasSeparator(pattern);

    std::vector<std::string> normalised;
    normalised.reserve(items.size());
    bool fastForm = true;
    for (const std::string& item : items) {
        normalised.push_back(NormaliseItem(item, pattern, relative));
        const std::string& n = normalised.back();
        if (n.size() < 2 || n[0] != '*' || n[1] != '.') {
            fastForm = false;
            continue;
        }
        for (size_t i = 2; i < n.size(); ++i) {
            if (n[i] == '*' || n[i] == '?' || IsSeparator(n[i]))
                fastForm = false;
        }
    }

    regex.clear();
    if (fastForm) {
        regex = "^[^" + m_separatorRegex + "]*\\.(?:";
        for (size_t k = 0; k < normalised.size(); ++k) {
            if (k > 0)
                regex += '|';
            const std::string extension =
                Unescape(normalised[k].substr(2), listSeparator, listEscape);
            for (char c : extension)
                AppendLiteral(regex, c);
        }
        regex += ")$";
        return CrvRetCode();
    }

    for (const std::string& item : normalised) {
        const std::string conversion = ConvertItem(item, listSeparator, listEscape);
        if (conversion.empty())
            continue;
        if (!regex.empty())
            regex += '|';
        regex += "^" + conversion + "$";
    }
    return CrvRetCode();
}
