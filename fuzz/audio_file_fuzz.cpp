// Any bytes as an audio file: the reader either refuses them with an AudioFileError or gives
// frames, and the note about a short file stays one line.
#include <cstdlib>

#include "audio/file_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twincw;
    const fuzz::MemoryFile file(data, size);
    try {
        audio::AudioFileReader reader(file.path());
        fuzz::readThrough(reader, 2048);
        if (reader.expectedFrames() < 0) std::abort();
        if (reader.endNote().find('\n') != std::string::npos) std::abort();
    } catch (const audio::AudioFileError& e) {
        if (std::string(e.what()).find('\n') != std::string::npos) std::abort();
    }
    return 0;
}
