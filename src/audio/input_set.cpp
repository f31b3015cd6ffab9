#include "audio/input_set.h"

namespace twincw::audio {

InputSet::~InputSet() { stopAll(); }

void InputSet::setOutput(AudioLayer& output, SourceHooks hooks) {
    m_output = &output;
    m_outputHooks = std::move(hooks);
}

void InputSet::addSource(AudioLayer& source, SourceHooks hooks) {
    m_sources.push_back({&source, std::move(hooks)});
}

void InputSet::setCaptureStopHandler(std::function<void(const CaptureStop&)> handler) {
    m_stopHandler = std::move(handler);
}

void InputSet::setOutputLostHandler(TextHandler handler) { m_outputLostHandler = std::move(handler); }

bool InputSet::ok() {
    m_error.store(Error::None);
    std::lock_guard lock(m_errorMutex);
    m_errorText.clear();
    return true;
}

bool InputSet::fail(Error error, std::string text) {
    {
        std::lock_guard lock(m_errorMutex);
        m_errorText = std::move(text);
    }
    m_error.store(error);
    return false;
}

bool InputSet::failFrom(const AudioLayer& layer) {
    const Error error = layer.lastError();
    std::string text = layer.lastErrorText();
    if (text.empty()) text = "The sound system failed (code " + std::to_string(static_cast<int>(error)) + ").";
    return fail(error == Error::None ? Error::NotAvailable : error, std::move(text));
}

std::string InputSet::lastErrorText() const {
    std::lock_guard lock(m_errorMutex);
    return m_errorText;
}

// --- output side ---

bool InputSet::init(int device, int rate) {
    m_outputReady = false;
    m_outputProblem.clear();
    if (m_output == nullptr) {
        m_outputProblem = "There is no sound output; the monitor stays silent.";
        return fail(Error::Init, m_outputProblem);
    }
    if (!m_output->init(device, rate)) {
        failFrom(*m_output);
        m_outputProblem = lastErrorText();
        return false;
    }
    m_outputReady = true;
    return ok();
}

bool InputSet::start() {
    if (!m_outputReady) return fail(Error::Init, m_outputProblem.empty() ? "The sound output is not initialised." : m_outputProblem);
    if (!m_output->start()) {
        m_outputReady = false;
        failFrom(*m_output);
        m_outputProblem = lastErrorText();
        return false;
    }
    return ok();
}

Handle InputSet::createStream(int rate, int channels, FillCallback fill) {
    AudioLayer* layer = nullptr;
    Handle inner = 0;
    if (m_outputReady) {
        if (m_outputLostHandler && m_outputHooks.setOutputLostHandler) {
            m_outputHooks.setOutputLostHandler(m_outputLostHandler);
        }
        inner = m_output->createStream(rate, channels, fill);
        if (inner != 0) {
            layer = m_output;
        } else {
            // The receiver goes on without the monitor: the stream plays into silence.
            failFrom(*m_output);
            m_outputProblem = lastErrorText();
        }
    }
    if (layer == nullptr) {
        inner = m_silent.createStream(rate, channels, std::move(fill));
        if (inner == 0) {
            fail(m_silent.lastError(), "An output stream of " + std::to_string(rate) + " Hz and " +
                                           std::to_string(channels) + " channels is not possible.");
            return 0;
        }
        layer = &m_silent;
    }
    m_streams.push_back({++m_lastStream, layer, inner});
    ok();
    return m_lastStream;
}

const InputSet::Stream* InputSet::findStream(Handle handle) const {
    for (const Stream& s : m_streams)
        if (s.handle == handle) return &s;
    return nullptr;
}

bool InputSet::play(Handle stream, bool restart) {
    const Stream* s = findStream(stream);
    if (s == nullptr) return fail(Error::BadHandle, "There is no output stream " + std::to_string(stream) + ".");
    if (!s->layer->play(s->inner, restart)) return failFrom(*s->layer);
    return ok();
}

// --- capture side ---

bool InputSet::recordInit(int device) {
    stopCaptureOn(static_cast<std::size_t>(m_captureSource));
    m_recordDevice = device;
    m_entries.clear();
    m_problems.clear();
    m_selected = -1;
    for (std::size_t s = 0; s < m_sources.size(); ++s) {
        AudioLayer& layer = *m_sources[s].layer;
        if (!layer.recordInit(device)) {
            std::string text = layer.lastErrorText();
            layer.recordFree();
            m_problems.push_back(text.empty() ? "A sound source could not be opened." : std::move(text));
            continue;
        }
        for (int i = 0;; ++i) {
            auto name = layer.inputName(i);
            if (!name) break;
            m_entries.push_back({s, i, std::move(*name)});
        }
    }
    if (m_entries.empty()) {
        return fail(Error::NoDevice, m_problems.empty() ? "No input was found." : m_problems.front());
    }
    return ok();
}

void InputSet::recordFree() {
    stopCaptureOn(static_cast<std::size_t>(m_captureSource));
    for (Source& s : m_sources) s.layer->recordFree();
    m_entries.clear();
    m_selected = -1;
}

std::optional<std::string> InputSet::inputName(int input) {
    if (input < 0 || static_cast<std::size_t>(input) >= m_entries.size()) return std::nullopt;
    return m_entries[static_cast<std::size_t>(input)].name;
}

bool InputSet::setInput(int input, bool on) {
    if (input < 0 || static_cast<std::size_t>(input) >= m_entries.size()) {
        return fail(Error::NoDevice, "There is no input " + std::to_string(input) + ".");
    }
    const Entry& entry = m_entries[static_cast<std::size_t>(input)];
    AudioLayer& layer = *m_sources[entry.source].layer;
    if (!layer.setInput(entry.input, on)) return failFrom(layer);
    if (on) {
        m_selected = input;
    } else if (m_selected == input) {
        m_selected = -1;
    }
    return ok();
}

void InputSet::stopCaptureOn(std::size_t source) {
    if (source >= m_sources.size()) return;
    m_generation.fetch_add(1);
    AudioLayer& layer = *m_sources[source].layer;
    m_captureLayer.store(nullptr);
    m_captureHandle.store(0);
    m_captureSource = -1;
    if (&layer == m_output) {
        // The sound card also plays the monitor: end its capture alone, then list its inputs
        // again so that they can be chosen later.
        layer.recordFree();
        layer.recordInit(m_recordDevice);
    } else {
        layer.stopAll();
    }
}

void InputSet::captureStopped(CaptureStop::Kind kind, const std::string& text) {
    // Capture thread of the source, once per stopped capture.
    if (kind == CaptureStop::Kind::Lost) fail(Error::Lost, text);
}

Handle InputSet::recordStart(int rate, int channels, CaptureCallback callback) {
    if (m_selected < 0) {
        fail(Error::NoDevice, "No input is chosen.");
        return 0;
    }
    const Entry& entry = m_entries[static_cast<std::size_t>(m_selected)];
    Source& source = m_sources[entry.source];
    if (m_captureSource >= 0 && static_cast<std::size_t>(m_captureSource) != entry.source) {
        stopCaptureOn(static_cast<std::size_t>(m_captureSource));
    }
    m_captureLayer.store(nullptr);
    m_captureHandle.store(0);

    const std::string name = entry.name;
    if (source.hooks.setLostHandler) {
        source.hooks.setLostHandler([this, name](const std::string& text) {
            captureStopped(CaptureStop::Kind::Lost, text);
            if (m_stopHandler) m_stopHandler({CaptureStop::Kind::Lost, name, text});
        });
    }
    if (source.hooks.setEndHandler) {
        source.hooks.setEndHandler([this, name](const std::string& text) {
            captureStopped(CaptureStop::Kind::Ended, text);
            if (m_stopHandler) m_stopHandler({CaptureStop::Kind::Ended, name, text});
        });
    }
    // A capture cut off from a source that cannot stop it alone (see stopCaptureOn) ends at
    // its next block instead of reaching the receiver beside the new one.
    const std::uint64_t generation = m_generation.fetch_add(1) + 1;
    CaptureCallback guarded = [this, generation, callback = std::move(callback)](
                                  Handle h, const std::uint8_t* data, std::size_t bytes) {
        return m_generation.load(std::memory_order_relaxed) == generation && callback(h, data, bytes);
    };
    const Handle handle = source.layer->recordStart(rate, channels, std::move(guarded));
    if (handle == 0) {
        failFrom(*source.layer);
        return 0;
    }
    m_captureSource = static_cast<int>(entry.source);
    m_captureInput = name;
    m_captureLayer.store(source.layer);
    m_captureHandle.store(handle);
    ok();
    return handle;
}

bool InputSet::spectrum(Handle capture, std::span<float, kSpectrumBins> magnitudes) {
    AudioLayer* layer = m_captureLayer.load(std::memory_order_acquire);
    if (layer == nullptr || capture == 0 || capture != m_captureHandle.load(std::memory_order_relaxed)) return false;
    return layer->spectrum(capture, magnitudes);
}

void InputSet::stopAll() {
    m_generation.fetch_add(1);
    m_captureLayer.store(nullptr);
    m_captureHandle.store(0);
    for (Source& s : m_sources) s.layer->stopAll();
    if (m_output != nullptr) m_output->stopAll();
    m_silent.stopAll();
    m_captureSource = -1;
}

}  // namespace twincw::audio
