// Registry speed on a fresh machine: open-key + set-value + query-value cycles (each set is its
// own transaction), and the export of 10,000 values.
//   target: at least 20,000 value operations per second; export of 10,000 values under 0.5 s.
#include "machine/machine.h"
#include "machine/regfile.h"
#include "machine/registry.h"
#include "machine/winerror.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace machine;

namespace {

std::string Numbered(const char* prefix, uint32_t n) {
    std::string text = prefix;
    text += std::to_string(n);
    return text;
}

// A machine in a temporary folder for the life of the program.
class BenchMachine {
public:
    BenchMachine() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "crv-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        m_root = tmpl;
        if (SetRoot(m_root) != ERROR_SUCCESS || Init() != ERROR_SUCCESS || !CurrentRegistry())
            std::abort();
    }
    ~BenchMachine() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

private:
    std::string m_root;
};

BenchMachine& Machine() {
    static BenchMachine machine;
    return machine;
}

void BM_OpenSetQuery(benchmark::State& state) {
    Machine();
    HKEY base = nullptr;
    for (int k = 0; k < 100; ++k) {
        if (RegCreateKeyEx(HKEY_CURRENT_USER,
                           Numbered("Software\\Bench\\k", static_cast<uint32_t>(k)), KEY_ALL_ACCESS,
                           &base) != ERROR_SUCCESS)
            state.SkipWithError("cannot create keys");
        RegCloseKey(base);
    }
    uint32_t i = 0;
    uint8_t out[8];
    for (auto _ : state) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, Numbered("Software\\Bench\\k", i % 100), KEY_ALL_ACCESS,
                         &key) != ERROR_SUCCESS) {
            state.SkipWithError("open failed");
            break;
        }
        uint8_t data[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0};
        std::string name = Numbered("v", i % 1000);
        if (RegSetValueEx(key, name, REG_DWORD, data, 4) != ERROR_SUCCESS) {
            state.SkipWithError("set failed");
            break;
        }
        uint32_t size = sizeof out;
        uint32_t type = 0;
        if (RegQueryValueEx(key, name, &type, out, &size) != ERROR_SUCCESS) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        RegCloseKey(key);
        ++i;
    }
    // Each cycle is two value operations: one set, one query.
    state.counters["value_ops_per_s"] = benchmark::Counter(
        2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cycles_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenSetQuery)->Iterations(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Export10000Values(benchmark::State& state) {
    Machine();
    Registry* registry = CurrentRegistry();
    HKEY top = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\ExportBench", KEY_ALL_ACCESS, &top) !=
        ERROR_SUCCESS) {
        state.SkipWithError("cannot create key");
        return;
    }
    // 100 keys of 100 values of mixed types, written in one transaction.
    registry->Transaction([&]() -> uint32_t {
        for (int k = 0; k < 100; ++k) {
            HKEY key = nullptr;
            if (uint32_t rc = RegCreateKeyEx(top, Numbered("k", static_cast<uint32_t>(k)),
                                             KEY_ALL_ACCESS, &key))
                return rc;
            for (int v = 0; v < 100; ++v) {
                std::string name = Numbered("value", static_cast<uint32_t>(v));
                switch (v % 4) {
                case 0:
                    RegSetString(key, name,
                                 Numbered("some text ", static_cast<uint32_t>(k * 100 + v)));
                    break;
                case 1:
                    RegSetDword(key, name, static_cast<uint32_t>(v));
                    break;
                case 2: {
                    std::vector<uint8_t> blob(64, static_cast<uint8_t>(v));
                    RegSetValueEx(key, name, REG_BINARY, blob.data(), 64);
                    break;
                }
                default:
                    RegSetQword(key, name, static_cast<uint64_t>(v) << 40);
                    break;
                }
            }
            RegCloseKey(key);
        }
        return ERROR_SUCCESS;
    });
    for (auto _ : state) {
        RegFileWriter writer;
        if (ExportRegistryKey(*registry, top, &writer) != ERROR_SUCCESS) {
            state.SkipWithError("export failed");
            break;
        }
        std::vector<uint8_t> bytes = writer.Bytes();
        benchmark::DoNotOptimize(bytes.data());
    }
    RegCloseKey(top);
    state.counters["values"] = 10000;
}
BENCHMARK(BM_Export10000Values)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
