// Loading a DBC file from the DBC tab: the file is read on a thread of its own; a long read shows
// a progress dialog whose Cancel keeps the database in use; lines the reader skipped are listed
// with their reasons in the summary's tooltip.
#include "backend.h"
#include "dbcdatabase.h"
#include "dbcfile.h"
#include "dbctab.h"
#include "dbcunreadreason.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// One message with identifier 256 and one plain signal; init loads it before every test function
// and data row, so each starts with OldMessage in use.
const char kOldDbc[] = "BO_ 256 OldMessage: 8 ECU\n"
                       " SG_ Old : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\n";

// One readable message (512) followed by three lines the reader is expected to skip: a BO_ line
// with no valid layout, the SG_ line after it, and a VAL_ line for identifier 999, which the file
// never defines. unreadLinesListedWithReasons depends on these being exactly three, in this order.
const char kNewDbc[] = "BO_ 512 NewMessage: 8 ECU\n"
                       " SG_ New : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\n"
                       "BO_ 513 Broken message line\n"
                       " SG_ Orphan : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\n"
                       "VAL_ 999 Nothing 1 \"On\" ;\n";

// Returns an empty string when the database has no messages, so a comparison fails with a readable
// value instead of taking first() of an empty list.
QString firstMessageName()
{
    const QList<DbcMessage> &messages = Backend::instance()->database().messages();
    return messages.isEmpty() ? QString() : messages.first().name;
}

} // namespace

// Every slot works against the single Backend instance, so state left by one test would reach the
// next unless init resets it.
class TestDbcLoading : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void longReadShowsProgress_data();
    void longReadShowsProgress();
    void quickReadShowsNoDialog();
    void unreadLinesListedWithReasons();
    void unreadReason_data();
    void unreadReason();
    void unreadSummaryIsBounded();
    void filterKeepsUsableWidth();

private:
    // Lives as long as the test object; fixtures written under the same file name overwrite each
    // other.
    QTemporaryDir dir;
};

void TestDbcLoading::init()
{
    // Unloading first keeps a database from an earlier row out of this one; the old file loaded
    // next is the database a cancelled read must leave in place.
    Backend::instance()->unloadDbc();
    QVERIFY(Backend::instance()->loadDbc(writeDbcFile(dir, QStringLiteral("old.dbc"), kOldDbc)));
    QCOMPARE(firstMessageName(), QStringLiteral("OldMessage"));
}

// The same held read, run twice: once cancelled as soon as the dialog shows, once left to finish.
void TestDbcLoading::longReadShowsProgress_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("expected");
    QTest::newRow("cancel keeps the database in use") << true << "OldMessage";
    QTest::newRow("waiting takes the new database in") << false << "NewMessage";
}

void TestDbcLoading::longReadShowsProgress()
{
    QFETCH(bool, cancel);
    QFETCH(QString, expected);
    const QString path = writeDbcFile(dir, QStringLiteral("new.dbc"), kNewDbc);
    DbcTab tab;
    tab.show();
    // A short delay lets the dialog appear while the reader below is still held.
    tab.setProgressDelay(20);
    // The read holds until the test lets it go: it lasts as long as the test needs.
    auto release = std::make_shared<QSemaphore>();
    // The reader blocks on the semaphore for up to 10 s, so it cannot hang for ever if no tick
    // releases it. The shared_ptr keeps the semaphore alive for a read that is still running after
    // a cancel.
    tab.setReader([release](const QString &file, DbcDatabase &into) {
        release->tryAcquire(1, 10000);
        return into.load(file);
    });
    QSignalSpy changed(Backend::instance(), &Backend::dbcChanged);

    bool dialogSeen = false;
    // Counting ticks while loadFile runs shows that it keeps serving events instead of blocking;
    // more than one tick is required below.
    int ticks = 0; // the event loop keeps running while the file is read
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ++ticks;
        QProgressDialog *dialog = tab.progressDialog();
        // Acts once, on the first tick that finds the dialog visible.
        if (!dialog || !dialog->isVisible() || dialogSeen)
            return;
        dialogSeen = true;
        QVERIFY(Backend::instance()->database().findMessage(256, false)); // not yet replaced
        if (cancel)
            dialog->findChild<QPushButton *>()->click();
        // Released in both rows, so a cancelled read can still finish on its own.
        release->release();
    });
    watch.start();
    const bool taken = tab.loadFile(path);
    watch.stop();

    QVERIFY(dialogSeen);
    QVERIFY(ticks > 1);
    QCOMPARE(tab.progressDialog(), nullptr);
    QCOMPARE(taken, !cancel);
    QCOMPARE(firstMessageName(), expected);
    // dbcChanged fires once when the new database is taken in, and never after a cancel.
    QCOMPARE(changed.count(), cancel ? 0 : 1);
    // The first push button in the tab is usable again once the load has ended.
    QVERIFY(tab.findChild<QPushButton *>()->isEnabled());
    if (cancel) {
        // The dropped read ends by itself; the tab then loads again as usual.
        tab.setReader([](const QString &file, DbcDatabase &into) { return into.load(file); });
        QVERIFY(tab.loadFile(path));
        QCOMPARE(firstMessageName(), QStringLiteral("NewMessage"));
    }
}

void TestDbcLoading::quickReadShowsNoDialog()
{
    DbcTab tab;
    tab.show();
    bool dialogSeen = false;
    QTimer watch;
    watch.setInterval(1);
    // Polls every 1 ms so that even a brief dialog would be seen; without setProgressDelay, a file
    // this small should finish before any dialog appears.
    QObject::connect(&watch, &QTimer::timeout, [&] { dialogSeen |= tab.progressDialog() != nullptr; });
    watch.start();
    QVERIFY(tab.loadFile(writeDbcFile(dir, QStringLiteral("new.dbc"), kNewDbc)));
    QVERIFY(!dialogSeen);
    QCOMPARE(firstMessageName(), QStringLiteral("NewMessage"));
}

void TestDbcLoading::unreadLinesListedWithReasons()
{
    DbcTab tab;
    QVERIFY(tab.loadFile(writeDbcFile(dir, QStringLiteral("new.dbc"), kNewDbc)));
    // The three skipped lines from kNewDbc give this count.
    QVERIFY(tab.summaryLabel()->text().contains(QStringLiteral("3 line(s) could not be read")));
    const QString tip = tab.summaryLabel()->toolTip();
    QVERIFY(tip.contains(QStringLiteral("BO_ 513 Broken message line")));
    QVERIFY(tip.contains(QStringLiteral("message not read")));
    QVERIFY(tip.contains(QStringLiteral("SG_ Orphan")));
    QVERIFY(tip.contains(QStringLiteral("VAL_ 999 Nothing")));
    // Entries follow file order, so the broken BO_ line comes before the SG_ line that follows it.
    QVERIFY(tip.indexOf(QStringLiteral("BO_ 513")) < tip.indexOf(QStringLiteral("SG_ Orphan")));
    // A clean file has nothing to explain.
    QVERIFY(tab.loadFile(writeDbcFile(dir, QStringLiteral("old.dbc"), kOldDbc)));
    // Loading a file with no skipped lines clears the tooltip rather than keeping the previous
    // list.
    QCOMPARE(tab.summaryLabel()->toolTip(), QString());
}

void TestDbcLoading::unreadReason_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("start");
    QTest::newRow("message") << "BO_ 12 x" << "message not read";
    QTest::newRow("signal") << "SG_ A : x" << "signal not read";
    // 1e400 lies beyond the range of a double.
    QTest::newRow("value table") << "VAL_TABLE_ T 1e400 \"x\" ;" << "value table not read";
    QTest::newRow("value names") << "VAL_ 1 S 1 \"x\" ;" << "value names not read";
    // A tab after the keyword counts as the separator, just as a space does.
    QTest::newRow("message after a tab") << "BO_\t12 x" << "message not read";
    QTest::newRow("value type") << "SIG_VALTYPE_ 1 S : 1;" << "value type not read";
    QTest::newRow("multiplexing ranges") << "SG_MUL_VAL_ 1 S M 1-1;" << "multiplexing not read";
    QTest::newRow("anything else") << "FOO bar" << "not a statement";
}

void TestDbcLoading::unreadReason()
{
    QFETCH(QString, line);
    QFETCH(QString, start);
    // Only the opening words are checked, so the reason may continue with further detail.
    QVERIFY(dbcUnreadReason(line).startsWith(start));
}

void TestDbcLoading::unreadSummaryIsBounded()
{
    QStringList lines;
    for (int i = 0; i < 25; ++i)
        lines << QStringLiteral("BO_ %1 ").arg(i) + QString(200, QLatin1Char('x'));
    const QString summary = dbcUnreadSummary(lines, 10, 40);
    QVERIFY(summary.contains(QStringLiteral("BO_ 9 ")));
    QVERIFY(!summary.contains(QStringLiteral("BO_ 10 ")));
    QVERIFY(summary.endsWith(QStringLiteral("\u2026 and 15 more")));
    for (const QString &row : summary.split(QLatin1Char('\n')))
        QVERIFY(row.size() <= 40 || row.contains(QStringLiteral("\u2192")));
}

void TestDbcLoading::filterKeepsUsableWidth()
{
    DbcTab tab;
    tab.resize(700, 400);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    tab.summaryLabel()->setText(QString(400, QLatin1Char('x')));
    QApplication::processEvents();
    // A 400-character summary must neither squeeze the filter below 160 pixels nor widen the
    // 700-pixel tab.
    QVERIFY(tab.filterEdit()->width() >= 160);
    QCOMPARE(tab.width(), 700);
}

QTEST_MAIN(TestDbcLoading)
#include "tst_dbcloading.moc"
