#include "audio/portaudio_layer.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>

#include "audio/alsa_routes.h"
#include "audio/library_messages.h"
#include "audio/quiet_stderr.h"

namespace twincw::audio {

static_assert(std::endian::native == std::endian::little,
              "the sound libraries' 16-bit little-endian samples are read as the machine's own");

namespace {

// Latencies asked of the devices, at least: capture is handed on in 100 ms blocks anyway, so
// a few callbacks per block are plenty; the monitor output needs room for a busy machine with
// a sound server in between.
constexpr double kMinInputLatency = 0.05;
constexpr double kMinOutputLatency = 0.1;

// PortAudio calls run quietly (quiet_stderr.h) with Options::quietInit: probing every device
// makes ALSA and JACK print pages of messages about devices that are not there, and opening,
// starting or stopping a stream whose sound server went away prints PortAudio's
// "Expression ... failed" lines. (What PortAudio's own threads print while the server goes away
// is not caught.)

// ALSA's own messages (a device that is not there, "underrun occurred" when a busy machine let
// a stream run dry): counted, not printed.
void alsaMessage(const char*, int, const char*, int, const char*, ...) { countLibraryMessage(); }

std::string deviceName(PaDeviceIndex device) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    return info != nullptr && info->name != nullptr ? info->name : "?";
}

}  // namespace

// ------------------------------------------------------------------------------------------

struct PortAudioLayer::Callbacks {
    static int capture(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                       PaStreamCallbackFlags flags, void* user) {
        auto& self = *static_cast<PortAudioLayer*>(user);
        if ((flags & paInputOverflow) != 0) self.m_inputOverflows.fetch_add(1, std::memory_order_relaxed);
        if (!self.m_capture.pump().running()) return paComplete;
        if (input != nullptr)
            self.m_capture.pump().write(static_cast<const std::int16_t*>(input), static_cast<std::size_t>(frames));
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
                const std::size_t filled = self.m_fill(reinterpret_cast<std::uint8_t*>(to), bytes);
                return std::min(filled, bytes) / (channels * sizeof(std::int16_t));
            });
        if (more) return paContinue;
        self.m_outputEnded.store(true);
        return paComplete;
    }

    static void captureFinished(void* user) { static_cast<PortAudioLayer*>(user)->m_capture.pump().deviceEnded(); }

    static void outputFinished(void* user) {
        auto& self = *static_cast<PortAudioLayer*>(user);
        if (self.m_outputStopping.load() || self.m_outputEnded.load()) return;
        self.m_outputLost.store(true);
        const std::string text = "The sound output \"" + self.m_outputName + "\" was lost; the monitor is silent.";
        self.m_errors.fail(Error::Lost, text);
        if (self.m_outputNotices != nullptr) self.m_outputNotices->outputLost(text);
    }
};

// ------------------------------------------------------------------------------------------

PortAudioLayer::PortAudioLayer() : PortAudioLayer(Options{}) {}

PortAudioLayer::PortAudioLayer(Options options) : m_options(std::move(options)) {}

PortAudioLayer::~PortAudioLayer() {
    stopCapture();
    stopOutput();
    if (m_portAudio) Pa_Terminate();
}

bool PortAudioLayer::ensurePortAudio() {
    if (m_portAudio) return true;
    // From here on for the whole run: ALSA's messages stay off standard error.
    if (m_options.quietInit) snd_lib_error_set_handler(&alsaMessage);
    // PortAudio's device scan fails an assertion and aborts the program when ALSA cannot read
    // the configuration files ALSA_CONFIG_PATH names (ALSA only logs it); say so instead.
    if (const char* paths = std::getenv("ALSA_CONFIG_PATH"); paths != nullptr) {
        std::string list = paths;
        for (std::size_t from = 0; from <= list.size();) {
            const std::size_t to = std::min(list.find(':', from), list.size());
            const std::string file = list.substr(from, to - from);
            if (!file.empty() && ::access(file.c_str(), R_OK) != 0) {
                return m_errors.fail(Error::Init, "The sound system could not be started: ALSA's configuration " +
                                                      file + " cannot be read (" + std::strerror(errno) + ").");
            }
            from = to + 1;
        }
    }
    const PaError e = quietly(m_options.quietInit, [] { return Pa_Initialize(); });
    if (e != paNoError) {
        return m_errors.fail(Error::Init,
                             std::string("The sound system could not be started: ") + Pa_GetErrorText(e) + ".");
    }
    m_portAudio = true;
    return true;
}

bool PortAudioLayer::failPa(int paError, const std::string& what) {
    Error code = Error::Start;
    std::string reason = Pa_GetErrorText(paError);
    switch (paError) {
        case paNotInitialized:
            code = Error::Init;
            break;
        case paInvalidDevice:
        case paDeviceUnavailable:
            code = Error::NoDevice;
            break;
        case paInvalidChannelCount:
        case paInvalidSampleRate:
        case paSampleFormatNotSupported:
        case paBadIODeviceCombination:
        case paIncompatibleHostApiSpecificStreamInfo:
            code = Error::Format;
            break;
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
        default:
            break;
    }
    return m_errors.fail(code, what + ": " + reason + ".");
}

Handle PortAudioLayer::nextHandle() {
    if (++m_lastHandle == 0) ++m_lastHandle;
    return m_lastHandle;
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
    if (rate <= 0)
        return m_errors.fail(Error::Format, "The sound output cannot run at " + std::to_string(rate) + " Hz.");
    if (device == 0) {
        m_outputReady = true;
        m_outputProblem = "The sound output is switched off; the monitor stays silent.";
        return m_errors.ok();
    }
    PaDeviceIndex chosen = paNoDevice;
    if (!m_options.outputDevice.empty()) {
        for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (info != nullptr && info->maxOutputChannels > 0 && m_options.outputDevice == info->name) chosen = i;
        }
        if (chosen == paNoDevice) {
            m_outputProblem = "There is no sound output \"" + m_options.outputDevice + "\"; the monitor stays silent.";
            return m_errors.fail(Error::NoDevice, m_outputProblem);
        }
    } else {
        chosen = Pa_GetDefaultOutputDevice();
        if (chosen == paNoDevice) {
            m_outputProblem = "No sound output was found; the monitor stays silent.";
            return m_errors.fail(Error::NoDevice, m_outputProblem);
        }
    }
    m_outputDevice = chosen;
    m_outputName = deviceName(chosen);
    m_outputReady = true;
    return m_errors.ok();
}

bool PortAudioLayer::start() {
    if (!m_outputReady) {
        return m_errors.fail(Error::Init,
                             m_outputProblem.empty() ? "The sound output is not initialised." : m_outputProblem);
    }
    return m_errors.ok();
}

Handle PortAudioLayer::createStream(int rate, int channels, StreamFill fill) {
    stopOutput();
    if (m_outputDevice < 0) {
        m_errors.fail(Error::NoDevice, m_outputProblem.empty()
                                           ? "The sound output is not initialised; the monitor stays silent."
                                           : m_outputProblem);
        return 0;
    }
    if (rate <= 0 || channels < 1 || channels > 2 || !fill) {
        m_errors.fail(Error::Format, "An output stream of " + std::to_string(rate) + " Hz and " +
                                         std::to_string(channels) + " channels is not possible.");
        return 0;
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(m_outputDevice);
    if (info == nullptr || info->maxOutputChannels < channels) {
        m_errors.fail(Error::Format, "The sound output \"" + m_outputName + "\" cannot play " +
                                         std::to_string(channels) + " channels.");
        return 0;
    }
    PaStreamParameters out{};
    out.device = m_outputDevice;
    out.channelCount = channels;
    out.sampleFormat = paInt16;
    out.suggestedLatency = std::max(info->defaultLowOutputLatency, kMinOutputLatency);
    out.hostApiSpecificStreamInfo = nullptr;
    const auto supported = [this, &out](int r) {
        return quietly(m_options.quietInit, [&] {
                   return Pa_IsFormatSupported(nullptr, &out, static_cast<double>(r));
               }) == paFormatIsSupported;
    };
    int deviceRate =
        pickDeviceRate(rate, static_cast<int>(std::lround(info->defaultSampleRate)), m_options.deviceRates, supported);
    if (deviceRate == 0) deviceRate = m_options.deviceRates.empty() ? rate : m_options.deviceRates.front();

    std::string problem;
    if (!m_playback.configure(rate, deviceRate, channels, problem)) {
        m_errors.fail(Error::Format, "The sound output \"" + m_outputName + "\" cannot be used: " + problem + ".");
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
    const PaError e = quietly(m_options.quietInit, [&] {
        return Pa_OpenStream(&stream, nullptr, &out, static_cast<double>(deviceRate), paFramesPerBufferUnspecified,
                             paClipOff, &Callbacks::output, this);
    });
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
    m_errors.ok();
    return m_streamHandle;
}

bool PortAudioLayer::play(Handle stream) {
    if (m_outputStream == nullptr || stream == 0 || stream != m_streamHandle) {
        return m_errors.fail(m_outputDevice < 0 ? Error::NoDevice : Error::BadHandle,
                             m_outputDevice < 0 && !m_outputProblem.empty()
                                 ? m_outputProblem
                                 : "There is no such output stream to play.");
    }
    auto* s = static_cast<PaStream*>(m_outputStream);
    // A pulled stream has no position to go back to: playing a running stream changes nothing.
    if (Pa_IsStreamActive(s) == 1) return m_errors.ok();
    // It ended by itself.
    if (Pa_IsStreamStopped(s) == 0) quietly(m_options.quietInit, [s] { return Pa_AbortStream(s); });
    if (m_outputEnded.load() || m_outputLost.load()) {
        std::string problem;  // a fresh start of the stream
        m_playback.configure(m_streamRate, m_outputDeviceRate.load(), m_outputChannels, problem);
    }
    m_outputEnded.store(false);
    m_outputLost.store(false);
    m_outputStopping.store(false);
    const PaError e = quietly(m_options.quietInit, [s] { return Pa_StartStream(s); });
    if (e != paNoError) return failPa(e, "The sound output \"" + m_outputName + "\" could not be started");
    return m_errors.ok();
}

bool PortAudioLayer::startStream(StreamFill fill, SoundNotices* notices) {
    const Handle stream = createStream(kFrameRate, kChannels, std::move(fill));
    if (stream == 0) return false;
    m_outputNotices = notices;  // before PortAudio's thread runs
    return play(stream);
}

void PortAudioLayer::stopOutput() {
    if (m_outputStream != nullptr) {
        auto* s = static_cast<PaStream*>(m_outputStream);
        m_outputStopping.store(true);
        // Abort returns once the callback has finished for good.
        quietly(m_options.quietInit, [s] {
            Pa_AbortStream(s);
            return Pa_CloseStream(s);
        });
        m_outputStream = nullptr;
    }
    m_fill = nullptr;
    m_outputNotices = nullptr;
    m_streamHandle = 0;
    m_outputDeviceRate.store(0);
    m_outputLatency.store(0.0);
}

// --- capture side --------------------------------------------------------------------------

bool PortAudioLayer::recordInit(int device) {
    if (!ensurePortAudio()) return false;
    if (device != 0 && device != -1) {
        return m_errors.fail(Error::NoDevice, "There is no capture device " + std::to_string(device) + ".");
    }
    stopCapture();
    m_inputs.clear();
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
        const PaHostApiInfo* api = Pa_GetHostApiInfo(f.api);
        const bool alsa = api != nullptr && api->type == paALSA;
        m_inputs.push_back({f.device, std::move(name), alsa && pcmRoutesToSoundServer(f.name)});
    }
    if (m_inputs.empty()) return m_errors.fail(Error::NoDevice, "No sound input was found.");
    m_recordReady = true;
    return m_errors.ok();
}

void PortAudioLayer::closeCapture() {
    stopCapture();
    m_recordReady = false;
    m_inputs.clear();
}

std::vector<std::string> PortAudioLayer::inputs() const {
    std::vector<std::string> names;
    if (!m_recordReady) return names;
    for (const Input& input : m_inputs) names.push_back(input.name);
    return names;
}

bool PortAudioLayer::inputViaServer(int input) const {
    return m_recordReady && input >= 0 && static_cast<std::size_t>(input) < m_inputs.size() &&
           m_inputs[static_cast<std::size_t>(input)].viaServer;
}

Handle PortAudioLayer::startCapture(int input, BlockCallback onBlock, SoundNotices* notices) {
    stopCapture();
    if (!m_capture.check(m_recordReady, input, m_inputs.size(), onBlock)) return 0;
    const PaDeviceIndex device = m_inputs[static_cast<std::size_t>(input)].device;
    m_capture.setName(m_inputs[static_cast<std::size_t>(input)].name);
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (info == nullptr || info->maxInputChannels < 1) {
        m_errors.fail(Error::NoDevice, "There is no sound input to capture from.");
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
    const auto supported = [this, &in](int r) {
        return quietly(m_options.quietInit, [&] {
                   return Pa_IsFormatSupported(&in, nullptr, static_cast<double>(r));
               }) == paFormatIsSupported;
    };
    if (m_iqCapture) in.channelCount = deviceChannels = info->maxInputChannels >= 2 ? 2 : info->maxInputChannels;
    const int ownRate = static_cast<int>(std::lround(info->defaultSampleRate));
    int deviceRate = 0;
    if (m_iqCapture) {
        // I/Q keeps the rate asked for, else the device's own (the highest usual one it takes
        // when its own is not reported as possible); opening says why a rate fails.
        deviceRate = m_iqRate > 0 ? m_iqRate : ownRate;
        if (m_iqRate <= 0 && !supported(deviceRate))
            for (const int r : {192000, 96000, 48000})
                if (supported(r)) {
                    deviceRate = r;
                    break;
                }
    } else {
        deviceRate = pickDeviceRate(kFrameRate, ownRate, m_options.deviceRates, supported);
        // When no rate is reported as possible, try the first anyway: opening says why it fails.
        if (deviceRate == 0) deviceRate = m_options.deviceRates.empty() ? kFrameRate : m_options.deviceRates.front();
    }

    if (!m_capture.configure(deviceRate, deviceChannels, m_iqCapture)) return 0;
    m_captureDeviceChannels.store(deviceChannels);
    m_captureDeviceRate.store(deviceRate);
    m_inputOverflows.store(0);

    PaStream* stream = nullptr;
    const PaError e = quietly(m_options.quietInit, [&] {
        return Pa_OpenStream(&stream, &in, nullptr, static_cast<double>(deviceRate), paFramesPerBufferUnspecified,
                             paNoFlag, &Callbacks::capture, this);
    });
    if (e != paNoError) {
        m_captureDeviceRate.store(0);
        m_captureDeviceChannels.store(0);
        failPa(e, "The input \"" + m_capture.name() + "\" could not be opened");
        return 0;
    }
    Pa_SetStreamFinishedCallback(stream, &Callbacks::captureFinished);
    m_captureStream = stream;
    if (const PaStreamInfo* si = Pa_GetStreamInfo(stream)) m_captureLatency.store(si->inputLatency);

    const Handle handle = nextHandle();
    if (!m_capture.start(std::move(onBlock), {m_options.silenceTimeout, m_options.startTimeout}, notices)) {
        const auto [code, text] = m_errors.both();
        stopCapture();
        m_errors.fail(code, text);
        return 0;
    }
    const PaError s = quietly(m_options.quietInit, [stream] { return Pa_StartStream(stream); });
    if (s != paNoError) {
        failPa(s, "The input \"" + m_capture.name() + "\" could not be started");
        const auto [code, text] = m_errors.both();
        stopCapture();
        m_errors.fail(code, text);
        return 0;
    }
    m_errors.ok();
    return handle;
}

void PortAudioLayer::stopCapture() {
    if (m_capture.pump().inCaptureThread()) {
        m_capture.stop();  // called from a capture callback: the thread ends when it returns
        return;
    }
    auto* stream = static_cast<PaStream*>(m_captureStream);
    if (stream != nullptr) quietly(m_options.quietInit, [stream] { return Pa_AbortStream(stream); });
    m_capture.stop();
    if (stream != nullptr) {
        quietly(m_options.quietInit, [stream] { return Pa_CloseStream(stream); });
        m_captureStream = nullptr;
    }
    m_captureDeviceRate.store(0);
    m_captureDeviceChannels.store(0);
    m_captureLatency.store(0.0);
}

}  // namespace twincw::audio
