#include "timemapping.h"

#include <QTest>

class TestTimeMapping : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void arrival();
    void hardwareWrap();
    void hardwareJitterIsNotAWrap();
    void hardwareResetStartsAgain();
    void hardwareAfterSilence_data();
    void hardwareAfterSilence();
    void hardwareWrapWithArrival();
};

void TestTimeMapping::arrival()
{
    ArrivalTimeMapping m;
    QCOMPARE(m.map(0, 777), quint64(777)); // unknown arrival: now
    QCOMPARE(m.map(5000, 1'000'000), quint64(1'000'000));
    QCOMPARE(m.map(5250, 9'999'999), quint64(1'000'250)); // the base stays, "now" is ignored
    QCOMPARE(m.map(4000, 9'999'999), quint64(1'000'000)); // never before the base
    m.reset();
    QCOMPARE(m.map(6000, 2'000'000), quint64(2'000'000));
}

void TestTimeMapping::hardwareWrap()
{
    HardwareTimeMapping m;
    const uint64_t base = 1'700'000'000'000'000;
    QCOMPARE(m.map(4294967040u, 0, base), base);
    // 256 us to the wrap and 256 us after it.
    QCOMPARE(m.map(256u, 0, base + 5), base + 512);
    QCOMPARE(m.map(1256u, 0, 0), base + 1512);
}

void TestTimeMapping::hardwareJitterIsNotAWrap()
{
    HardwareTimeMapping m;
    const uint64_t base = 10'000'000;
    QCOMPARE(m.map(1000u, 0, base), base);
    QCOMPARE(m.map(2000u, 0, 0), base + 1000);
    QCOMPARE(m.map(1900u, 0, 0), base + 900); // 100 us back: earlier, no wrap
    QCOMPARE(m.map(500u, 0, 0), base);        // never before the base
    QCOMPARE(m.map(3000u, 0, 0), base + 2000);
}

void TestTimeMapping::hardwareResetStartsAgain()
{
    HardwareTimeMapping m;
    m.map(4294967040u, 0, 100);
    m.map(256u, 0, 0);
    m.reset();
    QCOMPARE(m.map(50u, 0, 5000), quint64(5000));
    QCOMPARE(m.map(60u, 0, 0), quint64(5010));
}

// The counter wraps every 2^32 us (71.6 min). After a silence, the host's arrival times say how
// often; the counter alone would place a frame after 40 min or 80 min one wrap short.
void TestTimeMapping::hardwareAfterSilence_data()
{
    QTest::addColumn<quint64>("silenceUs");
    QTest::addColumn<quint32>("startCounter");
    const quint64 minute = 60'000'000;
    QTest::newRow("1 s") << quint64(1'000'000) << quint32(4'000'000'000u);
    QTest::newRow("30 min") << 30 * minute << quint32(123'456);
    QTest::newRow("40 min") << 40 * minute << quint32(3'000'000'000u);
    QTest::newRow("40 min, no wrap in between") << 40 * minute << quint32(10);
    QTest::newRow("80 min") << 80 * minute << quint32(77'777'777);
    QTest::newRow("3 h") << 180 * minute << quint32(2'147'483'648u);
    QTest::newRow("10 h") << 600 * minute << quint32(4'294'967'000u);
}

void TestTimeMapping::hardwareAfterSilence()
{
    QFETCH(quint64, silenceUs);
    QFETCH(quint32, startCounter);
    HardwareTimeMapping m;
    const uint64_t base = 1'700'000'000'000'000;
    const uint64_t hostStart = 5'000'000'000;
    QCOMPARE(m.map(startCounter, hostStart, base), base);
    QCOMPARE(m.map(startCounter + 1000u, hostStart + 1200, 0), base + 1000);
    // The host sees the frame a little after the adapter stamped it (USB latency differs).
    const uint32_t counterAfter = uint32_t(startCounter + 1000u + silenceUs);
    const uint64_t frameTime = base + 1000 + silenceUs;
    QCOMPARE(m.map(counterAfter, hostStart + 1200 + silenceUs + 700, 0), frameTime);
    // Every later frame keeps the right time, close together as the counter says.
    QCOMPARE(m.map(counterAfter + 250u, hostStart + 1200 + silenceUs + 900, 0), frameTime + 250);
}

void TestTimeMapping::hardwareWrapWithArrival()
{
    HardwareTimeMapping m;
    const uint64_t base = 1'000'000;
    QCOMPARE(m.map(4294967040u, 10'000, base), base);
    QCOMPARE(m.map(256u, 10'530, 0), base + 512); // wrapped within half a millisecond
    QCOMPARE(m.map(156u, 10'540, 0), base + 412); // a step back is jitter, not a wrap
    QCOMPARE(m.map(1256u, 11'600, 0), base + 1512);
}

QTEST_GUILESS_MAIN(TestTimeMapping)
#include "tst_timemapping.moc"
