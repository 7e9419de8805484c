#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>

class CanInterface;
class QLabel;
class QStatusBar;
class QWidget;

// The nine channel counters the status bar shows, in display order: rxFrameCount,
// txErrorCount, rxDropCount, errorCount, rxOverrunCount, rxGapCount, deviceBusOverrunCount,
// deviceUsbOverrunCount, deviceTxOverrunCount.
struct DriverCounters
{
    enum Index { RxFrames, TxErrors, RxDrops, Errors, RxOverruns, RxGaps, BusOverruns,
                 UsbOverruns, TxOverruns, Count };
    std::array<int32_t, Count> values{};
    // False while the adapter never marked a loss: many never do, and lose frames silently.
    bool lossReported = true;

    bool operator==(const DriverCounters &) const = default;

    static DriverCounters read(const CanInterface &channel);
    // Only the first five (the ones a busy bus refreshes between timer ticks).
    static DriverCounters readFast(const CanInterface &channel, const DriverCounters &others);
    // Current value minus baseline, in 32-bit arithmetic.
    DriverCounters since(const DriverCounters &baseline) const;
};

// The widgets of the main window's status bar and the texts they show.
class StatusBarView : public QObject
{
    Q_OBJECT

public:
    explicit StatusBarView(QStatusBar *bar);

    void showDisconnected();
    // dataBitrate 0 shows "Data: -".
    void showConnected(const QString &modeText, uint32_t bitrate, uint32_t dataBitrate);
    void showCounters(uint64_t rx, uint64_t tx, const DriverCounters &displays);
    // Bus state, summary, advice and controller counters of the channel; null clears. Only the
    // periodic refresh latches (takes the worst state since its previous take); every other
    // caller reads the state without consuming it.
    void showBusState(const CanInterface *channel, bool latch = false);
    void showTermination(bool engaged);
    // The recording badge: shown while the trace records, with the frames it holds and, once
    // the full store drops its oldest frames, since when (droppedSince, a clock time).
    // The recording to disk: file, size, duration and frames (and dropped frames when there
    // are any); hidden for an empty text.
    void showDiskRecording(const QString &text, const QString &toolTip, bool troubled);
    void showRecording(bool recording, qint64 frames, qint64 limit,
                       const QString &droppedSince = QString());

    QLabel *connectionLabel() const { return connection; }
    QLabel *nominalRateLabel() const { return nominalRate; }
    QLabel *dataRateLabel() const { return dataRate; }
    QLabel *countersLabel() const { return counters; }
    QLabel *busStateLabel() const { return busState; }
    QLabel *terminationBadge() const { return badge; }
    QLabel *recordingBadge() const { return recordingLabel; }
    QLabel *diskRecordingLabel() const { return diskLabel; }
    QLabel *versionLabel() const { return version; }

    // Shows the version only where the bar has room for it beside everything else at its full
    // width: on a narrow screen the version goes first, the state and the counts stay whole.
    void fitVersion();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *connection;
    QLabel *nominalRate;
    QLabel *dataRate;
    QLabel *counters;
    QLabel *busState;
    QLabel *badge;
    QLabel *recordingLabel;
    QLabel *diskLabel;
    QLabel *version;
    QStatusBar *bar;
    // The widgets that keep their room before the version: state, rates, counts, badges.
    QList<QWidget *> kept;
    qsizetype countersTextLength = 0;
    // The device-loss figures the counters tooltip was last built from; the tooltip is rebuilt
    // only when they change (showCounters runs for every frame on a busy bus).
    std::array<int32_t, 3> tipLosses{-1, -1, -1};
    bool tipLossReported = true;
};
