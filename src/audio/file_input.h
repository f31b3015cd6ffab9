#pragma once
// An audio file played as the receiver's input, at the pace of real sound: capture comes from
// the file, converted to 20480 Hz stereo, in blocks of exactly 2048 frames (the last one
// filled up with silence), one block per 100 ms from this object's own capture thread.
//
// The file is opened and checked by openCapture(), which fails with a sentence naming the file
// and the fault; it is read from the start by every startCapture(). At its end the capture
// stops (or starts over, with Options::loop) and the capture's notices hear captureEnded once.
// A read failure half-way stops it too, as a lost capture: Error::Lost, and captureLost once.
//
// Threads: every operation belongs to the controlling thread; the block callback and the
// notices run in the capture thread. Allocation: opening the file; none per block.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/capture_source.h"
#include "audio/error_state.h"
#include "audio/paced_input.h"

namespace twincw::audio {

class FileInput final : public CaptureSource {
public:
    struct Options {
        bool loop = false;  // start over at the end
        std::chrono::milliseconds period{100};  // between blocks; 0: as fast as they are taken
        // Waits until `deadline` or until woken early; returns false when woken (to stop).
        // Empty: a real wait. Tests put their own clock here.
        std::function<bool(std::chrono::steady_clock::time_point deadline)> waitUntil;
    };

    explicit FileInput(std::string path);
    FileInput(std::string path, Options options);
    ~FileInput() override;  // stopCapture()
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    // Opens and checks the file.
    bool openCapture() override;
    void closeCapture() override;
    // One input, named after the file (without its folder).
    std::vector<std::string> inputs() const override;
    Handle startCapture(int input, BlockCallback onBlock, SoundNotices* notices) override;
    void stopCapture() override { m_paced.stop(); }
    Error lastError() const override { return m_errors.code(); }
    std::string lastErrorText() const override { return m_errors.text(); }

    bool ended() const { return m_paced.ended(); }
    bool captureLost() const { return m_paced.lost(); }
    bool capturing() const { return m_paced.running(); }
    std::uint64_t blocksDelivered() const { return m_paced.blocksDelivered(); }

private:
    std::string m_path;
    std::string m_name;
    bool m_loop;
    ErrorState m_errors;
    PacedInput m_paced;
    bool m_ready = false;
};

}  // namespace twincw::audio
