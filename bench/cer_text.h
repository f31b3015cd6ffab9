#pragma once
// Character error rate of a copy against the text that was sent, for the error-rate tables.
// Whatever the receiver printed before and after the transmission is not counted: the sent
// text is matched against the best-matching stretch of the copy.
#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace twincw::bench {

// The text without spaces.
std::string lettersOf(std::string_view s);

// Runs of spaces become one space; no space at the start or the end.
std::string singleSpaced(std::string_view s);

// Edit distance of `pattern` to the best-matching stretch of `text`.
std::size_t bestStretchDistance(std::string_view pattern, std::string_view text);

// `count` five-character groups of Latin letters and digits, as in a copying test.
std::string fiveCharacterGroups(std::mt19937& rng, int count);

// A random call of a real shape: a prefix, a digit (none after HB9) and one to three letters.
std::string randomCall(std::mt19937& rng);

// errors / total as "12.3 %" (0.0 % of nothing).
std::string percentText(double errors, double total);

}  // namespace twincw::bench
