// Evaluate of the default policy over generated paths of realistic depth (paths per second),
// with the expression engine's JIT compiler (argument 1) and without it (argument 0).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CorvaneStore/Client/Crv-Client-BackupObjects-Match.h"
#include "CorvaneStore/Client/Crv-Client-BackupObjects.h"

namespace {

constexpr size_t kPathCount = 1000000;

struct GeneratedItem {
    std::string path;
    size_t nameOffset;
    bool isFolder;
    int64_t size;
};

CrvDefaultPolicyEnvironment TypicalMachine() {
    CrvDefaultPolicyEnvironment environment;
    environment.folderPath = [](int csidl) -> std::string {
        const std::string bob = "C:\\Users\\bob";
        switch (csidl) {
        case kCsidlProfile:
            return bob;
        case kCsidlAppData:
            return bob + "\\AppData\\Roaming";
        case kCsidlLocalAppData:
            return bob + "\\AppData\\Local";
        case kCsidlCookies:
            return bob + "\\AppData\\Roaming\\Microsoft\\Windows\\Cookies";
        case kCsidlInternetCache:
            return bob + "\\AppData\\Local\\Microsoft\\Windows\\INetCache";
        case kCsidlRecent:
            return bob + "\\AppData\\Roaming\\Microsoft\\Windows\\Recent";
        case kCsidlCdBurnArea:
            return bob + "\\AppData\\Local\\Microsoft\\Windows\\Burn\\Burn";
        case kCsidlCommonAppData:
            return "C:\\ProgramData";
        case kCsidlCommonDocuments:
            return "C:\\Users\\Public\\Documents";
        case kCsidlWindows:
            return "C:\\Windows";
        default:
            return std::string();
        }
    };
    // Every optional folder present: all 31 rules.
    environment.exists = [](const std::string&) { return true; };
    environment.tempFolder = "C:\\Users\\bob\\AppData\\Local\\Temp";
    environment.currentFolder = "C:\\Program Files\\Corvane";
    return environment;
}

std::vector<GeneratedItem> GeneratePaths(size_t count) {
    const char* roots[] = {"C:/Users/bob",
                           "C:/Users/alice",
                           "C:/Users/carol",
                           "C:/Users/dave",
                           "C:/Program Files/Vendor",
                           "D:/Data",
                           "C:/Windows/System32",
                           "E:/Media"};
    const char* tops[] = {
        "Documents", "Pictures", "AppData/Roaming", "AppData/Local",      "Desktop",
        "Music",     "Projects", "Downloads",       "AppData/Local/Temp", "Videos"};
    const char* folders[] = {"Work",    "2019",     "2020",    "Reports",   "src",     "include",
                             "Mozilla", "Cache",    "Firefox", "Profiles",  "Backup",  "old",
                             "Holiday", "Invoices", "build",   "Microsoft", "Windows", "logs",
                             "tmp",     "Google",   "Drafts",  "assets"};
    const char* stems[] = {"report", "IMG_2041", "notes",  "main",  "index",  "setup",
                           "song",   "budget",   "thumbs", "data",  "readme", "photo",
                           "NTUSER", "pagefile", "log",    "letter"};
    const char* extensions[] = {"doc", "txt", "jpg", "png", "tmp",  "log", "dll", "exe",
                                "mp3", "pdf", "cpp", "h",   "xlsx", "dat", "ini", "zip"};
    std::mt19937 random(20240601);
    const auto pick = [&random](const auto& list) {
        return list[random() % (sizeof(list) / sizeof(list[0]))];
    };
    std::vector<GeneratedItem> items;
    items.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string path = pick(roots);
        if (path.rfind("C:/Users/", 0) == 0)
            path += std::string("/") + pick(tops);
        const int depth = 1 + static_cast<int>(random() % 6);
        for (int d = 0; d < depth; ++d)
            path += std::string("/") + pick(folders);
        const bool isFolder = random() % 100 < 15;
        if (!isFolder)
            path += std::string("/") + pick(stems) + "." + pick(extensions);
        const size_t nameOffset = path.rfind('/') + 1;
        items.push_back(
            {std::move(path), nameOffset, isFolder, static_cast<int64_t>(random() % 10000000)});
    }
    return items;
}

struct Fixture {
    Fixture() : items(GeneratePaths(kPathCount)) {
        policies.CreateDefaultPolicy(TypicalMachine());
        policy = policies.GetPolicy(0);
    }
    CrvClientBackupPolicies policies;
    const CrvClientBackupPolicy* policy = nullptr;
    std::vector<GeneratedItem> items;
};

void BM_EvaluateDefaultPolicy(benchmark::State& state) {
    static const Fixture fixture;
    if (fixture.policy == nullptr || fixture.policy->GetRuleCount() != 31) {
        state.SkipWithError("default policy not built with 31 rules");
        return;
    }
    const bool previous = crv_backup::SetJitMatchingForTesting(state.range(0) != 0);
    CrvClientBackupEvaluation evaluation;
    CrvClientBackupMatch match;
    size_t excluded = 0;
    for (auto _ : state) {
        for (const GeneratedItem& generated : fixture.items) {
            const std::string_view path = generated.path;
            CrvClientBackupItem item{path.substr(generated.nameOffset), generated.isFolder,
                                     generated.size, CrvDateTime{{2020, 1, 1}, {0, 0, 0, 0}}};
            const CrvRetCode rc = fixture.policy->Evaluate(item, path.substr(2), path, match,
                                                           /*skipCatchAll=*/false, evaluation);
            if (rc.IsFailure()) {
                crv_backup::SetJitMatchingForTesting(previous);
                state.SkipWithError(rc.ToString().c_str());
                return;
            }
            excluded += match.include ? 0 : 1;
        }
    }
    crv_backup::SetJitMatchingForTesting(previous);
    benchmark::DoNotOptimize(excluded);
    const double paths =
        static_cast<double>(state.iterations()) * static_cast<double>(fixture.items.size());
    state.SetItemsProcessed(static_cast<int64_t>(paths));
    state.counters["paths/s"] = benchmark::Counter(paths, benchmark::Counter::kIsRate);
    state.counters["excluded%"] = 100.0 * static_cast<double>(excluded) / paths;
}

} // namespace

BENCHMARK(BM_EvaluateDefaultPolicy)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
