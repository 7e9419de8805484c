// Starts the built analyzer as a user would (its own process, offscreen platform, no
// arguments), waits until its main window is shown, closes the window and expects a clean
// exit. The rarosmoke plugin (smokeprobe.cpp), loaded through Qt's own plugin variables,
// reports the shown window and closes it on request.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Bounds for a hung start or close, not speed targets.
constexpr int kShownWithinMs = 30000;
constexpr int kExitWithinMs = 10000;

} // namespace

class TestSmoke : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsShowsAndClosesCleanly();
};

void TestSmoke::startsShowsAndClosesCleanly()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(RARO_SMOKE_PLUGIN_PATH));
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("rarosmoke"));
    // No adapter, PCAN-Basic or SocketCAN interface of this machine takes part.
    env.insert(QStringLiteral("RARO_DRIVERS"), QStringLiteral("none"));

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.start(QStringLiteral(RARO_APP_EXE), QStringList());
    QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));

    QByteArray out;
    QTRY_VERIFY2_WITH_TIMEOUT((out += app.readAllStandardOutput()).contains('\n')
                                  || app.state() == QProcess::NotRunning,
                              "the main window was not shown", kShownWithinMs);
    QVERIFY2(out.startsWith("shown "),
             qPrintable(QStringLiteral("no window shown; exit code %1, output:\n%2\n%3")
                            .arg(app.exitCode())
                            .arg(QString::fromLocal8Bit(out),
                                 QString::fromLocal8Bit(app.readAllStandardError()))));
    QCOMPARE(out.trimmed(), QByteArray("shown Orvalink Studio Raro"));

    app.write("close\n");
    const bool finished = app.waitForFinished(kExitWithinMs);
    if (!finished) {
        app.kill();
        app.waitForFinished();
    }
    QVERIFY2(finished, "the program did not exit after its window was closed");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 0,
             qPrintable(QStringLiteral("exit code %1; standard error:\n%2")
                            .arg(app.exitCode())
                            .arg(QString::fromLocal8Bit(app.readAllStandardError()))));
}

QTEST_GUILESS_MAIN(TestSmoke)
#include "tst_smoke.moc"
