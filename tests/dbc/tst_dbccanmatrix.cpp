// Decodes frames of a database with float signals (single and double, both byte orders, with
// factor and offset), two levels of multiplexing with ranges and a long signal name, and
// compares every frame with canmatrix, an independent DBC reader run as a child process.
//
// canmatrix 0.9.5 follows one chain of multiplexors per frame (the first multiplexed
// multiplexor whose range holds), and needs SG_MUL_VAL_ lines for nested multiplexing; the
// fixture stays within that, so every signal and frame is compared.
#include "dbcdatabase.h"
#include "messagemultiplexing.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

const QString kFixture = QStringLiteral(RARO_TEST_DATA "/fixtures/floatmux.dbc");
const QString kDecoder = QStringLiteral(RARO_TEST_DATA "/tools/canmatrix_decode.py");

// A Python with canmatrix: RARO_PYTHON3 when set, else the system's, else the one on PATH.
QString pythonWithCanmatrix()
{
    QStringList candidates{QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")};
    const QString chosen = qEnvironmentVariable("RARO_PYTHON3");
    if (!chosen.isEmpty())
        candidates.prepend(chosen);
    for (const QString &python : std::as_const(candidates)) {
        QProcess probe;
        probe.start(python, {QStringLiteral("-c"), QStringLiteral("import canmatrix")});
        if (probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit
            && probe.exitCode() == 0)
            return python;
    }
    return {};
}

struct Frame
{
    quint32 number;   // as on the BO_ line
    QByteArray data;
};

bool sameValue(double ours, double theirs)
{
    if (std::isnan(ours) || std::isnan(theirs))
        return std::isnan(ours) && std::isnan(theirs);
    if (std::isinf(ours) || std::isinf(theirs))
        return ours == theirs;
    // canmatrix scales in decimal arithmetic, this reader in double precision.
    return std::fabs(ours - theirs) <= 1e-12 * std::max(1.0, std::fabs(theirs));
}

} // namespace

class TestDbcCanmatrix : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodesLikeCanmatrix();
};

void TestDbcCanmatrix::decodesLikeCanmatrix()
{
    DbcDatabase db;
    QVERIFY(db.load(kFixture));
    QCOMPARE(db.unreadLines(), QStringList{});

    const QString python = pythonWithCanmatrix();
    if (python.isEmpty())
        QSKIP("canmatrix (Debian package python3-canmatrix) is not installed");

    // Hand-picked frames for each multiplexing case, then random payloads, which also give
    // float bit patterns of every kind (NaN, infinities, subnormals).
    QList<Frame> frames{
        {512, QByteArray::fromHex("2105000000000009")},   // Mode 1, Sub 2: Deep
        {512, QByteArray::fromHex("7105000000000009")},   // Mode 1, Sub 7: Deep
        {512, QByteArray::fromHex("4105000000000009")},   // Mode 1, Sub 4
        {512, QByteArray::fromHex("25058000000000ff")},   // Mode 5: Wide, not Sub's Deep
        {512, QByteArray::fromHex("09ffff7f00000000")},   // Mode 9: Wide
        {512, QByteArray::fromHex("0800000000000000")},   // Mode 8: between ranges
    };
    QRandomGenerator rng(30);
    const auto randomBytes = [&rng](int n) {
        QByteArray bytes(n, 0);
        for (char &b : bytes)
            b = char(rng.bounded(256));
        return bytes;
    };
    for (int i = 0; i < 300; ++i) {
        frames.append({256, randomBytes(16)});
        frames.append({257, randomBytes(8)});
        // Half of them with a Mode and Sub that carry multiplexed signals.
        QByteArray nested = randomBytes(8);
        const char selectors[] = {0x21, 0x31, 0x71, 0x41, 0x25, 0x06, 0x09, 0x08};
        if (rng.bounded(2) == 0)
            nested[0] = selectors[rng.bounded(int(sizeof selectors))];
        frames.append({512, nested});
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile list(dir.filePath(QStringLiteral("frames.txt")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    for (const Frame &frame : std::as_const(frames))
        list.write(QByteArray::number(frame.number) + ' ' + frame.data.toHex() + '\n');
    list.close();

    QProcess canmatrix;
    canmatrix.start(python, {kDecoder, kFixture, list.fileName()});
    QVERIFY2(canmatrix.waitForFinished(120000), "canmatrix did not finish");
    QVERIFY2(canmatrix.exitCode() == 0, canmatrix.readAllStandardError().constData());
    const QJsonArray decoded = QJsonDocument::fromJson(canmatrix.readAllStandardOutput()).array();
    QCOMPARE(decoded.size(), frames.size());

    QHash<QString, int> compared;   // per signal
    for (qsizetype f = 0; f < frames.size(); ++f) {
        const Frame &frame = frames.at(f);
        const DbcMessage *msg = db.findMessage(frame.number & 0x1FFFFFFF, frame.number >> 31);
        QVERIFY(msg);
        const MessageMultiplexing mux(*msg);
        const auto *data = reinterpret_cast<const quint8 *>(frame.data.constData());
        const int n = int(frame.data.size());
        QJsonObject theirs = decoded.at(f).toObject();
        for (qsizetype pos = 0; pos < msg->signals.size(); ++pos) {
            const DbcSignal &sig = msg->signals.at(pos);
            bool ok = false;
            const double value = sig.decode(data, n, &ok);
            const bool carried = ok && mux.carries(pos, data, n);
            const QString where = QStringLiteral("frame %1 (%2 %3), signal %4")
                                      .arg(f)
                                      .arg(frame.number)
                                      .arg(QString::fromLatin1(frame.data.toHex(' ')), sig.name);
            QVERIFY2(carried == theirs.contains(sig.name), qPrintable(where));
            if (!carried)
                continue;
            const double expected = theirs.take(sig.name).toString().toDouble();
            QVERIFY2(sameValue(value, expected),
                     qPrintable(QStringLiteral("%1: %2, canmatrix %3")
                                    .arg(where)
                                    .arg(value, 0, 'g', 17)
                                    .arg(expected, 0, 'g', 17)));
            ++compared[sig.name];
        }
        QVERIFY2(theirs.isEmpty(), qPrintable(QStringLiteral("frame %1: canmatrix has %2")
                                                  .arg(f)
                                                  .arg(theirs.keys().join(u' '))));
    }
    // Every signal, the multiplexed ones included, was compared on many frames.
    QCOMPARE(compared.size(), 9);
    for (auto it = compared.cbegin(); it != compared.cend(); ++it)
        QVERIFY2(it.value() >= 10, qPrintable(it.key()));
}

QTEST_GUILESS_MAIN(TestDbcCanmatrix)
#include "tst_dbccanmatrix.moc"
