// A recording whose process is killed (SIGKILL: no destructor, no close) reads as it is, with
// this program's reader and with python-can's: the frames in order, none but the newest missing,
// and at most the last second of them.

#include "independentcheck.h"
#include "tracereader.h"

#include <QDir>
#include <QProcess>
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
    void readsAfterKill_data();
    void readsAfterKill();
};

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
    child.start(QStringLiteral(RARO_RECORDING_CHILD), { dir.path(), suffix });
    QVERIFY(child.waitForStarted());
    // Two seconds of frames made, so that checkpoints have passed.
    QTRY_VERIFY_WITH_TIMEOUT(latestReport(output).count >= 2000
                                 || child.state() == QProcess::NotRunning,
                             30000);
    QCOMPARE(child.state(), QProcess::Running);
    child.kill();
    QVERIFY(child.waitForFinished());
    output += child.readAllStandardOutput();
    const Generated made = latestReport(output);

    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString path = dir.filePath(files.first());
    const TraceLoadResult read = readTraceFile(path);
    QVERIFY2(read.ok, qPrintable(read.error));
    QVERIFY(!read.frames.empty());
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
