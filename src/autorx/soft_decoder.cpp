#include "autorx/soft_decoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "decoder/morse_table.h"

namespace twincw::autorx {

namespace {

constexpr int kLongestCode = 7;  // elements of the longest character the lattice knows
constexpr int kWordGapDots = 5;  // the shortest silence the lattice takes for a word gap
constexpr double kNone = -1e300;
// The timing model, in dots: the longest mark of a character, the longest gap inside one, the
// gap counted to (longer ones are all alike).
constexpr double kMarkDots = 5.0;
constexpr double kInnerDots = 2.5;
constexpr double kGapDots = 8.0;
// Spreads of the element and gap lengths (log scale): a hand key's elements and gaps vary by a
// fifth and more; a gap of about 3 dots (a character gap) or of the usual word gap or longer
// costs nothing (the sender's own spacing), one in between costs.
constexpr double kElementSpread = 0.1;
constexpr double kGapSpread = 0.15;
constexpr double kWordGapMean = 7.0;  // dots: the usual word gap
constexpr double kMaxCost = 30.0;  // nats: no length is less likely than this
// Costs (log probability) of the less likely codes, in nats.
constexpr double kWordStart = 4.0;  // a mark after a long silence: keeps noise in the silence
constexpr double kSignCost = 3.0;  // a punctuation mark rather than a letter or digit
constexpr double kForeignCost = 3.0;  // a code only the other alphabet has
// Every character costs this much (about ln 20: one of the letters and digits, none much
// likelier than another): a path of more characters needs that much more evidence, so a lone
// noise dot in a word gap stays silence while a real character's marks pay it many times over.
constexpr double kCharacterCost = 3.0;
constexpr double kLongMark = 4.0;  // a mark longer than any dash (a carrier, no character)
constexpr double kMaxLlr = 30.0;  // nats: no one step is surer than this
constexpr double kBeam = 50.0;  // nats: a path this far below the best is dropped
// A step whose sum is over this much of the signal's and ...
constexpr double kCrashLevel = 1.25;
// The noise blanker weighs a hop down to 1 / excess when its noise is kBlankerNoisier times the
// usual times that excess: the weighted hop's noise is then the usual times w^2 kBlankerNoisier / w.
constexpr double kBlankerNoisier = 2.5;
constexpr double kCrashSpread = 4.0;  // ... this many times the noise's spread is static
constexpr double kSignalFollow = 0.05;  // share of the way the signal level moves per decided mark dot
// A clear mark's amplitude is taken from its own sum, down to a share of the signal's level: one
// less kSwingFloor times the spread of the decided marks' amplitude (a fluttering signal's swing),
// and never under kLowestFloor. A mark is clear when its sum's signal-to-noise ratio is
// kClearMark or more, faint under kFaintMark; a faint one is taken at the level (noise in a long
// gap must not pass for a faint mark), one in between partly.
constexpr double kSwingFloor = 0.5;
constexpr double kLowestFloor = 0.6;
constexpr double kClearMark = 100.0;
constexpr double kFaintMark = 40.0;
constexpr double kNoiseFollow = 0.02;  // ... and the noise per decided gap dot
constexpr double kMaxSignalRatio = 2.0;  // the track's signal level is corrected by this much at most
constexpr int kReadingRing = twincw::autorx::SlotLattice::kMaxLag + 2;
// The offset is measured on the baseband summed over half a dot, between kFrequencyLag hops (the
// filter bank's windows no longer overlap) and kLongestTurnLag (the turn over it stays within
// half a cycle up to kMaxOffset).
constexpr int kFrequencyLag = 4;
constexpr int kLongestTurnLag = 16;
constexpr std::int64_t kTurnRebuildHops = 1024;
constexpr double kTurnKeep = 1.0 - 1.0 / 1280.0;  // the offset is averaged over about 4 s
constexpr double kMaxOffset = 10.0 * 0.003125;  // cycles per hop: 10 Hz at the usual hop
constexpr int kStepsPerDot = SoftDecoder::kStepsPerDot;
constexpr double kLagSeconds = 1.0;  // decisions this long behind the newest step ...
constexpr double kHopsPerSecond = 320.0;  // (hops of 3.125 ms)
constexpr int kMinLagDots = 12;  // ... but no fewer dots than this
constexpr std::int64_t kSettleHops = 1280;  // 4 s
constexpr double kHeardLlr = 8.0;  // nats: a dot-long stretch this sure is the signal's mark
constexpr std::int64_t kLevelSettleHops = 320;  // the track's level window (1 s)
constexpr std::int64_t kLevelAverageHops = 80;  // the track's level is averaged over this many hops either side
// The decoder's own dot length follows its decided elements, each weighing this share per dot of
// its length, taken no further than kDotStray from the present one (a dash decided as a dot) and
// kept within kDotRange of the track's.
constexpr double kDotFollow = 0.02;
constexpr double kDotStray = 1.3;
constexpr double kDotRange = 1.3;
constexpr double kRestartRatio = 1.25;  // a change of the dot length this large decodes the line again
// ... from the widest silence within this many dots (of the longer dot length) of where the new
// speed's evidence begins: two dashes either side.
constexpr double kCutWindowDots = 6.0;
constexpr int kCharacterSteps = 3 * kStepsPerDot;  // a gap after which a character has been decided
constexpr std::int64_t kSearchBackHops = 1920;  // ... or of the last 6 s before it

// The cost of a length of `x` dots where `mean` is most likely.
double lengthCost(double x, double mean, double spread) {
    const double d = std::log(x / mean) / spread;
    return std::min(kMaxCost, 0.5 * d * d);
}

// Latin: the letters, digits and the usual signs; Cyrillic: every code of the table.
bool inLatin(std::string_view code, std::string_view text) {
    if (text.size() != 1) return false;
    const char c = text[0];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return code == ".-.-.-" || code == "--..--" || code == "..--.." || code == "-..-." || code == "-....-" ||
           code == "......";
}

bool isSign(std::string_view text) {
    const auto c = static_cast<unsigned char>(text[0]);
    return !((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0xC0);
}

// ln I0(x), x >= 0, to about 1e-7 (polynomial fits of I0 below 3.75 and of e^-x sqrt(x) I0 above).
double logI0(double x) {
    if (x < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return std::log(
            1.0 +
            t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813))))));
    }
    const double t = 3.75 / x;
    const double p =
        0.39894228 +
        t * (0.01328592 +
             t * (0.00225319 +
                  t * (-0.00157565 +
                       t * (0.00916281 + t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377)))))));
    return x + std::log(p) - 0.5 * std::log(x);
}

}  // namespace

SlotLattice::SlotLattice(int stepsPerDot) : m_perDot(std::clamp(stepsPerDot, 1, kMaxStepsPerDot)) {
    // The Morse tree down to kLongestCode elements, node 0 the empty code.
    std::vector<Node> tree(1);
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (static_cast<int>(tree[i].code.size()) >= kLongestCode) continue;
        for (int e = 0; e < 2; ++e) {
            Node n;
            n.code = tree[i].code + (e == 0 ? '.' : '-');
            tree[i].child[static_cast<std::size_t>(e)] = static_cast<int>(tree.size());
            tree.push_back(n);
        }
    }
    for (Node& n : tree) {
        if (n.code.empty()) continue;
        const std::string_view latin = decoder::morseLookupView(n.code, decoder::kLatin);
        const std::string_view cyrillic = decoder::morseLookupView(n.code, decoder::kCyrillic);
        if (latin != n.code && inLatin(n.code, latin)) n.text[1] = std::string(latin);
        if (cyrillic != n.code && cyrillic.size() == 1 && cyrillic != " ") n.text[0] = std::string(cyrillic);
        for (std::size_t a = 0; a < 2; ++a) {
            if (!n.text[a].empty() && isSign(n.text[a])) n.cost[a] = kSignCost;
            // A code only the other alphabet has still ends a character, at a cost: its word
            // is then read whole again when the signal goes over to that alphabet.
            n.ends[a] = !n.text[0].empty() || !n.text[1].empty();
            if (n.text[a].empty()) n.cost[a] = kForeignCost;
            n.cost[a] += kCharacterCost;
        }
    }
    // A node is a prefix when it or a node below it is a character (children come after parents).
    for (std::size_t i = tree.size(); i-- > 0;) {
        Node& n = tree[i];
        for (std::size_t a = 0; a < 2; ++a) {
            bool p = n.ends[a] || i == 0;
            for (const int c : n.child)
                if (c >= 0 && tree[static_cast<std::size_t>(c)].prefix[a]) {
                    p = true;
                    n.more[a] = true;
                }
            n.prefix[a] = p;
        }
    }
    // Only the prefixes of some character stay.
    std::vector<int> index(tree.size(), -1);
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (!tree[i].prefix[0] && !tree[i].prefix[1]) continue;
        index[i] = static_cast<int>(m_nodes.size());
        m_nodes.push_back(tree[i]);
    }
    for (Node& n : m_nodes)
        for (int& c : n.child) c = c >= 0 ? index[static_cast<std::size_t>(c)] : -1;
    m_nodeCount = static_cast<int>(m_nodes.size());

    const double perDot = m_perDot;
    m_markSteps = static_cast<int>(std::lround(kMarkDots * perDot));
    m_inner = std::max(2, static_cast<int>(std::lround(kInnerDots * perDot)));
    m_gapSteps = static_cast<int>(std::lround(kGapDots * perDot));
    m_wordSteps = kWordGapDots * m_perDot;
    m_innerBase = m_nodeCount * m_markSteps;
    m_gapBase = m_innerBase + m_nodeCount * m_inner;
    m_states = m_gapBase + (m_gapSteps - m_inner) + 1;
    m_entries = 2 * m_nodeCount + 3;
    // Lengths (index: steps) to costs; a length is read at the middle of its steps' span.
    m_dotCost.assign(static_cast<std::size_t>(m_markSteps + 1), kMaxCost);
    m_dashCost = m_dotCost;
    for (int k = 1; k <= m_markSteps; ++k) {
        const double x = k / perDot;
        m_dotCost[static_cast<std::size_t>(k)] = lengthCost(x, 1.0, kElementSpread);
        m_dashCost[static_cast<std::size_t>(k)] = lengthCost(x, 3.0, kElementSpread);
    }
    m_innerCost.assign(static_cast<std::size_t>(m_inner + 1), kMaxCost);
    for (int k = 1; k <= m_inner; ++k)
        m_innerCost[static_cast<std::size_t>(k)] = lengthCost(k / perDot, 1.0, kGapSpread);
    m_gapCost.assign(static_cast<std::size_t>(m_gapSteps + 1), 0.0);
    for (int j = 1; j <= m_gapSteps; ++j) {
        const double x = j / perDot;
        // A gap is a character gap (about 3 dots) or a word gap (about kWordGapMean, or
        // longer): one in between costs (a lost or a stray dot makes those).
        m_gapCost[static_cast<std::size_t>(j)] =
            x < 3.0 ? lengthCost(x, 3.0, kGapSpread)
                    : std::min(lengthCost(x, 3.0, kGapSpread),
                               lengthCost(std::min(x, kWordGapMean), kWordGapMean, kGapSpread));
    }
    m_gapCost[static_cast<std::size_t>(m_gapSteps)] = kWordStart;
    m_score.assign(static_cast<std::size_t>(m_states), kNone);
    m_next.assign(static_cast<std::size_t>(m_states), kNone);
    m_back.assign(static_cast<std::size_t>(m_entries) * kRing, 0);
    m_path.assign(kRing, 0);
    m_recent.assign(static_cast<std::size_t>(m_markSteps + 1), 0.0);
    m_pending.assign(static_cast<std::size_t>(m_markSteps + 1), 0.0);
    m_ended = m_pending;
    m_alive.assign(static_cast<std::size_t>(m_nodeCount), 0);
    m_entered = m_alive;
    reset();
}

void SlotLattice::reset() {
    std::fill(m_score.begin(), m_score.end(), kNone);
    m_score[static_cast<std::size_t>(gapState(m_gapSteps))] = 0.0;
    m_slots = m_decided = 0;
    m_wordGap = false;
    m_silence = m_gapSteps;
    m_charGap = 0;
    m_decidedMark = false;
    m_decidedState = gapState(m_gapSteps);
    std::fill(m_recent.begin(), m_recent.end(), 0.0);
    std::fill(m_pending.begin(), m_pending.end(), 0.0);
    std::fill(m_ended.begin(), m_ended.end(), 0.0);
    std::fill(m_alive.begin(), m_alive.end(), 0);
}

void SlotLattice::setLag(int steps) { m_lag = std::clamp(steps, 1, kMaxLag); }

int SlotLattice::best() const {
    // A mark still going counts with its evidence so far.
    int b = m_gapBase;
    double top = kNone;
    const auto look = [&](int s, double pending) {
        const double v = m_score[static_cast<std::size_t>(s)];
        if (v > kNone && v + pending > top) {
            top = v + pending;
            b = s;
        }
    };
    for (int n = 0; n < m_nodeCount; ++n) {
        if (m_alive[static_cast<std::size_t>(n)] == 0) continue;
        for (int k = 1; k <= m_markSteps; ++k) look(markState(n, k), m_pending[static_cast<std::size_t>(k)]);
        for (int k = 1; k <= m_inner; ++k) look(innerState(n, k), 0.0);
    }
    for (int g = m_gapBase; g < m_states; ++g) look(g, 0.0);
    return b;
}

int SlotLattice::previous(int state, std::int64_t t) const {
    const auto entry = [&](int e) {
        return static_cast<int>(m_back[static_cast<std::size_t>((t % kRing) * m_entries + e)]);
    };
    if (state < m_innerBase) {
        const int k = state % m_markSteps + 1;
        return k > 1 ? state - 1 : entry(state / m_markSteps);
    }
    if (state < m_gapBase) {
        const int k = (state - m_innerBase) % m_inner + 1;
        return k > 1 ? state - 1 : entry(m_nodeCount + (state - m_innerBase) / m_inner);
    }
    if (state == longMarkState()) return entry(2 * m_nodeCount + 2);
    if (state == gapState(m_inner + 1)) return entry(2 * m_nodeCount);
    if (state == gapState(m_gapSteps)) return entry(2 * m_nodeCount + 1);
    return state - 1;
}

void SlotLattice::push(double llr, bool latin, SlotText& out) {
    // The steps' ratios add up: a mark of k steps has the sum of the last k.
    const double l = std::clamp(llr, -kMaxLlr, kMaxLlr);
    for (int k = m_markSteps; k > 1; --k)
        m_recent[static_cast<std::size_t>(k)] = m_recent[static_cast<std::size_t>(k - 1)] + l;
    m_recent[1] = l;
    push(std::span<const double>(m_recent.data() + 1, static_cast<std::size_t>(m_markSteps)), latin, out);
}

void SlotLattice::push(std::span<const double> markEvidence, bool latin, SlotText& out) {
    const std::size_t a = latin ? 1 : 0;
    m_latin = latin;
    std::swap(m_ended, m_pending);
    for (int k = 1; k <= m_markSteps; ++k)
        m_pending[static_cast<std::size_t>(k)] =
            k <= static_cast<int>(markEvidence.size()) ? markEvidence[static_cast<std::size_t>(k - 1)] : kNone;
    // A mark's evidence counts when it ends (m_ended: the marks that ended with the step before);
    // a gap's is none: the ratios are against key up.
    const double mark = m_pending[1];
    const double* ended = m_ended.data();
    double* next = m_next.data();
    const double* score = m_score.data();
    std::uint16_t* back = m_back.data() + static_cast<std::size_t>((m_slots % kRing) * m_entries);
    const auto enter = [&](int state, int entry, double value, int from) {
        if (value > next[state]) {
            next[state] = value;
            back[entry] = static_cast<std::uint16_t>(from);
        }
    };
    std::fill(m_next.begin(), m_next.end(), kNone);
    // Marks and gaps one step longer.
    for (int n = 0; n < m_nodeCount; ++n) {
        if (m_alive[static_cast<std::size_t>(n)] == 0) continue;
        const int m0 = markState(n, 1);
        for (int k = m_markSteps - 1; k >= 1; --k) next[m0 + k] = score[m0 + k - 1];
        const int g0 = innerState(n, 1);
        for (int k = m_inner - 1; k >= 1; --k) next[g0 + k] = score[g0 + k - 1];
    }
    for (int j = m_gapSteps - 1; j >= m_inner + 2; --j) next[gapState(j)] = score[gapState(j - 1)];
    const int root = markState(0, 1);
    const int firstGap = gapState(m_inner + 1), lastGap = gapState(m_gapSteps);
    const int entryFirstGap = 2 * m_nodeCount, entryLastGap = entryFirstGap + 1, entryLong = entryFirstGap + 2;
    enter(lastGap, entryLastGap, score[lastGap], lastGap);
    enter(lastGap, entryLastGap, score[lastGap - 1], lastGap - 1);
    enter(longMarkState(), entryLong, score[longMarkState()] + mark, longMarkState());
    enter(firstGap, entryFirstGap, score[longMarkState()], longMarkState());
    // A character gap or a word gap ends: the first mark of a character.
    for (int j = m_inner + 1; j <= m_gapSteps; ++j) {
        const int s = gapState(j);
        enter(root, 0, score[s] - m_gapCost[static_cast<std::size_t>(j)], s);
    }
    for (int n = 0; n < m_nodeCount; ++n) {
        if (m_alive[static_cast<std::size_t>(n)] == 0) continue;
        const Node& node = m_nodes[static_cast<std::size_t>(n)];
        // A mark ends as a dot or a dash (of a code that may still make a character).
        const int dot = node.child[0], dash = node.child[1];
        const bool dotOk = dot >= 0 && m_nodes[static_cast<std::size_t>(dot)].prefix[a];
        const bool dashOk = dash >= 0 && m_nodes[static_cast<std::size_t>(dash)].prefix[a];
        const int m0 = markState(n, 1);
        if (dotOk || dashOk) {
            double bestDot = kNone, bestDash = kNone;
            int fromDot = m0, fromDash = m0;
            for (int k = 1; k <= m_markSteps; ++k) {
                const double s = score[m0 + k - 1];
                if (s <= kNone) continue;
                const double d = s + ended[k] - m_dotCost[static_cast<std::size_t>(k)];
                const double h = s + ended[k] - m_dashCost[static_cast<std::size_t>(k)];
                if (d > bestDot) {
                    bestDot = d;
                    fromDot = m0 + k - 1;
                }
                if (h > bestDash) {
                    bestDash = h;
                    fromDash = m0 + k - 1;
                }
            }
            if (dotOk && bestDot > kNone) {
                enter(innerState(dot, 1), m_nodeCount + dot, bestDot, fromDot);
                m_entered[static_cast<std::size_t>(dot)] = 1;
            }
            if (dashOk && bestDash > kNone) {
                enter(innerState(dash, 1), m_nodeCount + dash, bestDash, fromDash);
                m_entered[static_cast<std::size_t>(dash)] = 1;
            }
        }
        const int longest = m0 + m_markSteps - 1;
        if (score[longest] > kNone)
            enter(longMarkState(), entryLong, score[longest] + ended[m_markSteps] - kLongMark + mark, longest);
        if (n == 0) continue;
        // The gap after an element: the next element, or the character ends.
        const int g0 = innerState(n, 1);
        for (int k = 1; k <= m_inner; ++k) {
            const double s = score[g0 + k - 1];
            if (s <= kNone) continue;
            if (node.more[a]) enter(m0, n, s - m_innerCost[static_cast<std::size_t>(k)], g0 + k - 1);
            if (node.ends[a]) enter(root, 0, s - node.cost[a] - m_gapCost[static_cast<std::size_t>(k)], g0 + k - 1);
        }
        if (node.ends[a] && score[g0 + m_inner - 1] > kNone)
            enter(firstGap, entryFirstGap, score[g0 + m_inner - 1] - node.cost[a], g0 + m_inner - 1);
    }
    std::swap(m_score, m_next);
    // The nodes with a state on some path now: those that had one, and those entered.
    if (next[root] > kNone) m_entered[0] = 1;
    for (std::size_t n = 0; n < m_alive.size(); ++n) {
        m_alive[n] = static_cast<char>(m_alive[n] | m_entered[n]);
        m_entered[n] = 0;
    }
    // Scores relative to the best, so they stay small; the states far below the best are
    // dropped, and a node none of whose states is left is not looked at.
    const int top = best();
    const double topScore = m_score[static_cast<std::size_t>(top)];
    const double floor =
        topScore + (top < m_innerBase ? m_pending[static_cast<std::size_t>(top % m_markSteps + 1)] : 0.0) - kBeam;
    const auto keep = [&](double& v, double pending) {
        if (v <= kNone) return false;
        if (v + pending < floor) {
            v = kNone;
            return false;
        }
        v -= topScore;
        return true;
    };
    for (int n = 0; n < m_nodeCount; ++n) {
        if (m_alive[static_cast<std::size_t>(n)] == 0) continue;
        bool alive = false;
        double* marks = m_score.data() + markState(n, 1);
        for (int k = 1; k <= m_markSteps; ++k)
            alive = keep(marks[k - 1], m_pending[static_cast<std::size_t>(k)]) || alive;
        double* gaps = m_score.data() + innerState(n, 1);
        for (int k = 1; k <= m_inner; ++k) alive = keep(gaps[k - 1], 0.0) || alive;
        m_alive[static_cast<std::size_t>(n)] = alive ? 1 : 0;
    }
    for (int g = m_gapBase; g < m_states; ++g) keep(m_score[static_cast<std::size_t>(g)], 0.0);
    ++m_slots;
    if (m_slots - m_decided > m_lag) {
        // The best path back to the step to decide.
        int state = top;
        for (std::int64_t t = m_slots - 1; t > m_decided; --t) state = previous(state, t);
        emit(previous(state, m_decided), state, out);
        ++m_decided;
    }
}

void SlotLattice::flush(SlotText& out, bool close) {
    decide(m_slots, out);
    if (!close) return;
    // The character the path ends in: after its last element's gap, or with its key still down
    // (that mark a dot or a dash, whichever its length is likelier for).
    const int s = m_decidedState;
    if (s >= m_innerBase && s < m_gapBase) {
        emitCharacter((s - m_innerBase) / m_inner, out);
    } else if (s < m_innerBase) {
        const auto k = static_cast<std::size_t>(s % m_markSteps + 1);
        const int child =
            m_nodes[static_cast<std::size_t>(s / m_markSteps)].child[m_dashCost[k] < m_dotCost[k] ? 1 : 0];
        if (child >= 0) emitCharacter(child, out);
    }
    m_decidedState = gapState(m_gapSteps);  // closed: nothing left open
}

void SlotLattice::decide(std::int64_t until, SlotText& out) {
    if (m_decided >= std::min(until, m_slots)) return;
    int state = best();
    const auto count = static_cast<int>(m_slots - m_decided);
    for (int i = count - 1; i >= 0; --i) {
        m_path[static_cast<std::size_t>(i)] = state;
        state = previous(state, m_decided + i);
    }
    const auto steps = static_cast<int>(std::min(until, m_slots) - m_decided);
    for (int i = 0; i < steps; ++i) {
        emit(state, m_path[static_cast<std::size_t>(i)], out);
        state = m_path[static_cast<std::size_t>(i)];
        ++m_decided;  // (while a step is emitted, decided() is that step)
    }
}

void SlotLattice::emitCharacter(int node, SlotText& out) {
    const Node& n = m_nodes[static_cast<std::size_t>(node)];
    out.character(text(n.code, m_latin), n.code, m_wordGap);
    m_wordGap = false;
}

void SlotLattice::emit(int from, int to, SlotText& out) {
    const bool fromInner = from >= m_innerBase && from < m_gapBase;
    const bool toMark = to < m_innerBase || to == longMarkState();
    if (from < m_innerBase && to >= m_innerBase && to < m_gapBase) {
        // A mark ended as an element of the code of node `to` is in.
        const Node& n = m_nodes[static_cast<std::size_t>((to - m_innerBase) / m_inner)];
        out.element(from % m_markSteps + 1, n.code.back() == '-' ? 3 : 1);
    } else if (fromInner && to < m_innerBase && to % m_markSteps == 0 && to != markState(0, 1)) {
        out.element((from - m_innerBase) % m_inner + 1, 1);  // the gap before the next element
    }
    m_decidedMark = toMark;
    m_decidedState = to;
    if (toMark) {
        if (to == markState(0, 1) && from >= m_innerBase && from != longMarkState()) {
            // A character begins: the one before it ends here if it was still open.
            if (fromInner) emitCharacter((from - m_innerBase) / m_inner, out);
            m_charGap = m_silence;
            m_wordGap = m_silence >= m_wordSteps;
        }
        m_silence = 0;
        return;
    }
    if (fromInner && to == gapState(m_inner + 1)) emitCharacter((from - m_innerBase) / m_inner, out);
    if (++m_silence % m_perDot == 0) out.silence(m_silence / m_perDot);
}

std::string_view SlotLattice::text(std::string_view code, bool latin) const {
    int node = 0;
    for (const char e : code) {
        node = m_nodes[static_cast<std::size_t>(node)].child[e == '-' ? 1 : 0];
        if (node < 0) return {};
    }
    const Node& n = m_nodes[static_cast<std::size_t>(node)];
    return latin || !n.text[0].empty() ? n.text[latin ? 1 : 0] : n.text[1];
}

SoftDecoder::SoftDecoder()
    : m_lattice(kStepsPerDot),
      m_history(static_cast<std::size_t>(kHistoryHops)),
      m_signalHistory(static_cast<std::size_t>(kHistoryHops)),
      m_levelSums(static_cast<std::size_t>(kHistoryHops)),
      m_levelCounts(static_cast<std::size_t>(kHistoryHops)),
      m_weightHistory(static_cast<std::size_t>(kHistoryHops)),
      m_decidedAt(static_cast<std::size_t>(kHistoryHops)) {}

void SoftDecoder::start(TrackSink& out, int id, double lineEndDots, std::size_t lineCap) {
    m_out = &out;
    m_id = id;
    m_lineEndDots = lineEndDots;
    m_lineCap = std::min(lineCap, m_line.size());
    m_firstHop = m_lastHop = -1;
    m_running = false;
    clearLine();
    m_evidence = {};
    m_evidenceFrom = 0;
    m_lattice.reset();
}

void SoftDecoder::key(int id, bool down, std::int64_t tick) { m_out->key(id, down, tick); }

void SoftDecoder::alphabet(int id, bool latin) {
    if (latin == m_latin) return;  // the track following the decoder's own change, told already
    m_evidence = {};
    m_evidenceFrom = m_entryCount;
    m_latin = latin;
    renderLine();
    if (m_levels.quiet) return;
    m_out->alphabet(id, latin);
    m_out->line(m_id, std::string_view(m_line.data(), static_cast<std::size_t>(m_lineLength)));
}

void SoftDecoder::hop(std::complex<double> z, std::int64_t hopIndex, const SoftLevels& levels) {
    if (hopIndex <= m_lastHop || m_firstHop < 0) {
        // The first hop, or the engine replays the track's start: begin again.
        m_firstHop = hopIndex;
        m_running = false;
        m_knownSince = -1;
        m_lastCut = -1;
        m_latin = levels.latin;
        clearLine();
        m_lattice.reset();
    }
    m_lastHop = hopIndex;
    m_history[static_cast<std::size_t>(hopIndex % kHistoryHops)] =
        std::complex<float>(static_cast<float>(z.real()), static_cast<float>(z.imag()));
    m_signalHistory[static_cast<std::size_t>(hopIndex % kHistoryHops)] = static_cast<float>(levels.signal);
    {
        // Running sums of the positive levels and their count, for their average over a stretch.
        const bool first = hopIndex == m_firstHop;
        const auto before = static_cast<std::size_t>((hopIndex + kHistoryHops - 1) % kHistoryHops);
        const auto at = static_cast<std::size_t>(hopIndex % kHistoryHops);
        m_levelSums[at] = (first ? 0.0 : m_levelSums[before]) + std::max(0.0, levels.signal);
        m_levelCounts[at] = (first ? 0 : m_levelCounts[before]) + (levels.signal > 0.0 ? 1 : 0);
    }
    m_weightHistory[static_cast<std::size_t>(hopIndex % kHistoryHops)] = static_cast<float>(levels.weight);
    m_levels = levels;
    if (!m_running) {
        if (!levels.dotKnown || levels.signal <= 0.0) {
            m_knownSince = -1;
            return;
        }
        if (m_knownSince < 0) m_knownSince = hopIndex;
        // The first dot length is fitted to a few marks: let it settle before decoding.
        if (hopIndex - m_knownSince < kSettleHops) return;
        m_lineStartHop = m_firstHop;
        restart(m_lineStartHop, -1);
        return;
    }
    const double change = levels.dot / m_startDot;
    if (change > kRestartRatio || change * kRestartRatio < 1.0) {
        // The track measured a quite different speed: the line in progress is decoded again.
        decodeAgain();
        if (!m_levels.quiet) m_out->line(m_id, std::string_view(m_line.data(), static_cast<std::size_t>(m_lineLength)));
        return;
    }
    step(hopIndex);
}

// After a change of the dot length: the line in progress is decoded again with the new one,
// from where the track's evidence of the new speed begins when that is in the line (the text
// before it stays as the old dot length decoded it), else from the line's start. The evidence
// is a few marks off at times (a run of dashes that begins with the old sender's last, a mark
// that noise broke into pieces that fit the new dot), so the line is cut in the widest silence
// the old dot length decided within a window around it: between two senders, the pause.
void SoftDecoder::decodeAgain() {
    // Without any evidence of a new sender from the track (its fit moved on the latest marks
    // alone): where the decoder cut the line at the last change, else the whole line (the first
    // fit was off). (Evidence from before the line's start: the whole line is the new speed's.)
    const auto window = static_cast<std::int64_t>(kCutWindowDots * std::max(m_startDot, m_levels.dot));
    std::int64_t evidence = m_levels.newSpeedFrom;
    if (evidence < 0 && m_lastCut > std::max(m_firstHop, m_lineStartHop)) evidence = m_lastCut;
    const auto endOf = [&](std::int64_t step) { return m_stepEnds[static_cast<std::size_t>(step % kReadingRing)]; };
    // The steps up to the window's end are decided from the best path with the old dot length.
    while (evidence > std::max(m_firstHop, m_lineStartHop) && m_lattice.decided() < m_pushed &&
           endOf(m_lattice.decided()) <= evidence + window) {
        const std::int64_t step = m_lattice.decided();
        m_lattice.decide(step + 1, *this);
        noteDecided(step);
    }
    const std::int64_t lineStart = std::max({m_firstHop, m_lineStartHop, m_lastHop - kHistoryHops + 1});
    // The widest silence from `from` to the window after the evidence, cut where
    // the character before it has been decided (kCharacterSteps into it, or at its end when it is
    // shorter).
    const Decided* cut = nullptr;  // decoded again after this step
    int widest = 0;  // the silence cut, steps
    const auto widestSilence = [&](std::int64_t from) {
        const Decided* candidate = nullptr;
        cut = nullptr;
        widest = 0;
        for (std::int64_t h = std::max(lineStart, from); h <= evidence + window; ++h) {
            const Decided& d = m_decidedAt[static_cast<std::size_t>(h % kHistoryHops)];
            if (d.hop != h || d.pass != m_pass || d.silence == 0) continue;
            if (!candidate || d.silence <= kCharacterSteps || d.silence < candidate->silence) candidate = &d;
            if (d.silence >= widest) {
                widest = d.silence;
                cut = candidate;
            }
        }
    };
    if (evidence > lineStart) {
        widestSilence(evidence - window);
        // No character's end near the evidence: the widest silence of the last seconds before it.
        if (!cut || cut->silence < kCharacterSteps) widestSilence(evidence - kSearchBackHops);
    }
    if (!cut || cut->silence < kCharacterSteps) {
        // No character ends near it: the whole line.
        clearLine();
        restart(lineStart, -1);
        return;
    }
    m_lastCut = cut->hop;
    m_entryCount = std::min(m_entryCount, cut->entries);
    m_evidenceFrom = std::min(m_evidenceFrom, m_entryCount);
    renderLine();
    // The silence so far goes on in the new dot length's steps (a line's end); one that was a
    // word gap in the old dot length stays one.
    const int wordSteps = kWordGapDots * kStepsPerDot;
    int silence = static_cast<int>(std::lround(cut->silence * m_dot / std::max(1.0, m_levels.dot)));
    if (widest >= wordSteps) silence = std::max(silence, wordSteps);
    restart(cut->hop + 1, silence);
}

// Decodes the stored baseband from `start` (or the oldest stored hop) to the newest, the
// decided key up for `silence` steps before it (-1: a long silence).
void SoftDecoder::restart(std::int64_t start, int silence) {
    m_running = true;
    m_startDot = m_levels.dot;
    m_dot = std::max(1.0, m_startDot);
    ++m_pass;
    const std::int64_t from = std::max({m_firstHop, start, m_lastHop - kHistoryHops + 1});
    m_turn = {};
    m_turnLag = std::clamp(static_cast<int>(std::lround(0.5 * m_startDot)), kFrequencyLag, kLongestTurnLag);
    m_signalRatio = 1.0;
    m_swing = 0.0;
    m_noiseLength = m_levels.noise * std::max(1.0, m_levels.dot);
    for (const bool learning : {true, false}) {
        // Once to learn the levels and the tone's offset, once for the text.
        m_learning = learning;
        m_lattice.reset();
        if (silence >= 0) m_lattice.setSilence(silence);
        m_heard = false;
        m_residual = 0.0;
        m_turnHop = -2;
        m_pushed = 0;
        m_stepSum = {};
        m_stepHops = 0;
        m_stepWeight = m_stepWeight2 = 0.0;
        m_stepEnd = static_cast<double>(from) + m_dot / kStepsPerDot;
        for (std::int64_t h = from; h <= m_lastHop; ++h) step(h);
    }
    m_learning = false;
}

namespace {

// A hop's noise, in the usual hop's, after the blanker weighed it by `w` (its baseband by w, its
// noise by w^2 times what made the blanker weigh it).
double hopNoise(double w) { return w < 1.0 ? kBlankerNoisier * w : w * w; }

}  // namespace

// The track's level follows each mark's peak, which the noise moves: the average of its positive
// values over the half second around hop `h` (as far as it is stored: behind the newest, it looks
// ahead).
double SoftDecoder::averageLevel(std::int64_t h) const {
    const std::int64_t a = std::max({h - kLevelAverageHops, m_firstHop, m_lastHop - kHistoryHops + 2});
    const std::int64_t b = std::min(h + kLevelAverageHops, m_lastHop);
    if (b < a) return static_cast<double>(m_signalHistory[static_cast<std::size_t>(h % kHistoryHops)]);
    const auto at = [](std::int64_t k) { return static_cast<std::size_t>(k % kHistoryHops); };
    const bool whole = a == m_firstHop;
    const double sum = m_levelSums[at(b)] - (whole ? 0.0 : m_levelSums[at(a - 1)]);
    const std::int64_t count = m_levelCounts[at(b)] - (whole ? 0 : m_levelCounts[at(a - 1)]);
    return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

// The signal's level at hop `h`, the track's then (`then`) as a rule. The track's level is an
// upper share of its last second's power: until the decoding has heard the signal (a dot-long
// stretch sure to be a mark) it was what noise alone made it, and for a second after it still
// counts the silence before; both read low, and a weak level lets noise pass for marks (a lone
// dot before a transmission or in a word gap). So there, while the stored hops are decoded, the
// level is taken as at least the present one (before the signal) or the track's once that
// second had passed (after its start). From then on it is the track's averaged (averageLevel).
double SoftDecoder::levelAt(std::int64_t h, double then) const {
    const double now = m_levels.signal;
    if (then <= 0.0) return now;
    if (!m_heard) return std::max(then, now);
    const std::int64_t settled = m_heardHop + kLevelSettleHops;
    if (h >= settled) return averageLevel(h);
    const double later = settled <= m_lastHop
                             ? static_cast<double>(m_signalHistory[static_cast<std::size_t>(settled % kHistoryHops)])
                             : now;
    return std::max(then, later > 0.0 ? later : now);
}

void SoftDecoder::step(std::int64_t h) {
    m_stepHop = h;
    const auto stored = [&](std::int64_t k) {
        if (k < m_firstHop || k <= m_lastHop - kHistoryHops) return std::complex<double>{};
        const std::complex<float> v = m_history[static_cast<std::size_t>(k % kHistoryHops)];
        return std::complex<double>(static_cast<double>(v.real()), static_cast<double>(v.imag()));
    };
    // What is left of the tone's offset after the track turned the baseband back: the phase
    // that the baseband summed over m_turnLag hops turns by from one such sum to the next,
    // averaged (marks weigh with their power), taken out. Summed, not hop by hop: a neighbour
    // a few tens of Hz away leaks into the hops almost as strongly as the signal and would pull
    // the estimate towards its own offset, where the sums over half a dot cancel most of it
    // (the key decisions' dot-long integrator cancels it the same way).
    // (The sums run on from hop to hop, made afresh now and then and after a jump.)
    const std::complex<double> z = stored(h);
    if (h != m_turnHop + 1 || h % kTurnRebuildHops == 0) {
        m_newer = m_older = {};
        for (int i = 0; i < m_turnLag; ++i) {
            m_newer += stored(h - i);
            m_older += stored(h - m_turnLag - i);
        }
    } else {
        const std::complex<double> middle = stored(h - m_turnLag);
        m_newer += z - middle;
        m_older += middle - stored(h - 2 * m_turnLag);
    }
    m_turnHop = h;
    m_turn = kTurnKeep * m_turn + m_newer * std::conj(m_older);
    const double cyclesPerHop =
        std::clamp(std::arg(m_turn) / (2.0 * std::numbers::pi * m_turnLag), -kMaxOffset, kMaxOffset);
    m_residual += cyclesPerHop;
    m_residual -= std::floor(m_residual);
    const double a = -2.0 * std::numbers::pi * m_residual;
    m_stepSum += z * std::complex<double>(std::cos(a), std::sin(a));
    ++m_stepHops;
    const double w = h < m_firstHop || h <= m_lastHop - kHistoryHops
                         ? 0.0
                         : static_cast<double>(m_weightHistory[static_cast<std::size_t>(h % kHistoryHops)]);
    m_stepWeight += w;
    m_stepWeight2 += hopNoise(w);
    const double dot = std::max(1.0, m_dot);
    if (static_cast<double>(h) + 1.0 < m_stepEnd) return;
    // A step is complete: its likelihood of key down.
    m_stepEnd = std::max(m_stepEnd + dot / kStepsPerDot, static_cast<double>(h) + 1.0);
    const auto slot = static_cast<std::size_t>(m_pushed % kReadingRing);
    m_stepSums[slot] = m_stepSum;
    m_stepEnds[slot] = h;
    m_stepHops = 0;
    // The track's signal level at the time (it follows a fading signal), or its present one.
    const double then = static_cast<double>(m_signalHistory[static_cast<std::size_t>(h % kHistoryHops)]);
    const double trackSignal = levelAt(h, then);
    const double signal = trackSignal * m_signalRatio;
    if (m_noiseLength <= 0.0 || signal <= 0.0) {
        m_stepSum = {};
        m_stepWeight = m_stepWeight2 = 0.0;
        return;
    }
    // A step far stronger than the signal could make it is a crash of static: it counts for
    // neither key down nor key up.
    const double most =
        kCrashLevel * std::sqrt(signal) * m_stepWeight + kCrashSpread * std::sqrt(m_noiseLength * m_stepWeight2);
    if (std::norm(m_stepSum) > most * most) {
        m_stepSum = m_stepSums[slot] = {};
        m_stepWeight = m_stepWeight2 = 0.0;
    }
    m_readings[slot] = {static_cast<float>(std::norm(m_stepSum)), static_cast<float>(m_stepWeight),
                        static_cast<float>(m_stepWeight2)};
    m_stepSum = {};
    m_stepWeight = m_stepWeight2 = 0.0;
    // A mark through the last k steps: the baseband summed over them (coherent over the mark),
    // against the noise per hop. The hops are weighed as the track weighs them (a click's
    // count for little): the sum's signal is the amplitude times the sum of the weights, its
    // noise the noise per hop times the sum of the hops' own (hopNoise).
    // (No step is surer than kMaxLlr: the noise is taken as at least that much.)
    const double amplitude = std::sqrt(signal);
    const double variance = std::max(m_noiseLength, signal * dot / (kStepsPerDot * kMaxLlr));
    std::complex<double> sum{};
    double w1 = 0.0, w2 = 0.0;
    const int marks = m_lattice.markSteps();
    // Coherent over a dot at most (the phase wanders, a chirp or what is left of the tone's
    // offset turns it): a longer mark adds the evidence of its last dot to that of the rest,
    // as it was a dot ago.
    auto& evidence = m_markEvidence[static_cast<std::size_t>(m_pushed % kEvidenceRing)];
    const auto& dotAgo = m_markEvidence[static_cast<std::size_t>((m_pushed + 1) % kEvidenceRing)];
    for (int k = 1; k <= marks; ++k) {
        const std::int64_t i = m_pushed - k + 1;
        if (k > kStepsPerDot) {
            evidence[static_cast<std::size_t>(k - 1)] =
                evidence[kStepsPerDot - 1] +
                (m_pushed >= kStepsPerDot ? dotAgo[static_cast<std::size_t>(k - kStepsPerDot - 1)] : 0.0);
            continue;
        }
        if (i >= 0) {
            const auto j = static_cast<std::size_t>(i % kReadingRing);
            sum += m_stepSums[j];
            w1 += static_cast<double>(m_readings[j][1]);
            w2 += static_cast<double>(m_readings[j][2]);
        }
        if (w2 > 0.0) {
            // The mark's own amplitude, as its sum shows it, between a share of the level and
            // the level: a fluttering or fading mark is as strong as it is, not as the slowly
            // followed level says.
            const double clear =
                std::clamp((signal * w1 * w1 / (variance * w2) - kFaintMark) / (kClearMark - kFaintMark), 0.0, 1.0);
            const double floor = 1.0 - clear * (1.0 - std::clamp(1.0 - kSwingFloor * std::sqrt(std::max(0.0, m_swing)),
                                                                 kLowestFloor, 1.0));
            const double own = std::clamp(std::abs(sum) / std::max(w1, 1e-12), floor * amplitude, amplitude);
            evidence[static_cast<std::size_t>(k - 1)] =
                logI0(2.0 * own * w1 * std::abs(sum) / (variance * w2)) - own * own * w1 * w1 / (variance * w2);
        } else {
            evidence[static_cast<std::size_t>(k - 1)] = 0.0;
        }
    }
    ++m_pushed;
    const double stepsPerSecond = kHopsPerSecond * kStepsPerDot / dot;
    m_lattice.setLag(std::max(kMinLagDots * kStepsPerDot, static_cast<int>(kLagSeconds * stepsPerSecond)));
    const std::int64_t decided = m_lattice.decided();
    m_lattice.push(std::span<const double>(evidence.data(), static_cast<std::size_t>(marks)), m_latin, *this);
    if (m_lattice.decided() > decided && !m_learning) noteDecided(decided);
    if (!m_heard && evidence[kStepsPerDot - 1] > kHeardLlr) {
        m_heard = true;
        m_heardHop = h;
    }
    if (m_lattice.decided() > decided) {
        // The decided step's reading teaches the levels: a mark the signal's, a gap the noise's.
        // (|sum|^2 = the signal times the weights summed, squared, and the noise times the hops' noise)
        const auto& reading = m_readings[static_cast<std::size_t>(decided % kReadingRing)];
        const double power = static_cast<double>(reading[0]), weights = static_cast<double>(reading[1]),
                     squares = static_cast<double>(reading[2]);
        const double share = weights / dot;  // the follow rates are per dot
        if (squares > 0.0 && m_lattice.decidedMark()) {
            // How far the mark's power strays from the level, less what the noise alone makes it stray.
            const double ratio = (power - m_noiseLength * squares) / (weights * weights * trackSignal);
            const double noisy = m_noiseLength * squares / (weights * weights * trackSignal);
            // (Above the level only: a gap's noise taken for a mark would look like a deep trough.)
            const double over = std::max(0.0, ratio - m_signalRatio);
            const double stray = 2.0 * over * over - noisy * (2.0 * m_signalRatio + noisy);
            m_swing += share * kSignalFollow * (stray - m_swing);
            m_signalRatio = std::clamp(m_signalRatio + share * kSignalFollow * (ratio - m_signalRatio),
                                       1.0 / kMaxSignalRatio, kMaxSignalRatio);
        } else if (squares > 0.0) {
            m_noiseLength += share * kNoiseFollow * (power / squares - m_noiseLength);
        }
    }
}

bool SoftDecoder::startEarly(const SoftLevels& now) {
    m_levels = now;
    if (m_running) return true;
    if (m_firstHop < 0 || !now.dotKnown || now.noise <= 0.0) return false;
    m_lineStartHop = m_firstHop;
    restart(m_lineStartHop, -1);
    return true;
}

void SoftDecoder::noteDecided(std::int64_t step) {
    const std::int64_t hop = m_stepEnds[static_cast<std::size_t>(step % kReadingRing)];
    m_decidedAt[static_cast<std::size_t>(hop % kHistoryHops)] =
        Decided{hop, m_pass, m_entryCount, m_lattice.silenceSteps()};
}

void SoftDecoder::finish(const SoftLevels& now) {
    if (startEarly(now)) m_lattice.flush(*this, true);
    finishLine();
    m_running = false;
    m_firstHop = -1;
}

void SoftDecoder::cutLine(const SoftLevels& now) {
    if (!startEarly(now)) return;
    m_lattice.flush(*this);
    finishLine();
}

void SoftDecoder::character(std::string_view, std::string_view code, bool wordGap) {
    if (m_learning) return;
    const int capacity = static_cast<int>(m_entries.size());
    if (wordGap && m_entryCount > 0 && m_entryCount < capacity)
        m_entries[static_cast<std::size_t>(m_entryCount++)] =
            static_cast<CharacterCode>(std::clamp(m_lattice.gapBefore(), kWordGapDots, 511));
    auto entry = static_cast<CharacterCode>(code.size() << 9);
    for (std::size_t i = 0; i < code.size(); ++i)
        if (code[i] == '-') entry = static_cast<CharacterCode>(entry | (1u << i));
    if (m_entryCount < capacity) m_entries[static_cast<std::size_t>(m_entryCount++)] = entry;
    renderLine();
    if (!m_levels.quiet) m_out->line(m_id, std::string_view(m_line.data(), static_cast<std::size_t>(m_lineLength)));
    if (static_cast<std::size_t>(m_lineLength) >= m_lineCap) finishLine();
}

void SoftDecoder::silence(int slots) {
    if (m_learning) return;
    // A word gap: its complete words may tell the alphabet already.
    if (slots == static_cast<int>(std::ceil(wordGapSlots()))) weighAlphabet(false);
    if (slots > std::max(m_lineEndDots, m_levels.lineEndDots)) finishLine();
}

void SoftDecoder::element(int steps, int dots) {
    // (A restart's first pass teaches it too: the text's pass begins with the length it ended with.)
    const double measured = std::clamp(steps * m_dot / (kStepsPerDot * dots), m_dot / kDotStray, m_dot * kDotStray);
    m_dot = std::clamp(m_dot + kDotFollow * dots * (measured - m_dot), m_startDot / kDotRange, m_startDot * kDotRange);
    m_dot = std::max(1.0, m_dot);
}

void SoftDecoder::clearLine() {
    m_lineLength = 0;
    m_entryCount = 0;
    m_evidenceFrom = 0;
}

// The line from its characters, in the decoder's alphabet; a space only between characters.
void SoftDecoder::renderLine() {
    m_lineLength = 0;
    const int capacity = static_cast<int>(m_line.size());
    std::array<char, kLongestCode> code{};
    const double wordGap = wordGapSlots();
    for (int i = 0; i < m_entryCount; ++i) {
        const CharacterCode entry = m_entries[static_cast<std::size_t>(i)];
        const auto length = static_cast<std::size_t>(entry >> 9);
        if (length == 0) {
            if (entry >= wordGap && m_lineLength > 0 && m_line[static_cast<std::size_t>(m_lineLength - 1)] != ' ' &&
                m_lineLength < capacity)
                m_line[static_cast<std::size_t>(m_lineLength++)] = ' ';
            continue;
        }
        for (std::size_t e = 0; e < length && e < code.size(); ++e) code[e] = (entry >> e) & 1u ? '-' : '.';
        for (const char c : m_lattice.text(std::string_view(code.data(), std::min(length, code.size())), m_latin))
            if (m_lineLength < capacity) m_line[static_cast<std::size_t>(m_lineLength++)] = c;
    }
}

// Weighs the evidence of the finished lines and the complete words of the line in progress
// (all of it when `commit`, which keeps it for the lines to come); goes over to the other
// alphabet, the line read again in it, when the text reads clearly in it.
void SoftDecoder::weighAlphabet(bool commit) {
    AlphabetEvidence evidence = m_evidence;
    const double wordGap = wordGapSlots();
    std::size_t words = 0;
    for (int i = m_evidenceFrom; i < m_entryCount; ++i) {
        const CharacterCode entry = m_entries[static_cast<std::size_t>(i)];
        if (entry >> 9 != 0 || entry >= wordGap) m_words[words++] = entry;
    }
    evidence.addLine(std::span<const CharacterCode>(m_words.data(), words));
    if (commit) {
        m_evidence = evidence;
        m_evidenceFrom = 0;
    }
    if (evidence.forOtherThan(m_latin) < AlphabetEvidence::kDecide) return;
    m_latin = !m_latin;
    renderLine();
    if (m_levels.quiet) return;
    m_out->alphabet(m_id, m_latin);
    if (!commit) m_out->line(m_id, std::string_view(m_line.data(), static_cast<std::size_t>(m_lineLength)));
}

double SoftDecoder::wordGapSlots() const { return std::max(static_cast<double>(kWordGapDots), m_levels.wordGapDots); }

void SoftDecoder::finishLine() {
    // The next line begins after the step decided now, the lag (about a second) behind the
    // newest hop: by then the next line may have begun, and a change of speed decodes it again
    // from here.
    const std::int64_t decided = std::min(m_lattice.decided(), m_pushed - 1);
    m_lineStartHop = decided >= 0 ? m_stepEnds[static_cast<std::size_t>(decided % kReadingRing)] : m_stepHop;
    if (m_entryCount > 0) weighAlphabet(true);
    int length = m_lineLength;
    while (length > 0 && m_line[static_cast<std::size_t>(length - 1)] == ' ') --length;
    clearLine();
    if (length == 0) return;
    if (!m_levels.quiet) {
        m_out->finished(m_id, std::string_view(m_line.data(), static_cast<std::size_t>(length)));
        m_out->line(m_id, std::string_view{});
    }
}

}  // namespace twincw::autorx
