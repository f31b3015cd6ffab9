#include "headless/line_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace twincw::headless {

void LineOutput::write(std::string_view line) {
    if (m_closed) return;
    m_before.flush();
    // One write for the line and its end where it fits, so a reader never sees half a line.
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line).push_back('\n');
    writeAll(whole);
}

void LineOutput::writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EPIPE) {
            m_closed = true;
            return;
        }
        throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
}

}  // namespace twincw::headless
