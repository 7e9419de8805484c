// When a recording's frames are due when it is played in a loop at its recorded pace, with the
// elapsed time given by the test; and the player on its thread through the virtual bus.
#include "backend.h"
#include "looppacer.h"
#include "qtcanbusdriver.h"
#include "qtcanbusinterface.h"
#include "traceplayer.h"
#include "virtualbusport.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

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
    QCOMPARE(LoopPacer(times).periodUs(), period);
}

void TestLoopPacer::dueTimes()
{
    const LoopPacer pacer({2000000, 2010000, 2050000});
    // Span 50 ms, mean interval 25 ms: period 75 ms.
    QCOMPARE(pacer.periodUs(), quint64(75000));
    const QList<quint64> expected = {0, 10000, 50000, 75000, 85000, 125000, 150000};
    for (int n = 0; n < expected.size(); ++n) {
        QCOMPARE(pacer.dueUs(quint64(n)), expected.at(n));
        QCOMPARE(pacer.frameIndex(quint64(n)), qsizetype(n % 3));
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
    LoopPacer pacer(times);
    for (int n = 0; n < due.size(); ++n)
        QCOMPARE(pacer.dueUs(quint64(n)), due.at(n));
    // Played from the start, the frames come out once each, in recording order.
    QList<quint64> played;
    for (quint64 t : due)
        played += pacer.takeDue(t, 100);
    QList<quint64> expected;
    for (int n = 0; n < due.size(); ++n)
        expected << quint64(n);
    QCOMPARE(played, expected);
}

void TestLoopPacer::takeDueInSteps()
{
    LoopPacer pacer({0, 10000, 50000});
    QCOMPARE(pacer.takeDue(0, 100), QList<quint64>{0});
    QCOMPARE(pacer.nextDueUs(), quint64(10000));
    QCOMPARE(pacer.takeDue(9999, 100), QList<quint64>{});
    QCOMPARE(pacer.takeDue(10000, 100), QList<quint64>{1});
    // Late by a little: everything due is sent, in order, none twice.
    QCOMPARE(pacer.takeDue(90000, 100), (QList<quint64>{2, 3, 4}));
    // A small batch limit leaves the rest for the next call.
    QCOMPARE(pacer.takeDue(200000, 1), QList<quint64>{5});
    QCOMPARE(pacer.takeDue(200000, 100), (QList<quint64>{6, 7, 8}));
    QCOMPARE(pacer.nextDueUs(), quint64(200000 + 25000));
}

void TestLoopPacer::skipsAheadAfterLongLag()
{
    LoopPacer pacer({0, 10000, 50000});
    QCOMPARE(pacer.takeDue(0, 100), QList<quint64>{0});
    // Ten seconds later (a suspended computer): go on with the frame due now, not a burst of
    // 400 old ones.
    const QList<quint64> due = pacer.takeDue(10000000, 1000);
    QVERIFY(due.size() <= 1);
    QVERIFY(pacer.nextDueUs() >= 10000000 - 75000);
    QVERIFY(pacer.nextDueUs() <= 10000000 + 75000);
}

void TestLoopPacer::empty()
{
    LoopPacer pacer({});
    QVERIFY(pacer.isEmpty());
    QCOMPARE(pacer.takeDue(1000000, 10), QList<quint64>{});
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
