// The analyzer started from a console with and without a PCAN-Basic library on its library
// search path.
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

// Outcome of one analyzer run. exitCode stays -1 when the process did not finish in time and was
// killed. It becomes -2 when the process ended by a crash rather than a normal exit, so neither
// case can pass a comparison with 0.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the analyzer binary headless with args and with libraryDir searched before the inherited
// library path. It returns the exit code and both output streams decoded as UTF-8. An empty
// channels removes PCANSIM_CHANNELS rather than passing on a value inherited from the test's own
// environment.
Run runAnalyzer(const QStringList &args, const QString &libraryDir, const QString &channels = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The PCAN driver alone: no gs_usb adapter or SocketCAN interface of this machine is listed.
    env.insert(QStringLiteral("RARO_DRIVERS"), QStringLiteral("pcan"));
    const QString inherited = env.value(QStringLiteral("LD_LIBRARY_PATH"));
    // With libraryDir "/x" and an inherited "/usr/lib" the child gets "/x:/usr/lib". With nothing
    // inherited it gets "/x" alone, with no empty entry.
    env.insert(QStringLiteral("LD_LIBRARY_PATH"),
        inherited.isEmpty() ? libraryDir : libraryDir + QLatin1Char(':') + inherited);
    if (channels.isEmpty())
        env.remove(QStringLiteral("PCANSIM_CHANNELS"));
    else
        env.insert(QStringLiteral("PCANSIM_CHANNELS"), channels);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(RARO_ANALYZER), args);
    Run run;
    // After 30 s the child is killed and reaped before returning, which leaves run at exitCode -1
    // with empty output.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class TestPcanEntry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsWithoutLibrary();
    void listsPcanChannels();
};

void TestPcanEntry::startsWithoutLibrary()
{
    const Run run
        = runAnalyzer({ QStringLiteral("--list") }, QStringLiteral(RARO_EMPTY_LIBRARY_DIR));
    // The empty directory only comes first on the search path, so a library found elsewhere would
    // be loaded anyway. That makes this case untestable here, and it is skipped rather than
    // failed.
    if (run.err.contains(QStringLiteral("PCAN-Basic: library loaded")))
        QSKIP("a PCAN-Basic library is installed on this machine's library path");
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(!run.out.contains(QStringLiteral("PCAN")), qPrintable(run.out));
    QVERIFY2(run.err.contains(QStringLiteral("PCAN-Basic: shared library not found\n")),
        qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("PcanDriver: PCAN-Basic API not available\n")),
        qPrintable(run.err));
}

void TestPcanEntry::listsPcanChannels()
{
    const Run run = runAnalyzer({ QStringLiteral("--list") }, QStringLiteral(RARO_PCANSIM_DIR),
        QStringLiteral("0x509=PCAN-USB Pro FD;0x51=PCAN-USB FD"));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains(QStringLiteral("PCAN-Basic: library loaded\n")), qPrintable(run.err));
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList pcanLines;
    for (const QString &line : lines) {
        if (line.contains(QStringLiteral("  PCAN-")))
            pcanLines << line;
    }
    // Exactly one row per simulated channel, no extra PCAN rows.
    QCOMPARE(pcanLines.size(), 2);
    // --channel counts channels on an adapter: 0 picks the first PCAN bus, and no number reaches
    // the second.
    const QRegularExpression first(
        QStringLiteral("^  (\\d+)  PCAN-USB1  PCAN-USB FD @ 500 kbps  --channel 0$"));
    // PCAN-USB1 (handle 0x51) is listed before PCAN-509 although PCANSIM_CHANNELS names it second.
    // The captured number is each row's index in the list.
    const QRegularExpression second(
        QStringLiteral("^  (\\d+)  PCAN-509  PCAN-USB Pro FD @ 500 kbps  \\(--channel 0 picks an "
                       "earlier bus; choose this one in the window\\)$"));
    const QRegularExpressionMatch a = first.match(pcanLines[0]);
    const QRegularExpressionMatch b = second.match(pcanLines[1]);
    QVERIFY2(a.hasMatch(), qPrintable(pcanLines[0]));
    QVERIFY2(b.hasMatch(), qPrintable(pcanLines[1]));
    // The two PCAN rows sit next to each other in the list.
    QCOMPARE(b.captured(1).toInt(), a.captured(1).toInt() + 1);
}

QTEST_GUILESS_MAIN(TestPcanEntry)
#include "tst_pcanentry.moc"
