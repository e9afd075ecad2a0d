// File operations of the emulated machine, with Windows results.
//
// Every function takes Windows paths (UTF-8), resolves them onto the host (winpath.h) and
// returns a Windows error number: 0 on success, otherwise the number Windows gives in the same
// situation. Out-values are valid only on success. Missing names give 2 when the folder that
// should hold them exists and 3 when a folder on the way is missing. A file held by another
// program (HeldFile, `crv-machine hold-file`) cannot be deleted, moved or overwritten: 32; a
// folder that holds one at any depth cannot be moved or renamed: 5.
// Read-only files are protected as on Windows (5), whoever the host user is.
// A process that is not elevated (machine.ini elevated=0) may read but not create, change,
// rename, move or delete anything under C:\Program Files, C:\Program Files (x86) and C:\Windows
// (5), judged by where the path leads on the host (identity of those folders), not by its text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// clang-format off
constexpr uint32_t FILE_ATTRIBUTE_READONLY      = 0x00000001;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN        = 0x00000002;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM        = 0x00000004;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY     = 0x00000010;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE       = 0x00000020;
constexpr uint32_t FILE_ATTRIBUTE_DEVICE        = 0x00000040; // neither file nor folder: a pipe,
                                                               // socket or device; never opened
constexpr uint32_t FILE_ATTRIBUTE_NORMAL        = 0x00000080;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
constexpr uint32_t INVALID_FILE_ATTRIBUTES      = 0xFFFFFFFF;
// clang-format on

namespace machine {

// Whether a process that is not elevated is refused writes at the host path `hostPath`: the
// folder that holds it lies in a protected folder, or it is one itself. Always false when
// elevated.
bool IsWriteProtected(const std::string& hostPath);

// While one lives, the calling thread writes as the system's own services do (the Task
// Scheduler deleting a task file): protected folders do not refuse it.
class SystemWriteScope {
public:
    SystemWriteScope();
    ~SystemWriteScope();
    SystemWriteScope(const SystemWriteScope&) = delete;
    SystemWriteScope& operator=(const SystemWriteScope&) = delete;

    // Whether the calling thread writes as the system does; a copy that hands its writes to
    // other threads gives them a scope of their own then.
    static bool IsActive();

private:
    bool m_previous;
};

// Times are Windows FILETIME values: 100-nanosecond intervals since 1601-01-01 UTC.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
void FileTimeToUnix(uint64_t fileTime, int64_t& seconds, int64_t& nanoseconds);

struct FileInfo {
    uint32_t attributes = 0;   // FILE_ATTRIBUTE_* bits
    uint64_t size = 0;         // bytes; 0 for folders
    uint64_t creationTime = 0; // the host keeps none: the last status change stands in
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
};

// Attributes, size and times of a file or folder. A host symbolic link is reported as a
// reparse point (and as a directory when it points at one); it is not followed.
uint32_t GetFileInfo(const std::string& path, FileInfo& out);

// GetFileInfo for a caller that has resolved the name on the host already (ResolvePath).
uint32_t GetHostPathFileInfo(const std::string& hostPath, FileInfo& out);

// Sets the attributes that the host can keep: FILE_ATTRIBUTE_READONLY (others are ignored).
uint32_t SetFileAttributes(const std::string& path, uint32_t attributes);

struct DirEntry {
    std::string name; // as spelled on the host
    FileInfo info;
};

// What ListDirectory finds out about each entry.
enum class ListDetail : uint8_t {
    kFull,     // attributes, size and times: one host call per entry
    kKindOnly, // only the folder and link bits, from the listing itself where the host file
               // system gives them (as a walk that stats each file anyway needs); size, times
               // and the read-only bit are 0
};

// The entries of a folder without "." and "..", ordered by name without regard to case. An
// entry that vanishes while listing is left out (with kKindOnly it may still be listed). 267
// when the path is a file.
uint32_t ListDirectory(const std::string& path, std::vector<DirEntry>& out,
                       ListDetail detail = ListDetail::kFull);

// Creates one folder; its parent must exist (3 otherwise); 183 when the name exists.
uint32_t CreateDirectory(const std::string& path);

// CreateDirectory for a caller that has resolved the name on the host already (ResolvePath of
// the folder that holds it, the name checked there without regard to case): 183 when the name
// exists, 3 when the folder that should hold it is missing.
uint32_t CreateHostPathDirectory(const std::string& hostPath);

// Removes one empty folder (145 when not empty, 267 when the name is a file). A link to a folder
// is removed itself, never what it points to. A drive or share root is refused with 5.
// Warning: destructive.
uint32_t RemoveDirectory(const std::string& path);

// Deletes one file (5 for a folder or a read-only file, 32 when held). A link is deleted
// itself. Warning: destructive.
uint32_t DeleteFile(const std::string& path);

enum class MoveMode : uint8_t { kFailIfExists, kReplaceExisting };

// Moves or renames a file or folder. An existing target gives 183 unless kReplaceExisting
// allows replacing a file (never a folder: 5; read-only file: 5). A held source or target
// gives 32; a folder with a held file at any depth below it gives 5, as Windows refuses a
// folder whose files are open (links inside are not followed). A file moves to another host file
// system by copy and delete; a folder cannot (17). A rename that only changes letter case is done.
// Warning: replacing destroys the old target.
uint32_t MoveFile(const std::string& from, const std::string& to, MoveMode mode);

// MoveFile for a caller that has resolved both names on the host already (ResolvePath): the
// same checks and results, without a lookup of its own.
uint32_t MoveHostPathFile(const std::string& fromHost, const std::string& toHost, MoveMode mode);

enum class Overwrite : uint8_t { kFailIfExists, kReplace };

// Progress of a copy: bytes of this file copied so far and the file's size. Return false to
// cancel the copy.
using CopyProgress = std::function<bool(uint64_t bytesDone, uint64_t totalBytes)>;

// Copies one file, keeping its last-write time and read-only attribute. An existing target
// gives 80 unless kReplace (then 5 for a folder or read-only target, 32 for a held one).
// Data goes to a temporary file beside the target that replaces it only when complete, so on
// any failure or cancel (1223) the old target is intact or no target exists. `progress` is
// called after each chunk (1 MiB); `bytesDone`, when given, is increased by the bytes copied.
uint32_t CopyFile(const std::string& from, const std::string& to, Overwrite overwrite,
                  const CopyProgress& progress = {}, uint64_t* bytesDone = nullptr);

// CopyFile for a caller that has resolved both names on the host already (ResolvePath), as a
// tree copy does once per folder instead of once per file: `toHost` must be the host's spelling
// of an existing target (found without regard to case by the caller), or the new name inside
// an existing folder. Same results as CopyFile; a new target is written in place rather than
// through a temporary file, and removed again on any failure or cancel, so that a failed copy
// still leaves no target (a killed process may leave a part, as on Windows).
uint32_t CopyHostPathFile(const std::string& fromHost, const std::string& toHost,
                          Overwrite overwrite, const CopyProgress& progress = {},
                          uint64_t* bytesDone = nullptr);

// Opens a file with a C runtime mode ("rb", "wb", "ab", "r+b", "w+b", "a+b"; 'x' = the file
// must not exist, 80). Opening for writing is refused with 5 for a read-only file and 32 for a
// held one. The caller closes `out` with fclose.
uint32_t OpenFile(const std::string& path, const std::string& mode, FILE*& out);

// OpenFile for a caller that has resolved the name on the host already (ResolvePath), as a new
// temporary name beside a resolved target is: no lookup (and no listing) of its own.
uint32_t OpenHostPathFile(const std::string& hostPath, const std::string& mode, FILE*& out);

// Sets the times of an existing file or folder; a null pointer keeps that time. The host keeps
// no creation time: a given one is accepted and not stored. 5 for a read-only file.
uint32_t SetFileTimes(const std::string& path, const uint64_t* creationTime,
                      const uint64_t* lastAccessTime, const uint64_t* lastWriteTime);

struct FreeSpace {
    uint64_t freeBytesAvailable = 0; // to this user
    uint64_t totalBytes = 0;
    uint64_t totalFreeBytes = 0;
};

// Free and total space of the volume holding an existing folder or file.
uint32_t GetFreeSpace(const std::string& path, FreeSpace& out);

// A file held open without delete or write sharing, as a running program holds its files:
// others cannot delete, move or overwrite it (32) until Release(), destruction or the end of
// the process. Real: an open-file-description lock on the host file, seen by every process.
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile() { Release(); }
    HeldFile(HeldFile&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Holds an existing file (2/3 when missing, 5 for a folder). Releases any earlier hold.
    uint32_t Hold(const std::string& path);
    void Release();

private:
    int m_fd = -1;
};

// Whether some program holds the host file (an open-file-description lock on it).
bool IsHostFileHeld(const std::string& hostPath);

// The identity of a host file or folder: two paths name the same one exactly when these agree,
// whatever links or spellings lead there.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// The identity of what a host path names, following links (2/3 when missing).
uint32_t GetHostFileId(const std::string& hostPath, FileId& out);

// Whether the folder `folder` is the host folder `hostPath` itself or holds it at any depth:
// walks up from `hostPath` (from its nearest existing folder when it is missing) through each
// folder's real parent, so links on the way lead where they point, not where their text suggests.
bool IsSameOrInside(const std::string& hostPath, const FileId& folder);

// Whether `folder` is the machine's root or the host folder of one of its drives, shares or
// snapshot devices, or holds one of them at any depth: such a folder must never be removed as a
// tree. Judged by identity (IsSameOrInside), never by path text.
bool IsOrHoldsMachineFolder(const FileId& folder);

// How the temporary file of a copy begins: ".crv-copy-<pid>-<random number>".
constexpr char kCopyTempPrefix[] = ".crv-copy-";

// A new temporary name for a copy of this process: kCopyTempPrefix, the process id, "-" and 16
// random hex digits. 0, or the error of the random source.
uint32_t NewCopyTempName(std::string& out);

// Whether `name` is a copy's temporary file, and if so which process wrote it.
bool ParseCopyTempName(const std::string& name, long& pid);

// A host folder held open, for walks that must stay inside a tree: names are looked up inside
// the open folder itself, never again through the path that led to it, so that a folder on that
// path swapped for a link meanwhile cannot send a later call elsewhere. No call follows a link
// in the name it is given. Roots are not judged here: the caller has refused them before
// opening. Results as for the path functions above; a handle that is not open gives 6.
class FolderHandle {
public:
    FolderHandle() = default;
    ~FolderHandle() { Close(); }
    FolderHandle(FolderHandle&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // Opens the folder that holds the host path `hostPath` (as ResolvePath gives it; the
    // folders on the way may be links) and sets `name` to its last component. 3 when that folder
    // is missing, 123 when the path ends in no name. Closes any folder open before.
    uint32_t OpenHolder(const std::string& hostPath, std::string& name);

    // Opens the folder `name` inside the open folder `parent`. 267 when `name` is a file or a
    // link (not followed, whatever it points to), 2 when it is missing. Closes any folder open
    // before.
    uint32_t OpenChild(const FolderHandle& parent, const std::string& name);

    // Opens the folder `name` inside `parent`, following a link there (for a caller that judges
    // where a link leads). 267 when it leads to no folder, 2 when missing.
    uint32_t OpenFollowing(const FolderHandle& parent, const std::string& name);

    // Opens the host folder `hostPath` itself, following links on the way and at its end (for
    // the top of a walk that the caller chose). 2/3 when missing, 267 for a file.
    uint32_t Open(const std::string& hostPath);

    // Opens the parent of the open folder `child` (its real parent, whatever path led to it).
    uint32_t OpenParent(const FolderHandle& child);

    // Makes the folder `name` inside the open folder: 183 when the name exists (a link too), 5
    // in a protected folder for a process that is not elevated.
    uint32_t CreateFolder(const std::string& name) const;

    // GetFileInfo for what `name` inside the folder leads to, following a link (2 for a link
    // whose target is gone).
    uint32_t GetTargetInfo(const std::string& name, FileInfo& out) const;

    // Copies the regular file `name` of this folder (a link to one is followed) into the open
    // folder `target` as `targetName`, keeping its last-write time and read-only attribute.
    // Anything but a regular file is never opened: 50. The data goes to a new temporary file of
    // an unpredictable name (kCopyTempPrefix) that replaces the target only when complete and
    // is removed on every failure, so a target is the old file or the whole new one. A link at
    // the target is never written through: 1921. An existing target gives 80 unless kReplace
    // (then 5 for a folder or read-only target, 32 for a held one). `chunk` bytes (0: 1 MiB)
    // are copied between calls of `progress` (the host's copy function is used with kHostCopy);
    // `bytesDone`, when given, is increased by the bytes copied.
    enum class CopyStyle : uint8_t { kHostCopy, kReadWrite };
    uint32_t CopyFileTo(const std::string& name, const FolderHandle& target,
                        const std::string& targetName, Overwrite overwrite, CopyStyle style,
                        size_t chunk, const CopyProgress& progress = {},
                        uint64_t* bytesDone = nullptr) const;

    // What kind of entry `name` is (following a link with `follow`) when it is neither a file
    // nor a folder: "named pipe", "socket" or "device"; "file", "folder" or "link" otherwise.
    uint32_t GetKindName(const std::string& name, bool follow, std::string& out) const;

    // Whether the open folder is the folder `folder` or lies below it, by identity.
    bool IsSameOrInside(const FileId& folder) const;

    // Opens the folder that holds what the link `name` inside the folder points to (following
    // links on the way). 3 when that folder is missing, 87 when `name` is not a link.
    uint32_t OpenLinkTargetHolder(const std::string& name, FolderHandle& holder) const;

    // Removes the temporary files of copies (kCopyTempPrefix) whose writing process is gone, as
    // a killed copy leaves them; `removed`, when given, is increased by their number. `listed`,
    // when given, is the folder's listing the caller has just made (none is made then).
    // Warning: destructive.
    uint32_t ClearStaleCopies(size_t* removed = nullptr,
                              const std::vector<DirEntry>* listed = nullptr) const;

    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // The entries without "." and "..", ordered as ListDirectory orders them, each with only
    // the folder bit for a folder or the link bit for a link (a link is not looked through).
    // An entry that vanishes while listing may still be listed.
    uint32_t List(std::vector<DirEntry>& out) const;

    // GetFileInfo for `name` inside the folder.
    uint32_t GetInfo(const std::string& name, FileInfo& out) const;

    // The identity of the open folder itself.
    uint32_t GetId(FileId& out) const;

    // Whether some program holds the regular file `name` inside the folder (HeldFile); false
    // for anything else, which is never opened.
    bool IsHeld(const std::string& name) const;

    // DeleteFile for `name` inside the folder: a link is deleted itself; 5 for a folder or a
    // read-only file, 32 when held. Warning: destructive.
    uint32_t DeleteFile(const std::string& name) const;

    // RemoveDirectory for `name` inside the folder: 145 when not empty, 267 for a file; a link
    // to a folder is removed itself. Warning: destructive.
    uint32_t RemoveDirectory(const std::string& name) const;

private:
    int m_fd = -1;
};

} // namespace machine
