// Frames of a DBC row, one after the other: counters that advance and wrap, checksums
// computed over each frame, and live edits of the values.
#include "dbcframebuilder.h"

#include <QTest>

namespace {

// Builds a signal with only the fields these tests need. The factor defaults to 1, and minimum and
// maximum both default to 0, which the rows below treat as a signal with no declared range.
DbcSignal field(const char *name, quint16 start, quint16 length, double factor = 1.0,
    double minimum = 0.0, double maximum = 0.0)
{
    DbcSignal sig;
    sig.name = QString::fromLatin1(name);
    sig.startBit = start;
    sig.bitLength = length;
    sig.factor = factor;
    sig.minimum = minimum;
    sig.maximum = maximum;
    return sig;
}

// CRC in byte 0, a 4-bit counter counting 0 … 14 (15 marks an invalid counter), a speed, and
// a second counter without a declared range.
DbcMessage statusMessage()
{
    DbcMessage msg;
    msg.id = 0x120;
    msg.name = QStringLiteral("Status");
    msg.length = 8;
    msg.addSignal(field("CRC", 0, 8));
    msg.addSignal(field("Counter", 8, 4, 1.0, 0, 14));
    msg.addSignal(field("Speed", 16, 16, 0.01, 0, 300));
    // Alive sits in bits 12 to 15, the upper half of byte 1, next to Counter in the lower half.
    // The two counters share byte 1, so the checks below mask with 0x0F to read Counter alone.
    msg.addSignal(field("Alive", 12, 4));
    return msg;
}

// QByteArray::at returns a char, which may be signed. The cast keeps bytes above 0x7F as 128 …
// 255, so they compare equal to quint8 checksums and masks.
quint8 byteAt(const QByteArray &data, int i)
{
    return quint8(data.at(i));
}

} // namespace

class TestDbcFrameBuilder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void counterAdvancesAndWraps_data();
    void counterAdvancesAndWraps();
    void checksumFollowsEveryFrame();
    void e2eProfile2ChecksumUsesTheFramesCounter();
    void liveValuesGoIntoTheNextFrame();
    void refusesUnusableSettings();
};

// Each row gives the counter signal, its start value, a modulus (0 lets the builder take the
// range) and the counter values expected on successive frames. With 0 on Counter the declared 0 …
// 14 gives 13, 14, 0. On Alive, which has no declared range, its four bits give 14, 15, 0. A
// modulus of 3 wraps 2 to 0.
void TestDbcFrameBuilder::counterAdvancesAndWraps_data()
{
    QTest::addColumn<QString>("counter");
    QTest::addColumn<double>("start");
    QTest::addColumn<quint64>("modulus");
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("declared range 0-14")
        << "Counter" << 13.0 << quint64(0) << QList<int> { 13, 14, 0, 1 };
    QTest::newRow("user modulus") << "Counter" << 1.0 << quint64(3) << QList<int> { 1, 2, 0, 1, 2 };
    QTest::newRow("field range") << "Alive" << 14.0 << quint64(0) << QList<int> { 14, 15, 0, 1 };
    // Start 9 is not reduced to 9 mod 4 = 1: the first frame already carries 0, so a start outside
    // the modulus restarts the count.
    QTest::newRow("start outside the modulus")
        << "Counter" << 9.0 << quint64(4) << QList<int> { 0, 1, 2, 3, 0 };
}

void TestDbcFrameBuilder::counterAdvancesAndWraps()
{
    QFETCH(QString, counter);
    QFETCH(double, start);
    QFETCH(quint64, modulus);
    QFETCH(QList<int>, expected);

    const DbcMessage msg = statusMessage();
    // Speed is given alongside, so each frame also proves that advancing the counter leaves the
    // other signals alone.
    DbcFrameBuilder builder(msg, { { counter, start }, { QStringLiteral("Speed"), 87.5 } },
        CounterSettings { counter, modulus });
    const DbcSignal *sig = msg.findSignal(counter);
    for (int want : expected) {
        QString refusal;
        // nextPayload returns an empty array when it refuses and puts the reason in the string,
        // which QVERIFY2 then shows as its message.
        const QByteArray payload = builder.nextPayload(&refusal);
        QVERIFY2(!payload.isEmpty(), qPrintable(refusal));
        QCOMPARE(
            int(*sig->extractBits(reinterpret_cast<const quint8 *>(payload.constData()), 8)), want);
        // The other signals stay as given.
        QCOMPARE(msg.findSignal(QStringLiteral("Speed"))
                     ->decode(reinterpret_cast<const quint8 *>(payload.constData()), 8),
            87.5);
    }
}

void TestDbcFrameBuilder::checksumFollowsEveryFrame()
{
    ChecksumSettings checksum;
    checksum.signalName = QStringLiteral("CRC");
    checksum.kind = ChecksumKind::Crc8SaeJ1850;
    // No start value for Counter is given, so the first frame carries 0, and 15 frames walk
    // through the whole declared range 0 … 14 exactly once.
    DbcFrameBuilder builder(statusMessage(), { { QStringLiteral("Speed"), 87.5 } },
        CounterSettings { QStringLiteral("Counter"), 0 }, checksum);
    QSet<quint8> seen;
    for (int frame = 0; frame < 15; ++frame) {
        const QByteArray payload = builder.nextPayload();
        QCOMPARE(payload.size(), 8);
        // Byte 0 is the CRC of bytes 1 to 7 (J1850: start 0xFF, final XOR 0xFF).
        const auto *rest = reinterpret_cast<const quint8 *>(payload.constData()) + 1;
        // The reference CRC runs polynomial 0x1D over the seven bytes after the checksum byte. It
        // matches on every frame only if byte 0 is filled after the new counter value is written.
        QCOMPARE(byteAt(payload, 0), FrameChecksum::crc8(rest, 7, 0x1D, 0xFF, 0xFF));
        QCOMPARE(byteAt(payload, 1) & 0x0F, frame);
        seen.insert(byteAt(payload, 0));
    }
    QVERIFY(seen.size() > 10); // the checksum changes with the counter

    // A plain sum over a frame without counter: bytes 1 … 7 are 00 00 2E 22 00 00 00.
    checksum.kind = ChecksumKind::Sum;
    // An empty CounterSettings means no counter, so every frame has the same content. Speed 87.5
    // at factor 0.01 is raw 8750 = 0x222E, stored low byte first as 2E 22, and 0x2E + 0x22 = 0x50
    // lands in byte 0.
    DbcFrameBuilder sum(statusMessage(), { { QStringLiteral("Speed"), 87.5 } }, {}, checksum);
    QCOMPARE(sum.nextPayload().toHex(), QByteArray("50002e2200000000"));
}

void TestDbcFrameBuilder::e2eProfile2ChecksumUsesTheFramesCounter()
{
    ChecksumSettings checksum;
    checksum.signalName = QStringLiteral("CRC");
    checksum.kind = ChecksumKind::E2eProfile2;
    // Sixteen data ids 0x10 … 0x1F, one for each value a 4-bit counter can take.
    for (int i = 0; i < 16; ++i)
        checksum.dataIds.append(quint8(0x10 + i));
    // Starting the counter at 5 selects data id 0x10 + 5 = 0x15 for the first frame.
    DbcFrameBuilder builder(statusMessage(), { { QStringLiteral("Counter"), 5.0 } },
        CounterSettings { QStringLiteral("Counter"), 0 }, checksum);
    const QByteArray payload = builder.nextPayload();
    // CRC8H2F over bytes 1 … 7, then DataIDList[5] = 0x15, computed from the CRC routine's
    // definition: chaining the data id byte onto the data.
    QByteArray covered = payload.mid(1) + char(0x15);
    QCOMPARE(byteAt(payload, 0),
        FrameChecksum::crc8(reinterpret_cast<const quint8 *>(covered.constData()),
            int(covered.size()), 0x2F, 0xFF, 0xFF));
    // The first frame carries the start value itself, not 6, so the data id chosen for the
    // checksum and the counter in the frame agree.
    QCOMPARE(byteAt(payload, 1), quint8(0x05));
}

void TestDbcFrameBuilder::liveValuesGoIntoTheNextFrame()
{
    const DbcMessage msg = statusMessage();
    DbcFrameBuilder builder(msg, { { QStringLiteral("Speed"), 10.0 } },
        CounterSettings { QStringLiteral("Counter"), 0 });
    const DbcSignal *speed = msg.findSignal(QStringLiteral("Speed"));
    auto speedIn = [&](const QByteArray &p) {
        return speed->decode(reinterpret_cast<const quint8 *>(p.constData()), int(p.size()));
    };
    QCOMPARE(speedIn(builder.nextPayload()), 10.0);
    // setValues returns an empty string when it accepts the edit.
    QCOMPARE(builder.setValues({ { QStringLiteral("Speed"), 120.25 } }), QString());
    const QByteArray next = builder.nextPayload();
    QCOMPARE(speedIn(next), 120.25);
    // This is the second frame, so the counter reads 1. The edit did not restart it at 0.
    QCOMPARE(byteAt(next, 1) & 0x0F, 1); // the counter went on, it did not restart

    // An out-of-range edit is refused with the range and changes nothing.
    const QString refusal = builder.setValues({ { QStringLiteral("Speed"), 400.0 } });
    QVERIFY2(refusal.contains(QStringLiteral("0.00 \u2026 300.00")), qPrintable(refusal));
    // After the refused edit, peekPayload reads the current content without calling nextPayload;
    // Speed must still be 120.25.
    QCOMPARE(speedIn(builder.peekPayload()), 120.25);
}

void TestDbcFrameBuilder::refusesUnusableSettings()
{
    ChecksumSettings checksum;
    checksum.signalName = QStringLiteral("Missing");
    // A checksum naming no signal of the message makes the builder record a problem at
    // construction, before any frame is asked for.
    QVERIFY(!DbcFrameBuilder(statusMessage(), {}, {}, checksum).problem().isEmpty());
    checksum.signalName = QStringLiteral("Counter");
    const DbcFrameBuilder both(
        statusMessage(), {}, CounterSettings { QStringLiteral("Counter"), 0 }, checksum);
    QCOMPARE(both.problem(), QStringLiteral("Counter cannot be both counter and checksum"));
    QString refusal;
    // The copy keeps the problem, and nextPayload on it refuses with exactly that text.
    DbcFrameBuilder same = both;
    QVERIFY(same.nextPayload(&refusal).isEmpty());
    QCOMPARE(refusal, both.problem());
}

QTEST_GUILESS_MAIN(TestDbcFrameBuilder)
#include "tst_dbcframebuilder.moc"
