// A whole conversion of a realistic brand against `cp -r` of the same folders in the same run:
// the old brand's settings saved through the settings container, and a cache of 20,000 files in
// 50 backup objects, 500 MiB in all, with logs and pass-phrase requests. The conversion runs
// through page 1's logic with a scripted interface (every question answered Yes, no program
// started); `cp -r` copies Logs, folder-cache and Pass Phrase Requests. The copies use the
// default threads (the machine's cores, at most 8) unless --threads says otherwise. Targets: the
// conversion at most 0.7 times `cp -r` (median of the ratios of interleaved pairs); its peak
// memory does not grow with the number of cache files; the progress window is pumped at least
// 10 times a second.
//
//   bench_conversion [--size-mib=N] [--files=N] [--objects=N] [--runs=N] [--threads=N]
//                    [--memory-files=N] [--memory-size-mib=N] [benchmark flags]
//
// BM_CpRecursive and BM_Conversion give real times; BM_Conversion's counters say how long the
// progress window went without a pump at worst (worst_gap_ms: from its opening, between pumps,
// to its closing), the longest wait from opening to the first pump (first_gap_ms), how often it
// was pumped and how long a copy window was open (copy_ms).
// BM_PeakMemory/<files> runs one conversion in a process of its own and gives that process's
// peak resident memory (peak_rss_kib), once for the realistic brand and once for a brand of
// --memory-files small files (default 200,000, 2 KiB each on average; 0 leaves it out).
// Temporary machines go to $TMPDIR.
#include "CorvaneStore/Client/Crv-Client-Settings.h"
#include "CorvaneStore/Client/Crv-Client-SettingsStorageRegistry.h"
#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "machine/machine.h"
#include "machine/winerror.h"
#include "platform/WbxByteStream.h"
#include "wizard/ConversionRun.h"
#include "wizard/CorvaneBrandConverterDlg.h"
#include "wizard/DirectoryCopy.h"
#include "wizard/MachineWizardSystem.h"
#include "support/doubles/ScriptedWizardUi.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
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
// The mean size of a file of the many-files brand, which measures memory, not throughput.
constexpr uint64_t kSmallFileBytes = 2048;

uint64_t g_sizeMib = 500;
int g_files = 20000;
int g_objects = 50;
int g_runs = 7;
unsigned g_threads = 0; // 0: the default
int g_memoryFiles = 200000;
uint64_t g_memorySizeMib = 0; // 0: g_memoryFiles small files
std::string g_root;           // the machine's host folder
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

std::string MakeTempFolder() {
    std::string path = (fs::temp_directory_path() / "crv-bench-conversion-XXXXXX").string();
    if (mkdtemp(path.data()) == nullptr) {
        Die("cannot make a temporary folder in " + fs::temp_directory_path().string());
    }
    return path;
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

// A machine in `root` whose old brand's folder holds `files` cache files over `objects` backup
// objects (each with its database, fingerprints and folders of files), `sizeMib` in all, plus
// logs and requests. Gives the bytes a copy of the copied folders moves.
uint64_t BuildMachine(const std::string& root, int files, int objects, uint64_t sizeMib) {
    if (machine::SetRoot(root) != ERROR_SUCCESS || machine::Init() != ERROR_SUCCESS) {
        Die("cannot make a machine in " + root);
    }
    const CrvStringTable oldBrand =
        Brand("Corvane Backup", "Corvane", "corvane", "CorvaneCache", "CorvaneClient.exe");
    Install(root + kOldHost, oldBrand);
    Install(root + kNewHost, Brand("Nova Backup", "Nova", "nova", "NovaCache", "NovaClient.exe"));
    SeedOldSettings(oldBrand);

    std::vector<char> data(1 << 20);
    uint32_t random = 12345;
    for (char& c : data) {
        random = random * 1103515245u + 12345u;
        c = static_cast<char>(random >> 24);
    }
    const std::string old = root + kOldHost;
    const uint64_t total = sizeMib << 20;
    const int filesPerObject = std::max(1, files / std::max(1, objects));
    const uint64_t perFile = std::max<uint64_t>(1, total / static_cast<uint64_t>(files));
    uint64_t treeBytes = 0;
    int written = 0;
    for (int o = 0; o < objects && written < files; ++o) {
        const std::string object =
            old + "/folder-cache/user/alice/obj" + std::to_string(o) + "/corvanecache";
        for (int f = 0; f < filesPerObject && written < files; ++f, ++written) {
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
            treeBytes += size;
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
        treeBytes += 64 * 1024;
    }
    WriteFile(old + "/Pass Phrase Requests/request.txt", data.data(), 512);
    treeBytes += 512;
    sync();
    return treeBytes;
}

// Removes what the last conversion or copy of `root` made and writes everything out, so that
// each side starts from the same state of the disk.
void ClearTargets(const std::string& root) {
    std::error_code ignored;
    for (const char* folder : kCopiedFolders) {
        fs::remove_all(root + kNewHost + "/" + folder, ignored);
    }
    fs::remove_all(root + "/cp-target", ignored);
    sync();
}

// How responsive the progress windows of one conversion were: the longest time a window went
// without a pump, from its opening to its closing.
struct PumpClock {
    using Clock = std::chrono::steady_clock;
    double worstGapMs = 0;
    double firstGapMs = 0; // the longest wait from a window's opening to its first pump
    double openMs = 0;     // while some copy window was open
    long pumps = 0;
    bool pumped = false; // the open window was pumped
    Clock::time_point opened;
    Clock::time_point last;

    void Open() {
        opened = last = Clock::now();
        pumped = false;
    }
    void Mark() {
        const Clock::time_point now = Clock::now();
        worstGapMs =
            std::max(worstGapMs, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    void Pump() {
        ++pumps;
        Mark();
        if (!pumped) {
            pumped = true;
            firstGapMs = std::max(firstGapMs,
                                  std::chrono::duration<double, std::milli>(last - opened).count());
        }
    }
    void Close() {
        Mark();
        openMs += std::chrono::duration<double, std::milli>(last - opened).count();
    }
};

// A progress window that only keeps time: the scripted one records every position, which would
// put the harness's memory into the figures.
class TimedProgress : public WizardProgress {
public:
    explicit TimedProgress(PumpClock& clock) : m_clock(clock) { m_clock.Open(); }
    ~TimedProgress() override { m_clock.Close(); }
    void SetWindowSize(int /*textLines*/, int /*width*/) override {}
    void SetRange(int /*lower*/, int /*upper*/, int /*step*/) override {}
    void SetPos(int position) override { benchmark::DoNotOptimize(position); }
    void SetText(const std::string& /*text*/) override {}
    void Redraw() override { m_clock.Mark(); }
    bool PeekAndPump(bool /*cancelOnEscape*/) override {
        m_clock.Pump();
        return true;
    }

private:
    PumpClock& m_clock;
};

class BenchUi : public ScriptedWizardUi {
public:
    std::unique_ptr<WizardProgress> OpenProgress(const WizardProgressSettings&) override {
        return std::make_unique<TimedProgress>(clock);
    }
    PumpClock clock;
};

// The machine as the wizard sees it, but a shell that starts nothing.
class BenchSystem : public MachineWizardSystem {
public:
    ShellStarter& Shell() override { return m_shell; }

private:
    RecordingShellStarter m_shell;
};

// Where a conversion's time goes: the milliseconds of each step, from its start to its end,
// added up over the runs it watched.
class StepTimer : public ConversionObserver {
public:
    using Clock = std::chrono::steady_clock;
    void StepStarted(const std::string& /*step*/) override { m_start = Clock::now(); }
    void StepEnded(const std::string& step, StepOutcome /*outcome*/,
                   const std::string& /*returnCodeText*/) override {
        ms[step] += std::chrono::duration<double, std::milli>(Clock::now() - m_start).count();
    }
    std::map<std::string, double> ms;

private:
    Clock::time_point m_start;
};

// One conversion of the current machine's old brand into the new one; empty when it completed,
// else what went wrong.
std::string Convert(PumpClock& clock, StepTimer* steps = nullptr) {
    CCorvaneBrandConverterApp app;
    app.m_observer = steps;
    BenchSystem system;
    BenchUi ui;
    ui.oldLocation = kOldDir;
    ui.newLocation = kNewDir;
    CCorvaneBrandConverterDlg page(app, ui, system);
    page.OnConvert();
    clock = ui.clock;
    if (page.LastConversionOutcome() == ConversionOutcome::kCompleted) {
        return std::string();
    }
    return ui.messages.empty() ? "conversion did not complete" : ui.messages.back().text;
}

void BM_Conversion(benchmark::State& state) {
    PumpClock clock;
    StepTimer steps;
    for (auto _ : state) {
        state.PauseTiming();
        ClearTargets(g_root);
        state.ResumeTiming();
        const std::string failure = Convert(clock, &steps);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    state.counters["worst_gap_ms"] = clock.worstGapMs;
    state.counters["pumps"] = static_cast<double>(clock.pumps);
    state.counters["copy_ms"] = clock.openMs;
    state.counters["first_gap_ms"] = clock.firstGapMs;
    for (const auto& [step, ms] : steps.ms) {
        state.counters["step: " + step] = ms / static_cast<double>(state.iterations());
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
        ClearTargets(g_root);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_treeBytes));
}

struct ChildRun {
    bool ok = false;
    long maxRssKib = 0;
    std::string output;
};

// Runs this program with `args` in a process of its own and gives its standard output and peak
// resident memory.
ChildRun RunChild(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        Die("cannot make a pipe");
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>("bench_conversion")};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    ChildRun run;
    char buffer[4096];
    for (ssize_t n; pid > 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno != EINTR) {
            break;
        }
        if (n > 0 && run.output.size() < 65536) {
            run.output.append(buffer, static_cast<size_t>(n));
        }
    }
    close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    run.ok = pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) &&
             WEXITSTATUS(status) == 0;
    run.maxRssKib = usage.ru_maxrss;
    return run;
}

// Reads "name=<number>" from a child's output.
double OutputValue(const std::string& output, const std::string& name) {
    const size_t at = output.find(name + "=");
    return at == std::string::npos ? 0
                                   : std::strtod(output.c_str() + at + name.size() + 1, nullptr);
}

// One conversion in a process of its own: of the realistic brand (argument g_files), or of a
// brand of argument many small files that a child builds first.
void BM_PeakMemory(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::string root = g_root;
        if (files != g_files) {
            root = MakeTempFolder();
            const uint64_t sizeMib =
                g_memorySizeMib != 0
                    ? g_memorySizeMib
                    : std::max<uint64_t>(1, static_cast<uint64_t>(files) * kSmallFileBytes >> 20);
            if (!RunChild({"--build-only=" + root, "--files=" + std::to_string(files),
                           "--threads=" + std::to_string(g_threads),
                           "--objects=" + std::to_string(g_objects),
                           "--size-mib=" + std::to_string(sizeMib)})
                     .ok) {
                state.SkipWithError("cannot build the many-files brand");
                break;
            }
        }
        ClearTargets(root);
        const ChildRun run =
            RunChild({"--convert-only=" + root, "--threads=" + std::to_string(g_threads)});
        if (root != g_root) {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
        if (!run.ok) {
            state.SkipWithError(("conversion in a child failed: " + run.output).c_str());
            break;
        }
        state.counters["files"] = files;
        state.counters["peak_rss_kib"] = static_cast<double>(run.maxRssKib);
        state.counters["worst_gap_ms"] = OutputValue(run.output, "worst_gap_ms");
        state.counters["pumps"] = OutputValue(run.output, "pumps");
        state.counters["copy_ms"] = OutputValue(run.output, "copy_ms");
        state.counters["first_gap_ms"] = OutputValue(run.output, "first_gap_ms");
    }
}

double Minimum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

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

// Reads "--name=TEXT" into value and tells whether the argument was this flag.
bool TextFlag(const char* arg, const char* name, std::string& value) {
    const size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') {
        return false;
    }
    value = arg + length + 1;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args{argv[0]};
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave); // a later flag of the caller still wins
    std::string buildOnly;
    std::string convertOnly;
    for (int i = 1; i < argc; ++i) {
        long long value = 0;
        if (NumberFlag(argv[i], "--size-mib", 1, 1 << 20, value)) {
            g_sizeMib = static_cast<uint64_t>(value);
        } else if (NumberFlag(argv[i], "--files", 1, 10000000, value)) {
            g_files = static_cast<int>(value);
        } else if (NumberFlag(argv[i], "--objects", 1, 100000, value)) {
            g_objects = static_cast<int>(value);
        } else if (NumberFlag(argv[i], "--runs", 1, 1000, value)) {
            g_runs = static_cast<int>(value);
        } else if (NumberFlag(argv[i], "--threads", 0, 64, value)) {
            g_threads = static_cast<unsigned>(value);
        } else if (NumberFlag(argv[i], "--memory-files", 0, 10000000, value)) {
            g_memoryFiles = static_cast<int>(value);
        } else if (NumberFlag(argv[i], "--memory-size-mib", 1, 1 << 20, value)) {
            g_memorySizeMib = static_cast<uint64_t>(value);
        } else if (TextFlag(argv[i], "--build-only", buildOnly) ||
                   TextFlag(argv[i], "--convert-only", convertOnly)) {
        } else {
            args.push_back(argv[i]);
        }
    }
    SetCopyDirectoryThreads(g_threads);
    if (!buildOnly.empty()) {
        BuildMachine(buildOnly, g_files, g_objects, g_sizeMib);
        return 0;
    }
    if (!convertOnly.empty()) {
        if (machine::SetRoot(convertOnly) != ERROR_SUCCESS) {
            Die("cannot use the machine in " + convertOnly);
        }
        PumpClock clock;
        const std::string failure = Convert(clock);
        if (!failure.empty()) {
            std::printf("%s\n", failure.c_str());
            return 1;
        }
        std::printf("worst_gap_ms=%.3f first_gap_ms=%.3f pumps=%ld copy_ms=%.3f\n",
                    clock.worstGapMs, clock.firstGapMs, clock.pumps, clock.openMs);
        return 0;
    }

    // Repetitions of both sides run in random order (unless the command line says otherwise),
    // so that a change of the machine's load meets both alike.
    for (auto [name, function] : {std::pair{"BM_CpRecursive", &BM_CpRecursive},
                                  std::pair{"BM_Conversion", &BM_Conversion}}) {
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(g_runs)
            ->ComputeStatistics("min", Minimum)
            ->UseRealTime();
    }
    benchmark::internal::Benchmark* memory =
        benchmark::RegisterBenchmark("BM_PeakMemory", &BM_PeakMemory)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime()
            ->Arg(g_files);
    if (g_memoryFiles > 0 && g_memoryFiles != g_files) {
        memory->Arg(g_memoryFiles);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    std::printf("building a brand with %d cache files in %d backup objects, %llu MiB...\n", g_files,
                g_objects, static_cast<unsigned long long>(g_sizeMib));
    std::fflush(stdout);
    g_root = MakeTempFolder();
    g_treeBytes = BuildMachine(g_root, g_files, g_objects, g_sizeMib);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("conversion / cp -r, real time of %d runs each: median %.3f, minimum %.3f "
                "(target <= 0.7)\n",
                g_runs, reporter.Ratio("median"), reporter.Ratio("min"));
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
    return 0;
}
