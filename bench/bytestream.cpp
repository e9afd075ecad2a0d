// Appends must cost amortised constant time (the reported complexity should come out O(N)),
// text reads must not copy through an intermediate buffer, and conversions run in linear time.
#include "platform/WbxByteStream.h"
#include "platform/WbxTextEncoding.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace {

// Each iteration starts from an empty stream, so the measured time includes every growth of its
// buffer. SetComplexityN lets the library fit the time against count.
void AppendUInt32(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        WbxByteStream s;
        for (int32_t i = 0; i < count; ++i) {
            WriteUInt32(s, static_cast<uint32_t>(i));
        }
        // Keeps the compiler from discarding the writes, since nothing else reads the stream.
        benchmark::DoNotOptimize(s.GetData());
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(count);
}
// A multiplier of 4 from 1024 to 1048576 gives six sizes: 1024, 4096, 16384, 65536, 262144 and
// 1048576.
BENCHMARK(AppendUInt32)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity();

void AppendStrings(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    const std::string text(24, 't');
    for (auto _ : state) {
        WbxByteStream s;
        for (int32_t i = 0; i < count; ++i) {
            WriteString(s, text);
        }
        benchmark::DoNotOptimize(s.GetData());
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(count);
}
// Five sizes, from 1024 to 262144, each appending a 24-character string count times.
BENCHMARK(AppendStrings)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();

void ReadStrings(benchmark::State& state) {
    const auto length = static_cast<size_t>(state.range(0));
    const std::string text(length, 'r');
    // The stream is filled once, outside the timed loop; only the reads are measured.
    WbxByteStream s;
    constexpr int kCount = 256;
    for (int i = 0; i < kCount; ++i) {
        WriteString(s, text);
    }
    std::string out;
    for (auto _ : state) {
        // Rewinds to the start without growing, so every iteration reads the same 256 strings back
        // into the reused out.
        s.Seek(0, /*allowGrow=*/false);
        for (int i = 0; i < kCount; ++i) {
            ReadString(s, out);
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the string payload only, for example 256 × 1024 = 262144 bytes per iteration at
    // Arg(1024).
    state.SetBytesProcessed(state.iterations() * kCount * static_cast<int64_t>(length));
}
BENCHMARK(ReadStrings)->Arg(16)->Arg(1024)->Arg(64000);

void ReadStringMap(benchmark::State& state) {
    std::map<std::string, std::string> map;
    // std::map keeps its entries sorted by key, so "key-10" comes before "key-2".
    for (int i = 0; i < state.range(0); ++i) {
        map["key-" + std::to_string(i)] = "value of entry " + std::to_string(i);
    }
    WbxByteStream s;
    WriteStringMap(s, map);
    std::map<std::string, std::string> back;
    for (auto _ : state) {
        s.Seek(0, /*allowGrow=*/false);
        ReadStringMap(s, back);
        benchmark::DoNotOptimize(back.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ReadStringMap)->Arg(100)->Arg(10000);

void NarrowToWide(benchmark::State& state) {
    std::string narrow;
    // Appends the whole pattern until the size reaches at least range(0), so the input can be
    // longer than asked; the byte count uses the actual size.
    while (narrow.size() < static_cast<size_t>(state.range(0))) {
        narrow += "C:\\Program Files\\Gr\xC3\xBC\xC3\x9F"
                  "e \xE2\x82\xAC\\";
    }
    std::u16string wide;
    for (auto _ : state) {
        WbxNarrowToWide(narrow.c_str(), static_cast<int32_t>(narrow.size()), wide);
        benchmark::DoNotOptimize(wide.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(narrow.size()));
}
BENCHMARK(NarrowToWide)->Arg(64)->Arg(1 << 20);

void WideToNarrow(benchmark::State& state) {
    const std::u16string wide =
        WbxNarrowToWide(std::string(static_cast<size_t>(state.range(0)), 'w'));
    std::string narrow;
    for (auto _ : state) {
        WbxWideToNarrow(wide.c_str(), static_cast<int32_t>(wide.size()), narrow);
        benchmark::DoNotOptimize(narrow.data());
    }
    // Counts two bytes per UTF-16 unit of the input.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wide.size() * 2));
}
BENCHMARK(WideToNarrow)->Arg(64)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();
