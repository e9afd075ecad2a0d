/*
 * Provides shell services through Qt, working on the machine's Windows-style paths.
 * PathCompletions lists the entries of the folder typed before the last backslash that match the
 * rest, and QtShellAutoComplete attaches a completer that refreshes from it on each edit. The two
 * converters map paths between the machine and the host. QtFolderChooser opens Qt's own folder
 * dialog at the nearest existing folder and returns the choice as a Windows path.
 */
#include "ui/qt/ShellQt.h"

#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QStringListModel>
#include <algorithm>

#include "machine/winpath.h"
#include "platform/WbxFileSystem.h"
#include "ui/UiServices.h"

namespace {

constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057);

} // namespace

// Example: "C:\Pro" lists "C:\" and keeps the names whose UiFoldCase form starts with that of
// "Pro", each returned with "C:\" in front.
std::vector<std::string> PathCompletions(const std::string& typed, bool foldersOnly) {
    std::vector<std::string> result;
    size_t cut = typed.find_last_of('\\');
    if (cut == std::string::npos) {
        return result; // nothing to list before a drive or folder is named
    }
    std::string folder = typed.substr(0, cut + 1);
    std::string prefix = UiFoldCase(typed.substr(cut + 1));
    std::vector<WbxDirEntry> entries;
    // A non-zero result from the listing means failure and gives an empty list.
    if (WbxListDirectory(folder, entries, foldersOnly ? kWbxListDirectories : kWbxListAll) != 0) {
        return result;
    }
    std::vector<std::string> names;
    for (const WbxDirEntry& entry : entries) {
        // An empty prefix matches every entry. A name shorter than the prefix never matches.
        if (UiFoldCase(entry.name).compare(0, prefix.size(), prefix) == 0) {
            names.push_back(entry.name);
        }
    }
    // Sorted by folded name, so the list does not depend on the order of the listing.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return UiFoldCase(a) < UiFoldCase(b);
    });
    for (const std::string& name : names) {
        result.push_back(folder + name);
    }
    return result;
}

int32_t QtShellAutoComplete(void* editWindow, uint32_t flags) {
    // Only a QLineEdit is accepted. Any other widget returns kInvalidArgument and nothing is
    // attached.
    auto* edit = qobject_cast<QLineEdit*>(static_cast<QWidget*>(editWindow));
    if (!edit) {
        return kInvalidArgument;
    }
    bool foldersOnly = (flags & SHACF_FILESYS_DIRS) != 0;
    // Inline completion only when auto-append is forced on and auto-suggest is not forced on.
    // Otherwise a popup is used.
    bool inlineOnly = (flags & SHACF_AUTOAPPEND_FORCE_ON) && !(flags & SHACF_AUTOSUGGEST_FORCE_ON);
    // Both are parented to the edit, so they are deleted with it.
    auto* model = new QStringListModel(edit);
    auto* completer = new QCompleter(model, edit);
    completer->setObjectName(QStringLiteral("shellAutoComplete"));
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(inlineOnly ? QCompleter::InlineCompletion
                                            : QCompleter::PopupCompletion);
    edit->setCompleter(completer);
    // The list follows the folder being typed in, as the shell's list does.
    QObject::connect(
        edit, &QLineEdit::textEdited, model, [model, foldersOnly](const QString& text) {
            QStringList list;
            for (const std::string& path : PathCompletions(text.toStdString(), foldersOnly)) {
                list.append(QString::fromStdString(path));
            }
            model->setStringList(list);
        });
    return 0;
}

bool WindowsPathToHost(const std::string& windowsPath, std::string& hostPath) {
    std::string resolved;
    // An empty path or a non-zero resolve result gives false and leaves hostPath unchanged.
    if (windowsPath.empty() || machine::ResolvePath(windowsPath, resolved) != 0) {
        return false;
    }
    hostPath = resolved;
    return true;
}

bool HostPathToWindows(const std::string& hostPath, std::string& windowsPath) {
    if (hostPath.empty()) {
        return false;
    }
    windowsPath = machine::HostToWindowsPath(hostPath);
    // An empty conversion means the host path has no Windows name.
    return !windowsPath.empty();
}

bool QtFolderChooser::ChooseFolder(void* owner, const std::string& title,
                                   const std::string& initialFolder, uint32_t flags,
                                   std::string& chosen) {
    QString start;
    std::string host;
    if (WindowsPathToHost(initialFolder, host)) {
        // A proposed folder that is not there yet opens at the nearest folder that is. Walked
        // by name: QDir::cdUp refuses to leave a folder whose parent is missing too, and an
        // empty start would open wherever the last dialog was.
        QString folder = QDir::cleanPath(QString::fromStdString(host));
        // Example: "/home/u/a/b" with only "/home/u" present steps to "/home/u/a", then "/home/u".
        // At the root path() returns the same path, so the loop ends.
        while (!QFileInfo(folder).isDir()) {
            QString parent = QFileInfo(folder).path();
            if (parent == folder) {
                break;
            }
            folder = parent;
        }
        // If even the top folder is missing, start stays empty.
        if (QFileInfo(folder).isDir()) {
            start = folder;
        }
    }
    QFileDialog dialog(static_cast<QWidget*>(owner), QString::fromStdString(title), start);
    dialog.setObjectName(QStringLiteral("browseDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    QFileDialog::Options options = QFileDialog::DontUseNativeDialog;
    if (flags & kWbxBrowseReturnOnlyFsDirs) {
        options |= QFileDialog::ShowDirsOnly;
    }
    if (flags & kWbxBrowseNoNewFolderButton) {
        options |= QFileDialog::ReadOnly;
    }
    dialog.setOptions(options);
    // Cancelling or selecting nothing gives false and leaves chosen unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    std::string windowsPath;
    if (!HostPathToWindows(
            QFileInfo(dialog.selectedFiles().first()).absoluteFilePath().toStdString(),
            windowsPath)) {
        // Still returns true, with chosen empty.
        windowsPath.clear(); // confirmed, but nothing the machine can name
    }
    chosen = windowsPath;
    return true;
}
