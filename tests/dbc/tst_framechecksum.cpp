// Checksums of transmitted frames against published check values.
#include "framechecksum.h"

#include <QTest>

namespace {

quint8 over(const ChecksumSettings &settings, const QByteArray &bytes, const QList<bool> &skip = {},
    quint64 counter = 0)
{
    return FrameChecksum::compute(settings, reinterpret_cast<const quint8 *>(bytes.constData()),
        int(bytes.size()), skip, counter);
}

ChecksumSettings kindOf(ChecksumKind kind)
{
    ChecksumSettings settings;
    settings.signalName = QStringLiteral("CRC");
    settings.kind = kind;
    return settings;
}

} // namespace

class TestFrameChecksum : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void crc8CheckValues_data();
    void crc8CheckValues();
    void customCrc8_data();
    void customCrc8();
    void xorAndSum();
    void leavesOutTheChecksumBytes();
    void e2eProfile1();
    void e2eProfile2PicksDataIdByCounter();
    void kindNamesRoundTrip();
};

void TestFrameChecksum::crc8CheckValues_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("j1850");
    QTest::addColumn<int>("h2f");

    // Check values AUTOSAR publishes for its CRC library: the tables of the 8-bit SAE J1850 CRC
    // and of the 8-bit 0x2F polynomial CRC (CRC8H2F).
    QTest::newRow("123456789") << QByteArray("123456789") << 0x4B << 0xDF;
    QTest::newRow("00 00 00 00") << QByteArray::fromHex("00000000") << 0x59 << 0x12;
    QTest::newRow("F2 01 83") << QByteArray::fromHex("f20183") << 0x37 << 0xC2;
    QTest::newRow("0F AA 00 55") << QByteArray::fromHex("0faa0055") << 0x79 << 0xC6;
    QTest::newRow("00 FF 55 11") << QByteArray::fromHex("00ff5511") << 0xB8 << 0x77;
    QTest::newRow("33 22 55 AA BB CC DD EE FF")
        << QByteArray::fromHex("332255aabbccddeeff") << 0xCB << 0x11;
    QTest::newRow("92 6B 55") << QByteArray::fromHex("926b55") << 0x8C << 0x33;
    QTest::newRow("FF FF FF FF") << QByteArray::fromHex("ffffffff") << 0x74 << 0x6C;
}

void TestFrameChecksum::crc8CheckValues()
{
    QFETCH(QByteArray, data);
    QFETCH(int, j1850);
    QFETCH(int, h2f);
    QCOMPARE(int(over(kindOf(ChecksumKind::Crc8SaeJ1850), data)), j1850);
    // CRC8H2F is the custom CRC with polynomial 0x2F, start and final XOR 0xFF.
    ChecksumSettings custom = kindOf(ChecksumKind::Crc8Custom);
    custom.polynomial = 0x2F;
    custom.startValue = 0xFF;
    custom.finalXor = 0xFF;
    QCOMPARE(int(over(custom, data)), h2f);
}

void TestFrameChecksum::customCrc8_data()
{
    QTest::addColumn<int>("polynomial");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("finalXor");
    QTest::addColumn<int>("check"); // CRC of "123456789"

    // Check values of Greg Cook's "Catalogue of parametrised CRC algorithms" (CRC RevEng).
    QTest::newRow("CRC-8/SMBUS") << 0x07 << 0x00 << 0x00 << 0xF4;
    QTest::newRow("CRC-8/CDMA2000") << 0x9B << 0xFF << 0x00 << 0xDA;
    QTest::newRow("CRC-8/SAE-J1850") << 0x1D << 0xFF << 0xFF << 0x4B;
    QTest::newRow("CRC-8/AUTOSAR") << 0x2F << 0xFF << 0xFF << 0xDF;
}

void TestFrameChecksum::customCrc8()
{
    QFETCH(int, polynomial);
    QFETCH(int, start);
    QFETCH(int, finalXor);
    QFETCH(int, check);
    ChecksumSettings settings = kindOf(ChecksumKind::Crc8Custom);
    settings.polynomial = quint8(polynomial);
    settings.startValue = quint8(start);
    settings.finalXor = quint8(finalXor);
    QCOMPARE(int(over(settings, QByteArray("123456789"))), check);
}

void TestFrameChecksum::xorAndSum()
{
    const QByteArray data = QByteArray::fromHex("0102f0ff");
    QCOMPARE(int(over(kindOf(ChecksumKind::Xor), data)), 0x01 ^ 0x02 ^ 0xF0 ^ 0xFF);
    QCOMPARE(int(over(kindOf(ChecksumKind::Sum), data)), (0x01 + 0x02 + 0xF0 + 0xFF) & 0xFF);
}

void TestFrameChecksum::leavesOutTheChecksumBytes()
{
    // The CRC byte at position 0 holds garbage; leaving it out gives the CRC of the rest.
    const QByteArray frame = QByteArray::fromHex("aa") + QByteArray("123456789");
    const QList<bool> skip { true };
    QCOMPARE(int(over(kindOf(ChecksumKind::Crc8SaeJ1850), frame, skip)), 0x4B);
    QCOMPARE(int(over(kindOf(ChecksumKind::Xor), QByteArray::fromHex("ff0102"), skip)), 0x03);
}

void TestFrameChecksum::e2eProfile1()
{
    // Profile 1, data id mode "both": CRC-8 SAE J1850 polynomial with start and final XOR
    // 0x00 over data id low byte, data id high byte, then the data without the CRC byte.
    // Reference value computed with crcmod (python3-crcmod) as
    // mkCrcFun(0x11D, initCrc=0, rev=False, xorOut=0)(bytes([0x23, 0x01]) + data[1:]).
    ChecksumSettings settings = kindOf(ChecksumKind::E2eProfile1);
    settings.dataId = 0x0123;
    const QByteArray frame = QByteArray::fromHex("0511223344556677");
    QCOMPARE(int(over(settings, frame, { true })), 0x16);
    // A different data id changes the CRC: the receiver tells the messages apart by it.
    settings.dataId = 0x0124;
    QVERIFY(over(settings, frame, { true }) != 0x16);
}

void TestFrameChecksum::e2eProfile2PicksDataIdByCounter()
{
    // Profile 2: CRC8H2F over the data without the CRC byte, then DataIDList[counter].
    // Reference value computed with crcmod (python3-crcmod) as
    // mkCrcFun(0x12F, initCrc=0, rev=False, xorOut=0xFF)(data[1:] + bytes([0x15])).
    ChecksumSettings settings = kindOf(ChecksumKind::E2eProfile2);
    for (int i = 0; i < 16; ++i)
        settings.dataIds.append(quint8(0x10 + i));
    const QByteArray frame = QByteArray::fromHex("0511223344556677");
    QCOMPARE(int(over(settings, frame, { true }, 5)), 0x61);
    QVERIFY(over(settings, frame, { true }, 6) != 0x61);
    // Counter 21 wraps to the list's entry 5.
    QCOMPARE(int(over(settings, frame, { true }, 21)), 0x61);
}

void TestFrameChecksum::kindNamesRoundTrip()
{
    for (ChecksumKind kind : FrameChecksum::kAllKinds) {
        QCOMPARE(FrameChecksum::kindFromName(FrameChecksum::kindName(kind)), kind);
        QVERIFY(!FrameChecksum::kindText(kind).isEmpty());
    }
    QVERIFY(!FrameChecksum::kindFromName(QStringLiteral("crc16")));
}

QTEST_GUILESS_MAIN(TestFrameChecksum)
#include "tst_framechecksum.moc"
