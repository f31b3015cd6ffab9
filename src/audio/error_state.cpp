#include "audio/error_state.h"

namespace twincw::audio {

bool ErrorState::ok() {
    std::lock_guard lock(m_mutex);
    m_text.clear();
    m_code.store(Error::None, std::memory_order_release);
    return true;
}

bool ErrorState::fail(Error code, std::string text) {
    std::lock_guard lock(m_mutex);
    m_text = std::move(text);
    m_code.store(code, std::memory_order_release);
    return false;
}

std::string ErrorState::text() const {
    std::lock_guard lock(m_mutex);
    return m_text;
}

std::pair<Error, std::string> ErrorState::both() const {
    std::lock_guard lock(m_mutex);
    return {m_code.load(std::memory_order_relaxed), m_text};
}

}  // namespace twincw::audio
