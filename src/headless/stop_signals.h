#pragma once
// Stopping the headless decoder cleanly. SIGINT, SIGTERM and SIGHUP are caught: the handler
// only notes the signal and writes a byte to a pipe of its own, so that a wait for input wakes
// up; the decoder then finishes the lines it holds, writes and saves them, and ends the process
// with the signal's own status (endBySignal). A second signal of the same kind ends the process
// at once, after removing the temporary files of a journal save in progress. Standard output closed by its reader (a
// pipe or socket whose other end went away) is also a reason to stop, found while waiting or by check(), so that a
// decoder whose output nobody reads does not go on reading its input for ever.
//
// One StopSignals at a time per process. Thread: the decoder's own; the handlers may run on any.
// Allocation: none after construction.
#include <atomic>

namespace twincw::headless {

enum class Stop {
    None,
    Signal,  // SIGINT, SIGTERM or SIGHUP arrived: signalNumber() tells which
    OutputClosed,  // the reader of the output went away
};

class StopSignals {
public:
    // Installs the handlers (without SA_RESTART, so that a blocked read returns) and watches
    // `outputFd` when it is a pipe or a socket. Throws std::runtime_error if it cannot.
    explicit StopSignals(int outputFd);
    ~StopSignals();  // the previous handlers come back
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether to stop now; does not block.
    Stop check();
    // Blocks until `fd` can be read (or has ended) or there is a reason to stop; None when
    // there is something to read.
    Stop waitReadable(int fd);
    // The signal that arrived, 0 before one did.
    int signalNumber() const;

    // The reader of standard output went away and SIGPIPE is not ignored: the process should
    // end as it would have on its next write.
    static bool sigpipeKills();
    // Ends the process by `signal` with its default action (the status a shell expects, 128 +
    // the signal's number); _exit(128 + signal) should that not end it.
    [[noreturn]] static void endBySignal(int signal);

private:
    Stop poll(int inputFd, int timeoutMs);

    int m_outputFd = -1;  // -1 when the output is not watched
};

}  // namespace twincw::headless
