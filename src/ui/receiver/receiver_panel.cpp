#include "ui/receiver/receiver_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "ui/choice_box.h"
#include "ui/level_bar.h"
#include "ui/receiver/frequency_edit.h"
#include "ui/receiver/monitor_player.h"
#include "ui/receiver/receiver_layout.h"
#include "ui/receiver/strip_view.h"
#include "ui/receiver/waterfall.h"
#include "ui/settings/channel_settings_group.h"
#include "ui/ui_bridge.h"
#include "ui/widget_text.h"

namespace twincw::ui {

namespace L = receiver_layout;

namespace {
constexpr std::uint32_t kBlackPixel = 0xFF000000u;
}

ReceiverPanel::ReceiverPanel(audio::AudioLayer& audio, UiBridge& bridge, QWidget* parent)
    : QWidget(parent),
      m_bridge(bridge),
      m_peak(packPeak(detector::kDarkGreen, 0)) {
    setAutoFillBackground(true);
    setFont(controlFont());
    place(*this, L::kPanel);
    hide();
    buildControls();

    m_detector = std::make_unique<detector::ToneDetector>(audio);
    m_stripImage = std::make_unique<detector::StripImage>();
    m_monitor = std::make_unique<MonitorPlayer>(audio);
    m_waterfallRows = std::make_unique<WaterfallRowBuilder>(*m_waterfall);
    connectParts();
}

ReceiverPanel::~ReceiverPanel() = default;

void ReceiverPanel::buildControls() {
    m_inputLevel = new LevelBar(0, L::kInputLevelMaximum, colorOf(detector::kGreen), colorOf(detector::kDarkGreen), this);
    m_inputLevel->setToolTip(
        QStringLiteral("Уровень сигнала на входе: Красный - уменьшить; Желтый - норма; Зелёный - добавить"));
    place(*m_inputLevel, L::kInputLevelBar);

    m_scale = new QSlider(Qt::Vertical, this);
    m_scale->setInvertedAppearance(true);   // position 1 at the top end
    m_scale->setInvertedControls(true);
    m_scale->setRange(L::kScaleMinimum, L::kScaleMaximum);
    m_scale->setValue(L::kScaleStart);
    m_scale->setTickPosition(QSlider::TicksLeft);
    m_scale->setTickInterval(L::kScaleTickStep);
    m_scale->setPageStep(L::kScaleTickStep);
    m_scale->setToolTip(QStringLiteral("Масштаб гистограммы"));
    place(*m_scale, L::kScaleSlider);

    m_strip = new StripView(this);
    m_strip->setToolTip(QStringLiteral("Гистограмма Фурье 300-2860 Гц (через 10 Гц)"));
    place(*m_strip, L::kStrip);

    m_waterfall = new PictureView(kBlackPixel, this);
    m_waterfall->setToolTip(QStringLiteral("Последние 6.4 сек"));
    place(*m_waterfall, L::kWaterfall);

    m_redEdit = new FrequencyEdit(this);
    m_redEdit->setToolTip(QStringLiteral(
        "Ввод и индикация принимаемой частоты (красной), или левая кнопка мышки на гистограмме"));
    place(*m_redEdit, L::kRedFrequencyEdit);
    m_blueEdit = new FrequencyEdit(this);
    m_blueEdit->setToolTip(QStringLiteral(
        "Ввод и индикация принимаемой частоты (синей), или правая кнопка мышки на гистограмме"));
    place(*m_blueEdit, L::kBlueFrequencyEdit);

    m_alphabet = new QCheckBox(QStringLiteral("Engl"), this);
    place(*m_alphabet, L::kAlphabetBox);

    m_side = new QPushButton(QStringLiteral("ЗвукR/L"), this);
    m_side->setToolTip(QStringLiteral("Переключение выходного звука в правый или левый канал"));
    place(*m_side, L::kSideButton);

    m_speed = new QComboBox(this);
    m_speed->setEditable(true);
    makeTypingNoChoice(*m_speed);
    for (const auto entry : tuning::kSpeedEntries) m_speed->addItem(fromCp1251(entry));
    m_speed->setMaxVisibleItems(static_cast<int>(tuning::kSpeedEntryCount));
    showFieldText(*m_speed, QStringLiteral("ComboBox"));
    place(*m_speed, L::kSpeedSelector);
    widenListToEntries(*m_speed);

    m_speedUnit = new QLabel(QStringLiteral("зн/мин"), this);
    m_speedUnit->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(*m_speedUnit, L::kSpeedUnitLabel);
    m_speedUnit->adjustSize();

    m_speedDisplay = new QLabel(this);
    m_speedDisplay->setFont(controlFont(true));
    m_speedDisplay->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setTextColor(*m_speedDisplay, colorOf(detector::kDarkGreen));
    place(*m_speedDisplay, L::kSpeedDisplay);

    m_redGroup = new ChannelSettingsGroup(Channel::Red, this);
    m_blueGroup = new ChannelSettingsGroup(Channel::Blue, this);
}

void ReceiverPanel::connectParts() {
    detector::ToneDetector& d = *m_detector;

    // Capture thread: end-of-block outputs of the detector.
    d.stripWindow.bind([this]() -> detector::StripSurface* { return m_stripImage.get(); });
    m_stripImage->onDrawn.bind([this](const detector::StripImage::Pixels& pixels) {
        m_strip->draw(pixels);
        m_bridge.requestRefresh();
    });
    d.onColumn.bind([this](std::int32_t color) { m_waterfallRows->doColumn(color); });
    m_waterfallRows->onPicture.bind([this] { m_bridge.requestRefresh(); });
    d.onPeakColor.bind([this](std::int32_t color) { peakColor(color); });
    d.onPeak.bind([this](std::int32_t value) { peak(value); });
    d.onRedLevel.bind([this](double level) { redLevel(level); });
    d.onBlueLevel.bind([this](double level) { blueLevel(level); });

    // Initialisation pulls.
    d.outputRate.bind([] { return static_cast<std::int32_t>(audio::kRate); });
    d.captureChannel.bind([this] { return captureChannel(); });
    m_monitor->monitorStream.bind([this] { return m_detector->monitorStream(); });

    // Operator actions (GUI thread).
    connect(m_scale, &QSlider::valueChanged, this, [this](int p) { m_detector->doScale(p); });
    connect(m_side, &QPushButton::clicked, this, &ReceiverPanel::sideClicked);
    connect(m_alphabet, &QCheckBox::clicked, this, [this](bool ticked) { onAlphabetClicked(ticked ? 1 : 0); });
    connect(m_speed, &QComboBox::activated, this, &ReceiverPanel::speedChosen);

    struct ChannelWiring {
        tuning::FrequencyConversion& conversion;
        FrequencyEdit& edit;
        ChannelSettingsGroup& group;
        Event<>& pick;
        void (detector::ToneDetector::*frequency)(const TData&);
        void (detector::ToneDetector::*threshold)(const TData&);
        void (detector::ToneDetector::*periods)(const TData&);
        void (detector::ToneDetector::*tone)(const TData&);
        void (detector::ToneDetector::*volume)(const TData&);
    };
    const ChannelWiring channels[] = {
        {m_redConversion, *m_redEdit, *m_redGroup, m_strip->onLeftPick, &detector::ToneDetector::doRedFrequency,
         &detector::ToneDetector::doRedThreshold, &detector::ToneDetector::doRedPeriods,
         &detector::ToneDetector::doRedTone, &detector::ToneDetector::doRedVolume},
        {m_blueConversion, *m_blueEdit, *m_blueGroup, m_strip->onRightPick, &detector::ToneDetector::doBlueFrequency,
         &detector::ToneDetector::doBlueThreshold, &detector::ToneDetector::doBluePeriods,
         &detector::ToneDetector::doBlueTone, &detector::ToneDetector::doBlueVolume},
    };
    for (const ChannelWiring& c : channels) {
        tuning::FrequencyConversion* conversion = &c.conversion;
        FrequencyEdit* edit = &c.edit;
        ChannelSettingsGroup* group = &c.group;
        edit->onEnter.bind([conversion](std::int32_t hz) { conversion->doTyped(hz); });
        c.pick.bind([conversion] { conversion->doPick(); });
        conversion->pickX.bind([this] { return m_strip->pickX(); });
        conversion->onDisplay.bind([edit](std::int32_t hz) { edit->showFrequency(hz); });
        conversion->onFrequency.bind([group](std::int32_t) { group->doUpdateSpeed(); });
        conversion->onIndex.bind([&d, f = c.frequency](std::int32_t n) { (d.*f)(n); });
        group->frequency.bind([conversion] { return conversion->frequency(); });
        group->onThreshold.bind([&d, f = c.threshold](std::int32_t v) { (d.*f)(v); });
        group->onPeriods.bind([&d, f = c.periods](std::int32_t v) { (d.*f)(v); });
        group->onTone.bind([&d, f = c.tone](std::int32_t v) { (d.*f)(v); });
        group->onVolume.bind([&d, f = c.volume](std::int32_t v) { (d.*f)(v); });
    }
}

void ReceiverPanel::doBlock(const TData& block) { m_detector->doSamples(block); }

void ReceiverPanel::doActivate() {
    show();
    m_detector->doInit();
    m_monitor->doPlay();
}

void ReceiverPanel::doAlphabet(std::int32_t alphabet) { m_alphabet->setChecked(alphabet != 0); }

std::int32_t ReceiverPanel::alphabetState() const { return m_alphabet->isChecked() ? 1 : 0; }

void ReceiverPanel::speedChosen(int entry) {
    if (entry < 0 || entry >= static_cast<int>(tuning::kSpeedEntryCount)) return;
    m_speedSelector.doSelect(tuning::kSpeedEntries[static_cast<std::size_t>(entry)]);
    onSelectedDot(m_speedSelector.selectedDot());
}

void ReceiverPanel::sideClicked() {
    m_sideToggle = 1 - m_sideToggle;
    m_detector->doSwapSide(m_sideToggle);
}

void ReceiverPanel::peakColor(std::int32_t color) { m_pendingPeakColor = color; }

void ReceiverPanel::peak(std::int32_t value) {
    m_peak.store(packPeak(m_pendingPeakColor, value), std::memory_order_relaxed);
    m_bridge.requestRefresh();
}

void ReceiverPanel::redLevel(double level) {
    m_redLevel.store(level, std::memory_order_relaxed);
    // The speed display follows the red level, once per block.
    if (const auto speed = tuning::speedDisplayValue(redDotLength())) m_speedValue.store(*speed, std::memory_order_relaxed);
    m_bridge.requestRefresh();
}

void ReceiverPanel::blueLevel(double level) {
    m_blueLevel.store(level, std::memory_order_relaxed);
    m_bridge.requestRefresh();
}

void ReceiverPanel::refreshDisplays() {
    const std::uint64_t peakBoth = m_peak.load(std::memory_order_relaxed);
    m_inputLevel->setBackgroundColor(colorOf(static_cast<std::int32_t>(peakBoth >> 32)));
    m_inputLevel->setLevel(static_cast<std::int32_t>(peakBoth & 0xFFFFFFFFu));
    m_redGroup->doLevel(m_redLevel.load(std::memory_order_relaxed));
    m_blueGroup->doLevel(m_blueLevel.load(std::memory_order_relaxed));
    const std::int32_t speed = m_speedValue.load(std::memory_order_relaxed);
    if (speed != m_shownSpeed) {
        m_shownSpeed = speed;
        m_speedDisplay->setText(QString::number(speed));
    }
    m_strip->takeNewest();
    m_waterfall->takeNewest();
}

}  // namespace twincw::ui
