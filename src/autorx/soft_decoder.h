#pragma once
// The automatic receiver's sequence decoder: instead of deciding every mark and gap hard and
// reading characters from those decisions, it keeps how sure the audio is of each dot-long slot
// and chooses the most likely text under the timing model and the Morse code, deciding a
// character only when the slots after it are in.
//
// - Slots: a dot-long coherent integrator over the track's baseband (the signal turned back to
//   0 Hz, with what is left of its offset measured from the phase the baseband turns by and
//   taken out), read once per dot. The slot clock runs at the track's measured dot length and
//   locks its phase to the key edges the integrator shows (a first-order loop with a slow
//   correction of the rate). Each slot is read three times, a quarter of a dot early, on time
//   and late, and each reading gives the log-likelihood ratio of key down against key up for an
//   unknown phase, ln I0(2 sqrt(S) |y| / N) - S / N. S is the track's signal level (which
//   follows a fade) times a factor learnt from the slots decided as marks; N is learnt from the
//   slots decided as gaps, starting from the track's noise.
// - The code (SlotLattice): a Viterbi search over slot states: a mark of 1..4 slots or a long
//   mark (no character), the gap inside a character, and the gaps of 2..7+ slots after one; with
//   the code so far as a node of the Morse tree and the reading time the path is on. Codes of
//   characters of the signal's alphabet end a character, codes only the other alphabet has at
//   a cost (so a word is kept whole for when the signal turns out to be in it); elements are 1 (dot) and 3
//   (dash) slots, 2 and 4 at a cost; character gaps are 3 slots (2 and 4 at a cost), 5 or more a
//   word gap; a mark after a long silence costs a little, so lone noise stays silence. Each
//   decided slot is taken from the best path a fixed lag later (about a second).
// - Text: characters, word gaps, line ends at a silence of lineEndDots, and the line cap, as the
//   track's own text stage gives them, to the same TrackSink. The line is kept as codes, and its
//   complete words weigh the signal's alphabet (AlphabetEvidence) as the track's own text does:
//   on a switch the line is read again in the other alphabet and the track follows.
//
// The decoder starts 4 s after the track knows the dot length (the first fit wanders) and
// decodes the baseband stored since the track started (up to kHistoryHops); when the track's
// dot length moves by a quarter or more, the line in progress is decoded again; when the
// track's hop count goes back (the engine replays a new signal's first seconds) it starts over.
//
// Thread: the track's. Allocation: only in the constructors; nothing per hop.
#include <array>
#include <complex>
#include <cstdint>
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
    // The decided key has been up for `slots` slots in a row (1, 2, ...).
    virtual void silence(int slots) = 0;

protected:
    ~SlotText() = default;
};

class SlotLattice {
public:
    static constexpr int kMaxLag = 40;  // slots
    // Each slot is read at three times, a step early, on time and a step late; the path may
    // move between them from slot to slot at a cost, so a clock a little off loses little.
    static constexpr int kOffsets = 3;

    SlotLattice();
    // Back to silence; nothing decided.
    void reset();
    void setLag(int slots);  // 1 .. kMaxLag
    // One slot: the log-likelihood ratio of key down at each of the reading times, the alphabet
    // (Latin?) the characters come from. Calls `out` for the slot decided now.
    void push(const std::array<double, kOffsets>& llrs, bool latin, SlotText& out);
    // The same ratio at every reading time.
    void push(double llr, bool latin, SlotText& out);
    // Decides every slot still open from the best path.
    void flush(SlotText& out);
    // The character of `code` in an alphabet ("" none; Cyrillic takes Latin's signs).
    std::string_view text(std::string_view code, bool latin) const;
    // The reading time of the slot decided last: -1 early, 0 on time, 1 late.
    int decidedOffset() const { return m_offset; }
    // Whether the key was down in the slot decided last, and how many slots are decided.
    bool decidedMark() const { return m_decidedMark; }
    // The silence (slots) before the character decided last.
    int gapBefore() const { return m_charGap; }
    std::int64_t decided() const { return m_decided; }

private:
    struct Node {
        std::string code;
        std::array<int, 2> child{-1, -1};  // after a dot, after a dash
        std::array<std::string, 2> text;  // the character in Cyrillic and in Latin ("" none)
        std::array<bool, 2> ends{};  // may end a character, per alphabet
        std::array<bool, 2> prefix{};  // a prefix of (or) such a code, per alphabet
        std::array<double, 2> cost{};  // prior cost of the character, per alphabet
    };
    static constexpr int kMarkStates = 4;
    static constexpr int kGapStates = 6;  // gaps of 2, 3, 4, 5, 6 and 7+ slots after a character
    static constexpr int kRing = kMaxLag + 2;

    // States of one reading time; the state s at offset o is o * m_base + s.
    int markState(int node, int length) const { return node * kMarkStates + length - 1; }
    int innerGapState(int node) const { return m_nodeCount * kMarkStates + node; }
    int gapState(int slots) const { return m_nodeCount * (kMarkStates + 1) + slots - 2; }
    int longMarkState() const { return m_nodeCount * (kMarkStates + 1) + kGapStates; }
    void emit(int from, int to, SlotText& out);
    int best() const;

    std::vector<Node> m_nodes;
    int m_nodeCount = 0;
    int m_base = 0;
    int m_states = 0;
    std::vector<double> m_score, m_next;
    std::vector<std::uint16_t> m_back;  // kRing rows of m_states predecessors
    std::int64_t m_slots = 0;  // slots pushed
    std::int64_t m_decided = 0;  // slots decided
    int m_lag = 16;
    int m_offset = 0;
    bool m_decidedMark = false;
    bool m_latin = true;
    bool m_wordGap = false;
    int m_silence = 0;
    int m_charGap = 0;
    std::vector<int> m_path;  // scratch for a traceback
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
};

// The sequence decoder of one track. As the track's sink for its own key decisions it passes
// keys and alphabet changes on and keeps the hard-decided text back.
class SoftDecoder final : public TrackSink, private SlotText {
public:
    static constexpr int kHistoryHops = 4096;

    SoftDecoder();
    void start(TrackSink& out, int id, double lineEndDots, std::size_t lineCap);
    // One hop's baseband, turned back to 0 Hz.
    void hop(std::complex<double> z, std::int64_t hopIndex, const SoftLevels& levels);
    // Decides everything still open and finishes the line.
    void finish();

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
    void restart();
    void step(std::int64_t h);
    void finishLine();

    TrackSink* m_out = nullptr;
    int m_id = 0;
    double m_lineEndDots = 10.0;
    std::size_t m_lineCap = 100;
    SlotLattice m_lattice;
    std::vector<std::complex<float>> m_history;  // kHistoryHops, by hop index
    std::vector<float> m_signalHistory;  // the track's signal level at each of them
    std::int64_t m_firstHop = -1, m_lastHop = -1;
    std::int64_t m_replayFrom = 0;  // the first hop of the latest decoding
    std::int64_t m_stepHop = 0;  // the hop being decoded (behind the newest while decoding again)
    SoftLevels m_levels;
    bool m_running = false;
    bool m_learning = false;  // decoding the stored baseband a first time: no text
    double m_startDot = 1.0;  // the dot length the decoding began with
    std::int64_t m_lineStartHop = 0;  // the line in progress began after this hop
    std::int64_t m_knownSince = -1;  // hop since which the track knows the dot length
    // integrator and slot clock
    int m_length = 0;
    std::complex<double> m_sum{};
    std::int64_t m_sinceRebuild = 0;
    double m_nextSlot = 0.0;  // hop of the next slot's reading
    double m_rate = 1.0;  // the clock's correction of the dot length
    static constexpr int kOutputRing = 64;  // integrator outputs, more than two steps
    std::array<std::complex<double>, kOutputRing> m_outputs{};
    // The baseband with the rest of the tone's offset taken out, and that offset's estimate.
    static constexpr int kTurnedRing = 64;  // more than the longest dot
    std::array<std::complex<double>, kTurnedRing> m_turned{};
    std::complex<double> m_turn{};
    double m_residual = 0.0;  // cycles
    // The levels, learnt from the decided slots: the track's signal power corrected by a
    // factor (the track's follows a fading signal, the factor its bias), and the noise power
    // per hop times the integrator's length (so it does not depend on it).
    double m_signalRatio = 1.0, m_noiseLength = 0.0;
    std::array<std::array<float, SlotLattice::kOffsets>, SlotLattice::kMaxLag + 2> m_readings{};  // |y|^2 per slot
    std::int64_t m_pushed = 0;
    bool m_up = false;
    bool m_locked = false;
    int m_lockSlots = 0;  // slots read since the clock was set
    std::int64_t m_lastFlip = 0;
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
