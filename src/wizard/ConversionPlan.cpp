#include "wizard/ConversionPlan.h"

#include <new>

#include "CorvaneStore/Client/Crv-Client-Settings-Internal.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-Util.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxSystemErrors.h"
#include "wizard/ConversionRun.h"
#include "wizard/DirectoryCopy.h"

using namespace conversion;

namespace {

std::string Join(const std::string& folder, const std::string& name) {
    return folder + "\\" + name;
}

// Every component of `relative` named `oldName` (without regard to case) as `newName`.
std::string RenameComponents(const std::string& relative, const std::string& oldName,
                             const std::string& newName) {
    std::string result;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('\\', start);
        if (end == std::string::npos) {
            end = relative.size();
        }
        const std::string part = relative.substr(start, end - start);
        if (!result.empty()) {
            result += "\\";
        }
        result += machine::EqualsNoCase(part, oldName) ? newName : part;
        start = end + 1;
    }
    return result;
}

// The renames below `tree` once `copiedFrom` (empty: nothing) has been copied into it.
void PlanRenames(const std::string& copiedFrom, const std::string& tree, const std::string& oldName,
                 const std::string& newName, std::vector<PlannedMove>& renames) {
    if (machine::EqualsNoCase(oldName, newName)) {
        return;
    }
    std::vector<std::string> relatives;
    for (const std::string& root : {copiedFrom, tree}) {
        if (root.empty()) {
            continue;
        }
        std::vector<std::string> found;
        FindBrandDirectories(root, oldName, found);
        for (const std::string& path : found) {
            const std::string relative = path.substr(root.size() + 1);
            bool known = false;
            for (const std::string& other : relatives) {
                known = known || machine::EqualsNoCase(other, relative);
            }
            if (!known) {
                relatives.push_back(relative);
            }
        }
    }
    for (const std::string& relative : relatives) {
        // By the time a folder is renamed, the folders above it carry the new name already.
        const size_t slash = relative.rfind('\\');
        const std::string parent =
            slash == std::string::npos
                ? std::string()
                : RenameComponents(relative.substr(0, slash), oldName, newName) + "\\";
        const std::string last = slash == std::string::npos ? relative : relative.substr(slash + 1);
        renames.push_back({Join(tree, parent + last), Join(tree, parent + newName)});
    }
}

void PlanSetting(ConversionPlan& plan, const std::string& name, const std::string& before,
                 const std::string& after) {
    if (before != after) {
        plan.settings.push_back({name, before, after});
    }
}

void Plan(CCorvaneBrandConverterApp& app, ConversionPlan& plan) {
    const std::string& oldDir = app.m_oldBrandDir;
    const std::string& newDir = app.m_newBrandDir;
    const CrvStringTable& oldTable = app.m_oldBrandStrings;
    const CrvStringTable& newTable = app.m_newBrandStrings;
    const std::string oldCacheName = WbxToLower(oldTable.GetString(kCrvBrandCacheDirName, ""));
    const std::string newCacheName = WbxToLower(newTable.GetString(kCrvBrandCacheDirName, ""));

    for (const FolderCopy& copy : kFolderCopies) {
        PlannedCopy planned;
        planned.step = copy.step;
        planned.source = Join(oldDir, copy.folder);
        planned.destination = Join(newDir, copy.folder);
        TreeSize size;
        planned.present = MeasureTree(planned.source, size) == ERROR_SUCCESS;
        planned.files = size.files;
        planned.bytes = size.bytes;
        if (copy.onlyIfPresent && !planned.present) {
            continue;
        }
        plan.copies.push_back(planned);
        if (copy.cleanupStep != nullptr) {
            PlanRenames(planned.present ? planned.source : "", planned.destination, oldCacheName,
                        newCacheName, plan.renames);
        }
    }

    const std::string& localDisk = app.m_settings.m_localDiskStoragePath;
    if (!localDisk.empty()) {
        PlanRenames("", Join(localDisk, kDiskCacheFolder), oldCacheName, newCacheName,
                    plan.renames);
        const std::string oldInternal = oldTable.GetString(kCrvBrandInternalBrandName, "");
        const std::string newInternal = newTable.GetString(kCrvBrandInternalBrandName, "");
        if (oldInternal != newInternal) {
            for (const auto& [from, to] : LocalDiskMoves(localDisk, oldInternal, newInternal)) {
                if (WbxFileExists(from)) {
                    plan.moves.push_back({from, to});
                }
            }
        }
    }

    const CrvClientSettings& before = app.m_settings;
    CrvClientSettings after = before;
    CrvSetBrandStrings(newTable);
    ApplyConvertedValues(after, newTable);
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        const std::string account = CrvClientSettings::GetDestinationCategory("Account", d);
        PlanSetting(plan, account + "\\ServerHostname", before.m_serverHostname[d],
                    after.m_serverHostname[d]);
        PlanSetting(plan, account + "\\ServerPort", std::to_string(before.m_serverPort[d]),
                    std::to_string(after.m_serverPort[d]));
    }
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        PlanSetting(plan, CrvClientSettings::GetDestinationCategory("Schedule", d) + "\\Frequency",
                    std::to_string(before.m_schedule[d].frequency),
                    std::to_string(after.m_schedule[d].frequency));
    }
    PlanSetting(plan, "Account\\ProductVersion", before.m_productVersion, after.m_productVersion);
}

} // namespace

void ApplyConvertedValues(CrvClientSettings& settings, const CrvStringTable& newBrand) {
    ApplyNewBrandDefaults(settings, newBrand);
    settings.m_productVersion = CrvGetLibraryVersion();
    constexpr int kLocalDisk = 2;
    settings.m_serverHostname[kLocalDisk] =
        CrvSettingDefaultText("Account", "ServerHostname", kLocalDisk);
    settings.m_serverPort[kLocalDisk] =
        static_cast<uint32_t>(CrvSettingDefaultInt("Account", "ServerPort", kLocalDisk));
}

PlanOutcome PlanConversion(CCorvaneBrandConverterApp& app, WizardUi& ui, WizardSystem& system,
                           ConversionPlan& plan) {
    plan = ConversionPlan();
    ConversionSteps steps(app.m_observer);
    try {
        if (!PrepareConversion(app, ui, OldSettingsAccess::kReadOnly, steps)) {
            return PlanOutcome::kStopped;
        }
        Plan(app, plan);
        return PlanOutcome::kReady;
    } catch (const CrvRetCode& rc) {
        const std::string text =
            rc.ToString(CrvRetCode::kGenericClientError, /*withFriendlyText=*/false);
        const std::string step = steps.Current();
        steps.End(StepOutcome::kFailed, text);
        ui.MessageBox(FailureText(step, text, SupportEmail(system)), MB_OK);
        return PlanOutcome::kFailed;
    } catch (const std::bad_alloc&) {
        const std::string step = steps.Current();
        steps.End(StepOutcome::kFailed, WbxGetSystemErrorText(ERROR_NOT_ENOUGH_MEMORY));
        ui.MessageBox(
            FailureText(step, WbxGetSystemErrorText(ERROR_NOT_ENOUGH_MEMORY), SupportEmail(system)),
            MB_OK);
        return PlanOutcome::kFailed;
    }
}
