/*
 * Checks how CanDriver keeps its interfaces: ids drawn from one counter shared by every driver,
 * lookups by id, removal and deletion, the defaults the base CanInterface methods give through
 * StubInterface, and the default values of ChannelSettings, DeviceIdentity and the capability and
 * bus-state constants. FakeInterface counts its own deletions in one shared counter, so each
 * ownership test reads the count before and after and compares the difference. FakeDriver supplies
 * only the two methods a driver must define. QtTest runs the slots in the order they are declared,
 * so the id test sees a fresh counter.
 */
#include "candriver.h"
#include "caninterface.h"
#include "stubinterface.h"

#include <QTest>

namespace {

// The smallest channel, counting its deletions.
class FakeInterface : public StubInterface
{
public:
    using StubInterface::StubInterface;
    // Raising the shared count here is how the tests tell how many interfaces a driver deleted.
    ~FakeInterface() override { ++destroyed; }

    // One counter for every fake in every test, never reset, so tests compare the change and not
    // the absolute value.
    static inline int destroyed = 0;
};

// rescan reports success without adding anything, so the only interfaces a driver has are the ones
// a test adds itself.
class FakeDriver : public CanDriver
{
public:
    using CanDriver::CanDriver;
    QString name() const override { return QStringLiteral("Fake"); }
    bool rescan() override { return true; }
};

} // namespace

class TestCanDriver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Order matters for the first test: the id counter is process-wide.
    void idsStartAtOneAcrossDrivers();
    void idsAreNeverReused();
    void lookups();
    void removeDuplicateEntry();
    void removeNull();
    void destructorDeletesInterfaces();
    void baseBehaviour();
    void spareValue();
    void settingsDefaults();
    void identityDefaults();
    void capabilityBits();
};

// An interface has id 0 until it is added. Then addInterface both sets and returns the id. The
// counter runs across drivers: a gets 1, b gets 2, a gets 3. interfaceIds lists only the driver's
// own ids, in the order they were added.
void TestCanDriver::idsStartAtOneAcrossDrivers()
{
    FakeDriver a(nullptr);
    FakeDriver b(nullptr);
    auto *first = new FakeInterface(&a);
    QCOMPARE(first->id(), quint16(0));
    QCOMPARE(a.addInterface(first), quint16(1));
    QCOMPARE(first->id(), quint16(1));
    QCOMPARE(b.addInterface(new FakeInterface(&b)), quint16(2));
    QCOMPARE(a.addInterface(new FakeInterface(&a)), quint16(3));
    QCOMPARE(a.interfaceIds(), (QList<quint16>{1, 3}));
    QCOMPARE(b.interfaceIds(), (QList<quint16>{2}));
}

// Removing an interface does not free its id for reuse. The next interface gets firstId + 1, and a
// lookup of the removed id returns nullptr.
void TestCanDriver::idsAreNeverReused()
{
    FakeDriver driver(nullptr);
    auto *one = new FakeInterface(&driver);
    const quint16 firstId = driver.addInterface(one);
    driver.removeInterface(one);
    auto *again = new FakeInterface(&driver);
    QCOMPARE(driver.addInterface(again), quint16(firstId + 1));
    QCOMPARE(driver.interfaceById(firstId), nullptr);
}

// The index is -1 until setIndex is called, and the backend is the nullptr given to the
// constructor. Id 0, which no added interface has, and an id never handed out both look up as
// nullptr.
void TestCanDriver::lookups()
{
    FakeDriver driver(nullptr);
    QCOMPARE(driver.index(), -1);
    driver.setIndex(2);
    QCOMPARE(driver.index(), 2);
    QCOMPARE(driver.backend(), nullptr);

    auto *x = new FakeInterface(&driver);
    auto *y = new FakeInterface(&driver);
    const quint16 idX = driver.addInterface(x);
    const quint16 idY = driver.addInterface(y);
    QCOMPARE(driver.interfaces(), (QList<CanInterface *>{x, y}));
    QCOMPARE(driver.interfaceById(idX), x);
    QCOMPARE(driver.interfaceById(idY), y);
    QCOMPARE(driver.interfaceById(0), nullptr);
    QCOMPARE(driver.interfaceById(60000), nullptr);
    QCOMPARE(x->driver(), &driver);

    // interfaces() is a copy: changing it does not touch the driver's list.
    QList<CanInterface *> copy = driver.interfaces();
    copy.clear();
    QCOMPARE(driver.interfaces().size(), 2);
}

// Adding the same pointer again puts it in the list a second time and gives it the newer id.
// removeInterface then drops both entries but deletes the object only once.
void TestCanDriver::removeDuplicateEntry()
{
    FakeDriver driver(nullptr);
    auto *keep = new FakeInterface(&driver);
    auto *twice = new FakeInterface(&driver);
    driver.addInterface(keep);
    const quint16 id = driver.addInterface(twice);
    driver.addInterface(twice); // listed twice, now with a newer id
    QCOMPARE(driver.interfaces().size(), 3);
    QVERIFY(twice->id() != id);

    const int before = FakeInterface::destroyed;
    driver.removeInterface(twice);
    QCOMPARE(FakeInterface::destroyed, before + 1);
    QCOMPARE(driver.interfaces(), (QList<CanInterface *>{keep}));
}

// A null pointer is ignored: nothing is deleted and the list keeps its one entry.
void TestCanDriver::removeNull()
{
    FakeDriver driver(nullptr);
    auto *x = new FakeInterface(&driver);
    driver.addInterface(x);
    const int before = FakeInterface::destroyed;
    driver.removeInterface(nullptr);
    QCOMPARE(FakeInterface::destroyed, before);
    QCOMPARE(driver.interfaces().size(), 1);
}

// Three entries but only two distinct objects give two deletions, not three. removeAllInterfaces
// deletes the rest and empties the list.
void TestCanDriver::destructorDeletesInterfaces()
{
    const int before = FakeInterface::destroyed;
    {
        FakeDriver driver(nullptr);
        auto *x = new FakeInterface(&driver);
        driver.addInterface(x);
        driver.addInterface(new FakeInterface(&driver));
        driver.addInterface(x); // a duplicate entry is still deleted once
    }
    QCOMPARE(FakeInterface::destroyed, before + 2);

    FakeDriver driver(nullptr);
    driver.addInterface(new FakeInterface(&driver));
    driver.removeAllInterfaces();
    QCOMPARE(FakeInterface::destroyed, before + 3);
    QVERIFY(driver.interfaces().isEmpty());
}

// The defaults a channel gets when it overrides nothing. Opening does not make it open,
// termination is unsupported and cannot be read, spareFlag is true, and errorCounters returns
// false. applySettings keeps at least the bitrate.
void TestCanDriver::baseBehaviour()
{
    FakeDriver driver(nullptr);
    FakeInterface iface(&driver);
    QCOMPARE(iface.description(), QString());
    QCOMPARE(iface.capabilities(), 0u);
    QVERIFY(iface.timingPresets().isEmpty());
    iface.open();
    QVERIFY(!iface.isOpen());
    iface.resetController();
    iface.close();
    QCOMPARE(iface.identity(), DeviceIdentity());
    QCOMPARE(iface.modeText(), QString());
    QVERIFY(!iface.hasTermination());
    QVERIFY(!iface.setTermination(true));
    bool on = true;
    QVERIFY(!iface.readTermination(on));
    QVERIFY(iface.spareFlag());
    QCOMPARE(iface.errorSummary(), QString());
    QCOMPARE(iface.errorAdvice(), QString());
    int32_t tx = 7, rx = 9;
    QVERIFY(!iface.errorCounters(tx, rx));
    QCOMPARE(iface.rxOverrunCount(), 0u);
    QCOMPARE(iface.rxGapCount(), 0u);
    QCOMPARE(iface.deviceBusOverrunCount(), 0u);
    QCOMPARE(iface.deviceUsbOverrunCount(), 0u);
    QCOMPARE(iface.deviceTxOverrunCount(), 0u);
    QCOMPARE(iface.firmwareText(), QString());

    ChannelSettings s;
    s.bitrate = 250000;
    iface.applySettings(s);
    QCOMPARE(iface.bitrate(), 250000u);
}

// With no spare set, takeSpare returns nullptr and the spare stays empty.
void TestCanDriver::spareValue()
{
    FakeDriver driver(nullptr);
    FakeInterface iface(&driver);
    QCOMPARE(iface.spare(), nullptr);
    QCOMPARE(iface.takeSpare(), nullptr);
    QCOMPARE(iface.spare(), nullptr);
}

// The defaults are 500000 bit/s with sample point 875, FD off with a 2000000 bit/s data rate, and
// no listen-only, one-shot or triple sampling.
void TestCanDriver::settingsDefaults()
{
    const ChannelSettings s;
    QCOMPARE(s.bitrate, 500000u);
    QCOMPARE(s.samplePoint, 875u);
    QVERIFY(!s.fd);
    QCOMPARE(s.dataBitrate, 2000000u);
    QCOMPARE(s.dataSamplePoint, 875u);
    QVERIFY(!s.listenOnly);
    QVERIFY(!s.oneShot);
    QVERIFY(!s.tripleSampling);
}

// An empty identity is on channel 0 and counts as a matching model.
void TestCanDriver::identityDefaults()
{
    const DeviceIdentity id;
    QVERIFY(id.serial.isEmpty());
    QVERIFY(id.deviceId.isEmpty());
    QVERIFY(id.interfaces.isEmpty());
    QCOMPARE(id.channel, 0);
    QVERIFY(id.modelMatches);
    QVERIFY(id.reportedName.isEmpty());
}

// Fixes the numeric values of the flags and states, so any change to those enums fails here.
void TestCanDriver::capabilityBits()
{
    QCOMPARE(uint32_t(CapFd), 0x01u);
    QCOMPARE(uint32_t(CapListenOnly), 0x02u);
    QCOMPARE(uint32_t(CapTripleSampling), 0x04u);
    QCOMPARE(uint32_t(CapOneShot), 0x08u);
    QCOMPARE(uint32_t(CapSamplePoint), 0x100u);
    QCOMPARE(int(CanBusState::Active), 0);
    QCOMPARE(int(CanBusState::BusOff), 3);
    QCOMPARE(int(CanBusState::Unknown), 4);
    QCOMPARE(int(CanBusState::OtherError), 5);
}

QTEST_MAIN(TestCanDriver)
#include "tst_candriver.moc"
