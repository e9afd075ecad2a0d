#include "wizard/DirectoryCopy.h"

#include <atomic>
#include <memory>
#include <vector>

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxProcess.h"
#include "platform/WbxSystemErrors.h"

namespace {

// Modes the copy passes on; Windows entries inherit their rights, so they are for the record.
constexpr uint32_t kFolderMode = 0750;
constexpr uint32_t kFileMode = 0640;

bool IsMissing(uint32_t error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::atomic<unsigned> g_copyThreads{1};

} // namespace

void SetCopyDirectoryThreads(unsigned threads) {
    g_copyThreads = threads;
}

unsigned CopyDirectoryThreads() {
    const unsigned threads = g_copyThreads;
    return threads == 0 ? WbxDefaultCopyThreads() : threads;
}

WizardProgressSettings CopyProgressSettings() {
    WizardProgressSettings settings;
    settings.title = CrvGetBrandStrings().GetString(kCrvBrandProductShortName, "");
    settings.smooth = true;
    settings.cancel = false;
    return settings;
}

bool CopyDirectoryProgress(uint64_t bytesDone, uint64_t bytesTotal, uint64_t fileBytesDone,
                           void* context) {
    (void)fileBytesDone;
    auto* progress = static_cast<WizardProgress*>(context);
    if (progress == nullptr) {
        return true;
    }
    double fraction = 0.0;
    if (bytesTotal >= 1) {
        fraction = static_cast<double>(bytesDone < bytesTotal ? bytesDone : bytesTotal) /
                   static_cast<double>(bytesTotal);
    }
    progress->SetBytes(bytesDone, bytesTotal);
    progress->SetPos(static_cast<int>(fraction * kCopyProgressSteps));
    progress->PeekAndPump(/*cancelOnEscape=*/false);
    return true;
}

uint32_t MeasureTree(const std::string& folder, TreeSize& size) {
    WbxTreeMeasure measure;
    const uint32_t error = WbxMeasureTree(folder, measure);
    size.failedPath = measure.failedPath;
    if (error != ERROR_SUCCESS) {
        return error;
    }
    size.files = measure.files;
    size.bytes = measure.bytes;
    size.skipped = std::move(measure.skipped);
    return ERROR_SUCCESS;
}

void FindBrandDirectories(const std::string& folder, const std::string& oldName,
                          std::vector<std::string>& found) {
    if (oldName.empty()) {
        return;
    }
    std::vector<WbxDirEntry> entries;
    if (WbxListDirectory(folder, entries, kWbxListDirectories | kWbxListRecursive) !=
        ERROR_SUCCESS) {
        return;
    }
    for (const WbxDirEntry& entry : entries) {
        const size_t slash = entry.name.rfind('\\');
        const std::string last =
            slash == std::string::npos ? entry.name : entry.name.substr(slash + 1);
        if (entry.IsDirectory() && machine::EqualsNoCase(last, oldName)) {
            found.push_back(machine::AppendWindowsPath(folder, entry.name));
        }
    }
}

void CopyDirectory(WizardUi& ui, const std::string& displayName, const std::string& stepName,
                   const std::string& source, const std::string& destination,
                   ConversionObserver* observer) {
    const std::string failed = "Failed to " + stepName + ": ";
    bool isDirectory = false;
    const uint32_t status = WbxGetPathInfo(source, nullptr, &isDirectory, nullptr);
    if (IsMissing(status)) {
        return;
    }
    if (status != ERROR_SUCCESS) {
        throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, status,
                         failed + "Cannot determine if source directory exists." +
                             WbxGetSystemErrorText(status));
    }
    if (!isDirectory) {
        throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0,
                         failed + "The source location is not a directory!");
    }
    if (!WbxCreateDirectoryTree(destination, kFolderMode)) {
        const uint32_t error = WbxGetLastError();
        throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, error,
                         failed + "Cannot create destination directory." +
                             WbxGetSystemErrorText(error));
    }

    // The count the finished copy is held to: a file it neither copied nor saw vanish was lost.
    TreeSize size;
    const uint32_t measured = MeasureTree(source, size);
    if (measured != ERROR_SUCCESS) {
        throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, measured,
                         failed + "Failed during copy operation." +
                             WbxGetSystemErrorText(measured) + " " + size.failedPath);
    }
    WbxCopyTreeReport report;
    uint32_t copied = ERROR_SUCCESS;
    {
        // Closed (and its position kept) before anything is raised.
        std::unique_ptr<WizardProgress> progress = ui.OpenProgress(CopyProgressSettings());
        if (progress) {
            progress->SetText("Converting " +
                              CrvGetBrandStrings().GetString(kCrvBrandProductShortName, "") + " " +
                              displayName + "...");
            progress->SetFolder(source);
            progress->SetWindowSize(kCopyProgressTextLines, kCopyProgressWidth);
            progress->SetRange(0, kCopyProgressSteps, 1);
            progress->Redraw();
        }
        uint64_t total = size.bytes;
        copied = WbxCopyTree(source, destination, kFolderMode, kFileMode,
                             kWbxCopyOverwrite | kWbxCopyFiles, &CopyDirectoryProgress,
                             progress.get(), &total, &report, CopyDirectoryThreads());
    }
    if (observer != nullptr) {
        for (const WbxSkippedEntry& entry : report.skipped) {
            observer->Skipped(entry.path, entry.reason);
        }
    }
    if (copied == ERROR_CANT_RESOLVE_FILENAME) {
        throw CrvRetCode(
            CRV_HERE, CrvRetCode::kGenericClientError, copied,
            failed + "Failed during copy operation." + WbxGetSystemErrorText(copied) +
                " A link in the destination is never written through: " + report.failedPath);
    }
    if (copied != ERROR_SUCCESS) {
        throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, copied,
                         failed + "Failed during copy operation." + WbxGetSystemErrorText(copied));
    }
    if (report.files + report.vanished < size.files) {
        throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0,
                         failed + "Failed during copy operation. The copy holds " +
                             std::to_string(report.files) + " of the " +
                             std::to_string(size.files) + " files of the source.");
    }
    if (observer != nullptr) {
        observer->Copied(source, destination, report.files, report.bytes);
    }
}

void RenameBrandDirectories(const std::string& folder, const std::string& oldName,
                            const std::string& newName, ConversionObserver* observer) {
    const std::string prefix = "Failed to rename " + oldName + " directories to " + newName + ": ";
    if (oldName.empty()) {
        throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0,
                         "The old branding information is incomplete.");
    }
    if (newName.empty()) {
        throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, 0,
                         "The new branding information is incomplete.");
    }
    if (machine::EqualsNoCase(oldName, newName)) {
        return;
    }

    // A walk with a stack of its own rather than recursion, so that no depth of tree can
    // overflow the thread's stack; the order is that of the recursive walk: each folder is
    // renamed, then entered, before its next sibling.
    struct Level {
        std::string folder;
        std::vector<WbxDirEntry> entries;
        size_t next = 0;
    };
    std::vector<Level> pending;
    auto enter = [&](const std::string& dir) {
        std::vector<WbxDirEntry> entries;
        const uint32_t error = WbxListDirectory(dir, entries, kWbxListDirectories);
        if (IsMissing(error)) {
            return;
        }
        if (error != ERROR_SUCCESS) {
            throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, error,
                             prefix + "Cannot enumerate the directory: " + dir +
                                 WbxGetSystemErrorText(error));
        }
        pending.push_back({dir, std::move(entries), 0});
    };

    enter(folder);
    while (!pending.empty()) {
        Level& level = pending.back();
        if (level.next == level.entries.size()) {
            pending.pop_back();
            continue;
        }
        const WbxDirEntry entry = level.entries[level.next++];
        const std::string dir = level.folder; // `level` may move once a folder is entered
        if (!entry.IsDirectory()) {
            continue;
        }
        std::string name = entry.name;
        if (machine::EqualsNoCase(name, oldName)) {
            // Built from the given names, not the entry's spelling: the file system finds the
            // folder without regard to case.
            const std::string from = machine::AppendWindowsPath(dir, oldName);
            const std::string to = machine::AppendWindowsPath(dir, newName);
            if (WbxFileExists(to)) {
                WbxDeleteTree(to, /*continueOnError=*/true, /*ignoreRemovalError=*/false);
            }
            if (!WbxMoveFile(from, to, /*replace=*/false)) {
                const uint32_t error = WbxGetLastError();
                throw CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, error,
                                 prefix + "Could not move " + from + " to " + to +
                                     WbxGetSystemErrorText(error));
            }
            if (observer != nullptr) {
                observer->FolderRenamed(from, to);
            }
            name = newName;
        }
        // A link leads out of the tree: renamed like a folder, never entered.
        if (!entry.IsLink()) {
            enter(WbxJoinListedName(dir, name));
        }
    }
}
