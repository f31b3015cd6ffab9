#include "ui/wide/wide_band_feed.h"

#include <exception>

namespace twincw::ui {

WideBandFeed::WideBandFeed(std::unique_ptr<iq::IqSource> source, Settings settings)
    : m_source(std::move(source)),
      m_settings(std::move(settings)),
      m_rate(m_source->rate()),
      m_spectrum(m_rate, m_settings.rowSeconds),
      m_block(std::max<std::size_t>(m_settings.blockSamples, 1)) {
    m_spectrum.onRow = [this](std::span<const float> row) {
        if (onRow) onRow(row, m_source->dropped());
    };
}

WideBandFeed::~WideBandFeed() { stop(); }

void WideBandFeed::start() {
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] { run(); });
}

void WideBandFeed::stop() {
    m_stopping.store(true, std::memory_order_release);
    if (m_settings.interrupt) m_settings.interrupt();
    if (m_thread.joinable()) m_thread.join();
}

void WideBandFeed::run() {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    std::string error;
    try {
        while (!m_stopping.load(std::memory_order_acquire)) {
            const std::size_t n = m_source->read(m_block);
            if (n == 0) break;
            const std::span<const iq::Sample> samples(m_block.data(), n);
            if (onSamples) onSamples(samples);
            m_spectrum.feed(samples);
            const std::uint64_t read = m_read.fetch_add(n, std::memory_order_relaxed) + n;
            if (m_settings.paced) {
                // A recording goes at the pace of the air: no sooner than its samples' time.
                const auto due = started + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(static_cast<double>(read) / m_rate));
                while (!m_stopping.load(std::memory_order_acquire) && Clock::now() < due)
                    std::this_thread::sleep_for(
                        std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(50)));
            }
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (m_stopping.load(std::memory_order_acquire)) return;
    if (onEnd) onEnd(error);
}

}  // namespace twincw::ui
