// A whole conversion of a realistic brand against `cp -r` of the same folders in the same run:
// the old brand's settings saved through the settings container, and a cache of 20,000 files in
// 50 backup objects, 500 MiB in all, with logs and pass-phrase requests. The conversion runs
// through page 1's logic with a scripted interface (every question answered Yes, no program
// started); `cp -r` copies Logs, folder-cache and Pass Phrase Requests. Target: the conversion
// at most 1.3 times `cp -r` (median of interleaved runs).
//
//   bench_conversion [--size-mib=N] [--files=N] [--objects=N] [benchmark flags]
//
// The defaults build the realistic brand (500 MiB); a small size makes a quick check.
#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/machine.h"
#include "machine/winerror.h"
#include "platform/WbxByteStream.h"
#include "wizard/ConversionRun.h"
#include "wizard/CorvaneBrandConverterDlg.h"
#include "wizard/MachineWizardSystem.h"
#include "wizard/ScriptedWizardUi.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kOldDir = "C:\\Program Files\\Corvane Backup";
constexpr const char* kNewDir = "C:\\Program Files\\Nova Backup";
constexpr const char* kOldHost = "/drive_c/Program Files/Corvane Backup";
constexpr const char* kNewHost = "/drive_c/Program Files/Nova Backup";
// What both sides copy, under the old brand's folder.
const char* const kCopiedFolders[] = {"Logs", "folder-cache", "Pass Phrase Requests"};

uint64_t g_sizeMib = 500;
int g_files = 20000;
int g_objects = 50;
std::string g_root; // the machine's host folder
uint64_t g_treeBytes = 0;

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

void WriteFile(const std::string& path, const char* data, size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Die("cannot write " + path + ": " + std::strerror(errno));
    }
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) {
            Die("cannot write " + path + ": " + std::strerror(errno));
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

CrvStringTable Brand(const std::string& shortName, const std::string& company,
                     const std::string& internal, const std::string& cache,
                     const std::string& client) {
    CrvStringTable t;
    t["ui-product-short-name"] = shortName;
    t["gen-product-name"] = shortName;
    t["gen-company-name"] = company;
    t["gen-reg-subkey"] = shortName;
    t["gen-internal-brand-name"] = internal;
    t["file-cache-dir-name"] = cache;
    t["file-exe-backup-client"] = client;
    t["file-ipc-pipe-base-name"] = internal + "IPC";
    t["default-cfg-server-hostname"] = "vault." + internal + ".example";
    return t;
}

void Install(const std::string& hostFolder, const CrvStringTable& table) {
    std::string password;
    WbxByteStream resource;
    if (CrvGetBrandPassword(password).IsFailure() ||
        table.Save(resource, password.c_str()).IsFailure()) {
        Die("cannot encode a brand");
    }
    WriteFile(hostFolder + "/app-resources.dat", reinterpret_cast<const char*>(resource.GetData()),
              static_cast<size_t>(resource.GetSize()));
    fs::create_directories(hostFolder + "/Logs");
}

void SeedOldSettings(const CrvStringTable& oldBrand) {
    CrvSetBrandStrings(oldBrand);
    CrvClientSettingsStorageRegistry storage;
    CrvClientSettings settings;
    if (!storage.Reopen(kOldDir, "Account", "ClientID", "", 0) ||
        !settings.Init(kOldDir, &storage) || !settings.LoadAll(true)) {
        Die("cannot load the old brand's settings: " + settings.GetLastError());
    }
    settings.m_accountUserName = "alice@corvane.example";
    for (CrvClientSettingsSchedule& schedule : settings.m_schedule) {
        schedule.frequency = 1;
    }
    if (!settings.SaveAll(true, true, true) || !settings.MachineCryptoKeySave()) {
        Die("cannot save the old brand's settings: " + settings.GetLastError());
    }
    storage.CloseKeys();
}

// The old brand's folder: g_files cache files over g_objects backup objects (each with its
// database, fingerprints and folders of files), g_sizeMib in all, plus logs and requests.
void BuildMachine() {
    char tmpl[] = "/tmp/crv-bench-conversion-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        Die("cannot make a temporary folder");
    }
    g_root = tmpl;
    if (machine::SetRoot(g_root) != ERROR_SUCCESS || machine::Init() != ERROR_SUCCESS) {
        Die("cannot make a machine in " + g_root);
    }
    const CrvStringTable oldBrand =
        Brand("Corvane Backup", "Corvane", "corvane", "CorvaneCache", "CorvaneClient.exe");
    Install(g_root + kOldHost, oldBrand);
    Install(g_root + kNewHost, Brand("Nova Backup", "Nova", "nova", "NovaCache", "NovaClient.exe"));
    SeedOldSettings(oldBrand);

    std::vector<char> data(1 << 20);
    uint32_t random = 12345;
    for (char& c : data) {
        random = random * 1103515245u + 12345u;
        c = static_cast<char>(random >> 24);
    }
    const std::string old = g_root + kOldHost;
    const uint64_t total = g_sizeMib << 20;
    const int filesPerObject = std::max(1, g_files / std::max(1, g_objects));
    const uint64_t perFile = std::max<uint64_t>(1, total / static_cast<uint64_t>(g_files));
    int written = 0;
    for (int o = 0; o < g_objects && written < g_files; ++o) {
        const std::string object =
            old + "/folder-cache/user/alice/obj" + std::to_string(o) + "/corvanecache";
        for (int f = 0; f < filesPerObject && written < g_files; ++f, ++written) {
            // Sizes vary around the mean; a file is written from the random block, in pieces.
            random = random * 1103515245u + 12345u;
            uint64_t size = perFile / 2 + (random >> 8) % (perFile + 1);
            const std::string name = f == 0   ? object + "/.dir-cache.sqdb3"
                                     : f == 1 ? object + "/.fingerprints"
                                              : object + "/d" + std::to_string(f % 20) + "/f" +
                                                    std::to_string(f) + ".dat";
            const int fd = [&] {
                fs::create_directories(fs::path(name).parent_path());
                return open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            }();
            if (fd < 0) {
                Die("cannot write " + name);
            }
            g_treeBytes += size;
            while (size > 0) {
                const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, data.size()));
                if (write(fd, data.data(), piece) != static_cast<ssize_t>(piece)) {
                    Die("cannot write " + name);
                }
                size -= piece;
            }
            close(fd);
        }
    }
    for (int i = 0; i < 20; ++i) {
        WriteFile(old + "/Logs/client-" + std::to_string(i) + ".log", data.data(), 64 * 1024);
        g_treeBytes += 64 * 1024;
    }
    WriteFile(old + "/Pass Phrase Requests/request.txt", data.data(), 512);
    g_treeBytes += 512;
    sync();
}

// Removes what the last iteration copied and writes everything out, so that each side starts
// from the same state of the disk.
void ClearTargets() {
    std::error_code ignored;
    for (const char* folder : kCopiedFolders) {
        fs::remove_all(g_root + kNewHost + "/" + folder, ignored);
    }
    fs::remove_all(g_root + "/cp-target", ignored);
    sync();
}

// The machine as the wizard sees it, but a shell that starts nothing.
class BenchSystem : public MachineWizardSystem {
public:
    ShellStarter& Shell() override { return m_shell; }

private:
    RecordingShellStarter m_shell;
};

void BM_Conversion(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        ClearTargets();
        CCorvaneBrandConverterApp app;
        BenchSystem system;
        ScriptedWizardUi ui;
        ui.oldLocation = kOldDir;
        ui.newLocation = kNewDir;
        CCorvaneBrandConverterDlg page(app, ui, system);
        state.ResumeTiming();
        page.OnConvert();
        if (page.LastConversionOutcome() != ConversionOutcome::kCompleted) {
            state.SkipWithError(ui.messages.empty() ? "conversion did not complete"
                                                    : ui.messages.back().text.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_treeBytes));
}

void BM_CpRecursive(benchmark::State& state) {
    std::string command = "mkdir -p '" + g_root + "/cp-target'";
    for (const char* folder : kCopiedFolders) {
        command +=
            " && cp -r '" + g_root + kOldHost + "/" + folder + "' '" + g_root + "/cp-target/'";
    }
    for (auto _ : state) {
        state.PauseTiming();
        ClearTargets();
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_treeBytes));
}

constexpr int kRepetitions = 5;

double Minimum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

BENCHMARK(BM_CpRecursive)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ComputeStatistics("min", Minimum)
    ->UseRealTime();
BENCHMARK(BM_Conversion)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ComputeStatistics("min", Minimum)
    ->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                times[run.run_name.function_name + " " + run.aggregate_name] =
                    run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Ratio(const std::string& aggregate) const {
        const auto conversion = times.find("BM_Conversion " + aggregate);
        const auto cp = times.find("BM_CpRecursive " + aggregate);
        return conversion == times.end() || cp == times.end() || cp->second <= 0
                   ? 0
                   : conversion->second / cp->second;
    }
    std::map<std::string, double> times;
};

// Reads "--name=N" into value and tells whether the argument was this flag.
bool NumberFlag(const char* arg, const char* name, long long minimum, long long maximum,
                long long& value) {
    const size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(arg + length + 1, &end, 10);
    if (errno != 0 || end == arg + length + 1 || *end != '\0' || parsed < minimum ||
        parsed > maximum) {
        Die(std::string(name) + " takes a number from " + std::to_string(minimum) + " to " +
            std::to_string(maximum));
    }
    value = parsed;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args{argv[0]};
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave); // a later flag of the caller still wins
    for (int i = 1; i < argc; ++i) {
        long long value = 0;
        if (NumberFlag(argv[i], "--size-mib", 1, 1 << 20, value)) {
            g_sizeMib = static_cast<uint64_t>(value);
        } else if (NumberFlag(argv[i], "--files", 1, 10000000, value)) {
            g_files = static_cast<int>(value);
        } else if (NumberFlag(argv[i], "--objects", 1, 100000, value)) {
            g_objects = static_cast<int>(value);
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    std::printf("building a brand with %d cache files in %d backup objects, %llu MiB...\n", g_files,
                g_objects, static_cast<unsigned long long>(g_sizeMib));
    std::fflush(stdout);
    BuildMachine();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("conversion / cp -r, real time of %d runs each: median %.3f, minimum %.3f "
                "(target <= 1.3)\n",
                kRepetitions, reporter.Ratio("median"), reporter.Ratio("min"));
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
    return 0;
}
