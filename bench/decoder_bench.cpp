// Time per time event of one timing decoder: the work the capture thread does for every key
// change and keep-alive of a channel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "decoder/timing_decoder.h"

namespace {

using twincw::decoder::TimingDecoder;

struct Step {
    std::int32_t dt;
    std::int32_t key;
};

// Clean keying of `text` ('.', '-', ' ' character gap, '|' word gap) at `dot` ticks,
// followed by a silence long enough to end the line.
std::vector<Step> keying(std::string_view text, std::int32_t dot) {
    std::vector<Step> steps;
    std::int32_t gap = dot;
    for (const char c : text) {
        if (c == ' ' || c == '|') {
            gap = c == ' ' ? 2 * dot : 4 * dot;
            continue;
        }
        steps.push_back({gap, 1});
        steps.push_back({c == '-' ? 3 * dot : dot, 0});
        gap = dot;
    }
    steps.push_back({12001, 0});  // keep-alive: line end
    steps.push_back({12001, 0});  // keep-alive: nothing more
    return steps;
}

// "CQ DE TEST" repeated: every kind of event, with the estimated or a fixed dot length.
void timeEvent(benchmark::State& state, std::int32_t fixedDot) {
    const auto steps = keying("-.-. --.-|-.. .|- . ... -|-.-. --.-|-.. .|- . ... -", 600);
    TimingDecoder dec;
    std::int32_t key = 0;
    std::int64_t chars = 0;
    dec.keyState.bind([&key] { return key; });
    dec.alphabet.bind([] { return 1; });
    dec.fixedDot.bind([fixedDot] { return fixedDot; });
    dec.onCurrentLine.bind([&chars](std::string_view s) { chars += static_cast<std::int64_t>(s.size()); });
    dec.onFinishedLine.bind([&chars](std::string_view s) { chars += static_cast<std::int64_t>(s.size()); });
    dec.doReset();
    dec.doLineCap(92);

    std::int32_t tick = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const Step& s = steps[i];
        tick = static_cast<std::int32_t>(static_cast<std::uint32_t>(tick) + static_cast<std::uint32_t>(s.dt));
        key = s.key;
        dec.doTime(tick);
        if (++i == steps.size()) i = 0;
    }
    benchmark::DoNotOptimize(chars);
    state.SetItemsProcessed(state.iterations());
}

void BM_TimeEventEstimated(benchmark::State& state) { timeEvent(state, 0); }
void BM_TimeEventFixedDot(benchmark::State& state) { timeEvent(state, 600); }

BENCHMARK(BM_TimeEventEstimated);
BENCHMARK(BM_TimeEventFixedDot);

}  // namespace

BENCHMARK_MAIN();
