#include "wizard/OldSettingsExport.h"

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "machine/hostfs.h"
#include "machine/regfile.h"
#include "machine/registry.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "platform/WbxFileSystem.h"
#include "wizard/Preflight.h"

std::string OldSettingsExportPath(const CCorvaneBrandConverterApp& app) {
    return app.m_newBrandDir + "\\Settings of " +
           app.m_oldBrandStrings.GetString(kCrvBrandInternalBrandName, "") + ".reg";
}

uint32_t ExportOldSettings(const CCorvaneBrandConverterApp& app, std::string& path) {
    path = OldSettingsExportPath(app);
    if (WbxFileExists(path)) {
        return 0;
    }
    uint32_t error = 0;
    machine::Registry* registry = machine::CurrentRegistry(&error);
    if (registry == nullptr) {
        return error != 0 ? error : ERROR_NOT_FOUND;
    }
    const bool localMachine = app.m_oldStorage.IsStoredInLocalMachine();
    const machine::HKEY hive =
        localMachine ? machine::HKEY_LOCAL_MACHINE : machine::HKEY_CURRENT_USER;
    machine::HKEY key = nullptr;
    error = machine::RegOpenKeyEx(hive, preflight::SettingsKeyPath(app.m_oldBrandStrings), KEY_READ,
                                  &key);
    if (error != 0) {
        // Nothing stored: nothing to keep.
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    machine::RegFileWriter writer;
    error = machine::ExportRegistryKey(*registry, key, &writer);
    machine::RegCloseKey(key);
    if (error != 0) {
        return error;
    }
    std::string host;
    error = machine::ResolvePath(path, host);
    if (error != 0) {
        return error;
    }
    const std::vector<uint8_t> bytes = writer.Bytes();
    return machine::WriteHostFileAtomic(host, std::string(bytes.begin(), bytes.end()), 0600);
}
