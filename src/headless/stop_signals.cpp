/*
 * Carries a signal from its asynchronous handler to the decoder's loop through file-scope atomics
 * and a pipe. The constructor readies the pipe before it installs onStopSignal; check() and
 * waitReadable() both go through poll(), which looks at the recorded signal before and after it
 * waits. This state belongs to the process, not to the object, so a second live instance would
 * overwrite the first one's descriptors and saved actions.
 */
#include "headless/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include "journal/temporary_files.h"

namespace twincw::headless {

namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_signal{0};
std::atomic<int> g_wakeWrite{-1};
int g_wakeRead = -1;
std::array<struct sigaction, kSignals.size()> g_previous{};

extern "C" void onStopSignal(int signal) {
    const int saved = errno;
    int expected = 0;
    // The first signal is the one kept. After SIGINT (2), a SIGTERM (15) fails the exchange, gets
    // 2 in expected and goes on to the pipe; another SIGINT finds 2 equal to itself and enters
    // this branch.
    if (!g_signal.compare_exchange_strong(expected, signal) && expected == signal) {
        // The same signal again: end at once, leaving no half-written journal save behind.
        journal::removeTemporaryFiles();
        // The signal stays blocked while its own handler runs, so the raised one waits for the
        // return below and then takes the default action.
        std::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    const int fd = g_wakeWrite.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

StopSignals::StopSignals(int outputFd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("cannot make a pipe for signals: ") + std::strerror(errno));
    g_wakeRead = fds[0];
    g_wakeWrite.store(fds[1]);
    g_signal.store(0);
    struct sigaction action {};
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);

    struct stat status {};
    if (outputFd >= 0 && ::fstat(outputFd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)))
        m_outputFd = outputFd;
}

StopSignals::~StopSignals() {
    // The old actions return before the pipe closes; a handler that loads g_wakeWrite after the
    // exchange finds -1 and skips its write.
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    const int fd = g_wakeWrite.exchange(-1);
    ::close(fd);
    ::close(g_wakeRead);
    g_wakeRead = -1;
}

Stop StopSignals::poll(int inputFd, int timeoutMs) {
    while (true) {
        // A signal landing between this test and ::poll still ends the wait: its byte stays in the
        // pipe, which nothing drains.
        if (g_signal.load() != 0) return Stop::Signal;
        // A pipe's writing end reports POLLERR once nobody reads it, whatever events are asked.
        std::array<pollfd, 3> fds = {pollfd{g_wakeRead, POLLIN, 0}, pollfd{m_outputFd, 0, 0},
                                     pollfd{inputFd, POLLIN, 0}};
        // An unwatched output needs no such case, since ::poll skips entries whose descriptor is
        // negative.
        const nfds_t count = inputFd >= 0 ? 3 : 2;
        const int ready = ::poll(fds.data(), count, timeoutMs);
        if (ready < 0 && errno != EINTR) return Stop::None;  // cannot wait: let the read find out
        if (g_signal.load() != 0) return Stop::Signal;
        if (ready > 0 && (fds[1].revents & (POLLERR | POLLHUP)) != 0) return Stop::OutputClosed;
        if (timeoutMs == 0 || (ready > 0 && count == 3 && fds[2].revents != 0)) return Stop::None;
    }
}

Stop StopSignals::check() { return poll(-1, 0); }

Stop StopSignals::waitReadable(int fd) { return poll(fd, -1); }

int StopSignals::signalNumber() const { return g_signal.load(); }

bool StopSignals::sigpipeKills() {
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    return current.sa_handler != SIG_IGN;
}

void StopSignals::endBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace twincw::headless
