// twincw-decode: the receiver without a window. Decodes an audio file, raw frames from
// standard input, or a sound-card input, through the same chain as the window program and
// prints the journal entries as lines are finished (or, with --trace, every event).
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
#include "audio/quiet_stderr.h"
#include "autorx/event_trace.h"
#include "chain/auto_channels.h"
#include "core/cp1251.h"
#include "decode_cli.h"
#include "headless/demo.h"
#include "headless/headless_receiver.h"
#include "headless/line_output.h"
#include "headless/stop_signals.h"
#include "headless/trace_writer.h"
#include "iq_cli.h"
#include "journal/journal_check.h"
#include "journal/journal_text.h"
#include "journal/journal_writer.h"
#include "journal/time_stamp.h"
#include "live_input.h"
#include "sdr_cli.h"
#include "sdr_inputs.h"
#include "skim_cli.h"
#include "signal/cw_synth.h"

namespace {

using namespace twincw;

constexpr const char* kProgram = "twincw-decode";

using cli::UsageError;
using Options = cli::DecodeOptions;

journal::LocalTime localTimeAt(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Runs the chain over a source of frames and prints entries (or the trace) as they come.
class Session {
public:
    // `notThese` are the files the journal must not be (the input; standard input and output are
    // added here). `keepLines` keeps every finished line for lines() (the demo's comparison);
    // otherwise nothing grows with the decoded text.
    Session(const Options& options, const headless::ReceiverSettings& settings, std::time_t start,
            std::vector<journal::FileIdentity> notThese, bool keepLines = false)
        : m_options(options), m_start(start), m_keepLines(keepLines) {
        if (!options.journalFile.empty()) openJournal(std::move(notThese));
        const bool chainTrace = options.trace && !settings.automatic;
        if (chainTrace) m_trace = std::make_unique<headless::TraceWriter>(std::cout);
        m_receiver = std::make_unique<headless::HeadlessReceiver>(settings, m_trace.get());
        // In automatic mode the trace is the automatic receiver's own: its signals' events.
        if (options.trace && settings.automatic)
            m_autoTrace =
                std::make_unique<autorx::EventTrace>(m_receiver->chain().automaticChannels()->engine(), std::cout);
        if (!options.trace) {
            m_receiver->routing().onRedFinished.bind([this](std::string_view l) { entry(journal::Channel::Red, l); });
            m_receiver->routing().onBlueFinished.bind([this](std::string_view l) { entry(journal::Channel::Blue, l); });
        } else if (keepLines) {  // the demo's comparison, beside its trace
            m_receiver->routing().onRedFinished.bind(
                [this](std::string_view l) { m_redLines.push_back(cp1251ToUtf8(l)); });
            m_receiver->routing().onBlueFinished.bind(
                [this](std::string_view l) { m_blueLines.push_back(cp1251ToUtf8(l)); });
        }
    }

    // Decodes the source to its end or until `stop` says to stop; either way the lines in
    // progress are then finished, written and saved, also when reading fails (the error is
    // passed on after that). `totalFrames` (0 if unknown) is for the progress line.
    headless::Stop run(audio::FrameSource& source, std::int64_t totalFrames, headless::StopSignals& stop) {
        std::vector<std::int16_t> buffer(static_cast<std::size_t>(m_options.block) * 2);
        const bool progress = !m_options.quiet && !m_options.trace && isatty(STDERR_FILENO) != 0;
        std::uint64_t blocks = 0;
        headless::Stop stopped = headless::Stop::None;
        try {
            while (const std::size_t frames = source.read(buffer)) {
                m_receiver->feed(std::span<const std::int16_t>(buffer.data(), frames * 2));
                if (progress && ++blocks % 64 == 0) showProgress(totalFrames);
                stopped = m_output.closed() ? headless::Stop::OutputClosed : stop.check();
                if (stopped != headless::Stop::None) break;
            }
        } catch (const audio::InputError&) {
            finish(progress, false);
            throw;
        }
        if (stopped == headless::Stop::None) stopped = stop.check();  // the input may have ended for it
        finish(progress, stopped != headless::Stop::None);
        return m_output.closed() ? headless::Stop::OutputClosed : stopped;
    }

    const std::vector<std::string>& lines(journal::Channel c) const {
        return c == journal::Channel::Red ? m_redLines : m_blueLines;
    }

private:
    // A write to standard output that a stop interrupted is no failure of its own.
    void finish(bool progress, bool stopping) {
        if (progress) std::cerr << "\r\033[K" << std::flush;
        // The demo finishes its lines for the comparison also when it shows its trace.
        if (!m_options.trace || m_keepLines)
            flushPendingLines();
        else if (m_autoTrace)
            m_receiver->chain().finishAutomaticLines();
        std::cout << std::flush;
        if (m_journal) {
            const auto saved = m_journal->close();
            if (!saved.ok()) throw std::runtime_error(saved.error);
        }
        if (!std::cout && !m_output.closed() && !stopping) throw std::runtime_error("cannot write to standard output");
    }

    // Takes the journal before anything is decoded or written: a file that is not a journal, one
    // of the inputs, or one another program writes is refused and left as it was.
    void openJournal(std::vector<journal::FileIdentity> notThese) {
        journal::WriterOptions options;
        options.notThese = std::move(notThese);
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO})
            if (const auto identity = journal::descriptorIdentity(fd)) options.notThese.push_back(*identity);
        auto opened = journal::JournalWriter::open(m_options.journalFile, std::move(options));
        if (!opened.writer) throw std::runtime_error(opened.error);
        m_journal = std::move(opened.writer);
        if (!m_journal->notice().empty()) std::cerr << kProgram << ": " << m_journal->notice() << "\n";
    }

    void entry(journal::Channel channel, std::string_view line) {
        const auto seconds = static_cast<std::time_t>(m_receiver->elapsedFrames() / kFrameRate);
        const auto at = localTimeAt(m_start + seconds);
        const std::string text = journal::makeEntry(channel, journal::formatTimeStamp(at), line);
        m_output.write(m_options.encoding == "cp1251" ? text : cp1251ToUtf8(text));
        if (m_keepLines) (channel == journal::Channel::Red ? m_redLines : m_blueLines).push_back(cp1251ToUtf8(line));
        if (m_journal) {
            m_journal->add(text);
            if (const std::string error = m_journal->takeError(); !error.empty()) throw std::runtime_error(error);
        }
    }

    // At the end of the input, silence lets each decoder finish the line it holds, as it would
    // on air, so no decoded text is lost; the automatic mode's lines are finished at once.
    void flushPendingLines() {
        m_receiver->chain().finishAutomaticLines();
        const std::vector<std::int16_t> silence(static_cast<std::size_t>(audio::kBlockFrames) * 2, 0);
        for (int i = 0; i < 600 && pending(); ++i) m_receiver->feed(silence);
    }
    bool pending() const { return m_receiver->chain().linePending(); }

    void showProgress(std::int64_t totalFrames) {
        const double done = static_cast<double>(m_receiver->framesFed()) / kFrameRate;
        std::cerr << "\r" << std::fixed << std::setprecision(1) << done << " s";
        if (totalFrames > 0) {
            const double total = static_cast<double>(totalFrames) / kFrameRate;
            std::cerr << " of " << total << " s (" << static_cast<int>(100.0 * done / total) << "%)";
        }
        std::cerr << std::flush;
    }

    const Options& m_options;
    std::time_t m_start;
    bool m_keepLines;
    std::unique_ptr<journal::JournalWriter> m_journal;
    std::unique_ptr<headless::TraceWriter> m_trace;
    std::unique_ptr<autorx::EventTrace> m_autoTrace;
    std::unique_ptr<headless::HeadlessReceiver> m_receiver;
    headless::LineOutput m_output{STDOUT_FILENO, std::cout};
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

// After a stop: a signal ends the process by that signal, as a shell expects; a closed output
// pipe as SIGPIPE would have, or, where SIGPIPE is ignored, with a line and status 1.
int endAfter(headless::Stop stopped, const headless::StopSignals& stop) {
    if (stopped == headless::Stop::Signal) headless::StopSignals::endBySignal(stop.signalNumber());
    if (stopped == headless::Stop::OutputClosed) {
        if (headless::StopSignals::sigpipeKills()) headless::StopSignals::endBySignal(SIGPIPE);
        std::cerr << kProgram << ": standard output was closed; stopped\n";
        return 1;
    }
    return 0;
}

// --list-inputs: "<number>  <name>" per input, numbered as --input takes them: the sound
// inputs, then the SDR devices. Without a sound system the SDRs alone are listed, if any.
int listInputs(const Options& o) {
    const audio::QuietStderr quiet(true, audio::QuietStderr::Cerr::ToStderr);
    cli::SoundInputs sound;
    cli::SdrInputs sdrs;
    std::vector<std::string> names;
    try {
        names = sound.open();
    } catch (const std::runtime_error&) {
        if (sdrs.names().empty()) throw;
    }
    names.insert(names.end(), sdrs.names().begin(), sdrs.names().end());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string line = cli::inputListLine(i, names[i]);
        std::cout << (o.encoding == "cp1251" ? utf8ToCp1251(line) : line) << "\n";
    }
    std::cout << std::flush;
    if (!std::cout) throw std::runtime_error("cannot write to standard output");
    return 0;
}

// Prints each station's text as sent beside what its channel received.
void showCopy(const headless::Demo& demo, const headless::DemoCopy& copy, bool swapped) {
    const auto line = [](const char* channel, const std::string& sent, const std::string& received) {
        const bool ok = headless::sameLetters(sent, received);
        std::cout << channel << " sent:     " << sent << "\n     received: " << received
                  << (ok ? "   (letters right)" : "   (LETTERS DIFFER)") << "\n";
    };
    line("red ", swapped ? demo.blueText : demo.redText, copy.red);
    line("blue", swapped ? demo.redText : demo.blueText, copy.blue);
}

// The demo transmission is decoded twice: by the manual chain with the settings that suit it,
// then by the automatic mode with none. Status 3 when either run gets a letter wrong.
int runDemo(const Options& options, headless::StopSignals& stop) {
    const headless::Demo demo = headless::makeDemo(options.seed);
    signal::CwSynth synth(demo.synth);
    const std::vector<std::int16_t> frames = synth.renderAll();
    const std::time_t start = cli::startTime(options.start);
    const auto decode = [&](const headless::ReceiverSettings& settings, headless::DemoCopy& copy) {
        MemorySource source(frames);
        Session session(options, settings, start, {}, true);
        const headless::Stop stopped = session.run(source, synth.totalFrames(), stop);
        copy = {joined(session.lines(journal::Channel::Red)), joined(session.lines(journal::Channel::Blue))};
        return stopped;
    };

    std::cout << "twincw demo: " << demo.description << ".\n\n"
              << "By hand, receiver settings: " << demo.settingsOptions << "\n\n";
    headless::DemoCopy manual;
    if (const auto stopped = decode(demo.settings, manual); stopped != headless::Stop::None)
        return endAfter(stopped, stop);
    const bool manualOk = headless::judge(demo, manual, false) == headless::DemoVerdict::Right;
    std::cout << "\n";
    showCopy(demo, manual, false);

    std::cout << "\nAutomatic mode (--auto), no settings:\n\n";
    headless::ReceiverSettings automatic;
    automatic.automatic = true;
    automatic.latin = demo.settings.latin;
    headless::DemoCopy found;
    if (const auto stopped = decode(automatic, found); stopped != headless::Stop::None) return endAfter(stopped, stop);
    const headless::DemoVerdict verdict = headless::judge(demo, found, true);
    const bool automaticOk = verdict != headless::DemoVerdict::Wrong;
    std::cout << "\n";
    showCopy(demo, found, verdict == headless::DemoVerdict::RightSwapped);
    return manualOk && automaticOk ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app{
        "twincw-decode: decodes Morse code (CW) from an audio file, standard input or a sound-card "
        "input, two channels at once, as the twincw window program would receive it."};
    cli::addDecodeOptions(app, o);
    cli::SkimOptions skim;
    cli::addSkimOptions(app, skim);
    cli::IqOptions iq;
    cli::addIqOptions(app, iq);
    cli::SdrOptions sdr;
    cli::addSdrOptions(app, sdr);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
        return 2;
    }

    try {
        headless::StopSignals stop(STDOUT_FILENO);
        if (o.demo) {
            if (!o.input.empty()) throw UsageError("--demo takes no input file");
            return runDemo(o, stop);
        }
        if (o.listInputs) return listInputs(o);
        const bool rateGiven = app.count("--rate") > 0;
        // An SDR (listed after the sound inputs) is skimmed as I/Q; a lost one ends as a lost input.
        std::string sdrName;
        if (const auto device = cli::openSdrInput(o.soundInput, skim.skim, iq, sdr,
                                                  rateGiven ? std::optional<int>(o.rawRate) : std::nullopt, sdrName)) {
            if (!o.quiet) std::cerr << kProgram << ": listening to \"" << sdrName << "\" (Ctrl+C ends)" << std::endl;
            const cli::OwnLinesOnly ownLines(std::string(kProgram) + ":");
            const cli::IqRun run{.skim = skim,
                                 .iq = iq,
                                 .feed = cli::spotFeedFrom(skim, o.start),
                                 .utf8 = o.encoding == "utf8",
                                 .quiet = o.quiet};
            return endAfter(cli::runIqSkim(run, *device, stop), stop);
        }
        if (rateGiven && !o.raw && !iq.iq) throw UsageError("--rate needs --raw (or --iq with --iq-format)");
        if (o.raw && o.rawRate > audio::kMaxFileRate)
            throw UsageError("--rate: " + std::to_string(o.rawRate) + " is outside " +
                             std::to_string(audio::kMinFileRate) + ".." + std::to_string(audio::kMaxFileRate));
        if (iq.iq && !o.soundInput.empty()) {
            // A stereo sound input that carries I/Q, recorded at its own rate (or --rate).
            if (!o.input.empty()) throw UsageError("--iq --input reads the sound input, not a file as well");
            if (!iq.format.empty()) throw UsageError("--iq-format is for raw I/Q from a file or a pipe, not --input");
            if (!iq.centerKhz) throw UsageError("--iq needs --center-khz: the receiver's tuned frequency");
            if (rateGiven && (o.rawRate < 8000 || o.rawRate > 384000))
                throw UsageError("--rate: " + std::to_string(o.rawRate) + " is outside 8000..384000 for a sound input");
            // The sound libraries' chatter stays off standard error; the program's own lines go
            // on through std::cerr.
            const audio::QuietStderr quietSound(true, audio::QuietStderr::Cerr::ToStderr);
            cli::SoundInputs sound;
            const std::vector<std::string> names = sound.open();
            const int input = cli::chooseInput(names, o.soundInput);
            const std::string name = names[static_cast<std::size_t>(input)];
            sound.setIqCapture(rateGiven ? o.rawRate : 0);
            cli::SoundIqInput source(sound, input, name, iq.swapIq, stop);
            const cli::OwnLinesOnly ownLines(std::string(kProgram) + ":");
            if (!o.quiet)
                std::cerr << kProgram << ": listening to \"" << name << "\" as I/Q at " << source.rate()
                          << " samples/s (Ctrl+C ends)" << std::endl;
            const cli::IqRun run{.skim = skim,
                                 .iq = iq,
                                 .feed = cli::spotFeedFrom(skim, o.start),
                                 .utf8 = o.encoding == "utf8",
                                 .quiet = o.quiet};
            return endAfter(cli::runIqSkim(run, source, stop), stop);
        }
        if (iq.iq) {
            const auto feed = cli::spotFeedFrom(skim, o.start);
            std::int64_t total = 0;
            const auto source = cli::openIqSource(iq, o.input, o.rawRate, rateGiven, stop, total);
            const cli::IqRun run{.skim = skim,
                                 .iq = iq,
                                 .feed = feed,
                                 .utf8 = o.encoding == "utf8",
                                 .quiet = o.quiet,
                                 .totalSamples = total};
            return endAfter(cli::runIqSkim(run, *source, stop), stop);
        }
        if (o.input.empty() && o.soundInput.empty())
            throw UsageError(
                "no input: give an audio file, - with --raw for standard input, or --input for a sound-card input "
                "(see --help)");
        const headless::ReceiverSettings settings = skim.skim ? headless::ReceiverSettings{} : cli::settingsFrom(o);
        const std::time_t start = skim.skim ? 0 : cli::startTime(o.start);
        const auto feed = skim.skim ? cli::spotFeedFrom(skim, o.start) : skimmer::SpotFeedSettings{};
        const auto rig = cli::rigTargetFrom(skim);
        std::optional<audio::QuietStderr> quiet;
        std::unique_ptr<cli::SoundInputs> sound;  // outlives the source that captures from it
        std::unique_ptr<audio::FrameSource> source;
        std::int64_t total = 0;
        struct OwnedFd {
            int fd = -1;
            ~OwnedFd() {
                if (fd >= 0) ::close(fd);
            }
        } rawFile;
        if (!o.soundInput.empty()) {
            quiet.emplace(true, audio::QuietStderr::Cerr::ToStderr);
            sound = std::make_unique<cli::SoundInputs>();
            const std::vector<std::string> names = sound->open();
            const int input = cli::chooseInput(names, o.soundInput);
            const std::string& name = names[static_cast<std::size_t>(input)];
            source = std::make_unique<cli::LiveInput>(sound->source(), input, name, stop);
            if (!o.quiet) std::cerr << kProgram << ": listening to \"" << name << "\" (Ctrl+C ends)" << std::endl;
        } else if (o.raw) {
            int fd = STDIN_FILENO;
            if (o.input != "-") {
                fd = rawFile.fd = ::open(o.input.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) throw std::runtime_error(o.input + ": " + std::strerror(errno));
            }
            auto raw = std::make_unique<audio::RawReader>(fd, o.input == "-" ? "standard input" : o.input,
                                                          audio::RawFormat{o.rawRate, o.rawChannels});
            raw->setWait([&stop](int readFd) { return stop.waitReadable(readFd) == headless::Stop::None; });
            source = std::move(raw);
        } else if (o.input == "-") {
            throw UsageError(
                "reading standard input needs --raw (16-bit samples, stereo at 20480 frames/s unless --rate and "
                "--channels say otherwise)");
        } else {
            auto file = std::make_unique<audio::AudioFileReader>(o.input);
            total = file->expectedFrames();
            source = std::move(file);
        }
        headless::Stop stopped = headless::Stop::None;
        if (skim.skim) {
            const cli::SkimRun run{.options = skim,
                                   .feed = feed,
                                   .utf8 = o.encoding == "utf8",
                                   .quiet = o.quiet,
                                   .block = o.block,
                                   .rig = rig};
            stopped = cli::runSkim(run, *source, stop);
        } else {
            std::vector<journal::FileIdentity> inputs;
            if (!o.input.empty() && o.input != "-")
                if (const auto identity = journal::fileIdentity(o.input)) inputs.push_back(*identity);
            Session session(o, settings, start, std::move(inputs));
            stopped = session.run(*source, total, stop);
        }
        if (const std::string note = source->endNote(); !note.empty())
            std::cerr << kProgram << ": warning: " << note << "\n";
        return endAfter(stopped, stop);
    } catch (const UsageError& e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
        return 1;
    }
}
