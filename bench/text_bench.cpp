// The UTF-8 check of base/text over prose heavy with two- and three-byte
// characters (é, ï, em dashes, curly quotes), as the remembering check of a
// saved scene runs it on every text run; the baseline in the same run is the
// byte-by-byte decoder of the same file (utf8_error_text), the shape of the
// check before it took sixteen bytes at a time.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "base/text.h"

namespace {

const std::vector<std::string>& text_runs() {
    static const std::vector<std::string> runs = [] {
        const char* const words[] = {"the", "night", "was", "cold", "and", "Mira", "caf\xc3\xa9", "na\xc3\xafve",
                                     "\xe2\x80\x94", "said", "\"Hello,\"", "whispered", "harbour",
                                     "\xe2\x80\x9cwait\xe2\x80\x9d", "lantern", "stars"};
        std::mt19937 rng(5);
        std::vector<std::string> out;
        for (int i = 0; i < 20000; ++i) {
            std::string run;
            const int count = 4 + static_cast<int>(rng() % 24);
            for (int w = 0; w < count; ++w) {
                if (w) run += ' ';
                run += words[rng() % std::size(words)];
            }
            out.push_back(run + '.');
        }
        return out;
    }();
    return runs;
}

template <bool kBlocks>
void Utf8Check(benchmark::State& state) {
    std::size_t bytes = 0;
    for (const std::string& run : text_runs()) bytes += run.size();
    for (auto _ : state) {
        bool all = true;
        for (const std::string& run : text_runs()) {
            all &= kBlocks ? orvik::is_valid_utf8(run) : !orvik::utf8_error_text(run).has_value();
        }
        benchmark::DoNotOptimize(all);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

BENCHMARK_TEMPLATE(Utf8Check, true)->Name("IsValidUtf8/text_runs")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(Utf8Check, false)->Name("IsValidUtf8/text_runs_byte_by_byte")->Unit(benchmark::kMicrosecond);

}  // namespace
