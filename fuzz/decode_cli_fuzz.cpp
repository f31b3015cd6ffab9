// twincw-decode's command line: arguments separated by NUL bytes, parsed and turned into the
// receiver's settings as the program does, without decoding anything.
#include <CLI/CLI.hpp>

#include "audio/file_reader.h"
#include "decode_cli.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twincw;
    fuzz::Arguments args("twincw-decode", data, size);
    cli::DecodeOptions options;
    CLI::App app{"twincw-decode"};
    cli::addDecodeOptions(app, options);
    try {
        app.parse(args.argc(), args.argv());
        (void)cli::settingsFrom(options);
        if (!options.start.empty()) (void)cli::startTime(options.start);
        if (options.raw) {
            const audio::RawReader reader(-1, "fuzz", audio::RawFormat{options.rawRate, options.rawChannels});
        }
    } catch (const CLI::ParseError&) {
    } catch (const cli::UsageError&) {
    } catch (const audio::AudioFileError&) {
    }
    return 0;
}
