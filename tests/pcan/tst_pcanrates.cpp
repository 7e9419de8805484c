// Every bit rate and data rate the device control panel offers, opened on a PCAN channel of
// the strict simulated PCAN-Basic library (profile: PCAN-USB FD, 80 MHz FD clock): the exact
// BTR0/BTR1 code or FD timing text that reaches the library, and the rate the adapter then
// runs the bus at.
#include "backend.h"
#include "devicecontrolpanel.h"
#include "pcanbasiclibrary.h"
#include "pcandriver.h"
#include "pcaninterface.h"
#include "pcansimcontrol.h"

#include <QComboBox>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

// Handle of the one simulated channel each test adds; the expected call texts print it as 0x51, so
// the two must match.
constexpr quint16 kHandle = 0x51;
constexpr quint32 kAvailable = 1;
// Feature value for an FD-capable channel: classicRates opens its channel with 0 here and expects
// only CAN_Initialize, while fdRates passes this value and expects CAN_InitializeFD.
constexpr quint32 kFdCapable = 1;

// The BTR0/BTR1 code of each classic rate PCAN adapters know.
const QMap<quint32, QString> kClassicCodes {
    { 1000000, "0x0014" },
    { 800000, "0x0016" },
    { 500000, "0x001C" },
    { 250000, "0x011C" },
    { 125000, "0x031C" },
    { 100000, "0x432F" },
    { 95238, "0xC34E" },
    { 83333, "0x852B" },
    { 50000, "0x472F" },
    { 47619, "0x1414" },
    { 33333, "0x8B2F" },
    { 20000, "0x532F" },
    { 10000, "0x672F" },
    { 5000, "0x7F7F" },
};

// Nominal FD timing at 80 MHz, worked out by hand: 160 quanta where the prescaler divides,
// 80 % sample point.
const QMap<quint32, QString> kNominalTimings {
    { 10000, "nom_brp=50, nom_tseg1=127, nom_tseg2=32, nom_sjw=32" },
    { 20000, "nom_brp=25, nom_tseg1=127, nom_tseg2=32, nom_sjw=32" },
    { 33333, "nom_brp=15, nom_tseg1=127, nom_tseg2=32, nom_sjw=32" },
    { 50000, "nom_brp=10, nom_tseg1=127, nom_tseg2=32, nom_sjw=32" },
    { 83333, "nom_brp=6, nom_tseg1=127, nom_tseg2=32, nom_sjw=32" },
    { 100000, "nom_brp=5, nom_tseg1=127, nom_tseg2=32, nom_sjw=32" },
    { 125000, "nom_brp=4, nom_tseg1=127, nom_tseg2=32, nom_sjw=32" },
    { 250000, "nom_brp=2, nom_tseg1=127, nom_tseg2=32, nom_sjw=32" },
    { 500000, "nom_brp=1, nom_tseg1=127, nom_tseg2=32, nom_sjw=32" },
    { 800000, "nom_brp=1, nom_tseg1=79, nom_tseg2=20, nom_sjw=20" },
    { 1000000, "nom_brp=1, nom_tseg1=63, nom_tseg2=16, nom_sjw=16" },
};

// Data-phase timing at 80 MHz within data tseg1 <= 32 and tseg2 <= 16.
const QMap<quint32, QString> kDataTimings {
    { 1000000, "data_brp=2, data_tseg1=31, data_tseg2=8, data_sjw=8" },
    { 2000000, "data_brp=1, data_tseg1=31, data_tseg2=8, data_sjw=8" },
    { 4000000, "data_brp=1, data_tseg1=15, data_tseg2=4, data_sjw=4" },
    { 5000000, "data_brp=1, data_tseg1=12, data_tseg2=3, data_sjw=3" },
    { 8000000, "data_brp=1, data_tseg1=7, data_tseg2=2, data_sjw=2" },
};

// One entry of a panel rate list: the shown text names the test row and the item data is the rate
// in bit/s.
struct Offered
{
    QString text;
    quint32 bitrate;
};

// Reads a combo box in display order; an item without numeric data yields bitrate 0, which no
// table holds, so its row fails its lookup.
QList<Offered> offered(QComboBox *list)
{
    QList<Offered> rates;
    for (int i = 0; i < list->count(); ++i)
        rates.append({ list->itemText(i), list->itemData(i).toUInt() });
    return rates;
}

// Builds the settings openChannel applies before opening; members not set here keep
// ChannelSettings' defaults.
ChannelSettings settings(quint32 bitrate, bool fd, quint32 dataBitrate)
{
    ChannelSettings s;
    s.bitrate = bitrate;
    s.fd = fd;
    s.dataBitrate = dataBitrate;
    return s;
}

} // namespace

// Every rate the panel lists becomes a row, opened through PcanDriver on the simulated library and
// checked against the tables above.
class TestPcanRates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void classicRates_data();
    void classicRates();
    void fdRates_data();
    void fdRates();
    void strictLibraryRefuses_data();
    void strictLibraryRefuses();

private:
    PcanInterface *openChannel(quint32 features, const ChannelSettings &s);

    // Loaded once in initTestCase and reset before each row; it records the calls made to it and
    // the bus setup that results.
    PcanSimControl sim;
    Backend backend;
    // Created in initTestCase rather than per row because the _data functions read its lists, and
    // QTest runs them after initTestCase.
    std::unique_ptr<DeviceControlPanel> panel;
    // Replaced by each openChannel call or strictLibraryRefuses row and destroyed in cleanup.
    std::unique_ptr<PcanDriver> driver;
};

void TestPcanRates::initTestCase()
{
    // Fails the whole run with the simulation's own reason when it cannot be loaded.
    QVERIFY2(sim.load(), qPrintable(sim.errorString()));
    panel = std::make_unique<DeviceControlPanel>();
    // An empty list would leave the data-driven tests with no rows, so they would check nothing.
    QVERIFY(panel->bitrateList()->count() > 0);
    QVERIFY(panel->dataBitrateList()->count() > 0);
}

void TestPcanRates::init()
{
    // Each row adds the channel again, so the previous row's channel, calls and bus state are
    // dropped first.
    sim.reset();
}

void TestPcanRates::cleanup()
{
    // The close message is expected from driver.reset() only while the first interface is still
    // open; QTest reports an ignored message that never arrives, so it is registered just in that
    // case.
    if (driver && !driver->interfaces().isEmpty() && driver->interfaces().first()->isOpen())
        QTest::ignoreMessage(QtDebugMsg, "PCAN interface closed: \"PCAN-USB1\"");
    driver.reset();
}

PcanInterface *TestPcanRates::openChannel(quint32 features, const ChannelSettings &s)
{
    // Must come before the driver is built and rescanned, or the rescan finds no channel.
    sim.addChannel(kHandle, kAvailable, features, "PCAN-USB FD", "4.2");
    QTest::ignoreMessage(QtDebugMsg, "PCAN-Basic: library loaded");
    driver = std::make_unique<PcanDriver>(&backend);
    QTest::ignoreMessage(QtDebugMsg, "PcanDriver: Found \"PCAN-USB1\" - \"PCAN-USB FD\"");
    driver->rescan();
    // value(0) yields null when the rescan found nothing, and qobject_cast yields null for another
    // interface type; callers check the result.
    auto *iface = qobject_cast<PcanInterface *>(driver->interfaces().value(0));
    if (!iface)
        return nullptr;
    iface->applySettings(s);
    // Drops the calls made while scanning and applying settings, so the checks see only the calls
    // open() makes.
    sim.clearCalls();
    QTest::ignoreMessage(QtDebugMsg, "PCAN interface opened: \"PCAN-USB1\"");
    iface->open();
    return iface;
}

void TestPcanRates::classicRates_data()
{
    QTest::addColumn<quint32>("bitrate");
    for (const Offered &rate : offered(panel->bitrateList()))
        QTest::newRow(qPrintable(rate.text)) << rate.bitrate;
}

void TestPcanRates::classicRates()
{
    QFETCH(quint32, bitrate);
    // Guards the table: a rate added to the panel without a code fails here instead of being
    // compared against an empty code.
    QVERIFY2(
        kClassicCodes.contains(bitrate), "the panel offers a rate PCAN adapters have no code for");
    PcanInterface *iface = openChannel(0, settings(bitrate, false, 0));
    QVERIFY(iface && iface->isOpen());
    // Exactly one CAN_Initialize call, with the table's code and the other arguments 0; for
    // example, 500000 expects "CAN_Initialize(0x51, 0x001C, 0, 0, 0)".
    QCOMPARE(sim.calls(QStringLiteral("CAN_Initialize")),
        QStringList { QStringLiteral("CAN_Initialize(0x51, %1, 0, 0, 0)")
                          .arg(kClassicCodes.value(bitrate)) });
    const PcanSimControl::BusSetup bus = sim.busSetup(kHandle);
    QVERIFY(bus.initialized);
    // Compares whole bit/s, because floor drops any fraction in the simulated adapter's rate.
    QCOMPARE(qint64(std::floor(bus.nominalBitrate)), qint64(bitrate));
}

void TestPcanRates::fdRates_data()
{
    QTest::addColumn<quint32>("nominal");
    QTest::addColumn<quint32>("data");
    // Every nominal rate is paired with every data rate, so n nominal and m data rates give n × m
    // rows.
    for (const Offered &nominal : offered(panel->bitrateList())) {
        for (const Offered &data : offered(panel->dataBitrateList())) {
            QTest::newRow(qPrintable(nominal.text + QLatin1String(" / ") + data.text))
                << nominal.bitrate << data.bitrate;
        }
    }
}

void TestPcanRates::fdRates()
{
    QFETCH(quint32, nominal);
    QFETCH(quint32, data);
    QVERIFY2(kNominalTimings.contains(nominal), "no worked-out nominal timing for this rate");
    QVERIFY2(kDataTimings.contains(data), "no worked-out data timing for this rate");
    // For 500000 / 2000000 this gives "f_clock_mhz=80, nom_brp=1, nom_tseg1=127, nom_tseg2=32,
    // nom_sjw=32, data_brp=1, data_tseg1=31, data_tseg2=8, data_sjw=8".
    const QString timing = QStringLiteral("f_clock_mhz=80, %1, %2")
                               .arg(kNominalTimings.value(nominal), kDataTimings.value(data));
    PcanInterface *iface = openChannel(kFdCapable, settings(nominal, true, data));
    QVERIFY(iface && iface->isOpen());
    QCOMPARE(sim.calls(QStringLiteral("CAN_InitializeFD")),
        QStringList { QStringLiteral("CAN_InitializeFD(0x51, \"%1\")").arg(timing) });
    const PcanSimControl::BusSetup bus = sim.busSetup(kHandle);
    QVERIFY(bus.initialized);
    // The rate is 80 MHz over prescaler × (1 + tseg1 + tseg2) quanta: 83333 gives 80 MHz / (6 ×
    // 160) = 83333.3 bit/s, and floor makes that 83333.
    QCOMPARE(qint64(std::floor(bus.nominalBitrate)), qint64(nominal));
    // The data rate follows the same rule: 5000000 gives 80 MHz / (1 × (1 + 12 + 3)) = 5 Mbit/s.
    QCOMPARE(qint64(std::floor(bus.dataBitrate)), qint64(data));
}

// The simulated library itself: what a real adapter would not take is refused, so the tables
// above cannot pass on a timing the adapter could not hold.
void TestPcanRates::strictLibraryRefuses_data()
{
    QTest::addColumn<QByteArray>("timing"); // empty: classic, with the code below
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("accepted");
    // A valid nominal part at 500 kbit/s (80 MHz / 160 quanta), shared by the rows that vary only
    // the data part.
    const QByteArray nominal("f_clock_mhz=80, nom_brp=1, nom_tseg1=127, nom_tseg2=32, nom_sjw=32");
    QTest::newRow("valid timing") << nominal
            + ", data_brp=1, data_tseg1=31, data_tseg2=8, data_sjw=8"
                                  << 0 << true;
    // The clock may also be given in Hz as f_clock, with the blanks left out; data_brp=2 with 40
    // quanta gives 1 Mbit/s.
    QTest::newRow("clock in Hz, no blanks")
        << QByteArray("f_clock=80000000,nom_brp=1,nom_tseg1=127,nom_tseg2=32,nom_sjw=32,"
                      "data_brp=2,data_tseg1=31,data_tseg2=8,data_sjw=8")
        << 0 << true;
    QTest::newRow("data 1 Mbit/s at prescaler 1: tseg1 63 out of range")
        << nominal + ", data_brp=1, data_tseg1=63, data_tseg2=16, data_sjw=16" << 0 << false;
    QTest::newRow("data tseg2 17")
        << nominal + ", data_brp=1, data_tseg1=22, data_tseg2=17, data_sjw=8" << 0 << false;
    QTest::newRow("nominal tseg1 257")
        << QByteArray("f_clock_mhz=80, nom_brp=1, nom_tseg1=257, nom_tseg2=32, nom_sjw=32, "
                      "data_brp=1, data_tseg1=31, data_tseg2=8, data_sjw=8")
        << 0 << false;
    QTest::newRow("prescaler 0") << nominal
            + ", data_brp=0, data_tseg1=31, data_tseg2=8, data_sjw=8"
                                 << 0 << false;
    // The timing itself fits 60 MHz (120 and 30 quanta give 500 kbit/s and 2 Mbit/s), so only the
    // clock, which is not the profile's 80 MHz, causes the refusal.
    QTest::newRow("60 MHz clock") << QByteArray(
        "f_clock_mhz=60, nom_brp=1, nom_tseg1=95, nom_tseg2=24, nom_sjw=24, "
        "data_brp=1, data_tseg1=23, data_tseg2=6, data_sjw=6")
                                  << 0 << false;
    QTest::newRow("no clock") << QByteArray(
        "nom_brp=1, nom_tseg1=127, nom_tseg2=32, nom_sjw=32, data_brp=1, "
        "data_tseg1=31, data_tseg2=8, data_sjw=8")
                              << 0 << false;
    QTest::newRow("missing data_sjw")
        << nominal + ", data_brp=1, data_tseg1=31, data_tseg2=8" << 0 << false;
    QTest::newRow("unknown key") << nominal
            + ", data_brp=1, data_tseg1=31, data_tseg2=8, data_sjw=8, data_ssp_offset=1"
                                 << 0 << false;
    // A repeated key is refused even when both values are the same.
    QTest::newRow("key twice") << nominal
            + ", nom_brp=1, data_brp=1, data_tseg1=31, data_tseg2=8, data_sjw=8"
                               << 0 << false;
    // 0x001C is the 500 kbit/s code from kClassicCodes.
    QTest::newRow("classic 500 kbit/s code") << QByteArray() << 0x001C << true;
    // Any other BTR0/BTR1 value is taken as the registers themselves (8 MHz).
    QTest::newRow("classic register value without a predefined code")
        << QByteArray() << 0x1234 << true;
}

void TestPcanRates::strictLibraryRefuses()
{
    QFETCH(QByteArray, timing);
    QFETCH(int, code);
    QFETCH(bool, accepted);
    sim.addChannel(kHandle, kAvailable, kFdCapable, "PCAN-USB FD", "4.2");
    QTest::ignoreMessage(QtDebugMsg, "PCAN-Basic: library loaded");
    driver = std::make_unique<PcanDriver>(&backend);
    // Calls go straight to the library and bypass PcanInterface, so each row is judged by the
    // simulation alone; the driver is built only so that the library is loaded.
    const PcanBasicLibrary &lib = PcanBasicLibrary::instance();
    const pcanbasic::Status status = timing.isEmpty()
        ? lib.initialize(kHandle, pcanbasic::BitrateCode(code), 0, 0, 0)
        : lib.initializeFd(kHandle, timing.data());
    // Accepted calls must return 0 and refused ones exactly 0x8000, and the bus counts as
    // initialized only when the call was accepted.
    QCOMPARE(status, accepted ? 0u : 0x8000u);
    QCOMPARE(sim.busSetup(kHandle).initialized, accepted);
    // An accepted bus is released again, and that call must succeed too.
    if (accepted)
        QCOMPARE(lib.uninitialize(kHandle), 0u);
}

QTEST_MAIN(TestPcanRates)
#include "tst_pcanrates.moc"
