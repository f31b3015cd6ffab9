#include "skimmer/callsign.h"

#include <algorithm>
#include <array>

namespace twincw::skimmer {

namespace {

// Words that, run into a call without a gap, would make a three-letter prefix.
constexpr std::array<std::string_view, 3> kRunInWords = {"DE", "CQ", "TU"};

bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool lettersAndDigits(std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return isLetter(c) || isDigit(c); });
}

bool hasLetter(std::string_view part) { return std::any_of(part.begin(), part.end(), isLetter); }

bool isBaseCall(std::string_view base) {
    if (base.size() < 3 || base.size() > 8 || !lettersAndDigits(base)) return false;
    std::size_t suffixStart = base.size();
    while (suffixStart > 0 && isLetter(base[suffixStart - 1])) --suffixStart;
    const std::size_t suffixLength = base.size() - suffixStart;
    if (suffixLength < 1 || suffixLength > 4 || suffixStart < 2) return false;
    // base[suffixStart - 1] is the area digit (it is no letter, and only letters and digits
    // are left); the prefix is everything before it.
    const std::string_view prefix = base.substr(0, suffixStart - 1);
    if (prefix.empty() || prefix.size() > 3 || !hasLetter(prefix)) return false;
    if (base.front() == 'Q') return false;
    if (base.ends_with("5NN")) return false;
    if (prefix.size() == 3 && isLetter(prefix[2]) &&
        std::find(kRunInWords.begin(), kRunInWords.end(), prefix.substr(0, 2)) != kRunInWords.end())
        return false;
    return true;
}

bool isCountryPrefix(std::string_view part) {
    return !part.empty() && part.size() <= 4 && lettersAndDigits(part) && hasLetter(part);
}

bool isPortableMark(std::string_view part) {
    if (part.size() == 1 && isDigit(part[0])) return true;
    return part == "P" || part == "M" || part == "MM" || part == "AM" || part == "QRP";
}

}  // namespace

bool isCallsign(std::string_view word) {
    if (word.size() > 16) return false;
    const std::size_t first = word.find('/');
    if (first == std::string_view::npos) return isBaseCall(word);
    const std::size_t second = word.find('/', first + 1);
    if (second != std::string_view::npos) {
        // PREFIX/BASE/MARK; a third slash fails in the base's own check.
        return isCountryPrefix(word.substr(0, first)) && isBaseCall(word.substr(first + 1, second - first - 1)) &&
               isPortableMark(word.substr(second + 1));
    }
    const std::string_view left = word.substr(0, first);
    const std::string_view right = word.substr(first + 1);
    if (isBaseCall(left) && isPortableMark(right)) return true;
    return isCountryPrefix(left) && isBaseCall(right);
}

bool isLoginCall(std::string_view word) {
    const std::size_t dash = word.rfind('-');
    if (dash == std::string_view::npos) return isCallsign(word);
    const std::string_view number = word.substr(dash + 1);
    if (number.empty() || number.size() > 2 || !std::all_of(number.begin(), number.end(), isDigit)) return false;
    return isCallsign(word.substr(0, dash));
}

}  // namespace twincw::skimmer
