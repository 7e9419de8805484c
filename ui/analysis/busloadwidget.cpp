/*
 * Shows the figures of a BusLoadMonitor: a load bar coloured by level, rows for state, frame rate,
 * data rate, peak and bit rates, a Reset button and a history chart. setMonitor connects the
 * monitor's loadUpdated to onLoadUpdated. That slot refreshes the bar and the labels from the
 * signal's values, and the peak and chart from the monitor. setBitRates changes only the bit-rate
 * row. Reset clears the monitor's statistics, the peak row and the chart.
 */
#include "busloadwidget.h"

#include "busloadhistorystrip.h"
#include "busloadmonitor.h"
#include "theme.h"

#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kSpacingPx = 6;
constexpr int kGridSpacingPx = 12;
constexpr int kMonoPointSize = 9;
// Data rates use binary multiples, and bit rates use decimal ones.
constexpr double kKiB = 1024.0;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr int kMbit = 1000000;
constexpr int kKbit = 1000;

const QColor kGrey(0x75, 0x75, 0x75);
const QColor kGreen(0x2E, 0x7D, 0x32);
const QColor kOrange(0xEF, 0x6C, 0x00);
const QColor kRed(0xC6, 0x28, 0x28);

const QColor kBarGreen(0x4C, 0xAF, 0x50);
const QColor kBarAmber(0xFF, 0xC1, 0x07);
const QColor kBarRed(0xF4, 0x43, 0x36);

// The chunk takes one colour: a gradient over the chunk would end in red at any load.
const char kBarStyle[]
    = "QProgressBar { border: 1px solid #BDBDBD; border-radius: 3px; text-align: center; }"
      "QProgressBar::chunk { background-color: %1; }";

QFont monospacedFont()
{
    // Falls back to Courier New when Consolas is not the family actually resolved.
    QFont font(QStringLiteral("Consolas"), kMonoPointSize);
    if (QFontInfo(font).family() != QLatin1String("Consolas"))
        font = QFont(QStringLiteral("Courier New"), kMonoPointSize);
    return font;
}

} // namespace

BusLoadWidget::BusLoadWidget(QWidget *parent)
    : QWidget(parent)
    , loadBar(new QProgressBar)
    , stateLabel(new QLabel(tr("idle")))
    , rateLabel(new QLabel(tr("%1 msg/s").arg(0.0, 0, 'f', 1)))
    , dataLabel(new QLabel(dataRateText(0)))
    , peakLabel(new QLabel(tr("%1 %").arg(0.0, 0, 'f', 1)))
    , bitRateLabel(new QLabel(bitRateText(0)))
    , resetButton(new QPushButton(tr("Reset")))
    , historyStrip(new BusLoadHistoryStrip)
{
    const QFont mono = monospacedFont();
    loadBar->setRange(0, 100);
    loadBar->setValue(0);
    loadBar->setTextVisible(true);
    loadBar->setFormat(QStringLiteral("%1 %").arg(0.0, 0, 'f', 1));
    setBarColour(barColourFor(0));
    loadBar->setFont(mono);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(kGridSpacingPx);
    // The caption colour is written as an upper-case hex name for the style sheet.
    const QString captionStyle = QStringLiteral("color: %1;").arg(kGrey.name().toUpper());
    const QString captions[]
        = { tr("State:"), tr("Frame rate:"), tr("Data rate:"), tr("Peak:"), tr("Bit rate:") };
    QLabel *values[] = { stateLabel, rateLabel, dataLabel, peakLabel, bitRateLabel };
    for (int row = 0; row < 5; ++row) {
        auto *caption = new QLabel(captions[row]);
        caption->setStyleSheet(captionStyle);
        grid->addWidget(caption, row, 0);
        values[row]->setFont(mono);
        grid->addWidget(values[row], row, 1);
    }
    resetButton->setStyleSheet(buttonStyle(ButtonBlue));
    // Reset sits on the Peak row; the stretching fourth column keeps the other columns packed to
    // the left.
    grid->addWidget(resetButton, 3, 2);
    grid->setColumnStretch(3, 1);

    auto *loadBox = new QGroupBox(tr("Bus Load"));
    auto *loadLayout = new QVBoxLayout(loadBox);
    loadLayout->addWidget(loadBar);
    loadLayout->addLayout(grid);

    auto *historyBox = new QGroupBox(tr("History"));
    auto *historyLayout = new QVBoxLayout(historyBox);
    historyLayout->addWidget(historyStrip);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(kSpacingPx);
    layout->setContentsMargins(kSpacingPx, kSpacingPx, kSpacingPx, kSpacingPx);
    layout->addWidget(loadBox);
    layout->addWidget(historyBox, 1);

    connect(resetButton, &QPushButton::clicked, this, &BusLoadWidget::resetStatistics);
}

void BusLoadWidget::setMonitor(BusLoadMonitor *newMonitor)
{
    // Only the old monitor's loadUpdated is disconnected, so that monitor no longer drives this
    // widget.
    if (monitor)
        disconnect(monitor, &BusLoadMonitor::loadUpdated, this, &BusLoadWidget::onLoadUpdated);
    monitor = newMonitor;
    if (!monitor)
        return;
    connect(monitor, &BusLoadMonitor::loadUpdated, this, &BusLoadWidget::onLoadUpdated);
    // The bit-rate row shows the new monitor's rates at once; the other rows change at its next
    // loadUpdated.
    setBitRates(monitor->nominalRate(), monitor->dataPhaseRate());
}

void BusLoadWidget::setBitRates(int nominal, int data)
{
    bitRateLabel->setText(bitRatesText(nominal, data));
}

// Checks run in order: stopped, then no frames (idle, whatever the load), then the load thresholds
// from lowest to highest. For example, a positive frame rate with a load equal to
// kNormalBelowPercent gives "heavy".
BusLoadWidget::State BusLoadWidget::stateFor(double loadPercent, double msgRate, bool stopped)
{
    if (stopped)
        return { tr("stopped"), kGrey };
    if (msgRate <= 0)
        return { tr("idle"), kGrey };
    if (loadPercent < kLightBelowPercent)
        return { tr("light"), kGreen };
    if (loadPercent < kNormalBelowPercent)
        return { tr("normal"), kGreen };
    if (loadPercent < kHeavyBelowPercent)
        return { tr("heavy"), kOrange };
    return { tr("saturated"), kRed };
}

QColor BusLoadWidget::barColourFor(double loadPercent)
{
    // The bar has only two thresholds, so green covers both light and normal loads.
    if (loadPercent < kNormalBelowPercent)
        return kBarGreen;
    if (loadPercent < kHeavyBelowPercent)
        return kBarAmber;
    return kBarRed;
}

void BusLoadWidget::setBarColour(const QColor &colour)
{
    // Skips restyling when the colour has not changed.
    if (colour == barColour)
        return;
    barColour = colour;
    loadBar->setStyleSheet(QString::fromLatin1(kBarStyle).arg(colour.name().toUpper()));
}

QString BusLoadWidget::dataRateText(double bytesPerSecond)
{
    // For example, 1536 B/s reads "1.5 KB/s", and 2097152 B/s reads "2.00 MB/s".
    if (bytesPerSecond < kKiB)
        return tr("%1 B/s").arg(bytesPerSecond, 0, 'f', 0);
    if (bytesPerSecond < kMiB)
        return tr("%1 KB/s").arg(bytesPerSecond / kKiB, 0, 'f', 1);
    return tr("%1 MB/s").arg(bytesPerSecond / kMiB, 0, 'f', 2);
}

QString BusLoadWidget::bitRateText(int r)
{
    if (r == 0)
        return QStringLiteral("-");
    // For example, 2000000 reads "2 Mbit/s", 500000 reads "500 kbit/s", 83333 reads "83333 bit/s",
    // and 0 reads "-".
    if (r % kMbit == 0)
        return tr("%1 Mbit/s").arg(r / kMbit);
    if (r % kKbit != 0)
        return tr("%1 bit/s").arg(r);
    return tr("%1 kbit/s").arg(r / kKbit);
}

QString BusLoadWidget::bitRatesText(int nominal, int data)
{
    // A data rate of 0 shows only the nominal rate. For example, 500000 and 2000000 give "500
    // kbit/s / 2 Mbit/s".
    if (data == 0)
        return bitRateText(nominal);
    return QStringLiteral("%1 / %2").arg(bitRateText(nominal), bitRateText(data));
}

void BusLoadWidget::onLoadUpdated(double loadPercent, double msgRate, double dataRate)
{
    // Rounds half up for the bar's whole-number value; for example, 49.5 becomes 50.
    loadBar->setValue(int(std::floor(loadPercent + 0.5)));
    // The bar reads the same figure as the state line, not its own rounding of it.
    loadBar->setFormat(QStringLiteral("%1 %").arg(loadPercent, 0, 'f', 1));
    setBarColour(barColourFor(loadPercent));
    // Reads as stopped when the monitor's timer is not running, as for the last sample that stop
    // emits.
    const State state = stateFor(loadPercent, msgRate, monitor && !monitor->isSampling());
    stateLabel->setText(QStringLiteral("%1 %  (%2)").arg(loadPercent, 0, 'f', 1).arg(state.word));
    stateLabel->setStyleSheet(
        QStringLiteral("color: %1; font-weight: bold;").arg(state.colour.name().toUpper()));
    rateLabel->setText(tr("%1 msg/s").arg(msgRate, 0, 'f', 1));
    dataLabel->setText(dataRateText(dataRate));
    // The peak and the history come from the monitor, not from the signal.
    if (monitor) {
        peakLabel->setText(tr("%1 %").arg(monitor->peakLoad(), 0, 'f', 1));
        historyStrip->setSamples(monitor->loadSamples());
    }
}

void BusLoadWidget::resetStatistics()
{
    if (!monitor)
        return;
    // The bar, state, rate and data rows keep their last values until the next loadUpdated.
    monitor->resetStatistics();
    peakLabel->setText(tr("%1 %").arg(0.0, 0, 'f', 1));
    historyStrip->setSamples(monitor->loadSamples());
}
