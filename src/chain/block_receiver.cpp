#include "chain/block_receiver.h"

#include "chain/receive_chain.h"

namespace twincw::chain {

bool BlockReceiver::take(const Block& block) {
    onBlockStart(block);
    m_chain.process(block.interleaved);
    onBlock(block);
    m_frames.store(block.firstFrame + block.frames(), std::memory_order_relaxed);
    return true;
}

}  // namespace twincw::chain
