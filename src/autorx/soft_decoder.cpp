#include "autorx/soft_decoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "decoder/morse_table.h"

namespace twincw::autorx {

namespace {

constexpr int kLongestCode = 7;  // elements of the longest character the lattice knows
constexpr int kWordGapSlots = 5;  // the shortest silence the lattice takes for a word gap
constexpr double kNone = -1e300;
// Costs (log probability) of the less likely timings, in nats.
constexpr double kOddElement = 3.0;  // a mark of 2 slots (dot or dash) or a dash of 4
constexpr double kShortCharGap = 3.0;  // a character gap of 2 slots
constexpr double kLongCharGap = 1.5;  // of 4 slots
constexpr double kShortWordGap = 1.5;  // a word gap of 5 slots
constexpr double kOffsetMove = 2.0;  // the slots' timing moving by a step
constexpr double kOffsetStep = 0.25;  // dots: the step between a slot's reading times
constexpr double kSignalFollow = 0.05;  // share of the way the signal level moves per decided mark slot
constexpr double kNoiseFollow = 0.02;  // ... and the noise per decided gap slot
constexpr double kMaxSignalRatio = 2.0;  // the track's signal level is corrected by this much at most
constexpr int kReadingRing = twincw::autorx::SlotLattice::kMaxLag + 2;
constexpr int kFrequencyLag = 4;  // hops: the filter bank's windows no longer overlap
constexpr double kTurnKeep = 1.0 - 1.0 / 1280.0;  // the offset is averaged over about 4 s
constexpr double kMaxOffset = 10.0 * 0.003125;  // cycles per hop: 10 Hz at the usual hop
constexpr double kWordStart = 4.0;  // a mark after a silence: keeps noise in the silence
constexpr double kSignCost = 3.0;  // a punctuation mark rather than a letter or digit
constexpr double kForeignCost = 3.0;  // a code only the other alphabet has
constexpr double kLongMark = 4.0;  // a mark longer than any dash (a carrier, no character)
constexpr double kMaxLlr = 30.0;  // nats: no one slot is surer than this
// The slot clock.
constexpr double kUpLevel = 0.65, kDownLevel = 0.35;  // of the signal's amplitude: edges
constexpr double kPhaseGain = 0.25;  // share of an edge's timing error taken at once
constexpr double kRateGain = 0.01;  // ... and into the dot length's correction
constexpr double kMaxRate = 0.06;  // the correction stays within +-6 %
constexpr double kLagSeconds = 1.0;  // decisions this long behind the newest slot ...
constexpr double kHopsPerSecond = 320.0;  // (hops of 3.125 ms)
constexpr int kMinLag = 12;  // ... but no fewer slots than this
constexpr int kRebuildHops = 4096;
constexpr std::int64_t kSettleHops = 1280;  // 4 s
constexpr double kRestartRatio = 1.25;  // a change of the dot length this large decodes the line again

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

double logI0(double x) {
    if (x < 15.0) {
        // Power series: sum (x^2/4)^k / (k!)^2.
        const double q = 0.25 * x * x;
        double term = 1.0, sum = 1.0;
        for (int k = 1; k < 60; ++k) {
            term *= q / (static_cast<double>(k) * k);
            sum += term;
            if (term < 1e-17 * sum) break;
        }
        return std::log(sum);
    }
    // Asymptotic: e^x / sqrt(2 pi x) (1 + 1/(8x) + 9/(128 x^2)).
    return x - 0.5 * std::log(2.0 * std::numbers::pi * x) + std::log1p(1.0 / (8.0 * x) + 9.0 / (128.0 * x * x));
}

}  // namespace

SlotLattice::SlotLattice() {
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
        }
    }
    // A node is a prefix when it or a node below it is a character (children come after parents).
    for (std::size_t i = tree.size(); i-- > 0;) {
        Node& n = tree[i];
        for (std::size_t a = 0; a < 2; ++a) {
            bool p = n.ends[a] || i == 0;
            for (const int c : n.child)
                if (c >= 0 && tree[static_cast<std::size_t>(c)].prefix[a]) p = true;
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
    m_base = m_nodeCount * (kMarkStates + 1) + kGapStates + 1;
    m_states = m_base * kOffsets;
    m_score.assign(static_cast<std::size_t>(m_states), kNone);
    m_next.assign(static_cast<std::size_t>(m_states), kNone);
    m_back.assign(static_cast<std::size_t>(m_states) * kRing, 0);
    m_path.assign(kRing, 0);
    reset();
}

void SlotLattice::reset() {
    std::fill(m_score.begin(), m_score.end(), kNone);
    m_score[static_cast<std::size_t>(m_base * (kOffsets / 2) + gapState(7))] = 0.0;
    m_slots = m_decided = 0;
    m_wordGap = false;
    m_silence = 0;
    m_charGap = 0;
    m_offset = 0;
}

void SlotLattice::setLag(int slots) { m_lag = std::clamp(slots, 1, kMaxLag); }

int SlotLattice::best() const {
    int b = 0;
    for (int s = 1; s < m_states; ++s)
        if (m_score[static_cast<std::size_t>(s)] > m_score[static_cast<std::size_t>(b)]) b = s;
    return b;
}

void SlotLattice::push(double llr, bool latin, SlotText& out) {
    push(std::array<double, kOffsets>{llr, llr, llr}, latin, out);
}

void SlotLattice::push(const std::array<double, kOffsets>& llrs, bool latin, SlotText& out) {
    const std::size_t a = latin ? 1 : 0;
    m_latin = latin;
    std::array<double, kOffsets> mark{}, space{};
    for (std::size_t o = 0; o < kOffsets; ++o) {
        const double l = std::clamp(llrs[o], -kMaxLlr, kMaxLlr);
        mark[o] = 0.5 * l;
        space[o] = -0.5 * l;
    }
    std::fill(m_next.begin(), m_next.end(), kNone);
    const std::size_t row = static_cast<std::size_t>(m_slots % kRing) * static_cast<std::size_t>(m_states);
    // One edge of the code's graph, taken at every slot offset and its neighbours.
    const auto edge = [&](int from, int to, bool toMark, double cost) {
        for (int o = 0; o < kOffsets; ++o) {
            const double s = m_score[static_cast<std::size_t>(o * m_base + from)];
            if (s <= kNone) continue;
            for (int p = std::max(0, o - 1); p <= std::min(kOffsets - 1, o + 1); ++p) {
                const double v = s - cost - (p != o ? kOffsetMove : 0.0) +
                                 (toMark ? mark[static_cast<std::size_t>(p)] : space[static_cast<std::size_t>(p)]);
                const int t = p * m_base + to;
                double& n = m_next[static_cast<std::size_t>(t)];
                if (v > n) {
                    n = v;
                    m_back[row + static_cast<std::size_t>(t)] = static_cast<std::uint16_t>(o * m_base + from);
                }
            }
        }
    };
    for (int n = 0; n < m_nodeCount; ++n) {
        const Node& node = m_nodes[static_cast<std::size_t>(n)];
        // Marks: longer, or ended by this slot's gap as a dot or a dash.
        for (int length = 1; length <= kMarkStates; ++length) {
            const int from = markState(n, length);
            if (length < kMarkStates)
                edge(from, markState(n, length + 1), true, 0.0);
            else
                edge(from, longMarkState(), true, kLongMark);
            const int dot = node.child[0], dash = node.child[1];
            if (length <= 2 && dot >= 0 && m_nodes[static_cast<std::size_t>(dot)].prefix[a])
                edge(from, innerGapState(dot), false, length == 2 ? kOddElement : 0.0);
            if (length >= 2 && dash >= 0 && m_nodes[static_cast<std::size_t>(dash)].prefix[a])
                edge(from, innerGapState(dash), false, length != 3 ? kOddElement : 0.0);
        }
        // The gap inside a character: the next element, or the character ends.
        const int from = innerGapState(n);
        bool more = false;
        for (const int c : node.child)
            if (c >= 0 && m_nodes[static_cast<std::size_t>(c)].prefix[a]) more = true;
        if (more) edge(from, markState(n, 1), true, 0.0);
        if (node.ends[a]) edge(from, gapState(2), false, node.cost[a]);
    }
    for (int g = 2; g <= 7; ++g) {
        const int from = gapState(g);
        edge(from, gapState(std::min(g + 1, 7)), false, 0.0);
        const double cost = g == 2   ? kShortCharGap
                            : g == 4 ? kLongCharGap
                            : g == 5 ? kShortWordGap
                            : g == 7 ? kWordStart
                                     : 0.0;
        edge(from, markState(0, 1), true, cost);
    }
    edge(longMarkState(), longMarkState(), true, 0.0);
    edge(longMarkState(), gapState(2), false, 0.0);
    std::swap(m_score, m_next);
    // Scores relative to the best, so they stay small.
    const double top = m_score[static_cast<std::size_t>(best())];
    for (double& s : m_score)
        if (s > kNone) s -= top;
    ++m_slots;
    if (m_slots - m_decided > m_lag) {
        // The best path back to the slot to decide: its state and the one before.
        int state = best();
        const std::int64_t target = m_decided;
        for (std::int64_t t = m_slots - 1; t > target; --t)
            state = m_back[static_cast<std::size_t>((t % kRing) * m_states + state)];
        const int before = m_back[static_cast<std::size_t>((target % kRing) * m_states + state)];
        m_offset = state / m_base - kOffsets / 2;
        m_decidedMark = state % m_base < m_nodeCount * kMarkStates || state % m_base == longMarkState();
        emit(before % m_base, state % m_base, out);
        ++m_decided;
    }
}

void SlotLattice::flush(SlotText& out) {
    if (m_decided >= m_slots) return;
    int state = best();
    const auto count = static_cast<int>(m_slots - m_decided);
    for (int i = count - 1; i >= 0; --i) {
        m_path[static_cast<std::size_t>(i)] = state;
        state = m_back[static_cast<std::size_t>(((m_decided + i) % kRing) * m_states + state)];
    }
    int before = state;
    for (int i = 0; i < count; ++i) {
        emit(before % m_base, m_path[static_cast<std::size_t>(i)] % m_base, out);
        before = m_path[static_cast<std::size_t>(i)];
    }
    m_decided = m_slots;
}

void SlotLattice::emit(int from, int to, SlotText& out) {
    const int innerBase = m_nodeCount * kMarkStates;
    const int gapBase = m_nodeCount * (kMarkStates + 1);
    if (to < innerBase || to == longMarkState()) {
        if (from >= gapBase && from < gapBase + kGapStates) m_charGap = m_silence;
        m_silence = 0;
        return;
    }
    if (from >= innerBase && from < gapBase && to == gapState(2)) {
        const Node& n = m_nodes[static_cast<std::size_t>(from - innerBase)];
        out.character(text(n.code, m_latin), n.code, m_wordGap);
        m_wordGap = false;
    }
    if (to >= gapState(5) && to < gapBase + kGapStates) m_wordGap = true;
    out.silence(++m_silence);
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
    : m_history(static_cast<std::size_t>(kHistoryHops)), m_signalHistory(static_cast<std::size_t>(kHistoryHops)) {}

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
        m_latin = levels.latin;
        clearLine();
        m_lattice.reset();
    }
    m_lastHop = hopIndex;
    m_history[static_cast<std::size_t>(hopIndex % kHistoryHops)] =
        std::complex<float>(static_cast<float>(z.real()), static_cast<float>(z.imag()));
    m_signalHistory[static_cast<std::size_t>(hopIndex % kHistoryHops)] = static_cast<float>(levels.signal);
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
        restart();
        return;
    }
    const double change = levels.dot / m_startDot;
    if (change > kRestartRatio || change * kRestartRatio < 1.0) {
        // The track measured a quite different speed: the line in progress is decoded again.
        clearLine();
        restart();
        if (!m_levels.quiet) m_out->line(m_id, std::string_view(m_line.data(), static_cast<std::size_t>(m_lineLength)));
        return;
    }
    step(hopIndex);
}

// Decodes the stored baseband from the start of the line in progress (or the oldest stored hop)
// to the newest.
void SoftDecoder::restart() {
    m_running = true;
    m_length = std::max(1, static_cast<int>(std::lround(m_levels.dot)));
    m_startDot = m_levels.dot;
    const std::int64_t from = std::max({m_firstHop, m_lineStartHop, m_lastHop - kHistoryHops + 1});
    m_replayFrom = from;
    m_turn = {};
    m_signalRatio = 1.0;
    m_noiseLength = m_levels.noise * m_length;
    for (const bool learning : {true, false}) {
        // Once to learn the levels and the tone's offset, once for the text.
        m_learning = learning;
        m_lattice.reset();
        m_sum = {};
        m_turned = {};
        m_residual = 0.0;
        m_sinceRebuild = 0;
        m_pushed = 0;
        m_rate = 1.0;
        m_up = false;
        m_locked = false;
        m_nextSlot = static_cast<double>(from + m_length - 1);
        m_lastFlip = from;
        for (std::int64_t h = from; h <= m_lastHop; ++h) step(h);
    }
    m_learning = false;
}

void SoftDecoder::step(std::int64_t h) {
    m_stepHop = h;
    const auto stored = [&](std::int64_t k) {
        if (k < m_firstHop || k <= m_lastHop - kHistoryHops) return std::complex<double>{};
        const std::complex<float> v = m_history[static_cast<std::size_t>(k % kHistoryHops)];
        return std::complex<double>(static_cast<double>(v.real()), static_cast<double>(v.imag()));
    };
    // What is left of the tone's offset after the track turned the baseband back: the phase
    // that hops kFrequencyLag apart turn by, averaged (marks weigh with their power), taken out.
    const std::complex<double> z = stored(h);
    m_turn = kTurnKeep * m_turn + z * std::conj(stored(h - kFrequencyLag));
    const double cyclesPerHop =
        std::clamp(std::arg(m_turn) / (2.0 * std::numbers::pi * kFrequencyLag), -kMaxOffset, kMaxOffset);
    m_residual += cyclesPerHop;
    m_residual -= std::floor(m_residual);
    const double a = -2.0 * std::numbers::pi * m_residual;
    m_turned[static_cast<std::size_t>(h % kTurnedRing)] = z * std::complex<double>(std::cos(a), std::sin(a));
    const auto turned = [&](std::int64_t k) {
        return k < m_replayFrom ? std::complex<double>{} : m_turned[static_cast<std::size_t>(k % kTurnedRing)];
    };
    const int length = std::max(1, static_cast<int>(std::lround(m_levels.dot)));
    if (length != m_length || ++m_sinceRebuild >= kRebuildHops) {
        m_length = length;
        m_sinceRebuild = 0;
        m_sum = {};
        for (int i = 0; i < m_length; ++i) m_sum += turned(h - i);
    } else {
        m_sum += turned(h) - turned(h - m_length);
    }
    const double noise = m_noiseLength / m_length;
    // The track's signal level at the time (it follows a fading signal), or its present one.
    const double then = static_cast<double>(m_signalHistory[static_cast<std::size_t>(h % kHistoryHops)]);
    const double trackSignal = then > 0.0 ? then : m_levels.signal;
    const double signal = trackSignal * m_signalRatio;
    if (noise <= 0.0 || signal <= 0.0) return;
    const std::complex<double> y = m_sum / static_cast<double>(m_length);
    const double amplitude = std::abs(y) / std::sqrt(signal);
    const double dot = m_levels.dot * m_rate;

    // Key edges set the clock's phase: the integrator's amplitude passes kUpLevel (rising) or
    // kDownLevel (falling) kUpLevel of its length after the edge.
    const bool up = m_up ? amplitude > kDownLevel : amplitude > kUpLevel;
    if (up != m_up) {
        const double edge = static_cast<double>(h) - kUpLevel * m_length;
        const bool steady = static_cast<double>(h - m_lastFlip) >= 0.5 * m_length;
        if (!m_locked && up) {
            // The first mark sets the clock: its first slot is read when the integrator covers it
            // (unless it ends too soon to be one).
            m_locked = true;
            m_lockSlots = 0;
            m_nextSlot = edge + (m_length - 1);
        } else if (m_locked && !steady && m_lockSlots == 0) {
            m_locked = false;
        } else if (m_locked && steady) {
            double error = edge + (m_length - 1) - m_nextSlot;
            error -= dot * std::round(error / dot);
            m_nextSlot += kPhaseGain * error;
            m_rate = std::clamp(m_rate + kRateGain * error / dot, 1.0 - kMaxRate, 1.0 + kMaxRate);
        }
        m_up = up;
        m_lastFlip = h;
    }
    m_outputs[static_cast<std::size_t>(h % kOutputRing)] = y;
    // A slot is read a step after its time, when the late reading is in too.
    const int step = std::max(1, static_cast<int>(std::lround(kOffsetStep * dot)));
    if (!m_locked || static_cast<double>(h) + 0.5 < m_nextSlot + step) return;
    m_nextSlot += dot;
    ++m_lockSlots;
    std::array<double, SlotLattice::kOffsets> llrs{};
    for (int o = 0; o < SlotLattice::kOffsets; ++o) {
        const std::int64_t at = h - static_cast<std::int64_t>(step) * (SlotLattice::kOffsets - 1 - o);
        const double r = at < m_replayFrom ? 0.0 : std::abs(m_outputs[static_cast<std::size_t>(at % kOutputRing)]);
        llrs[static_cast<std::size_t>(o)] = logI0(2.0 * std::sqrt(signal) * r / noise) - signal / noise;
        m_readings[static_cast<std::size_t>(m_pushed % kReadingRing)][static_cast<std::size_t>(o)] =
            static_cast<float>(r * r);
    }
    ++m_pushed;
    m_lattice.setLag(std::max(kMinLag, static_cast<int>(kLagSeconds * kHopsPerSecond / dot)));
    const std::int64_t decided = m_lattice.decided();
    m_lattice.push(llrs, m_latin, *this);
    if (m_lattice.decided() > decided) {
        // The decided slot's reading teaches the levels: a mark the signal's, a gap the noise's.
        const double r2 = static_cast<double>(m_readings[static_cast<std::size_t>(
            decided % kReadingRing)][static_cast<std::size_t>(m_lattice.decidedOffset() + SlotLattice::kOffsets / 2)]);
        if (m_lattice.decidedMark())
            m_signalRatio = std::clamp(m_signalRatio + kSignalFollow * ((r2 - noise) / trackSignal - m_signalRatio),
                                       1.0 / kMaxSignalRatio, kMaxSignalRatio);
        else
            m_noiseLength += kNoiseFollow * (r2 * m_length - m_noiseLength);
    }
}

void SoftDecoder::finish() {
    if (m_running) m_lattice.flush(*this);
    finishLine();
    m_running = false;
    m_firstHop = -1;
}

void SoftDecoder::character(std::string_view, std::string_view code, bool wordGap) {
    if (m_learning) return;
    const int capacity = static_cast<int>(m_entries.size());
    if (wordGap && m_entryCount > 0 && m_entryCount < capacity)
        m_entries[static_cast<std::size_t>(m_entryCount++)] =
            static_cast<CharacterCode>(std::clamp(m_lattice.gapBefore(), kWordGapSlots, 511));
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

double SoftDecoder::wordGapSlots() const { return std::max(static_cast<double>(kWordGapSlots), m_levels.wordGapDots); }

void SoftDecoder::finishLine() {
    m_lineStartHop = m_stepHop;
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
