// Library context, adapter scan, open and close.

#include "transportfixture.h"

#include <libusb.h>

#include <QTest>

#include <chrono>

// Registers the interface list type with Qt's meta-type system, so scanEndpointMasks_data can
// store it in a data column and QFETCH can read it back.
Q_DECLARE_METATYPE(std::vector<SimUsbInterface>)

class TestGsUsbScan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void initRejectsNullOut();
    void initFailure_data();
    void initFailure();
    void exitStopsEventThread();
    void scanRejectsNullArguments();
    void scanListingError_data();
    void scanListingError();
    void scanFindsGsUsbAdaptersOnly();
    void scanEndpointMasks_data();
    void scanEndpointMasks();
    void scanStrings_data();
    void scanStrings();
    void scanKeepsHeldAdapterInPlace();
    void scanSkipsUnreadableDescriptor();
    void scanIsNotCrowdedOutByOtherDevices();
    void scanRecordsAtMost64Adapters();
    void scanWithNothingPlugged();
    void openRejectsNullArguments();
    void openPath_data();
    void openPath();
    void channelCount_data();
    void channelCount();
    void openClaimsAndCloseReleases();
    void openHeldByAnotherApplication_data();
    void openHeldByAnotherApplication();
    void openDetachesKernelDriver();
    void openWithoutKernelDriverDetach_data();
    void openWithoutKernelDriverDetach();
    void openFailsWithoutDeviceConfiguration_data();
    void openFailsWithoutDeviceConfiguration();
    void openUnpluggedAdapter();
    void closeNull();

private:
    // Each test function gets a fresh fixture: init creates it with a live library context, and
    // cleanup hands it back and fails the test if the fixture reports leftover problems.
    std::unique_ptr<TransportFixture> fx;
};

void TestGsUsbScan::init()
{
    fx = beginTransportTest();
    QVERIFY(fx->context);
}

void TestGsUsbScan::cleanup()
{
    const QStringList problems = endTransportTest(fx);
    // The problems are joined with "; " so all of them appear in one failure message.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

void TestGsUsbScan::initRejectsNullOut()
{
    // A null out-pointer is refused with -1 before any library context is created.
    QCOMPARE(gsusb_init(nullptr), -1);
}

void TestGsUsbScan::initFailure_data()
{
    QTest::addColumn<int>("libusbError");
    QTest::addColumn<int>("status");
    // Each row pairs a libusb init error with the status it must map to, following the same table
    // usb_map_error is tested against; for example LIBUSB_ERROR_OTHER falls to the catch-all -99.
    QTest::newRow("no memory") << int(LIBUSB_ERROR_NO_MEM) << -5;
    QTest::newRow("access") << int(LIBUSB_ERROR_ACCESS) << -2;
    QTest::newRow("other") << int(LIBUSB_ERROR_OTHER) << -99;
}

void TestGsUsbScan::initFailure()
{
    QFETCH(int, libusbError);
    QFETCH(int, status);
    SimulatedUsbHost::failNextInit(libusbError);
    // The pointer is preset to a non-null value so the check below proves that a failed init
    // writes nullptr rather than leaving the caller's pointer untouched.
    gsusb_context *context = reinterpret_cast<gsusb_context *>(0x1);
    QCOMPARE(gsusb_init(&context), status);
    QVERIFY(context == nullptr);
}

void TestGsUsbScan::exitStopsEventThread()
{
    gsusb_context *second = nullptr;
    QCOMPARE(gsusb_init(&second), 0);
    // There are two live contexts, the fixture's own and the one just created, so exiting the
    // second must leave the first running.
    QCOMPARE(SimulatedUsbHost::liveContexts(), 2);
    const auto started = std::chrono::steady_clock::now();
    gsusb_exit(second);
    // The thread is woken, not left to notice within its 100 ms wait; well inside 1000 ms.
    QVERIFY(elapsedMs(started) < 1000);
    QCOMPARE(SimulatedUsbHost::liveContexts(), 1);
    // Exit is also called with a null context; the test only requires that this call returns.
    gsusb_exit(nullptr);
}

void TestGsUsbScan::scanRejectsNullArguments()
{
    gsusb_device_info *records = nullptr;
    std::size_t count = 0;
    // Each argument is nulled in turn, and any one of them missing yields -1.
    QCOMPARE(gsusb_scan(nullptr, &records, &count), -1);
    QCOMPARE(gsusb_scan(fx->context, nullptr, &count), -1);
    QCOMPARE(gsusb_scan(fx->context, &records, nullptr), -1);
}

void TestGsUsbScan::scanListingError_data()
{
    QTest::addColumn<int>("libusbError");
    QTest::addColumn<int>("status");
    // The listing error is mapped like any other libusb error: out of memory becomes -5 and I/O
    // becomes -3.
    QTest::newRow("no memory") << int(LIBUSB_ERROR_NO_MEM) << -5;
    QTest::newRow("io") << int(LIBUSB_ERROR_IO) << -3;
}

void TestGsUsbScan::scanListingError()
{
    QFETCH(int, libusbError);
    QFETCH(int, status);
    fx->plug();
    SimulatedUsbHost::failNextDeviceList(libusbError);
    gsusb_device_info *records = nullptr;
    // Count starts at 7 so the test can see the failed scan reset it to 0 and leave records null.
    std::size_t count = 7;
    QCOMPARE(gsusb_scan(fx->context, &records, &count), status);
    QVERIFY(!records);
    QCOMPARE(count, std::size_t(0));
}

void TestGsUsbScan::scanFindsGsUsbAdaptersOnly()
{
    SimulatedAdapterConfig mouse;
    mouse.vendorId = 0x046D;
    mouse.productId = 0xC52B;
    mouse.product = "USB Receiver";
    SimulatedAdapterConfig first;
    first.serial = "FIRST";
    SimulatedAdapterConfig second;
    second.productId = 0x6070;
    second.serial = "SECOND";
    second.channelCount = 2;
    SimulatedAdapterConfig lookalike; // right vendor, other product
    lookalike.productId = 0x6071;

    // Non-matching devices are plugged before and between the adapters. Of these four devices only
    // the two adapters yield records, and the records keep plug order, so FIRST comes before
    // SECOND.
    fx->plug(mouse);
    auto a = fx->plug(first);
    fx->plug(lookalike);
    auto b = fx->plug(second);

    gsusb_device_info *records = nullptr;
    std::size_t count = 0;
    QCOMPARE(gsusb_scan(fx->context, &records, &count), 0);
    QCOMPARE(count, std::size_t(2));
    QCOMPARE(QByteArray(records[0].serial), QByteArray("FIRST"));
    QCOMPARE(QByteArray(records[1].serial), QByteArray("SECOND"));
    // No productId is set on first, so 0x606F here is the simulator's default product id.
    QCOMPARE(records[0].product_id, std::uint16_t(0x606F));
    QCOMPARE(records[1].product_id, std::uint16_t(0x6070));
    QCOMPARE(records[1].vendor_id, std::uint16_t(0x1D50));
    QCOMPARE(QByteArray(records[1].path), QByteArray::fromStdString(b->path()));
    QCOMPARE(int(records[1].bus), int(b->busNumber()));
    QCOMPARE(int(records[1].address), int(b->deviceAddress()));
    QCOMPARE(QByteArray(records[0].manufacturer), QByteArray("Orvalink Test"));
    QCOMPARE(QByteArray(records[0].product), QByteArray("gs_usb simulator"));
    // Identity beyond the descriptors comes later, from the opened adapter.
    QCOMPARE(int(records[1].channel_count), 0);
    QCOMPARE(records[1].sw_version, 0u);
    QCOMPARE(records[1].hw_version, 0u);
    // The scan closed what it opened for the strings.
    QCOMPARE(a->openHandles(), 0);
    QCOMPARE(b->openHandles(), 0);
    gsusb_free_records(records);
}

void TestGsUsbScan::scanEndpointMasks_data()
{
    QTest::addColumn<std::vector<SimUsbInterface>>("interfaces");
    QTest::addColumn<int>("configError");
    QTest::addColumn<int>("inMask");
    QTest::addColumn<int>("outMask");
    using I = SimUsbInterface;
    // Each endpoint address sets bit (address & 0x0F) of the mask for its direction. For example,
    // 0x81 is IN endpoint 1, giving 1 << 1 = 0x0002, and 0x02 is OUT endpoint 2, giving 1 << 2 =
    // 0x0004.
    QTest::newRow("CAN endpoints")
        << std::vector<I> { I { { 0x81, 0x02 } } } << 0 << 0x0002 << 0x0004;
    QTest::newRow("LIN endpoints")
        << std::vector<I> { I { { 0x83, 0x04 } } } << 0 << 0x0008 << 0x0010;
    // Masks from several endpoints are ORed together: IN gives 0x0002 | 0x0008 = 0x000A and OUT
    // gives 0x0004 | 0x0010 = 0x0014. The result is the same whether the endpoints sit in one
    // interface or in two.
    QTest::newRow("CAN and LIN in one interface")
        << std::vector<I> { I { { 0x81, 0x02, 0x83, 0x04 } } } << 0 << 0x000A << 0x0014;
    QTest::newRow("CAN and LIN in two interfaces")
        << std::vector<I> { I { { 0x81, 0x02 } }, I { { 0x83, 0x04 } } } << 0 << 0x000A << 0x0014;
    // Endpoint number 15 reaches the top bit, 1 << 15 = 0x8000, so the 16-bit mask covers every
    // endpoint number.
    QTest::newRow("endpoint 15") << std::vector<I> { I { { 0x8F, 0x0F } } } << 0 << 0x8000
                                 << 0x8000;
    QTest::newRow("no endpoints") << std::vector<I> { I {} } << 0 << 0 << 0;
    // When the configuration descriptor cannot be read, the adapter is still listed, only with
    // both masks at zero.
    QTest::newRow("configuration unreadable")
        << std::vector<I> { I { { 0x81, 0x02 } } } << int(LIBUSB_ERROR_NOT_FOUND) << 0 << 0;
}

void TestGsUsbScan::scanEndpointMasks()
{
    QFETCH(std::vector<SimUsbInterface>, interfaces);
    QFETCH(int, configError);
    SimulatedAdapterConfig config;
    config.interfaces = interfaces;
    config.configError = configError;
    fx->plug(config);
    gsusb_device_info *records = nullptr;
    std::size_t count = 0;
    QCOMPARE(gsusb_scan(fx->context, &records, &count), 0);
    QCOMPARE(count, std::size_t(1));
    QTEST(int(records[0].in_endpoint_mask), "inMask");
    QTEST(int(records[0].out_endpoint_mask), "outMask");
    gsusb_free_records(records);
}

void TestGsUsbScan::scanStrings_data()
{
    QTest::addColumn<QByteArray>("product");
    QTest::addColumn<int>("stringError");
    QTest::addColumn<QByteArray>("expected");
    // Seventy bytes is more than the 63 the field can hold before its terminator.
    const QByteArray seventy(70, 'p');
    QTest::newRow("plain") << QByteArray("CANable 2.0") << 0 << QByteArray("CANable 2.0");
    QTest::newRow("63 characters fit") << QByteArray(63, 'x') << 0 << QByteArray(63, 'x');
    QTest::newRow("longer text is cut to 63") << seventy << 0 << QByteArray(63, 'p');
    // Each byte outside ASCII is replaced on its own, so the two-byte UTF-8 character becomes two
    // question marks.
    QTest::newRow("non-ASCII becomes ?") << QByteArray("Caf\xc3\xa9") << 0 << QByteArray("Caf??");
    // An empty product leaves the descriptor's string index at 0, meaning no string, and the field
    // stays empty.
    QTest::newRow("no string (index 0)") << QByteArray() << 0 << QByteArray();
    // A failed string read leaves the field empty instead of failing the scan.
    QTest::newRow("unreadable strings")
        << QByteArray("Hidden") << int(LIBUSB_ERROR_PIPE) << QByteArray();
}

void TestGsUsbScan::scanStrings()
{
    QFETCH(QByteArray, product);
    QFETCH(int, stringError);
    QFETCH(QByteArray, expected);
    SimulatedAdapterConfig config;
    config.product = product.toStdString();
    config.stringError = stringError;
    fx->plug(config);
    gsusb_device_info *records = nullptr;
    std::size_t count = 0;
    QCOMPARE(gsusb_scan(fx->context, &records, &count), 0);
    QCOMPARE(count, std::size_t(1));
    QCOMPARE(QByteArray(records[0].product), expected);
    // Byte 63 is zero in every row, so the field is terminated even when the text was cut.
    QCOMPARE(int(records[0].product[63]), 0);
    gsusb_free_records(records);
}

void TestGsUsbScan::scanKeepsHeldAdapterInPlace()
{
    SimulatedAdapterConfig config;
    config.serial = "ONE";
    fx->plug(config);
    config.serial = "HELD";
    auto held = fx->plug(config);
    config.serial = "THREE";
    fx->plug(config);
    // The holder is set after plugging, so the scan lists the adapter but cannot open it to read
    // its strings.
    held->setHolder(SimulatedAdapter::Holder::OpenFails);

    gsusb_device_info *records = nullptr;
    std::size_t count = 0;
    QCOMPARE(gsusb_scan(fx->context, &records, &count), 0);
    QCOMPARE(count, std::size_t(3));
    QCOMPARE(QByteArray(records[0].serial), QByteArray("ONE"));
    // The held adapter keeps its place between ONE and THREE with empty strings. Fields that come
    // from descriptors without opening, such as the path and the mask 0x0002 (IN endpoint 1), are
    // still filled.
    QCOMPARE(QByteArray(records[1].serial), QByteArray());
    QCOMPARE(QByteArray(records[1].product), QByteArray());
    QCOMPARE(QByteArray(records[1].path), QByteArray::fromStdString(held->path()));
    QCOMPARE(records[1].in_endpoint_mask, std::uint16_t(0x0002));
    QCOMPARE(QByteArray(records[2].serial), QByteArray("THREE"));
    gsusb_free_records(records);
}

void TestGsUsbScan::scanSkipsUnreadableDescriptor()
{
    SimulatedAdapterConfig broken;
    // A device descriptor read error drops the device from the result entirely, unlike a failed
    // open, which keeps a record.
    broken.descriptorError = LIBUSB_ERROR_IO;
    broken.serial = "BROKEN";
    SimulatedAdapterConfig good;
    good.serial = "GOOD";
    fx->plug(broken);
    fx->plug(good);
    gsusb_device_info *records = nullptr;
    std::size_t count = 0;
    QCOMPARE(gsusb_scan(fx->context, &records, &count), 0);
    QCOMPARE(count, std::size_t(1));
    QCOMPARE(QByteArray(records[0].serial), QByteArray("GOOD"));
    gsusb_free_records(records);
}

void TestGsUsbScan::scanIsNotCrowdedOutByOtherDevices()
{
    // A machine with many USB devices (hubs, receivers, cameras): the adapter after them is
    // still found, and none of them is opened.
    SimulatedAdapterConfig other;
    other.vendorId = 0x8087;
    other.productId = 0x0024;
    std::vector<std::shared_ptr<SimulatedAdapter>> others;
    // Seventy unrelated devices is more than the 64-record cap, so AFTER70 is found only if the
    // cap counts matching adapters alone.
    for (int i = 0; i < 70; ++i)
        others.push_back(fx->plug(other));
    SimulatedAdapterConfig adapter;
    adapter.serial = "AFTER70";
    fx->plug(adapter);
    gsusb_device_info *records = nullptr;
    std::size_t count = 0;
    QCOMPARE(gsusb_scan(fx->context, &records, &count), 0);
    QCOMPARE(count, std::size_t(1));
    QCOMPARE(QByteArray(records[0].serial), QByteArray("AFTER70"));
    gsusb_free_records(records);
    for (const auto &o : others)
        QCOMPARE(o->usbTraffic(), std::uint64_t(0));
}

void TestGsUsbScan::scanRecordsAtMost64Adapters()
{
    for (int i = 0; i < 70; ++i) {
        SimulatedAdapterConfig config;
        config.serial = "S" + std::to_string(i);
        fx->plug(config);
    }
    gsusb_device_info *records = nullptr;
    std::size_t count = 0;
    QCOMPARE(gsusb_scan(fx->context, &records, &count), 0);
    // Of 70 adapters, the first 64 in plug order are kept, S0 through S63; the rest are dropped
    // without an error.
    QCOMPARE(count, std::size_t(64));
    QCOMPARE(QByteArray(records[0].serial), QByteArray("S0"));
    QCOMPARE(QByteArray(records[63].serial), QByteArray("S63"));
    gsusb_free_records(records);
}

void TestGsUsbScan::scanWithNothingPlugged()
{
    // The pointer is preset to a non-null sentinel that the scan must replace, since the value is
    // then handed to gsusb_free_records.
    gsusb_device_info *records = reinterpret_cast<gsusb_device_info *>(0x1);
    std::size_t count = 9;
    QCOMPARE(gsusb_scan(fx->context, &records, &count), 0);
    QCOMPARE(count, std::size_t(0));
    gsusb_free_records(records);
    // Freeing null records is also accepted.
    gsusb_free_records(nullptr);
}

void TestGsUsbScan::openRejectsNullArguments()
{
    auto a = fx->plug();
    // The record is valid, so each call below fails only because of its one null argument.
    const gsusb_device_info record = recordFor(*a);
    gsusb_device *device = nullptr;
    QCOMPARE(gsusb_open(nullptr, &record, &device), -1);
    QCOMPARE(gsusb_open(fx->context, nullptr, &device), -1);
    QCOMPARE(gsusb_open(fx->context, &record, nullptr), -1);
    // None of the rejected calls left a handle open.
    QCOMPARE(a->openHandles(), 0);
}

void TestGsUsbScan::openPath_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("exact") << QByteArray("1:42") << 0;
    // Bus and address are reduced to 8 bits before comparing: 257 & 0xFF = 1 and 298 & 0xFF = 42,
    // so "257:298" opens the adapter at 1:42.
    QTest::newRow("bus and address compared as 8 bits") << QByteArray("257:298") << 0;
    // A well-formed path that names no plugged adapter gives -1, device not found.
    QTest::newRow("other address") << QByteArray("1:43") << -1;
    QTest::newRow("other bus") << QByteArray("2:42") << -1;
    // A path that is not two numbers around a colon gives -4, invalid parameter.
    QTest::newRow("empty") << QByteArray("") << -4;
    QTest::newRow("one number") << QByteArray("1") << -4;
    QTest::newRow("words") << QByteArray("bus:address") << -4;
    QTest::newRow("wrong separator") << QByteArray("1-42") << -4;
}

void TestGsUsbScan::openPath()
{
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    auto a = SimulatedAdapter::create();
    a->plug(1, 42);
    fx->adapters.push_back(a);
    // The record is zeroed apart from the path, so the path alone decides which adapter open
    // picks.
    gsusb_device_info record = {};
    std::snprintf(record.path, sizeof record.path, "%s", path.constData());
    gsusb_device *device = nullptr;
    QCOMPARE(gsusb_open(fx->context, &record, &device), status);
    // A device is returned exactly when the status is 0.
    QCOMPARE(device != nullptr, status == 0);
    if (device)
        QCOMPARE(gsusb_close(device), 0);
    QCOMPARE(a->openHandles(), 0);
}

void TestGsUsbScan::channelCount_data()
{
    QTest::addColumn<int>("reportedHighest");
    QTest::addColumn<int>("channels");
    // The adapter reports its highest channel index, so the count is that index plus one, never
    // more than 8. For example, 2 gives 3, while 11 and 255 both give 8.
    QTest::newRow("highest 0 is one channel") << 0 << 1;
    QTest::newRow("highest 2") << 2 << 3;
    QTest::newRow("highest 7") << 7 << 8;
    QTest::newRow("highest 11 capped at 8") << 11 << 8;
    QTest::newRow("highest 255 capped at 8") << 255 << 8;
}

void TestGsUsbScan::channelCount()
{
    QFETCH(int, reportedHighest);
    QFETCH(int, channels);
    SimulatedAdapterConfig config;
    config.channelCount = 8;
    config.reportedHighestChannel = std::uint8_t(reportedHighest);
    // gsusb_versions passes these values through unchanged, as the comparisons below show.
    config.softwareVersion = 0x00020001;
    config.hardwareVersion = 0x00000003;
    auto a = fx->plug(config);
    gsusb_device *device = fx->open(*a);
    QVERIFY(device);
    std::uint8_t count = 0;
    QCOMPARE(gsusb_channel_count(device, &count), 0);
    QCOMPARE(int(count), channels);
    std::uint32_t sw = 0;
    std::uint32_t hw = 0;
    QCOMPARE(gsusb_versions(device, &sw, &hw), 0);
    QCOMPARE(sw, 0x00020001u);
    QCOMPARE(hw, 3u);
    // Both queries give -1 for a null device or a null out-pointer.
    QCOMPARE(gsusb_channel_count(nullptr, &count), -1);
    QCOMPARE(gsusb_channel_count(device, nullptr), -1);
    QCOMPARE(gsusb_versions(device, nullptr, &hw), -1);
}

void TestGsUsbScan::openClaimsAndCloseReleases()
{
    auto a = fx->plug();
    gsusb_device *device = fx->open(*a);
    QVERIFY(device);
    QVERIFY(a->interfaceClaimed(0));
    const auto requests = a->controlRequests();
    // Open sends exactly one control request, the 12-byte read that
    // openFailsWithoutDeviceConfiguration shows open cannot do without.
    QCOMPARE(int(requests.size()), 1);
    QCOMPARE(int(requests[0].requestType), 0xC1);
    QCOMPARE(int(requests[0].request), 5);
    QCOMPARE(int(requests[0].value), 0);
    QCOMPARE(int(requests[0].index), 0);
    QCOMPARE(int(requests[0].length), 12);
    // A second open of the same adapter cannot claim it.
    QVERIFY(!fx->open(*a));
    // The second open cannot claim the interface and gives -99. It closes its own handle, so only
    // the first handle remains.
    QCOMPARE(fx->lastStatus, -99);
    QCOMPARE(a->openHandles(), 1);
    fx->close(device);
    // Close releases both the interface and the handle.
    QVERIFY(!a->interfaceClaimed(0));
    QCOMPARE(a->openHandles(), 0);
}

void TestGsUsbScan::openHeldByAnotherApplication_data()
{
    QTest::addColumn<int>("holder");
    QTest::addColumn<int>("status");
    // A refused open maps to -2, access denied; a refused claim maps to -99.
    QTest::newRow("open refused") << int(SimulatedAdapter::Holder::OpenFails) << -2;
    QTest::newRow("claim refused") << int(SimulatedAdapter::Holder::ClaimFails) << -99;
}

void TestGsUsbScan::openHeldByAnotherApplication()
{
    QFETCH(int, holder);
    QFETCH(int, status);
    auto a = fx->plug();
    a->setHolder(SimulatedAdapter::Holder(holder));
    QVERIFY(!fx->open(*a));
    QCOMPARE(fx->lastStatus, status);
    QCOMPARE(a->openHandles(), 0);
    // No control request reaches the adapter in either case, so the configuration read is only
    // sent once the claim has succeeded.
    QVERIFY(a->controlRequests().empty());
}

void TestGsUsbScan::openDetachesKernelDriver()
{
    SimulatedAdapterConfig config;
    config.kernelDriverBound = true;
    auto a = fx->plug(config);
    gsusb_device *device = fx->open(*a);
    QVERIFY(device);
    QVERIFY(!a->kernelDriverBound());
    // A bound kernel driver is detached once on open and reattached once on close.
    QCOMPARE(a->kernelDriverDetaches(), 1);
    fx->close(device);
    QVERIFY(a->kernelDriverBound());
    QCOMPARE(a->kernelDriverAttaches(), 1);
}

void TestGsUsbScan::openWithoutKernelDriverDetach_data()
{
    QTest::addColumn<bool>("kernelDriver");
    QTest::addColumn<int>("status");
    QTest::newRow("nothing to detach") << false << 0;
    // When detaching is unsupported, a bound kernel driver keeps the interface: open fails with
    // -99 and the driver stays bound. With no bound driver, open succeeds.
    QTest::newRow("kernel driver keeps the interface") << true << -99;
}

void TestGsUsbScan::openWithoutKernelDriverDetach()
{
    QFETCH(bool, kernelDriver);
    QFETCH(int, status);
    SimulatedAdapterConfig config;
    config.kernelDetachSupported = false;
    config.kernelDriverBound = kernelDriver;
    auto a = fx->plug(config);
    gsusb_device *device = fx->open(*a);
    QCOMPARE(fx->lastStatus, status);
    QCOMPARE(device != nullptr, status == 0);
    if (device)
        fx->close(device);
    QCOMPARE(a->openHandles(), 0);
    QCOMPARE(a->kernelDriverBound(), kernelDriver);
}

void TestGsUsbScan::openFailsWithoutDeviceConfiguration_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("shortLength");
    QTest::newRow("stalled") << int(RequestFault::Stall) << 0;
    QTest::newRow("transfer error") << int(RequestFault::Error) << 0;
    // A reply of 8 bytes, or of none, is shorter than the 12 the read asks for and counts as a
    // failure.
    QTest::newRow("answered short") << int(RequestFault::Short) << 8;
    QTest::newRow("answered with nothing") << int(RequestFault::Short) << 0;
    QTest::newRow("not answered") << int(RequestFault::Timeout) << 0;
    QTest::newRow("adapter vanished") << int(RequestFault::Vanish) << 0;
}

void TestGsUsbScan::openFailsWithoutDeviceConfiguration()
{
    QFETCH(int, kind);
    QFETCH(int, shortLength);
    auto a = fx->plug();
    RequestFault fault;
    fault.kind = RequestFault::Kind(kind);
    fault.shortLength = shortLength;
    // The fault is injected on request 5, the configuration read that open issues.
    a->setRequestFault(5, fault);
    const auto started = std::chrono::steady_clock::now();
    QVERIFY(!fx->open(*a));
    // Every fault kind gives -1, and open undoes its claim and closes its handle.
    QCOMPARE(fx->lastStatus, -1);
    // Bounded by the 1000 ms control timeout (generous margin for a loaded machine).
    QVERIFY(elapsedMs(started) < 3000);
    QVERIFY(!a->interfaceClaimed(0));
    QCOMPARE(a->openHandles(), 0);
}

void TestGsUsbScan::openUnpluggedAdapter()
{
    auto a = fx->plug();
    const gsusb_device_info record = recordFor(*a);
    // The record is taken while the adapter is plugged and the adapter is then removed, so open
    // fails with -1 and leaves device null.
    a->unplug();
    gsusb_device *device = nullptr;
    QCOMPARE(gsusb_open(fx->context, &record, &device), -1);
    QVERIFY(!device);
}

void TestGsUsbScan::closeNull()
{
    // Closing a null device gives -1.
    QCOMPARE(gsusb_close(nullptr), -1);
}

QTEST_GUILESS_MAIN(TestGsUsbScan)
#include "tst_gsusbscan.moc"
