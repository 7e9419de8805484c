/*
 * Drives SignalPlotTab the way live traffic would: signals are added by message identifier and
 * name, frames are handed to onFrame, and the tab's tick slot then decodes what was queued into
 * SignalPlotWidget series and refreshes the tree rows and the status label. Every test shares the
 * Backend singleton's database, which init resets to the plot.dbc fixture before each test, so a
 * test that loads another database does not affect the next one. A row is found by signal name and
 * tied to its plot series through the id stored in its UserRole data. Checks of points and values
 * therefore come after a call to tick.
 */
#include "backend.h"
#include "dbcfile.h"
#include "signalplottab.h"
#include "signalplotwidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>

#include <cmath>

namespace {

// Counter: byte 0; Level: bytes 1-2 (Intel) scaled by 0.5; Spare: bits 24-31.
const char kPlotDbc[] = R"(BO_ 256 Sensors: 8 ECU
 SG_ Counter : 0|8@1+ (1,0) [0|255] "" Vector__XXX
 SG_ Level : 8|16@1+ (0.5,0) [0|0] "mm" Vector__XXX
 SG_ Spare : 24|8@1+ (1,0) [0|0] "" Vector__XXX

BO_ 2147484160 Remote: 8 ECU
 SG_ Speed : 0|8@1+ (2,0) [0|0] "km/h" Vector__XXX

BO_ 512 Many: 8 ECU
 SG_ S1 : 0|1@1+ (1,0) [0|0] "" Vector__XXX
 SG_ S2 : 1|1@1+ (1,0) [0|0] "" Vector__XXX
 SG_ S3 : 2|1@1+ (1,0) [0|0] "" Vector__XXX
 SG_ S4 : 3|1@1+ (1,0) [0|0] "" Vector__XXX
 SG_ S5 : 4|1@1+ (1,0) [0|0] "" Vector__XXX
 SG_ S6 : 5|1@1+ (1,0) [0|0] "" Vector__XXX
 SG_ S7 : 6|1@1+ (1,0) [0|0] "" Vector__XXX
 SG_ S8 : 7|1@1+ (1,0) [0|0] "" Vector__XXX
 SG_ S9 : 8|1@1+ (1,0) [0|0] "" Vector__XXX
)";

// Two levels of multiplexing with ranges, and a double in Motorola order.
const char kNestedDbc[] = R"(BO_ 512 Nested: 8 ECU
 SG_ Mode M : 0|4@1+ (1,0) [0|15] "" X
 SG_ Sub m1M : 4|4@1+ (1,0) [0|15] "" X
 SG_ Deep m2 : 8|8@1+ (1,0) [0|255] "" X
 SG_ Wide m5 : 16|16@1- (0.1,0) [0|0] "" X
BO_ 257 Doubles: 8 ECU
 SG_ Energy : 7|64@0- (-0.25,3) [0|0] "" X
SG_MUL_VAL_ 512 Sub Mode 1-1;
SG_MUL_VAL_ 512 Deep Sub 2-3, 7-7;
SG_MUL_VAL_ 512 Wide Mode 5-7, 9-9;
SIG_VALTYPE_ 257 Energy : 2;
)";

// Message 256 with Level in volts and without Spare.
const char kOtherDbc[] = R"(BO_ 256 SensorsV2: 8 ECU
 SG_ Counter : 0|8@1+ (1,0) [0|255] "" Vector__XXX
 SG_ Level : 8|16@1+ (0.5,0) [0|0] "V" Vector__XXX
)";

// Column indices of the tab's tree, used to read row texts; they must match the column order
// SignalPlotTab builds.
enum Column { ColSignal = 0, ColMessage, ColValue, ColUnit };
// The Value column shows this em dash for a signal that has no point yet, and it is compared by
// exact text.
const QString kDash = QStringLiteral("\u2014");
// Frame timestamps are in microseconds while plot times come back in seconds, so 1.5 s appears
// here as 1'500'000.
constexpr qint64 kSecondUs = 1'000'000;

// The data length is bytes.size(), so passing fewer than eight bytes makes the short frames that
// leave out signals lying beyond them.
CanMessage frame(quint32 id, bool extended, qint64 timestampUs, QList<quint8> bytes)
{
    CanMessage msg;
    msg.setExtended(extended);
    msg.setId(id);
    msg.setTimestampUs(quint64(timestampUs));
    msg.setLength(quint8(bytes.size()));
    for (int i = 0; i < bytes.size(); ++i)
        msg.setByteAt(quint8(i), bytes.at(i));
    return msg;
}

// A Sensors frame whose Counter is n and whose Level is n * 0.5.
CanMessage sensors(qint64 timestampUs, int n)
{
    // Byte 0 is Counter (n cut to 8 bits), bytes 1-2 hold n little-endian as Level's raw value,
    // and byte 3 gives Spare a constant 7. Example n = 14465 (0x3881): bytes 0x81, 0x81, 0x38, so
    // Counter is 129 and Level is 14465 * 0.5 = 7232.5.
    return frame(0x100, false, timestampUs,
                 {quint8(n), quint8(n & 0xFF), quint8(n >> 8), 0x07, 0, 0, 0, 0});
}

// Returns null unless exactly one top-level row carries that name in the Signal column, so a
// duplicated row cannot be picked silently.
QTreeWidgetItem *row(const SignalPlotTab &tab, const QString &signalName)
{
    const auto found = tab.tree()->findItems(signalName, Qt::MatchExactly, ColSignal);
    return found.size() == 1 ? found.first() : nullptr;
}

// Reads the series id the tab stored in the row's UserRole data; gives 0 when the row is missing.
int seriesOf(const SignalPlotTab &tab, const QString &signalName)
{
    const QTreeWidgetItem *item = row(tab, signalName);
    return item ? item->data(ColSignal, Qt::UserRole).toInt() : 0;
}

// Invokes tick by name through the meta-object, so it need not be public. A failing QVERIFY
// returns from this helper only, not from the calling test.
void tick(SignalPlotTab &tab)
{
    QVERIFY(QMetaObject::invokeMethod(&tab, "tick"));
}

} // namespace

// Each private slot is one Qt Test function; a slot ending in _data supplies the rows of the test
// of the same name.
class TestSignalPlotTab : public QObject
{
    Q_OBJECT

private:
    // Writes the text into the temporary directory and returns the file's path for loadDbc.
    QString writeDbc(const QString &fileName, const char *text)
    {
        return writeDbcFile(dir, fileName, text);
    }

    // Holds the DBC files written during the run; QTemporaryDir removes it when the test object
    // goes.
    QTemporaryDir dir;

private Q_SLOTS:
    // Qt Test calls init before every test function; unloading first means each test starts from
    // plot.dbc whatever the previous one loaded.
    void init()
    {
        Backend::instance()->unloadDbc();
        QVERIFY(Backend::instance()->loadDbc(writeDbc("plot.dbc", kPlotDbc)));
    }

    // The status hint differs only by whether a database is loaded.
    void startState_data()
    {
        QTest::addColumn<bool>("database");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no database")
            << false << QStringLiteral("Nothing plotted — load a database on the DBC tab first.");
        QTest::newRow("database loaded")
            << true
            << QStringLiteral("Nothing plotted — pick signals on the DBC tab and add them here.");
    }

    void startState()
    {
        QFETCH(bool, database);
        QFETCH(QString, expected);
        // Unloads what init loaded, before the tab is built, so the tab starts without a database.
        if (!database)
            Backend::instance()->unloadDbc();
        SignalPlotTab tab;
        QCOMPARE(tab.statusLabel()->text(), expected);
        QVERIFY(!tab.removeButton()->isEnabled());
        QVERIFY(!tab.clearButton()->isEnabled());
        // The default window is 10 s out of six choices; windowChoices covers the other five.
        QCOMPARE(tab.windowBox()->currentText(), QStringLiteral("10 s"));
        QCOMPARE(tab.windowBox()->count(), 6);
        QCOMPARE(tab.plotWidget()->window(), 10.0);
        QVERIFY(tab.autoScaleBox()->isChecked());
        QVERIFY(!tab.lowerBox()->isEnabled());
        QVERIFY(!tab.upperBox()->isEnabled());
        // The manual range boxes start at 0 to 100 but stay disabled while Auto scale is checked.
        QCOMPARE(tab.lowerBox()->value(), 0.0);
        QCOMPARE(tab.upperBox()->value(), 100.0);
        QCOMPARE(tab.pauseButton()->text(), QStringLiteral("Pause"));
        QVERIFY(tab.pauseButton()->isCheckable());
    }

    void statusCountsSignalsMessagesAndPoints()
    {
        SignalPlotTab tab;
        // Level is added twice yet gives one row: the same message and signal are not added again,
        // so four calls make three rows.
        tab.addSignal(0x100, false, "Counter");
        tab.addSignal(0x100, false, "Level");
        tab.addSignal(0x100, false, "Level");
        // Speed belongs to Remote, which the DBC writes as 2147484160, that is 0x200 with the top
        // bit that marks an extended identifier.
        tab.addSignal(0x200, true, "Speed");
        QCOMPARE(tab.tree()->topLevelItemCount(), 3);
        QCOMPARE(tab.statusLabel()->text(),
                 QStringLiteral("3 signal(s) from 2 message(s), 0 points held"));
        QVERIFY(tab.removeButton()->isEnabled());

        // Five Sensors frames add a point each to Counter and Level and three Remote frames one
        // each to Speed: 5 + 5 + 3 = 13 points held.
        for (int i = 0; i < 5; ++i)
            tab.onFrame(sensors(i * 10'000, i));
        for (int i = 0; i < 3; ++i)
            tab.onFrame(frame(0x200, true, i * 10'000, {quint8(i)}));
        tick(tab);
        QCOMPARE(tab.statusLabel()->text(),
                 QStringLiteral("3 signal(s) from 2 message(s), 13 points held"));

        const QTreeWidgetItem *level = row(tab, "Level");
        // Identifiers show as "0X" plus hex and the message name; the extended one is padded to
        // eight hex digits.
        QCOMPARE(level->text(ColMessage), QStringLiteral("0X100  Sensors"));
        QCOMPARE(level->text(ColUnit), QStringLiteral("mm"));
        // One decimal because the factor 0.5 needs one.
        QCOMPARE(level->text(ColValue), QStringLiteral("2.0")); // Level of frame 4: 4 * 0.5
        // The last Remote frame carries raw 2, times Speed's factor 2 gives 4.
        QCOMPARE(row(tab, "Speed")->text(ColValue), QStringLiteral("4"));
        QCOMPARE(row(tab, "Speed")->text(ColMessage), QStringLiteral("0X00000200  Remote"));
        QCOMPARE(level->checkState(ColSignal), Qt::Checked);
    }

    // The legend value and the cursor read-out write a signal's value as the Signals tab does:
    // as many decimals as the factor and offset need.
    void valuesWrittenAsEveryView_data()
    {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("expected");
        // Odd raw 14465 and even raw 14464 both keep one decimal, so the width follows the factor,
        // not the value.
        QTest::newRow("factor 0.5, odd") << "Level" << 14465 << "7232.5";
        QTest::newRow("factor 0.5, even") << "Level" << 14464 << "7232.0";
        QTest::newRow("factor 1") << "Counter" << 21 << "21";
    }

    void valuesWrittenAsEveryView()
    {
        QFETCH(QString, signal);
        QFETCH(int, n);
        QFETCH(QString, expected);
        SignalPlotTab tab;
        tab.addSignal(0x100, false, signal);
        tab.onFrame(sensors(0, n));
        tick(tab);
        QCOMPARE(row(tab, signal)->text(ColValue), expected);
        // The plot's text for the same value must equal DbcSignal::formatValue, so the legend, the
        // cursor read-out and the tree agree.
        const DbcSignal *sig = Backend::instance()->database().findSignal(0x100, false, signal);
        QVERIFY(sig);
        const int series = seriesOf(tab, signal);
        const double value = tab.plotWidget()->lastValue(series);
        QCOMPARE(tab.plotWidget()->valueText(series, value), sig->formatValue(value));
    }

    void valueShowsDashUntilFirstPoint()
    {
        SignalPlotTab tab;
        tab.addSignal(0x100, false, "Counter");
        // A tick with nothing queued leaves the dash in place.
        tick(tab);
        QCOMPARE(row(tab, "Counter")->text(ColValue), kDash);
        tab.onFrame(sensors(0, 21));
        tick(tab);
        QCOMPARE(row(tab, "Counter")->text(ColValue), QStringLiteral("21"));
    }

    void pointTimesCountFromFirstFrame()
    {
        SignalPlotTab tab;
        tab.addSignal(0x100, false, "Counter");
        // The first frame, at 7 s, becomes time 0, so the next one at 8.5 s lands at 1.5 s.
        tab.onFrame(sensors(7 * kSecondUs, 1));
        tab.onFrame(sensors(7 * kSecondUs + 1'500'000, 2));
        tick(tab);
        double latest = 0;
        QVERIFY(tab.plotWidget()->latestTime(&latest));
        QCOMPARE(latest, 1.5);
        // The origin stays for later ticks.
        tab.onFrame(sensors(9 * kSecondUs, 3));
        tick(tab);
        QVERIFY(tab.plotWidget()->latestTime(&latest));
        QCOMPARE(latest, 2.0);
    }

    void coloursCycleThroughEight()
    {
        SignalPlotTab tab;
        // S1 to S9 of message Many give nine series; with eight colours S9 takes S1's colour
        // again.
        for (int i = 1; i <= 9; ++i)
            tab.addSignal(0x200, false, QStringLiteral("S%1").arg(i));
        const QColor first(0x1F, 0x77, 0xB4);
        QCOMPARE(row(tab, "S1")->foreground(ColSignal).color(), first);
        QCOMPARE(row(tab, "S2")->foreground(ColSignal).color(), QColor(0xD6, 0x27, 0x28));
        QCOMPARE(row(tab, "S8")->foreground(ColSignal).color(), QColor(0xE3, 0x77, 0xC2));
        QCOMPARE(row(tab, "S9")->foreground(ColSignal).color(), first);

        // Clearing removes every row and series and restarts the colour cycle, so the next signal
        // gets the first colour whatever its name.
        QTest::mouseClick(tab.clearButton(), Qt::LeftButton);
        QCOMPARE(tab.tree()->topLevelItemCount(), 0);
        QCOMPARE(tab.plotWidget()->seriesCount(), 0);
        QVERIFY(!tab.clearButton()->isEnabled());
        tab.addSignal(0x200, false, "S5");
        QCOMPARE(row(tab, "S5")->foreground(ColSignal).color(), first);
    }

    void tooManyFramesBetweenTicks()
    {
        SignalPlotTab tab;
        tab.addSignal(0x100, false, "Counter");
        tab.addSignal(0x100, false, "Level");
        // 1500 frames, 100 us apart, queued with no tick in between.
        for (int i = 0; i < 1500; ++i)
            tab.onFrame(sensors(i * 100, i));
        tick(tab);
        // The newest 1024 frames (476 to 1499) were decoded.
        QCOMPARE(tab.plotWidget()->pointCount(seriesOf(tab, "Counter")), 1024);
        // Counter keeps byte 0 only: 1499 & 0xFF = 219, while Level keeps the full 16 bits: 1499 *
        // 0.5 = 749.5.
        QCOMPARE(tab.plotWidget()->lastValue(seriesOf(tab, "Counter")), double(1499 & 0xFF));
        QCOMPARE(tab.plotWidget()->lastValue(seriesOf(tab, "Level")), 1499 * 0.5);
        double latest = 0;
        QVERIFY(tab.plotWidget()->latestTime(&latest));
        // The origin is the first decoded frame, 476 at 47'600 us, so the last point sits at (1499
        // - 476) * 100 us = 0.1023 s; compared as float to absorb rounding.
        QCOMPARE(float(latest), float((1499 - 476) * 100 / 1e6));
        // 2 signals * 1024 points = 2048, followed by the count of dropped frames.
        QCOMPARE(tab.statusLabel()->text(),
                 QStringLiteral("2 signal(s) from 1 message(s), 2048 points held  —  476 frame(s) "
                                "not plotted, arriving faster than they could be decoded"));

        // The loss stays counted while the message is plotted.
        tab.onFrame(sensors(200'000, 1));
        tick(tab);
        QVERIFY(tab.statusLabel()->text().endsWith(
            QStringLiteral("476 frame(s) not plotted, arriving faster than they could be decoded")));
    }

    void remoteAndErrorFramesGiveNoPoints()
    {
        SignalPlotTab tab;
        tab.addSignal(0x100, false, "Counter");
        CanMessage remote = sensors(0, 1);
        // Remote and error frames carry the same identifier and bytes as normal Sensors frames, so
        // only their flags keep them off the plot.
        remote.setRemote(true);
        CanMessage error = sensors(0, 2);
        error.setErrorFrame(true);
        tab.onFrame(remote);
        tab.onFrame(error);
        // Unplotted messages and the same number as a 29-bit identifier.
        tab.onFrame(frame(0x101, false, 0, {1}));
        tab.onFrame(frame(0x100, true, 0, {1}));
        tick(tab);
        // None of the four frames counts, and the row keeps the dash.
        QCOMPARE(tab.plotWidget()->pointCount(seriesOf(tab, "Counter")), 0);
        QCOMPARE(row(tab, "Counter")->text(ColValue), kDash);
    }

    void shortFramesGiveNoPointForThatSignal()
    {
        SignalPlotTab tab;
        tab.addSignal(0x100, false, "Counter");
        tab.addSignal(0x100, false, "Level");
        tab.onFrame(frame(0x100, false, 0, {5, 1}));   // Level needs 3 bytes
        tick(tab);
        // Counter in byte 0 still decodes from the two-byte frame; Level alone is skipped.
        QCOMPARE(tab.plotWidget()->pointCount(seriesOf(tab, "Counter")), 1);
        QCOMPARE(tab.plotWidget()->pointCount(seriesOf(tab, "Level")), 0);
    }

    void checkBoxHidesCurve()
    {
        SignalPlotTab tab;
        tab.addSignal(0x100, false, "Counter");
        const int id = seriesOf(tab, "Counter");
        tab.onFrame(sensors(0, 1));
        tick(tab);
        // Unchecking the row's box in the Signal column is what hides the series.
        row(tab, "Counter")->setCheckState(ColSignal, Qt::Unchecked);
        QVERIFY(!tab.plotWidget()->isSeriesVisible(id));
        // Hidden curves still gather points.
        tab.onFrame(sensors(1000, 2));
        tick(tab);
        // Two points: one from before hiding, one gathered while hidden.
        QCOMPARE(tab.plotWidget()->pointCount(id), 2);
        row(tab, "Counter")->setCheckState(ColSignal, Qt::Checked);
        QVERIFY(tab.plotWidget()->isSeriesVisible(id));
    }

    void manualRange()
    {
        SignalPlotTab tab;
        SignalPlotWidget *plot = tab.plotWidget();
        // Unchecking enables both boxes and gives the plot the boxes' 0 to 100 range.
        tab.autoScaleBox()->setChecked(false);
        QVERIFY(tab.lowerBox()->isEnabled());
        QVERIFY(tab.upperBox()->isEnabled());
        QVERIFY(!plot->autoScale());
        QCOMPARE(plot->yMinimum(), 0.0);
        QCOMPARE(plot->yMaximum(), 100.0);

        // An upper limit of -5, below the lower 0, is not applied and the plot keeps 100.
        tab.upperBox()->setValue(-5);
        Q_EMIT tab.upperBox()->editingFinished();
        QCOMPARE(plot->yMaximum(), 100.0);
        // The upper box changes with no editingFinished of its own; the lower box's
        // editingFinished then applies both limits, so the handler reads both boxes.
        tab.upperBox()->setValue(250);
        tab.lowerBox()->setValue(-50);
        Q_EMIT tab.lowerBox()->editingFinished();
        QCOMPARE(plot->yMinimum(), -50.0);
        QCOMPARE(plot->yMaximum(), 250.0);

        tab.autoScaleBox()->setChecked(true);
        QVERIFY(plot->autoScale());
        QVERIFY(!tab.lowerBox()->isEnabled());
        // With Auto scale on, edits do not reach the plot.
        tab.upperBox()->setValue(400);
        Q_EMIT tab.upperBox()->editingFinished();
        QVERIFY(plot->autoScale());
    }

    void windowChoices_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds");
        // Index 3, the default 10 s, is checked by startState and is left out here.
        QTest::newRow("1 s") << 0 << "1 s" << 1.0;
        QTest::newRow("2 s") << 1 << "2 s" << 2.0;
        QTest::newRow("5 s") << 2 << "5 s" << 5.0;
        QTest::newRow("30 s") << 4 << "30 s" << 30.0;
        QTest::newRow("60 s") << 5 << "60 s" << 60.0;
    }

    void windowChoices()
    {
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(double, seconds);
        SignalPlotTab tab;
        tab.windowBox()->setCurrentIndex(index);
        QCOMPARE(tab.windowBox()->currentText(), text);
        QCOMPARE(tab.plotWidget()->window(), seconds);
    }

    // Pausing freezes the picture, not the data: the frames of the pause become points, held
    // out of view, and show joined to the rest on resume.
    void pauseKeepsFramesOfThePause()
    {
        SignalPlotTab tab;
        SignalPlotWidget *plot = tab.plotWidget();
        tab.addSignal(0x100, false, "Counter");
        const int id = seriesOf(tab, "Counter");
        // Two points at 0 and 0.1 s, ticked before pausing so the view ends at 0.1 s.
        tab.onFrame(sensors(0, 1));
        tick(tab);
        tab.onFrame(sensors(100'000, 2));
        tick(tab);
        tab.pauseButton()->click();
        QCOMPARE(tab.pauseButton()->text(), QStringLiteral("Resume"));
        QVERIFY(plot->paused());
        // The visible time range at pause, kept to show it does not move while frames keep
        // arriving.
        const PlotScale::TimeFrame frozen = plot->timeFrame();
        QVERIFY(std::abs(frozen.end - 0.1) < 1e-5);
        // Ten frames at 1.1 to 10.1 s during the pause: 2 + 10 = 12 points, the last with Counter
        // 100 + 10 = 110.
        for (int i = 1; i <= 10; ++i)
            tab.onFrame(sensors(100'000 + i * kSecondUs, 100 + i));
        tick(tab);
        QCOMPARE(plot->pointCount(id), 12);
        QCOMPARE(plot->lastValue(id), 110.0);
        QCOMPARE(plot->timeFrame().end, frozen.end); // the picture stands still

        // Queued at the resume: taken like any other frame.
        tab.onFrame(sensors(100'000 + 11 * kSecondUs, 200));
        tab.pauseButton()->click();
        QCOMPARE(tab.pauseButton()->text(), QStringLiteral("Pause"));
        QVERIFY(!plot->paused());
        tick(tab);
        QCOMPARE(plot->pointCount(id), 13);
        QCOMPARE(plot->lastValue(id), 200.0);
        QVERIFY(std::abs(plot->timeFrame().end - 11.1) < 1e-5);
        // No point is marked as following a gap, so the paused stretch counts as received time.
        const PlotRing ring = plot->seriesRing(id);
        for (int i = 0; i < ring.count; ++i)
            QVERIFY(!ring.gapBefore(i)); // nothing was missed
    }

    void timeJumpRestartsTheAxis_data()
    {
        QTest::addColumn<qint64>("jumpUs");
        // 500 s forwards is beyond the 120 s noted below; backwards, any step counts, down to 1
        // us.
        QTest::newRow("forwards") << 500 * kSecondUs;
        QTest::newRow("backwards") << -500 * kSecondUs;
        // A replay played again steps back by its length, however short.
        QTest::newRow("backwards 3 s") << -3 * kSecondUs;
        QTest::newRow("backwards 1 us") << qint64(-1);
    }

    void timeJumpRestartsTheAxis()
    {
        QFETCH(qint64, jumpUs);
        SignalPlotTab tab;
        tab.addSignal(0x100, false, "Counter");
        const int id = seriesOf(tab, "Counter");
        // A base of 1000 s keeps every jumped timestamp positive: 600 s is the lowest.
        const qint64 base = 1000 * kSecondUs;
        tab.onFrame(sensors(base, 1));
        tab.onFrame(sensors(base + 100 * kSecondUs, 2));   // within 120 s: no jump
        tick(tab);
        QCOMPARE(tab.plotWidget()->pointCount(id), 2);

        // jumped = 1100 s plus the jump: 1600 s, 600 s, 1097 s or 1100 s minus 1 us.
        const qint64 jumped = base + 100 * kSecondUs + jumpUs;
        tab.onFrame(sensors(jumped, 3));
        tab.onFrame(sensors(jumped + 2 * kSecondUs, 4));
        // The jump drops the two old points and moves the origin to the jumped frame, so two
        // points remain and the latest is at 2.0 s.
        tick(tab);
        QCOMPARE(tab.plotWidget()->pointCount(id), 2);
        QCOMPARE(tab.plotWidget()->lastValue(id), 4.0);
        double latest = 0;
        QVERIFY(tab.plotWidget()->latestTime(&latest));
        QCOMPARE(latest, 2.0);
    }

    void replayPlayedAgainShowsOnlyTheNewPass()
    {
        // Two messages replayed from 0 to 2 s, then the same recording again with other values:
        // each curve holds the second pass alone, in rising time.
        SignalPlotTab tab;
        tab.addSignal(0x100, false, "Counter");
        tab.addSignal(0x200, true, "Speed");
        const int counter = seriesOf(tab, "Counter");
        const int speed = seriesOf(tab, "Speed");
        const qint64 base = 50 * kSecondUs;
        // Each pass gives 21 frames per message, Counter at base + i * 0.1 s and Speed 50 ms
        // later; the second pass reuses the stamps, so time steps back to base.
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i <= 20; ++i) {
                const qint64 stamp = base + i * 100'000;
                tab.onFrame(sensors(stamp, pass * 100 + i));
                // Speed's raw byte is pass * 100 + i, at most 120, so it fits in one byte.
                tab.onFrame(frame(0x200, true, stamp + 50'000, {quint8(pass * 100 + i)}));
            }
            tick(tab);
        }
        for (int id : {counter, speed}) {
            const PlotRing ring = tab.plotWidget()->seriesRing(id);
            // 21 points per curve: the first pass is gone.
            QCOMPARE(ring.count, 21);
            for (int i = 1; i < ring.count; ++i)
                QVERIFY(ring.timeAt(i) > ring.timeAt(i - 1));
            // First point of the second pass: Counter 100, Speed raw 100 * 2 = 200.
            QCOMPARE(ring.valueAt(0), id == counter ? 100.0f : 200.0f);
        }
        // Last frame, i = 20: Counter 120 and Speed 120 * 2 = 240.
        QCOMPARE(row(tab, "Counter")->text(ColValue), QStringLiteral("120"));
        QCOMPARE(row(tab, "Speed")->text(ColValue), QStringLiteral("240"));
        // The axis holds the second pass: from the first Counter point to the last Speed point.
        double latest = 0;
        QVERIFY(tab.plotWidget()->latestTime(&latest));
        // The last Speed point is at base + 2.05 s and the first Counter point at base, so they
        // lie 2.05 s apart.
        QVERIFY(std::abs(latest - tab.plotWidget()->seriesRing(counter).timeAt(0) - 2.05) < 1e-5);
    }

    void timeNotReceivedIsAGap_data()
    {
        QTest::addColumn<QString>("between");
        // A pause is no such time: its frames are kept (pauseKeepsFramesOfThePause).
        QTest::newRow("disconnected") << "disconnected";
        QTest::newRow("connected") << "connected";
    }

    void timeNotReceivedIsAGap()
    {
        QFETCH(QString, between);
        SignalPlotTab tab;
        tab.addSignal(0x100, false, "Counter");
        const int id = seriesOf(tab, "Counter");
        Backend *backend = Backend::instance();
        // Starts from stopped. In the disconnected row measurement starts before the first frame,
        // so the mid-test change is a stop; in the connected row the change is a start.
        backend->stopMeasurement();
        if (between == "disconnected")
            QVERIFY(backend->startMeasurement());
        tab.onFrame(sensors(0, 1));
        tick(tab);
        // Waiting for the tick when the state changes: still before the gap.
        tab.onFrame(sensors(100'000, 2));
        if (between == "disconnected") {
            QVERIFY(backend->stopMeasurement());
        } else {
            QVERIFY(backend->startMeasurement());
        }
        // Frames at 5 s and 5.1 s, under the 120 s jump limit, so the axis keeps all four points
        // and only the point at index 2 follows a gap.
        tab.onFrame(sensors(5 * kSecondUs, 4));
        tab.onFrame(sensors(5 * kSecondUs + 100'000, 5));
        tick(tab);
        const PlotRing ring = tab.plotWidget()->seriesRing(id);
        QCOMPARE(ring.count, 4);
        const int afterGap = ring.count - 2;
        for (int i = 0; i < ring.count; ++i)
            QCOMPARE(ring.gapBefore(i), i == afterGap);
        // Leaves measurement stopped for the tests that follow.
        backend->stopMeasurement();
    }

    void databaseChangeClearsCurvesKeepsRows()
    {
        SignalPlotTab tab;
        tab.addSignal(0x100, false, "Level");
        tab.addSignal(0x100, false, "Spare");
        // n = 8 fills bytes 0-2; Spare comes from byte 3, which is always 7.
        tab.onFrame(sensors(0, 8));
        tick(tab);
        QCOMPARE(row(tab, "Spare")->text(ColValue), QStringLiteral("7"));

        // Loading other.dbc while the tab lives keeps both rows but empties their series and
        // re-reads unit and message from the new database.
        QVERIFY(Backend::instance()->loadDbc(writeDbc("other.dbc", kOtherDbc)));
        QCOMPARE(tab.tree()->topLevelItemCount(), 2);
        QCOMPARE(tab.plotWidget()->pointCount(seriesOf(tab, "Level")), 0);
        QCOMPARE(tab.plotWidget()->pointCount(seriesOf(tab, "Spare")), 0);
        QCOMPARE(row(tab, "Level")->text(ColUnit), QStringLiteral("V"));
        QCOMPARE(row(tab, "Level")->text(ColMessage), QStringLiteral("0X100  SensorsV2"));
        // Spare is absent from the new database, so its unit is empty.
        QCOMPARE(row(tab, "Spare")->text(ColUnit), QString());

        // Spare is not in the new database: no more points, and its last value stays.
        tab.onFrame(sensors(5 * kSecondUs, 10));
        tick(tab);
        QCOMPARE(tab.plotWidget()->pointCount(seriesOf(tab, "Level")), 1);
        QCOMPARE(tab.plotWidget()->pointCount(seriesOf(tab, "Spare")), 0);
        QCOMPARE(row(tab, "Spare")->text(ColValue), QStringLiteral("7"));
        QCOMPARE(row(tab, "Level")->text(ColValue), QStringLiteral("5.0"));
        // The time origin restarted with the first frame after the change.
        double latest = -1;
        QVERIFY(tab.plotWidget()->latestTime(&latest));
        // The 5 s frame is the first after the change, so it lands at time 0.
        QCOMPARE(latest, 0.0);
    }

    void removeSelectedRows()
    {
        SignalPlotTab tab;
        tab.addSignal(0x100, false, "Counter");
        tab.addSignal(0x200, true, "Speed");
        tab.addSignal(0x100, false, "Level");
        // Speed frames are queued with no tick, so they are still pending when Speed's row goes.
        for (int i = 0; i < 2000; ++i)
            tab.onFrame(frame(0x200, true, i, {1}));
        // Speed and Counter are removed together; only Level and its single message remain, with
        // no points held.
        row(tab, "Speed")->setSelected(true);
        row(tab, "Counter")->setSelected(true);
        QTest::mouseClick(tab.removeButton(), Qt::LeftButton);
        QCOMPARE(tab.tree()->topLevelItemCount(), 1);
        QCOMPARE(tab.plotWidget()->seriesCount(), 1);
        // The removed message's queue and its loss count went with it.
        QCOMPARE(tab.statusLabel()->text(),
                 QStringLiteral("1 signal(s) from 1 message(s), 0 points held"));
    }

    void wheelZoomShowsInWindowBox()
    {
        SignalPlotTab tab;
        SignalPlotWidget *plot = tab.plotWidget();
        // The size gives the plot area room for events aimed at its centre.
        plot->resize(600, 300);
        // Added straight to the widget, bypassing the tab's rows: 1001 points 0.1 s apart over 0
        // to 100 s.
        const int id = plot->addSeries("History", "", Qt::red);
        for (int i = 0; i <= 1000; ++i)
            plot->addPoint(id, float(i / 10.0), 1.0f);
        const auto wheel = [&](int delta) {
            const QPointF at = plot->plotRect().center();
            // An angle delta of 120 is one notch of a standard mouse wheel.
            QWheelEvent event(at, plot->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(plot, &event);
        };
        // One notch forwards narrows 10 s to 8 s, which is not a choice, so the box gains a
        // seventh item for it.
        wheel(120);
        QCOMPARE(plot->window(), 8.0);
        QCOMPARE(tab.windowBox()->currentText(), QStringLiteral("8 s"));
        QCOMPARE(tab.windowBox()->count(), 7);
        wheel(-120);
        // Back on a choice: the choice shows and the zoomed item goes.
        QCOMPARE(plot->window(), 10.0);
        QCOMPARE(tab.windowBox()->currentText(), QStringLiteral("10 s"));
        QCOMPARE(tab.windowBox()->count(), 6);
        // One notch backwards from 10 s widens it to 12.5 s, again off the list.
        wheel(-120);
        QCOMPARE(tab.windowBox()->currentText(), QStringLiteral("12.5 s"));
        // Picking a listed choice sets 30 s and drops the zoom item.
        tab.windowBox()->setCurrentIndex(4);
        QCOMPARE(plot->window(), 30.0);
        QCOMPARE(tab.windowBox()->count(), 6);
        QCOMPARE(tab.windowBox()->currentText(), QStringLiteral("30 s"));
    }

    void doubleClickResumes()
    {
        SignalPlotTab tab;
        SignalPlotWidget *plot = tab.plotWidget();
        plot->resize(600, 300);
        // Checking the checkable button pauses the plot as a click would.
        tab.pauseButton()->setChecked(true);
        QVERIFY(plot->paused());
        // A double-click inside the plot area resumes it, and the tab unchecks the button and puts
        // back its label.
        QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, plot->plotRect().center().toPoint());
        QVERIFY(!plot->paused());
        QVERIFY(!tab.pauseButton()->isChecked());
        QCOMPARE(tab.pauseButton()->text(), QStringLiteral("Pause"));
    }

    void separateAxesSwitch()
    {
        SignalPlotTab tab;
        QVERIFY(!tab.separateAxesBox()->isChecked());
        QVERIFY(!tab.plotWidget()->separateAxes());
        // The check box and the plot's separate-axes mode follow each other both ways.
        tab.separateAxesBox()->setChecked(true);
        QVERIFY(tab.plotWidget()->separateAxes());
        tab.separateAxesBox()->setChecked(false);
        QVERIFY(!tab.plotWidget()->separateAxes());
    }

    void cursorLabel()
    {
        SignalPlotTab tab;
        // Times are written with three decimals: -2.0004 shows as -2.000; a false second argument
        // empties the label.
        Q_EMIT tab.plotWidget()->cursorMoved(-2.0004, true);
        QCOMPARE(tab.cursorLabel()->text(), QStringLiteral("cursor: -2.000 s"));
        Q_EMIT tab.plotWidget()->cursorMoved(0.0, false);
        QCOMPARE(tab.cursorLabel()->text(), QString());
    }

    // Battery_Module_1 (0x200) of a real database, as on the Signals tab: Voltage_1_0_A under
    // Cell_Bank_Number_1 = 0, Voltage_1_1_A under 1, sharing the same bits.
    void multiplexedPointsFollowSelector()
    {
        // RARO_REAL_DATA is a path defined for the build.
        QVERIFY(Backend::instance()->loadDbc(
            QStringLiteral(RARO_REAL_DATA "/dbc/gm_global_a_high_voltage_management.dbc")));
        SignalPlotTab tab;
        tab.addSignal(0x200, false, "Voltage_1_0_A");
        tab.addSignal(0x200, false, "Voltage_1_1_A");
        tab.addSignal(0x200, false, "Cell_Bank_Number_1");
        // Raw R as R >> 7 in byte 0 and (R & 0x7F) << 1 in byte 1; the selector s as s << 5 in
        // byte 6. Banks 0 and 1 alternate, bank 0 at 2.5 V then 3.0 V, bank 1 at 3.75 V.
        const auto bank = [](qint64 t, quint8 selector, quint8 b0, quint8 b1) {
            return frame(0x200, false, t, {b0, b1, 0, 0, 0, 0, quint8(selector << 5), 0});
        };
        // Selectors 0, 1, 0, 1, 6: bank 0 gets frames one and three, bank 1 frames two and four,
        // selector 6 feeds neither, and the selector itself gets all five.
        tab.onFrame(bank(0, 0, 0x0F, 0xA0));
        tab.onFrame(bank(100'000, 1, 0x17, 0x70));
        tab.onFrame(bank(200'000, 0, 0x12, 0xC0));
        tab.onFrame(bank(300'000, 1, 0x17, 0x70));
        tab.onFrame(bank(400'000, 6, 0x00, 0x02));
        tick(tab);
        const SignalPlotWidget *plot = tab.plotWidget();
        const int bank0 = seriesOf(tab, "Voltage_1_0_A");
        const int bank1 = seriesOf(tab, "Voltage_1_1_A");
        const int selector = seriesOf(tab, "Cell_Bank_Number_1");
        QCOMPARE(plot->pointCount(bank0), 2);
        QCOMPARE(plot->pointCount(bank1), 2);
        QCOMPARE(plot->pointCount(selector), 5);
        QCOMPARE(plot->lastValue(bank0), 3.0);
        QCOMPARE(plot->lastValue(bank1), 3.75);
        QCOMPARE(plot->lastValue(selector), 6.0);
        // The decimals follow formatValue for these signals.
        QCOMPARE(row(tab, "Voltage_1_0_A")->text(ColValue), QStringLiteral("3.00000"));
        QCOMPARE(row(tab, "Voltage_1_1_A")->text(ColValue), QStringLiteral("3.75000"));
        // The tooltip states the selector value the row's points depend on.
        QCOMPARE(row(tab, "Voltage_1_0_A")->toolTip(ColSignal),
                 QStringLiteral("Taken only from frames whose Cell_Bank_Number_1 is 0."));
    }

    // Points only from frames that carry the signal through both levels; a double decoded as
    // an IEEE value.
    void nestedMultiplexingAndFloats()
    {
        QVERIFY(Backend::instance()->loadDbc(writeDbc("nested.dbc", kNestedDbc)));
        SignalPlotTab tab;
        tab.addSignal(512, false, "Deep");
        tab.addSignal(512, false, "Wide");
        tab.addSignal(512, false, "Sub");
        tab.addSignal(257, false, "Energy");
        // Mode is the low nibble of byte 0 and Sub the high nibble: 0x21 is Mode 1, Sub 2, which
        // lies in Deep's range 2-3.
        tab.onFrame(frame(512, false, 0, {0x21, 5, 0, 0, 0, 0, 0, 0}));         // Deep 5
        // 0x41 is Mode 1, Sub 4: Sub decodes because Mode is 1, but 4 is outside Deep's ranges.
        tab.onFrame(frame(512, false, 100'000, {0x41, 6, 0, 0, 0, 0, 0, 0}));   // Sub 4
        // 0x25 is Mode 5: Sub needs Mode 1 and is skipped, while Wide takes Mode 5-7 or 9; Wide's
        // raw bytes 2-3 read 0x000A = 10, times 0.1 = 1.0.
        tab.onFrame(frame(512, false, 200'000, {0x25, 7, 0x0A, 0, 0, 0, 0, 0}));   // Wide 1.0
        // 0x71 is Mode 1, Sub 7, the second range of Deep, so byte 1 gives 8.
        tab.onFrame(frame(512, false, 300'000, {0x71, 8, 0, 0, 0, 0, 0, 0}));   // Deep 8
        // The bytes read big-endian as the IEEE double 21.5; with factor -0.25 and offset 3 the
        // value is 21.5 * -0.25 + 3 = -2.375.
        tab.onFrame(frame(257, false, 400'000, {0x40, 0x35, 0x80, 0, 0, 0, 0, 0}));   // 21.5
        tick(tab);
        const SignalPlotWidget *plot = tab.plotWidget();
        QCOMPARE(plot->pointCount(seriesOf(tab, "Deep")), 2);
        QCOMPARE(plot->lastValue(seriesOf(tab, "Deep")), 8.0);
        // Sub gets a point from each of the three Mode 1 frames.
        QCOMPARE(plot->pointCount(seriesOf(tab, "Sub")), 3);
        QCOMPARE(plot->pointCount(seriesOf(tab, "Wide")), 1);
        QCOMPARE(plot->lastValue(seriesOf(tab, "Wide")), 1.0);
        QCOMPARE(plot->lastValue(seriesOf(tab, "Energy")), -2.375);
        // Both levels are listed, with Sub's ranges written with an en dash.
        QCOMPARE(row(tab, "Deep")->toolTip(ColSignal),
                 QStringLiteral("Taken only from frames whose Mode is 1 and whose Sub is "
                                "2\u20133, 7."));
    }

    void noMultiplexorPlotsEveryFrame()
    {
        // The multiplexor's line is unreadable ("m" without a number): its signals are drawn
        // from every frame, and say so.
        QVERIFY(Backend::instance()->loadDbc(QStringLiteral(RARO_REAL_DATA "/dbc/vw_pq.dbc")));
        SignalPlotTab tab;
        tab.addSignal(648, false, "MO2_Getr_Code");
        // Two frames with different first bytes both give points, whatever a multiplexor would
        // say.
        tab.onFrame(frame(648, false, 0, {0x05, 0, 0, 0, 0, 0, 0, 0}));
        tab.onFrame(frame(648, false, 100'000, {0x47, 0, 0, 0, 0, 0, 0, 0}));
        tick(tab);
        QCOMPARE(tab.plotWidget()->pointCount(seriesOf(tab, "MO2_Getr_Code")), 2);
        QVERIFY(row(tab, "MO2_Getr_Code")->toolTip(ColSignal).endsWith(
            QStringLiteral("Multiplexed, but the message has no single readable multiplexor: the "
                           "value is taken from every frame of the message.")));
    }
};

// QTEST_MAIN builds the application and runs every test slot; the moc include is needed because
// the Q_OBJECT class lives in this file.
QTEST_MAIN(TestSignalPlotTab)
#include "tst_signalplottab.moc"
