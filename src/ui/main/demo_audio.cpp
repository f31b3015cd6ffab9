#include "ui/main/demo_audio.h"

#include <algorithm>
#include <vector>

namespace twincw::ui {

namespace {

// The detector listens at 1710 Hz (red) and 1910 Hz (blue) until the operator tunes it.
constexpr double kRedHz = 1710.0;
constexpr double kBlueHz = 1910.0;
// In a 2500 Hz receiver band the signal lies below the noise; with the periods sliders at their
// top end (100 periods) both channels copy it.
constexpr double kSnrDb = -3.0;
constexpr double kRedCharactersPerMinute = 50.0;
constexpr double kBlueCharactersPerMinute = 60.0;
// With the noise of that ratio the input peaks land in the input level bar's yellow ("normal")
// band, without clipping.
constexpr double kAmplitude = 0.075;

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
    blue.text = "ДВА КАНАЛА ОДНОВРЕМЕННО 73";
    blue.frequencyHz = kBlueHz;
    blue.dotSeconds = signal::dotSecondsFromCpm(kBlueCharactersPerMinute);
    blue.amplitude = kAmplitude;
    blue.startSeconds = 1.3;
    config.stations = {red, blue};
    config.snrDb = kSnrDb;
    config.leadSeconds = 1.0;
    config.tailSeconds = 2.0;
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
