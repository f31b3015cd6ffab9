#include "ui/main/main_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <string>

#include "routing/receive_routing.h"
#include "tuning/settings_formulas.h"
#include "ui/main/input_panel.h"
#include "ui/main/journal_memo.h"
#include "ui/main/main_layout.h"
#include "ui/receiver/receiver_panel.h"
#include "ui/ui_bridge.h"
#include "ui/widget_text.h"

namespace twincw::ui {

namespace L = main_layout;

namespace {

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

MainWindow::MainWindow(audio::AudioLayer& audio, std::filesystem::path journalFile, QWidget* parent)
    : QWidget(parent), m_audio(audio), m_journal(std::move(journalFile)) {
    setWindowTitle(QStringLiteral("Приём кода Морзе при соотношении сигнал:шум меньше 1"));
    setFont(controlFont());
    setAutoFillBackground(true);
    move(L::kWindow.left, L::kWindow.top);
    resize(L::kWindow.width, L::kWindow.height);

    askSaveOnExit = [this] { return askSaveQuestion(this); };
    showError = [this](const QString& message) { QMessageBox::warning(this, windowTitle(), message); };

    m_bridge = new UiBridge(this);
    buildControls();
    m_routing = std::make_unique<routing::ReceiveRouting>();
    connectParts();
}

MainWindow::~MainWindow() {
    // No capture or monitor callback may run into a component that is about to go.
    m_audio.stopAll();
}

void MainWindow::buildControls() {
    m_input = new InputPanel(m_audio, this);
    m_receiver = new ReceiverPanel(m_audio, *m_bridge, this);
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
    m_clear = makeButton(this, L::kClearButton, journal::kClearCaption);
    m_save = makeButton(this, L::kSaveButton, journal::kSaveCaption);
}

void MainWindow::connectParts() {
    routing::ReceiveRouting& r = *m_routing;
    InputPanel& input = *m_input;
    ReceiverPanel& receiver = *m_receiver;
    UiBridge& bridge = *m_bridge;

    // Start-up and capture.
    input.onReady.bind([this] {
        m_routing->reset();
        loadJournal();
    });
    input.onChosen.bind([&receiver] { receiver.doActivate(); });
    input.onBlock.bind([&receiver](const TData& block) { receiver.doBlock(block); });
    receiver.captureChannel.bind([&input] { return input.captureChannel(); });

    // The receive chain: detector -> key stores and decoders (capture thread).
    r.connect(receiver.detector());
    receiver.redDotLength.bind([&r] { return r.redDotLength(); });

    // Shared settings the decoders read: the alphabet and the fixed dot length.
    receiver.onAlphabetClicked.bind([&r](std::int32_t alphabet) { r.setAlphabet(alphabet); });
    receiver.onSelectedDot.bind([&r](std::int32_t dot) { r.setFixedDot(dot); });

    // Capture thread -> GUI thread. Texts go as queued calls, in firing order, none lost.
    r.onRedLine.bind([this, &bridge](std::string_view text) {
        bridge.queue([this, shown = std::string(text)] { showLine(*m_redLine, fromCp1251(shown)); });
    });
    r.onBlueLine.bind([this, &bridge](std::string_view text) {
        bridge.queue([this, shown = std::string(text)] { showLine(*m_blueLine, fromCp1251(shown)); });
    });
    r.onRedFinished.bind([this](std::string_view line) { lineFinished(journal::Channel::Red, line); });
    r.onBlueFinished.bind([this](std::string_view line) { lineFinished(journal::Channel::Blue, line); });
    // The box shows the shared value as it is when the call runs: the newest of the decoders'
    // and the operator's writes, whatever order they reached the GUI thread in.
    r.onAlphabet.bind([this, &bridge](std::int32_t) {
        bridge.queue([this] { m_receiver->doAlphabet(m_routing->alphabet()); });
    });
    bridge.onRefresh.bind([&receiver] { receiver.refreshDisplays(); });

    // Buttons.
    connect(m_exit, &QPushButton::clicked, this, &MainWindow::exitRequested);
    connect(m_clear, &QPushButton::clicked, this, &MainWindow::clearJournal);
    connect(m_save, &QPushButton::clicked, this, [this] { saveJournal(); });
}

void MainWindow::lineFinished(journal::Channel channel, std::string_view line) {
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

void MainWindow::start() { m_input->doStart(); }

void MainWindow::loadJournal() {
    const journal::LoadResult loaded = m_journal.load();
    if (loaded.found) m_memo->setJournalText(loaded.text);
    if (!loaded.ok()) showError(QString::fromStdString(loaded.error));
}

void MainWindow::clearJournal() { m_memo->clear(); }

bool MainWindow::saveJournal() {
    m_journal.setText(m_memo->journalText());
    const journal::SaveResult saved = m_journal.save();
    if (saved.ok()) return true;
    showError(QString::fromStdString(saved.error));
    return false;
}

void MainWindow::exitRequested() {
    if (askSaveOnExit() && !saveJournal()) return;   // the journal would be lost: stay open
    close();
}

void MainWindow::applyWindowSizeRule() {
    const QSize outer = frameGeometry().size();
    const tuning::WindowSizes sizes = tuning::windowSizeRule(outer.width(), outer.height());
    m_memo->resize(sizes.memoWidth, sizes.memoHeight);
    m_lineCap = sizes.lineCap;
    m_routing->setLineCap(sizes.lineCap);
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
