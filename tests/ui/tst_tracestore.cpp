/*
 * Checks TraceStore. It records only while recording is on and keeps the newest 500000 frames. A
 * display queue (pendingEntries) holds the newest 10000. Display filters hide rows while keeping
 * every frame. Frames convert to and from CanMessage relative to a recording base. The tests also
 * cover collectForDisplay, whole and block-wise loading, clear, the frame count text and id text.
 * counted() stores a frame's sequence number in its first four data bytes and countOf reads it
 * back, so the tests can tell which frames survived and in what order.
 */
#include "../files/tracetestutil.h"
#include "canmessage.h"
#include "tracestore.h"

#include <QTest>

// Allows TraceEntry to be carried in QVariant, as QTest data columns need.
Q_DECLARE_METATYPE(TraceEntry)

namespace {

// A received standard frame whose identifier and first byte count frames: frame n has time n µs
// after the recording base.
CanMessage counted(quint32 n, quint64 baseUs = 0)
{
    CanMessage m;
    // The id is masked to 11 bits so it stays standard, for example n = 0x805 gives id 0x005; the
    // full count lives in the data bytes.
    m.setId(n & 0x7FF);
    m.setLength(4);
    for (quint8 i = 0; i < 4; ++i)
        m.setByteAt(i, quint8(n >> (8 * i)));
    m.setTimestampUs(baseUs + n);
    return m;
}

quint32 countOf(const TraceEntry &e)
{
    // Rebuilds the count from data bytes 0 to 3, low byte first.
    return quint32(e.data[0]) | quint32(e.data[1]) << 8 | quint32(e.data[2]) << 16 | quint32(e.data[3]) << 24;
}

FilterSet onlyId(quint32 id)
{
    FilterSet set;
    FilterRule rule = set.newRule();
    // Only the id range is narrowed to one id; the other rule fields keep newRule's values.
    rule.idFrom = rule.idTo = id;
    set.rules = {rule};
    return set;
}

} // namespace

class TestTraceStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notRecordingStoresNothing();
    void storeLimitKeepsNewest();
    void displayQueueLimit();
    void filterHidesButKeeps();
    void entryFromMessage_data();
    void entryFromMessage();
    void replayMessageCarriesEntry();
    void collectForDisplay_data();
    void collectForDisplay();
    void loadKeepsMostRecent();
    void appendLoadedInBlocks_data();
    void appendLoadedInBlocks();
    void clearDuringRecording();
    void frameCountText_data();
    void frameCountText();
    void idTextSameAsFrameViews();
};

void TestTraceStore::notRecordingStoresNothing()
{
    TraceStore store;
    // While not recording, record returns false and neither stores nor queues anything.
    QVERIFY(!store.record(counted(1), false, FilterSet()));
    QVERIFY(store.isEmpty());
    QVERIFY(store.pendingEntries().empty());
    store.startRecording(0);
    QVERIFY(store.record(counted(1), false, FilterSet()));
    store.stopRecording();
    QVERIFY(!store.record(counted(2), false, FilterSet()));
    QCOMPARE(store.size(), 1);
}

void TestTraceStore::storeLimitKeepsNewest()
{
    TraceStore store;
    store.startRecording(0);
    // One frame more than the 500000 the store keeps.
    constexpr quint32 kRecorded = 500001;
    for (quint32 n = 0; n < kRecorded; ++n)
        store.record(counted(n), false, FilterSet());
    QCOMPARE(store.size(), 500000);
    // The first frame recorded is the one that went.
    QCOMPARE(countOf(store.entries().front()), 1u);
    // Time 1 because the base is 0 and frame n has time n.
    QCOMPARE(store.entries().front().time, quint64(1));
    QCOMPARE(countOf(store.entries().back()), kRecorded - 1);
    // Sampled with a stride; entry i holds frame i + 1 because frame 0 was dropped.
    for (size_t i = 1; i < store.entries().size(); i += 99991)
        QCOMPARE(countOf(store.entries()[i]), quint32(i + 1));
}

void TestTraceStore::displayQueueLimit()
{
    TraceStore store;
    store.startRecording(0);
    for (quint32 n = 0; n < 25000; ++n)
        store.record(counted(n), n % 2, FilterSet());
    // Of 25000 frames the queue keeps the newest: counts 15000 to 24999, 10000 frames.
    QCOMPARE(qint64(store.pendingEntries().size()), TraceStore::kDisplayLimit);
    QCOMPARE(countOf(store.pendingEntries().front()), 15000u);
    QCOMPARE(countOf(store.pendingEntries().back()), 24999u);
}

void TestTraceStore::filterHidesButKeeps()
{
    TraceStore store;
    store.startRecording(0);
    const FilterSet filter = onlyId(0x005);
    for (quint32 n = 0; n < 10; ++n)
        store.record(counted(n), false, filter);
    QCOMPARE(store.size(), 10);
    QCOMPARE(store.pendingEntries().size(), size_t(1));
    QCOMPARE(store.pendingEntries().front().id, 0x005u);

    // Error frames pass while the filter keeps them visible.
    CanMessage err = counted(0x300);
    err.setErrorFrame(true);
    store.record(err, false, filter);
    QCOMPARE(store.pendingEntries().size(), size_t(2));
    FilterSet hideErrors = filter;
    hideErrors.showErrors = false;
    // The error frame is stored but not queued, giving 10 + 2 = 12 stored against 2 queued.
    store.record(err, false, hideErrors);
    QCOMPARE(store.pendingEntries().size(), size_t(2));
    QCOMPARE(store.size(), 12);
}

void TestTraceStore::entryFromMessage_data()
{
    QTest::addColumn<quint64>("base");
    QTest::addColumn<quint64>("stamp");
    QTest::addColumn<quint64>("host");
    QTest::addColumn<quint64>("time");
    QTest::addColumn<quint64>("hostTime");
    const quint64 base = 1700000000123000ull;
    // Both times are taken relative to the base: base + 90000000001 gives 90000000001.
    QTest::newRow("after the base") << base << base + 90000000001ull << base + 90000000500ull
                                    << quint64(90000000001ull) << quint64(90000000500ull);
    // A host time of 0 is kept as 0 instead of being turned into a relative time.
    QTest::newRow("no host time stays 0") << base << base + 5 << quint64(0) << quint64(5) << quint64(0);
    // A stamp before the base gives 0 rather than wrapping around, and so does the host time.
    QTest::newRow("before the base is 0") << base << base - 5 << base - 1 << quint64(0) << quint64(0);
    // With base 0 both times pass through unchanged.
    QTest::newRow("zero base keeps program time") << quint64(0) << quint64(42) << quint64(43) << quint64(42)
                                                  << quint64(43);
}

void TestTraceStore::entryFromMessage()
{
    QFETCH(quint64, base);
    QFETCH(quint64, stamp);
    QFETCH(quint64, host);
    CanMessage m;
    // No extended flag is set, yet the entry comes out extended.
    m.setId(0x18DAF110);
    m.setFd(true);
    m.setBrs(true);
    m.setLength(12);
    for (quint8 i = 0; i < 12; ++i)
        m.setByteAt(i, quint8(0xA0 + i));
    m.setTimestampUs(stamp);
    m.setHostTimestampUs(host);
    // true marks the frame as transmitted, which shows up as e.isTx.
    const TraceEntry e = TraceStore::entryFromMessage(m, true, base);
    QTEST(e.time, "time");
    QTEST(e.hostTime, "hostTime");
    QCOMPARE(e.id, 0x18DAF110u);
    QVERIFY(e.extended && e.fd && e.brs && e.isTx && !e.rtr && !e.error);
    QCOMPARE(e.length, quint8(12));
    for (int i = 0; i < 12; ++i)
        QCOMPARE(e.data[i], quint8(0xA0 + i));
}

void TestTraceStore::replayMessageCarriesEntry()
{
    // Covers a transmitted frame, an extended RTR frame with length 3 and no data bytes, an FD
    // frame with BRS and 12 bytes, and an error frame.
    const QList<TraceEntry> entries = {
        makeEntry(90000000000ull, 0x7FF, Tx, {1, 2, 3}),
        makeEntry(1, 0x5, Ext | Rtr, {}, 3),
        makeEntry(2, 0x100, Fd | Brs, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2}),
        makeEntry(3, 0x1, Err, {4, 0}),
    };
    for (const TraceEntry &e : entries) {
        const CanMessage m = TraceStore::messageFromEntry(e);
        // The message's receive flag is the inverse of isTx, its timestamp is the entry time, and
        // it carries no host time.
        QCOMPARE(m.isRx(), !e.isTx);
        QCOMPARE(m.timestampUs(), e.time);
        QCOMPARE(m.hostTimestampUs(), quint64(0));
        // Read back through the recording path with a zero base: the same entry.
        QVERIFY(TraceStore::entryFromMessage(m, e.isTx, 0) == e);
    }
}

void TestTraceStore::collectForDisplay_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<bool>("oddOnly");
    QTest::addColumn<int>("count");
    QTest::addColumn<quint32>("first");
    QTest::addColumn<quint32>("last");
    // The store holds frames 0 to 19999. With n = -1 the whole store is searched and the newest
    // 10000 are queued: 10000 to 19999.
    QTest::newRow("whole store, newest 10000") << qint64(-1) << false << 10000 << 10000u << 19999u;
    QTest::newRow("past the end is the whole store") << qint64(99999) << false << 10000 << 10000u << 19999u;
    // Only the first 15000 frames are searched, and the newest 10000 of those are 5000 to 14999.
    QTest::newRow("first 15000") << qint64(15000) << false << 10000 << 5000u << 14999u;
    QTest::newRow("first 3") << qint64(3) << false << 3 << 0u << 2u;
    QTest::newRow("none") << qint64(0) << false << 0 << 0u << 0u;
    // The odd frames 1 to 19999 number exactly 10000.
    QTest::newRow("filter, newest 10000 matching") << qint64(-1) << true << 10000 << 1u << 19999u;
    // Frames 0 to 100 hold 50 odd frames, 1 to 99.
    QTest::newRow("filter among the first 101") << qint64(101) << true << 50 << 1u << 99u;
}

void TestTraceStore::collectForDisplay()
{
    QFETCH(qint64, n);
    QFETCH(bool, oddOnly);
    QFETCH(int, count);
    TraceStore store;
    store.startRecording(0);
    // Odd frames are transmitted: a filter without received frames shows them only.
    for (quint32 i = 0; i < 20000; ++i)
        store.record(counted(i), i % 2, FilterSet());
    FilterSet filter;
    if (oddOnly) {
        FilterRule rule = filter.newRule();
        // Received frames are excluded, and the id range reaches 0x7FF so it covers every id
        // counted produces.
        rule.rx = false;
        rule.idTo = 0x7FF;
        filter.rules = {rule};
    }
    // n limits how many frames from the start of the store are searched.
    store.collectForDisplay(n, filter);
    const std::deque<TraceEntry> &pending = store.pendingEntries();
    QCOMPARE(int(pending.size()), count);
    if (count == 0)
        return;
    QTEST(countOf(pending.front()), "first");
    QTEST(countOf(pending.back()), "last");
    for (size_t i = 1; i < pending.size(); ++i)
        QVERIFY(countOf(pending[i]) == countOf(pending[i - 1]) + (oddOnly ? 2 : 1));
}

void TestTraceStore::loadKeepsMostRecent()
{
    QList<TraceEntry> frames;
    constexpr int kFileFrames = 600000;
    frames.reserve(kFileFrames);
    for (int i = 0; i < kFileFrames; ++i)
        frames.append(makeEntry(quint64(i), quint32(i) & 0x7FF, Std, {}));
    TraceStore store;
    store.startRecording(777);
    store.stopRecording();
    // Load returns the number dropped: 600000 - 500000 = 100000, the oldest ones. It also resets
    // the base set by startRecording to 0.
    QCOMPARE(store.load(frames), qint64(100000));
    QCOMPARE(store.size(), 500000);
    QCOMPARE(store.entries().front().time, quint64(100000));
    QCOMPARE(store.entries().back().time, quint64(kFileFrames - 1));
    QCOMPARE(store.recordingBase(), quint64(0));
    // A second load replaces the store: one entry, none dropped.
    QCOMPARE(store.load({makeEntry(5, 1, Std, {})}), qint64(0));
    QCOMPARE(store.size(), 1);
}

void TestTraceStore::appendLoadedInBlocks_data()
{
    QTest::addColumn<int>("fileFrames");
    QTest::addColumn<int>("blockFrames");
    QTest::newRow("fewer than the store, small blocks") << 120000 << 7919;
    QTest::newRow("more than the store, small blocks") << 1100000 << 7919;
    QTest::newRow("more than the store, one block") << 600000 << 600000;
    QTest::newRow("blocks larger than the store") << 1300000 << 650000;
}

void TestTraceStore::appendLoadedInBlocks()
{
    // A file read block by block keeps what reading it whole keeps: its newest 500000 frames,
    // oldest first, and counts the rest as dropped.
    QFETCH(int, fileFrames);
    QFETCH(int, blockFrames);
    TraceStore store;
    qint64 dropped = 0;
    QList<TraceEntry> block;
    for (int i = 0; i < fileFrames; ++i) {
        block.append(makeEntry(quint64(i), quint32(i) & 0x7FF, Std, {}));
        // A block is passed on when full or at the last frame, so the final short block is not
        // lost.
        if (block.size() == blockFrames || i == fileFrames - 1) {
            dropped += store.appendLoaded(block);
            block.clear();
            // The limit holds after every block, not only at the end.
            QVERIFY(store.size() <= TraceStore::kStoreLimit);
        }
    }
    const qint64 kept = qMin<qint64>(fileFrames, TraceStore::kStoreLimit);
    QCOMPARE(store.size(), kept);
    // For example, 1100000 frames keep 500000, drop 600000, and entry i has time 600000 + i.
    QCOMPARE(dropped, fileFrames - kept);
    for (qint64 i = 0; i < kept; ++i) {
        if (store.entries()[size_t(i)].time != quint64(fileFrames - kept + i))
            QFAIL(qPrintable(QStringLiteral("entry %1 out of order").arg(i)));
    }
}

void TestTraceStore::clearDuringRecording()
{
    TraceStore store;
    // With base 100, counted(n, 100) has time n after the base.
    store.startRecording(100);
    for (quint32 n = 0; n < 5; ++n)
        store.record(counted(n, 100), false, FilterSet());
    // Clear empties the store and the queue but keeps recording on with the same base.
    store.clear();
    QVERIFY(store.isEmpty());
    QVERIFY(store.pendingEntries().empty());
    QVERIFY(store.isRecording());
    QCOMPARE(store.recordingBase(), quint64(100));
    store.record(counted(9, 100), false, FilterSet());
    QCOMPARE(store.size(), 1);
    // The new frame is stored relative to the kept base: 109 - 100 = 9.
    QCOMPARE(store.entries().front().time, quint64(9));
    QCOMPARE(store.pendingEntries().size(), size_t(1));
}

void TestTraceStore::frameCountText_data()
{
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<bool>("filterOn");
    QTest::addColumn<QString>("text");
    // Text shape: "Frames: stored / limit   (showing last rows)".
    QTest::newRow("empty") << qint64(0) << qint64(0) << false << "Frames: 0 / 500000   (showing last 0)";
    QTest::newRow("at the limits") << qint64(500000) << qint64(10000) << false
                                   << "Frames: 500000 / 500000   (showing last 10000)";
    // With a filter on, a note says rows are hidden but nothing is discarded.
    QTest::newRow("filter on")
        << qint64(100) << qint64(0) << true
        << QString::fromUtf8("Frames: 100 / 500000   (showing last 0)   [display filter on \u2014 rows "
                             "hidden, none discarded]");
}

void TestTraceStore::frameCountText()
{
    QFETCH(qint64, stored);
    QFETCH(qint64, rows);
    QFETCH(bool, filterOn);
    QTEST(TraceStore::frameCountText(stored, rows, filterOn), "text");
}

void TestTraceStore::idTextSameAsFrameViews()
{
    // The table and the CSV write identifiers exactly as every other frame view does.
    const quint32 ids[] = {0x0, 0x5, 0x7F, 0x123, 0x7FF, 0x800, 0xFFFF, 0x18FEF100, 0x1FFFFFFF, 0xFFFFFFFF};
    for (quint32 id : ids) {
        for (bool extended : {false, true})
            QCOMPARE(traceIdText(id, extended), canIdText(id, extended));
    }
}

QTEST_GUILESS_MAIN(TestTraceStore)
#include "tst_tracestore.moc"
