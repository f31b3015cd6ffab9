// The alphabet a text reads in: Russian goes over to Cyrillic within a few words, and English,
// callsigns, random groups and garble never do.
#include "autorx/alphabet_evidence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cp1251.h"
#include "signal/morse_text.h"

namespace twincw::autorx {
namespace {

// A UTF-8 text as the text stage keeps it: each character's code, a space between words.
std::vector<CharacterCode> codes(const std::string& utf8) {
    std::vector<CharacterCode> line;
    for (const char c : utf8ToCp1251(utf8)) {
        if (c == ' ') {
            line.push_back(4 * 7);  // a word gap of 7 dots, in quarter dots
            continue;
        }
        const std::string_view code = signal::morseCodeFor(c);
        auto entry = static_cast<CharacterCode>(code.size() << 9);
        for (std::size_t i = 0; i < code.size(); ++i)
            if (code[i] == '-') entry = static_cast<CharacterCode>(entry | (1u << i));
        line.push_back(entry);
    }
    return line;
}

// Evidence for leaving `latin` after each word of `text`.
std::vector<double> afterEachWord(const std::string& text, bool latin) {
    AlphabetEvidence e;
    std::vector<double> out;
    const auto line = codes(text);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] >> 9 != 0) continue;
        e.addLine(std::span(line).subspan(start, i - start));
        out.push_back(e.forOtherThan(latin));
        start = i + 1;
    }
    return out;
}

TEST(AlphabetEvidence, RussianTextGoesCyrillicWithinAFewWords) {
    for (const char* text :
         {"ДОБРЫЙ ВЕЧЕР ДОРОГОЙ ДРУГ РАД ВСТРЕЧЕ В ЭФИРЕ",
          "МЕНЯ ЗОВУТ АЛЕКСЕЙ Я РАБОТАЮ ИЗ ДОМА НА ПРОВОЛОЧНУЮ АНТЕННУ", "ПРОХОЖДЕНИЕ СЕГОДНЯ ПЛОХОЕ ПОМЕХИ БОЛЬШИЕ"}) {
        const auto e = afterEachWord(text, true);
        ASSERT_GE(e.size(), 4u);
        EXPECT_GE(e[3], AlphabetEvidence::kDecide) << text;  // by the fourth word
        EXPECT_LT(e[0], AlphabetEvidence::kDecide) << text;  // never on one word
    }
}

TEST(AlphabetEvidence, LatinTextsNeverGoCyrillic) {
    for (const char* text : {
             "GM OM TNX FER QSO UR SIG IS FB HR WX IS SUNNY ES ANT IS A WIRE DIPOLE", "CQ CQ DE W1AW W1AW PSE K",
             "TU DL1ABC 5NN 014 TU OK2XYZ 5NN 015",
             "NOW IS THE TIME FOR ALL GOOD MEN TO COME TO THE AID OF THEIR COUNTRY",
             "QJXZV WKYHB PQJZX VKWYX ZQJVB XKWZJ",  // groups of the letters Russian uses more
             "MRTTE TTIT EET ETTIT TRMRM TTA M M TE ETT ITT TEWT ME M IT EETTA ETT MEME",  // flutter's garble
             "TEST ЧEST TEST ШUM TEST",  // a few garbled codes only Cyrillic has
         }) {
        for (const double e : afterEachWord(text, true)) EXPECT_LT(e, AlphabetEvidence::kDecide) << text;
    }
}

TEST(AlphabetEvidence, EnglishGoesLatinFromACyrillicStartButCallsAndGarbleDoNot) {
    const auto english = afterEachWord("GOOD EVENING DEAR FRIENDS THE WEATHER HERE IS FINE", false);
    EXPECT_GE(english.back(), AlphabetEvidence::kDecide);
    for (const char* text :
         {"UA3ABC 599 599 TU", "MRTTE TTIT EET ETTIT TRMRM TTA M M TE ETT ITT", "ЧАЩА ШУМ ЭХО ЮГ ЯМА ДОМ"})
        for (const double e : afterEachWord(text, false)) EXPECT_LT(e, AlphabetEvidence::kDecide) << text;
}

}  // namespace
}  // namespace twincw::autorx
