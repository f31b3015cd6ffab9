#include "live_input.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#if TWINCW_HAVE_SOUND
#include "audio/sound_sources.h"
#endif

namespace twincw::cli {

namespace {

// 2^18 samples: 6.4 s of stereo frames, far more than the decoder ever falls behind.
constexpr std::size_t kRingSamples = std::size_t{1} << 18;

}  // namespace

// --- the inputs ---

struct SoundInputs::Sources {
#if TWINCW_HAVE_SOUND
    audio::SoundSources machine;  // the sound server's sources, then the sound card's
#endif
};

SoundInputs::SoundInputs() : m_sources(std::make_unique<Sources>()) {
#if TWINCW_HAVE_SOUND
    m_sources->machine.addTo(m_set);
#endif
}

SoundInputs::~SoundInputs() { m_set.closeCapture(); }

std::vector<std::string> SoundInputs::open() {
#if !TWINCW_HAVE_SOUND
    throw std::runtime_error("this twincw-decode was built without sound-card support");
#endif
    if (!m_set.openCapture()) {
        const auto& problems = m_set.problems();
        throw std::runtime_error(problems.empty() ? "the sound system offers no input"
                                                  : "cannot open the sound system: " + problems.front());
    }
    return m_set.inputs();
}

void SoundInputs::setIqCapture([[maybe_unused]] int rate) {
#if TWINCW_HAVE_SOUND
    m_sources->machine.pulse().setIqCapture(true, rate);
    m_sources->machine.portAudio().setIqCapture(true, rate);
#endif
}

int SoundInputs::captureRate() const {
#if TWINCW_HAVE_SOUND
    if (const int rate = m_sources->machine.pulse().captureDeviceRate()) return rate;
    return m_sources->machine.portAudio().captureDeviceRate();
#else
    return 0;
#endif
}

// --- one input as a frame source ---

class LiveInput::Notices final : public audio::SoundNotices {
public:
    explicit Notices(LiveInput& input) : m_input(input) {}
    void captureLost(const std::string& text) override { m_input.lost(text); }
    void captureEnded(const std::string& text) override { m_input.lost(text); }
    void outputLost(const std::string&) override {}

private:
    LiveInput& m_input;
};

LiveInput::LiveInput(audio::CaptureSource& source, int input, std::string name, headless::StopSignals& stop)
    : m_source(source),
      m_name(std::move(name)),
      m_stop(stop),
      m_ring(kRingSamples),
      m_notices(std::make_unique<Notices>(*this)) {
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) throw std::runtime_error(std::string("cannot make an eventfd: ") + std::strerror(errno));
    const auto handle = m_source.startCapture(
        input, [this](const Block& block) { return captured(block); }, m_notices.get());
    if (handle == 0) {
        ::close(m_wakeFd);
        std::string why = m_source.lastErrorText();
        throw std::runtime_error("cannot capture from \"" + m_name + "\"" + (why.empty() ? "" : ": " + why));
    }
}

LiveInput::~LiveInput() {
    m_source.stopCapture();
    ::close(m_wakeFd);
}

bool LiveInput::captured(const Block& block) {
    const std::size_t samples = block.interleaved.size();
    const std::size_t stored = m_ring.write(block.interleaved.data(), samples, audio::kChannels);
    if (stored < samples) m_droppedFrames.fetch_add((samples - stored) / audio::kChannels, std::memory_order_relaxed);
    wake();
    return true;
}

void LiveInput::lost(const std::string& text) {
    if (m_lost.load(std::memory_order_acquire)) return;
    m_lostText = text.empty() ? "the input \"" + m_name + "\" stopped" : text;
    m_lost.store(true, std::memory_order_release);
    wake();
}

void LiveInput::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
}

std::size_t LiveInput::read(std::span<std::int16_t> interleaved) {
    const std::size_t room = interleaved.size() - interleaved.size() % audio::kChannels;
    while (true) {
        if (const std::size_t n = m_ring.read(interleaved.data(), room, audio::kChannels)) return n / audio::kChannels;
        // Frames the ring had no room for: silence in their place keeps the clock.
        if (const std::uint64_t owed = m_droppedFrames.load(std::memory_order_relaxed) - m_filledFrames) {
            const std::size_t frames = std::min<std::size_t>(room / audio::kChannels, owed);
            std::fill_n(interleaved.begin(), frames * audio::kChannels, std::int16_t{0});
            m_filledFrames += frames;
            return frames;
        }
        if (m_lost.load(std::memory_order_acquire)) throw audio::InputError(m_lostText);
        if (m_stop.waitReadable(m_wakeFd) != headless::Stop::None) return 0;
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t ignored = ::read(m_wakeFd, &count, sizeof count);
    }
}

std::string LiveInput::endNote() const {
    const std::uint64_t dropped = m_droppedFrames.load(std::memory_order_relaxed);
    if (dropped == 0) return {};
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(dropped) / kFrameRate);
    return std::string(seconds) + " s of sound from \"" + m_name +
           "\" were lost while the decoder fell behind (decoded as silence)";
}

}  // namespace twincw::cli

namespace twincw::cli {

// --- a stereo input as I/Q ---

SoundIqInput::SoundIqInput(SoundInputs& sound, int input, std::string name, bool swapIq, headless::StopSignals& stop)
    : m_live(sound.source(), input, std::move(name), stop),
      m_rate(sound.captureRate()),
      m_swap(swapIq),
      m_frames(std::size_t{8192} * audio::kChannels) {
    if (m_rate <= 0) throw std::runtime_error("the input's rate is not known");
}

std::size_t SoundIqInput::read(std::span<iq::Sample> out) {
    const std::size_t want = std::min(out.size(), m_frames.size() / audio::kChannels);
    if (want == 0) return 0;
    const std::size_t got = m_live.read(std::span<std::int16_t>(m_frames.data(), want * audio::kChannels));
    constexpr float kScale = 1.0F / 32768.0F;
    for (std::size_t i = 0; i < got; ++i) {
        const float left = static_cast<float>(m_frames[2 * i]) * kScale;
        const float right = static_cast<float>(m_frames[2 * i + 1]) * kScale;
        out[i] = m_swap ? iq::Sample(right, left) : iq::Sample(left, right);
    }
    return got;
}

std::uint64_t SoundIqInput::dropped() const { return m_live.droppedFrames(); }

}  // namespace twincw::cli
