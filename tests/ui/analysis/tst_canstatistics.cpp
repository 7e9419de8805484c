/*
 * Unit tests for CanStatistics, the per-message table that counts CAN frames and estimates how
 * often each message repeats. Each test builds frames with frameAt, feeds them to addMessage and
 * reads results back through recordOf or sortedRecords. It also checks the static text helpers and
 * the CSV written by writeCsv. A record is kept for each identifier, frame format and bus. The
 * interval estimate starts from the first gap, and each later gap is blended in at a fifth of its
 * weight. A custom main sets the time zone before the tests run, because the CSV and lastTimeText
 * show local time.
 */
#include "canstatistics.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QTest>

#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

// 2026-12-16 07:08:09.123 UTC; the test runs with TZ=UTC.
constexpr qint64 kBaseUs = 1797404889123000;
// Ten milliseconds in microseconds; most streams in these tests repeat at this gap.
constexpr qint64 kTenMsUs = 10000;

// The payload length is taken from data, and the timestamp is stored in microseconds.
CanMessage frameAt(quint32 id, qint64 stampUs, const QByteArray &data = {}, bool extended = false)
{
    CanMessage msg;
    msg.setId(id);
    msg.setExtended(extended);
    msg.setLength(quint8(data.size()));
    for (int i = 0; i < data.size(); ++i)
        msg.setByteAt(quint8(i), quint8(data.at(i)));
    msg.setTimestampUs(quint64(stampUs));
    return msg;
}

// Searches by identifier and format only, so with several buses it returns the first match in
// sorted order. When nothing matches it returns a default-constructed record, which the tests use
// to check zero counts.
IdStatistics recordOf(const CanStatistics &stats, uint32_t id, bool extended = false)
{
    for (const IdStatistics &rec : stats.sortedRecords()) {
        if (rec.id == id && rec.extended == extended)
            return rec;
    }
    return {};
}

} // namespace

class TestCanStatistics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstFrame();
    void secondFrameSetsInterval();
    void convergesOnTenMilliseconds();
    void equalAndEarlierStamps();
    void dataChanges_data();
    void dataChanges();
    void standardAndExtendedKeptApart();
    void errorFramesCounted();
    void quietRule_data();
    void quietRule();
    void frequencyText_data();
    void frequencyText();
    void csvLines();
    void clear();
    void framesFromOtherThreads();
    void busesKeptApart();
};

void TestCanStatistics::firstFrame()
{
    CanStatistics stats;
    stats.addMessage(frameAt(0x123, kBaseUs, QByteArray::fromHex("0102")));
    const IdStatistics rec = recordOf(stats, 0x123);
    QCOMPARE(rec.count, 1u);
    QCOMPARE(rec.frequency, 0.0);
    QCOMPARE(rec.avgIntervalUs, 0.0);
    QCOMPARE(rec.dataChanges, 0u);
    QCOMPARE(rec.data, QByteArray::fromHex("0102"));
    // A frequency of zero still prints with two decimals.
    QCOMPARE(CanStatistics::frequencyText(rec.frequency), QStringLiteral("0.00"));
    QCOMPARE(
        CanStatistics::lastTimeText(rec.lastTime()), QStringLiteral("2026-12-16 07:08:09.123"));
    // A default record has no last time, so its text is empty.
    QCOMPARE(CanStatistics::lastTimeText(IdStatistics {}.lastTime()), QString());
}

void TestCanStatistics::secondFrameSetsInterval()
{
    CanStatistics stats;
    stats.addMessage(frameAt(0x10, kBaseUs));
    stats.addMessage(frameAt(0x10, kBaseUs + 20000));
    // The first gap is taken as it is: 20 ms gives 50 msg/s.
    QCOMPARE(recordOf(stats, 0x10).avgIntervalUs, 20000.0);
    QCOMPARE(recordOf(stats, 0x10).frequency, 50.0);
    // Third frame 10 ms later: 0.8 x 20 ms + 0.2 x 10 ms = 18 ms.
    stats.addMessage(frameAt(0x10, kBaseUs + 30000));
    QCOMPARE(recordOf(stats, 0x10).avgIntervalUs, 18000.0);
    // Frequency is always 1e6 divided by the averaged interval in microseconds.
    QCOMPARE(recordOf(stats, 0x10).frequency, 1e6 / 18000.0);
}

void TestCanStatistics::convergesOnTenMilliseconds()
{
    CanStatistics stats;
    // Starts from a 50 ms gap, then frames every 10 ms.
    stats.addMessage(frameAt(0x20, kBaseUs));
    // The first gap is 50 ms, 40 ms more than the steady 10 ms that follows.
    qint64 t = kBaseUs + 50000;
    stats.addMessage(frameAt(0x20, t));
    for (int i = 0; i < 60; ++i) {
        t += kTenMsUs;
        stats.addMessage(frameAt(0x20, t));
    }
    // The excess shrinks by 0.8 per frame: 40 ms x 0.8^60 is below 0.1 us.
    const IdStatistics rec = recordOf(stats, 0x20);
    QVERIFY2(qAbs(rec.frequency - 100.0) < 0.001, qPrintable(QString::number(rec.frequency)));
    // Two frames before the loop plus 60 in it.
    QCOMPARE(rec.count, 62u);

    // Exactly 10 ms from the first interval on: exactly 100 msg/s.
    CanStatistics steady;
    for (int i = 0; i < 5; ++i)
        steady.addMessage(frameAt(0x21, kBaseUs + i * kTenMsUs));
    // Each gap equals the first one, so the blended value stays exactly 10000 us and the frequency
    // is exactly 100.
    QCOMPARE(recordOf(steady, 0x21).frequency, 100.0);
    QCOMPARE(CanStatistics::frequencyText(recordOf(steady, 0x21).frequency), QStringLiteral("100"));
}

void TestCanStatistics::equalAndEarlierStamps()
{
    CanStatistics stats;
    stats.addMessage(frameAt(0x30, kBaseUs));
    stats.addMessage(frameAt(0x30, kBaseUs + kTenMsUs));
    stats.addMessage(frameAt(0x30, kBaseUs + kTenMsUs)); // same stamp: counted, no interval
    IdStatistics rec = recordOf(stats, 0x30);
    QCOMPARE(rec.count, 3u);
    QCOMPARE(rec.avgIntervalUs, double(kTenMsUs));
    stats.addMessage(frameAt(0x30, kBaseUs + 5000)); // earlier: counted, becomes the last stamp
    rec = recordOf(stats, 0x30);
    QCOMPARE(rec.count, 4u);
    QCOMPARE(rec.avgIntervalUs, double(kTenMsUs));
    // The earlier frame replaces the stored last stamp, so the next gap is measured from it.
    QCOMPARE(rec.lastStampUs, kBaseUs + 5000);
    stats.addMessage(frameAt(0x30, kBaseUs + 5000 + 20000)); // 20 ms after that
    // The gap is 20 ms from the earlier stamp, blended with 10 ms: 8 ms + 4 ms = 12 ms.
    QCOMPARE(recordOf(stats, 0x30).avgIntervalUs, 0.8 * 10000 + 0.2 * 20000);
}

void TestCanStatistics::dataChanges_data()
{
    QTest::addColumn<QStringList>("payloads");
    QTest::addColumn<quint64>("changes");
    // Each row lists payloads in arrival order, sent 10 ms apart, with the expected change count.
    QTest::newRow("first frame never counts") << QStringList { "0102" } << quint64(0);
    QTest::newRow("same data") << QStringList { "0102", "0102", "0102" } << quint64(0);
    QTest::newRow("one byte differs") << QStringList { "0102", "0103" } << quint64(1);
    // A change of length alone counts as a change.
    QTest::newRow("longer") << QStringList { "0102", "010200" } << quint64(1);
    QTest::newRow("shorter") << QStringList { "0102", "01" } << quint64(1);
    QTest::newRow("to no data") << QStringList { "0102", "" } << quint64(1);
    // Going from an empty payload to data does not count, although going from data to an empty
    // payload does.
    QTest::newRow("after no data") << QStringList { "", "0102" } << quint64(0);
    // Each switch counts, so 01 to 02 and 02 to 01 make two; the repeated 01 adds nothing.
    QTest::newRow("back and forth") << QStringList { "01", "02", "01", "01" } << quint64(2);
    // 128 hex zeros make 64 zero bytes; the second payload differs only in its last byte.
    QTest::newRow("64 bytes last differs")
        << QStringList { QString(128, '0'), QString(127, '0') + "1" } << quint64(1);
}

void TestCanStatistics::dataChanges()
{
    QFETCH(QStringList, payloads);
    QFETCH(quint64, changes);
    CanStatistics stats;
    qint64 t = kBaseUs;
    for (const QString &hex : payloads) {
        t += kTenMsUs;
        stats.addMessage(frameAt(0x40, t, QByteArray::fromHex(hex.toLatin1())));
    }
    const IdStatistics rec = recordOf(stats, 0x40);
    QCOMPARE(rec.dataChanges, changes);
    // The record keeps the newest payload whatever the changes were.
    QCOMPARE(rec.data, QByteArray::fromHex(payloads.last().toLatin1()));
}

void TestCanStatistics::standardAndExtendedKeptApart()
{
    // The same number as an 11-bit and a 29-bit identifier: two messages, two records, each
    // with its own interval and data changes.
    CanStatistics stats;
    stats.addMessage(frameAt(0x123, kBaseUs, QByteArray::fromHex("01"), true));
    stats.addMessage(frameAt(0x123, kBaseUs + 1000, QByteArray::fromHex("02"), false));
    stats.addMessage(frameAt(0x123, kBaseUs + 2000, QByteArray::fromHex("03"), true));
    stats.addMessage(frameAt(0x18FEF100, kBaseUs, {}, true));
    // Three records: standard 0x123, extended 0x123 and extended 0x18FEF100.
    QCOMPARE(stats.size(), 3);
    const IdStatistics standard = recordOf(stats, 0x123, false);
    QCOMPARE(standard.count, 1u);
    QCOMPARE(standard.dataChanges, 0u);
    QCOMPARE(standard.frequency, 0.0);
    const IdStatistics extended = recordOf(stats, 0x123, true);
    QCOMPARE(extended.count, 2u);
    QCOMPARE(extended.dataChanges, 1u);
    // The two extended 0x123 frames are 2 ms apart, so 1e6 / 2000 = 500. The standard frame
    // between them does not break that gap.
    QCOMPARE(extended.frequency, 500.0);   // 2 ms apart
    QCOMPARE(recordOf(stats, 0x18FEF100, true).count, 1u);

    // Written by number, the standard identifier first.
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(stats.writeCsv(buffer));
    const QList<QByteArray> lines = buffer.data().split('\n');
    // Standard identifiers are written with three hex digits and extended ones with eight, both in
    // upper case after 0X. Last times are the base time plus 1 ms and plus 2 ms.
    QCOMPARE(lines.at(1), QByteArray("0X123,1,0.00,2026-12-16 07:08:09.124,0,No"));
    QCOMPARE(lines.at(2), QByteArray("0X00000123,2,500,2026-12-16 07:08:09.125,1,Yes"));
    QCOMPARE(lines.at(3), QByteArray("0X18FEF100,1,0.00,2026-12-16 07:08:09.123,0,Yes"));
}

void TestCanStatistics::errorFramesCounted()
{
    CanStatistics stats;
    CanMessage error = frameAt(0x4, kBaseUs, QByteArray::fromHex("0000000000000008"));
    // Flagged as an error frame, yet it still gets a record and a count.
    error.setErrorFrame(true);
    stats.addMessage(error);
    QCOMPARE(recordOf(stats, 0x4).count, 1u);
}

void TestCanStatistics::quietRule_data()
{
    QTest::addColumn<qint64>("intervalUs");
    QTest::addColumn<qint64>("silentMs");
    QTest::addColumn<bool>("shown");
    // The rows fix where the quiet limit lies: 2 s of silence is still shown after a 10 ms
    // interval, 4 s after a 1 s interval, and 1 ms more hides the frequency.
    QTest::newRow("10 ms, 2 s silent") << qint64(10000) << qint64(2000) << true;
    QTest::newRow("10 ms, just over 2 s") << qint64(10000) << qint64(2001) << false;
    QTest::newRow("1 s, 2.5 s silent") << qint64(1000000) << qint64(2500) << true;
    QTest::newRow("1 s, 4 s silent") << qint64(1000000) << qint64(4000) << true;
    QTest::newRow("1 s, just over 4 s") << qint64(1000000) << qint64(4001) << false;
    // A clock behind the last frame gives a negative silence, which still counts as shown.
    QTest::newRow("clock behind the frame") << qint64(10000) << qint64(-500) << true;
}

void TestCanStatistics::quietRule()
{
    QFETCH(qint64, intervalUs);
    QFETCH(qint64, silentMs);
    QFETCH(bool, shown);
    CanStatistics stats;
    stats.addMessage(frameAt(0x50, kBaseUs));
    stats.addMessage(frameAt(0x50, kBaseUs + intervalUs));
    const IdStatistics rec = recordOf(stats, 0x50);
    // The last frame's time in milliseconds, the unit shownFrequency takes for the current time.
    const qint64 lastMs = (kBaseUs + intervalUs) / 1000;
    const double expected = shown ? 1e6 / double(intervalUs) : 0.0;
    QCOMPARE(CanStatistics::shownFrequency(rec, lastMs + silentMs), expected);
    // shownFrequency only decides what to display; the stored estimate is not changed.
    QCOMPARE(rec.frequency, 1e6 / double(intervalUs)); // the record keeps its estimate
}

void TestCanStatistics::frequencyText_data()
{
    QTest::addColumn<double>("frequency");
    QTest::addColumn<QString>("text");
    // Under 10 the text has two decimals, under 100 one, and from 100 on the whole part is cut
    // off, not rounded.
    QTest::newRow("zero") << 0.0 << "0.00";
    // 0.005 does not round up to 0.01 here.
    QTest::newRow("below 0.01") << 0.005 << "0.00";
    QTest::newRow("0.01") << 0.01 << "0.01";
    QTest::newRow("two decimals") << 9.5 << "9.50";
    QTest::newRow("one decimal") << 12.34 << "12.3";
    QTest::newRow("whole number cut off") << 123.7 << "123";
    QTest::newRow("exactly 100") << 100.0 << "100";
    QTest::newRow("large") << 8000.99 << "8000";
}

void TestCanStatistics::frequencyText()
{
    QFETCH(double, frequency);
    QFETCH(QString, text);
    QCOMPARE(CanStatistics::frequencyText(frequency), text);
}

void TestCanStatistics::csvLines()
{
    CanStatistics stats;
    // Added out of order; written by identifier.
    stats.addMessage(frameAt(0x18FEF100, kBaseUs, QByteArray::fromHex("01"), true));
    stats.addMessage(frameAt(0x7FF, kBaseUs, QByteArray::fromHex("01")));
    // 0x7FF arrives at 0, 8 and 16 ms: gaps of 8 ms give 125 msg/s, two payload changes and a last
    // time 16 ms after the base.
    stats.addMessage(frameAt(0x7FF, kBaseUs + 8000, QByteArray::fromHex("02")));
    stats.addMessage(frameAt(0x7FF, kBaseUs + 16000, QByteArray::fromHex("03")));
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(stats.writeCsv(buffer));
    const QList<QByteArray> lines = buffer.data().split('\n');
    // The line feed after the last line leaves an empty fourth piece when split.
    QCOMPARE(lines.size(), 4); // three lines, each ending in a line feed
    QCOMPARE(lines.at(0),
        QByteArray("CAN ID,Count,Frequency (msg/s),Last Receive Time,"
                   "Data Changes,Extended"));
    QCOMPARE(lines.at(1), QByteArray("0X7FF,3,125,2026-12-16 07:08:09.139,2,No"));
    // A record with a single frame writes 0.00 as its frequency.
    QCOMPARE(lines.at(2), QByteArray("0X18FEF100,1,0.00,2026-12-16 07:08:09.123,0,Yes"));
    QCOMPARE(lines.at(3), QByteArray());
}

void TestCanStatistics::clear()
{
    CanStatistics stats;
    stats.addMessage(frameAt(1, kBaseUs));
    stats.addMessage(frameAt(2, kBaseUs));
    stats.clear();
    QCOMPARE(stats.size(), 0);
    stats.addMessage(frameAt(1, kBaseUs + 1000));
    // After clear() the old stamp is gone, so the new frame starts a record with no interval.
    QCOMPARE(recordOf(stats, 1).count, 1u);
    QCOMPARE(recordOf(stats, 1).avgIntervalUs, 0.0);
}

// Frames counted on two other threads while this one reads the records, as a redraw does.
void TestCanStatistics::framesFromOtherThreads()
{
    CanStatistics stats;
    // Each thread sends 20000 frames over ten identifiers, 2000 for each one.
    constexpr int kPerThread = 20000;
    auto feed = [&stats](quint32 firstId) {
        for (int i = 0; i < kPerThread; ++i)
            stats.addMessage(
                frameAt(firstId + quint32(i % 10), kBaseUs + i * 100, QByteArray(1, char(i))));
    };
    std::thread a(feed, 0x100);
    // Identifiers 0x100 to 0x10E, 15 in all; the five shared ones get frames from both threads.
    std::thread b(feed, 0x105); // overlaps a on 0x105 to 0x109
    uint64_t seen = 0;
    for (int round = 0; round < 200; ++round) {
        seen = 0;
        // Reads records while the threads write; a round's sum can never exceed all frames sent.
        stats.forEachRecord([&seen](const IdStatistics &rec) { seen += rec.count; });
    }
    a.join();
    b.join();
    // Only the last reading round is checked, and it may run before or after the writers finish.
    QVERIFY(seen <= 2u * kPerThread);
    uint64_t total = 0;
    for (const IdStatistics &rec : stats.sortedRecords())
        total += rec.count;
    QCOMPARE(total, 2u * kPerThread);
    QCOMPARE(stats.size(), 15);
    // A shared identifier: 2000 frames from each thread.
    QCOMPARE(recordOf(stats, 0x105).count, 4000u);
}

void TestCanStatistics::busesKeptApart()
{
    CanStatistics stats;
    // One message on two buses: counts, intervals and changes of each bus alone.
    stats.addMessage(frameAt(0x100, kBaseUs, QByteArray::fromHex("01")));
    CanMessage other = frameAt(0x100, kBaseUs + 5000, QByteArray::fromHex("02"));
    other.setBus(1);
    stats.addMessage(other);
    stats.addMessage(frameAt(0x100, kBaseUs + kTenMsUs, QByteArray::fromHex("01")));
    QCOMPARE(stats.size(), 2);
    const QList<IdStatistics> records = stats.sortedRecords();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0).bus, quint8(0));
    QCOMPARE(records.at(0).count, 2u);
    // The bus-1 frame neither splits bus 0's 10 ms gap nor counts as a data change for it.
    QCOMPARE(records.at(0).avgIntervalUs, double(kTenMsUs));
    QCOMPARE(records.at(0).dataChanges, 0u);
    QCOMPARE(records.at(1).bus, quint8(1));
    QCOMPARE(records.at(1).count, 1u);
    QCOMPARE(records.at(1).data, QByteArray::fromHex("02"));

    // Several buses: the CSV names each record's bus, counted from 1.
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(stats.writeCsv(buffer));
    const QList<QByteArray> lines = buffer.data().split('\n');
    QCOMPARE(lines.size(), 4);
    // With more than one bus, the header gains a Bus column.
    QCOMPARE(lines.at(0),
        QByteArray("CAN ID,Count,Frequency (msg/s),Last Receive Time,Data Changes,Extended,Bus"));
    // Bus numbers in the CSV are the record's bus plus one.
    QCOMPARE(lines.at(1), QByteArray("0X100,2,100,2026-12-16 07:08:09.133,0,No,1"));
    QCOMPARE(lines.at(2), QByteArray("0X100,1,0.00,2026-12-16 07:08:09.128,0,No,2"));
}

int main(int argc, char **argv)
{
    // Local times in the expectations are UTC.
    qputenv("TZ", "UTC");
    // tzset re-reads TZ, so the C library's local time is UTC before any formatting.
    tzset();
    // A core application is enough; these tests create no widgets.
    QCoreApplication app(argc, argv);
    TestCanStatistics test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_canstatistics.moc"
