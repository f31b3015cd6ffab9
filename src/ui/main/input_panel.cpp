/*
 * Keeps a list of capture inputs on offer until one of them starts capturing. Each listing is
 * timed, and the time taken sets the single-shot timer for the next one, so listing goes on until
 * a choice succeeds. m_chosen separates waiting from capturing: while it is set, relist() and
 * choose() return at once, and offerAgain() clears it after stopping capture.
 */
#include "ui/main/input_panel.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <string>
#include <utility>

#include "ui/choice_box.h"
#include "ui/main/main_layout.h"
#include "ui/main/sound_texts.h"
#include "ui/widget_text.h"

namespace twincw::ui {

namespace L = main_layout;

InputPanel::InputPanel(audio::CaptureSource& capture, audio::MonitorOutput& output, BlockCallback onBlock,
                       QWidget* parent)
    : QWidget(parent), m_capture(capture), m_output(output), m_onBlock(std::move(onBlock)) {
    setAutoFillBackground(true);
    setFont(controlFont());
    place(*this, L::kInputPanel);

    m_list = new QComboBox(this);
    m_list->setEditable(true);
    makeTypingNoChoice(*m_list);
    showFieldText(*m_list, QStringLiteral("ComboBox"));
    place(*m_list, L::kInputList);
    widenListToEntries(*m_list);

    m_caption = new QLabel(QStringLiteral("Выбрать источник сигнала"), this);
    m_caption->setWordWrap(true);
    m_caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(*m_caption, L::kInputCaption);

    // activated comes only from the operator's pick, the same entry again included; refilling the
    // list in showList() starts no capture.
    connect(m_list, &QComboBox::activated, this, &InputPanel::choose);

    m_relist = new QTimer(this);
    m_relist->setSingleShot(true);
    connect(m_relist, &QTimer::timeout, this, &InputPanel::relist);
}

void InputPanel::scheduleRelist(qint64 listingMs) {
    // A 50 ms listing gives 500, raised to 2000 ms; one of 3 s gives 30 s; from 6 s up the wait
    // stays at 60 s. Listing blocks the GUI thread, hence the longer rest after a slow one.
    m_relist->start(static_cast<int>(std::clamp<qint64>(10 * listingMs, kRelistMs, 60000)));
}

void InputPanel::relist() {
    if (m_chosen) return;
    // Not under the operator's hand: an open list stays as it is until it closes.
    if (m_list->view()->isVisible()) {
        // The timer is single-shot: returning without arming it here would end the relisting.
        scheduleRelist(0);
        return;
    }
    QStringList before;
    for (int i = 0; i < m_list->count(); ++i) before << m_list->itemText(i);
    QElapsedTimer took;
    took.start();
    if (!m_capture.openCapture()) m_capture.closeCapture();
    QStringList after;
    for (const std::string& name : m_capture.inputs()) after << QString::fromStdString(name);
    scheduleRelist(took.elapsed());
    // With the same names in the same order the box is not refilled, which would reset its current
    // entry.
    if (after == before) return;
    showList(after);
    onRelisted();
}

void InputPanel::showList(const QStringList& names) {
    m_list->clear();
    m_list->addItems(names);
    // Filling an empty combo box makes its first entry current, so the field's text is set again
    // afterwards.
    showFieldText(*m_list, QStringLiteral("ComboBox"));
}

void InputPanel::doStart() {
    // Failures are the sound system's to report; the list simply stays short or empty.
    m_output.openOutput();
    // Timed from here so that a slow output does not delay the next listing.
    QElapsedTimer took;
    took.start();
    listInputs();
    scheduleRelist(took.elapsed());
    onReady();
}

void InputPanel::listInputs() {
    if (!m_capture.openCapture()) m_capture.closeCapture();
    QStringList names;
    for (const std::string& name : m_capture.inputs()) names << QString::fromStdString(name);
    showList(names);
}

void InputPanel::offerAgain() {
    m_capture.stopCapture();
    m_chosen = false;
    m_captureChannel = 0;
    QElapsedTimer took;
    took.start();
    listInputs();
    scheduleRelist(took.elapsed());
    show();
    raise();
}

bool InputPanel::choose(int input) {
    // While a capture runs the panel is hidden and a choice changes nothing; one that failed
    // leaves the list up for another try.
    if (input < 0 || input >= m_list->count() || m_chosen) return false;
    // Switches the input on and starts capture on it.
    const audio::Handle handle = m_capture.startCapture(input, m_onBlock, nullptr);
    // m_chosen is still false and the timer still armed, so the waiting goes on.
    if (handle == 0) {
        onFailed(inputFailedMessage(m_list->itemText(input), m_capture.lastError()));
        return false;
    }
    m_chosen = true;
    m_relist->stop();
    m_captureChannel = static_cast<std::int32_t>(handle);
    hide();
    onChosen();
    return true;
}

}  // namespace twincw::ui
