// The one Unicode layer of the house: the UTF-8 <-> UTF-16 codec and the case mapping Windows
// applies to names and text. Pure functions; the case tables come from ICU.
//
// Well-formed UTF-8 is what Unicode calls it: no overlong forms, no encoded surrogates, nothing
// above U+10FFFF, no truncated sequences. Well-formed UTF-16 has no lone surrogate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace machine {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// What a conversion does with input that is not well-formed.
enum class Malformed : uint8_t {
    kRefuse,  // the conversion fails (false) and leaves its output unchanged
    kReplace, // U+FFFD for each maximal ill-formed subpart of UTF-8 and for each lone
              // surrogate, as the Windows UTF-8 code page does; never fails
};

// One character read from UTF-8.
struct Utf8Char {
    char32_t value = 0;     // U+FFFD when not well-formed
    size_t length = 0;      // bytes taken: the sequence, or its maximal ill-formed subpart (>= 1)
    bool wellFormed = true; // false: `length` bytes are not UTF-8
};

// Reads the character starting at byte `pos` (< text.size()). An ill-formed sequence takes its
// maximal valid prefix, at least one byte, so reading resumes at the byte that broke it; an
// ASCII byte is therefore always a character of its own.
Utf8Char DecodeUtf8(std::string_view text, size_t pos);

// Appends the UTF-8 form of a Unicode scalar value.
void AppendUtf8(char32_t codePoint, std::string& out);

// Whole-text conversions; `out` is replaced on success.
bool Utf8ToUtf16(std::string_view text, std::u16string& out, Malformed malformed);
bool Utf16ToUtf8(std::u16string_view text, std::string& out, Malformed malformed);

// The character a Windows-1252 byte stands for. The five bytes that code page leaves unassigned
// stand for the same-numbered C1 controls, as Windows maps them.
char16_t Windows1252ToUnicode(uint8_t byte);

// Length in UTF-16 units, as Windows counts names and paths; an ill-formed subpart counts as
// the one U+FFFD it becomes.
size_t Utf16Length(std::string_view utf8);

// ---- Case ----
// Windows maps case one UTF-16 unit at a time with simple (one-to-one) mappings: a surrogate,
// and so every character beyond the Basic Multilingual Plane, is left as it is, and no
// character becomes two (ß stays ß).

// Upper case of one unit: the form in which Windows compares file and registry names.
char16_t UpperCaseUnit(char16_t unit);
// Lower case of one unit, as the system lower-cases text.
char16_t LowerCaseUnit(char16_t unit);

// Upper-case form of a UTF-8 name. Bytes that are not UTF-8 are kept as they are;
// `wellFormed`, when given, tells whether there were none.
std::string UpperCaseName(std::string_view utf8, bool* wellFormed = nullptr);

// Lower-case copy of a text; in the narrow form bytes that are not UTF-8 are kept as they are.
std::string LowerCaseText(std::string_view utf8);
std::u16string LowerCaseText(std::u16string_view text);

// The comparison key of a name: two names give the same key exactly when Windows takes them as
// the same name (equal upper-case forms). ASCII letters come out in lower case, so the key of an
// ASCII name is its lower-case spelling and can be compared with lower-case literals.
std::string NameKey(std::string_view utf8);
bool NamesEqual(std::string_view a, std::string_view b);

// Names the case tables in use ("unicode-15.0"); stored comparison forms made with another
// table must be made again.
std::string CaseTableVersion();

} // namespace machine
