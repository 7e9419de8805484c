/*
 * Builds and updates the main window's status bar: connection state, bitrates, frame and error
 * counters, bus state, termination badge, trace and disk recording labels, and the application
 * version. DriverCounters reads a channel's counters from a CanInterface; readFast refreshes five
 * of them on top of an earlier reading, and since subtracts a baseline with 32-bit wraparound.
 * StatusBarView creates the labels, places them on the bar and offers show methods that set text,
 * colour and tooltip. Each method that can change a label's width or visibility calls fitVersion,
 * which also runs on every resize of the bar through the event filter, to hide the version label
 * when the bar lacks room for it.
 */
#include "statusbarview.h"

#include "caninterface.h"
#include "elidedlabel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

// Divisor from bit/s to kbit/s: 500000 gives 500.
constexpr uint32_t kBitsPerKbit = 1000;

} // namespace

DriverCounters DriverCounters::read(const CanInterface &c)
{
    // The five fast counters come from readFast over an empty set; the other four and lossReported
    // are filled below.
    DriverCounters d = readFast(c, {});
    // Counters are narrowed to int32_t, the width since() subtracts in.
    d.values[RxGaps] = int32_t(c.rxGapCount());
    d.values[BusOverruns] = int32_t(c.deviceBusOverrunCount());
    d.values[UsbOverruns] = int32_t(c.deviceUsbOverrunCount());
    d.values[TxOverruns] = int32_t(c.deviceTxOverrunCount());
    d.lossReported = c.reportsLoss();
    return d;
}

DriverCounters DriverCounters::readFast(const CanInterface &c, const DriverCounters &others)
{
    // Starting from others keeps the slow counters and lossReported of the last full read.
    DriverCounters d = others;
    d.values[RxFrames] = int32_t(c.rxFrameCount());
    d.values[TxErrors] = int32_t(c.txErrorCount());
    d.values[RxDrops] = int32_t(c.rxDropCount());
    d.values[Errors] = int32_t(c.errorCount());
    d.values[RxOverruns] = int32_t(c.rxOverrunCount());
    return d;
}

DriverCounters DriverCounters::since(const DriverCounters &baseline) const
{
    DriverCounters d;
    // lossReported comes from the current reading, not from the baseline.
    d.lossReported = lossReported;
    for (int i = 0; i < Count; ++i)
        d.values[i] = int32_t(uint32_t(values[i]) - uint32_t(baseline.values[i]));
    return d;
}

StatusBarView::StatusBarView(QStatusBar *bar)
    : QObject(bar), connection(new ElidedLabel(tr("● Disconnected"), bar)),
      nominalRate(new QLabel(tr("Nominal: -"))), dataRate(new QLabel(tr("Data: -"))),
      counters(new ElidedLabel(QStringLiteral("Rx: 0 | Tx: 0"), bar)), busState(new QLabel(bar)),
      badge(new QLabel(bar)), recordingLabel(new QLabel(bar)), diskLabel(new QLabel(bar)),
      version(new ElidedLabel(QStringLiteral("%1 v%2").arg(QCoreApplication::applicationName(),
                                                      QCoreApplication::applicationVersion()),
                         bar)),
      bar(bar)
{
    connection->setStyleSheet(QStringLiteral("color: gray;"));
    // The nominal and data rates are stacked in two lines with no margins or spacing; adding them
    // to the layout gives them rateBox as parent.
    auto *rateBox = new QWidget(bar);
    auto *rateLayout = new QVBoxLayout(rateBox);
    rateLayout->setContentsMargins(0, 0, 0, 0);
    rateLayout->setSpacing(0);
    rateLayout->addWidget(nominalRate);
    rateLayout->addWidget(dataRate);
    version->setStyleSheet(QStringLiteral("color: #1976D2; font-weight: bold; padding: 0 8px;"));
    // Badge, recording and disk labels start hidden; their show methods reveal them.
    badge->hide();
    recordingLabel->setStyleSheet(QStringLiteral(
        "color: white; background: #C62828; border-radius: 3px; font-weight: bold; "
        "padding: 0 8px; margin: 0 4px;"));
    recordingLabel->hide();
    diskLabel->hide();

    auto *firstBar = new QLabel(QStringLiteral("|"), bar);
    auto *secondBar = new QLabel(QStringLiteral("|"), bar);
    // Plain widgets sit on the left and are covered by temporary messages; permanent widgets sit
    // on the right and stay.
    bar->addWidget(connection);
    bar->addWidget(firstBar);
    bar->addWidget(rateBox);
    bar->addWidget(secondBar);
    bar->addWidget(counters);
    bar->addWidget(busState);
    bar->addPermanentWidget(diskLabel);
    bar->addPermanentWidget(recordingLabel);
    bar->addPermanentWidget(badge);
    bar->addPermanentWidget(version);
    // Every bar widget except the version, whose widths fitVersion adds up.
    kept = {connection, firstBar, rateBox, secondBar, counters, busState, diskLabel, recordingLabel,
            badge};
    // Resize events of the bar reach eventFilter, which refits the version.
    bar->installEventFilter(this);
}

void StatusBarView::fitVersion()
{
    // Spacing and margins of the bar's layout, per widget, generously.
    constexpr int kGapPx = 8;
    int needed = 2 * kGapPx;
    for (const QWidget *w : std::as_const(kept)) {
        if (!w->isHidden())
            needed += w->sizeHint().width() + kGapPx;
    }
    const bool show = bar->width() >= needed + version->sizeHint().width() + kGapPx;
    // Visibility is set only when it changes.
    if (version->isHidden() == show)
        version->setVisible(show);
}

bool StatusBarView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == bar && event->type() == QEvent::Resize)
        fitVersion();
    // The filter only watches; every event goes on to the bar.
    return QObject::eventFilter(watched, event);
}

void StatusBarView::showDisconnected()
{
    connection->setText(tr("● Disconnected"));
    connection->setStyleSheet(QStringLiteral("color: gray;"));
    nominalRate->setText(tr("Nominal: -"));
    dataRate->setText(tr("Data: -"));
    showBusState(nullptr); // a closed channel has no bus state
    fitVersion();
}

void StatusBarView::showConnected(const QString &modeText, uint32_t bitrate, uint32_t dataBitrate)
{
    connection->setText(modeText.isEmpty() ? tr("● Connected")
                                           : tr("● Connected (%1)").arg(modeText));
    connection->setStyleSheet(QStringLiteral("color: green; font-weight: bold;"));
    // Integer division truncates: 83333 bit/s shows as 83 kbps.
    nominalRate->setText(tr("Nominal: %1 kbps").arg(bitrate / kBitsPerKbit));
    dataRate->setText(dataBitrate ? tr("Data: %1 kbps").arg(dataBitrate / kBitsPerKbit)
                                  : tr("Data: -"));
    fitVersion();
}

void StatusBarView::showCounters(uint64_t rx, uint64_t tx, const DriverCounters &d)
{
    using I = DriverCounters;
    // A figure the adapter does not report is shown as unknown, never as 0.
    const auto loss = [&d](int index) {
        // Only overruns and gaps depend on lossReported; the other figures are always printed.
        return d.lossReported ? QString::number(d.values[index]) : QStringLiteral("—");
    };
    counters->setText(QStringLiteral("Rx: %1 (drv: %2) | Tx: %3 (err: %4)\nDrops: %5 | Err: %6 "
                                     "(Ovf: %7) | Gaps: %8")
                          .arg(QString::number(rx), QString::number(d.values[I::RxFrames]),
                               QString::number(tx), QString::number(d.values[I::TxErrors]),
                               QString::number(d.values[I::RxDrops]),
                               QString::number(d.values[I::Errors]),
                               loss(I::RxOverruns), loss(I::RxGaps)));
    // Counts grow a digit now and then: only then can the room for the version change.
    if (counters->text().size() != countersTextLength) {
        countersTextLength = counters->text().size();
        fitVersion();
    }
    // The three device figures appear only in the tooltip.
    const std::array<int32_t, 3> losses{d.values[I::BusOverruns], d.values[I::UsbOverruns],
                                        d.values[I::TxOverruns]};
    // The stored figures start at -1 each, so a first call with any other figures builds the
    // tooltip.
    if (losses == tipLosses && d.lossReported == tipLossReported)
        return;
    tipLosses = losses;
    tipLossReported = d.lossReported;
    // Without loss reports the tooltip holds no figures.
    if (!d.lossReported) {
        counters->setToolTip(
            tr("Ovf and Gaps are not reported by this adapter (—): its firmware loses frames "
               "without saying so when its buffers run out, so no figure here can show that "
               "nothing was lost. Drops counts what this program itself had to drop."));
        return;
    }
    counters->setToolTip(
        tr("Gaps counts frames the device marked as following a drop. One mark can stand for any "
           "number of lost frames — it says where a loss happened, not how large it was.\n\n"
           "Reported by the device:\n"
           "  bus outran the firmware        %1\n"
           "  CAN outran USB                 %2\n"
           "  host outran the transmit buffer  %3")
            .arg(QString::number(losses[0]), QString::number(losses[1]),
                 QString::number(losses[2])));
}

void StatusBarView::showBusState(const CanInterface *channel, bool latch)
{
    // Clears only what is not empty already.
    if (!channel) {
        if (!busState->text().isEmpty() || !busState->toolTip().isEmpty()) {
            busState->setText(QString());
            busState->setToolTip(QString());
        }
        return;
    }
    QString text;
    QString colour;
    // The latched read consumes the recorded worst state; the plain read leaves it for the next
    // latched one.
    switch (latch ? channel->takeBusState() : channel->busState()) {
    case CanBusState::Warning:
        text = tr("Bus warning");
        colour = QStringLiteral("#b8860b");
        break;
    case CanBusState::Passive:
        text = tr("Error passive");
        colour = QStringLiteral("#c05000");
        break;
    case CanBusState::BusOff:
        text = tr("Bus off");
        colour = QStringLiteral("#b00020");
        break;
    // Any other state shows the channel's error summary; an empty summary leaves nothing to show.
    default:
        text = channel->errorSummary();
        colour = QStringLiteral("#b8860b");
        break;
    }
    // An empty text clears label and tooltip instead of showing a coloured blank.
    if (text.isEmpty()) {
        if (!busState->text().isEmpty() || !busState->toolTip().isEmpty()) {
            busState->setText(QString());
            busState->setToolTip(QString());
        }
        return;
    }
    busState->setText(text);
    busState->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(colour));
    QString tip = channel->errorAdvice();
    int32_t tx = 0;
    int32_t rx = 0;
    // When the adapter reports its error counters they follow the advice after a blank line.
    if (channel->errorCounters(tx, rx)) {
        if (!tip.isEmpty())
            tip += QStringLiteral("\n\n");
        tip += tr("Controller error counters: transmit %1, receive %2.\nWarning at 96, error "
                  "passive at 128, bus off past 255.")
                   .arg(QString::number(tx), QString::number(rx));
    } else if (tip.isEmpty()) {
        tip = tr("This adapter does not report the controller's error counters.");
    }
    busState->setToolTip(tip);
    fitVersion();
}

void StatusBarView::showTermination(bool engaged)
{
    // The badge is shown or hidden, and the version refit, only on a change.
    if (badge->isHidden() == engaged) {
        badge->setVisible(engaged);
        fitVersion();
    }
    // A hidden badge keeps its old text; text, tooltip and style are set on each engaged call.
    if (!engaged)
        return;
    badge->setText(tr("⚠ 120 \u2126 TERMINATION ON"));
    badge->setToolTip(tr("This adapter is connecting its own 120 \u2126 across the bus. If the bus is "
                         "already terminated at both ends, disconnect it on the Device tab."));
    badge->setStyleSheet(QStringLiteral(
        "color: #B71C1C; background: #FFE0B2; border: 1px solid #B71C1C;border-radius: 3px; "
        "font-weight: bold; padding: 0 8px; margin: 0 4px;"));
}

void StatusBarView::showDiskRecording(const QString &text, const QString &toolTip, bool troubled)
{
    // Style and tooltip are set on every call; text, visibility and the refit only when the text
    // changes.
    diskLabel->setStyleSheet(troubled ? QStringLiteral("color: #B71C1C; font-weight: bold; "
                                                       "padding: 0 8px;")
                                      : QStringLiteral("color: #C62828; padding: 0 8px;"));
    diskLabel->setToolTip(toolTip);
    if (diskLabel->text() != text) {
        diskLabel->setText(text);
        // An empty text hides the label, any other shows it.
        if (diskLabel->isHidden() == !text.isEmpty())
            diskLabel->setVisible(!text.isEmpty());
        fitVersion();
    }
}

void StatusBarView::showRecording(bool recording, qint64 frames, qint64 limit,
                                  const QString &droppedSince)
{
    // Shown or hidden, and the version refit, only on a change.
    if (recordingLabel->isHidden() == recording) {
        recordingLabel->setVisible(recording);
        fitVersion();
    }
    if (!recording)
        return;
    // The frame count uses the locale's digit grouping.
    QString text = tr("\u25CF REC %1").arg(QLocale().toString(frames));
    if (!droppedSince.isEmpty())
        text += QStringLiteral(" \u2014 ") + tr("oldest frames dropped since %1").arg(droppedSince);
    // An unchanged text returns before the tooltip is rebuilt.
    if (recordingLabel->text() == text)
        return;
    // Only a change in length can change the width, as when 9,999 becomes 10,000.
    const bool longer = text.size() != recordingLabel->text().size();
    recordingLabel->setText(text);
    if (longer)
        fitVersion();
    QString tip = tr("A trace is recording: %1 frames held (at most %2). Stop it on "
                     "the Trace tab or with Trace > Start / Stop Recording.")
                      .arg(QLocale().toString(frames), QLocale().toString(limit));
    // Once droppedSince is given, the tooltip also says the store now replaces its oldest frames.
    if (!droppedSince.isEmpty())
        tip += QStringLiteral("\n\n")
               + tr("The trace is full: since %1 each new frame pushes out the oldest one.")
                     .arg(droppedSince);
    recordingLabel->setToolTip(tip);
}
