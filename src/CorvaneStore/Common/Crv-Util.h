#pragma once

// Size and version texts of the library, and ASCII case changes.

#include <cstdint>
#include <string>

// "1,023 bytes", "1.5 KB", "1.91 MBit", ... (binary units, digit groups of 3).
std::string CrvFormatSize(uint64_t count, bool forceKB, bool inBits);

// "3.0.11".
std::string CrvGetLibraryVersion();

// Build code of this library from the compiler's date and time, e.g. "80603b.R" for a build on
// 3 June 2008 at 01:03:15.
std::string CrvGetBuildCode();
// The same from a date text such as "Jun  3 2008" and a time text "01:03:15". Returns the empty
// text when either cannot be read.
std::string CrvGetBuildCode(const char* buildDate, const char* buildTime);

// Reads "major.minor.patch" (blanks allowed around numbers and dots). The three outputs are set
// to 0 first and keep the numbers that were read. True when all three were read, otherwise
// `lenient`.
bool CrvParseVersion(const char* text, bool lenient, int& major, int& minor, int& patch);

// -1, 0 or 1 as version `a` is lower than, equal to or higher than `b` (both read leniently).
int CrvCompareVersions(const char* a, const char* b);

// Changes the case of ASCII letters in place (other bytes unchanged).
void CrvChangeCase(std::string& text, bool toUpper);
void CrvChangeCase(char* text, bool toUpper);
