// The built-in exclusions of the default backup policy, built from the machine's special folders.

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-BackupObjects-Record.h"
#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"
#include "CorvaneStore/Common/Crv-Wildcard-Parser.h"
#include "machine/specialfolders.h"
#include "machine/winpath.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxSpecialFolders.h"

namespace {

using crv_backup::kRecycleBinPattern;
using crv_backup::kVirtualMemoryPattern;
using crv_backup::kVolumeInformationPattern;
constexpr const char* kRootTemp = "C:\\TEMP";

bool EqualNoCase(const std::string& a, const std::string& b) {
    return machine::EqualsNoCase(a, b);
}

// Folders are compared and joined without a trailing backslash; a drive root keeps its own.
std::string WithoutTrailingBackslash(std::string path) {
    while (path.size() > 1 && path.back() == '\\' && !(path.size() == 3 && path[1] == ':')) {
        path.pop_back();
    }
    return path;
}

std::string Escape(const std::string& path) {
    return CrvWildcardParser::EscapeForWildcardList(path, ';', ':');
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += "; ";
        out += parts[i];
    }
    return out;
}

class DefaultRuleBuilder {
public:
    DefaultRuleBuilder(const CrvDefaultPolicyEnvironment& environment,
                       CrvClientBackupPolicy& policy)
        : m_environment(environment), m_policy(policy) {
        m_profile = Folder(kCsidlProfile);
    }

    std::string Folder(int csidl) const {
        if (!m_environment.folderPath)
            return std::string();
        return WithoutTrailingBackslash(m_environment.folderPath(csidl));
    }
    bool Exists(const std::string& path) const {
        return !path.empty() && m_environment.exists && m_environment.exists(path);
    }
    // Escaped for the list, generalised to every user's profile.
    std::string AnyUser(const std::string& path) const {
        return Escape(CrvAnyUserPath(path, m_profile));
    }
    const std::string& Profile() const { return m_profile; }

    CrvRetCode Add(const char* description, const std::string& pattern, uint32_t appliesTo,
                   bool noOverride, bool include = false, bool matchAltPath = false) {
        auto rule = std::make_unique<CrvClientBackupPolicyRuleRegEx>();
        rule->include = include;
        rule->description = description;
        rule->appliesTo = appliesTo;
        rule->noOverride = noOverride;
        const CrvRetCode rc = rule->SetPattern(matchAltPath, pattern);
        if (rc.IsFailure())
            return rc;
        return m_policy.AddRule(std::move(rule));
    }

private:
    const CrvDefaultPolicyEnvironment& m_environment;
    CrvClientBackupPolicy& m_policy;
    std::string m_profile;
};

} // namespace

CrvDefaultPolicyEnvironment CrvGetMachineDefaultPolicyEnvironment() {
    CrvDefaultPolicyEnvironment environment;
    environment.folderPath = [](int csidl) { return WbxGetFolderPath(csidl); };
    environment.exists = [](const std::string& path) { return WbxFileExists(path); };
    environment.tempFolder = machine::GetTempFolderPath();
    std::string current;
    if (machine::GetCurrentFolder(current) == 0)
        environment.currentFolder = current;
    return environment;
}

std::string CrvAnyUserPath(const std::string& path, const std::string& profile) {
    const std::string root = WithoutTrailingBackslash(profile);
    const size_t parentEnd = root.rfind('\\');
    if (root.empty() || parentEnd == std::string::npos || path.size() < root.size())
        return path;
    if (!EqualNoCase(path.substr(0, root.size()), root))
        return path;
    // Only whole folder names: C:\Users\bob must not claim C:\Users\bobby.
    if (path.size() > root.size() && path[root.size()] != '\\')
        return path;
    return root.substr(0, parentEnd) + "\\?*" + path.substr(root.size());
}

CrvRetCode CrvBuildDefaultPolicyRules(const CrvDefaultPolicyEnvironment& environment,
                                      CrvClientBackupPolicy& policy) {
    using Rule = CrvClientBackupPolicyRuleRegEx;
    DefaultRuleBuilder b(environment, policy);
    const std::string appData = b.Folder(kCsidlAppData);
    const std::string localAppData = b.Folder(kCsidlLocalAppData);
    const std::string commonAppData = b.Folder(kCsidlCommonAppData);
    const std::string& profile = b.Profile();
    const auto localSub = [&localAppData](const char* sub) {
        return localAppData.empty() ? std::string() : localAppData + "\\" + sub;
    };
    const auto appSub = [&appData](const char* sub) {
        return appData.empty() ? std::string() : appData + "\\" + sub;
    };
    const auto commonSub = [&commonAppData](const char* sub) {
        return commonAppData.empty() ? std::string() : commonAppData + "\\" + sub;
    };

    // Each step returns at the first failure; the policy then holds the rules added so far.
#define CRV_ADD(...)                                                                               \
    do {                                                                                           \
        const CrvRetCode rc = b.Add(__VA_ARGS__);                                                  \
        if (rc.IsFailure())                                                                        \
            return rc;                                                                             \
    } while (false)

    CRV_ADD("", "*.*", Rule::kFilesAndFolders, /*noOverride=*/false, /*include=*/true,
            /*matchAltPath=*/true);

    {
        std::vector<std::string> temps;
        const std::string temp = WithoutTrailingBackslash(environment.tempFolder);
        const std::string current = WithoutTrailingBackslash(environment.currentFolder);
        if (!temp.empty() && !EqualNoCase(temp, current))
            temps.push_back(b.AnyUser(temp));
        if (b.Exists(kRootTemp) && !EqualNoCase(kRootTemp, temp) &&
            !EqualNoCase(kRootTemp, current)) {
            temps.push_back(Escape(kRootTemp));
        }
        if (!temps.empty())
            CRV_ADD("Temporary Files", Join(temps), Rule::kFoldersOnly, true);
    }

    CRV_ADD("Recycle Bin", kRecycleBinPattern, Rule::kFoldersOnly, true);
    CRV_ADD("Virtual Memory System Files", kVirtualMemoryPattern, Rule::kFilesOnly, true);
    CRV_ADD("Internal System Volume Information", kVolumeInformationPattern, Rule::kFoldersOnly,
            true);

    const std::string cookies = b.Folder(kCsidlCookies);
    if (b.Exists(cookies))
        CRV_ADD("Internet Cookies", b.AnyUser(cookies), Rule::kFoldersOnly, true);
    const std::string cache = b.Folder(kCsidlInternetCache);
    if (b.Exists(cache))
        CRV_ADD("Internet Cache", b.AnyUser(cache), Rule::kFoldersOnly, true);

    const auto tempFilePatterns = [&b](const std::string& folder) {
        std::vector<std::string> parts;
        for (const char* name : {"temp*", "cache*", "log*", "index*"}) {
            parts.push_back(b.AnyUser(folder) + "\\*\\*" + name);
        }
        return Join(parts);
    };
    if (b.Exists(appData)) {
        CRV_ADD("Application Data Temp Files", tempFilePatterns(appData), Rule::kFilesAndFolders,
                false);
    }
    if (b.Exists(localAppData)) {
        CRV_ADD("Local App Data Temp Files", tempFilePatterns(localAppData), Rule::kFilesAndFolders,
                false);
    }
    if (!appData.empty()) {
        CRV_ADD("Mozilla/Firefox Internet Cache", b.AnyUser(appData + "\\Mozilla\\*\\Cache"),
                Rule::kFoldersOnly, true);
    }
    if (!localAppData.empty()) {
        CRV_ADD("Mozilla/Firefox Local Internet Cache",
                b.AnyUser(localAppData + "\\Mozilla\\*\\Cache"), Rule::kFoldersOnly, true);
    }
    if (b.Exists(appSub("Sun\\Java"))) {
        CRV_ADD("Java Internet Cache", b.AnyUser(appData + "\\Sun\\Java\\Deployment\\cache"),
                Rule::kFoldersOnly, true);
    }
    if (!appData.empty()) {
        CRV_ADD("Macromedia Flash Temporary Files",
                b.AnyUser(appData + "\\Macromedia\\Flash Player\\#SharedObjects"),
                Rule::kFoldersOnly, true);
    }
    if (!localAppData.empty()) {
        CRV_ADD("QuickTime Temporary Files",
                b.AnyUser(localAppData + "\\Apple Computer\\QuickTime\\downloads"),
                Rule::kFoldersOnly, true);
    }
    if (b.Exists(localSub("Pluck"))) {
        CRV_ADD("Pluck Temporary Files", b.AnyUser(localSub("Pluck")), Rule::kFoldersOnly, false);
    }
    const std::string terminal = localSub("Microsoft\\Terminal Server Client\\Cache");
    if (b.Exists(terminal)) {
        CRV_ADD("Remote Desktop Temporary Files", b.AnyUser(terminal), Rule::kFoldersOnly, true);
    }
    const std::string burn = b.Folder(kCsidlCdBurnArea);
    if (!burn.empty())
        CRV_ADD("CD Burning Temporary Files", b.AnyUser(burn), Rule::kFoldersOnly, true);
    if (!appData.empty()) {
        CRV_ADD("Windows Installer Temporary Files", b.AnyUser(appSub("Microsoft\\Installer")),
                Rule::kFoldersOnly, true);
    }
    if (b.Exists(profile)) {
        CRV_ADD("Windows Thumbnail Cache", b.AnyUser(profile + "\\.thumbnails"), Rule::kFoldersOnly,
                true);
    }
    if (b.Exists(appSub("QMCache"))) {
        CRV_ADD("QM Cache", b.AnyUser(appSub("QMCache")), Rule::kFoldersOnly, true);
    }
    if (b.Exists(commonSub("Microsoft\\eHome\\EPG"))) {
        CRV_ADD("Media Center Temporary Files", Escape(commonSub("Microsoft\\eHome\\EPG")),
                Rule::kFoldersOnly, true);
    }
    const std::string documents = b.Folder(kCsidlCommonDocuments);
    if (b.Exists(documents)) {
        CRV_ADD("Media Center Recorded TV", Escape(documents + "\\Recorded TV"), Rule::kFoldersOnly,
                false);
    }
    if (b.Exists(commonSub("Symantec"))) {
        CRV_ADD("Symantec Temporary Files", Escape(commonSub("Symantec")), Rule::kFoldersOnly,
                false);
    }
    if (b.Exists(localSub("Apple Computer"))) {
        CRV_ADD("Apple Temporary Files", Escape(localSub("Apple Computer")), Rule::kFoldersOnly,
                false);
    }
    if (!localAppData.empty()) {
        CRV_ADD("Google Search Cache", Escape(localSub("Google\\Google Desktop")),
                Rule::kFoldersOnly, false);
        CRV_ADD("Microsoft Search Cache", Escape(localSub("Microsoft\\Desktop Search")),
                Rule::kFoldersOnly, false);
    }
    if (b.Exists(localSub("Microsoft\\Windows Defender"))) {
        CRV_ADD("Windows Defender Cache", Escape(localSub("Microsoft\\Windows Defender")),
                Rule::kFoldersOnly, false);
    }
    const std::string recent = b.Folder(kCsidlRecent);
    if (b.Exists(recent)) {
        CRV_ADD("Recently Opened File List", b.AnyUser(recent), Rule::kFoldersOnly, false);
    }
    const std::string windows = b.Folder(kCsidlWindows);
    if (b.Exists(windows))
        CRV_ADD("Windows System Files", Escape(windows), Rule::kFoldersOnly, false);
    if (b.Exists(profile)) {
        CRV_ADD("Windows Registry", b.AnyUser(profile + "\\NTUSER.*"), Rule::kFilesOnly, false);
    }
    if (b.Exists(localAppData)) {
        CRV_ADD("Class Registry", b.AnyUser(localAppData + "\\Microsoft\\Windows\\UsrClass.*"),
                Rule::kFilesOnly, false);
    }
#undef CRV_ADD
    return CrvRetCode();
}
