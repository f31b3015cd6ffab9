// twincw: receives Morse code on two channels from an audio input, in a window.
//
//   twincw          the window
//   twincw FILE     the window, with the audio file FILE as one more input (played in real time)
//   twincw /ih      only a box that tells what the program does
//   twincw --help   the usage on standard output, without a window
//   twincw --spots-port PORT [FILE]
//                   also serves the band view's spots to telnet clients on PORT (a DX-cluster
//                   feed on 127.0.0.1, as twincw-decode --skim --spots-port serves it); a bad
//                   port, or one in use, is one line on standard error and exit status 2 or 1
//   twincw --iq FILE --center-khz F [--swap-iq] [--spots-port PORT]
//   twincw --input N --center-khz F [--rate HZ] [--gain DB] [--spots-port PORT]
//                   the wide band view alone, on an I/Q recording or an SDR (wide_band_main.h)
//
// The inputs offered: the sound server's sources (by their descriptions, when a server
// answers), the sound card's inputs, the built-in demo, then FILE when it is a readable audio
// file (any other argument is ignored). The monitor plays through the sound server when one
// answers, else on the sound card's output, or nowhere when there is none.
#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QMessageBox>
#include <QStandardPaths>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "audio/demo_input.h"
#include "audio/input_set.h"
#include "journal/journal_file.h"
#include "journal/journal_location.h"
#if TWINCW_HAVE_FILE_INPUT
#include "audio/file_input.h"
#endif
#if TWINCW_HAVE_SOUND
#include "audio/sound_sources.h"
#endif
#include "skimmer/spot_server.h"
#include "ui/main/band_window.h"
#include "ui/main/main_window.h"
#include "ui/main/program_entry.h"
#include "wide_band_main.h"
#include "window_spots.h"

namespace {

constexpr const char* kUsage =
    "twincw: receives Morse code (CW) on two channels, in a window, from a sound input, the built-in\n"
    "demonstration or an audio file.\n"
    "Usage: twincw [--spots-port PORT] [recording]\n"
    "       twincw --iq FILE --center-khz KHZ [--swap-iq] [--spots-port PORT]\n"
    "       twincw --input N --center-khz KHZ [--rate HZ] [--gain DB] [--spots-port PORT]\n"
    "       twincw /ih\n"
    "\n"
    "Positionals:\n"
    "  recording                   Audio file (any format libsndfile reads), offered as one more input\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --spots-port PORT           Also serve the band view's (or the wide band view's) spots to telnet clients\n"
    "                              on PORT\n"
    "  --iq FILE                   The wide band view alone on an I/Q recording (I left, Q right), in real time\n"
    "  --input N                   The wide band view alone on SDR N (numbered as twincw-decode --list-inputs)\n"
    "  --center-khz KHZ            With --iq or --input: the receiver's tuned frequency in kHz\n"
    "  --swap-iq                   With --iq: Q comes first (a mirrored spectrum)\n"
    "  --rate HZ                   With --input: the SDR's samples per second\n"
    "  --gain DB                   With --input: the SDR's gain (default: its automatic gain)\n"
    "  /ih                         Only show a box that tells what the program does\n";

bool wantsUsage(int argc, const char* const* argv) {
    if (argc < 2 || argv[1] == nullptr) return false;
    const std::string first = argv[1];
    return first == "--help" || first == "-h";
}

struct Arguments {
    std::string inputFile;  // the first argument, other than the options below, when it names a file
    std::optional<std::uint16_t> spotsPort;
    std::string error;  // one line: the command line is bad
};

Arguments parseArguments(int argc, const char* const* argv) {
    Arguments parsed;
    std::vector<std::string> rest;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string arg = argv[i];
        if (arg != "--spots-port" && !arg.starts_with("--spots-port=")) {
            rest.push_back(arg);
            continue;
        }
        std::string value;
        if (arg == "--spots-port") {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                parsed.error = "--spots-port needs a TCP port number (1..65535)";
                return parsed;
            }
            value = argv[++i];
        } else {
            value = arg.substr(std::string_view("--spots-port=").size());
        }
        parsed.spotsPort = twincw::app::parseSpotsPort(value, parsed.error);
        if (!parsed.spotsPort) return parsed;
    }
    std::error_code error;
    if (!rest.empty() && std::filesystem::is_regular_file(rest.front(), error)) parsed.inputFile = rest.front();
    return parsed;
}

}  // namespace

int main(int argc, char** argv) {
    if (wantsUsage(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (twincw::app::wantsWideBand(argc, argv)) return twincw::app::runWideBand(argc, argv);
    // Looked at before Qt takes its own options out of the arguments.
    const bool information = twincw::ui::wantsInformation(argc, argv);
    const Arguments arguments = information ? Arguments{} : parseArguments(argc, argv);
    if (!arguments.error.empty()) {
        std::cerr << "twincw: " << arguments.error << "\n";
        return 2;
    }
    const std::string& inputFile = arguments.inputFile;
    QApplication app(argc, argv);
    app.setWindowIcon(twincw::ui::programIcon());
    // Every text of the program is Russian; Qt's own buttons (Yes, No, OK) follow where Qt's
    // Russian translation is installed.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTexts);
    if (information) {
        QMessageBox::information(nullptr, twincw::ui::informationTitle(), twincw::ui::informationText());
        return 0;
    }

    // The journal lives beside the program file, or in the user's data folder once installed.
    const std::filesystem::path directory = twincw::journal::programDirectory().value_or(
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()));
    const twincw::journal::JournalLocation journalPlace =
        twincw::journal::journalLocation(directory, TWINCW_INSTALL_BINDIR);

    // The sources, then the set that routes to them, then the window: destroyed in reverse, the
    // window first, whose destructor stops them all.
#if TWINCW_HAVE_SOUND
    twincw::audio::SoundSources sound;
#endif
    twincw::audio::DemoInput demo;
#if TWINCW_HAVE_FILE_INPUT
    std::unique_ptr<twincw::audio::FileInput> file;
    if (!inputFile.empty()) file = std::make_unique<twincw::audio::FileInput>(inputFile);
#endif

    twincw::audio::InputSet inputs;
#if TWINCW_HAVE_SOUND
    sound.addTo(inputs);
#endif
    inputs.addSource(demo);
#if TWINCW_HAVE_FILE_INPUT
    if (file) inputs.addSource(*file);
#endif

    twincw::ui::MainWindow window(inputs, journalPlace.file);
    if (arguments.spotsPort) {
        try {
            window.bandWindow().serveSpots(twincw::app::startWindowSpotServer(*arguments.spotsPort));
        } catch (const twincw::skimmer::SpotServerError& e) {
            std::cerr << "twincw: --spots-port: " << e.what() << "\n";
            return 1;
        }
    }
    // The window's settings (the radio under control): ~/.config/twincw/twincw.conf.
    window.useSettingsFile(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                           QStringLiteral("/twincw.conf"));
    window.start();
    if (!journalPlace.besideProgram) window.showJournalPlace();
    window.show();
    app.exec();
    return 0;
}
