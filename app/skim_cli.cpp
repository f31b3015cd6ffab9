#include "skim_cli.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <regex>
#include <variant>
#include <vector>

#include "core/cp1251.h"
#include "decode_cli.h"
#include "headless/line_output.h"
#include "headless/start_time.h"
#include "skimmer/callsign.h"
#include "skimmer/spot_server.h"

namespace twincw::cli {

namespace {

// The receiver's manual settings: meaningless to the skimmer, which sets itself per signal.
constexpr const char* kManualOnly[] = {"--red",           "--blue",           "--red-periods", "--blue-periods",
                                       "--red-threshold", "--blue-threshold", "--speed",       "--line-cap",
                                       "--journal",       "--trace",          "--demo",        "--seed"};

}  // namespace

void addSkimOptions(CLI::App& app, SkimOptions& o) {
    auto* skim = app.add_flag("--skim", o.skim,
                              "Skim the band: decode every CW signal in 300..2850 Hz at once, print each finished "
                              "line with its tone, speed and SNR, and each spot as a DX-cluster line (time in UTC)");
    app.add_option("--spotter", o.spotter, "With --skim: the call that signs the spots (default TWINCW)")->needs(skim);
    app.add_option("--dial-khz", o.dialKhz, "With --skim: the receiver's dial frequency in kHz; spots give dial + tone")
        ->check(CLI::Range(0.0, 1.0e7))
        ->needs(skim);
    app.add_flag("--lsb", o.lsb, "With --skim: lower sideband, spots give dial - tone")->needs(skim);
    app.add_option("--spots-port", o.spotsPort,
                   "With --skim: also serve the spots to telnet clients (DX-cluster feed) on this TCP port")
        ->check(CLI::Range(1, 65535))
        ->needs(skim);
    app.add_option("--spots-bind", o.spotsBind,
                   "With --spots-port: the address to listen on (default 127.0.0.1, this machine only)")
        ->needs(skim);
    app.add_option("--spots-max-clients", o.spotsMaxClients,
                   "With --spots-port: the most telnet clients served at once (default 1000; at most 50 of "
                   "them waiting to log in)")
        ->check(CLI::Range(1, 100000))
        ->needs(skim);
    auto* rigModel = app.add_option("--rig", o.rigModel,
                                    "With --skim: control the radio of this hamlib model number (rigctl -l lists "
                                    "them) on --rig-port; spots follow its dial and mode")
                         ->needs(skim);
    auto* rigPort =
        app.add_option("--rig-port", o.rigPort, "With --rig: the radio's port (e.g. /dev/ttyUSB0)")->needs(rigModel);
    rigModel->needs(rigPort);
    app.add_option("--rigctld", o.rigctld,
                   "With --skim: the radio through a running rigctld at HOST:PORT (port 4532 when left out); spots "
                   "follow its dial and mode")
        ->needs(skim)
        ->excludes(rigModel);
    app.add_option("--pitch-hz", o.pitchHz,
                   "With --rig or --rigctld: the CW pitch the radio is set to (default 700); in CW and CW-R the dial "
                   "is the frequency heard at this tone")
        ->check(CLI::Range(300.0, 2850.0))
        ->needs(skim);
    for (const char* name : kManualOnly)
        if (auto* manual = app.get_option_no_throw(name)) skim->excludes(manual);
}

std::int64_t skimStartUtc(const std::string& start) {
    const std::int64_t now = std::time(nullptr);
    if (start.empty()) return now;
    static const std::regex utc(R"(([01][0-9]|2[0-3]):?([0-5][0-9])(?::([0-5][0-9]))?)");
    std::smatch m;
    if (std::regex_match(start, m, utc))
        return now - now % 86400 + std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + (m[3].matched ? std::stoi(m[3]) : 0);
    const auto parsed = headless::parseStartTime(start);
    if (const auto* error = std::get_if<headless::StartTimeError>(&parsed))
        throw UsageError("--start: '" + start +
                         "' is neither a UTC time hhmm, hh:mm or hh:mm:ss nor a local time \"YYYY-MM-DD hh:mm:ss\" (" +
                         error->reason + ")");
    return std::get<std::time_t>(parsed);
}

int skimStartSecondOfDay(const std::string& start) {
    const std::int64_t t = skimStartUtc(start);
    return static_cast<int>((t % 86400 + 86400) % 86400);
}

skimmer::SpotFeedSettings spotFeedFrom(const SkimOptions& o, const std::string& start) {
    // The default is a placeholder, no callsign; anything given must be one.
    if (o.spotter != SkimOptions{}.spotter && !skimmer::isLoginCall(o.spotter))
        throw UsageError("--spotter: '" + o.spotter +
                         "' is no callsign (capitals and digits, e.g. DL1ABC or DL1ABC-2)");
    skimmer::SpotFeedSettings feed;
    feed.spotter = o.spotter;
    feed.dialKhz = o.dialKhz.value_or(0.0);
    feed.sideband = o.lsb ? skimmer::Sideband::Lower : skimmer::Sideband::Upper;
    if (o.lsb && !o.dialKhz) throw UsageError("--lsb needs --dial-khz");
    if (o.lsb && feed.dialKhz < 3.0)
        throw UsageError("--dial-khz: with --lsb the dial must lie above the tones (3 kHz or more)");
    const std::int64_t t = skimStartUtc(start);
    feed.startSecondOfDay = static_cast<int>((t % 86400 + 86400) % 86400);
    feed.startUtcDay = (t - feed.startSecondOfDay) / 86400;
    return feed;
}

std::optional<rig::Target> rigTargetFrom(const SkimOptions& o) {
    try {
        if (!o.rigctld.empty()) return rig::rigctldTarget(o.rigctld);
        if (o.rigModel) return rig::radioTarget(*o.rigModel, o.rigPort);
    } catch (const rig::RigError& e) {
        throw UsageError(e.what());
    }
    return std::nullopt;
}

std::string skimTextLine(const skimmer::SkimmedLine& line, const skimmer::SpotFeedSettings& feed, bool dialGiven) {
    const std::int64_t second = (feed.startSecondOfDay + line.frame / kFrameRate) % 86400;
    char head[96];
    const int h = static_cast<int>(second / 3600), mi = static_cast<int>(second / 60 % 60),
              s = static_cast<int>(second % 60);
    const int wpm = static_cast<int>(std::lround(line.wpm));
    const int snr = static_cast<int>(std::lround(line.snrDb));
    if (dialGiven)
        std::snprintf(head, sizeof head, "%02d:%02d:%02dZ  %9.1f kHz  %3d WPM  %+3d dB  ", h, mi, s,
                      skimmer::spotFrequencyKhz(feed.dialKhz, line.toneHz, feed.sideband), wpm, snr);
    else
        std::snprintf(head, sizeof head, "%02d:%02d:%02dZ  %4d Hz  %3d WPM  %+3d dB  ", h, mi, s,
                      static_cast<int>(std::lround(line.toneHz)), wpm, snr);
    // The engine may start a line with the word gap before it.
    const auto b = line.text.find_first_not_of(' ');
    return head + std::string(b == std::string_view::npos ? std::string_view{} : line.text.substr(b));
}

std::unique_ptr<skimmer::SpotServer> startSpotServer(const SkimOptions& o, const std::string& spotter, bool quiet) {
    if (!o.spotsPort) return nullptr;
    skimmer::SpotServerOptions so;
    so.bindAddress = o.spotsBind;
    so.port = *o.spotsPort;
    so.nodeName = spotter;
    so.maxClients = o.spotsMaxClients;
    if (!quiet) so.log = [](std::string_view l) { std::cerr << "twincw-decode: spots: " << l << "\n"; };
    std::unique_ptr<skimmer::SpotServer> server;
    try {
        server = std::make_unique<skimmer::SpotServer>(so);
    } catch (const skimmer::SpotServerError& e) {
        throw std::runtime_error(std::string("--spots-port: ") + e.what());
    }
    if (!quiet) std::cerr << "twincw-decode: serving spots on " << so.bindAddress << " port " << server->port() << "\n";
    return server;
}

headless::Stop runSkim(const SkimRun& run, audio::FrameSource& source, headless::StopSignals& stop) {
    headless::LineOutput output{STDOUT_FILENO, std::cout};
    std::unique_ptr<skimmer::SpotServer> server = startSpotServer(run.options, run.feed.spotter, run.quiet);
    skimmer::SkimmerConfig config;
    config.latin = true;  // calls are Latin; a signal goes Cyrillic only when its text reads Russian
    skimmer::Skimmer skimmer(config);
    skimmer::SpotFeedSettings feed = run.feed;
    bool dialGiven = run.options.dialKhz.has_value();
    skimmer.onLine.bind([&](const skimmer::SkimmedLine& line) {
        const std::string text = skimTextLine(line, feed, dialGiven);
        output.write(run.utf8 ? cp1251ToUtf8(text) : text);
    });
    skimmer.onSpot.bind([&](const skimmer::Spot& spot) {
        const std::string line = skimmer::formatSpot(spot, feed);
        output.write(line);
        if (server) server->publish(line, skimmer::formatSpotListLine(spot, run.feed));
    });

    // The radio's dial, read before each block: the spots' frequencies follow it, and a move
    // starts the band afresh so that no signal is decoded at a tone it has left.
    std::unique_ptr<rig::RigControl> radio;
    rig::DialFollower dial(run.options.pitchHz);
    if (run.rig) {
        rig::Options ro;
        ro.notice = [](bool, const std::string& line) {
            std::cerr << "twincw-decode: rig: " + line + "\n" << std::flush;
        };
        radio = std::make_unique<rig::RigControl>(*run.rig, std::move(ro));
        radio->waitFirstContact(std::chrono::seconds(3));  // a recording's first spots with the right dial
    }
    const auto followRadio = [&] {
        const rig::State state = radio->state();
        if (!state.known) return;
        if (dial.follow(state.dial)) skimmer.dialMoved([&dial](double tone) { return dial.toneNow(tone); });
        const rig::ToneScale scale = dial.scale();
        feed.dialKhz = scale.zeroHz / 1000.0;
        feed.sideband = scale.lower ? skimmer::Sideband::Lower : skimmer::Sideband::Upper;
        dialGiven = true;
    };

    std::vector<std::int16_t> buffer(static_cast<std::size_t>(run.block) * 2);
    headless::Stop stopped = headless::Stop::None;
    try {
        while (const std::size_t frames = source.read(buffer)) {
            if (radio) followRadio();
            skimmer.process(std::span<const std::int16_t>(buffer.data(), frames * 2));
            stopped = output.closed() ? headless::Stop::OutputClosed : stop.check();
            if (stopped != headless::Stop::None) break;
        }
    } catch (const audio::InputError&) {
        skimmer.flush();  // what was read is decoded to the end before the error is told
        throw;
    }
    if (stopped == headless::Stop::None) stopped = stop.check();
    if (!output.closed()) skimmer.flush();
    std::cout << std::flush;
    if (!std::cout && !output.closed() && stopped == headless::Stop::None)
        throw std::runtime_error("cannot write to standard output");
    return output.closed() ? headless::Stop::OutputClosed : stopped;
}

}  // namespace twincw::cli
