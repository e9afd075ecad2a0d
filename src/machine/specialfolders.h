// Special folders of the emulated machine, as the Windows shell reports them.
//
// The layout follows the machine's Windows version: Windows Vista and later (6.x, 10.x) use
// C:\Users\<user>\..., Windows 2000/XP (5.x) use C:\Documents and Settings\<user>\....
// Paths are Windows paths without a trailing backslash; the folders need not exist.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

// The folder ids (CSIDL numbers) this machine knows.
enum SpecialFolder : int {
    kCsidlRecent = 8,
    kCsidlPersonal = 5,
    kCsidlAppData = 26,
    kCsidlLocalAppData = 28,
    kCsidlInternetCache = 32,
    kCsidlCookies = 33,
    kCsidlCommonAppData = 35,
    kCsidlWindows = 36,
    kCsidlProgramFiles = 38,
    kCsidlProfile = 40,
    kCsidlProgramFilesX86 = 42,
    kCsidlCommonDocuments = 46,
    kCsidlCdBurnArea = 59,
};

// The Windows path of folder `csidl` for the current user of the current machine.
// 0 on success; 87 (ERROR_INVALID_PARAMETER) for an id this machine does not know.
uint32_t GetSpecialFolderPath(int csidl, std::string& out);

// The temporary folder (GetTempPath without its trailing backslash).
std::string GetTempFolderPath();

// Whether the machine uses the Windows XP profile layout (version 5.x).
bool UsesLegacyProfileLayout();

} // namespace machine
