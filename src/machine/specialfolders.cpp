#include "machine/specialfolders.h"

#include "machine/machine.h"
#include "machine/winerror.h"

namespace machine {

bool UsesLegacyProfileLayout() {
    return CurrentConfig().versionMajor < 6;
}

namespace {

struct Layout {
    std::string profiles; // parent of the user profiles
    std::string allUsers; // shared profile
    std::string roaming;  // relative to a profile
    std::string local;    // relative to a profile
    std::string commonAppData;
    std::string commonDocuments;
    std::string documents; // relative to a profile
    std::string cookies;   // relative to a profile
    std::string internetCache;
    std::string recent;
    std::string cdBurning;
    std::string temp;
    std::string windows;
};

const Layout& CurrentLayout() {
    static const Layout kModern{
        "C:\\Users",
        "C:\\Users\\Public",
        "AppData\\Roaming",
        "AppData\\Local",
        "C:\\ProgramData",
        "C:\\Users\\Public\\Documents",
        "Documents",
        "AppData\\Local\\Microsoft\\Windows\\INetCookies",
        "AppData\\Local\\Microsoft\\Windows\\INetCache",
        "AppData\\Roaming\\Microsoft\\Windows\\Recent",
        "AppData\\Local\\Microsoft\\Windows\\Burn\\Burn",
        "AppData\\Local\\Temp",
        "C:\\Windows",
    };
    static const Layout kLegacy{
        "C:\\Documents and Settings",
        "C:\\Documents and Settings\\All Users",
        "Application Data",
        "Local Settings\\Application Data",
        "C:\\Documents and Settings\\All Users\\Application Data",
        "C:\\Documents and Settings\\All Users\\Documents",
        "My Documents",
        "Cookies",
        "Local Settings\\Temporary Internet Files",
        "Recent",
        "Local Settings\\Application Data\\Microsoft\\CD Burning",
        "Local Settings\\Temp",
        "C:\\WINDOWS",
    };
    return UsesLegacyProfileLayout() ? kLegacy : kModern;
}

std::string ProfilePath(const Layout& layout) {
    return layout.profiles + "\\" + CurrentConfig().userName;
}

} // namespace

uint32_t GetSpecialFolderPath(int csidl, std::string& out) {
    const Layout& layout = CurrentLayout();
    const std::string profile = ProfilePath(layout);
    switch (csidl) {
    case kCsidlPersonal:
        out = profile + "\\" + layout.documents;
        break;
    case kCsidlRecent:
        out = profile + "\\" + layout.recent;
        break;
    case kCsidlAppData:
        out = profile + "\\" + layout.roaming;
        break;
    case kCsidlLocalAppData:
        out = profile + "\\" + layout.local;
        break;
    case kCsidlInternetCache:
        out = profile + "\\" + layout.internetCache;
        break;
    case kCsidlCookies:
        out = profile + "\\" + layout.cookies;
        break;
    case kCsidlCommonAppData:
        out = layout.commonAppData;
        break;
    case kCsidlWindows:
        out = layout.windows;
        break;
    case kCsidlProgramFiles:
        out = "C:\\Program Files";
        break;
    case kCsidlProgramFilesX86:
        out = "C:\\Program Files (x86)";
        break;
    case kCsidlProfile:
        out = profile;
        break;
    case kCsidlCommonDocuments:
        out = layout.commonDocuments;
        break;
    case kCsidlCdBurnArea:
        out = profile + "\\" + layout.cdBurning;
        break;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

std::string GetTempFolderPath() {
    const Layout& layout = CurrentLayout();
    return ProfilePath(layout) + "\\" + layout.temp;
}

} // namespace machine
