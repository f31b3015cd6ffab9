#include "ui/settings/channel_settings_group.h"

#include <QLabel>
#include <QSlider>

#include "ui/level_bar.h"
#include "ui/settings/settings_layout.h"
#include "ui/widget_text.h"

namespace twincw::ui {

namespace {

namespace L = settings_layout;

QSlider* makeSlider(QWidget* parent, const Place& at, const L::SliderRange& range, const QString& hint) {
    auto* slider = new QSlider(Qt::Vertical, parent);
    // Smallest position at the top end, as the values run from largest (top) to smallest.
    slider->setInvertedAppearance(true);
    slider->setInvertedControls(true);
    slider->setRange(range.minimum, range.maximum);
    slider->setValue(range.start);
    slider->setTickPosition(QSlider::TicksRight);
    slider->setTickInterval(range.tickStep);
    slider->setSingleStep(1);
    slider->setPageStep(range.tickStep);
    slider->setToolTip(hint);
    place(*slider, at);
    return slider;
}

QLabel* makeLabel(QWidget* parent, const Place& at, const QString& text, const QColor& color, bool bold,
                  Qt::Alignment alignment, bool fitText) {
    auto* label = new QLabel(text, parent);
    label->setFont(controlFont(bold));
    label->setAlignment(alignment | Qt::AlignTop);
    setTextColor(*label, color);
    place(*label, at);
    if (fitText) label->adjustSize();
    return label;
}

}  // namespace

ChannelSettingsGroup::ChannelSettingsGroup(Channel channel, QWidget* parent)
    : QGroupBox(parent),
      m_channel(channel),
      m_periodsValue(tuning::kPeriodsSliderConstant, tuning::kPeriodsStartValue) {
    const bool red = channel == Channel::Red;
    setTitle(red ? QStringLiteral("Красная частота") : QStringLiteral("Синяя частота"));
    setFont(controlFont());
    frameThroughTitle(*this);
    place(*this, red ? L::kRedGroup : L::kBlueGroup);
    const QColor textColor = red ? QColor(255, 0, 0) : QColor(0, 0, 255);

    // Creation order is stacking order: the labels lie over the sliders they touch.
    m_threshold = makeSlider(this, L::kThresholdSlider, L::kThresholdRange, QStringLiteral("Уровень отсечки шума"));
    m_level = new LevelBar(0, L::kLevelMaximum, QColor(0, 255, 0), QColor(0, 128, 0), this);
    m_level->setToolTip(QStringLiteral("Уровень накопленного сигнала (логарифмический)"));
    place(*m_level, L::kLevelBar);
    m_periods = makeSlider(this, L::kPeriodsSlider, L::kPeriodsRange,
                           QStringLiteral("Время накопления сигнала (в периодах контролируемой частоты)"));
    m_periodsLabel = makeLabel(this, L::kPeriodsLabel, QStringLiteral("10"), textColor, false, Qt::AlignHCenter, true);
    m_speedLimit = makeLabel(this, L::kSpeedLimitLabel, QStringLiteral("1024"), textColor, true, Qt::AlignLeft, true);
    if (red) m_speedLimit->setToolTip(QStringLiteral("Максимально возможная скорост приёма зн/мин"));
    m_tone = makeSlider(this, L::kToneSlider, L::kToneRange, QStringLiteral("Тон звука"));
    m_volume = makeSlider(this, L::kVolumeSlider, L::kVolumeRange, QStringLiteral("Громкость звука"));
    m_soundCaption =
        makeLabel(this, L::kSoundCaption, QStringLiteral("Звук"), textColor, false, Qt::AlignHCenter, false);

    // valueChanged is the slider's position notification; the end of a drag changes no value
    // and so sends nothing. Setting the start positions above sent nothing either.
    connect(m_threshold, &QSlider::valueChanged, this,
            [this](int p) { onThreshold(tuning::sliderValue(tuning::kThresholdSliderConstant, p)); });
    connect(m_periods, &QSlider::valueChanged, this, &ChannelSettingsGroup::periodsMoved);
    connect(m_tone, &QSlider::valueChanged, this,
            [this](int p) { onTone(tuning::sliderValue(tuning::kToneSliderConstant, p)); });
    connect(m_volume, &QSlider::valueChanged, this,
            [this](int p) { onVolume(tuning::sliderValue(tuning::kVolumeSliderConstant, p)); });
}

void ChannelSettingsGroup::periodsMoved(int position) {
    const std::int32_t k = m_periodsValue.update(position);
    onPeriods(k);
    m_periodsLabel->setText(QString::number(k));
    m_periodsLabel->adjustSize();
    doUpdateSpeed();
}

void ChannelSettingsGroup::doUpdateSpeed() {
    const std::int32_t hz = frequency();
    m_speedLimit->setText(QString::number(tuning::speedLimit(hz, m_periodsValue.value())));
    m_speedLimit->adjustSize();
}

void ChannelSettingsGroup::doLevel(double level) { m_level->setLevel(tuning::levelPosition(level)); }

}  // namespace twincw::ui
