#pragma once
// The Qt front end's side of two shell services that the platform layer asks the user interface
// for: the folder picker behind WbxBrowseForFolder and the completion of names typed into an
// edit box behind WbxSHAutoComplete. Both speak the machine's Windows paths.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WbxBrowse.h"

// SHAutoComplete flags that the Qt completion honours.
inline constexpr uint32_t SHACF_FILESYSTEM = 0x1;
inline constexpr uint32_t SHACF_FILESYS_DIRS = 0x20;
inline constexpr uint32_t SHACF_AUTOSUGGEST_FORCE_ON = 0x10000000;
inline constexpr uint32_t SHACF_AUTOAPPEND_FORCE_ON = 0x40000000;

// Full Windows paths of the entries whose names begin with what was typed after the last
// backslash, inside the folder typed up to it; case is ignored and the list is sorted without
// regard to case. With foldersOnly files are left out. Empty when nothing before a backslash
// was typed or the folder cannot be listed.
std::vector<std::string> PathCompletions(const std::string& typed, bool foldersOnly);

// The auto-completion hook for WbxSetAutoCompleteHook: editWindow is the QLineEdit (as a
// QWidget*) that gets a completer over the machine's names. Folders only with
// SHACF_FILESYS_DIRS; inline completion when only SHACF_AUTOAPPEND_FORCE_ON asks for it, a
// suggestion list otherwise. 0 on success, E_INVALIDARG when the window is no edit box.
int32_t QtShellAutoComplete(void* editWindow, uint32_t flags);

// Windows path <-> host path for the picker. False when there is no mapping.
bool WindowsPathToHost(const std::string& windowsPath, std::string& hostPath);
bool HostPathToWindows(const std::string& hostPath, std::string& windowsPath);

// The folder picker as a Qt file dialog (object name "browseDialog") owned by the QWidget
// given as owner. It opens in the initial folder, or its nearest existing parent; with
// BIF_RETURNONLYFSDIRS it shows folders only, with BIF_NONEWFOLDERBUTTON it cannot create
// or change folders.
class QtFolderChooser : public WbxFolderChooser {
public:
    bool ChooseFolder(void* owner, const std::string& title, const std::string& initialFolder,
                      uint32_t flags, std::string& chosen) override;
};
