// When a recording's frames are due when it is played in a loop at its recorded pace, with the
// elapsed time given by the test; and the player on its thread through the virtual bus.
#include "backend.h"
#include "looppacer.h"
#include "playsource.h"
#include "qtcanbusdriver.h"
#include "qtcanbusinterface.h"
#include "traceplayer.h"
#include "virtualbusport.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

namespace {

// A recording whose frames carry their index as identifier.
MemoryPlaySource recording(const QList<quint64> &times)
{
    QList<CanMessage> frames;
    for (qsizetype i = 0; i < times.size(); ++i) {
        CanMessage msg;
        msg.setId(quint32(i));
        frames.append(msg);
    }
    return MemoryPlaySource(frames, times);
}

// The play positions of the frames due by elapsedUs, checked against the frames themselves.
QList<quint64> takeDue(LoopPacer &pacer, quint64 elapsedUs, int maxFrames)
{
    QList<CanMessage> due;
    pacer.takeDue(elapsedUs, maxFrames, due);
    QList<quint64> positions;
    const quint64 after = pacer.nextPosition();
    for (qsizetype i = 0; i < due.size(); ++i) {
        const quint64 position = after - quint64(due.size() - i);
        if (due.at(i).id() != quint32(position % quint64(pacer.frameCount())))
            return { ~0ull }; // a frame out of its place
        positions.append(position);
    }
    return positions;
}

// A source that counts how far its reading ran ahead of the frames the pacer handed out, and
// can fail to be read again from a given pass on.
class WatchedSource : public PlaySource
{
public:
    WatchedSource(quint64 frameCount, quint64 failFromPass)
        : count(frameCount)
        , failFrom(failFromPass)
    { }
    PlaySpan span() const override { return { 0, (count - 1) * 1000, count }; }
    bool rewind() override
    {
        if (++passes > failFrom) {
            failure = QStringLiteral("Cannot open drive.blf: No such file or directory");
            return false;
        }
        index = 0;
        return true;
    }
    bool next(CanMessage &frame, quint64 &timeUs) override
    {
        if (index >= count)
            return false;
        frame.setId(quint32(index));
        timeUs = index * 1000;
        ++index;
        ++read;
        return true;
    }
    QString error() const override { return failure; }

    quint64 read = 0;

private:
    const quint64 count;
    const quint64 failFrom;
    quint64 passes = 0;
    quint64 index = 0;
    QString failure;
};

} // namespace

class TestLoopPacer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void period_data();
    void period();
    void dueTimes();
    void dueTimesOutOfOrder_data();
    void dueTimesOutOfOrder();
    void takeDueInSteps();
    void skipsAheadAfterLongLag();
    void empty();
    void readsOneFrameAhead();
    void stopsWhenTheRecordingCannotBeReadAgain();
    void playerDeliversInOrderAtPace();
};

void TestLoopPacer::period_data()
{
    QTest::addColumn<QList<quint64>>("times");
    QTest::addColumn<quint64>("period");
    // Span 300 ms over three intervals: a pass lasts the span plus one mean interval.
    QTest::newRow("even spacing") << QList<quint64>{1000000, 1100000, 1200000, 1300000}
                                  << quint64(400000);
    QTest::newRow("single frame") << QList<quint64>{5000} << LoopPacer::kMinGapUs;
    QTest::newRow("all at once") << QList<quint64>{7, 7, 7} << LoopPacer::kMinGapUs;
    QTest::newRow("out of order time counts as the previous")
        << QList<quint64>{0, 200, 100, 300} << quint64(300) + LoopPacer::kMinGapUs;
    // Rows earlier than the first count as the first: span 100 ms over three intervals.
    QTest::newRow("times below the first")
        << QList<quint64>{1000000, 900000, 400000, 1100000} << quint64(100000 + 33333);
    QTest::newRow("all after the first below it")
        << QList<quint64>{5000000, 10, 20} << LoopPacer::kMinGapUs;
}

void TestLoopPacer::period()
{
    QFETCH(QList<quint64>, times);
    QFETCH(quint64, period);
    MemoryPlaySource source = recording(times);
    QCOMPARE(LoopPacer(source).periodUs(), period);
}

void TestLoopPacer::dueTimes()
{
    MemoryPlaySource source = recording({2000000, 2010000, 2050000});
    LoopPacer pacer(source);
    // Span 50 ms, mean interval 25 ms: period 75 ms.
    QCOMPARE(pacer.periodUs(), quint64(75000));
    const QList<quint64> expected = {0, 10000, 50000, 75000, 85000, 125000, 150000};
    for (int n = 0; n < expected.size(); ++n) {
        QCOMPARE(takeDue(pacer, expected.at(n), 1), QList<quint64>{quint64(n)});
        if (n + 1 < expected.size())
            QCOMPARE(pacer.nextDueUs(), expected.at(n + 1));
    }
}

void TestLoopPacer::dueTimesOutOfOrder_data()
{
    QTest::addColumn<QList<quint64>>("times");
    QTest::addColumn<QList<quint64>>("due"); // the first two passes
    // A row earlier than the previous one is due with it, never before it and never in the
    // previous pass.
    QTest::newRow("below the first")
        << QList<quint64>{1000000, 900000, 1050000}
        << QList<quint64>{0, 0, 50000, 75000, 75000, 125000};
    QTest::newRow("dip in the middle")
        << QList<quint64>{2000000, 2040000, 2010000, 2060000}
        << QList<quint64>{0, 40000, 40000, 60000, 80000, 120000, 120000, 140000};
    QTest::newRow("far below the first")
        << QList<quint64>{3000000, 0, 3030000}
        << QList<quint64>{0, 0, 30000, 45000, 45000, 75000};
}

void TestLoopPacer::dueTimesOutOfOrder()
{
    QFETCH(QList<quint64>, times);
    QFETCH(QList<quint64>, due);
    MemoryPlaySource source = recording(times);
    LoopPacer pacer(source);
    // Played from the start, the frames come out once each, in recording order, each when due.
    QList<quint64> played;
    for (int n = 0; n < due.size(); ++n) {
        if (n > 0)
            QCOMPARE(pacer.nextDueUs(), due.at(n));
        played += takeDue(pacer, due.at(n), 1);
    }
    QList<quint64> expected;
    for (int n = 0; n < due.size(); ++n)
        expected << quint64(n);
    QCOMPARE(played, expected);
}

void TestLoopPacer::takeDueInSteps()
{
    MemoryPlaySource source = recording({0, 10000, 50000});
    LoopPacer pacer(source);
    QCOMPARE(takeDue(pacer, 0, 100), QList<quint64>{0});
    QCOMPARE(pacer.nextDueUs(), quint64(10000));
    QCOMPARE(takeDue(pacer, 9999, 100), QList<quint64>{});
    QCOMPARE(takeDue(pacer, 10000, 100), QList<quint64>{1});
    // Late by a little: everything due is sent, in order, none twice.
    QCOMPARE(takeDue(pacer, 90000, 100), (QList<quint64>{2, 3, 4}));
    // A small batch limit leaves the rest for the next call.
    QCOMPARE(takeDue(pacer, 200000, 1), QList<quint64>{5});
    QCOMPARE(takeDue(pacer, 200000, 100), (QList<quint64>{6, 7, 8}));
    QCOMPARE(pacer.nextDueUs(), quint64(200000 + 25000));
}

void TestLoopPacer::skipsAheadAfterLongLag()
{
    MemoryPlaySource source = recording({0, 10000, 50000});
    LoopPacer pacer(source);
    QCOMPARE(takeDue(pacer, 0, 100), QList<quint64>{0});
    // Ten seconds later (a suspended computer): go on with the frame due now, not a burst of
    // 400 old ones.
    const QList<quint64> due = takeDue(pacer, 10000000, 1000);
    QVERIFY(due.size() <= 1);
    QVERIFY(pacer.nextDueUs() >= 10000000 - 75000);
    QVERIFY(pacer.nextDueUs() <= 10000000 + 75000);
    // The position counts the frames skipped: pass 133 of 75 ms starts at 9.975 s.
    QVERIFY(pacer.nextPosition() >= 133 * 3);
    QCOMPARE(takeDue(pacer, pacer.nextDueUs(), 1).size(), 1);
}

void TestLoopPacer::empty()
{
    MemoryPlaySource source = recording({});
    LoopPacer pacer(source);
    QVERIFY(pacer.isEmpty());
    QList<CanMessage> due;
    QVERIFY(!pacer.takeDue(1000000, 10, due));
    QVERIFY(due.isEmpty());
    QCOMPARE(pacer.error(), QStringLiteral("no frames to play"));
}

void TestLoopPacer::readsOneFrameAhead()
{
    // Three passes of 1000 frames: the pacer holds the next frame only, whatever the length.
    WatchedSource source(1000, 100);
    LoopPacer pacer(source);
    QList<CanMessage> due;
    quint64 handed = 0;
    for (quint64 elapsed = 0; handed < 3000; elapsed += 7000) {
        due.clear();
        QVERIFY(pacer.takeDue(elapsed, 50, due));
        handed += quint64(due.size());
        QVERIFY2(source.read <= handed + 1, qPrintable(QString::number(source.read)));
    }
    QCOMPARE(pacer.nextPosition(), handed);
}

void TestLoopPacer::stopsWhenTheRecordingCannotBeReadAgain()
{
    // The file goes away during the second pass: the first two passes play, then the play ends
    // with the reason, and the frames taken before it are still handed out.
    WatchedSource source(10, 2);
    LoopPacer pacer(source);
    QList<CanMessage> due;
    QVERIFY(pacer.takeDue(9500, 100, due));
    QCOMPARE(due.size(), 10);
    due.clear();
    QVERIFY(!pacer.takeDue(40000, 100, due));
    QCOMPARE(due.size(), 10);
    QCOMPARE(due.last().id(), 9u);
    QCOMPARE(pacer.error(), QStringLiteral("Cannot open drive.blf: No such file or directory"));
    due.clear();
    QVERIFY(!pacer.takeDue(100000, 100, due));
    QVERIFY(due.isEmpty());
}

void TestLoopPacer::playerDeliversInOrderAtPace()
{
    Backend backend;
    backend.startMeasurement();
    std::unique_ptr<QtCanBusDriver> driver(
        QtCanBusDriver::createVirtual(&backend, privateVirtualBusPort()));
    std::unique_ptr<QtCanBusInterface> source(driver->createUnlistedChannel(QStringLiteral("can1")));
    std::unique_ptr<QtCanBusInterface> sink(driver->createUnlistedChannel(QStringLiteral("can1")));
    source->open();
    sink->open();
    QVERIFY(source->isOpen());
    QVERIFY(sink->isOpen());

    // Three frames 100 ms and 200 ms apart, as recorded.
    QList<CanMessage> frames;
    for (quint32 id : {0x10u, 0x20u, 0x30u}) {
        CanMessage msg;
        msg.setId(id);
        msg.setLength(1);
        frames.append(msg);
    }
    const QList<quint64> times = {5000000, 5100000, 5300000};
    QElapsedTimer clock;
    clock.start();
    TracePlayer player(source.get(), frames, times);
    player.start();

    QList<CanMessage> got;
    qint64 thirdMs = -1;
    while (got.size() < 4 && clock.elapsed() < 10000) {
        sink->readMessages(got, 50);
        if (thirdMs < 0 && got.size() >= 3)
            thirdMs = clock.elapsed();
    }
    const qint64 elapsedMs = clock.elapsed();
    player.stop();
    QVERIFY(got.size() >= 4);
    QCOMPARE(got.at(0).id(), 0x10u);
    QCOMPARE(got.at(1).id(), 0x20u);
    QCOMPARE(got.at(2).id(), 0x30u);
    QCOMPARE(got.at(3).id(), 0x10u); // the loop starts again
    // Never ahead of the recording: the fourth frame is due one period (400 ms) after the first.
    QVERIFY2(elapsedMs >= 400, QByteArray::number(elapsedMs).constData());
    // A frame arrives after it was sent, and the third is sent 300 ms into the play.
    QVERIFY2(thirdMs >= 300, QByteArray::number(thirdMs).constData());
    QVERIFY(player.framesSent() >= 4);
}

QTEST_GUILESS_MAIN(TestLoopPacer)
#include "tst_looppacer.moc"
