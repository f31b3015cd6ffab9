// Any bytes as an audio file: the reader either refuses them with an AudioFileError or gives
// frames, and the note about a short file stays one line.
#include <cstdlib>
#include <vector>

#include "audio/file_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twincw;
    const fuzz::MemoryFile file(data, size);
    try {
        audio::AudioFileReader reader(file.path());
        (void)reader.expectedFrames();
        std::vector<std::int16_t> block(2 * 2048);
        // At most 10 minutes of output: a header may claim far more than the bytes hold.
        for (std::size_t total = 0; total < 20480u * 600u;) {
            const std::size_t got = reader.read(block);
            if (got == 0) break;
            if (got > 2048) std::abort();
            total += got;
        }
        if (reader.expectedFrames() < 0) std::abort();
        if (reader.endNote().find('\n') != std::string::npos) std::abort();
    } catch (const audio::AudioFileError& e) {
        if (std::string(e.what()).find('\n') != std::string::npos) std::abort();
    }
    return 0;
}
