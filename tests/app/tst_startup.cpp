/*
 * Tests the application's startup helpers with Qt Test: settings carried over from a store kept
 * under an older name, the button and application styling, the bus-number command-line option, and
 * pinning the local time zone. initTestCase points user-scope native settings at a temporary
 * folder and sets the organisation and application names, so later argument-less QSettings objects
 * open the store these tests inspect. The two migration tests share that store and depend on each
 * other's cleanup. Data-driven slots read their rows from the matching _data function through
 * QFETCH and QTEST.
 */
#include "commandline.h"
#include "platform.h"
#include "settingsmigration.h"
#include "theme.h"

#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void migrationCopiesOnce();
    void migrationWithEmptyOldStore();
    void buttonStyle_data();
    void buttonStyle();
    void theme();
    void channelOption_data();
    void channelOption();
    void pinsTheSystemTimeZone_data();
    void pinsTheSystemTimeZone();

private:
    // Lives as long as the test object, so the settings written by every test stay in one folder
    // until the run ends.
    QTemporaryDir settingsDir;
};

void TestStartup::initTestCase()
{
    // Must run before any QSettings object is made, since the path applies to stores opened
    // afterwards.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QCoreApplication::setOrganizationName(QStringLiteral("Orvalink"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvalink Studio Raro"));
}

void TestStartup::migrationCopiesOnce()
{
    {
        // The inner scope destroys this object after sync, so the three values are on disk before
        // migrateSettings reads them.
        QSettings old(QSettings::NativeFormat, QSettings::UserScope, "QUINTARO", "QUINTARO");
        old.setValue("termination/ABC/0", true);
        old.setValue("termination/ABC/1", false);
        old.setValue("window/geometry", QByteArray("\x01\x02"));
        old.sync();
    }
    QTest::ignoreMessage(QtDebugMsg,
                         "[settings] carried 3 value(s) over from the previous application name");
    // Three keys were written, so exactly three are copied, and the debug line announcing that
    // count is expected rather than printed.
    QCOMPARE(migrateSettings(), 3);
    {
        QSettings current;
        QCOMPARE(current.allKeys().size(), 3);
        QCOMPARE(current.value("termination/ABC/0").toBool(), true);
        QCOMPARE(current.value("termination/ABC/1").toBool(), false);
        QCOMPARE(current.value("window/geometry").toByteArray(), QByteArray("\x01\x02"));
    }
    // The second start finds a non-empty store and copies nothing, and the old store is untouched.
    {
        QSettings old(QSettings::NativeFormat, QSettings::UserScope, "QUINTARO", "QUINTARO");
        // A fourth key in the old store: if migration copied again it would arrive as "extra".
        old.setValue("extra", 1);
    }
    QCOMPARE(migrateSettings(), 0);
    QSettings current;
    QVERIFY(!current.contains("extra"));
    QSettings old(QSettings::NativeFormat, QSettings::UserScope, "QUINTARO", "QUINTARO");
    // Four keys, the original three plus "extra", show that migration leaves the old store as it
    // was.
    QCOMPARE(old.allKeys().size(), 4);
    // Both stores are emptied because migrationWithEmptyOldStore runs next and expects to find
    // nothing.
    current.clear();
    old.clear();
}

void TestStartup::migrationWithEmptyOldStore()
{
    QCOMPARE(migrateSettings(), 0);
    QSettings current;
    QVERIFY(current.allKeys().isEmpty());
}

void TestStartup::buttonStyle_data()
{
    // The role is stored as int, so each enum value is converted with int() in the rows.
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("darker");
    QTest::newRow("green") << int(ButtonGreen) << "#4CAF50" << "#388E3C";
    QTest::newRow("red") << int(ButtonRed) << "#F44336" << "#C62828";
    QTest::newRow("orange") << int(ButtonOrange) << "#FF9800" << "#EF6C00";
    QTest::newRow("blue") << int(ButtonBlue) << "#2196F3" << "#1565C0";
}

void TestStartup::buttonStyle()
{
    QFETCH(int, role);
    QFETCH(QString, colour);
    QFETCH(QString, darker);
    // The darker shade is used twice, for the border and for the hover background. Disabled and
    // focus rules are the same for every role.
    const QString expected =
        "QPushButton { background-color: " + colour
        + "; color: white; font-weight: bold; border: 1px solid " + darker
        + "; border-radius: 3px; padding: 4px 10px; }QPushButton:hover:!pressed { "
          "background-color: "
        + darker
        + "; }QPushButton:disabled { background-color: #BDBDBD; color: #F5F5F5; border-color: "
          "#9E9E9E; }QPushButton:focus { border: 2px solid #263238; padding: 3px 9px; }";
    QCOMPARE(::buttonStyle(role), expected);
}

void TestStartup::theme()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    QVERIFY(app);
    // A null application is accepted and must not crash.
    applyTheme(nullptr); // does nothing
    applyTheme(app);
    const QString sheet = app->styleSheet();
    QVERIFY(sheet.contains("#F5F7FA"));
    QVERIFY(sheet.contains("QStatusBar"));
    // The style sheet wraps the style; without it the Fusion style itself shows.
    app->setStyleSheet(QString());
    // With the sheet removed, the style underneath can be checked. The sheet is then put back so
    // later checks see the themed application.
    QCOMPARE(QApplication::style()->metaObject()->className(), "QFusionStyle");
    app->setStyleSheet(sheet);
    const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
    // The window icon must offer each of these square sizes. A failure names the size that is
    // missing.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
}

void TestStartup::channelOption_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("given");
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("absent") << QStringList{} << false << 0 << true;
    QTest::newRow("short") << QStringList{"-c", "1"} << true << 1 << true;
    QTest::newRow("long") << QStringList{"--channel=5"} << true << 5 << true;
    // Refused with a message rather than taken as 0, which would pick a bus not asked for.
    QTest::newRow("not a number") << QStringList{"--channel", "abc"} << true << 0 << false;
    QTest::newRow("negative") << QStringList{"-c", "-2"} << true << 0 << false;
}

void TestStartup::channelOption()
{
    QFETCH(QStringList, args);
    QFETCH(bool, given);
    QFETCH(int, channel);
    QFETCH(bool, accepted);
    CommandLine cli;
    // The first entry stands for the program name, and the row's arguments follow it.
    QCOMPARE(cli.parse(QStringList{"raro"} + args), accepted);
    // For a refusal only the start of the message is checked, and the full text is shown if that
    // check fails.
    if (!accepted) {
        QVERIFY2(cli.errorText().startsWith(QStringLiteral("Invalid bus number for --channel: '")),
                 qPrintable(cli.errorText()));
        return;
    }
    QCOMPARE(cli.channelGiven(), given);
    QCOMPARE(cli.channel(), channel);
    QVERIFY(!cli.listRequested());
}

void TestStartup::pinsTheSystemTimeZone_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("chosen");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<QByteArray>("after");
    // With TZ unset the zone is pinned to the system zone file. A zone the user chose, or an empty
    // TZ, is left exactly as it was.
    QTest::newRow("unset: the system's zone file") << false << QByteArray() << true
                                                   << QByteArray(":/etc/localtime");
    QTest::newRow("chosen by the user") << true << QByteArray("America/Chicago") << false
                                        << QByteArray("America/Chicago");
    QTest::newRow("empty (the C library's UTC)") << true << QByteArray() << false << QByteArray();
}

void TestStartup::pinsTheSystemTimeZone()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, chosen);
    const QByteArray before = qgetenv("TZ");
    // The test keeps both the value and whether TZ was set, because an empty TZ and an unset TZ
    // lead to different results.
    const bool wasSet = qEnvironmentVariableIsSet("TZ");
    if (set)
        qputenv("TZ", chosen);
    else
        qunsetenv("TZ");
    const qint64 offsetBefore = QDateTime::currentDateTime().offsetFromUtc();
    QTEST(pinLocalTimeZone(), "pinned");
    QTEST(qgetenv("TZ"), "after");
    // Local time stays what it was: the same zone, now read once.
    QCOMPARE(QDateTime::currentDateTime().offsetFromUtc(), offsetBefore);
    // TZ is restored to its earlier state so that later tests in the process see the original time
    // zone.
    if (wasSet)
        qputenv("TZ", before);
    else
        qunsetenv("TZ");
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
