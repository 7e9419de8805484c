/*
 * Exercises the LibUsbCAN driver over simulated gs_usb adapters. A GsUsbFixture plugs the
 * adapters, makeDriver builds the driver, and rescan turns each adapter into one interface per
 * channel, which fx.channel(n) and the driver's id lookups then return. The tests open and close
 * those channels and check names, ids, handle sharing and the open-handle counts on the simulated
 * adapters. The interface list must be filled, by rescan or by the backend's updateInterfaceList,
 * before any channel is looked up. Console output is checked by swapping Qt's message handler
 * through OutputCapture, and log entries through the fixture's logTexts.
 */
#include "commandline.h"
#include "gsusbfixture.h"
#include "simulatedusbhost.h"

#include <libusb.h>

#include <QTest>
#include <QTextStream>

namespace {

// Builds an adapter config that differs from the simulator defaults only in product string, serial
// and channel count.
SimulatedAdapterConfig adapterConfig(const std::string &product, const std::string &serial,
                                     uint8_t channels)
{
    SimulatedAdapterConfig c;
    c.product = product;
    c.serial = serial;
    c.channelCount = channels;
    return c;
}

// Every line the process writes to Qt's message output, in order.
QStringList *capturedOutput = nullptr;

// Ignores the message type and context; text is dropped whenever no OutputCapture is alive.
void captureOutput(QtMsgType, const QMessageLogContext &, const QString &text)
{
    if (capturedOutput)
        capturedOutput->append(text);
}

// Captures Qt's message output for the lifetime of the object. Construction points the shared
// pointer at lines before installing the handler, and destruction restores the previous handler
// before clearing the pointer. Because there is only one shared pointer, only one capture should
// be alive at a time.
class OutputCapture
{
public:
    OutputCapture()
    {
        capturedOutput = &lines;
        previous = qInstallMessageHandler(captureOutput);
    }
    ~OutputCapture()
    {
        qInstallMessageHandler(previous);
        capturedOutput = nullptr;
    }
    QStringList lines;

private:
    QtMessageHandler previous = nullptr;
};

// Builds the expected permission hint; what names the refused target, such as "the USB adapter at
// 3:7" or "the USB devices".
QString accessHint(const QString &what)
{
    return QStringLiteral("LibUsbCAN: No permission to open %1. Install the udev rule "
                          "70-orvalink-studio-raro.rules (cmake --install with prefix /usr, or "
                          "copy it from resources/linux/ to /etc/udev/rules.d), then replug the "
                          "adapter or run: sudo udevadm control --reload && sudo udevadm "
                          "trigger")
        .arg(what);
}

} // namespace

class TestLibUsbCanDriver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fourInterfacesFromTwoAdapters();
    void emptyProductNames();
    void rescanWhileOpenKeepsChannel();
    void unplugAndReplug();
    void heldByAnotherApplication();
    void accessDeniedNamesTheFix_data();
    void accessDeniedNamesTheFix();
    void channelsShareOneHandle();
    void listsBuses();
    void descriptionAndFirmware();
};

void TestLibUsbCanDriver::fourInterfacesFromTwoAdapters()
{
    GsUsbFixture fx;
    fx.plug(adapterConfig("Raro One", "ABCDEF0123456789", 1));
    fx.plug(adapterConfig("Raro Three", "3333333333333333", 3));
    LibUsbCanDriver &driver = fx.makeDriver();
    QCOMPARE(driver.name(), QStringLiteral("LibUsbCAN"));
    QVERIFY(driver.rescan());
    const QList<CanInterface *> list = driver.interfaces();
    // One interface comes from the single-channel adapter and three from the other, 1 + 3 = 4.
    QCOMPARE(list.size(), 4);
    QStringList names;
    for (CanInterface *iface : list)
        names << iface->name();
    // A single-channel adapter is named by product and serial alone, while each channel of a
    // multi-channel adapter gets a CH suffix counted from 1.
    QCOMPARE(names, (QStringList{"Raro One [ABCDEF0123456789]", "Raro Three CH1 [3333333333333333]",
                                 "Raro Three CH2 [3333333333333333]",
                                 "Raro Three CH3 [3333333333333333]"}));
    // List index 3 is the third channel of the second adapter, CH3, whose zero-based identity
    // channel is 2.
    QCOMPARE(fx.channel(3)->identity().channel, 2);
    // Ids rise in list order and the driver answers them.
    const QList<quint16> ids = driver.interfaceIds();
    for (int i = 1; i < ids.size(); ++i)
        QCOMPARE(ids.at(i), quint16(ids.at(i - 1) + 1));
    QCOMPARE(driver.interfaceById(ids.at(2)), list.at(2));
    // The scan opened each adapter briefly and closed it again.
    for (const auto &a : fx.adapters)
        QCOMPARE(a->openHandles(), 0);
}

void TestLibUsbCanDriver::emptyProductNames()
{
    GsUsbFixture fx;
    SimulatedAdapterConfig combined = adapterConfig("", "0123456789ABCDEF3", 1);
    combined.interfaces = {SimUsbInterface{{0x81, 0x02, 0x83, 0x04}}};
    fx.plug(combined);
    SimulatedAdapterConfig other = adapterConfig("", "", 1);
    other.productId = 0x6070;
    other.interfaces = {SimUsbInterface{{0x83, 0x04}}}; // LIN only
    fx.plug(other);
    LibUsbCanDriver &driver = fx.makeDriver();
    QVERIFY(driver.rescan());
    QCOMPARE(driver.interfaces().size(), 2);
    // An empty product name is replaced by one built from the endpoints found: CAN and LIN
    // endpoints together give the CAN+LIN name, and LIN alone gives the LIN name. The 17-character
    // serial shows only its first 16 characters.
    QCOMPARE(fx.channel(0)->name(), QStringLiteral("Orvalink CAN+LIN [0123456789ABCDEF]"));
    QVERIFY(fx.channel(0)->identity().modelMatches);
    QCOMPARE(fx.channel(1)->name(),
             QStringLiteral("Orvalink LIN [%1]").arg(fx.channel(1)->id() % 256));
}

void TestLibUsbCanDriver::rescanWhileOpenKeepsChannel()
{
    GsUsbFixture fx;
    fx.plug(adapterConfig("Raro", "SERIAL-KEEP-0001", 1));
    LibUsbCanDriver &driver = fx.makeDriver();
    QVERIFY(driver.rescan());
    LibUsbCanInterface *iface = fx.channel(0);
    const quint16 id = iface->id();
    iface->open();
    QVERIFY(iface->isOpen());
    QVERIFY(driver.rescan());
    QCOMPARE(driver.interfaces().size(), 1);
    // A rescan keeps the open interface as the same object with the same id, description and
    // channel, and does not close it.
    QCOMPARE(fx.channel(0), iface);
    QCOMPARE(iface->id(), id);
    QCOMPARE(iface->description(), QStringLiteral("SERIAL-KEEP-0001"));
    QCOMPARE(iface->identity().channel, 0);
    QVERIFY(iface->isOpen());
    iface->close();
}

void TestLibUsbCanDriver::unplugAndReplug()
{
    GsUsbFixture fx;
    auto adapter = fx.plug(adapterConfig("Raro", "S1", 2));
    LibUsbCanDriver &driver = fx.makeDriver();
    QVERIFY(driver.rescan());
    const QList<quint16> before = driver.interfaceIds();
    QCOMPARE(before.size(), 2);
    fx.channel(1)->open();
    QVERIFY(fx.channel(1)->isOpen());

    adapter->unplug();
    QVERIFY(driver.rescan());
    // After the unplug, a rescan drops both interfaces and the open channel's handle is closed.
    QVERIFY(driver.interfaces().isEmpty());
    QCOMPARE(adapter->openHandles(), 0);

    adapter->plug();
    QVERIFY(driver.rescan());
    const QList<quint16> after = driver.interfaceIds();
    QCOMPARE(after.size(), 2);
    // Replugged channels get new ids above the old ones, and the old ids no longer resolve.
    QVERIFY(after.at(0) > before.at(1));
    QVERIFY(!driver.interfaceById(before.at(0)));
}

void TestLibUsbCanDriver::heldByAnotherApplication()
{
    GsUsbFixture fx;
    auto adapter = fx.plug(adapterConfig("Raro", "S1", 1));
    LibUsbCanDriver &driver = fx.makeDriver();
    QVERIFY(driver.rescan());
    adapter->setHolder(SimulatedAdapter::Holder::ClaimFails);
    LibUsbCanInterface *iface = fx.channel(0);
    iface->open();
    QVERIFY(!iface->isOpen());
    // A claim refused on open logs exactly one error, naming the adapter as product [serial].
    QCOMPARE(fx.logTexts(log_level_error),
             QStringList{QString::fromUtf8("LibUsbCAN: Cannot open Raro [S1] \u2014 the device may "
                                           "be in use by another application")});
    QCOMPARE(adapter->openHandles(), 0);
    // An adapter held during a scan contributes no channel this time.
    adapter->setHolder(SimulatedAdapter::Holder::OpenFails);
    fx.plug(adapterConfig("Other", "S2", 1));
    QVERIFY(driver.rescan());
    // With opening refused, the rescan keeps the interface already known and adds the newly
    // plugged adapter.
    QCOMPARE(driver.interfaces().size(), 2); // the known one stays, the new one joins
    adapter->setHolder(SimulatedAdapter::Holder::None);
}

// Marks where permission is refused: on the scan's open of an adapter, on opening an
// already-scanned channel, or on listing the USB devices.
enum class DeniedAt { Scan, Open, DeviceList };

void TestLibUsbCanDriver::accessDeniedNamesTheFix_data()
{
    QTest::addColumn<int>("deniedAt");
    QTest::addColumn<int>("holder");
    QTest::addColumn<int>("listError");
    QTest::addColumn<QString>("failureLine"); // the warning the hint must follow
    QTest::addColumn<QString>("hint"); // empty: no hint

    using H = SimulatedAdapter::Holder;
    // The adapter is plugged at bus 3, address 7, so its path "3:7" appears in this line; -2 is
    // the access-denied status.
    const QString openFailed = QStringLiteral("LibUsbCanDriver: Failed to open device \"3:7\" - "
                                              "error code: -2");
    QTest::newRow("scan finds an adapter it may not open")
        << int(DeniedAt::Scan) << int(H::OpenFails) << 0 << openFailed
        << accessHint("the USB adapter at 3:7");
    QTest::newRow("open of a known adapter refused")
        << int(DeniedAt::Open) << int(H::OpenFails) << 0 << openFailed
        << accessHint("the USB adapter at 3:7");
    QTest::newRow("device list refused")
        << int(DeniedAt::DeviceList) << int(H::None) << int(LIBUSB_ERROR_ACCESS)
        << QStringLiteral("LibUsbCanDriver: Failed to scan devices: -2")
        << accessHint("the USB devices");
    // Not a permission problem: the udev rule would not help, so nothing points at it.
    QTest::newRow("claimed by another program") << int(DeniedAt::Open) << int(H::ClaimFails) << 0
                                                << QString() << QString();
    QTest::newRow("device list I/O error") << int(DeniedAt::DeviceList) << int(H::None)
                                           << int(LIBUSB_ERROR_IO)
                                           << QStringLiteral("LibUsbCanDriver: Failed to scan "
                                                             "devices: -3")
                                           << QString();
}

void TestLibUsbCanDriver::accessDeniedNamesTheFix()
{
    QFETCH(int, deniedAt);
    QFETCH(int, holder);
    QFETCH(int, listError);
    QFETCH(QString, failureLine);
    QFETCH(QString, hint);

    GsUsbFixture fx;
    auto adapter = SimulatedAdapter::create(adapterConfig("Raro", "S1", 1));
    adapter->plug(3, 7);
    fx.adapters.push_back(adapter);
    QCOMPARE(QString::fromStdString(adapter->path()), QStringLiteral("3:7"));
    LibUsbCanDriver &driver = fx.makeDriver();
    // Only the Open case needs the channel listed before the denial is set up; in the other cases
    // the denial happens during the rescan itself.
    if (DeniedAt(deniedAt) == DeniedAt::Open)
        QVERIFY(driver.rescan());

    adapter->setHolder(SimulatedAdapter::Holder(holder));
    if (listError != 0)
        SimulatedUsbHost::failNextDeviceList(listError);
    {
        OutputCapture output;
        if (DeniedAt(deniedAt) == DeniedAt::Open) {
            fx.channel(0)->open();
            QVERIFY(!fx.channel(0)->isOpen());
        } else {
            // rescan returns false only when the device list fails, and in every case no interface
            // results.
            QCOMPARE(driver.rescan(), listError == 0);
            QVERIFY(driver.interfaces().isEmpty());
        }
        if (!failureLine.isEmpty()) {
            const qsizetype at = output.lines.indexOf(failureLine);
            QVERIFY2(at >= 0, qPrintable(output.lines.join('\n')));
            // The hint is the very next line on the console, written through the log (which
            // quotes the text).
            if (!hint.isEmpty()) {
                QVERIFY2(at + 1 < output.lines.size(), qPrintable(output.lines.join('\n')));
                QCOMPARE(output.lines.at(at + 1), QStringLiteral("[ WARNING ] \"%1\"").arg(hint));
            }
        }
    }
    adapter->setHolder(SimulatedAdapter::Holder::None);

    const QStringList warnings = fx.logTexts(log_level_warning);
    // Afterwards the warning log holds exactly the hint; when no hint is expected, no warning
    // mentions udev.
    if (hint.isEmpty())
        QCOMPARE(warnings.filter(QStringLiteral("udev")), QStringList());
    else
        QCOMPARE(warnings, QStringList{hint});
}

void TestLibUsbCanDriver::channelsShareOneHandle()
{
    GsUsbFixture fx;
    auto adapter = fx.plug(adapterConfig("Raro", "S3", 3));
    LibUsbCanDriver &driver = fx.makeDriver();
    QVERIFY(driver.rescan());
    fx.channel(0)->open();
    fx.channel(2)->open();
    QVERIFY(fx.channel(0)->isOpen() && fx.channel(2)->isOpen());
    // Two open channels of one adapter share a single handle.
    QCOMPARE(adapter->openHandles(), 1);
    fx.channel(0)->close();
    // Closing one channel stops only that channel and keeps the handle for the other; the last
    // close releases the handle.
    QCOMPARE(adapter->openHandles(), 1);
    QVERIFY(adapter->channelStarted(2));
    QVERIFY(!adapter->channelStarted(0));
    fx.channel(2)->close();
    QCOMPARE(adapter->openHandles(), 0);
}

void TestLibUsbCanDriver::listsBuses()
{
    GsUsbFixture fx;
    fx.plug(adapterConfig("Raro One", "ONE", 1));
    fx.plug(adapterConfig("Raro Two", "", 2));
    // The driver is built by hand and registered with the backend, so the interface list comes
    // from updateInterfaceList rather than from rescan.
    auto *driver = new LibUsbCanDriver(&fx.backend);
    fx.driver.reset(driver);
    fx.backend.addCanDriver(driver);
    fx.backend.updateInterfaceList();
    QString out;
    QTextStream stream(&out);
    writeBusList(fx.backend, stream);
    const QList<quint16> ids = fx.backend.getInterfaceIdList();
    QCOMPARE(ids.size(), 3);
    // The second adapter has no serial, so its description column shows this path and its names
    // carry the id modulo 256.
    const QString path = fx.adapters.at(1)->path().c_str();
    // Each line ends with the --channel number that picks the bus: the second adapter's first
    // channel shares 0 with the first adapter, so no number picks it.
    QCOMPARE(out, QStringLiteral("  %1  Raro One [ONE]  ONE  --channel 0\n"
                                 "  %2  Raro Two CH1 [%3]  %4  (--channel 0 picks an earlier bus; "
                                 "choose this one in the window)\n"
                                 "  %5  Raro Two CH2 [%6]  %4  --channel 1\n")
                      .arg(QString::number(ids.at(0)), QString::number(ids.at(1)),
                           QString::number(ids.at(1) % 256), path, QString::number(ids.at(2)),
                           QString::number(ids.at(2) % 256)));
}

void TestLibUsbCanDriver::descriptionAndFirmware()
{
    GsUsbFixture fx;
    SimulatedAdapterConfig c = adapterConfig("Raro", "SN-1", 1);
    c.softwareVersion = 17;
    c.hardwareVersion = 3;
    fx.plug(c);
    fx.makeDriver().rescan();
    QCOMPARE(fx.channel(0)->description(), QStringLiteral("SN-1"));
    // The firmware text is built from the software and hardware versions the adapter reports, here
    // 17 and 3.
    QCOMPARE(fx.channel(0)->firmwareText(), QStringLiteral("SW: 17, HW: 3"));
    // reportedName carries the simulator's default manufacturer string.
    QCOMPARE(fx.channel(0)->identity().reportedName, QStringLiteral("Orvalink Test"));
}

QTEST_MAIN(TestLibUsbCanDriver)
#include "tst_libusbcandriver.moc"
