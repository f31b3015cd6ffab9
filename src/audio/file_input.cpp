#include "audio/file_input.h"

#include <algorithm>
#include <bit>
#include <filesystem>

#include "audio/file_reader.h"

namespace twincw::audio {

static_assert(std::endian::native == std::endian::little,
              "captured blocks are handed on as little-endian bytes without conversion");

FileInputLayer::FileInputLayer(std::string path, AudioLayer* output)
    : FileInputLayer(std::move(path), output, Options{}) {}

FileInputLayer::FileInputLayer(std::string path, AudioLayer* output, Options options)
    : m_path(std::move(path)), m_output(output), m_options(std::move(options)) {
    m_name = std::filesystem::path(m_path).filename().string();
    if (m_name.empty()) m_name = m_path;
    m_block.assign(static_cast<std::size_t>(kBlockFrames) * kChannels, 0);
}

FileInputLayer::~FileInputLayer() { stopAll(); }

bool FileInputLayer::ok() {
    m_error.store(Error::None);
    std::lock_guard lock(m_errorMutex);
    m_errorText.clear();
    return true;
}

bool FileInputLayer::fail(Error error, std::string text) {
    std::lock_guard lock(m_errorMutex);
    m_errorText = std::move(text);
    m_error.store(error);
    return false;
}

std::string FileInputLayer::lastErrorText() const {
    std::lock_guard lock(m_errorMutex);
    return m_errorText;
}

void FileInputLayer::setEndHandler(std::function<void(const std::string&)> handler) {
    m_endHandler = std::move(handler);
}

void FileInputLayer::setCaptureLostHandler(std::function<void(const std::string&)> handler) {
    m_lostHandler = std::move(handler);
}

// --- output side: the other layer's ------------------------------------------------------

namespace {
constexpr const char* kNoOutput = "There is no sound output for the monitor; it stays silent.";
}

bool FileInputLayer::init(int device, int rate) {
    if (m_output == nullptr) return ok();
    const bool done = m_output->init(device, rate);
    fail(m_output->lastError(), m_output->lastErrorText());
    return done;
}

bool FileInputLayer::start() {
    if (m_output == nullptr) return ok();
    const bool done = m_output->start();
    fail(m_output->lastError(), m_output->lastErrorText());
    return done;
}

Handle FileInputLayer::createStream(int rate, int channels, FillCallback fill) {
    if (m_output == nullptr) {
        fail(Error::NoDevice, kNoOutput);
        return 0;
    }
    const Handle h = m_output->createStream(rate, channels, std::move(fill));
    fail(m_output->lastError(), m_output->lastErrorText());
    return h;
}

bool FileInputLayer::play(Handle stream, bool restart) {
    if (m_output == nullptr) return fail(Error::NoDevice, kNoOutput);
    const bool done = m_output->play(stream, restart);
    fail(m_output->lastError(), m_output->lastErrorText());
    return done;
}

// --- capture side: the file --------------------------------------------------------------

namespace {
Error errorOf(const AudioFileError& e) {
    switch (e.kind()) {
        case AudioFileError::Kind::NotFound:
        case AudioFileError::Kind::Unreadable: return Error::NoDevice;
        case AudioFileError::Kind::ReadFailed: return Error::Lost;
        default: return Error::Format;
    }
}
}  // namespace

bool FileInputLayer::recordInit(int device) {
    if (device != 0 && device != -1) {
        return fail(Error::NoDevice, "There is no capture device " + std::to_string(device) + ".");
    }
    stopCapture();
    m_ready = false;
    try {
        AudioFileReader check(m_path);
    } catch (const AudioFileError& e) {
        return fail(errorOf(e), std::string("The file cannot be used as the input: ") + e.what() + ".");
    }
    m_ready = true;
    return ok();
}

void FileInputLayer::recordFree() {
    stopCapture();
    m_ready = false;
}

std::optional<std::string> FileInputLayer::inputName(int input) {
    if (!m_ready || input != 0) return std::nullopt;
    return m_name;
}

bool FileInputLayer::setInput(int input, bool) {
    if (!m_ready || input != 0) return fail(Error::NoDevice, "There is no input " + std::to_string(input) + ".");
    return ok();
}

Handle FileInputLayer::recordStart(int rate, int channels, CaptureCallback callback) {
    stopCapture();
    if (!m_ready) {
        fail(Error::NoDevice, "The file input is not initialised.");
        return 0;
    }
    if (rate != kRate || channels != kChannels || !callback) {
        fail(Error::Format, "Capture at " + std::to_string(rate) + " Hz with " + std::to_string(channels) +
                                " channels is not possible; it runs at " + std::to_string(kRate) + " Hz stereo.");
        return 0;
    }
    std::unique_ptr<FrameSource> source;
    try {
        source = std::make_unique<AudioFileReader>(m_path);
    } catch (const AudioFileError& e) {
        fail(errorOf(e), std::string("The file cannot be used as the input: ") + e.what() + ".");
        return 0;
    }
    m_callback = std::move(callback);
    if (++m_lastHandle == 0) ++m_lastHandle;
    m_handle.store(m_lastHandle);
    m_ended.store(false);
    m_lost.store(false);
    m_blocks.store(0);
    m_tap.clear();
    {
        std::lock_guard lock(m_wakeMutex);
        m_stop = false;
    }
    m_capturing.store(true);
    try {
        m_thread = std::thread([this, s = std::move(source)]() mutable { run(std::move(s)); });
    } catch (const std::system_error& e) {
        m_capturing.store(false);
        m_handle.store(0);
        fail(Error::Start, "The file input's thread could not be started: " + std::string(e.what()) + ".");
        return 0;
    }
    ok();
    return m_lastHandle;
}

bool FileInputLayer::wait(std::chrono::steady_clock::time_point deadline) {
    if (m_options.waitUntil) {
        if (!m_options.waitUntil(deadline)) return false;
        std::lock_guard lock(m_wakeMutex);
        return !m_stop;
    }
    std::unique_lock lock(m_wakeMutex);
    m_wake.wait_until(lock, deadline, [this] { return m_stop; });
    return !m_stop;
}

void FileInputLayer::run(std::unique_ptr<FrameSource> source) {
    const auto blockValues = m_block.size();
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        std::size_t got = 0;
        try {
            while (got < kBlockFrames) {
                const std::size_t n = source->read(std::span<std::int16_t>(m_block.data() + 2 * got, blockValues - 2 * got));
                if (n == 0) break;
                got += n;
            }
            if (got == 0 && m_options.loop && m_blocks.load() > 0) {
                source = std::make_unique<AudioFileReader>(m_path);
                continue;
            }
        } catch (const AudioFileError& e) {
            finish(true, std::string("The file input stopped: ") + e.what() + ".");
            return;
        }
        if (got == 0) {
            finish(false, "The file \"" + m_name + "\" has been played to its end.");
            return;
        }
        std::fill(m_block.begin() + static_cast<std::ptrdiff_t>(2 * got), m_block.end(), std::int16_t{0});
        // A block is there once its 100 ms have been played, as from a sound card.
        if (m_options.period.count() > 0) {
            next += m_options.period;
            if (!wait(next)) return;
        } else {
            std::lock_guard lock(m_wakeMutex);
            if (m_stop) return;
        }
        m_tap.push(m_block.data(), kBlockFrames);
        const bool goOn = m_callback(m_handle.load(), reinterpret_cast<const std::uint8_t*>(m_block.data()),
                                     blockValues * sizeof(std::int16_t));
        m_blocks.fetch_add(1);
        if (!goOn) {
            m_capturing.store(false);
            return;
        }
    }
}

void FileInputLayer::finish(bool lost, const std::string& text) {
    m_capturing.store(false);
    if (lost) {
        m_lost.store(true);
        fail(Error::Lost, text);
        if (m_lostHandler) m_lostHandler(text);
    } else {
        m_ended.store(true);
        if (m_endHandler) m_endHandler(text);
    }
}

void FileInputLayer::stopCapture() {
    {
        std::lock_guard lock(m_wakeMutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) return;  // from a handler: it ends on return
        m_thread.join();
    }
    m_capturing.store(false);
    m_handle.store(0);
    m_callback = nullptr;
}

bool FileInputLayer::spectrum(Handle capture, std::span<float, kSpectrumBins> magnitudes) {
    if (capture == 0 || capture != m_handle.load() || !m_capturing.load()) return false;
    m_tap.magnitudes(magnitudes);
    return true;
}

void FileInputLayer::stopAll() {
    stopCapture();
    if (m_output != nullptr) m_output->stopAll();
}

}  // namespace twincw::audio
