#include "audio/portaudio_layer.h"

#include <fcntl.h>
#include <portaudio.h>
#include <soxr.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace twincw::audio {

static_assert(std::endian::native == std::endian::little,
              "captured blocks are handed on as little-endian bytes without conversion");

namespace {

constexpr int kFallbackRates[] = {48000, 44100};
// How often the capture thread looks for a lost input when no data wakes it.
constexpr auto kCaptureWake = std::chrono::milliseconds(50);
// Capture ring: this much device audio may pile up while the receive chain is busy.
constexpr double kRingSeconds = 2.0;
// Latencies asked of the devices, at least: capture is handed on in 100 ms blocks anyway, so
// a few callbacks per block are plenty; the monitor output needs room for a busy machine with
// a sound server in between.
constexpr double kMinInputLatency = 0.05;
constexpr double kMinOutputLatency = 0.1;

soxr_t makeResampler(double inRate, double outRate, unsigned channels, std::string& error) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;  // the same input always gives the same blocks
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // no helper threads
    soxr_error_t e = nullptr;
    soxr_t r = soxr_create(inRate, outRate, channels, &e, &io, &quality, &runtime);
    if (r == nullptr || e != nullptr) {
        error = std::string("the resampler could not be made (") + (e != nullptr ? e : "unknown reason") + ")";
        if (r != nullptr) soxr_delete(r);
        return nullptr;
    }
    return r;
}

std::size_t framesFor(std::size_t frames, int fromRate, int toRate) {
    return static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * static_cast<double>(toRate) /
                                              static_cast<double>(fromRate)));
}

// The resampler grows its internal buffers as calls need them and never shrinks them; a buffer
// stops growing once it is some 16 KB larger than what it ever holds. Running it here over
// many calls of every size up to `largestCall`, and one much larger call, makes it grow them
// all now, so that the capture and output threads never allocate. The output is thrown away,
// apart from what stays in the filter: a few milliseconds of silence come out first.
void warmUp(soxr_t r, std::size_t largestCall, int inRate, int outRate, std::size_t channels) {
    const std::size_t big = 16 * largestCall;
    const std::size_t room = 2 * framesFor(big, inRate, outRate) + 4096;
    const std::vector<std::int16_t> silence(big * channels, 0);
    std::vector<std::int16_t> out(room * channels);
    std::size_t used = 0;
    std::size_t done = 0;
    soxr_process(r, silence.data(), big, &used, out.data(), room, &done);
    std::size_t n = 1;
    for (int call = 0; call < 400; ++call) {
        n = (n * 7919 + 13) % largestCall + 1;  // sizes spread over 1..largestCall
        soxr_process(r, silence.data(), n, &used, out.data(), room, &done);
    }
    do {
        soxr_process(r, silence.data(), 0, &used, out.data(), room, &done);
    } while (done > 0);
}

// Runs PortAudio's start-up with standard error pointed at /dev/null: probing every device
// makes ALSA and JACK print pages of messages about devices that are not there.
PaError initialiseQuietly(bool quiet) {
    int saved = -1;
    if (quiet) {
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    const PaError result = Pa_Initialize();
    if (saved >= 0) {
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    return result;
}

std::string seconds(std::chrono::milliseconds span) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(span.count()) / 1000.0);
    return text;
}

std::string deviceName(PaDeviceIndex device) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    return info != nullptr && info->name != nullptr ? info->name : "?";
}

}  // namespace

// ------------------------------------------------------------------------------------------

int pickDeviceRate(int wanted, int deviceDefault, std::span<const int> forced,
                   const std::function<bool(int)>& supported) {
    std::vector<int> candidates;
    if (!forced.empty()) {
        candidates.assign(forced.begin(), forced.end());
    } else {
        candidates = {wanted, deviceDefault};
        candidates.insert(candidates.end(), std::begin(kFallbackRates), std::end(kFallbackRates));
    }
    std::vector<int> tried;
    for (int rate : candidates) {
        if (rate <= 0 || std::find(tried.begin(), tried.end(), rate) != tried.end()) continue;
        tried.push_back(rate);
        if (supported(rate)) return rate;
    }
    return 0;
}

// ------------------------------------------------------------------------------------------

SampleRing::SampleRing(std::size_t capacityPow2) : m_buffer(std::bit_ceil(capacityPow2 < 2 ? 2 : capacityPow2)) {
    m_mask = m_buffer.size() - 1;
}

std::size_t SampleRing::write(const std::int16_t* samples, std::size_t count, std::size_t granule) {
    const std::size_t head = m_head.load(std::memory_order_relaxed);
    const std::size_t tail = m_tail.load(std::memory_order_acquire);
    std::size_t n = std::min(count, m_buffer.size() - (head - tail));
    n -= n % granule;
    const std::size_t at = head & m_mask;
    const std::size_t first = std::min(n, m_buffer.size() - at);
    std::memcpy(m_buffer.data() + at, samples, first * sizeof(std::int16_t));
    std::memcpy(m_buffer.data(), samples + first, (n - first) * sizeof(std::int16_t));
    m_head.store(head + n, std::memory_order_release);
    return n;
}

std::size_t SampleRing::read(std::int16_t* samples, std::size_t count, std::size_t granule) {
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    const std::size_t head = m_head.load(std::memory_order_acquire);
    std::size_t n = std::min(count, head - tail);
    n -= n % granule;
    const std::size_t at = tail & m_mask;
    const std::size_t first = std::min(n, m_buffer.size() - at);
    std::memcpy(samples, m_buffer.data() + at, first * sizeof(std::int16_t));
    std::memcpy(samples + first, m_buffer.data(), (n - first) * sizeof(std::int16_t));
    m_tail.store(tail + n, std::memory_order_release);
    return n;
}

void SampleRing::clear() { m_tail.store(m_head.load(std::memory_order_acquire), std::memory_order_release); }

std::size_t SampleRing::available() const {
    return m_head.load(std::memory_order_acquire) - m_tail.load(std::memory_order_acquire);
}

// ------------------------------------------------------------------------------------------

CaptureConverter::~CaptureConverter() {
    if (m_soxr != nullptr) soxr_delete(static_cast<soxr_t>(m_soxr));
}

bool CaptureConverter::configure(int deviceRate, int deviceChannels, std::string& error) {
    if (m_soxr != nullptr) soxr_delete(static_cast<soxr_t>(m_soxr));
    m_soxr = nullptr;
    m_deviceRate = 0;
    m_deviceChannels = 0;
    m_blockFrames = 0;
    if (deviceRate <= 0 || deviceChannels < 1 || deviceChannels > 2) {
        error = "the input format is not possible (" + std::to_string(deviceRate) + " Hz, " +
                std::to_string(deviceChannels) + " channels)";
        return false;
    }
    const auto channels = static_cast<std::size_t>(deviceChannels);
    if (deviceRate == kRate) {
        m_resampledFrames = 0;
        m_resampled.clear();
        m_converted.assign(kMaxChunkFrames * kChannels, 0);
    } else {
        soxr_t r = makeResampler(deviceRate, kRate, static_cast<unsigned>(deviceChannels), error);
        if (r == nullptr) return false;
        m_soxr = r;
        // Room for a whole chunk's output and the resampler's own bursts.
        m_resampledFrames = 2 * framesFor(kMaxChunkFrames, deviceRate, kRate) + 4096;
        m_resampled.assign(m_resampledFrames * channels, 0);
        m_converted.assign(m_resampledFrames * kChannels, 0);
        warmUp(r, kMaxChunkFrames, deviceRate, kRate, channels);
    }
    m_deviceRate = deviceRate;
    m_deviceChannels = deviceChannels;
    return true;
}

std::size_t CaptureConverter::convert(const std::int16_t* input, std::size_t frames, std::size_t& used) {
    const std::int16_t* from = input;
    std::size_t made = frames;
    if (m_soxr != nullptr) {
        std::size_t done = 0;
        soxr_process(static_cast<soxr_t>(m_soxr), input, frames, &used, m_resampled.data(), m_resampledFrames, &done);
        from = m_resampled.data();
        made = done;
    } else {
        used = frames;
    }
    if (m_deviceChannels == 2) {
        std::copy(from, from + made * kChannels, m_converted.data());
    } else {
        for (std::size_t i = 0; i < made; ++i) {
            m_converted[2 * i] = from[i];
            m_converted[2 * i + 1] = 0;
        }
    }
    return made;
}

// ------------------------------------------------------------------------------------------

PlaybackConverter::~PlaybackConverter() {
    if (m_soxr != nullptr) soxr_delete(static_cast<soxr_t>(m_soxr));
}

bool PlaybackConverter::configure(int streamRate, int deviceRate, int channels, std::string& error) {
    if (m_soxr != nullptr) soxr_delete(static_cast<soxr_t>(m_soxr));
    m_soxr = nullptr;
    m_channels = 0;
    m_pulledStart = m_pulledEnd = m_pendingStart = m_pendingEnd = 0;
    m_ended = false;
    if (streamRate <= 0 || deviceRate <= 0 || channels < 1 || channels > 2) {
        error = "the output format is not possible (" + std::to_string(streamRate) + " Hz to " +
                std::to_string(deviceRate) + " Hz, " + std::to_string(channels) + " channels)";
        return false;
    }
    m_channels = channels;
    if (streamRate == deviceRate) return true;
    soxr_t r = makeResampler(streamRate, deviceRate, static_cast<unsigned>(channels), error);
    if (r == nullptr) return false;
    m_soxr = r;
    const auto ch = static_cast<std::size_t>(channels);
    m_pulled.assign(kChunkFrames * ch, 0);
    m_pendingFrames = 2 * framesFor(kChunkFrames, streamRate, deviceRate) + 4096;
    m_pending.assign(m_pendingFrames * ch, 0);
    warmUp(r, kChunkFrames, streamRate, deviceRate, ch);
    return true;
}

std::size_t PlaybackConverter::resample() {
    const auto ch = static_cast<std::size_t>(m_channels);
    std::size_t used = 0;
    std::size_t done = 0;
    soxr_process(static_cast<soxr_t>(m_soxr), m_pulled.data() + m_pulledStart * ch, m_pulledEnd - m_pulledStart,
                 &used, m_pending.data(), m_pendingFrames, &done);
    m_pulledStart += used;
    return done;
}

// ------------------------------------------------------------------------------------------

struct PortAudioLayer::Callbacks {
    static int capture(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                       PaStreamCallbackFlags flags, void* user) {
        auto& self = *static_cast<PortAudioLayer*>(user);
        if ((flags & paInputOverflow) != 0) self.m_inputOverflows.fetch_add(1, std::memory_order_relaxed);
        if (!self.m_capturing.load(std::memory_order_relaxed)) return paComplete;
        if (input != nullptr) {
            const auto channels = static_cast<std::size_t>(self.m_captureDeviceChannels.load(std::memory_order_relaxed));
            const std::size_t samples = static_cast<std::size_t>(frames) * channels;
            const std::size_t stored = self.m_ring->write(static_cast<const std::int16_t*>(input), samples, channels);
            if (stored < samples) self.m_droppedFrames.fetch_add((samples - stored) / channels, std::memory_order_relaxed);
        }
        self.m_dataReady.release();
        return paContinue;
    }

    static int output(const void*, void* buffer, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags flags, void* user) {
        auto& self = *static_cast<PortAudioLayer*>(user);
        if ((flags & paOutputUnderflow) != 0) self.m_outputUnderflows.fetch_add(1, std::memory_order_relaxed);
        const auto channels = static_cast<std::size_t>(self.m_outputChannels);
        const bool more = self.m_playback.render(
            static_cast<std::int16_t*>(buffer), static_cast<std::size_t>(frames),
            [&self, channels](std::int16_t* to, std::size_t wanted) -> std::size_t {
                const std::size_t bytes = wanted * channels * sizeof(std::int16_t);
                const std::size_t filled = self.m_fill(self.m_streamHandle, reinterpret_cast<std::uint8_t*>(to), bytes);
                return std::min(filled, bytes) / (channels * sizeof(std::int16_t));
            });
        if (more) return paContinue;
        self.m_outputEnded.store(true);
        return paComplete;
    }

    static void captureFinished(void* user) {
        static_cast<PortAudioLayer*>(user)->m_captureStreamEnded.store(true);
        static_cast<PortAudioLayer*>(user)->m_dataReady.release();
    }

    static void outputFinished(void* user) {
        auto& self = *static_cast<PortAudioLayer*>(user);
        if (self.m_outputStopping.load() || self.m_outputEnded.load()) return;
        self.m_outputLost.store(true);
        const std::string text = "The sound output \"" + self.m_outputName + "\" was lost; the monitor is silent.";
        self.fail(Error::Lost, text);
        if (self.m_outputLostHandler) self.m_outputLostHandler(text);
    }
};

// ------------------------------------------------------------------------------------------

PortAudioLayer::PortAudioLayer() : PortAudioLayer(Options{}) {}

PortAudioLayer::PortAudioLayer(Options options) : m_options(std::move(options)) {}

PortAudioLayer::~PortAudioLayer() {
    stopAll();
    if (m_portAudio) Pa_Terminate();
}

bool PortAudioLayer::ensurePortAudio() {
    if (m_portAudio) return true;
    const PaError e = initialiseQuietly(m_options.quietInit);
    if (e != paNoError) {
        return fail(Error::Init, std::string("The sound system could not be started: ") + Pa_GetErrorText(e) + ".");
    }
    m_portAudio = true;
    return true;
}

bool PortAudioLayer::ok() {
    m_error.store(Error::None);
    std::lock_guard lock(m_errorMutex);
    m_errorText.clear();
    return true;
}

bool PortAudioLayer::fail(Error error, std::string text) {
    std::lock_guard lock(m_errorMutex);
    m_errorText = std::move(text);
    m_error.store(error);
    return false;
}

bool PortAudioLayer::failPa(int paError, const std::string& what) {
    Error code = Error::Start;
    std::string reason = Pa_GetErrorText(paError);
    switch (paError) {
        case paNotInitialized: code = Error::Init; break;
        case paInvalidDevice:
        case paDeviceUnavailable: code = Error::NoDevice; break;
        case paInvalidChannelCount:
        case paInvalidSampleRate:
        case paSampleFormatNotSupported:
        case paBadIODeviceCombination:
        case paIncompatibleHostApiSpecificStreamInfo: code = Error::Format; break;
        case paUnanticipatedHostError: {
            const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
            if (host != nullptr) {
                // ALSA reports negative errno values.
                const long errnoValue = host->errorCode < 0 ? -host->errorCode : host->errorCode;
                if (host->errorText != nullptr && host->errorText[0] != '\0') reason = host->errorText;
                if (errnoValue == EBUSY) code = Error::Busy;
                if (errnoValue == ENOENT || errnoValue == ENODEV || errnoValue == ENXIO) code = Error::NoDevice;
            }
            break;
        }
        default: break;
    }
    return fail(code, what + ": " + reason + ".");
}

std::string PortAudioLayer::lastErrorText() const {
    std::lock_guard lock(m_errorMutex);
    return m_errorText;
}

Handle PortAudioLayer::nextHandle() {
    if (++m_lastHandle == 0) ++m_lastHandle;
    return m_lastHandle;
}

void PortAudioLayer::setCaptureLostHandler(std::function<void(const std::string&)> handler) {
    m_captureLostHandler = std::move(handler);
}

void PortAudioLayer::setOutputLostHandler(std::function<void(const std::string&)> handler) {
    m_outputLostHandler = std::move(handler);
}

// --- output side ---------------------------------------------------------------------------

bool PortAudioLayer::init(int device, int rate) {
    stopOutput();
    m_outputReady = false;
    m_outputDevice = -1;
    m_outputName.clear();
    m_outputProblem.clear();
    if (!ensurePortAudio()) {
        m_outputProblem = lastErrorText();
        return false;
    }
    if (rate <= 0) return fail(Error::Format, "The sound output cannot run at " + std::to_string(rate) + " Hz.");
    if (device == 0) {
        m_outputReady = true;
        m_outputProblem = "The sound output is switched off; the monitor stays silent.";
        return ok();
    }
    PaDeviceIndex chosen = paNoDevice;
    if (!m_options.outputDevice.empty()) {
        for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (info != nullptr && info->maxOutputChannels > 0 && m_options.outputDevice == info->name) chosen = i;
        }
        if (chosen == paNoDevice) {
            m_outputProblem = "There is no sound output \"" + m_options.outputDevice + "\"; the monitor stays silent.";
            return fail(Error::NoDevice, m_outputProblem);
        }
    } else {
        chosen = Pa_GetDefaultOutputDevice();
        if (chosen == paNoDevice) {
            m_outputProblem = "No sound output was found; the monitor stays silent.";
            return fail(Error::NoDevice, m_outputProblem);
        }
    }
    m_outputDevice = chosen;
    m_outputName = deviceName(chosen);
    m_outputReady = true;
    return ok();
}

bool PortAudioLayer::start() {
    if (!m_outputReady) {
        return fail(Error::Init, m_outputProblem.empty() ? "The sound output is not initialised." : m_outputProblem);
    }
    return ok();
}

Handle PortAudioLayer::createStream(int rate, int channels, FillCallback fill) {
    stopOutput();
    if (m_outputDevice < 0) {
        fail(Error::NoDevice, m_outputProblem.empty() ? "The sound output is not initialised; the monitor stays silent."
                                                      : m_outputProblem);
        return 0;
    }
    if (rate <= 0 || channels < 1 || channels > 2 || !fill) {
        fail(Error::Format, "An output stream of " + std::to_string(rate) + " Hz and " + std::to_string(channels) +
                                " channels is not possible.");
        return 0;
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(m_outputDevice);
    if (info == nullptr || info->maxOutputChannels < channels) {
        fail(Error::Format, "The sound output \"" + m_outputName + "\" cannot play " + std::to_string(channels) +
                                " channels.");
        return 0;
    }
    PaStreamParameters out{};
    out.device = m_outputDevice;
    out.channelCount = channels;
    out.sampleFormat = paInt16;
    out.suggestedLatency = std::max(info->defaultLowOutputLatency, kMinOutputLatency);
    out.hostApiSpecificStreamInfo = nullptr;
    const auto supported = [&out](int r) {
        return Pa_IsFormatSupported(nullptr, &out, static_cast<double>(r)) == paFormatIsSupported;
    };
    int deviceRate = pickDeviceRate(rate, static_cast<int>(std::lround(info->defaultSampleRate)),
                                    m_options.deviceRates, supported);
    if (deviceRate == 0) deviceRate = m_options.deviceRates.empty() ? rate : m_options.deviceRates.front();

    std::string problem;
    if (!m_playback.configure(rate, deviceRate, channels, problem)) {
        fail(Error::Format, "The sound output \"" + m_outputName + "\" cannot be used: " + problem + ".");
        return 0;
    }
    m_fill = std::move(fill);
    m_outputChannels = channels;
    m_streamRate = rate;
    m_streamHandle = nextHandle();
    m_outputStopping.store(false);
    m_outputEnded.store(false);
    m_outputLost.store(false);
    m_outputUnderflows.store(0);

    PaStream* stream = nullptr;
    const PaError e = Pa_OpenStream(&stream, nullptr, &out, static_cast<double>(deviceRate),
                                    paFramesPerBufferUnspecified, paClipOff, &Callbacks::output, this);
    if (e != paNoError) {
        m_fill = nullptr;
        m_streamHandle = 0;
        failPa(e, "The sound output \"" + m_outputName + "\" could not be opened");
        return 0;
    }
    Pa_SetStreamFinishedCallback(stream, &Callbacks::outputFinished);
    m_outputStream = stream;
    m_outputDeviceRate.store(deviceRate);
    if (const PaStreamInfo* si = Pa_GetStreamInfo(stream)) m_outputLatency.store(si->outputLatency);
    ok();
    return m_streamHandle;
}

bool PortAudioLayer::play(Handle stream, bool) {
    if (m_outputStream == nullptr || stream == 0 || stream != m_streamHandle) {
        return fail(m_outputDevice < 0 ? Error::NoDevice : Error::BadHandle,
                    m_outputDevice < 0 && !m_outputProblem.empty() ? m_outputProblem
                                                                   : "There is no such output stream to play.");
    }
    auto* s = static_cast<PaStream*>(m_outputStream);
    // A pulled stream has no position to go back to: playing a running stream changes nothing.
    if (Pa_IsStreamActive(s) == 1) return ok();
    if (Pa_IsStreamStopped(s) == 0) Pa_AbortStream(s);  // it ended by itself
    if (m_outputEnded.load() || m_outputLost.load()) {
        std::string problem;  // a fresh start of the stream
        m_playback.configure(m_streamRate, m_outputDeviceRate.load(), m_outputChannels, problem);
    }
    m_outputEnded.store(false);
    m_outputLost.store(false);
    m_outputStopping.store(false);
    const PaError e = Pa_StartStream(s);
    if (e != paNoError) return failPa(e, "The sound output \"" + m_outputName + "\" could not be started");
    return ok();
}

void PortAudioLayer::stopOutput() {
    if (m_outputStream != nullptr) {
        auto* s = static_cast<PaStream*>(m_outputStream);
        m_outputStopping.store(true);
        Pa_AbortStream(s);  // returns once the callback has finished for good
        Pa_CloseStream(s);
        m_outputStream = nullptr;
    }
    m_fill = nullptr;
    m_streamHandle = 0;
    m_outputDeviceRate.store(0);
    m_outputLatency.store(0.0);
}

// --- capture side --------------------------------------------------------------------------

bool PortAudioLayer::recordInit(int device) {
    if (!ensurePortAudio()) return false;
    if (device != 0 && device != -1) {
        return fail(Error::NoDevice, "There is no capture device " + std::to_string(device) + ".");
    }
    stopCapture();
    m_inputs.clear();
    m_selectedInput = -1;
    struct Found {
        PaHostApiIndex api;
        PaDeviceIndex device;
        std::string name;
    };
    std::vector<Found> found;
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info != nullptr && info->maxInputChannels > 0) found.push_back({info->hostApi, i, deviceName(i)});
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.api < b.api; });
    std::map<std::string, int> uses;
    for (const Found& f : found) ++uses[f.name];
    for (const Found& f : found) {
        std::string name = f.name;
        if (uses[f.name] > 1) {
            const PaHostApiInfo* api = Pa_GetHostApiInfo(f.api);
            name += " (" + std::string(api != nullptr && api->name != nullptr ? api->name : "?") + ")";
        }
        m_inputs.push_back({f.device, std::move(name)});
    }
    if (m_inputs.empty()) return fail(Error::NoDevice, "No sound input was found.");
    m_recordReady = true;
    return ok();
}

void PortAudioLayer::recordFree() {
    stopCapture();
    m_recordReady = false;
    m_inputs.clear();
    m_selectedInput = -1;
}

std::optional<std::string> PortAudioLayer::inputName(int input) {
    if (!m_recordReady || input < 0 || static_cast<std::size_t>(input) >= m_inputs.size()) return std::nullopt;
    return m_inputs[static_cast<std::size_t>(input)].name;
}

bool PortAudioLayer::setInput(int input, bool on) {
    if (!m_recordReady || input < 0 || static_cast<std::size_t>(input) >= m_inputs.size()) {
        return fail(Error::NoDevice, "There is no sound input " + std::to_string(input) + ".");
    }
    if (on) {
        m_selectedInput = input;
    } else if (m_selectedInput == input) {
        m_selectedInput = -1;
    }
    return ok();
}

Handle PortAudioLayer::recordStart(int rate, int channels, CaptureCallback callback) {
    stopCapture();
    m_captureLost.store(false);
    if (!m_recordReady) {
        fail(Error::NoDevice, "The sound inputs are not initialised.");
        return 0;
    }
    if (rate != kRate || channels != kChannels || !callback) {
        fail(Error::Format, "Capture at " + std::to_string(rate) + " Hz with " + std::to_string(channels) +
                                " channels is not possible; it runs at " + std::to_string(kRate) + " Hz stereo.");
        return 0;
    }
    PaDeviceIndex device = Pa_GetDefaultInputDevice();
    m_captureName = "default input";
    if (m_selectedInput >= 0) {
        device = m_inputs[static_cast<std::size_t>(m_selectedInput)].device;
        m_captureName = m_inputs[static_cast<std::size_t>(m_selectedInput)].name;
    } else if (device != paNoDevice) {
        m_captureName = deviceName(device);
    }
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (info == nullptr || info->maxInputChannels < 1) {
        fail(Error::NoDevice, "There is no sound input to capture from.");
        return 0;
    }
    int deviceChannels = m_options.captureChannels;
    if (deviceChannels != 1 && deviceChannels != 2) deviceChannels = info->maxInputChannels >= 2 ? 2 : 1;
    if (deviceChannels > info->maxInputChannels) deviceChannels = info->maxInputChannels;

    PaStreamParameters in{};
    in.device = device;
    in.channelCount = deviceChannels;
    in.sampleFormat = paInt16;
    in.suggestedLatency = std::max(info->defaultLowInputLatency, kMinInputLatency);
    in.hostApiSpecificStreamInfo = nullptr;
    const auto supported = [&in](int r) {
        return Pa_IsFormatSupported(&in, nullptr, static_cast<double>(r)) == paFormatIsSupported;
    };
    int deviceRate =
        pickDeviceRate(kRate, static_cast<int>(std::lround(info->defaultSampleRate)), m_options.deviceRates, supported);
    // When no rate is reported as possible, try the first anyway: opening says why it fails.
    if (deviceRate == 0) deviceRate = m_options.deviceRates.empty() ? kRate : m_options.deviceRates.front();

    std::string problem;
    if (!m_captureConverter.configure(deviceRate, deviceChannels, problem)) {
        fail(Error::Format, "The input \"" + m_captureName + "\" cannot be used: " + problem + ".");
        return 0;
    }
    const auto ringSamples = static_cast<std::size_t>(kRingSeconds * deviceRate * deviceChannels);
    if (!m_ring || m_ring->capacity() < ringSamples) m_ring = std::make_unique<SampleRing>(ringSamples);
    m_ring->clear();
    m_drain.assign(CaptureConverter::kMaxChunkFrames * static_cast<std::size_t>(deviceChannels), 0);
    while (m_dataReady.try_acquire()) {
    }
    m_captureDeviceChannels.store(deviceChannels);
    m_captureDeviceRate.store(deviceRate);
    m_droppedFrames.store(0);
    m_inputOverflows.store(0);
    m_captureStreamEnded.store(false);
    m_stopCapture.store(false);
    m_tap.clear();

    PaStream* stream = nullptr;
    const PaError e = Pa_OpenStream(&stream, &in, nullptr, static_cast<double>(deviceRate),
                                    paFramesPerBufferUnspecified, paNoFlag, &Callbacks::capture, this);
    if (e != paNoError) {
        m_captureDeviceRate.store(0);
        m_captureDeviceChannels.store(0);
        failPa(e, "The input \"" + m_captureName + "\" could not be opened");
        return 0;
    }
    Pa_SetStreamFinishedCallback(stream, &Callbacks::captureFinished);
    m_captureStream = stream;
    if (const PaStreamInfo* si = Pa_GetStreamInfo(stream)) m_captureLatency.store(si->inputLatency);

    m_captureCallback = std::move(callback);
    const Handle handle = nextHandle();
    m_captureHandle.store(handle);
    m_capturing.store(true);
    try {
        m_captureThread = std::thread([this] { captureLoop(); });
    } catch (const std::system_error& err) {
        stopCapture();
        fail(Error::Start, "The capture thread could not be started: " + std::string(err.what()) + ".");
        return 0;
    }
    const PaError s = Pa_StartStream(stream);
    if (s != paNoError) {
        failPa(s, "The input \"" + m_captureName + "\" could not be started");
        const Error code = m_error.load();
        const std::string text = lastErrorText();
        stopCapture();
        fail(code, text);
        return 0;
    }
    ok();
    return handle;
}

bool PortAudioLayer::deliver(const std::int16_t* block) {
    m_tap.push(block, kBlockFrames);
    return m_captureCallback(m_captureHandle.load(std::memory_order_relaxed),
                             reinterpret_cast<const std::uint8_t*>(block),
                             static_cast<std::size_t>(kBlockFrames) * kChannels * sizeof(std::int16_t));
}

void PortAudioLayer::captureLoop() {
    const auto channels = static_cast<std::size_t>(m_captureConverter.deviceChannels());
    const std::size_t most = m_drain.size() - m_drain.size() % channels;
    auto lastData = std::chrono::steady_clock::now();
    bool started = false;
    while (!m_stopCapture.load()) {
        (void)m_dataReady.try_acquire_for(kCaptureWake);
        while (m_dataReady.try_acquire()) {
        }
        bool got = false;
        for (;;) {
            const std::size_t n = m_ring->read(m_drain.data(), most, channels);
            if (n == 0) break;
            got = true;
            bool goOn = false;
            try {
                goOn = m_captureConverter.push(m_drain.data(), n / channels,
                                               [this](const std::int16_t* block) { return deliver(block); });
            } catch (const std::exception& err) {
                loseCapture(std::string("the receiver failed on a block (") + err.what() + ")");
                return;
            } catch (...) {
                loseCapture("the receiver failed on a block");
                return;
            }
            if (!goOn) {
                m_capturing.store(false);  // the callback asked to stop; PortAudio's side ends itself
                return;
            }
            if (m_stopCapture.load()) return;
        }
        if (m_stopCapture.load()) return;
        const auto now = std::chrono::steady_clock::now();
        const auto limit = started ? m_options.silenceTimeout : std::max(m_options.silenceTimeout, m_options.startTimeout);
        if (got) {
            lastData = now;
            started = true;
        } else if (m_captureStreamEnded.load()) {
            loseCapture("the sound system stopped it");
            return;
        } else if (now - lastData > limit) {
            loseCapture("no sound arrived from it for more than " + seconds(limit) + " s");
            return;
        }
    }
}

void PortAudioLayer::loseCapture(const std::string& reason) {
    m_capturing.store(false);
    m_captureLost.store(true);
    const std::string text = "The input \"" + m_captureName + "\" was lost: " + reason + ".";
    fail(Error::Lost, text);
    if (m_captureLostHandler) m_captureLostHandler(text);
}

void PortAudioLayer::stopCapture() {
    m_stopCapture.store(true);
    if (m_captureThread.joinable() && m_captureThread.get_id() == std::this_thread::get_id()) {
        return;  // called from a capture callback: the thread ends when it returns
    }
    m_dataReady.release();
    if (m_captureStream != nullptr) Pa_AbortStream(static_cast<PaStream*>(m_captureStream));
    if (m_captureThread.joinable()) m_captureThread.join();
    if (m_captureStream != nullptr) {
        Pa_CloseStream(static_cast<PaStream*>(m_captureStream));
        m_captureStream = nullptr;
    }
    m_capturing.store(false);
    m_captureHandle.store(0);
    m_captureCallback = nullptr;
    m_captureDeviceRate.store(0);
    m_captureDeviceChannels.store(0);
    m_captureLatency.store(0.0);
}

bool PortAudioLayer::spectrum(Handle capture, std::span<float, kSpectrumBins> magnitudes) {
    if (capture == 0 || capture != m_captureHandle.load(std::memory_order_relaxed) ||
        !m_capturing.load(std::memory_order_relaxed)) {
        return false;
    }
    m_tap.magnitudes(magnitudes);
    return true;
}

void PortAudioLayer::stopAll() {
    stopCapture();
    stopOutput();
}

}  // namespace twincw::audio
