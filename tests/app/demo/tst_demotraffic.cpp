// The demo's made-up traffic: signals written into frames exactly where the DBC reader finds
// them, and a loop with every message at its period and values that move.
#include "dbcdatabase.h"
#include "demotraffic.h"
#include "traceentry.h"
#include "tracereader.h"
#include "virtualtrafficsource.h"

#include <QSet>
#include <QTest>

// Lets DbcSignal be a QTest data column, so the table-driven tests below can pass whole signals
// through QFETCH.
Q_DECLARE_METATYPE(DbcSignal)

namespace {

// Builds a signal named S with only the layout and scaling fields that the encoder and decoder
// read. With the default factor 1 and offset 0, raw and physical values are equal unless a row
// sets them.
DbcSignal signal(quint16 start, quint16 length, bool motorola, bool isSigned, double factor = 1,
                 double offset = 0)
{
    DbcSignal sig;
    sig.name = QStringLiteral("S");
    sig.startBit = start;
    sig.bitLength = length;
    sig.motorola = motorola;
    sig.isSigned = isSigned;
    sig.factor = factor;
    sig.offset = offset;
    return sig;
}

} // namespace

class TestDemoTraffic : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encodeDecodes_data();
    void encodeDecodes();
    void encodeLeavesOtherBits();
    void encodeRefusesTooShort();
    void rawClamped_data();
    void rawClamped();
    void recordingOfBundledDbc();
    void recordingFromTraceFile_data();
    void recordingFromTraceFile();
};

// The rows cover Intel and Motorola layouts, byte-aligned and straddling bytes, signed negatives,
// a full 32-bit value and a single bit. Each raw value must survive a write followed by a
// read-back.
void TestDemoTraffic::encodeDecodes_data()
{
    QTest::addColumn<DbcSignal>("sig");
    QTest::addColumn<qint64>("raw");
    QTest::newRow("intel byte aligned") << signal(8, 16, false, false) << qint64(0xBEEF);
    QTest::newRow("intel across bytes") << signal(3, 11, false, false) << qint64(0x5A5);
    QTest::newRow("intel signed negative") << signal(12, 12, false, true) << qint64(-1000);
    QTest::newRow("motorola 16 bit") << signal(15, 16, true, false) << qint64(0x1F40);
    QTest::newRow("motorola across bytes") << signal(5, 14, true, false) << qint64(0x2ABC);
    QTest::newRow("motorola signed") << signal(27, 12, true, true) << qint64(-2047);
    QTest::newRow("motorola 32 bit") << signal(7, 32, true, false) << qint64(0xDEADBEEF);
    QTest::newRow("single bit") << signal(53, 1, true, false) << qint64(1);
}

void TestDemoTraffic::encodeDecodes()
{
    QFETCH(DbcSignal, sig);
    QFETCH(qint64, raw);
    quint8 data[8] = {};
    // Encodes into a zeroed 8-byte frame, then decodes with the DBC reader's own routine. Equal
    // raw integers, sign included, show that the encoder puts bits exactly where the decoder
    // looks.
    QVERIFY(encodeSignal(sig, raw, data, 8));
    bool ok = false;
    qint64 decoded = 0;
    sig.decode(data, 8, &ok, &decoded);
    QVERIFY(ok);
    QCOMPARE(decoded, raw);
}

void TestDemoTraffic::encodeLeavesOtherBits()
{
    quint8 data[8];
    // Starting from all ones shows which bits the encoder touches. An Intel signal at bit 12 with
    // 8 bits covers bits 12 to 19: the high nibble of byte 1 and the low nibble of byte 2. Writing
    // 0 therefore leaves 0x0F and 0xF0 there and leaves bytes 0 and 3 as they were.
    std::fill(std::begin(data), std::end(data), quint8(0xFF));
    QVERIFY(encodeSignal(signal(12, 8, false, false), 0, data, 8));
    QCOMPARE(data[1], quint8(0x0F));
    QCOMPARE(data[2], quint8(0xF0));
    QCOMPARE(data[0], quint8(0xFF));
    QCOMPARE(data[3], quint8(0xFF));
}

void TestDemoTraffic::encodeRefusesTooShort()
{
    quint8 data[4] = {};
    // Only bits 0 to 31 exist in 4 bytes. The Intel signal spans bits 24 to 39, and the Motorola
    // one starts at the top bit of byte 3 and runs into byte 4, so both must be refused.
    QVERIFY(!encodeSignal(signal(24, 16, false, false), 1, data, 4));
    QVERIFY(!encodeSignal(signal(31, 16, true, false), 1, data, 4));
}

void TestDemoTraffic::rawClamped_data()
{
    QTest::addColumn<DbcSignal>("sig");
    QTest::addColumn<double>("physical");
    QTest::addColumn<qint64>("raw");
    // Worked rows: 3000 / 0.25 gives 12000, and (90 - (-40)) / 1 gives 130. 300 is beyond 8
    // unsigned bits and clamps to 255, and -5 clamps to 0 when unsigned. -5000 clamps to -2048,
    // the least 12-bit signed value, and 1.0 / -0.005 gives -200, which is inside the signed
    // 14-bit range.
    QTest::newRow("scaled") << signal(0, 16, false, false, 0.25) << 3000.0 << qint64(12000);
    QTest::newRow("offset") << signal(0, 8, false, false, 1, -40) << 90.0 << qint64(130);
    QTest::newRow("above the bits") << signal(0, 8, false, false) << 300.0 << qint64(255);
    QTest::newRow("below unsigned") << signal(0, 8, false, false) << -5.0 << qint64(0);
    QTest::newRow("signed low end") << signal(0, 12, false, true) << -5000.0 << qint64(-2048);
    QTest::newRow("negative factor") << signal(0, 14, false, true, -0.005) << 1.0 << qint64(-200);
}

void TestDemoTraffic::rawClamped()
{
    QFETCH(DbcSignal, sig);
    QFETCH(double, physical);
    // QTEST compares the result with the row's raw column.
    QTEST(rawFromPhysical(sig, physical), "raw");
}

void TestDemoTraffic::recordingOfBundledDbc()
{
    DbcDatabase db;
    QVERIFY(db.load(QStringLiteral(RARO_REAL_DATA "/dbc/cadillac_ct6_powertrain.dbc")));
    // Frames and times are parallel lists. The times must be ascending and stay inside one loop
    // length, so the loop can repeat without overlap.
    const DemoRecording rec = makeDemoRecording(db);
    QCOMPARE(rec.frames.size(), rec.timesUs.size());
    QVERIFY(std::is_sorted(rec.timesUs.begin(), rec.timesUs.end()));
    QVERIFY(rec.timesUs.last() < kDemoLoopUs);

    // Every message is on the bus, as often as its period says, with its declared length.
    QSet<quint32> ids;
    QHash<quint32, int> counts;
    // Each frame's length must match the length declared by its DBC message, looked up as a
    // standard identifier.
    for (const CanMessage &msg : rec.frames) {
        ids.insert(msg.id());
        ++counts[msg.id()];
        QCOMPARE(msg.length(), db.findMessage(msg.id(), false)->length);
    }
    // The number of distinct identifiers must equal the DBC's message count, so no message is left
    // out.
    QCOMPARE(ids.size(), db.messages().size());
    // Each message's frame count is the loop length divided by its period, truncated to an
    // integer; this is checked for a fast and a slow message.
    QCOMPARE(counts.value(201), int(kDemoLoopUs / demoPeriodUs(201))); // EngineRPM, 10 ms
    QCOMPARE(counts.value(1300), int(kDemoLoopUs / demoPeriodUs(1300)));

    // Engine speed read back by the DBC's own decoding moves through a plausible range.
    const DbcMessage *engine = db.findMessage(201, false);
    QVERIFY(engine);
    const DbcSignal *rpm = engine->findSignal(QStringLiteral("EngineRPM"));
    QVERIFY(rpm);
    // The bounds start beyond any plausible value, so the first decoded frame sets both.
    double low = 1e9;
    double high = -1e9;
    for (const CanMessage &msg : rec.frames) {
        if (msg.id() != 201)
            continue;
        const double value = rpm->decode(msg.data(), msg.length());
        low = std::min(low, value);
        high = std::max(high, value);
    }
    // The decoded value is printed with the failure, so an out-of-range bound shows what was read.
    QVERIFY2(low >= 500 && low < 1200, QByteArray::number(low).constData());
    QVERIFY2(high > 2500 && high < 4000, QByteArray::number(high).constData());
}

void TestDemoTraffic::recordingFromTraceFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("pcan trc 2.1") << QStringLiteral("small_v2_1.trc");
    QTest::newRow("pcan trc 1.0") << QStringLiteral("small_v1_0.trc");
}

void TestDemoTraffic::recordingFromTraceFile()
{
    QFETCH(QString, file);
    // Loads a small PCAN trace in each of the two format versions.
    const TraceLoadResult trace = readTraceFile(QStringLiteral(RARO_REAL_DATA "/traces/small/") + file);
    QVERIFY2(trace.ok, qPrintable(trace.error));
    QVERIFY(!trace.frames.isEmpty());
    QList<CanMessage> frames;
    QList<quint64> times;
    // recordingFromTrace fills the two output lists in step, one time per frame.
    recordingFromTrace(trace.frames, frames, times);
    QCOMPARE(frames.size(), times.size());
    // Every frame but error frames, in file order, with its time and flags.
    qsizetype k = 0;
    for (const TraceEntry &entry : trace.frames) {
        if (entry.error)
            continue;
        QVERIFY(k < frames.size());
        const CanMessage &msg = frames.at(k);
        QCOMPARE(times.at(k), entry.time);
        QCOMPARE(msg.id(), entry.id);
        QCOMPARE(msg.isExtended(), entry.extended);
        QCOMPARE(msg.isRemote(), entry.rtr);
        QCOMPARE(msg.isFd(), entry.fd);
        // The expected BRS is the entry's flag only on FD frames.
        QCOMPARE(msg.isBrs(), entry.fd && entry.brs);
        QCOMPARE(msg.length(), entry.length);
        // Payload bytes are compared only for data frames; a remote frame has a length but no
        // data.
        for (int i = 0; i < entry.length && !entry.rtr; ++i)
            QCOMPARE(msg.byteAt(quint8(i)), entry.data[size_t(i)]);
        ++k;
    }
    QCOMPARE(k, frames.size());
}

QTEST_GUILESS_MAIN(TestDemoTraffic)
#include "tst_demotraffic.moc"
