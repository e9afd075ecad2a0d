// Small host file helpers of the machine layer, all through the syscall table.
// Results are Windows error numbers (0 = success).
#pragma once

#include <cstdint>
#include <string>

namespace machine {

// Creates a host folder and its missing parents (like mkdir -p). An existing folder is fine.
uint32_t MakeHostDirs(const std::string& hostPath, unsigned mode = 0755);

// Replaces a host file with `content` atomically (temporary file, fsync, rename), so a reader
// sees the old or the new content, never a part.
uint32_t WriteHostFileAtomic(const std::string& hostPath, const std::string& content,
                             unsigned mode = 0644);

// Reads a whole host file into `out`; 2 when it is missing.
uint32_t ReadHostFile(const std::string& hostPath, std::string& out);

// Joins two host path parts with one '/'.
std::string JoinHost(const std::string& a, const std::string& b);

// The parent folder of a host path ("/" for "/x", "" for a bare name).
std::string HostParent(const std::string& hostPath);

// Whether the parent folder of a host path exists as a folder; used to tell 2 from 3.
bool HostParentIsDir(const std::string& hostPath);

} // namespace machine
