#include "audio/capture_pump.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

namespace twincw::audio {

namespace {

// How often the capture thread looks for a lost input when no data wakes it.
constexpr auto kWake = std::chrono::milliseconds(50);
// This much device audio may pile up while the receive chain is busy.
constexpr double kRingSeconds = 2.0;

std::string seconds(std::chrono::milliseconds span) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(span.count()) / 1000.0);
    return text;
}

}  // namespace

bool CapturePump::configure(int deviceRate, int deviceChannels, std::string& problem, bool native) {
    stop();
    m_channels = 0;
    if (native) {
        if (deviceRate <= 0 || deviceChannels != kChannels) {
            problem = "the input format is not possible for I/Q (" + std::to_string(deviceRate) + " Hz, " +
                      std::to_string(deviceChannels) + " channels; I/Q needs two)";
            return false;
        }
    } else if (!m_converter.configure(deviceRate, deviceChannels, problem)) {
        return false;
    }
    m_channels = deviceChannels;
    m_native = native;
    const auto ringSamples = static_cast<std::size_t>(kRingSeconds * deviceRate * deviceChannels);
    if (!m_ring || m_ring->capacity() < ringSamples) m_ring = std::make_unique<SampleRing>(ringSamples);
    m_ring->clear();
    m_drain.assign(CaptureConverter::kMaxChunkFrames * static_cast<std::size_t>(deviceChannels), 0);
    while (m_dataReady.try_acquire()) {
    }
    m_droppedFrames.store(0);
    m_deviceEnded.store(false);
    return true;
}

bool CapturePump::start(BlockCallback onBlock, LostHandler onLost, Timing timing, std::string& problem) {
    stop();
    if (!m_ring) {
        problem = "the capture is not configured";
        return false;
    }
    m_onBlock = std::move(onBlock);
    m_onLost = std::move(onLost);
    m_timing = timing;
    m_stop.store(false);
    m_running.store(true);
    try {
        m_thread = std::thread([this] { loop(); });
    } catch (const std::system_error& err) {
        m_running.store(false);
        problem = std::string("the capture thread could not be started (") + err.what() + ")";
        return false;
    }
    return true;
}

void CapturePump::stop() {
    m_stop.store(true);
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) return;
    m_dataReady.release();
    if (m_thread.joinable()) m_thread.join();
    m_running.store(false);
    m_onBlock = nullptr;
    m_onLost = nullptr;
}

void CapturePump::write(const std::int16_t* frames, std::size_t count) {
    if (!m_running.load(std::memory_order_relaxed)) return;
    const auto channels = static_cast<std::size_t>(m_channels);
    const std::size_t samples = count * channels;
    const std::size_t stored = m_ring->write(frames, samples, channels);
    if (stored < samples) m_droppedFrames.fetch_add((samples - stored) / channels, std::memory_order_relaxed);
    m_dataReady.release();
}

void CapturePump::deviceEnded() {
    m_deviceEnded.store(true);
    m_dataReady.release();
}

void CapturePump::lose(Error code, const std::string& reason) {
    m_running.store(false);
    if (m_onLost) m_onLost(code, reason);
}

void CapturePump::loop() {
    const auto channels = static_cast<std::size_t>(m_channels);
    const std::size_t most = m_drain.size() - m_drain.size() % channels;
    constexpr auto kBlockSamples = static_cast<std::size_t>(kBlockFrames) * kChannels;
    std::uint64_t clock = 0;  // frames handed on since the start
    const auto deliver = [this, &clock](const std::int16_t* samples) {
        const Block block{{samples, kBlockSamples}, clock};
        clock += static_cast<std::uint64_t>(kBlockFrames);
        return m_onBlock(block);
    };
    // Native blocks: the device's frames as they came, unconverted.
    const auto handOn = [this, &clock, &deliver](const std::int16_t* samples, std::size_t frames) {
        if (!m_native) return m_converter.push(samples, frames, deliver);
        const Block block{{samples, frames * kChannels}, clock};
        clock += frames;
        return m_onBlock(block);
    };
    auto lastData = std::chrono::steady_clock::now();
    bool started = false;
    while (!m_stop.load()) {
        (void)m_dataReady.try_acquire_for(kWake);
        while (m_dataReady.try_acquire()) {
        }
        bool got = false;
        for (;;) {
            const std::size_t n = m_ring->read(m_drain.data(), most, channels);
            if (n == 0) break;
            got = true;
            bool goOn = false;
            try {
                goOn = handOn(m_drain.data(), n / channels);
            } catch (const std::exception& err) {
                lose(Error::Failed, std::string("the receiver failed on a block (") + err.what() + ")");
                return;
            } catch (...) {
                lose(Error::Failed, "the receiver failed on a block");
                return;
            }
            if (!goOn) {
                m_running.store(false);  // the callback asked to stop
                return;
            }
            if (m_stop.load()) return;
        }
        if (m_stop.load()) return;
        const auto now = std::chrono::steady_clock::now();
        const auto limit = started ? m_timing.silence : std::max(m_timing.silence, m_timing.start);
        if (got) {
            lastData = now;
            started = true;
        } else if (m_deviceEnded.load()) {
            lose(Error::Lost, "the sound system stopped it");
            return;
        } else if (now - lastData > limit) {
            lose(Error::Silent, "no sound arrived from it for more than " + seconds(limit) + " s");
            return;
        }
    }
}

}  // namespace twincw::audio
