// Settings copy between two brands on a fresh machine, as a conversion does it: load every
// category and the machine crypto key from the old brand, save them all into the new brand.
//   target: one whole copy (load and save) under 250 ms.
#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/machine.h"
#include "machine/registry.h"
#include "machine/winerror.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr const char* kOldFolder = "C:\\Program Files\\Old Brand";
constexpr const char* kNewFolder = "C:\\Program Files\\New Brand";

// A machine in a temporary folder for the life of the program.
class BenchMachine {
public:
    BenchMachine() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "crv-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        m_root = tmpl;
        if (machine::SetRoot(m_root) != ERROR_SUCCESS || machine::Init() != ERROR_SUCCESS ||
            !machine::CurrentRegistry())
            std::abort();
    }
    ~BenchMachine() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

private:
    std::string m_root;
};

void UseBrand(const char* subKey) {
    CrvStringTable brand;
    brand["gen-company-name"] = "Corvane Bench";
    brand["gen-reg-subkey"] = subKey;
    brand["default-cfg-server-hostname"] = std::string(subKey) + ".example.com";
    CrvSetBrandStrings(brand);
}

// The old brand with every category stored, a private bucket, folders and a machine key.
bool SeedOldBrand() {
    UseBrand("Old Brand");
    CrvClientSettingsStorageRegistry storage;
    if (!storage.Open(kOldFolder, nullptr, "Account", "ClientID", CrvSettingsHiveMode::kAutomatic,
                      "", 0))
        return false;
    CrvClientSettings settings;
    if (!settings.Init(kOldFolder, &storage) || !settings.LoadAll(true))
        return false;
    settings.m_accountPassword = "bench password";
    settings.m_passPhraseKey.Randomize();
    for (int i = 0; i < 20; ++i) {
        auto folder = std::make_unique<CrvClientBackupObjectDirectory>(&settings);
        folder->SetName("folder" + std::to_string(i));
        folder->SetPath("C:\\Data\\Folder" + std::to_string(i));
        folder->SetPolicyId(0);
        if (settings.m_objects.AddObject(std::move(folder)).IsFailure())
            return false;
    }
    std::string key(4096, 'k');
    settings.m_machineCryptoKey[0].Write(key.data(), static_cast<int32_t>(key.size()));
    settings.m_machineCryptoKey[1].Write(key.data(), 512);
    return settings.SaveAll(true, true, true) && settings.MachineCryptoKeySave();
}

void BM_CopySettingsBetweenBrands(benchmark::State& state) {
    static BenchMachine machine;
    static const bool seeded = SeedOldBrand();
    if (!seeded) {
        state.SkipWithError("cannot seed the old brand");
        return;
    }
    CrvClientSettingsStorageRegistry oldStorage;
    CrvClientSettingsStorageRegistry newStorage;
    for (auto _ : state) {
        CrvClientSettings settings;
        UseBrand("Old Brand");
        bool ok = oldStorage.Reopen(kOldFolder, "Account", "ClientID", "", 0) &&
                  settings.Init(kOldFolder, &oldStorage) && settings.LoadAll(true) &&
                  settings.MachineCryptoKeyLoad();
        UseBrand("New Brand");
        ok = ok && newStorage.Reopen(kNewFolder, "Account", "ClientID", "", 0) &&
             settings.Init(kNewFolder, &newStorage) && settings.SaveAll(true, true, true) &&
             settings.MachineCryptoKeySave();
        if (!ok) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    oldStorage.CloseKeys();
    newStorage.CloseKeys();
}
BENCHMARK(BM_CopySettingsBetweenBrands)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
