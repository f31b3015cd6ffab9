#include "chain/block_receiver.h"

#include <cstdint>
#include <vector>

#include "chain/receive_chain.h"

namespace twincw::chain {

bool BlockReceiver::take(const Block& block) {
    onBlockStart(block);
    m_chain.process(block.interleaved);
    onBlock(block);
    m_frames.store(block.firstFrame + block.frames(), std::memory_order_relaxed);
    return true;
}

void BlockReceiver::finishLines() {
    m_chain.finishAutomaticLines();
    if (!m_chain.linePending()) return;
    // Blocks of 100 ms, as the sound layers deliver them.
    const std::vector<std::int16_t> silence(static_cast<std::size_t>(kFrameRate / 10) * 2, 0);
    for (int i = 0; i < kMostFinishingBlocks && m_chain.linePending(); ++i) m_chain.process(silence);
}

}  // namespace twincw::chain
