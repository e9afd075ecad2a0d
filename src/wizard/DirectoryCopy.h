#pragma once
// The two operations that move the old brand's files into the new brand's folder: the
// directory copy under a progress window, and the rename of the brand-named cache folders.
// Both run on the user-interface thread and throw a CrvRetCode (code 0x30000, the raising
// line) on failure; nothing already copied or moved is undone.

#include <cstdint>
#include <string>
#include <vector>

#include "CorvaneStore/Common/Crv-RetCode.h"
#include "wizard/ConversionObserver.h"
#include "platform/WbxFileSystem.h"
#include "wizard/WizardUi.h"

// The progress bar's range: fine enough that the bar moves smoothly for large caches.
inline constexpr int kCopyProgressSteps = 100000;
// The copy window's layout: two text lines, 390 pixels wide.
inline constexpr int kCopyProgressTextLines = 2;
inline constexpr int kCopyProgressWidth = 390;

// The copy window as it is created: titled by the current brand's short product name, with a
// continuous bar and no Cancel button (a copy cannot be cancelled).
WizardProgressSettings CopyProgressSettings();

// The threads the directory copy copies files with (WbxCopyTree): 1, the walk order of a single
// thread, unless a front end asks for more; 0 means WbxDefaultCopyThreads(). Set before a
// conversion starts, never while one runs.
void SetCopyDirectoryThreads(unsigned threads);
unsigned CopyDirectoryThreads();

// Copies the whole tree of `source` into `destination` (created with its parents), over files
// of the same names; destination files the source lacks stay. A missing source (2, 3) copies
// nothing and shows no window. Throws CrvRetCode: "Failed to <stepName>: ..." when the source's
// status cannot be read, when it is not a directory, when the destination cannot be created,
// or when the copy fails (system error = the Windows error), and when the copy holds fewer files
// than the source was measured with (a count that differs never passes as a finished copy). A
// link in the destination is never written through (1921, the link named). An observer is told
// the entries skipped and the files and bytes of a finished copy.
void CopyDirectory(WizardUi& ui, const std::string& displayName, const std::string& stepName,
                   const std::string& source, const std::string& destination,
                   ConversionObserver* observer = nullptr);

// What a folder tree holds: its files (links to files count as files) and their bytes, and
// the entries a copy leaves out (pipes, sockets, devices, links to folders) with their kind.
struct TreeSize {
    uint64_t files = 0;
    uint64_t bytes = 0;
    std::vector<WbxSkippedEntry> skipped;
    std::string failedPath; // the folder whose listing failed
};
// Adds up the tree below `folder` by the walk the copy makes, opening nothing but folders.
// Returns 0; 2 or 3 when `folder` itself is missing; any other error means the tree could not
// be read (a folder inside could not be listed, named by `failedPath`), never that it is absent.
uint32_t MeasureTree(const std::string& folder, TreeSize& size);

// The copy's progress callback: `context` is the WizardProgress (null: just continue). Sets
// the bar to done / total of kCopyProgressSteps (done limited to total; 0 when total is 0) and
// pumps once, Escape not cancelling. Always continues.
bool CopyDirectoryProgress(uint64_t bytesDone, uint64_t bytesTotal, uint64_t fileBytesDone,
                           void* context);

// Renames every directory called `oldName` (without regard to case) at any depth below
// `folder` to `newName`, first deleting an existing `newName` beside it. Folders are entered
// after their own rename; links are renamed like folders but never entered, since what they
// point to lies outside the tree. A missing folder does nothing; equal names (without regard
// to case) change nothing. Throws CrvRetCode for an empty name, a folder that cannot be
// listed, or a move that fails (system error = the Windows error). An observer is told each
// rename. Warning: destructive.
void RenameBrandDirectories(const std::string& folder, const std::string& oldName,
                            const std::string& newName, ConversionObserver* observer = nullptr);

// The folders RenameBrandDirectories would rename below `folder` (without regard to case), as
// their paths before the rename; nothing is changed. Folders below a renamed one are listed
// under the old name's path. A missing folder lists nothing.
void FindBrandDirectories(const std::string& folder, const std::string& oldName,
                          std::vector<std::string>& found);
