// Small host file helpers of the machine layer, all through the syscall table.
// Results are Windows error numbers (0 = success).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace machine {

// Creates a host folder and its missing parents (like mkdir -p). An existing folder is fine.
uint32_t MakeHostDirs(const std::string& hostPath, unsigned mode = 0755);

// Replaces a host file with `content` atomically (temporary file, fsync, rename), so a reader
// sees the old or the new content, never a part. The temporary file gets an unpredictable name
// in the target's folder and is created new (a name found taken, even by a link, is never
// opened: another is drawn, up to a few times, then 82). A target held by a program (HeldFile)
// is not replaced: 32. A link at the target is replaced itself, never followed.
// Warning: destroys the old content.
uint32_t WriteHostFileAtomic(const std::string& hostPath, const std::string& content,
                             unsigned mode = 0644);

// Makes a host file's data and the folder entry that names it durable (fsync of both). A link
// is not followed (refused). 0 or the Windows error.
uint32_t SyncHostFile(const std::string& hostPath);

// What ReadHostFile reads at most unless told otherwise.
constexpr size_t kDefaultReadLimit = 16u << 20;

// Reads a whole host file into `out`: 2/3 when it is missing, 5 for a folder, 50 for anything
// else that is not a regular file (a device or pipe is not read at all), 223 when the file
// holds more than `maxBytes`.
uint32_t ReadHostFile(const std::string& hostPath, std::string& out,
                      size_t maxBytes = kDefaultReadLimit);

// Whether `name` is the temporary file of a writer, "<prefix><pid>-<hex digits>", and which
// process wrote it.
bool ParseTempWriterName(const std::string& name, const char* prefix, long& pid);

// Whether the process that wrote a temporary file is gone, so that the file is left for good:
// never this process, never one that still runs (one another user runs included).
bool TempWriterIsGone(long pid);

// Joins two host path parts with one '/'.
std::string JoinHost(const std::string& a, const std::string& b);

// The parent folder of a host path ("/" for "/x", "" for a bare name).
std::string HostParent(const std::string& hostPath);

// Whether the parent folder of a host path exists as a folder; used to tell 2 from 3.
bool HostParentIsDir(const std::string& hostPath);

} // namespace machine
