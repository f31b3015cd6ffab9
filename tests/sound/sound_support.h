#pragma once
// Helpers for the tests that run against a real sound server: a private PulseAudio daemon with
// null sinks (scripts/pulse-env.sh), paplay and parec as child processes, keyed-tone WAV files
// and simple measurements of recorded audio.
//
// The daemon's environment is set in this process, so every PortAudio layer created afterwards
// and every child process reaches that daemon and nothing else.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/sound_format.h"
#include "audio/sound_notices.h"

namespace twincw::test {

class PulseSandbox {
public:
    // Starts a daemon with these sinks ("name[:rate[:channels]]", see scripts/pulse-env.sh).
    explicit PulseSandbox(std::vector<std::string> sinks = {"twincw_in:48000", "twincw_out:48000"});
    ~PulseSandbox();  // stops the daemon, removes its folder
    PulseSandbox(const PulseSandbox&) = delete;
    PulseSandbox& operator=(const PulseSandbox&) = delete;

    bool ok() const { return m_ok; }
    const std::string& problem() const { return m_problem; }
    const std::string& dir() const { return m_dir; }
    pid_t daemonPid() const;
    // Sends a signal to the daemon (SIGKILL: the sound server is gone; SIGSTOP: it hangs).
    bool signal(int sig) const;
    // Stops the daemon as a restart of the sound server would, then starts it again with the
    // same sinks at the same place (true when it answers again).
    bool stopDaemon() const;
    bool startAgain() const;
    // Runs pactl with these arguments; true when it succeeds.
    bool pactl(const std::string& arguments) const;

private:
    std::string startCommand() const;

    std::vector<std::string> m_sinks;
    std::string m_dir;
    std::string m_problem;
    bool m_ok = false;
};

// Skips the test when no daemon could be started, except in CI, where it fails.
#define TWINCW_REQUIRE_PULSE(sandbox)                                                                    \
    do {                                                                                                 \
        if (!(sandbox).ok()) {                                                                           \
            if (::twincw::test::inCi()) FAIL() << "PulseAudio is needed in CI: " << (sandbox).problem(); \
            GTEST_SKIP() << "no PulseAudio daemon: " << (sandbox).problem();                             \
        }                                                                                                \
    } while (false)

bool inCi();

// A child process started from an argument list (no shell). Killed and reaped when the object
// goes unless it has finished.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return m_pid > 0; }
    // Waits for the end; the exit status, or -1.
    int wait();

private:
    pid_t m_pid = -1;
};

// Records `frames` frames of a source with parec (16-bit stereo at `rate`), blocking until
// they are all there (or the recorder stops; then fewer are returned).
std::vector<std::int16_t> recordSource(const std::string& source, int rate, std::size_t frames);

// A keyed sine as a 16-bit stereo WAV file, the tone on both sides: `leadMs` of silence, then
// for every on-time its tone and `gapMs` of silence, then `tailMs` of silence. Edges are
// shaped over 5 ms.
void writeKeyedWav(const std::string& path, int rate, double hz, double amplitude, int leadMs,
                   const std::vector<int>& onMs, int gapMs, int tailMs);

// A steady 16-bit stereo WAV file: a sine of `leftHz` on the left, of `rightHz` on the right
// (0: silent), both at `amplitude`.
void writeToneWav(const std::string& path, int rate, double leftHz, double rightHz, double amplitude, double seconds);

// One channel of interleaved stereo.
std::vector<std::int16_t> channel(const std::vector<std::int16_t>& stereo, int which);

// Frequency of the sine in `samples` from its rising zero crossings; 0 when there are too few.
double zeroCrossingHz(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to, double rate);

int peak(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to);

// Spans where the signal is on: RMS over `window` samples above `level`, joined across gaps
// shorter than `window`. Start and end in samples.
struct Span {
    std::size_t begin;
    std::size_t end;
};
std::vector<Span> toneSpans(const std::vector<std::int16_t>& samples, std::size_t window, double level);

// Counts events from another thread and lets the test wait for a number of them.
class Counter {
public:
    void add();
    // False when `count` was not reached within `timeout`.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout);
    std::size_t value() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::size_t m_count = 0;
};

// Collects captured blocks with their sizes (in samples) and arrival times (the test's callback
// may allocate; the layers' own paths do not).
struct Blocks {
    std::mutex mutex;
    std::vector<std::int16_t> frames;  // interleaved stereo
    std::set<std::size_t> sizes;
    std::size_t clockGaps = 0;  // blocks whose frame clock is not where the frames before end
    std::vector<std::chrono::steady_clock::time_point> times;
    Counter count;

    BlockCallback callback();
};

// Waits until `frames` frames of a tone on the left side have come in after its onset, and at
// least `blocks` blocks in all; the frame the tone is steady from (2048 past its onset), or 0
// when the blocks stopped first.
std::size_t waitForTone(Blocks& blocks, std::size_t frames, std::size_t minBlocks, std::chrono::milliseconds timeout);

// A monitor stream that plays silence for ever.
audio::StreamFill silence();
// A capture callback that only counts the blocks in `blocks` and keeps the capture going.
BlockCallback countBlocks(Counter& blocks);

// What a layer tells on its own: each loss once, with its sentence.
struct Losses final : audio::SoundNotices {
    void captureLost(const std::string& text) override;
    void captureEnded(const std::string&) override { ended.add(); }
    void outputLost(const std::string& text) override;
    std::promise<std::string> lost;
    std::promise<std::string> output;
    Counter lostCalls;
    Counter outputLostCalls;
    Counter ended;
};

}  // namespace twincw::test
