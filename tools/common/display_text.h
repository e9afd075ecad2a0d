#pragma once

// What the tools print of names and values that come from outside (brand files, the registry,
// task files): control and escape bytes shown as "\xHH", so a stored text can never retitle,
// clear or otherwise drive the terminal, and a NUL inside a text does not cut it short.

#include <string>
#include <string_view>

// `text` with every C0 control byte, DEL, C1 control (U+0080..U+009F in UTF-8) and byte that is
// not part of valid UTF-8 written as "\xHH" (a C1 control as its two bytes). Printable text,
// backslashes included, is kept as it is, so Windows paths read as typed.
std::string DisplayText(std::string_view text);

// A text of the tool's own with line breaks (help, usage, a message in several lines): each line
// as DisplayText shows it, the "\n" between lines kept as line breaks.
std::string DisplayLines(std::string_view text);
