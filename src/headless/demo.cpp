#include "headless/demo.h"

#include <cctype>
#include <cmath>

#include "signal/demo_transmission.h"
#include "tuning/speed_selector.h"

namespace twincw::headless {

namespace {
// Noise alone before the stations start: the channels' averages settle on it first, as they
// have when the window's demo input repeats its transmission.
constexpr double kLeadSeconds = 2.0;
// Long integration for stations this slow, a noise cut-off above the noise's level and below
// the stations', and the speed fixed one selector entry below the slower station's (45 for 50):
// at the sent dot length a character gap of three dots would sit on the word-gap boundary.
constexpr std::int32_t kPeriods = 40;
constexpr std::int32_t kThreshold = 1100;
constexpr const char* kSpeed = "45";
}  // namespace

Demo makeDemo(std::uint64_t seed) {
    Demo demo;
    demo.synth = signal::demoTransmission(seed, kLeadSeconds);
    demo.redText = demo.synth.stations[0].text;
    demo.blueText = demo.synth.stations[1].text;
    demo.speed = kSpeed;
    demo.settings.redPeriods = kPeriods;
    demo.settings.bluePeriods = kPeriods;
    demo.settings.redThreshold = kThreshold;
    demo.settings.blueThreshold = kThreshold;
    demo.settings.fixedDot = tuning::selectedDot(kSpeed);
    demo.settings.latin = false;
    demo.settingsOptions = "--red-periods 40 --blue-periods 40 --red-threshold 1100 --blue-threshold 1100 --speed 45";
    const auto db = [](double v) { return std::to_string(static_cast<int>(std::lround(v))); };
    const double receiverBandDb =
        signal::kDemoSnrFullBandDb + 10.0 * std::log10(kFrameRate / 2.0 / signal::kReceiverBandwidthHz);
    demo.description = "two stations at 1710 and 1910 Hz, 50 and 60 characters per minute (10 and 12 wpm), each " +
                       db(-signal::kDemoSnrFullBandDb) + " dB below the noise of the whole band 0..10240 Hz (+" +
                       db(receiverBandDb) + " dB in 2500 Hz)";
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

DemoVerdict judge(const Demo& demo, const DemoCopy& copy, bool eitherWay) {
    if (sameLetters(demo.redText, copy.red) && sameLetters(demo.blueText, copy.blue)) return DemoVerdict::Right;
    if (eitherWay && sameLetters(demo.redText, copy.blue) && sameLetters(demo.blueText, copy.red))
        return DemoVerdict::RightSwapped;
    return DemoVerdict::Wrong;
}

}  // namespace twincw::headless
