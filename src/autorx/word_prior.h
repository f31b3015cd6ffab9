#pragma once
// What the text of a finished word is likely to be, used to break near-ties between readings the
// audio supports about equally. It knows the shape of amateur calls (prefix, one area digit,
// suffix; a country prefix in front, /P /M /MM /AM /QRP or a digit behind), Q-codes, the common
// abbreviations of a QSO, contest exchanges (5NN, 599, ENN, TU, serial numbers with cut numbers
// T O A E N for 0 0 1 5 9), a few plain English and Russian words, and the letter and pair
// frequencies of both languages (AlphabetEvidence's). A word of one character gets no pull: alone
// it says too little (K, R and T are words, and noise's favourites).
//
// It never makes up a word: it chooses one of the readings it is given. Its pull on a reading is
// at most `bound` (in the audio's cost units), so a reading that the audio favours by more than
// that over every other is always the one chosen, whatever the words. A call is a call: every
// call-shaped reading gets the same pull, so an unlisted call clearly sent is never turned into
// another call or a word.
//
// Pure functions and a value type: any thread, no allocation.
#include <cstddef>
#include <span>
#include <string_view>

#include "autorx/alphabet_evidence.h"

namespace twincw::autorx {

// One reading of a finished word: its characters (no spaces) and its audio cost, how much less
// likely the audio says it is than the likeliest reading, in the decoder's own units (>= 0).
// The key decisions give the readings that turn the decisions nearest their boundaries (track.h);
// a sequence decoder would give the best paths through the word, each with its log-likelihood
// behind the best path's, and a bound in the same units.
struct WordCandidate {
    std::span<const CharacterCode> word;
    double cost = 0.0;
};

class WordPrior {
public:
    // How a word reads, from the likeliest kind to none: its pull is this share of the bound.
    enum class Kind { Known, Call, Number, Letters, None };
    static constexpr double kKnownShare = 1.0;  // Q-codes, abbreviations, exchanges, plain words
    static constexpr double kCallShare = 0.75;
    static constexpr double kNumberShare = 0.4;  // serial numbers and reports
    static constexpr double kLettersShare = 0.3;  // the most a word gets from its letters alone

    // `bound`: the most the prior may pull a reading, in the units of the candidates' costs.
    explicit WordPrior(double bound) : m_bound(bound) {}
    double bound() const { return m_bound; }

    // How a text reads (Latin capitals and digits, or Windows-1251 Cyrillic capitals).
    static Kind kindOf(std::string_view text, bool latin);
    // The pull towards a word in the signal's alphabet, 0..bound.
    double pull(std::span<const CharacterCode> word, bool latin) const;
    // The index of the candidate with the least cost less pull (ties: the least cost, then the
    // first). An empty span gives 0.
    std::size_t choose(std::span<const WordCandidate> candidates, bool latin) const;

    // The text of a word in an alphabet, into `out`; a code the table does not know or the other
    // alphabet's letter gives an empty view.
    static std::string_view textOf(std::span<const CharacterCode> word, bool latin, std::span<char> out);

private:
    double m_bound;
};

}  // namespace twincw::autorx
