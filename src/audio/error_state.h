#pragma once
// The last failure of a sound source or output: its code and a sentence for the operator.
// Every sound layer keeps one. The controlling thread sets it on each operation; a capture or
// output thread may set it too (an input lost while running), so the pair is kept under a
// lock and always read whole. Never touched per block.
#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "audio/sound_format.h"

namespace twincw::audio {

class ErrorState {
public:
    // No failure; returns true, so that an operation can end with `return errors.ok();`.
    bool ok();
    // Keeps `code` with its sentence; returns false.
    bool fail(Error code, std::string text);

    Error code() const { return m_code.load(std::memory_order_acquire); }
    std::string text() const;
    // Code and sentence from the same failure.
    std::pair<Error, std::string> both() const;

private:
    mutable std::mutex m_mutex;
    std::atomic<Error> m_code{Error::None};
    std::string m_text;  // guarded by m_mutex
};

}  // namespace twincw::audio
