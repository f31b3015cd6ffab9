#include "iq/wide_skimmer.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "autorx/engine.h"
#include "core/frames.h"
#include "iq/decimator.h"
#include "iq/fir_design.h"

namespace twincw::iq {

namespace {

// Each channel's audio: the engine's usual band at 8000 frames per second.
constexpr int kChannelRate = 8000;
constexpr double kBandLowHz = 300, kBandHighHz = 2850;
constexpr double kToneCentreHz = (kBandLowHz + kBandHighHz) / 2;  // 1575 Hz: the channel's centre
constexpr double kSpacingHz = 2000;  // channel centres; each owns +-1000 Hz of its centre
constexpr double kOwnMarginHz = 100;  // a channel takes signals this far into its neighbours'
constexpr double kSameSignalHz = 50;  // two channels' signals this close are one station
constexpr double kMirrorHz = 60, kImageDb = 25;  // an image: this close to the mirror, this much weaker
constexpr std::size_t kSignalsPerChannel = 32;  // signals each channel's engine follows at once
// The channel filter: flat over the band, and down 70 dB where the mirror of the audio would
// fall into it (a tone below -1575 Hz comes out at -1575 - f).
constexpr double kPassHz = kBandHighHz - kToneCentreHz + 25;  // 1300
constexpr double kStopHz = kToneCentreHz + kBandLowHz - 25;  // 1850
// The channels' audio level: the noise at about 10 (of 32767) in each channel, which leaves
// 67 dB above it before a signal clips and keeps the rounding 31 dB below it, whatever the
// input's own level. Set from the first chunk's noise (a low percentile of its spectrum over
// the span) and then only moved, by 0.5 dB a chunk, when the noise has moved by over 6 dB.
constexpr double kNoiseLevel = 10;
constexpr double kStartGain = 16384;  // until the input has shown any noise
constexpr double kGainStepDb = 0.5, kGainSlackDb = 6;
constexpr double kGuardFraction = 0.05;  // of the rate at each edge of the input's band
constexpr double kChunkSeconds = 0.1;

int tonePeriod() {
    // The tone centre's oscillator repeats after this many audio frames (1575/8000 = 63/320).
    int a = static_cast<int>(kToneCentreHz), b = kChannelRate;
    while (b != 0) a = std::exchange(b, a % b);
    return kChannelRate / a;
}

struct Plan {
    fftwf_plan plan = nullptr;
    Plan() = default;
    Plan(Plan&& other) noexcept : plan(std::exchange(other.plan, nullptr)) {}
    Plan& operator=(Plan&&) = delete;
    ~Plan() {
        if (plan) fftwf_destroy_plan(plan);
    }
};

fftwf_complex* cx(std::complex<float>* p) { return reinterpret_cast<fftwf_complex*>(p); }

// One logged event of a channel's engine, replayed by the merge.
struct ChannelEvent {
    enum class Kind { Found, Lost, Current, Finished } kind = Kind::Found;
    int engineId = 0;
    std::int64_t tick = 0;
    double toneHz = 0, wpm = 0, snrDb = 0;
    std::string text;
};

}  // namespace

double defaultSpanHz(double rate) { return std::floor(rate * (1 - 2 * kGuardFraction)); }

struct WideSkimmer::Impl {
    struct Channel {
        double offsetHz = 0;  // centre, from the input's centre
        int bin = 0;  // its bin of the input's transform
        std::unique_ptr<autorx::Engine> engine;
        std::vector<std::int16_t> audio;  // a chunk
        int oscillator = 0;  // frames mod the tone period
        std::vector<ChannelEvent> log;
        std::size_t logged = 0;
        ChannelEvent& slot() {
            if (logged == log.size()) log.emplace_back();
            return log[logged++];
        }
    };
    struct Worker {
        std::vector<std::complex<float>> in, out;
        Plan inverse;
        std::thread thread;
    };
    struct Record {
        int channel = 0;
        skimmer::SignalId id = 0;  // 0 while quiet: another channel has it, or it is not ours
        double frequencyHz = 0;
        double toneHz = 0;
        bool owned = false;  // inside the channel's own range (with the margin)
    };

    WideSkimmer& self;
    WideSkimmerConfig config;
    WideLayout layout;
    std::optional<Decimator> decimator;
    std::vector<Sample> decimated;
    double inRate = 0;  // after the decimator
    int n = 0, m = 0, hop = 0;  // transform length, channel transform length, new samples per block
    std::vector<std::complex<float>> response;  // the channel filter on the m bins, by m mod M
    std::vector<std::complex<float>> block, spectrum;  // n each
    Plan forward;
    int blocksPerChunk = 0;
    std::vector<std::complex<float>> chunks[2];  // blocksPerChunk spectra each
    int fill = 0, filled = 0, blockPos = 0;  // hop samples gathered towards the next block
    std::int64_t blocksDone = 0;  // blocks transformed since the start
    std::vector<std::complex<float>> rotation;  // the tone's oscillator, one period
    std::vector<Channel> channels;
    std::vector<Worker> workers;

    // The hand-off: the caller bumps `generation`; each worker takes channels by `nextChannel`
    // and counts itself done in `busy`.
    std::atomic<std::uint64_t> generation{0};
    std::atomic<int> nextChannel{0};
    std::atomic<int> busy{0};
    std::atomic<bool> stopping{false};
    float gain = static_cast<float>(kStartGain);  // the chunk's: I/Q full scale to audio
    bool gainSet = false;
    std::vector<float> powers;  // scratch for the noise's percentile
    int spanBins = 0;  // bins either side of the centre that the channels use
    int running = -1;  // the chunk slot the workers have, -1 when idle
    std::int64_t runningBlock = 0;  // its first block
    int runningBlocks = 0;

    // Merge state, the caller's thread only.
    std::int64_t samplesIn = 0;
    std::unordered_map<std::uint64_t, Record> records;
    std::vector<WideSignal> signals;
    skimmer::Spotter spotter;
    skimmer::SignalId lastId = 0;
    std::uint64_t spots = 0;
    struct Ordered {
        std::int64_t tick;
        int channel;
        std::size_t index;
    };
    std::vector<Ordered> order;

    Impl(WideSkimmer& s, const WideSkimmerConfig& c) : self(s), config(c), spotter(c.rules) {}

    void build();
    void push(const Sample* x, std::size_t count);
    void transformBlock();
    void dispatch(int slot, int blocks);
    void adjustGain(int slot);
    void waitIdle();
    void runChannel(int worker, int channel);
    void workerLoop(int worker);
    void merge();
    void apply(int channel, const ChannelEvent& e);
    double absolute(int channel, double toneHz) const {
        return config.centerHz + channels[static_cast<std::size_t>(channel)].offsetHz + (toneHz - kToneCentreHz);
    }
    std::int64_t frameOf(std::int64_t tick) const { return tick * kFrameRate / kChannelRate; }
    WideSignal* find(skimmer::SignalId id) {
        for (auto& s : signals)
            if (s.id == id) return &s;
        return nullptr;
    }
    void report(Record& r);
    void bindEngine(int channel);
};

void WideSkimmer::Impl::build() {
    const double rate = config.rate;
    if (!(rate >= kMinSpanHz * 1.25 && rate <= kMaxInputRate))
        throw std::invalid_argument("I/Q rate " + std::to_string(std::lround(rate)) + " Hz is outside " +
                                    std::to_string(static_cast<int>(kMinSpanHz * 1.25)) + ".." +
                                    std::to_string(static_cast<int>(kMaxInputRate)) + " samples/s");
    const double span = config.spanHz > 0 ? config.spanHz : defaultSpanHz(rate);
    if (span < kMinSpanHz || span > defaultSpanHz(rate))
        throw std::invalid_argument("span " + std::to_string(std::lround(span / 1000)) + " kHz is outside " +
                                    std::to_string(static_cast<int>(kMinSpanHz / 1000)) + ".." +
                                    std::to_string(static_cast<long>(defaultSpanHz(rate) / 1000)) + " kHz for I/Q at " +
                                    std::to_string(std::lround(rate)) + " samples/s");
    // The channels: centres on a 2 kHz grid from the input's centre, as many as cover the span best.
    const int half = static_cast<int>(std::floor((span / 2 - kSpacingHz / 2) / kSpacingHz + 0.5));
    const double reach = half * kSpacingHz + kSpacingHz / 2;  // the span covered
    const double passHz = half * kSpacingHz + kPassHz + kSpacingHz / 2;  // what the channels need kept

    // A whole-factor decimator first when the input is much wider than the span.
    int factor = 1;
    const double needed = 2 * passHz * 1.3;
    if (rate / needed >= 2) factor = static_cast<int>(std::floor(rate / needed));
    // The channel transforms need the rate kept on a grid of bins that the channel rate shares.
    const auto fits = [&](int f, int& nOut, int& mOut) {
        const double kept = rate / f;
        for (const int mm : {256, 320, 400, 500, 512, 640, 800, 1000, 1024, 1280, 1600, 2000, 2048, 3200, 4000}) {
            const double bin = static_cast<double>(kChannelRate) / mm;
            const double nn = kept / bin;
            if (std::abs(nn - std::round(nn)) > 1e-6) continue;
            const auto ni = static_cast<long>(std::llround(nn));
            if (ni % 2 != 0 || ni < 2L * mm || ni > (1L << 22)) continue;
            if (std::fmod(kSpacingHz, bin) > 1e-9) continue;
            nOut = static_cast<int>(ni);
            mOut = mm;
            return true;
        }
        return false;
    };
    int nn = 0, mm = 0;
    while (factor > 1 && !fits(factor, nn, mm)) --factor;
    if (!fits(factor, nn, mm))
        throw std::invalid_argument("I/Q rate " + std::to_string(std::lround(rate)) +
                                    " samples/s cannot be cut into channels (a multiple of 100 Hz can)");
    if (factor > 1) {
        decimator.emplace(rate, factor, passHz);
        decimated.resize(4096 / static_cast<std::size_t>(factor) + 2);
    }
    inRate = rate / factor;
    n = nn;
    m = mm;
    hop = n / 2;

    // The channel filter, its transform on the bins each channel keeps (scaled for the inverse).
    const std::vector<double> taps = lowPassTaps(inRate, kPassHz, kStopHz, 75);  // 70 dB at least
    if (static_cast<int>(taps.size()) > hop + 1)
        throw std::invalid_argument("I/Q rate " + std::to_string(std::lround(rate)) +
                                    " samples/s: the channel filter does not fit its transform");
    response.assign(static_cast<std::size_t>(m), {});
    for (int k = -m / 2; k < m / 2; ++k) {
        std::complex<double> sum = 0;
        for (std::size_t t = 0; t < taps.size(); ++t)
            sum += taps[t] * std::polar(1.0, -2 * std::numbers::pi * k * static_cast<double>(t) / n);
        response[static_cast<std::size_t>((k + m) % m)] = std::complex<float>(sum / static_cast<double>(n));
    }
    spanBins = std::min(n / 2 - 1, static_cast<int>(reach / (inRate / n)));
    powers.resize(static_cast<std::size_t>(2 * spanBins + 1));
    block.assign(static_cast<std::size_t>(n), {});
    spectrum.assign(static_cast<std::size_t>(n), {});
    forward.plan = fftwf_plan_dft_1d(n, cx(block.data()), cx(spectrum.data()), FFTW_FORWARD, FFTW_ESTIMATE);
    blockPos = hop;  // the first block starts with half a block of silence
    blocksPerChunk = std::max(1, static_cast<int>(std::lround(kChunkSeconds * inRate / hop)));
    for (auto& c : chunks) c.assign(static_cast<std::size_t>(blocksPerChunk) * static_cast<std::size_t>(n), {});
    const int period = tonePeriod();
    rotation.resize(static_cast<std::size_t>(period));
    for (int i = 0; i < period; ++i)
        rotation[static_cast<std::size_t>(i)] =
            std::complex<float>(std::polar(1.0, 2 * std::numbers::pi * kToneCentreHz * (i % period) / kChannelRate));

    for (int j = -half; j <= half; ++j) {
        Channel c;
        c.offsetHz = j * kSpacingHz;
        c.bin = static_cast<int>(std::lround(c.offsetHz / (inRate / n)));
        autorx::Config e;
        e.sampleRate = kChannelRate;
        e.channels = 1;
        e.latin = config.latin;
        e.dropSeconds = config.dropSeconds;
        e.followNoise = false;  // no audio AGC in I/Q; a packed channel has no free bins
        // A slot per 80 Hz of the channel's 2.55 kHz, not per 50 Hz: each slot keeps seconds
        // of baseband, and a span of a hundred channels would hold twice the memory for
        // signals its bands (stations 100 Hz apart or more) do not carry.
        e.maxSignals = kSignalsPerChannel;
        // The key decisions, not the sequence decoder: the skimmer runs at hundreds of times
        // real time and the decoder costs about four times the work, and it spotted fewer
        // weak callers.
        e.softDecoder = false;
        c.engine = std::make_unique<autorx::Engine>(e);
        c.audio.resize(static_cast<std::size_t>(blocksPerChunk) * static_cast<std::size_t>(m / 2));
        c.log.reserve(64);
        channels.push_back(std::move(c));
    }
    for (int i = 0; i < static_cast<int>(channels.size()); ++i) bindEngine(i);

    int w = config.workers > 0 ? config.workers : static_cast<int>(std::thread::hardware_concurrency());
    w = std::clamp(w, 1, static_cast<int>(channels.size()));
    workers.resize(static_cast<std::size_t>(w));
    for (auto& wk : workers) {
        wk.in.assign(static_cast<std::size_t>(m), {});
        wk.out.assign(static_cast<std::size_t>(m), {});
        wk.inverse.plan = fftwf_plan_dft_1d(m, cx(wk.in.data()), cx(wk.out.data()), FFTW_BACKWARD, FFTW_ESTIMATE);
    }
    order.reserve(1024);
    signals.reserve(channels.size() * 8);

    layout.rate = rate;
    layout.decimation = factor;
    layout.channelRate = kChannelRate;
    layout.lowHz = config.centerHz - reach;
    layout.highHz = config.centerHz + reach;
    layout.channelSpacingHz = kSpacingHz;
    layout.channels = static_cast<int>(channels.size());
    layout.workers = w;
    layout.latencySeconds = (decimator ? decimator->delay() / rate : 0) +
                            static_cast<double>(taps.size() / 2) / inRate +
                            static_cast<double>(blocksPerChunk * hop) / inRate * 2;
    if (w > 1)
        for (int i = 0; i < w; ++i)
            workers[static_cast<std::size_t>(i)].thread = std::thread([this, i] { workerLoop(i); });
}

void WideSkimmer::Impl::bindEngine(int index) {
    Channel& c = channels[static_cast<std::size_t>(index)];
    autorx::Engine& e = *c.engine;
    // The slot's text keeps its capacity from earlier chunks; figures of 0 are unknown.
    const auto log = [&c, &e](ChannelEvent::Kind kind, int id, const autorx::SignalInfo* s) -> ChannelEvent& {
        ChannelEvent& ev = c.slot();
        ev.kind = kind;
        ev.engineId = id;
        ev.tick = e.tick();
        ev.toneHz = s ? s->frequencyHz : 0;
        ev.wpm = s ? s->wpm : 0;
        ev.snrDb = s ? s->snrDb : 0;
        ev.text.clear();
        return ev;
    };
    const auto live = [&e](int id) -> const autorx::SignalInfo* {
        for (const auto& s : e.signals())
            if (s.id == id) return &s;
        return nullptr;
    };
    e.onSignalFound.bind([log](const autorx::SignalInfo& s) { log(ChannelEvent::Kind::Found, s.id, &s); });
    e.onSignalLost.bind([log](const autorx::SignalInfo& s) { log(ChannelEvent::Kind::Lost, s.id, &s); });
    e.onCurrentLine.bind([log, live](int id, std::string_view line) {
        log(ChannelEvent::Kind::Current, id, live(id)).text.assign(line);
    });
    e.onFinishedLine.bind([log, live](int id, std::string_view line) {
        log(ChannelEvent::Kind::Finished, id, live(id)).text.assign(line);
    });
}

void WideSkimmer::Impl::push(const Sample* x, std::size_t count) {
    while (count > 0) {
        const std::size_t take = std::min(count, static_cast<std::size_t>(n - blockPos));
        std::copy_n(x, take, block.begin() + blockPos);
        blockPos += static_cast<int>(take);
        x += take;
        count -= take;
        if (blockPos == n) transformBlock();
    }
}

void WideSkimmer::Impl::transformBlock() {
    fftwf_execute(forward.plan);
    std::copy(spectrum.begin(), spectrum.end(), chunks[fill].begin() + static_cast<std::ptrdiff_t>(filled) * n);
    std::copy(block.begin() + hop, block.end(), block.begin());
    blockPos = hop;
    if (++filled == blocksPerChunk) {
        dispatch(fill, filled);
        fill ^= 1;
        filled = 0;
    }
}

void WideSkimmer::Impl::adjustGain(int slot) {
    const std::complex<float>* x = chunks[slot].data();  // the chunk's first block
    std::size_t count = 0;
    for (int k = -spanBins; k <= spanBins; ++k) powers[count++] = std::norm(x[(k + n) % n]);
    auto middle = powers.begin() + static_cast<std::ptrdiff_t>(count / 10);
    std::nth_element(powers.begin(), middle, powers.begin() + static_cast<std::ptrdiff_t>(count));
    const double low = static_cast<double>(*middle);
    if (!(low > 0)) return;
    // Complex white noise of variance v gives |X[k]|^2 of mean n v, exponentially distributed:
    // its 10th percentile is -ln 0.9 of the mean (a low one, clear of a crowded band's signals).
    // The channel filter keeps about 2 * 1575 Hz of it, the audio (the real part) half of that.
    const double variance = low / (n * -std::log(0.9));
    const double audio = std::sqrt(variance * 2 * kToneCentreHz / inRate / 2);
    const double wanted = std::clamp(kNoiseLevel / audio, 1.0, 1e9);
    if (!gainSet) {
        gain = static_cast<float>(wanted);
        gainSet = true;
        return;
    }
    const double off = 20 * std::log10(wanted / static_cast<double>(gain));
    if (std::abs(off) > kGainSlackDb)
        gain =
            static_cast<float>(static_cast<double>(gain) * std::pow(10.0, (off > 0 ? kGainStepDb : -kGainStepDb) / 20));
}

void WideSkimmer::Impl::dispatch(int slot, int blocks) {
    waitIdle();
    merge();
    adjustGain(slot);
    running = slot;
    runningBlock = blocksDone;
    runningBlocks = blocks;
    blocksDone += blocks;
    nextChannel.store(0, std::memory_order_relaxed);
    if (workers.size() == 1) {
        for (int i = 0; i < static_cast<int>(channels.size()); ++i) runChannel(0, i);
        return;
    }
    busy.store(static_cast<int>(workers.size()), std::memory_order_relaxed);
    generation.fetch_add(1, std::memory_order_release);
    generation.notify_all();
}

void WideSkimmer::Impl::waitIdle() {
    if (running < 0) return;
    if (workers.size() > 1)
        for (int b = busy.load(std::memory_order_acquire); b != 0; b = busy.load(std::memory_order_acquire))
            busy.wait(b, std::memory_order_acquire);
    running = -1;
}

void WideSkimmer::Impl::workerLoop(int worker) {
    std::uint64_t seen = 0;
    for (;;) {
        generation.wait(seen, std::memory_order_acquire);
        seen = generation.load(std::memory_order_acquire);
        if (stopping.load(std::memory_order_acquire)) return;
        const int count = static_cast<int>(channels.size());
        for (int i = nextChannel.fetch_add(1, std::memory_order_relaxed); i < count;
             i = nextChannel.fetch_add(1, std::memory_order_relaxed))
            runChannel(worker, i);
        if (busy.fetch_sub(1, std::memory_order_acq_rel) == 1) busy.notify_one();
    }
}

void WideSkimmer::Impl::runChannel(int worker, int index) {
    Worker& w = workers[static_cast<std::size_t>(worker)];
    Channel& c = channels[static_cast<std::size_t>(index)];
    const int period = static_cast<int>(rotation.size());
    const std::size_t half = static_cast<std::size_t>(m / 2);
    for (int b = 0; b < runningBlocks; ++b) {
        const std::complex<float>* x = chunks[running].data() + static_cast<std::ptrdiff_t>(b) * n;
        for (int k = 0; k < m; ++k) {
            const int offset = k < m / 2 ? k : k - m;
            const int bin = ((c.bin + offset) % n + n) % n;
            w.in[static_cast<std::size_t>(k)] = x[bin] * response[static_cast<std::size_t>(k)];
        }
        fftwf_execute(w.inverse.plan);
        // Each block's output starts half a block later, which turns the channel's centre by
        // pi * bin; undone so that the baseband runs on continuously.
        const float sign = ((static_cast<std::int64_t>(c.bin) * (runningBlock + b)) % 2 != 0) ? -1.0F : 1.0F;
        std::int16_t* out = c.audio.data() + static_cast<std::size_t>(b) * half;
        for (std::size_t t = 0; t < half; ++t) {
            const std::complex<float> z = w.out[half + t] * rotation[static_cast<std::size_t>(c.oscillator)];
            const float v = std::clamp(sign * z.real() * gain, -32767.0F, 32767.0F);
            out[t] = static_cast<std::int16_t>(std::lround(v));
            if (++c.oscillator == period) c.oscillator = 0;
        }
    }
    c.engine->process(std::span<const std::int16_t>(c.audio.data(), static_cast<std::size_t>(runningBlocks) * half));
}

void WideSkimmer::Impl::merge() {
    order.clear();
    for (int ci = 0; ci < static_cast<int>(channels.size()); ++ci) {
        const Channel& c = channels[static_cast<std::size_t>(ci)];
        for (std::size_t i = 0; i < c.logged; ++i) order.push_back(Ordered{c.log[i].tick, ci, i});
    }
    std::sort(order.begin(), order.end(), [](const Ordered& a, const Ordered& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.channel != b.channel ? a.channel < b.channel : a.index < b.index;
    });
    for (const Ordered& o : order) apply(o.channel, channels[static_cast<std::size_t>(o.channel)].log[o.index]);
    for (auto& c : channels) c.logged = 0;
    spotter.advance(self.frame());
    std::sort(signals.begin(), signals.end(),
              [](const WideSignal& a, const WideSignal& b) { return a.frequencyHz < b.frequencyHz; });
}

void WideSkimmer::Impl::report(Record& r) {
    r.id = ++lastId;
    WideSignal s;
    s.id = r.id;
    s.frequencyHz = r.frequencyHz;
    signals.push_back(std::move(s));
    self.onSignalFound(signals.back());
}

void WideSkimmer::Impl::apply(int channel, const ChannelEvent& e) {
    const std::uint64_t key = (static_cast<std::uint64_t>(channel) << 32) | static_cast<std::uint32_t>(e.engineId);
    const double f = absolute(channel, e.toneHz);
    const auto nearTaken = [&](const Record& mine, double hz) {
        for (const auto& [k, other] : records)
            if (&other != &mine && other.id != 0 && std::abs(other.channel - mine.channel) == 1 &&
                std::abs(other.frequencyHz - hz) < kSameSignalHz)
                return true;
        return false;
    };
    // An I/Q receiver's imbalance shows a strong station faintly at the mirror of its frequency
    // about the centre; a signal there far weaker than a live one is that image.
    const auto mirrorOfStronger = [&](double hz, double snrDb) {
        const double mirror = 2 * config.centerHz - hz;
        for (const WideSignal& s : signals)
            if (std::abs(s.frequencyHz - mirror) < kMirrorHz && s.snrDb >= snrDb + kImageDb) return true;
        return false;
    };
    switch (e.kind) {
        case ChannelEvent::Kind::Found: {
            Record& r = records[key];
            r.channel = channel;
            r.frequencyHz = f;
            r.toneHz = e.toneHz;
            r.owned = std::abs(e.toneHz - kToneCentreHz) <= kSpacingHz / 2 + kOwnMarginHz;
            if (r.owned && !nearTaken(r, f) && !mirrorOfStronger(f, e.snrDb)) {
                report(r);
                if (WideSignal* s = find(r.id)) {
                    s->wpm = e.wpm;
                    s->snrDb = e.snrDb;
                }
                // Its image, found first, goes quiet before it has said anything of its own.
                for (auto& [k, other] : records) {
                    const WideSignal* s = other.id != 0 ? find(other.id) : nullptr;
                    if (!s || std::abs(s->frequencyHz - (2 * config.centerHz - f)) >= kMirrorHz ||
                        s->snrDb > e.snrDb - kImageDb)
                        continue;
                    const skimmer::SignalId id = std::exchange(other.id, 0);
                    other.owned = false;
                    spotter.signalEnded(id);
                    std::erase_if(signals, [id](const WideSignal& w) { return w.id == id; });
                    self.onSignalLost(id);
                }
            }
            break;
        }
        case ChannelEvent::Kind::Lost: {
            const auto it = records.find(key);
            if (it == records.end()) break;
            const skimmer::SignalId id = it->second.id;
            const double hz = it->second.frequencyHz;
            records.erase(it);
            if (id == 0) break;
            spotter.signalEnded(id);
            std::erase_if(signals, [id](const WideSignal& s) { return s.id == id; });
            self.onSignalLost(id);
            // A neighbour's copy of the same station, kept quiet until now, takes over.
            for (auto& [k, other] : records)
                if (other.id == 0 && other.owned && std::abs(other.frequencyHz - hz) < kSameSignalHz) {
                    report(other);
                    break;
                }
            break;
        }
        case ChannelEvent::Kind::Current:
        case ChannelEvent::Kind::Finished: {
            const auto it = records.find(key);
            if (it == records.end()) break;
            Record& r = it->second;
            if (e.toneHz > 0) {
                r.frequencyHz = f;
                r.toneHz = e.toneHz;
            }
            if (r.id == 0) break;
            WideSignal* s = find(r.id);
            if (!s) break;
            s->frequencyHz = r.frequencyHz;
            if (e.kind == ChannelEvent::Kind::Current) {
                if (!e.text.empty()) s->text = e.text;
                self.onCurrentLine(r.id, r.frequencyHz, e.text);
                break;
            }
            if (e.toneHz > 0) {
                s->wpm = e.wpm;
                s->snrDb = e.snrDb;
            }
            s->text = e.text;
            const std::int64_t frame = frameOf(e.tick);
            self.onLine(skimmer::SkimmedLine{r.id, frame, r.frequencyHz, s->wpm, s->snrDb, e.text});
            spotter.text(skimmer::SignalText{r.id, frame, r.frequencyHz, s->wpm, s->snrDb, e.text, true});
            break;
        }
    }
}

WideSkimmer::WideSkimmer(const WideSkimmerConfig& config) : m(std::make_unique<Impl>(*this, config)) {
    m->build();
    m->spotter.onSpot.bind([this](const skimmer::Spot& spot) {
        ++m->spots;
        if (WideSignal* s = m->find(spot.id)) {
            s->call = spot.call;
            s->spotted = true;
        }
        onSpot(spot);
    });
}

WideSkimmer::~WideSkimmer() {
    m->waitIdle();
    if (m->workers.size() > 1) {
        m->stopping.store(true, std::memory_order_release);
        m->generation.fetch_add(1, std::memory_order_release);
        m->generation.notify_all();
        for (auto& w : m->workers) w.thread.join();
    }
}

void WideSkimmer::process(std::span<const Sample> samples) {
    m->samplesIn += static_cast<std::int64_t>(samples.size());
    if (!m->decimator) {
        m->push(samples.data(), samples.size());
        return;
    }
    while (!samples.empty()) {
        const std::size_t take = std::min<std::size_t>(samples.size(), 4096);
        const std::size_t got = m->decimator->process(samples.first(take), m->decimated.data());
        m->push(m->decimated.data(), got);
        samples = samples.subspan(take);
    }
}

void WideSkimmer::flush() {
    // What is held back in the filters comes out with silence behind it.
    const std::vector<Sample> silence(static_cast<std::size_t>(m->hop), Sample{});
    const int blocks = static_cast<int>(std::ceil(m->layout.latencySeconds * m->inRate / m->hop)) + 2;
    for (int i = 0; i < blocks; ++i) m->push(silence.data(), silence.size());
    if (m->filled > 0) {
        m->dispatch(m->fill, m->filled);
        m->fill ^= 1;
        m->filled = 0;
    }
    m->waitIdle();
    m->merge();
    for (auto& c : m->channels) c.engine->flush();
    m->merge();
}

const WideLayout& WideSkimmer::layout() const { return m->layout; }
const std::vector<WideSignal>& WideSkimmer::signals() const { return m->signals; }
std::int64_t WideSkimmer::samples() const { return m->samplesIn; }
std::int64_t WideSkimmer::frame() const {
    return static_cast<std::int64_t>(static_cast<double>(m->samplesIn) * kFrameRate / m->config.rate);
}
std::uint64_t WideSkimmer::spotCount() const { return m->spots; }

}  // namespace twincw::iq
