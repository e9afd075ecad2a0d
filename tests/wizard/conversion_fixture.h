// A fresh machine with two brands installed for a conversion: the old brand "Corvane Backup"
// and the new brand "Nova Backup" in their program folders, a drive D: for the local disk
// location, and helpers that save the old brand's settings through the settings container and
// read the new brand's back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"
#include "CorvaneStore/Client/ScheduledTask.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/machine.h"
#include "platform/WbxByteStream.h"
#include "support/fresh_machine.h"

namespace conversion_test {

namespace fs = std::filesystem;

constexpr const char* kOldDir = "C:\\Program Files\\Corvane Backup";
constexpr const char* kNewDir = "C:\\Program Files\\Nova Backup";
constexpr const char* kLocalDisk = "D:\\Backups";

inline CrvStringTable OldBrand() {
    CrvStringTable t;
    t["ui-product-short-name"] = "Corvane Backup";
    t["gen-product-name"] = "Corvane Online Backup";
    t["gen-company-name"] = "Corvane";
    t["gen-reg-subkey"] = "Corvane Backup";
    t["gen-internal-brand-name"] = "corvane";
    t["file-cache-dir-name"] = "CorvaneCache";
    t["file-exe-backup-client"] = "CorvaneClient.exe";
    t["file-ipc-pipe-base-name"] = "CorvaneIPC";
    t["default-cfg-server-hostname"] = "backup.corvane.example";
    t["default-cfg-server-port"] = "5471";
    return t;
}

inline CrvStringTable NewBrand() {
    CrvStringTable t;
    t["ui-product-short-name"] = "Nova Backup";
    t["gen-product-name"] = "Nova Online Backup";
    t["gen-company-name"] = "Nova";
    t["gen-reg-subkey"] = "Nova Backup";
    t["gen-internal-brand-name"] = "nova";
    t["file-cache-dir-name"] = "NovaCache";
    t["file-exe-backup-client"] = "NovaClient.exe";
    t["file-ipc-pipe-base-name"] = "NovaIPC";
    t["default-cfg-server-hostname"] = "vault.nova.example";
    t["default-cfg-server-port"] = "7000";
    t["default-cfg-local-server-hostname"] = "local.nova.example";
    // No local server port: the conversion takes 5470.
    return t;
}

// Every entry under a host folder with each file's content.
inline std::map<std::string, std::string> Tree(const std::string& hostRoot) {
    std::map<std::string, std::string> entries;
    if (!fs::exists(hostRoot)) {
        return entries;
    }
    for (const auto& entry : fs::recursive_directory_iterator(hostRoot)) {
        const std::string relative = fs::relative(entry.path(), hostRoot).string();
        if (entry.is_directory()) {
            entries[relative + "/"] = "";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            entries[relative] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return entries;
}

class ConversionMachineTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        CrvSetProcessUseSecureACL(true);
        // The local disk location lives on a drive of its own.
        fs::create_directories(root() + "/drive_d/Backups");
        machine::Config config = machine::CurrentConfig();
        config.drives['D'] = root() + "/drive_d";
        ASSERT_EQ(machine::SaveConfig(config), 0u);
        machine::ReloadConfig();

        Install(kOldDir, OldBrand());
        Install(kNewDir, NewBrand());
    }
    void TearDown() override {
        CrvSetBrandStrings(CrvStringTable());
        FreshMachineTest::TearDown();
    }

    // A brand's program folder as its installer leaves it: the resource file, a Logs folder and
    // a client program that starts and ends at once.
    void Install(const std::string& folder, const CrvStringTable& table) {
        std::string password;
        ASSERT_FALSE(CrvGetBrandPassword(password).IsFailure());
        WbxByteStream resource;
        ASSERT_FALSE(table.Save(resource, password.c_str()).IsFailure());
        Put(folder + "\\app-resources.dat",
            std::string(reinterpret_cast<const char*>(resource.GetData()),
                        static_cast<size_t>(resource.GetSize())));
        MakeDir(folder + "\\Logs");
        const std::string program = table.GetString("file-exe-backup-client", "");
        if (program.empty()) {
            return;
        }
        const std::string client = folder + "\\" + program;
        Put(client, "#!/bin/sh\nexit 0\n");
        fs::permissions(Host(client),
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }

    // Saves the old brand's settings as its client would, with schedules and servers of its own.
    void SeedOldSettings(const std::string& localDisk) {
        CrvSetBrandStrings(OldBrand());
        CrvClientSettingsStorageRegistry storage;
        ASSERT_TRUE(storage.Reopen(kOldDir, "Account", "ClientID", "", 0))
            << storage.GetLastError();
        CrvClientSettings settings;
        ASSERT_TRUE(settings.Init(kOldDir, &storage)) << settings.GetLastError();
        ASSERT_TRUE(settings.LoadAll(true)) << settings.GetLastError();
        settings.m_serverHostname[0] = "old.server.example";
        settings.m_serverPort[0] = 1234;
        settings.m_serverHostname[1] = "old.local.example";
        settings.m_serverPort[1] = 4321;
        settings.m_accountUserName = "alice@corvane.example";
        settings.m_localDiskStoragePath = localDisk;
        for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
            settings.m_schedule[d].frequency = 1 + d % 2;
        }
        const char key[] = "machine crypto key bytes";
        settings.m_machineCryptoKey[0].Write(key, sizeof key);
        ASSERT_TRUE(settings.SaveAll(true, true, true)) << settings.GetLastError();
        ASSERT_TRUE(settings.MachineCryptoKeySave()) << settings.GetLastError();
        storage.CloseKeys();
        CrvSetBrandStrings(CrvStringTable());
    }

    // The new brand's settings as its client will read them.
    CrvClientSettings LoadNewSettings() {
        CrvSetBrandStrings(NewBrand());
        CrvClientSettingsStorageRegistry storage;
        EXPECT_TRUE(storage.Reopen(kNewDir, "Account", "ClientID", "", 0));
        CrvClientSettings settings;
        EXPECT_TRUE(settings.Init(kNewDir, &storage));
        EXPECT_TRUE(settings.LoadAll(false)) << settings.GetLastError();
        EXPECT_TRUE(settings.MachineCryptoKeyLoad());
        CrvClientSettings copy = settings;
        storage.CloseKeys();
        return copy;
    }

    // Makes `user` (no domain) the machine's user, so that task names are known.
    static void UseMachineUser(const std::string& user) {
        machine::Config config = machine::CurrentConfig();
        config.userName = user;
        config.domain.clear();
        ASSERT_EQ(machine::SaveConfig(config), 0u);
        machine::ReloadConfig();
    }

    // A daily task of the old brand's worker under `name`, as its schedule makes one.
    static void CreateOldBrandTask(const std::string& name) {
        CScheduledTask task;
        task.SetProgram(std::string(kOldDir) + "\\CorvaneWorker.exe");
        task.SetParameters("--not-attended");
        CScheduledTask::Trigger daily;
        daily.start.wYear = 2024;
        daily.start.wMonth = 5;
        daily.start.wDay = 6;
        daily.repetition = CScheduledTask::Trigger::kDaily;
        task.AddTrigger(daily);
        ASSERT_EQ(task.CreateTask(name, /*failIfExists=*/true, /*flags=*/0), 0)
            << task.GetLastErrorMessage();
    }

    // crv-convert from the old brand to the new one, with more arguments.
    static ToolResult RunConvert(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--old", kOldDir, "--new", kNewDir};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTool("crv-convert", args);
    }

    // The whole registry as text.
    std::string RegistryExport() {
        std::string text;
        for (const char* hive : {"HKLM", "HKU"}) {
            const std::string file = root() + "/export.reg";
            const ToolResult r = RunTool("crv-machine", {"reg", "export", hive, file, "/y"});
            EXPECT_EQ(r.exitCode, 0) << r.output;
            text += ReadHostFile(file);
        }
        return text;
    }

    // Everything a stopped run must leave as it was: every file of the machine's drives and
    // the whole registry.
    struct State {
        std::map<std::string, std::string> files;
        std::string registry;
        bool operator==(const State&) const = default;
    };
    State Capture() { return {Tree(root() + "/drive_c"), RegistryExport()}; }
};

} // namespace conversion_test
