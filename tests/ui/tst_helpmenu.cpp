// The Help menu: the user's guide (the README) and the About box with the version and the
// licence of the data the program carries.
#include "helpmenu.h"
#include "mainwindow.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestHelpMenu : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void lastMenuOfTheWindow();
    void aboutNamesVersionAndLicence();
    void guideOpensTheReadme();
    void guidePath_data();
    void guidePath();
    void guideWithoutViewerSaysWhere();
};

// The later tests expect the application name and version set here to appear in the Help menu's
// labels and in the About title and text.
void TestHelpMenu::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Orvalink Studio Raro"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
}

// Help must be the rightmost entry of the menu bar, and its menu must be the one that helpMenu()
// returns. That menu holds exactly two items, the guide first.
void TestHelpMenu::lastMenuOfTheWindow()
{
    MainWindow window;
    const QList<QAction *> menus = window.menuBar()->actions();
    QVERIFY(!menus.isEmpty());
    QCOMPARE(menus.last()->text(), QStringLiteral("&Help"));
    QCOMPARE(menus.last()->menu(), static_cast<QMenu *>(window.helpMenu()));
    const QList<QAction *> items = window.helpMenu()->actions();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0)->text(), QStringLiteral("&User Guide"));
    QCOMPARE(items.at(1)->text(), QStringLiteral("&About Orvalink Studio Raro"));
}

void TestHelpMenu::aboutNamesVersionAndLicence()
{
    HelpMenu menu;
    QString title;
    QString text;
    // The presenter is replaced so that no modal box opens. Title and body are captured for the
    // checks that follow.
    menu.setAboutPresenter([&](const QString &t, const QString &body) {
        title = t;
        text = body;
    });
    menu.aboutAction()->trigger();
    QCOMPARE(title, QStringLiteral("About Orvalink Studio Raro"));
    QVERIFY(text.contains(QStringLiteral("Orvalink Studio Raro 1.0.0")));
    // The demo's database and its licence, read from the copy compiled into the program, which
    // must be the file beside the database in the tree.
    QVERIFY(text.contains(QStringLiteral("cadillac_ct6_powertrain.dbc")));
    QVERIFY(text.contains(QStringLiteral("opendbc")));
    QVERIFY(text.contains(QStringLiteral("MIT")));
    // The licence file from the tree, whose path comes from the build, is checked line by line
    // against the About body. Each non-empty line, trimmed and HTML-escaped the way the body holds
    // it, must be present.
    QFile licence(QStringLiteral(RARO_DEMO_LICENCE));
    QVERIFY(licence.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines
        = QString::fromUtf8(licence.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // This keeps an empty or truncated licence file from passing the loop below without checking
    // anything.
    QVERIFY(lines.size() >= 3);
    for (const QString &line : lines)
        QVERIFY2(text.contains(line.trimmed().toHtmlEscaped()), qPrintable(line));
}

void TestHelpMenu::guideOpensTheReadme()
{
    HelpMenu menu;
    QList<QUrl> opened;
    // The opener returns true to report that a viewer took the URL, so the menu has no reason to
    // fall back to a message.
    menu.setUrlOpener([&](const QUrl &url) {
        opened << url;
        return true;
    });
    menu.guideAction()->trigger();
    QCOMPARE(opened.size(), 1);
    QVERIFY(opened.first().isLocalFile());
    QFile readme(opened.first().toLocalFile());
    QCOMPARE(QFileInfo(readme).fileName(), QStringLiteral("README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    // The heading on the first line shows that the guide really is the program's README, not just
    // any file with that name.
    QVERIFY(readme.readLine().startsWith("# Orvalink Studio Raro"));
}

// When both files exist, the installed copy wins. The source copy is used only when no installed
// copy exists, and an empty path comes back when neither exists.
void TestHelpMenu::guidePath_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("source");
    QTest::addColumn<QString>("expected"); // "installed", "source" or empty
    QTest::newRow("installed copy first") << true << true << "installed";
    QTest::newRow("build tree") << false << true << "source";
    QTest::newRow("neither") << false << false << "";
}

void TestHelpMenu::guidePath()
{
    QFETCH(bool, installed);
    QFETCH(bool, source);
    QFETCH(QString, expected);
    QTemporaryDir prefix;
    // The bin directory stands for the executable's directory. The installed README lies under
    // share/doc beside it, inside the same prefix.
    QVERIFY(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
    const QString installedReadme
        = prefix.filePath(QStringLiteral("share/doc/orvalink-studio-raro/README.md"));
    const QString sourceReadme = prefix.filePath(QStringLiteral("src/README.md"));
    // This creates the parent directories and an empty file. Only whether the file exists matters
    // to guidePath.
    const auto touch = [](const QString &path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    };
    if (installed)
        QVERIFY(touch(installedReadme));
    if (source)
        QVERIFY(touch(sourceReadme));
    const QString found = HelpMenu::guidePath(prefix.filePath(QStringLiteral("bin")), sourceReadme);
    // The installed path is compared in cleaned form, while the source path must come back exactly
    // as it was passed in.
    if (expected == QLatin1String("installed"))
        QCOMPARE(found, QDir::cleanPath(installedReadme));
    else if (expected == QLatin1String("source"))
        QCOMPARE(found, sourceReadme);
    else
        QCOMPARE(found, QString());
}

void TestHelpMenu::guideWithoutViewerSaysWhere()
{
    HelpMenu menu;
    // An opener that returns false stands for a system with no viewer. The menu must then tell the
    // user, through the About presenter, where README.md is.
    menu.setUrlOpener([](const QUrl &) { return false; });
    QString text;
    menu.setAboutPresenter([&](const QString &, const QString &body) { text = body; });
    menu.guideAction()->trigger();
    QVERIFY2(text.contains(QStringLiteral("README.md")), qPrintable(text));
}

QTEST_MAIN(TestHelpMenu)
#include "tst_helpmenu.moc"
