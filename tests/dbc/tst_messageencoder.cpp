// Encoding signal values into payloads: the inverse of decoding, bit by bit.
//
// Checked three ways: hand-made cases (byte orders, sign, rounding, refusals), an
// encode -> decode identity over every message of the real DBC files, and a comparison with
// canmatrix's encoder (an independent DBC library run as a child process) on random values.
#include "dbcdatabase.h"
#include "messageencoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <bit>
#include <cmath>

namespace {

// The build supplies the directories as string-literal macros. The fixture holds the float message
// 256 and the two-level multiplexed message 512. The script is what runs canmatrix.
const QString kRealDbc = QStringLiteral(RARO_REAL_DATA "/dbc");
const QString kFloatFixture = QStringLiteral(RARO_TEST_DATA "/fixtures/floatmux.dbc");
const QString kEncoder = QStringLiteral(RARO_TEST_DATA "/tools/canmatrix_encode.py");
// Integer raw values above 2^53 have no exact double; physical values cannot carry them.
constexpr int kExactIntegerBits = 53;

// Tries the RARO_PYTHON3 interpreter first if set, then /usr/bin/python3, then python3 from PATH.
// Each candidate must import canmatrix and exit with code 0 within 60 s. The first that does is
// returned; an empty string makes agreesWithCanmatrix skip.
QString pythonWithCanmatrix()
{
    QStringList candidates { QStringLiteral("/usr/bin/python3"), QStringLiteral("python3") };
    const QString chosen = qEnvironmentVariable("RARO_PYTHON3");
    if (!chosen.isEmpty())
        candidates.prepend(chosen);
    for (const QString &python : std::as_const(candidates)) {
        QProcess probe;
        probe.start(python, { QStringLiteral("-c"), QStringLiteral("import canmatrix") });
        if (probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit
            && probe.exitCode() == 0)
            return python;
    }
    return {};
}

// Every signal built here is named "S", which is why refusals are expected to start with "S: ".
DbcSignal makeSignal(quint16 start, quint16 length, bool motorola, bool isSigned,
    double factor = 1.0, double offset = 0.0)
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

// Exact equality, except that two NaNs count as equal; a decoded NaN would otherwise never match
// itself.
bool sameDouble(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b;
}

QByteArray randomBytes(QRandomGenerator &rng, int n)
{
    // bounded(256) excludes 256, so each byte is uniform over 0-255.
    QByteArray bytes(n, 0);
    for (char &b : bytes)
        b = char(rng.bounded(256));
    return bytes;
}

// A random raw value of an integer signal's field, limited to what a double holds exactly.
quint64 randomField(QRandomGenerator &rng, const DbcSignal &sig)
{
    // Example for a signed 60-bit signal: bits is 53, so the value is first cut to 53 bits.
    // Complementing it sets bits 53-63. The mask at the end keeps bits 53-59, so sign bit 59 is
    // set and the field reads as a negative number of magnitude below 2^53.
    const int bits = std::min<int>(sig.bitLength, kExactIntegerBits);
    quint64 value = rng.generate64();
    if (bits < 64)
        value &= (quint64(1) << bits) - 1;
    // The complement is needed only when the field is wider than 53 bits. For narrower signed
    // fields the mask already covers negative patterns, since it reaches the sign bit.
    if (sig.isSigned && bits < sig.bitLength && rng.bounded(2) == 0)
        value = ~value; // negative, still within 53 bits of magnitude
    // The field-width mask is skipped for 64 bits, because shifting by 64 is undefined.
    if (sig.bitLength < 64)
        value &= (quint64(1) << sig.bitLength) - 1;
    return value;
}

} // namespace

// QTest runs each private slot as a test. A slot ending in _data supplies the rows that its
// namesake reads with QFETCH.
class TestMessageEncoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encodesField_data();
    void encodesField();
    void refusesWhatTheFieldCannotHold_data();
    void refusesWhatTheFieldCannotHold();
    void refusesOutsideDeclaredRange();
    void insertKeepsOtherBitsAndRefusesShortPayload();
    void floatSignals();
    void setsMultiplexorsForMultiplexedSignals();
    void refusesSignalsNoFrameCarriesTogether();
    void identityOverRealFiles_data();
    void identityOverRealFiles();
    void agreesWithCanmatrix();
};

void TestMessageEncoder::encodesField_data()
{
    QTest::addColumn<DbcSignal>("sig");
    QTest::addColumn<double>("physical");
    // The expected bytes are the result of inserting into a zero payload of that same length.
    QTest::addColumn<QByteArray>("expected"); // over zero bytes

    // The decoding table read backwards.
    QTest::newRow("intel 16") << makeSignal(0, 16, false, false) << double(0x3412)
                              << QByteArray::fromHex("1234");
    // 0xDA at bit 4: the low nibble A fills bits 4-7 of byte 0 (a0), and the high nibble D fills
    // bits 0-3 of byte 1 (0d).
    QTest::newRow("intel across bytes")
        << makeSignal(4, 8, false, false) << double(0xDA) << QByteArray::fromHex("a00d");
    QTest::newRow("motorola 16") << makeSignal(7, 16, true, false) << double(0x1234)
                                 << QByteArray::fromHex("1234");
    // Big-endian from bit 3: the high nibble B takes bits 3-0 of byte 0 (0b), and the low nibble C
    // takes bits 7-4 of byte 1 (c0).
    QTest::newRow("motorola across bytes")
        << makeSignal(3, 8, true, false) << double(0xBC) << QByteArray::fromHex("0bc0");
    // Raw is (-40.5 + 40) / 0.5 = -1, which is 0xff in 8 bits.
    QTest::newRow("signed scaled")
        << makeSignal(0, 8, false, true, 0.5, -40) << -40.5 << QByteArray::fromHex("ff");
    QTest::newRow("signed motorola 12")
        << makeSignal(7, 12, true, true) << -2.0 << QByteArray::fromHex("ffe0");
    // 2^64 - 2048 is the largest double below 2^64. Its raw value 0xFFFFFFFFFFFFF800 is stored low
    // byte first.
    QTest::newRow("unsigned 64") << makeSignal(0, 64, false, false) << 18446744073709549568.0
                                 << QByteArray::fromHex("00f8ffffffffffff");
    QTest::newRow("signed 64 min") << makeSignal(0, 64, false, true) << -9223372036854775808.0
                                   << QByteArray::fromHex("0000000000000080");
    // Nearest raw value, halves away from zero.
    QTest::newRow("rounds up") << makeSignal(0, 8, false, false, 0.5) << 1.3
                               << QByteArray::fromHex("03");
    QTest::newRow("rounds down") << makeSignal(0, 8, false, false, 0.5) << 1.2
                                 << QByteArray::fromHex("02");
    // -2.5 rounds to -3, not -2, which is 0xfd.
    QTest::newRow("half away from zero")
        << makeSignal(0, 8, false, true) << -2.5 << QByteArray::fromHex("fd");
    // 87.5 / 0.1 gives 875 = 0x036b, stored as 6b 03.
    QTest::newRow("tenths") << makeSignal(0, 16, false, false, 0.1) << 87.5
                            << QByteArray::fromHex("6b03");
    // (-20 - 10) / -2 = 15, so a negative factor still yields a positive raw value.
    QTest::newRow("negative factor")
        << makeSignal(0, 8, false, false, -2, 10) << -20.0 << QByteArray::fromHex("0f");
}

void TestMessageEncoder::encodesField()
{
    QFETCH(DbcSignal, sig);
    QFETCH(double, physical);
    QFETCH(QByteArray, expected);

    QString refusal;
    // rawFromPhysical only converts and checks the field's capacity; insertBits then places the
    // bits.
    const std::optional<quint64> bits = sig.rawFromPhysical(physical, &refusal);
    QVERIFY2(bits, qPrintable(refusal));
    QByteArray data(expected.size(), 0);
    QVERIFY(sig.insertBits(reinterpret_cast<quint8 *>(data.data()), int(data.size()), *bits));
    QCOMPARE(data.toHex(), expected.toHex());
    // And back: decoding gives the value of the nearest raw step.
    bool ok = false;
    const double back
        = sig.decode(reinterpret_cast<const quint8 *>(data.constData()), int(data.size()), &ok);
    QVERIFY(ok);
    // Rounding moves the value by at most half a step. For example, 1.3 at factor 0.5 encodes raw
    // 3, which decodes to 1.5, a difference of 0.2 ≤ 0.25.
    QVERIFY(std::fabs(back - physical) <= std::fabs(sig.factor) / 2);
}

void TestMessageEncoder::refusesWhatTheFieldCannotHold_data()
{
    QTest::addColumn<DbcSignal>("sig");
    QTest::addColumn<double>("physical");
    QTest::addColumn<QString>("named"); // the part of the refusal that names the range

    QTest::newRow("unsigned above")
        << makeSignal(0, 8, false, false) << 256.0 << QStringLiteral("0 \u2026 255");
    // 255.5 lies below 256, but it rounds away from zero to raw 256, which 8 bits cannot hold.
    QTest::newRow("rounds past the top")
        << makeSignal(0, 8, false, false) << 255.5 << QStringLiteral("0 \u2026 255");
    QTest::newRow("unsigned negative")
        << makeSignal(0, 8, false, false) << -1.0 << QStringLiteral("0 \u2026 255");
    QTest::newRow("signed below") << makeSignal(0, 8, false, true) << -129.0
                                  << QStringLiteral("-128 \u2026 127");
    // Four bits give raw 0-15, so physical values run from 10 to 10 + 15 × 0.5 = 17.5; 18 would
    // need raw 16.
    QTest::newRow("scaled") << makeSignal(0, 4, false, false, 0.5, 10) << 18.0
                            << QStringLiteral("10.0 \u2026 17.5");
    // 2^64 is exactly one past the largest 64-bit raw value. The refusal names the bit count
    // rather than a numeric range.
    QTest::newRow("unsigned 64 above")
        << makeSignal(0, 64, false, false) << 18446744073709551616.0 << QStringLiteral("bits");
    QTest::newRow("not a number") << makeSignal(0, 8, false, false) << double(NAN)
                                  << QStringLiteral("not a number");
}

void TestMessageEncoder::refusesWhatTheFieldCannotHold()
{
    QFETCH(DbcSignal, sig);
    QFETCH(double, physical);
    QFETCH(QString, named);

    QString refusal;
    QVERIFY(!sig.rawFromPhysical(physical, &refusal));
    QVERIFY2(refusal.contains(named), qPrintable(refusal));
    // Every refusal is prefixed with the signal's name and a colon.
    QVERIFY2(refusal.startsWith(QStringLiteral("S: ")), qPrintable(refusal));
}

void TestMessageEncoder::refusesOutsideDeclaredRange()
{
    DbcMessage msg;
    msg.name = QStringLiteral("Speed_Msg");
    msg.length = 2;
    // Factor 0.01 over 16 bits holds 0-655.35, so 400 fits the field but not the declared range
    // 0-300.
    DbcSignal speed = makeSignal(0, 16, false, false, 0.01);
    speed.name = QStringLiteral("Speed");
    speed.minimum = 0;
    speed.maximum = 300;
    speed.unit = QStringLiteral("km/h");
    msg.addSignal(speed);
    // encode checks the declared minimum and maximum; encodeUnchecked checks only what the field
    // can hold.
    const MessageEncoder encoder(msg);

    MessageEncoder::Result result = encoder.encode({ { QStringLiteral("Speed"), 400.0 } });
    QVERIFY(!result.ok());
    QCOMPARE(result.refusal,
        QStringLiteral("Speed: 400.00 km/h is outside its range "
                       "0.00 \u2026 300.00 km/h"));
    // The field itself holds it; only the declared range refuses.
    QVERIFY(encoder.encodeUnchecked({ { QStringLiteral("Speed"), 400.0 } }).ok());
    // The bounds themselves are inside.
    result = encoder.encode({ { QStringLiteral("Speed"), 300.0 } });
    QVERIFY(result.ok());
    // 300 / 0.01 = 30000 = 0x7530, stored low byte first.
    QCOMPARE(result.data.toHex(), QByteArray("3075"));
    // [0|0] declares no range.
    speed.maximum = 0;
    // open is a separate message whose Speed has the range [0|0]. The earlier encoder is not used
    // for it.
    DbcMessage open = msg;
    open.signals[0].maximum = 0;
    QVERIFY(MessageEncoder(open).encode({ { QStringLiteral("Speed"), 400.0 } }).ok());
    // A name the message does not have.
    result = encoder.encode({ { QStringLiteral("Gear"), 1.0 } });
    // An unknown name is refused with the message's name, not with a signal prefix.
    QCOMPARE(result.refusal, QStringLiteral("Speed_Msg has no signal Gear"));
}

void TestMessageEncoder::insertKeepsOtherBitsAndRefusesShortPayload()
{
    const DbcSignal sig = makeSignal(4, 8, false, false);
    QByteArray data = QByteArray::fromHex("ffff");
    QVERIFY(sig.insertBits(reinterpret_cast<quint8 *>(data.data()), 2, 0));
    // Writing 0 into bits 4-11 of ffff clears only the high nibble of byte 0 and the low nibble of
    // byte 1.
    QCOMPARE(data.toHex(), QByteArray("0ff0"));

    const DbcSignal wide = makeSignal(7, 24, true, false);
    data = QByteArray::fromHex("aaaa");
    // 24 Motorola bits from bit 7 need three bytes; a two-byte payload is refused.
    QVERIFY(!wide.insertBits(reinterpret_cast<quint8 *>(data.data()), 2, 0));
    QCOMPARE(data.toHex(), QByteArray("aaaa")); // nothing written
}

void TestMessageEncoder::floatSignals()
{
    DbcDatabase db;
    QVERIFY(db.load(kFloatFixture));
    const DbcMessage *floats = db.findMessage(256, false);
    QVERIFY(floats);
    const MessageEncoder encoder(*floats);
    // The payload is 16 bytes. In the hex below, bytes 0-3 are single-precision 1.5 in Intel
    // order, bytes 4-7 are single-precision raw -1 in Motorola order, and bytes 8-15 are the
    // double raw 2 in Intel order.
    const MessageEncoder::Result result = encoder.encode({ { QStringLiteral("SingleIntel"), 1.5 },
        { QStringLiteral("SingleMotorola"), -3.0 }, // (−3 + 1) / 2 = −1
        { QStringLiteral("DoubleIntel"), 11.0 } }); // (11 − 10) / 0.5 = 2
    QVERIFY2(result.ok(), qPrintable(result.refusal));
    const auto *data = reinterpret_cast<const quint8 *>(result.data.constData());
    QCOMPARE(result.data.toHex(),
        QByteArray("0000c03f"
                   "bf800000"
                   "00000000000000"
                   "40"));
    const QList<std::pair<const char *, double>> expected { { "SingleIntel", 1.5 },
        { "SingleMotorola", -3.0 }, { "DoubleIntel", 11.0 } };
    for (const auto &[name, value] : expected)
        QCOMPARE(floats->findSignal(QString::fromLatin1(name))->decode(data, 16), value);
    // Single precision cannot hold 1e39.
    QVERIFY(!encoder.encode({ { QStringLiteral("SingleIntel"), 1e39 } }).ok());
}

void TestMessageEncoder::setsMultiplexorsForMultiplexedSignals()
{
    DbcDatabase db;
    QVERIFY(db.load(kFloatFixture));
    const DbcMessage *nested = db.findMessage(512, false);
    QVERIFY(nested);
    const MessageEncoder encoder(*nested);

    // Deep sits under Sub 2-3 or 7, Sub under Mode 1: both multiplexors are set.
    MessageEncoder::Result result = encoder.encode({ { QStringLiteral("Deep"), 200 } });
    QVERIFY2(result.ok(), qPrintable(result.refusal));
    QCOMPARE(result.data.toHex(), QByteArray("21c8000000000000"));
    // Wide sits under Mode 5-7 or 9.
    result = encoder.encode({ { QStringLiteral("Wide"), -1.0 } });
    QVERIFY2(result.ok(), qPrintable(result.refusal));
    QCOMPARE(result.data.toHex(), QByteArray("0500f6ff00000000"));
    // A multiplexor the caller gives stays as given when it selects the signal.
    result = encoder.encode({ { QStringLiteral("Mode"), 9 }, { QStringLiteral("Wide"), 0.5 } });
    QVERIFY2(result.ok(), qPrintable(result.refusal));
    QCOMPARE(result.data.toHex(), QByteArray("0900050000000000"));
    // Every payload carries the signals the encoder put in it.
    const QList<qsizetype> carried = encoder.carriedSignals(result.data);
    QVERIFY(carried.contains(nested->signalPosition(QStringLiteral("Wide"))));
    QVERIFY(!carried.contains(nested->signalPosition(QStringLiteral("Deep"))));
}

void TestMessageEncoder::refusesSignalsNoFrameCarriesTogether()
{
    DbcDatabase db;
    QVERIFY(db.load(kFloatFixture));
    const MessageEncoder encoder(*db.findMessage(512, false));
    // The caller's Mode 2 is outside 5-7 and 9, so Wide cannot go out with it.
    MessageEncoder::Result result
        = encoder.encode({ { QStringLiteral("Mode"), 2 }, { QStringLiteral("Wide"), 1.0 } });
    QVERIFY(!result.ok());
    QCOMPARE(result.refusal, QStringLiteral("Wide is sent only when Mode = 5\u20137, 9"));
    // Deep needs Mode 1, Wide needs Mode 5: no frame carries both.
    result = encoder.encode({ { QStringLiteral("Deep"), 1 }, { QStringLiteral("Wide"), 1.0 } });
    QVERIFY(!result.ok());
    QVERIFY2(result.refusal.startsWith(QStringLiteral("Deep is sent only when Mode = 1")),
        qPrintable(result.refusal));
}

void TestMessageEncoder::identityOverRealFiles_data()
{
    QTest::addColumn<QString>("path");
    const QStringList files
        = QDir(kRealDbc).entryList({ QStringLiteral("*.dbc") }, QDir::Files, QDir::Name);
    QVERIFY(files.size() >= 10);
    for (const QString &file : files)
        QTest::newRow(qPrintable(file)) << QDir(kRealDbc).filePath(file);
    QTest::newRow("floatmux.dbc") << kFloatFixture;
}

// For every message: random payloads are decoded and the decoded values encoded again, which
// must give back every bit of every signal the payload carries; and random values on each
// signal's raw grid are encoded and decoded, which must give back the value itself.
void TestMessageEncoder::identityOverRealFiles()
{
    QFETCH(QString, path);
    DbcDatabase db;
    QVERIFY(db.load(path));
    // A fixed seed makes every random payload and value the same on each run, so a failure can be
    // reproduced.
    QRandomGenerator rng(36);
    int compared = 0;
    for (const DbcMessage &msg : db.messages()) {
        const MessageEncoder encoder(msg);
        const int n = encoder.payloadLength();
        if (n == 0)
            continue;
        for (int round = 0; round < 8; ++round) {
            const QByteArray payload = randomBytes(rng, n);
            const auto *in = reinterpret_cast<const quint8 *>(payload.constData());
            MessageEncoder::Values values;
            QList<qsizetype> checked;
            // Only signals that this payload's multiplexors select are decoded, so the values
            // given back to the encoder never contradict the multiplexors.
            for (qsizetype pos : encoder.carriedSignals(payload)) {
                const DbcSignal &sig = msg.signals.at(pos);
                bool ok = false;
                const double value = sig.decode(in, n, &ok);
                // An integer field wider than 53 bits, or a scaled float, may not return exactly
                // the same bits after decoding to a double and encoding again.
                if (!ok || (!sig.isFloat() && sig.bitLength > kExactIntegerBits)
                    || (sig.isFloat() && (sig.factor != 1.0 || sig.offset != 0.0)))
                    continue; // field outside the payload, or no exact double round trip
                values.append({ sig.name, value });
                checked.append(pos);
            }
            // encodeUnchecked, because random bits can decode outside a signal's declared range.
            const MessageEncoder::Result result = encoder.encodeUnchecked(values);
            QVERIFY2(result.ok(), qPrintable(msg.name + QStringLiteral(": ") + result.refusal));
            const auto *out = reinterpret_cast<const quint8 *>(result.data.constData());
            for (qsizetype pos : std::as_const(checked)) {
                const DbcSignal &sig = msg.signals.at(pos);
                // The dereference relies on decode having succeeded above, which means the field
                // lies inside the payload.
                const quint64 want = *sig.extractBits(in, n);
                const quint64 got = *sig.extractBits(out, n);
                // NaN payloads need not survive a round trip through a double.
                const bool nan = sig.isFloat() && std::isnan(sig.physicalFromBits(want));
                QVERIFY2(got == want || (nan && std::isnan(sig.physicalFromBits(got))),
                    qPrintable(QStringLiteral("%1.%2 from %3: %4, encoded %5")
                                   .arg(msg.name, sig.name, QString::fromLatin1(payload.toHex(' ')))
                                   .arg(want, 0, 16)
                                   .arg(got, 0, 16)));
                ++compared;
            }
        }
        // Values on each signal's grid, one signal at a time.
        for (qsizetype pos = 0; pos < msg.signals.size(); ++pos) {
            const DbcSignal &sig = msg.signals.at(pos);
            // Floats, empty or over-wide fields, and factor 0 are skipped; with factor 0 a
            // physical value cannot be turned back into raw.
            if (sig.isFloat() || sig.bitLength == 0 || sig.bitLength > 64 || sig.factor == 0.0)
                continue;
            QByteArray probe(n, 0);
            // Extracting from a zero payload only tests whether the field fits in n bytes.
            if (!sig.extractBits(reinterpret_cast<const quint8 *>(probe.constData()), n))
                continue;
            for (int round = 0; round < 4; ++round) {
                // The value lies on the raw grid by construction, so encoding and decoding must
                // reproduce the same double exactly.
                const double value = sig.physicalFromBits(randomField(rng, sig));
                const MessageEncoder::Result result
                    = encoder.encodeUnchecked({ { sig.name, value } });
                QVERIFY2(result.ok(), qPrintable(result.refusal));
                const auto *out = reinterpret_cast<const quint8 *>(result.data.constData());
                bool ok = false;
                const double back = sig.decode(out, n, &ok);
                QVERIFY(ok);
                QVERIFY2(sameDouble(back, value),
                    qPrintable(QStringLiteral("%1.%2: %3 decodes as %4")
                                   .arg(msg.name, sig.name)
                                   .arg(value, 0, 'g', 17)
                                   .arg(back, 0, 'g', 17)));
                // The encoder must also set any multiplexors so that the frame carries the signal
                // it was given.
                QVERIFY(encoder.carriedSignals(result.data).contains(pos));
                ++compared;
            }
        }
    }
    // The count is compared with eight per message, including messages that were skipped.
    QVERIFY2(compared >= 8 * db.messages().size(), qPrintable(QString::number(compared)));
}

void TestMessageEncoder::agreesWithCanmatrix()
{
    const QString python = pythonWithCanmatrix();
    if (python.isEmpty())
        QSKIP("canmatrix (Debian package python3-canmatrix) is not installed");

    // number is the message id with bit 31 set for extended frames. ours holds our encoding; json
    // holds the values sent to the script.
    struct Request
    {
        QString path;
        quint32 number;
        MessageEncoder::Values values;
        QByteArray ours;
        QJsonObject json;
    };
    const QStringList files { kRealDbc + QStringLiteral("/tesla_can.dbc"),
        kRealDbc + QStringLiteral("/ESR.dbc"), kRealDbc + QStringLiteral("/vw_mqb.dbc"),
        kRealDbc + QStringLiteral("/cadillac_ct6_powertrain.dbc"), kFloatFixture };
    QRandomGenerator rng(3636);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    int total = 0;
    int multiplexed = 0;
    for (const QString &path : files) {
        DbcDatabase db;
        QVERIFY(db.load(path));
        // Messages whose every signal lies inside the payload.
        QList<const DbcMessage *> usable;
        // Usable means the message has signals and each one extracts from a zero payload of the
        // encoder's length.
        for (const DbcMessage &msg : db.messages()) {
            QByteArray zeros(MessageEncoder(msg).payloadLength(), 0);
            bool fits = !msg.signals.isEmpty();
            for (const DbcSignal &sig : msg.signals)
                fits = fits
                    && sig.extractBits(
                        reinterpret_cast<const quint8 *>(zeros.constData()), int(zeros.size()));
            if (fits)
                usable.append(&msg);
        }
        QVERIFY(!usable.isEmpty());
        QList<Request> requests;
        // 70 random requests per file, five files in all.
        for (int i = 0; i < 70; ++i) {
            const DbcMessage &msg = *usable.at(rng.bounded(int(usable.size())));
            const MessageEncoder encoder(msg);
            const QByteArray payload = randomBytes(rng, encoder.payloadLength());
            Request request { path, msg.id | (msg.extended ? 0x80000000u : 0u), {}, {}, {} };
            for (qsizetype pos : encoder.carriedSignals(payload)) {
                const DbcSignal &sig = msg.signals.at(pos);
                if (sig.isFloat()) {
                    // An integer between -1e6 and 1e6 divided by 64. It needs at most 20
                    // significant bits, so it is exact even in single precision, and 17 digits
                    // carry it to the script without loss.
                    const double value = std::round(rng.generateDouble() * 2e6 - 1e6) / 64;
                    request.values.append({ sig.name, value });
                    request.json.insert(sig.name, QString::number(value, 'g', 17));
                } else {
                    // Multiplexors keep the payload's value, which carries these signals.
                    const qint64 raw
                        = sig.rawValue(sig.isMultiplexor() ? *sig.extractBits(
                                           reinterpret_cast<const quint8 *>(payload.constData()),
                                           int(payload.size()))
                                                           : randomField(rng, sig));
                    request.values.append({ sig.name, double(raw) * sig.factor + sig.offset });
                    request.json.insert(sig.name, QString::number(raw));
                }
            }
            const MessageEncoder::Result result = encoder.encodeUnchecked(request.values);
            QVERIFY2(result.ok(), qPrintable(result.refusal));
            request.ours = result.data;
            // Counts requests whose message has at least one multiplexor that selects signals.
            if (encoder.multiplexing().selectsAny())
                ++multiplexed;
            requests.append(request);
        }

        // The same file is truncated and rewritten for each DBC, one compact JSON object per line.
        QFile list(dir.filePath(QStringLiteral("requests.txt")));
        QVERIFY(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const Request &request : std::as_const(requests)) {
            QJsonObject line { { QStringLiteral("number"), qint64(request.number) },
                { QStringLiteral("values"), request.json } };
            list.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        }
        list.close();

        QProcess canmatrix;
        // The script gets the DBC path and the request list, and must print a JSON array with one
        // hex string or null per request, in order.
        canmatrix.start(python, { kEncoder, path, list.fileName() });
        QVERIFY2(canmatrix.waitForFinished(120000), "canmatrix did not finish");
        QVERIFY2(canmatrix.exitCode() == 0, canmatrix.readAllStandardError().constData());
        const QJsonArray encoded
            = QJsonDocument::fromJson(canmatrix.readAllStandardOutput()).array();
        // The counts must match so that answer i belongs to request i.
        QCOMPARE(encoded.size(), requests.size());
        for (qsizetype i = 0; i < requests.size(); ++i) {
            if (encoded.at(i).isNull())
                continue; // multiplexing canmatrix does not encode
            const QByteArray theirs = encoded.at(i).toString().toLatin1();
            QVERIFY2(requests.at(i).ours.toHex() == theirs,
                qPrintable(
                    QStringLiteral("%1, message %2, values %3: ours %4, canmatrix %5")
                        .arg(QFileInfo(path).fileName())
                        .arg(requests.at(i).number)
                        .arg(QString::fromUtf8(
                            QJsonDocument(requests.at(i).json).toJson(QJsonDocument::Compact)))
                        .arg(QString::fromLatin1(requests.at(i).ours.toHex()),
                            QString::fromLatin1(theirs))));
            ++total;
        }
    }
    // At least 300 comparisons out of the 350 requests, and more than 10 multiplexed ones, so a
    // script that returns null for everything cannot pass.
    QVERIFY2(total >= 300, qPrintable(QString::number(total)));
    QVERIFY(multiplexed > 10);
}

QTEST_GUILESS_MAIN(TestMessageEncoder)
#include "tst_messageencoder.moc"
