// The special folders of the shell (CSIDL numbers of machine/specialfolders.h).
#pragma once

#include <string>

// Adds to a folder id of WbxGetFolderPath: create the folder (and its parents) when missing.
inline constexpr int kWbxFolderFlagCreate = 0x8000;

// The path of the special folder `csidl` (CSIDL number, optionally with kWbxFolderFlagCreate)
// for the current user, without a trailing backslash. Empty on failure, with the Windows error
// left as the thread's last error (87 for an unknown id). Reads the machine's configuration; with
// kWbxFolderFlagCreate it creates missing folders.
std::string WbxGetFolderPath(int csidl);
