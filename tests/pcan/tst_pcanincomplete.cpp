// The PCAN driver with a PCAN-Basic library that lacks CAN_Read: the library is refused as a
// whole and nothing is called through it.
#include "backend.h"
#include "pcanbasiclibrary.h"
#include "pcandriver.h"
#include "pcansimcontrol.h"

#include <QTest>

class TestPcanIncomplete : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void libraryRefused();

private:
    PcanSimControl sim;
};

void TestPcanIncomplete::initTestCase()
{
    QVERIFY2(sim.load(), qPrintable(sim.errorString()));
    QVERIFY2(sim.loadedFrom().endsWith(
                 QStringLiteral("/without-required/") + PcanBasicLibrary::fileName()),
        qPrintable(sim.loadedFrom()));
    sim.reset();
    sim.addChannel(0x51, 1, 1, "PCAN-USB FD", "4.2");
}

void TestPcanIncomplete::libraryRefused()
{
    Backend backend;
    QTest::ignoreMessage(QtWarningMsg, "PCAN-Basic: required functions missing");
    QTest::ignoreMessage(QtWarningMsg, "PcanDriver: PCAN-Basic API not available");
    PcanDriver driver(&backend);
    backend.addCanDriver(&driver);
    QVERIFY(!PcanBasicLibrary::instance().isLoaded());
    QVERIFY(!driver.rescan());
    backend.updateInterfaceList();
    QVERIFY(driver.interfaces().isEmpty());
    QVERIFY(backend.getInterfaceIdList().isEmpty());
    // The channel is there, but the driver never asked.
    QVERIFY(sim.calls().isEmpty());
    QCOMPARE(PcanBasicLibrary::instance().errorText(0x20), QStringLiteral("PCAN-Basic not loaded"));
}

QTEST_GUILESS_MAIN(TestPcanIncomplete)
#include "tst_pcanincomplete.moc"
