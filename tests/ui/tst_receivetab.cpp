/*
 * Tests the table of received frames by building a Backend and a ReceiveTab and feeding them
 * hand-made frames, with no adapter involved. Small helpers build frames with chosen identifiers,
 * bytes, timestamps and buses, and read cells back as text so rows can be compared as strings.
 * Time is in the test's hands. Frame timestamps are in microseconds. A clock lambda over a local
 * variable, passed to setClock, together with explicit refresh and checkCycleTimes calls, drives
 * live sorting, rate, change tint and lateness. Each test builds its own tab, and init clears the
 * remembered view choices first. Tests that click the header or measure widths show the widget and
 * wait until it is exposed.
 */
#include "backend.h"
#include "busnames.h"
#include "changedbytesdelegate.h"
#include "messageactivity.h"
#include "receivetab.h"
#include "columnwidth.h"
#include "namedatawidths.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every row of the table is shown (no display filter hides one).
bool noRowHidden(const ReceiveTab &tab)
{
    // Walks rows by model index and stops at the first hidden one. An empty table counts as fully
    // shown.
    for (int row = 0; row < tab.table()->rowCount(); ++row) {
        if (tab.table()->isRowHidden(row))
            return false;
    }
    return true;
}

// The length follows the list's size, so an empty list gives a zero-length frame, used wherever
// the data does not matter. The timestamp defaults to 0, so frames built without one carry no
// meaningful cycle time between them.
CanMessage frame(quint32 id, bool extended, std::initializer_list<quint8> bytes, quint64 tUs = 0)
{
    CanMessage m;
    m.setId(id);
    m.setExtended(extended);
    m.setLength(quint8(bytes.size()));
    quint8 i = 0;
    for (quint8 b : bytes)
        m.setByteAt(i++, b);
    m.setTimestampUs(tUs);
    return m;
}

// Takes the frame by value and returns the changed copy, so calls can be nested around frame().
// The bus is zero-based; the Bus column shows it plus one.
CanMessage onBus(CanMessage m, quint8 bus)
{
    m.setBus(bus);
    return m;
}

// A frame of a bus, as the tables below list them.
struct BusFrame
{
    // Zero-based bus index, as passed to setBus and shown as bus + 1.
    quint8 bus;
    quint32 id;
    bool extended;
    // The frame's only data byte, so each row's Data cell is a single hex pair.
    quint8 byte;
    // Timestamp in microseconds, which sets the cycle time shown.
    quint64 tUs;
};

// A row's Bus, CAN-ID, Data, Cycle Time and Count cells, one blank apart.
QString busRowText(const ReceiveTab &tab, int row)
{
    QStringList cells;
    for (int col : {int(ReceiveTab::ColBus), int(ReceiveTab::ColId), int(ReceiveTab::ColData),
                    int(ReceiveTab::ColCycle), int(ReceiveTab::ColCount)}) {
        const QTableWidgetItem *item = tab.table()->item(row, col);
        cells << (item ? item->text() : QStringLiteral("<none>"));
    }
    return cells.join(u' ');
}

QStringList busRows(const ReceiveTab &tab)
{
    // Rows are listed by model row, top to bottom, hidden rows included.
    QStringList rows;
    for (int row = 0; row < tab.table()->rowCount(); ++row)
        rows << busRowText(tab, row);
    return rows;
}

// A cycle-time cell in the late colour.
bool shownLate(const ReceiveTab &tab, quint32 id)
{
    // Looks up the standard-identifier row on the default bus. For an unknown identifier rowOf
    // gives -1, QTableWidget::item then returns null, and the helper reports false.
    const QTableWidgetItem *item = tab.table()->item(tab.rowOf(id, false), ReceiveTab::ColCycle);
    return item && item->background().color() == ReceiveTab::kCycleLateColour;
}

QString cell(const ReceiveTab &tab, int row, int col)
{
    // Same fallback as busRowText, so a missing cell compares unequal rather than crashing.
    const QTableWidgetItem *item = tab.table()->item(row, col);
    return item ? item->text() : QStringLiteral("<none>");
}

// The identifier texts from the top row down.
QStringList idColumn(const ReceiveTab &tab)
{
    // Reads only the identifier column, which makes a sort order easy to compare as one list.
    QStringList ids;
    for (int row = 0; row < tab.table()->rowCount(); ++row)
        ids << cell(tab, row, ReceiveTab::ColId);
    return ids;
}

void clickHeader(ReceiveTab &tab, int column)
{
    // Clicks the middle of the section in the header's own viewport. sectionViewportPosition
    // already reflects scrolling and moved columns, so the click reaches the header's sort
    // handling like a real one. The header must be laid out for the positions to mean anything,
    // which is why the callers show the tab first.
    QHeaderView *header = tab.table()->horizontalHeader();
    const QPoint pos(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                     header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, pos);
}

// Three identifiers that differ in every sortable column:
//   0X300: 1 byte 03, one frame (no cycle time);
//   0X00000100 (extended): 2 bytes 01 02, three frames, last cycle 5 ms;
//   0X200: 1 byte FF, two frames, cycle 20 ms.
// Arrival order, newest on top: 0X200, 0X00000100, 0X300.
void feedSortFixture(ReceiveTab &tab)
{
    // Cycle time is the last interval only: 0x100 has gaps of 10 ms (1 to 11 ms) and then 5 ms (11
    // to 16 ms) and shows 5 ms. 0x200 has one gap, 2 to 22 ms, and shows 20 ms.
    tab.updateFromMessage(frame(0x300, false, {0x03}, 500));
    tab.updateFromMessage(frame(0x100, true, {0x01, 0x02}, 1'000));
    tab.updateFromMessage(frame(0x200, false, {0xFF}, 2'000));
    tab.updateFromMessage(frame(0x100, true, {0x01, 0x02}, 11'000));
    tab.updateFromMessage(frame(0x200, false, {0xFF}, 22'000));
    tab.updateFromMessage(frame(0x100, true, {0x01, 0x02}, 16'000));
}

// Rows stay where each identifier first appeared. 0x100 gets the last frame of the fixture yet
// sits in the middle, because it first came second.
const QStringList kArrivalOrder = {"0X200", "0X00000100", "0X300"};

} // namespace

// QTest data columns hold their values as QVariant, so QList<BusFrame> in rowsPerBus_data needs
// BusFrame registered as a metatype.
Q_DECLARE_METATYPE(BusFrame)

class TestReceiveTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void standardAndExtendedRows();
    void newRowsOnTop();
    void cycleTimeAndCount();
    // Each slot ending in _data supplies the rows for the slot of the same name without the
    // suffix, and Qt Test runs that slot once per row.
    void typeTexts_data();
    void typeTexts();
    void rowColours();
    void replayDoesNotCount();
    void hiddenRowsStillUpdate();
    void namesFollowDatabase();
    void clearStartsOver();

    void init();
    void interactionsStartAsSpecified();
    void headerSort_data();
    void headerSort();
    void sortedRowsKeepUpdatingAndSortInNewcomers();
    void sortKeepsHiddenAndSelectedRows();
    void liveSortAtMostOncePerSecond();
    void cycleTimeSaysMs();
    void nameDataShare_data();
    void nameDataShare();
    void dataKeepsItsBytesNameGivesWay_data();
    void dataKeepsItsBytesNameGivesWay();
    void changedBytesMarked_data();
    void changedBytesMarked();
    void changedBytesFade();
    void changedBytesTintIsDrawnBehindTheByte();
    void highlightChoiceIsRemembered();
    void rateColumn_data();
    void rateColumn();
    void lateMessages_data();
    void lateMessages();
    void lateColourFollowsDatabase();

    void rowsPerBus_data();
    void rowsPerBus();
    void busColumnFollowsBusesSinceClear();
    void sortByBus_data();
    void sortByBus();
    void filterRuleByBus();
    void busNamesShown();
    void changedBytesAndLatenessPerBus();
};

void TestReceiveTab::init()
{
    // The view's choices are remembered; every test starts from the defaults.
    QSettings().remove(QStringLiteral("messages"));
}

// A standard and an extended frame with the same number get separate rows. Standard identifiers
// print with three hex digits and extended ones with eight, both after "0X". The extended frame
// came last, so it is on top. The boolean passed to rowOf chooses between them, and an identifier
// never seen gives -1.
void TestReceiveTab::standardAndExtendedRows()
{
    Backend backend;
    ReceiveTab tab(&backend);
    tab.updateFromMessage(frame(0x123, false, {1}));
    tab.updateFromMessage(frame(0x123, true, {2}));
    QCOMPARE(tab.table()->rowCount(), 2);
    QCOMPARE(cell(tab, 0, 0), QStringLiteral("0X00000123"));
    QCOMPARE(cell(tab, 1, 0), QStringLiteral("0X123"));
    QCOMPARE(tab.rowOf(0x123, false), 1);
    QCOMPARE(tab.rowOf(0x123, true), 0);
    QCOMPARE(tab.rowOf(0x124, false), -1);
}

void TestReceiveTab::newRowsOnTop()
{
    Backend backend;
    ReceiveTab tab(&backend);
    // Each new identifier goes on top, so after the loop 0x005 is row 0 and 0x001 is row 4.
    for (quint32 id = 1; id <= 5; ++id)
        tab.updateFromMessage(frame(id, false, {quint8(id)}));
    // An update of an old identifier lands on its own row, wherever it now sits.
    tab.updateFromMessage(frame(2, false, {0xEE, 0xFF}));
    // Cells here are read by plain column index: 0 the identifier, 3 the length, 4 the data, 6 the
    // count. Identifier 2 keeps row 3 after its update, with length 2 and count 2, while 0x001
    // below it still counts 1.
    QCOMPARE(cell(tab, 0, 0), QStringLiteral("0X005"));
    QCOMPARE(cell(tab, 3, 0), QStringLiteral("0X002"));
    QCOMPARE(cell(tab, 3, 4), QStringLiteral("EE FF"));
    QCOMPARE(cell(tab, 3, 3), QStringLiteral("2"));
    QCOMPARE(cell(tab, 3, 6), QStringLiteral("2"));
    QCOMPARE(cell(tab, 4, 6), QStringLiteral("1"));
}

void TestReceiveTab::cycleTimeAndCount()
{
    Backend backend;
    ReceiveTab tab(&backend);
    // The first frame has no interval yet, so the cycle cell shows "-".
    tab.updateFromMessage(frame(0x10, false, {}, 1'000'000));
    QCOMPARE(cell(tab, 0, 5), QStringLiteral("-"));
    QCOMPARE(cell(tab, 0, 6), QStringLiteral("1"));
    tab.updateFromMessage(frame(0x10, false, {}, 1'010'000));
    // 1,010,000 - 1,000,000 = 10,000 µs, shown as milliseconds with six decimals.
    QCOMPARE(cell(tab, 0, 5), QStringLiteral("10.000000"));
    tab.updateFromMessage(frame(0x10, false, {}, 1'010'250));
    // Only the latest gap counts: 250 µs gives 0.250000, not an average with the earlier 10 ms.
    QCOMPARE(cell(tab, 0, 5), QStringLiteral("0.250000"));
    QCOMPARE(cell(tab, 0, 6), QStringLiteral("3"));
}

void TestReceiveTab::typeTexts_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("fd");
    QTest::addColumn<bool>("brs");
    QTest::addColumn<bool>("esi");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("data");
    const QString bytes = QStringLiteral("00 01 02 03 04 05 06 07");
    QTest::newRow("classic") << false << false << false << false << "2.0" << bytes;
    // The remote frame still reports length 8, as typeTexts checks, but its Data cell is empty
    // although bytes were set on it.
    QTest::newRow("remote of length 8") << true << false << false << false << "RTR" << "";
    QTest::newRow("fd") << false << true << false << false << "FD" << bytes;
    QTest::newRow("fd brs") << false << true << true << false << "FD+BRS" << bytes;
    QTest::newRow("fd from an error-passive sender") << false << true << false << true
                                                     << "FD+ESI" << bytes;
    QTest::newRow("fd brs from an error-passive sender") << false << true << true << true
                                                         << "FD+BRS+ESI" << bytes;
}

void TestReceiveTab::typeTexts()
{
    QFETCH(bool, remote);
    QFETCH(bool, fd);
    QFETCH(bool, brs);
    QFETCH(bool, esi);
    Backend backend;
    ReceiveTab tab(&backend);
    // Every row uses the same eight-byte frame. Only the four flags differ, so the Type cell
    // (column 2) is the only thing that changes, apart from a remote frame's Data cell.
    CanMessage m = frame(0x7FF, false, {0, 1, 2, 3, 4, 5, 6, 7});
    m.setRemote(remote);
    m.setFd(fd);
    m.setBrs(brs);
    m.setEsi(esi);
    tab.updateFromMessage(m);
    QTEST(cell(tab, 0, 2), "type");
    QCOMPARE(cell(tab, 0, 3), QStringLiteral("8"));
    QTEST(cell(tab, 0, 4), "data");
}

void TestReceiveTab::rowColours()
{
    Backend backend;
    ReceiveTab tab(&backend);
    CanMessage rx = frame(1, false, {});
    tab.updateFromMessage(rx);
    // A received frame paints the row pale green; this is checked on the count cell.
    QCOMPARE(tab.table()->item(0, 6)->background().color(), QColor(230, 255, 230));
    CanMessage tx = rx;
    tx.setRx(false);
    // The same row is repainted by each new frame, so the transmitted frame (setRx(false)) turns
    // all seven cells orange.
    tab.updateFromMessage(tx);
    for (int col = 0; col < 7; ++col)
        QCOMPARE(tab.table()->item(0, col)->background().color(), QColor(255, 240, 230));
    CanMessage err = rx;
    err.setErrorFrame(true);
    // An error frame turns the row red, again on the existing row.
    tab.updateFromMessage(err);
    QCOMPARE(tab.table()->item(0, 0)->background().color(), QColor(255, 200, 200));
}

void TestReceiveTab::replayDoesNotCount()
{
    Backend backend;
    ReceiveTab tab(&backend);
    QSignalSpy added(&tab, &ReceiveTab::messageAdded);
    CanMessage tx = frame(1, false, {});
    tx.setRx(false);
    // Two frames of one identifier, the first passed with true and the second with false, give a
    // single messageAdded emission whose first argument is false. The row still counts both
    // frames.
    tab.updateFromMessage(tx, true);
    tab.updateFromMessage(frame(1, false, {}), false);
    QCOMPARE(added.count(), 1);
    QCOMPARE(added.at(0).at(0).toBool(), false);
    QCOMPARE(cell(tab, 0, 6), QStringLiteral("2"));
}

void TestReceiveTab::hiddenRowsStillUpdate()
{
    Backend backend;
    ReceiveTab tab(&backend);
    tab.updateFromMessage(frame(0x100, false, {1}));
    tab.updateFromMessage(frame(0x200, false, {1}));
    FilterSet only100;
    // newRule returns a rule that the test then places in rules itself. The display filter is
    // applied through the backend, and the tab hides the rows it rejects.
    FilterRule rule = only100.newRule();
    rule.idFrom = rule.idTo = 0x100;
    only100.rules = {rule};
    backend.setDisplayFilter(only100);
    QVERIFY(tab.table()->isRowHidden(tab.rowOf(0x200, false)));
    QVERIFY(!tab.table()->isRowHidden(tab.rowOf(0x100, false)));

    // Hidden rows keep counting and keep their data current: count 2, data 09 09. A row created
    // while the filter is active starts hidden.
    tab.updateFromMessage(frame(0x200, false, {9, 9}));
    tab.updateFromMessage(frame(0x300, false, {3})); // a new, hidden row
    const int row200 = tab.rowOf(0x200, false);
    QVERIFY(tab.table()->isRowHidden(row200));
    QVERIFY(tab.table()->isRowHidden(tab.rowOf(0x300, false)));
    QCOMPARE(cell(tab, row200, 6), QStringLiteral("2"));
    QCOMPARE(cell(tab, row200, 4), QStringLiteral("09 09"));

    // An error frame of a hidden identifier shows while error frames are always shown.
    CanMessage err = frame(0x300, false, {});
    err.setErrorFrame(true);
    tab.updateFromMessage(err);
    QVERIFY(!tab.table()->isRowHidden(tab.rowOf(0x300, false)));

    // An empty FilterSet passes everything, so every row shows again.
    backend.setDisplayFilter(FilterSet());
    QVERIFY(noRowHidden(tab));
}

void TestReceiveTab::namesFollowDatabase()
{
    Backend backend;
    ReceiveTab tab(&backend);
    tab.updateFromMessage(frame(0x100, false, {}));
    tab.updateFromMessage(frame(0x100, true, {}));
    QCOMPARE(cell(tab, 0, 1), QString());
    QTemporaryDir dir;
    QFile f(dir.filePath("n.dbc"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // A minimal database line: message 256 (0x100), named Engine, eight bytes.
    f.write("BO_ 256 Engine: 8 X\n");
    f.close();
    // QTest::ignoreMessage swallows the loader's debug line that starts with "[ INFO ]". Qt Test
    // also fails the test if no such line arrives.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\\[ INFO \\]"));
    QVERIFY(backend.loadDbc(f.fileName()));
    QCOMPARE(cell(tab, tab.rowOf(0x100, false), 1), QStringLiteral("Engine"));
    // The name attaches to the standard identifier only. The extended frame with the same number
    // stays unnamed.
    QCOMPARE(cell(tab, tab.rowOf(0x100, true), 1), QString());
    // After unloading, the name disappears from the existing row, even though this row received a
    // frame while the database was loaded.
    tab.updateFromMessage(frame(0x100, false, {}));
    backend.unloadDbc();
    QCOMPARE(cell(tab, tab.rowOf(0x100, false), 1), QString());
}

void TestReceiveTab::clearStartsOver()
{
    Backend backend;
    ReceiveTab tab(&backend);
    QSignalSpy cleared(&tab, &ReceiveTab::cleared);
    tab.updateFromMessage(frame(0x1, false, {}, 100));
    tab.updateFromMessage(frame(0x1, false, {}, 200));
    // Clear removes every row and emits cleared once.
    tab.clear();
    QCOMPARE(cleared.count(), 1);
    QCOMPARE(tab.table()->rowCount(), 0);
    // The last timestamp is forgotten too. The frame at 300 µs shows "-" instead of a 100 µs gap,
    // and the count restarts at 1.
    tab.updateFromMessage(frame(0x1, false, {}, 300));
    QCOMPARE(cell(tab, 0, 5), QStringLiteral("-"));
    QCOMPARE(cell(tab, 0, 6), QStringLiteral("1"));
}

void TestReceiveTab::interactionsStartAsSpecified()
{
    Backend backend;
    ReceiveTab tab(&backend);
    feedSortFixture(tab);
    QCOMPARE(idColumn(tab), kArrivalOrder);
    // A sort column of -1 means arrival order, with no sort indicator shown.
    QCOMPARE(tab.sortColumn(), -1);
    QVERIFY(tab.arrivalOrderAction()->isCheckable());
    QVERIFY(tab.arrivalOrderAction()->isChecked());
    QVERIFY(!tab.table()->horizontalHeader()->isSortIndicatorShown());
    QVERIFY(tab.highlightChangedBytesAction()->isCheckable());
    QVERIFY(!tab.highlightChangedBytesAction()->isChecked());
    // Only the rate column starts hidden; every column before ColRate is checked to be shown. The
    // column menu offers the action that toggles it, and the header asks for a custom context
    // menu.
    QVERIFY(tab.table()->isColumnHidden(ReceiveTab::ColRate));
    for (int col = 0; col < ReceiveTab::ColRate; ++col)
        QVERIFY(!tab.table()->isColumnHidden(col));
    QVERIFY(tab.columnMenu()->actions().contains(tab.rateColumnAction()));
    QCOMPARE(tab.table()->horizontalHeader()->contextMenuPolicy(), Qt::CustomContextMenu);
}

void TestReceiveTab::headerSort_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("order");
    // Standard identifiers before extended ones, each by value (not by text).
    QTest::newRow("CAN-ID ascending") << int(ReceiveTab::ColId) << 1
                                      << QStringList{"0X200", "0X300", "0X00000100"};
    // A second click reverses the order, with extended identifiers first.
    QTest::newRow("CAN-ID descending") << int(ReceiveTab::ColId) << 2
                                       << QStringList{"0X00000100", "0X300", "0X200"};
    // Equal lengths keep arrival order (newest first) in both directions.
    QTest::newRow("Length ascending") << int(ReceiveTab::ColLength) << 1
                                      << QStringList{"0X200", "0X300", "0X00000100"};
    // Lengths are 1 for 0x300 and 0x200 and 2 for 0x100. The tie keeps 0x200 ahead of 0x300 in
    // both directions, so descending is not the reverse of ascending.
    QTest::newRow("Length descending") << int(ReceiveTab::ColLength) << 2
                                       << QStringList{"0X00000100", "0X200", "0X300"};
    // "01 02" sorts before "03", which sorts before "FF".
    QTest::newRow("Data ascending") << int(ReceiveTab::ColData) << 1
                                    << QStringList{"0X00000100", "0X300", "0X200"};
    // No cycle time yet counts as longer than any measured one.
    QTest::newRow("Cycle Time ascending") << int(ReceiveTab::ColCycle) << 1
                                          << QStringList{"0X00000100", "0X200", "0X300"};
    QTest::newRow("Cycle Time descending") << int(ReceiveTab::ColCycle) << 2
                                           << QStringList{"0X300", "0X200", "0X00000100"};
    // The counts are 1 for 0x300, 2 for 0x200 and 3 for 0x100. A third click returns to ascending.
    QTest::newRow("Count ascending") << int(ReceiveTab::ColCount) << 1
                                     << QStringList{"0X300", "0X200", "0X00000100"};
    QTest::newRow("Count descending") << int(ReceiveTab::ColCount) << 2
                                      << QStringList{"0X00000100", "0X200", "0X300"};
    QTest::newRow("Count ascending again") << int(ReceiveTab::ColCount) << 3
                                           << QStringList{"0X300", "0X200", "0X00000100"};
}

void TestReceiveTab::headerSort()
{
    QFETCH(int, column);
    QFETCH(int, clicks);
    QFETCH(QStringList, order);
    Backend backend;
    ReceiveTab tab(&backend);
    tab.resize(900, 400);
    // Showing the widget and waiting for exposure gives the header real geometry for clickHeader.
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    feedSortFixture(tab);
    for (int i = 0; i < clicks; ++i)
        clickHeader(tab, column);

    QCOMPARE(idColumn(tab), order);
    QCOMPARE(tab.sortColumn(), column);
    QVERIFY(!tab.arrivalOrderAction()->isChecked());
    QHeaderView *header = tab.table()->horizontalHeader();
    QVERIFY(header->isSortIndicatorShown());
    QCOMPARE(header->sortIndicatorSection(), column);
    // An odd number of clicks leaves ascending order, an even number descending.
    QCOMPARE(header->sortIndicatorOrder(), clicks % 2 ? Qt::AscendingOrder : Qt::DescendingOrder);
    // Every row moved as a whole: its cells still belong to its identifier.
    const int row100 = tab.rowOf(0x100, true);
    QCOMPARE(cell(tab, row100, ReceiveTab::ColId), QStringLiteral("0X00000100"));
    QCOMPARE(cell(tab, row100, ReceiveTab::ColData), QStringLiteral("01 02"));
    QCOMPARE(cell(tab, row100, ReceiveTab::ColCycle), QStringLiteral("5.000000"));
    QCOMPARE(cell(tab, row100, ReceiveTab::ColCount), QStringLiteral("3"));
    QCOMPARE(cell(tab, tab.rowOf(0x300, false), ReceiveTab::ColCycle), QStringLiteral("-"));

    // The arrival-order action undoes any sort and hides the indicator.
    tab.arrivalOrderAction()->trigger();
    QCOMPARE(idColumn(tab), kArrivalOrder);
    QCOMPARE(tab.sortColumn(), -1);
    QVERIFY(tab.arrivalOrderAction()->isChecked());
    QVERIFY(!header->isSortIndicatorShown());
    // Triggering it again keeps arrival order and the check mark.
    tab.arrivalOrderAction()->trigger();
    QVERIFY(tab.arrivalOrderAction()->isChecked());
    QCOMPARE(idColumn(tab), kArrivalOrder);
    // Back in arrival order, new identifiers appear on top again.
    tab.updateFromMessage(frame(0x001, false, {}));
    QCOMPARE(cell(tab, 0, ReceiveTab::ColId), QStringLiteral("0X001"));
    // 0x001 goes on top, so 0x300 moves from row 2 to row 3.
    QCOMPARE(tab.rowOf(0x300, false), 3);
}

void TestReceiveTab::sortedRowsKeepUpdatingAndSortInNewcomers()
{
    Backend backend;
    ReceiveTab tab(&backend);
    qint64 nowMs = 0;
    // The lambda reads nowMs by reference, so advancing the variable moves the tab's clock.
    tab.setClock([&] { return nowMs; });
    feedSortFixture(tab);
    // A true second argument sorts descending: counts 3, 2, 1.
    tab.sortByColumn(ReceiveTab::ColCount, true);
    QCOMPARE(idColumn(tab), (QStringList{"0X00000100", "0X200", "0X300"}));

    // A frame of a sorted row lands on that row.
    tab.updateFromMessage(frame(0x300, false, {0x33}, 30'000));
    const int row300 = tab.rowOf(0x300, false);
    QCOMPARE(cell(tab, row300, ReceiveTab::ColId), QStringLiteral("0X300"));
    QCOMPARE(cell(tab, row300, ReceiveTab::ColData), QStringLiteral("33"));
    QCOMPARE(cell(tab, row300, ReceiveTab::ColCount), QStringLiteral("2"));
    // A new identifier waits at the bottom, so no other row moves under a frame...
    tab.updateFromMessage(frame(0x050, false, {}));
    for (int i = 0; i < 4; ++i)
        tab.updateFromMessage(frame(0x050, false, {}));
    // 0x050 now has the highest count (5) but stays in row 3 until the next live sort.
    QCOMPARE(cell(tab, 3, ReceiveTab::ColId), QStringLiteral("0X050"));
    QCOMPARE(cell(tab, 3, ReceiveTab::ColCount), QStringLiteral("5"));
    // ...and the next refresh a second after the sort puts every row where its new count
    // belongs (the two rows of count 2 newest first).
    nowMs += ReceiveTab::kLiveSortIntervalMs;
    // The refresh comes exactly one live-sort interval after the sort, so it re-sorts. The two
    // rows with count 2 tie, and 0x200 goes above 0x300 because it first appeared later.
    tab.refresh(nowMs);
    QCOMPARE(idColumn(tab), (QStringList{"0X050", "0X00000100", "0X200", "0X300"}));
    for (const auto &[id, ext, count] : {std::tuple{0x050u, false, "5"}, {0x100u, true, "3"},
                                         {0x300u, false, "2"}, {0x200u, false, "2"}}) {
        QCOMPARE(cell(tab, tab.rowOf(id, ext), ReceiveTab::ColCount), QString::fromLatin1(count));
    }

    // Clearing keeps the chosen sort; new rows then go in sorted.
    tab.clear();
    // Clearing keeps the sort column.
    QCOMPARE(tab.sortColumn(), int(ReceiveTab::ColCount));
    tab.updateFromMessage(frame(0x7, false, {}));
    tab.updateFromMessage(frame(0x8, false, {}));
    tab.updateFromMessage(frame(0x8, false, {}));
    nowMs += ReceiveTab::kLiveSortIntervalMs;
    tab.refresh(nowMs);
    // After the next live sort, 0x008 (count 2) is above 0x007 (count 1).
    QCOMPARE(idColumn(tab), (QStringList{"0X008", "0X007"}));
}

void TestReceiveTab::sortKeepsHiddenAndSelectedRows()
{
    Backend backend;
    ReceiveTab tab(&backend);
    feedSortFixture(tab);
    // Pass 0x000-0x1FF (0X00000100 among them) and 0x300: only 0X200 is hidden.
    FilterSet hide200;
    FilterRule low = hide200.newRule();
    low.idFrom = 0x000;
    low.idTo = 0x1FF;
    FilterRule only300 = hide200.newRule();
    only300.idFrom = only300.idTo = 0x300;
    hide200.rules = {low, only300};
    backend.setDisplayFilter(hide200);
    QVERIFY(tab.table()->isRowHidden(tab.rowOf(0x200, false)));
    tab.table()->selectRow(tab.rowOf(0x300, false));

    for (int column : {int(ReceiveTab::ColId), int(ReceiveTab::ColCount), -1}) {
        if (column < 0)
            tab.restoreArrivalOrder();
        else
            tab.sortByColumn(column, false);
        for (int row = 0; row < tab.table()->rowCount(); ++row) {
            const bool is200 = cell(tab, row, ReceiveTab::ColId) == QStringLiteral("0X200");
            // Hidden state moves with each row's identifier, not with its position.
            QCOMPARE(tab.table()->isRowHidden(row), is200);
        }
        const QModelIndexList selected = tab.table()->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        // The selection also follows its identifier, 0x300, through each reorder.
        QCOMPARE(cell(tab, selected.first().row(), ReceiveTab::ColId), QStringLiteral("0X300"));
    }
}

void TestReceiveTab::liveSortAtMostOncePerSecond()
{
    Backend backend;
    ReceiveTab tab(&backend);
    qint64 nowMs = 10'000;
    tab.setClock([&] { return nowMs; });
    tab.resize(600, 200);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    // Forty identifiers, 0x000 with the most frames; sorted by Count, largest first.
    for (quint32 id = 0; id < 40; ++id) {
        for (quint32 n = 0; n < 40 - id; ++n)
            tab.updateFromMessage(frame(id, false, {}));
    }
    tab.sortByColumn(ReceiveTab::ColCount, true);
    QCOMPARE(cell(tab, 0, ReceiveTab::ColId), QStringLiteral("0X000"));
    // Sorted descending by count, 0x027 is at the bottom, row 39.
    QCOMPARE(cell(tab, 39, ReceiveTab::ColId), QStringLiteral("0X027"));
    tab.table()->selectRow(0);

    // 0x027 becomes the busiest: refreshes within the second leave the rows where they are.
    for (int n = 0; n < 100; ++n)
        tab.updateFromMessage(frame(0x27, false, {}));
    // The loop advances one refresh interval per step and stops one step short of a full live-sort
    // interval after the sort, which happened at 10,000 ms. The order must not change during this.
    for (int step = 1; step < ReceiveTab::kLiveSortIntervalMs / ReceiveTab::kRefreshIntervalMs;
         ++step) {
        nowMs += ReceiveTab::kRefreshIntervalMs;
        tab.refresh(nowMs);
        QCOMPARE(cell(tab, 0, ReceiveTab::ColId), QStringLiteral("0X000"));
    }
    // A second after the sort they move; the selected row goes with its identifier and stays
    // in view, though it is now the second row.
    tab.table()->scrollToBottom();
    nowMs += ReceiveTab::kRefreshIntervalMs;
    tab.refresh(nowMs);
    QCOMPARE(cell(tab, 0, ReceiveTab::ColId), QStringLiteral("0X027"));
    const QModelIndexList selected = tab.table()->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(cell(tab, selected.first().row(), ReceiveTab::ColId), QStringLiteral("0X000"));
    const QRect shown = tab.table()->visualRect(selected.first());
    QVERIFY(tab.table()->viewport()->rect().contains(shown));
}

void TestReceiveTab::cycleTimeSaysMs()
{
    Backend backend;
    ReceiveTab tab(&backend);
    const QTableWidget *table = tab.table();
    QCOMPARE(table->horizontalHeaderItem(ReceiveTab::ColCycle)->text(),
             QStringLiteral("Cycle Time (ms)"));
    // The column is at least as wide as its header's size hint, so the "(ms)" in the header text
    // is not cut off.
    QVERIFY(table->columnWidth(ReceiveTab::ColCycle)
            >= table->horizontalHeader()->sectionSizeHint(ReceiveTab::ColCycle));
    // The cell holds milliseconds: 5 ms between two frames.
    tab.updateFromMessage(frame(0x1, false, {}, 1000));
    tab.updateFromMessage(frame(0x1, false, {}, 6000));
    // 6000 - 1000 = 5000 µs, which is 5 ms.
    QCOMPARE(cell(tab, 0, ReceiveTab::ColCycle).toDouble(), 5.0);
}

void TestReceiveTab::nameDataShare_data()
{
    QTest::addColumn<int>("available");
    QTest::addColumn<int>("name");
    QTest::addColumn<int>("data");
    // Wanted: name 300, data 200; least: name 50, data 40.
    QTest::newRow("room to spare goes to Data") << 900 << 300 << 600;
    QTest::newRow("exactly enough") << 500 << 300 << 200;
    // 400 is 100 short, and Name alone gives it up: 300 - 100 = 200, while Data keeps 200.
    QTest::newRow("Name gives way first") << 400 << 200 << 200;
    QTest::newRow("Name at its least") << 250 << 50 << 200;
    // Name is already at its least of 50, so Data takes the shortfall: 200 - 50 = 150.
    QTest::newRow("then Data gives way") << 200 << 50 << 150;
    // Even 50 + 40 = 90 exceeds 60, and neither width drops below its least, so the sum can exceed
    // the space available.
    QTest::newRow("never below the least") << 60 << 50 << 40;
}

void TestReceiveTab::nameDataShare()
{
    QFETCH(int, available);
    QFETCH(int, name);
    QFETCH(int, data);
    // The arguments are the available width, then the wanted widths for Name and Data, then their
    // least widths.
    const NameDataWidths widths = NameDataWidths::share(available, 300, 200, 50, 40);
    QCOMPARE(widths.name, name);
    QCOMPARE(widths.data, data);
}

void TestReceiveTab::dataKeepsItsBytesNameGivesWay_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("nameWhole");
    QTest::newRow("800 px window") << 760 << false;
    // At 760 px the long name cannot fit whole; at 1560 px it can.
    QTest::newRow("1600 px window") << 1560 << true;
}

void TestReceiveTab::dataKeepsItsBytesNameGivesWay()
{
    QFETCH(int, width);
    QFETCH(bool, nameWhole);
    const QString longName = QStringLiteral("BODY_CONTROLLER_DOOR_AND_WINDOW_STATUS_FRONT_LEFT_EXTENDED");
    Backend backend;
    QTemporaryDir dir;
    QFile f(dir.filePath("n.dbc"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The database is loaded before the tab is built, so the tab starts with the long name already
    // known.
    f.write("BO_ 256 " + longName.toLatin1() + ": 8 X\n");
    f.close();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\\[ INFO \\]"));
    QVERIFY(backend.loadDbc(f.fileName()));
    ReceiveTab tab(&backend);
    tab.resize(width, 300);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    tab.updateFromMessage(frame(0x100, false, {1, 2, 3, 4, 5, 6, 7, 8}));
    QTableWidget *table = tab.table();
    const QString bytes = cell(tab, 0, ReceiveTab::ColData);
    QCOMPARE(bytes, QStringLiteral("01 02 03 04 05 06 07 08"));
    // Data always has room for its bytes; Count stays in sight.
    QVERIFY(table->columnWidth(ReceiveTab::ColData) >= textColumnWidth(table, bytes));
    const QHeaderView *header = table->horizontalHeader();
    // The right edge of Count lies inside the viewport, so it is visible without horizontal
    // scrolling.
    QVERIFY(header->sectionViewportPosition(ReceiveTab::ColCount) + header->sectionSize(ReceiveTab::ColCount)
            <= table->viewport()->width());
    // Name is whole where the window has the room, and gives way where it has not.
    QCOMPARE(table->columnWidth(ReceiveTab::ColName) >= textColumnWidth(table, longName), nameWhole);
}

void TestReceiveTab::changedBytesMarked_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QList<int>>("changed");
    // The byte arrays are built with explicit lengths so that a zero byte such as \x00 counts as
    // data.
    QTest::newRow("one byte") << QByteArray("\x01\x02\x03\x04", 4)
                              << QByteArray("\x01\x09\x03\x04", 4) << QList<int>{1};
    QTest::newRow("first and last") << QByteArray("\x01\x02\x03\x04", 4)
                                    << QByteArray("\x00\x02\x03\x05", 4) << QList<int>{0, 3};
    QTest::newRow("nothing") << QByteArray("\x01\x02", 2) << QByteArray("\x01\x02", 2)
                             << QList<int>{};
    // A byte past the old frame's end counts as changed, so index 2 is marked.
    QTest::newRow("frame grew") << QByteArray("\x01\x02", 2) << QByteArray("\x01\x02\x07", 3)
                                << QList<int>{2};
    // Only bytes both frames have are compared: byte 1 went from 02 to 05. The dropped third byte
    // has no cell, so the strengths are as long as the new frame.
    QTest::newRow("frame shrank") << QByteArray("\x01\x02\x07", 3) << QByteArray("\x01\x05", 2)
                                  << QList<int>{1};
    // With no earlier frame, nothing counts as changed.
    QTest::newRow("first frame only") << QByteArray() << QByteArray("\x01\x02", 2)
                                      << QList<int>{};
}

void TestReceiveTab::changedBytesMarked()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QList<int>, changed);
    // Builds a frame of identifier 0x123 byte by byte from the array. Its length comes from the
    // array, so zero bytes survive.
    const auto toFrame = [](const QByteArray &bytes, quint64 tUs) {
        CanMessage m = frame(0x123, false, {}, tUs);
        m.setLength(quint8(bytes.size()));
        for (int i = 0; i < bytes.size(); ++i)
            m.setByteAt(quint8(i), quint8(bytes.at(i)));
        return m;
    };
    Backend backend;
    ReceiveTab tab(&backend);
    qint64 nowMs = 5'000;
    tab.setClock([&] { return nowMs; });
    tab.highlightChangedBytesAction()->trigger();
    QVERIFY(tab.highlightsChangedBytes());
    if (!first.isEmpty())
        tab.updateFromMessage(toFrame(first, 1'000));
    // The second frame arrives 40 ms after the first on the tab's clock. This is well inside the
    // fade, so changed bytes are still at full strength after the refresh.
    nowMs += 40;
    tab.updateFromMessage(toFrame(second, 2'000));
    tab.refresh(nowMs);

    // The strengths are one byte per data byte, in the Data cell's kChangedBytesRole: 0 for
    // unchanged, kFullTint for just changed.
    const QByteArray strengths = tab.table()
                                     ->item(0, ReceiveTab::ColData)
                                     ->data(ReceiveTab::kChangedBytesRole)
                                     .toByteArray();
    if (changed.isEmpty()) {
        QVERIFY(strengths.isEmpty());
        return;
    }
    QCOMPARE(strengths.size(), second.size());
    for (int i = 0; i < second.size(); ++i) {
        const int strength = quint8(strengths.at(i));
        if (changed.contains(i))
            QCOMPARE(strength, MessageActivity::kFullTint);
        else
            QCOMPARE(strength, 0);
    }
}

void TestReceiveTab::changedBytesFade()
{
    Backend backend;
    ReceiveTab tab(&backend);
    qint64 nowMs = 0;
    tab.setClock([&] { return nowMs; });
    const auto strengthOf = [&](int byte) {
        // A byte beyond the stored array counts as 0, so an empty or missing role reads as no
        // tint.
        const QByteArray s = tab.table()
                                 ->item(tab.rowOf(0x10, false), ReceiveTab::ColData)
                                 ->data(ReceiveTab::kChangedBytesRole)
                                 .toByteArray();
        return byte < s.size() ? int(quint8(s.at(byte))) : 0;
    };
    // Off: nothing is marked, whatever changes.
    tab.updateFromMessage(frame(0x10, false, {1, 2}));
    // While the highlight is off, no strengths are recorded, even though both bytes change.
    tab.updateFromMessage(frame(0x10, false, {7, 7}));
    tab.refresh(nowMs);
    QCOMPARE(strengthOf(0), 0);

    tab.setHighlightChangedBytes(true);
    // Byte 0 changes from 7 to 1 at 0 ms. By the first check below a full second has passed, so it
    // shows 0.
    tab.updateFromMessage(frame(0x10, false, {1, 2}));
    nowMs = 1'000;
    tab.updateFromMessage(frame(0x10, false, {1, 3}));
    tab.refresh(nowMs);
    QCOMPARE(strengthOf(1), 255);
    // The tint fades with the time since the byte changed, whether or not frames come.
    int previous = 255;
    for (qint64 t : {1'250, 1'500, 1'750, 1'990}) {
        nowMs = t;
        tab.updateFromMessage(frame(0x10, false, {1, 3}));
        tab.refresh(nowMs);
        // The fade is linear over 1000 ms from the change at 1000 ms. Worked values: at 1250 ms,
        // 255 × 750 / 1000 = 191; at 1500 ms, 127; at 1750 ms, 63; at 1990 ms, 2. The frames
        // repeating the same bytes do not restart the fade.
        const int expected = int(255 * (1'000 - (t - 1'000)) / 1'000);
        QCOMPARE(strengthOf(1), expected);
        QVERIFY(strengthOf(1) < previous);
        previous = strengthOf(1);
        QCOMPARE(strengthOf(0), 0);
    }
    nowMs = 2'000;
    tab.refresh(nowMs);
    // At the full second the role may have been removed or may read 0; both mean no tint.
    QVERIFY(!tab.table()->item(0, ReceiveTab::ColData)->data(ReceiveTab::kChangedBytesRole).isValid()
            || strengthOf(1) == 0);
    QCOMPARE(strengthOf(1), 0);

    // A fresh change lights up again; switching the highlight off clears it at once.
    tab.updateFromMessage(frame(0x10, false, {1, 4}));
    tab.refresh(nowMs);
    QCOMPARE(strengthOf(1), 255);
    // Turning the highlight off clears the tint at once, with no refresh needed.
    tab.highlightChangedBytesAction()->trigger();
    QVERIFY(!tab.highlightsChangedBytes());
    QCOMPARE(strengthOf(1), 0);
}

void TestReceiveTab::changedBytesTintIsDrawnBehindTheByte()
{
    Backend backend;
    ReceiveTab tab(&backend);
    qint64 nowMs = 0;
    tab.setClock([&] { return nowMs; });
    tab.resize(900, 300);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    tab.setHighlightChangedBytes(true);
    // Only byte 1 changes (0x22 to 0x99), so only the middle two digits should sit on a tint.
    tab.updateFromMessage(frame(0x10, false, {0x11, 0x22, 0x33}));
    tab.updateFromMessage(frame(0x10, false, {0x11, 0x99, 0x33}));
    tab.refresh(nowMs);

    QTableWidget *table = tab.table();
    const QRect cellRect = table->visualRect(table->model()->index(0, ReceiveTab::ColData));
    const QImage image = table->viewport()->grab().toImage();
    const QFontMetrics fm(table->font());
    // Counts pixels of the tint's hue (strong orange, unlike the pale green row colour) in the
    // horizontal stretch where a byte's two digits are drawn.
    const auto tintedPixels = [&](int byte) {
        // Each byte takes three characters ("xx "), so byte n starts after the width of the first
        // 3n characters of the prefix, measured from the cell's left edge.
        const int from = cellRect.left() + fm.horizontalAdvance(QStringLiteral("11 22 ").left(3 * byte));
        const int to = from + fm.horizontalAdvance(QStringLiteral("00"));
        int count = 0;
        // Six extra pixels on the right and two-pixel margins at top and bottom allow for padding
        // around the text. Those margins also keep the row's border out of the count.
        for (int x = from; x <= to + 6; ++x) {
            for (int y = cellRect.top() + 2; y < cellRect.bottom() - 2; ++y) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 150 && c.green() < 215 && c.blue() < 140)
                    ++count;
            }
        }
        return count;
    };
    // More than 20 tinted pixels means the tint was drawn behind byte 1's digits, and none at all
    // behind bytes 0 and 2.
    QVERIFY(tintedPixels(1) > 20);
    QCOMPARE(tintedPixels(0), 0);
    QCOMPARE(tintedPixels(2), 0);
}

void TestReceiveTab::highlightChoiceIsRemembered()
{
    Backend backend;
    {
        // Each block ends the tab's life before the next one is built, so the next tab must read
        // the choices from what the earlier one stored.
        ReceiveTab tab(&backend);
        tab.highlightChangedBytesAction()->trigger();
        tab.rateColumnAction()->trigger();
    }
    {
        ReceiveTab tab(&backend);
        QVERIFY(tab.highlightChangedBytesAction()->isChecked());
        QVERIFY(tab.highlightsChangedBytes());
        QVERIFY(!tab.table()->isColumnHidden(ReceiveTab::ColRate));
        // Toggling both back off is also remembered, and the third tab starts with defaults.
        tab.highlightChangedBytesAction()->trigger();
        tab.rateColumnAction()->trigger();
    }
    ReceiveTab tab(&backend);
    QVERIFY(!tab.highlightChangedBytesAction()->isChecked());
    QVERIFY(tab.table()->isColumnHidden(ReceiveTab::ColRate));
}

void TestReceiveTab::rateColumn_data()
{
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<int>("lastFrameMs");
    QTest::addColumn<int>("nowMs");
    // Frames come every 10 ms up to 3000 ms. Those in (2000, 3000] are 2010 to 3000, which makes
    // 100.
    QTest::newRow("100 Hz, steady") << 10 << 3'000 << 3'000;
    // At 2995 ms the frames in (1995, 2995] are 2000 to 2990, still 100.
    QTest::newRow("100 Hz, between frames") << 10 << 3'000 << 2'995;
    // Frames at 2250, 2500, 2750 and 3000 give 4.
    QTest::newRow("4 Hz") << 250 << 3'000 << 3'000;
    // The frames are at 0 and 2000 ms. At 2400 ms only 2000 falls in (1400, 2400], which gives 1.
    QTest::newRow("0.5 Hz") << 2'000 << 2'000 << 2'400;
    // 2996 is 428 × 7. The multiples of 7 in (1996, 2996] run from 286 × 7 to 428 × 7, which makes
    // 143.
    QTest::newRow("7 ms period") << 7 << 2'996 << 2'996;
    QTest::newRow("stopped half a second ago") << 10 << 2'500 << 3'000;
    // The last frame, at 2000 ms, falls just outside (2000, 3000], so the rate is 0.
    QTest::newRow("stopped a second ago") << 10 << 2'000 << 3'000;
}

void TestReceiveTab::rateColumn()
{
    QFETCH(int, periodMs);
    QFETCH(int, lastFrameMs);
    QFETCH(int, nowMs);
    Backend backend;
    ReceiveTab tab(&backend);
    qint64 clockMs = 0;
    tab.setClock([&] { return clockMs; });
    tab.rateColumnAction()->trigger();
    QVERIFY(!tab.table()->isColumnHidden(ReceiveTab::ColRate));

    // Frames from 0 ms every period up to lastFrameMs; a second identifier at 1 Hz alongside.
    QList<qint64> arrivals;
    for (qint64 t = 0; t <= lastFrameMs; t += periodMs)
        arrivals << t;
    qsizetype next = 0;
    // Time is stepped one millisecond at a time. The clock is set first, so each frame and refresh
    // sees the matching time. Frame timestamps in microseconds are the same instant.
    for (qint64 t = 0; t <= nowMs; ++t) {
        clockMs = t;
        while (next < arrivals.size() && arrivals.at(next) == t) {
            tab.updateFromMessage(frame(0x42, false, {1}, quint64(t) * 1000));
            ++next;
        }
        if (t % 1'000 == 0)
            tab.updateFromMessage(frame(0x43, false, {1}, quint64(t) * 1000));
        if (t % ReceiveTab::kRefreshIntervalMs == 0)
            tab.refresh(t);
    }
    tab.refresh(nowMs);

    // Frames per second over the last second: arrivals in (now - 1 s, now].
    const qsizetype expected = std::count_if(arrivals.cbegin(), arrivals.cend(), [&](qint64 t) {
        return t > nowMs - 1'000 && t <= nowMs;
    });
    QCOMPARE(cell(tab, tab.rowOf(0x42, false), ReceiveTab::ColRate), QString::number(expected));
    // The rate column shows a whole number of frames, matching the count of arrivals in that
    // window.
    QCOMPARE(cell(tab, tab.rowOf(0x43, false), ReceiveTab::ColRate), QStringLiteral("1"));

    // Sorting by Rate puts the busier identifier first when descending.
    tab.sortByColumn(ReceiveTab::ColRate, true);
    QCOMPARE(cell(tab, 0, ReceiveTab::ColId),
             expected > 1 ? QStringLiteral("0X042") : QStringLiteral("0X043"));
}

void TestReceiveTab::lateMessages_data()
{
    // 0x100 declares 100 ms; 0x200 declares nothing. Frame times and the clock in ms; a check
    // time of -1 judges by the frames alone.
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QList<int>>("framesMs");
    QTest::addColumn<int>("nowMs");
    QTest::addColumn<bool>("late");

    // The threshold is 1.5 times the declared 100 ms: 150 ms is not late and 160 ms is. Only the
    // latest interval is judged, so 0, 160, 260 is on time again.
    QTest::newRow("on time") << 0x100u << QList<int>{0, 100, 200} << -1 << false;
    QTest::newRow("one slow interval") << 0x100u << QList<int>{0, 100, 260} << -1 << true;
    QTest::newRow("exactly 1.5 times") << 0x100u << QList<int>{0, 150} << -1 << false;
    QTest::newRow("back on time") << 0x100u << QList<int>{0, 160, 260} << -1 << false;
    QTest::newRow("first frame only") << 0x100u << QList<int>{0} << -1 << false;
    // With the last frame at 100 ms, the check at 251 ms finds 151 ms of silence, past 150. The
    // check at 250 ms finds exactly 150, which is not late.
    QTest::newRow("stopped") << 0x100u << QList<int>{0, 100} << 251 << true;
    QTest::newRow("not yet stopped") << 0x100u << QList<int>{0, 100} << 250 << false;
    QTest::newRow("single frame, then silence") << 0x100u << QList<int>{0} << 400 << true;
    // 0x200 declares no cycle time, so even minutes of silence never mark it.
    QTest::newRow("no declared cycle") << 0x200u << QList<int>{0, 1000, 5000} << 60000 << false;
}

void TestReceiveTab::lateMessages()
{
    QFETCH(quint32, id);
    QFETCH(QList<int>, framesMs);
    QFETCH(int, nowMs);
    Backend backend;
    ReceiveTab tab(&backend);
    QTemporaryDir dir;
    QFile f(dir.filePath("c.dbc"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // This declares two messages, 256 (0x100) and 512 (0x200), and a 100 ms cycle time for 256
    // only.
    f.write("BO_ 256 Engine: 8 X\nBO_ 512 Body: 8 X\n"
            "BA_ \"GenMsgCycleTime\" BO_ 256 100;\n");
    f.close();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\\[ INFO \\]"));
    QVERIFY(backend.loadDbc(f.fileName()));
    // A clock that started a minute ago.
    const quint64 base = 60'000'000;
    for (int ms : framesMs)
        tab.updateFromMessage(frame(id, false, {1}, base + quint64(ms) * 1000));
    if (nowMs >= 0)
        tab.checkCycleTimes(qint64(base) + nowMs * 1000);
    QTEST(shownLate(tab, id), "late");
    const QTableWidgetItem *cycle = tab.table()->item(tab.rowOf(id, false), ReceiveTab::ColCycle);
    // The cycle cell has a tooltip exactly when it is shown late.
    QCOMPARE(cycle->toolTip().isEmpty(), !shownLate(tab, id));
    // The rest of the row keeps its colour.
    QCOMPARE(tab.table()->item(tab.rowOf(id, false), ReceiveTab::ColData)->background().color(),
             QColor(230, 255, 230));
}

void TestReceiveTab::lateColourFollowsDatabase()
{
    Backend backend;
    ReceiveTab tab(&backend);
    QTemporaryDir dir;
    QFile f(dir.filePath("c.dbc"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("BO_ 256 Engine: 8 X\nBA_ \"GenMsgCycleTime\" BO_ 256 10;\n");
    f.close();
    // These frames arrive before the database is loaded, so their 100 ms gap has nothing to be
    // judged against.
    tab.updateFromMessage(frame(0x100, false, {1}, 1'000'000));
    tab.updateFromMessage(frame(0x100, false, {1}, 1'100'000));
    QVERIFY(!shownLate(tab, 0x100));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\\[ INFO \\]"));
    QVERIFY(backend.loadDbc(f.fileName()));
    // Loaded after the frames: the next frame or check judges them.
    tab.checkCycleTimes(1'200'000);
    QVERIFY(!shownLate(tab, 0x100));
    tab.updateFromMessage(frame(0x100, false, {1}, 1'300'000));
    // Neither the 1.2 s check nor the 200 ms gap to the frame at 1.3 s marks the row.
    tab.checkCycleTimes(1'300'000);
    QVERIFY(!shownLate(tab, 0x100));
    // 16 ms after the last frame is past 1.5 × 10 ms = 15 ms, so the row is late.
    tab.checkCycleTimes(1'316'000);
    QVERIFY(shownLate(tab, 0x100));
    // An error frame repaints the row; the late colour stays on the cycle-time cell.
    CanMessage error = frame(0x100, false, {1}, 1'400'000);
    error.setErrorFrame(true);
    tab.updateFromMessage(error);
    QVERIFY(shownLate(tab, 0x100));
    QCOMPARE(tab.table()->item(0, ReceiveTab::ColData)->background().color(),
             QColor(255, 200, 200));
    backend.unloadDbc();
    QVERIFY(!shownLate(tab, 0x100));
    // After unloading, the cycle cell loses the late colour and takes the row's error red.
    QCOMPARE(tab.table()->item(0, ReceiveTab::ColCycle)->background().color(),
             QColor(255, 200, 200));
    tab.checkCycleTimes(10'000'000);
    QVERIFY(!shownLate(tab, 0x100));
}

void TestReceiveTab::rowsPerBus_data()
{
    QTest::addColumn<QList<BusFrame>>("frames");
    QTest::addColumn<bool>("busShown");
    QTest::addColumn<QStringList>("rows"); // top row first: Bus CAN-ID Data Cycle Count

    QTest::newRow("one bus: one row per identifier")
        << QList<BusFrame>{{0, 0x100, false, 1, 1'000}, {0, 0x100, false, 2, 6'000}}
        << false << QStringList{"1 0X100 02 5.000000 2"};
    QTest::newRow("only bus 2: the column stays hidden")
        << QList<BusFrame>{{1, 0x100, false, 1, 1'000}, {1, 0x100, false, 2, 3'000}}
        << false << QStringList{"2 0X100 02 2.000000 2"};
    QTest::newRow("same identifier on two buses: two rows")
        << QList<BusFrame>{{0, 0x100, false, 1, 1'000},
                           {1, 0x100, false, 2, 2'000},
                           {0, 0x100, false, 3, 6'000},
                           {0, 0x100, false, 4, 8'000}}
        << true << QStringList{"2 0X100 02 - 1", "1 0X100 04 2.000000 3"};
    QTest::newRow("two buses, standard and extended: four rows")
        << QList<BusFrame>{{0, 0x100, false, 1, 1'000},
                           {0, 0x100, true, 2, 2'000},
                           {1, 0x100, true, 3, 3'000},
                           {1, 0x100, false, 4, 4'000},
                           {1, 0x100, true, 5, 10'000}}
        << true
        << QStringList{"2 0X100 04 - 1", "2 0X00000100 05 7.000000 2", "1 0X00000100 02 - 1",
                       "1 0X100 01 - 1"};
}

void TestReceiveTab::rowsPerBus()
{
    QFETCH(QList<BusFrame>, frames);
    QFETCH(bool, busShown);
    QFETCH(QStringList, rows);
    Backend backend;
    ReceiveTab tab(&backend);
    for (const BusFrame &f : frames)
        tab.updateFromMessage(onBus(frame(f.id, f.extended, {f.byte}, f.tUs), f.bus));
    QCOMPARE(busRows(tab), rows);
    QCOMPARE(tab.table()->isColumnHidden(ReceiveTab::ColBus), !busShown);
    for (const BusFrame &f : frames)
        QCOMPARE(tab.table()->item(tab.rowOf(f.id, f.extended, f.bus), ReceiveTab::ColBus)->text(),
                 QString::number(f.bus + 1));
    // Shown, the column comes first on screen.
    QCOMPARE(tab.table()->horizontalHeader()->visualIndex(ReceiveTab::ColBus), 0);
}

void TestReceiveTab::busColumnFollowsBusesSinceClear()
{
    Backend backend;
    ReceiveTab tab(&backend);
    tab.resize(700, 300);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    tab.updateFromMessage(onBus(frame(0x100, false, {1}), 0));
    QVERIFY(tab.table()->isColumnHidden(ReceiveTab::ColBus));
    // The Name and Data widths are summed before the second bus shows the Bus column, so the test
    // can tell whether they shrank to make room.
    const int nameDataPx = tab.table()->columnWidth(ReceiveTab::ColName)
                           + tab.table()->columnWidth(ReceiveTab::ColData);
    tab.updateFromMessage(onBus(frame(0x200, false, {1}), 1));
    QVERIFY(!tab.table()->isColumnHidden(ReceiveTab::ColBus));
    // The room for the Bus column comes from Name and Data, so Count stays in sight.
    QVERIFY(tab.table()->columnWidth(ReceiveTab::ColName)
                + tab.table()->columnWidth(ReceiveTab::ColData)
            < nameDataPx);

    tab.clear();
    QVERIFY(tab.table()->isColumnHidden(ReceiveTab::ColBus));
    // After the clear, one bus again: still hidden, even though it is not the first bus.
    tab.updateFromMessage(onBus(frame(0x200, false, {1}), 1));
    tab.updateFromMessage(onBus(frame(0x300, false, {1}), 1));
    QVERIFY(tab.table()->isColumnHidden(ReceiveTab::ColBus));
    tab.updateFromMessage(onBus(frame(0x300, false, {1}), 0));
    QVERIFY(!tab.table()->isColumnHidden(ReceiveTab::ColBus));
    // A replay's fresh start (clearRows) starts over as well.
    tab.clearRows();
    QVERIFY(tab.table()->isColumnHidden(ReceiveTab::ColBus));
    // The batch call creates one row per bus. The bus-4 frame comes second, so it is on top as
    // "5", and the empty Data cell leaves two blanks.
    tab.updateFromMessages({onBus(frame(0x1, false, {}), 3), onBus(frame(0x1, false, {}), 4)});
    QCOMPARE(busRows(tab), (QStringList{"5 0X001  - 1", "4 0X001  - 1"}));
    QVERIFY(!tab.table()->isColumnHidden(ReceiveTab::ColBus));
}

void TestReceiveTab::sortByBus_data()
{
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("order");
    // Equal buses keep arrival order, newest first, in both directions.
    QTest::newRow("ascending") << 1
                               << QStringList{"1 0X300 03 - 1", "1 0X200 02 - 1",
                                              "2 0X100 01 - 1", "3 0X100 04 1.000000 2"};
    QTest::newRow("descending") << 2
                                << QStringList{"3 0X100 04 1.000000 2", "2 0X100 01 - 1",
                                               "1 0X300 03 - 1", "1 0X200 02 - 1"};
}

void TestReceiveTab::sortByBus()
{
    QFETCH(int, clicks);
    QFETCH(QStringList, order);
    Backend backend;
    ReceiveTab tab(&backend);
    tab.resize(900, 400);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    // 0x100 appears on buses 1 and 2. Its bus-2 frames at 3 and 4 ms give 1 ms and count 2, and
    // 0x300 on bus 0 is newer than 0x200.
    tab.updateFromMessage(onBus(frame(0x100, false, {1}, 1'000), 1));
    tab.updateFromMessage(onBus(frame(0x200, false, {2}, 2'000), 0));
    tab.updateFromMessage(onBus(frame(0x100, false, {4}, 3'000), 2));
    tab.updateFromMessage(onBus(frame(0x300, false, {3}, 3'000), 0));
    tab.updateFromMessage(onBus(frame(0x100, false, {4}, 4'000), 2));
    for (int i = 0; i < clicks; ++i)
        clickHeader(tab, ReceiveTab::ColBus);
    QCOMPARE(tab.sortColumn(), int(ReceiveTab::ColBus));
    QCOMPARE(busRows(tab), order);
    // The bus-2 and bus-1 rows of 0x100 keep their own cells after sorting.
    QCOMPARE(busRowText(tab, tab.rowOf(0x100, false, 2)), QStringLiteral("3 0X100 04 1.000000 2"));
    QCOMPARE(busRowText(tab, tab.rowOf(0x100, false, 1)), QStringLiteral("2 0X100 01 - 1"));
}

void TestReceiveTab::filterRuleByBus()
{
    Backend backend;
    ReceiveTab tab(&backend);
    tab.updateFromMessage(onBus(frame(0x100, false, {1}), 0));
    tab.updateFromMessage(onBus(frame(0x100, false, {2}), 1));
    tab.updateFromMessage(onBus(frame(0x200, false, {3}), 1));
    FilterSet bus2;
    FilterRule rule = bus2.newRule();
    // A new rule with only its bus set passes identifiers 0x100 to 0x300 on bus index 1 and
    // rejects them on other buses.
    rule.bus = 1;
    bus2.rules = {rule};
    backend.setDisplayFilter(bus2);
    QVERIFY(tab.table()->isRowHidden(tab.rowOf(0x100, false, 0)));
    QVERIFY(!tab.table()->isRowHidden(tab.rowOf(0x100, false, 1)));
    QVERIFY(!tab.table()->isRowHidden(tab.rowOf(0x200, false, 1)));
    // New rows are judged by their bus too.
    tab.updateFromMessage(onBus(frame(0x300, false, {4}), 0));
    tab.updateFromMessage(onBus(frame(0x300, false, {4}), 1));
    // A new row on a bus the filter rejects starts hidden; its twin on the accepted bus shows.
    QVERIFY(tab.table()->isRowHidden(tab.rowOf(0x300, false, 0)));
    QVERIFY(!tab.table()->isRowHidden(tab.rowOf(0x300, false, 1)));
    backend.setDisplayFilter(FilterSet());
    QVERIFY(noRowHidden(tab));
}

void TestReceiveTab::busNamesShown()
{
    Backend backend;
    ReceiveTab tab(&backend);
    tab.updateFromMessage(onBus(frame(0x100, false, {1}), 0));
    tab.updateFromMessage(onBus(frame(0x100, false, {2}), 1));
    BusNames names;
    // The index is zero-based, so the name appears on rows shown as bus "2". Unnamed buses keep
    // their numbers.
    names.setName(1, QStringLiteral("Chassis Extension"));
    backend.setBusNames(names);
    QCOMPARE(tab.table()->item(tab.rowOf(0x100, false, 1), ReceiveTab::ColBus)->text(),
             QStringLiteral("Chassis Extension"));
    QCOMPARE(tab.table()->item(tab.rowOf(0x100, false, 0), ReceiveTab::ColBus)->text(),
             QStringLiteral("1"));
    // The column makes room for the name.
    QVERIFY(tab.table()->columnWidth(ReceiveTab::ColBus)
            >= textColumnWidth(tab.table(), QStringLiteral("Chassis Extension")));
    // Rows that come later get the names in use.
    names.setName(0, QStringLiteral("PT"));
    backend.setBusNames(names);
    tab.updateFromMessage(onBus(frame(0x200, false, {1}), 0));
    // Setting names again relabels existing rows and rows created afterwards alike.
    QCOMPARE(tab.table()->item(tab.rowOf(0x100, false, 0), ReceiveTab::ColBus)->text(),
             QStringLiteral("PT"));
    QCOMPARE(tab.table()->item(tab.rowOf(0x200, false, 0), ReceiveTab::ColBus)->text(),
             QStringLiteral("PT"));
    // Empty BusNames brings back the plain numbers.
    backend.setBusNames(BusNames());
    QCOMPARE(tab.table()->item(tab.rowOf(0x100, false, 1), ReceiveTab::ColBus)->text(),
             QStringLiteral("2"));
}

void TestReceiveTab::changedBytesAndLatenessPerBus()
{
    Backend backend;
    ReceiveTab tab(&backend);
    QTemporaryDir dir;
    QFile f(dir.filePath("c.dbc"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("BO_ 256 Engine: 8 X\nBA_ \"GenMsgCycleTime\" BO_ 256 100;\n");
    f.close();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\\[ INFO \\]"));
    QVERIFY(backend.loadDbc(f.fileName()));
    qint64 nowMs = 5'000;
    // The change tint follows the tab's clock in milliseconds, while lateness follows the frames'
    // microsecond timestamps and checkCycleTimes.
    tab.setClock([&] { return nowMs; });
    tab.highlightChangedBytesAction()->trigger();

    // Bus 1 sends 0x100 every 100 ms with the same byte; bus 2 sends it with other bytes,
    // 300 ms apart. Taken together the frames come every 50 ms with changing bytes.
    const quint64 base = 60'000'000;
    for (int i = 0; i < 4; ++i) {
        // Bus 0 gets byte 0x11 at 0, 100, 200 and 300 ms. Bus 1 gets bytes 00 at 50 ms and 03 at
        // 350 ms.
        tab.updateFromMessage(onBus(frame(0x100, false, {0x11}, base + quint64(i) * 100'000), 0));
        if (i == 0 || i == 3)
            tab.updateFromMessage(
                onBus(frame(0x100, false, {quint8(i)}, base + quint64(i) * 100'000 + 50'000), 1));
        // The tab's clock moves 10 ms per round, so bus 1's byte change is well inside the fade at
        // the refresh.
        nowMs += 10;
    }
    tab.refresh(nowMs);
    const auto tint = [&](quint8 bus) {
        return tab.table()
            ->item(tab.rowOf(0x100, false, bus), ReceiveTab::ColData)
            ->data(ReceiveTab::kChangedBytesRole)
            .toByteArray();
    };
    // Each bus keeps its own history. Bus 0's byte never changes, so it has no tint, and bus 1's
    // single byte is tinted.
    QVERIFY(tint(0).isEmpty());
    QCOMPARE(tint(1).size(), 1);
    QCOMPARE(quint8(tint(1).at(0)) > 0, true);

    const auto late = [&](quint8 bus) {
        const QTableWidgetItem *item =
            tab.table()->item(tab.rowOf(0x100, false, bus), ReceiveTab::ColCycle);
        return item->background().color() == ReceiveTab::kCycleLateColour;
    };
    QVERIFY(!late(0));
    // Bus 1's one gap of 300 ms exceeds 150 ms, while bus 0's 100 ms gaps are on time.
    QVERIFY(late(1));
    QCOMPARE(tab.table()->item(tab.rowOf(0x100, false, 0), ReceiveTab::ColCycle)->text(),
             QStringLiteral("100.000000"));
    QCOMPARE(tab.table()->item(tab.rowOf(0x100, false, 1), ReceiveTab::ColCycle)->text(),
             QStringLiteral("300.000000"));
    // Judged against the clock: bus 1 is late once its own frames stop, whatever bus 2 does.
    tab.checkCycleTimes(qint64(base) + 300'000 + 140'000);
    QVERIFY(!late(0));
    tab.checkCycleTimes(qint64(base) + 300'000 + 160'000);
    QVERIFY(late(0));
}

// QTEST_MAIN supplies main. The moc include that follows is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(TestReceiveTab)
#include "tst_receivetab.moc"
