#include "audio/pulse_layer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <bit>
#include <map>
#include <thread>

namespace twincw::audio {

static_assert(std::endian::native == std::endian::little,
              "the sound libraries' 16-bit little-endian samples are read as the machine's own");

namespace {

// What the server is asked for: capture fragments of 50 ms (blocks go on in 100 ms anyway),
// and 100 ms of monitor audio queued, room for a busy machine.
constexpr pa_usec_t kCaptureFragment = 50'000;
constexpr pa_usec_t kOutputQueue = 100'000;
constexpr auto kPoll = std::chrono::milliseconds(5);

std::string serverError(int code) {
    const char* text = pa_strerror(code);
    return text != nullptr ? text : "unknown error";
}

Error codeFor(int paError) {
    switch (paError) {
        case PA_ERR_NOENTITY:
            return Error::NoDevice;
        case PA_ERR_BUSY:
            return Error::Busy;
        case PA_ERR_NOTSUPPORTED:
        case PA_ERR_INVALID:
            return Error::Format;
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_CONNECTIONTERMINATED:
        case PA_ERR_TIMEOUT:
            return Error::NoServer;
        default:
            return Error::Start;
    }
}

bool streamGone(pa_stream_state_t state) { return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED; }

}  // namespace

// ------------------------------------------------------------------------------------------

struct PulseLayer::Callbacks {
    struct Listing {
        std::vector<Source> found;
        bool done = false;
    };

    static void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* user) {
        auto& listing = *static_cast<Listing*>(user);
        if (eol != 0 || info == nullptr) {
            listing.done = true;
            return;
        }
        const std::string name = info->name != nullptr ? info->name : "";
        std::string description = info->description != nullptr ? info->description : "";
        if (description.empty()) description = name;
        listing.found.push_back({name, description, static_cast<int>(info->sample_spec.rate),
                                 static_cast<int>(info->sample_spec.channels)});
    }

    static void captureRead(pa_stream* stream, std::size_t, void* user) {
        auto& self = *static_cast<PulseLayer*>(user);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // A hole (no data) is dropped: the silence limit tells a source that has stopped.
            if (data != nullptr)
                self.m_capture.pump().write(static_cast<const std::int16_t*>(data), bytes / self.m_captureFrameBytes);
            pa_stream_drop(stream);
        }
    }

    static void captureState(pa_stream* stream, void* user) {
        auto& self = *static_cast<PulseLayer*>(user);
        if (streamGone(pa_stream_get_state(stream)) && !self.m_captureStopping.load())
            self.m_capture.pump().deviceEnded();
    }

    static void outputWrite(pa_stream* stream, std::size_t wanted, void* user) {
        auto& self = *static_cast<PulseLayer*>(user);
        void* buffer = nullptr;
        std::size_t bytes = wanted;
        if (pa_stream_begin_write(stream, &buffer, &bytes) < 0 || buffer == nullptr) return;
        bytes -= bytes % (kChannels * sizeof(std::int16_t));
        auto* out = static_cast<std::uint8_t*>(buffer);
        const std::size_t filled = self.m_fill ? std::min(self.m_fill(out, bytes), bytes) : 0;
        std::fill(out + filled, out + bytes, std::uint8_t{0});
        pa_stream_write(stream, buffer, bytes, nullptr, 0, PA_SEEK_RELATIVE);
    }

    static void outputState(pa_stream* stream, void* user) {
        auto& self = *static_cast<PulseLayer*>(user);
        if (!streamGone(pa_stream_get_state(stream)) || self.m_outputStopping.load() || self.m_outputLost.load())
            return;
        self.m_outputLost.store(true);
        const std::string text = "The sound output \"" + self.m_outputName + "\" was lost; the monitor is silent.";
        self.m_errors.fail(Error::Lost, text);
        if (self.m_outputNotices != nullptr) self.m_outputNotices->outputLost(text);
    }
};

// ------------------------------------------------------------------------------------------

PulseLayer::PulseLayer() : PulseLayer(Options{}) {}

PulseLayer::PulseLayer(Options options) : m_options(std::move(options)) {}

PulseLayer::~PulseLayer() {
    stopCapture();
    stopOutput();
    disconnect();
}

Handle PulseLayer::nextHandle() {
    if (++m_lastHandle == 0) ++m_lastHandle;
    return m_lastHandle;
}

template <class Done>
bool PulseLayer::waitLocked(Done&& done) {
    const auto end = std::chrono::steady_clock::now() + m_options.answerTimeout;
    for (;;) {
        pa_threaded_mainloop_lock(m_loop);
        const bool finished = done();
        pa_threaded_mainloop_unlock(m_loop);
        if (finished) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(kPoll);
    }
}

bool PulseLayer::connected() const {
    if (m_loop == nullptr || m_context == nullptr) return false;
    pa_threaded_mainloop_lock(m_loop);
    const bool ready = pa_context_get_state(m_context) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(m_loop);
    return ready;
}

bool PulseLayer::failServer(Error code, const std::string& what) {
    int e = PA_ERR_UNKNOWN;
    if (m_loop != nullptr && m_context != nullptr) {
        pa_threaded_mainloop_lock(m_loop);
        e = pa_context_errno(m_context);
        pa_threaded_mainloop_unlock(m_loop);
    }
    return m_errors.fail(code, what + ": " + serverError(e) + ".");
}

bool PulseLayer::connect() {
    if (connected()) return true;
    // A server that went away leaves a dead connection: it is dropped with its streams.
    stopCapture();
    stopOutput();
    disconnect();
    m_loop = pa_threaded_mainloop_new();
    if (m_loop == nullptr) return m_errors.fail(Error::Init, "The sound server's client could not be started.");
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), m_options.clientName.c_str());
    if (m_context == nullptr) {
        disconnect();
        return m_errors.fail(Error::Init, "The sound server's client could not be started.");
    }
    // Never starts a server of its own: one that does not answer is not there.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        failServer(Error::NoServer, "No sound server answers");
        disconnect();
        return false;
    }
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        disconnect();
        return m_errors.fail(Error::Init, "The sound server's client could not be started.");
    }
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    const bool answered = waitLocked([this, &state] {
        state = pa_context_get_state(m_context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!answered || state != PA_CONTEXT_READY) {
        if (answered)
            failServer(Error::NoServer, "No sound server answers");
        else
            m_errors.fail(Error::NoServer, "No sound server answers: it did not answer in time.");
        disconnect();
        return false;
    }
    return m_errors.ok();
}

void PulseLayer::disconnect() {
    if (m_loop != nullptr) pa_threaded_mainloop_stop(m_loop);
    if (m_context != nullptr) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    if (m_loop != nullptr) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
    m_outputReady = false;
    m_listed = false;
    m_sources.clear();
    m_names.clear();
}

bool PulseLayer::serverAnswers() { return connect(); }

void PulseLayer::closeStream(pa_stream*& stream) {
    if (stream == nullptr) return;
    // No callback runs once the loop's lock is let go.
    pa_threaded_mainloop_lock(m_loop);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
    pa_threaded_mainloop_unlock(m_loop);
}

int PulseLayer::waitUntilReady(pa_stream* stream, bool connected) {
    pa_stream_state_t state = PA_STREAM_UNCONNECTED;
    const bool answered = stream != nullptr && connected && waitLocked([stream, &state] {
                              state = pa_stream_get_state(stream);
                              return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                          });
    if (answered && state == PA_STREAM_READY) return PA_OK;
    if (stream != nullptr && connected && !answered) return PA_ERR_TIMEOUT;
    pa_threaded_mainloop_lock(m_loop);
    const int e = pa_context_errno(m_context);
    pa_threaded_mainloop_unlock(m_loop);
    return e == PA_OK ? PA_ERR_UNKNOWN : e;
}

// --- output side ---------------------------------------------------------------------------

bool PulseLayer::openOutput() {
    if (!connect()) return false;
    m_outputName = m_options.outputSink.empty() ? std::string("default") : m_options.outputSink;
    m_outputReady = true;
    return m_errors.ok();
}

bool PulseLayer::startStream(StreamFill fill, SoundNotices* notices) {
    stopOutput();
    if (!m_outputReady) return m_errors.fail(Error::Init, "The sound output is not initialised.");
    if (!fill) return m_errors.fail(Error::Format, "An output stream needs a fill callback.");
    if (!connected()) return m_errors.fail(Error::NoServer, "The sound server has gone away; the monitor is silent.");
    const pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(kFrameRate),
                                static_cast<std::uint8_t>(kChannels)};
    m_fill = std::move(fill);
    m_outputNotices = notices;
    m_outputLost.store(false);
    m_outputStopping.store(false);

    pa_threaded_mainloop_lock(m_loop);
    pa_stream* stream = pa_stream_new(m_context, "monitor", &format, nullptr);
    int result = -1;
    if (stream != nullptr) {
        pa_stream_set_state_callback(stream, &Callbacks::outputState, this);
        pa_stream_set_write_callback(stream, &Callbacks::outputWrite, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kOutputQueue, &format));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        result =
            pa_stream_connect_playback(stream, m_options.outputSink.empty() ? nullptr : m_options.outputSink.c_str(),
                                       &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
    }
    m_outputStream = stream;
    pa_threaded_mainloop_unlock(m_loop);
    const int e = waitUntilReady(stream, result >= 0);
    if (e != PA_OK) {
        stopOutput();
        return m_errors.fail(codeFor(e) == Error::NoServer ? Error::NoServer : Error::NoDevice,
                             "The sound output \"" + m_outputName + "\" could not be opened: " + serverError(e) + ".");
    }
    return m_errors.ok();
}

void PulseLayer::stopOutput() {
    m_outputStopping.store(true);
    closeStream(m_outputStream);
    m_fill = nullptr;
    m_outputNotices = nullptr;
}

// --- capture side --------------------------------------------------------------------------

bool PulseLayer::openCapture() {
    stopCapture();
    m_listed = false;
    m_sources.clear();
    m_names.clear();
    if (!connect()) return false;

    Callbacks::Listing listing;
    pa_threaded_mainloop_lock(m_loop);
    pa_operation* op = pa_context_get_source_info_list(m_context, &Callbacks::sourceInfo, &listing);
    pa_threaded_mainloop_unlock(m_loop);
    if (op == nullptr) return failServer(Error::NoServer, "The sound server's sources could not be listed");
    const bool answered =
        waitLocked([&listing, op] { return listing.done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    pa_threaded_mainloop_lock(m_loop);
    if (!answered) pa_operation_cancel(op);  // its callback must not run into `listing` later
    pa_operation_unref(op);
    pa_threaded_mainloop_unlock(m_loop);
    if (!answered || !listing.done) return m_errors.fail(Error::NoServer, "The sound server did not list its sources.");

    m_sources = std::move(listing.found);
    std::map<std::string, int> uses;
    for (const Source& s : m_sources) ++uses[s.description];
    for (const Source& s : m_sources)
        m_names.push_back(uses[s.description] > 1 ? s.description + " (" + s.name + ")" : s.description);
    if (m_sources.empty()) return m_errors.fail(Error::NoDevice, "The sound server has no sound input.");
    m_listed = true;
    return m_errors.ok();
}

void PulseLayer::closeCapture() {
    stopCapture();
    m_listed = false;
    m_sources.clear();
    m_names.clear();
}

std::vector<std::string> PulseLayer::inputs() const { return m_listed ? m_names : std::vector<std::string>{}; }

std::string PulseLayer::sourceName(int input) const {
    if (!m_listed || input < 0 || static_cast<std::size_t>(input) >= m_sources.size()) return {};
    return m_sources[static_cast<std::size_t>(input)].name;
}

Handle PulseLayer::startCapture(int input, BlockCallback onBlock, SoundNotices* notices) {
    stopCapture();
    if (!m_capture.check(m_listed, input, m_sources.size(), onBlock)) return 0;
    const Source& source = m_sources[static_cast<std::size_t>(input)];
    m_capture.setName(m_names[static_cast<std::size_t>(input)]);
    if (!connected()) {
        m_errors.fail(Error::NoServer,
                      "The input \"" + m_capture.name() + "\" could not be opened: the sound server has gone away.");
        return 0;
    }
    const int channels = m_iqCapture ? source.channels : std::clamp(source.channels, 1, 2);
    const int rate = m_iqCapture && m_iqRate > 0 ? m_iqRate : source.rate > 0 ? source.rate : 48000;
    if (!m_capture.configure(rate, channels, m_iqCapture)) return 0;
    m_captureFrameBytes = static_cast<std::size_t>(channels) * sizeof(std::int16_t);
    m_captureStopping.store(false);
    if (!m_capture.start(std::move(onBlock), {m_options.silenceTimeout, m_options.startTimeout}, notices)) return 0;

    const pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(rate), static_cast<std::uint8_t>(channels)};
    pa_threaded_mainloop_lock(m_loop);
    pa_stream* stream = pa_stream_new(m_context, "capture", &format, nullptr);
    int result = -1;
    if (stream != nullptr) {
        pa_stream_set_state_callback(stream, &Callbacks::captureState, this);
        pa_stream_set_read_callback(stream, &Callbacks::captureRead, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kCaptureFragment, &format));
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        // Not moved to another source when this one goes: that is a lost input.
        result =
            pa_stream_connect_record(stream, source.name.c_str(), &attr,
                                     static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE));
    }
    m_captureStream = stream;
    pa_threaded_mainloop_unlock(m_loop);

    const int e = waitUntilReady(stream, result >= 0);
    if (e != PA_OK) {
        stopCapture();
        m_errors.fail(codeFor(e),
                      "The input \"" + m_capture.name() + "\" could not be opened: " + serverError(e) + ".");
        return 0;
    }
    m_captureRate.store(rate);
    m_captureChannels.store(channels);
    m_errors.ok();
    return nextHandle();
}

void PulseLayer::stopCapture() {
    m_captureStopping.store(true);
    if (m_capture.pump().inCaptureThread()) {
        m_capture.stop();  // from a callback or a notice: the capture ends when it returns
        return;
    }
    closeStream(m_captureStream);
    m_capture.stop();
    m_captureRate.store(0);
    m_captureChannels.store(0);
}

}  // namespace twincw::audio
