#pragma once

// Narrow-text helpers: printf with digit groups, trimming, lower case as the system does it,
// wrapping and reading whole numbers.

#include <string>
#include <string_view>

// printf into a 256-byte buffer (output cut at 255 characters). With `groupDigits` >= 1 the
// integer part gets a ',' every `groupDigits` digits from its right end (zero padding counts as
// digits); leading blanks and a sign before it, the fraction (from the first '.' or ',') and text
// after it are kept as they are. A result with other text before its digits is not grouped.
std::string WbxFormat(int groupDigits, const char* pattern, ...)
    __attribute__((format(printf, 2, 3)));

inline constexpr const char* kWbxBlanks = " \t\r\n";

// Remove the characters of `characterSet` from both ends (WbxTrimLeft: the left end) of `text`,
// in place; returns `text`.
std::string& WbxTrim(std::string& text, const char* characterSet = kWbxBlanks);
std::string& WbxTrimLeft(std::string& text, const char* characterSet = kWbxBlanks);

// Lower-case copy, as the system lower-cases text: each UTF-16 unit by its simple mapping, so
// characters beyond the Basic Multilingual Plane stay as they are. The narrow form treats its
// text as UTF-8 and leaves bytes that are not valid UTF-8 unchanged.
std::string WbxToLower(std::string_view text);
std::u16string WbxToLower(std::u16string_view text);

// Copies `length` bytes, replacing a line feed that does not follow a carriage return, and a
// blank met after more than `width` characters since the last break, by `lineBreak`.
std::string WbxWrapText(const char* bytes, int length, int width, const char* lineBreak);

// scanf "%d" of `text`; `defaultValue` when no number can be read. `found` (optional) tells
// whether a number was read. Values beyond the int range are clamped.
int WbxParseInt(const char* text, int defaultValue, bool* found = nullptr);

// Reads `text` as one whole decimal number with strtol's rules (leading blanks and a sign
// allowed, every character used) and requires it to lie within [low, high]; `value` is changed
// only on success.
bool WbxParseWholeNumber(std::string_view text, long low, long high, long& value);

// scanf "%d": blanks, an optional sign, at least one digit; clamps to the int range. On success
// `next` is behind the last digit.
bool WbxScanInt(const char* text, int& value, const char*& next);
