// The folder picker of the shell, through a chooser that the user-interface front end installs.
#pragma once

#include <cstdint>
#include <string>

// Flags of the folder picker (BIF_*), passed on to the chooser.
inline constexpr uint32_t kWbxBrowseReturnOnlyFsDirs = 0x0001;
inline constexpr uint32_t kWbxBrowseDontGoBelowDomain = 0x0002;
inline constexpr uint32_t kWbxBrowseEditBox = 0x0010;
inline constexpr uint32_t kWbxBrowseNewDialogStyle = 0x0040;
inline constexpr uint32_t kWbxBrowseNoNewFolderButton = 0x0200;

// Longest folder path the picker hands back, in UTF-16 units with the terminator.
inline constexpr size_t kWbxBrowsePathBuffer = 1040;

// A folder picker shown to the user. The Qt front end, the console front end and tests each
// implement it.
class WbxFolderChooser {
public:
    virtual ~WbxFolderChooser() = default;
    // Shows the picker owned by `owner` with `title` and `flags`, starting at `initialFolder`
    // when it is not empty. True when the user confirmed a choice; `chosen` is then its
    // file-system path (empty for a choice that has none, such as a virtual folder).
    virtual bool ChooseFolder(void* owner, const std::string& title,
                              const std::string& initialFolder, uint32_t flags,
                              std::string& chosen) = 0;
};

// Installs the chooser WbxBrowseForFolder uses (not owned; null removes it). Returns the one
// installed before.
WbxFolderChooser* WbxSetFolderChooser(WbxFolderChooser* chooser);
WbxFolderChooser* WbxGetFolderChooser();

// Lets the user pick a folder, starting at `path` when it is not empty. True when a folder with
// a file-system path (shorter than kWbxBrowsePathBuffer) was confirmed: `path` then holds it.
// False, with `path` unchanged, when the user cancelled, chose something without a path, or no
// chooser is installed (nobody to answer).
bool WbxBrowseForFolder(void* owner, const std::string& title, std::string& path, uint32_t flags);
