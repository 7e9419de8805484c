/*
 * Checks CanMessage, the value type for one CAN or CAN FD frame, along with the free DLC and
 * length conversions and canIdText, using Qt Test's data-driven slots. Each slot ending in _data
 * fills a table of named columns. The slot of the same name without the suffix runs once per row
 * and reads those columns with QFETCH, so a column's name and type must match in both places. The
 * rows pin down several rules. The identifier word keeps a 29-bit id below three flag bits.
 * Payload length and byte index are bounded. DLC codes map to the FD length table. A message
 * survives a QVariant round trip once its metatype is registered.
 */
#include "canfdlength.h"
#include "canmessage.h"

#include <QMetaType>
#include <QTest>
#include <QVariant>

// QTest runs each private slot in declaration order. A slot ending in _data is not a test: it only
// supplies rows to its partner slot.
class TestCanMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults();
    void setId_data();
    void setId();
    void standardViewOfWideIdentifier();
    void flagsAreIndependent();
    void setLength_data();
    void setLength();
    void byteBounds();
    void dlcToLength_data();
    void dlcToLength();
    void lengthToDlc_data();
    void lengthToDlc();
    void dlcRoundTrip();
    void fdLengthsAreTheTable();
    void wireDlc_data();
    void wireDlc();
    void busAndEsi();
    void timeViews();
    void idText_data();
    void idText();
    void metaType();
};

// A default-constructed message is all zeros, with one exception: it counts as received, so isRx
// starts true while every other flag starts false.
void TestCanMessage::defaults()
{
    const CanMessage msg;
    QCOMPARE(msg.identifierWord(), 0u);
    QCOMPARE(msg.id(), 0u);
    QVERIFY(!msg.isExtended());
    QVERIFY(!msg.isRemote());
    QVERIFY(!msg.isErrorFrame());
    QCOMPARE(msg.length(), quint8(0));
    QVERIFY(!msg.isFd());
    QVERIFY(!msg.isBrs());
    QVERIFY(msg.isRx());
    QCOMPARE(msg.interfaceId(), quint16(0));
    QCOMPARE(msg.bus(), quint8(0));
    QVERIFY(!msg.isEsi());
    QCOMPARE(msg.dlc(), quint8(0));
    // The whole kMaxLength payload buffer is zeroed, even though length() is 0.
    for (int i = 0; i < CanMessage::kMaxLength; ++i)
        QCOMPARE(msg.byteAt(quint8(i)), quint8(0));
    QCOMPARE(msg.timestampUs(), quint64(0));
    QCOMPARE(msg.hostTimestampUs(), quint64(0));
}

// setId derives the extended flag from the value. Anything above 0x7FF forces extended. A value
// that fits in 11 bits leaves an extended flag already set in place (row "small value keeps
// extended").
void TestCanMessage::setId_data()
{
    QTest::addColumn<bool>("startExtended");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<quint32>("id");

    // 0x7FF is the largest 11-bit id. 0x800 needs a twelfth bit, so the next row turns extended
    // on.
    QTest::newRow("largest standard stays standard") << false << 0x7FFu << false << 0x7FFu;
    QTest::newRow("0x800 becomes extended") << false << 0x800u << true << 0x800u;
    QTest::newRow("small value keeps extended") << true << 0x100u << true << 0x100u;
    QTest::newRow("largest 29-bit") << false << 0x1FFFFFFFu << true << 0x1FFFFFFFu;
    // Only the low 29 bits are taken; the flag bits of the argument are not.
    QTest::newRow("flag bits of the value ignored") << false << 0xE0000123u << true << 0x123u;
}

void TestCanMessage::setId()
{
    QFETCH(bool, startExtended);
    QFETCH(quint32, value);
    QFETCH(bool, extended);
    QFETCH(quint32, id);

    CanMessage msg;
    msg.setExtended(startExtended);
    // Remote and error are raised before setId, so the checks afterwards can show that setId does
    // not rewrite the whole identifier word.
    msg.setRemote(true);
    msg.setErrorFrame(true);
    msg.setId(value);
    QCOMPARE(msg.isExtended(), extended);
    QCOMPARE(msg.id(), id);
    // setId keeps the other flag bits.
    QVERIFY(msg.isRemote());
    QVERIFY(msg.isErrorFrame());
}

// Clearing extended does not drop the upper id bits; it only narrows what id() returns. 0x12345
// read as standard is its low 11 bits, 0x345. Setting extended again gives back the full 0x12345.
void TestCanMessage::standardViewOfWideIdentifier()
{
    CanMessage msg;
    msg.setId(0x12345);
    QVERIFY(msg.isExtended());
    msg.setExtended(false);
    QCOMPARE(msg.id(), 0x345u);
    msg.setExtended(true);
    QCOMPARE(msg.id(), 0x12345u);
}

// Each flag setter changes only its own bit. Remote is 0x40000000, error is 0x20000000 and
// extended is 0x80000000. Remote plus error makes 0x60000000, adding extended makes 0xE0000000,
// and dropping remote leaves 0xA0000000.
void TestCanMessage::flagsAreIndependent()
{
    CanMessage msg;
    msg.setRemote(true);
    QCOMPARE(msg.identifierWord(), 0x40000000u);
    msg.setErrorFrame(true);
    QCOMPARE(msg.identifierWord(), 0x60000000u);
    msg.setExtended(true);
    QCOMPARE(msg.identifierWord(), 0xE0000000u);
    msg.setRemote(false);
    QCOMPARE(msg.identifierWord(), 0xA0000000u);
    QVERIFY(msg.isErrorFrame());
    QVERIFY(msg.isExtended());
}

// Lengths from 0 to 64 are stored as given. A length above 64 is not clamped to 64; it falls back
// to 8, as both the 65 and 200 rows show.
void TestCanMessage::setLength_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("stored");
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("classic") << 8 << 8;
    QTest::newRow("fd maximum") << 64 << 64;
    QTest::newRow("just above") << 65 << 8;
    QTest::newRow("far above") << 200 << 8;
}

void TestCanMessage::setLength()
{
    QFETCH(int, value);
    QFETCH(int, stored);
    CanMessage msg;
    // Byte 3 is written before setLength, so the check afterwards shows that changing the length
    // keeps the payload.
    msg.setByteAt(3, 0xAA);
    msg.setLength(quint8(value));
    QCOMPARE(int(msg.length()), stored);
    QCOMPARE(msg.byteAt(3), quint8(0xAA));
}

void TestCanMessage::byteBounds()
{
    CanMessage msg;
    msg.setByteAt(0, 0x11);
    msg.setByteAt(63, 0x22);
    // Index 64 is the first one past the 64-byte payload. Writes at 64, 70 and 255 must be
    // dropped, and reads there return 0.
    msg.setByteAt(64, 0x33);
    msg.setByteAt(70, 0x44);
    msg.setByteAt(255, 0x55);
    QCOMPARE(msg.byteAt(0), quint8(0x11));
    QCOMPARE(msg.byteAt(63), quint8(0x22));
    QCOMPARE(msg.byteAt(64), quint8(0));
    QCOMPARE(msg.byteAt(255), quint8(0));
    // Writing bytes never changes the length, which stays at its default of 0.
    QCOMPARE(msg.length(), quint8(0));
    // Nothing outside the payload was touched.
    QCOMPARE(msg.timestampUs(), quint64(0));
    for (int i = 1; i < 63; ++i)
        QCOMPARE(msg.byteAt(quint8(i)), quint8(0));
}

// Codes 0 to 8 mean the same number of bytes. Codes 9 to 15 follow the FD steps from 12 up to 64.
// Any code above 15 gives 64.
void TestCanMessage::dlcToLength_data()
{
    QTest::addColumn<int>("dlc");
    QTest::addColumn<int>("length");
    // addRow builds the row name printf-style, giving "code 0" through "code 8".
    for (int i = 0; i <= 8; ++i)
        QTest::addRow("code %d", i) << i << i;
    QTest::newRow("code 9") << 9 << 12;
    QTest::newRow("code 10") << 10 << 16;
    QTest::newRow("code 11") << 11 << 20;
    QTest::newRow("code 12") << 12 << 24;
    QTest::newRow("code 13") << 13 << 32;
    QTest::newRow("code 14") << 14 << 48;
    QTest::newRow("code 15") << 15 << 64;
    QTest::newRow("code 20 clamps") << 20 << 64;
    QTest::newRow("code 255 clamps") << 255 << 64;
}

void TestCanMessage::dlcToLength()
{
    QFETCH(int, dlc);
    QFETCH(int, length);
    // The leading :: picks the free function. Unqualified, the name would find this slot, which
    // has the same name.
    QCOMPARE(int(::dlcToLength(quint8(dlc))), length);
}

// lengthToDlc returns the smallest code whose length holds n. For example, 13 is too big for code
// 9 (12 bytes), so it gets code 10 (16 bytes). Anything above 64 gets code 15.
void TestCanMessage::lengthToDlc_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("dlc");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("8") << 8 << 8;
    QTest::newRow("9 rounds up to 12") << 9 << 9;
    QTest::newRow("12") << 12 << 9;
    QTest::newRow("13") << 13 << 10;
    QTest::newRow("20") << 20 << 11;
    QTest::newRow("21") << 21 << 12;
    QTest::newRow("25") << 25 << 13;
    QTest::newRow("33") << 33 << 14;
    QTest::newRow("48") << 48 << 14;
    QTest::newRow("49") << 49 << 15;
    QTest::newRow("64") << 64 << 15;
    QTest::newRow("100") << 100 << 15;
}

void TestCanMessage::lengthToDlc()
{
    QFETCH(int, length);
    QFETCH(int, dlc);
    QCOMPARE(int(::lengthToDlc(quint32(length))), dlc);
}

// The lengths a CAN FD frame can carry, as ISO 11898-1 lists them; every other count is refused
// by the one check the readers use.
void TestCanMessage::fdLengthsAreTheTable()
{
    const QList<int> valid = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    // The range starts below 0 and runs past 64, so negative counts and counts just above the
    // maximum are checked too.
    for (int n = -2; n <= 70; ++n)
        QVERIFY2(canfd::isLength(n) == valid.contains(n), qPrintable(QString::number(n)));
    // The valid list is also indexed by code: entry dlc is that code's length, e.g. valid.at(13)
    // is 32.
    for (int dlc = 0; dlc < 16; ++dlc)
        QCOMPARE(int(canfd::dlcToLength(unsigned(dlc))), valid.at(dlc));
}

void TestCanMessage::dlcRoundTrip()
{
    // Every byte count maps to the smallest FD length that holds it.
    for (quint32 n = 0; n <= 64; ++n) {
        const quint8 len = ::dlcToLength(::lengthToDlc(n));
        QVERIFY2(len >= n, qPrintable(QString::number(n)));
        // Checking the next smaller code proves the result is minimal. For n = 13, code 10 gives
        // 16 ≥ 13 and code 9 gives 12 < 13. Code 0 has no smaller code, so it is skipped.
        if (::lengthToDlc(n) > 0)
            QVERIFY(::dlcToLength(::lengthToDlc(n) - 1) < n);
    }
}

// For a classic frame of 8 bytes, a raw code from 9 to 15 is kept, because any such code still
// means 8 bytes. With any other length, or a raw code above 15, dlc() falls back to the length. An
// FD frame ignores the raw code and derives dlc() from its length.
void TestCanMessage::wireDlc_data()
{
    QTest::addColumn<bool>("fd");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("rawDlc");
    QTest::addColumn<int>("dlc");

    QTest::newRow("classic 8 bytes, code 15 kept") << false << 8 << 15 << 15;
    QTest::newRow("classic 8 bytes, code 9 kept") << false << 8 << 9 << 9;
    QTest::newRow("classic 8 bytes, code 8") << false << 8 << 8 << 8;
    QTest::newRow("classic 5 bytes ignores code 12") << false << 5 << 12 << 5;
    QTest::newRow("classic code above 15 ignored") << false << 8 << 16 << 8;
    QTest::newRow("FD 64 bytes is code 15") << true << 64 << 0 << 15;
    QTest::newRow("FD 8 bytes ignores classic code") << true << 8 << 13 << 8;
    QTest::newRow("FD 12 bytes is code 9") << true << 12 << 0 << 9;
}

void TestCanMessage::wireDlc()
{
    QFETCH(bool, fd);
    QFETCH(int, length);
    QFETCH(int, rawDlc);
    QFETCH(int, dlc);

    CanMessage msg;
    msg.setFd(fd);
    msg.setLength(quint8(length));
    // setDlc runs after setLength, and the last check shows that setDlc never changes the stored
    // length.
    msg.setDlc(quint8(rawDlc));
    QCOMPARE(int(msg.dlc()), dlc);
    QCOMPARE(int(msg.length()), length);
}

// Bus, ESI and BRS are separate fields: clearing ESI leaves BRS and the bus number as they were.
void TestCanMessage::busAndEsi()
{
    CanMessage msg;
    msg.setBus(3);
    msg.setEsi(true);
    msg.setBrs(true);
    QCOMPARE(msg.bus(), quint8(3));
    QVERIFY(msg.isEsi());
    msg.setEsi(false);
    QVERIFY(!msg.isEsi());
    QVERIFY(msg.isBrs());
    QCOMPARE(msg.bus(), quint8(3));
    // Both survive a queued hand-over.
    msg.setEsi(true);
    const CanMessage copy = QVariant::fromValue(msg).value<CanMessage>();
    QCOMPARE(copy.bus(), quint8(3));
    QVERIFY(copy.isEsi());
}

void TestCanMessage::timeViews()
{
    CanMessage msg;
    // 1500999 µs truncates to 1500 ms rather than rounding to 1501. dateTime() takes those
    // milliseconds since the epoch and reports them in local time.
    msg.setTimestampUs(1500999);
    QCOMPARE(msg.timestampMs(), qint64(1500));
    QCOMPARE(msg.dateTime().toMSecsSinceEpoch(), qint64(1500));
    QCOMPARE(msg.dateTime().timeSpec(), Qt::LocalTime);
    // The host timestamp is separate from the frame timestamp; setting it leaves timestampUs
    // untouched.
    msg.setHostTimestampUs(42);
    QCOMPARE(msg.hostTimestampUs(), quint64(42));
    QCOMPARE(msg.timestampUs(), quint64(1500999));
}

// Output is upper case with a "0X" prefix. Standard ids are zero-padded to 3 hex digits and
// extended ids to 8, so 0x5 becomes "0X005" or "0X00000005".
void TestCanMessage::idText_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("text");
    QTest::newRow("standard") << 0x1A2u << false << "0X1A2";
    QTest::newRow("standard padded") << 0x5u << false << "0X005";
    QTest::newRow("extended") << 0x18FEF100u << true << "0X18FEF100";
    QTest::newRow("extended padded") << 0x5u << true << "0X00000005";
}

void TestCanMessage::idText()
{
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(QString, text);
    QCOMPARE(canIdText(id, extended), text);
}

void TestCanMessage::metaType()
{
    // Registration runs first so that looking the type up by its name can succeed.
    CanMessage::registerMetaType();
    const QMetaType type = QMetaType::fromName("CanMessage");
    QVERIFY(type.isValid());
    QCOMPARE(type, QMetaType::fromType<CanMessage>());

    CanMessage msg;
    msg.setId(0x123);
    msg.setLength(2);
    msg.setByteAt(1, 0x7E);
    const QVariant v = QVariant::fromValue(msg);
    const CanMessage back = v.value<CanMessage>();
    QCOMPARE(back.id(), 0x123u);
    QCOMPARE(back.byteAt(1), quint8(0x7E));
}

// QTEST_GUILESS_MAIN builds a QCoreApplication and runs every slot of TestCanMessage, with no GUI
// needed.
QTEST_GUILESS_MAIN(TestCanMessage)
#include "tst_canmessage.moc"
