#include "sound_support.h"

#include <sndfile.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

extern char** environ;

#ifndef TWINCW_SOURCE_DIR
#error "TWINCW_SOURCE_DIR must name the source tree"
#endif

namespace twincw::test {

namespace {

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string script() { return std::string(TWINCW_SOURCE_DIR) + "/scripts/pulse-env.sh"; }

// Runs a shell command, returns its exit status and standard output.
int run(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool inCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

std::string PulseSandbox::startCommand() const {
    std::string command = quote(script()) + " start " + quote(m_dir);
    for (const auto& s : m_sinks) command += " " + quote(s);
    return command + " 2>&1";
}

bool PulseSandbox::stopDaemon() const {
    std::string output;
    return run(quote(script()) + " stop " + quote(m_dir) + " 2>&1", output) == 0;
}

bool PulseSandbox::startAgain() const {
    std::string output;
    return run(startCommand(), output) == 0;
}

PulseSandbox::PulseSandbox(std::vector<std::string> sinks) : m_sinks(std::move(sinks)) {
    char pattern[] = "/tmp/twincw-pulse-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        m_problem = "no temporary folder";
        return;
    }
    m_dir = pattern;
    std::string output;
    if (run(startCommand(), output) != 0) {
        m_problem = "scripts/pulse-env.sh failed: " + output;
        return;
    }
    // Lines "export NAME='value'".
    std::istringstream lines(output);
    std::string line;
    int set = 0;
    while (std::getline(lines, line)) {
        const std::string prefix = "export ";
        const auto eq = line.find('=');
        if (line.rfind(prefix, 0) != 0 || eq == std::string::npos) continue;
        const std::string name = line.substr(prefix.size(), eq - prefix.size());
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        ::setenv(name.c_str(), value.c_str(), 1);
        ++set;
    }
    if (set == 0) {
        m_problem = "scripts/pulse-env.sh printed no environment: " + output;
        return;
    }
    m_ok = true;
}

PulseSandbox::~PulseSandbox() {
    if (m_dir.empty()) return;
    std::string output;
    run(quote(script()) + " stop " + quote(m_dir) + " 2>&1", output);
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

pid_t PulseSandbox::daemonPid() const {
    std::ifstream in(m_dir + "/run/pulse/pid");
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

bool PulseSandbox::signal(int sig) const {
    const pid_t pid = daemonPid();
    return pid > 0 && ::kill(pid, sig) == 0;
}

bool PulseSandbox::pactl(const std::string& arguments) const {
    std::string output;
    return run("pactl " + arguments + " 2>&1", output) == 0;
}

Child::Child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) m_pid = pid;
}

Child::~Child() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        wait();
    }
}

int Child::wait() {
    if (m_pid <= 0) return -1;
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    if (done < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::int16_t> recordSource(const std::string& source, int rate, std::size_t frames) {
    const std::string command =
        "parec --raw --format=s16le --channels=2 --latency-msec=20 --rate=" + std::to_string(rate) + " -d " +
        quote(source) + " 2>/dev/null";
    std::vector<std::int16_t> out(frames * 2);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    const std::size_t got = std::fread(out.data(), sizeof(std::int16_t) * 2, frames, pipe);
    ::pclose(pipe);  // parec ends on the closed pipe
    out.resize(got * 2);
    return out;
}

namespace {
void writeWav(const std::string& path, int rate, const std::vector<std::int16_t>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size() / 2));
    sf_close(f);
}
}  // namespace

void writeToneWav(const std::string& path, int rate, double leftHz, double rightHz, double amplitude, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<std::int16_t> samples(frames * 2);
    for (std::size_t t = 0; t < frames; ++t) {
        const double time = static_cast<double>(t) / rate;
        samples[2 * t] =
            static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * leftHz * time)));
        samples[2 * t + 1] =
            static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * rightHz * time)));
    }
    writeWav(path, rate, samples);
}

void writeKeyedWav(const std::string& path, int rate, double hz, double amplitude, int leadMs,
                   const std::vector<int>& onMs, int gapMs, int tailMs) {
    const auto frames = [rate](int ms) { return static_cast<std::size_t>(static_cast<long>(rate) * ms / 1000); };
    const std::size_t ramp = frames(5);
    std::vector<std::int16_t> samples;
    auto silence = [&](int ms) { samples.insert(samples.end(), frames(ms) * 2, 0); };
    std::size_t t = 0;  // continuous phase
    silence(leadMs);
    for (int on : onMs) {
        const std::size_t n = frames(on);
        for (std::size_t i = 0; i < n; ++i, ++t) {
            double gain = 1.0;
            if (i < ramp)
                gain = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(ramp));
            if (n - i <= ramp) {
                gain = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(n - i) / static_cast<double>(ramp));
            }
            const double v = amplitude * gain *
                             std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(t) / static_cast<double>(rate));
            const auto s = static_cast<std::int16_t>(std::lround(v));
            samples.push_back(s);
            samples.push_back(s);
        }
        silence(gapMs);
    }
    silence(tailMs);
    writeWav(path, rate, samples);
}

std::vector<std::int16_t> channel(const std::vector<std::int16_t>& stereo, int which) {
    std::vector<std::int16_t> out(stereo.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = stereo[2 * i + static_cast<std::size_t>(which)];
    return out;
}

double zeroCrossingHz(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to, double rate) {
    to = std::min(to, samples.size());
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        const double a = samples[i - 1];
        const double b = samples[i];
        if (a < 0.0 && b >= 0.0) {
            const double at = static_cast<double>(i - 1) + (-a) / (b - a);
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 3) return 0.0;
    return static_cast<double>(crossings - 1) * rate / (last - first);
}

int peak(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
    int p = 0;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i)
        p = std::max(p, std::abs(static_cast<int>(samples[i])));
    return p;
}

std::vector<Span> toneSpans(const std::vector<std::int16_t>& samples, std::size_t window, double level) {
    std::vector<Span> spans;
    bool on = false;
    std::size_t begin = 0;
    std::size_t lastOn = 0;
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        double sum = 0.0;
        for (std::size_t i = start; i < start + window; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        const bool loud = std::sqrt(sum / static_cast<double>(window)) > level;
        if (loud) {
            if (!on) {
                if (!spans.empty() && start - spans.back().end <= window) {
                    begin = spans.back().begin;  // a short dip: the same span
                    spans.pop_back();
                } else {
                    begin = start;
                }
                on = true;
            }
            lastOn = start + window;
        } else if (on) {
            spans.push_back({begin, lastOn});
            on = false;
        }
    }
    if (on) spans.push_back({begin, lastOn});
    return spans;
}

void Counter::add() {
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    m_cv.notify_all();
}

bool Counter::waitFor(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_count >= count; });
}

std::size_t Counter::value() const {
    std::lock_guard lock(m_mutex);
    return m_count;
}

BlockCallback countBlocks(Counter& blocks) {
    return [&blocks](const Block&) {
        blocks.add();
        return true;
    };
}

BlockCallback Blocks::callback() {
    return [this](const Block& block) {
        {
            std::lock_guard lock(mutex);
            if (block.firstFrame != frames.size() / 2) ++clockGaps;
            frames.insert(frames.end(), block.interleaved.begin(), block.interleaved.end());
            sizes.insert(block.interleaved.size());
            times.push_back(std::chrono::steady_clock::now());
        }
        count.add();
        return true;
    };
}

std::size_t waitForTone(Blocks& blocks, std::size_t frames, std::size_t minBlocks, std::chrono::milliseconds timeout) {
    std::size_t toneStart = 0;
    for (std::size_t seen = 1;; ++seen) {
        if (!blocks.count.waitFor(seen, timeout)) return 0;
        std::lock_guard lock(blocks.mutex);
        const auto left = channel(blocks.frames, 0);
        if (toneStart == 0) {
            const auto spans = toneSpans(left, 256, 3000.0);
            if (!spans.empty()) toneStart = spans.front().begin + 2048;  // past the onset
        }
        if (toneStart != 0 && left.size() > toneStart + frames && blocks.times.size() >= minBlocks) return toneStart;
    }
}

audio::StreamFill silence() {
    return [](std::uint8_t* b, std::size_t n) {
        std::fill(b, b + n, std::uint8_t{0});
        return n;
    };
}

void Losses::captureLost(const std::string& text) {
    lostCalls.add();
    if (lostCalls.value() == 1) lost.set_value(text);
}

void Losses::outputLost(const std::string& text) {
    outputLostCalls.add();
    if (outputLostCalls.value() == 1) output.set_value(text);
}

}  // namespace twincw::test
