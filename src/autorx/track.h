#pragma once
// One signal followed by the automatic receiver, in stages:
// - observation: the front end's bin turned back by the signal's own frequency, a coherent
//   integrator matched to the dot, the noise (from the front end's floor) and signal levels;
// - key decisions: marks and gaps (KeyDecisions), with the dot length measured on them
//   (DotMeasure) and a second, shorter integrator for a sender who speeds up (FasterSender);
//   after a change of speed the line since the last word gap is decided again from the stored
//   baseband (Replay);
// - text: characters, lines and the alphabet (Text).
// What it finds goes to a TrackSink; the settings it needs come with start(). Internal to the
// engine (see engine.h for the method as a whole).
//
// Thread: the engine's. Allocation: none after construction.
#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <string_view>

#include "autorx/alphabet_evidence.h"
#include "autorx/band_front_end.h"
#include "autorx/engine.h"

namespace twincw::autorx {

// What a track reports, as it happens; the engine passes it on as its events.
class TrackSink {
public:
    virtual void key(int id, bool down, std::int64_t tick) = 0;  // tick of the change
    virtual void line(int id, std::string_view text) = 0;  // the line in progress
    virtual void finished(int id, std::string_view text) = 0;  // a finished line
    virtual void alphabet(int id, bool latin) = 0;  // the signal's alphabet changed (before its line)

protected:
    ~TrackSink() = default;
};

// The receiver's settings a track needs.
struct TrackSettings {
    double lineEndDots = 10.0;  // a silence longer than this many dots finishes a line
    std::size_t lineCap = 100;  // a line this long (bytes) is finished at once
    bool softDecoder = true;  // the text from the sequence decoder (soft_decoder.h)
    bool wordPrior = false;  // near-ties within a word broken by what words are likely (word_prior.h)
    Told told;  // estimates replaced by the truth (benches only)
};

class SoftDecoder;
struct SoftLevels;

class Track {
public:
    Track();
    ~Track();

    // Starts following a signal at `hz`, found `strength` times the floor (SignalInfo::strength);
    // `sink` and `window` must outlive the track's use.
    void start(TrackSink& sink, const WindowFacts& window, const TrackSettings& settings, int id, double hz, bool latin,
               double strength);
    // Makes the sequence decoder now, so that starting with it allocates nothing.
    void prepareSoftDecoder();
    bool active() const { return m_active; }
    void stop() { m_active = false; }
    // While quiet the track reports nothing.
    void setQuiet(bool quiet) { m_quiet = quiet; }

    // The noise variance of one input sample in white noise of the local density, which the
    // key decisions refer to, and the one the reported SNR refers to (the noise measured
    // beside the signal, which its own keying sidebands do not lift).
    void setNoise(double sampleVariance, double reportedVariance);
    void setFrequency(double hz);
    void setStrength(double ratio) { m_info.strength = ratio; }

    // One hop of the filter bank: `bins` holds layout().binCount bins from layout().firstBin on;
    // `hopIndex` counts hops since reset (its last frame is (hopIndex + 1) * hop - 1).
    void hop(const std::complex<float>* bins, std::int64_t hopIndex);
    // Forgets the keying and text so far but keeps the levels, the dot length (fitted here to
    // what was heard, if it was not yet) and the frequency: the engine replays the seconds
    // before a signal was found once to learn its levels and dot length and once more to copy
    // them.
    void restartKeying();
    // Finishes the character and line in progress.
    void finish();
    // Finishes the line in progress where it stands, for a handover of the signal to another
    // channel: with the sequence decoder, its text still pending is decided now (the character
    // in progress goes on into the next line); the key decisions' line has no lag and goes on.
    void cutLine();
    // Puts the signal on an alphabet, the line in progress read again in it, with the evidence
    // so far forgotten: its text from now on decides again.
    void setAlphabet(bool latin);

    const SignalInfo& info() const { return m_info; }
    SignalInfo& info() { return m_info; }
    // The hop of the last clear mark (the start hop until there is one).
    std::int64_t lastActivityHop() const { return m_keying.lastActivityHop; }

private:
    const BandLayout& layout() const { return m_window->layout; }

    static constexpr int kRing = 64;  // baseband history, more than the longest dot
    static constexpr int kLevelHops = 320;  // 1 s of integrator output for the levels
    static constexpr int kDurations = 20;  // marks and gaps kept for the dot length
    static constexpr int kPending = 96;  // runs held until the first dot length
    static constexpr int kLineMax = 512;
    static constexpr int kReplayHops = 4096;  // 12.8 s of baseband to decode again
    static constexpr int kCheckpoints = 8;
    static constexpr int kPowerRing = 256;  // hops of integrator power kept for timing edges

    struct Run {
        double length = 0.0;  // hops
        bool mark = false;
        double peak = 0.0;  // highest integrator power in a mark, per hop^2
        std::int64_t endHop = 0;
    };

    void rebuildSums();
    double noisePower(int length) const;  // noise power of a coherent sum of `length` hops
    void refreshNoise();
    void updateLevels();
    // `sumPower`: |sum|^2 of the weighted integrator, `weights`: the sum of its weights.
    void decide(std::int64_t hopIndex, double sumPower, double weights);
    double threshold(double noise) const;
    void retimeStart(std::int64_t now);
    std::int64_t timedEnd(std::int64_t now) const;  // the mark's end timed on its own amplitude
    void endMark(std::int64_t hopIndex, double noise, double glitch);
    void shortPath(double sumPower, double weights);
    void commitRun(const Run& run);
    void element(const Run& mark);
    void spaceSoFar(double hops);
    void endCharacter();
    void addEntry(CharacterCode entry);
    void renderLine();
    std::string_view textOf(CharacterCode entry) const;
    bool weighAlphabet(bool commit);
    double wordGapDots() const;
    double lineEndDots() const;  // a silence this long ends the line (the sender's spacing)
    void switchAlphabet(bool latin);
    void noteGap(double dots);
    void finishLine();
    void noteElement(double markDots, bool startsCharacter);
    bool reviseWord();
    void fitDot();
    bool gapsFit(double dot) const;
    void keepLatest(int count);
    void takeCheckpoint(std::int64_t hopIndex);
    void replayFrom(std::int64_t evidenceHop);
    void setFittedDot(double dot);
    void setDot(double dot);
    void applyToldLevel();  // the signal level told, if it is
    double peakBias(double hops) const;  // a mark's peak over S + N, in sqrt(S N), by its length
    std::int64_t tickOfHop(std::int64_t hopIndex) const;
    SoftLevels softLevels(double weight) const;  // what the sequence decoder needs of the track now

    TrackSink* m_sink = nullptr;
    TrackSettings m_settings;
    const WindowFacts* m_window = nullptr;
    SignalInfo m_info;
    bool m_active = false;
    bool m_quiet = false;

    // baseband
    int m_bin = 0;
    double m_phase = 0.0;  // cycles
    double m_step = 0.0;  // cycles per hop
    double m_gain = 1.0;  // window gain at the offset from the bin centre
    std::int64_t m_hops = 0;
    std::int64_t m_lastHop = 0;  // the hop that came last
    int m_length = 12;  // coherent integration, hops
    int m_shortLength = 4;
    // The observation stage's integrators: the latest baseband values turned back to 0 Hz and
    // their sums over the dot (m_length) and a third of it (m_shortLength).
    // Each value carries the front end's weight of its hop (below 1 in static), and the sums
    // are of weighted values; the weights' sums tell how much of each sum is clean.
    struct Integrators {
        std::array<std::complex<double>, kRing> ring{};
        std::array<double, kRing> weight{};
        int pos = 0;  // where the next value goes
        std::complex<double> sum{}, shortSum{};
        double weights = 0.0, shortWeights = 0.0;
    };
    Integrators m_integrators;

    // levels (integrator power divided by length^2: the signal part does not depend on it)
    double m_noiseVar = 0.0;
    double m_reportedNoiseVar = 0.0;
    double m_noise = 0.0, m_shortNoise = 0.0;  // noise power of each integrator, per hop^2
    std::array<float, kLevelHops> m_levels{};
    std::array<float, kLevelHops> m_scratch{};
    int m_levelCount = 0;
    int m_levelPos = 0;
    double m_signal = 0.0;  // signal power per hop^2
    double m_ownNoise = 0.0;  // the noise in the track's own gaps, per hop^2
    bool m_hasSignal = false;
    bool m_weakStart = false;  // a weak signal under the sequence decoder: the slower first integrator

    // The key decisions' stage: the state of the key, where the present mark and space began,
    // the mark's highest integrator power (per hop^2), the hop of the last clear mark, and
    // where static too strong to decide in began.
    enum class State { Space, Mark, MarkEnding };
    struct KeyDecisions {
        State state = State::Space;
        std::int64_t spaceStart = 0, markStart = 0, markEnd = 0;
        double markPeak = 0.0;
        std::int64_t lastActivityHop = 0;
        std::int64_t staticSince = -1;  // the hop static too strong to decide in began, or -1
        bool startTimed = false;  // the mark's start is timed on its own amplitude
        bool byStatic = false;  // the mark was ended by static
        std::array<float, kPowerRing> powers{};  // the integrator's power of the last hops
    };
    KeyDecisions m_keying;
    double m_dot = 12.0;  // hops
    bool m_dotKnown = false;
    // The dot length's stage: the runs held until the first fit, then the latest marks and gaps
    // (hops) it is fitted to.
    struct DotMeasure {
        std::array<Run, kPending> pending{};
        int pendingCount = 0;
        int pendingMarks = 0;
        std::array<double, kDurations> marks{}, gaps{};
        int recentDashes = 0;  // dashes in a row
        int markCount = 0, gapCount = 0, markPos = 0, gapPos = 0, sinceFit = 0;
    };
    DotMeasure m_measure;

    // Decoding again after a change of speed: the baseband of the last seconds (kept across
    // restarts, it is the observation's), and the replay stage: the state at the last word gaps
    // of the line in progress, and a request to decide again from a hop on.
    struct Checkpoint {
        std::int64_t hop = 0;
        std::int64_t spaceStart = 0;
        int entryCount = 0;
        bool lineEnded = true;
    };
    std::array<std::complex<float>, kReplayHops> m_history{};  // weighted
    std::array<float, kReplayHops> m_historyWeight{};
    struct Replay {
        std::array<Checkpoint, kCheckpoints> checkpoints{};
        int checkpointCount = 0;
        bool replaying = false;
        std::int64_t request = -1;  // evidence of a new speed starts at this hop
        std::int64_t dashRunStart = 0;  // the latest run of dashes began at this hop
        std::int64_t newSpeedFrom = -1;  // the latest new sender's marks began at this hop (-1: none)
    };
    Replay m_replay;

    // The short integrator's stage, for a sender who speeds up: its own key decisions and the
    // latest marks they gave.
    struct FasterSender {
        bool down = false;
        int run = 0;  // hops in the present state
        std::array<double, kDurations> marks{};  // hops
        std::array<std::int64_t, kDurations> markEnds{};  // hop of each mark's end
        std::array<double, kDurations> gaps{};  // hops
        int markCount = 0, markPos = 0, since = 0;  // `since`: marks since the last fit
        int gapCount = 0, gapPos = 0;
    };
    FasterSender m_faster;

    // The sender's own spacing: the latest gaps between characters (dots), and the word gap
    // and line end they give.
    static constexpr int kGapSamples = 16;
    struct Spacing {
        std::array<double, kGapSamples> gaps{};
        int count = 0, pos = 0;
        double shortest = 0.0;  // the shortest gap noted
        double wordGapDots = 0.0, lineEndDots = 0.0;  // 0: the standard ones
    };

    // The elements of the word in progress as the key decisions saw them (dots), for the word
    // prior: each mark's length, the gap before it and whether it began a character; the word's
    // first character in the line and its characters printed. `clean`: every character of the
    // word printed (none left out, nothing too long to keep).
    static constexpr int kWordElements = 48;
    struct WordElements {
        std::array<double, kWordElements> marks{}, gaps{};
        std::array<bool, kWordElements> starts{};
        int count = 0, firstEntry = 0, characters = 0;
        bool clean = true;
    };

    // The text stage: the character in progress (its elements and their peaks), the line and the
    // code of each of its characters (to read it again in another alphabet), the evidence for
    // the alphabet from the finished lines (the line in progress counts from `evidenceFrom`),
    // and the spacing.
    struct Text {
        std::array<char, 12> code{};
        int codeLength = 0;
        double codePeak = 0.0;
        bool charEnded = true, wordGap = false, lineEnded = true;
        std::array<char, kLineMax> line{};
        int lineLength = 0;
        std::array<CharacterCode, kLineMax> entries{};
        int entryCount = 0;
        AlphabetEvidence evidence;
        int evidenceFrom = 0;
        Spacing spacing;
        double widestGap = 0.0;  // dots: the widest gap since the last character printed
        int previousLength = 0;  // elements of the last character printed
        double lastGapDots = 0.0;  // the gap before the latest mark
        WordElements word;
    };
    Text m_text;

    // The sequence decoder, when the settings ask for it (made at the first such start): it
    // takes each hop's baseband and gives the text in place of the key decisions' own.
    std::unique_ptr<SoftDecoder> m_soft;
};

}  // namespace twincw::autorx
