#pragma once
// A band of generated stations at 20 wpm for the automatic mode's tests (needs twincw_signal).
#include <initializer_list>

#include "signal/cw_synth.h"

namespace twincw::test {

struct Sent {
    const char* text;  // UTF-8
    double hz;
    double amplitude;
};

// The stations, noise at `snrDb` in 2500 Hz against the first, 1.5 s of silence before them.
inline signal::SynthConfig stations(std::initializer_list<Sent> sent, double snrDb, int rate = 20480,
                                    double tailSeconds = 1.0) {
    signal::SynthConfig config;
    for (const Sent& one : sent) {
        signal::Station s;
        s.text = one.text;
        s.frequencyHz = one.hz;
        s.amplitude = one.amplitude;
        s.dotSeconds = signal::dotSecondsFromWpm(20);
        config.stations.push_back(s);
    }
    config.snrDb = snrDb;
    config.sampleRate = rate;
    config.leadSeconds = 1.5;
    config.tailSeconds = tailSeconds;
    return config;
}

}  // namespace twincw::test
