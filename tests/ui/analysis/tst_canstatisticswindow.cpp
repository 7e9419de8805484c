/*
 * GUI tests for CanStatisticsWindow, the table of per-message statistics fed with frames by
 * addMessage. Each test creates a Backend and a window bound to it, and sets the window's clock to
 * the member now, in milliseconds. Rows are drawn only when the table is refreshed. That happens
 * through the Refresh button, through the window's timer while it is visible and a measurement
 * runs, and once when a measurement stops. The tests cover row texts and alignment, the identifier
 * filter, header-click sorting, clearing on backend signals, CSV export and the Bus column. They
 * read results through table(), rowOf and filterField.
 */
#include "backend.h"
#include "busnames.h"
#include "canstatisticswindow.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

// 2026-12-16 07:08:09.123 UTC; the test runs with TZ=UTC.
constexpr qint64 kBaseUs = 1797404889123000;
// The base time in milliseconds, the unit the window's clock returns.
constexpr qint64 kBaseMs = kBaseUs / 1000;

// A one-byte frame whose byte is firstByte, so tests can force data changes.
CanMessage frameAt(quint32 id, qint64 stampUs, bool extended = false, quint8 firstByte = 0)
{
    CanMessage msg;
    msg.setId(id);
    msg.setExtended(extended);
    msg.setLength(1);
    msg.setByteAt(0, firstByte);
    msg.setTimestampUs(quint64(stampUs));
    return msg;
}

QPushButton *button(QWidget &w, const QString &text)
{
    // Finds a button by its visible text; the tests rely on these texts being unique.
    for (QPushButton *b : w.findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    // qFatal ends the run, so a missing button stops everything instead of returning null.
    qFatal("no button %s", qPrintable(text));
    return nullptr;
}

// Identifier texts of the rows in display order, hidden ones left out.
QStringList shownRows(const QTreeWidget *tree)
{
    // Hidden rows are filtered ones; they stay in the tree but are skipped here.
    QStringList ids;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (!tree->topLevelItem(i)->isHidden())
            ids << tree->topLevelItem(i)->text(0);
    }
    return ids;
}

CanMessage onBus(CanMessage msg, quint8 bus)
{
    msg.setBus(bus);
    return msg;
}

// "Bus CAN-ID Count" of the rows in display order.
QStringList busRows(const QTreeWidget *tree)
{
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = tree->topLevelItem(i);
        // Joins the bus, identifier and count cells of each row, in tree order, whether hidden or
        // not.
        rows << item->text(CanStatisticsWindow::ColBus) + u' '
                + item->text(CanStatisticsWindow::ColId) + u' '
                + item->text(CanStatisticsWindow::ColCount);
    }
    return rows;
}

} // namespace

class TestCanStatisticsWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void rowContents();
    void standardAndExtendedRows();
    void quietRuleInTable();
    void filter_data();
    void filter();
    void headerClicksToggleOrder();
    void sortByEachColumn_data();
    void sortByEachColumn();
    void sortKeepsFilter();
    void refreshResortsChangedRows();
    void refreshOnlyWhileVisibleAndMeasuring();
    void measurementStartClears();
    void clearButtonAndClearRequest();
    void csvFile();
    void csvUnwritable();
    void rowsPerBus_data();
    void rowsPerBus();
    void busColumnSortAndNames();

private:
    // Clicking Refresh redraws the table from the statistics collected so far.
    void refresh() { button(*window, QStringLiteral("Refresh"))->click(); }
    void fillFiveIds();
    void clickHeader(int column);

    // Milliseconds returned by the window's clock; it decides the quiet rule and nothing else
    // here.
    qint64 now = 0;
    std::unique_ptr<Backend> backend;
    std::unique_ptr<CanStatisticsWindow> window;
};

void TestCanStatisticsWindow::init()
{
    backend = std::make_unique<Backend>();
    // The window gets the backend at construction and reacts to its measurement and clear signals.
    window = std::make_unique<CanStatisticsWindow>(nullptr, backend.get());
    now = kBaseMs;
    window->setClock([this] { return now; });
}

void TestCanStatisticsWindow::cleanup()
{
    // The window is destroyed before the backend it was created with.
    window.reset();
    backend.reset();
}

// 0x123 (3 frames), 123 = 0x07B (1), 0x7FF (2), 0123 = 83 = 0x053 (4), 0x18FEF100 extended (5).
void TestCanStatisticsWindow::fillFiveIds()
{
    const struct
    {
        quint32 id;
        bool extended;
        int frames;
    } rows[] = { { 0x123, false, 3 }, { 123, false, 1 }, { 0x7FF, false, 2 }, { 83, false, 4 },
        { 0x18FEF100, true, 5 } };
    // Each identifier's frames are 1 ms apart from the base time, so all counts differ from 1 to
    // 5.
    for (const auto &r : rows) {
        for (int i = 0; i < r.frames; ++i)
            window->addMessage(frameAt(r.id, kBaseUs + i * 1000, r.extended));
    }
    refresh();
}

void TestCanStatisticsWindow::clickHeader(int column)
{
    QHeaderView *header = window->table()->header();
    // The middle of the column's header section, in header viewport coordinates.
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

void TestCanStatisticsWindow::rowContents()
{
    window->addMessage(frameAt(0x18FEF100, kBaseUs, true, 1));
    window->addMessage(frameAt(0x18FEF100, kBaseUs + 100000, true, 2)); // 100 ms later
    window->addMessage(frameAt(0x7, kBaseUs + 50000));
    // Frames only update the statistics; the tree stays empty until a refresh.
    QCOMPARE(window->table()->topLevelItemCount(), 0); // nothing drawn before a refresh
    // 100 ms after the last frame, well within the quiet limit, so both frequencies are shown.
    now = kBaseMs + 200;
    refresh();
    QTreeWidget *tree = window->table();
    QCOMPARE(tree->topLevelItemCount(), 2);
    QTreeWidgetItem *ext = window->rowOf(0x18FEF100, true);
    QVERIFY(ext);
    QCOMPARE(ext->text(0), QStringLiteral("0X18FEF100"));
    QCOMPARE(ext->text(1), QStringLiteral("2"));
    // The two extended frames are 100 ms apart: 1e6 / 100000 = 10.0 msg/s.
    QCOMPARE(ext->text(2), QStringLiteral("10.0")); // 100 ms apart
    QCOMPARE(ext->text(3), QStringLiteral("2026-12-16 07:08:09.223"));
    // Data changes: the payload went from 1 to 2.
    QCOMPARE(ext->text(4), QStringLiteral("1"));
    QCOMPARE(ext->text(5), QStringLiteral("Yes"));
    QCOMPARE(ext->textAlignment(0), int(Qt::AlignCenter));
    QCOMPARE(ext->textAlignment(1) & Qt::AlignHorizontal_Mask, int(Qt::AlignRight));
    QCOMPARE(ext->textAlignment(3) & Qt::AlignHorizontal_Mask, int(Qt::AlignLeft));
    QTreeWidgetItem *std = window->rowOf(0x7, false);
    // Standard identifiers are zero-padded to three hex digits.
    QCOMPARE(std->text(0), QStringLiteral("0X007"));
    QCOMPARE(std->text(2), QStringLiteral("0.00"));
    QCOMPARE(std->text(5), QStringLiteral("No"));
    // Ascending by identifier at start.
    QCOMPARE(shownRows(tree), (QStringList { "0X007", "0X18FEF100" }));
    // Column 2's header carries the unit.
    QCOMPARE(tree->headerItem()->text(2), QStringLiteral("Frequency (msg/s)"));
}

void TestCanStatisticsWindow::standardAndExtendedRows()
{
    // One number as an 11-bit and a 29-bit identifier: a row each, side by side in number order.
    window->addMessage(frameAt(0x123, kBaseUs, true));
    window->addMessage(frameAt(0x123, kBaseUs + 1000, true));
    window->addMessage(frameAt(0x124, kBaseUs));
    window->addMessage(frameAt(0x123, kBaseUs + 2000, false));
    refresh();
    QTreeWidget *tree = window->table();
    // Sorted by number, with the standard row of a number before its extended row.
    QCOMPARE(shownRows(tree), (QStringList { "0X123", "0X00000123", "0X124" }));
    QCOMPARE(window->rowOf(0x123, false)->text(1), QStringLiteral("1"));
    QCOMPARE(window->rowOf(0x123, false)->text(5), QStringLiteral("No"));
    QCOMPARE(window->rowOf(0x123, true)->text(1), QStringLiteral("2"));
    QCOMPARE(window->rowOf(0x123, true)->text(5), QStringLiteral("Yes"));
    // The filter matches both formats of the same number.
    window->filterField()->setText(QStringLiteral("0x123"));
    QCOMPARE(shownRows(tree), (QStringList { "0X123", "0X00000123" }));
}

void TestCanStatisticsWindow::quietRuleInTable()
{
    qint64 t = kBaseUs;
    for (int i = 0; i < 20; ++i, t += 10000)
        window->addMessage(frameAt(0x100, t));
    // Stamp of the last of the 20 frames, in milliseconds.
    const qint64 lastMs = (t - 10000) / 1000;
    now = lastMs + 1500;
    refresh();
    // 1.5 s of silence: still within the limit, so 100 msg/s shows.
    QCOMPARE(window->rowOf(0x100, false)->text(2), QStringLiteral("100"));
    now = lastMs + 2001;
    refresh();
    QCOMPARE(window->rowOf(0x100, false)->text(2), QStringLiteral("0.00"));
    // The sort key in UserRole drops to zero too, so sorting by frequency follows the shown value.
    QCOMPARE(window->rowOf(0x100, false)->data(2, Qt::UserRole).toDouble(), 0.0);
    QCOMPARE(window->rowOf(0x100, false)->text(1), QStringLiteral("20"));
}

void TestCanStatisticsWindow::filter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");
    const QStringList all { "0X053", "0X07B", "0X123", "0X7FF", "0X18FEF100" };
    // Each row is the filter text and the rows left visible out of fillFiveIds' five.
    QTest::newRow("empty") << "" << all;
    QTest::newRow("blank") << "   " << all;
    QTest::newRow("hex 123") << "123" << QStringList { "0X123" };
    QTest::newRow("hex with prefix") << "0x123" << QStringList { "0X123" };
    QTest::newRow("upper-case prefix") << "0X7B" << QStringList { "0X07B" };
    // Digits are read as hex, so 291 looks for 0x291 and finds nothing.
    QTest::newRow("digits are never decimal") << "291" << QStringList {};
    QTest::newRow("hex without prefix") << "7FF" << QStringList { "0X7FF" };
    QTest::newRow("leading zero is not octal") << "0123" << QStringList { "0X123" };
    QTest::newRow("zero-padded as shown") << "053" << QStringList { "0X053" };
    QTest::newRow("padded") << " 0x7ff " << QStringList { "0X7FF" };
    // The rows show that input read as a hex number matches by value only. FEF1 matches no row
    // although the text appears in 0X18FEF100, while X12 and x18f, not numbers, match as text in
    // any case.
    QTest::newRow("number of no row") << "FEF1" << QStringList {};
    QTest::newRow("text X12") << "X12" << QStringList { "0X123" };
    QTest::newRow("text any case") << "x18f" << QStringList { "0X18FEF100" };
}

void TestCanStatisticsWindow::filter()
{
    QFETCH(QString, text);
    QFETCH(QStringList, shown);
    fillFiveIds();
    window->filterField()->setText(text);
    // Setting the text filters at once, without a refresh.
    QCOMPARE(shownRows(window->table()), shown);
    // Still applied after the next refresh, and undone by clearing the field.
    refresh();
    QCOMPARE(shownRows(window->table()), shown);
    window->filterField()->clear();
    QCOMPARE(shownRows(window->table()).size(), 5);
}

void TestCanStatisticsWindow::headerClicksToggleOrder()
{
    fillFiveIds();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QHeaderView *header = window->table()->header();
    // Clicks need a shown window. The first click on a new column sorts ascending, here by count:
    // 1, 2, 3, 4, 5.
    clickHeader(1);
    QCOMPARE(window->currentSortColumn(), 1);
    QCOMPARE(window->currentSortOrder(), Qt::AscendingOrder);
    QCOMPARE(shownRows(window->table()),
        (QStringList { "0X07B", "0X7FF", "0X123", "0X053", "0X18FEF100" }));
    clickHeader(1);
    QCOMPARE(window->currentSortOrder(), Qt::DescendingOrder);
    QCOMPARE(header->sortIndicatorSection(), 1);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(shownRows(window->table()),
        (QStringList { "0X18FEF100", "0X053", "0X123", "0X7FF", "0X07B" }));
    // Switching column resets to ascending, and the sort indicator follows.
    clickHeader(0); // another column: ascending again
    QCOMPARE(window->currentSortColumn(), 0);
    QCOMPARE(window->currentSortOrder(), Qt::AscendingOrder);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(shownRows(window->table()),
        (QStringList { "0X053", "0X07B", "0X123", "0X7FF", "0X18FEF100" }));
}

void TestCanStatisticsWindow::sortByEachColumn_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("ascending");
    QTest::addColumn<QStringList>("descending");
    // A: 0x001, 3 frames every 100 ms, data changes each frame, last at +200 ms.
    // B: 0x002 extended, 2 frames 10 ms apart, one change, last at +510 ms.
    // C: 0x003, 1 frame at +50 ms.
    const QString a = QStringLiteral("0X001");
    // Frequencies: A 10 msg/s, B 100 msg/s (10 ms gap), C 0. Last times: C +50 ms, A +200 ms, B
    // +510 ms. Data changes: A 2, B 1, C 0.
    const QString b = QStringLiteral("0X00000002");
    const QString c = QStringLiteral("0X003");
    // Each row gives the column, then the order after one click and after a second click.
    QTest::newRow("identifier") << 0 << QStringList { a, b, c } << QStringList { c, b, a };
    QTest::newRow("count") << 1 << QStringList { c, b, a } << QStringList { a, b, c };
    QTest::newRow("frequency") << 2 << QStringList { c, a, b } << QStringList { b, a, c };
    QTest::newRow("last time") << 3 << QStringList { c, a, b } << QStringList { b, a, c };
    QTest::newRow("data changes") << 4 << QStringList { c, b, a } << QStringList { a, b, c };
    // Equal keys keep their previous order.
    QTest::newRow("extended") << 5 << QStringList { a, c, b } << QStringList { b, a, c };
}

void TestCanStatisticsWindow::sortByEachColumn()
{
    QFETCH(int, column);
    QFETCH(QStringList, ascending);
    QFETCH(QStringList, descending);
    for (int i = 0; i < 3; ++i)
        window->addMessage(frameAt(0x001, kBaseUs + i * 100000, false, quint8(i)));
    window->addMessage(frameAt(0x002, kBaseUs + 500000, true, 0));
    window->addMessage(frameAt(0x002, kBaseUs + 510000, true, 1));
    window->addMessage(frameAt(0x003, kBaseUs + 50000));
    // 600 ms after the base, A has been quiet 400 ms, within the limit, so its frequency still
    // shows.
    now = kBaseMs + 600;
    refresh();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Column 0 is already sorted ascending at start, so a first click there would go descending;
    // it is skipped.
    if (column != 0)
        clickHeader(column);
    QCOMPARE(shownRows(window->table()), ascending);
    clickHeader(column);
    QCOMPARE(shownRows(window->table()), descending);
}

void TestCanStatisticsWindow::sortKeepsFilter()
{
    fillFiveIds();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // X0 matches 0X053 and 0X07B as text; the other three rows must stay hidden through
    // re-sorting.
    window->filterField()->setText(QStringLiteral("X0"));
    QCOMPARE(shownRows(window->table()), (QStringList { "0X053", "0X07B" }));
    clickHeader(1);
    clickHeader(1);
    QCOMPARE(shownRows(window->table()), (QStringList { "0X053", "0X07B" }));
}

void TestCanStatisticsWindow::refreshResortsChangedRows()
{
    fillFiveIds();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    clickHeader(1);
    // Count descending puts the extended identifier, with 5 frames, first.
    clickHeader(1); // count, descending
    QCOMPARE(shownRows(window->table()).first(), QStringLiteral("0X18FEF100"));
    for (int i = 0; i < 10; ++i)
        window->addMessage(frameAt(0x7FF, kBaseUs + 100000 + i * 1000));
    refresh();
    // A refresh re-sorts under the current column and order, so changed counts move rows.
    QCOMPARE(shownRows(window->table()).first(), QStringLiteral("0X7FF"));
    QCOMPARE(window->rowOf(0x7FF, false)->text(1), QStringLiteral("12"));
}

void TestCanStatisticsWindow::refreshOnlyWhileVisibleAndMeasuring()
{
    QVERIFY(!window->isRefreshing());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Being shown is not enough; a measurement must run too.
    QVERIFY(!window->isRefreshing()); // no measurement
    backend->startMeasurement();
    QVERIFY(window->isRefreshing());
    window->hide();
    QVERIFY(!window->isRefreshing());
    // addMessage counts even while hidden; only the redraw waits.
    window->addMessage(frameAt(0x55, kBaseUs)); // still counted while hidden
    QCOMPARE(window->statistics().size(), 1);
    window->show();
    QVERIFY(window->isRefreshing());
    // The timer itself redraws the table.
    QTRY_COMPARE_WITH_TIMEOUT(window->table()->topLevelItemCount(), 1, 3000);
    // Added after the timer redraw, so it appears only through the redraw that stopping does.
    window->addMessage(frameAt(0x56, kBaseUs));
    backend->stopMeasurement(); // stops the timer and redraws once
    QVERIFY(!window->isRefreshing());
    QCOMPARE(window->table()->topLevelItemCount(), 2);
}

void TestCanStatisticsWindow::measurementStartClears()
{
    fillFiveIds();
    QCOMPARE(window->table()->topLevelItemCount(), 5);
    // Starting a measurement empties both the table and the statistics, even with the window
    // hidden.
    backend->startMeasurement();
    QCOMPARE(window->table()->topLevelItemCount(), 0);
    QCOMPARE(window->statistics().size(), 0);
    QVERIFY(!window->isRefreshing()); // not visible
    window->addMessage(frameAt(0x123, kBaseUs));
    refresh();
    QCOMPARE(window->rowOf(0x123, false)->text(1), QStringLiteral("1"));
}

void TestCanStatisticsWindow::clearButtonAndClearRequest()
{
    fillFiveIds();
    button(*window, QStringLiteral("Clear Statistics"))->click();
    QCOMPARE(window->table()->topLevelItemCount(), 0);
    QCOMPARE(window->statistics().size(), 0);
    QVERIFY(!window->rowOf(0x123, false));
    fillFiveIds();
    // The backend's clear-trace signal empties the window just like the button.
    Q_EMIT backend->onClearTraceRequested();
    QCOMPARE(window->statistics().size(), 0);
    QCOMPARE(window->table()->topLevelItemCount(), 0);
}

void TestCanStatisticsWindow::csvFile()
{
    qint64 t = kBaseUs;
    for (int i = 0; i < 5; ++i, t += 10000)
        window->addMessage(frameAt(0x100, t, false, quint8(i % 2)));
    window->addMessage(frameAt(0x18FEF100, kBaseUs + 7000, true));
    window->filterField()->setText(QStringLiteral("0x100")); // the export ignores the filter
    // 60 s of silence would hide the frequency in the table, yet the export still shows 100.
    now = kBaseMs + 60000; // long quiet: the export still shows the last estimate
    refresh();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stats.csv"));
    QString error;
    QVERIFY2(window->saveCsv(path, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QCOMPARE(text,
        QByteArray("CAN ID,Count,Frequency (msg/s),Last Receive Time,Data Changes,"
                   "Extended\n"
                   "0X100,5,100,2026-12-16 07:08:09.163,4,No\n"
                   "0X18FEF100,1,0.00,2026-12-16 07:08:09.130,0,Yes\n"));
}

void TestCanStatisticsWindow::csvUnwritable()
{
    window->addMessage(frameAt(0x100, kBaseUs));
    QTemporaryDir dir;
    QString error;
    // The parent folder does not exist, so saving fails and fills in the error text.
    QVERIFY(!window->saveCsv(dir.filePath(QStringLiteral("missing/stats.csv")), &error));
    QVERIFY(!error.isEmpty());
}

void TestCanStatisticsWindow::rowsPerBus_data()
{
    QTest::addColumn<QList<int>>("buses"); // one frame of 0x100 on each, 1 ms apart
    QTest::addColumn<bool>("busShown");
    QTest::addColumn<QStringList>("rows");

    // Each row lists the buses of the 0x100 frames, whether the Bus column shows, and the expected
    // "bus id count" rows. Buses show counted from 1.
    QTest::newRow("one bus") << QList<int>{0, 0} << false << QStringList{"1 0X100 2"};
    // The Bus column stays hidden for a single bus even when that bus is not the first.
    QTest::newRow("one bus, not the first") << QList<int>{2, 2, 2} << false
                                            << QStringList{"3 0X100 3"};
    // Two buses make the column visible, with bus 1 (shown as 1) first and bus 2 with its three
    // frames after.
    QTest::newRow("two buses") << QList<int>{1, 0, 1, 1} << true
                               << QStringList{"1 0X100 1", "2 0X100 3"};
}

void TestCanStatisticsWindow::rowsPerBus()
{
    QFETCH(QList<int>, buses);
    QFETCH(bool, busShown);
    QFETCH(QStringList, rows);
    qint64 t = kBaseUs;
    for (int bus : buses)
        window->addMessage(onBus(frameAt(0x100, t += 1000), quint8(bus)));
    refresh();
    QCOMPARE(busRows(window->table()), rows);
    QCOMPARE(window->table()->isColumnHidden(CanStatisticsWindow::ColBus), !busShown);
    // Whether hidden or not, the Bus column is placed first on screen.
    QCOMPARE(window->table()->header()->visualIndex(CanStatisticsWindow::ColBus), 0);
    QVERIFY(window->rowOf(0x100, false, quint8(buses.first())));
    // Hidden again after a clear.
    button(*window, QStringLiteral("Clear Statistics"))->click();
    // Clearing hides the column again, and one bus after that keeps it hidden.
    QVERIFY(window->table()->isColumnHidden(CanStatisticsWindow::ColBus));
    window->addMessage(onBus(frameAt(0x100, t += 1000), 1));
    refresh();
    QVERIFY(window->table()->isColumnHidden(CanStatisticsWindow::ColBus));
}

void TestCanStatisticsWindow::busColumnSortAndNames()
{
    window->resize(800, 400);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->addMessage(onBus(frameAt(0x200, kBaseUs), 0));
    window->addMessage(onBus(frameAt(0x100, kBaseUs), 1));
    window->addMessage(onBus(frameAt(0x100, kBaseUs + 1000), 0));
    window->addMessage(onBus(frameAt(0x100, kBaseUs + 2000), 0));
    refresh();
    // By identifier at start, then by bus.
    QCOMPARE(busRows(window->table()), (QStringList{"1 0X100 2", "2 0X100 1", "1 0X200 1"}));
    // Sorting by bus keeps the identifier order within each bus, so equal bus keys keep their
    // previous order.
    clickHeader(CanStatisticsWindow::ColBus);
    QCOMPARE(busRows(window->table()), (QStringList{"1 0X100 2", "1 0X200 1", "2 0X100 1"}));
    clickHeader(CanStatisticsWindow::ColBus);
    QCOMPARE(busRows(window->table()), (QStringList{"2 0X100 1", "1 0X200 1", "1 0X100 2"}));
    // The identifier filter keeps both buses' rows of an identifier.
    window->filterField()->setText(QStringLiteral("100"));
    // Both buses' 0x100 rows pass the filter.
    QCOMPARE(shownRows(window->table()), (QStringList{"0X100", "0X100"}));

    BusNames names;
    names.setName(1, QStringLiteral("Chassis"));
    // Names are set by zero-based bus index and reach existing rows without a refresh; buses
    // without a name keep their number.
    backend->setBusNames(names);
    QCOMPARE(window->rowOf(0x100, false, 1)->text(CanStatisticsWindow::ColBus),
             QStringLiteral("Chassis"));
    QCOMPARE(window->rowOf(0x100, false, 0)->text(CanStatisticsWindow::ColBus),
             QStringLiteral("1"));
}

int main(int argc, char **argv)
{
    // Local times in the expectations are UTC.
    qputenv("TZ", "UTC");
    tzset();
    // A full QApplication, since the tests create and show widgets.
    QApplication app(argc, argv);
    TestCanStatisticsWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_canstatisticswindow.moc"
