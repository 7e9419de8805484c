/*
 * These tests cover the log table, which shows time, level and message for each entry. A level
 * filter hides rows below the chosen threshold but keeps them stored, and a counter label reports
 * stored rows against capacity and how many are shown. At capacity, each new row pushes out the
 * oldest one, and the shown count is adjusted by whether that row was visible. CSV export writes
 * every stored row, hidden or not, with standard quoting. Messages logged from another thread
 * reach the table through the Backend signal.
 */
#include "logtab.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

namespace {

// A fixed time, with milliseconds, lets the time column and the CSV lines be compared as exact
// strings.
const QDateTime kWhen(QDate(2026, 12, 16), QTime(7, 8, 9, 123));

// This counts visible rows straight from the table, independently of LogTab's own shownCount, so
// that the two can be checked against each other.
int visibleRows(const QTableWidget *t)
{
    int n = 0;
    for (int r = 0; r < t->rowCount(); ++r)
        n += t->isRowHidden(r) ? 0 : 1;
    return n;
}

} // namespace

class TestLogTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowContents();
    void levelFilterHidesButKeeps();
    void switchingLevelRecounts();
    void capacityDropsOldest();
    void capacityDropOfHiddenRow();
    void clear();
    void csvField_data();
    void csvField();
    void saveCsv();
    void saveCsvUnwritable();
    void messagesFromAnotherThread();
};

void TestLogTab::rowContents()
{
    LogTab tab;
    // With this filter no row is hidden, so both rows count as shown.
    tab.levelList()->setCurrentIndex(3); // Everything
    tab.appendMessage(kWhen, log_level_error, QStringLiteral("boom"));
    // A level outside the known ones is still stored, and it is shown as "?" in the level column.
    tab.appendMessage(kWhen, log_level_t(7), QStringLiteral("odd level"));
    QTableWidget *t = tab.table();
    QCOMPARE(t->rowCount(), 2);
    QCOMPARE(t->item(0, 0)->text(), QStringLiteral("2026-12-16 07:08:09.123"));
    QCOMPARE(t->item(0, 1)->text(), QStringLiteral("ERROR"));
    QCOMPARE(t->item(0, 1)->foreground().color(), QColor("#C62828"));
    QCOMPARE(t->item(0, 2)->text(), QStringLiteral("boom"));
    QCOMPARE(t->item(0, 2)->toolTip(), QStringLiteral("boom"));
    QCOMPARE(t->item(1, 1)->text(), QStringLiteral("?"));
    // The label reads stored rows, then capacity, then visible rows. The two rows make 2 / 5000
    // with 2 shown.
    QCOMPARE(tab.countLabel()->text(), QStringLiteral("Entries: 2 / 5000  (showing 2)"));
}

void TestLogTab::levelFilterHidesButKeeps()
{
    LogTab tab;
    QCOMPARE(tab.levelList()->currentText(), QStringLiteral("Warnings and above"));
    tab.appendMessage(kWhen, log_level_warning, QStringLiteral("w"));
    tab.appendMessage(kWhen, log_level_info, QStringLiteral("i"));
    QCOMPARE(tab.table()->rowCount(), 2);
    QVERIFY(tab.table()->isRowHidden(1));
    QCOMPARE(tab.countLabel()->text(), QStringLiteral("Entries: 2 / 5000  (showing 1)"));
}

void TestLogTab::switchingLevelRecounts()
{
    LogTab tab;
    // With the default filter, two of these four levels show. Index 3 shows all four and index 0
    // only one, so the indices run from most permissive at 3 to strictest at 0.
    for (int level = 0; level < 4; ++level)
        tab.appendMessage(kWhen, log_level_t(level), QString::number(level));
    QCOMPARE(tab.shownCount(), 2);
    tab.levelList()->setCurrentIndex(3);
    QCOMPARE(tab.shownCount(), 4);
    QCOMPARE(visibleRows(tab.table()), 4);
    tab.levelList()->setCurrentIndex(0);
    QCOMPARE(tab.shownCount(), 1);
    QCOMPARE(visibleRows(tab.table()), 1);
    QCOMPARE(tab.countLabel()->text(), QStringLiteral("Entries: 4 / 5000  (showing 1)"));
}

void TestLogTab::capacityDropsOldest()
{
    LogTab tab;
    // This adds kCapacity + 1 rows, so the first one, "0", is pushed out and row 0 now reads "1".
    for (int i = 0; i <= LogTab::kCapacity; ++i)
        tab.appendMessage(kWhen, log_level_error, QString::number(i));
    QCOMPARE(tab.table()->rowCount(), LogTab::kCapacity);
    QCOMPARE(tab.table()->item(0, 2)->text(), QStringLiteral("1"));
    QCOMPARE(tab.shownCount(), LogTab::kCapacity);
    QCOMPARE(tab.countLabel()->text(), QStringLiteral("Entries: 5000 / 5000  (showing 5000)"));
}

void TestLogTab::capacityDropOfHiddenRow()
{
    LogTab tab;
    tab.appendMessage(kWhen, log_level_debug, QStringLiteral("hidden first"));
    // The table now holds exactly kCapacity rows, with the hidden debug row first and kCapacity -
    // 1 shown errors after it.
    for (int i = 1; i < LogTab::kCapacity; ++i)
        tab.appendMessage(kWhen, log_level_error, QString::number(i));
    QCOMPARE(tab.shownCount(), LogTab::kCapacity - 1);
    tab.appendMessage(kWhen, log_level_debug, QStringLiteral("hidden last"));
    // The hidden first row went; the shown count is unchanged.
    QCOMPARE(tab.shownCount(), LogTab::kCapacity - 1);
    tab.appendMessage(kWhen, log_level_error, QStringLiteral("shown"));
    // Now a shown row went and a shown row came.
    QCOMPARE(tab.shownCount(), LogTab::kCapacity - 1);
    // After "hidden first", row "1" was pushed out, so the oldest remaining row is "2".
    QCOMPARE(tab.table()->item(0, 2)->text(), QStringLiteral("2"));
}

void TestLogTab::clear()
{
    LogTab tab;
    tab.appendMessage(kWhen, log_level_error, QStringLiteral("x"));
    tab.clear();
    QCOMPARE(tab.table()->rowCount(), 0);
    // Clearing resets both counts on the label, not only the table.
    QCOMPARE(tab.countLabel()->text(), QStringLiteral("Entries: 0 / 5000  (showing 0)"));
}

void TestLogTab::csvField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    // A field is quoted only when it contains a comma, a quote or a line break. Quotes inside it
    // are doubled, and an empty field stays empty and unquoted.
    QTest::newRow("plain") << "plain text" << "plain text";
    QTest::newRow("comma") << "a, b" << "\"a, b\"";
    QTest::newRow("quote") << "say \"hi\"" << "\"say \"\"hi\"\"\"";
    QTest::newRow("line break") << "two\nlines" << "\"two\nlines\"";
    QTest::newRow("empty") << "" << "";
}

void TestLogTab::csvField()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(LogTab::csvField(text), field);
}

void TestLogTab::saveCsv()
{
    LogTab tab;
    // This info row is hidden by the default filter, yet it must still appear in the file. The
    // file has a header line and each line ends with "\n".
    tab.appendMessage(kWhen, log_level_info, QStringLiteral("hidden, but saved"));
    tab.appendMessage(kWhen, log_level_error, QStringLiteral("quote \" inside"));
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    QVERIFY(tab.saveCsv(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()),
             QStringLiteral("Time,Level,Message\n"
                            "2026-12-16 07:08:09.123,INFO,\"hidden, but saved\"\n"
                            "2026-12-16 07:08:09.123,ERROR,\"quote \"\" inside\"\n"));
}

void TestLogTab::saveCsvUnwritable()
{
    LogTab tab;
    tab.appendMessage(kWhen, log_level_error, QStringLiteral("x"));
    QTemporaryDir dir;
    // The parent directories do not exist, so the open fails. saveCsv reports the failure with the
    // path in the error message.
    const QString path = dir.filePath("missing/dir/log.csv");
    QString error;
    QVERIFY(!tab.saveCsv(path, &error));
    QCOMPARE(error, QStringLiteral("Cannot open file:\n%1").arg(path));
}

void TestLogTab::messagesFromAnotherThread()
{
    Backend backend;
    LogTab tab;
    connect(&backend, &Backend::onLogMessage, &tab, &LogTab::appendMessage);
    // This declares the debug line that logMessage prints as expected. QTest fails the test if
    // that line never appears.
    QTest::ignoreMessage(QtDebugMsg, "[ ERROR ] \"from elsewhere\"");
    // The signal is emitted from a plain std::thread, so delivery to the tab happens on its own
    // thread. QTRY_COMPARE runs the event loop until the row arrives.
    std::thread other([&] {
        backend.logMessage(kWhen, log_level_error, QStringLiteral("from elsewhere"));
    });
    other.join();
    QTRY_COMPARE(tab.table()->rowCount(), 1);
    QCOMPARE(tab.table()->item(0, 2)->text(), QStringLiteral("from elsewhere"));
}

QTEST_MAIN(TestLogTab)
#include "tst_logtab.moc"
