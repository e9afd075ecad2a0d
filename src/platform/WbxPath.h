// Path shapes as Windows spells them: network paths, volume roots and snapshot device paths.
// (The shell's special folders are in WbxSpecialFolders.h.)
//
// These are pure text functions (no file system access) unless stated. Narrow texts are UTF-8;
// the wide forms take UTF-16 and give the same answers. Recognised shapes: drive paths (C:\x),
// network paths (\\server\share\x), long forms (\\?\C:\x, \\?\UNC\server\share\x) and device
// paths of volume snapshots (\\?\GLOBALROOT\Device\Name\x, and \\?\name\x where the first
// component contains "snapshot").
#pragma once

#include <string>

// Whether `path` is a network path. With `allowSubPath` false only a server (\\server) or a
// share root (\\server\share, one trailing backslash allowed) counts; with true also any path
// below a share. \\?\UNC\ forms count; \\?\C:\ forms do not.
bool WbxIsNetworkPath(const std::string& path, bool allowSubPath);
bool WbxIsNetworkPath(const std::u16string& path, bool allowSubPath);

// The root of the volume holding `path`: "C:" for drive paths (also \\?\C:\...),
// "\\server\share" for network paths (also \\?\UNC\...), "\\?\GLOBALROOT\Device\<name>" for
// device paths and "\\?\<snapshot>" for snapshot paths. Empty when there is none (a relative
// path, or a network path without a share name).
std::u16string WbxGetVolumeRoot(const std::u16string& path);
std::string WbxGetVolumeRoot(const std::string& path);

// Splits a snapshot path \\?\<component>\rest, whose first component contains "snapshot"
// (without regard to case), into root "\\?\<component>" and rest "\rest" (empty when the path
// ends at the component). False for any other path; the outputs are then unchanged.
bool WbxSplitSnapshotPath(const std::u16string& path, std::u16string& root, std::u16string& rest);
bool WbxSplitSnapshotPath(const std::string& path, std::string& root, std::string& rest);
