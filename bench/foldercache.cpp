// Marking a folder cache of 1,000,000 entries for a full backup, next to the bare UPDATE that
// does the same work on the same table in the same run. Target: SetForceFullBackup at most 1.2
// times the bare statement. Prints the ratios after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-FolderCache-sqlite.h"
#include "CorvaneStore/Common/Crv-sqlite.h"
#include "machine/machine.h"

namespace {

constexpr char kCachePath[] = "C:\\bench\\folder-cache\\user.dir-cache.sqdb3";
constexpr int kFolders = 10000;
constexpr int kEntriesPerFolder = 100; // 1,000,000 entries in all, one in ten a folder

void Fail(const char* what, const CrvRetCode& rc) {
    std::fprintf(stderr, "%s: %s\n", what, rc.ToString().c_str());
    std::exit(1);
}

// A throw-away machine holding one cache of kFolders * kEntriesPerFolder entries below /top.
void BuildCache(char* root) {
    if (mkdtemp(root) == nullptr || machine::SetRoot(root) != 0 || machine::Init() != 0) {
        std::fprintf(stderr, "cannot make a machine in %s\n", root);
        std::exit(1);
    }
    CrvFolderCacheSQlite cache;
    CrvRetCode rc = cache.Open(kCachePath);
    if (rc.IsFailure()) {
        Fail("open", rc);
    }
    CrvFolderCacheEntry entry;
    entry.modified.tm_year = 120;
    entry.modified.tm_mon = 4;
    entry.modified.tm_mday = 17;
    for (int folder = 0; folder < kFolders; ++folder) {
        const std::string dir =
            "/top/d" + std::to_string(folder / 100) + "/e" + std::to_string(folder % 100);
        for (int i = 0; i < kEntriesPerFolder; ++i) {
            entry.name = "file-" + std::to_string(i) + ".dat";
            entry.isDir = i % 10 == 0;
            entry.fileSize = 1000 + i;
            entry.blockNumber = static_cast<uint32_t>(folder * kEntriesPerFolder + i);
            rc = cache.InsertEntry(dir, entry, /*force=*/false);
            if (rc.IsFailure()) {
                Fail("insert", rc);
            }
        }
    }
    cache.Close();
}

void BM_BareUpdate(benchmark::State& state) {
    sqlite3* db = nullptr;
    CrvRetCode rc = OpenDatabase(kCachePath, &db, 4000, 4096, 1024, "OFF");
    if (rc.IsFailure()) {
        Fail("open", rc);
    }
    // The same work the cache does: one exclusive transaction around the statement, committed.
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
        if (sqlite3_exec(db, "UPDATE Entries1 SET ForceFullBackup=1 WHERE IsDir=0", nullptr,
                         nullptr, nullptr) != SQLITE_OK) {
            state.SkipWithError("update failed");
        }
        sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
    }
    state.counters["rows"] = sqlite3_changes(db);
    sqlite3_close(db);
}

void RunSetForceFullBackup(benchmark::State& state, const char* dir) {
    CrvFolderCacheSQlite cache;
    CrvRetCode rc = cache.Open(kCachePath);
    if (rc.IsFailure()) {
        Fail("open", rc);
    }
    for (auto _ : state) {
        rc = cache.SetForceFullBackup(dir, nullptr);
        if (rc.IsFailure()) {
            state.SkipWithError(rc.ToString().c_str());
        }
    }
    cache.Close();
}

void BM_SetForceFullBackup_All(benchmark::State& state) {
    RunSetForceFullBackup(state, nullptr);
}

// The same rows reached through the folder's prefix condition.
void BM_SetForceFullBackup_Folder(benchmark::State& state) {
    RunSetForceFullBackup(state, "/top");
}

BENCHMARK(BM_BareUpdate)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SetForceFullBackup_All)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SetForceFullBackup_Folder)->Unit(benchmark::kMillisecond)->Iterations(5);
// Once more at the end, so that warming of caches and files does not favour either side.
BENCHMARK(BM_BareUpdate)->Name("BM_BareUpdate_Again")->Unit(benchmark::kMillisecond)->Iterations(5);

// Remembers each benchmark's real time per iteration so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            times[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    struct Times {
        double real = 0;
        double cpu = 0;
    };
    std::map<std::string, Times> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("building a folder cache of %d entries...\n", kFolders * kEntriesPerFolder);
    std::string root =
        (std::filesystem::temp_directory_path() / "crv-bench-foldercache-XXXXXX").string();
    BuildCache(root.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto first = reporter.times.find("BM_BareUpdate/iterations:5");
    const auto again = reporter.times.find("BM_BareUpdate_Again/iterations:5");
    if (first != reporter.times.end() && again != reporter.times.end()) {
        const double bareReal = (first->second.real + again->second.real) / 2;
        const double bareCpu = (first->second.cpu + again->second.cpu) / 2;
        for (const char* name : {"BM_SetForceFullBackup_All/iterations:5",
                                 "BM_SetForceFullBackup_Folder/iterations:5"}) {
            const auto it = reporter.times.find(name);
            if (it != reporter.times.end() && bareReal > 0 && bareCpu > 0) {
                std::printf("%s / bare UPDATE (mean of both runs): real time %.3f, CPU time "
                            "%.3f (target <= 1.2)\n",
                            name, it->second.real / bareReal, it->second.cpu / bareCpu);
            }
        }
    }
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
