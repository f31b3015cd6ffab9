#pragma once
// Test helpers for the automatic receiver: signals from the synthesiser and an engine whose
// events are written down per signal.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "autorx/engine.h"
#include "signal/cw_synth.h"

namespace twincw::autorx::test {

inline signal::Station station(const std::string& text, double hz, double wpm, double amplitude = 0.1) {
    signal::Station s;
    s.text = text;
    s.frequencyHz = hz;
    s.dotSeconds = signal::dotSecondsFromWpm(wpm);
    s.amplitude = amplitude;
    return s;
}

inline std::vector<std::int16_t> render(std::vector<signal::Station> stations, double snrDb, std::uint64_t seed = 1,
                                        double leadSeconds = 1.0) {
    signal::SynthConfig c;
    c.stations = std::move(stations);
    c.snrDb = snrDb;
    c.leadSeconds = leadSeconds;
    c.tailSeconds = 2.0;
    c.seed = seed;
    signal::CwSynth synth(c);
    return synth.renderAll();
}

// Everything an engine reported, by signal id.
struct Recorder {
    explicit Recorder(Engine& engine) {
        engine.onSignalFound.bind([this](const SignalInfo& s) { found.push_back(s); });
        engine.onSignalLost.bind([this](const SignalInfo& s) { lost.push_back(s); });
        engine.onFinishedLine.bind([this](int id, std::string_view line) {
            std::string& t = text[id];
            if (!t.empty()) t += ' ';
            t += line;
            ++lines;
        });
        engine.onKey.bind([this](int id, bool down, std::int64_t tick) {
            keys += std::to_string(id) + (down ? "v" : "^") + std::to_string(tick) + " ";
        });
    }
    std::vector<SignalInfo> found, lost;
    std::map<int, std::string> text;
    std::string keys;
    int lines = 0;
};

// A receiver with `config` run over the whole of `audio` and flushed: everything it reported.
inline Recorder received(const Config& config, std::span<const std::int16_t> audio) {
    Engine engine(config);
    Recorder r(engine);
    engine.process(audio);
    engine.flush();
    return r;
}

}  // namespace twincw::autorx::test
