#pragma once
// twincw-decode on a sound-card input: the inputs the sound system offers, and one of them read
// as a frame source, so that the receiver (manual, automatic or skimming) runs on it as it runs
// on a file.
//
// Capture delivers its blocks in the capture source's own thread; LiveInput copies them into a
// lock-free ring and wakes the decoder's thread, which reads them out in read(). The decoder's
// thread does all the decoding and writing, so the receiver stays single-threaded. The time
// stamps run on the audio clock: frames are counted, and frames the ring had no room for (the
// decoder fell far behind) are made up with silence so that later stamps stay right.
//
// Threads: construction, read() and destruction in the decoder's thread; the capture callback
// and the notices in the capture thread. Allocation: when starting; none per block.
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/capture_source.h"
#include "audio/frame_source.h"
#include "audio/input_set.h"
#include "audio/sample_ring.h"
#include "headless/stop_signals.h"
#include "iq/iq_source.h"

namespace twincw::cli {

// The sound system's inputs behind one list: the sound card's (none in a build without
// PortAudio). Further sources go beside it in the same set.
class SoundInputs {
public:
    SoundInputs();
    ~SoundInputs();
    SoundInputs(const SoundInputs&) = delete;
    SoundInputs& operator=(const SoundInputs&) = delete;

    // Opens the sources and lists their inputs. Throws std::runtime_error with a one-line reason
    // when no source can be opened or none has an input.
    std::vector<std::string> open();
    audio::CaptureSource& source() { return m_set; }
    // Captures that start from now on record two channels of I/Q at `rate` (0: the input's own)
    // and hand them on unconverted (PulseLayer::setIqCapture).
    void setIqCapture(int rate);
    // The rate the running capture records at (0 when none runs).
    int captureRate() const;

private:
    struct Sources;
    std::unique_ptr<Sources> m_sources;  // outlives the set, which stops them
    audio::InputSet m_set;
};

class LiveInput final : public audio::FrameSource {
public:
    // Starts capture on input `input` of `source` (opened). `stop` is watched while read()
    // waits. Throws std::runtime_error when capture cannot start.
    LiveInput(audio::CaptureSource& source, int input, std::string name, headless::StopSignals& stop);
    ~LiveInput() override;  // stops capture
    LiveInput(const LiveInput&) = delete;
    LiveInput& operator=(const LiveInput&) = delete;

    // Waits for captured frames and gives what has arrived; 0 once a stop signal came or the
    // output was closed. Throws audio::InputError once the input is lost, after
    // the frames that came before the loss have been given.
    std::size_t read(std::span<std::int16_t> interleaved) override;
    // How much sound the decoder lost by falling behind, if it did.
    std::string endNote() const override;
    // Frames lost so far because the decoder fell behind.
    std::uint64_t droppedFrames() const { return m_droppedFrames.load(std::memory_order_relaxed); }

private:
    class Notices;

    bool captured(const Block& block);
    void lost(const std::string& text);
    void wake();

    audio::CaptureSource& m_source;
    std::string m_name;
    headless::StopSignals& m_stop;
    int m_wakeFd = -1;  // eventfd: the capture thread's "there is something" to the decoder
    audio::SampleRing m_ring;
    std::unique_ptr<Notices> m_notices;
    std::atomic<std::uint64_t> m_droppedFrames{0};
    std::uint64_t m_filledFrames = 0;  // of the dropped frames, given as silence
    std::string m_lostText;  // written once before m_lost is set
    std::atomic<bool> m_lost{false};
};

// A stereo sound input that carries I/Q (I left, Q right; swapped with `swapIq`), captured at
// its own rate by a SoundInputs set to I/Q capture, as an I/Q source. Frames lost while the
// decoder fell behind come as zeros, keeping the clock, and are counted in dropped().
class SoundIqInput final : public iq::IqSource {
public:
    SoundIqInput(SoundInputs& sound, int input, std::string name, bool swapIq, headless::StopSignals& stop);
    double rate() const override { return m_rate; }
    std::size_t read(std::span<iq::Sample> out) override;
    std::uint64_t dropped() const override;

private:
    LiveInput m_live;
    double m_rate = 0;
    bool m_swap = false;
    std::vector<std::int16_t> m_frames;  // read buffer, sized once
};

}  // namespace twincw::cli
