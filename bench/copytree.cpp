// WbxCopyTree with a progress callback against the host's `cp -r` of the same tree in the same
// run: 20,000 files of 0.1-20 KB in 1,000 folders plus one 256 MiB file. Target: WbxCopyTree with
// its default threads (the machine's cores, at most 8) at most 0.75 times `cp -r`, the median of
// the ratios of interleaved pairs (repetition i of each side). BM_PeakMemory/<files> copies a
// quarter of the files, and then all of them with the big file, each in a process of its own, and
// gives that process's peak resident memory (peak_rss_kib), to show that it does not grow with
// the number of files.
//
//   bench_copytree [--files=N] [--big-mib=N] [--max-kib=N] [--runs=N] [--threads=N]
//                  [benchmark flags]
//
// --max-kib sets the largest of the many files (default 20; 2 for a tree of small files, where
// the cost of each file dominates). --big-mib=0 leaves the big file out.
//
// The tree is built in $TMPDIR.
#include "platform/WbxFileSystem.h"

#include "machine/machine.h"
#include "machine/winerror.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kGroups = 4;          // C:\src\g0 .. g3, each a quarter of the files
constexpr int kFilesPerFolder = 20; // in folders of 20 files
int g_foldersPerGroup = 250;        // 1,000 folders, 20,000 files in all
uint64_t g_bigFile = 256ull << 20;
int g_runs = 7;
unsigned g_threads = 0; // 0: WbxDefaultCopyThreads()
size_t g_maxFileBytes = 20 * 1024;

std::string g_root;   // the machine's host folder
std::string g_driveC; // its drive C
uint64_t g_treeBytes = 0;
long g_progressCalls = 0;

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

void WriteFile(const std::string& path, const char* data, size_t size) {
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

// C:\src\g<group>\d<folder>\f<file>.dat with sizes from 100 bytes to 20 KiB, and C:\src\big.bin.
void BuildTree() {
    std::string tmpl = (fs::temp_directory_path() / "crv-bench-copytree-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        Die("cannot make a temporary folder in " + fs::temp_directory_path().string());
    }
    g_root = tmpl;
    if (machine::SetRoot(g_root) != ERROR_SUCCESS || machine::Init() != ERROR_SUCCESS) {
        Die("cannot make a machine in " + g_root);
    }
    g_driveC = g_root + "/drive_c";
    std::vector<char> data(1 << 20);
    uint32_t random = 12345;
    for (char& c : data) {
        random = random * 1103515245u + 12345u;
        c = static_cast<char>(random >> 24);
    }
    for (int g = 0; g < kGroups; ++g) {
        for (int d = 0; d < g_foldersPerGroup; ++d) {
            const std::string folder =
                g_driveC + "/src/g" + std::to_string(g) + "/d" + std::to_string(d);
            fs::create_directories(folder);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                random = random * 1103515245u + 12345u;
                const size_t size = 100 + (random >> 8) % (g_maxFileBytes - 100 + 1);
                WriteFile(folder + "/f" + std::to_string(f) + ".dat", data.data() + (random % 4096),
                          size);
                g_treeBytes += size;
            }
        }
    }
    const std::string big = g_driveC + "/src/big.bin";
    const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (uint64_t done = 0; fd >= 0 && done < g_bigFile; done += data.size()) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(data.size(), g_bigFile - done));
        if (write(fd, data.data(), piece) != static_cast<ssize_t>(piece)) {
            Die("cannot write " + big);
        }
    }
    close(fd);
    g_treeBytes += g_bigFile;
    sync();
}

bool CountProgress(uint64_t /*done*/, uint64_t /*total*/, uint64_t /*fileDone*/, void* context) {
    ++*static_cast<long*>(context);
    return true;
}

// Removes the copy of the last iteration and writes everything out, so that each copy starts
// from the same state of the disk and the page cache holds the source only.
void ClearTarget() {
    std::error_code ignored;
    fs::remove_all(g_driveC + "/dst", ignored);
    sync();
}

void BM_WbxCopyTree(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        ClearTarget();
        state.ResumeTiming();
        g_progressCalls = 0;
        const uint32_t rc =
            WbxCopyTree("C:\\src", "C:\\dst", 0750, 0640, kWbxCopyDefault, &CountProgress,
                        &g_progressCalls, nullptr, nullptr, g_threads);
        if (rc != ERROR_SUCCESS) {
            state.SkipWithError(("WbxCopyTree failed: " + std::to_string(rc)).c_str());
            break;
        }
    }
    state.counters["progress_calls"] = static_cast<double>(g_progressCalls);
    state.counters["threads"] = g_threads != 0 ? g_threads : WbxDefaultCopyThreads();
    state.counters["files"] = static_cast<double>(kGroups * g_foldersPerGroup * kFilesPerFolder);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_treeBytes));
}

// Runs `cp -r source target` and gives its peak resident memory (KiB), 0 when it failed.
long CpRecursive(const std::string& source, const std::string& target) {
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("cp", "cp", "-r", source.c_str(), target.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return 0;
    }
    return std::max<long>(usage.ru_maxrss, 1);
}

void BM_CpRecursive(benchmark::State& state) {
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ClearTarget();
        state.ResumeTiming();
        peak = CpRecursive(g_driveC + "/src", g_driveC + "/dst");
        if (peak == 0) {
            state.SkipWithError("cp failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_treeBytes));
    state.counters["files"] = static_cast<double>(kGroups * g_foldersPerGroup * kFilesPerFolder);
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

// Remembers the aggregates of each benchmark (real time) so that the ratios can be printed.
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
        const auto wbx = times.find("BM_WbxCopyTree " + aggregate);
        const auto cp = times.find("BM_CpRecursive " + aggregate);
        return wbx == times.end() || cp == times.end() || cp->second <= 0
                   ? 0
                   : wbx->second / cp->second;
    }
    std::map<std::string, double> times;
};

// Copies `source` to `target` in a new process of this program and gives its peak memory (KiB),
// 0 when the copy failed.
long PeakMemoryOfCopy(const std::string& source, const std::string& target) {
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string threads = std::to_string(g_threads);
        execl("/proc/self/exe", "bench_copytree", "--copy-only", source.c_str(), target.c_str(),
              threads.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return 0;
    }
    return usage.ru_maxrss;
}

// Argument 1: the files of C:\src\g0; argument kGroups: the whole tree.
void BM_PeakMemory(benchmark::State& state) {
    const bool all = state.range(0) == kGroups;
    for (auto _ : state) {
        const std::string target = all ? "C:\\memall" : "C:\\memquarter";
        const long kib = PeakMemoryOfCopy(all ? "C:\\src" : "C:\\src\\g0", target);
        std::error_code ignored;
        fs::remove_all(g_driveC + (all ? "/memall" : "/memquarter"), ignored);
        if (kib == 0) {
            state.SkipWithError("copy in a child failed");
            break;
        }
        state.counters["peak_rss_kib"] = static_cast<double>(kib);
        state.counters["files"] =
            static_cast<double>(state.range(0) * g_foldersPerGroup * kFilesPerFolder);
        state.counters["big_file"] = all ? 1 : 0;
    }
}

double Minimum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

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
    if (argc == 5 && std::strcmp(argv[1], "--copy-only") == 0) {
        // The machine comes from CRV_MACHINE, set by the parent.
        long calls = 0;
        const uint32_t rc = WbxCopyTree(argv[2], argv[3], 0750, 0640, kWbxCopyDefault,
                                        &CountProgress, &calls, nullptr, nullptr,
                                        static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
        return rc == ERROR_SUCCESS && calls > 0 ? 0 : 1;
    }
    std::vector<char*> args{argv[0]};
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave); // a later flag of the caller still wins
    for (int i = 1; i < argc; ++i) {
        long long value = 0;
        if (NumberFlag(argv[i], "--files", kGroups * kFilesPerFolder, 10000000, value)) {
            g_foldersPerGroup = static_cast<int>(value / (kGroups * kFilesPerFolder));
        } else if (NumberFlag(argv[i], "--max-kib", 1, 1024, value)) {
            g_maxFileBytes = static_cast<size_t>(value) * 1024;
        } else if (NumberFlag(argv[i], "--big-mib", 0, 1 << 20, value)) {
            g_bigFile = static_cast<uint64_t>(value) << 20;
        } else if (NumberFlag(argv[i], "--runs", 1, 1000, value)) {
            g_runs = static_cast<int>(value);
        } else if (NumberFlag(argv[i], "--threads", 0, 64, value)) {
            g_threads = static_cast<unsigned>(value);
        } else {
            args.push_back(argv[i]);
        }
    }
    // Repetitions of both sides run in random order (unless the command line says otherwise),
    // so that a change of the machine's load meets both alike; the ratios use the median and
    // the minimum of each side.
    for (auto [name, function] : {std::pair{"BM_CpRecursive", &BM_CpRecursive},
                                  std::pair{"BM_WbxCopyTree", &BM_WbxCopyTree}}) {
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(g_runs)
            ->ComputeStatistics("min", Minimum)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("BM_PeakMemory", &BM_PeakMemory)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime()
        ->Arg(1)
        ->Arg(kGroups);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    std::printf("building %d files in %d folders and a %llu MiB file...\n",
                kGroups * g_foldersPerGroup * kFilesPerFolder, kGroups * g_foldersPerGroup,
                static_cast<unsigned long long>(g_bigFile >> 20));
    std::fflush(stdout);
    BuildTree();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("WbxCopyTree / cp -r, real time of %d runs each: median %.3f, minimum %.3f "
                "(target <= 0.75)\n",
                g_runs, reporter.Ratio("median"), reporter.Ratio("min"));
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
    return 0;
}
