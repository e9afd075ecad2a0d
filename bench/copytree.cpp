// WbxCopyTree with a progress callback against the host's `cp -r` of the same tree in the same
// run: 20,000 files of 0.1-20 KB in 1,000 folders plus one 256 MiB file. Target: WbxCopyTree at
// most 1.15 times `cp -r` (median of interleaved runs). Then the peak memory of a copy of 5,000 and
// of 20,000 files, each in a process of its own, to show that it does not grow with the number of
// files.
//
//   bench_copytree [benchmark flags]       builds the tree, runs, prints the ratio and memory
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

constexpr int kGroups = 4;            // C:\src\g0 .. g3, each 5,000 files
constexpr int kFoldersPerGroup = 250; // 1,000 folders in all
constexpr int kFilesPerFolder = 20;   // 20,000 files in all
constexpr uint64_t kBigFile = 256ull << 20;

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
    char tmpl[] = "/tmp/crv-bench-copytree-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        Die("cannot make a temporary folder");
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
        for (int d = 0; d < kFoldersPerGroup; ++d) {
            const std::string folder =
                g_driveC + "/src/g" + std::to_string(g) + "/d" + std::to_string(d);
            fs::create_directories(folder);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                random = random * 1103515245u + 12345u;
                const size_t size = 100 + (random >> 8) % (20 * 1024 - 100 + 1);
                WriteFile(folder + "/f" + std::to_string(f) + ".dat", data.data() + (random % 4096),
                          size);
                g_treeBytes += size;
            }
        }
    }
    const std::string big = g_driveC + "/src/big.bin";
    const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (uint64_t done = 0; fd >= 0 && done < kBigFile; done += data.size()) {
        if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
            Die("cannot write " + big);
        }
    }
    close(fd);
    g_treeBytes += kBigFile;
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
        const uint32_t rc = WbxCopyTree("C:\\src", "C:\\dst", 0750, 0640, kWbxCopyDefault,
                                        &CountProgress, &g_progressCalls);
        if (rc != ERROR_SUCCESS) {
            state.SkipWithError(("WbxCopyTree failed: " + std::to_string(rc)).c_str());
            break;
        }
    }
    state.counters["progress_calls"] = static_cast<double>(g_progressCalls);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_treeBytes));
}

void BM_CpRecursive(benchmark::State& state) {
    const std::string command = "cp -r '" + g_driveC + "/src' '" + g_driveC + "/dst'";
    for (auto _ : state) {
        state.PauseTiming();
        ClearTarget();
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_treeBytes));
}

// Repetitions of both sides run in random order (unless the command line says otherwise), so
// that a change of the machine's load meets both alike; the ratios use the median and the
// minimum of each side.
constexpr int kRepetitions = 7;

double Minimum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

BENCHMARK(BM_CpRecursive)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ComputeStatistics("min", Minimum)
    ->UseRealTime();
BENCHMARK(BM_WbxCopyTree)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ComputeStatistics("min", Minimum)
    ->UseRealTime();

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

// Copies `source` to `target` in a new process of this program and gives its peak memory (KiB).
long PeakMemoryOfCopy(const std::string& source, const std::string& target) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/proc/self/exe", "bench_copytree", "--copy-only", source.c_str(), target.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        Die("copy of " + source + " in a child failed");
    }
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--copy-only") == 0) {
        // The machine comes from CRV_MACHINE, set by the parent.
        long calls = 0;
        const uint32_t rc =
            WbxCopyTree(argv[2], argv[3], 0750, 0640, kWbxCopyDefault, &CountProgress, &calls);
        return rc == ERROR_SUCCESS && calls > 0 ? 0 : 1;
    }
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave); // a later flag of the caller still wins
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    std::printf("building %d files in %d folders and a %llu MiB file...\n",
                kGroups * kFoldersPerGroup * kFilesPerFolder, kGroups * kFoldersPerGroup,
                static_cast<unsigned long long>(kBigFile >> 20));
    std::fflush(stdout);
    BuildTree();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("WbxCopyTree / cp -r, real time of %d runs each: median %.3f, minimum %.3f "
                "(target <= 1.15)\n",
                kRepetitions, reporter.Ratio("median"), reporter.Ratio("min"));
    ClearTarget();

    const long small = PeakMemoryOfCopy("C:\\src\\g0", "C:\\mem5000");
    const long all = PeakMemoryOfCopy("C:\\src", "C:\\mem20000");
    std::printf("peak memory of WbxCopyTree (max RSS of a process doing only the copy): "
                "5,000 files %ld KiB, 20,000 files + 256 MiB file %ld KiB\n",
                small, all);
    struct rusage self {};
    getrusage(RUSAGE_SELF, &self);
    std::printf("max RSS of this benchmark process: %ld KiB\n", self.ru_maxrss);
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
    return 0;
}
