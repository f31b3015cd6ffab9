#pragma once
// Several sound sources behind one AudioLayer: the receiver sees one list of inputs and one
// output side, whichever source the operator picks.
//
// - Inputs: the inputs of every source added with addSource(), in the order the sources were
//   added and, within a source, in the source's own order (the program adds the sound card's
//   inputs, then the demo input, then an audio file). recordInit() lists them; a source whose
//   own recordInit() fails adds none, and its reason is kept in problems().
//   setInput() and recordStart() go to the source that owns the entry, spectrum() to the
//   source of the running capture. Starting capture on another source first stops the
//   capture that runs on the previous one (on the output layer, which must keep playing, by
//   its recordFree(), which ends its capture); blocks of a capture that is no longer the
//   current one are not handed on.
// - Output: init(), start(), createStream() and play() go to the output layer (the sound
//   card). When it has no output (none given, init failed, or createStream failed) the
//   stream is made on a silent in-memory output instead, so the receiver goes on and only
//   the monitor stays quiet; outputProblem() then tells why.
// - A capture that stops on its own (the input went away, or an audio file came to its end)
//   is reported once through the handler set with setCaptureStopHandler(), in the source's
//   capture thread, for sources that offer such notices (setCaptureLostHandler(),
//   setEndHandler()). An output that goes away likewise, through setOutputLostHandler().
//
// Threads: every operation belongs to the controlling thread except spectrum() (capture
// thread). Per block the capture callback costs one more call and one atomic load.
// Allocation: in recordInit(), setInput(), recordStart() and createStream() only.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_layer.h"
#include "audio/memory_audio.h"

namespace twincw::audio {

using TextHandler = std::function<void(const std::string&)>;

// What a source offers beyond AudioLayer; an empty member means "not offered".
struct SourceHooks {
    std::function<void(TextHandler)> setLostHandler;        // capture lost
    std::function<void(TextHandler)> setEndHandler;         // capture came to its end
    std::function<void(TextHandler)> setOutputLostHandler;  // output stream went away
};

// The hooks a layer type has, found by the names of its member functions.
template <class Layer>
SourceHooks hooksOf(Layer& layer) {
    SourceHooks hooks;
    if constexpr (requires { layer.setCaptureLostHandler(TextHandler{}); })
        hooks.setLostHandler = [&layer](TextHandler h) { layer.setCaptureLostHandler(std::move(h)); };
    if constexpr (requires { layer.setEndHandler(TextHandler{}); })
        hooks.setEndHandler = [&layer](TextHandler h) { layer.setEndHandler(std::move(h)); };
    if constexpr (requires { layer.setOutputLostHandler(TextHandler{}); })
        hooks.setOutputLostHandler = [&layer](TextHandler h) { layer.setOutputLostHandler(std::move(h)); };
    return hooks;
}

struct CaptureStop {
    enum class Kind { Lost, Ended };
    Kind kind = Kind::Lost;
    std::string input;  // the entry's name
    std::string text;   // the source's sentence
};

class InputSet final : public AudioLayer {
public:
    InputSet() = default;
    ~InputSet() override;  // stopAll()
    InputSet(const InputSet&) = delete;
    InputSet& operator=(const InputSet&) = delete;

    // The output side; it must outlive this object. Without one the monitor is silent.
    void setOutput(AudioLayer& output, SourceHooks hooks);
    template <class Layer>
    void setOutput(Layer& output) { setOutput(static_cast<AudioLayer&>(output), hooksOf(output)); }

    // A source of inputs, listed after those added before; it must outlive this object. Add
    // sources before recordInit().
    void addSource(AudioLayer& source, SourceHooks hooks);
    template <class Layer>
    void addSource(Layer& source) { addSource(static_cast<AudioLayer&>(source), hooksOf(source)); }

    // Set before recordStart() / createStream(); they run in the source's threads.
    void setCaptureStopHandler(std::function<void(const CaptureStop&)> handler);
    void setOutputLostHandler(TextHandler handler);

    // Why a source added no inputs at the last recordInit(), one sentence each.
    const std::vector<std::string>& problems() const { return m_problems; }
    // Why the monitor is silent ("" while it plays on the output layer).
    const std::string& outputProblem() const { return m_outputProblem; }
    // The name of the entry whose capture runs or ran last ("" before any).
    const std::string& captureInput() const { return m_captureInput; }

    bool init(int device, int rate) override;
    bool start() override;
    Handle createStream(int rate, int channels, FillCallback fill) override;
    bool play(Handle stream, bool restart) override;

    // Lists the inputs of every source; true when there is at least one.
    bool recordInit(int device) override;
    void recordFree() override;
    std::optional<std::string> inputName(int input) override;
    bool setInput(int input, bool on) override;
    // Starts capture on the source of the entry last switched on.
    Handle recordStart(int rate, int channels, CaptureCallback callback) override;
    bool spectrum(Handle capture, std::span<float, kSpectrumBins> magnitudes) override;
    void stopAll() override;
    Error lastError() const override { return m_error.load(); }
    std::string lastErrorText() const override;

private:
    struct Source {
        AudioLayer* layer;
        SourceHooks hooks;
    };
    struct Entry {
        std::size_t source;
        int input;  // the source's own input number
        std::string name;
    };
    struct Stream {
        Handle handle;  // this layer's
        AudioLayer* layer;
        Handle inner;   // the layer's
    };

    void stopCaptureOn(std::size_t source);
    const Stream* findStream(Handle handle) const;
    void captureStopped(CaptureStop::Kind kind, const std::string& text);
    bool ok();
    bool fail(Error error, std::string text);
    bool failFrom(const AudioLayer& layer);

    std::vector<Source> m_sources;
    std::vector<Entry> m_entries;
    std::vector<std::string> m_problems;
    int m_recordDevice = 0;
    int m_selected = -1;

    AudioLayer* m_output = nullptr;
    SourceHooks m_outputHooks;
    bool m_outputReady = false;
    std::string m_outputProblem;
    MemoryAudio m_silent{{}};
    std::vector<Stream> m_streams;
    Handle m_lastStream = 0;
    TextHandler m_outputLostHandler;

    // The running capture: its source (index, -1 for none) and that source's handle.
    int m_captureSource = -1;
    std::string m_captureInput;
    std::atomic<AudioLayer*> m_captureLayer{nullptr};
    std::atomic<Handle> m_captureHandle{0};
    std::function<void(const CaptureStop&)> m_stopHandler;
    // Counts capture starts and stops; a capture callback goes on only while it is its own.
    std::atomic<std::uint64_t> m_generation{0};

    // Errors: the controlling thread, and a source's capture thread when its capture stops.
    std::atomic<Error> m_error{Error::None};
    mutable std::mutex m_errorMutex;  // guards m_errorText; never taken per block
    std::string m_errorText;
};

}  // namespace twincw::audio
