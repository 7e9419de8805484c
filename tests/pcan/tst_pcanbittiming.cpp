#include "pcanbittiming.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// What a BTR0/BTR1 code means to the SJA1000-style controller behind it, clocked at 16 MHz:
// BTR0 = SJW(2) | BRP(6), BTR1 = SAM(1) | TSEG2(3) | TSEG1(4); a bit has 3 + TSEG1 + TSEG2
// quanta of 2 * (BRP + 1) clock periods.
quint32 decodeBtr(quint16 code)
{
    const int brp = (code >> 8) & 0x3F;
    const int tseg1 = code & 0x0F;
    const int tseg2 = (code >> 4) & 0x07;
    return quint32(16000000 / (2 * (brp + 1) * (3 + tseg1 + tseg2)));
}

QMap<QString, int> timingFields(const QString &text)
{
    QMap<QString, int> fields;
    const QRegularExpression field(QStringLiteral("(\\w+)=(\\d+)"));
    for (const QRegularExpressionMatch &m : field.globalMatch(text))
        fields.insert(m.captured(1), m.captured(2).toInt());
    return fields;
}

} // namespace

class TestPcanBitTiming : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bitrateCode_data();
    void bitrateCode();
    void fdTiming_data();
    void fdTiming();
    void fdTimingText();
};

void TestPcanBitTiming::bitrateCode_data()
{
    QTest::addColumn<quint32>("bitrate");
    QTest::addColumn<quint16>("code");
    QTest::addColumn<quint32>("opensAt");
    QTest::newRow("10 kbit/s") << 10000u << quint16(0x672F) << 10000u;
    QTest::newRow("20 kbit/s") << 20000u << quint16(0x532F) << 20000u;
    QTest::newRow("50 kbit/s") << 50000u << quint16(0x472F) << 50000u;
    QTest::newRow("100 kbit/s") << 100000u << quint16(0x432F) << 100000u;
    QTest::newRow("125 kbit/s") << 125000u << quint16(0x031C) << 125000u;
    QTest::newRow("250 kbit/s") << 250000u << quint16(0x011C) << 250000u;
    QTest::newRow("500 kbit/s") << 500000u << quint16(0x001C) << 500000u;
    QTest::newRow("800 kbit/s") << 800000u << quint16(0x0016) << 800000u;
    QTest::newRow("1 Mbit/s") << 1000000u << quint16(0x0014) << 1000000u;
    QTest::newRow("83333 bit/s falls back") << 83333u << quint16(0x001C) << 500000u;
    QTest::newRow("zero falls back") << 0u << quint16(0x001C) << 500000u;
    QTest::newRow("2 Mbit/s falls back") << 2000000u << quint16(0x001C) << 500000u;
}

void TestPcanBitTiming::bitrateCode()
{
    QFETCH(quint32, bitrate);
    QFETCH(quint16, code);
    QFETCH(quint32, opensAt);
    QCOMPARE(pcanBitrateCode(bitrate), code);
    QCOMPARE(decodeBtr(pcanBitrateCode(bitrate)), opensAt);
}

void TestPcanBitTiming::fdTiming_data()
{
    QTest::addColumn<quint32>("nominal");
    QTest::addColumn<quint32>("data");
    QTest::addColumn<quint32>("nominalOpensAt");
    QTest::addColumn<quint32>("dataOpensAt");
    QTest::addColumn<int>("dataSamplePointPerTenThousand");
    QTest::addColumn<bool>("nominalListed");
    QTest::addColumn<bool>("dataListed");
    QTest::newRow("125k / 1M") << 125000u << 1000000u << 125000u << 1000000u << 8000 << true
                               << true;
    QTest::newRow("250k / 2M") << 250000u << 2000000u << 250000u << 2000000u << 8000 << true
                               << true;
    QTest::newRow("500k / 2M") << 500000u << 2000000u << 500000u << 2000000u << 8000 << true
                               << true;
    QTest::newRow("500k / 4M") << 500000u << 4000000u << 500000u << 4000000u << 8000 << true
                               << true;
    QTest::newRow("500k / 5M") << 500000u << 5000000u << 500000u << 5000000u << 8125 << true
                               << true;
    QTest::newRow("1M / 8M") << 1000000u << 8000000u << 1000000u << 8000000u << 8000 << true
                             << true;
    QTest::newRow("unlisted nominal")
        << 83333u << 2000000u << 500000u << 2000000u << 8000 << false << true;
    QTest::newRow("unlisted data")
        << 500000u << 3000000u << 500000u << 2000000u << 8000 << true << false;
    QTest::newRow("both unlisted")
        << 800000u << 10000000u << 500000u << 2000000u << 8000 << false << false;
}

// The text is checked by what it asks of the 80 MHz clock, not against a copy of itself.
void TestPcanBitTiming::fdTiming()
{
    QFETCH(quint32, nominal);
    QFETCH(quint32, data);
    QFETCH(quint32, nominalOpensAt);
    QFETCH(quint32, dataOpensAt);
    QFETCH(int, dataSamplePointPerTenThousand);
    QFETCH(bool, nominalListed);
    QFETCH(bool, dataListed);

    const PcanFdTiming timing = PcanFdTiming::forRates(nominal, data);
    QCOMPARE(timing.nominalListed, nominalListed);
    QCOMPARE(timing.dataListed, dataListed);

    const QString text = timing.text();
    QVERIFY2(text.startsWith(QStringLiteral("f_clock_mhz=80, nom_brp=")), qPrintable(text));
    const QMap<QString, int> f = timingFields(text);
    const QStringList expectedKeys { "f_clock_mhz", "nom_brp", "nom_tseg1", "nom_tseg2", "nom_sjw",
        "data_brp", "data_tseg1", "data_tseg2", "data_sjw" };
    QStringList keys = f.keys();
    QStringList sortedExpected = expectedKeys;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    QCOMPARE(keys, sortedExpected);

    const int clock = f["f_clock_mhz"] * 1000000;
    const int nominalQuanta = 1 + f["nom_tseg1"] + f["nom_tseg2"];
    const int dataQuanta = 1 + f["data_tseg1"] + f["data_tseg2"];
    QCOMPARE(quint32(clock / (f["nom_brp"] * nominalQuanta)), nominalOpensAt);
    QCOMPARE(clock % (f["nom_brp"] * nominalQuanta), 0);
    QCOMPARE(quint32(clock / (f["data_brp"] * dataQuanta)), dataOpensAt);
    QCOMPARE(clock % (f["data_brp"] * dataQuanta), 0);
    QCOMPARE(10000 * (1 + f["nom_tseg1"]) / nominalQuanta, 8000);
    QCOMPARE(10000 * (1 + f["data_tseg1"]) / dataQuanta, dataSamplePointPerTenThousand);
    QCOMPARE(f["nom_sjw"], f["nom_tseg2"]);
    QCOMPARE(f["data_sjw"], f["data_tseg2"]);
    QCOMPARE(f["data_brp"], 1);
}

void TestPcanBitTiming::fdTimingText()
{
    QCOMPARE(PcanFdTiming::forRates(500000, 2000000).text(),
        QStringLiteral("f_clock_mhz=80, nom_brp=1, nom_tseg1=127, nom_tseg2=32, nom_sjw=32, "
                       "data_brp=1, data_tseg1=31, data_tseg2=8, data_sjw=8"));
}

QTEST_GUILESS_MAIN(TestPcanBitTiming)
#include "tst_pcanbittiming.moc"
