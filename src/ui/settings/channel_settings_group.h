#pragma once
// One receive channel's settings group: threshold, periods, monitor tone and volume sliders,
// the channel's level bar, the periods value and the speed limit that the periods allow at the
// channel's frequency.
//
// Thread: GUI thread only. doLevel() carries a value the capture thread produced; the receiver
// panel hands it over first (it is never called in the capture thread).
// Events fire synchronously in the GUI thread, only when the operator moves a slider; building
// the group fires nothing.
#include <QGroupBox>
#include <cstdint>

#include "core/channel.h"
#include "core/event.h"
#include "tuning/settings_formulas.h"

class QLabel;
class QSlider;

namespace twincw::ui {

class LevelBar;

using twincw::Channel;

class ChannelSettingsGroup : public QGroupBox {
    Q_OBJECT

public:
    ChannelSettingsGroup(Channel channel, QWidget* parent = nullptr);

    Channel channel() const { return m_channel; }

    // Recomputes the speed limit from the channel's frequency (pulled) and the periods value.
    void doUpdateSpeed();
    // A channel level (100·ln of its slow average): the level bar's position, shown clamped
    // to 0..1500.
    void doLevel(double level);

    // The slider values, fired on every position the operator moves a slider to.
    Event<std::int32_t> onThreshold;  // threshold exponent, 100..1500
    Event<std::int32_t> onPeriods;  // periods K, 5..100
    Event<std::int32_t> onTone;  // monitor tone, Hz, 400..1200
    Event<std::int32_t> onVolume;  // monitor amplitude, 0..16000
    // The channel's frequency in Hz, read for each speed limit.
    Pull<std::int32_t> frequency;

    // The periods value K the speed limit uses (10 until the periods slider first moves).
    std::int32_t periods() const { return m_periodsValue.value(); }

    // --- controls, for wiring checks and tests ---
    QSlider& thresholdSlider() const { return *m_threshold; }
    LevelBar& levelBar() const { return *m_level; }
    QSlider& periodsSlider() const { return *m_periods; }
    QLabel& periodsLabel() const { return *m_periodsLabel; }
    QLabel& speedLimitLabel() const { return *m_speedLimit; }
    QSlider& toneSlider() const { return *m_tone; }
    QSlider& volumeSlider() const { return *m_volume; }
    QLabel& soundCaption() const { return *m_soundCaption; }

private:
    void periodsMoved(int position);

    Channel m_channel;
    tuning::SliderValueElement m_periodsValue;
    QSlider* m_threshold = nullptr;
    LevelBar* m_level = nullptr;
    QSlider* m_periods = nullptr;
    QLabel* m_periodsLabel = nullptr;
    QLabel* m_speedLimit = nullptr;
    QSlider* m_tone = nullptr;
    QSlider* m_volume = nullptr;
    QLabel* m_soundCaption = nullptr;
};

// The red and the blue group go by these names too: one class
// built with its channel.
using TClassChildGroupBox_F7DDD8 = ChannelSettingsGroup;
using TClassChildGroupBox_F85704 = ChannelSettingsGroup;

}  // namespace twincw::ui
