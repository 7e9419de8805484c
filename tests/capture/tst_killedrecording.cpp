// A recording whose process is killed (SIGKILL: no destructor, no close) reads as it is, with
// this program's reader and with python-can's: the frames in order, none but the newest missing,
// and at most the last second of them. The child records from the virtual bus, on a port of
// this test's own, where the test sends numbered frames.

#include "backend.h"
#include "independentcheck.h"
#include "qtcanbusdriver.h"
#include "qtcanbusinterface.h"
#include "tracereader.h"
#include "virtualbusport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The child's last "generated <count> <µs>" line so far.
struct Generated
{
    qint64 startUs = 0;
    quint32 count = 0;
    qint64 lastUs = 0;
};

Generated latestReport(const QByteArray &output)
{
    Generated g;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() == 2 && words.at(0) == "start")
            g.startUs = words.at(1).toLongLong();
        if (words.size() == 3 && words.at(0) == "generated") {
            g.count = words.at(1).toUInt();
            g.lastUs = words.at(2).toLongLong();
        }
    }
    return g;
}

quint32 numberOf(const TraceEntry &e)
{
    return quint32(e.data[0]) | quint32(e.data[1]) << 8 | quint32(e.data[2]) << 16
        | quint32(e.data[3]) << 24;
}

} // namespace

class TestKilledRecording : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void readsAfterKill_data();
    void readsAfterKill();

private:
    // The bus's server is one per process, on one port: the test opens the bus first, so the
    // server runs here and outlives every child.
    Backend backend;
    quint16 port = 0;
    std::unique_ptr<QtCanBusDriver> driver;
    std::unique_ptr<QtCanBusInterface> sender;
};

void TestKilledRecording::initTestCase()
{
    port = privateVirtualBusPort();
    QVERIFY(port != 0);
    backend.startMeasurement();
    driver.reset(QtCanBusDriver::createVirtual(&backend, port));
    QVERIFY(driver->rescan());
    sender.reset(driver->createUnlistedChannel(QStringLiteral("can0")));
    sender->applySettings(ChannelSettings {});
    sender->open();
    QVERIFY(sender->isOpen());
}

void TestKilledRecording::readsAfterKill_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("pythonKind"); // empty: python-can has no reader of it
    QTest::newRow("BLF") << "blf" << "blf";
    QTest::newRow("ASC") << "asc" << "asc";
    QTest::newRow("candump") << "log" << "log";
    QTest::newRow(".trc") << "trc" << "trc";
    QTest::newRow("pcapng") << "pcapng" << "";
    QTest::newRow("CSV") << "csv" << "";
}

void TestKilledRecording::readsAfterKill()
{
    QFETCH(QString, suffix);
    QFETCH(QString, pythonKind);
    QTemporaryDir dir;
    QProcess child;
    QByteArray output;
    connect(&child, &QProcess::readyReadStandardOutput, this,
            [&] { output += child.readAllStandardOutput(); });
    child.start(QStringLiteral(RARO_RECORDING_CHILD),
                { dir.path(), suffix, QString::number(port) });
    QVERIFY(child.waitForStarted());
    // The child listens once it says where its time starts.
    QTRY_VERIFY_WITH_TIMEOUT(latestReport(output).startUs > 0
                                 || child.state() == QProcess::NotRunning,
                             30000);
    QCOMPARE(child.state(), QProcess::Running);
    // Frame n carries n in its first four bytes; one a millisecond, sent in the bursts the
    // event loop allows.
    quint32 sent = 0;
    QElapsedTimer sendingFor;
    sendingFor.start();
    QTimer sending;
    connect(&sending, &QTimer::timeout, this, [&] {
        while (sent < quint64(sendingFor.elapsed())) {
            CanMessage msg;
            msg.setId(0x100 + sent % 16);
            msg.setLength(8);
            for (int i = 0; i < 4; ++i)
                msg.setByteAt(quint8(i), quint8(sent >> (8 * i)));
            if (!sender->sendMessage(msg))
                break;
            ++sent;
        }
    });
    sending.start(1);
    // Two seconds of frames received, so that checkpoints have passed.
    QTRY_VERIFY_WITH_TIMEOUT(latestReport(output).count >= 2000
                                 || child.state() == QProcess::NotRunning,
                             30000);
    QCOMPARE(child.state(), QProcess::Running);
    child.kill();
    QVERIFY(child.waitForFinished());
    sending.stop();
    output += child.readAllStandardOutput();
    const Generated made = latestReport(output);

    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString path = dir.filePath(files.first());
    const TraceLoadResult read = readTraceFile(path);
    QVERIFY2(read.ok, qPrintable(read.error));
    QVERIFY(!read.frames.empty());
    // Every frame the bus carried from the first on, none but the newest missing.
    for (qsizetype i = 0; i < qsizetype(read.frames.size()); ++i)
        QCOMPARE(numberOf(read.frames[i]), quint32(i));
    // Only the tail is missing, and at most its last second (a checkpoint is every half).
    QVERIFY(made.startUs > 0);
    const qint64 lastUs = made.startUs + qint64(read.frames.back().time);
    QVERIFY2(made.lastUs - lastUs <= 1'000'000,
             qPrintable(QStringLiteral("%1 frames made up to %2, %3 read up to %4")
                            .arg(made.count)
                            .arg(made.lastUs)
                            .arg(read.frames.size())
                            .arg(lastUs)));

    if (pythonKind.isEmpty())
        return;
    const QString python = independentcheck::pythonWithCan();
    if (python.isEmpty())
        QSKIP("python3 with python-can (Debian python3-can) is not installed: scripts/setup "
              "installs it.");
    QList<quint32> numbers;
    QString error;
    QVERIFY2(independentcheck::numbersByPythonCan(python, pythonKind, path, numbers, error),
             qPrintable(error));
    QCOMPARE(qsizetype(numbers.size()), qsizetype(read.frames.size()));
    for (int i = 0; i < numbers.size(); ++i)
        QCOMPARE(numbers.at(i), quint32(i));
}

QTEST_GUILESS_MAIN(TestKilledRecording)
#include "tst_killedrecording.moc"
