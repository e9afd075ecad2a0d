// Helpers shared by the file system units of the platform layer (not for other layers).
#pragma once

#include <cstdint>
#include <string>

namespace wbx_internal {

// The path as the wide Windows calls receive it: UTF-8 through UTF-16 and back, so invalid
// bytes become U+FFFD. Returns 0 or the conversion's error, which is also left as last error.
uint32_t SystemPath(const std::string& path, std::string& out);

// Joins a folder and a name a listing returned so that the name is met as listed: one that
// Windows trims outside long forms ("archive.", "old logs ") is joined in the long form of an
// absolute folder (\\?\C:\..., \\?\UNC\...).
std::string JoinListed(const std::string& folder, const std::string& name);

// Sets the thread's last error and returns whether it is 0, for the boolean operations.
bool Report(uint32_t error);

// Whether a failed folder creation may still mean the folder is there (already exists, access
// or network access denied, drive locked, ...), so that the path is looked up before failing.
bool MayAlreadyExist(uint32_t createError);

} // namespace wbx_internal
