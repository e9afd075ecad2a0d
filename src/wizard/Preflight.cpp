/*
 * Checks whether a conversion can go ahead, without undoing anything, and reports each obstacle as
 * one line of text. BeforeLoading looks at the brands' tables alone. It refuses at once when both
 * brands share one registry key; otherwise it checks write access to each copied folder in the new
 * brand and to the hive that each brand's settings live in. AfterLoading runs once the settings
 * are loaded and adds these checks: the old folders can be read through, the new destination trees
 * hold no held files or links, there is enough free space, and the local disk cache and the
 * folders it would move from are usable. An empty list means nothing stood in the way; RefusalText
 * turns a list into the message shown.
 */
#include "wizard/Preflight.h"

#include <map>

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "machine/access.h"
#include "machine/files.h"
#include "machine/machine.h"
#include "machine/registry.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxSystemErrors.h"
#include "wizard/ConversionRun.h"
#include "wizard/ConversionStepTable.h"
#include "wizard/DirectoryCopy.h"

using namespace conversion;

namespace preflight {

namespace {

std::string ProductName(const CrvStringTable& brand) {
    return brand.GetString(kCrvBrandProductShortName, "");
}

// The advice is added only for access denied in a process that is not elevated; any other error
// gets the system text alone.
std::string WhyNot(uint32_t error) {
    std::string text = WbxGetSystemErrorText(error);
    if (error == ERROR_ACCESS_DENIED && !machine::IsElevated()) {
        text += " (only an administrator may change it; run the converter as one)";
    }
    return text;
}

// Any nonzero result from the access check becomes exactly one finding that names the place.
void CheckPlace(const std::string& place, std::vector<std::string>& findings) {
    const uint32_t error = machine::CheckWriteAccess(place);
    if (error != 0) {
        findings.push_back("cannot change " + place + ": " + WhyNot(error));
    }
}

// The hive a brand's storage will open: the one holding its probe value per user, else
// machine-wide, else the brand's own default.
machine::HKEY SettingsHive(const CrvStringTable& brand) {
    // For example, "Software\<company>\<subkey>\Settings\<probe category>", looked up first per
    // user, then machine-wide.
    const std::string path = SettingsKeyPath(brand) + "\\Settings\\" + std::string(kProbeCategory);
    for (machine::HKEY hive : {machine::HKEY_CURRENT_USER, machine::HKEY_LOCAL_MACHINE}) {
        machine::HKEY key = nullptr;
        if (machine::RegOpenKeyEx(hive, path, KEY_READ, &key) == 0) {
            const uint32_t found =
                machine::RegQueryValueEx(key, kProbeValue, nullptr, nullptr, nullptr);
            machine::RegCloseKey(key);
            // Either result means the probe value exists in that hive.
            if (found == 0 || found == ERROR_MORE_DATA) {
                return hive;
            }
        }
    }
    // A brand whose table lacks the flag falls back to machine-wide, as the default is 1.
    return brand.GetInt(kCrvBrandStoreLocalMachine, 1) != 0 ? machine::HKEY_LOCAL_MACHINE
                                                            : machine::HKEY_CURRENT_USER;
}

void CheckSettingsHive(const CrvStringTable& brand, std::vector<std::string>& findings) {
    const machine::HKEY hive = SettingsHive(brand);
    machine::HKEY key = nullptr;
    // Write access to "Software" in the chosen hive stands for being able to change the brand's
    // settings; the key is closed at once.
    const uint32_t error = machine::RegOpenKeyEx(hive, "Software", KEY_WRITE, &key);
    if (error == 0) {
        machine::RegCloseKey(key);
        return;
    }
    const char* hiveName =
        hive == machine::HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    findings.push_back("cannot change the settings of " + ProductName(brand) + " (" + hiveName +
                       "\\" + SettingsKeyPath(brand) + "): " + WhyNot(error));
}

// What a destination tree holds that would stop the run there.
enum class LinkRule {
    kAnyLink,      // a copy goes in: it never writes through a link it meets
    kLeavingLinks, // folders are renamed or moved: a link inside goes along as a link
};

// Held files and links below a destination tree. Walked by open folders, as the copy walks, so
// that names ending in a dot or a blank and trees deeper than the host's path limit are seen.
void CheckTree(const std::string& tree, LinkRule links, std::vector<std::string>& findings) {
    std::string host;
    // A tree whose host path cannot be resolved yields no finding at all.
    if (machine::ResolvePath(tree, host) != 0) {
        return;
    }
    struct Level {
        machine::FolderHandle folder;
        std::string path; // Windows path, for the findings
        std::vector<machine::DirEntry> entries;
        size_t next = 0;
    };
    // An explicit stack of levels replaces recursion; each level keeps its folder open so that
    // children are opened relative to it.
    std::vector<Level> pending(1);
    pending[0].path = tree;
    uint32_t error = pending[0].folder.Open(host);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return; // nothing there yet: nothing held, nothing to lead astray
    }
    if (error == 0) {
        error = pending[0].folder.List(pending[0].entries);
    }
    if (error != 0) {
        findings.push_back("cannot look through " + tree + ": " + WbxGetSystemErrorText(error));
        return;
    }
    while (!pending.empty()) {
        Level& level = pending.back();
        if (level.next == level.entries.size()) {
            pending.pop_back();
            continue;
        }
        // The entry is copied before the push_back below, which can move the vector and leave the
        // reference to the level dangling.
        const machine::DirEntry entry = level.entries[level.next++];
        const std::string path = machine::AppendWindowsPath(level.path, entry.name);
        // A link is never descended into. kAnyLink reports it here; kLeavingLinks skips it and
        // relies on the leaving-links search after the walk.
        if ((entry.info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            if (links == LinkRule::kAnyLink) {
                findings.push_back(path + " is a link: the copy never writes through one");
            }
            continue;
        }
        if ((entry.info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            // Only plain files are tested for being held; folders are walked instead.
            if (level.folder.IsHeld(entry.name)) {
                findings.push_back(path + " is held open by another program");
            }
            continue;
        }
        Level child;
        child.path = path;
        error = child.folder.OpenChild(level.folder, entry.name);
        if (error == 0) {
            error = child.folder.List(child.entries);
        }
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            continue; // gone meanwhile
        }
        // An unreadable subfolder is reported and the walk goes on with its siblings.
        if (error != 0) {
            findings.push_back("cannot look through " + path + ": " + WbxGetSystemErrorText(error));
            continue;
        }
        pending.push_back(std::move(child));
    }
    if (links == LinkRule::kLeavingLinks) {
        std::vector<std::string> leaving;
        // If the search itself fails, no finding is added for leaving links.
        if (WbxFindLinksLeavingTree(tree, leaving) == 0) {
            for (const std::string& link : leaving) {
                findings.push_back(link + " is a link that leads out of " + tree);
            }
        }
    }
}

} // namespace

std::string SettingsKeyPath(const CrvStringTable& brand) {
    // Two empty names give "Software\\", so brands lacking both keys compare equal in
    // SameSettingsKey.
    return "Software\\" + brand.GetString(kCrvBrandCompanyName, "") + "\\" +
           brand.GetString(kCrvBrandRegSubkey, "");
}

bool SameSettingsKey(const CrvStringTable& a, const CrvStringTable& b) {
    return machine::EqualsNoCase(SettingsKeyPath(a), SettingsKeyPath(b));
}

std::vector<std::string> BeforeLoading(const CCorvaneBrandConverterApp& app) {
    std::vector<std::string> findings;
    const CrvStringTable& oldBrand = app.m_oldBrandStrings;
    const CrvStringTable& newBrand = app.m_newBrandStrings;
    // On a shared key the other checks are skipped, and this is the only finding returned.
    if (SameSettingsKey(oldBrand, newBrand)) {
        findings.push_back("both brands keep their settings in one registry key (" +
                           SettingsKeyPath(newBrand) +
                           ", letter case aside): saving would overwrite the old brand's "
                           "settings and removing them would delete the new brand's");
        return findings;
    }
    // Only rows that copy a folder need a writable destination; other step actions are not checked
    // here.
    for (const StepRow& row : kConversionSteps) {
        if (row.action == StepAction::kCopyFolder) {
            CheckPlace(machine::AppendWindowsPath(app.m_newBrandDir, row.folder), findings);
        }
    }
    CheckSettingsHive(oldBrand, findings);
    CheckSettingsHive(newBrand, findings);
    return findings;
}

std::vector<std::string> AfterLoading(const CCorvaneBrandConverterApp& app) {
    std::vector<std::string> findings;
    const std::string& oldDir = app.m_oldBrandDir;
    const std::string& newDir = app.m_newBrandDir;
    const std::string& localDisk = app.m_settings.m_localDiskStoragePath;

    uint64_t bytes = 0;
    for (const StepRow& row : kConversionSteps) {
        if (row.action != StepAction::kCopyFolder) {
            continue;
        }
        const std::string source = machine::AppendWindowsPath(oldDir, row.folder);
        TreeSize size;
        const uint32_t error = MeasureTree(source, size);
        // A missing source counts as empty. Any other error is reported, while the bytes measured
        // before it still count toward the space needed.
        if (error != 0 && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            // Never read as absence: the copy would fail there, or miss what it cannot see.
            findings.push_back("cannot look through " +
                               (size.failedPath.empty() ? source : size.failedPath) + ": " +
                               WbxGetSystemErrorText(error));
        }
        bytes += size.bytes;
        CheckTree(machine::AppendWindowsPath(newDir, row.folder), LinkRule::kAnyLink, findings);
    }
    machine::FreeSpace space;
    if (machine::GetFreeSpace(newDir, space) == 0) {
        // This adds five percent plus a fixed margin: 2,000,000 bytes to copy needs 2,100,000 +
        // kFreeSpaceMargin. If the free space cannot be read, no finding is added.
        const uint64_t needed = bytes + bytes / 20 + kFreeSpaceMargin;
        if (space.freeBytesAvailable < needed) {
            findings.push_back("not enough free space for " + newDir + ": the copies need " +
                               std::to_string(needed) + " bytes (with a margin), " +
                               std::to_string(space.freeBytesAvailable) + " are free");
        }
    }

    // The local disk checks run only when the loaded settings name a local disk path.
    if (!localDisk.empty()) {
        CheckPlace(localDisk, findings);
        CheckTree(machine::AppendWindowsPath(localDisk, kDiskCacheFolder), LinkRule::kLeavingLinks,
                  findings);
        const std::string oldInternal =
            app.m_oldBrandStrings.GetString(kCrvBrandInternalBrandName, "");
        const std::string newInternal =
            app.m_newBrandStrings.GetString(kCrvBrandInternalBrandName, "");
        // The internal names are compared exactly, so names that differ only in letter case still
        // have their move sources checked.
        if (oldInternal != newInternal) {
            for (const auto& [from, to] : LocalDiskMoves(localDisk, oldInternal, newInternal)) {
                CheckTree(from, LinkRule::kLeavingLinks, findings);
            }
        }
    }
    return findings;
}

std::string RefusalText(const std::vector<std::string>& findings) {
    // Each finding follows the heading on its own indented line; an empty list yields the heading
    // alone.
    std::string text = "The conversion cannot be done safely now, so nothing was changed:\n";
    for (const std::string& finding : findings) {
        text += "\n    " + finding;
    }
    return text;
}

} // namespace preflight
