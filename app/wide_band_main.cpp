/*
 * Runs the wide band view as a program of its own, on an I/Q recording or an SDR. wantsWideBand
 * tells main whether the arguments ask for this view, and runWideBand then parses them, opens the
 * source, starts the spot server if a port was given, and only then creates the Qt application and
 * the window. Errors up to that point are therefore one line on standard error and an exit status,
 * with no window shown. The opened source and the server are handed to the window, which is
 * stopped once the event loop ends.
 */
#include "wide_band_main.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "audio/frame_source.h"
#include "audio/quiet_stderr.h"
#include "decode_cli.h"
#include "iq/iq_readers.h"
#include "sdr_inputs.h"
#include "window_spots.h"
#include "ui/main/program_entry.h"
#include "ui/wide/wide_band_window.h"
#if TWINCW_HAVE_SOUND
#include "audio/input_set.h"
#include "audio/sound_sources.h"
#endif

namespace twincw::app {

namespace {

// The optionals keep "not given" apart from a given zero: --gain 0 is a gain of 0 dB, while no
// --gain leaves the choice to the SDR. parse also needs the difference to refuse --rate and --gain
// beside --iq.
struct Arguments {
    std::string iqFile;
    std::string input;
    std::optional<double> centerKhz, rate, gainDb;
    std::optional<std::uint16_t> spotsPort;
    bool swapIq = false;
};

// A type of its own, so that runWideBand can answer a bad command line with status 2.
class BadCommandLine : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The number must use up the whole text: "7030k" stops at the k and is refused, as is "7030,5",
// since from_chars takes only a point whatever the locale. Both bounds are themselves allowed.
double number(const std::string& option, const std::string& text, double low, double high) {
    double value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw BadCommandLine(option + ": '" + text + "' is no number in " + std::to_string(static_cast<long>(low)) +
                             ".." + std::to_string(static_cast<long>(high)));
    return value;
}

Arguments parse(int argc, const char* const* argv) {
    Arguments a;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        // Splits at the first '=' only, so "--iq=a=b.wav" gives the option --iq and the file name
        // "a=b.wav".
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        if (arg == "--swap-iq") {
            a.swapIq = true;
            continue;
        }
        const bool known = arg == "--iq" || arg == "--input" || arg == "--center-khz" || arg == "--rate" ||
                           arg == "--gain" || arg == "--spots-port";
        if (!known) throw BadCommandLine("with the wide band view (--iq or --input): unexpected '" + arg + "'");
        if (!inlineValue) {
            if (i + 1 >= argc || argv[i + 1] == nullptr)
                throw BadCommandLine(arg == "--spots-port" ? "--spots-port needs a TCP port number (1..65535)"
                                                           : arg + " needs a value");
            // The next word is taken even when it starts with a dash, which lets "--gain -10"
            // work. A repeated option overwrites the earlier value.
            value = argv[++i];
        }
        if (arg == "--iq") a.iqFile = value;
        if (arg == "--input") a.input = value;
        if (arg == "--center-khz") a.centerKhz = number(arg, value, 0, 1e8);
        if (arg == "--rate") a.rate = number(arg, value, 5000, 2.4e6);
        if (arg == "--gain") a.gainDb = number(arg, value, -50, 100);
        if (arg == "--spots-port") {
            std::string error;
            a.spotsPort = parseSpotsPort(value, error);
            if (!a.spotsPort) throw BadCommandLine(error);
        }
    }
    // Equal emptiness means that both or neither were given. An empty value, as in "--iq=", counts
    // as not given.
    if (a.iqFile.empty() == a.input.empty()) throw BadCommandLine("give --iq FILE or --input N (an SDR), one of them");
    if (!a.centerKhz) throw BadCommandLine("--center-khz: the receiver's tuned frequency is needed");
    if (!a.iqFile.empty() && (a.rate || a.gainDb)) throw BadCommandLine("--rate and --gain are for an SDR (--input)");
    if (!a.input.empty() && a.swapIq) throw BadCommandLine("--swap-iq is for a recording (--iq)");
    return a;
}

// Returns an empty list when the capture side can't be opened or the build has no sound; the SDRs
// then come first in the joined list.
std::vector<std::string> soundInputNames() {
    std::vector<std::string> names;
#if TWINCW_HAVE_SOUND
    const audio::QuietStderr quiet(true, audio::QuietStderr::Cerr::ToStderr);
    audio::SoundSources sound;
    audio::InputSet set;
    sound.addTo(set);
    if (set.openCapture()) names = set.inputs();
    set.closeCapture();
#endif
    return names;
}

}  // namespace

// --center-khz alone is enough, so that parse reports the missing source. "--input=2" matches but
// "--inputs" doesn't, because the character after the option must be '='.
bool wantsWideBand(int argc, const char* const* argv) {
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string_view arg = argv[i];
        for (const std::string_view option : {"--iq", "--input", "--center-khz"})
            if (arg == option || (arg.starts_with(option) && arg.size() > option.size() && arg[option.size()] == '='))
                return true;
    }
    return false;
}

int runWideBand(int argc, char** argv) {
    Arguments arguments;
    try {
        arguments = parse(argc, argv);
    } catch (const BadCommandLine& e) {
        std::cerr << "twincw: " << e.what() << "\n";
        return 2;
    }
    std::unique_ptr<iq::IqSource> source;
    std::string name;
    cli::SdrInputs sdrs;
    bool live = false;
    try {
        if (!arguments.iqFile.empty()) {
            source = std::make_unique<iq::IqFileReader>(arguments.iqFile, arguments.swapIq);
            name = arguments.iqFile;
        } else {
            std::vector<std::string> names = soundInputNames();
            const std::size_t soundCount = names.size();
            // Sound inputs come first and SDRs after them, and the count taken before the join
            // separates the two. With 3 sound inputs, index 4 is SDR 1 and index 2 is refused
            // below.
            names.insert(names.end(), sdrs.names().begin(), sdrs.names().end());
            const auto index = static_cast<std::size_t>(cli::chooseInput(names, arguments.input));
            name = names[index];
            if (index < soundCount) {
                std::cerr << "twincw: --input: \"" << name
                          << "\" is a sound input: the window's input list offers it (--input here takes an SDR)\n";
                return 2;
            }
            cli::SdrSettings settings;
            settings.rate = arguments.rate;
            settings.centerHz = *arguments.centerKhz * 1000.0;
            settings.gainDb = arguments.gainDb;
            source = sdrs.open(index - soundCount, settings);
            live = true;
        }
    } catch (const std::exception& e) {
        std::cerr << "twincw: " << e.what() << "\n";
        return 1;
    }

    std::shared_ptr<skimmer::SpotServer> spots;
    if (arguments.spotsPort) {
        try {
            // Started before the window exists, so a port that can't be served ends the program
            // with status 1.
            spots = startWindowSpotServer(*arguments.spotsPort);
        } catch (const skimmer::SpotServerError& e) {
            std::cerr << "twincw: --spots-port: " << e.what() << "\n";
            return 1;
        }
    }

    QApplication app(argc, argv);
    app.setWindowIcon(ui::programIcon());
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTexts);
    // Declared after the QApplication and so destroyed before it, as Qt requires of widgets.
    ui::WideBandWindow window(*arguments.centerKhz * 1000.0, QString::fromStdString(name));
    ui::WideBandWindow::Start how;
    // A file can be read faster than it was recorded and needs pacing to play in real time; an SDR
    // delivers at its own rate.
    how.paced = !live;
    how.spots = std::move(spots);
    // Taken before the move below, which leaves source null; the interrupt callback still needs to
    // reach the device.
    iq::IqSource* reading = source.get();
    if (live) how.interrupt = [reading] { cli::SdrInputs::interrupt(*reading); };
    // A device's library may write to std::cerr from its own threads; the program writes nothing
    // there while the window is open.
    const cli::OwnLinesOnly ownLines("twincw:");
    window.start(std::move(source), std::move(how));
    window.show();
    app.exec();
    window.stop();
    return 0;
}

}  // namespace twincw::app
