#include "backend.h"
#include "cyclicschedule.h"
#include "cyclicsender.h"
#include "recordingchannel.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace {

using Entry = CyclicSender::Entry;

Entry entry(int msgId, int periodMs, qint64 dueMs, quint32 canId = 0x100)
{
    Entry e;
    e.msgId = msgId;
    e.periodMs = periodMs;
    e.nextDueMs = dueMs;
    e.msg.setId(canId);
    e.msg.setLength(1);
    e.msg.setByteAt(0, quint8(msgId));
    return e;
}

// Serves at nowMs and returns the ids handed to send, in order.
QList<int> serve(QList<Entry> &entries, qint64 nowMs, bool accept = true)
{
    QList<int> sent;
    CyclicSchedule::serve(entries, nowMs, [&](const Entry &e) {
        sent.append(e.msgId);
        return accept;
    });
    return sent;
}

} // namespace

class TestCyclicSender : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void metaTypeNames();
    void advance_data();
    void advance();
    void serveDueEntries();
    void stallSendsOnceAndRealigns();
    void gridInvariant();
    void replaceKeepsRunningDueTimes();
    void phaseOffset_data();
    void phaseOffset();
    void rowsStartedTogetherSpread();
    void closedChannelSendsNothing_data();
    void closedChannelSendsNothing();
    void tickReportsFrames();
    void refusedFrameReportedAndAdvanced();
    void runsOnItsThread();
};

void TestCyclicSender::metaTypeNames()
{
    CyclicSender::registerMetaTypes();
    QCOMPARE(QMetaType::fromName("CyclicSender::Entry"), QMetaType::fromType<Entry>());
    QCOMPARE(
        QMetaType::fromName("QList<CyclicSender::Entry>"), QMetaType::fromType<QList<Entry>>());
}

void TestCyclicSender::advance_data()
{
    QTest::addColumn<qint64>("due");
    QTest::addColumn<int>("period");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("due exactly now") << qint64(1000) << 100 << qint64(1000) << qint64(1100);
    QTest::newRow("a little late") << qint64(1000) << 100 << qint64(1030) << qint64(1100);
    QTest::newRow("stall of 3.5 periods") << qint64(1000) << 100 << qint64(1350) << qint64(1400);
    QTest::newRow("stall ending on a grid point")
        << qint64(1000) << 100 << qint64(1300) << qint64(1400);
    QTest::newRow("one period late exactly") << qint64(1000) << 100 << qint64(1100) << qint64(1200);
    QTest::newRow("1 ms period") << qint64(1000) << 1 << qint64(1005) << qint64(1006);
    QTest::newRow("odd period") << qint64(7) << 13 << qint64(100) << qint64(111);
}

void TestCyclicSender::advance()
{
    QFETCH(qint64, due);
    QFETCH(int, period);
    QFETCH(qint64, now);
    QFETCH(qint64, expected);
    QCOMPARE(CyclicSchedule::advance(due, period, now), expected);
}

void TestCyclicSender::serveDueEntries()
{
    QList<Entry> entries { entry(1, 100, 1000), entry(2, 100, 1001), entry(3, 0, 900),
        entry(4, -5, 900), entry(5, 10, 999) };
    QCOMPARE(serve(entries, 1000), (QList<int> { 1, 5 }));
    QCOMPARE(entries.at(0).nextDueMs, qint64(1100));
    QCOMPARE(entries.at(1).nextDueMs, qint64(1001));
    QCOMPARE(entries.at(2).nextDueMs, qint64(900));
    QCOMPARE(entries.at(3).nextDueMs, qint64(900));
    QCOMPARE(entries.at(4).nextDueMs, qint64(1009));
    // Period 0 or less is never sent, however late.
    QCOMPARE(serve(entries, 100000), (QList<int> { 1, 2, 5 }));
}

void TestCyclicSender::stallSendsOnceAndRealigns()
{
    QList<Entry> entries { entry(1, 100, 1000) };
    QCOMPARE(serve(entries, 1350), QList<int> { 1 });
    QCOMPARE(entries.at(0).nextDueMs, qint64(1400));
    QCOMPARE(serve(entries, 1399), QList<int> {});
    // A refused frame advances the same way.
    QCOMPARE(serve(entries, 1400, false), QList<int> { 1 });
    QCOMPARE(entries.at(0).nextDueMs, qint64(1500));
}

void TestCyclicSender::gridInvariant()
{
    QRandomGenerator random(42);
    for (int round = 0; round < 200; ++round) {
        const int period = 1 + int(random.bounded(500));
        const qint64 first = 1'000'000 + random.bounded(1000);
        QList<Entry> entries { entry(1, period, first) };
        qint64 now = first - 5;
        int sends = 0;
        for (int step = 0; step < 50; ++step) {
            now += random.bounded(3 * period + 1);
            const qint64 before = entries.at(0).nextDueMs;
            const QList<int> sent = serve(entries, now);
            QCOMPARE(sent.size(), now >= before ? 1 : 0);
            sends += int(sent.size());
            const qint64 due = entries.at(0).nextDueMs;
            if (!sent.isEmpty()) {
                QVERIFY(due > now);
                QVERIFY(due - now <= period);
            }
            QCOMPARE((due - first) % period, qint64(0));
        }
        QVERIFY(sends > 0);
    }
}

void TestCyclicSender::replaceKeepsRunningDueTimes()
{
    QList<Entry> current { entry(1, 100, 1000) };
    QCOMPARE(serve(current, 1000), QList<int> { 1 });
    // A rebuild brings the running id with the tab's first due time and a new id.
    CyclicSchedule::replace(current, { entry(1, 50, 5000), entry(2, 100, 2000) });
    QCOMPARE(current.size(), 2);
    QCOMPARE(current.at(0).nextDueMs, qint64(1100));
    QCOMPARE(current.at(0).periodMs, 50); // an edited cycle time is taken
    QCOMPARE(current.at(1).nextDueMs, qint64(2000));
    // Stopped and started again: a new id, so the new due time.
    CyclicSchedule::replace(current, { entry(2, 100, 9000) });
    CyclicSchedule::replace(current, { entry(2, 100, 9000), entry(3, 100, 7000) });
    QCOMPARE(current.at(0).nextDueMs, qint64(2000));
    QCOMPARE(current.at(1).nextDueMs, qint64(7000));
    // A later duplicate id wins.
    QList<Entry> dup { entry(4, 10, 100), entry(4, 10, 300) };
    CyclicSchedule::replace(dup, { entry(4, 10, 999) });
    QCOMPARE(dup.at(0).nextDueMs, qint64(300));
}

void TestCyclicSender::phaseOffset_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QList<qint64>>("dues");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("nothing running") << 100 << qint64(1000) << QList<qint64> {} << qint64(0);
    QTest::newRow("1 ms period") << 1 << qint64(1000) << QList<qint64> { 1000 } << qint64(0);
    QTest::newRow("one running, half a period away")
        << 100 << qint64(1000) << QList<qint64> { 1100 } << qint64(50);
    QTest::newRow("one running, phase not zero")
        << 100 << qint64(1030) << QList<qint64> { 1100 } << qint64(20);
    QTest::newRow("two running, tie keeps the wrap-around gap")
        << 100 << qint64(1000) << QList<qint64> { 1100, 1150 } << qint64(75);
    QTest::newRow("three running fill the widest gap")
        << 100 << qint64(1000) << QList<qint64> { 1000, 1050, 1075 } << qint64(25);
    QTest::newRow("due in the past") << 100 << qint64(1000) << QList<qint64> { 940 } << qint64(90);
    QTest::newRow("odd gap rounds down") << 101 << qint64(0) << QList<qint64> { 0 } << qint64(50);
}

void TestCyclicSender::phaseOffset()
{
    QFETCH(int, period);
    QFETCH(qint64, now);
    QFETCH(QList<qint64>, dues);
    QFETCH(qint64, expected);
    QCOMPARE(CyclicSchedule::phaseOffset(period, now, dues), expected);
}

void TestCyclicSender::rowsStartedTogetherSpread()
{
    // What the tab does for each start: due = now + offset + period.
    const qint64 now = 50'000;
    const int period = 100;
    QList<qint64> dues;
    for (int i = 0; i < 3; ++i)
        dues.append(now + CyclicSchedule::phaseOffset(period, now, dues) + period);
    QCOMPARE(dues.at(1) - dues.at(0), qint64(50));
    QCOMPARE(dues.at(2) - dues.at(1), qint64(25));

    // And the frames then go out on those phases.
    QList<Entry> entries;
    for (int i = 0; i < 3; ++i)
        entries.append(entry(i + 1, period, dues.at(i)));
    QList<qint64> sendTimes[3];
    for (qint64 t = now; t < now + 1100; ++t) {
        CyclicSchedule::serve(entries, t, [&](const Entry &e) {
            sendTimes[e.msgId - 1].append(t);
            return true;
        });
    }
    for (int i = 0; i < 3; ++i)
        QCOMPARE(sendTimes[i].size(), 10);
    for (int k = 0; k < 10; ++k) {
        QCOMPARE(sendTimes[1].at(k) - sendTimes[0].at(k), qint64(50));
        QCOMPARE(sendTimes[2].at(k) - sendTimes[1].at(k), qint64(25));
    }
}

void TestCyclicSender::closedChannelSendsNothing_data()
{
    QTest::addColumn<bool>("hasChannel");
    QTest::newRow("no channel") << false;
    QTest::newRow("channel set but closed") << true;
}

void TestCyclicSender::closedChannelSendsNothing()
{
    QFETCH(bool, hasChannel);
    RecordingChannel channel;
    channel.open = false;
    CyclicSender sender;
    QSignalSpy sent(&sender, &CyclicSender::frameSent);
    QSignalSpy failed(&sender, &CyclicSender::frameFailed);
    if (hasChannel)
        sender.setInterface(&channel);
    sender.setSchedule({ entry(1, 10, 1000) });
    sender.tickAt(5000);
    QCOMPARE(channel.sentCount(), 0);
    QCOMPARE(sent.count(), 0);
    QCOMPARE(failed.count(), 0);
    // Due times hold while the channel is closed; once it opens the entry sends once and
    // realigns to its grid.
    QCOMPARE(sender.schedule().at(0).nextDueMs, qint64(1000));
    channel.open = true;
    sender.setInterface(&channel);
    sender.tickAt(5005);
    QCOMPARE(channel.sentCount(), 1);
    QCOMPARE(sender.schedule().at(0).nextDueMs, qint64(5010));
}

void TestCyclicSender::tickReportsFrames()
{
    RecordingChannel channel;
    CyclicSender sender;
    QSignalSpy sent(&sender, &CyclicSender::frameSent);
    sender.setInterface(&channel);
    sender.setSchedule({ entry(7, 100, 1000, 0x321), entry(8, 100, 1200, 0x322) });
    const quint64 before = Backend::instance()->currentTimestampUs();
    sender.tickAt(1000);
    const quint64 after = Backend::instance()->currentTimestampUs();
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).toInt(), 7);
    const CanMessage msg = sent.at(0).at(1).value<CanMessage>();
    QCOMPARE(msg.id(), 0x321u);
    QCOMPARE(msg.byteAt(0), quint8(7));
    QVERIFY(msg.timestampUs() >= before && msg.timestampUs() <= after);
    QCOMPARE(channel.sent().at(0).timestampUs(), msg.timestampUs());
    QCOMPARE(sender.schedule().at(0).nextDueMs, qint64(1100));
    QCOMPARE(sender.schedule().at(1).nextDueMs, qint64(1200));
}

void TestCyclicSender::refusedFrameReportedAndAdvanced()
{
    RecordingChannel channel;
    channel.accept = false;
    CyclicSender sender;
    QSignalSpy sent(&sender, &CyclicSender::frameSent);
    QSignalSpy failed(&sender, &CyclicSender::frameFailed);
    sender.setInterface(&channel);
    sender.setSchedule({ entry(3, 10, 1000) });
    sender.tickAt(1000);
    sender.tickAt(1005);
    sender.tickAt(1010);
    QCOMPARE(sent.count(), 0);
    QCOMPARE(failed.count(), 2);
    QCOMPARE(failed.at(0).at(0).toInt(), 3);
    QCOMPARE(channel.sentCount(), 2);
    QCOMPARE(sender.schedule().at(0).nextDueMs, qint64(1020));
}

void TestCyclicSender::runsOnItsThread()
{
    RecordingChannel channel;
    QThread thread;
    auto *sender = new CyclicSender;
    sender->moveToThread(&thread);
    connect(&thread, &QThread::finished, sender, &QObject::deleteLater);
    QList<int> ids;
    connect(sender, &CyclicSender::frameSent, this,
        [&ids](int msgId, const CanMessage &) { ids.append(msgId); });
    thread.start();
    QMetaObject::invokeMethod(sender, &CyclicSender::start, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        sender, [sender, &channel] { sender->setInterface(&channel); },
        Qt::BlockingQueuedConnection);
    const QList<Entry> schedule { entry(11, 2, QDateTime::currentMSecsSinceEpoch()) };
    QMetaObject::invokeMethod(
        sender, [sender, schedule] { sender->setSchedule(schedule); }, Qt::QueuedConnection);
    QTRY_VERIFY(ids.size() >= 5);
    QMetaObject::invokeMethod(sender, &CyclicSender::stop, Qt::BlockingQueuedConnection);
    thread.quit();
    QVERIFY(thread.wait(2000));
    QVERIFY(ids.count(11) == ids.size());
    QVERIFY(channel.sentCount() >= ids.size());
}

QTEST_GUILESS_MAIN(TestCyclicSender)
#include "tst_cyclicsender.moc"
