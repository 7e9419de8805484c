/*
 * Checks DbcSignal's decoding of raw CAN payloads and its formatting of physical values with Qt
 * Test. Table-driven slots come in pairs: each *_data slot adds named rows of inputs and expected
 * results, and QtTest then runs the matching slot once per row, which fetches the columns and
 * compares. The local makeSignal helper builds a signal from start bit, length, byte order,
 * signedness, factor and offset. Tests then set value type, multiplexing fields or value
 * descriptions where a case needs them. decode is checked for its return value, its ok flag and
 * its raw output, and decimals and formatValue for the text they yield.
 */
#include "dbcsignal.h"

#include <QTest>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Narrows start and length to quint16 with no range check, so rows such as "length 65" and "intel
// start past frame" reach decode as given; all other fields keep DbcSignal's defaults.
DbcSignal makeSignal(int start, int length, bool motorola, bool isSigned = false,
                     double factor = 1.0, double offset = 0.0)
{
    DbcSignal s;
    s.startBit = quint16(start);
    s.bitLength = quint16(length);
    s.motorola = motorola;
    s.isSigned = isSigned;
    s.factor = factor;
    s.offset = offset;
    return s;
}

} // namespace

// Registers DbcSignal with Qt's metatype system so addColumn<DbcSignal> and QFETCH can carry whole
// signals through the test table.
Q_DECLARE_METATYPE(DbcSignal)

class TestDbcSignal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decode_data();
    void decode();
    void decodeNoData();
    void decodeFullWidthUnsigned();
    void decodeLeavesRawAloneOnFailure();
    void decodeWithoutOutputs();
    void decodeFloat_data();
    void decodeFloat();
    void formatFloat_data();
    void formatFloat();
    void decimals_data();
    void decimals();
    void formatValue_data();
    void formatValue();
};

void TestDbcSignal::decode_data()
{
    QTest::addColumn<DbcSignal>("sig");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("raw");
    QTest::addColumn<double>("value");

    // ab is 0xAB,0xCD: Intel reads it as the little-endian word 0xCDAB and Motorola as the
    // big-endian 0xABCD, so the two across-bytes rows pick out different nibbles.
    const QByteArray ab = QByteArray::fromHex("ABCD");
    const QByteArray ff8 = QByteArray(8, char(0xFF));

    QTest::newRow("intel 0|16") << makeSignal(0, 16, false) << QByteArray::fromHex("1234") << true
                                << qint64(0x3412) << double(0x3412);
    // Bits 4..11 of 0xCDAB: shifting right by 4 gives 0xCDA, and keeping 8 bits gives 0xDA.
    QTest::newRow("intel 4|8 across bytes") << makeSignal(4, 8, false) << ab << true
                                            << qint64(0xDA) << double(0xDA);
    // Motorola start bit 7 is the most significant bit of byte 0, so 16 bits read bytes 0 and 1 in
    // order as 0x1234.
    QTest::newRow("motorola 7|16") << makeSignal(7, 16, true) << QByteArray::fromHex("1234")
                                   << true << qint64(0x1234) << double(0x1234);
    // Bits 3..0 of byte 0 give 0xB, then bits 7..4 of byte 1 give 0xC, so the result is 0xBC.
    QTest::newRow("motorola 3|8 across bytes") << makeSignal(3, 8, true) << ab << true
                                               << qint64(0xBC) << double(0xBC);
    // 0xFF as a signed 8-bit value is -1, and -1 * 0.5 + (-40) = -40.5; raw keeps the unscaled -1.
    QTest::newRow("intel signed scaled") << makeSignal(0, 8, false, true, 0.5, -40)
                                         << QByteArray::fromHex("FF") << true << qint64(-1)
                                         << -40.5;
    // 127 * 0.5 - 40 = 23.5.
    QTest::newRow("intel signed positive") << makeSignal(0, 8, false, true, 0.5, -40)
                                           << QByteArray::fromHex("7F") << true << qint64(127)
                                           << 23.5;
    // At full width and signed, all ones is -1, and -1 * 2.0 + 1.0 = -1.0.
    QTest::newRow("intel signed 64") << makeSignal(0, 64, false, true, 2.0, 1.0) << ff8 << true
                                     << qint64(-1) << -1.0;
    // Byte 0 gives 0x80 and the top nibble of byte 1 gives 0, so the 12-bit pattern is 0x800,
    // whose sign bit makes it -2048.
    QTest::newRow("motorola signed 12") << makeSignal(7, 12, true, true)
                                        << QByteArray::fromHex("8000") << true
                                        << qint64(-2048) << -2048.0;
    // Bit 13 is bit 5 of byte 1, which 0x20 sets.
    QTest::newRow("intel single bit") << makeSignal(13, 1, false) << QByteArray::fromHex("0020")
                                      << true << qint64(1) << 1.0;
    // Start bit 504 is byte 63, the last byte of a 64-byte payload.
    QTest::newRow("intel fd payload") << makeSignal(8 * 63, 8, false)
                                      << (QByteArray(63, 0) + char(0x5A)) << true << qint64(0x5A)
                                      << double(0x5A);
    // Bits 24..39 need bytes 3 and 4, but only 4 bytes exist, so the decode fails and yields value
    // 0 and raw 0.
    QTest::newRow("intel short frame") << makeSignal(24, 16, false) << QByteArray(4, 0) << false
                                       << qint64(0) << 0.0;
    // 24 Motorola bits from bit 7 span bytes 0 to 2, but the frame has only 2 bytes.
    QTest::newRow("motorola short frame") << makeSignal(7, 24, true) << QByteArray(2, 0)
                                          << false << qint64(0) << 0.0;
    // Bit 100 lies in byte 12 of an 8-byte frame.
    QTest::newRow("motorola start past frame") << makeSignal(100, 8, true) << ff8 << false
                                               << qint64(0) << 0.0;
    QTest::newRow("intel start past frame") << makeSignal(600, 1, false) << ff8 << false
                                            << qint64(0) << 0.0;
    // Lengths 0 and 65 fall outside 1..64; offset 5 shows that a failed decode returns 0, not the
    // offset.
    QTest::newRow("length 0") << makeSignal(0, 0, false, false, 1, 5) << ff8 << false
                              << qint64(0) << 0.0;
    QTest::newRow("length 65") << makeSignal(0, 65, false, false, 1, 5) << ff8 << false
                               << qint64(0) << 0.0;
    // The multiplexing fields are not consulted.
    DbcSignal muxed = makeSignal(8, 8, false);
    muxed.muxRole = MuxRole::Multiplexed;
    muxed.muxValue = 3;
    // Start bit 8 reads byte 1, 0x42; byte 0's 0x01 is left out.
    QTest::newRow("multiplexed decoded whatever the selector")
        << muxed << QByteArray::fromHex("0142") << true << qint64(0x42) << double(0x42);
}

void TestDbcSignal::decode()
{
    QFETCH(DbcSignal, sig);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(qint64, raw);
    QFETCH(double, value);

    // Seeded with the opposite of the expected flag, so the comparison passes only if decode wrote
    // ok.
    bool gotOk = !ok;
    // Failure rows expect raw 0, which holds because decode leaves raw unwritten on failure, as
    // decodeLeavesRawAloneOnFailure shows.
    qint64 gotRaw = 0;
    const double got = sig.decode(reinterpret_cast<const quint8 *>(bytes.constData()),
                                  int(bytes.size()), &gotOk, &gotRaw);
    QCOMPARE(gotOk, ok);
    QCOMPARE(gotRaw, raw);
    QCOMPARE(got, value);
}

void TestDbcSignal::decodeNoData()
{
    // Offset 7 shows that a null pointer, a zero size and a negative size all yield 0.0 rather
    // than the offset, with ok cleared.
    const DbcSignal sig = makeSignal(0, 8, false, false, 1.0, 7.0);
    bool ok = true;
    QCOMPARE(sig.decode(nullptr, 8, &ok), 0.0);
    QVERIFY(!ok);
    const quint8 byte = 1;
    ok = true;
    QCOMPARE(sig.decode(&byte, 0, &ok), 0.0);
    QVERIFY(!ok);
    QCOMPARE(sig.decode(&byte, -3, &ok), 0.0);
    QVERIFY(!ok);
}

void TestDbcSignal::decodeFullWidthUnsigned()
{
    // All 64 bits set is the largest unsigned value, not -1.
    const QByteArray ff8(8, char(0xFF));
    const auto *data = reinterpret_cast<const quint8 *>(ff8.constData());
    bool ok = false;
    qint64 raw = 0;
    // Intel 0|64 reads every bit as unsigned; 2^64-1 rounds to the double 2^64,
    // 1.8446744073709552e19.
    const double intel = makeSignal(0, 64, false).decode(data, 8, &ok, &raw);
    QVERIFY(ok);
    QCOMPARE(intel, double(std::numeric_limits<quint64>::max()));
    QCOMPARE(intel, 1.8446744073709552e19);
    // raw is a qint64 holding the bit pattern, so casting it back gives the quint64 maximum.
    QCOMPARE(quint64(raw), std::numeric_limits<quint64>::max());
    // Motorola 7|64 covers the same eight bytes and gives the same value.
    const double moto = makeSignal(7, 64, true).decode(data, 8, &ok);
    QVERIFY(ok);
    QCOMPARE(moto, 1.8446744073709552e19);
}

void TestDbcSignal::decodeLeavesRawAloneOnFailure()
{
    const quint8 bytes[2] = {1, 2};
    bool ok = true;
    qint64 raw = 12345;
    // Motorola 7|24 needs 3 bytes but gets 2, so decode fails and raw keeps 12345.
    makeSignal(7, 24, true).decode(bytes, 2, &ok, &raw);
    QVERIFY(!ok);
    QCOMPARE(raw, qint64(12345));
}

void TestDbcSignal::decodeWithoutOutputs()
{
    const quint8 bytes[2] = {0x34, 0x12};
    // The ok and raw pointers may be omitted; Intel 0x34,0x12 is 0x1234, times 0.1.
    QCOMPARE(makeSignal(0, 16, false, false, 0.1, 0).decode(bytes, 2), 0x1234 * 0.1);
}

// IEEE values in both byte orders, then factor and offset. The payload is built from the value
// itself: its bytes in memory order for Intel, reversed for Motorola.
void TestDbcSignal::decodeFloat_data()
{
    QTest::addColumn<int>("type");   // 1 single, 2 double
    QTest::addColumn<bool>("motorola");
    // Byte where the IEEE value starts; decodeFloat derives the start bit from it.
    QTest::addColumn<int>("startByte");
    QTest::addColumn<double>("written");   // the IEEE value in the payload
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("offset");
    // Byte count handed to decode; the buffer itself always holds 64 bytes.
    QTest::addColumn<int>("frameBytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");

    QTest::newRow("single intel") << 1 << false << 0 << 21.5 << 1.0 << 0.0 << 8 << true << 21.5;
    // Bytes 3..6 fit in a 7-byte frame, and -0.15625 * 4 + 1 = 0.375.
    QTest::newRow("single intel at byte 3, scaled")
        << 1 << false << 3 << -0.15625 << 4.0 << 1.0 << 7 << true << 0.375;
    // -3.25 * 2 - 1 = -7.5, and -3.25 is exact in single precision.
    QTest::newRow("single motorola scaled") << 1 << true << 0 << -3.25 << 2.0 << -1.0 << 4 << true
                                            << -7.5;
    // 1e-3 is not exact as a float, so the expected value is the float's own value widened to
    // double.
    QTest::newRow("single motorola at byte 4") << 1 << true << 4 << 1e-3 << 1.0 << 0.0 << 8
                                               << true << double(1e-3f);
    QTest::newRow("double intel scaled") << 2 << false << 0 << 21.5 << 0.5 << 10.0 << 8 << true
                                         << 20.75;
    // 21.5 * -0.25 + 3 = -2.375.
    QTest::newRow("double motorola scaled") << 2 << true << 0 << 21.5 << -0.25 << 3.0 << 8 << true
                                            << -2.375;
    // Bytes 56..63 are the last eight of a 64-byte frame.
    QTest::newRow("double intel in fd frame") << 2 << false << 56 << -1e300 << 1.0 << 0.0 << 64
                                              << true << -1e300;
    // The value needs bytes 2..5, 6 bytes in all, but the frame gives 5; the double row below
    // needs 8 and gets 7.
    QTest::newRow("single short frame") << 1 << false << 2 << 1.0 << 1.0 << 0.0 << 5 << false
                                        << 0.0;
    QTest::newRow("double short frame") << 2 << true << 0 << 1.0 << 1.0 << 0.0 << 7 << false
                                        << 0.0;
}

void TestDbcSignal::decodeFloat()
{
    QFETCH(int, type);
    QFETCH(bool, motorola);
    QFETCH(int, startByte);
    QFETCH(double, written);
    QFETCH(double, factor);
    QFETCH(double, offset);
    QFETCH(int, frameBytes);

    const int width = type == 1 ? 4 : 8;
    quint8 bytes[8];
    quint64 bits = 0;
    if (type == 1) {
        const float f = float(written);
        // bit_cast keeps the IEEE pattern unchanged, and the 32-bit pattern lands in the low half
        // of bits.
        bits = std::bit_cast<quint32>(f);
    } else {
        bits = std::bit_cast<quint64>(written);
    }
    for (int i = 0; i < width; ++i)
        bytes[i] = quint8(bits >> (8 * i));   // little-endian: least significant byte first
    // Reversing puts the most significant byte first, the order a Motorola signal is read in.
    if (motorola)
        std::reverse(bytes, bytes + width);
    QByteArray frame(64, char(0x5A));   // filler around the value must not leak in
    // min keeps the copy inside the 64-byte buffer; every row here fits.
    std::memcpy(frame.data() + startByte, bytes, size_t(std::min(width, 64 - startByte)));

    // The Motorola start bit is the top bit of the first byte (startByte*8+7), the Intel one its
    // bottom bit (startByte*8); the length is the full 32 or 64 bits.
    DbcSignal sig = makeSignal(motorola ? startByte * 8 + 7 : startByte * 8, width * 8, motorola,
                               true, factor, offset);
    // The type column's 1 and 2 are cast straight to SignalValueType.
    sig.valueType = SignalValueType(type);
    bool ok = false;
    qint64 raw = 0;
    const double got = sig.decode(reinterpret_cast<const quint8 *>(frame.constData()), frameBytes,
                                  &ok, &raw);
    QTEST(ok, "ok");
    QTEST(got, "value");
    if (ok) {
        // The raw value of a float signal is its bit pattern.
        QCOMPARE(quint64(raw), bits);
        QCOMPARE(sig.extractBits(reinterpret_cast<const quint8 *>(frame.constData()), frameBytes),
                 std::optional<quint64>(bits));
    }
    // The same bits read as an integer give something else entirely.
    sig.valueType = SignalValueType::Integer;
    // Zero is skipped because its all-zero pattern also reads as integer 0.
    if (ok && written != 0.0)
        QVERIFY(sig.decode(reinterpret_cast<const quint8 *>(frame.constData()), frameBytes)
                != got);
}

void TestDbcSignal::formatFloat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("physical");
    QTest::addColumn<QString>("text");

    QTest::newRow("single, whole") << 1 << 21.0 << "21";
    // double(0.1f) is slightly above 0.1; single values print at float precision, so the text is
    // 0.1.
    QTest::newRow("single 0.1 without binary noise") << 1 << double(0.1f) << "0.1";
    // Large single values switch to exponent form.
    QTest::newRow("single, large") << 1 << 1.5e20 << "1.5e+20";
    QTest::newRow("double 21.5") << 2 << 21.5 << "21.5";
    QTest::newRow("double 0.1") << 2 << 0.1 << "0.1";
    // Doubles print the digits needed to round-trip, here sixteen 3s.
    QTest::newRow("double, many digits") << 2 << 1.0 / 3.0 << "0.3333333333333333";
}

void TestDbcSignal::formatFloat()
{
    QFETCH(int, type);
    QFETCH(double, physical);
    DbcSignal sig;
    sig.valueType = SignalValueType(type);
    // Named states belong to integer values: a float whose bits happen to equal one is a number.
    sig.valueDescriptions = {{21, "Twenty-one"}};
    // Raw 21 matches the description, yet a float type prints the number.
    QTEST(sig.formatValue(physical, 21), "text");
}

void TestDbcSignal::decimals_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("offset");
    QTest::addColumn<int>("decimals");
    QTest::newRow("1") << 1.0 << 0.0 << 0;
    QTest::newRow("2.5") << 2.5 << 0.0 << 1;
    QTest::newRow("0.5") << 0.5 << 0.0 << 1;
    QTest::newRow("0.25") << 0.25 << 0.0 << 2;
    QTest::newRow("0.125") << 0.125 << 0.0 << 3;
    QTest::newRow("0.1") << 0.1 << 0.0 << 1;
    QTest::newRow("0.05") << 0.05 << 0.0 << 2;
    QTest::newRow("0.01") << 0.01 << 0.0 << 2;
    QTest::newRow("0.005") << 0.005 << 0.0 << 3;
    QTest::newRow("0.001") << 0.001 << 0.0 << 3;
    QTest::newRow("0.0001") << 0.0001 << 0.0 << 4;
    // The count stops at 6, both for factors needing more and for ones whose decimals never end.
    QTest::newRow("1e-7 capped") << 1e-7 << 0.0 << 6;
    QTest::newRow("a third capped") << 1.0 / 3.0 << 0.0 << 6;
    QTest::newRow("-0.01") << -0.01 << 0.0 << 2;
    // Zero and NaN factors give 0 decimals.
    QTest::newRow("0") << 0.0 << 0.0 << 0;
    QTest::newRow("nan") << std::nan("") << 0.0 << 0;
    // The count is the larger of what factor and offset need: -40.5 needs 1, factor 1 needs 0.
    QTest::newRow("offset needs more than factor") << 1.0 << -40.5 << 1;
    QTest::newRow("factor needs more than offset") << 0.02 << -0.5 << 2;
    QTest::newRow("whole offset") << 0.25 << -40.0 << 2;
}

void TestDbcSignal::decimals()
{
    QFETCH(double, factor);
    QFETCH(double, offset);
    QFETCH(int, decimals);
    DbcSignal sig;
    sig.factor = factor;
    sig.offset = offset;
    QCOMPARE(sig.decimals(), decimals);
    // formatValue writes exactly that many decimals.
    const QString text = sig.formatValue(1.0);
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    // No dot means zero decimals; otherwise the characters after the dot are counted, so 1.0 with
    // 2 decimals must print as 1.00.
    QCOMPARE(dot < 0 ? 0 : int(text.size() - dot - 1), decimals);
}

void TestDbcSignal::formatValue_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("physical");
    QTest::addColumn<bool>("hasRaw");
    QTest::addColumn<qint64>("raw");
    QTest::addColumn<QString>("text");

    // Raw 3 has description D, which is shown with the raw number in parentheses.
    QTest::newRow("state") << 1.0 << 3.0 << true << qint64(3) << "D (3)";
    QTest::newRow("no state for raw") << 1.0 << 7.0 << true << qint64(7) << "7";
    // Raw 4's description is empty, so the number is shown instead.
    QTest::newRow("empty state text shows number") << 1.0 << 4.0 << true << qint64(4) << "4";
    // Without a raw value no description is looked up, even though 3 has one.
    QTest::newRow("no raw given") << 1.0 << 3.0 << false << qint64(0) << "3";
    QTest::newRow("negative with decimals") << 0.5 << -40.5 << false << qint64(0) << "-40.5";
    // Factor 0.01 gives 2 decimals, so 12.3456 rounds to 12.35.
    QTest::newRow("rounded to decimals") << 0.01 << 12.3456 << false << qint64(0) << "12.35";
    QTest::newRow("quarter steps keep both decimals") << 0.25 << 7232.25 << false << qint64(0) << "7232.25";
    // 2^64 is printed in full, in fixed notation.
    QTest::newRow("large, no exponent") << 1.0 << 1.8446744073709552e19 << false << qint64(0)
                                        << "18446744073709551616";
}

void TestDbcSignal::formatValue()
{
    QFETCH(double, factor);
    QFETCH(double, physical);
    QFETCH(bool, hasRaw);
    QFETCH(qint64, raw);
    QFETCH(QString, text);

    DbcSignal sig;
    sig.factor = factor;
    // One state table serves all rows; entry 4 has empty text.
    sig.valueDescriptions = {{0, "P"}, {1, "R"}, {2, "N"}, {3, "D"}, {4, ""}};
    QCOMPARE(sig.formatValue(physical, hasRaw ? std::optional<qint64>(raw) : std::nullopt), text);
}

QTEST_GUILESS_MAIN(TestDbcSignal)
#include "tst_dbcsignal.moc"
