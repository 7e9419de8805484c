/*
 * Keeps one IdStatistics record per bus message key and updates it as frames arrive: the count, a
 * smoothed interval with the frequency derived from it, and the last data bytes with a count of
 * their changes. Every public member takes the mutex, and addLocked does the work for both single
 * frames and batches. Readers get either a sorted copy or the lock-held forEachRecord walk. The
 * static helpers format values for the table and the CSV, and shownFrequency applies the quiet
 * rule at display time.
 */
#include "canstatistics.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr double kZeroBelow = 0.01;
constexpr double kTwoDecimalsBelow = 10;
constexpr double kOneDecimalBelow = 100;
constexpr qint64 kUsPerMs = 1000;

QString yesNo(bool on)
{
    return on ? QCoreApplication::translate("CanStatisticsWindow", "Yes")
              : QCoreApplication::translate("CanStatisticsWindow", "No");
}
} // namespace

QDateTime IdStatistics::lastTime() const
{
    if (count == 0)
        return {};
    // Integer division drops the sub-millisecond part of the stamp.
    return QDateTime::fromMSecsSinceEpoch(lastStampUs / kUsPerMs);
}

void CanStatistics::addMessage(const CanMessage &msg)
{
    QMutexLocker lock(&mutex);
    addLocked(msg);
}

void CanStatistics::addMessages(const QList<CanMessage> &frames)
{
    QMutexLocker lock(&mutex);
    for (const CanMessage &msg : frames)
        addLocked(msg);
}

// The caller holds the lock.
void CanStatistics::addLocked(const CanMessage &msg)
{
    const uint32_t id = msg.id();
    const qint64 s = qint64(msg.timestampUs());
    const int n = msg.length();
    const char *bytes = reinterpret_cast<const char *>(msg.data());

    // operator[] inserts a default record for a new key, so a count of 0 marks the first frame and
    // the key fields are filled in only then.
    IdStatistics &rec = records[canBusMessageKey(msg.bus(), id, msg.isExtended())];
    if (rec.count == 0) {
        rec.id = id;
        rec.bus = msg.bus();
        rec.extended = msg.isExtended();
    } else if (s > rec.lastStampUs) {
        const double delta = double(s - rec.lastStampUs);
        rec.avgIntervalUs = rec.avgIntervalUs > 0
            ? (1 - kSmoothing) * rec.avgIntervalUs + kSmoothing * delta
            : delta;
    }
    // The stamp is stored as given, even when it is earlier than the previous one.
    rec.lastStampUs = s;
    rec.count += 1;

    // A frame after one without data bytes never counts as a change, nor does the first.
    const bool same
        = rec.data.size() == n && std::memcmp(rec.data.constData(), bytes, size_t(n)) == 0;
    if (!same) {
        if (!rec.data.isEmpty())
            rec.dataChanges += 1;
        // In place: no allocation once the record holds a buffer of this size.
        rec.data.resize(n);
        if (n > 0)
            std::memcpy(rec.data.data(), bytes, size_t(n));
    }
    // An average of 120000 us gives 1000000 / 120000, about 8.33 frames per second.
    rec.frequency = rec.avgIntervalUs > 0 ? kUsPerSecond / rec.avgIntervalUs : 0;
}

void CanStatistics::clear()
{
    QMutexLocker lock(&mutex);
    records.clear();
}

int CanStatistics::size() const
{
    QMutexLocker lock(&mutex);
    return int(records.size());
}

QList<IdStatistics> CanStatistics::sortedRecords() const
{
    QList<IdStatistics> copy;
    {
        QMutexLocker lock(&mutex);
        // Only the copy happens under the lock; the sort runs after the lock is released.
        copy = records.values();
    }
    std::sort(copy.begin(), copy.end(), [](const IdStatistics &a, const IdStatistics &b) {
        if (a.id != b.id)
            return a.id < b.id;
        return a.extended != b.extended ? !a.extended : a.bus < b.bus;
    });
    return copy;
}

double CanStatistics::shownFrequency(const IdStatistics &rec, qint64 nowMsSinceEpoch)
{
    if (rec.count == 0)
        return 0;
    const qint64 sinceMs = nowMsSinceEpoch - rec.lastStampUs / kUsPerMs;
    // An average of 100000 us gives 4 * 100 = 400 ms, which is raised to the 2000 ms floor. An
    // average of 1 s gives 4000 ms.
    const double quietMs
        = std::max(rec.avgIntervalUs * kQuietIntervals / kUsPerMs, double(kQuietMinimumMs));
    return double(sinceMs) > quietMs ? 0 : rec.frequency;
}

QString CanStatistics::frequencyText(double f)
{
    if (f < kZeroBelow)
        return QStringLiteral("0.00");
    if (f < kTwoDecimalsBelow)
        return QString::number(f, 'f', 2);
    if (f < kOneDecimalBelow)
        return QString::number(f, 'f', 1);
    return QString::number(qint64(std::floor(f)));
}

QString CanStatistics::lastTimeText(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

bool CanStatistics::writeCsv(QIODevice &out) const
{
    QTextStream stream(&out);
    stream.setEncoding(QStringConverter::Utf8);
    const QList<IdStatistics> sorted = sortedRecords();
    // On an empty list, any_of returns false without calling the lambda, so constFirst is never
    // reached. Only buses that differ from the first record's bus make the extra column appear.
    const bool severalBuses =
        std::any_of(sorted.cbegin(), sorted.cend(),
                    [&](const IdStatistics &r) { return r.bus != sorted.constFirst().bus; });
    stream << "CAN ID,Count,Frequency (msg/s),Last Receive Time,Data Changes,Extended"
           << (severalBuses ? ",Bus\n" : "\n");
    for (const IdStatistics &rec : sorted) {
        stream << canIdText(rec.id, rec.extended) << ',' << rec.count << ','
               << frequencyText(rec.frequency) << ',' << lastTimeText(rec.lastTime()) << ','
               << rec.dataChanges << ',' << yesNo(rec.extended);
        if (severalBuses)
            stream << ',' << int(rec.bus) + 1;
        stream << '\n';
    }
    stream.flush();
    // Any stream error during writing or flushing makes the result false.
    return stream.status() == QTextStream::Ok;
}
