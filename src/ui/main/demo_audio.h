#pragma once
// The built-in demo input: a sound system with one capture input that "records" a synthesised
// transmission of two stations (one on the red channel's start frequency, one on the blue one's)
// below the noise, in 2048-frame blocks from its own capture thread, one block per period
// (100 ms, real time). The transmission repeats with fresh noise. The monitor output goes
// nowhere (silent).
//
// Threads: the controlling side (GUI thread) calls the AudioLayer operations; the demo's own
// thread plays the capture thread from recordStart() until stopAll().
// Allocation: the block buffer is made once; a new transmission is laid out (allocating) each
// time the previous one ends, every few tens of seconds.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/audio_layer.h"
#include "audio/memory_audio.h"
#include "signal/cw_synth.h"

namespace twincw::ui {

struct DemoSettings {
    // Time between two blocks; zero delivers them as fast as the receive chain takes them.
    std::chrono::milliseconds period{100};
    // Stop after this many blocks (0: never).
    std::uint64_t blockLimit = 0;
    std::uint64_t seed = 1;
};

class DemoAudio final : public audio::AudioLayer {
public:
    explicit DemoAudio(DemoSettings settings = {});
    ~DemoAudio() override;
    DemoAudio(const DemoAudio&) = delete;
    DemoAudio& operator=(const DemoAudio&) = delete;

    // The name the input list shows.
    static const char* inputName();
    // The transmission with noise seed `seed`.
    static signal::SynthConfig transmission(std::uint64_t seed);

    // Blocks handed to the capture callback so far (any thread).
    std::uint64_t blocksDelivered() const { return m_delivered.load(std::memory_order_acquire); }

    bool init(int device, int rate) override { return m_memory.init(device, rate); }
    bool start() override { return m_memory.start(); }
    audio::Handle createStream(int rate, int channels, audio::FillCallback fill) override {
        return m_memory.createStream(rate, channels, std::move(fill));
    }
    bool play(audio::Handle stream, bool restart) override { return m_memory.play(stream, restart); }
    bool recordInit(int device) override { return m_memory.recordInit(device); }
    void recordFree() override { m_memory.recordFree(); }
    std::optional<std::string> inputName(int input) override { return m_memory.inputName(input); }
    bool setInput(int input, bool on) override { return m_memory.setInput(input, on); }
    audio::Handle recordStart(int rate, int channels, audio::CaptureCallback callback) override;
    bool spectrum(audio::Handle capture, std::span<float, audio::kSpectrumBins> magnitudes) override {
        return m_memory.spectrum(capture, magnitudes);
    }
    void stopAll() override;
    audio::Error lastError() const override { return m_memory.lastError(); }
    std::string lastErrorText() const override { return m_memory.lastErrorText(); }

private:
    void run();
    void render(std::int16_t* interleaved, std::size_t frames);

    DemoSettings m_settings;
    audio::MemoryAudio m_memory;
    std::unique_ptr<signal::CwSynth> m_synth;   // demo thread only, once it runs
    std::uint64_t m_transmissions = 0;
    std::atomic<std::uint64_t> m_delivered{0};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;    // guarded by m_mutex
    std::thread m_thread;
};

}  // namespace twincw::ui
