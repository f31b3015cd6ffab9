#pragma once
// Finished lines to standard output (or any descriptor) as they are finished: each line is
// written whole and at once, not kept in a buffer, so that a pipe's reader (`| grep CQ`) or a
// file sees it at once and a stop by a signal loses nothing written before it. Text an ostream
// on the same descriptor holds is flushed first, so the order stays.
//
// When the reader of a pipe has gone away (EPIPE, with SIGPIPE ignored) the output counts as
// closed: later lines are dropped and closed() tells the caller to stop. Any other write error
// throws std::runtime_error with a one-line reason.
// Thread: one. Allocation: a copy of each line.
#include <ostream>
#include <string_view>

namespace twincw::headless {

class LineOutput {
public:
    // `before` is the stream that also writes to `fd` (std::cout for standard output).
    LineOutput(int fd, std::ostream& before) : m_fd(fd), m_before(before) {}

    // `line` followed by a line end.
    void write(std::string_view line);
    bool closed() const { return m_closed; }

private:
    void writeAll(std::string_view bytes);

    int m_fd;
    std::ostream& m_before;
    bool m_closed = false;
};

}  // namespace twincw::headless
