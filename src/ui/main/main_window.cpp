#include "ui/main/main_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QSettings>
#include <QShowEvent>
#include <QStringList>
#include <cmath>
#include <string>

#include "audio/input_set.h"
#include "audio/library_messages.h"
#include "chain/block_receiver.h"
#include "chain/receive_chain.h"
#include "tuning/settings_formulas.h"
#include "ui/main/band_window.h"
#include "ui/main/input_panel.h"
#include "ui/main/journal_memo.h"
#include "ui/main/journal_texts.h"
#include "ui/main/main_layout.h"
#include "ui/main/sound_texts.h"
#include "ui/receiver/receiver_panel.h"
#include "ui/ui_bridge.h"
#include "ui/widget_text.h"

namespace twincw::ui {

namespace L = main_layout;

namespace {

// The short lines of the sound status.
const QString kInputLost = QStringLiteral("Вход пропал");
const QString kFileEnded = QStringLiteral("Файл кончился");
const QString kMonitorSilent = QStringLiteral("Монитор без звука");
const QString kSourcesMissing = QStringLiteral("Не все источники доступны");
const QString kRigSilent = QStringLiteral("Трансивер без связи");

// A line label grows with its text from its top-left corner; without text it takes no room.
void showLine(QLabel& label, const QString& text) {
    label.setText(text);
    if (text.isEmpty())
        label.resize(0, label.sizeHint().height());
    else
        label.adjustSize();
}

QLabel* makeLineLabel(QWidget* parent, const Place& at, const QColor& background) {
    auto* label = new QLabel(parent);
    setBackground(*label, background);
    setTextColor(*label, Qt::black);
    label->setTextFormat(Qt::PlainText);
    label->move(at.left, at.top);
    showLine(*label, QString());
    return label;
}

QPushButton* makeButton(QWidget* parent, const Place& at, std::string_view cp1251Caption) {
    auto* button = new QPushButton(fromCp1251(cp1251Caption), parent);
    place(*button, at);
    return button;
}

}  // namespace

MainWindow::MainWindow(audio::CaptureSource& source, audio::MonitorOutput& output, std::filesystem::path journalFile,
                       QWidget* parent)
    : QWidget(parent), m_source(source), m_output(output), m_journal(std::move(journalFile)) {
    setWindowTitle(QStringLiteral("Приём кода Морзе при соотношении сигнал:шум меньше 1"));
    setFont(controlFont());
    setAutoFillBackground(true);
    move(L::kWindow.left, L::kWindow.top);
    resize(L::kWindow.width, L::kWindow.height);

    askSaveOnExit = [this] { return askSaveQuestion(this); };
    showError = [this](const QString& message) { QMessageBox::warning(this, windowTitle(), message); };
    askRigSettings = [this](const RigSettings& now) -> std::optional<RigSettings> {
        RigDialog dialog(now, m_band);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.settings();
    };

    m_bridge = new UiBridge(this);
    m_chain = std::make_unique<chain::ReceiveChain>();
    m_blocks = std::make_unique<chain::BlockReceiver>(*m_chain);
    buildControls();
    connectParts();
}

MainWindow::MainWindow(audio::InputSet& inputs, std::filesystem::path journalFile, QWidget* parent)
    : MainWindow(inputs, inputs, std::move(journalFile), parent) {
    m_inputs = &inputs;
    watchInputs();
}

MainWindow::~MainWindow() {
    // No capture or monitor callback may run into a component that is about to go.
    m_source.stopCapture();
    m_output.stopOutput();
    m_journal.close();  // lets another program have the file
    if (m_inputs != nullptr) {
        m_inputs->setCaptureStopHandler({});
        m_inputs->setOutputLostHandler({});
    }
}

void MainWindow::watchInputs() {
    // Both notices come from the sound system's threads; the bridge hands them over.
    m_inputs->setCaptureStopHandler([this](const audio::CaptureStop& stop) {
        // A recording's end comes in the thread that fed its blocks, after the last one: the
        // lines in progress are finished there, so they reach the journal before the list
        // comes back.
        if (stop.kind == audio::CaptureStop::Kind::Ended) m_blocks->finishLines();
        m_bridge->queue([this, stop] { captureStopped(stop); });
    });
    m_inputs->setOutputLostHandler([this](const std::string&) {
        m_bridge->queue([this] {
            m_monitorLost = true;
            showStatus(kMonitorSilent, outputLostMessage());
        });
    });
    m_input->onChosen.bind([this] { checkOutput(); });
    // A source that came back (or went) while the list waited: the status follows.
    m_input->onRelisted.bind([this] { showSourceProblems(); });
}

void MainWindow::showStatus(const QString& text, const QString& detail) {
    // Notices add up (a lost sound server takes the input and the monitor at once); each is
    // shown once.
    if (m_statusTexts.contains(text)) return;
    m_statusTexts << text;
    m_statusDetails << detail;
    refreshStatus();
}

void MainWindow::clearStatus(const QString& text) {
    const auto at = m_statusTexts.indexOf(text);
    if (at < 0) return;
    m_statusTexts.removeAt(at);
    m_statusDetails.removeAt(at);
    refreshStatus();
}

void MainWindow::refreshStatus() {
    m_status->setText(m_statusTexts.join(QLatin1Char('\n')));
    QStringList details = m_statusDetails;
    // The sound libraries' own complaints matter once something went wrong with the sound.
    if (!details.isEmpty()) {
        if (const QString note = libraryMessagesNote(audio::libraryMessages()); !note.isEmpty()) details << note;
    }
    m_status->setToolTip(details.join(QLatin1Char('\n')));
}

void MainWindow::captureStopped(const audio::CaptureStop& stop) {
    // Reception pauses with every setting as it is; the input list comes back for another pick.
    const QString input = QString::fromStdString(stop.input);
    m_input->offerAgain();
    m_band->inputStopped();
    showSourceProblems();
    if (stop.kind == audio::CaptureStop::Kind::Ended) {
        showStatus(kFileEnded, fileEndedMessage(input));
        return;
    }
    const QString message = inputLostMessage(input, stop.code);
    showStatus(kInputLost, message);
    showError(message);
}

void MainWindow::chosenAgain() {
    clearStatus(kInputLost);
    clearStatus(kFileEnded);
    if (!m_monitorLost) return;
    // The output went with the input (a sound server that was restarted): it is brought up
    // again; checkOutput() tells when that did not help.
    m_monitorLost = false;
    clearStatus(kMonitorSilent);
    m_output.openOutput();
    startMonitor();
}

void MainWindow::checkOutput() {
    // After the monitor stream was made: without a sound output reception goes on.
    if (m_inputs->outputProblem().empty()) return;
    showStatus(kMonitorSilent, monitorSilentMessage(m_inputs->outputError()));
}

void MainWindow::buildControls() {
    m_input = new InputPanel(m_source, m_output, m_blocks->callback(), this);
    m_receiver = new ReceiverPanel(*m_chain, *m_bridge, this);
    // Both panels share the top-left corner; the input panel, visible first, stays on top.
    m_input->raise();

    m_redLine = makeLineLabel(this, L::kRedLineLabel, QColor(255, 0, 255));
    m_blueLine = makeLineLabel(this, L::kBlueLineLabel, QColor(166, 202, 240));

    m_memo = new JournalMemo(this);
    setBackground(*m_memo, palette().color(QPalette::Base));
    place(*m_memo, L::kJournalMemo);

    m_exit = makeButton(this, L::kExitButton, journal::kExitCaption);
    m_journalLabel = new QLabel(QStringLiteral("Журнал"), this);
    place(*m_journalLabel, L::kJournalLabel);
    m_journalLabel->adjustSize();
    m_journalLabel->setToolTip(QStringLiteral("Журнал: %1").arg(journalPathText()));
    m_clear = makeButton(this, L::kClearButton, journal::kClearCaption);
    m_save = makeButton(this, L::kSaveButton, journal::kSaveCaption);

    m_bandButton = makeButton(this, L::kBandButton, "\xc4\xe8\xe0\xef\xe0\xe7\xee\xed");  // Диапазон
    m_bandButton->setToolTip(
        QStringLiteral("Все сигналы диапазона: частота, скорость, С/Ш, позывной и текст; "
                       "щелчок по сигналу отдаёт его красному каналу"));
    m_band = new BandWindow(*m_bridge, m_chain.get(), this);

    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_status->setTextFormat(Qt::PlainText);
    setTextColor(*m_status, Qt::red);
    place(*m_status, L::kStatusLabel);
}

routing::ReceiveRouting& MainWindow::routing() const { return m_chain->routing(); }

void MainWindow::connectParts() {
    chain::ReceiveChain& c = *m_chain;
    InputPanel& input = *m_input;
    ReceiverPanel& receiver = *m_receiver;
    UiBridge& bridge = *m_bridge;

    // Start-up and capture.
    input.onReady.bind([this] {
        m_chain->resetDecoders();
        loadJournal();
    });
    input.onChosen.bind([this, &receiver] {
        // The receiver starts once; a later choice (after the input was lost or a recording
        // ended) only brings the blocks back, every setting as the operator left it.
        if (m_receiving) {
            chosenAgain();
            return;
        }
        m_receiving = true;
        receiver.doActivate();
        startMonitor();
    });
    input.onFailed.bind([this](const QString& message) { showError(message); });
    // The blocks go to the chain, then to the band view (which skims them while it is open, on
    // the chain's band front end); the band view first tells the chain whether it listens and
    // how the radio's dial moved.
    m_blocks->onBlockStart.bind([this](const Block&) { m_band->beforeFrames(); });
    m_blocks->onBlock.bind([this](const Block& block) { m_band->doFrames(block.interleaved); });

    // Shared settings the decoders read: the alphabet and the fixed dot length.
    receiver.onAlphabetClicked.bind([&c](std::int32_t alphabet) { c.setAlphabet(alphabet); });

    // Capture thread -> GUI thread. Texts go as queued calls, in firing order, none lost.
    for (Channel id : kBothChannels) {
        QLabel* label = id == Channel::Red ? m_redLine : m_blueLine;
        chain::ChannelPath& path = c.channel(id);
        path.onLine.bind([label, &bridge](std::string_view text) {
            bridge.queue([label, shown = std::string(text)] { showLine(*label, fromCp1251(shown)); });
        });
        path.onFinished.bind([this, id](std::string_view line) { lineFinished(id, line); });
    }
    // The box shows the shared value as it is when the call runs: the newest of the decoders'
    // and the operator's writes, whatever order they reached the GUI thread in.
    c.onAlphabet.bind(
        [this, &bridge](std::int32_t) { bridge.queue([this] { m_receiver->doAlphabet(m_chain->alphabet()); }); });
    bridge.onRefresh.bind([&receiver] { receiver.refreshDisplays(); });

    // Buttons.
    connect(m_exit, &QPushButton::clicked, this, &MainWindow::exitRequested);
    connect(m_clear, &QPushButton::clicked, this, &MainWindow::clearJournal);
    connect(m_save, &QPushButton::clicked, this, [this] { saveJournal(); });
    connect(m_bandButton, &QPushButton::clicked, this, [this] {
        m_band->show();
        m_band->raise();
        m_band->activateWindow();
    });
    m_band->onPick = [this](double hz) { picked(hz); };
    m_band->onRigSetup = [this] {
        if (const auto chosen = askRigSettings(m_rigSettings)) applyRigSettings(*chosen);
    };
}

void MainWindow::picked(double hz) {
    // A signal or spot picked in the band view goes to the red channel in automatic mode, which
    // then follows it; a station quiet just now is waited for a while before red takes the
    // nearest signal instead.
    QCheckBox& automatic = m_receiver->automaticBox();
    if (!automatic.isChecked()) automatic.click();
    m_chain->channel(Channel::Red).awaitSignal(static_cast<std::int32_t>(std::lround(hz)));
    // With a radio, it is also tuned so that the station sits at the operator's pitch; the
    // chain is told of the move of the dial (the band view follows it) and red takes the
    // station back at its new tone, the pitch, once it is found there.
    const rig::State state = m_rig ? m_rig->state() : rig::State{};
    if (!state.known) return;
    const double pitch = m_rigSettings.pitchHz;
    m_rig->tune(rig::dialFor(rig::rfHz(state.dial, hz, pitch), state.dial.mode, pitch));
}

void MainWindow::useSettingsFile(const QString& file) {
    m_settingsFile = file;
    QSettings settings(file, QSettings::IniFormat);
    applyRigSettings(RigSettings::load(settings));
}

void MainWindow::applyRigSettings(const RigSettings& chosen) {
    m_rigSettings = chosen;
    if (!m_settingsFile.isEmpty()) {
        QSettings settings(m_settingsFile, QSettings::IniFormat);
        chosen.save(settings);
    }
    m_band->setPitch(chosen.pitchHz);
    std::optional<rig::Target> target;
    try {
        target = chosen.target();
    } catch (const rig::RigError& e) {
        showError(QStringLiteral("Трансивер: %1").arg(QString::fromStdString(e.what())));
    }
    clearStatus(kRigSilent);
    if (m_rig) {
        m_rig->setTarget(target.value_or(rig::Target{}));
        return;
    }
    if (!target) return;
    rig::Options options;
    // From the rig thread; the bridge hands the notice to the GUI thread.
    options.notice = [this](bool answering, const std::string& line) {
        m_bridge->queue([this, answering, detail = QString::fromStdString(line)] {
            if (answering)
                clearStatus(kRigSilent);
            else
                showStatus(kRigSilent, QStringLiteral("Трансивер не отвечает: %1").arg(detail));
        });
    };
    m_rig = std::make_unique<rig::RigControl>(*target, std::move(options));
    m_band->setRig(m_rig.get());
}

void MainWindow::startMonitor() {
    // A failure is not shown here: the monitor then stays silent and reception goes on.
    chain::ReceiveChain* c = m_chain.get();
    m_output.startStream([c](std::uint8_t* buffer, std::size_t bytes) { return c->monitorFill(buffer, bytes); },
                         nullptr);
}

void MainWindow::lineFinished(Channel channel, std::string_view line) {
    // The stamp is the moment the line finished; the entry is put on top in the GUI thread, as
    // one edit against the operator's own edits, Clear and Save.
    std::string entry = journal::makeEntry(channel, journal::formatTimeStamp(journal::currentLocalTime()), line);
    m_bridge->queue([this, entry = std::move(entry)] { m_memo->putOnTop(entry); });
}

bool MainWindow::askSaveQuestion(QWidget* parent) {
    QMessageBox box(QMessageBox::NoIcon, fromCp1251(journal::kExitQuestionTitle), fromCp1251(journal::kExitQuestion),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

void MainWindow::start() {
    m_input->doStart();
    showSourceProblems();
}

void MainWindow::showSourceProblems() {
    // A source that offers no input (no sound card, no sound server, an unreadable file) is
    // named, not hidden; as the inputs are listed again, the status follows.
    if (m_inputs == nullptr) return;
    clearStatus(kSourcesMissing);
    if (m_inputs->problemCodes().empty()) return;
    QStringList reasons;
    for (const audio::Error code : m_inputs->problemCodes()) reasons << sourceProblemMessage(code);
    reasons.removeDuplicates();
    showStatus(kSourcesMissing, reasons.join(QLatin1Char('\n')));
}

QString MainWindow::journalPathText() const {
    return QDir::toNativeSeparators(QString::fromStdString(m_journal.file().string()));
}

void MainWindow::showJournalPlace() {
    showStatus(QStringLiteral("Журнал в папке пользователя"), QStringLiteral("Журнал: %1").arg(journalPathText()));
}

void MainWindow::loadJournal() {
    // The file is taken for this program first: one that is not a journal, or that another
    // program writes, is neither read nor written, and the operator is told why.
    m_journalRefusal = m_journal.open();
    if (!m_journalRefusal.empty()) {
        showError(journalRefusedMessage(m_journal.file(), m_journalRefusal));
        return;
    }
    const journal::LoadResult loaded = m_journal.load();
    if (loaded.found) m_memo->setJournalText(loaded.text);
    if (!loaded.ok()) showError(journalNotReadMessage(m_journal.file(), loaded.error));
    if (!m_journal.notice().empty()) showError(journalPutBackMessage(m_journal.file()));
}

void MainWindow::clearJournal() { m_memo->clear(); }

bool MainWindow::saveJournal() {
    m_journal.setText(m_memo->journalText());
    const journal::SaveResult saved = m_journal.save();
    if (saved.ok()) return true;
    showError(journalNotSavedMessage(m_journal.file(), saved.error));
    return false;
}

void MainWindow::exitRequested() {
    // A failed save keeps the window open, or the journal would be lost; but a journal refused at
    // start can never be saved, and the operator was told then: Exit still closes.
    if (askSaveOnExit() && !saveJournal() && m_journalRefusal.empty()) return;
    close();
}

void MainWindow::applyWindowSizeRule() {
    const QSize outer = frameGeometry().size();
    const tuning::WindowSizes sizes = tuning::windowSizeRule(outer.width(), outer.height());
    m_memo->resize(sizes.memoWidth, sizes.memoHeight);
    m_lineCap = sizes.lineCap;
    m_chain->setLineCap(sizes.lineCap);
}

void MainWindow::fitOuterSize() {
    // The frame is known only once the window system has framed the window: the first time it
    // is, the client area gives way so that the outer size is the design size.
    if (m_outerSizeFitted) return;
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame.width() <= 0 && frame.height() <= 0) return;
    m_outerSizeFitted = true;
    resize(QSize(L::kWindow.width, L::kWindow.height) - frame);
    move(L::kWindow.left, L::kWindow.top);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitOuterSize();
    applyWindowSizeRule();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    fitOuterSize();
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitOuterSize();
    applyWindowSizeRule();
}

}  // namespace twincw::ui
