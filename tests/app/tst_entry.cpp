// Runs the built analyzer as a process, the way a user starts it from a console. Its hardware
// drivers are switched off (RARO_DRIVERS=none): what it prints never depends on the adapters,
// PCAN-Basic installation or SocketCAN interfaces of the machine the tests run on.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// exitCode stays -1 when the process timed out, and becomes -2 when it did not exit normally.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts the analyzer with the given arguments and waits up to 30 seconds. RARO_ANALYZER must
// expand to a string literal, since QStringLiteral takes only literals. When stdoutFile is given,
// standard output goes to that file and run.out stays empty.
Run runAnalyzer(const QStringList &args, const QString &stdoutFile = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("RARO_DRIVERS"), QStringLiteral("none"));
    process.setProcessEnvironment(env);
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(stdoutFile);
    process.start(QStringLiteral(RARO_ANALYZER), args);
    Run run;
    // On timeout the process is killed and waited for again, so it has ended before QProcess goes
    // away. The returned Run keeps exitCode -1 and empty output.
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
    void listVirtualBuses_data();
    void listVirtualBuses();
    void virtualPlayRefusesUnreadableFile();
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
    QVERIFY(out.contains("--virtual"));
    // The parser wraps descriptions to the console width.
    QVERIFY(out.simplified().contains("Add the virtual CAN FD buses can0 and can1, shared by the "
                                      "programs on this computer"));
    QVERIFY(out.contains("--demo"));
    QVERIFY(out.contains("--virtual-play <file>"));
}

void TestEntry::version()
{
    const Run run = runAnalyzer({QStringLiteral("--version")});
    QCOMPARE(run.exitCode, 0);
    // Output must match exactly, trailing newline included.
    QCOMPARE(run.out, QByteArray("Orvalink Studio Raro 1.0.0\n"));
}

// Every rejected command line must exit with code 1, end standard error with the given message,
// and write nothing to standard output.
void TestEntry::rejectedCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << QByteArray("Unknown option 'bogus'.\n");
    QTest::newRow("missing value") << QStringList{"--channel"}
                                   << QByteArray("Missing value after '--channel'.\n");
    QTest::newRow("missing short value") << QStringList{"-c"} << QByteArray("Missing value after '-c'.\n");
    const QByteArray notANumber = "Invalid bus number for --channel: 'abc'. It takes the number "
                                  "--list shows for a bus, from 0.\n";
    QTest::newRow("channel not a number") << QStringList{"--channel", "abc"} << notANumber;
    // The channel value is checked even when --list is also given.
    QTest::newRow("channel not a number, with --list")
        << QStringList{"-l", "-c", "abc"} << notANumber;
    // "-1" is read as the value of -c, not as another option, and is refused because bus numbers
    // start at 0.
    QTest::newRow("negative channel")
        << QStringList{"-c", "-1"}
        << QByteArray("Invalid bus number for --channel: '-1'. It takes the number --list shows "
                      "for a bus, from 0.\n");
    // A value that only starts with a number is refused as a whole, not cut down to 1.
    QTest::newRow("channel with trailing text")
        << QStringList{"-c", "1x"}
        << QByteArray("Invalid bus number for --channel: '1x'. It takes the number --list shows "
                      "for a bus, from 0.\n");
}

void TestEntry::rejectedCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, error);
    const Run run = runAnalyzer(args);
    QCOMPARE(run.exitCode, 1);
    // Only the end of standard error is compared, so any text printed before the message does not
    // matter.
    QVERIFY2(run.err.endsWith(error), run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

// With the hardware drivers off and no --virtual, no bus exists at all.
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
    // -c 1 is accepted together with -l even though no bus exists. The listing must reach a file
    // that standard output is redirected to.
    const Run run = runAnalyzer({QStringLiteral("-l"), QStringLiteral("-c"), QStringLiteral("1")},
                                file);
    QCOMPARE(run.exitCode, 0);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("No CAN buses found.\n"));
}

void TestEntry::listVirtualBuses_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("expected");
    // With the hardware drivers off the virtual buses are the only ones, and only when asked
    // for. Each line ends with the number --channel takes for the bus.
    const QByteArray virtualBuses
        = "  1  Virtual can0  Virtual CAN FD bus of this computer  --channel 0\n"
          "  2  Virtual can1  Virtual CAN FD bus of this computer  --channel 1\n";
    QTest::newRow("list alone") << QStringList{"--list"} << QByteArray("No CAN buses found.\n");
    QTest::newRow("with --virtual") << QStringList{"--list", "--virtual"} << virtualBuses;
    // The order of the options does not change the result.
    QTest::newRow("short list, virtual first") << QStringList{"--virtual", "-l"} << virtualBuses;
}

void TestEntry::listVirtualBuses()
{
    QFETCH(QStringList, args);
    const Run run = runAnalyzer(args);
    QCOMPARE(run.exitCode, 0);
    QTEST(run.out, "expected");
}

// The file path lies in a fresh temporary directory and is never created. The error names the full
// path first, then the reason using only the file name.
void TestEntry::virtualPlayRefusesUnreadableFile()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.trc"));
    const Run run = runAnalyzer({QStringLiteral("--virtual-play"), missing});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("Cannot play " + missing.toUtf8() + ": Cannot open missing.trc"),
             run.err.constData());
}

QTEST_GUILESS_MAIN(TestEntry)
#include "tst_entry.moc"
