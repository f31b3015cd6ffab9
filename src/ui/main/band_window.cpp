#include "ui/main/band_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <ctime>

#include "ui/ui_bridge.h"
#include "ui/widget_text.h"

namespace twincw::ui {

namespace {

enum Column { kFrequency, kSpeed, kSnr, kCall, kText, kColumns };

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

BandWindow::BandWindow(UiBridge& bridge, QWidget* parent)
    : QWidget(parent, Qt::Window), m_bridge(bridge), m_skimmer(std::make_unique<skimmer::Skimmer>()) {
    setWindowTitle(QStringLiteral("Диапазон: все сигналы"));
    resize(640, 360);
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
    layout->addWidget(m_table);
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) {
        if (row >= 0 && static_cast<std::size_t>(row) < m_rowTones.size() && onPick)
            onPick(m_rowTones[static_cast<std::size_t>(row)]);
    });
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

void BandWindow::doFrames(std::span<const std::int16_t> interleavedStereo) {
    const bool shown = m_active.load(std::memory_order_acquire);
    const bool serving = m_serving.load(std::memory_order_acquire);
    if (!shown && !serving) return;
    if (m_restart.exchange(false)) {
        m_skimmer->reset();
        m_dial = rig::DialFollower();
    }
    if (m_freshBand.exchange(false)) m_skimmer->dialMoved([](double tone) { return tone; });
    if (serving && m_skimmer->frame() == 0) {  // the spots' clock starts now
        const std::int64_t now = std::time(nullptr);
        m_feed.startSecondOfDay = static_cast<int>(now % 86400);
        m_feed.startUtcDay = now / 86400;
    }
    BandDial view;
    if (const rig::RigControl* radio = m_rig.load(std::memory_order_acquire)) {
        const rig::State state = radio->state();
        m_dial.setPitch(m_pitch.load(std::memory_order_relaxed));
        if (state.known && m_dial.follow(state.dial))
            m_skimmer->dialMoved([this](double tone) { return m_dial.toneNow(tone); });
        view = {state.known, state.connected, state.dial, m_dial.scale()};
        if (state.known) {  // the served spots give frequencies on the air
            m_feed.dialKhz = view.scale.zeroHz / 1000.0;
            m_feed.sideband = view.scale.lower ? skimmer::Sideband::Lower : skimmer::Sideband::Upper;
        }
    }
    m_skimmer->process(interleavedStereo);
    if (shown) m_bridge.queue([this, list = m_skimmer->signals(), view] { showSignals(list, view); });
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
    if (!m_serving.load()) m_restart.store(true);
    m_active.store(true, std::memory_order_release);
}

void BandWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_active.store(false, std::memory_order_release);
    m_table->setRowCount(0);
    m_rowTones.clear();
}

}  // namespace twincw::ui
