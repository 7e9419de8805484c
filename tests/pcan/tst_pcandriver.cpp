// PcanDriver against the simulated PCAN-Basic library, found on the library search path the
// way the application finds the vendor's.
#include "backend.h"
#include "pcanbasiclibrary.h"
#include "pcandriver.h"
#include "pcaninterface.h"
#include "pcansimcontrol.h"

#include <QTest>

#include <memory>

namespace {

// Condition values handed to the simulated channels. Rows in channelCondition also use 0, 3 and 4
// directly.
constexpr quint32 kAvailable = 1;
constexpr quint32 kOccupied = 2;
// Feature bit 1 is the FD flag. capabilities() tests only that bit, whatever other bits are set.
constexpr quint32 kFdCapable = 1;
const QByteArray kHardware("PCAN-USB FD");
const QByteArray kVersion("PCAN-Basic simulated channel 4.2");

// The handles a PCAN driver looks at, written out independently of the driver.
const QStringList kProbeOrder { "0x51", "0x52", "0x53", "0x54", "0x55", "0x56", "0x57", "0x58",
    "0x509", "0x50A", "0x50B", "0x50C", "0x50D", "0x50E", "0x50F", "0x510" };

} // namespace

// Each test starts from a reset simulator and builds a fresh driver through makeDriver. cleanup
// then destroys the driver, and with it the loaded library.
class TestPcanDriver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void loadsLibraryOnConstruction();
    void probesSixteenHandlesInOrder();
    void channelNames_data();
    void channelNames();
    void channelCondition_data();
    void channelCondition();
    void channelGoneBetweenLooks();
    void hardwareName_data();
    void hardwareName();
    void rescanKeepsChannelsAndIds();
    void backendListsChannelsInProbeOrder();
    void capabilities_data();
    void capabilities();
    void firmwareText_data();
    void firmwareText();
    void destructionClosesOpenChannelsBeforeRelease();

private:
    PcanDriver &makeDriver();
    PcanInterface *channel(int index) const;

    // Loaded once for the whole run in initTestCase. Its channels, injected failures and recorded
    // calls are cleared in init before every test.
    PcanSimControl sim;
    Backend backend;
    // Held by pointer so a test can destroy the driver mid-test to observe unloading or closing,
    // and so cleanup can drop it after each test.
    std::unique_ptr<PcanDriver> driver;
};

void TestPcanDriver::initTestCase()
{
    QVERIFY2(sim.load(), qPrintable(sim.errorString()));
    // Confirms that the search path led to the simulator's "full" build of the library and not to
    // some other copy.
    QVERIFY2(sim.loadedFrom().endsWith(QStringLiteral("/full/") + PcanBasicLibrary::fileName()),
        qPrintable(sim.loadedFrom()));
}

void TestPcanDriver::init()
{
    sim.reset();
}

void TestPcanDriver::cleanup()
{
    driver.reset();
}

PcanDriver &TestPcanDriver::makeDriver()
{
    // The load message is expected before construction, since the constructor is what loads the
    // library.
    QTest::ignoreMessage(QtDebugMsg, "PCAN-Basic: library loaded");
    driver = std::make_unique<PcanDriver>(&backend);
    return *driver;
}

PcanInterface *TestPcanDriver::channel(int index) const
{
    // value() yields null for an index past the end, and qobject_cast yields null for a non-PCAN
    // interface. Callers dereference the result, so they must first check the interface count.
    return qobject_cast<PcanInterface *>(driver->interfaces().value(index));
}

void TestPcanDriver::loadsLibraryOnConstruction()
{
    PcanDriver &d = makeDriver();
    QCOMPARE(d.name(), QStringLiteral("PCAN"));
    QVERIFY(PcanBasicLibrary::instance().isLoaded());
    QVERIFY(d.rescan());
    // With no simulated channels, rescan still succeeds; it just finds nothing.
    QVERIFY(d.interfaces().isEmpty());

    driver.reset();
    // The library lives only as long as a driver holds it. Destroying the only driver unloads it.
    QVERIFY(!PcanBasicLibrary::instance().isLoaded());
    // A later driver loads it again.
    makeDriver();
    QVERIFY(PcanBasicLibrary::instance().isLoaded());
}

void TestPcanDriver::probesSixteenHandlesInOrder()
{
    makeDriver().rescan();
    QStringList expected;
    for (const QString &handle : kProbeOrder)
        expected << QStringLiteral("CAN_GetValue(%1, 13, 4)").arg(handle);
    QCOMPARE(sim.calls(), expected);
}

void TestPcanDriver::channelNames_data()
{
    QTest::addColumn<quint16>("handle");
    QTest::addColumn<QString>("name");
    QTest::newRow("first USB handle") << quint16(0x51) << "PCAN-USB1";
    QTest::newRow("fifth USB handle") << quint16(0x55) << "PCAN-USB5";
    QTest::newRow("eighth USB handle") << quint16(0x58) << "PCAN-USB8";
    // Handles outside the USB range are named by "PCAN-" plus their hex digits.
    // backendListsChannelsInProbeOrder shows these digits are lower case (PCAN-50a).
    QTest::newRow("handle 0x509") << quint16(0x509) << "PCAN-509";
    QTest::newRow("handle 0x510") << quint16(0x510) << "PCAN-510";
}

void TestPcanDriver::channelNames()
{
    QFETCH(quint16, handle);
    QFETCH(QString, name);
    sim.addChannel(handle, kAvailable, 0, kHardware, kVersion);
    PcanDriver &d = makeDriver();
    // The driver logs each listed channel as its name and hardware text, both quoted.
    const QByteArray found = "PcanDriver: Found \"" + name.toLatin1() + "\" - \"PCAN-USB FD\"";
    QTest::ignoreMessage(QtDebugMsg, found.constData());
    QVERIFY(d.rescan());
    QCOMPARE(d.interfaces().size(), 1);
    QCOMPARE(channel(0)->name(), name);
    QCOMPARE(channel(0)->handle(), handle);
    QCOMPARE(channel(0)->description(), QStringLiteral("PCAN-USB FD @ 500 kbps"));
    QCOMPARE(channel(0)->driver(), &d);
}

void TestPcanDriver::channelCondition_data()
{
    QTest::addColumn<quint32>("condition");
    QTest::addColumn<quint32>("queryStatus");
    QTest::addColumn<bool>("listed");
    QTest::newRow("available") << kAvailable << 0u << true;
    QTest::newRow("occupied by another program") << kOccupied << 0u << true;
    QTest::newRow("unavailable") << 0u << 0u << false;
    // Condition 3 is neither available nor occupied alone, yet the channel is still listed.
    // Condition 4 is not.
    QTest::newRow("in use by PCAN-View, still connectable") << 3u << 0u << true;
    QTest::newRow("unknown condition 4") << 4u << 0u << false;
    // A failed condition query drops the channel even though the simulated condition says
    // available.
    QTest::newRow("condition query fails") << kAvailable << 0x1400u << false;
}

void TestPcanDriver::channelCondition()
{
    QFETCH(quint32, condition);
    QFETCH(quint32, queryStatus);
    QFETCH(bool, listed);
    sim.addChannel(0x52, condition, 0, kHardware, kVersion);
    if (queryStatus)
        sim.failGetValue(0x52, 13, queryStatus);
    PcanDriver &d = makeDriver();
    if (listed)
        QTest::ignoreMessage(QtDebugMsg, "PcanDriver: Found \"PCAN-USB2\" - \"PCAN-USB FD\"");
    QVERIFY(d.rescan());
    QCOMPARE(d.interfaces().size(), listed ? 1 : 0);
    // The hardware name is asked only of channels that are there.
    QCOMPARE(sim.calls(QStringLiteral("CAN_GetValue(0x52, 14,")).size(), listed ? 1 : 0);
}

void TestPcanDriver::channelGoneBetweenLooks()
{
    sim.addChannel(0x53, kAvailable, 0, kHardware, kVersion);
    // The call log shows the driver checks the condition again after reading the hardware name. A
    // channel that fails the second check is not listed.
    sim.failGetValue(0x53, 13, 0x1400, 1); // present at the first look only
    PcanDriver &d = makeDriver();
    QVERIFY(d.rescan());
    QVERIFY(d.interfaces().isEmpty());
    QCOMPARE(sim.calls(QStringLiteral("CAN_GetValue(0x53,")),
        QStringList({ "CAN_GetValue(0x53, 13, 4)", "CAN_GetValue(0x53, 14, 256)",
            "CAN_GetValue(0x53, 13, 4)" }));
}

void TestPcanDriver::hardwareName_data()
{
    QTest::addColumn<QByteArray>("reported");
    QTest::addColumn<QString>("expected");
    QTest::newRow("reported by the library") << QByteArray("PCAN-USB Pro FD") << "PCAN-USB Pro FD";
    // When the name query fails, the description falls back to "PCAN USB".
    QTest::newRow("query fails") << QByteArray() << "PCAN USB";
    // Name bytes are decoded as Latin-1, so byte 0xE4 becomes ä.
    QTest::newRow("Latin-1 text") << QByteArray("Kan\xe4l") << QString::fromUtf8("Kanäl");
    QTest::newRow("text without terminating zero")
        << QByteArray(300, 'H') << QString(256, QLatin1Char('H'));
}

void TestPcanDriver::hardwareName()
{
    QFETCH(QByteArray, reported);
    QFETCH(QString, expected);
    sim.addChannel(0x51, kAvailable, 0, reported, kVersion);
    PcanDriver &d = makeDriver();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^PcanDriver: Found \"PCAN-USB1\" - "));
    QVERIFY(d.rescan());
    QCOMPARE(d.interfaces().size(), 1);
    QCOMPARE(channel(0)->description(), expected + QStringLiteral(" @ 500 kbps"));
    QCOMPARE(sim.calls(QStringLiteral("CAN_GetValue(0x51, 14,")),
        QStringList { "CAN_GetValue(0x51, 14, 256)" });
}

void TestPcanDriver::rescanKeepsChannelsAndIds()
{
    sim.addChannel(0x51, kAvailable, 0, kHardware, kVersion);
    sim.addChannel(0x509, kAvailable, 0, "PCAN-USB Pro FD", kVersion);
    PcanDriver &d = makeDriver();
    QTest::ignoreMessage(QtDebugMsg, "PcanDriver: Found \"PCAN-USB1\" - \"PCAN-USB FD\"");
    QTest::ignoreMessage(QtDebugMsg, "PcanDriver: Found \"PCAN-509\" - \"PCAN-USB Pro FD\"");
    QVERIFY(d.rescan());
    const QList<CanInterface *> first = d.interfaces();
    const QList<quint16> firstIds = d.interfaceIds();
    QCOMPARE(first.size(), 2);
    // Ids are nonzero and handed out consecutively in probe order.
    QVERIFY(firstIds[0] != 0 && firstIds[1] == firstIds[0] + 1);

    QVERIFY(d.rescan());
    // A second rescan returns the same objects and ids, not new ones.
    QCOMPARE(d.interfaces(), first);
    QCOMPARE(d.interfaceIds(), firstIds);

    // A new adapter is added after the others; an unplugged one stays listed.
    sim.setCondition(0x509, 0);
    sim.addChannel(0x52, kAvailable, 0, kHardware, kVersion);
    QTest::ignoreMessage(QtDebugMsg, "PcanDriver: Found \"PCAN-USB2\" - \"PCAN-USB FD\"");
    QVERIFY(d.rescan());
    QCOMPARE(d.interfaces().size(), 3);
    QCOMPARE(d.interfaces().mid(0, 2), first);
    QCOMPARE(d.interfaceIds().mid(0, 2), firstIds);
    QVERIFY(d.interfaceIds()[2] > firstIds[1]);
    QCOMPARE(channel(2)->name(), QStringLiteral("PCAN-USB2"));
}

void TestPcanDriver::backendListsChannelsInProbeOrder()
{
    // Channels are added out of order. The backend must still list them in probe order: 0x51,
    // 0x58, then 0x50A.
    sim.addChannel(0x50A, kOccupied, 0, kHardware, kVersion);
    sim.addChannel(0x58, kAvailable, 0, kHardware, kVersion);
    sim.addChannel(0x51, kAvailable, 0, kHardware, kVersion);
    PcanDriver &d = makeDriver();
    Backend hub;
    hub.addCanDriver(&d);
    // The first driver added to a backend gets index 0.
    QCOMPARE(d.index(), 0);
    // Three ignores, one per listed channel, whatever each message's name.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^PcanDriver: Found "));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^PcanDriver: Found "));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^PcanDriver: Found "));
    hub.updateInterfaceList();
    QStringList names;
    for (quint16 id : hub.getInterfaceIdList())
        names << hub.getInterfaceById(id)->name();
    QCOMPARE(names, QStringList({ "PCAN-USB1", "PCAN-USB8", "PCAN-50a" }));
}

void TestPcanDriver::capabilities_data()
{
    QTest::addColumn<quint32>("features");
    QTest::addColumn<quint32>("featureQueryStatus");
    QTest::addColumn<quint32>("expected");
    QTest::newRow("FD capable") << kFdCapable << 0u << quint32(CapFd | CapListenOnly);
    QTest::newRow("classic only") << 0u << 0u << quint32(CapListenOnly);
    // 0xFE leaves bit 0 clear, so there is no FD. 0x07 sets it.
    QTest::newRow("other feature bits only") << 0xFEu << 0u << quint32(CapListenOnly);
    QTest::newRow("FD bit among others") << 0x07u << 0u << quint32(CapFd | CapListenOnly);
    QTest::newRow("feature query fails") << kFdCapable << 0x1400u << quint32(CapListenOnly);
}

void TestPcanDriver::capabilities()
{
    QFETCH(quint32, features);
    QFETCH(quint32, featureQueryStatus);
    QFETCH(quint32, expected);
    sim.addChannel(0x51, kAvailable, features, kHardware, kVersion);
    if (featureQueryStatus)
        sim.failGetValue(0x51, 22, featureQueryStatus);
    PcanDriver &d = makeDriver();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^PcanDriver: Found "));
    d.rescan();
    // The log is cleared after the scan, so only what capabilities() itself asks of the library is
    // counted: one feature query.
    sim.clearCalls();
    QCOMPARE(channel(0)->capabilities(), expected);
    QCOMPARE(sim.calls(), QStringList { "CAN_GetValue(0x51, 22, 4)" });
}

void TestPcanDriver::firmwareText_data()
{
    // A null firmware entry makes the firmware query fail, so the driver falls back to the channel
    // version text.
    QTest::addColumn<QByteArray>("firmware"); // null: the library does not know the parameter
    QTest::addColumn<QByteArray>("version"); // null: reading it fails
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("calls");
    const QStringList firmwareOnly { "CAN_GetValue(0x51, 41, 256)" };
    const QStringList both { "CAN_GetValue(0x51, 41, 256)", "CAN_GetValue(0x51, 6, 256)" };
    QTest::newRow("firmware version")
        << QByteArray("3.2.0") << QByteArray("4.8.0.42") << "3.2.0" << firmwareOnly;
    QTest::newRow("firmware text without terminating zero")
        << QByteArray(256, 'F') << QByteArray("4.8.0.42") << QString(256, QLatin1Char('F'))
        << firmwareOnly;
    QTest::newRow("parameter unknown: channel version text")
        << QByteArray() << QByteArray("4.8.0.42 \xa9 PEAK") << QString::fromUtf8("4.8.0.42 © PEAK")
        << both;
    // When both texts are unreadable, the result is "Unknown".
    QTest::newRow("parameter unknown, version unreadable")
        << QByteArray() << QByteArray() << "Unknown" << both;
    QTest::newRow("parameter unknown: version text without terminating zero")
        << QByteArray() << QByteArray(256, 'V') << QString(256, QLatin1Char('V')) << both;
}

void TestPcanDriver::firmwareText()
{
    QFETCH(QByteArray, firmware);
    QFETCH(QByteArray, version);
    QFETCH(QString, expected);
    QFETCH(QStringList, calls);
    sim.addChannel(0x51, kAvailable, 0, kHardware, version);
    sim.setFirmwareVersion(0x51, firmware);
    PcanDriver &d = makeDriver();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^PcanDriver: Found "));
    d.rescan();
    // Clearing the log here keeps only the queries made by firmwareText(): the firmware parameter
    // alone when it is known, and the version text as well when it is not.
    sim.clearCalls();
    QCOMPARE(channel(0)->firmwareText(), expected);
    QCOMPARE(sim.calls(), calls);
}

void TestPcanDriver::destructionClosesOpenChannelsBeforeRelease()
{
    sim.addChannel(0x51, kAvailable, 0, kHardware, kVersion);
    sim.addChannel(0x52, kAvailable, 0, kHardware, kVersion);
    PcanDriver &d = makeDriver();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^PcanDriver: Found "));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^PcanDriver: Found "));
    d.rescan();
    // Only the second channel is opened, so the two channels differ at teardown.
    QTest::ignoreMessage(QtDebugMsg, "PCAN interface opened: \"PCAN-USB2\"");
    channel(1)->open();
    QVERIFY(channel(1)->isOpen());
    sim.clearCalls();
    QTest::ignoreMessage(QtDebugMsg, "PCAN interface closed: \"PCAN-USB2\"");
    // Destroying the driver must close channel 1 while the library is still loaded, and leave the
    // unopened channel alone. That is shown by the single Uninitialize call recorded through the
    // simulator.
    driver.reset();
    // Only the open channel is closed, and through the library while it was still loaded.
    QCOMPARE(sim.calls(), QStringList { "CAN_Uninitialize(0x52)" });
}

QTEST_GUILESS_MAIN(TestPcanDriver)
#include "tst_pcandriver.moc"
