#pragma once
// The wide band view's reader: a thread that reads an I/Q source (at the pace of real time for
// a recording, as it comes for a live device), turns it into waterfall rows and hands the
// samples on (to the wide-band skimmer).
//
// No Qt. Threads: construction, start(), stop() and destruction in one thread (the GUI's);
// the callbacks run in the reader thread. Allocation: at start; none per block.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "iq/iq_source.h"
#include "ui/wide/waterfall_rows.h"

namespace twincw::ui {

class WideBandFeed {
public:
    struct Settings {
        bool paced = false;  // a recording: read at the pace of real time
        double rowSeconds = 0.1;  // waterfall row
        std::size_t blockSamples = 4096;
        // Makes a read that waits return (a live device's stop); called by stop().
        std::function<void()> interrupt;
    };

    WideBandFeed(std::unique_ptr<iq::IqSource> source, Settings settings);
    ~WideBandFeed();  // stop()
    WideBandFeed(const WideBandFeed&) = delete;
    WideBandFeed& operator=(const WideBandFeed&) = delete;

    // Reader thread: each waterfall row, with the samples the source lost so far.
    std::function<void(std::span<const float> row, std::uint64_t dropped)> onRow;
    // Reader thread: every block read, before its rows.
    std::function<void(std::span<const iq::Sample> samples)> onSamples;
    // Reader thread, once: the input ended (empty) or failed (its one line).
    std::function<void(const std::string& error)> onEnd;

    void start();
    // Ends reading and waits for the reader; no callback runs after it returns.
    void stop();

    double rate() const { return m_rate; }
    int bins() const { return m_spectrum.bins(); }
    // Samples read so far (any thread).
    std::uint64_t samplesRead() const { return m_read.load(std::memory_order_relaxed); }

private:
    void run();

    std::unique_ptr<iq::IqSource> m_source;
    Settings m_settings;
    double m_rate;
    WaterfallRows m_spectrum;
    std::vector<iq::Sample> m_block;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_read{0};
    std::thread m_thread;
};

}  // namespace twincw::ui
