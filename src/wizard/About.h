#pragma once
// What the About box says, for every front end.

#include <string>

namespace about {
inline constexpr const char* kTitle = "About CorvaneBrandConverter";
inline constexpr const char* kProductLine = "Corvane Brand Converter Version 1.0";
inline constexpr const char* kNotice = "Copyright (C) Corvane Backup.\nAll rights reserved.";
// The build line's control id; OK is IDOK.
inline constexpr int kIdcBuildLine = 1043;
} // namespace about

// "Build <build code> (Corvane Version <library version>)"
std::string AboutBuildLine(const std::string& buildCode, const std::string& version);
// The line for this program's own build.
std::string AboutBuildLine();
