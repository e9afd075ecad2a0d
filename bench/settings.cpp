// Settings copy between two brands on a fresh machine, as a conversion does it: load every
// category and the machine crypto key from the old brand, save them all into the new brand.
//   target: one whole copy (load and save) of a full configuration under 50 ms.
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
    settings.m_accountUserName = "bench@example.com";
    for (uint32_t d = 0; d < kCrvDestinationCount; ++d) {
        settings.m_serverHostname[d] = "server" + std::to_string(d) + ".example.com";
        settings.m_infoFromServer[d]["plan"] = "Business";
        CrvClientSettingsSchedule& schedule = settings.m_schedule[d];
        schedule.frequency = d == 0 ? 1 : 2;
        schedule.runsPerDay = static_cast<int32_t>(d + 1);
        schedule.time = CrvTime{static_cast<uint8_t>(20 + d), 30, 0, 0};
    }
    settings.m_email.userSMTPServer = "smtp.example.com";
    settings.m_email.userSMTPPassword = "smtp password";
    settings.m_vss.exclusions = "*.vhdx";
    auto policy = std::make_unique<CrvClientBackupPolicy>(1, "Documents");
    for (const char* pattern : {"*.docx;*.xlsx", "*.pdf", "~$*", "regex:^.:/Temp/"}) {
        auto rule = std::make_unique<CrvClientBackupPolicyRuleRegEx>();
        if (rule->SetPattern(false, pattern).IsFailure() ||
            policy->AddRule(std::move(rule)).IsFailure())
            return false;
    }
    if (settings.m_policies.AddPolicy(std::move(policy)).IsFailure())
        return false;
    for (int i = 0; i < 20; ++i) {
        auto folder = std::make_unique<CrvClientBackupObjectDirectory>(&settings);
        folder->SetName("folder" + std::to_string(i));
        folder->SetPath("C:\\Data\\Folder" + std::to_string(i));
        folder->SetPolicyId(i % 2);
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
