#pragma once

// The text forms of setting values, shared by what the tools print and what they read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CorvaneStore/Common/Crv-DateTime.h"

// Text forms, shared by what `show` prints and what `seed` reads.
std::string FormatTime(const CrvTime& time);                 // "HH:MM:SS[.hh]"
std::string FormatDateTime(const CrvDateTime& value);        // "YYYY-MM-DD HH:MM:SS[.hh]", "never"
bool ParseTime(const std::string& text, CrvTime& time);      // "HH:MM" or "HH:MM:SS"
bool ParseDateTime(const std::string& text, CrvDateTime& v); // as formatted, "never", no hundredths
// Chosen days as names, Sunday first ("Sun,Mon,..."); "" for none.
std::string FormatDays(const uint8_t days[7]);
// Day names ("Sun".."Sat", any case) into the 7 day bytes (1 = chosen).
bool ParseDayName(const std::string& name, int& index);
std::string ToHex(const uint8_t* data, size_t size);
// Upper- or lower-case hex pairs, nothing else.
bool FromHex(const std::string& text, std::vector<uint8_t>& bytes);
