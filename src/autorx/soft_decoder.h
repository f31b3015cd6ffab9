#pragma once
// The automatic receiver's sequence decoder: instead of deciding every mark and gap hard and
// reading characters from those decisions, it keeps how sure the audio is of each short stretch
// and chooses the most likely text under the timing model and the Morse code, deciding a
// character only when the audio after it is in.
//
// - Steps: the track's baseband (the signal turned back to 0 Hz, with what is left of its offset
//   measured from the phase the baseband turns by and taken out) summed over steps of a quarter
//   of the track's dot length, back to back; there is no slot clock to lock. Each step gives,
//   for every mark that could end with it (1 .. 5 dots), the log-likelihood ratio of key down
//   through the mark against key up, for an unknown phase: ln I0(2 A W |Z| / (V Q)) - A^2 W^2 /
//   (V Q), Z the baseband summed over the mark (coherent over a dot at most; a longer mark adds
//   its dots' ratios), W its hops' weights summed (the track's noise blanker weighs a click's
//   hop down) and Q their noise summed (a weighed-down hop's is what the static left in it),
//   A^2 the track's signal level (which follows a fade; where it still counts the silence before
//   the signal, no lower than the level once it has settled, and from then on averaged over half
//   a second, as the noise moves it) times a factor learnt from the steps decided as marks, V
//   the noise per hop learnt from the steps decided as gaps, starting from the track's.
// - The code (SlotLattice): a Viterbi search over states that count how long the key has been
//   down or up, in steps: a mark after a code (a node of the Morse tree), the gap after an
//   element inside a character, the gap after a character, and a long mark (no character). A
//   mark ends as a dot or a dash and a gap as an inner gap, a character gap or a word gap, each
//   at the cost of its length under its own spread-out distribution (dot about 1 dot, dash
//   about 3, inner gap about 1, a character gap about 3 and a word gap about 7 or more, one
//   between the two unlikely; lengths on a log scale, wide enough for a hand key and the
//   sender's own spacing), so the timing is free from step to step.
//   Codes of characters of the signal's alphabet end a character, codes only the other alphabet
//   has at a cost (so a word is kept whole for when the signal turns out to be in it), and every
//   character at a small cost of its own (a lone noise dot is no character); a gap of 5 dots
//   or more is a word gap; a mark after a long silence costs a little, so lone noise stays
//   silence. Each decided step is taken from the best path a fixed lag later (about a second).
// - Text: characters, word gaps, line ends at a silence of lineEndDots, and the line cap, as the
//   track's own text stage gives them, to the same TrackSink. The line is kept as codes, and its
//   complete words weigh the signal's alphabet (AlphabetEvidence) as the track's own text does:
//   on a switch the line is read again in the other alphabet and the track follows.
//
// The decoder starts 4 s after the track knows the dot length (the first fit wanders), or at a
// flush or a handover before then, and decodes the baseband stored since the track started (up
// to kHistoryHops); when the track's dot length moves by a quarter or more, the line in progress
// is decoded again (from where the track's evidence of a new sender's speed begins, when that is
// in it); when the
// track's hop count goes back (the engine replays a new signal's first seconds) it starts over.
//
// Thread: the track's. Allocation: only in the constructors; nothing per hop.
#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "autorx/track.h"

namespace twincw::autorx {

// What the lattice decides, slot by slot a fixed lag behind the newest.
class SlotText {
public:
    // A character (Windows-1251; "" when the alphabet has none for the code) and its code
    // ('.' and '-'), after a word gap or not.
    virtual void character(std::string_view text, std::string_view code, bool wordGap) = 0;
    // The decided key has been up for `dots` dots in a row (1, 2, ...).
    virtual void silence(int dots) = 0;
    // An element the decided key made: a mark decided as a dot or a dash (`dots` 1 or 3), or the
    // gap between two marks of a character (1), `steps` long.
    virtual void element(int steps, int dots) {
        (void)steps;
        (void)dots;
    }

protected:
    ~SlotText() = default;
};

class SlotLattice {
public:
    static constexpr int kMaxLag = 256;  // steps
    static constexpr int kMaxStepsPerDot = 8;

    // `stepsPerDot` steps make a dot (1 .. kMaxStepsPerDot).
    explicit SlotLattice(int stepsPerDot = 1);
    // Back to silence; nothing decided.
    void reset();
    // The decided key has been up for `steps` steps (after a reset: a long silence).
    void setSilence(int steps) { m_silence = steps; }
    void setLag(int steps);  // 1 .. kMaxLag
    // One step: for k = 1 .. markSteps(), the log-likelihood ratio that the key was down (against
    // up) through the last k steps, this one included; the alphabet (Latin?) the characters come
    // from. Calls `out` for the step decided now.
    void push(std::span<const double> markEvidence, bool latin, SlotText& out);
    // One step's own ratio of key down: a mark's is the sum of its steps'.
    void push(double llr, bool latin, SlotText& out);
    int markSteps() const { return m_markSteps; }
    // Decides every step still open from the best path. `close`: the character that path is
    // still in (its key down or in the gap after an element) ends there too, for the end of the
    // signal; otherwise it stays open and goes on with the steps to come.
    void flush(SlotText& out, bool close = false);
    // Decides the steps before step `until` (counted from the reset) from the best path now.
    void decide(std::int64_t until, SlotText& out);
    // The character of `code` in an alphabet ("" none; Cyrillic takes Latin's signs).
    std::string_view text(std::string_view code, bool latin) const;
    int stepsPerDot() const { return m_perDot; }
    // Whether the key was down in the step decided last, and how many steps are decided.
    bool decidedMark() const { return m_decidedMark; }
    // The silence (dots, rounded) before the character decided last.
    int gapBefore() const { return (m_charGap + m_perDot / 2) / m_perDot; }
    std::int64_t decided() const { return m_decided; }
    // The steps the decided key has been up in a row (0 after a mark).
    int silenceSteps() const { return m_silence; }

private:
    struct Node {
        std::string code;
        std::array<int, 2> child{-1, -1};  // after a dot, after a dash
        std::array<std::string, 2> text;  // the character in Cyrillic and in Latin ("" none)
        std::array<bool, 2> ends{};  // may end a character, per alphabet
        std::array<bool, 2> prefix{};  // a prefix of (or) such a code, per alphabet
        std::array<bool, 2> more{};  // a child is a prefix, per alphabet
        std::array<double, 2> cost{};  // prior cost of the character, per alphabet
    };
    static constexpr int kRing = kMaxLag + 2;

    // The states: a mark of k steps after node n's code, the gap of k steps after node n's last
    // element, the gap of j steps after a character (j > m_inner; the last one any longer), the
    // long mark. Lengths count from 1.
    int markState(int node, int k) const { return node * m_markSteps + k - 1; }
    int innerState(int node, int k) const { return m_innerBase + node * m_inner + k - 1; }
    int gapState(int j) const { return m_gapBase + j - m_inner - 1; }
    int longMarkState() const { return m_states - 1; }
    // The state one step before `state` at step `t` on its best path.
    int previous(int state, std::int64_t t) const;
    void emit(int from, int to, SlotText& out);
    void emitCharacter(int node, SlotText& out);
    int best() const;

    std::vector<Node> m_nodes;
    int m_nodeCount = 0;
    int m_perDot = 1;
    int m_markSteps = 0, m_inner = 0, m_gapSteps = 0, m_wordSteps = 0;
    int m_innerBase = 0, m_gapBase = 0, m_states = 0, m_entries = 0;
    std::vector<double> m_dotCost, m_dashCost, m_innerCost, m_gapCost;  // by length in steps
    std::vector<double> m_score, m_next;
    // kRing rows of the predecessors of the states a step may enter from several: the first
    // step of a mark and of an inner gap (per node), the first and the last gap state, the long mark.
    std::vector<std::uint16_t> m_back;
    std::int64_t m_slots = 0;  // steps pushed
    std::int64_t m_decided = 0;  // steps decided
    int m_lag = 16;
    bool m_decidedMark = false;
    int m_decidedState = 0;  // the state of the step decided last
    bool m_latin = true;
    bool m_wordGap = false;
    int m_silence = 0;  // steps
    int m_charGap = 0;  // steps, before the character being decided
    std::vector<int> m_path;  // scratch for a traceback
    // Mark evidence by length (index: steps): of the marks that end with the step before, of
    // those going on with this one, and the sums of the last steps' own ratios.
    std::vector<double> m_ended, m_pending, m_recent;
    std::vector<char> m_alive, m_entered;  // per node: a state of it is on some path; entered now
};

// The levels and facts of the track the decoder needs each hop.
struct SoftLevels {
    double dot = 12.0;  // hops
    bool dotKnown = false;
    double noise = 0.0;  // noise power of the dot-long integrator, per hop^2
    double signal = 0.0;  // signal power, per hop^2 (0: none yet)
    bool latin = true;
    bool quiet = false;
    // The sender's own spacing, as the track measures it: the shortest word gap and the
    // silence that ends a line, in dots.
    double wordGapDots = 5.0;
    double lineEndDots = 10.0;
    // How much the hop counts (the track's noise blanker: a click's little).
    double weight = 1.0;
    // Where the track's evidence of a new sender's speed begins (a hop; -1: none yet): after a
    // change of the dot length the line is decoded again from there.
    std::int64_t newSpeedFrom = -1;
};

// The sequence decoder of one track. As the track's sink for its own key decisions it passes
// keys and alphabet changes on and keeps the hard-decided text back.
class SoftDecoder final : public TrackSink, private SlotText {
public:
    static constexpr int kHistoryHops = 4096;
    static constexpr int kStepsPerDot = 4;

    SoftDecoder();
    void start(TrackSink& out, int id, double lineEndDots, std::size_t lineCap);
    // One hop's baseband, turned back to 0 Hz.
    void hop(std::complex<double> z, std::int64_t hopIndex, const SoftLevels& levels);
    // Decides everything still open, the character in progress too, and finishes the line: for
    // the end of the signal or of the input. A decoder still letting the dot length settle decodes
    // what it stored first, so a short transmission is not lost. `now`: the track's levels now.
    void finish(const SoftLevels& now);
    void finish() { finish(m_levels); }  // on the levels of the last hop
    // Finishes the line in progress where the decisions stand now (what is still open decided on
    // the best path so far), for a handover of the signal to another channel: the character in
    // progress goes on into the next line, and decoding goes on.
    void cutLine(const SoftLevels& now);

    void key(int id, bool down, std::int64_t tick) override;
    void line(int, std::string_view) override {}
    void finished(int, std::string_view) override {}
    // The track's alphabet changed: the line in progress is read again in it. A change the
    // decoder did not ask for (the operator's) starts its evidence afresh.
    void alphabet(int id, bool latin) override;
    // The alphabet the decoder's text is in; it goes over to the other one when its own
    // characters read clearly in it (the track follows).
    bool latin() const { return m_latin; }

private:
    void character(std::string_view text, std::string_view code, bool wordGap) override;
    void clearLine();
    void renderLine();
    void weighAlphabet(bool commit);
    double wordGapSlots() const;
    void silence(int slots) override;
    void element(int steps, int dots) override;
    void restart(std::int64_t start, int silence);
    void decodeAgain();
    void noteDecided(std::int64_t step);
    // Starts decoding the stored baseband ahead of the settling time, when the levels allow it;
    // whether the decoder runs.
    bool startEarly(const SoftLevels& now);
    void step(std::int64_t h);
    double averageLevel(std::int64_t h) const;
    double levelAt(std::int64_t h, double then) const;
    void finishLine();

    TrackSink* m_out = nullptr;
    int m_id = 0;
    double m_lineEndDots = 10.0;
    std::size_t m_lineCap = 100;
    SlotLattice m_lattice;
    std::vector<std::complex<float>> m_history;  // kHistoryHops, by hop index
    std::vector<float> m_signalHistory;  // the track's signal level at each of them
    std::vector<double> m_levelSums;  // the positive levels summed since the first hop, and ...
    std::vector<std::int64_t> m_levelCounts;  // ... how many they are
    std::vector<float> m_weightHistory;  // and the hop's weight
    std::int64_t m_firstHop = -1, m_lastHop = -1;
    std::int64_t m_stepHop = 0;  // the hop being decoded (behind the newest while decoding again)
    SoftLevels m_levels;
    bool m_running = false;
    bool m_learning = false;  // decoding the stored baseband a first time: no text
    bool m_heard = false;  // the decoding has heard the signal: a sure mark ...
    std::int64_t m_heardHop = 0;  // ... ending with this hop
    double m_startDot = 1.0;  // the dot length the decoding began with (the track's)
    double m_dot = 1.0;  // hops: the decoder's own, from the lengths of its decided elements
    std::int64_t m_lineStartHop = 0;  // the line in progress began after this hop
    std::int64_t m_knownSince = -1;  // hop since which the track knows the dot length
    // The step being summed: its baseband, hops, and the hop (fractional) it ends before.
    std::complex<double> m_stepSum{};
    int m_stepHops = 0;
    double m_stepWeight = 0.0, m_stepWeight2 = 0.0;
    double m_stepEnd = 0.0;
    // The estimate of what is left of the tone's offset (the hops' turn), and its phase so far.
    std::complex<double> m_turn{};
    int m_turnLag = 4;  // hops: the baseband is summed over this many for the estimate
    std::complex<double> m_newer{}, m_older{};  // the sums over the last m_turnLag hops and those before
    std::int64_t m_turnHop = -2;  // the hop they were summed to
    double m_residual = 0.0;  // cycles
    // The levels, learnt from the decided steps: the track's signal power corrected by a
    // factor (the track's follows a fading signal, the factor its bias), and the noise power
    // per hop times the integrator's length (so it does not depend on it).
    double m_signalRatio = 1.0, m_noiseLength = 0.0;
    double m_swing = 0.0;  // the spread of the decided marks' power, in the signal level's (squared)
    // Each step's |sum|^2, its hops' weights summed and their noise summed (in the usual hop's).
    std::array<std::array<float, 3>, SlotLattice::kMaxLag + 2> m_readings{};
    std::array<std::complex<double>, SlotLattice::kMaxLag + 2> m_stepSums{};  // each step's baseband
    std::array<std::int64_t, SlotLattice::kMaxLag + 2> m_stepEnds{};  // and the hop it ended with
    // By the hop a decided step ended with (kHistoryHops): that hop, the decoding it was decided
    // in, the line's entries and the decided silence (steps) then, to decode again from where a
    // new speed began.
    struct Decided {
        std::int64_t hop = -1;
        std::uint32_t pass = 0;
        int entries = 0;
        int silence = 0;
    };
    std::vector<Decided> m_decidedAt;
    std::uint32_t m_pass = 0;  // decodings begun (restart)
    std::int64_t m_lastCut = -1;  // the hop after which the line was last decoded again
    // The evidence of a mark through the last k steps, for the last steps (a dot and one).
    static constexpr int kEvidenceRing = kStepsPerDot + 1;
    std::array<std::array<double, 5 * SlotLattice::kMaxStepsPerDot>, kEvidenceRing> m_markEvidence{};
    std::int64_t m_pushed = 0;
    // text: the line as printed, and its characters (as the track keeps them: elements << 9 |
    // a bit per dash; a gap of 5 slots or more as its length in slots: a word space when it is
    // as long as the sender's word gap) to read it again in the other alphabet; the evidence for
    // the alphabet from the finished lines (the line in progress counts from `m_evidenceFrom`).
    std::array<char, 512> m_line{};
    int m_lineLength = 0;
    std::array<CharacterCode, 512> m_entries{};
    std::array<CharacterCode, 512> m_words{};  // scratch: the entries with only the word spaces
    int m_entryCount = 0;
    int m_evidenceFrom = 0;
    AlphabetEvidence m_evidence;
    bool m_latin = true;
};

}  // namespace twincw::autorx
