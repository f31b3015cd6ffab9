// twincw-gen's command line: arguments separated by NUL bytes, parsed, turned into the
// synthesiser's settings and checked by the synthesiser, which renders the first frames.
#include <CLI/CLI.hpp>

#include <vector>

#include "fuzz_support.h"
#include "gen_cli.h"
#include "signal/cw_synth.h"
#include "signal/morse_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twincw;
    fuzz::Arguments args("twincw-gen", data, size);
    cli::GenOptions options;
    CLI::App app{"twincw-gen"};
    cli::addGenOptions(app, options);
    try {
        app.parse(args.argc(), args.argv());
        signal::CwSynth synth(cli::synthConfig(options));
        std::vector<std::int16_t> block(2 * 512);
        (void)synth.render(block);
    } catch (const CLI::ParseError&) {
    } catch (const signal::ConfigError&) {
    } catch (const signal::TextError&) {
    }
    return 0;
}
