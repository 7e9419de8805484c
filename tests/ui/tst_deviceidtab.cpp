/*
 * Tests the device identity tab against a fake channel whose identity, open state, termination
 * support and answers each test sets by hand. initTestCase points QSettings at a temporary
 * directory and init clears it before every test, so a stored termination choice never leaks from
 * one test into the next. Each test builds a tab, hands it the channel through setInterface, then
 * checks labels, hint texts, the check box, the terminationEngaged signal and the exact order of
 * set and read requests the tab made on the channel.
 */
#include "stubinterface.h"
#include "deviceidtab.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A channel whose identity and termination answers the test sets.
class FakeChannel : public StubInterface
{
public:
    bool isOpen() const override { return open; }
    DeviceIdentity identity() const override { return id; }
    bool hasTermination() const override { return switchable; }
    // Logs the request as "set 1" or "set 0", since the bool is formatted as a number. With
    // answers off the call fails and state is untouched; otherwise state takes the request only
    // when followsRequest is set, so a device can accept the call yet keep its termination as it
    // was.
    bool setTermination(bool on) override
    {
        calls << QStringLiteral("set %1").arg(on);
        if (!answers)
            return false;
        state = followsRequest ? on : state;
        return true;
    }
    // Logs "read" and, unless answers is off, reports the current state, which is what the tab
    // treats as the adapter's real termination.
    bool readTermination(bool &on) override
    {
        calls << QStringLiteral("read");
        if (!answers)
            return false;
        on = state;
        return true;
    }

    DeviceIdentity id;
    // Closed by default, so a test that never sets open sees a device that is selected but not
    // connected.
    bool open = false;
    bool switchable = true;
    bool answers = true;
    bool followsRequest = true;
    bool state = false;
    // Tests compare the whole list, so both the number and the order of set and read requests
    // matter.
    QStringList calls;
};

// The hint expected once a switchable, open device has answered.
const QString kLongHint = QStringLiteral(
    "The adapter starts with its termination disconnected every time it is plugged in. This "
    "setting is remembered here, per device, and sent again on connect.");

} // namespace

class TestDeviceIdTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textsFitTheBus_data();
    void textsFitTheBus();
    void initTestCase();
    void init();
    void noDevice();
    void identityRows();
    void modelMismatch();
    void linOnlyHidesTermination();
    void selectedButClosed();
    void noSwitchableTermination();
    void savedChoiceSentBeforeQuery();
    void secondKeyOnlyForChannelZero_data();
    void secondKeyOnlyForChannelZero();
    void adapterStateWins();
    void unconfirmedToggleStoresNothing();
    void noAnswerOnRefresh();
    void copyButton();

private:
    // Kept for the whole test object so the settings path set in initTestCase stays valid for
    // every test.
    QTemporaryDir settingsDir;
};

void TestDeviceIdTab::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // Redirects user-scope native settings into the temporary directory, so the default
    // QSettings() used by the tab and the tests never touches real settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    // Organization and application names pick the settings location that every default QSettings()
    // here shares.
    QCoreApplication::setOrganizationName(QStringLiteral("Orvalink"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvalink Studio Raro"));
}

void TestDeviceIdTab::init()
{
    // Runs before each test function and each data row, so every case starts with no stored
    // termination.
    QSettings().clear();
}

void TestDeviceIdTab::noDevice()
{
    DeviceIdTab tab;
    QCOMPARE(tab.deviceIdValue()->text(), QStringLiteral("-"));
    QCOMPARE(tab.serialValue()->text(), QStringLiteral("-"));
    QCOMPARE(tab.interfacesValue()->text(), QStringLiteral("-"));
    QCOMPARE(tab.reportedNameValue()->text(), QStringLiteral("-"));
    QVERIFY(!tab.copyButton()->isEnabled());
    QVERIFY(!tab.terminationBox()->isEnabled());
    QCOMPARE(tab.terminationHint()->text(),
             QStringLiteral("Connect to a device to switch its termination."));
    QVERIFY(tab.terminationKey().isEmpty());
}

void TestDeviceIdTab::identityRows()
{
    FakeChannel ch;
    ch.id.serial = "0123456789ABCDEF2X";
    ch.id.deviceId = "0123456789ABCDEF";
    ch.id.interfaces = "CAN";
    ch.id.reportedName = "Orvalink";
    ch.id.channel = 1;
    DeviceIdTab tab;
    tab.setInterface(&ch);
    QCOMPARE(tab.deviceIdValue()->text(), QStringLiteral("0123456789ABCDEF"));
    QCOMPARE(tab.serialValue()->text(), QStringLiteral("0123456789ABCDEF2X"));
    QCOMPARE(tab.interfacesValue()->text(), QStringLiteral("CAN"));
    QCOMPARE(tab.reportedNameValue()->text(), QStringLiteral("Orvalink"));
    QVERIFY(tab.copyButton()->isEnabled());
    // The key joins the device id and the channel number; the serial plays no part in it.
    QCOMPARE(tab.terminationKey(), QStringLiteral("termination/0123456789ABCDEF/ch1"));
}

void TestDeviceIdTab::modelMismatch()
{
    FakeChannel ch;
    ch.id.interfaces = "CAN";
    ch.id.modelMatches = false;
    DeviceIdTab tab;
    tab.setInterface(&ch);
    QCOMPARE(tab.interfacesValue()->text(), QStringLiteral("CAN  (does not match serial)"));
    QCOMPARE(tab.interfacesValue()->styleSheet(), QStringLiteral("color: orange;"));
}

void TestDeviceIdTab::linOnlyHidesTermination()
{
    FakeChannel ch;
    ch.id.interfaces = "LIN";
    ch.open = true;
    DeviceIdTab tab;
    QSignalSpy engaged(&tab, &DeviceIdTab::terminationEngaged);
    tab.setInterface(&ch);
    QVERIFY(tab.terminationGroup()->isHidden());
    // The last emission reports termination off, and the tab issued no set or read even though the
    // channel is open.
    QCOMPARE(engaged.last().at(0).toBool(), false);
    QVERIFY(ch.calls.isEmpty());
}

void TestDeviceIdTab::selectedButClosed()
{
    FakeChannel ch;
    ch.id.deviceId = "D";
    DeviceIdTab tab;
    tab.setInterface(&ch);
    QVERIFY(!tab.terminationBox()->isEnabled());
    QCOMPARE(tab.terminationHint()->text(),
             QStringLiteral("Connect to this device to switch its termination."));
    // A selected but closed channel leaves the box disabled and gets no set or read requests.
    QVERIFY(ch.calls.isEmpty());
}

void TestDeviceIdTab::textsFitTheBus_data()
{
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<bool>("adapter");
    QTest::addColumn<QString>("noteHas");
    QTest::addColumn<QString>("hintHas");
    // Rows differ in the device id, which decides the wording of the note and the hint; only the
    // first row may mention a label or jumper.
    QTest::newRow("USB adapter") << "0123456789ABCDEF" << true << "label" << "jumper";
    QTest::newRow("virtual bus") << "virtualcan:can0" << false << "virtual bus" << "no termination";
    QTest::newRow("SocketCAN") << "socketcan:can1" << false << "network interface"
                               << "cannot be switched";
}

void TestDeviceIdTab::textsFitTheBus()
{
    QFETCH(QString, deviceId);
    QFETCH(bool, adapter);
    QFETCH(QString, noteHas);
    QFETCH(QString, hintHas);
    FakeChannel ch;
    ch.id.deviceId = deviceId;
    ch.id.serial = deviceId;
    ch.id.interfaces = QStringLiteral("CAN");
    ch.switchable = false;
    ch.open = true;
    DeviceIdTab tab;
    tab.setInterface(&ch);
    const QString note = tab.identityNote()->text();
    const QString hint = tab.terminationHint()->text();
    QVERIFY2(note.contains(noteHas), qPrintable(note));
    QVERIFY2(hint.contains(hintHas), qPrintable(hint));
    // Only a device in the hand has a label or a jumper.
    if (!adapter) {
        for (const QString &text : {note, hint}) {
            QVERIFY2(!text.contains(QLatin1String("label")), qPrintable(text));
            QVERIFY2(!text.contains(QLatin1String("jumper")), qPrintable(text));
        }
    }
}

void TestDeviceIdTab::noSwitchableTermination()
{
    FakeChannel ch;
    ch.switchable = false;
    ch.open = true;
    DeviceIdTab tab;
    tab.setInterface(&ch);
    QCOMPARE(tab.terminationHint()->text(),
             QStringLiteral("This model switches its 120 \u2126 termination with a jumper on the board, "
                            "so it cannot be changed from here."));
    // The unit is the ohm sign U+2126, not the Greek capital omega U+03A9 that looks the same.
    QCOMPARE(tab.terminationBox()->text(), QStringLiteral("Connect the 120 \u2126 termination"));
    QVERIFY(!tab.terminationBox()->isChecked());
}

void TestDeviceIdTab::savedChoiceSentBeforeQuery()
{
    // Stored true under this device and channel, so the tab must send it before asking the
    // adapter.
    QSettings().setValue("termination/DEV1/ch1", true);
    FakeChannel ch;
    ch.id.deviceId = "DEV1";
    ch.id.channel = 1;
    ch.open = true;
    DeviceIdTab tab;
    QSignalSpy engaged(&tab, &DeviceIdTab::terminationEngaged);
    tab.setInterface(&ch);
    // The saved choice is sent first and then read back, in that order.
    QCOMPARE(ch.calls, (QStringList{"set 1", "read"}));
    QVERIFY(tab.terminationBox()->isEnabled());
    QVERIFY(tab.terminationBox()->isChecked());
    QCOMPARE(tab.terminationHint()->text(), kLongHint);
    QCOMPARE(engaged.last().at(0).toBool(), true);
}

void TestDeviceIdTab::secondKeyOnlyForChannelZero_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QStringList>("calls");
    // Channel 0 also honours the key without a channel part and sends it; channel 1 ignores that
    // key and only reads.
    QTest::newRow("channel 0 reads the old key") << 0 << QStringList{"set 1", "read"};
    QTest::newRow("channel 1 never does") << 1 << QStringList{"read"};
}

void TestDeviceIdTab::secondKeyOnlyForChannelZero()
{
    QFETCH(int, channel);
    QSettings().setValue("termination/DEV2", true);
    FakeChannel ch;
    ch.id.deviceId = "DEV2";
    ch.id.channel = channel;
    ch.open = true;
    DeviceIdTab tab;
    tab.setInterface(&ch);
    // QTEST compares against the "calls" column of the current data row.
    QTEST(ch.calls, "calls");
}

void TestDeviceIdTab::adapterStateWins()
{
    FakeChannel ch;
    ch.id.deviceId = "DEV3";
    ch.open = true;
    ch.followsRequest = false; // the adapter keeps its termination off
    DeviceIdTab tab;
    tab.setInterface(&ch);
    // Created after setInterface so only emissions caused by the toggles below are seen.
    QSignalSpy engaged(&tab, &DeviceIdTab::terminationEngaged);
    tab.terminationBox()->setChecked(true);
    // The box follows what the adapter reports after the set, not the click.
    QVERIFY(!tab.terminationBox()->isChecked());
    QCOMPARE(engaged.last().at(0).toBool(), false);
    // The stored value is the reported state, false, and the key ends in ch0 because the channel
    // was left at its default.
    QCOMPARE(QSettings().value("termination/DEV3/ch0"), QVariant(false));

    ch.followsRequest = true;
    tab.terminationBox()->setChecked(true);
    QVERIFY(tab.terminationBox()->isChecked());
    QCOMPARE(engaged.last().at(0).toBool(), true);
    QCOMPARE(QSettings().value("termination/DEV3/ch0"), QVariant(true));
}

void TestDeviceIdTab::unconfirmedToggleStoresNothing()
{
    FakeChannel ch;
    ch.id.deviceId = "DEV4";
    ch.open = true;
    DeviceIdTab tab;
    tab.setInterface(&ch);
    // Turned off only after setInterface, so the initial refresh succeeded and the box is enabled
    // for the toggle.
    ch.answers = false;
    QSignalSpy engaged(&tab, &DeviceIdTab::terminationEngaged);
    tab.terminationBox()->setChecked(true);
    // The box keeps the user's tick, but the hint says the state is unknown and termination is
    // reported off.
    QVERIFY(tab.terminationBox()->isChecked());
    QCOMPARE(tab.terminationHint()->text(),
             QStringLiteral("The device did not confirm the change. Its termination is unknown."));
    QCOMPARE(engaged.last().at(0).toBool(), false);
    // Without a confirmed answer nothing at all is written for this device.
    QVERIFY(!QSettings().contains("termination/DEV4/ch0"));
}

void TestDeviceIdTab::noAnswerOnRefresh()
{
    FakeChannel ch;
    ch.open = true;
    ch.answers = false;
    DeviceIdTab tab;
    tab.setInterface(&ch);
    // A refresh that gets no answer disables the box instead of guessing a state.
    QVERIFY(!tab.terminationBox()->isEnabled());
    QCOMPARE(tab.terminationHint()->text(),
             QStringLiteral("The device did not answer when asked about its termination."));
}

void TestDeviceIdTab::copyButton()
{
    FakeChannel ch;
    ch.id.deviceId = "COPYME";
    DeviceIdTab tab;
    tab.setInterface(&ch);
    // The copied text is the device id; the serial is empty here.
    tab.copyButton()->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("COPYME"));
}

// QTEST_MAIN with widgets, since the tab is a widget and the test uses the clipboard.
QTEST_MAIN(TestDeviceIdTab)
#include "tst_deviceidtab.moc"
