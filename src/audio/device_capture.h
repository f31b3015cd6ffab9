#pragma once
// The capture side both sound-card layers (the sound server's and PortAudio's) share around
// their capture pump: the checks before an input is opened, the pump set up and started with
// the operator's sentence on failure, and an input lost while running, told once to the
// capture's listener as "The input "<name>" was lost: <reason>.". The layer opens and closes
// its own stream around it.
//
// Threads: check(), configure(), start() and stop() belong to the controlling thread (stop()
// may also come from the capture thread, where it only ends the capture); the loss is told in
// the capture thread. Allocation: in configure() and start() only.
#include <atomic>
#include <cstddef>
#include <string>

#include "audio/capture_pump.h"
#include "audio/error_state.h"
#include "audio/sound_notices.h"

namespace twincw::audio {

class DeviceCapture {
public:
    // `errors` is the layer's; it must outlive this object.
    explicit DeviceCapture(ErrorState& errors) : m_errors(errors) {}
    DeviceCapture(const DeviceCapture&) = delete;
    DeviceCapture& operator=(const DeviceCapture&) = delete;

    // Before input `input` of `count` is opened: false, with the reason in the error state,
    // when the inputs are not listed, there is no such input or no block callback. Forgets an
    // earlier loss.
    bool check(bool listed, int input, std::size_t count, const BlockCallback& onBlock);
    // The input's name, for the sentences; set once the input is known.
    void setName(std::string name) { m_name = std::move(name); }
    const std::string& name() const { return m_name; }
    // The pump set up for the device's rate and channel count; false (Error::Format) when they
    // cannot be converted. `native`: the blocks keep the device's rate (CapturePump::configure).
    bool configure(int deviceRate, int deviceChannels, bool native = false);
    // Starts the pump's thread; from then on a lost input goes to `notices` (when given).
    // False (Error::Start) when the thread cannot start.
    bool start(BlockCallback onBlock, CapturePump::Timing timing, SoundNotices* notices);
    // No block or loss is handed on after this returns; from the capture thread it only ends
    // the capture.
    void stop();

    CapturePump& pump() { return m_pump; }
    const CapturePump& pump() const { return m_pump; }
    bool lost() const { return m_lost.load(); }

private:
    void lose(Error code, const std::string& reason);

    ErrorState& m_errors;
    CapturePump m_pump;
    std::string m_name;
    SoundNotices* m_notices = nullptr;
    std::atomic<bool> m_lost{false};
};

}  // namespace twincw::audio
