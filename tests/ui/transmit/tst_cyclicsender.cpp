#include "backend.h"
#include "cyclicschedule.h"
#include "cyclicsender.h"
#include "recordingchannel.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

#include <unistd.h>

namespace {

using Entry = CyclicSender::Entry;
using Due = CyclicSchedule::Due;
constexpr qint64 kMs = CyclicSchedule::kNsPerMs;

Entry entry(int msgId, int periodMs, qint64 dueMs, quint32 canId = 0x100)
{
    Entry e;
    e.msgId = msgId;
    e.periodMs = periodMs;
    e.nextDueNs = dueMs * kMs;
    e.msg.setId(canId);
    e.msg.setLength(1);
    e.msg.setByteAt(0, quint8(msgId));
    return e;
}

CyclicSchedule schedule(const QList<Entry> &entries)
{
    CyclicSchedule s;
    s.replace(entries);
    return s;
}

// Due time of the entry at `index` (schedule order), in milliseconds.
qint64 dueMs(const CyclicSchedule &s, int index)
{
    const qint64 ns = s.entries().at(index).nextDueNs;
    return ns % kMs == 0 ? ns / kMs : -1;
}

// One pass at nowMs on a clock that stands still; returns the ids handed to send, in order.
QList<int> serve(CyclicSchedule &s, qint64 nowMs, bool accept = true)
{
    QList<int> sent;
    s.serve([nowMs] { return nowMs * kMs; },
        [&](const Due &d) {
            sent.append(d.msgId);
            return accept;
        },
        [](const Due &) { QFAIL("nothing is refused on a channel that answers at once"); });
    return sent;
}

// A channel stuck the way an adapter with a full transmit pool is: every send holds the
// caller for `blockMs` of the injected clock and is then refused, until it is freed.
class StuckChannel : public RecordingChannel
{
public:
    explicit StuckChannel(qint64 &clockNs)
        : clock(clockNs)
    { }
    bool sendMessage(const CanMessage &msg) override
    {
        if (stuck) {
            clock += blockMs * kMs;
            accept = false;
        } else {
            accept = true;
        }
        return RecordingChannel::sendMessage(msg);
    }
    qint64 &clock;
    bool stuck = true;
    int blockMs = 30;
};

} // namespace

namespace {

// Whether a thread of this process sleeps in the kernel (on a lock or a condition), from its
// state in /proc: a thread that is running or has returned is not asleep.
bool threadAsleep(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')'); // the state follows the command name
    return nameEnd > 0 && nameEnd + 2 < line.size()
           && (line.at(nameEnd + 2) == 'S' || line.at(nameEnd + 2) == 'D');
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
    void earliestFirstRowOrderOnTies();
    void stallSendsOnceAndRealigns();
    void gridInvariant();
    void clockJumpSendsOnceAndRealigns();
    void replaceKeepsRunningDueTimes();
    void phaseOffset_data();
    void phaseOffset();
    void rowsStartedTogetherSpread();
    void stuckChannelDoesNotHoldOtherRows();
    void slowAcceptedSendStillSendsTheOthers();
    void closedChannelSendsNothing_data();
    void closedChannelSendsNothing();
    void passReportsFrames();
    void refusedFrameReportedAndAdvanced();
    void runsOnItsThread();
    void channelHandOverWaitsForSend();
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
    QCOMPARE(CyclicSchedule::advance(due * kMs, period * kMs, now * kMs), expected * kMs);
    // Nanoseconds late: still the next grid point, never a point off the grid.
    QCOMPARE(CyclicSchedule::advance(due * kMs, period * kMs, now * kMs + 1), expected * kMs);
}

void TestCyclicSender::serveDueEntries()
{
    CyclicSchedule s = schedule({ entry(1, 100, 1000), entry(2, 100, 1001), entry(3, 0, 900),
        entry(4, -5, 900), entry(5, 10, 999) });
    QCOMPARE(s.nextDueNs(), std::optional<qint64>(999 * kMs));
    QCOMPARE(serve(s, 1000), (QList<int> { 5, 1 }));
    QCOMPARE(dueMs(s, 0), qint64(1100));
    QCOMPARE(dueMs(s, 1), qint64(1001));
    QCOMPARE(dueMs(s, 2), qint64(900));
    QCOMPARE(dueMs(s, 3), qint64(900));
    QCOMPARE(dueMs(s, 4), qint64(1009));
    QCOMPARE(s.nextDueNs(), std::optional<qint64>(1001 * kMs));
    // Period 0 or less is never sent, however late.
    QCOMPARE(serve(s, 100000), (QList<int> { 2, 5, 1 })); // earliest due first
    // Nothing with a period: nothing to wait for.
    CyclicSchedule idle = schedule({ entry(3, 0, 900) });
    QVERIFY(idle.isEmpty());
    QVERIFY(!idle.nextDueNs());
}

void TestCyclicSender::earliestFirstRowOrderOnTies()
{
    CyclicSchedule s = schedule({ entry(1, 10, 1005), entry(2, 10, 1000), entry(3, 10, 1005),
        entry(4, 10, 1002), entry(5, 10, 1000) });
    QCOMPARE(serve(s, 1004), (QList<int> { 2, 5, 4 }));
    QCOMPARE(serve(s, 1009), (QList<int> { 1, 3 }));
    QCOMPARE(serve(s, 1009), QList<int> {});
    QCOMPARE(serve(s, 1010), (QList<int> { 2, 5 }));
}

void TestCyclicSender::stallSendsOnceAndRealigns()
{
    CyclicSchedule s = schedule({ entry(1, 100, 1000) });
    QCOMPARE(serve(s, 1350), QList<int> { 1 });
    QCOMPARE(dueMs(s, 0), qint64(1400));
    QCOMPARE(serve(s, 1399), QList<int> {});
    // A refused frame advances the same way.
    QCOMPARE(serve(s, 1400, false), QList<int> { 1 });
    QCOMPARE(dueMs(s, 0), qint64(1500));
}

void TestCyclicSender::gridInvariant()
{
    QRandomGenerator random(42);
    for (int round = 0; round < 200; ++round) {
        const int period = 1 + int(random.bounded(500));
        const qint64 first = 1'000'000 + random.bounded(1000);
        CyclicSchedule s = schedule({ entry(1, period, first) });
        qint64 now = first - 5;
        int sends = 0;
        for (int step = 0; step < 50; ++step) {
            now += random.bounded(3 * period + 1);
            const qint64 before = dueMs(s, 0);
            const QList<int> sent = serve(s, now);
            QCOMPARE(sent.size(), now >= before ? 1 : 0);
            sends += int(sent.size());
            const qint64 due = dueMs(s, 0);
            if (!sent.isEmpty()) {
                QVERIFY(due > now);
                QVERIFY(due - now <= period);
            }
            QCOMPARE((due - first) % period, qint64(0));
        }
        QVERIFY(sends > 0);
    }
}

void TestCyclicSender::clockJumpSendsOnceAndRealigns()
{
    // The monotonic clock jumps forward when the machine resumes from a suspend: every entry
    // sends one frame and returns to its grid. (Wall-clock steps do not reach the schedule:
    // it is kept on the monotonic clock only.)
    CyclicSchedule s = schedule({ entry(1, 10, 1000), entry(2, 7, 1003) });
    QCOMPARE(serve(s, 1000), QList<int> { 1 });
    const qint64 resumed = 1000 + 3'600'000 + 4;
    QCOMPARE(serve(s, resumed), (QList<int> { 2, 1 }));
    QCOMPARE(dueMs(s, 0), qint64(1000 + 3'600'000 + 10));
    QCOMPARE((dueMs(s, 1) - 1003) % 7, qint64(0));
    QVERIFY(dueMs(s, 1) > resumed && dueMs(s, 1) <= resumed + 7);
}

void TestCyclicSender::replaceKeepsRunningDueTimes()
{
    CyclicSchedule s = schedule({ entry(1, 100, 1000) });
    QCOMPARE(serve(s, 1000), QList<int> { 1 });
    // A rebuild brings the running id with the tab's first due time and a new id.
    s.replace({ entry(1, 50, 5000), entry(2, 100, 2000) });
    QCOMPARE(s.entries().size(), 2);
    QCOMPARE(dueMs(s, 0), qint64(1100));
    QCOMPARE(s.entries().at(0).periodMs, 50); // an edited cycle time is taken
    QCOMPARE(dueMs(s, 1), qint64(2000));
    QCOMPARE(s.nextDueNs(), std::optional<qint64>(1100 * kMs));
    // Stopped and started again: a new id, so the new due time.
    s.replace({ entry(2, 100, 9000) });
    s.replace({ entry(2, 100, 9000), entry(3, 100, 7000) });
    QCOMPARE(dueMs(s, 0), qint64(2000));
    QCOMPARE(dueMs(s, 1), qint64(7000));
    // A later duplicate id wins.
    CyclicSchedule dup = schedule({ entry(4, 10, 100), entry(4, 10, 300) });
    dup.replace({ entry(4, 10, 999) });
    QCOMPARE(dueMs(dup, 0), qint64(300));
}

void TestCyclicSender::phaseOffset_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QList<qint64>>("dues");
    QTest::addColumn<qint64>("expectedNs");
    QTest::newRow("nothing running") << 100 << qint64(1000) << QList<qint64> {} << qint64(0);
    QTest::newRow("1 ms period") << 1 << qint64(1000) << QList<qint64> { 1000 } << qint64(0);
    QTest::newRow("one running, half a period away")
        << 100 << qint64(1000) << QList<qint64> { 1100 } << 50 * kMs;
    QTest::newRow("one running, phase not zero")
        << 100 << qint64(1030) << QList<qint64> { 1100 } << 20 * kMs;
    QTest::newRow("two running, tie keeps the wrap-around gap")
        << 100 << qint64(1000) << QList<qint64> { 1100, 1150 } << 75 * kMs;
    QTest::newRow("three running fill the widest gap")
        << 100 << qint64(1000) << QList<qint64> { 1000, 1050, 1075 } << 25 * kMs;
    QTest::newRow("due in the past") << 100 << qint64(1000) << QList<qint64> { 940 } << 90 * kMs;
    QTest::newRow("odd gap halved to the nanosecond")
        << 101 << qint64(0) << QList<qint64> { 0 } << 50 * kMs + kMs / 2;
}

void TestCyclicSender::phaseOffset()
{
    QFETCH(int, period);
    QFETCH(qint64, now);
    QFETCH(QList<qint64>, dues);
    QFETCH(qint64, expectedNs);
    for (qint64 &due : dues)
        due *= kMs;
    QCOMPARE(CyclicSchedule::phaseOffset(period * kMs, now * kMs, dues), expectedNs);
}

void TestCyclicSender::rowsStartedTogetherSpread()
{
    // What the tab does for each start: due = now + offset + period.
    const qint64 now = 50'000 * kMs;
    const qint64 period = 100 * kMs;
    QList<qint64> dues;
    for (int i = 0; i < 3; ++i)
        dues.append(now + CyclicSchedule::phaseOffset(period, now, dues) + period);
    QCOMPARE(dues.at(1) - dues.at(0), 50 * kMs);
    QCOMPARE(dues.at(2) - dues.at(1), 25 * kMs);

    // And the frames then go out on those phases.
    QList<Entry> entries;
    for (int i = 0; i < 3; ++i)
        entries.append(entry(i + 1, 100, dues.at(i) / kMs));
    CyclicSchedule s = schedule(entries);
    QList<qint64> sendTimes[3];
    for (qint64 t = now / kMs; t < now / kMs + 1100; ++t) {
        for (int id : serve(s, t))
            sendTimes[id - 1].append(t);
    }
    for (int i = 0; i < 3; ++i)
        QCOMPARE(sendTimes[i].size(), 10);
    for (int k = 0; k < 10; ++k) {
        QCOMPARE(sendTimes[1].at(k) - sendTimes[0].at(k), qint64(50));
        QCOMPARE(sendTimes[2].at(k) - sendTimes[1].at(k), qint64(25));
    }
}

void TestCyclicSender::stuckChannelDoesNotHoldOtherRows()
{
    // The adapter cannot take frames: the channel holds each send 30 ms and refuses it. Five
    // rows are due together; only the first waits for the channel, the others are counted as
    // failed at once instead of holding the sender another 30 ms each, and all stay on their
    // grids, so the rows are served on time again once the adapter takes frames.
    qint64 now = 1000 * kMs;
    StuckChannel channel(now);
    CyclicSender sender;
    QSignalSpy sent(&sender, &CyclicSender::frameSent);
    QSignalSpy failed(&sender, &CyclicSender::frameFailed);
    sender.setInterface(&channel);
    sender.setSchedule({ entry(1, 1, 1000), entry(2, 10, 1000), entry(3, 10, 1000),
        entry(4, 20, 1000), entry(5, 20, 1005) });
    const auto clock = [&now] { return now; };
    sender.serveDue(clock);
    QCOMPARE(now, 1030 * kMs); // one send's wait, not five
    QCOMPARE(channel.sentCount(), 1);
    QCOMPARE(sent.count(), 0);
    QList<int> failedIds;
    for (const QList<QVariant> &args : std::as_const(failed))
        failedIds.append(args.at(0).toInt());
    // Row 1 fell due again during the wait: counted once more, not handed to the channel.
    QCOMPARE(failedIds, (QList<int> { 1, 2, 3, 4, 1, 5 }));
    const QList<Entry> after = sender.schedule();
    const qint64 expectedDue[] = { 1031, 1040, 1040, 1040, 1045 };
    for (int i = 0; i < 5; ++i)
        QCOMPARE(after.at(i).nextDueNs, expectedDue[i] * kMs);

    // Still stuck at the next due time: again one wait, one failure per due row.
    now = 1031 * kMs;
    failed.clear();
    sender.serveDue(clock);
    QCOMPARE(channel.sentCount(), 2);
    QCOMPARE(now, 1061 * kMs);
    QCOMPARE(failed.count(), 1 + 1 + 2 + 1 + 1); // row 1 twice, rows 2 and 3, 4, 5

    // The adapter takes frames again: every row goes out at its grid point.
    channel.stuck = false;
    failed.clear();
    for (qint64 t = 1062; t <= 1100; ++t) {
        now = t * kMs;
        sender.serveDue(clock);
    }
    QCOMPARE(failed.count(), 0);
    QHash<int, int> perRow;
    for (const QList<QVariant> &args : std::as_const(sent))
        ++perRow[args.at(0).toInt()];
    QCOMPARE(perRow.value(1), 39); // 1062 to 1100
    QCOMPARE(perRow.value(2), 4); // 1070, 1080, 1090, 1100
    QCOMPARE(perRow.value(3), 4);
    QCOMPARE(perRow.value(4), 2); // 1080, 1100
    QCOMPARE(perRow.value(5), 2); // 1065, 1085
    QCOMPARE(channel.sentCount(), 2 + 39 + 4 + 4 + 2 + 2);
}

void TestCyclicSender::slowAcceptedSendStillSendsTheOthers()
{
    // A send that is slow but accepted (the thread was preempted in it) put its frame on the
    // bus: it counts as sent, and the rows due meanwhile are sent late, once, then realign.
    qint64 now = 1000 * kMs;
    CyclicSchedule s = schedule({ entry(1, 10, 1000), entry(2, 10, 1001), entry(3, 10, 1004) });
    QList<int> sent;
    s.serve([&now] { return now; },
        [&](const Due &d) {
            sent.append(d.msgId);
            if (d.msgId == 1)
                now += 5 * kMs;
            return true;
        },
        [](const Due &) { QFAIL("an accepted frame never marks the channel as stuck"); });
    QCOMPARE(sent, (QList<int> { 1, 2, 3 }));
    QCOMPARE(dueMs(s, 0), qint64(1010));
    QCOMPARE(dueMs(s, 1), qint64(1011));
    QCOMPARE(dueMs(s, 2), qint64(1014));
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
    sender.serveDue([] { return 5000 * kMs; });
    QCOMPARE(channel.sentCount(), 0);
    QCOMPARE(sent.count(), 0);
    QCOMPARE(failed.count(), 0);
    // Due times hold while the channel is closed; once it opens the entry sends once and
    // realigns to its grid.
    QCOMPARE(sender.schedule().at(0).nextDueNs, 1000 * kMs);
    channel.open = true;
    sender.setInterface(&channel);
    sender.serveDue([] { return 5005 * kMs; });
    QCOMPARE(channel.sentCount(), 1);
    QCOMPARE(sender.schedule().at(0).nextDueNs, 5010 * kMs);
}

void TestCyclicSender::passReportsFrames()
{
    RecordingChannel channel;
    CyclicSender sender;
    QSignalSpy sent(&sender, &CyclicSender::frameSent);
    sender.setInterface(&channel);
    sender.setSchedule({ entry(7, 100, 1000, 0x321), entry(8, 100, 1200, 0x322) });
    const quint64 before = Backend::instance()->currentTimestampUs();
    sender.serveDue([] { return 1000 * kMs; });
    const quint64 after = Backend::instance()->currentTimestampUs();
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).toInt(), 7);
    const CanMessage msg = sent.at(0).at(1).value<CanMessage>();
    QCOMPARE(msg.id(), 0x321u);
    QCOMPARE(msg.byteAt(0), quint8(7));
    QVERIFY(msg.timestampUs() >= before && msg.timestampUs() <= after);
    QCOMPARE(channel.sent().at(0).timestampUs(), msg.timestampUs());
    QCOMPARE(sender.schedule().at(0).nextDueNs, 1100 * kMs);
    QCOMPARE(sender.schedule().at(1).nextDueNs, 1200 * kMs);
}

void TestCyclicSender::refusedFrameReportedAndAdvanced()
{
    // A channel that refuses at once (no wait): each entry is still offered every period.
    RecordingChannel channel;
    channel.accept = false;
    CyclicSender sender;
    QSignalSpy sent(&sender, &CyclicSender::frameSent);
    QSignalSpy failed(&sender, &CyclicSender::frameFailed);
    sender.setInterface(&channel);
    sender.setSchedule({ entry(3, 10, 1000), entry(4, 10, 1000) });
    for (qint64 t : { 1000, 1005, 1010 })
        sender.serveDue([t] { return t * kMs; });
    QCOMPARE(sent.count(), 0);
    QCOMPARE(failed.count(), 4);
    QCOMPARE(failed.at(0).at(0).toInt(), 3);
    QCOMPARE(failed.at(1).at(0).toInt(), 4);
    QCOMPARE(channel.sentCount(), 4);
    QCOMPARE(sender.schedule().at(0).nextDueNs, 1020 * kMs);
}

void TestCyclicSender::runsOnItsThread()
{
    RecordingChannel channel;
    CyclicSender sender;
    QList<int> ids;
    connect(
        &sender, &CyclicSender::frameSent, this,
        [&ids](int msgId, const CanMessage &) { ids.append(msgId); }, Qt::QueuedConnection);
    sender.start();
    sender.setInterface(&channel);
    const qint64 now = CyclicSender::monotonicNowNs();
    Entry fast = entry(11, 2, 0);
    fast.nextDueNs = now;
    Entry slow = entry(12, 1000, 0);
    slow.nextDueNs = now + 3'600'000 * kMs;
    sender.setSchedule({ fast, slow });
    QTRY_VERIFY(ids.size() >= 5);
    // Taking the channel away returns only when the thread no longer sends to it.
    sender.setInterface(nullptr);
    const qsizetype onChannel = channel.sentCount();
    sender.stop();
    QCOMPARE(channel.sentCount(), onChannel);
    sender.deliverReports();
    QTRY_COMPARE(qsizetype(ids.size()), onChannel);
    QCOMPARE(ids.count(11), ids.size());
    // The due times moved on on their grid of 2 ms from the first due time.
    const QList<Entry> after = sender.schedule();
    QVERIFY(after.at(0).nextDueNs > now);
    QCOMPARE((after.at(0).nextDueNs - now) % (2 * kMs), qint64(0));
    QCOMPARE(after.at(1).nextDueNs, slow.nextDueNs);
}

void TestCyclicSender::channelHandOverWaitsForSend()
{
    // A send in progress when the channel is taken away: setInterface returns only after it.
    class GateChannel : public RecordingChannel
    {
    public:
        bool sendMessage(const CanMessage &msg) override
        {
            entered.release();
            leave.acquire();
            return RecordingChannel::sendMessage(msg);
        }
        QSemaphore entered;
        QSemaphore leave;
    };
    GateChannel channel;
    CyclicSender sender;
    sender.setInterface(&channel);
    Entry due = entry(1, 1000, 0);
    due.nextDueNs = CyclicSender::monotonicNowNs();
    sender.setSchedule({ due });
    sender.start();
    QVERIFY(channel.entered.tryAcquire(1, 5000));
    std::atomic<bool> handedOver { false };
    std::atomic<pid_t> guiThread { 0 };
    std::thread gui([&] {
        guiThread = gettid();
        sender.setInterface(nullptr);
        handedOver = true;
    });
    // Not before the send returns: the channel could be closed under it. The hand-over either
    // returns or goes to sleep waiting for the send; only the sleep may be seen.
    QTRY_VERIFY(handedOver.load() || (guiThread.load() != 0 && threadAsleep(guiThread.load())));
    QVERIFY(!handedOver.load());
    channel.leave.release();
    gui.join();
    QVERIFY(handedOver.load());
    QCOMPARE(channel.sentCount(), 1);
    sender.stop();
}

QTEST_GUILESS_MAIN(TestCyclicSender)
#include "tst_cyclicsender.moc"
