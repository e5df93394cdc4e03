// A byte array argument as the tool and the bridge take it: the text of a
// 4,000,000-element list (about 14 MB, the front end's form of a file's
// bytes) read into its bytes, in one process, beside what any reading of that
// text costs in the same run:
//  - ByteList_Read: the reading (dispatch's read_straight), MB/s of text;
//  - ByteList_Check: the JSON check every request's text gets before its
//    arguments are read (the check's pass over the same list);
//  - ByteList_Copy: the text copied once into a buffer of its own (every
//    byte read and written once), the pace of memory here.
// Run: orvik_bench --benchmark_filter=ByteList
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch/args.h"
#include "json/reader.h"

namespace {

const std::string& byte_list_text() {
    static const std::string text = [] {
        std::string t = "[";
        std::uint32_t x = 7;
        for (int i = 0; i < 4'000'000; ++i) {
            x = x * 1664525u + 1013904223u;
            if (i) t += ',';
            t += std::to_string(x >> 24);
        }
        t += ']';
        return t;
    }();
    return text;
}

void count_text(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * byte_list_text().size()));
}

void ByteList_Read(benchmark::State& state) {
    const std::string& text = byte_list_text();
    std::vector<std::uint8_t> bytes;
    for (auto _ : state) {
        if (!orvik::dispatch::detail::read_straight(text, bytes)) state.SkipWithError("the list was not read");
        benchmark::DoNotOptimize(bytes.data());
    }
    if (bytes.size() != 4'000'000) state.SkipWithError("the list was read short");
    count_text(state);
}
BENCHMARK(ByteList_Read)->Unit(benchmark::kMillisecond);

void ByteList_Check(benchmark::State& state) {
    const std::string& text = byte_list_text();
    for (auto _ : state) {
        orvik::json::Reader reader(text, false);
        reader.check_value();
        reader.finish();
    }
    count_text(state);
}
BENCHMARK(ByteList_Check)->Unit(benchmark::kMillisecond);

void ByteList_Copy(benchmark::State& state) {
    const std::string& text = byte_list_text();
    std::vector<char> copy(text.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    count_text(state);
}
BENCHMARK(ByteList_Copy)->Unit(benchmark::kMillisecond);

}  // namespace
