#include "autorx/engine.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "autorx/track.h"

namespace twincw::autorx {

namespace {

constexpr int kSpectraBeforeSearch = 40;  // 2 s of averaged spectrum before the first search
constexpr double kKeepRatio = 2.0;  // average power over the floor for a signal to count as heard
constexpr double kCarrierKeying = 0.02;  // power variance over mean^2: a signal this steady ...
constexpr int kSteadyChecks = 3;  // ... at this many revisions in a row (1.5 s) is a carrier
constexpr double kSeparationHz = kSignalSpacingHz;
constexpr double kSidebandRatio = 0.003;  // -25 dB: keying sidebands of a strong neighbour ...
constexpr double kSidebandHz = 300.0;  // ... within this distance are no signal of their own
constexpr int kFollowBins = 2;  // a signal's peak is looked for within +-20 Hz of its tone
constexpr int kTakenBins = 1;  // a followed signal's peak: +-10 Hz of its tone
constexpr double kFollow = 0.25;  // share of the distance to the peak a signal's tone moves per revision

}  // namespace

struct Engine::Impl final : FrontEndSink, TrackSink {
    Impl(Engine& owner, Config c, BandFrontEnd* shared)
        : self(owner),
          config(c),
          own(shared ? nullptr
                     : std::make_unique<BandFrontEnd>(FrontEndConfig{
                           .sampleRate = c.sampleRate, .channels = c.channels, .followNoise = c.followNoise})),
          front(shared ? *shared : *own),
          finder(front.layout()) {
        // The band holds one signal per spacing; slots for all of them, so that nothing is
        // allocated when signals come and go.
        const BandLayout& l = front.layout();
        const auto room = static_cast<std::size_t>(std::floor((l.longCount - 1) * l.longBinHz / kSeparationHz)) + 1;
        config.maxSignals = config.maxSignals == 0 ? room : std::clamp<std::size_t>(config.maxSignals, 1, room);
        std::vector<Track>(config.maxSignals).swap(tracks);  // made in place: a track does not move
        steady.resize(config.maxSignals);
        infos.resize(config.maxSignals);
        taken.resize(static_cast<std::size_t>(l.longCount));
        front.addSink(*this);
        if (config.softDecoder)
            for (Track& t : tracks) t.prepareSoftDecoder();
        clear();
    }

    void clear() {
        if (own) own->reset();
        stopAll();
        nextId = 1;
        // A shared front end runs on: this receiver's clock starts now, and it hears nothing
        // from before.
        tickBase = -front.frames();
        startHop = front.hops();
        startSpectra = front.spectra();
    }

    void stopAll() {
        finder.reset();
        for (Track& t : tracks) t.stop();
        std::fill(steady.begin(), steady.end(), 0);
        infoCount = 0;
    }

    // The front end started afresh (a move of the dial, or a first listener): the signals are
    // no longer where they were and the hops count from 0 again; the clock goes on.
    void onReset(std::int64_t framesBefore) override {
        stopAll();
        tickBase += framesBefore;
        startHop = 0;
        startSpectra = 0;
    }

    SignalInfo shifted(SignalInfo info) const {
        info.lastKeyTick += tickBase;
        return info;
    }

    void onHop(const std::complex<float>* row, std::int64_t hop) override {
        if (!listening) return;
        for (Track& t : tracks) t.hop(row, hop);
    }

    // The bins of the signals followed (their peak and lobes, +-20 Hz).
    void markTaken() {
        const int lastBin = front.layout().longCount - 1;
        std::fill(taken.begin(), taken.end(), 0);
        for (const Track& t : tracks) {
            if (!t.active()) continue;
            const int k = front.bin(t.info().frequencyHz);
            for (int j = std::max(0, k - kTakenBins); j <= std::min(lastBin, k + kTakenBins); ++j)
                taken[static_cast<std::size_t>(j)] = 1;
        }
    }

    // The noise a signal's decisions refer to: the floor without the bins of the signals followed,
    // so that in a band packed with signals their lobes do not lift it.
    double noiseVariance(int k) {
        return front.sampleVariance(k) * finder.floorUntaken(front, taken, k) / front.floor(k);
    }

    void onSpectrum() override {
        if (!listening) return;
        markTaken();
        const auto dropHops =
            static_cast<std::int64_t>(config.dropSeconds * front.layout().sampleRate / front.layout().hop);
        const int lastBin = front.layout().longCount - 1;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            Track& t = tracks[i];
            if (!t.active()) continue;
            const int k = front.bin(t.info().frequencyHz);
            // A tone that stays steady is a carrier, not keying: let it go.
            steady[i] = front.keying(k) < kCarrierKeying ? steady[i] + 1 : 0;
            if (steady[i] >= kSteadyChecks) {
                lose(t, false);
                continue;
            }
            int best = k;
            for (int j = std::max(0, k - kFollowBins); j <= std::min(lastBin, k + kFollowBins); ++j)
                if (front.average(j) > front.average(best)) best = j;
            const double ratio = front.average(best) / front.floor(best);
            t.setNoise(noiseVariance(k), front.noiseBeside(k));
            t.setStrength(ratio);
            if (ratio > kKeepRatio) {
                const double f = t.info().frequencyHz;
                t.setFrequency(f + kFollow * (front.peakHz(best) - f));
            }
            if (front.hops() - t.lastActivityHop() > dropHops) lose(t);
        }
        // Two signals that drifted onto one tone: keep the stronger.
        for (Track& a : tracks)
            for (Track& b : tracks)
                if (&a != &b && a.active() && b.active() &&
                    std::abs(a.info().frequencyHz - b.info().frequencyHz) < kSeparationHz / 2 &&
                    a.info().strength <= b.info().strength)
                    lose(a);
        if (front.spectra() - startSpectra < kSpectraBeforeSearch) return;
        markTaken();
        finder.revise(front, taken);
        // Strongest first, so that a free slot goes to the strongest new signal.
        const auto busy = [this](double hz) { return nearTrack(hz); };
        for (int k = finder.next(front, busy); k >= 0; k = finder.next(front, busy))
            if (!begin(k)) return;
    }

    bool nearTrack(double hz) const {
        for (const Track& t : tracks) {
            if (!t.active()) continue;
            const double d = std::abs(t.info().frequencyHz - hz);
            if (d < kSeparationHz) return true;
            if (d < kSidebandHz &&
                front.average(front.bin(hz)) < kSidebandRatio * front.average(front.bin(t.info().frequencyHz)))
                return true;
        }
        return false;
    }

    bool begin(int k) {
        std::size_t active = 0;
        Track* slot = nullptr;
        for (Track& t : tracks) {
            if (t.active())
                ++active;
            else if (!slot)
                slot = &t;
        }
        if (!slot || active >= config.maxSignals) return false;
        steady[static_cast<std::size_t>(slot - tracks.data())] = 0;
        slot->start(
            *this, front.window(),
            TrackSettings{config.lineEndDots, config.lineCap, config.softDecoder, config.wordPrior, config.told},
            nextId++, front.peakHz(k), config.latin, front.average(k) / front.floor(k));
        slot->setNoise(noiseVariance(k), front.noiseBeside(k));
        // Replay the last seconds, once to learn the levels and the dot length and then to copy them, so the
        // signal is copied from before it was found. Events only come from the second pass.
        const std::int64_t hops = front.hops();
        const std::int64_t first = std::max<std::int64_t>(startHop, hops - BandFrontEnd::kHistoryHops);
        slot->setQuiet(true);
        for (std::int64_t h = first; h < hops; ++h) slot->hop(front.row(h), h);
        slot->setQuiet(false);
        slot->restartKeying();
        self.onSignalFound(shifted(slot->info()));
        for (std::int64_t h = first; h < hops; ++h) slot->hop(front.row(h), h);
        return true;
    }

    void key(int id, bool down, std::int64_t tick) override { self.onKey(id, down, tick + tickBase); }
    void line(int id, std::string_view text) override { self.onCurrentLine(id, text); }
    void finished(int id, std::string_view text) override { self.onFinishedLine(id, text); }
    void alphabet(int id, bool latin) override { self.onAlphabet(id, latin); }

    // `finish`: print the line in progress first (not for a carrier: its one long mark is no text).
    void lose(Track& t, bool finish = true) {
        if (finish) t.finish();
        const SignalInfo info = shifted(t.info());
        t.stop();
        self.onSignalLost(info);
    }

    Engine& self;
    Config config;
    std::unique_ptr<BandFrontEnd> own;
    BandFrontEnd& front;
    SignalFinder finder;
    std::vector<Track> tracks;
    std::vector<int> steady;
    mutable std::vector<SignalInfo> infos;
    std::vector<char> taken;  // per bin of the spectrum: a followed signal's
    mutable std::size_t infoCount = 0;
    int nextId = 1;
    bool listening = true;
    // With a shared front end: the front end's frame at this receiver's tick 0 (negated), and
    // the first hop and spectrum it hears.
    std::int64_t tickBase = 0;
    std::int64_t startHop = 0;
    std::int64_t startSpectra = 0;
};

Engine::Engine(Config config) : m(std::make_unique<Impl>(*this, config, nullptr)) {}
Engine::Engine(BandFrontEnd& shared, Config config) : m(std::make_unique<Impl>(*this, config, &shared)) {}
Engine::~Engine() = default;

void Engine::process(std::span<const std::int16_t> interleaved) {
    if (m->own) m->own->process(interleaved);
}

void Engine::flush() {
    for (Track& t : m->tracks) t.finish();
}

void Engine::finishLine(int id) {
    for (Track& t : m->tracks)
        if (t.active() && t.info().id == id) t.cutLine();
}

void Engine::reset() { m->clear(); }

std::span<const SignalInfo> Engine::signals() const {
    m->infoCount = 0;
    for (const Track& t : m->tracks) {
        if (!t.active()) continue;
        std::size_t i = m->infoCount++;
        m->infos[i] = m->shifted(t.info());
        while (i > 0 && m->infos[i - 1].snrDb < m->infos[i].snrDb) {
            std::swap(m->infos[i - 1], m->infos[i]);
            --i;
        }
    }
    return {m->infos.data(), m->infoCount};
}

std::size_t Engine::capacity() const { return m->tracks.size(); }
std::int64_t Engine::tick() const { return m->tickBase + m->front.frames(); }
int Engine::sampleRate() const { return m->front.layout().sampleRate; }
BandFrontEnd& Engine::frontEnd() { return m->front; }
const Config& Engine::config() const { return m->config; }
void Engine::setStartLatin(bool latin) { m->config.latin = latin; }
void Engine::setListening(bool on) { m->listening = on; }
bool Engine::listening() const { return m->listening; }
void Engine::setSoftDecoder(bool on) {
    m->config.softDecoder = on;
    if (on)
        for (Track& t : m->tracks) t.prepareSoftDecoder();
}

void Engine::setWordPrior(bool on) { m->config.wordPrior = on; }

void Engine::setAlphabet(int id, bool latin) {
    for (Track& t : m->tracks)
        if (t.active() && t.info().id == id) t.setAlphabet(latin);
}

}  // namespace twincw::autorx
