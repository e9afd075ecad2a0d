#pragma once

// Lays out a brand installation on the emulated machine, so that a brand can be converted and
// a running brand simulated end to end.

#include <string>
#include <vector>

#include "CorvaneStore/Common/Crv-RetCode.h"
#include "CorvaneStore/Common/Crv-StringTable.h"

// Creates (or completes) the program folder `folder` (a Windows path): `app-resources.dat`
// encoded with the brand password, empty "Logs" and "Updater" folders, and small host programs
// for the backup client, worker and supervisor service (named by the brand keys) and
// `unins000.exe`. The client program owns the brand's user-interface mailslots while it runs.
// Existing files of those names are replaced. Fails with 0x30000: a brand key that is missing
// or no plain file name (123), or the machine's error while writing.
CrvRetCode InstallBrand(const std::string& folder, const CrvStringTable& table);

// The user-interface mailslot names of a brand whose IPC base name is `baseName`: the
// administrator form and the form of the current user's tag ("(Local)_user", "DOMAIN_user").
// Fails (0x30000) when the user cannot be determined.
CrvRetCode BrandClientMailslots(const std::string& baseName, std::vector<std::string>& names);

// Owns the mailslots `names` until the process is ended. Returns only on failure (exit code).
int HoldMailslots(const std::vector<std::string>& names);
