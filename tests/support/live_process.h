#pragma once
// A running program with pipes on all three standard streams, for what only a live process
// shows: lines that arrive while it runs, a stop by a signal, a closed output.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace twincw::test {

class LiveProcess {
public:
    // `argv[0]` is the program's path. With `ignoreSigpipe` the child ignores SIGPIPE.
    LiveProcess(const std::vector<std::string>& argv, bool ignoreSigpipe);
    ~LiveProcess();  // kills the process if it still runs
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;

    void send(const std::string& bytes);
    // Reads standard output until it holds `text` or `seconds` have passed.
    bool waitForOutput(const std::string& text, double seconds);
    // Likewise standard error (standard output is collected meanwhile).
    bool waitForErrors(const std::string& text, double seconds);
    void closeInput();
    void closeOutput();
    void signal(int number);

    // Waits at most `seconds` for the end (keeping standard input open); the wait status, or
    // nothing when the process still runs. The rest of standard output and standard error are
    // collected.
    std::optional<int> wait(double seconds);
    const std::string& output() const { return m_output; }
    const std::string& errors() const { return m_errors; }

private:
    void drain();

    pid_t m_pid = -1;
    int m_in = -1, m_out = -1, m_err = -1;
    std::string m_output, m_errors;
};

}  // namespace twincw::test
