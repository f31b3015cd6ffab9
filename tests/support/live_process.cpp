#include "support/live_process.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <utility>

#include "support/run_process.h"

namespace twincw::test {

LiveProcess::LiveProcess(const std::vector<std::string>& argv, bool ignoreSigpipe) {
    const SpawnedProcess child = spawnProcess(argv, ignoreSigpipe ? SIG_IGN : SIG_DFL);
    m_pid = child.pid;
    m_in = child.in;
    m_out = child.out;
    m_err = child.err;
    std::signal(SIGPIPE, SIG_IGN);
}

LiveProcess::~LiveProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    for (int fd : {m_in, m_out, m_err})
        if (fd >= 0) close(fd);
}

void LiveProcess::send(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(m_in, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("write to the process failed");
        done += static_cast<std::size_t>(n);
    }
}

bool LiveProcess::waitForOutput(const std::string& text, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (m_output.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(m_out, buffer, sizeof buffer);
        if (n <= 0) return false;
        m_output.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

bool LiveProcess::waitForErrors(const std::string& text, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (m_errors.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        pollfd p[2] = {{m_err, POLLIN, 0}, {m_out, POLLIN, 0}};
        poll(p, 2, 50);
        drain();
    }
    return true;
}

void LiveProcess::closeInput() {
    close(m_in);
    m_in = -1;
}

void LiveProcess::closeOutput() {
    close(m_out);
    m_out = -1;
}

void LiveProcess::signal(int number) { kill(m_pid, number); }

std::optional<int> LiveProcess::wait(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        drain();
        usleep(20000);
    }
    m_pid = -1;
    drain();
    return status;
}

void LiveProcess::drain() {
    for (auto [fd, text] : {std::pair{m_out, &m_output}, std::pair{m_err, &m_errors}}) {
        if (fd < 0) continue;
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            text->append(buffer, static_cast<std::size_t>(n));
        }
    }
}

}  // namespace twincw::test
