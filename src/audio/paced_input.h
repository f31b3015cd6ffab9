#pragma once
// Blocks delivered at the pace of real sound from an input's own thread: one block of 2048
// stereo frames per period (100 ms), as a sound card would hand them over. The audio file
// input and the demo input both run on it; what is in a block is their producer's business.
//
// The first block comes one period after the start. The producer fills each block before the
// wait; when it says the input has ended or failed instead, the thread stops and the notice
// goes out once (captureEnded / captureLost), with no block. stop() wakes the wait at once.
//
// Threads: start() and stop() belong to the controlling thread; the producer, the block
// callback and the notices run in the input's thread. stop() from that thread (a callback or
// a notice) only ends it. Allocation: the block buffer at construction; none per block.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/error_state.h"
#include "audio/sound_format.h"
#include "audio/sound_notices.h"

namespace twincw::audio {

class PacedInput {
public:
    struct Pace {
        // Between blocks; 0: as fast as the block callback takes them.
        std::chrono::milliseconds period{100};
        // Stop after this many blocks, without a notice (0: never).
        std::uint64_t blockLimit = 0;
        // Waits until `deadline` or until woken early; returns false when woken (to stop).
        // Empty: a real wait. Tests put their own clock here.
        std::function<bool(std::chrono::steady_clock::time_point deadline)> waitUntil;
    };

    // What the producer made of the next block.
    struct Fill {
        enum class Kind { Block, Ended, Lost };
        Kind kind = Kind::Block;
        std::string text;  // the notice's sentence, for Ended and Lost
    };
    // Fills all of `block` (interleaved stereo, kBlockFrames frames). An exception counts as
    // Lost with its message.
    using Producer = std::function<Fill(std::span<std::int16_t> block)>;

    // `errors` gets Error::Lost when the producer fails; it must outlive this object.
    PacedInput(Pace pace, ErrorState& errors);
    ~PacedInput();  // stop()
    PacedInput(const PacedInput&) = delete;
    PacedInput& operator=(const PacedInput&) = delete;

    // Stops a running input, then starts the thread. Returns the capture's handle (nonzero,
    // new for each start), or 0 with the reason in the error state when there is no block
    // callback or the thread cannot start.
    Handle start(Producer produce, BlockCallback onBlock, SoundNotices* notices);
    void stop();

    bool running() const { return m_running.load(); }
    bool ended() const { return m_ended.load(); }
    bool lost() const { return m_lost.load(); }
    // Blocks handed to the callback since the last start (any thread).
    std::uint64_t blocksDelivered() const { return m_blocks.load(std::memory_order_acquire); }

private:
    void run();
    bool wait(std::chrono::steady_clock::time_point deadline);
    void finish(const Fill& fill);

    Pace m_pace;
    ErrorState& m_errors;
    std::vector<std::int16_t> m_block;
    Producer m_produce;
    BlockCallback m_onBlock;
    SoundNotices* m_notices = nullptr;
    std::thread m_thread;
    // The input thread's id, set by the thread itself: stop() from inside must not join.
    std::atomic<std::thread::id> m_threadId{};
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_stop = false;  // guarded by m_wakeMutex
    Handle m_lastHandle = 0;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_lost{false};
    std::atomic<std::uint64_t> m_blocks{0};
};

}  // namespace twincw::audio
