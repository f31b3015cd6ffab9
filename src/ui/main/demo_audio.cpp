#include "ui/main/demo_audio.h"

#include <algorithm>
#include <vector>

namespace twincw::ui {

namespace {

// The detector listens at 1710 Hz (red) and 1910 Hz (blue) until the operator tunes it.
constexpr double kRedHz = 1710.0;
constexpr double kBlueHz = 1910.0;
// Each station lies 1 dB below the noise of the whole audio band (0..10240 Hz): the receiver's
// start settings copy it with a few wrong letters, the periods sliders at their top end
// (100 periods) copy it clean, and with them the stations still copy a good way further down.
constexpr double kSnrDb = -1.0;
constexpr double kRedCharactersPerMinute = 50.0;
constexpr double kBlueCharactersPerMinute = 60.0;
// With the noise of that ratio the input peaks land in the input level bar's yellow ("normal")
// band, without clipping.
constexpr double kAmplitude = 0.14;

}  // namespace

DemoAudio::DemoAudio(DemoSettings settings)
    : m_settings(settings), m_memory({inputName()}) {}

DemoAudio::~DemoAudio() { stopAll(); }

const char* DemoAudio::inputName() { return "Демонстрация: две станции под шумом"; }

signal::SynthConfig DemoAudio::transmission(std::uint64_t seed) {
    signal::SynthConfig config;
    signal::Station red;
    red.text = "ВСЕМ ВСЕМ ПРИЕМ КОДА МОРЗЕ НИЖЕ УРОВНЯ ШУМА";
    red.frequencyHz = kRedHz;
    red.dotSeconds = signal::dotSecondsFromCpm(kRedCharactersPerMinute);
    red.amplitude = kAmplitude;
    signal::Station blue;
    blue.text = "ДВА КАНАЛА ПРИНИМАЮТ ОДНОВРЕМЕННО КРАСНЫЙ И СИНИЙ 73";
    blue.frequencyHz = kBlueHz;
    blue.dotSeconds = signal::dotSecondsFromCpm(kBlueCharactersPerMinute);
    blue.amplitude = kAmplitude;
    config.stations = {red, blue};
    // Both stations stop together, so neither channel is left with noise alone (on which it
    // keys) while the other finishes.
    signal::endTogether(config);
    config.snrDb = kSnrDb;
    config.noiseBand = signal::NoiseBand::Full;
    // A short pause between repeats: long enough to end the lines, too short for a channel to
    // fill its line with noise.
    config.leadSeconds = 0.5;
    config.tailSeconds = 0.8;
    config.seed = seed;
    return config;
}

audio::Handle DemoAudio::recordStart(int rate, int channels, audio::CaptureCallback callback) {
    if (m_thread.joinable()) return 0;   // one capture per run
    const audio::Handle handle = m_memory.recordStart(rate, channels, std::move(callback));
    if (handle == 0) return 0;
    m_synth = std::make_unique<signal::CwSynth>(transmission(m_settings.seed));
    m_thread = std::thread([this] { run(); });
    return handle;
}

void DemoAudio::stopAll() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    m_memory.stopAll();
}

void DemoAudio::render(std::int16_t* interleaved, std::size_t frames) {
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t got = m_synth->render(std::span(interleaved + done * 2, (frames - done) * 2));
        done += got;
        if (done < frames) {
            ++m_transmissions;
            m_synth = std::make_unique<signal::CwSynth>(transmission(m_settings.seed + m_transmissions));
        }
    }
}

void DemoAudio::run() {
    std::vector<std::int16_t> block(static_cast<std::size_t>(audio::kBlockFrames) * audio::kChannels);
    auto due = std::chrono::steady_clock::now();
    for (;;) {
        // The first block comes one capture period after capture starts, as from a sound card.
        due += m_settings.period;
        {
            std::unique_lock lock(m_mutex);
            if (m_wake.wait_until(lock, due, [this] { return m_stop; })) return;
        }
        render(block.data(), static_cast<std::size_t>(audio::kBlockFrames));
        if (!m_memory.deliver(block)) return;
        const std::uint64_t delivered = m_delivered.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (m_settings.blockLimit != 0 && delivered >= m_settings.blockLimit) return;
    }
}

}  // namespace twincw::ui
