/*
 * Builds a ConversionPlan that describes a conversion without making any change. PlanConversion
 * runs the same checks as a real run through PrepareConversion, on old settings opened only to
 * read. Plan then walks kConversionSteps and, for each step that applies to these locations,
 * records what it would do: setting changes, copies with their measured sizes, brand-named cache
 * folders to rename, and local-disk folders to move. PlanRenames looks for brand-named folders
 * both in the copy's source and in its target. If a check throws, the failing step is ended and a
 * message naming it is shown.
 */
#include "wizard/ConversionPlan.h"

#include <new>

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "platform/WbxText.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxSystemErrors.h"
#include "wizard/ConversionRules.h"
#include "wizard/ConversionRun.h"
#include "wizard/ConversionStepTable.h"
#include "wizard/DirectoryCopy.h"

using namespace conversion;

namespace {

// Every component of `relative` named `oldName` (without regard to case) as `newName`.
std::string RenameComponents(const std::string& relative, const std::string& oldName,
                             const std::string& newName) {
    std::string result;
    size_t start = 0;
    // The loop runs while start <= size, so empty components are kept. For example, with oldName
    // "old" and newName "new", "a\Old\b" becomes "a\new\b", and an empty string stays empty.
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
    // Names that differ only in case would rename a folder onto itself, so nothing is planned.
    if (machine::EqualsNoCase(oldName, newName)) {
        return;
    }
    std::vector<std::string> relatives;
    // Folders found in the copy's source are counted as if they were already in the target, since
    // the copy brings them there before the renames happen. Relative paths seen in both trees,
    // compared without case, are planned only once.
    for (const std::string& root : {copiedFrom, tree}) {
        if (root.empty()) {
            continue;
        }
        std::vector<std::string> found;
        FindBrandDirectories(root, oldName, found);
        for (const std::string& path : found) {
            // This assumes each found path starts with root followed by a backslash, so the
            // remainder is relative to root.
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
        renames.push_back({machine::AppendWindowsPath(tree, parent + last),
                           machine::AppendWindowsPath(tree, parent + newName)});
    }
}

void Plan(CCorvaneBrandConverterApp& app, ConversionPlan& plan) {
    const CrvStringTable& oldTable = app.m_oldBrandStrings;
    const CrvStringTable& newTable = app.m_newBrandStrings;
    const StepPlace place{app.m_oldBrandDir, app.m_newBrandDir,
                          app.m_settings.m_localDiskStoragePath,
                          oldTable.GetString(kCrvBrandInternalBrandName, ""),
                          newTable.GetString(kCrvBrandInternalBrandName, "")};
    // Cache folder names are compared in lowercase, and the new name is planned in lowercase too.
    const std::string oldCacheName = WbxToLower(oldTable.GetString(kCrvBrandCacheDirName, ""));
    const std::string newCacheName = WbxToLower(newTable.GetString(kCrvBrandCacheDirName, ""));

    // The old storage is still open, under the old brand's table, from the checks before.
    plan.longValues = FindLongValues(app.m_oldStorage, app.m_settings);

    for (const StepRow& row : kConversionSteps) {
        // A step the run would skip is left out, but a copy of a missing folder is planned as
        // copying nothing, as the run takes its step.
        const bool applies = StepApplies(row, place);
        switch (row.action) {
        // Opening the new storage has nothing to plan.
        case StepAction::kOpenNewStorage:
            break;
        case StepAction::kSaveSettings:
            if (applies) {
                for (const ExpectedSetting& setting :
                     ExpectedSettings(app.m_settings, newTable, plan.longValues)) {
                    // Only settings that would change and are carried over are listed. A secret
                    // keeps its key, rule and why, but both of its values are left empty.
                    if (setting.expected == setting.before ||
                        setting.rule == CarryRule::kNotCarried) {
                        continue;
                    }
                    plan.settings.push_back({setting.key, setting.secret ? "" : setting.before,
                                             setting.secret ? "" : setting.expected, setting.secret,
                                             setting.rule, setting.why});
                }
            }
            break;
        case StepAction::kCopyFolder:
            if (applies) {
                PlannedCopy planned;
                planned.step = row.label;
                planned.source = StepSource(row, place);
                planned.destination = StepTarget(row, place);
                TreeSize size;
                // The checks before the plan refused a tree that could not be read, so any
                // error left here is a missing folder.
                planned.present = MeasureTree(planned.source, size) == ERROR_SUCCESS;
                planned.files = size.files;
                planned.bytes = size.bytes;
                planned.skipped = size.skipped;
                plan.copies.push_back(planned);
            }
            break;
        case StepAction::kRenameCaches:
            if (applies) {
                // The source contributes folders only when it exists, which matches a copy of a
                // missing folder copying nothing.
                const std::string source = StepSource(row, place);
                PlanRenames(WbxFileExists(source) ? source : "", StepTarget(row, place),
                            oldCacheName, newCacheName, plan.renames);
            }
            break;
        case StepAction::kRenameDiskCache:
            if (applies) {
                PlanRenames("", StepTarget(row, place), oldCacheName, newCacheName, plan.renames);
            }
            break;
        case StepAction::kMoveLocalDisk:
            if (applies) {
                for (const auto& [from, to] :
                     LocalDiskMoves(place.localDisk, place.oldInternal, place.newInternal)) {
                    // Only local-disk folders that exist now are planned as moves.
                    if (WbxFileExists(from)) {
                        plan.moves.push_back({from, to});
                    }
                }
            }
            break;
        }
    }
}

} // namespace

PlanOutcome PlanConversion(CCorvaneBrandConverterApp& app, WizardUi& ui, WizardSystem& system,
                           ConversionPlan& plan) {
    // The plan is emptied first. If a step throws partway, the plan may still hold what Plan
    // gathered before the throw.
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
        // The current step's label is taken before End, which closes that step as failed; the
        // label is then used in the message.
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
