#pragma once

#include "canmessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <cstdint>

class QIODevice;

// What is known about one identifier number on one bus.
struct IdStatistics
{
    uint32_t id = 0;
    quint8 bus = 0; // numbered from 0 as CanMessage::bus(): part of the record's key
    uint64_t count = 0;
    double frequency = 0; // frames per second; 0 while no interval is known
    QByteArray data; // data bytes of the last frame
    uint64_t dataChanges = 0;
    bool extended = false; // 29-bit identifier: part of the record's key
    qint64 lastStampUs = 0;
    double avgIntervalUs = 0; // smoothed; 0 = none yet

    // Local date and time of the last frame; invalid before the first frame. Derived from the
    // time stamp on demand so that counting a frame needs no time-zone conversion.
    QDateTime lastTime() const;
};

// Per-identifier frame accounting behind the Statistics tab. Records are keyed by the bus, the
// identifier number and its format: a standard and an extended identifier with the same number
// are different messages and keep records of their own, and so does one message on two buses.
// Every operation takes the lock, so frames may be added from any thread.
class CanStatistics
{
public:
    static constexpr double kSmoothing = 0.2;
    static constexpr double kUsPerSecond = 1000000.0;
    // An identifier counts as quiet after four average intervals without a frame, but never
    // sooner than two seconds.
    static constexpr double kQuietIntervals = 4;
    static constexpr qint64 kQuietMinimumMs = 2000;

    // Any thread.
    void addMessage(const CanMessage &msg);
    // Any thread: a batch under one hold of the lock.
    void addMessages(const QList<CanMessage> &frames);
    // Any thread.
    void clear();
    // Any thread.
    int size() const;
    // Copy of every record, sorted by identifier, the standard one first of a number, then by
    // bus. Any thread.
    QList<IdStatistics> sortedRecords() const;
    // Calls f(const IdStatistics &) for every record while holding the lock. Any thread.
    template <typename F> void forEachRecord(F f) const
    {
        QMutexLocker lock(&mutex);
        for (auto it = records.cbegin(); it != records.cend(); ++it)
            f(it.value());
    }

    // The frequency to show at wall-clock time nowMs: 0 once the identifier has gone quiet.
    static double shownFrequency(const IdStatistics &rec, qint64 nowMsSinceEpoch);
    // "0.00" below 0.01, two decimals below 10, one below 100, else the whole number cut off.
    static QString frequencyText(double frequency);
    static QString lastTimeText(const QDateTime &time);

    // CSV of all records (identifier order, no quiet rule), header line first. Records of more
    // than one bus add a last column "Bus" with the bus counted from 1.
    // Returns false when the device does not take all of it.
    bool writeCsv(QIODevice &out) const;

private:
    void addLocked(const CanMessage &msg);

    QHash<quint64, IdStatistics> records; // by canBusMessageKey
    mutable QMutex mutex; // guards records
};
