#pragma once

// Mailslot names of the backup client's processes, and whether one of them runs: each process
// owns its mailslot while it lives, so a name that cannot be created is owned by a running
// process. Nothing here sends or receives a message.
//
// A full name is \\.\mailslot\<prefix>\[<base>\]<name>, where the base is the caller's base name
// when one is given, else the current brand's "file-ipc-pipe-base-name" (left out when empty),
// and the prefix is "admin" when the process-wide secure-ACL flag is set or the caller forces
// it, else the user's named-object base ("<domain or (Local)>_<user>").
//
// The CrvRetCode operations fail with code 0x30000, the Windows error and a message; out-values
// are valid only on success. The boolean queries never fail: any failure answers false.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CorvaneStore/Common/Crv-RetCode.h"

// The port numbers a settings container's workers serve; IsAnyWorkerRunning asks for them only
// when it is given the port kCrvAnyWorkerPort. Order and repeats do not matter.
using CrvWorkerPortSource = std::function<std::vector<uint32_t>()>;

// Asks IsAnyWorkerRunning for the workers of every port the settings serve.
inline constexpr uint32_t kCrvAnyWorkerPort = 0xFFFFFFFF;

class IPCSender {
public:
    // Names passed to the composer.
    static constexpr const char* kGUIName = "Crv_GUI";
    static constexpr const char* kFileManName = "Crv_FileMan";
    static constexpr const char* kPassPhraseManName = "Crv_PassPhraseMan";
    // "Crv_Worker<n>", with "-p<port>" when the port is not 0.
    static std::string WorkerName(uint32_t worker, uint32_t port);

    // `baseName` null: the current brand's base name. On failure `fullName` is unchanged.
    static CrvRetCode GetMailslotName(const std::string& name, const char* baseName,
                                      std::string& fullName, bool forceAdminForm);

    // Probes one full mailslot path. Briefly creates the mailslot when nobody owns it.
    static CrvRetCode IsMailslotOpen(const std::string& fullPath, bool& open);
    static CrvRetCode IsMailslotOpen(const std::string& name, const char* baseName, bool& open,
                                     bool forceAdminForm);

    static bool IsGUIRunning(const char* baseName);
    static bool IsFileManRunning(const char* baseName);
    static bool IsPassPhraseManRunning(const char* baseName);
    static bool IsWorkerRunning(uint32_t worker, uint32_t port, const char* baseName);
    // Workers 0, 1 and 2 serving `port`. For kCrvAnyWorkerPort, the same for every port of
    // `settingsPorts` in ascending order; false without a source.
    static bool IsAnyWorkerRunning(uint32_t port, const CrvWorkerPortSource& settingsPorts,
                                   const char* baseName);
};
