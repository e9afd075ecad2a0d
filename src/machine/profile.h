// The application profile: a program's own INI file in the Windows folder
// (C:\Windows\<program>.ini), where a dialog application without a registry key keeps its state.
//
// Sections and keys compare without regard to case and keep the case they were first written
// with. Writes replace the file atomically, so a reader sees the old or the new file.
// Results are Windows error numbers (0 = success); out-values are valid only on success.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

// The Windows path of a program's profile file.
std::string ProfileFilePath(const std::string& program);

// The string stored under section/key, or `defaultValue` when the file, section or key is
// missing (still 0). Other read failures give their Windows error and `defaultValue`.
uint32_t GetProfileString(const std::string& program, const std::string& section,
                          const std::string& key, const std::string& defaultValue,
                          std::string& out);

// The integer under section/key as GetPrivateProfileInt reads it: leading decimal digits with an
// optional sign; `defaultValue` when missing or not a number.
int GetProfileInt(const std::string& program, const std::string& section, const std::string& key,
                  int defaultValue);

// Stores a value, creating the file and the section when missing.
uint32_t WriteProfileString(const std::string& program, const std::string& section,
                            const std::string& key, const std::string& value);
uint32_t WriteProfileInt(const std::string& program, const std::string& section,
                         const std::string& key, int value);

} // namespace machine
