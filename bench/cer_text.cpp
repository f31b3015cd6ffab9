#include "cer_text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

namespace twincw::bench {

std::string lettersOf(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ') out += c;
    return out;
}

std::string singleSpaced(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::size_t bestStretchDistance(std::string_view pattern, std::string_view text) {
    std::vector<std::size_t> prev(text.size() + 1, 0), cur(text.size() + 1);
    for (std::size_t i = 1; i <= pattern.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= text.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (pattern[i - 1] == text[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    return *std::min_element(prev.begin(), prev.end());
}

std::string fiveCharacterGroups(std::mt19937& rng, int count) {
    static const std::string kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text;
    for (int g = 0; g < count; ++g) {
        if (g > 0) text += ' ';
        for (int c = 0; c < 5; ++c) text += kChars[rng() % kChars.size()];
    }
    return text;
}

std::string percentText(double errors, double total) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f %%", total > 0.0 ? 100.0 * errors / total : 0.0);
    return buffer;
}

std::string randomCall(std::mt19937& rng) {
    static const char* const kPrefixes[] = {"DL", "DK", "OK", "OM", "G",  "M",   "F",  "I",  "EA", "SM",
                                            "OH", "LA", "PA", "ON", "OE", "HB9", "SP", "UA", "RA", "UR",
                                            "YO", "LZ", "S5", "9A", "E7", "YU",  "K",  "W",  "N",  "AA",
                                            "VE", "JA", "VK", "ZL", "PY", "LU",  "4X", "VU", "ZS"};
    static const std::string kLetters = "ABCDEFGHIJKLMNOPRSTUVWXYZ";
    std::string call = kPrefixes[rng() % std::size(kPrefixes)];
    if (call != "HB9") call += static_cast<char>('0' + rng() % 10);
    const std::size_t suffix = 1 + rng() % 3;
    for (std::size_t i = 0; i < suffix; ++i) call += kLetters[rng() % kLetters.size()];
    return call;
}

}  // namespace twincw::bench
