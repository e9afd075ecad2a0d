// Page 2's starting point on a fresh machine: two brands installed with `crv-brand install`,
// the old one holding settings, caches, logs, pass-phrase requests and updates, and the shared
// state of the application object as a completed conversion leaves it (both tables decoded, the
// old storage reopened with the Account/ClientID probe, the container loaded from the old brand
// and then bound to the new storage it was saved into).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "machine/registry.h"
#include "platform/WbxByteStream.h"
#include "support/fresh_machine.h"
#include "wizard/ConversionJournal.h"
#include "wizard/CorvaneBrandConverter.h"

namespace page2test {

inline constexpr const char* kOldDir = "C:\\Program Files\\Old Backup";
inline constexpr const char* kNewDir = "C:\\Program Files\\New Backup";
inline constexpr const char* kOldShortName = "Old Backup";

inline constexpr const char* kOldBrand = "gen-internal-brand-name=OldBrand\n"
                                         "gen-company-name=Old Company\n"
                                         "gen-reg-subkey=Old Backup\n"
                                         "gen-product-name=Old Backup Pro\n"
                                         "ui-product-short-name=Old Backup\n"
                                         "file-exe-backup-client=OldClient.exe\n"
                                         "file-exe-backup-worker=OldWorker\n"
                                         "file-exe-supervisor-service=OldSupervisor.exe\n"
                                         "file-ipc-pipe-base-name=OldIPC\n"
                                         "file-scheduled-task-name=Old Backup Job\n"
                                         "file-cache-dir-name=OldCache\n";
inline constexpr const char* kNewBrand = "gen-internal-brand-name=NewBrand\n"
                                         "gen-company-name=New Company\n"
                                         "gen-reg-subkey=New Backup\n"
                                         "gen-product-name=New Backup Pro\n"
                                         "ui-product-short-name=New Backup\n"
                                         "file-exe-backup-client=NewClient.exe\n"
                                         "file-exe-backup-worker=NewWorker\n"
                                         "file-exe-supervisor-service=NewSupervisor.exe\n"
                                         "file-ipc-pipe-base-name=NewIPC\n"
                                         "file-scheduled-task-name=New Backup Job\n"
                                         "file-cache-dir-name=NewCache\n";

// What a brand folder holds besides the installation itself, relative to the folder.
inline const char* const kBrandFiles[] = {
    "folder-cache\\OldCache\\backup-set\\.dir-cache.sqdb3",
    "folder-cache\\OldCache\\backup-set\\.fingerprints",
    "folder-cache-local\\OldCache\\backup-set\\meta.info",
    "Logs\\client.log",
    "Logs\\2024\\worker.log",
    "Pass Phrase Requests\\request-1.dat",
    "Updater\\update-3.0.12.bin",
};

// Every entry (with its content) below a host folder, for "nothing changed" checks.
inline std::set<std::string> FileSnapshot(const std::string& hostFolder) {
    std::set<std::string> entries;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(hostFolder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string entry = it->path().string();
        // The undo journal is the page's bookkeeping, not a brand's data.
        if (it->is_directory() && it->path().filename() == journal::kFolderName) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory()) {
            entry += "/";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            entry += "=" + content.str();
        }
        entries.insert(entry);
    }
    return entries;
}

// Every key and value below HKLM\Software and HKCU\Software.
inline std::set<std::string> RegistrySnapshot() {
    std::set<std::string> entries;
    for (machine::HKEY root : {machine::HKEY_LOCAL_MACHINE, machine::HKEY_CURRENT_USER}) {
        machine::HKEY software = nullptr;
        EXPECT_EQ(machine::RegOpenKeyEx(root, "Software", KEY_READ, &software), 0u);
        machine::RegWalkTree(software, [&](const machine::RegTreeKey& key) {
            entries.insert(key.path);
            for (const machine::RegValueEntry& value : key.values) {
                std::ostringstream line;
                line << key.path << " : " << value.name << " = " << value.type << ":";
                for (uint8_t byte : value.data) {
                    line << ' ' << static_cast<int>(byte);
                }
                entries.insert(line.str());
            }
            return 0u;
        });
        machine::RegCloseKey(software);
    }
    return entries;
}

class Page2Brands : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        Install(kOldDir, kOldBrand);
        Install(kNewDir, kNewBrand);
        for (const char* file : kBrandFiles) {
            Put(std::string(kOldDir) + "\\" + file, std::string("old ") + file);
            Put(std::string(kNewDir) + "\\" + file, std::string("new ") + file);
        }
        app.m_oldBrandDir = kOldDir;
        app.m_newBrandDir = kNewDir;
        Decode(kOldDir, app.m_oldBrandStrings);
        Decode(kNewDir, app.m_newBrandStrings);

        // The old brand as its client leaves it: every category written, a profile list.
        CrvSetBrandStrings(app.m_oldBrandStrings);
        ASSERT_TRUE(app.m_oldStorage.Reopen(kOldDir, "Account", "ClientID", "", 0))
            << app.m_oldStorage.GetLastError();
        ASSERT_TRUE(app.m_settings.Init(kOldDir, &app.m_oldStorage));
        ASSERT_TRUE(app.m_settings.LoadAll(/*createDefaultPolicy=*/true))
            << app.m_settings.GetLastError();
        ASSERT_TRUE(app.m_settings.SaveAll(true, true, true)) << app.m_settings.GetLastError();
        CrvRetCode profiles =
            app.m_oldStorage.SaveProfiles({{0, "Primary Account"}, {2, "Laptop"}});
        ASSERT_FALSE(profiles.IsFailure()) << profiles.ToString();

        // The conversion: the loaded settings saved into the new brand, which stays current.
        CrvSetBrandStrings(app.m_newBrandStrings);
        ASSERT_TRUE(app.m_newStorage.Reopen(kNewDir, "Account", "ClientID", "", 0))
            << app.m_newStorage.GetLastError();
        for (CrvClientSettingsSchedule& schedule : app.m_settings.m_schedule) {
            schedule.frequency = 0;
        }
        ASSERT_TRUE(app.m_settings.Init(kNewDir, &app.m_newStorage));
        ASSERT_TRUE(app.m_settings.SaveAll(true, true, true)) << app.m_settings.GetLastError();
    }

    void Install(const std::string& folder, const char* brandText) {
        const std::string input = root() + "/brand.txt";
        WriteHostFile(input, brandText);
        ToolResult r = RunTool("crv-brand", {"install", "--folder", folder, "--from", input});
        std::filesystem::remove(input);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    static void Decode(const std::string& folder, CrvStringTable& table) {
        std::string password;
        ASSERT_FALSE(CrvGetBrandPassword(password).IsFailure());
        WbxByteStream file;
        CrvRetCode read = CrvReadFile(folder + "\\app-resources.dat", file);
        ASSERT_FALSE(read.IsFailure()) << read.ToString();
        CrvRetCode loaded = table.Load(file, password.c_str(), false);
        ASSERT_FALSE(loaded.IsFailure()) << loaded.ToString();
    }

    // Where a brand's key lies: <hive>\Software\<company>\<brand key>.
    static std::string BrandKeyPath(const CrvClientSettingsStorageRegistry& storage,
                                    const CrvStringTable& table) {
        return std::string(storage.IsStoredInLocalMachine() ? "HKEY_LOCAL_MACHINE"
                                                            : "HKEY_CURRENT_USER") +
               "\\Software\\" + table.GetString(kCrvBrandCompanyName, "") + "\\" +
               table.GetString(kCrvBrandRegSubkey, "");
    }

    CCorvaneBrandConverterApp app;
};

} // namespace page2test
