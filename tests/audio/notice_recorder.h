#pragma once
// Records the notices a sound layer sends, from whichever thread sends them.
#include <mutex>
#include <string>
#include <vector>

#include "audio/sound_notices.h"

namespace twincw::audio::test {

class NoticeRecorder final : public SoundNotices {
public:
    void captureLost(const std::string& text) override { add("lost: " + text); }
    void captureEnded(const std::string& text) override { add("ended: " + text); }
    void outputLost(const std::string& text) override { add("output lost: " + text); }

    std::vector<std::string> notices() const {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }

private:
    void add(std::string notice) {
        std::lock_guard lock(m_mutex);
        m_notices.push_back(std::move(notice));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_notices;
};

}  // namespace twincw::audio::test
