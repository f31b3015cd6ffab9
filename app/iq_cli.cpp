#include "iq_cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "core/cp1251.h"
#include "decode_cli.h"
#include "headless/line_output.h"
#include "iq/iq_readers.h"
#include "iq/wide_skimmer.h"
#include "skimmer/spot_server.h"

namespace twincw::cli {

namespace {

// Closes a descriptor it was given when it goes.
class OwnedRawIq final : public iq::IqSource {
public:
    OwnedRawIq(int fd, std::unique_ptr<iq::RawIqReader> reader) : m_fd(fd), m_reader(std::move(reader)) {}
    ~OwnedRawIq() override {
        m_reader.reset();
        if (m_fd >= 0) ::close(m_fd);
    }
    double rate() const override { return m_reader->rate(); }
    std::size_t read(std::span<iq::Sample> out) override { return m_reader->read(out); }

private:
    int m_fd;
    std::unique_ptr<iq::RawIqReader> m_reader;
};

std::string clock(double seconds) {
    const auto s = static_cast<long>(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

void addIqOptions(CLI::App& app, IqOptions& o) {
    auto* skim = app.get_option("--skim");
    auto* iq =
        app.add_flag("--iq", o.iq,
                     "With --skim: the input is I/Q from a software-defined receiver: a two-channel recording "
                     "(I left, Q right), raw I/Q with --rate and --iq-format (- for standard input), or a stereo "
                     "sound input that carries I/Q (--input N, at its own rate or --rate); every "
                     "signal of the span is decoded and spotted at its absolute frequency")
            ->needs(skim);
    app.add_option("--center-khz", o.centerKhz, "With --iq (required): the receiver's tuned frequency in kHz")
        ->check(CLI::Range(0.0, 1.0e8))
        ->needs(iq);
    app.add_option("--span-khz", o.spanKhz,
                   "With --iq: the width in kHz decoded around the centre (default: the I/Q rate less 10 %)")
        ->needs(iq);
    app.add_option("--iq-format", o.format,
                   "With --iq: the input is raw I/Q at --rate samples/s: u8 (as rtl_sdr writes it), s16 or f32 "
                   "(little-endian), I first")
        ->check(CLI::IsMember({"u8", "s16", "f32"}))
        ->needs(iq);
    app.add_flag("--swap-iq", o.swapIq, "With --iq: Q comes first (a mirrored spectrum)")->needs(iq);
    app.add_option("--workers", o.workers, "With --iq: threads decoding the span (default: one per core)")
        ->check(CLI::Range(1, 256))
        ->needs(iq);
    for (const char* name : {"--dial-khz", "--lsb", "--rig", "--rigctld", "--raw"})
        if (auto* other = app.get_option_no_throw(name)) iq->excludes(other);
}

std::unique_ptr<iq::IqSource> openIqSource(const IqOptions& o, const std::string& input, int rate, bool rateGiven,
                                           headless::StopSignals& stop, std::int64_t& totalSamples) {
    totalSamples = 0;
    if (!o.centerKhz) throw UsageError("--iq needs --center-khz: the receiver's tuned frequency");
    if (input.empty()) throw UsageError("--iq needs an input: an I/Q recording, or a file or - with --iq-format");
    if (o.format.empty()) {
        if (input == "-") throw UsageError("--iq from standard input needs --iq-format and --rate");
        if (rateGiven) throw UsageError("--rate with --iq is for raw I/Q (--iq-format); a recording has its own");
        auto file = std::make_unique<iq::IqFileReader>(input, o.swapIq);
        totalSamples = file->expectedSamples();
        return file;
    }
    if (!rateGiven) throw UsageError("--iq-format needs --rate: the I/Q samples per second");
    if (rate > iq::kMaxInputRate || rate < 5000)
        throw UsageError("--rate: " + std::to_string(rate) + " samples/s is outside 5000.." +
                         std::to_string(static_cast<long>(iq::kMaxInputRate)) + " for I/Q");
    int fd = STDIN_FILENO;
    if (input != "-") {
        fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw audio::InputError(input + ": " + std::strerror(errno));
    }
    const iq::RawIqFormat format = *iq::parseRawIqFormat(o.format);
    struct stat st {};
    if (input != "-" && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        totalSamples = static_cast<std::int64_t>(st.st_size) / (format == iq::RawIqFormat::U8    ? 2
                                                                : format == iq::RawIqFormat::S16 ? 4
                                                                                                 : 8);
    auto reader =
        std::make_unique<iq::RawIqReader>(fd, input == "-" ? "standard input" : input, rate, format, o.swapIq);
    reader->setWait([&stop](int readFd) { return stop.waitReadable(readFd) == headless::Stop::None; });
    return std::make_unique<OwnedRawIq>(input == "-" ? -1 : fd, std::move(reader));
}

headless::Stop runIqSkim(const IqRun& run, iq::IqSource& source, headless::StopSignals& stop) {
    iq::WideSkimmerConfig config;
    config.rate = source.rate();
    config.centerHz = *run.iq.centerKhz * 1000.0;
    if (run.iq.spanKhz) config.spanHz = *run.iq.spanKhz * 1000.0;
    config.workers = run.iq.workers;
    std::unique_ptr<iq::WideSkimmer> wide;
    try {
        wide = std::make_unique<iq::WideSkimmer>(config);
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        throw UsageError((what.starts_with("span") ? "--span-khz: " : "--iq: ") + what);
    }

    headless::LineOutput output{STDOUT_FILENO, std::cout};
    std::unique_ptr<skimmer::SpotServer> server = startSpotServer(run.skim, run.feed.spotter, run.quiet);
    // Frequencies are absolute: the spots' "dial" is 0 and their tone the frequency in Hz.
    skimmer::SpotFeedSettings feed = run.feed;
    feed.dialKhz = 0;
    feed.sideband = skimmer::Sideband::Upper;
    wide->onLine.bind([&](const skimmer::SkimmedLine& line) {
        const std::string text = skimTextLine(line, feed, true);
        output.write(run.utf8 ? cp1251ToUtf8(text) : text);
    });
    wide->onSpot.bind([&](const skimmer::Spot& spot) {
        const std::string line = skimmer::formatSpot(spot, feed);
        output.write(line);
        if (server) server->publish(line, skimmer::formatSpotListLine(spot, feed));
    });
    const iq::WideLayout& layout = wide->layout();
    if (!run.quiet) {
        // Through std::cerr, which the program's own notes keep while the sound libraries'
        // chatter on standard error is silenced.
        char line[160];
        std::snprintf(line, sizeof line, "twincw-decode: skimming %.1f..%.1f kHz: %d channels, %d worker%s",
                      layout.lowHz / 1000, layout.highHz / 1000, layout.channels, layout.workers,
                      layout.workers == 1 ? "" : "s");
        std::cerr << line << std::endl;
    }

    const bool progress = !run.quiet && isatty(STDERR_FILENO) != 0;
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto shown = started;
    std::uint64_t droppedTold = 0;
    auto droppedAt = started - std::chrono::seconds(60);
    const auto tellDropped = [&](bool last) {
        const std::uint64_t dropped = source.dropped();
        if (dropped == droppedTold) return;
        const auto now = Clock::now();
        if (!last && now - droppedAt < std::chrono::seconds(10)) return;
        droppedAt = now;
        if (progress) std::fputs("\r\033[K", stderr);
        char line[160];
        std::snprintf(line, sizeof line,
                      "twincw-decode: %llu I/Q samples dropped in all (%.1f s): the machine cannot keep up",
                      static_cast<unsigned long long>(dropped), static_cast<double>(dropped) / source.rate());
        std::cerr << line << std::endl;
        droppedTold = dropped;
    };
    const auto showProgress = [&] {
        const auto now = Clock::now();
        if (now - shown < std::chrono::seconds(1)) return;
        shown = now;
        const double done = static_cast<double>(wide->samples()) / source.rate();
        const double wall = std::chrono::duration<double>(now - started).count();
        std::string at = clock(done);
        if (run.totalSamples > 0) {
            const double total = static_cast<double>(run.totalSamples) / source.rate();
            at += " of " + clock(total) + " (" + std::to_string(static_cast<int>(100 * done / total)) + "%)";
        }
        std::fprintf(stderr, "\r\033[K%s  %.1fx real time  %zu signals  %llu spots", at.c_str(),
                     wall > 0 ? done / wall : 0.0, wide->signals().size(),
                     static_cast<unsigned long long>(wide->spotCount()));
        std::fflush(stderr);
    };

    std::vector<iq::Sample> buffer(16384);
    headless::Stop stopped = headless::Stop::None;
    try {
        while (const std::size_t got = source.read(buffer)) {
            wide->process(std::span<const iq::Sample>(buffer.data(), got));
            tellDropped(false);
            if (progress) showProgress();
            stopped = output.closed() ? headless::Stop::OutputClosed : stop.check();
            if (stopped != headless::Stop::None) break;
        }
    } catch (const audio::InputError&) {
        if (progress) std::fputs("\r\033[K", stderr);
        wide->flush();
        tellDropped(true);
        throw;
    }
    if (progress) std::fputs("\r\033[K", stderr);
    if (stopped == headless::Stop::None) stopped = stop.check();
    if (!output.closed()) wide->flush();
    tellDropped(true);
    std::cout << std::flush;
    if (!std::cout && !output.closed() && stopped == headless::Stop::None)
        throw std::runtime_error("cannot write to standard output");
    return output.closed() ? headless::Stop::OutputClosed : stopped;
}

}  // namespace twincw::cli
