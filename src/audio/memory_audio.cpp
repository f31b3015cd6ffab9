#include "audio/memory_audio.h"

#include <algorithm>
#include <cstring>

namespace twincw::audio {

MemoryAudio::MemoryAudio(std::vector<std::string> inputNames) : m_inputNames(std::move(inputNames)) {}

void MemoryAudio::failOn(Op op, Error error) {
    m_failOps.insert(op);
    m_failError = error;
}

void MemoryAudio::clearFailures() { m_failOps.clear(); }

bool MemoryAudio::failed(Op op) {
    if (m_failOps.count(op) == 0) return false;
    m_error = m_failError;
    return true;
}

bool MemoryAudio::ok() {
    m_error = Error::None;
    return true;
}

bool MemoryAudio::init(int, int) { return failed(Op::Init) ? false : ok(); }
bool MemoryAudio::start() { return failed(Op::Start) ? false : ok(); }

Handle MemoryAudio::createStream(int rate, int channels, FillCallback fill) {
    if (failed(Op::CreateStream)) return 0;
    if (rate <= 0 || channels != kChannels || !fill) {
        m_error = Error::Format;
        return 0;
    }
    std::lock_guard lock(m_fillMutex);
    m_fill = std::move(fill);
    m_streamRate = rate;
    ok();
    return kStreamHandle;
}

bool MemoryAudio::play(Handle stream, bool) {
    if (failed(Op::Play)) return false;
    if (stream != kStreamHandle) {
        m_error = Error::BadHandle;
        return false;
    }
    m_playing = true;
    return ok();
}

bool MemoryAudio::recordInit(int device) {
    if (failed(Op::RecordInit)) return false;
    if (device != 0) {
        m_error = Error::NoDevice;
        return false;
    }
    m_recordReady = true;
    return ok();
}

void MemoryAudio::recordFree() { m_recordReady = false; }

std::optional<std::string> MemoryAudio::inputName(int input) {
    if (!m_recordReady || input < 0 || static_cast<std::size_t>(input) >= m_inputNames.size()) return std::nullopt;
    return m_inputNames[static_cast<std::size_t>(input)];
}

bool MemoryAudio::setInput(int input, bool on) {
    if (failed(Op::SetInput)) return false;
    if (!m_recordReady || input < 0 || static_cast<std::size_t>(input) >= m_inputNames.size()) {
        m_error = Error::NoDevice;
        return false;
    }
    if (on) m_selectedInput = input;
    return ok();
}

Handle MemoryAudio::recordStart(int rate, int channels, CaptureCallback callback) {
    if (failed(Op::RecordStart)) return 0;
    if (!m_recordReady) {
        m_error = Error::NoDevice;
        return 0;
    }
    if (rate <= 0 || channels != kChannels || !callback) {
        m_error = Error::Format;
        return 0;
    }
    std::lock_guard lock(m_captureMutex);
    m_capture = std::move(callback);
    m_recordRate = rate;
    m_tap.clear();
    m_capturing = true;
    ok();
    return kCaptureHandle;
}

bool MemoryAudio::deliver(std::span<const std::int16_t> interleaved) {
    return deliverBytes(reinterpret_cast<const std::uint8_t*>(interleaved.data()), interleaved.size_bytes());
}

bool MemoryAudio::deliverBytes(const std::uint8_t* data, std::size_t bytes) {
    std::lock_guard lock(m_captureMutex);
    if (!m_capturing || !m_capture) return false;
    // The tap wants whole frames in host order; copy through an aligned buffer a block at a time.
    constexpr std::size_t kChunk = 4096;
    std::int16_t frames[kChunk * 2];
    std::size_t done = 0;
    const std::size_t whole = bytes / 4;
    while (done < whole) {
        const std::size_t n = std::min(kChunk, whole - done);
        std::memcpy(frames, data + done * 4, n * 4);
        m_tap.push(frames, n);
        done += n;
    }
    if (!m_capture(kCaptureHandle, data, bytes)) m_capturing = false;
    return true;
}

void MemoryAudio::pull(std::span<std::int16_t> interleaved) {
    std::lock_guard lock(m_fillMutex);
    if (!m_playing || !m_fill) {
        std::fill(interleaved.begin(), interleaved.end(), std::int16_t{0});
        return;
    }
    m_fill(kStreamHandle, reinterpret_cast<std::uint8_t*>(interleaved.data()), interleaved.size_bytes());
}

bool MemoryAudio::spectrum(Handle capture, std::span<float, kSpectrumBins> magnitudes) {
    // Runs inside deliver(): the capture mutex is already held by this thread.
    if (capture != kCaptureHandle || !m_capturing) return false;
    m_tap.magnitudes(magnitudes);
    return true;
}

void MemoryAudio::stopAll() {
    std::scoped_lock lock(m_captureMutex, m_fillMutex);  // waits for a callback in progress
    m_capturing = false;
    m_playing = false;
    m_capture = nullptr;
    m_fill = nullptr;
}

std::string MemoryAudio::lastErrorText() const {
    switch (m_error.load()) {
        case Error::None: return "";
        case Error::Init: return "the sound output could not be initialised";
        case Error::NoDevice: return "no such input";
        case Error::Busy: return "the device is busy";
        case Error::Format: return "the sound format is not supported";
        case Error::Start: return "the stream could not be started";
        case Error::BadHandle: return "not a stream of this sound system";
        case Error::NotAvailable: return "not available";
        case Error::Lost: return "the device was lost";
    }
    return "unknown error";
}

}  // namespace twincw::audio
