#include "backend.h"
#include "receivetab.h"

#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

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

// A cycle-time cell in the late colour.
bool shownLate(const ReceiveTab &tab, quint32 id)
{
    const QTableWidgetItem *item = tab.table()->item(tab.rowOf(id, false), ReceiveTab::ColCycle);
    return item && item->background().color() == ReceiveTab::kCycleLateColour;
}

QString cell(const ReceiveTab &tab, int row, int col)
{
    const QTableWidgetItem *item = tab.table()->item(row, col);
    return item ? item->text() : QStringLiteral("<none>");
}

} // namespace

class TestReceiveTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void standardAndExtendedRows();
    void newRowsOnTop();
    void cycleTimeAndCount();
    void typeTexts_data();
    void typeTexts();
    void rowColours();
    void replayDoesNotCount();
    void hiddenRowsStillUpdate();
    void namesFollowDatabase();
    void clearStartsOver();
    void lateMessages_data();
    void lateMessages();
    void lateColourFollowsDatabase();
};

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
    for (quint32 id = 1; id <= 5; ++id)
        tab.updateFromMessage(frame(id, false, {quint8(id)}));
    // An update of an old identifier lands on its own row, wherever it now sits.
    tab.updateFromMessage(frame(2, false, {0xEE, 0xFF}));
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
    tab.updateFromMessage(frame(0x10, false, {}, 1'000'000));
    QCOMPARE(cell(tab, 0, 5), QStringLiteral("-"));
    QCOMPARE(cell(tab, 0, 6), QStringLiteral("1"));
    tab.updateFromMessage(frame(0x10, false, {}, 1'010'000));
    QCOMPARE(cell(tab, 0, 5), QStringLiteral("10.000000"));
    tab.updateFromMessage(frame(0x10, false, {}, 1'010'250));
    QCOMPARE(cell(tab, 0, 5), QStringLiteral("0.250000"));
    QCOMPARE(cell(tab, 0, 6), QStringLiteral("3"));
}

void TestReceiveTab::typeTexts_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("fd");
    QTest::addColumn<bool>("brs");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("data");
    QTest::newRow("classic") << false << false << false << "2.0" << "00 01 02 03 04 05 06 07";
    QTest::newRow("remote of length 8") << true << false << false << "RTR" << "";
    QTest::newRow("fd") << false << true << false << "FD" << "00 01 02 03 04 05 06 07";
    QTest::newRow("fd brs") << false << true << true << "FD+BRS" << "00 01 02 03 04 05 06 07";
}

void TestReceiveTab::typeTexts()
{
    QFETCH(bool, remote);
    QFETCH(bool, fd);
    QFETCH(bool, brs);
    Backend backend;
    ReceiveTab tab(&backend);
    CanMessage m = frame(0x7FF, false, {0, 1, 2, 3, 4, 5, 6, 7});
    m.setRemote(remote);
    m.setFd(fd);
    m.setBrs(brs);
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
    QCOMPARE(tab.table()->item(0, 6)->background().color(), QColor(230, 255, 230));
    CanMessage tx = rx;
    tx.setRx(false);
    tab.updateFromMessage(tx);
    for (int col = 0; col < 7; ++col)
        QCOMPARE(tab.table()->item(0, col)->background().color(), QColor(255, 240, 230));
    CanMessage err = rx;
    err.setErrorFrame(true);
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
    FilterRule rule = only100.newRule();
    rule.idFrom = rule.idTo = 0x100;
    only100.rules = {rule};
    backend.setDisplayFilter(only100);
    QVERIFY(tab.table()->isRowHidden(tab.rowOf(0x200, false)));
    QVERIFY(!tab.table()->isRowHidden(tab.rowOf(0x100, false)));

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

    backend.setDisplayFilter(FilterSet());
    for (int r = 0; r < tab.table()->rowCount(); ++r)
        QVERIFY(!tab.table()->isRowHidden(r));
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
    f.write("BO_ 256 Engine: 8 X\n");
    f.close();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\\[ INFO \\]"));
    QVERIFY(backend.loadDbc(f.fileName()));
    QCOMPARE(cell(tab, tab.rowOf(0x100, false), 1), QStringLiteral("Engine"));
    QCOMPARE(cell(tab, tab.rowOf(0x100, true), 1), QString());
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
    tab.clear();
    QCOMPARE(cleared.count(), 1);
    QCOMPARE(tab.table()->rowCount(), 0);
    tab.updateFromMessage(frame(0x1, false, {}, 300));
    QCOMPARE(cell(tab, 0, 5), QStringLiteral("-"));
    QCOMPARE(cell(tab, 0, 6), QStringLiteral("1"));
}

void TestReceiveTab::lateMessages_data()
{
    // 0x100 declares 100 ms; 0x200 declares nothing. Frame times and the clock in ms; a check
    // time of -1 judges by the frames alone.
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QList<int>>("framesMs");
    QTest::addColumn<int>("nowMs");
    QTest::addColumn<bool>("late");

    QTest::newRow("on time") << 0x100u << QList<int>{0, 100, 200} << -1 << false;
    QTest::newRow("one slow interval") << 0x100u << QList<int>{0, 100, 260} << -1 << true;
    QTest::newRow("exactly 1.5 times") << 0x100u << QList<int>{0, 150} << -1 << false;
    QTest::newRow("back on time") << 0x100u << QList<int>{0, 160, 260} << -1 << false;
    QTest::newRow("first frame only") << 0x100u << QList<int>{0} << -1 << false;
    QTest::newRow("stopped") << 0x100u << QList<int>{0, 100} << 251 << true;
    QTest::newRow("not yet stopped") << 0x100u << QList<int>{0, 100} << 250 << false;
    QTest::newRow("single frame, then silence") << 0x100u << QList<int>{0} << 400 << true;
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
    tab.updateFromMessage(frame(0x100, false, {1}, 1'000'000));
    tab.updateFromMessage(frame(0x100, false, {1}, 1'100'000));
    QVERIFY(!shownLate(tab, 0x100));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\\[ INFO \\]"));
    QVERIFY(backend.loadDbc(f.fileName()));
    // Loaded after the frames: the next frame or check judges them.
    tab.checkCycleTimes(1'200'000);
    QVERIFY(!shownLate(tab, 0x100));
    tab.updateFromMessage(frame(0x100, false, {1}, 1'300'000));
    tab.checkCycleTimes(1'300'000);
    QVERIFY(!shownLate(tab, 0x100));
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
    QCOMPARE(tab.table()->item(0, ReceiveTab::ColCycle)->background().color(),
             QColor(255, 200, 200));
    tab.checkCycleTimes(10'000'000);
    QVERIFY(!shownLate(tab, 0x100));
}

QTEST_MAIN(TestReceiveTab)
#include "tst_receivetab.moc"
