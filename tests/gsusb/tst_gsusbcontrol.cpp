// The control requests as they go over the wire, and what the library makes of the answers.

#include "transportfixture.h"

#include <QTest>

#include <chrono>

namespace {

// Copies the recorded payload so it can be compared with QByteArray::fromHex literals.
QByteArray bytesOf(const std::vector<std::uint8_t> &data)
{
    return QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(data.size()));
}

RequestFault faultOf(RequestFault::Kind kind, int shortLength = 0)
{
    RequestFault fault;
    fault.kind = kind;
    fault.shortLength = shortLength;
    return fault;
}

} // namespace

class TestGsUsbControl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void hostFormatBytes();
    void bitTimingPayload_data();
    void bitTimingPayload();
    void refusedTimingLeavesChannelUnconfigured();
    void extendedConstants();
    void plainConstantsOnly();
    void shortExtendedAnswerIsTakenAsIs();
    void constantsUnavailable();
    void termination();
    void terminationNeedsFeature();
    void terminationAnswerShort();
    void timestamp_data();
    void timestamp();
    void unansweredRequestEndsAtTimeout();
    void partlyAcceptedRequestFails();
    void adapterVanishes();
    void nullAndOutOfRangeArguments();

private:
    gsusb_device *openDefault(SimulatedAdapterConfig config = {});

    std::unique_ptr<TransportFixture> fx;
    // Kept so tests can inspect what the adapter received. cleanup() releases it before
    // endTransportTest runs its checks.
    std::shared_ptr<SimulatedAdapter> adapter;
};

void TestGsUsbControl::init()
{
    fx = beginTransportTest();
    QVERIFY(fx->context);
}

void TestGsUsbControl::cleanup()
{
    adapter.reset();
    const QStringList problems = endTransportTest(fx);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

gsusb_device *TestGsUsbControl::openDefault(SimulatedAdapterConfig config)
{
    adapter = fx->plug(std::move(config));
    gsusb_device *device = fx->open(*adapter);
    // Forgets the requests made while opening, so each test sees only its own traffic.
    adapter->clearRecords();
    return device;
}

void TestGsUsbControl::hostFormatBytes()
{
    gsusb_device *device = openDefault();
    QVERIFY(device);
    QCOMPARE(gsusb_host_format(device), 0);
    const auto records = adapter->controlRequests();
    QCOMPARE(int(records.size()), 1);
    QCOMPARE(int(records[0].requestType), 0x41);
    QCOMPARE(int(records[0].request), 0);
    QCOMPARE(int(records[0].value), 0);
    QCOMPARE(int(records[0].index), 0);
    QCOMPARE(int(records[0].length), 4);
    // 0x0000BEEF sent as 4 little-endian bytes (EF BE 00 00), with request 0 and request type
    // 0x41.
    QCOMPARE(bytesOf(records[0].data), QByteArray::fromHex("EFBE0000"));
    QCOMPARE(adapter->hostFormat().value_or(0), 0x0000BEEFu);
}

void TestGsUsbControl::bitTimingPayload_data()
{
    QTest::addColumn<bool>("dataPhase");
    QTest::addColumn<int>("request");
    // Request 1 carries nominal timing and request 10 data-phase timing. Both put the channel in
    // the value field.
    QTest::newRow("nominal") << false << 1;
    QTest::newRow("data phase") << true << 10;
}

void TestGsUsbControl::bitTimingPayload()
{
    QFETCH(bool, dataPhase);
    QFETCH(int, request);
    SimulatedAdapterConfig config;
    config.channelCount = 2;
    gsusb_device *device = openDefault(config);
    QVERIFY(device);
    // Each of the five fields goes out as a 32-bit little-endian word in order: 1, 12, 2, 1 and 4
    // become 01000000, 0C000000, 02000000, 01000000, 04000000.
    const gsusb_timing timing = { 1, 12, 2, 1, 4 }; // within both phases' limits
    const int r = dataPhase ? gsusb_set_data_bittiming(device, 1, &timing)
                            : gsusb_set_bittiming(device, 1, &timing);
    QCOMPARE(r, 0);
    const auto records = adapter->controlRequests();
    QCOMPARE(int(records.size()), 1);
    QCOMPARE(int(records[0].requestType), 0x41);
    QCOMPARE(int(records[0].request), request);
    QCOMPARE(int(records[0].value), 1);
    QCOMPARE(int(records[0].index), 0);
    QCOMPARE(bytesOf(records[0].data),
        QByteArray::fromHex("01000000"
                            "0C000000"
                            "02000000"
                            "01000000"
                            "04000000"));
    const SimTiming expected { 1, 12, 2, 1, 4 };
    QVERIFY((dataPhase ? adapter->dataBitTiming(1) : adapter->bitTiming(1)) == expected);
    // Only the addressed channel, 1, is configured. Channel 0 stays without timing.
    QVERIFY(!adapter->bitTiming(0));
}

void TestGsUsbControl::refusedTimingLeavesChannelUnconfigured()
{
    // Common firmware says "success" to any timing; other firmware checks it against its limits.
    SimulatedAdapterConfig checking;
    checking.validateTimings = true;
    gsusb_device *device = openDefault(checking);
    QVERIFY(device);
    const gsusb_timing impossible = { 0, 13, 2, 1, 0 }; // prescaler 0
    // The checking adapter refuses prescaler 0, and the call returns -6. The start that follows
    // fails with -4 without any USB traffic, so the library refuses before sending.
    QCOMPARE(gsusb_set_bittiming(device, 0, &impossible), -6);
    adapter->clearRecords();
    QCOMPARE(gsusb_start(device, 0, 0), -4);
    QCOMPARE(adapter->usbTraffic(), std::uint64_t(0));
    // Data timing does not configure a channel either.
    const gsusb_timing timing = nominalTiming();
    const gsusb_timing dataTiming = { 0, 7, 2, 1, 2 };
    // Data timing is accepted yet start still fails with -4. Only nominal timing makes start
    // succeed.
    QCOMPARE(gsusb_set_data_bittiming(device, 0, &dataTiming), 0);
    QCOMPARE(gsusb_start(device, 0, 0), -4);
    QCOMPARE(gsusb_set_bittiming(device, 0, &timing), 0);
    QCOMPARE(gsusb_start(device, 0, 0), 0);
}

void TestGsUsbControl::extendedConstants()
{
    SimulatedAdapterConfig config;
    config.features = 0x911;
    config.clockHz = 40000000;
    config.nominal = { 2, 254, 3, 127, 4, 5, 6, 7 };
    config.data = { 8, 9, 10, 11, 12, 13, 14, 15 };
    gsusb_device *device = openDefault(config);
    QVERIFY(device);
    gsusb_bt_const c;
    // The 0xEE fill shows that every byte of the structure is written: the comparison below covers
    // all of it.
    std::memset(&c, 0xEE, sizeof c);
    QCOMPARE(gsusb_get_bt_const(device, 0, &c), 0);
    // The feature word, the clock, then 8 nominal and 8 data-phase limits: 18 words, which is the
    // 72-byte length the request records.
    const std::uint32_t words[18]
        = { 0x911, 40000000, 2, 254, 3, 127, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&c), sizeof c),
        QByteArray(reinterpret_cast<const char *>(words), sizeof words));
    const auto records = adapter->controlRequests();
    QCOMPARE(int(records.size()), 1);
    QCOMPARE(int(records[0].requestType), 0xC1);
    QCOMPARE(int(records[0].request), 11);
    QCOMPARE(int(records[0].length), 72);
}

void TestGsUsbControl::plainConstantsOnly()
{
    SimulatedAdapterConfig config = SimulatedAdapterConfig::classicOnly();
    config.nominal = { 1, 16, 1, 8, 4, 1, 1024, 1 };
    gsusb_device *device = openDefault(config);
    QVERIFY(device);
    gsusb_bt_const c;
    std::memset(&c, 0xEE, sizeof c);
    QCOMPARE(gsusb_get_bt_const(device, 0, &c), 0);
    QCOMPARE(c.feature, 0x430BBu); // classic board: no FD, no termination, no triple sampling
    QCOMPARE(c.fclk_can, 48000000u);
    QCOMPARE(c.tseg1_max, 16u);
    QCOMPARE(c.brp_max, 1024u);
    QCOMPARE(c.brp_inc, 1u);
    // When the library falls back to the 40-byte plain request, the eight data-phase words end up
    // zero rather than left at the 0xEE fill.
    for (std::uint32_t word : { c.dtseg1_min, c.dtseg1_max, c.dtseg2_min, c.dtseg2_max, c.dsjw_max,
             c.dbrp_min, c.dbrp_max, c.dbrp_inc })
        QCOMPARE(word, 0u);
    const auto records = adapter->controlRequests();
    QCOMPARE(int(records.size()), 2);
    QCOMPARE(int(records[0].request), 11);
    QCOMPARE(records[0].result, -9); // LIBUSB_ERROR_PIPE: the adapter stalls the extended form
    QCOMPARE(int(records[1].request), 4);
    QCOMPARE(int(records[1].length), 40);
    // The plain-constants adapter has no termination: the feature word says so.
    QCOMPARE(gsusb_set_termination(device, 0, true), -1);
}

void TestGsUsbControl::shortExtendedAnswerIsTakenAsIs()
{
    SimulatedAdapterConfig config;
    config.features = 0x111;
    gsusb_device *device = openDefault(config);
    QVERIFY(device);
    RequestFault fault = faultOf(RequestFault::Short, 40);
    // The extended request answers with only 40 of its 72 bytes.
    adapter->setRequestFault(11, fault);
    gsusb_bt_const c;
    QCOMPARE(gsusb_get_bt_const(device, 0, &c), 0);
    QCOMPARE(c.feature, 0x111u);
    QCOMPARE(c.brp_max, 512u);
    QCOMPARE(c.dtseg1_max, 0u);
    QCOMPARE(c.dbrp_inc, 0u);
    // A short extended answer is used as it is. The missing data-phase words are zero, and no
    // plain request 4 follows.
    QVERIFY(adapter->controlRequests(4).empty());
}

void TestGsUsbControl::constantsUnavailable()
{
    gsusb_device *device = openDefault();
    QVERIFY(device);
    // The extended request stalls and the plain one fails, so there are no constants to be had and
    // the call returns -3.
    adapter->setRequestFault(11, faultOf(RequestFault::Stall));
    adapter->setRequestFault(4, faultOf(RequestFault::Error));
    gsusb_bt_const c;
    QCOMPARE(gsusb_get_bt_const(device, 0, &c), -3);
}

void TestGsUsbControl::termination()
{
    SimulatedAdapterConfig config;
    config.channelCount = 2;
    gsusb_device *device = openDefault(config);
    QVERIFY(device);
    gsusb_bt_const c;
    QCOMPARE(gsusb_get_bt_const(device, 1, &c), 0);
    // Termination is tried only after the feature word read here shows bit 0x800.
    QVERIFY(c.feature & 0x800);
    QCOMPARE(gsusb_set_termination(device, 1, true), 0);
    QVERIFY(adapter->termination(1));
    QVERIFY(!adapter->termination(0));
    bool on = false;
    QCOMPARE(gsusb_get_termination(device, 1, &on), 0);
    QVERIFY(on);
    QCOMPARE(gsusb_get_termination(device, 0, &on), 0);
    QVERIFY(!on);
    QCOMPARE(gsusb_set_termination(device, 1, false), 0);
    QVERIFY(!adapter->termination(1));
    // Request 12 sets termination with a 4-byte little-endian flag and the channel in the value
    // field. Request 13 reads it back with request type 0xC1 and 4 bytes.
    const auto sets = adapter->controlRequests(12);
    QCOMPARE(int(sets.size()), 2);
    QCOMPARE(int(sets[0].requestType), 0x41);
    QCOMPARE(int(sets[0].value), 1);
    QCOMPARE(bytesOf(sets[0].data), QByteArray::fromHex("01000000"));
    QCOMPARE(bytesOf(sets[1].data), QByteArray::fromHex("00000000"));
    const auto gets = adapter->controlRequests(13);
    QCOMPARE(int(gets.size()), 2);
    QCOMPARE(int(gets[0].requestType), 0xC1);
    QCOMPARE(int(gets[0].length), 4);
}

void TestGsUsbControl::terminationNeedsFeature()
{
    gsusb_device *device = openDefault();
    QVERIFY(device);
    bool on = true;
    // Nothing read yet: the feature is unknown, so nothing is sent.
    QCOMPARE(gsusb_set_termination(device, 0, true), -1);
    QCOMPARE(gsusb_get_termination(device, 0, &on), -1);
    QCOMPARE(adapter->usbTraffic(), std::uint64_t(0));
    QVERIFY(on);
}

void TestGsUsbControl::terminationAnswerShort()
{
    gsusb_device *device = openDefault();
    QVERIFY(device);
    gsusb_bt_const c;
    QCOMPARE(gsusb_get_bt_const(device, 0, &c), 0);
    QCOMPARE(gsusb_set_termination(device, 0, true), 0);
    // One 1-byte answer to the read: the call fails with -1 and leaves `on` unchanged. The next
    // read succeeds and returns true, because termination was set above.
    RequestFault fault = faultOf(RequestFault::Short, 1);
    fault.times = 1;
    adapter->setRequestFault(13, fault);
    bool on = false;
    QCOMPARE(gsusb_get_termination(device, 0, &on), -1);
    QVERIFY(!on);
    QCOMPARE(gsusb_get_termination(device, 0, &on), 0);
    QVERIFY(on);
}

void TestGsUsbControl::timestamp_data()
{
    QTest::addColumn<int>("fault"); // -1: none
    QTest::addColumn<int>("shortLength");
    QTest::addColumn<int>("status");
    QTest::newRow("counter") << -1 << 0 << 0;
    // The expected status for each row: any short answer, 2 bytes or none, gives -1, a stall gives
    // -6 and a transfer error gives -3.
    QTest::newRow("short answer") << int(RequestFault::Short) << 2 << -1;
    QTest::newRow("empty answer") << int(RequestFault::Short) << 0 << -1;
    QTest::newRow("stalled") << int(RequestFault::Stall) << 0 << -6;
    QTest::newRow("transfer error") << int(RequestFault::Error) << 0 << -3;
}

void TestGsUsbControl::timestamp()
{
    QFETCH(int, fault);
    QFETCH(int, shortLength);
    QFETCH(int, status);
    gsusb_device *device = openDefault();
    QVERIFY(device);
    // Frozen first: a running counter could pass the wrap before it is frozen.
    adapter->freezeTimestampCounter(true);
    // A value just below the wrap shows that all 32 bits come back.
    adapter->setTimestampCounter(0xFFFFFFFE); // one step from the wrap
    if (fault >= 0)
        adapter->setRequestFault(6, faultOf(RequestFault::Kind(fault), shortLength));
    std::uint32_t value = 7;
    QCOMPARE(gsusb_get_timestamp(device, &value), status);
    // On failure the output keeps the 7 it held before the call.
    QCOMPARE(value, status == 0 ? 0xFFFFFFFEu : 7u);
    const auto records = adapter->controlRequests(6);
    // Exactly one request is sent whatever the fault, so failures are not retried.
    QCOMPARE(int(records.size()), 1);
    QCOMPARE(int(records[0].requestType), 0xC1);
    QCOMPARE(int(records[0].length), 4);
}

void TestGsUsbControl::unansweredRequestEndsAtTimeout()
{
    gsusb_device *device = openDefault();
    QVERIFY(device);
    adapter->setRequestFault(0, faultOf(RequestFault::Timeout));
    const auto started = std::chrono::steady_clock::now();
    // An unanswered request fails with -7 after about one second. The bounds of 990 ms and 3000 ms
    // allow for scheduling.
    QCOMPARE(gsusb_host_format(device), -7);
    const auto took = elapsedMs(started);
    QVERIFY2(took >= 990, qPrintable(QString::number(took)));
    QVERIFY2(took < 3000, qPrintable(QString::number(took)));
}

void TestGsUsbControl::partlyAcceptedRequestFails()
{
    gsusb_device *device = openDefault();
    QVERIFY(device);
    // Only 12 of the 20 timing bytes are taken, so the call fails with -3 and the channel stays
    // unconfigured: start then gives -4.
    RequestFault fault = faultOf(RequestFault::Short, 12);
    fault.times = 1;
    adapter->setRequestFault(1, fault);
    const gsusb_timing timing = nominalTiming();
    QCOMPARE(gsusb_set_bittiming(device, 0, &timing), -3);
    QCOMPARE(gsusb_start(device, 0, 0), -4);
}

void TestGsUsbControl::adapterVanishes()
{
    gsusb_device *device = openDefault();
    QVERIFY(device);
    // Once the adapter is gone, this request and every later one return -1.
    adapter->setRequestFault(6, faultOf(RequestFault::Vanish));
    std::uint32_t value = 0;
    QCOMPARE(gsusb_get_timestamp(device, &value), -1);
    QCOMPARE(gsusb_host_format(device), -1);
    const gsusb_timing timing = nominalTiming();
    QCOMPARE(gsusb_set_bittiming(device, 0, &timing), -1);
}

void TestGsUsbControl::nullAndOutOfRangeArguments()
{
    gsusb_device *device = openDefault();
    QVERIFY(device);
    const gsusb_timing timing = nominalTiming();
    gsusb_bt_const c;
    bool on = false;
    std::uint32_t value = 0;
    // A null device or a null output pointer returns -1 before any USB traffic.
    QCOMPARE(gsusb_get_bt_const(nullptr, 0, &c), -1);
    QCOMPARE(gsusb_get_bt_const(device, 0, nullptr), -1);
    QCOMPARE(gsusb_set_bittiming(nullptr, 0, &timing), -1);
    QCOMPARE(gsusb_set_bittiming(device, 0, nullptr), -1);
    QCOMPARE(gsusb_set_data_bittiming(nullptr, 0, &timing), -1);
    QCOMPARE(gsusb_set_data_bittiming(device, 0, nullptr), -1);
    QCOMPARE(gsusb_host_format(nullptr), -1);
    QCOMPARE(gsusb_set_termination(nullptr, 0, true), -1);
    QCOMPARE(gsusb_get_termination(nullptr, 0, &on), -1);
    QCOMPARE(gsusb_get_timestamp(nullptr, &value), -1);
    QCOMPARE(gsusb_get_timestamp(device, nullptr), -1);
    QCOMPARE(adapter->usbTraffic(), std::uint64_t(0));

    // Channels the configured mask cannot hold.
    QCOMPARE(gsusb_get_bt_const(device, 8, &c), -4);
    QCOMPARE(gsusb_set_bittiming(device, 8, &timing), -4);
    QCOMPARE(gsusb_set_data_bittiming(device, 200, &timing), -4);
    QCOMPARE(adapter->usbTraffic(), std::uint64_t(0));
    // The feature word is read here so that the termination calls below fail on the channel
    // number, not on an unknown feature.
    QCOMPARE(gsusb_get_bt_const(device, 0, &c), 0);
    QCOMPARE(gsusb_set_termination(device, 8, true), -4);
    QCOMPARE(gsusb_get_termination(device, 8, &on), -4);
    // A null output pointer is refused even on a valid channel.
    QCOMPARE(gsusb_get_termination(device, 0, nullptr), -1);
}

QTEST_GUILESS_MAIN(TestGsUsbControl)
#include "tst_gsusbcontrol.moc"
