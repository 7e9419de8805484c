/*
 * Checks the PCAN bit-timing helpers three ways: each result is compared against expected figures,
 * rebuilt into the bit rate the controller would run at, and checked against the timing ranges.
 * pcanBitrateCode gives classic BTR0/BTR1 codes for a 16 MHz controller, decoded back here by
 * decodeBtr. PcanFdTiming::nominalFor and dataFor give prescaler and segment values for an 80 MHz
 * clock, or nothing when no exact fit exists. text() joins a nominal and a data timing into one
 * parameter string.
 */
#include "pcanbittiming.h"

#include <QTest>

#include <cmath>

namespace {

// What a BTR0/BTR1 code means to the SJA1000-style controller behind it, clocked at 16 MHz:
// BTR0 = SJW(2) | BRP(6), BTR1 = SAM(1) | TSEG2(3) | TSEG1(4); a bit has 3 + TSEG1 + TSEG2
// quanta of 2 * (BRP + 1) clock periods.
double decodeBtr(quint16 code)
{
    // BRP is the low six bits of the high byte. The top two bits (SJW) do not affect the rate and
    // are dropped. For 0x001C: brp 0, tseg1 0xC = 12, tseg2 1, so 16e6 / (2 × 1 × 16) = 500000.
    const int brp = (code >> 8) & 0x3F;
    const int tseg1 = code & 0x0F;
    const int tseg2 = (code >> 4) & 0x07;
    return 16000000.0 / (2 * (brp + 1) * (3 + tseg1 + tseg2));
}

} // namespace

class TestPcanBitTiming : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bitrateCode_data();
    void bitrateCode();
    void phaseTiming_data();
    void phaseTiming();
    void fdTimingText_data();
    void fdTimingText();
};

void TestPcanBitTiming::bitrateCode_data()
{
    QTest::addColumn<quint32>("bitrate");
    // The rows include rates just off a table entry (83000, 33334), and these must get no code.
    // This shows the lookup is exact, not nearest.
    QTest::addColumn<int>("code"); // -1: the adapters have none
    QTest::newRow("1 Mbit/s") << 1000000u << 0x0014;
    QTest::newRow("800 kbit/s") << 800000u << 0x0016;
    QTest::newRow("500 kbit/s") << 500000u << 0x001C;
    QTest::newRow("250 kbit/s") << 250000u << 0x011C;
    QTest::newRow("125 kbit/s") << 125000u << 0x031C;
    QTest::newRow("100 kbit/s") << 100000u << 0x432F;
    QTest::newRow("95.238 kbit/s") << 95238u << 0xC34E;
    QTest::newRow("83.333 kbit/s") << 83333u << 0x852B;
    QTest::newRow("50 kbit/s") << 50000u << 0x472F;
    QTest::newRow("47.619 kbit/s") << 47619u << 0x1414;
    QTest::newRow("33.333 kbit/s") << 33333u << 0x8B2F;
    QTest::newRow("20 kbit/s") << 20000u << 0x532F;
    QTest::newRow("10 kbit/s") << 10000u << 0x672F;
    QTest::newRow("5 kbit/s") << 5000u << 0x7F7F;
    QTest::newRow("83 kbit/s has none") << 83000u << -1;
    QTest::newRow("33.334 kbit/s has none") << 33334u << -1;
    QTest::newRow("2 Mbit/s has none") << 2000000u << -1;
    QTest::newRow("zero has none") << 0u << -1;
}

// The code is also checked by the rate it gives the controller, not only against the table.
void TestPcanBitTiming::bitrateCode()
{
    QFETCH(quint32, bitrate);
    QFETCH(int, code);
    const std::optional<uint16_t> got = pcanBitrateCode(bitrate);
    if (code < 0) {
        QVERIFY(!got);
        return;
    }
    QVERIFY(got);
    QCOMPARE(int(*got), code);
    // The decoded rate is floored, because some codes land just above the nominal figure. For
    // example, 0xC34E gives brp 3, tseg1 14, tseg2 4, so 16e6 / 168 = 95238.09, which floors to
    // 95238. Likewise 0x8B2F gives 16e6 / 480 = 33333.3.
    QCOMPARE(quint32(std::lround(std::floor(decodeBtr(*got)))), bitrate);
}

void TestPcanBitTiming::phaseTiming_data()
{
    QTest::addColumn<bool>("dataPhase");
    QTest::addColumn<quint32>("bitrate");
    // A prescaler of 0 marks rows where the helper must return nothing. The segment columns are
    // then unused.
    QTest::addColumn<int>("prescaler"); // 0: no timing within the ranges
    QTest::addColumn<int>("tseg1");
    QTest::addColumn<int>("tseg2");
    QTest::newRow("nominal 5 kbit/s") << false << 5000u << 100 << 127 << 32;
    QTest::newRow("nominal 10 kbit/s") << false << 10000u << 50 << 127 << 32;
    QTest::newRow("nominal 20 kbit/s") << false << 20000u << 25 << 127 << 32;
    QTest::newRow("nominal 33.333 kbit/s") << false << 33333u << 15 << 127 << 32;
    QTest::newRow("nominal 47.619 kbit/s") << false << 47619u << 12 << 111 << 28;
    QTest::newRow("nominal 50 kbit/s") << false << 50000u << 10 << 127 << 32;
    QTest::newRow("nominal 83.333 kbit/s") << false << 83333u << 6 << 127 << 32;
    QTest::newRow("nominal 95.238 kbit/s") << false << 95238u << 6 << 111 << 28;
    QTest::newRow("nominal 100 kbit/s") << false << 100000u << 5 << 127 << 32;
    QTest::newRow("nominal 125 kbit/s") << false << 125000u << 4 << 127 << 32;
    QTest::newRow("nominal 250 kbit/s") << false << 250000u << 2 << 127 << 32;
    QTest::newRow("nominal 500 kbit/s") << false << 500000u << 1 << 127 << 32;
    // 800 kbit/s cannot use 160 quanta at prescaler 1, so it drops to 100 quanta: 1 + 79 + 20,
    // giving 80e6 / 100 = 800000.
    QTest::newRow("nominal 800 kbit/s") << false << 800000u << 1 << 79 << 20;
    QTest::newRow("nominal 1 Mbit/s") << false << 1000000u << 1 << 63 << 16;
    QTest::newRow("nominal 33 kbit/s unreachable") << false << 33000u << 0 << 0 << 0;
    QTest::newRow("nominal 3 Mbit/s unreachable") << false << 3000000u << 0 << 0 << 0;
    QTest::newRow("nominal zero") << false << 0u << 0 << 0 << 0;
    QTest::newRow("nominal 1 bit/s beyond the prescaler") << false << 1u << 0 << 0 << 0;
    QTest::newRow("data 500 kbit/s") << true << 500000u << 4 << 31 << 8;
    QTest::newRow("data 1 Mbit/s") << true << 1000000u << 2 << 31 << 8;
    QTest::newRow("data 2 Mbit/s") << true << 2000000u << 1 << 31 << 8;
    QTest::newRow("data 4 Mbit/s") << true << 4000000u << 1 << 15 << 4;
    // 80e6 / 5e6 leaves 16 quanta. Split as 1 + 12 + 3, the sample point is 13/16 = 0.8125, within
    // the 0.5/16 tolerance of 0.8.
    QTest::newRow("data 5 Mbit/s") << true << 5000000u << 1 << 12 << 3;
    QTest::newRow("data 8 Mbit/s") << true << 8000000u << 1 << 7 << 2;
    QTest::newRow("data 10 Mbit/s") << true << 10000000u << 1 << 5 << 2;
    QTest::newRow("data 3 Mbit/s unreachable") << true << 3000000u << 0 << 0 << 0;
    QTest::newRow("data 6 Mbit/s unreachable") << true << 6000000u << 0 << 0 << 0;
    // 80e6 / 20e6 leaves only 4 quanta per bit at prescaler 1, and the row expects no timing for
    // that.
    QTest::newRow("data 20 Mbit/s too few quanta") << true << 20000000u << 0 << 0 << 0;
    QTest::newRow("data 400 Mbit/s") << true << 400000000u << 0 << 0 << 0;
    QTest::newRow("data zero") << true << 0u << 0 << 0 << 0;
}

// Each timing is checked by what it asks of the 80 MHz clock and against the library's ranges,
// besides the expected figures.
void TestPcanBitTiming::phaseTiming()
{
    QFETCH(bool, dataPhase);
    QFETCH(quint32, bitrate);
    QFETCH(int, prescaler);
    QFETCH(int, tseg1);
    QFETCH(int, tseg2);
    const std::optional<PcanPhaseTiming> timing
        = dataPhase ? PcanFdTiming::dataFor(bitrate) : PcanFdTiming::nominalFor(bitrate);
    if (prescaler == 0) {
        QVERIFY(!timing);
        return;
    }
    QVERIFY(timing);
    // The fourth field, the sync jump width, is expected to equal tseg2 in every row.
    QCOMPARE(*timing, (PcanPhaseTiming { prescaler, tseg1, tseg2, tseg2 }));

    // One quantum is the sync segment, so nominal 500 kbit/s has 1 + 127 + 32 = 160 quanta: 80e6 /
    // (1 × 160) = 500000, with the sample point at 128/160 = 0.8.
    const int quanta = 1 + tseg1 + tseg2;
    QCOMPARE(std::lround(80000000.0 / (prescaler * quanta)), long(bitrate));
    const double samplePoint = double(1 + tseg1) / quanta;
    // The tolerance is half a quantum, plus a small allowance for floating-point error. This lets
    // short bits such as 16 quanta sit just off 0.8.
    QVERIFY2(std::abs(samplePoint - 0.8) <= 0.5 / quanta + 1e-9,
        qPrintable(QString::number(samplePoint)));
    QVERIFY(prescaler >= 1 && prescaler <= 1024);
    // The data phase has narrower segment limits than the nominal phase: tseg1 up to 32 and tseg2
    // up to 16, against 256 and 128.
    QVERIFY(tseg1 >= 1 && tseg1 <= (dataPhase ? 32 : 256));
    QVERIFY(tseg2 >= 1 && tseg2 <= (dataPhase ? 16 : 128));
}

void TestPcanBitTiming::fdTimingText_data()
{
    QTest::addColumn<quint32>("nominal");
    QTest::addColumn<quint32>("data");
    QTest::addColumn<QString>("text");
    QTest::newRow("500k / 2M")
        << 500000u << 2000000u
        << "f_clock_mhz=80, nom_brp=1, nom_tseg1=127, nom_tseg2=32, nom_sjw=32, data_brp=1, "
           "data_tseg1=31, data_tseg2=8, data_sjw=8";
    QTest::newRow("100k / 1M")
        << 100000u << 1000000u
        << "f_clock_mhz=80, nom_brp=5, nom_tseg1=127, nom_tseg2=32, nom_sjw=32, data_brp=2, "
           "data_tseg1=31, data_tseg2=8, data_sjw=8";
}

void TestPcanBitTiming::fdTimingText()
{
    QFETCH(quint32, nominal);
    QFETCH(quint32, data);
    QFETCH(QString, text);
    // Both lookups are dereferenced without a check, so every row must use rates the helpers
    // accept.
    const PcanFdTiming timing { *PcanFdTiming::nominalFor(nominal), *PcanFdTiming::dataFor(data) };
    QCOMPARE(timing.text(), text);
}

QTEST_GUILESS_MAIN(TestPcanBitTiming)
#include "tst_pcanbittiming.moc"
