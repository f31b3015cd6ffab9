/*
 * Joins a reader thread's output to a waterfall, a range control, a text panel and a status line.
 * start() builds the skimmer and the feed, hooks up the callbacks and starts reading. The feed's
 * and skimmer's callbacks touch no widget: they copy what they need and queue it for row(),
 * addCall(), addLine() and ended() in the GUI thread. Heard calls and lines are gathered by
 * frequency in m_heard, from which a click fills the panel.
 */
#include "ui/wide/wide_band_window.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>

#include "ui/wide/wide_band_feed.h"
#if TWINCW_HAVE_WIDE_SKIMMER
#include "core/cp1251.h"
#include "iq/wide_skimmer.h"
#include "skimmer/spotter.h"
#endif

namespace twincw::ui {

namespace {

QString khz(double hz, int decimals = 1) { return QString::number(hz / 1000, 'f', decimals); }

QString clock(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return QString::fromLatin1(text);
}

// Frequencies at most this far apart count as one signal, both when storing and when looking up.
constexpr double kSameSignalHz = 60;

}  // namespace

// The wide-band skimmer, in the reader thread.
struct WideBandWindow::Skim {
#if TWINCW_HAVE_WIDE_SKIMMER
    std::unique_ptr<iq::WideSkimmer> skimmer;
    std::shared_ptr<skimmer::SpotServer> server;
    skimmer::SpotFeedSettings feed;
#endif
};

WideBandWindow::WideBandWindow(double centerHz, const QString& inputName, QWidget* parent)
    : QWidget(parent, Qt::Window), m_center(centerHz), m_inputName(inputName) {
    setWindowTitle(QStringLiteral("Широкая полоса: ") + inputName);
    resize(1000, 640);

    m_view = new WideBandView(this);
    m_fromBox = new QDoubleSpinBox(this);
    m_toBox = new QDoubleSpinBox(this);
    for (QDoubleSpinBox* box : {m_fromBox, m_toBox}) {
        box->setDecimals(1);
        box->setSingleStep(1.0);
        // The range moves once an entry is finished, not at each digit typed.
        box->setKeyboardTracking(false);
        box->setSuffix(QStringLiteral(" кГц"));
        box->setToolTip(QStringLiteral("Участок полосы на водопаде; колесо мыши над водопадом тоже меняет его"));
    }
    m_wholeButton = new QPushButton(QStringLiteral("Вся полоса"), this);
    m_wholeButton->setToolTip(QStringLiteral("Показать всю принимаемую полосу"));
    m_lines = new QPlainTextEdit(this);
    m_lines->setReadOnly(true);
    m_lines->setMaximumBlockCount(500);
    m_lines->setPlaceholderText(QStringLiteral("Щёлкните по позывному на водопаде: здесь будут его строки"));
    m_lines->setFixedHeight(84);
    m_status = new QLabel(this);
    // Input names and error texts are shown literally, not read as rich text.
    m_status->setTextFormat(Qt::PlainText);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Полоса:"), this));
    top->addWidget(m_fromBox);
    top->addWidget(new QLabel(QStringLiteral("–"), this));
    top->addWidget(m_toBox);
    top->addWidget(m_wholeButton);
    top->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->addLayout(top);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_lines);
    layout->addWidget(m_status);

    const auto range = [this] {
        m_view->setRange(m_fromBox->value() * 1000, m_toBox->value() * 1000);
        // setRange() may clamp the request and, when the range stays as it was, calls nothing
        // back, so the boxes are corrected here.
        showRange();
    };
    connect(m_fromBox, &QDoubleSpinBox::valueChanged, this, range);
    connect(m_toBox, &QDoubleSpinBox::valueChanged, this, range);
    connect(m_wholeButton, &QPushButton::clicked, this, [this] { m_view->showWholeSpan(); });
    m_view->onRangeChanged = [this] { showRange(); };
    m_view->onCallClicked = [this](const WideBandView::Call& call) { showLinesAt(call.hz); };
    m_view->onFrequencyClicked = [this](double hz) { showLinesAt(hz); };
    showStatus();
}

WideBandWindow::~WideBandWindow() { stop(); }

void WideBandWindow::start(std::unique_ptr<iq::IqSource> source, Start how) {
    // The earlier run's callbacks read m_startTime and hold a pointer to the old Skim, so that run
    // ends before either is replaced.
    stop();
    m_rate = source->rate();
    m_startTime = std::time(nullptr);
    m_ended = false;
    m_endText.clear();
    m_heard.clear();
    m_skim = std::make_unique<Skim>();
    m_skimNote.clear();
#if TWINCW_HAVE_WIDE_SKIMMER
    if (how.skim) {
        try {
            iq::WideSkimmerConfig config;
            config.rate = m_rate;
            config.centerHz = m_center;
            config.latin = how.latin;
            m_skim->skimmer = std::make_unique<iq::WideSkimmer>(config);
        } catch (const std::exception& e) {
            m_skimNote = QStringLiteral("полоса не декодируется: ") + QString::fromUtf8(e.what());
        }
    }
#else
    if (how.skim) m_skimNote = QStringLiteral("декодер широкой полосы не встроен");
#endif

    WideBandFeed::Settings settings;
    settings.paced = how.paced;
    settings.interrupt = std::move(how.interrupt);
    m_feed = std::make_unique<WideBandFeed>(std::move(source), std::move(settings));
    // setSpan() resets the decoded part, so it comes before setDecoded().
    m_view->setSpan(m_center, m_rate, m_feed->bins());
#if TWINCW_HAVE_WIDE_SKIMMER
    if (m_skim->skimmer) m_view->setDecoded(m_skim->skimmer->layout().lowHz, m_skim->skimmer->layout().highHz);
#endif
    {
        // Changing the limits can change the values; unblocked, that would send a half-updated
        // pair of boxes to the view.
        const QSignalBlocker a(m_fromBox), b(m_toBox);
        for (QDoubleSpinBox* box : {m_fromBox, m_toBox})
            box->setRange(m_view->spanFrom() / 1000, m_view->spanTo() / 1000);
    }
    showRange();

    // A plain pointer is enough for the callbacks, because stop() destroys the feed before m_skim.
    Skim* skim = m_skim.get();
    m_feed->onRow = [this, skim](std::span<const float> values, std::uint64_t dropped) {
        std::size_t signalCount = 0;
#if TWINCW_HAVE_WIDE_SKIMMER
        if (skim->skimmer) signalCount = skim->skimmer->signals().size();
#else
        (void)skim;
#endif
        // The span only refers to memory owned elsewhere, so the queued call, which runs later,
        // carries its own copy.
        QMetaObject::invokeMethod(
            this,
            [this, row = std::vector<float>(values.begin(), values.end()), dropped, signalCount]() mutable {
                this->row(std::move(row), dropped, signalCount);
            },
            Qt::QueuedConnection);
    };
#if TWINCW_HAVE_WIDE_SKIMMER
    if (skim->skimmer) {
        iq::WideSkimmer& skimmer = *skim->skimmer;
        m_feed->onSamples = [&skimmer](std::span<const iq::Sample> samples) { skimmer.process(samples); };
        skim->server = std::move(how.spots);
        // Frequencies are absolute: the spots' "dial" is 0 and their tone the frequency in Hz.
        skim->feed.spotter = how.spotter;
        skim->feed.dialKhz = 0;
        skim->feed.sideband = skimmer::Sideband::Upper;
        // Splits the start into UTC day and second: 90061 gives day 1 and second 3661, which is
        // 01:01:01.
        skim->feed.startSecondOfDay = static_cast<int>(m_startTime % 86400);
        skim->feed.startUtcDay = m_startTime / 86400;
        skimmer.onSpot.bind([this, skim](const skimmer::Spot& spot) {
            // Serving the spot needs no widget and stays in this thread; only the label is queued.
            if (skim->server)
                skim->server->publish(skimmer::formatSpot(spot, skim->feed),
                                      skimmer::formatSpotListLine(spot, skim->feed));
            const QString call = QString::fromStdString(spot.call);
            const double hz = spot.toneHz;
            QMetaObject::invokeMethod(
                this, [this, hz, call] { addCall(hz, call); }, Qt::QueuedConnection);
        });
        skimmer.onLine.bind([this](const skimmer::SkimmedLine& line) {
            const QString text = QString::fromStdString(cp1251ToUtf8(std::string(line.text)));
            const double hz = line.toneHz;
            // Time counts from the start by frames, not by the clock, so a recording read faster
            // than real time still gets its lines spaced as they were sent. The fraction of a
            // second is cut off.
            const std::time_t at = m_startTime + static_cast<std::time_t>(line.frame / kFrameRate);
            QMetaObject::invokeMethod(
                this, [this, hz, text, at] { addLine(hz, text, at); }, Qt::QueuedConnection);
        });
    }
#endif
    m_feed->onEnd = [this, skim](const std::string& error) {
#if TWINCW_HAVE_WIDE_SKIMMER
        // Flushed here, in the skimmer's own thread and before the end is queued, so that any last
        // lines it reports reach the window ahead of ended().
        if (skim->skimmer) skim->skimmer->flush();
#else
        (void)skim;
#endif
        const QString text = QString::fromStdString(error);
        QMetaObject::invokeMethod(
            this, [this, text] { ended(text); }, Qt::QueuedConnection);
    };
    // Last, with every callback in place and the view ready for rows of this length.
    m_feed->start();
    showStatus();
}

// The feed's callbacks use the skimmer, so the feed goes first. A repeated call finds m_feed null
// and does nothing.
void WideBandWindow::stop() {
    if (m_feed) m_feed->stop();
    m_feed.reset();
    m_skim.reset();
}

void WideBandWindow::row(std::vector<float> values, std::uint64_t dropped, std::size_t signalCount) {
    m_view->addRow(values);
    const bool changed = dropped != m_dropped || signalCount != m_signals;
    m_dropped = dropped;
    m_signals = signalCount;
    if (changed) showStatus();
}

void WideBandWindow::ended(const QString& error) {
    m_ended = true;
    // showStatus() recognises a failure by the beginning of this text, so the wording must match
    // there.
    m_endText = error.isEmpty() ? QStringLiteral("запись кончилась") : QStringLiteral("приём прерван: ") + error;
    showStatus();
}

// Takes the nearest entry within kSameSignalHz, or adds one. With entries at 7010000 and 7010100
// Hz, 7010045 goes to the first (45 against 55 Hz), while 7010200 starts its own. The reference is
// good only until the next entry is added, as m_heard may then move.
WideBandWindow::Heard& WideBandWindow::heardAt(double hz) {
    auto nearest = m_heard.end();
    for (auto it = m_heard.begin(); it != m_heard.end(); ++it)
        if (std::abs(it->hz - hz) <= kSameSignalHz &&
            (nearest == m_heard.end() || std::abs(it->hz - hz) < std::abs(nearest->hz - hz)))
            nearest = it;
    if (nearest != m_heard.end()) return *nearest;
    m_heard.push_back({hz, {}, {}});
    return m_heard.back();
}

void WideBandWindow::addCall(double hz, const QString& call) {
    heardAt(hz).call = call;
    m_view->addCall(hz, call);
}

void WideBandWindow::addLine(double hz, const QString& line, std::time_t at) {
    Heard& heard = heardAt(hz);
    // The entry follows the signal's latest frequency, so slow drift does not split it in two.
    heard.hz = hz;
    heard.lines.push_back(clock(at) + QStringLiteral("  ") + line);
    if (heard.lines.size() > 200) heard.lines.erase(heard.lines.begin());
}

// Searches as heardAt() does but adds nothing, so clicks on empty places leave m_heard unchanged.
// The panel is a snapshot: lines that come later show at the next click.
void WideBandWindow::showLinesAt(double hz) {
    const Heard* found = nullptr;
    for (const Heard& h : m_heard)
        if (std::abs(h.hz - hz) <= kSameSignalHz &&
            (found == nullptr || std::abs(h.hz - hz) < std::abs(found->hz - hz)))
            found = &h;
    if (found == nullptr) {
        m_lines->setPlainText(khz(hz) + QStringLiteral(" кГц: ничего не принято"));
        return;
    }
    QString text = khz(found->hz) + QStringLiteral(" кГц") +
                   (found->call.isEmpty() ? QString() : QStringLiteral("  ") + found->call) + QStringLiteral("\n");
    for (const QString& line : found->lines) text += line + QStringLiteral("\n");
    if (found->lines.empty()) text += QStringLiteral("(строк ещё нет)\n");
    m_lines->setPlainText(text);
}

void WideBandWindow::showRange() {
    // Unblocked, setting the first box would send the view a new start with the old end, and the
    // boxes' rounding to 0.1 kHz would shift the range itself.
    const QSignalBlocker a(m_fromBox), b(m_toBox);
    m_fromBox->setValue(m_view->rangeFrom() / 1000);
    m_toBox->setValue(m_view->rangeTo() / 1000);
}

void WideBandWindow::showStatus() {
    QStringList parts;
    if (m_rate > 0) {
        // One arg() call fills all places in a single pass, so a % in the input name is not taken
        // for a place.
        parts << QStringLiteral("%1: центр %2 кГц, полоса %3–%4 кГц")
                     .arg(m_inputName, khz(m_center), khz(m_center - m_rate / 2), khz(m_center + m_rate / 2));
        parts << QStringLiteral("сигналов: %1").arg(m_signals);
    }
    if (m_dropped > 0 && m_rate > 0)
        parts << QStringLiteral("пропущено отсчётов: %1 (%2 с) — компьютер не успевает")
                     .arg(m_dropped)
                     .arg(static_cast<double>(m_dropped) / m_rate, 0, 'f', 2);
    else if (m_rate > 0)
        parts << QStringLiteral("пропущено отсчётов: 0");
    if (!m_skimNote.isEmpty()) parts << m_skimNote;
    if (!m_endText.isEmpty()) parts << m_endText;
    m_status->setText(parts.join(QStringLiteral(" · ")));
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, m_dropped > 0 || m_endText.startsWith(QStringLiteral("приём прерван"))
                                               ? QColor(190, 0, 0)
                                               : QColor(0, 0, 0));
    m_status->setPalette(palette);
}

}  // namespace twincw::ui
