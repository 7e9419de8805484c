// The PCAN driver on a machine without the PCAN-Basic library: the search path of this test
// holds no library of that name.
#include "backend.h"
#include "pcanbasiclibrary.h"
#include "pcandriver.h"
#include "pcaninterface.h"

#include <QLibrary>
#include <QTest>

// Each test builds its own Backend and PcanDriver, so nothing carries over between the two cases
// except the library's process-wide instance.
class TestPcanAbsent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void driverWithoutLibrary();
    void channelWithoutLibrary();
};

void TestPcanAbsent::initTestCase()
{
    // The probe asks for the same file name the driver loads. If anything by that name loads, the
    // absent-library path cannot be reached and the whole test is skipped. The probe is unloaded
    // first so it does not keep the library resident.
    QLibrary probe(PcanBasicLibrary::fileName());
    if (probe.load()) {
        probe.unload();
        QSKIP("a PCAN-Basic library is installed on this machine's library path");
    }
}

void TestPcanAbsent::driverWithoutLibrary()
{
    Backend backend;
    // Both warnings are registered before the driver is constructed, because construction is what
    // tries the load. The library warning comes first, then the driver's.
    QTest::ignoreMessage(QtWarningMsg, "PCAN-Basic: shared library not found");
    QTest::ignoreMessage(QtWarningMsg, "PcanDriver: PCAN-Basic API not available");
    PcanDriver driver(&backend);
    backend.addCanDriver(&driver);
    QCOMPARE(driver.name(), QStringLiteral("PCAN"));
    QVERIFY(!PcanBasicLibrary::instance().isLoaded());
    // With no API, rescan reports failure rather than an empty success. So the backend's list
    // stays empty too.
    QVERIFY(!driver.rescan());
    backend.updateInterfaceList();
    QVERIFY(driver.interfaces().isEmpty());
    QVERIFY(backend.getInterfaceIdList().isEmpty());

    // A second driver tries again and fails the same way.
    QTest::ignoreMessage(QtWarningMsg, "PCAN-Basic: shared library not found");
    // The same two warnings again show that a failed load is not remembered: each new driver
    // retries it.
    QTest::ignoreMessage(QtWarningMsg, "PcanDriver: PCAN-Basic API not available");
    PcanDriver second(&backend);
    QVERIFY(!second.rescan());
}

// A channel object without the library answers without calling anything.
void TestPcanAbsent::channelWithoutLibrary()
{
    Backend backend;
    QTest::ignoreMessage(QtWarningMsg, "PCAN-Basic: shared library not found");
    QTest::ignoreMessage(QtWarningMsg, "PcanDriver: PCAN-Basic API not available");
    PcanDriver driver(&backend);
    PcanInterface channel(&driver, 0x51, PcanDriver::channelName(0x51), QStringLiteral("PCAN USB"));
    QCOMPARE(channel.name(), QStringLiteral("PCAN-USB1"));
    QCOMPARE(channel.firmwareText(), QStringLiteral("N/A"));
    // With nothing to query, the capabilities come down to CapListenOnly alone, with no FD bit.
    QCOMPARE(channel.capabilities(), uint32_t(CapListenOnly));
    QCOMPARE(
        PcanBasicLibrary::instance().errorText(0x4000), QStringLiteral("PCAN-Basic not loaded"));
    ChannelSettings fd;
    fd.fd = true;
    // FD settings are applied before open. Open must still fail quietly, leaving the channel
    // closed and reporting BusOff.
    channel.applySettings(fd);
    channel.open();
    QVERIFY(!channel.isOpen());
    QCOMPARE(channel.busState(), CanBusState::BusOff);
    QList<CanMessage> got;
    // A failed read returns false and leaves the output list untouched (empty here).
    QVERIFY(!channel.readMessages(got, 0));
    QVERIFY(got.isEmpty());
    QVERIFY(!channel.sendMessage(CanMessage()));
    QCOMPARE(channel.txErrorCount(), 0u);
}

QTEST_GUILESS_MAIN(TestPcanAbsent)
#include "tst_pcanabsent.moc"
