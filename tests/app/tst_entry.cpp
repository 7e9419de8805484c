// Runs the built analyzer as a process, the way a user starts it from a console.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runAnalyzer(const QStringList &args, const QString &stdoutFile = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(stdoutFile);
    process.start(QStringLiteral(RARO_ANALYZER), args);
    Run run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

class TestEntry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void help_data();
    void help();
    void version();
    void rejectedCommandLine_data();
    void rejectedCommandLine();
    void listWithoutBuses();
    void listToRedirectedFile();
};

void TestEntry::help_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("long") << "--help";
    QTest::newRow("short") << "-h";
}

void TestEntry::help()
{
    QFETCH(QString, option);
    const Run run = runAnalyzer({option});
    QCOMPARE(run.exitCode, 0);
    const QString out = QString::fromUtf8(run.out);
    QVERIFY(out.contains("Orvalink Studio Raro - CAN bus analyzer with multi-device support"));
    QVERIFY(out.contains("-c, --channel <number>"));
    QVERIFY(out.contains("Bus to select at startup on a multi-channel adapter"));
    QVERIFY(out.contains("-l, --list"));
    QVERIFY(out.contains("List the CAN buses that were found, then exit"));
    QVERIFY(out.contains("-v, --version"));
}

void TestEntry::version()
{
    const Run run = runAnalyzer({QStringLiteral("--version")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("Orvalink Studio Raro 1.0.0\n"));
}

void TestEntry::rejectedCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << QByteArray("Unknown option 'bogus'.\n");
    QTest::newRow("missing value") << QStringList{"--channel"}
                                   << QByteArray("Missing value after '--channel'.\n");
    QTest::newRow("missing short value") << QStringList{"-c"} << QByteArray("Missing value after '-c'.\n");
}

void TestEntry::rejectedCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, error);
    const Run run = runAnalyzer(args);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.endsWith(error), run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

void TestEntry::listWithoutBuses()
{
    const Run run = runAnalyzer({QStringLiteral("--list")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("No CAN buses found.\n"));
}

void TestEntry::listToRedirectedFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.txt"));
    const Run run = runAnalyzer({QStringLiteral("-l"), QStringLiteral("-c"), QStringLiteral("abc")},
                                file);
    QCOMPARE(run.exitCode, 0);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("No CAN buses found.\n"));
}

QTEST_GUILESS_MAIN(TestEntry)
#include "tst_entry.moc"
