#include "headless/demo.h"

#include <cctype>

namespace twincw::headless {

namespace {
constexpr double kSnrFullBandDb = -6.0;
constexpr double kCpm = 100.0;  // 20 wpm
// The speed is fixed one selector entry below the sent one (87: dot 1412 ticks): at the sent dot
// length a character gap of three dots would sit on the decoder's word-gap boundary.
constexpr std::int32_t kFixedDot = 1412;
constexpr std::int32_t kPeriods = 40;
constexpr std::int32_t kThreshold = 1100;  // above the level of the noise alone, below the signal's
}  // namespace

Demo makeDemo(std::uint64_t seed) {
    Demo demo;
    demo.redText = "CQ CQ DE UA3ABC UA3ABC PSE K";
    demo.blueText = "TEST DE RK9XYZ RST 599 TU";
    signal::Station red;
    red.text = demo.redText;
    red.frequencyHz = 1710.0;
    red.dotSeconds = signal::dotSecondsFromCpm(kCpm);
    red.amplitude = 0.1;
    signal::Station blue = red;
    blue.text = demo.blueText;
    blue.frequencyHz = 1910.0;
    demo.synth.stations = {red, blue};
    demo.synth.snrDb = kSnrFullBandDb;
    demo.synth.noiseBand = signal::NoiseBand::Full;
    demo.synth.leadSeconds = 2.0;
    demo.synth.tailSeconds = 0.7;
    demo.synth.seed = seed;

    // Both stations stop together: a channel whose station has gone quiet while the other
    // still sends would hear only noise and key on its peaks until its average settles.
    signal::endTogether(demo.synth);

    demo.settings.redPeriods = kPeriods;
    demo.settings.bluePeriods = kPeriods;
    demo.settings.redThreshold = kThreshold;
    demo.settings.blueThreshold = kThreshold;
    demo.settings.fixedDot = kFixedDot;
    demo.settings.latin = true;
    demo.settingsOptions =
        "--red-periods 40 --blue-periods 40 --red-threshold 1100 --blue-threshold 1100 --speed 87 --latin";
    demo.description =
        "two stations at 1710 and 1910 Hz, 100 characters per minute (20 wpm), "
        "each " +
        std::to_string(static_cast<int>(kSnrFullBandDb)) + " dB below the noise of the whole band 0..10240 Hz";
    return demo;
}

bool sameLetters(std::string_view sent, std::string_view received) {
    auto next = [](std::string_view s, std::size_t& i) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        return i < s.size();
    };
    std::size_t i = 0, j = 0;
    while (true) {
        const bool a = next(sent, i), b = next(received, j);
        if (!a || !b) return a == b;
        if (sent[i] != received[j]) return false;
        ++i;
        ++j;
    }
}

}  // namespace twincw::headless
