#pragma once
// Where the window's captured blocks go: the capture callback hands each block to take(), which
// feeds the receive chain and then whoever else listens to the blocks (the band view's
// skimmer). The blocks pass no widget: the panels only present what the chain makes.
//
// Threads: take() and onBlock run in the capture thread; framesTaken() in any thread.
// Allocation: none per block.
#include <atomic>
#include <cstdint>

#include "core/event.h"
#include "core/frames.h"

namespace twincw::chain {

class ReceiveChain;

class BlockReceiver {
public:
    // `chain` must outlive the receiver, and capture must stop before either goes.
    explicit BlockReceiver(ReceiveChain& chain) : m_chain(chain) {}
    BlockReceiver(const BlockReceiver&) = delete;
    BlockReceiver& operator=(const BlockReceiver&) = delete;

    // Capture thread: one block to the chain, then to onBlock. Always goes on capturing.
    bool take(const Block& block);
    // The capture callback that hands every block to take().
    BlockCallback callback() {
        return [this](const Block& block) { return take(block); };
    }

    // Capture thread, once the last block of a recording has been taken: the lines in progress
    // are finished, as on air after the sender stops. The automatic channels finish theirs at
    // once; the decoders are given silence, block by block, until neither holds a line or a
    // code (at most kMostFinishingBlocks). The silence goes to the chain only, not to onBlock.
    void finishLines();
    // 60 s of silence: more than the slowest speed's line end needs.
    static constexpr int kMostFinishingBlocks = 600;

    // Capture thread: each block before the chain has it (for what the chain must be told first,
    // as the band view's skimmer and the radio's dial), and once the chain has had it.
    Event<const Block&> onBlockStart;
    Event<const Block&> onBlock;

    // Frames taken from the current capture: the frame clock after the last block (any thread).
    std::uint64_t framesTaken() const { return m_frames.load(std::memory_order_relaxed); }

private:
    ReceiveChain& m_chain;
    std::atomic<std::uint64_t> m_frames{0};
};

}  // namespace twincw::chain
