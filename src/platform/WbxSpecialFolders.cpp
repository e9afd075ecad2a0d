#include "platform/WbxSpecialFolders.h"

#include "platform/WbxFileSystem.h"

#include "machine/specialfolders.h"
#include "machine/system.h"
#include "machine/winerror.h"

std::string WbxGetFolderPath(int csidl) {
    // The shell folder function and the special-folder location fallback both ask the machine's
    // shell; the fallback only matters where "SHGetFolderPathW" is missing.
    const bool create = (csidl & kWbxFolderFlagCreate) != 0;
    const int id = csidl & ~kWbxFolderFlagCreate;
    std::string path;
    uint32_t rc = machine::GetSpecialFolderPath(id, path);
    if (rc != ERROR_SUCCESS) {
        machine::SetLastError(rc);
        return {};
    }
    if (create && !WbxCreateDirectoryTree(path)) {
        return {};
    }
    return path;
}
