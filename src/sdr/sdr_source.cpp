#include "sdr/sdr_source.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "audio/frame_source.h"

namespace twincw::sdr {

namespace {

std::size_t ringSamples(double rate, const SourceOptions& options) {
    const double samples = std::max(rate * options.ringSeconds, 4.0 * static_cast<double>(options.blockSamples));
    // At most 2^23 samples (64 MiB): 3.5 s at 2.4 MS/s.
    return static_cast<std::size_t>(std::min(samples, 1.0 * (std::size_t{1} << 23)));
}

}  // namespace

SdrSource::SdrSource(std::unique_ptr<DeviceStream> stream, std::string name, SourceOptions options)
    : m_stream(std::move(stream)),
      m_name(std::move(name)),
      m_options(options),
      m_rate(m_stream->rate()),
      m_ring(ringSamples(m_rate, options)),
      m_block(std::max<std::size_t>(options.blockSamples, 1)) {
    if (!(m_rate > 0)) throw std::runtime_error("the SDR \"" + m_name + "\" gives no sample rate");
    m_thread = std::thread([this] { capture(); });
}

SdrSource::~SdrSource() {
    stop();
    if (m_thread.joinable()) m_thread.join();
}

void SdrSource::capture() {
    using Status = DeviceStream::Status;
    using Clock = std::chrono::steady_clock;
    const auto wait = std::chrono::microseconds(
        std::min<std::chrono::milliseconds>(m_options.silenceLimit, std::chrono::milliseconds(100)));
    auto lastSamples = Clock::now();
    // A device cannot give samples faster than its clock for long: a stream that floods (a
    // module repeating its buffer once the hardware behind it is gone) is a lost device. Counted
    // over windows of 5 s, each allowed its time at the rate and 2 s more (what a device's own
    // buffers may hand over at once after a stall), so neither a burst nor a clock a little fast
    // is taken for a flood.
    auto windowStart = lastSamples;
    std::uint64_t windowSamples = 0;
    const auto windowLength = std::chrono::seconds(5);
    const double allowance = m_rate * 2.0 + 4.0 * static_cast<double>(m_block.size());
    std::string lastError;
    bool started = false;
    while (!m_stopping.load(std::memory_order_acquire)) {
        DeviceStream::Result result;
        try {
            result = m_stream->read(m_block, wait);
        } catch (const std::exception& e) {
            result = {Status::Lost, 0, e.what()};
        }
        switch (result.status) {
            case Status::Samples: {
                const std::size_t count = std::min(result.count, m_block.size());
                if (count == 0) break;
                started = true;
                lastSamples = Clock::now();
                if (lastSamples - windowStart >= windowLength) {
                    windowStart = lastSamples;
                    windowSamples = 0;
                }
                windowSamples += count;
                const double inWindow = std::chrono::duration<double>(lastSamples - windowStart).count();
                if (static_cast<double>(windowSamples) > allowance + m_rate * inWindow) {
                    lose("the SDR \"" + m_name + "\" was lost: its samples came far faster than its rate");
                    return;
                }
                const std::size_t stored = m_ring.write(std::span<const iq::Sample>(m_block.data(), count));
                if (stored < count) m_droppedByRing.fetch_add(count - stored, std::memory_order_relaxed);
                wake();
                continue;
            }
            case Status::Overflow:
                m_overflows.fetch_add(1, std::memory_order_relaxed);
                wake();
                continue;
            case Status::Lost:
                lose("the SDR \"" + m_name + "\" was lost" + (result.text.empty() ? "" : ": " + result.text));
                return;
            case Status::Error:
                lastError = result.text;
                break;
            case Status::Timeout:
                break;
        }
        const auto limit = started ? m_options.silenceLimit : std::max(m_options.silenceLimit, m_options.startLimit);
        if (Clock::now() - lastSamples >= limit) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
            lose("the SDR \"" + m_name + "\" sent no samples for " + std::to_string(ms / 1000) + "." +
                 std::to_string(ms % 1000 / 100) + " s" + (lastError.empty() ? "" : " (" + lastError + ")"));
            return;
        }
    }
}

void SdrSource::lose(std::string text) {
    // Closed at once: a device's library may go on complaining for as long as it is open.
    m_stream.reset();
    m_lostText = std::move(text);
    m_lost.store(true, std::memory_order_release);
    wake();
}

void SdrSource::wake() {
    m_wakes.fetch_add(1, std::memory_order_release);
    m_wakes.notify_one();
}

void SdrSource::stop() {
    m_stopping.store(true, std::memory_order_release);
    wake();
}

std::size_t SdrSource::read(std::span<iq::Sample> out) {
    if (out.empty()) return 0;
    while (true) {
        const std::uint32_t seen = m_wakes.load(std::memory_order_acquire);
        if (const std::size_t n = m_ring.read(out)) return n;
        if (m_lost.load(std::memory_order_acquire)) throw audio::InputError(m_lostText);
        if (m_stopping.load(std::memory_order_acquire)) return 0;
        m_wakes.wait(seen, std::memory_order_acquire);
    }
}

std::uint64_t SdrSource::dropped() const {
    return m_droppedByRing.load(std::memory_order_relaxed) +
           m_overflows.load(std::memory_order_relaxed) * static_cast<std::uint64_t>(m_block.size());
}

}  // namespace twincw::sdr
