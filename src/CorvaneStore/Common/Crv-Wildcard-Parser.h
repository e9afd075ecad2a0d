#pragma once

#include <string>
#include <vector>

#include "CorvaneStore/Common/Crv-RetCode.h"

// Turns a user's rule pattern into one PCRE expression. A pattern is either a list of
// Windows-style wildcards ("*.tmp; C:\Temp") or a regular expression behind "regex:"
// (optionally "regex:name:" to match the item's name).
class CrvWildcardParser {
public:
    // separator1/separator2 are the path separators accepted in the input (separator2 0 = none);
    // outputSeparator is written into the expression (0 = separator1).
    CrvWildcardParser(char separator1, char separator2, char outputSeparator);

    // Converts `pattern` into `regex`. `relative` makes the items match at any depth below the
    // subject's root (rules matching an alternative path) and lets separator-free lists match the
    // item's name. An escaped list separator (listEscape + listSeparator) stands for a literal
    // list separator inside an item. Success: `regex` and `matchName` are set. Failure (0x30000):
    // the list holds no item; the outputs are then unspecified.
    CrvRetCode WildcardToRegex(const std::string& pattern, bool relative, std::string& regex,
                               bool& matchName, char listSeparator, char listEscape) const;

    // Splits a wildcard list into trimmed, non-empty items. A list separator preceded by the escape
    // does not split; both characters stay in the item.
    static std::vector<std::string> SplitWildcardList(const std::string& pattern,
                                                      char listSeparator, char listEscape);

    // Makes `text` one item of a wildcard list: every list separator gets the escape in front, and
    // a text that ends in the escape gets a blank after it, so that a list separator written next
    // still ends the item. The list has no escape for an item's leading "regex:", so a text
    // that begins with it (or with "regex" and the list separator) still reads as an expression.
    static std::string EscapeForWildcardList(const std::string& text, char listSeparator,
                                             char listEscape);

private:
    bool IsSeparator(char c) const {
        return c == m_separator1 || (m_separator2 != 0 && c == m_separator2);
    }
    bool HasSeparator(const std::string& text) const;
    std::string NormaliseItem(const std::string& item, const std::string& pattern,
                              bool relative) const;
    std::string ConvertItem(const std::string& item, char listSeparator, char listEscape) const;

    char m_separator1;
    char m_separator2;
    std::string m_separators;
    char m_outputSeparator;
    std::string m_separatorRegex;
};
