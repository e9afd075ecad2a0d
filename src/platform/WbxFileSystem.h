// File system operations with Windows results, on Windows paths.
//
// Paths are UTF-8 and pass through the same conversion the wide Windows calls see (invalid
// UTF-8 becomes U+FFFD); the wide overloads take UTF-16. Results are Windows error numbers
// (0 = success), or booleans with the error left as the thread's last error
// (machine::GetLastError), as each function states. Out-values are valid only on success.
// Bad paths give the Windows error: 123 (invalid name), 206 (too long), 3 (missing drive or
// folder), 53 / 67 (unknown server / share).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace machine {
struct SecurityDescriptor;
}

// ---- single entries ----

// Whether the file or folder exists (has attributes). False leaves the reason as last error.
bool WbxFileExists(const std::string& path);

// Whether two paths name the same existing file or folder, judged by identity (device and
// inode), whatever spelling, share, drive mapping or link leads there. 0 and `same` set, or the
// error of the first path that cannot be resolved (2/3 when missing).
uint32_t WbxIsSameFile(const std::string& a, const std::string& b, bool& same);

// Deletes one file (not a folder). A link is deleted itself. False: last error (5 for a folder
// or a read-only file, 32 for a held file, 2/3 missing). Warning: destructive.
bool WbxDeleteFile(const std::string& path);

// Removes one empty folder (145 when not empty). A link to a folder is removed itself.
// Warning: destructive.
uint32_t WbxRemoveDirectory(const std::string& path);

// Moves or renames a file or folder. With `replace` an existing target file is replaced
// (never a folder). False: last error (183 target exists, 32 held, ...). Warning: replacing
// destroys the old target.
bool WbxMoveFile(const std::string& from, const std::string& to, bool replace);

// Sets the creation and last-write times of an existing file from broken-down times (local
// time, or UTC with `utc`); a null time is left unchanged. The file is opened for writing first,
// so a folder or a read-only file gives 5 and a held file 32.
uint32_t WbxSetFileTimes(const std::string& path, const std::tm* creationTime,
                         const std::tm* writeTime, bool utc = false);

// The length of an open C file (its position is kept). 6 for a null file, otherwise the
// Windows form of the runtime's error.
uint32_t WbxGetFileSize(std::FILE* file, uint64_t& size);

// Sharing modes of WbxOpenFile and WbxCopyFile (FILE_SHARE_*).
inline constexpr uint32_t kWbxShareRead = 0x1;
inline constexpr uint32_t kWbxShareWrite = 0x2;
inline constexpr uint32_t kWbxShareDelete = 0x4;

// Opens a file with a C runtime mode ("rb", "wb", "ab", "r+b", ...). `shareMode` is what the
// caller lets others do; the machine grants every sharing except over held files, which
// cannot be opened for writing (32). The caller closes `out` with fclose.
uint32_t WbxOpenFile(std::FILE*& out, const std::string& path, const std::string& mode,
                     uint32_t shareMode = kWbxShareRead | kWbxShareWrite);

// ---- network and path information ----

struct WbxNetworkResource {
    std::u16string remoteName; // \\server\share as the provider spells it (\\server alone)
    std::u16string system;     // the part below the share ("\dir\x"), empty at the root
    std::u16string provider;   // "Microsoft Windows Network"
    uint32_t type = 0;         // 1: disk share; 0: a server (container of shares)
};

// Asks the network provider about a network path (\\server[\share[\...]] or \\?\UNC\...).
// 53 unknown server, 67 unknown share or not a network path, 14 when the answer would need a
// buffer beyond 128 KiB.
uint32_t WbxGetNetworkResourceInfo(const std::u16string& path, WbxNetworkResource& out);
uint32_t WbxGetNetworkResourceInfo(const std::string& path, WbxNetworkResource& out);

struct WbxPathInfo {
    bool exists = false;
    bool isDirectory = false;
    bool readOnly = false;
    std::tm writeTime{}; // local, or UTC on request; the current time for drive and share roots
};

// Looks a path up. Drive roots and known share roots are existing directories. Otherwise the
// entry found must carry the path's last component as its name (without regard to case; "."
// and ".." excepted), else 123: a name Windows trims ("x." or "x ") or a wildcard never
// matches. Missing: 2 or 3.
uint32_t WbxGetPathInfo(const std::string& path, WbxPathInfo& out, bool utc = false);
// The same with separate out-values (each may be null).
uint32_t WbxGetPathInfo(const std::string& path, std::tm* writeTime, bool* isDirectory,
                        bool* readOnly, bool utc = false);

// ---- folders ----

// Creates one folder level. Succeeds without creating for drive roots and for server and share
// roots the network knows. Succeeds when the folder already exists; a file of that name fails
// with last error 183. False: last error.
bool WbxCreateDirectory(const std::u16string& path);
bool WbxCreateDirectory(const std::string& path);

// Creates every missing level of `path`. `mode` is accepted for callers that pass POSIX modes;
// Windows folders inherit their access rights, so it has no effect. Returns at once when the
// folder exists. The server and share of a network path are not created but must be known (53,
// 67). False: last error of the level that failed (183 when a level is a file).
bool WbxCreateDirectoryTree(const std::string& path, uint32_t mode = 0750);

struct WbxDirEntry {
    std::string name;           // relative to the listed folder ("sub\file" when recursive)
    uint32_t attributes = 0;    // FILE_ATTRIBUTE_* bits; links carry 0x400 (reparse point)
    uint64_t size = 0;          // bytes; 0 for folders
    uint64_t lastWriteTime = 0; // FILETIME
    bool IsDirectory() const { return (attributes & 0x10) != 0; }
    bool IsLink() const { return (attributes & 0x400) != 0; }
};

// What WbxListDirectory reports.
inline constexpr uint32_t kWbxListFiles = 0x1;
inline constexpr uint32_t kWbxListDirectories = 0x2;
inline constexpr uint32_t kWbxListAll = kWbxListFiles | kWbxListDirectories;
// Also list the contents of subfolders (after their folder); links to folders are not entered.
inline constexpr uint32_t kWbxListRecursive = 0x4;

// Lists the entries of a folder (without "." and ".."), ordered by name without regard to case.
// 2/3 when it does not exist, 267 when it is a file. In recursive listings a subfolder that
// vanishes meanwhile is left out.
uint32_t WbxListDirectory(const std::string& path, std::vector<WbxDirEntry>& out,
                          uint32_t flags = kWbxListAll);

// The path of the entry `name` that a listing of `folder` returned, such that the entry is met
// as listed: a name Windows trims elsewhere ("archive.", "old logs ") is joined in the long form
// (\\?\) of an absolute folder; other names are joined with one backslash.
std::string WbxJoinListedName(const std::string& folder, const std::string& name);

// Deletes a folder with everything inside it, depth first. Links inside the tree (and a link
// given as `path`) are removed as links; what they point to is never touched. Every spelling of
// a drive, share or device root is refused with 5 (judged by the normalised path made absolute),
// as are an empty path, any path of fewer than 4 characters with ':' second ("C:x"), and any
// folder that is, or holds at any depth, the machine's root or the host folder of one of its
// drives, shares or snapshots, however it is reached (judged by device and inode, so a link on
// the way or an unnormalised machine root leads nowhere else); nothing is deleted then. A folder
// that turns into a link while the tree is deleted is removed as a link. A missing folder (2, 3) is
// success. Without `continueOnError` the first failure (other than a vanished entry) stops and is
// returned; with it everything deletable is deleted. The result is that of removing the folder
// itself (145 when something stayed), or 0 with `ignoreRemovalError`. Warning: destructive.
uint32_t WbxDeleteTree(const std::string& path, bool continueOnError, bool ignoreRemovalError);

// ---- copies ----

// Progress of a copy: bytes done so far, bytes in total, bytes of the current file done, and the
// caller's context. Return false to cancel (the copy then ends with 1223).
using WbxCopyProgressFn = bool (*)(uint64_t bytesDone, uint64_t bytesTotal, uint64_t fileBytesDone,
                                   void* context);

// Copies one file, keeping its last-write time and read-only attribute. Without `overwrite` an
// existing target fails (80; 17 on systems without "CopyFileExW"). The data goes to a temporary
// file that replaces the target only when complete: on failure or cancel (1223) the old target
// is intact. `progress` is asked after each chunk with (*bytesDone, file size, file bytes done);
// `bytesDone`, when given, is increased by the bytes copied. `shareMode` as in WbxOpenFile.
uint32_t WbxCopyFile(const std::string& source, const std::string& target, uint32_t shareMode,
                     bool overwrite, WbxCopyProgressFn progress, void* context,
                     uint64_t* bytesDone);

// An entry a tree walk did not copy or count, named for the caller's plan, log and report.
struct WbxSkippedEntry {
    std::string path;   // Windows path below the walked folder
    std::string reason; // "named pipe", "socket", "device", "link to a folder", "link to a ..."
    friend bool operator==(const WbxSkippedEntry&, const WbxSkippedEntry&) = default;
};

// What WbxCopyTree did, for a caller that checks it against its own count.
struct WbxCopyTreeReport {
    uint64_t files = 0;    // files copied (links to files count as files)
    uint64_t bytes = 0;    // their bytes
    uint64_t folders = 0;  // folders below the top made or found in the target
    uint64_t vanished = 0; // files that were listed but gone when their turn came
    std::vector<WbxSkippedEntry> skipped;
    size_t staleCopiesRemoved = 0; // temporary files of killed copies cleared from the target
    std::string failedPath; // the first failure's source entry; for a link in the target (1921)
                            // or a target that cannot be opened, the target's path
};

// Options of WbxCopyTree.
inline constexpr uint32_t kWbxCopyOverwrite = 0x1;       // replace existing target files
inline constexpr uint32_t kWbxCopyContinueOnError = 0x2; // go on after a failed entry
inline constexpr uint32_t kWbxCopyFiles = 0x4;           // without it only folders are made
inline constexpr uint32_t kWbxCopyDefault = kWbxCopyOverwrite | kWbxCopyFiles;

// Copies the folder tree `source` into `target` (created with its parents when missing),
// walking both by open folders, so that names Windows trims elsewhere ("archive.", "old logs ")
// and depths beyond the host's path limit are copied as listed. Only regular files and folders
// are opened: pipes, sockets and devices (directly or through a link) are skipped and named in
// `report`, as are links to folders. A link met in the target tree is never written through:
// the copy fails there with 1921 and writes nothing through it. Temporary files of earlier
// copies killed meanwhile are removed from each target folder the copy enters.
// merging: target files the source lacks stay. File times are kept. With `progress` and no
// known total (`bytesTotal` null or 0) the sizes of all files are added up first, and the
// callback is asked with (0, 0, 0, context) after every 256 entries of that walk (a cancel then
// ends the copy with 1223 before anything is created); the copy then calls it with (bytes done,
// total, file bytes done, context) and it may cancel (1223). Entries that vanish
// meanwhile (2, 3) are skipped. Links to folders are not followed, and a target inside the
// source is not copied into itself; a link to a file is copied as the file it names. A file
// whose copy fails leaves its old target intact, or no target. Without
// kWbxCopyContinueOnError the first other failure stops the copy and is returned; with it the
// first failure is returned after everything else was copied. A missing source gives 2/3 and a
// file 267, before anything is created. `dirMode` and `fileMode` are accepted for callers that
// pass POSIX modes and have no effect (Windows entries inherit their rights).
// With `threads` above 1 (0: WbxDefaultCopyThreads()) one walker, the calling thread, lists the
// source and makes the folders, each before its contents, while that many workers copy the
// files: the tree made is the same as with one thread. The callback is still only called on
// the calling thread, every 10 ms or so, with the bytes the workers have copied (the file
// bytes value is 0 then), its first call before any file and its last after all of them. The
// first failure (or a cancel) stops every worker; a file in flight is abandoned as a failed one
// is, and what the walk had not yet reached is not copied, but files later in the walk may
// already have been copied by then. `report` lists skipped entries in walk order either way.
uint32_t WbxCopyTree(const std::string& source, const std::string& target, uint32_t dirMode,
                     uint32_t fileMode, uint32_t flags, WbxCopyProgressFn progress, void* context,
                     uint64_t* bytesTotal = nullptr, WbxCopyTreeReport* report = nullptr,
                     unsigned threads = 1);

// Tests: called once when a tree copy stops at its first failure or a cancel, after the failure
// is recorded and before any worker can see the stop; null: nothing is called.
void WbxSetCopyStopHookForTesting(void (*hook)());

// The most threads a tree copy uses by default.
inline constexpr unsigned kWbxMaxCopyThreads = 8;
// The threads a tree copy uses unless told otherwise: the machine's cores, at most
// kWbxMaxCopyThreads.
unsigned WbxDefaultCopyThreads();

// What a folder tree holds, as WbxCopyTree would copy it.
struct WbxTreeMeasure {
    uint64_t files = 0; // regular files, and links to them
    uint64_t bytes = 0;
    uint64_t folders = 0; // below the top
    std::vector<WbxSkippedEntry> skipped;
    std::string failedPath; // the folder that could not be listed
};

// Adds up the tree below `folder` by the same walk as WbxCopyTree, never opening anything but
// folders. 2/3 when `folder` itself is missing, 267 when it is a file. A folder inside that
// cannot be listed is never taken for absent: its error is returned and `failedPath` names it
// (a folder that vanishes while the walk runs is left out).
uint32_t WbxMeasureTree(const std::string& folder, WbxTreeMeasure& out);

// The links at any depth below `folder` (never entered) that lead out of it: to a folder or
// file outside it, judged by identity, or to nothing that can be found. Their Windows paths in
// walk order. 2/3 when `folder` is missing; another listing error is returned.
uint32_t WbxFindLinksLeavingTree(const std::string& folder, std::vector<std::string>& found);

// ---- security ----

// Security information parts of WbxGetSecurityDescriptorText.
inline constexpr uint32_t kWbxOwnerSecurityInformation = 0x1;
inline constexpr uint32_t kWbxGroupSecurityInformation = 0x2;
inline constexpr uint32_t kWbxDaclSecurityInformation = 0x4;
inline constexpr uint32_t kWbxSaclSecurityInformation = 0x8;

// The text the system gives for a folder protected for SYSTEM, Administrators and Domain
// Admins, used where the system cannot write descriptors as text.
inline constexpr const char* kWbxDefaultSecurityDescriptorText =
    "D:PARAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;DA)";

// The SDDL text of the parts of `descriptor` named by `information`. A null descriptor gives
// the empty text. Where the system lacks the conversion, kWbxDefaultSecurityDescriptorText
// whatever is asked; otherwise 1305 for a revision other than 1.
uint32_t WbxGetSecurityDescriptorText(const machine::SecurityDescriptor* descriptor,
                                      uint32_t information, std::string& out,
                                      uint32_t revision = 1);
