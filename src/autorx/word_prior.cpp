/*
 * Scores each candidate reading of a word as its audio cost less a bonus for plausible text, and
 * picks the lowest. choose() asks pull() for the bonus; pull() spells the codes with textOf(), has
 * kindOf() classify the spelling, and turns the class into a share of the bound. Classification
 * runs from exact word lists to looser shapes, and the first match settles it. A word that cannot
 * be spelled comes out empty and earns nothing, so its audio cost stands alone.
 */
#include "autorx/word_prior.h"

#include <algorithm>
#include <array>

#include "decoder/morse_table.h"

namespace twincw::autorx {

namespace {

// Words of the air, in Latin: Q-codes, the abbreviations of a QSO and of a contest, and the plain
// English words a QSO is made of.
constexpr std::string_view kLatinWords[] = {
    // Q-codes
    "QRA", "QRG", "QRK", "QRL", "QRM", "QRN", "QRO", "QRP", "QRQ", "QRS", "QRT", "QRU", "QRV", "QRX", "QRZ", "QSA",
    "QSB", "QSK", "QSL", "QSO", "QSP", "QST", "QSX", "QSY", "QTC", "QTH", "QTR",
    // calling, reports, courtesies
    "CQ", "DE", "K", "KN", "SK", "AR", "BK", "R", "RR", "TU", "TNX", "TKS", "THX", "PSE", "AGN", "RPT", "RST", "UR",
    "5NN", "599", "ENN", "579", "589", "559", "569", "449", "539", "339", "TEST", "NR", "CFM", "73", "88", "55", "FB",
    "OM", "YL", "XYL", "OP", "HR", "HW", "ES", "ABT", "FER", "GM", "GA", "GE", "GN", "GL", "GUD", "CUL", "DR", "SRI",
    "HPE", "VY", "WKD", "PWR", "RIG", "ANT", "WX", "TEMP", "NAME", "NAM", "BURO", "DIRECT", "MNI", "TRX", "TX", "RX",
    "CPY", "COPY", "SOLID", "HI", "BEST", "TIL", "AGE", "LID", "CW", "SSB", "DX", "UP", "QRPP", "WATTS", "DIPOLE",
    "YAGI", "VERT", "BEAM", "WIRE", "LOOP", "EL", "SUNNY", "CLOUDY", "RAIN", "SNOW", "WARM", "COLD", "CLDY", "OK", "NW",
    "SIG", "SIGS", "RPRT", "INFO", "ALL", "ZONE", "DOK", "CONDX", "CONDS", "BAND",
    // plain English
    "THE", "AND", "FOR", "YOU", "ARE", "IS", "IN", "TO", "OF", "MY", "HERE", "WILL", "BE", "NICE", "MEET", "SO", "IT",
    "AT", "ON", "WITH", "THIS", "THAT", "HAVE", "NOT", "BUT", "BY", "FROM", "AS", "AN", "OR", "WE", "AM", "NO", "YES",
    "VERY", "GOOD", "FINE", "THANKS", "THANK", "CALL", "NEW", "NOW", "HOPE", "AGAIN", "SOON", "DAY", "NIGHT", "MORNING",
    "EVENING", "ME", "HIS", "HER", "OUT", "OVER", "BACK", "JUST", "ONE", "TWO", "NEXT", "TIME", "YEARS"};

// A few Russian words (UTF-8 here; the text compared is Windows-1251).
constexpr std::string_view kRussianWords[] = {
    "И",     "В",      "НЕ",      "НА",    "Я",    "ЧТО",   "ОН",    "С",        "ЭТО",    "КАК",    "А",
    "ПО",    "НО",     "ОНИ",     "К",     "У",    "ЖЕ",    "ВЫ",    "ЗА",       "БЫ",     "ТАК",    "ОТ",
    "ВСЕ",   "ИЗ",     "ДА",      "НЕТ",   "МЫ",   "ДО",    "ТЫ",    "ИЛИ",      "ЕЩЕ",    "УЖЕ",    "ПРИВЕТ",
    "ИМЯ",   "ГОРОД",  "СПАСИБО", "ВАС",   "ВАШ",  "МОЙ",   "ТУТ",   "ЗДЕСЬ",    "ХОРОШО", "ПОГОДА", "СВИДАНИЯ",
    "ВСЕГО", "ДОБРЫЙ", "ДЕНЬ",    "ВЕЧЕР", "УТРО", "СЛЫШУ", "ПРИЕМ", "ВНИМАНИЕ",
};

// ASCII ranges, independent of the locale; Windows-1251 Cyrillic bytes fall outside them whether
// char is signed or not.
bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isLetter(c) || isDigit(c); }

// A Windows-1251 text equals a UTF-8 word of Cyrillic capitals (А..Я: D0 90..D0 AF, C0..DF).
bool sameCyrillic(std::string_view cp1251, std::string_view utf8) {
    // Each of these capitals takes two bytes in UTF-8; equal lengths also keep the index 2 * i + 1
    // below in range.
    if (utf8.size() != 2 * cp1251.size()) return false;
    for (std::size_t i = 0; i < cp1251.size(); ++i) {
        const auto c = static_cast<unsigned char>(cp1251[i]);
        // Ё (A8) lies outside this run, so a text containing it matches no listed word.
        if (c < 0xC0 || c > 0xDF) return false;
        // В is C2 here: 0x90 + 2 = 0x92, and its UTF-8 form is D0 92.
        if (static_cast<unsigned char>(utf8[2 * i]) != 0xD0 ||
            static_cast<unsigned char>(utf8[2 * i + 1]) != 0x90 + (c - 0xC0))
            return false;
    }
    return true;
}

bool isKnown(std::string_view text, bool latin) {
    if (latin) return std::find(std::begin(kLatinWords), std::end(kLatinWords), text) != std::end(kLatinWords);
    return std::any_of(std::begin(kRussianWords), std::end(kRussianWords),
                       [&](std::string_view w) { return sameCyrillic(text, w); });
}

// Prefix, area digit, suffix (see the header), with the guards against words run into a number.
bool isBaseCall(std::string_view s) {
    // The shortest shape is one character each of prefix, digit and suffix (K1A), the longest 3 +
    // 1 + 4. Q begins Q-codes, not calls.
    if (s.size() < 3 || s.size() > 8 || s.front() == 'Q') return false;
    if (!std::all_of(s.begin(), s.end(), isAlnum)) return false;
    // Ends as the index just after the last digit: 3 for UA9XYZ, so the area digit is s[2] and the
    // prefix UA.
    std::size_t suffix = s.size();
    while (suffix > 0 && isLetter(s[suffix - 1])) --suffix;
    const std::size_t suffixLength = s.size() - suffix;
    // THE stops at 0 and 5NN at 1, so both fail here; this also keeps suffix - 1 below from
    // wrapping round.
    if (suffixLength < 1 || suffixLength > 4 || suffix < 2) return false;  // a digit and a prefix before it
    const std::string_view prefix = s.substr(0, suffix - 1);
    // Digits are allowed in the prefix (2E in 2E0ABC), but not alone: 599K would have the prefix
    // 59.
    if (prefix.size() > 3 || std::none_of(prefix.begin(), prefix.end(), isLetter)) return false;
    // TU5NN would otherwise pass as prefix TU, digit 5, suffix NN.
    if (s.size() >= 3 && s.substr(s.size() - 3) == "5NN") return false;
    // DEK1ABC is DE run into K1ABC. Only three-letter prefixes are tested, so DE1ABC still counts
    // as a call.
    if (prefix.size() == 3 && std::all_of(prefix.begin(), prefix.end(), isLetter) &&
        (prefix.substr(0, 2) == "DE" || prefix.substr(0, 2) == "CQ" || prefix.substr(0, 2) == "TU"))
        return false;
    return true;
}

bool isCountryPrefix(std::string_view s) {
    return !s.empty() && s.size() <= 4 && std::all_of(s.begin(), s.end(), isAlnum) &&
           std::any_of(s.begin(), s.end(), isLetter);
}

bool isPortable(std::string_view s) {
    return s == "P" || s == "M" || s == "MM" || s == "AM" || s == "QRP" || (s.size() == 1 && isDigit(s[0]));
}

// Splits the text at its slashes into views of it, without copying. With two parts either one may
// be the base call: K1ABC/7 passes the first test, F/K1ABC the second.
bool isCall(std::string_view text) {
    if (text.size() > 16) return false;
    std::array<std::string_view, 3> parts{};
    std::size_t count = 0, from = 0;
    // Runs one step past the end so that the last part is closed like the others; the bound is
    // tested before text[i] is read.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '/') continue;
        // Tested before storing, as a fourth part would overrun the array.
        if (count == parts.size()) return false;
        parts[count++] = text.substr(from, i - from);
        from = i + 1;
    }
    switch (count) {
        case 1:
            return isBaseCall(parts[0]);
        case 2:
            return (isBaseCall(parts[0]) && isPortable(parts[1])) ||
                   (isCountryPrefix(parts[0]) && isBaseCall(parts[1]));
        default:
            return isCountryPrefix(parts[0]) && isBaseCall(parts[1]) && isPortable(parts[2]);
    }
}

// A report or a serial number of up to four digits, some of them perhaps cut (T O for 0, A 1,
// E 5, N 9), but no more of them cut than sent as digits.
bool isNumber(std::string_view text) {
    constexpr std::string_view kCut = "TOAEN";
    const auto digits = std::count_if(text.begin(), text.end(), isDigit);
    // T25 passes (2 * 2 >= 3) but 5NT does not (2 * 1 < 3). Words made wholly of cut letters, such
    // as NOT, have no digit and fail too.
    return !text.empty() && text.size() <= 4 && 2 * digits >= static_cast<std::ptrdiff_t>(text.size()) &&
           std::all_of(text.begin(), text.end(),
                       [&](char c) { return isDigit(c) || kCut.find(c) != std::string_view::npos; });
}

}  // namespace

// The order of the tests decides the share: 599 is also a number but is found in the list first,
// and A55N fits both call and number and counts as a call.
WordPrior::Kind WordPrior::kindOf(std::string_view text, bool latin) {
    // Needed because all_of is true for an empty range, which would make an empty text Letters.
    if (text.empty()) return Kind::None;
    if (isKnown(text, latin)) return Kind::Known;
    // Calls and numbers are looked for in Latin only, so a Cyrillic text holding a digit is None.
    if (!latin)
        return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xC0; })
                   ? Kind::Letters
                   : Kind::None;
    if (isCall(text)) return Kind::Call;
    if (isNumber(text)) return Kind::Number;
    return std::all_of(text.begin(), text.end(), isLetter) ? Kind::Letters : Kind::None;
}

// The result is a view into `out` and lives no longer than it. On failure `out` may already hold
// the first characters.
std::string_view WordPrior::textOf(std::span<const CharacterCode> word, bool latin, std::span<char> out) {
    std::size_t length = 0;
    for (const CharacterCode entry : word) {
        // The element count sits from bit 9 up, the elements from bit 0 in sending order, 1 for a
        // dash: (2 << 9) | 2 reads as .- (A).
        const int elements = entry >> 9;
        // More than eight elements would overrun the code array.
        if (elements == 0 || elements > 8) return {};
        std::array<char, 8> code{};
        for (int k = 0; k < elements; ++k) code[static_cast<std::size_t>(k)] = (entry >> k) & 1u ? '-' : '.';
        const std::string_view c(code.data(), static_cast<std::size_t>(elements));
        const std::string_view cyrillic = decoder::morseLookupView(c, decoder::kCyrillic);
        // A lookup result equal to the code itself counts as unknown. The Cyrillic table is
        // consulted for Latin words too, to turn away codes that only Cyrillic has.
        if (cyrillic == c || (latin && decoder::isCyrillicOnly(cyrillic))) return {};
        const std::string_view text = latin ? decoder::morseLookupView(c, decoder::kLatin) : cyrillic;
        // A text too long for `out` is refused whole, never cut short.
        if (text == c || length + text.size() > out.size()) return {};
        std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(length));
        length += text.size();
    }
    return {out.data(), length};
}

double WordPrior::pull(std::span<const CharacterCode> word, bool latin) const {
    // One character alone says too little to tell (K, R and T are words, and noise's favourites).
    if (word.size() < 2) return 0.0;
    // Must outlive `text`, which points into it. A spelling over 64 bytes comes back empty and
    // gets no pull.
    std::array<char, 64> buffer{};
    const std::string_view text = textOf(word, latin, buffer);
    switch (kindOf(text, latin)) {
        case Kind::Known:
            return kKnownShare * m_bound;
        case Kind::Call:
            return kCallShare * m_bound;
        case Kind::Number:
            return kNumberShare * m_bound;
        case Kind::Letters: {
            // Random letters lead by 0, English or Russian words by about +1 a letter.
            const double lead = AlphabetEvidence::languageLead(word, latin);
            // Maps a lead of -1 or less to 0, 0 to half and +1 or more to the full share, so
            // random letters still get about 0.15 of the bound.
            return kLettersShare * m_bound * std::clamp(0.5 * (lead + 1.0), 0.0, 1.0);
        }
        case Kind::None:
            break;
    }
    return 0.0;
}

// With a bound of 4, a call of cost 2 scores 2 - 3 = -1 and beats letters of cost 0 and lead 0,
// which score -0.6; at cost 2.5 the call would lose.
std::size_t WordPrior::choose(std::span<const WordCandidate> candidates, bool latin) const {
    std::size_t best = 0;
    double bestScore = 0.0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const double score = candidates[i].cost - pull(candidates[i].word, latin);
        // The first candidate sets the starting score, since scores may be negative. Strict
        // comparisons keep the earlier one when score and cost both tie.
        if (i == 0 || score < bestScore || (score == bestScore && candidates[i].cost < candidates[best].cost)) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

}  // namespace twincw::autorx
