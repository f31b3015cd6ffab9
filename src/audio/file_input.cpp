#include "audio/file_input.h"

#include <algorithm>
#include <filesystem>

#include "audio/file_reader.h"

namespace twincw::audio {

namespace {

Error errorOf(const AudioFileError& e) {
    switch (e.kind()) {
        case AudioFileError::Kind::NotFound:
        case AudioFileError::Kind::Unreadable:
            return Error::NoDevice;
        case AudioFileError::Kind::ReadFailed:
            return Error::Lost;
        default:
            return Error::Format;
    }
}

std::string refusal(const AudioFileError& e) {
    return std::string("The file cannot be used as the input: ") + e.what() + ".";
}

}  // namespace

FileInput::FileInput(std::string path) : FileInput(std::move(path), Options{}) {}

FileInput::FileInput(std::string path, Options options)
    : m_path(std::move(path)),
      m_loop(options.loop),
      m_paced({options.period, 0, std::move(options.waitUntil)}, m_errors) {
    m_name = std::filesystem::path(m_path).filename().string();
    if (m_name.empty()) m_name = m_path;
}

FileInput::~FileInput() { stopCapture(); }

bool FileInput::openCapture() {
    stopCapture();
    m_ready = false;
    try {
        AudioFileReader check(m_path);
    } catch (const AudioFileError& e) {
        return m_errors.fail(errorOf(e), refusal(e));
    }
    m_ready = true;
    return m_errors.ok();
}

void FileInput::closeCapture() {
    stopCapture();
    m_ready = false;
}

std::vector<std::string> FileInput::inputs() const {
    return m_ready ? std::vector<std::string>{m_name} : std::vector<std::string>{};
}

Handle FileInput::startCapture(int input, BlockCallback onBlock, SoundNotices* notices) {
    stopCapture();
    if (!m_ready) {
        m_errors.fail(Error::NoDevice, "The file input is not initialised.");
        return 0;
    }
    if (input != 0) {
        m_errors.fail(Error::NoDevice, "There is no input " + std::to_string(input) + ".");
        return 0;
    }
    std::shared_ptr<FrameSource> source;
    try {
        source = std::make_shared<AudioFileReader>(m_path);
    } catch (const AudioFileError& e) {
        m_errors.fail(errorOf(e), refusal(e));
        return 0;
    }
    // Capture thread from here on: the reader and the count of blocks read belong to it.
    auto produce = [this, source, read = std::uint64_t{0}](std::span<std::int16_t> block) mutable {
        std::size_t got = 0;
        try {
            for (;;) {
                while (2 * got < block.size()) {
                    const std::size_t n = source->read(block.subspan(2 * got));
                    if (n == 0) break;
                    got += n;
                }
                if (got > 0 || !m_loop || read == 0) break;
                source = std::make_shared<AudioFileReader>(m_path);
            }
        } catch (const AudioFileError& e) {
            return PacedInput::Fill{PacedInput::Fill::Kind::Lost,
                                    std::string("The file input stopped: ") + e.what() + "."};
        }
        if (got == 0) {
            return PacedInput::Fill{PacedInput::Fill::Kind::Ended,
                                    "The file \"" + m_name + "\" has been played to its end."};
        }
        std::fill(block.begin() + static_cast<std::ptrdiff_t>(2 * got), block.end(), std::int16_t{0});
        ++read;
        return PacedInput::Fill{};
    };
    return m_paced.start(std::move(produce), std::move(onBlock), notices);
}

}  // namespace twincw::audio
