#pragma once
// An SDR device as a source of I/Q samples. Its own capture thread reads the device's stream
// and copies each block into a lock-free ring; read() takes them out in the reader's thread.
// Samples the ring has no room for (the reader fell behind) are counted in dropped(), and so
// are the device's own overflows, which the device reports without a count: each is reckoned
// as one block of the device's.
//
// A device that goes away (its stream lost, no samples for `silenceLimit`, or samples far faster
// than its rate) ends the source:
// read() gives what came before, then throws audio::InputError with one line naming the device.
// The lost device's stream is closed by the capture thread as soon as the loss is seen.
//
// Threads: construction, read(), stop() and destruction in the reader's thread (stop() from
// any); the device's stream in the capture thread only. Allocation: when starting; none per
// block.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "iq/iq_source.h"
#include "sdr/device_stream.h"
#include "sdr/iq_ring.h"

namespace twincw::sdr {

struct SourceOptions {
    // The longest wait for samples before the device is taken as gone.
    std::chrono::milliseconds silenceLimit{2000};
    // The same before the first samples (a device may take a while to start streaming).
    std::chrono::milliseconds startLimit{5000};
    // Samples per read from the device.
    std::size_t blockSamples = 8192;
    // The ring's room, in seconds at the device's rate (rounded up to a power of two, at most
    // 2^23 samples).
    double ringSeconds = 4.0;
};

class SdrSource final : public iq::IqSource {
public:
    // Starts capture on `stream`. `name` is how messages name the device.
    SdrSource(std::unique_ptr<DeviceStream> stream, std::string name, SourceOptions options = {});
    ~SdrSource() override;  // stops capture
    SdrSource(const SdrSource&) = delete;
    SdrSource& operator=(const SdrSource&) = delete;

    double rate() const override { return m_rate; }
    // Blocks until samples have come; 0 once stop() was called and what came is read.
    std::size_t read(std::span<iq::Sample> out) override;
    std::uint64_t dropped() const override;
    // The device's overflows so far (each also counted in dropped()).
    std::uint64_t overflows() const { return m_overflows.load(std::memory_order_relaxed); }
    // Ends reading: a read() waiting returns, the next ones give what is left, then 0.
    void stop();
    const std::string& name() const { return m_name; }

private:
    void capture();
    void lose(std::string text);
    void wake();

    std::unique_ptr<DeviceStream> m_stream;
    std::string m_name;
    SourceOptions m_options;
    double m_rate;
    IqRing m_ring;
    std::vector<iq::Sample> m_block;  // the capture thread's
    std::atomic<std::uint64_t> m_droppedByRing{0};
    std::atomic<std::uint64_t> m_overflows{0};
    std::atomic<std::uint32_t> m_wakes{0};  // bumped (and waited on) for every change
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_lost{false};
    std::string m_lostText;  // written once before m_lost is set
    std::thread m_thread;
};

}  // namespace twincw::sdr
