/*
 * Estimates the bus load from the frames it is given. Each frame's bus time, payload bytes and
 * count go into a ring of 50 slots, each 20 ms long, chosen by the elapsed clock, which is
 * QElapsedTimer or an injected source. The sample slot runs every 200 ms from the timer. It sums
 * the slots of the last second into load, frame rate and byte rate, keeps at most 100 loads and
 * rates, and emits loadUpdated. start clears everything and restarts the clock; stop stops the
 * timer and samples once more. Error frames are not counted.
 */
#include "busloadmonitor.h"

#include "bustime.h"

#include <QTimer>

#include <algorithm>

namespace {
constexpr double kNsPerSecond = 1e9;
constexpr double kMsPerSecond = 1000.0;
constexpr double kMaxPercent = 100.0;
} // namespace

BusLoadMonitor::BusLoadMonitor(QObject *parent)
    : QObject(parent)
    , sampleTimer(new QTimer(this))
{
    // One extra place because sample appends before trimming.
    loadHistory.reserve(kHistoryLength + 1);
    rateHistory.reserve(kHistoryLength + 1);
    clock.start();
    sampleTimer->setInterval(kSampleIntervalMs);
    connect(sampleTimer, &QTimer::timeout, this, &BusLoadMonitor::sample);
}

void BusLoadMonitor::setClockSource(MonotonicMs source)
{
    testClock = std::move(source);
    restartClock();
}

qint64 BusLoadMonitor::elapsedMs() const
{
    // With an injected clock, the elapsed time is the difference from the value read at the last
    // restart.
    return testClock ? testClock() - testClockStartMs : clock.elapsed();
}

void BusLoadMonitor::restartClock()
{
    clock.restart();
    if (testClock)
        testClockStartMs = testClock();
}

void BusLoadMonitor::addFrame(const CanMessage &msg)
{
    // A negative elapsed time counts as slot 0.
    addFrameAt(msg, std::max<qint64>(elapsedMs(), 0) / kSlotMs);
}

void BusLoadMonitor::addFrames(const QList<CanMessage> &frames)
{
    const qint64 number = std::max<qint64>(elapsedMs(), 0) / kSlotMs;
    for (const CanMessage &msg : frames)
        addFrameAt(msg, number);
}

void BusLoadMonitor::addFrameAt(const CanMessage &msg, qint64 number)
{
    if (msg.isErrorFrame())
        return;
    // The ring index is the slot number modulo 50. For example, slot 123 uses index 23; if that
    // index still holds slot 73, it is cleared before the frame is added.
    TimeSlot &slot = ring[size_t(number % kSlotCount)];
    if (slot.number != number)
        slot = TimeSlot { number, 0, 0, 0 };
    slot.busTimeNs += qint64(BusTime::frameNs(msg, nominalBitRate, dataBitRate));
    slot.bytes += qint64(BusTime::payloadBytes(msg));
    slot.frames += 1;
}

void BusLoadMonitor::setBitRates(int nominal, int data)
{
    nominalBitRate = nominal;
    dataBitRate = data;
}

void BusLoadMonitor::start()
{
    resetStatistics();
    restartClock();
    sampleTimer->start();
}

void BusLoadMonitor::stop()
{
    sampleTimer->stop();
    sample();
}

void BusLoadMonitor::resetStatistics()
{
    ring.fill(TimeSlot {});
    loadHistory.clear();
    rateHistory.clear();
    clearResults();
}

void BusLoadMonitor::clearResults()
{
    loadPercent = 0;
    msgRate = 0;
    dataRate = 0;
    peakPercent = 0;
}

bool BusLoadMonitor::isSampling() const
{
    return sampleTimer->isActive();
}

void BusLoadMonitor::sample()
{
    const qint64 t = std::max<qint64>(elapsedMs(), 0);
    const qint64 current = t / kSlotMs;
    qint64 busTimeNs = 0;
    qint64 bytes = 0;
    qint64 frames = 0;
    // The current, partly filled slot and the 49 before it.
    for (const TimeSlot &slot : ring) {
        // Only slots numbered from current - 49 to current count; stale slots are ignored without
        // being cleared.
        if (slot.number >= current - (kSlotCount - 1) && slot.number <= current) {
            busTimeNs += slot.busTimeNs;
            bytes += slot.bytes;
            frames += slot.frames;
        }
    }
    // During the first second the rates are over the time elapsed, not a full second.
    const double windowS = double(std::clamp(t, kMinWindowMs, kWindowMs)) / kMsPerSecond;
    loadPercent = std::clamp(double(busTimeNs) / kNsPerSecond / windowS * 100.0, 0.0, kMaxPercent);
    // The peak only rises until resetStatistics sets it back to 0.
    peakPercent = std::max(peakPercent, loadPercent);
    msgRate = double(frames) / windowS;
    dataRate = double(bytes) / windowS;

    loadHistory.append(loadPercent);
    rateHistory.append(msgRate);
    while (loadHistory.size() > kHistoryLength)
        loadHistory.removeFirst();
    while (rateHistory.size() > kHistoryLength)
        rateHistory.removeFirst();
    Q_EMIT loadUpdated(loadPercent, msgRate, dataRate);
}
