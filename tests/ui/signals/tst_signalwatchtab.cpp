/*
 * Tests SignalWatchTab by loading DBC databases into the shared Backend instance, adding watched
 * signals by identifier, extended flag and name, feeding CanMessage frames through onFrame, and
 * then reading the tree texts, tooltips, status label, button states and stored frame count.
 * Values are written only on refreshValues, which the tests call directly instead of waiting for
 * the tab's timer. init unloads any database before each test, so each test starts from nothing
 * watched and no database. Some tests read real DBC files under RARO_REAL_DATA; the rest write
 * small databases into a temporary directory.
 */
#include "backend.h"
#include "dbcfile.h"
#include "signalwatchtab.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace {

// Rpm is little-endian (@1) from bit 0, so bytes 0-1 give its raw value. Wide from bit 24 spans
// bytes 3-4. The 2147483904 of BodyStatus is 0x80000000 | 0x100: DBC sets the top bit for a 29-bit
// identifier, which the tests add as (0x100, true).
const char kEngineDbc[] = R"(VERSION ""

BO_ 418 EngineRPM: 8 ECU
 SG_ Rpm : 0|16@1+ (0.5,-40) [0|8000] "rpm" Vector__XXX
 SG_ Lamp : 16|2@1+ (1,0) [0|3] "" Vector__XXX
 SG_ Wide : 24|16@1+ (1,0) [0|0] "" Vector__XXX

BO_ 2147483904 BodyStatus: 8 ECU
 SG_ Door : 0|8@1+ (1,0) [0|0] "" Vector__XXX

VAL_ 418 Lamp 0 "Off" 1 "On" 2 "Blink" ;
)";

// The same messages without the signal Rpm.
const char kReducedDbc[] = R"(BO_ 418 EngineRPM: 8 ECU
 SG_ Lamp : 16|2@1+ (1,0) [0|3] "" Vector__XXX
)";

// Column indices follow the tree's header order; statusWithoutSignals checks that ColRaw is headed
// "Raw".
enum Column { ColSignal = 0, ColMessage, ColValue, ColUnit, ColRaw };
// The tab shows this dash in the value column for a watched signal that has no decoded value yet.
const QString kDash = QStringLiteral("\u2014");

// Builds a plain data frame whose length is the number of bytes given; tests set the remote or
// error flag afterwards where they need one.
CanMessage frame(quint32 id, bool extended, QList<quint8> bytes)
{
    CanMessage msg;
    msg.setExtended(extended);
    msg.setId(id);
    msg.setLength(quint8(bytes.size()));
    for (int i = 0; i < bytes.size(); ++i)
        msg.setByteAt(quint8(i), bytes.at(i));
    return msg;
}

// Returns nullptr unless exactly one row matches. The exact match tells Rpm and rpm apart, so a
// duplicated row makes the row lookup fail.
QTreeWidgetItem *row(const SignalWatchTab &tab, const QString &signalName)
{
    const auto found = tab.tree()->findItems(signalName, Qt::MatchExactly, ColSignal);
    return found.size() == 1 ? found.first() : nullptr;
}

} // namespace

class TestSignalWatchTab : public QObject
{
    Q_OBJECT

private:
    // Writes the text into the test object's temporary directory and returns the path that loadDbc
    // takes.
    QString writeDbc(const QString &fileName, const char *text)
    {
        return writeDbcFile(dir, fileName, text);
    }

    // QVERIFY inside a helper returns only from the helper, so the calling test goes on even if
    // the load failed.
    void loadEngine() { QVERIFY(Backend::instance()->loadDbc(writeDbc("engine.dbc", kEngineDbc))); }

    // The tab refreshes on its own timer; tests refresh at once.
    static void refresh(SignalWatchTab &tab)
    {
        // invokeMethod finds refreshValues by name through the meta-object system and returns
        // false if the tab has no such invokable method.
        QVERIFY(QMetaObject::invokeMethod(&tab, "refreshValues"));
    }

    // Lives as long as the test object, so every test shares it, and files written under the same
    // name are overwritten.
    QTemporaryDir dir;

private Q_SLOTS:
    // Qt Test runs init before each test function.
    void init() { Backend::instance()->unloadDbc(); }

    void statusWithoutSignals_data()
    {
        QTest::addColumn<bool>("database");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no database")
            << false << QStringLiteral("Nothing watched — load a database on the DBC tab first.");
        QTest::newRow("database loaded")
            << true
            << QStringLiteral("Nothing watched — pick signals on the DBC tab and add them here.");
    }

    // The empty-state text depends on whether a database was loaded before the tab was built.
    // Remove and Clear stay disabled while there are no rows.
    void statusWithoutSignals()
    {
        QFETCH(bool, database);
        QFETCH(QString, expected);
        if (database)
            loadEngine();
        SignalWatchTab tab;
        QCOMPARE(tab.statusLabel()->text(), expected);
        QVERIFY(!tab.removeButton()->isEnabled());
        QVERIFY(!tab.clearButton()->isEnabled());
        QCOMPARE(tab.tree()->headerItem()->text(ColRaw), QStringLiteral("Raw"));
    }

    // A second add with the same identifier, flag and name adds no row. Messages are counted per
    // identifier and flag: Rpm, Lamp and rpm share standard 0x1A2, and Door is on extended 0x100,
    // which gives 4 signals from 2 messages.
    void addsEachSignalOnce()
    {
        loadEngine();
        SignalWatchTab tab;
        tab.addSignal(0x1A2, false, "Rpm");
        tab.addSignal(0x1A2, false, "Rpm");
        QCOMPARE(tab.tree()->topLevelItemCount(), 1);
        tab.addSignal(0x1A2, false, "Lamp");
        QCOMPARE(tab.statusLabel()->text(), QStringLiteral("2 signal(s) from 1 message(s)"));
        QVERIFY(tab.removeButton()->isEnabled());
        QVERIFY(tab.clearButton()->isEnabled());
        // Case matters in signal names, and the same number as a 29-bit identifier is another
        // message.
        tab.addSignal(0x1A2, false, "rpm");
        tab.addSignal(0x100, true, "Door");
        QCOMPARE(tab.statusLabel()->text(), QStringLiteral("4 signal(s) from 2 message(s)"));

        const QTreeWidgetItem *rpm = row(tab, "Rpm");
        QVERIFY(rpm);
        // The identifier appears in hex with an uppercase 0X, three digits for 0x1A2 and eight for
        // extended 0x100, followed by two spaces and the message name.
        QCOMPARE(rpm->text(ColMessage), QStringLiteral("0X1A2  EngineRPM"));
        QCOMPARE(rpm->text(ColValue), kDash);
        QCOMPARE(rpm->font(ColValue).family(), QStringLiteral("Consolas"));
        QCOMPARE(row(tab, "Door")->text(ColMessage), QStringLiteral("0X00000100  BodyStatus"));

        // clearAll drops the rows and the stored frames. The status falls back to the
        // database-loaded text because the engine database stays loaded.
        tab.clearAll();
        QCOMPARE(tab.tree()->topLevelItemCount(), 0);
        QCOMPARE(tab.storedFrameCount(), 0);
        QCOMPARE(tab.statusLabel()->text(),
                 QStringLiteral("Nothing watched — pick signals on the DBC tab and add them here."));
    }

    void showsDecodedValues_data()
    {
        QTest::addColumn<QString>("signalName");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("unit");

        // Bytes 10 27 00 AA 01 02 03 04: Rpm raw 0x2710 = 10000 -> 10000 * 0.5 - 40.
        QTest::newRow("scaled") << "Rpm" << "4960.0" << "rpm";
        // Lamp: bits 16-17 of byte 2 = 0 -> named state; Wide: bytes 3-4 = 0x01AA.
        QTest::newRow("named state") << "Lamp" << "Off (0)" << "";
        // Rpm shows one decimal and the multiplexed voltages five, matching the digits of factors
        // 0.5 and 0.00125.
        QTest::newRow("plain") << "Wide" << "426" << "";
    }

    void showsDecodedValues()
    {
        QFETCH(QString, signalName);
        QFETCH(QString, value);
        QFETCH(QString, unit);

        loadEngine();
        SignalWatchTab tab;
        // The tab must be visible: a hidden tab leaves its texts as they are on refresh, as
        // hiddenTabKeepsItsTexts shows.
        tab.show();
        tab.addSignal(0x1A2, false, signalName);
        tab.onFrame(frame(0x1A2, false, {0x10, 0x27, 0x00, 0xAA, 0x01, 0x02, 0x03, 0x04}));
        refresh(tab);
        const QTreeWidgetItem *item = row(tab, signalName);
        QCOMPARE(item->text(ColValue), value);
        QCOMPARE(item->text(ColUnit), unit);
        // The raw column shows the stored frame's bytes in uppercase hex, separated by spaces.
        QCOMPARE(item->text(ColRaw), QStringLiteral("10 27 00 AA 01 02 03 04"));
    }

    void framesOfOtherMessagesAreIgnored()
    {
        loadEngine();
        SignalWatchTab tab;
        tab.show();
        tab.addSignal(0x1A2, false, "Rpm");
        // Same number as a 29-bit identifier, and another identifier.
        tab.onFrame(frame(0x1A2, true, {0x10, 0x27}));
        tab.onFrame(frame(0x1A3, false, {0x10, 0x27}));
        refresh(tab);
        QCOMPARE(row(tab, "Rpm")->text(ColValue), kDash);
        // storedFrameCount counts one slot per watched message, not frames received. It is 1 here,
        // and neither foreign frame added a slot or filled it.
        QCOMPARE(tab.storedFrameCount(), 1);
    }

    void hiddenTabKeepsItsTexts()
    {
        loadEngine();
        SignalWatchTab tab;
        tab.addSignal(0x1A2, false, "Rpm");
        tab.onFrame(frame(0x1A2, false, {0x10, 0x27}));
        refresh(tab);
        QCOMPARE(row(tab, "Rpm")->text(ColValue), kDash);
        tab.show();
        // The tab's own timer catches up once it is visible.
        QTRY_COMPARE(row(tab, "Rpm")->text(ColValue), QStringLiteral("4960.0"));
    }

    void shortFrameKeepsRaw()
    {
        loadEngine();
        SignalWatchTab tab;
        tab.show();
        tab.addSignal(0x1A2, false, "Wide");
        tab.addSignal(0x1A2, false, "Rpm");
        // Byte 3 is 0x05 and byte 4 is 0x00, so Wide's raw value is 0x0005 = 5.
        tab.onFrame(frame(0x1A2, false, {0x00, 0x00, 0x00, 0x05, 0x00}));
        refresh(tab);
        QCOMPARE(row(tab, "Wide")->text(ColValue), QStringLiteral("5"));
        // Intel start bit 24 with 16 bits needs 5 bytes.
        tab.onFrame(frame(0x1A2, false, {0x10, 0x27, 0x00, 0x07}));
        refresh(tab);
        // Wide keeps the raw bytes of the last frame it could decode, while Rpm, which fits in the
        // 4 bytes, takes the new frame. Each row therefore shows the raw bytes its own value came
        // from.
        QCOMPARE(row(tab, "Wide")->text(ColValue), QStringLiteral("short frame"));
        QCOMPARE(row(tab, "Wide")->text(ColRaw), QStringLiteral("00 00 00 05 00"));
        QCOMPARE(row(tab, "Rpm")->text(ColRaw), QStringLiteral("10 27 00 07"));
    }

    void remoteAndErrorFramesLeaveValues_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::newRow("remote request") << true;
        QTest::newRow("error frame") << false;
    }

    void remoteAndErrorFramesLeaveValues()
    {
        // Neither carries the message's data: the values stay those of the last data frame.
        QFETCH(bool, remote);
        loadEngine();
        SignalWatchTab tab;
        tab.show();
        tab.addSignal(0x1A2, false, "Rpm");
        tab.onFrame(frame(0x1A2, false, {0x10, 0x27, 0x00}));
        refresh(tab);
        QCOMPARE(row(tab, "Rpm")->text(ColValue), QStringLiteral("4960.0"));
        // Its zero bytes would change Rpm if they were decoded, so an unchanged value proves the
        // special frame was skipped.
        CanMessage special = frame(0x1A2, false, {0x00, 0x00});
        if (remote)
            special.setRemote(true);
        else
            special.setErrorFrame(true);
        tab.onFrame(special);
        refresh(tab);
        QCOMPARE(row(tab, "Rpm")->text(ColValue), QStringLiteral("4960.0"));
        QCOMPARE(row(tab, "Rpm")->text(ColRaw), QStringLiteral("10 27 00"));
    }

    void unloadAndReload()
    {
        loadEngine();
        SignalWatchTab tab;
        tab.show();
        tab.addSignal(0x1A2, false, "Rpm");
        tab.addSignal(0x100, true, "Door");
        tab.onFrame(frame(0x1A2, false, {0x10, 0x27}));
        refresh(tab);
        QCOMPARE(row(tab, "Rpm")->text(ColUnit), QStringLiteral("rpm"));

        // Unloading updates the rows at once, with no refresh call. The rows themselves stay.
        Backend::instance()->unloadDbc();
        QCOMPARE(row(tab, "Rpm")->text(ColValue), QStringLiteral("not in database"));
        QCOMPARE(row(tab, "Rpm")->text(ColUnit), QString());
        // The identifier part stays and the name after the two spaces is empty.
        QCOMPARE(row(tab, "Rpm")->text(ColMessage), QStringLiteral("0X1A2  "));
        // No frame of this message yet: the row stays as it was.
        QCOMPARE(row(tab, "Door")->text(ColValue), kDash);

        loadEngine();
        // Loading again decodes the stored frame at once: no new frame or refresh is needed for
        // 4960.0 to return.
        QCOMPARE(row(tab, "Rpm")->text(ColValue), QStringLiteral("4960.0"));
        QCOMPARE(row(tab, "Rpm")->text(ColUnit), QStringLiteral("rpm"));
        QCOMPARE(row(tab, "Rpm")->text(ColMessage), QStringLiteral("0X1A2  EngineRPM"));

        // A database whose message lacks the signal.
        QVERIFY(Backend::instance()->loadDbc(writeDbc("reduced.dbc", kReducedDbc)));
        QCOMPARE(row(tab, "Rpm")->text(ColValue), QStringLiteral("not in database"));
        // Rows are not removed when the database lacks their signal or message.
        QCOMPARE(tab.tree()->topLevelItemCount(), 2);
    }

    void removingLastEntryDropsStoredFrame()
    {
        loadEngine();
        SignalWatchTab tab;
        tab.show();
        tab.addSignal(0x1A2, false, "Rpm");
        tab.addSignal(0x1A2, false, "Lamp");
        tab.addSignal(0x100, true, "Door");
        tab.onFrame(frame(0x1A2, false, {0x10, 0x27, 0x01}));
        // One frame but two slots: one for each watched message, 0x1A2 and 0x100.
        QCOMPARE(tab.storedFrameCount(), 2);

        // One of two entries of the message goes: its frame stays.
        tab.tree()->clearSelection();
        row(tab, "Lamp")->setSelected(true);
        QTest::mouseClick(tab.removeButton(), Qt::LeftButton);
        // Rpm still watches 0x1A2, so the slot for its frame is kept.
        QCOMPARE(tab.storedFrameCount(), 2);
        refresh(tab);
        QCOMPARE(row(tab, "Rpm")->text(ColValue), QStringLiteral("4960.0"));

        // Several rows at once, the last of that message among them.
        row(tab, "Rpm")->setSelected(true);
        row(tab, "Door")->setSelected(true);
        QTest::mouseClick(tab.removeButton(), Qt::LeftButton);
        QCOMPARE(tab.tree()->topLevelItemCount(), 0);
        QCOMPARE(tab.storedFrameCount(), 0);
        QVERIFY(!tab.removeButton()->isEnabled());

        tab.addSignal(0x1A2, false, "Rpm");
        refresh(tab);
        // The earlier frame went with the message's last row, so a re-added Rpm starts from the
        // dash.
        QCOMPARE(row(tab, "Rpm")->text(ColValue), kDash);
    }

    // Battery_Module_1 (0x200) of a real database: Cell_Bank_Number_1 (Motorola, bits 55-53)
    // selects which cell voltages bits 4-0 and 15-9 hold; Voltage_1_0_A is there under
    // selector 0, Voltage_1_1_A under selector 1 (Motorola, start 4, 12 bits, 1.25 mV).
    void multiplexedFollowSelector()
    {
        QVERIFY(Backend::instance()->loadDbc(
            QStringLiteral(RARO_REAL_DATA "/dbc/gm_global_a_high_voltage_management.dbc")));
        SignalWatchTab tab;
        tab.show();
        tab.addSignal(0x200, false, "Voltage_1_0_A");
        tab.addSignal(0x200, false, "Voltage_1_1_A");
        tab.addSignal(0x200, false, "Cell_Bank_Number_1");
        // Bytes by hand from the bit layout: raw R sits as R >> 7 in byte 0 and (R & 0x7F) << 1
        // in byte 1; the selector s as s << 5 in byte 6.
        const auto bank = [](quint8 selector, quint8 b0, quint8 b1) {
            // Bits 53-55 are bits 5-7 of byte 6, hence selector << 5.
            return frame(0x200, false, {b0, b1, 0, 0, 0, 0, quint8(selector << 5), 0});
        };
        tab.onFrame(bank(0, 0x0F, 0xA0));   // raw 2000: 2.50000 V (factor 0.00125: 5 decimals)
        tab.onFrame(bank(1, 0x17, 0x70));   // raw 3000: 3.75000 V
        // Each voltage takes its value only from frames of its own selector, so both hold values
        // after the two frames.
        refresh(tab);
        QCOMPARE(row(tab, "Voltage_1_0_A")->text(ColValue), QStringLiteral("2.50000"));
        // This row's raw bytes are those of the selector-0 frame, not the later selector-1 frame.
        QCOMPARE(row(tab, "Voltage_1_0_A")->text(ColRaw),
                 QStringLiteral("0F A0 00 00 00 00 00 00"));
        QCOMPARE(row(tab, "Voltage_1_1_A")->text(ColValue), QStringLiteral("3.75000"));
        QCOMPARE(row(tab, "Cell_Bank_Number_1")->text(ColValue), QStringLiteral("1"));

        tab.onFrame(bank(0, 0x12, 0xC0));   // raw 2400: 3.00000 V
        refresh(tab);
        QCOMPARE(row(tab, "Voltage_1_0_A")->text(ColValue), QStringLiteral("3.00000"));
        QCOMPARE(row(tab, "Voltage_1_1_A")->text(ColValue), QStringLiteral("3.75000"));
        QCOMPARE(row(tab, "Cell_Bank_Number_1")->text(ColValue), QStringLiteral("0"));

        // A bank no watched signal belongs to changes only the multiplexor.
        tab.onFrame(bank(5, 0x01, 0x00));
        refresh(tab);
        QCOMPARE(row(tab, "Voltage_1_0_A")->text(ColValue), QStringLiteral("3.00000"));
        QCOMPARE(row(tab, "Voltage_1_1_A")->text(ColValue), QStringLiteral("3.75000"));
        QCOMPARE(row(tab, "Cell_Bank_Number_1")->text(ColValue), QStringLiteral("5"));
        // The tooltip names the multiplexor and the selector value the row depends on.
        QCOMPARE(row(tab, "Voltage_1_1_A")->toolTip(ColSignal),
                 QStringLiteral("Taken only from frames whose Cell_Bank_Number_1 is 1."));
    }

    // Two levels of multiplexing with ranges, and a double in Motorola order.
    void nestedMultiplexingAndFloats()
    {
        // SG_MUL_VAL_ makes Sub valid only when Mode is 1, and Deep only when Sub is 2, 3 or 7.
        // SIG_VALTYPE_ 2 marks Energy as a 64-bit IEEE double.
        QVERIFY(Backend::instance()->loadDbc(writeDbc(
            "nested.dbc", "BO_ 512 Nested: 8 ECU\n"
                          " SG_ Mode M : 0|4@1+ (1,0) [0|15] \"\" X\n"
                          " SG_ Sub m1M : 4|4@1+ (1,0) [0|15] \"\" X\n"
                          " SG_ Deep m2 : 8|8@1+ (1,0) [0|255] \"\" X\n"
                          "BO_ 257 Doubles: 8 ECU\n"
                          " SG_ Energy : 7|64@0- (-0.25,3) [0|0] \"\" X\n"
                          "SG_MUL_VAL_ 512 Sub Mode 1-1;\n"
                          "SG_MUL_VAL_ 512 Deep Sub 2-3, 7-7;\n"
                          "SIG_VALTYPE_ 257 Energy : 2;\n")));
        SignalWatchTab tab;
        tab.show();
        tab.addSignal(512, false, "Deep");
        tab.addSignal(257, false, "Energy");
        // 0x21 gives Mode 1 from the low nibble and Sub 2 from the high nibble, so byte 1 is Deep.
        tab.onFrame(frame(512, false, {0x21, 5, 0, 0, 0, 0, 0, 0}));   // Deep 5
        tab.onFrame(frame(257, false, {0x40, 0x35, 0x80, 0, 0, 0, 0, 0}));   // 21.5
        refresh(tab);
        QCOMPARE(row(tab, "Deep")->text(ColValue), QStringLiteral("5"));
        // The bytes read big-endian form the double 21.5, and 21.5 * -0.25 + 3 = -2.375.
        QCOMPARE(row(tab, "Energy")->text(ColValue), QStringLiteral("-2.375"));
        // Sub 4, then Sub 2 while Mode is 5: neither carries Deep.
        tab.onFrame(frame(512, false, {0x41, 6, 0, 0, 0, 0, 0, 0}));
        tab.onFrame(frame(512, false, {0x25, 7, 0, 0, 0, 0, 0, 0}));
        refresh(tab);
        QCOMPARE(row(tab, "Deep")->text(ColValue), QStringLiteral("5"));
        QCOMPARE(row(tab, "Deep")->text(ColRaw), QStringLiteral("21 05 00 00 00 00 00 00"));
        tab.onFrame(frame(512, false, {0x71, 8, 0, 0, 0, 0, 0, 0}));   // Sub 7
        refresh(tab);
        QCOMPARE(row(tab, "Deep")->text(ColValue), QStringLiteral("8"));
    }

    void multiplexedWaitsForItsFrame()
    {
        QVERIFY(Backend::instance()->loadDbc(
            QStringLiteral(RARO_REAL_DATA "/dbc/gm_global_a_high_voltage_management.dbc")));
        SignalWatchTab tab;
        tab.show();
        tab.addSignal(0x200, false, "Voltage_1_1_A");
        // Selector 0 only, and a frame too short for the multiplexor: no value yet.
        tab.onFrame(frame(0x200, false, {0x17, 0x70, 0, 0, 0, 0, 0x00, 0}));
        tab.onFrame(frame(0x200, false, {0x17, 0x70}));
        refresh(tab);
        QCOMPARE(row(tab, "Voltage_1_1_A")->text(ColValue), kDash);
        // Its value survives a reload of the database and the removal of another row.
        tab.addSignal(0x200, false, "Voltage_1_0_A");
        // 0x20 in byte 6 is selector 1, which gives Voltage_1_1_A its raw value of 3000.
        tab.onFrame(frame(0x200, false, {0x17, 0x70, 0, 0, 0, 0, 0x20, 0}));
        // setCurrentItem also selects the row, which is what removeSelected acts on.
        tab.tree()->setCurrentItem(row(tab, "Voltage_1_0_A"));
        QVERIFY(QMetaObject::invokeMethod(&tab, "removeSelected"));
        QVERIFY(Backend::instance()->loadDbc(
            QStringLiteral(RARO_REAL_DATA "/dbc/gm_global_a_high_voltage_management.dbc")));
        refresh(tab);
        // The frame stays because Voltage_1_1_A still watches 0x200, and the reload keeps the
        // stored frame.
        QCOMPARE(row(tab, "Voltage_1_1_A")->text(ColValue), QStringLiteral("3.75000"));
    }

    void commentsAsToolTips()
    {
        QVERIFY(Backend::instance()->loadDbc(
            QStringLiteral(RARO_REAL_DATA "/dbc/psa_aee2010_r3.dbc")));
        SignalWatchTab tab;
        // This test never shows the tab: tooltips are set when the row is added, without a
        // refresh.
        tab.addSignal(520, false, "P153_Com_bTrqInacc");
        const QTreeWidgetItem *item = row(tab, "P153_Com_bTrqInacc");
        QVERIFY(item);
        QCOMPARE(item->toolTip(ColSignal),
                 QStringLiteral("P153: Indicates to the torque consumers that the accuracy of the\n"
                                "torque data output is not guaranteed by the CMM."));
        QCOMPARE(item->toolTip(ColMessage),
                 QStringLiteral("ID 208:  Engine Dynamic Frame (Period time 10 ms)"));
        Backend::instance()->unloadDbc();
        // The same item pointer is still valid after unloading, because the row is updated in
        // place rather than rebuilt.
        QCOMPARE(item->toolTip(ColSignal), QString());
    }
};

// QTEST_MAIN builds the application object the widgets need and runs each private slot as a test.
// The moc include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestSignalWatchTab)
#include "tst_signalwatchtab.moc"
