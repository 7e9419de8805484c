/*
 * Tests BusTime::frameNs and the bus load monitor on a clock the test drives by hand: init gives
 * the monitor a lambda that returns the member now, addAt moves now and feeds frames, and
 * sampleNow calls the monitor's sample method by name instead of waiting for its timer. The
 * expected numbers follow from the window these tests pin down: 20 ms slots in a 50-entry ring, a
 * one-second window once a second has passed since start, and before that the elapsed time, but no
 * less than 20 ms. Load is bus time over the window in percent, clamped at 100; rates are frames
 * and bytes per second. Only the last test runs the real timer.
 */
#include "busloadmonitor.h"
#include "bustime.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

constexpr int k500k = 500000;
constexpr int k2M = 2000000;

// Builds a data frame of the given length with a fixed identifier, 0x123 standard or 0x18FEF100
// extended; the remote and error flags are left for the caller to set.
CanMessage frame(int length, bool extended = false, bool fd = false, bool brs = false)
{
    CanMessage msg;
    msg.setId(extended ? 0x18FEF100u : 0x123u);
    msg.setExtended(extended);
    msg.setLength(quint8(length));
    msg.setFd(fd);
    msg.setBrs(brs);
    return msg;
}

} // namespace

// A monitor on a hand-driven clock: "now" moves only when the test says so.
class TestBusLoadMonitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void frameTime_data();
    void frameTime();
    void remoteFrameCountsNoBytes();
    void errorFramesIgnored();
    void firstSecondDividesByElapsed_data();
    void firstSecondDividesByElapsed();
    void fullSecondOfTraffic();
    void loadClampsAtHundred();
    void oldSlotsLeaveTheWindow();
    void ringSlotReusedAfterOneSecond();
    void bitRatesChangeTheTime();
    void historyKeepsNewestHundred();
    void startClearsEverything();
    void stopPublishesLastSample();
    void resetKeepsTimerRunning();
    void timerSamplesOnItsOwn();

private:
    // Calls sample through the meta-object system, so it must be invokable by name; the QVERIFY
    // fails if the name is not found.
    void sampleNow() { QVERIFY(QMetaObject::invokeMethod(monitor.get(), "sample")); }
    // Moves the hand clock to ms before adding, so every frame is counted at that time.
    void addAt(qint64 ms, const CanMessage &msg, int times = 1)
    {
        now = ms;
        for (int i = 0; i < times; ++i)
            monitor->addFrame(msg);
    }

    // The time, in ms, that the monitor reads through its clock source; only the test changes it.
    qint64 now = 0;
    std::unique_ptr<BusLoadMonitor> monitor;
};

void TestBusLoadMonitor::init()
{
    now = 0;
    monitor = std::make_unique<BusLoadMonitor>();
    // init runs before each test, so each test gets a new monitor and a clock back at 0.
    monitor->setClockSource([this] { return now; });
}

void TestBusLoadMonitor::frameTime_data()
{
    QTest::addColumn<CanMessage>("msg");
    QTest::addColumn<int>("nominal");
    QTest::addColumn<int>("data");
    QTest::addColumn<quint64>("expectedNs");

    CanMessage remoteExt = frame(8, true);
    remoteExt.setRemote(true);
    CanMessage error = frame(8);
    error.setErrorFrame(true);

    // Bit counts worked out by hand from the frame layout (see bustime.h).
    QTest::newRow("classic std 8 bytes 500k") << frame(8) << k500k << 0 << quint64(260000);
    QTest::newRow("classic ext remote 500k") << remoteExt << k500k << 0 << quint64(154000);
    QTest::newRow("classic std 0 bytes 500k") << frame(0) << k500k << 0 << quint64(106000);
    QTest::newRow("classic ext 8 bytes 500k") << frame(8, true) << k500k << 0 << quint64(308000);
    // The same 130 bits at 250 kbit/s take twice as long, 520000 ns.
    QTest::newRow("classic std 8 bytes 250k") << frame(8) << 250000 << 0 << quint64(520000);
    // 130 bits at 83333 bit/s take 1560006.2 ns; the expected value drops the fraction.
    QTest::newRow("classic rate not whole") << frame(8) << 83333 << 0 << quint64(1560006);
    QTest::newRow("fd 64 brs 500k/2M")
        << frame(64, false, true, true) << k500k << k2M << quint64(390000);
    // Without BRS, or with BRS but no data rate, the whole FD frame runs at the nominal rate: 684
    // bits at 2000 ns each.
    QTest::newRow("fd 64 without brs")
        << frame(64, false, true, false) << k500k << k2M << quint64(1368000);
    QTest::newRow("fd 64 brs no data rate")
        << frame(64, false, true, true) << k500k << 0 << quint64(1368000);
    QTest::newRow("fd 12 ext brs short crc")
        << frame(12, true, true, true) << k500k << k2M << quint64(184000);
    QTest::newRow("fd 0 bytes brs")
        << frame(0, false, true, true) << k500k << k2M << quint64(80000);
    // Error frames and a zero nominal rate take no bus time.
    QTest::newRow("error frame") << error << k500k << 0 << quint64(0);
    QTest::newRow("no nominal rate") << frame(8) << 0 << 0 << quint64(0);
}

void TestBusLoadMonitor::frameTime()
{
    QFETCH(CanMessage, msg);
    QFETCH(int, nominal);
    QFETCH(int, data);
    QFETCH(quint64, expectedNs);
    QCOMPARE(BusTime::frameNs(msg, nominal, data), expectedNs);

    // The monitor accounts the same time: one frame in a 1 s window is time / 10^7 percent.
    if (nominal == 0 || msg.isErrorFrame())
        return;
    monitor->setBitRates(nominal, data);
    // Started at 0 ms and sampled at 2000 ms, the window is a full second holding the frame added
    // at 1500 ms.
    monitor->start();
    addAt(1500, msg);
    now = 2000;
    sampleNow();
    QCOMPARE(monitor->load(), double(expectedNs) / 1e7);
}

void TestBusLoadMonitor::remoteFrameCountsNoBytes()
{
    CanMessage msg = frame(8, true);
    msg.setRemote(true);
    monitor->start();
    // Ten extended remote frames count as ten frames but no data bytes, even with length 8.
    addAt(1200, msg, 10);
    now = 1500;
    sampleNow();
    QCOMPARE(monitor->frameRate(), 10.0);
    QCOMPARE(monitor->byteRate(), 0.0);
}

void TestBusLoadMonitor::errorFramesIgnored()
{
    CanMessage error = frame(8);
    error.setErrorFrame(true);
    monitor->start();
    addAt(1200, frame(8));
    // Fifty error frames after one 8-byte frame change nothing: the sample at 1500 ms gives one
    // frame, 8 bytes and 260000 / 1e7 = 0.026 percent.
    addAt(1210, error, 50);
    now = 1500;
    sampleNow();
    QCOMPARE(monitor->frameRate(), 1.0);
    QCOMPARE(monitor->byteRate(), 8.0);
    QCOMPARE(monitor->load(), 0.026);
}

void TestBusLoadMonitor::firstSecondDividesByElapsed_data()
{
    QTest::addColumn<qint64>("sampleAt");
    QTest::addColumn<int>("frames");
    QTest::addColumn<double>("rate");

    // Frames all land at 0 ms; the window is the elapsed time, but at least 20 ms.
    QTest::newRow("at 5 ms") << qint64(5) << 1 << 50.0;
    QTest::newRow("at 20 ms") << qint64(20) << 1 << 50.0;
    QTest::newRow("at 100 ms") << qint64(100) << 10 << 100.0;
    QTest::newRow("at 500 ms") << qint64(500) << 10 << 20.0;
    QTest::newRow("at 999 ms") << qint64(999) << 999 << 1000.0;
}

void TestBusLoadMonitor::firstSecondDividesByElapsed()
{
    QFETCH(qint64, sampleAt);
    QFETCH(int, frames);
    QFETCH(double, rate);
    monitor->start();
    addAt(0, frame(8), frames);
    now = sampleAt;
    sampleNow();
    QCOMPARE(monitor->frameRate(), rate);
    QCOMPARE(monitor->byteRate(), rate * 8);
    // Load is the frame rate times 260000 ns per 8-byte frame, over 1e9 ns, in percent.
    QCOMPARE(monitor->load(), rate * 260000 / 1e7);
}

void TestBusLoadMonitor::fullSecondOfTraffic()
{
    QSignalSpy spy(monitor.get(), &BusLoadMonitor::loadUpdated);
    monitor->start();
    // 2000 frames of 260 us, two per millisecond, between 1 s and 2 s after the start.
    for (int i = 0; i < 2000; ++i)
        addAt(1000 + i / 2, frame(8));
    now = 1999;
    sampleNow();
    // At 1999 ms the window spans all 2000 frames: 2000 x 260 us = 520 ms, which is 52 percent of
    // the second, with 16000 bytes.
    QCOMPARE(spy.size(), 1);
    // loadUpdated carries load, frame rate and byte rate, in that order.
    QCOMPARE(spy.at(0).at(0).toDouble(), 52.0);
    QCOMPARE(spy.at(0).at(1).toDouble(), 2000.0);
    QCOMPARE(spy.at(0).at(2).toDouble(), 16000.0);
    QCOMPARE(monitor->peakLoad(), 52.0);
}

void TestBusLoadMonitor::loadClampsAtHundred()
{
    monitor->start();
    // Five frames per millisecond for a second: 5000 x 260 us = 1.3 s of bus time, 130 percent,
    // which the monitor clamps to 100 while the frame rate stays 5000.
    for (int i = 0; i < 5000; ++i)
        addAt(1000 + i / 5, frame(8));
    now = 1999;
    sampleNow();
    QCOMPARE(monitor->load(), 100.0);
    QCOMPARE(monitor->peakLoad(), 100.0);
    QCOMPARE(monitor->frameRate(), 5000.0);
}

void TestBusLoadMonitor::oldSlotsLeaveTheWindow()
{
    monitor->start();
    addAt(0, frame(8), 3); // slot 0
    addAt(990, frame(8), 1); // slot 49
    now = 999;
    sampleNow();
    // Before the first second ends, the window is the elapsed 999 ms, so 4 frames give 4 / 0.999.
    QCOMPARE(monitor->frameRate(), 4 / 0.999);
    // At 1000 ms the window is slots 1 to 50: slot 0 is still in the ring but no longer counts.
    now = 1000;
    sampleNow();
    QCOMPARE(monitor->frameRate(), 1.0);
    // By 2000 ms both slots are out of the window: no frames and no load.
    now = 2000;
    sampleNow();
    QCOMPARE(monitor->frameRate(), 0.0);
    QCOMPARE(monitor->load(), 0.0);
}

void TestBusLoadMonitor::ringSlotReusedAfterOneSecond()
{
    monitor->start();
    addAt(5, frame(8), 7); // slot 0, ring index 0
    addAt(1010, frame(8), 2); // slot 50, ring index 0 again: the old sums are dropped
    now = 1015;
    sampleNow();
    // At 1015 ms a full second has passed, so the rates are the counts themselves: 2 frames and 16
    // bytes.
    QCOMPARE(monitor->frameRate(), 2.0);
    QCOMPARE(monitor->byteRate(), 16.0);
}

void TestBusLoadMonitor::bitRatesChangeTheTime()
{
    // The defaults before setBitRates: 500 kbit/s nominal and no data-phase rate.
    QCOMPARE(monitor->nominalRate(), 500000);
    QCOMPARE(monitor->dataPhaseRate(), 0);
    monitor->setBitRates(250000, 1000000);
    QCOMPARE(monitor->nominalRate(), 250000);
    QCOMPARE(monitor->dataPhaseRate(), 1000000);
    monitor->start();
    addAt(1100, frame(8), 100); // 100 x 520 us = 52 ms
    now = 1500;
    sampleNow();
    // 52 ms in a one-second window is 5.2 percent.
    QCOMPARE(monitor->load(), 5.2);
}

void TestBusLoadMonitor::historyKeepsNewestHundred()
{
    monitor->start();
    // Sample i sees exactly i frames in a full one-second window (i >= 1).
    for (int i = 0; i < 105; ++i) {
        // Iteration i adds i frames at i x 2000 + 1000 ms and samples 10 ms later, in the same 20
        // ms slot; the frames from the round before are 2010 ms old and out of the window.
        addAt(qint64(i) * 2000 + 1000, frame(8), i);
        now = qint64(i) * 2000 + 1010;
        sampleNow();
    }
    const QList<double> rates = monitor->rateSamples();
    const QList<double> loads = monitor->loadSamples();
    // 105 samples were taken and the oldest five (i = 0 to 4) were dropped, so the kept history
    // runs from 5 to 104 frames per second.
    QCOMPARE(rates.size(), 100);
    QCOMPARE(loads.size(), 100);
    QCOMPARE(rates.first(), 5.0);
    QCOMPARE(rates.last(), 104.0);
    QCOMPARE(loads.first(), 5 * 0.026);
    QCOMPARE(loads.last(), 104 * 0.026);
    QCOMPARE(monitor->peakLoad(), 104 * 0.026);
}

void TestBusLoadMonitor::startClearsEverything()
{
    monitor->start();
    addAt(1100, frame(8), 100);
    now = 1200;
    sampleNow();
    QVERIFY(monitor->peakLoad() > 0);

    // Restarting at 50000 ms clears the samples, the peak and the current values, and makes 50000
    // ms the new start.
    now = 50000;
    monitor->start();
    QVERIFY(monitor->loadSamples().isEmpty());
    QVERIFY(monitor->rateSamples().isEmpty());
    QCOMPARE(monitor->peakLoad(), 0.0);
    QCOMPARE(monitor->load(), 0.0);
    QCOMPARE(monitor->frameRate(), 0.0);
    QCOMPARE(monitor->byteRate(), 0.0);
    // The clock restarted: 100 ms after the start the window is 100 ms.
    addAt(50000, frame(8), 10);
    now = 50100;
    sampleNow();
    // 10 frames over the 100 ms since the restart are 100 per second; without the restart the
    // window would be a full second and give 10.
    QCOMPARE(monitor->frameRate(), 100.0);
}

void TestBusLoadMonitor::stopPublishesLastSample()
{
    QSignalSpy spy(monitor.get(), &BusLoadMonitor::loadUpdated);
    QVERIFY(!monitor->isSampling());
    monitor->start();
    QVERIFY(monitor->isSampling());
    addAt(1100, frame(8), 10);
    now = 1200;
    // stop takes a final sample at 1200 ms, more than a second after start, so its signal reports
    // the 10 frames as 10 per second.
    monitor->stop();
    QVERIFY(!monitor->isSampling());
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(1).toDouble(), 10.0);
}

void TestBusLoadMonitor::resetKeepsTimerRunning()
{
    monitor->start();
    addAt(1100, frame(8), 10);
    now = 1200;
    sampleNow();
    // resetStatistics clears the history, the peak and the frames counted so far, but leaves the
    // timer running and the start time at 0.
    monitor->resetStatistics();
    QVERIFY(monitor->isSampling());
    QVERIFY(monitor->loadSamples().isEmpty());
    QCOMPARE(monitor->peakLoad(), 0.0);
    // The frames before the reset are gone; the clock was not restarted (window is a full second).
    addAt(1210, frame(8), 3);
    now = 1300;
    sampleNow();
    // At 1300 ms the window is a full second, so 3 frames give 3 per second; a restarted clock
    // would have given 3 / 0.1 = 30.
    QCOMPARE(monitor->frameRate(), 3.0);
}

void TestBusLoadMonitor::timerSamplesOnItsOwn()
{
    // A monitor on its own clock and timer: the test waits up to 2 s for its first loadUpdated and
    // checks only that the frame rate is above 0.
    BusLoadMonitor real;
    QSignalSpy spy(&real, &BusLoadMonitor::loadUpdated);
    real.start();
    real.addFrame(frame(8));
    QVERIFY(spy.wait(2000));
    QCOMPARE(spy.at(0).at(1).toDouble() > 0, true);
    real.stop();
    QVERIFY(!real.isSampling());
}

// QTEST_GUILESS_MAIN runs with a core application only, since the monitor needs an event loop but
// no widgets.
QTEST_GUILESS_MAIN(TestBusLoadMonitor)
#include "tst_busloadmonitor.moc"
