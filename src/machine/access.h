// Whether this process could change a place on the machine, asked without changing anything.
//
// The same rules the file operations apply (IsWriteProtected: a process that is not elevated
// may not change anything under the protected folders), and the host's own permissions of the
// nearest existing folder. Results are Windows error numbers.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

// 0 when this process may create, change and delete entries at `windowsPath` (the place itself
// when it exists, else the nearest existing folder above it, where it would be made); 5 when
// the machine's access rules refuse it; another Windows error when the path cannot be resolved.
uint32_t CheckWriteAccess(const std::string& windowsPath);

} // namespace machine
