#include "CorvaneStore/Client/Crv-Client-IPC.h"

#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/mailslot.h"
#include "machine/winerror.h"
#include "platform/WbxProcess.h"
#include "platform/WbxSystemErrors.h"

#include <set>

namespace {

constexpr const char* kMailslotRoot = "\\\\.\\mailslot\\";
constexpr const char* kAdminPrefix = "admin";
constexpr uint32_t kWorkerCount = 3;

CrvRetCode Failure(uint32_t error, const std::string& message) {
    return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, error,
                      message + WbxGetSystemErrorText(error));
}

bool Probe(const std::string& name, const char* baseName) {
    bool open = false;
    return !IPCSender::IsMailslotOpen(name, baseName, open, /*forceAdminForm=*/false).IsFailure() &&
           open;
}

} // namespace

std::string IPCSender::WorkerName(uint32_t worker, uint32_t port) {
    std::string name = "Crv_Worker" + std::to_string(worker);
    if (port != 0) {
        name += "-p" + std::to_string(port);
    }
    return name;
}

CrvRetCode IPCSender::GetMailslotName(const std::string& name, const char* baseName,
                                      std::string& fullName, bool forceAdminForm) {
    const std::string base = baseName
                                 ? std::string(baseName)
                                 : CrvGetBrandStrings().GetString(kCrvBrandIpcPipeBaseName, "");
    std::string prefix = kAdminPrefix;
    if (!CrvGetProcessUseSecureACL() && !forceAdminForm) {
        std::string tag;
        if (uint32_t error = WbxGetUserSessionTag(/*withSession=*/false, tag)) {
            return Failure(error, "IPCSender::GetMailslotName: Failed to get named object base: ");
        }
        prefix = tag;
    }
    fullName = kMailslotRoot + prefix + "\\" + (base.empty() ? "" : base + "\\") + name;
    return CrvRetCode();
}

CrvRetCode IPCSender::IsMailslotOpen(const std::string& fullPath, bool& open) {
    open = false;
    machine::MailslotHandle probe;
    uint32_t error = machine::CreateMailslot(fullPath, probe);
    if (error == ERROR_SUCCESS) {
        probe.Close();
        return CrvRetCode();
    }
    if (error == ERROR_ALREADY_EXISTS) {
        open = true;
        return CrvRetCode();
    }
    return Failure(error, "IPCSender::IsMailslotOpen failed: ");
}

CrvRetCode IPCSender::IsMailslotOpen(const std::string& name, const char* baseName, bool& open,
                                     bool forceAdminForm) {
    std::string fullName;
    CrvRetCode rc = GetMailslotName(name, baseName, fullName, forceAdminForm);
    if (rc.IsFailure()) {
        rc.message = "IPCSender::IsMailslotOpen: Failed to get mailslot name: " + rc.message;
        return rc;
    }
    return IsMailslotOpen(fullName, open);
}

bool IPCSender::IsGUIRunning(const char* baseName) {
    return Probe(kGUIName, baseName);
}

bool IPCSender::IsFileManRunning(const char* baseName) {
    return Probe(kFileManName, baseName);
}

bool IPCSender::IsPassPhraseManRunning(const char* baseName) {
    return Probe(kPassPhraseManName, baseName);
}

bool IPCSender::IsWorkerRunning(uint32_t worker, uint32_t port, const char* baseName) {
    return Probe(WorkerName(worker, port), baseName);
}

bool IPCSender::IsAnyWorkerRunning(uint32_t port, const CrvWorkerPortSource& settingsPorts,
                                   const char* baseName) {
    auto anyOn = [baseName](uint32_t p) {
        for (uint32_t worker = 0; worker < kWorkerCount; ++worker) {
            if (IsWorkerRunning(worker, p, baseName)) {
                return true;
            }
        }
        return false;
    };
    if (port != kCrvAnyWorkerPort) {
        return anyOn(port);
    }
    if (!settingsPorts) {
        return false;
    }
    const std::vector<uint32_t> listed = settingsPorts();
    for (uint32_t p : std::set<uint32_t>(listed.begin(), listed.end())) {
        if (anyOn(p)) {
            return true;
        }
    }
    return false;
}
