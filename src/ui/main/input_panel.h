#pragma once
// The audio input panel: brings up the sound system, lists the capture device's inputs, and
// when the operator picks one starts capture at 20480 frames per second, hides itself and
// reports the choice. Every captured block then leaves it as a byte stream on onBlock.
// An input that cannot be opened is not a choice: the panel says why on onFailed and stays,
// with its list, so that another input can be picked. Once the capture has stopped on its own
// (the input went away, a recording came to its end) offerAgain() lists the inputs afresh and
// shows the panel again for the next choice.
//
// Threads: construction, doStart() and the choice in the GUI thread; onBlock fires in the sound
// system's capture thread, with the block's bytes valid only during the call (no copy is made).
#include <QWidget>
#include <cstdint>

#include "audio/capture_source.h"
#include "audio/monitor_output.h"
#include "core/event.h"
#include "core/tdata.h"

class QComboBox;
class QLabel;

namespace twincw::ui {

class InputPanel : public QWidget {
    Q_OBJECT

public:
    // `capture` and `output` must outlive the panel and be stopped before it is destroyed.
    InputPanel(audio::CaptureSource& capture, audio::MonitorOutput& output, QWidget* parent = nullptr);

    // Start-up: output side up and started, capture side opened, its inputs listed; then
    // onReady.
    void doStart();
    // The operator's choice of entry `input` (also what picking it in the list does); while a
    // capture runs from an earlier choice nothing happens. True when capture started.
    bool choose(int input);
    // After the capture stopped on its own: lists the inputs again (a sound server that came
    // back shows its sources anew) and shows the panel for another choice.
    void offerAgain();
    // Whether the panel is waiting for a choice.
    bool offered() const { return !m_chosen; }

    Event<const TData&> onBlock;  // capture thread
    Event<> onReady;
    Event<> onChosen;
    // The chosen input could not be opened: a Russian sentence for the operator naming the input
    // and the sound system's reason.
    Event<const QString&> onFailed;

    // The capture handle, 0 before capture started or when it failed.
    std::int32_t captureChannel() const { return m_captureChannel; }

    QComboBox& inputList() const { return *m_list; }
    QLabel& caption() const { return *m_caption; }

private:
    void listInputs();
    bool captured(const std::uint8_t* bytes, std::size_t length);

    audio::CaptureSource& m_capture;
    audio::MonitorOutput& m_output;
    QComboBox* m_list = nullptr;
    QLabel* m_caption = nullptr;
    std::int32_t m_captureChannel = 0;
    bool m_chosen = false;
};

// The audio input panel's other name.
using TClassChildPanel_F4CC9C = InputPanel;

}  // namespace twincw::ui
