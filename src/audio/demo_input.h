#pragma once
// The built-in demo input: one capture input that "records" a synthesised transmission of two
// stations (one on the red channel's start frequency, one on the blue one's) below the noise,
// in 2048-frame blocks from its own capture thread, one block per period (100 ms, real time).
// The transmission repeats with fresh noise, so the capture never ends on its own.
//
// Threads: every operation belongs to the controlling thread; the block callback runs in the
// demo's thread from startCapture() until stopCapture().
// Allocation: the block buffer is made once; a new transmission is laid out (allocating) each
// time the previous one ends, every few tens of seconds.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/capture_source.h"
#include "audio/error_state.h"
#include "audio/paced_input.h"
#include "signal/cw_synth.h"

namespace twincw::audio {

struct DemoSettings {
    // Time between two blocks; zero delivers them as fast as the receive chain takes them.
    std::chrono::milliseconds period{100};
    // Stop after this many blocks (0: never).
    std::uint64_t blockLimit = 0;
    std::uint64_t seed = 1;
};

class DemoInput final : public CaptureSource {
public:
    explicit DemoInput(DemoSettings settings = {});
    ~DemoInput() override;  // stopCapture()
    DemoInput(const DemoInput&) = delete;
    DemoInput& operator=(const DemoInput&) = delete;

    // The name the input list shows.
    static const char* inputName();
    // The transmission with noise seed `seed`.
    static signal::SynthConfig transmission(std::uint64_t seed);

    // Blocks handed to the capture callback since capture started (any thread).
    std::uint64_t blocksDelivered() const { return m_paced.blocksDelivered(); }
    bool capturing() const { return m_paced.running(); }

    bool openCapture() override { return m_open = m_errors.ok(); }
    void closeCapture() override;
    std::vector<std::string> inputs() const override;
    Handle startCapture(int input, BlockCallback onBlock, SoundNotices* notices) override;
    void stopCapture() override { m_paced.stop(); }
    Error lastError() const override { return m_errors.code(); }
    std::string lastErrorText() const override { return m_errors.text(); }

private:
    DemoSettings m_settings;
    ErrorState m_errors;
    PacedInput m_paced;
    bool m_open = false;
};

}  // namespace twincw::audio
