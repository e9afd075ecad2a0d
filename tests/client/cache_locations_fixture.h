// Backup objects of a brand on a fresh machine, with helpers that lay out and inspect their
// incremental backup caches.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"
#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "support/fresh_machine.h"

class CacheLocationsTest : public FreshMachineTest {
protected:
    static constexpr const char* kDataFolder = "C:\\Program Files\\Backup Brand";
    static constexpr const char* kBrandCacheDir = "Brand-Cache";
    static constexpr const char* kSuffixes[] = {".dir-cache.sqdb3", ".fingerprints-freelist",
                                                ".fingerprints"};

    void SetUp() override {
        FreshMachineTest::SetUp();
        m_savedBrand = CrvGetBrandStrings();
        SetBrandCacheDir(kBrandCacheDir);
        settings.m_settingsDataFolder = kDataFolder;
        settings.m_accountUserName = "Alice";
        folder = std::make_unique<CrvClientBackupObjectDirectory>(&settings);
        ASSERT_FALSE(folder->SetName("My Docs").IsFailure());
        folder->SetPath("C:\\Users\\Alice\\Documents");
        files = std::make_unique<CrvClientBackupObjectFilesInDir>(&settings);
        ASSERT_FALSE(files->SetName("Letters").IsFailure());
        files->SetPath("C:\\Users\\Alice\\Letters");
    }
    void TearDown() override {
        CrvSetBrandStrings(m_savedBrand);
        FreshMachineTest::TearDown();
    }

    static void SetBrandCacheDir(const std::string& value) {
        CrvStringTable brand = CrvGetBrandStrings();
        brand[kCrvBrandCacheDirName] = value;
        CrvSetBrandStrings(brand);
    }

    // The object folder of `object` for kind 0 and 1, spelled out rather than derived.
    static std::string ObjectDir(const char* kindFolder, const std::string& user,
                                 const std::string& cacheName) {
        return std::string(kDataFolder) + "\\" + kindFolder + "\\" + user + "\\" + cacheName;
    }

    // Writes meta.info and the three cache files of `user` (file prefix `prefix`) into the
    // object folder `objectDir`; each file holds its own name so that moves can be traced.
    static void MakeCache(const std::string& objectDir, const std::string& prefix) {
        Put(objectDir + "\\meta.info", "meta");
        for (const char* suffix : kSuffixes) {
            Put(objectDir + "\\brand-cache\\" + prefix + suffix, prefix + suffix);
        }
    }

    // Every entry below the machine root: relative host path -> file content ("<dir>" for
    // folders), to show that an operation changed nothing.
    std::map<std::string, std::string> Snapshot() const {
        namespace fs = std::filesystem;
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(root())) {
            const std::string relative = fs::relative(entry.path(), root()).string();
            out[relative] = entry.is_directory() ? "<dir>" : ReadHostFile(entry.path().string());
        }
        return out;
    }

    CrvClientSettings settings;
    std::unique_ptr<CrvClientBackupObjectDirectory> folder;
    std::unique_ptr<CrvClientBackupObjectFilesInDir> files;

private:
    CrvStringTable m_savedBrand;
};
