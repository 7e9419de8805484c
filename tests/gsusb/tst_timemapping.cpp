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
    QCOMPARE(m.map(4294967040u, base), base);
    // 256 us to the wrap and 256 us after it.
    QCOMPARE(m.map(256u, base + 5), base + 512);
    QCOMPARE(m.map(1256u, 0), base + 1512);
}

void TestTimeMapping::hardwareJitterIsNotAWrap()
{
    HardwareTimeMapping m;
    const uint64_t base = 10'000'000;
    QCOMPARE(m.map(1000u, base), base);
    QCOMPARE(m.map(2000u, 0), base + 1000);
    QCOMPARE(m.map(1900u, 0), base + 900); // 100 us back: earlier, no wrap
    QCOMPARE(m.map(500u, 0), base);        // never before the base
    QCOMPARE(m.map(3000u, 0), base + 2000);
}

void TestTimeMapping::hardwareResetStartsAgain()
{
    HardwareTimeMapping m;
    m.map(4294967040u, 100);
    m.map(256u, 0);
    m.reset();
    QCOMPARE(m.map(50u, 5000), quint64(5000));
    QCOMPARE(m.map(60u, 0), quint64(5010));
}

QTEST_GUILESS_MAIN(TestTimeMapping)
#include "tst_timemapping.moc"
