// twincw-decode: the receiver without a window. Decodes an audio file, or raw frames from
// standard input, through the same chain as the window program and prints the journal entries
// as lines are finished (or, with --trace, every event).
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/file_reader.h"
#include "core/cp1251.h"
#include "headless/demo.h"
#include "headless/headless_receiver.h"
#include "headless/trace_writer.h"
#include "journal/journal.h"
#include "signal/cw_synth.h"
#include "tuning/integer_entry.h"
#include "tuning/speed_selector.h"

namespace {

using namespace twincw;

constexpr const char* kProgram = "twincw-decode";

class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string input;
    bool raw = false;
    std::string redHz, blueHz;
    std::optional<std::int32_t> redPeriods, bluePeriods, redThreshold, blueThreshold;
    std::string speed = "auto";
    bool latin = false;
    std::int32_t lineCap = 92;
    std::int32_t block = 2048;
    std::string journalFile;
    std::string encoding = "utf8";
    bool trace = false;
    std::string start;
    bool demo = false;
    std::uint64_t seed = twincw::headless::kDemoSeed;
    bool quiet = false;
};

std::int32_t typedFrequency(const std::string& text, const char* option) {
    // What the frequency box takes: decimal with an optional sign, or hexadecimal after $ or 0x.
    const auto check = tuning::classifyIntegerEntry(text);
    if (check.kind != tuning::EntryKind::Valid)
        throw UsageError(std::string(option) + ": '" + text + "' is not an integer frequency in Hz");
    return check.value;
}

std::int32_t speedDot(const std::string& speed) {
    if (speed == "auto" || speed == cp1251ToUtf8(tuning::kAutoSpeedEntry)) return 0;
    for (const auto entry : tuning::kSpeedEntries)
        if (entry == speed) return tuning::selectedDot(entry);
    std::string list;
    for (std::size_t i = 1; i < tuning::kSpeedEntries.size(); ++i) list += (i > 1 ? " " : "") + std::string(tuning::kSpeedEntries[i]);
    throw UsageError("--speed: '" + speed + "' is not one of auto " + list + " (characters per minute)");
}

std::time_t startTime(const std::string& text) {
    if (text.empty()) return std::time(nullptr);
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    if (in.fail() || in.peek() != std::char_traits<char>::eof())
        throw UsageError("--start: '" + text + "' is not a local time \"YYYY-MM-DD hh:mm:ss\"");
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) throw UsageError("--start: '" + text + "' is out of range");
    return t;
}

journal::LocalTime localTimeAt(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

headless::ReceiverSettings settingsFrom(const Options& o) {
    headless::ReceiverSettings s;
    if (!o.redHz.empty()) s.redHz = typedFrequency(o.redHz, "--red");
    if (!o.blueHz.empty()) s.blueHz = typedFrequency(o.blueHz, "--blue");
    s.redPeriods = o.redPeriods;
    s.bluePeriods = o.bluePeriods;
    s.redThreshold = o.redThreshold;
    s.blueThreshold = o.blueThreshold;
    s.fixedDot = speedDot(o.speed);
    s.latin = o.latin;
    s.lineCap = o.lineCap;
    return s;
}

// Runs the chain over a source of frames and prints entries (or the trace) as they come.
class Session {
public:
    Session(const Options& options, const headless::ReceiverSettings& settings, std::time_t start)
        : m_options(options), m_start(start) {
        if (!options.journalFile.empty()) {
            m_journal = std::make_unique<journal::Journal>(options.journalFile);
            const auto loaded = m_journal->load();
            if (!loaded.ok()) throw std::runtime_error("journal: " + loaded.error);
            const auto saved = m_journal->save();  // find out now, not after an hour of audio
            if (!saved.ok()) throw std::runtime_error("journal: " + saved.error);
        }
        if (options.trace) m_trace = std::make_unique<headless::TraceWriter>(std::cout);
        m_receiver = std::make_unique<headless::HeadlessReceiver>(settings, m_trace.get());
        if (!options.trace) {
            m_receiver->routing().onRedFinished.bind([this](std::string_view l) { entry(journal::Channel::Red, l); });
            m_receiver->routing().onBlueFinished.bind([this](std::string_view l) { entry(journal::Channel::Blue, l); });
        }
    }

    // Decodes the whole source. `totalFrames` (0 if unknown) is for the progress line.
    void run(audio::FrameSource& source, std::int64_t totalFrames) {
        std::vector<std::int16_t> buffer(static_cast<std::size_t>(m_options.block) * 2);
        const bool progress = !m_options.quiet && !m_options.trace && isatty(STDERR_FILENO) != 0;
        std::uint64_t blocks = 0;
        while (const std::size_t frames = source.read(buffer)) {
            m_receiver->feed(std::span<const std::int16_t>(buffer.data(), frames * 2));
            if (progress && ++blocks % 64 == 0) showProgress(totalFrames);
        }
        if (progress) std::cerr << "\r\033[K" << std::flush;
        if (!m_options.trace) flushPendingLines();
        std::cout << std::flush;
        if (!std::cout) throw std::runtime_error("cannot write to standard output");
    }

    const std::vector<std::string>& lines(journal::Channel c) const {
        return c == journal::Channel::Red ? m_redLines : m_blueLines;
    }

private:
    void entry(journal::Channel channel, std::string_view line) {
        const auto seconds = static_cast<std::time_t>(m_receiver->elapsedFrames() / audio::kRate);
        const auto at = localTimeAt(m_start + seconds);
        const std::string text = journal::makeEntry(channel, journal::formatTimeStamp(at), line);
        std::cout << (m_options.encoding == "cp1251" ? text : cp1251ToUtf8(text)) << '\n';
        (channel == journal::Channel::Red ? m_redLines : m_blueLines).push_back(cp1251ToUtf8(line));
        if (m_journal) {
            m_journal->addEntry(channel, line, at);
            const auto saved = m_journal->save();
            if (!saved.ok()) throw std::runtime_error("journal: " + saved.error);
        }
    }

    // At the end of the input, silence lets each decoder finish the line it holds, as it would
    // on air, so no decoded text is lost.
    void flushPendingLines() {
        const std::vector<std::int16_t> silence(static_cast<std::size_t>(audio::kBlockFrames) * 2, 0);
        for (int i = 0; i < 600 && pending(); ++i) m_receiver->feed(silence);
    }
    bool pending() const { return m_receiver->chain().linePending(); }

    void showProgress(std::int64_t totalFrames) {
        const double done = static_cast<double>(m_receiver->framesFed()) / audio::kRate;
        std::cerr << "\r" << std::fixed << std::setprecision(1) << done << " s";
        if (totalFrames > 0) {
            const double total = static_cast<double>(totalFrames) / audio::kRate;
            std::cerr << " of " << total << " s (" << static_cast<int>(100.0 * done / total) << "%)";
        }
        std::cerr << std::flush;
    }

    const Options& m_options;
    std::time_t m_start;
    std::unique_ptr<journal::Journal> m_journal;
    std::unique_ptr<headless::TraceWriter> m_trace;
    std::unique_ptr<headless::HeadlessReceiver> m_receiver;
    std::vector<std::string> m_redLines, m_blueLines;
};

// A FrameSource over frames already in memory.
class MemorySource final : public audio::FrameSource {
public:
    explicit MemorySource(std::vector<std::int16_t> frames) : m_frames(std::move(frames)) {}
    std::size_t read(std::span<std::int16_t> out) override {
        const std::size_t n = std::min(out.size() / 2, (m_frames.size() - m_at) / 2);
        std::copy_n(m_frames.begin() + static_cast<std::ptrdiff_t>(m_at), n * 2, out.begin());
        m_at += n * 2;
        return n;
    }

private:
    std::vector<std::int16_t> m_frames;
    std::size_t m_at = 0;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        std::size_t b = l.find_first_not_of(' ');
        if (b == std::string::npos) continue;
        if (!out.empty()) out += ' ';
        out += l.substr(b);
    }
    return out;
}

int runDemo(Options options) {
    const headless::Demo demo = headless::makeDemo(options.seed);
    std::cout << "twincw demo: " << demo.description << ".\n"
              << "Receiver settings: " << demo.settingsOptions << "\n\n";
    signal::CwSynth synth(demo.synth);
    MemorySource source(synth.renderAll());
    options.speed = "87";
    options.latin = true;
    Session session(options, demo.settings, startTime(options.start));
    session.run(source, synth.totalFrames());
    const std::string red = joined(session.lines(journal::Channel::Red));
    const std::string blue = joined(session.lines(journal::Channel::Blue));
    const bool redOk = headless::sameLetters(demo.redText, red);
    const bool blueOk = headless::sameLetters(demo.blueText, blue);
    std::cout << "\nred  sent:     " << demo.redText << "\n     received: " << red << (redOk ? "   (letters right)" : "   (LETTERS DIFFER)")
              << "\nblue sent:     " << demo.blueText << "\n     received: " << blue << (blueOk ? "   (letters right)" : "   (LETTERS DIFFER)")
              << "\n";
    return redOk && blueOk ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app{"twincw-decode: decodes Morse code (CW) from an audio file or standard input, two "
                 "channels at once, as the twincw window program would receive it."};
    app.add_option("input", o.input, "Audio file (any format libsndfile reads, any rate), or - for standard input with --raw");
    app.add_flag("--raw", o.raw, "Input is raw 16-bit little-endian stereo at 20480 frames/s (no header)");
    app.add_option("--red", o.redHz, "Red channel frequency in Hz as typed into its box (300..2850; $ or 0x for hexadecimal); default 1710");
    app.add_option("--blue", o.blueHz, "Blue channel frequency in Hz; default 1910");
    app.add_option("--red-periods", o.redPeriods, "Red integration time in signal periods")->check(CLI::Range(5, 100));
    app.add_option("--blue-periods", o.bluePeriods, "Blue integration time in signal periods")->check(CLI::Range(5, 100));
    app.add_option("--red-threshold", o.redThreshold, "Red noise cut-off (threshold slider value)")->check(CLI::Range(100, 1500));
    app.add_option("--blue-threshold", o.blueThreshold, "Blue noise cut-off (threshold slider value)")->check(CLI::Range(100, 1500));
    app.add_option("--speed", o.speed, "auto, or a fixed speed of the speed selector in characters per minute (20 .. 2500)");
    app.add_flag("--latin", o.latin, "Start with the Latin alphabet (the \"Engl\" box ticked)");
    app.add_option("--line-cap", o.lineCap, "Characters a line label shows")->check(CLI::Range(1, 1000000));
    app.add_option("--block", o.block, "Frames per captured block")->check(CLI::Range(1, 1 << 20));
    app.add_option("--journal", o.journalFile, "Also keep a journal file in the window's format, newest entry on top");
    app.add_option("--encoding", o.encoding, "Output text encoding")->check(CLI::IsMember({"utf8", "cp1251"}));
    app.add_flag("--trace", o.trace, "Print every event of the receive chain instead of the journal");
    app.add_option("--start", o.start, "Local time of the recording's first frame, \"YYYY-MM-DD hh:mm:ss\" (default: now)");
    app.add_flag("--demo", o.demo, "Decode the built-in demonstration: two stations below the noise");
    app.add_option("--seed", o.seed, "With --demo: the seed of the noise");
    app.add_flag("-q,--quiet", o.quiet, "No progress line on standard error");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
        return 2;
    }

    try {
        if (o.demo) {
            if (!o.input.empty()) throw UsageError("--demo takes no input file");
            return runDemo(o);
        }
        if (o.input.empty()) throw UsageError("no input: give an audio file, or - with --raw for standard input (see --help)");
        const headless::ReceiverSettings settings = settingsFrom(o);
        const std::time_t start = startTime(o.start);
        std::unique_ptr<audio::FrameSource> source;
        std::int64_t total = 0;
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> rawFile(nullptr, &std::fclose);
        if (o.input == "-") {
            if (!o.raw) throw UsageError("reading standard input needs --raw (16-bit stereo at 20480 frames/s)");
            source = std::make_unique<audio::RawStereoReader>(stdin);
        } else if (o.raw) {
            rawFile.reset(std::fopen(o.input.c_str(), "rb"));
            if (!rawFile) throw std::runtime_error(o.input + ": " + std::strerror(errno));
            source = std::make_unique<audio::RawStereoReader>(rawFile.get(), o.input);
        } else {
            auto file = std::make_unique<audio::AudioFileReader>(o.input);
            total = file->expectedFrames();
            source = std::move(file);
        }
        Session session(o, settings, start);
        session.run(*source, total);
        return 0;
    } catch (const UsageError& e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
        return 1;
    }
}
