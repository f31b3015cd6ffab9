#include "skimmer/skimmer.h"

#include <algorithm>

namespace twincw::skimmer {

namespace {

autorx::Config engineConfig(const SkimmerConfig& c) {
    autorx::Config e;
    e.latin = c.latin;
    e.dropSeconds = c.dropSeconds;
    e.wordPrior = c.wordPrior;
    e.softDecoder = c.softDecoder;
    return e;
}

}  // namespace

Skimmer::Skimmer(const SkimmerConfig& config)
    : m_config(config), m_engine(engineConfig(config)), m_spotter(config.rules) {
    m_signals.reserve(m_engine.capacity());
    bindEngine();
    bindSpotter();
}

Skimmer::Skimmer(autorx::BandFrontEnd& shared, const SkimmerConfig& config)
    : m_config(config), m_engine(shared, engineConfig(config)), m_spotter(config.rules) {
    m_signals.reserve(m_engine.capacity());
    m_engine.setListening(false);
    bindEngine();
    bindSpotter();
}

void Skimmer::bindEngine() {
    m_engine.onSignalFound.bind([this](const autorx::SignalInfo& info) {
        BandSignal s;
        s.id = idOf(info.id);
        s.toneHz = info.frequencyHz;
        s.wpm = info.wpm;
        s.snrDb = info.snrDb;
        m_signals.push_back(std::move(s));
    });
    m_engine.onSignalLost.bind([this](const autorx::SignalInfo& info) {
        const SignalId id = idOf(info.id);
        m_spotter.signalEnded(id);
        std::erase_if(m_signals, [id](const BandSignal& s) { return s.id == id; });
    });
    m_engine.onCurrentLine.bind([this](int id, std::string_view line) {
        if (BandSignal* s = find(idOf(id)); s && !line.empty()) s->text.assign(line);
    });
    m_engine.onFinishedLine.bind([this](int id, std::string_view line) {
        BandSignal* s = find(idOf(id));
        if (!s) return;
        // The engine's figures for the signal now; the list is refreshed after each block only.
        for (const auto& info : m_engine.signals()) {
            if (info.id != id) continue;
            s->toneHz = info.frequencyHz;
            s->wpm = info.wpm;
            s->snrDb = info.snrDb;
        }
        s->text.assign(line);
        const std::int64_t frame = this->frame();
        onLine(SkimmedLine{s->id, frame, s->toneHz, s->wpm, s->snrDb, line});
        m_spotter.text(SignalText{s->id, frame, s->toneHz, s->wpm, s->snrDb, line, true});
    });
}

void Skimmer::bindSpotter() {
    m_spotter.onSpot.bind([this](const Spot& spot) {
        if (BandSignal* s = find(spot.id)) {
            s->call = spot.call;
            s->spotted = true;
            s->spotFrame = spot.frame;
        }
        onSpot(spot);
    });
}

BandSignal* Skimmer::find(SignalId id) {
    const auto it = std::find_if(m_signals.begin(), m_signals.end(), [id](const BandSignal& s) { return s.id == id; });
    return it == m_signals.end() ? nullptr : &*it;
}

void Skimmer::process(std::span<const std::int16_t> interleavedStereo) {
    m_engine.process(interleavedStereo);
    m_spotter.advance(frame());
    refresh();
}

void Skimmer::flush() {
    m_engine.flush();
    refresh();
}

void Skimmer::reset() {
    m_engine.setListening(true);
    m_engine.reset();
    m_frameBase = 0;
    m_idBase = m_lastId = 0;
    m_spotter = Spotter(m_config.rules);
    m_signals.clear();
    bindSpotter();
}

void Skimmer::dialMoved(const std::function<double(double)>& toneNow) {
    m_engine.flush();
    m_frameBase += m_engine.tick();
    for (const BandSignal& s : m_signals) m_spotter.signalEnded(s.id);
    m_signals.clear();
    m_engine.reset();
    m_idBase = m_lastId;
    m_spotter.retone(toneNow);
}

SignalId Skimmer::idOf(int engineId) {
    const SignalId id = m_idBase + static_cast<SignalId>(engineId);
    m_lastId = std::max(m_lastId, id);
    return id;
}

void Skimmer::refresh() {
    for (const auto& info : m_engine.signals()) {
        if (BandSignal* s = find(idOf(info.id))) {
            s->toneHz = info.frequencyHz;
            s->wpm = info.wpm;
            s->snrDb = info.snrDb;
        }
    }
    std::sort(m_signals.begin(), m_signals.end(),
              [](const BandSignal& a, const BandSignal& b) { return a.toneHz < b.toneHz; });
}

}  // namespace twincw::skimmer
