#pragma once
// The alphabet a signal's text is written in, weighed as a listener does: Morse gives the same
// codes to the Latin and the Cyrillic letters, so the text itself must tell. Each word is read
// four ways: as English (letter and pair frequencies of English as sent on the air, a small
// built-in table), as Russian (the same for Russian), and as random Latin or random Cyrillic
// letters (five-letter groups). The Latin readings give the five codes only Cyrillic has
// (Ч Ш Э Ю Я) the small chance of a garbled character; Russian gives them their own frequency.
// A fifth reading is garble, random elements (short codes far more often than long ones), as
// noise, flutter or a fading signal make them: when it reads best, the text tells nothing about
// its alphabet. Words with a digit or a sign (calls, reports) say nothing either. The evidence
// for going over to an alphabet is the logarithm of how much likelier its readings are than all
// the others; a word counts for at most kWordCap of it, and a reading is never more than kFloor
// behind the best, so that a signal that changes its language is followed after a few lines.
//
// Pure functions and a value type: any thread, no allocation.
#include <array>
#include <cstdint>
#include <span>

namespace twincw::autorx {

// A character as the text stage keeps it: its number of elements << 9 | a bit per dash (bit i
// for element i); a word space has no elements.
using CharacterCode = std::uint16_t;

class AlphabetEvidence {
public:
    // Natural logarithms: how much likelier one alphabet must read than the other before a
    // signal goes over to it, the most one word counts for, and the furthest a reading falls
    // behind.
    static constexpr double kDecide = 6.0;
    static constexpr double kWordCap = 4.0;
    static constexpr double kFloor = 12.0;

    // Adds the words of `line` (characters and spaces as above).
    void addLine(std::span<const CharacterCode> line);
    // How much likelier (natural log) the text reads in the other alphabet than in `latin`'s
    // or as garble.
    double forOtherThan(bool latin) const;
    // How much likelier (natural log, per letter) a word of letters reads as English (`latin`)
    // or Russian than as random letters of that alphabet; 0 for a word with a digit or a sign.
    static double languageLead(std::span<const CharacterCode> word, bool latin);

private:
    enum Reading { kEnglish, kRussian, kRandomLatin, kRandomCyrillic, kGarble, kReadings };
    void addWord(std::span<const CharacterCode> word);
    std::array<double, kReadings> m_logLikelihood{};  // relative to the best, <= 0
};

}  // namespace twincw::autorx
