#include "ui/main/band_window.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "chain/receive_chain.h"
#include "ui/ui_bridge.h"
#include "ui/widget_text.h"

namespace twincw::ui {

namespace {

enum Column { kFrequency, kSpeed, kSnr, kCall, kText, kColumns };
enum SpotColumn { kSpotFrequency, kSpotCall, kSpotSpeed, kSpotSnr, kSpotTime, kSpotColumns };

QTableWidgetItem* cell(const QString& text, bool spotted, Qt::Alignment align = Qt::AlignRight | Qt::AlignVCenter) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(align);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (spotted) {
        item->setBackground(QColor(0xd8, 0xf5, 0xd0));
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
    }
    return item;
}

}  // namespace

BandWindow::BandWindow(UiBridge& bridge, chain::ReceiveChain* chain, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_bridge(bridge),
      m_chain(chain),
      m_skimmer(chain ? std::make_unique<skimmer::Skimmer>(chain->bandFrontEnd())
                      : std::make_unique<skimmer::Skimmer>()) {
    setWindowTitle(QStringLiteral("Диапазон: все сигналы"));
    resize(640, 480);
    m_table = new QTableWidget(0, kColumns, this);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Частота, Гц"), QStringLiteral("WPM"), QStringLiteral("С/Ш, дБ"),
                                        QStringLiteral("Позывной"), QStringLiteral("Текст")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setToolTip(
        QStringLiteral("Щелчок по сигналу настраивает на него красный канал; "
                       "выделенные строки — станции, давшие CQ (споты)"));
    m_spotTable = new QTableWidget(0, kSpotColumns, this);
    m_spotTable->setHorizontalHeaderLabels({QStringLiteral("Спот, Гц"), QStringLiteral("Позывной"),
                                            QStringLiteral("WPM"), QStringLiteral("С/Ш, дБ"), QStringLiteral("Время")});
    m_spotTable->horizontalHeader()->setStretchLastSection(true);
    m_spotTable->verticalHeader()->hide();
    m_spotTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_spotTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_spotTable->setToolTip(
        QStringLiteral("Споты с открытия окна, новые сверху; щелчок по споту отдаёт станцию красному каналу "
                       "(и настраивает на неё трансивер)"));
    m_dialLabel = new QLabel(this);
    m_dialLabel->setTextFormat(Qt::PlainText);
    m_dialLabel->setToolTip(QStringLiteral("Частота настройки и вид работы трансивера"));
    m_rigButton = new QPushButton(QStringLiteral("Трансивер…"), this);
    m_rigButton->setToolTip(
        QStringLiteral("Управление трансивером (hamlib или rigctld) и тон CW: частоты сигналов и спотов "
                       "по его шкале, щелчок по сигналу перестраивает его"));
    connect(m_rigButton, &QPushButton::clicked, this, [this] {
        if (onRigSetup) onRigSetup();
    });
    // The dial is shown as the radio gives it, also while no audio comes.
    auto* dialTimer = new QTimer(this);
    dialTimer->setInterval(250);
    connect(dialTimer, &QTimer::timeout, this, [this] {
        if (isVisible()) showDial();
    });
    dialTimer->start();
    auto* top = new QHBoxLayout;
    top->addWidget(m_dialLabel, 1);
    top->addWidget(m_rigButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(top);
    auto* lists = new QSplitter(Qt::Vertical, this);
    lists->addWidget(m_table);
    lists->addWidget(m_spotTable);
    lists->setStretchFactor(0, 3);
    lists->setStretchFactor(1, 2);
    layout->addWidget(lists);
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) {
        if (row >= 0 && static_cast<std::size_t>(row) < m_rowTones.size() && onPick)
            onPick(m_rowTones[static_cast<std::size_t>(row)]);
    });
    // A spot's station is picked at its tone under the radio's dial now.
    connect(m_spotTable, &QTableWidget::cellClicked, this, [this](int row, int) {
        if (row < 0 || static_cast<std::size_t>(row) >= m_spots.size() || !onPick) return;
        const BandSpot& spot = m_spots[static_cast<std::size_t>(row)];
        const rig::RigControl* radio = m_rig.load(std::memory_order_acquire);
        const rig::State state = radio ? radio->state() : rig::State{};
        if (spot.onAir && state.known) {
            const rig::ToneScale now = rig::toneScale(state.dial, m_pitch.load(std::memory_order_relaxed));
            onPick(now.lower ? now.zeroHz - spot.rfHz : spot.rfHz - now.zeroHz);
        } else {
            onPick(spot.toneHz);
        }
    });
    // Capture thread: each spot to the list (it comes with the block's dial).
    m_skimmer->onSpot.bind([this](const skimmer::Spot& spot) {
        BandSpot row{spot.call, spot.toneHz, m_view.known, 0.0, spot.wpm, spot.snrDb, {}};
        if (row.onAir)
            row.rfHz = m_view.scale.lower ? m_view.scale.zeroHz - spot.toneHz : m_view.scale.zeroHz + spot.toneHz;
        m_bridge.queue([this, row = std::move(row)]() mutable {
            row.utc = QDateTime::currentDateTimeUtc().toString(QStringLiteral("HHmm'Z'")).toStdString();
            addSpot(row);
        });
    });
}

void BandWindow::addSpot(const BandSpot& spot) {
    m_spots.insert(m_spots.begin(), spot);
    if (m_spots.size() > static_cast<std::size_t>(kMaxSpotRows)) m_spots.pop_back();
    const bool onAir = std::any_of(m_spots.begin(), m_spots.end(), [](const BandSpot& s) { return s.onAir; });
    const QString header = onAir ? QStringLiteral("Спот, кГц") : QStringLiteral("Спот, Гц");
    if (m_spotTable->horizontalHeaderItem(kSpotFrequency)->text() != header)
        m_spotTable->horizontalHeaderItem(kSpotFrequency)->setText(header);
    m_spotTable->setRowCount(static_cast<int>(m_spots.size()));
    int row = 0;
    for (const BandSpot& s : m_spots) {
        const QString frequency =
            s.onAir ? QString::number(s.rfHz / 1000.0, 'f', 2) : QString::number(std::lround(s.toneHz));
        const auto left = Qt::AlignLeft | Qt::AlignVCenter;
        m_spotTable->setItem(row, kSpotFrequency, cell(frequency, false));
        m_spotTable->setItem(row, kSpotCall, cell(QString::fromLatin1(s.call.c_str()), false, left));
        m_spotTable->setItem(row, kSpotSpeed, cell(QString::number(std::lround(s.wpm)), false));
        m_spotTable->setItem(row, kSpotSnr, cell(QString::number(std::lround(s.snrDb)), false));
        m_spotTable->setItem(row, kSpotTime, cell(QString::fromLatin1(s.utc.c_str()), false, left));
        ++row;
    }
}

BandWindow::~BandWindow() = default;

void BandWindow::serveSpots(std::unique_ptr<skimmer::SpotServer> server, const std::string& spotter) {
    m_server = std::move(server);
    m_feed.spotter = spotter;
    m_skimmer->onSpot.bind([this](const skimmer::Spot& spot) {
        m_server->publish(skimmer::formatSpot(spot, m_feed), skimmer::formatSpotListLine(spot, m_feed));
    });
    m_serving.store(true, std::memory_order_release);
}

void BandWindow::beforeFrames() {
    const bool shown = m_active.load(std::memory_order_acquire);
    const bool serving = m_serving.load(std::memory_order_acquire);
    const bool listening = shown || serving;
    if (listening && (m_restart.exchange(false) || !m_listening)) {
        m_skimmer->reset();
        if (!m_chain) m_dial = rig::DialFollower();
    }
    if (!listening && m_listening) m_skimmer->setListening(false);
    m_listening = listening;
    if (m_chain) m_chain->setBandListening(listening);
    if (listening && m_freshBand.exchange(false)) m_skimmer->dialMoved([](double tone) { return tone; });
    if (serving && m_skimmer->frame() == 0) {  // the spots' clock starts now
        const std::int64_t now = std::time(nullptr);
        m_feed.startSecondOfDay = static_cast<int>(now % 86400);
        m_feed.startUtcDay = now / 86400;
    }
    // With a chain, the dial is followed for its automatic channels too.
    if (!listening && !m_chain) return;
    m_view = {};
    if (const rig::RigControl* radio = m_rig.load(std::memory_order_acquire)) {
        const rig::State state = radio->state();
        m_dial.setPitch(m_pitch.load(std::memory_order_relaxed));
        if (state.known && m_dial.follow(state.dial)) {
            const auto toneNow = [this](double tone) { return m_dial.toneNow(tone); };
            if (listening) m_skimmer->dialMoved(toneNow);
            if (m_chain) m_chain->dialMoved(toneNow);
        }
        m_view = {state.known, state.connected, state.dial, m_dial.scale()};
        if (state.known) {  // the served spots give frequencies on the air
            m_feed.dialKhz = m_view.scale.zeroHz / 1000.0;
            m_feed.sideband = m_view.scale.lower ? skimmer::Sideband::Lower : skimmer::Sideband::Upper;
        }
    }
}

void BandWindow::doFrames(std::span<const std::int16_t> interleavedStereo) {
    if (!m_chain) beforeFrames();
    if (!m_listening) return;
    m_skimmer->process(interleavedStereo);
    if (m_active.load(std::memory_order_acquire))
        m_bridge.queue([this, list = m_skimmer->signals(), view = m_view] { showSignals(list, view); });
}

void BandWindow::showSignals(const std::vector<skimmer::BandSignal>& signals, const BandDial& dial) {
    if (!isVisible()) return;
    const QString header = dial.known ? QStringLiteral("Частота, кГц") : QStringLiteral("Частота, Гц");
    if (m_table->horizontalHeaderItem(kFrequency)->text() != header)
        m_table->horizontalHeaderItem(kFrequency)->setText(header);
    m_table->setRowCount(static_cast<int>(signals.size()));
    m_rowTones.clear();
    int row = 0;
    for (const auto& s : signals) {
        m_rowTones.push_back(s.toneHz);
        const QString frequency =
            dial.known
                ? QString::number(
                      (dial.scale.lower ? dial.scale.zeroHz - s.toneHz : dial.scale.zeroHz + s.toneHz) / 1000.0, 'f', 2)
                : QString::number(std::lround(s.toneHz));
        m_table->setItem(row, kFrequency, cell(frequency, s.spotted));
        m_table->setItem(row, kSpeed, cell(QString::number(std::lround(s.wpm)), s.spotted));
        m_table->setItem(row, kSnr, cell(QString::number(std::lround(s.snrDb)), s.spotted));
        m_table->setItem(row, kCall,
                         cell(QString::fromLatin1(s.call.c_str()), s.spotted, Qt::AlignLeft | Qt::AlignVCenter));
        m_table->setItem(row, kText, cell(fromCp1251(s.text), s.spotted, Qt::AlignLeft | Qt::AlignVCenter));
        ++row;
    }
}

void BandWindow::inputStopped() {
    m_table->setRowCount(0);
    m_rowTones.clear();
    m_freshBand.store(true);
}

void BandWindow::showDial() {
    const rig::RigControl* radio = m_rig.load(std::memory_order_acquire);
    const rig::State state = radio ? radio->state() : rig::State{};
    if (!state.known) {
        m_dialLabel->setText(radio ? QStringLiteral("Трансивер: нет связи") : QString());
        return;
    }
    const std::string_view mode = rig::modeName(state.dial.mode);
    QString text = QStringLiteral("Трансивер: %1 кГц %2")
                       .arg(QString::number(state.dial.hz / 1000.0, 'f', 2),
                            QString::fromLatin1(mode.data(), static_cast<qsizetype>(mode.size())));
    if (!state.connected) text += QStringLiteral(" (нет связи)");
    m_dialLabel->setText(text);
}

void BandWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_serving.load()) {  // the skimmer starts afresh, and so do its spots
        m_restart.store(true);
        m_spots.clear();
        m_spotTable->setRowCount(0);
    }
    m_active.store(true, std::memory_order_release);
}

void BandWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_active.store(false, std::memory_order_release);
    m_table->setRowCount(0);
    m_rowTones.clear();
}

}  // namespace twincw::ui
