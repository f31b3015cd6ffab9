#include "autorx/alphabet_evidence.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "decoder/morse_table.h"

namespace twincw::autorx {

namespace {

// The letter codes: 0..25 those both alphabets have, in the order of the Latin letters, then
// the five only Cyrillic has.
constexpr int kShared = 26;
constexpr int kLetters = 31;
constexpr std::array<std::string_view, kLetters> kCodes{".-",   "-...", "-.-.", "-..",  ".",     "..-.", "--.", "....",
                                                        "..",   ".---", "-.-",  ".-..", "--",    "-.",   "---", ".--.",
                                                        "--.-", ".-.",  "...",  "-",    "..-",   "...-", ".--", "-..-",
                                                        "-.--", "--..", "---.", "----", "..-..", "..--", ".-.-"};

// Letter frequencies in percent, by code. English as sent on the air: Q, K, X and Z more often
// than in prose (CQ, QSO, QTH, K, TX, WX, QRZ).
constexpr std::array<double, kShared> kEnglish{8.17, 1.49, 2.78, 4.25, 12.70, 2.23, 2.02, 6.09, 6.97,
                                               0.20, 1.50, 4.03, 2.41, 6.75,  7.51, 1.93, 0.80, 5.99,
                                               6.33, 9.06, 2.76, 0.98, 2.36,  0.50, 1.97, 0.15};
// Russian: А Б Ц Д Е Ф Г Х И Й К Л М Н О П Щ Р С Т У Ж В Ь Ы З, then Ч Ш Э Ю Я.
constexpr std::array<double, kLetters> kRussian{8.01, 1.59, 0.48, 2.98,  8.49, 0.26, 1.70, 0.97, 7.35, 1.21, 3.49,
                                                4.40, 3.21, 6.70, 10.97, 2.81, 0.36, 4.73, 5.47, 6.26, 2.62, 0.94,
                                                4.54, 1.78, 1.90, 1.65,  1.44, 0.73, 0.32, 0.64, 2.01};

struct Pair {
    std::string_view letters;  // two letters: Latin, or Cyrillic in UTF-8
    double percent;  // of the letter pairs inside words
};

// The most common pairs of each language; the others share what is left in proportion to
// their letters' frequencies.
constexpr Pair kEnglishPairs[] = {
    {"TH", 3.56}, {"HE", 3.07}, {"IN", 2.43}, {"ER", 2.05}, {"AN", 1.99}, {"RE", 1.85}, {"ON", 1.76}, {"AT", 1.49},
    {"EN", 1.45}, {"ND", 1.35}, {"TI", 1.34}, {"ES", 1.34}, {"OR", 1.28}, {"TE", 1.20}, {"OF", 1.17}, {"ED", 1.17},
    {"IS", 1.13}, {"IT", 1.12}, {"AL", 1.09}, {"AR", 1.07}, {"ST", 1.05}, {"TO", 1.04}, {"NT", 1.04}, {"NG", 0.95},
    {"SE", 0.93}, {"HA", 0.93}, {"AS", 0.87}, {"OU", 0.87}, {"IO", 0.83}, {"LE", 0.83}, {"VE", 0.83}, {"CO", 0.79},
    {"ME", 0.79}, {"DE", 0.76}, {"HI", 0.76}, {"RI", 0.73}, {"RO", 0.73}, {"IC", 0.70}, {"NE", 0.69}, {"EA", 0.69},
    {"RA", 0.69}, {"CE", 0.65}, {"LI", 0.62}, {"CH", 0.60}, {"LL", 0.58}, {"BE", 0.58}, {"MA", 0.57}, {"SI", 0.55},
    {"OM", 0.55}, {"UR", 0.54}, {"CQ", 0.40}, {"QS", 0.25}, {"QR", 0.25}, {"QT", 0.15}, {"TN", 0.20}, {"NX", 0.15},
    {"RS", 0.20}, {"PS", 0.15}, {"TX", 0.10}, {"RX", 0.10}, {"WX", 0.10}, {"HW", 0.10},
};
constexpr Pair kRussianPairs[] = {
    {"СТ", 1.60}, {"НО", 1.35}, {"ТО", 1.30}, {"НА", 1.25}, {"ЕН", 1.20}, {"ОВ", 1.15}, {"НИ", 1.10}, {"РА", 1.10},
    {"ВО", 1.05}, {"КО", 1.00}, {"ПО", 0.95}, {"ОС", 0.90}, {"ПР", 0.90}, {"ЕР", 0.85}, {"РО", 0.85}, {"ОР", 0.80},
    {"ГО", 0.80}, {"ЛИ", 0.80}, {"ЕТ", 0.75}, {"ТА", 0.75}, {"ОЛ", 0.75}, {"ЛЕ", 0.70}, {"ЕС", 0.70}, {"ОД", 0.70},
    {"АЛ", 0.65}, {"ОМ", 0.65}, {"РЕ", 0.65}, {"АН", 0.60}, {"ВА", 0.60}, {"ЕЛ", 0.60}, {"ИЕ", 0.55}, {"ЛО", 0.55},
    {"НЕ", 0.55}, {"ОТ", 0.55}, {"ТЕ", 0.55}, {"ДЕ", 0.50}, {"ИТ", 0.50}, {"ЕМ", 0.50}, {"ЛА", 0.50}, {"ТИ", 0.50},
    {"ВЕ", 0.50}, {"ОН", 0.50}, {"КА", 0.50}, {"ИС", 0.45}, {"ДА", 0.45}, {"ЗА", 0.45}, {"ТР", 0.45}, {"ИН", 0.45},
    {"ОЙ", 0.40}, {"ТЬ", 0.40}, {"ДО", 0.40}, {"СК", 0.40}, {"АТ", 0.40}, {"ИЙ", 0.35}, {"ЧТ", 0.35}, {"ЛЬ", 0.35},
    {"МИ", 0.35}, {"ОГ", 0.35}, {"МО", 0.35}, {"ИЛ", 0.35}, {"СЕ", 0.35}, {"СО", 0.35}, {"ИЗ", 0.30}, {"ЕЙ", 0.30},
    {"ЕГ", 0.30}, {"СЯ", 0.30}, {"ИМ", 0.30}, {"ОБ", 0.30}, {"ЕД", 0.30}, {"ВИ", 0.30}, {"ЧЕ", 0.30}, {"ЫЙ", 0.25},
    {"ЛЯ", 0.25}, {"ЖЕ", 0.25}, {"ЕЕ", 0.25}, {"ЫХ", 0.20}, {"АЯ", 0.20}, {"ЬН", 0.20}, {"ЕЖ", 0.15}, {"ША", 0.15},
    {"ЭТ", 0.15}, {"ОЮ", 0.10}, {"ЮТ", 0.10},
};

// Each of the five Cyrillic-only codes as a garbled character of a Latin text (per character).
constexpr double kGarbled = 0.004;
// Garble: a code of n elements comes with a chance in proportion to kGarbleRatio^-n.
constexpr double kGarbleRatio = 3.0;
// Russian words almost never begin with Ь or Ы.
constexpr double kRussianRareFirst = 0.02;

// A character code's letter (see kCodes), or -1.
struct LetterTable {
    std::array<std::int8_t, 64> byKey{};  // key: 1 << length | dash bits, for up to 5 elements
    LetterTable() {
        byKey.fill(-1);
        for (int i = 0; i < kLetters; ++i) {
            const std::string_view code = kCodes[static_cast<std::size_t>(i)];
            unsigned key = 1u << code.size();
            for (std::size_t k = 0; k < code.size(); ++k)
                if (code[k] == '-') key |= 1u << k;
            byKey[key] = static_cast<std::int8_t>(i);
        }
    }
    int operator()(CharacterCode c) const {
        const unsigned length = c >> 9;
        if (length == 0 || length > 5) return -1;
        return byKey[(1u << length) | (c & ((1u << length) - 1u))];
    }
};

// One language's letters and letter pairs, as natural logarithms.
struct Language {
    std::array<double, kLetters> first{};  // a word's first letter
    std::array<std::array<double, kLetters>, kLetters> next{};  // [a][b]: b after a

    template <std::size_t N>
    Language(const std::array<double, N>& percent, std::span<const Pair> pairs, bool latin) {
        std::array<double, kLetters> p{};
        double total = 0.0;
        for (std::size_t i = 0; i < N; ++i) total += percent[i];
        for (std::size_t i = 0; i < N; ++i) p[i] = percent[i] / total;
        if (latin) {
            for (std::size_t i = 0; i < kShared; ++i) p[i] *= 1.0 - 5.0 * kGarbled;
            for (std::size_t i = kShared; i < kLetters; ++i) p[i] = kGarbled;
        }
        std::array<std::array<double, kLetters>, kLetters> joint{};
        std::array<std::array<bool, kLetters>, kLetters> listed{};
        double listedShare = 0.0, listedIndependent = 0.0;
        for (const Pair& pair : pairs) {
            const int a = letterOf(pair.letters, 0, latin), b = letterOf(pair.letters, 1, latin);
            if (a < 0 || b < 0) continue;
            const auto ia = static_cast<std::size_t>(a), ib = static_cast<std::size_t>(b);
            joint[ia][ib] = pair.percent / 100.0;
            listed[ia][ib] = true;
            listedShare += joint[ia][ib];
            listedIndependent += p[ia] * p[ib];
        }
        const double rest = (1.0 - listedShare) / (1.0 - listedIndependent);
        for (std::size_t a = 0; a < kLetters; ++a) {
            double row = 0.0;
            for (std::size_t b = 0; b < kLetters; ++b) {
                if (!listed[a][b]) joint[a][b] = rest * p[a] * p[b];
                row += joint[a][b];
            }
            for (std::size_t b = 0; b < kLetters; ++b) next[a][b] = std::log(joint[a][b] / row);
            first[a] = std::log(p[a]);
        }
    }

    // The letter at `index` of a pair: a Latin capital, or a Cyrillic capital in UTF-8.
    static int letterOf(std::string_view letters, int index, bool latin) {
        if (latin) {
            const char c = letters[static_cast<std::size_t>(index)];
            return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
        }
        // U+0410..U+042F: D0 90..D0 AF; Windows-1251 has them at C0..DF in the same order.
        const auto second = static_cast<unsigned char>(letters[static_cast<std::size_t>(2 * index + 1)]);
        const auto cp1251 = static_cast<char>(0xC0 + (second - 0x90));
        for (int i = 0; i < kLetters; ++i) {
            const std::string_view text =
                decoder::morseLookupView(kCodes[static_cast<std::size_t>(i)], decoder::kCyrillic);
            if (text.size() == 1 && text[0] == cp1251) return i;
        }
        return -1;
    }
};

struct Model {
    LetterTable letters;
    Language english{kEnglish, kEnglishPairs, true};
    Language russian{kRussian, kRussianPairs, false};
    double randomLatin = std::log((1.0 - 5.0 * kGarbled) / kShared);
    double randomLatinGarbled = std::log(kGarbled);
    double randomCyrillic = std::log(1.0 / kLetters);
    std::array<double, kLetters> garble{};
    Model() {
        for (const std::size_t rare : {std::size_t{23}, std::size_t{24}})
            russian.first[rare] += std::log(kRussianRareFirst);  // Ь Ы
        double total = 0.0;  // over every code of 1..5 elements
        for (int n = 1; n <= 5; ++n) total += std::pow(2.0 / kGarbleRatio, n);
        for (std::size_t i = 0; i < kLetters; ++i)
            garble[i] = -std::log(total) - static_cast<double>(kCodes[i].size()) * std::log(kGarbleRatio);
    }
};

const Model& model() {
    static const Model m;
    return m;
}

double logSumExp(double a, double b, double c = -1e300) {
    const double m = std::max({a, b, c});
    return m + std::log(std::exp(a - m) + std::exp(b - m) + std::exp(c - m));
}

}  // namespace

void AlphabetEvidence::addLine(std::span<const CharacterCode> line) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] >> 9 != 0) continue;
        addWord(line.subspan(start, i - start));
        start = i + 1;
    }
}

void AlphabetEvidence::addWord(std::span<const CharacterCode> word) {
    if (word.empty()) return;
    const Model& m = model();
    std::array<double, kReadings> ll{};
    int previous = -1;
    for (const CharacterCode c : word) {
        const int letter = m.letters(c);
        if (letter < 0) return;  // a digit or a sign: a call or a report, no evidence
        const auto b = static_cast<std::size_t>(letter);
        if (previous < 0) {
            ll[kEnglish] += m.english.first[b];
            ll[kRussian] += m.russian.first[b];
        } else {
            const auto a = static_cast<std::size_t>(previous);
            ll[kEnglish] += m.english.next[a][b];
            ll[kRussian] += m.russian.next[a][b];
        }
        ll[kRandomLatin] += letter < kShared ? m.randomLatin : m.randomLatinGarbled;
        ll[kRandomCyrillic] += m.randomCyrillic;
        ll[kGarble] += m.garble[b];
        previous = letter;
    }
    const double wordBest = *std::max_element(ll.begin(), ll.end());
    for (std::size_t r = 0; r < kReadings; ++r) m_logLikelihood[r] += std::max(ll[r] - wordBest, -kWordCap);
    const double best = *std::max_element(m_logLikelihood.begin(), m_logLikelihood.end());
    for (double& l : m_logLikelihood) l = std::max(l - best, -kFloor);
}

double AlphabetEvidence::languageLead(std::span<const CharacterCode> word, bool latin) {
    if (word.empty()) return 0.0;
    const Model& m = model();
    const Language& language = latin ? m.english : m.russian;
    double lead = 0.0;
    int previous = -1;
    for (const CharacterCode c : word) {
        const int letter = m.letters(c);
        if (letter < 0) return 0.0;
        const auto b = static_cast<std::size_t>(letter);
        lead += previous < 0 ? language.first[b] : language.next[static_cast<std::size_t>(previous)][b];
        lead -= latin ? (letter < kShared ? m.randomLatin : m.randomLatinGarbled) : m.randomCyrillic;
        previous = letter;
    }
    return lead / static_cast<double>(word.size());
}

double AlphabetEvidence::forOtherThan(bool latin) const {
    const auto& l = m_logLikelihood;
    const double cyrillic = logSumExp(l[kRussian], l[kRandomCyrillic]);
    const double inLatin = logSumExp(l[kEnglish], l[kRandomLatin]);
    return latin ? cyrillic - logSumExp(l[kEnglish], l[kRandomLatin], l[kGarble])
                 : inLatin - logSumExp(l[kRussian], l[kRandomCyrillic], l[kGarble]);
}

}  // namespace twincw::autorx
