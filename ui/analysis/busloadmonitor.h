#pragma once

#include "canmessage.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>

#include <array>
#include <functional>

class QTimer;

// One 20 ms slice of bus activity.
struct TimeSlot
{
    qint64 number = -1; // elapsed milliseconds / 20; -1 while empty
    qint64 busTimeNs = 0;
    qint64 bytes = 0;
    qint32 frames = 0;
};

// Estimates the bus load from the frames the window sees: each frame's bus time goes into a
// ring of 20 ms slots covering the last second, and every 200 ms the ring is summed into the
// load in percent, the frame rate and the data rate. GUI thread only; no locks.
class BusLoadMonitor : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSlotCount = 50;
    static constexpr qint64 kSlotMs = 20;
    static constexpr qint64 kWindowMs = kSlotCount * kSlotMs;
    static constexpr qint64 kMinWindowMs = kSlotMs;
    static constexpr int kSampleIntervalMs = 200;
    static constexpr int kHistoryLength = 100;
    static constexpr int kDefaultNominalBitRate = 500000;

    // A monotonic millisecond count; only differences are used.
    using MonotonicMs = std::function<qint64()>;

    explicit BusLoadMonitor(QObject *parent = nullptr);

    // Replaces the steady clock (tests); restarts the elapsed time from the new source.
    void setClockSource(MonotonicMs source);

    void addFrame(const CanMessage &msg);
    // A batch that arrived together: one clock reading, every frame in its time slot.
    void addFrames(const QList<CanMessage> &frames);
    void setBitRates(int nominal, int data);
    // Clears everything and begins sampling.
    void start();
    // Stops sampling and publishes one last sample.
    void stop();
    // Clears the slots, the histories and the results; the clock and the timer run on.
    void resetStatistics();
    bool isSampling() const;

    const QList<double> &loadSamples() const { return loadHistory; }
    const QList<double> &rateSamples() const { return rateHistory; }
    double peakLoad() const { return peakPercent; }
    double load() const { return loadPercent; }
    double frameRate() const { return msgRate; }
    double byteRate() const { return dataRate; }
    int nominalRate() const { return nominalBitRate; }
    int dataPhaseRate() const { return dataBitRate; }

Q_SIGNALS:
    void loadUpdated(double loadPercent, double msgRate, double dataRate);

private Q_SLOTS:
    void sample();

private:
    qint64 elapsedMs() const;
    void restartClock();
    // Adds the frame to time slot `number`.
    void addFrameAt(const CanMessage &msg, qint64 number);
    void clearResults();

    std::array<TimeSlot, kSlotCount> ring;
    QElapsedTimer clock;
    QTimer *sampleTimer;
    QList<double> loadHistory;
    QList<double> rateHistory;
    double loadPercent = 0;
    double msgRate = 0;
    double dataRate = 0;
    double peakPercent = 0;
    int nominalBitRate = kDefaultNominalBitRate;
    int dataBitRate = 0;
    MonotonicMs testClock;
    qint64 testClockStartMs = 0;
};
