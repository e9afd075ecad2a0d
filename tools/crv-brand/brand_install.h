#pragma once

// Lays out a brand installation on the emulated machine, so that a brand can be converted and
// a running brand simulated end to end.

#include <string>
#include <vector>

#include "CorvaneStore/Common/Crv-RetCode.h"
#include "CorvaneStore/Common/Crv-StringTable.h"

// The file beside the stand-in programs that holds what the client stand-in needs. Its first
// line is the host path of crv-brand (read by the stand-in script, so it holds no line break);
// the rest is key=value lines in the brand text form: "machine" (the machine root) and
// "ipc-base" (the brand's IPC base name). Nothing from a brand ever becomes script text.
inline constexpr const char* kStandInDataName = "stand-in.dat";

// Creates (or completes) the program folder `folder` (a Windows path): `app-resources.dat`
// encoded with the brand password, empty "Logs" and "Updater" folders, and small host programs
// for the backup client (named by its brand key as given), the worker and the supervisor service
// (named as tasks and the service run them: the brand key's value followed by ".exe") and
// `unins000.exe`, with kStandInDataName. The client program owns the brand's user-interface
// mailslots while it runs; the uninstaller appends a line to `unins000.log`.
// Every name and the encoded table are checked before anything is written, so a refusal leaves
// the folder as it was. Fails with 0x30000: a brand key that is missing or no plain file name
// (123), a name too long for the host (206), two names of one file (Windows compares without
// regard to case) or a name of a file the installation writes itself (80), an entry in the way
// (a folder where a file goes, 80), the password or the table that cannot be encoded, or the
// machine's error while writing. Existing files of the names written are replaced.
CrvRetCode InstallBrand(const std::string& folder, const CrvStringTable& table);

// The user-interface mailslot names of a brand whose IPC base name is `baseName`: the
// administrator form and the form of the current user's tag ("(Local)_user", "DOMAIN_user").
// Fails (0x30000) when the user cannot be determined.
CrvRetCode BrandClientMailslots(const std::string& baseName, std::vector<std::string>& names);

// Reads a stand-in data file (host path) written by InstallBrand. Fails with 0x30000 when it
// cannot be read, 0x30008 when it is not in the form written.
CrvRetCode ReadStandInData(const std::string& hostPath, std::string& machineRoot,
                           std::string& ipcBase);

// Owns the mailslots `names` until the process is ended. Returns only on failure (exit code).
int HoldMailslots(const std::vector<std::string>& names);
