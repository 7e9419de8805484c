// The simulated adapter behaves as libusb and gs_usb firmware do, seen through the libusb API
// alone (no transport library): later tests lean on every one of these behaviours.

#include "simulatedadapter.h"
#include "simulatedcanbus.h"
#include "simulatedusbhost.h"

#include <libusb.h>

#include <QTest>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Writes v as four little-endian bytes, the byte order the tests use for every 32-bit word of a
// frame record or control payload.
void put32(unsigned char *out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Reads four little-endian bytes back into a word; the inverse of put32.
std::uint32_t get32(const unsigned char *in)
{
    return std::uint32_t(in[0]) | (std::uint32_t(in[1]) << 8) | (std::uint32_t(in[2]) << 16)
        | (std::uint32_t(in[3]) << 24);
}

// What a callback saw.
struct Seen
{
    std::atomic<int> calls { 0 };
    // status and length start at -1 so a callback that never ran can be told apart from one that
    // reported 0.
    std::atomic<int> status { -1 };
    std::atomic<int> length { -1 };
    std::thread::id thread;
    // Copy of the received bytes; 128 bytes leave room for the 80-byte buffers the tests submit.
    unsigned char bytes[128] = {};
};

// Completion callback shared by the asynchronous transfers: user_data must point at a Seen; it
// stores the handling thread, the data, status and length, and increments calls last, after
// everything else is stored.
void LIBUSB_CALL onDone(libusb_transfer *transfer)
{
    auto *seen = static_cast<Seen *>(transfer->user_data);
    seen->thread = std::this_thread::get_id();
    std::memcpy(seen->bytes, transfer->buffer, std::size_t(transfer->actual_length));
    seen->status = transfer->status;
    seen->length = transfer->actual_length;
    ++seen->calls;
}

// Runs libusb event handling rounds times with a 1 ms timeout each; the tests rely on completion
// callbacks running only inside such calls.
void pumpEvents(libusb_context *context, int rounds = 5)
{
    for (int i = 0; i < rounds; ++i) {
        timeval tv { 0, 1000 };
        libusb_handle_events_timeout_completed(context, &tv, nullptr);
    }
}

} // namespace

class TestSimulatedAdapter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void listsPluggedAdaptersWithDescriptors();
    void completionsOnlyInsideEventHandling();
    void synchronousTransferRunsOtherCallbacks();
    void deviceConfiguration();
    void constants_data();
    void constants();
    void rejectsWhatFirmwareRejects_data();
    void rejectsWhatFirmwareRejects();
    void timestampCounterWraps();
    void terminationRoundTrip();
    void frameSizesFollowMode_data();
    void frameSizesFollowMode();
    void echoCarriesEchoId();
    void errorReportLayout();
    void adapterLossSetsOverflowFlag_data();
    void adapterLossSetsOverflowFlag();
    void vanishCompletesTransfersWithNoDevice();
    void holder_data();
    void holder();
    void kernelDriverDetachAndReattach();
    void requestFaults_data();
    void requestFaults();
    void cancelCompletesAsCancelled();
    void misuseIsReported();
    void busJoinsTwoAdapters();
    void busJoinsChannelsOfOneAdapter();
    void streamDeliversInSequence();
    void bulkOutAcceptance_data();
    void bulkOutAcceptance();
    void poolFillsWhenNothingAcknowledges();
    void resetClearsQueues_data();
    void resetClearsQueues();
    void outOfRangeTimingKeepsThePreviousOne();
    void stateReportsOfALoneAdapter_data();
    void stateReportsOfALoneAdapter();
    void poolSharedByChannels();
    void framesLeaveInQueuedOrder();
    void busOffRecoversAfter100ms_data();
    void busOffRecoversAfter100ms();
    void profiles();

private:
    // Opens the adapter through libusb; stores handle and context in the members.
    void openAdapter(const SimulatedAdapter &adapter);
    // Mode "start"; 0 when the adapter took the whole record.
    int start(std::uint16_t channel, std::uint32_t flags);
    int control(std::uint8_t type, std::uint8_t request, std::uint16_t value, unsigned char *data,
        std::uint16_t length, unsigned timeout = 1000);

    libusb_context *context = nullptr;
    libusb_device_handle *handle = nullptr;
};

// Every test function starts from a reset simulated host and a fresh libusb context; cleanup
// undoes both and closes the handle kept in the member.
void TestSimulatedAdapter::init()
{
    SimulatedUsbHost::reset();
    QCOMPARE(libusb_init(&context), 0);
}

void TestSimulatedAdapter::cleanup()
{
    // Only the member handle is released here; tests that open a second or local handle close it
    // themselves.
    if (handle) {
        libusb_release_interface(handle, 0);
        libusb_close(handle);
        handle = nullptr;
    }
    libusb_exit(context);
    context = nullptr;
    // The misuse list is read before reset, and reset runs before QVERIFY2, because a failing
    // QVERIFY2 returns at once and would otherwise skip the reset.
    const auto misuses = SimulatedUsbHost::misuses();
    SimulatedUsbHost::reset();
    QVERIFY2(misuses.empty(), misuses.empty() ? "" : misuses.front().c_str());
}

void TestSimulatedAdapter::openAdapter(const SimulatedAdapter &adapter)
{
    libusb_device **list = nullptr;
    // Finds the adapter among the plugged devices by its bus number and device address.
    const ssize_t n = libusb_get_device_list(context, &list);
    QVERIFY(n > 0);
    for (ssize_t i = 0; i < n; ++i) {
        if (libusb_get_bus_number(list[i]) == adapter.busNumber()
            && libusb_get_device_address(list[i]) == adapter.deviceAddress()) {
            QCOMPARE(libusb_open(list[i], &handle), 0);
        }
    }
    // Freeing the list with unref 1 leaves the opened handle usable, since libusb keeps its own
    // reference to an opened device.
    libusb_free_device_list(list, 1);
    QVERIFY(handle);
    // Interface 0 must be claimed before data moves on the bulk endpoints.
    QCOMPARE(libusb_claim_interface(handle, 0), 0);
}

// wIndex is always 0; for the per-channel requests value carries the channel number.
int TestSimulatedAdapter::control(std::uint8_t type, std::uint8_t request, std::uint16_t value,
    unsigned char *data, std::uint16_t length, unsigned timeout)
{
    return libusb_control_transfer(handle, type, request, value, 0, data, length, timeout);
}

int TestSimulatedAdapter::start(std::uint16_t channel, std::uint32_t flags)
{
    // The mode record is two little-endian words, mode 1 (start) and the channel flags, sent as
    // vendor request 2 to the interface (0x41) with wValue naming the channel; a short byte count
    // or a libusb error is passed back as it came.
    unsigned char mode[8];
    put32(mode, 1);
    put32(mode + 4, flags);
    const int r = control(0x41, 2, channel, mode, 8);
    return r == 8 ? 0 : r;
}

void TestSimulatedAdapter::listsPluggedAdaptersWithDescriptors()
{
    SimulatedAdapterConfig config;
    // Two interfaces with endpoint pairs 0x81/0x02 and 0x83/0x04; the first endpoint of the second
    // one is checked below.
    config.productId = 0x6070;
    config.interfaces = { SimUsbInterface { { 0x81, 0x02 } }, SimUsbInterface { { 0x83, 0x04 } } };
    auto a = SimulatedAdapter::create(config);
    // Bus 3 and address 17 are chosen here and also form the path "3:17".
    a->plug(3, 17);
    QCOMPARE(a->path(), std::string("3:17"));

    libusb_device **list = nullptr;
    QCOMPARE(libusb_get_device_list(context, &list), ssize_t(1));
    QCOMPARE(libusb_get_bus_number(list[0]), std::uint8_t(3));
    QCOMPARE(libusb_get_device_address(list[0]), std::uint8_t(17));
    libusb_device_descriptor descriptor;
    QCOMPARE(libusb_get_device_descriptor(list[0], &descriptor), 0);
    // Vendor 0x1D50 comes from the default config; only productId was set.
    QCOMPARE(descriptor.idVendor, std::uint16_t(0x1D50));
    QCOMPARE(descriptor.idProduct, std::uint16_t(0x6070));
    libusb_config_descriptor *cfg = nullptr;
    QCOMPARE(libusb_get_active_config_descriptor(list[0], &cfg), 0);
    QCOMPARE(int(cfg->bNumInterfaces), 2);
    QCOMPARE(int(cfg->interface[1].altsetting[0].endpoint[0].bEndpointAddress), 0x83);
    libusb_free_config_descriptor(cfg);

    libusb_device_handle *h = nullptr;
    QCOMPARE(libusb_open(list[0], &h), 0);
    unsigned char text[8];
    // libusb_get_string_descriptor_ascii returns the length without the terminating zero it
    // writes, so the 8-byte buffer holds 7 characters plus the zero at which QByteArray's char*
    // constructor stops.
    QCOMPARE(libusb_get_string_descriptor_ascii(h, descriptor.iProduct, text, sizeof text), 7);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(text)), QByteArray("gs_usb "));
    libusb_close(h);
    libusb_free_device_list(list, 1);
    // Both counters back at zero show that every config descriptor and device list taken here was
    // freed.
    QCOMPARE(SimulatedUsbHost::liveConfigDescriptors(), 0);
    QCOMPARE(SimulatedUsbHost::liveDeviceLists(), 0);
}

void TestSimulatedAdapter::completionsOnlyInsideEventHandling()
{
    auto a = SimulatedAdapter::create();
    a->plug();
    openAdapter(*a);
    // Channel 0 started without flags: received frames come as 20-byte classic records without a
    // time stamp.
    QCOMPARE(start(0, 0), 0);

    Seen seen;
    unsigned char buffer[80];
    libusb_transfer *t = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(t, handle, 0x81, buffer, sizeof buffer, onDone, &seen, 0);
    QCOMPARE(libusb_submit_transfer(t), 0);
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x321, { 1, 2, 3 })));
    // The injected frame already went to the waiting IN transfer, which no longer waits at the
    // adapter, yet its callback has not run.
    QCOMPARE(a->pendingInTransfers(), std::size_t(0));
    QCOMPARE(seen.calls.load(), 0); // completed, but nobody handled events yet

    std::thread::id handler;
    // A second thread handles events once; the callback must run on that thread, and the join
    // orders the callback's writes before the checks below.
    std::thread worker([&] {
        handler = std::this_thread::get_id();
        pumpEvents(context, 1);
    });
    worker.join();
    QCOMPARE(seen.calls.load(), 1);
    QVERIFY(seen.thread == handler);
    QCOMPARE(seen.status.load(), int(LIBUSB_TRANSFER_COMPLETED));
    QCOMPARE(seen.length.load(), 20);
    // A received frame carries echo id 0xFFFFFFFF, unlike the echo of a host frame; then CAN id
    // 0x321, DLC 3 at byte 8, channel 0 at byte 9 and data from byte 12, with byte 15 left zero
    // after the three data bytes.
    QCOMPARE(get32(seen.bytes), 0xFFFFFFFFu);
    QCOMPARE(get32(seen.bytes + 4), 0x321u);
    QCOMPARE(int(seen.bytes[8]), 3);
    QCOMPARE(int(seen.bytes[9]), 0);
    QCOMPARE(int(seen.bytes[12]), 1);
    QCOMPARE(int(seen.bytes[14]), 3);
    QCOMPARE(int(seen.bytes[15]), 0);
    libusb_free_transfer(t);
}

void TestSimulatedAdapter::synchronousTransferRunsOtherCallbacks()
{
    // libusb's synchronous calls handle events while they wait, so another transfer's callback
    // may run on the calling thread.
    auto a = SimulatedAdapter::create();
    a->plug();
    openAdapter(*a);
    QCOMPARE(start(0, 0), 0);
    Seen seen;
    unsigned char buffer[80];
    libusb_transfer *t = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(t, handle, 0x81, buffer, sizeof buffer, onDone, &seen, 0);
    QCOMPARE(libusb_submit_transfer(t), 0);
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x1, {})));
    unsigned char stamp[4];
    // The synchronous time stamp read (request 6) handles events while it waits, so the pending
    // bulk callback runs here on the test thread before it returns.
    QCOMPARE(control(0xC1, 6, 0, stamp, 4), 4);
    QCOMPARE(seen.calls.load(), 1);
    QVERIFY(seen.thread == std::this_thread::get_id());
    libusb_free_transfer(t);
}

void TestSimulatedAdapter::deviceConfiguration()
{
    SimulatedAdapterConfig config;
    // channelCount 3 shows up as 2 in byte 3 of the answer: the count minus one.
    config.channelCount = 3;
    config.softwareVersion = 0x01020304;
    config.hardwareVersion = 0xA0B0C0D0;
    auto a = SimulatedAdapter::create(config);
    a->plug();
    openAdapter(*a);
    unsigned char answer[12];
    // Filled with 0xEE so that any byte the adapter did not write fails the comparison.
    std::memset(answer, 0xEE, sizeof answer);
    QCOMPARE(control(0xC1, 5, 0, answer, 12), 12);
    // Three zero bytes, the channel count minus one, then software and hardware version as
    // little-endian words: 0x01020304 arrives as 4 3 2 1.
    const unsigned char expected[12] = { 0, 0, 0, 2, 4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0 };
    QCOMPARE(QByteArray(reinterpret_cast<char *>(answer), 12),
        QByteArray(reinterpret_cast<const char *>(expected), 12));
    // A longer buffer gets the 12 bytes there are.
    unsigned char longer[32];
    // Request 5 answers its 12 bytes even when the host offers 32.
    QCOMPARE(control(0xC1, 5, 0, longer, 32), 12);
    // The adapter keeps one record per request 5, with its bmRequestType and result; both calls
    // are there.
    const auto records = a->controlRequests(5);
    QCOMPARE(int(records.size()), 2);
    QCOMPARE(int(records[0].requestType), 0xC1);
    QCOMPARE(records[0].result, 12);
}

void TestSimulatedAdapter::constants_data()
{
    QTest::addColumn<bool>("extended");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("expectedLength");
    // Request 4 answers the plain form of 40 bytes, request 11 the extended form of 72; a
    // classic-only adapter stalls request 11.
    QTest::newRow("plain form from an FD adapter") << true << 4 << 40;
    QTest::newRow("extended form") << true << 11 << 72;
    QTest::newRow("plain form from a classic adapter") << false << 4 << 40;
    QTest::newRow("no extended form on a classic adapter") << false << 11 << int(LIBUSB_ERROR_PIPE);
}

void TestSimulatedAdapter::constants()
{
    QFETCH(bool, extended);
    QFETCH(int, request);
    QFETCH(int, expectedLength);
    SimulatedAdapterConfig config
        = extended ? SimulatedAdapterConfig() : SimulatedAdapterConfig::classicOnly();
    // Distinct values for every word so each position in the answer can be checked: features,
    // clock, eight nominal limits and, in the extended form only, eight data-phase limits.
    config.features = 0x111;
    config.clockHz = 40000000;
    config.nominal = { 2, 254, 3, 127, 4, 5, 6, 7 };
    config.data = { 8, 9, 10, 11, 12, 13, 14, 15 };
    auto a = SimulatedAdapter::create(config);
    a->plug();
    openAdapter(*a);
    unsigned char answer[72] = {};
    QCOMPARE(control(0xC1, std::uint8_t(request), 0, answer, 72), expectedLength);
    // A stalled request returns a negative libusb error and no data to compare.
    if (expectedLength < 0)
        return;
    const std::uint32_t words[18]
        = { 0x111, 40000000, 2, 254, 3, 127, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
    // expectedLength / 4 words are compared: 10 for the plain form (features, clock, nominal
    // limits), 18 for the extended form.
    for (int i = 0; i < expectedLength / 4; ++i)
        QCOMPARE(get32(answer + 4 * i), words[i]);
}

void TestSimulatedAdapter::rejectsWhatFirmwareRejects_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("result"); // bytes moved, or the libusb error

    // mode starts the channel with no flags; modeFd sets byte 5, bit 8 of the little-endian flags
    // word, so flags 0x100.
    QByteArray mode(8, 0);
    mode[0] = 1;
    QByteArray modeFd = mode;
    modeFd[5] = 0x01; // flags 0x100
    // A timing record with phase 1 = 13, phase 2 = 2, jump width = 1 and prescaler 0, which the
    // board does not accept.
    QByteArray timing(20, 0);
    timing[4] = 13;
    timing[8] = 2;
    timing[12] = 1;
    timing[16] = 0; // prescaler 0
    const int stall = int(LIBUSB_ERROR_PIPE);
    // Out-of-range values are ignored and answered "success"; optional requests it offers work.
    QTest::newRow("identify") << 0x41 << 7 << 0 << QByteArray(4, 1) << 4;
    QTest::newRow("get state answers 12 bytes") << 0xC1 << 14 << 0 << QByteArray(12, 0) << 12;
    // Addressed to the device (0xC0) instead of the interface, request 5 is answered all the same.
    QTest::newRow("device recipient") << 0xC0 << 5 << 0 << QByteArray(12, 0) << 12;
    QTest::newRow("mode flag not offered") << 0x41 << 2 << 0 << modeFd << 8;
    // The zero prescaler is out of range, yet the request reports all 20 bytes taken.
    QTest::newRow("timing outside the limits") << 0x41 << 1 << 0 << timing << 20;
    // Everything else that is wrong stalls.
    QTest::newRow("data timing on a classic board") << 0x41 << 10 << 0 << QByteArray(20, 1)
                                                    << stall;
    QTest::newRow("get state with a short wLength") << 0xC1 << 14 << 0 << QByteArray(4, 0)
                                                    << stall;
    QTest::newRow("device config with a short wLength") << 0xC1 << 5 << 0 << QByteArray(8, 0)
                                                        << stall;
    // Bus-error mode and the user id requests are not offered by this board and stall.
    QTest::newRow("bus-error mode") << 0x41 << 3 << 0 << QByteArray(4, 1) << stall;
    QTest::newRow("get user id") << 0xC1 << 8 << 0 << QByteArray(4, 0) << stall;
    QTest::newRow("set user id") << 0x41 << 9 << 0 << QByteArray(4, 0) << stall;
    QTest::newRow("unknown request") << 0xC1 << 42 << 0 << QByteArray(4, 0) << stall;
    // 0x41 sends data to the adapter, but request 5 answers data to the host.
    QTest::newRow("wrong direction") << 0x41 << 5 << 0 << QByteArray(12, 0) << stall;
    // wValue 1 names a second channel on a board that has only channel 0.
    QTest::newRow("channel beyond the adapter") << 0x41 << 2 << 1 << mode << stall;
    QTest::newRow("extended constants on a classic board")
        << 0xC1 << 11 << 0 << QByteArray(72, 0) << stall;
    QTest::newRow("termination without the feature") << 0x41 << 12 << 0 << QByteArray(4, 1)
                                                     << stall;
    // 0x42 addresses an endpoint, neither the device nor the interface.
    QTest::newRow("other recipient") << 0x42 << 5 << 0 << QByteArray(12, 0) << stall;
}

void TestSimulatedAdapter::rejectsWhatFirmwareRejects()
{
    QFETCH(int, type);
    QFETCH(int, request);
    QFETCH(int, value);
    QFETCH(QByteArray, payload);
    QFETCH(int, result);
    // Every row runs on the classic board, which has neither FD, the data-phase timing, the
    // extended constants nor termination.
    auto a = SimulatedAdapter::create(SimulatedAdapterConfig::classicBoard());
    a->plug();
    openAdapter(*a);
    // Afterwards only the mode row with a positive result leaves the channel started, and then
    // without the 0x100 flag; every other row must leave channel 0 stopped.
    QCOMPARE(control(std::uint8_t(type), std::uint8_t(request), std::uint16_t(value),
                 reinterpret_cast<unsigned char *>(payload.data()), std::uint16_t(payload.size())),
        result);
    // A start with a flag the classic board does not offer runs without it.
    if (request == 2 && result > 0)
        QCOMPARE(a->channelFlags(0), 0u);
    else
        QVERIFY(!a->channelStarted(0));
}

void TestSimulatedAdapter::timestampCounterWraps()
{
    auto a = SimulatedAdapter::create();
    a->plug();
    openAdapter(*a);
    // Frozen first: a running counter moves on between the two calls on a slow machine.
    a->freezeTimestampCounter(true);
    a->setTimestampCounter(0xFFFFFFF0);
    unsigned char stamp[4];
    QCOMPARE(control(0xC1, 6, 0, stamp, 4), 4);
    QCOMPARE(get32(stamp), 0xFFFFFFF0u);
    a->freezeTimestampCounter(false);
    // Running again, it passes 2^32 within microseconds and starts over from 0.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::uint32_t value = 0xFFFFFFF0;
    // Polls until the counter drops below its start value or five seconds pass.
    while (value >= 0xFFFFFFF0 && Clock::now() < deadline) {
        QCOMPARE(control(0xC1, 6, 0, stamp, 4), 4);
        value = get32(stamp);
    }
    // Checks that the value really wrapped to a small count, not that the loop merely ran out of
    // time.
    QVERIFY(value < 0x10000000);
}

void TestSimulatedAdapter::terminationRoundTrip()
{
    SimulatedAdapterConfig config;
    config.channelCount = 2;
    auto a = SimulatedAdapter::create(config);
    a->plug();
    openAdapter(*a);
    unsigned char on[4] = { 1, 0, 0, 0 };
    // Request 12 sets termination for the channel in wValue (1 here); channel 0 keeps its own
    // state.
    QCOMPARE(control(0x41, 12, 1, on, 4), 4);
    QVERIFY(a->termination(1));
    QVERIFY(!a->termination(0));
    unsigned char state[4] = {};
    // Request 13 reads one channel's termination back as a little-endian word.
    QCOMPARE(control(0xC1, 13, 1, state, 4), 4);
    QCOMPARE(get32(state), 1u);
    QCOMPARE(control(0xC1, 13, 0, state, 4), 4);
    QCOMPARE(get32(state), 0u);
}

void TestSimulatedAdapter::frameSizesFollowMode_data()
{
    QTest::addColumn<bool>("fdFrame");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("stampOffset");
    // stampOffset is where the 32-bit time stamp starts, -1 when flag 0x010 is off; it follows the
    // data, 12 header bytes plus 8 for a classic frame or 64 for an FD frame, so 20 or 76, and the
    // record grows by 4.
    QTest::newRow("classic frame, classic channel") << false << 0x000u << 20 << -1;
    QTest::newRow("classic frame, time stamps") << false << 0x010u << 24 << 20;
    QTest::newRow("classic frame, fd channel") << false << 0x100u << 20 << -1;
    QTest::newRow("classic frame, fd channel with time stamps") << false << 0x110u << 24 << 20;
    QTest::newRow("fd frame, fd channel") << true << 0x100u << 76 << -1;
    QTest::newRow("fd frame, fd channel with time stamps") << true << 0x110u << 80 << 76;
}

// Each frame is sized by its own FD flag, not by the channel's mode.
void TestSimulatedAdapter::frameSizesFollowMode()
{
    QFETCH(bool, fdFrame);
    QFETCH(quint32, flags);
    QFETCH(int, size);
    QFETCH(int, stampOffset);
    auto a = SimulatedAdapter::create();
    a->plug();
    openAdapter(*a);
    QCOMPARE(start(0, flags), 0);
    QCOMPARE(a->channelFlags(0), std::uint32_t(flags));
    SimCanFrame frame = fdFrame ? SimCanFrame::fdFrame(0x7E0, 2, false)
                                : SimCanFrame::classic(0x7E0, { 0x11, 0x22 });
    // A distinct time stamp so its position in the record can be found.
    frame.timestamp = 0xCAFEF00D;
    QVERIFY(a->injectFrame(0, frame));
    unsigned char buffer[80];
    int got = 0;
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &got, 100), 0);
    QCOMPARE(got, size);
    // DLC code 2 at byte 8 either way; the flags byte holds 0x02 only for the FD frame.
    QCOMPARE(int(buffer[8]), 2);
    QCOMPARE(int(buffer[10]), fdFrame ? 0x02 : 0);
    if (stampOffset >= 0)
        QCOMPARE(get32(buffer + stampOffset), 0xCAFEF00Du);
}

void TestSimulatedAdapter::echoCarriesEchoId()
{
    auto a = SimulatedAdapter::create();
    a->plug();
    openAdapter(*a);
    // Flag 0x010: the echo carries a time stamp, so it is 24 bytes.
    QCOMPARE(start(0, 0x010), 0);
    // Frozen first: a running counter moves on between the two calls on a slow machine.
    a->freezeTimestampCounter(true);
    a->setTimestampCounter(1000);
    unsigned char frame[24] = {};
    // Echo id 5 and CAN id 0x80012345 must come back unchanged in the echo.
    put32(frame, 5);
    put32(frame + 4, 0x80012345);
    frame[8] = 2;
    frame[9] = 0;
    frame[10] = 0x01; // the host must not set it; the echo does not carry it
    frame[12] = 0xAA;
    frame[13] = 0xBB;
    int sent = 0;
    QCOMPARE(libusb_bulk_transfer(handle, 0x02, frame, 24, &sent, 1000), 0);
    QCOMPARE(sent, 24);
    unsigned char echo[80];
    int got = 0;
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, echo, sizeof echo, &got, 100), 0);
    QCOMPARE(got, 24);
    QCOMPARE(get32(echo), 5u);
    QCOMPARE(get32(echo + 4), 0x80012345u);
    QCOMPARE(int(echo[10]), 0);
    QCOMPARE(int(echo[13]), 0xBB);
    // The echo's time stamp is the frozen counter value.
    QCOMPARE(get32(echo + 20), 1000u);
    // sentFrames keeps what the host wrote: one 24-byte record with echo id 5.
    const auto sentFrames = a->sentFrames();
    QCOMPARE(int(sentFrames.size()), 1);
    QCOMPARE(sentFrames[0].echoId(), 5u);
    QCOMPARE(int(sentFrames[0].bytes.size()), 24);
}

void TestSimulatedAdapter::errorReportLayout()
{
    auto a = SimulatedAdapter::create();
    a->plug();
    openAdapter(*a);
    QCOMPARE(start(0, 0), 0);
    // controller(0x20, 130, 5) fills data byte 1 with 0x20 and bytes 6 and 7 with 130 and 5, as
    // checked below; byte 5 is set by hand.
    SimErrorReport report = SimErrorReport::controller(0x20, 130, 5);
    report.data[5] = 0x08;
    QVERIFY(a->injectErrorReport(0, report));
    unsigned char buffer[80];
    int got = 0;
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &got, 100), 0);
    QCOMPARE(got, 20);
    // An error report travels as a 20-byte classic record with CAN id 0x20000004 and DLC 8.
    QCOMPARE(get32(buffer + 4), 0x20000004u);
    QCOMPARE(int(buffer[8]), 8);
    QCOMPARE(int(buffer[12 + 1]), 0x20);
    QCOMPARE(int(buffer[12 + 5]), 0x08);
    QCOMPARE(int(buffer[12 + 6]), 130);
    QCOMPARE(int(buffer[12 + 7]), 5);
}

void TestSimulatedAdapter::adapterLossSetsOverflowFlag_data()
{
    QTest::addColumn<bool>("rich");
    QTest::newRow("common firmware loses silently") << false;
    QTest::newRow("rich firmware reports the loss") << true;
}

void TestSimulatedAdapter::adapterLossSetsOverflowFlag()
{
    QFETCH(bool, rich);
    SimulatedAdapterConfig config = rich ? SimulatedAdapterConfig::rich() : SimulatedAdapterConfig();
    // Two buffers in the adapter's pool.
    config.poolFrames = 2;
    auto a = SimulatedAdapter::create(config);
    a->plug();
    openAdapter(*a);
    QCOMPARE(start(0, 0), 0);
    // Nothing reads: two frames take the two buffers, the other three have none.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(a->injectFrame(0, SimCanFrame::classic(0x100 + std::uint32_t(i), {})), i < 2);
    // The three frames that found no buffer.
    QCOMPARE(a->framesLostInAdapter(), std::uint64_t(3));
    unsigned char buffer[80];
    int got = 0;
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &got, 100), 0);
        QCOMPARE(get32(buffer + 4), 0x100u + std::uint32_t(i));
        // Frames that got buffers carry no overflow flag (bit 0x01 of byte 10).
        QCOMPARE(int(buffer[10] & 0x01), 0);
    }
    // Reading freed the buffers; this is the first frame after the loss.
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x200, {})));
    if (rich) {
        // An error report with the loss flags in data byte 5 comes first.
        QCOMPARE(libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &got, 100), 0);
        QCOMPARE(get32(buffer + 4), 0x20000004u);
        QCOMPARE(int(buffer[12 + 1]), 0x01);
        QCOMPARE(int(buffer[12 + 5]), 0x08);
    }
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &got, 100), 0);
    QCOMPARE(get32(buffer + 4), 0x200u);
    // Rich firmware also marks this frame with the overflow flag; common firmware does not.
    QCOMPARE(int(buffer[10] & 0x01), rich ? 1 : 0);
    // The overflow flag asked for by a test shows only on firmware that sets it at all.
    SimCanFrame flagged = SimCanFrame::classic(0x201, {});
    flagged.overflow = true;
    QVERIFY(a->injectFrame(0, flagged));
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &got, 100), 0);
    QCOMPARE(int(buffer[10] & 0x01), rich ? 1 : 0);
}

void TestSimulatedAdapter::vanishCompletesTransfersWithNoDevice()
{
    auto a = SimulatedAdapter::create();
    a->plug();
    openAdapter(*a);
    QCOMPARE(start(0, 0), 0);
    // Four IN transfers are waiting at the adapter when it is unplugged.
    Seen seen[4];
    unsigned char buffers[4][80];
    libusb_transfer *transfers[4];
    for (int i = 0; i < 4; ++i) {
        transfers[i] = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(transfers[i], handle, 0x81, buffers[i], 80, onDone, &seen[i], 0);
        QCOMPARE(libusb_submit_transfer(transfers[i]), 0);
    }
    a->unplug();
    // Completions run only inside event handling, so the NO_DEVICE statuses arrive only after
    // pumping.
    pumpEvents(context);
    for (auto &s : seen) {
        QCOMPARE(s.calls.load(), 1);
        QCOMPARE(s.status.load(), int(LIBUSB_TRANSFER_NO_DEVICE));
    }
    // After the loss, submitting, control requests and releasing the interface all fail with
    // NO_DEVICE.
    QCOMPARE(libusb_submit_transfer(transfers[0]), int(LIBUSB_ERROR_NO_DEVICE));
    unsigned char stamp[4];
    QCOMPARE(control(0xC1, 6, 0, stamp, 4), int(LIBUSB_ERROR_NO_DEVICE));
    QCOMPARE(libusb_release_interface(handle, 0), int(LIBUSB_ERROR_NO_DEVICE));
    for (auto *t : transfers)
        libusb_free_transfer(t);

    // Plugged in again it is a new device: the old handle stays dead.
    a->plug();
    QCOMPARE(control(0xC1, 6, 0, stamp, 4), int(LIBUSB_ERROR_NO_DEVICE));
    // The dead handle is closed and the member cleared before reopening, so cleanup touches only
    // the new one.
    libusb_close(handle);
    handle = nullptr;
    openAdapter(*a);
    QCOMPARE(control(0xC1, 6, 0, stamp, 4), 4);
}

void TestSimulatedAdapter::holder_data()
{
    QTest::addColumn<int>("holder");
    QTest::addColumn<int>("openResult");
    QTest::addColumn<int>("claimResult");
    // The holder makes the open fail with ACCESS, or lets the open succeed and makes the claim of
    // interface 0 fail with BUSY.
    QTest::newRow("open refused") << int(SimulatedAdapter::Holder::OpenFails)
                                  << int(LIBUSB_ERROR_ACCESS) << 0;
    QTest::newRow("claim refused")
        << int(SimulatedAdapter::Holder::ClaimFails) << 0 << int(LIBUSB_ERROR_BUSY);
}

void TestSimulatedAdapter::holder()
{
    QFETCH(int, holder);
    QFETCH(int, openResult);
    QFETCH(int, claimResult);
    auto a = SimulatedAdapter::create();
    a->plug();
    a->setHolder(SimulatedAdapter::Holder(holder));
    libusb_device **list = nullptr;
    QCOMPARE(libusb_get_device_list(context, &list), ssize_t(1));
    // A local handle, never seen by cleanup; it is closed here only when the open succeeded.
    libusb_device_handle *h = nullptr;
    QCOMPARE(libusb_open(list[0], &h), openResult);
    libusb_free_device_list(list, 1);
    if (openResult == 0) {
        QCOMPARE(libusb_claim_interface(h, 0), claimResult);
        libusb_close(h);
    }
}

void TestSimulatedAdapter::kernelDriverDetachAndReattach()
{
    SimulatedAdapterConfig config;
    config.kernelDriverBound = true;
    auto a = SimulatedAdapter::create(config);
    a->plug();
    QVERIFY(a->kernelDriverBound());
    libusb_device **list = nullptr;
    QCOMPARE(libusb_get_device_list(context, &list), ssize_t(1));
    QCOMPARE(libusb_open(list[0], &handle), 0);
    libusb_free_device_list(list, 1);
    // With the kernel driver bound, a plain claim is refused as BUSY; with auto-detach on, the
    // claim detaches the driver and the release attaches it again, once each.
    QCOMPARE(libusb_kernel_driver_active(handle, 0), 1);
    QCOMPARE(libusb_claim_interface(handle, 0), int(LIBUSB_ERROR_BUSY));
    QCOMPARE(libusb_set_auto_detach_kernel_driver(handle, 1), 0);
    QCOMPARE(libusb_claim_interface(handle, 0), 0);
    QVERIFY(!a->kernelDriverBound());
    QCOMPARE(libusb_release_interface(handle, 0), 0);
    QVERIFY(a->kernelDriverBound());
    QCOMPARE(a->kernelDriverDetaches(), 1);
    QCOMPARE(a->kernelDriverAttaches(), 1);
}

void TestSimulatedAdapter::requestFaults_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("result");
    QTest::newRow("stall") << int(RequestFault::Stall) << int(LIBUSB_ERROR_PIPE);
    QTest::newRow("error") << int(RequestFault::Error) << int(LIBUSB_ERROR_IO);
    QTest::newRow("short answer") << int(RequestFault::Short) << 2;
    QTest::newRow("no answer") << int(RequestFault::Timeout) << int(LIBUSB_ERROR_TIMEOUT);
    QTest::newRow("vanish") << int(RequestFault::Vanish) << int(LIBUSB_ERROR_NO_DEVICE);
}

void TestSimulatedAdapter::requestFaults()
{
    QFETCH(int, kind);
    QFETCH(int, result);
    auto a = SimulatedAdapter::create();
    a->plug();
    openAdapter(*a);
    // The fault hits request 6 once; shortLength matters only to the Short kind, which answers 2
    // of the 4 bytes.
    RequestFault fault;
    fault.kind = RequestFault::Kind(kind);
    fault.shortLength = 2;
    fault.times = 1;
    a->setRequestFault(6, fault);
    unsigned char stamp[4];
    const auto started = Clock::now();
    // A 50 ms timeout, which the Timeout kind must wait out in full.
    QCOMPARE(control(0xC1, 6, 0, stamp, 4, 50), result);
    if (kind == RequestFault::Timeout)
        QVERIFY(Clock::now() - started >= std::chrono::milliseconds(50));
    // The adapter records the faulty request together with the result libusb returned.
    QCOMPARE(int(a->controlRequests(6).size()), 1);
    QCOMPARE(a->controlRequests(6)[0].result, result);
    // The fault hit once; the next request is answered (unless the adapter is gone).
    QCOMPARE(control(0xC1, 6, 0, stamp, 4, 50),
        kind == RequestFault::Vanish ? int(LIBUSB_ERROR_NO_DEVICE) : 4);
}

void TestSimulatedAdapter::cancelCompletesAsCancelled()
{
    auto a = SimulatedAdapter::create();
    a->plug();
    openAdapter(*a);
    Seen seen;
    unsigned char buffer[80];
    libusb_transfer *t = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(t, handle, 0x81, buffer, sizeof buffer, onDone, &seen, 0);
    QCOMPARE(libusb_submit_transfer(t), 0);
    // Submitting a transfer that is still in flight gives BUSY; a second cancel before it
    // completes gives NOT_FOUND.
    QCOMPARE(libusb_submit_transfer(t), int(LIBUSB_ERROR_BUSY));
    QCOMPARE(libusb_cancel_transfer(t), 0);
    QCOMPARE(libusb_cancel_transfer(t), int(LIBUSB_ERROR_NOT_FOUND));
    // The cancelled transfer completes once, with status CANCELLED, and only when events are
    // handled; after that it can no longer be cancelled.
    pumpEvents(context);
    QCOMPARE(seen.calls.load(), 1);
    QCOMPARE(seen.status.load(), int(LIBUSB_TRANSFER_CANCELLED));
    QCOMPARE(libusb_cancel_transfer(t), int(LIBUSB_ERROR_NOT_FOUND));
    libusb_free_transfer(t);
}

void TestSimulatedAdapter::misuseIsReported()
{
    auto a = SimulatedAdapter::create();
    a->plug();
    openAdapter(*a);
    unsigned char buffer[80];
    libusb_transfer *t = libusb_alloc_transfer(0);
    // user_data is null, so onDone must never run for this transfer: it is freed while still in
    // flight.
    libusb_fill_bulk_transfer(t, handle, 0x81, buffer, sizeof buffer, onDone, nullptr, 0);
    QCOMPARE(libusb_submit_transfer(t), 0);
    libusb_free_transfer(t);
    const auto misuses = SimulatedUsbHost::misuses();
    QCOMPARE(int(misuses.size()), 1);
    QVERIFY(QString::fromStdString(misuses[0]).contains(QStringLiteral("in flight")));
    QCOMPARE(a->pendingInTransfers(), std::size_t(0)); // and nothing dangles
    // Clears the misuse provoked here, since cleanup fails on any recorded misuse.
    SimulatedUsbHost::reset();
}

void TestSimulatedAdapter::busJoinsTwoAdapters()
{
    SimulatedAdapterConfig two;
    two.channelCount = 2;
    auto a = SimulatedAdapter::create();
    auto b = SimulatedAdapter::create(two);
    a->plug();
    b->plug();
    SimulatedCanBus bus;
    // Channel 0 of a and channel 1 of b share the bus.
    bus.attach(a, 0);
    bus.attach(b, 1);

    // Adapter B is driven through a second handle.
    libusb_device_handle *hb = nullptr;
    {
        libusb_device **list = nullptr;
        const ssize_t n = libusb_get_device_list(context, &list);
        for (ssize_t i = 0; i < n; ++i) {
            if (libusb_get_device_address(list[i]) == b->deviceAddress())
                QCOMPARE(libusb_open(list[i], &hb), 0);
        }
        libusb_free_device_list(list, 1);
    }
    QVERIFY(hb);
    QCOMPARE(libusb_claim_interface(hb, 0), 0);
    openAdapter(*a);
    QCOMPARE(start(0, 0x100), 0);
    unsigned char mode[8] = { 1, 0, 0, 0, 0x10, 0x01, 0, 0 }; // start, FD + time stamps
    // b's mode record goes through hb, with wValue 1 for its second channel.
    QCOMPARE(libusb_control_transfer(hb, 0x41, 2, 1, 0, mode, 8, 1000), 8);

    // A 76-byte FD record: 12 header bytes and 64 data bytes, of which DLC 9 uses the first 12.
    unsigned char frame[76] = {};
    put32(frame, 3);
    put32(frame + 4, 0x456);
    frame[8] = 9; // 12 bytes
    frame[10] = 0x02 | 0x04;
    for (int i = 0; i < 12; ++i)
        frame[12 + i] = static_cast<unsigned char>(i + 1);
    int sent = 0;
    QCOMPARE(libusb_bulk_transfer(handle, 0x02, frame, 76, &sent, 1000), 0);
    // The bus carried that single frame.
    QCOMPARE(bus.framesCarried(), std::uint64_t(1));

    unsigned char got[80];
    int length = 0;
    QCOMPARE(libusb_bulk_transfer(hb, 0x81, got, 80, &length, 100), 0);
    // b's channel has time stamps on, so the 76-byte FD record arrives with 4 more bytes: 80.
    QCOMPARE(length, 80);
    QCOMPARE(get32(got), 0xFFFFFFFFu);
    QCOMPARE(get32(got + 4), 0x456u);
    QCOMPARE(int(got[8]), 9);
    // Channel byte 1 names b's channel; echo id 0xFFFFFFFF marks a received frame, and the 0x06
    // flags and the twelfth data byte arrive intact.
    QCOMPARE(int(got[9]), 1);
    QCOMPARE(int(got[10]), 0x06);
    QCOMPARE(int(got[12 + 11]), 12);
    // The sender gets its echo, not a received copy.
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, got, 80, &length, 100), 0);
    QCOMPARE(get32(got), 3u);
    // 20 ms with nothing more: a got its echo and no received copy.
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, got, 80, &length, 20), int(LIBUSB_ERROR_TIMEOUT));

    // A node outside the host reaches both.
    QCOMPARE(bus.transmit(SimCanFrame::classic(0x99, { 7 })), 2);
    libusb_release_interface(hb, 0);
    libusb_close(hb);
}

void TestSimulatedAdapter::busJoinsChannelsOfOneAdapter()
{
    SimulatedAdapterConfig config;
    config.channelCount = 3;
    auto a = SimulatedAdapter::create(config);
    a->plug();
    SimulatedCanBus bus;
    bus.attach(a, 0);
    // Channels 0 and 2 are on the bus; channel 1 is started but not attached.
    bus.attach(a, 2);
    openAdapter(*a);
    QCOMPARE(start(0, 0), 0);
    QCOMPARE(start(1, 0), 0);
    QCOMPARE(start(2, 0), 0);
    // A 20-byte classic record: echo id 1, CAN id 0x7DF, DLC 1, channel byte 9 left at 0, data
    // byte 0x3E.
    unsigned char frame[20] = {};
    put32(frame, 1);
    put32(frame + 4, 0x7DF);
    frame[8] = 1;
    frame[12] = 0x3E;
    int sent = 0;
    QCOMPARE(libusb_bulk_transfer(handle, 0x02, frame, 20, &sent, 1000), 0);
    // Channel 0 sees its echo, channel 2 the frame; channel 1 is not on this bus.
    unsigned char got[80];
    int length = 0;
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, got, 80, &length, 100), 0);
    QCOMPARE(get32(got), 1u);
    QCOMPARE(int(got[9]), 0);
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, got, 80, &length, 100), 0);
    QCOMPARE(get32(got), 0xFFFFFFFFu);
    QCOMPARE(get32(got + 4), 0x7DFu);
    QCOMPARE(int(got[9]), 2);
    QCOMPARE(int(got[12]), 0x3E);
    // The timeout shows that channel 1 received nothing.
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, got, 80, &length, 20), int(LIBUSB_ERROR_TIMEOUT));
}

void TestSimulatedAdapter::streamDeliversInSequence()
{
    auto a = SimulatedAdapter::create();
    a->plug();
    openAdapter(*a);
    QCOMPARE(start(0, 0), 0);
    StreamSpec spec;
    // 300 frames at rate 50000, numbered from 1000; the number arrives in data bytes 12 to 15 of
    // each record.
    spec.count = 300;
    spec.rate = 50000;
    spec.firstSequence = 1000;
    a->startStream(spec);
    // Waits up to ten seconds for the stream to end.
    QVERIFY(a->waitStreamFinished(std::chrono::seconds(10)));
    QCOMPARE(a->streamed(), std::uint64_t(300));
    // Nobody read while it streamed: the 64 buffers of the channel hold the first 64 frames,
    // the rest found no buffer and are gone without a trace.
    QCOMPARE(a->framesLostInAdapter(), std::uint64_t(300 - 64));
    unsigned char buffer[80];
    int got = 0;
    for (std::uint32_t i = 0; i < 64; ++i) {
        QCOMPARE(libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &got, 100), 0);
        // The first 64 frames, 1000 to 1063, arrive in order; none carries the overflow flag,
        // since this firmware reports no loss.
        QCOMPARE(get32(buffer + 12), 1000 + i);
        QCOMPARE(int(buffer[10] & 0x01), 0);
    }
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &got, 20),
        int(LIBUSB_ERROR_TIMEOUT));
}

void TestSimulatedAdapter::bulkOutAcceptance_data()
{
    QTest::addColumn<bool>("classicBoard");
    QTest::addColumn<quint32>("flags"); // the channel's mode
    QTest::addColumn<int>("frameFlags"); // flags byte of the frame the host writes
    QTest::addColumn<int>("dlc");
    QTest::addColumn<int>("length"); // bytes written
    QTest::addColumn<int>("echoSize"); // 0: dropped, no echo
    QTest::addColumn<int>("echoFlags");
    QTest::newRow("classic frame, 20 bytes") << false << 0x000u << 0 << 8 << 20 << 20 << 0;
    // An 80-byte write holding a classic frame is taken; its echo is 24 bytes, the 20-byte classic
    // record plus the time stamp that flag 0x010 asks for.
    QTest::newRow("classic frame, 80 bytes on an fd channel") << false << 0x110u << 0 << 8 << 80
                                                              << 24 << 0;
    // 19 bytes fall short of the 20 a classic frame needs: dropped without an echo.
    QTest::newRow("shorter than a classic frame") << false << 0x000u << 0 << 8 << 19 << 0 << 0;
    // A frame with the FD flag is taken only as a full 76-byte record; 20 or 75 bytes are dropped.
    QTest::newRow("fd flag, 20 bytes: dropped") << false << 0x100u << 0x02 << 15 << 20 << 0 << 0;
    QTest::newRow("fd flag, 75 bytes: dropped") << false << 0x100u << 0x02 << 15 << 75 << 0 << 0;
    QTest::newRow("fd flag, 76 bytes") << false << 0x100u << 0x06 << 15 << 76 << 76 << 0x06;
    // The classic board lacks FD: the 76-byte FD record goes out classic, with a 20-byte echo and
    // flags 0, while DLC 9 stays as written.
    QTest::newRow("fd flag on a classic board goes out classic")
        << true << 0x000u << 0x02 << 9 << 76 << 20 << 0;
}

// The adapter takes a frame of at least 20 bytes, an FD frame only with all 76; it confirms
// each frame its controller takes with an echo sized by the frame's own FD flag.
void TestSimulatedAdapter::bulkOutAcceptance()
{
    QFETCH(bool, classicBoard);
    QFETCH(quint32, flags);
    QFETCH(int, frameFlags);
    QFETCH(int, dlc);
    QFETCH(int, length);
    QFETCH(int, echoSize);
    QFETCH(int, echoFlags);
    auto a = SimulatedAdapter::create(
        classicBoard ? SimulatedAdapterConfig::classicBoard() : SimulatedAdapterConfig());
    a->plug();
    openAdapter(*a);
    QCOMPARE(start(0, flags), 0);
    unsigned char frame[80] = {};
    put32(frame, 7); // echo id
    put32(frame + 4, 0x123);
    frame[8] = std::uint8_t(dlc);
    frame[10] = std::uint8_t(frameFlags);
    frame[12] = 0xAB;
    int written = 0;
    // The write succeeds and moves every byte whether the adapter keeps the frame or drops it;
    // only the echo tells them apart.
    QCOMPARE(libusb_bulk_transfer(handle, 0x02, frame, length, &written, 100), 0);
    QCOMPARE(written, length);
    unsigned char echo[80] = {};
    int got = 0;
    // 50 ms for an echo; for a dropped frame the timeout is the expected outcome.
    const int r = libusb_bulk_transfer(handle, 0x81, echo, sizeof echo, &got, 50);
    if (echoSize == 0) {
        QCOMPARE(r, int(LIBUSB_ERROR_TIMEOUT));
        return;
    }
    QCOMPARE(r, 0);
    QCOMPARE(got, echoSize);
    QCOMPARE(get32(echo), 7u);
    QCOMPARE(int(echo[8]), dlc); // the DLC code travels as it came
    QCOMPARE(int(echo[10]), echoFlags);
    QCOMPARE(int(echo[12]), 0xAB);
}

void TestSimulatedAdapter::poolFillsWhenNothingAcknowledges()
{
    SimulatedAdapterConfig config;
    config.benchAcknowledges = false; // alone on the bench
    auto a = SimulatedAdapter::create(config);
    a->plug();
    openAdapter(*a);
    QCOMPARE(start(0, 0), 0);
    unsigned char frame[20] = {};
    frame[8] = 1;
    int written = 0;
    // Three frames fill the mailboxes. Their echoes and the two state reports (warning, then
    // error passive: nothing acknowledges) hold five buffers until the host reads them, and
    // 59 more frames fill the rest of the 64. Then the endpoint stops taking frames.
    int accepted = 0;
    while (accepted < 100) {
        put32(frame, std::uint32_t(accepted));
        if (libusb_bulk_transfer(handle, 0x02, frame, 20, &written, 50) != 0)
            break;
        ++accepted;
    }
    // 3 frames in the mailboxes plus 59 held in the pool; all 62 wait for transmission.
    QCOMPARE(accepted, 3 + 59);
    QCOMPARE(a->pendingTransmit(0), std::size_t(62));
    // 59 held frames, 3 echoes and 2 state reports take all 64 buffers.
    QCOMPARE(a->freeBuffers(0), std::size_t(0));
    QCOMPARE(a->waitingOutTransfers(), std::size_t(0)); // the timed-out write took nothing
    // A frame from the bus finds no buffer and is lost without a report.
    QVERIFY(!a->injectFrame(0, SimCanFrame::classic(0x1, { 1 })));
    // The lost frame is counted for channel 0.
    QCOMPARE(a->framesLostInAdapter(0), std::uint64_t(1));
    unsigned char in[80];
    int got = 0;
    int echoes = 0;
    int reports = 0;
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(libusb_bulk_transfer(handle, 0x81, in, sizeof in, &got, 100), 0);
        // Bit 0x20000000 of the CAN id marks an error report; any other record is an echo.
        if (get32(in + 4) & 0x20000000u) {
            ++reports;
            QCOMPARE(int(in[12 + 6]), reports == 1 ? 96 : 128); // transmit error counter
        } else {
            QCOMPARE(get32(in), std::uint32_t(echoes++)); // echoes of the mailbox frames only
        }
    }
    QCOMPARE(echoes, 3);
    // Reading the five records freed five buffers.
    QCOMPARE(a->freeBuffers(0), std::size_t(5));
    // The freed buffers take five more frames, so 62 + 5 = 67 wait.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(libusb_bulk_transfer(handle, 0x02, frame, 20, &written, 100), 0);
    QCOMPARE(a->pendingTransmit(0), std::size_t(67));
    // The pool is full again, so the next write times out; no echo or report follows, since
    // nothing was transmitted.
    QCOMPARE(libusb_bulk_transfer(handle, 0x02, frame, 20, &written, 50),
        int(LIBUSB_ERROR_TIMEOUT));
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, in, sizeof in, &got, 20),
        int(LIBUSB_ERROR_TIMEOUT));
}

void TestSimulatedAdapter::resetClearsQueues_data()
{
    QTest::addColumn<bool>("older");
    QTest::addColumn<int>("left");
    // left is how many of the five queued frames remain readable after a reset and restart.
    QTest::newRow("current firmware") << false << 1;
    QTest::newRow("older firmware keeps them") << true << 5;
}

void TestSimulatedAdapter::resetClearsQueues()
{
    QFETCH(bool, older);
    QFETCH(int, left);
    SimulatedAdapterConfig config;
    config.olderFirmware = older;
    auto a = SimulatedAdapter::create(config);
    a->plug();
    openAdapter(*a);
    QCOMPARE(start(0, 0), 0);
    for (std::uint32_t i = 0; i < 5; ++i)
        QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x100 + i, {})));
    QCOMPARE(a->queuedToHost(), std::size_t(5));
    // A start alone never empties the queues.
    QCOMPARE(start(0, 0), 0);
    QCOMPARE(a->queuedToHost(), std::size_t(5));
    // Reset: the frame already on the endpoint still arrives; current firmware drops the rest.
    unsigned char mode[8] = {};
    // An all-zero mode record is mode 0, a reset of channel 0.
    QCOMPARE(control(0x41, 2, 0, mode, 8), 8);
    QVERIFY(!a->injectFrame(0, SimCanFrame::classic(0x200, {}))); // a stopped channel hears nothing
    QCOMPARE(start(0, 0), 0);
    // Current firmware keeps only the frame already on the endpoint (1); older firmware keeps all
    // 5.
    QCOMPARE(a->queuedToHost(), std::size_t(left));
    // A frame received after the restart arrives after the kept ones.
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x300, {})));
    unsigned char in[80];
    int got = 0;
    for (int i = 0; i < left; ++i) {
        QCOMPARE(libusb_bulk_transfer(handle, 0x81, in, sizeof in, &got, 100), 0);
        QCOMPARE(get32(in + 4), 0x100u + std::uint32_t(i));
    }
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, in, sizeof in, &got, 100), 0);
    QCOMPARE(get32(in + 4), 0x300u);
}

void TestSimulatedAdapter::outOfRangeTimingKeepsThePreviousOne()
{
    auto a = SimulatedAdapter::create(SimulatedAdapterConfig::classicBoard());
    a->plug();
    openAdapter(*a);
    unsigned char timing[20] = {};
    put32(timing + 4, 13);
    put32(timing + 8, 2);
    put32(timing + 12, 1);
    put32(timing + 16, 6);
    QCOMPARE(control(0x41, 1, 0, timing, 20), 20);
    // SimTiming lists propagation, phase 1, phase 2, jump width and prescaler, the five words of
    // the record.
    const SimTiming good { 0, 13, 2, 1, 6 };
    QVERIFY(a->bitTiming(0) == good);
    put32(timing + 8, 9); // phase segment 2 beyond the board's 8
    QCOMPARE(control(0x41, 1, 0, timing, 20), 20); // "success" all the same
    QVERIFY(a->bitTiming(0) == good);
}

void TestSimulatedAdapter::stateReportsOfALoneAdapter_data()
{
    QTest::addColumn<bool>("older");
    QTest::addColumn<QList<quint32>>("classes");
    QTest::addColumn<QList<int>>("states");
    // Current firmware: state reports carry the missing acknowledge (and protocol/bus error).
    QTest::newRow("current firmware") << false << QList<quint32> { 0x2ACu, 0x2ACu }
                                      << QList<int> { 0x08, 0x20 };
    // Older firmware: the error itself first (no bus-error reporting was asked for), then state
    // reports with the warning bit kept in the passive one.
    QTest::newRow("older firmware") << true << QList<quint32> { 0x2A8u, 0x204u, 0x204u }
                                    << QList<int> { 0x00, 0x08, 0x28 };
}

void TestSimulatedAdapter::stateReportsOfALoneAdapter()
{
    QFETCH(bool, older);
    QFETCH(QList<quint32>, classes);
    QFETCH(QList<int>, states);
    SimulatedAdapterConfig config = SimulatedAdapterConfig::classicBoard();
    config.olderFirmware = older;
    // Nothing acknowledges, so the single frame written below drives the error and state reports.
    config.benchAcknowledges = false;
    auto a = SimulatedAdapter::create(config);
    a->plug();
    openAdapter(*a);
    QCOMPARE(start(0, 0), 0);
    unsigned char frame[20] = {};
    frame[8] = 1;
    int written = 0;
    QCOMPARE(libusb_bulk_transfer(handle, 0x02, frame, 20, &written, 100), 0);
    unsigned char in[80];
    int got = 0;
    QList<quint32> seenClasses;
    QList<int> seenStates;
    // Reads until 50 ms pass with nothing, collecting the class bits (0x20000000 masked off) and
    // data byte 1 of each error report.
    while (libusb_bulk_transfer(handle, 0x81, in, sizeof in, &got, 50) == 0) {
        if (!(get32(in + 4) & 0x20000000u))
            continue; // the echo
        seenClasses << (get32(in + 4) & 0x1FFFFFFFu);
        seenStates << int(in[12 + 1]);
    }
    QCOMPARE(seenClasses, classes);
    QCOMPARE(seenStates, states);
}

// One pool of 64 buffers per channel serves the whole board: frames held for one channel's bus
// take buffers the other channel needs.
void TestSimulatedAdapter::poolSharedByChannels()
{
    SimulatedAdapterConfig config;
    config.channelCount = 2;
    config.benchAcknowledges = false;
    auto a = SimulatedAdapter::create(config);
    a->plug();
    openAdapter(*a);
    QCOMPARE(start(0, 0), 0);
    QCOMPARE(start(1, 0), 0);
    // Channel 1 sees 128 free buffers: 64 per channel, pooled for both.
    QCOMPARE(a->freeBuffers(1), std::size_t(128));
    unsigned char frame[20] = {};
    frame[8] = 1; // channel byte 9 stays 0
    int written = 0;
    int accepted = 0;
    // Writes frames for channel 0, at most 200, until the endpoint refuses one; with nothing
    // acknowledging they stay held.
    while (accepted < 200
        && libusb_bulk_transfer(handle, 0x02, frame, 20, &written, 50) == 0)
        ++accepted;
    QCOMPARE(a->freeBuffers(1), std::size_t(0));
    // Both channels now report no free buffer.
    QCOMPARE(a->freeBuffers(0), std::size_t(0));
    QVERIFY(!a->injectFrame(1, SimCanFrame::classic(0x1, { 1 }))); // channel 1 starves too
    QCOMPARE(a->framesLostInAdapter(1), std::uint64_t(1));
}

// Frames held for want of an acknowledge leave in the order they were queued, also when handing
// an echo to a waiting IN transfer frees a buffer and takes a waiting frame from the host.
void TestSimulatedAdapter::framesLeaveInQueuedOrder()
{
    SimulatedAdapterConfig small;
    // A pool of 16 buffers, so the 20 frames cannot all be taken at once.
    small.poolFrames = 16;
    auto a = SimulatedAdapter::create(small);
    auto b = SimulatedAdapter::create();
    a->plug();
    b->plug();
    SimulatedCanBus bus;
    bus.attach(a, 0);
    bus.attach(b, 0);
    libusb_device_handle *hb = nullptr;
    {
        libusb_device **list = nullptr;
        const ssize_t n = libusb_get_device_list(context, &list);
        for (ssize_t i = 0; i < n; ++i) {
            if (libusb_get_device_address(list[i]) == b->deviceAddress())
                QCOMPARE(libusb_open(list[i], &hb), 0);
        }
        libusb_free_device_list(list, 1);
    }
    QVERIFY(hb);
    QCOMPARE(libusb_claim_interface(hb, 0), 0);
    openAdapter(*a);
    QCOMPARE(start(0, 0), 0); // b is not started: nothing acknowledges yet

    constexpr int kFrames = 20;
    std::vector<libusb_transfer *> outs;
    std::vector<std::array<unsigned char, 20>> frames(kFrames);
    Seen outSeen[kFrames];
    // Twenty asynchronous writes of 20-byte classic frames, each with its index in data byte 0
    // (record byte 12) and a 5 s timeout.
    for (int i = 0; i < kFrames; ++i) {
        frames[std::size_t(i)].fill(0);
        frames[std::size_t(i)][8] = 1;
        frames[std::size_t(i)][12] = static_cast<unsigned char>(i);
        libusb_transfer *t = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(t, handle, 0x02, frames[std::size_t(i)].data(), 20, onDone,
            &outSeen[i], 5000);
        QCOMPARE(libusb_submit_transfer(t), 0);
        outs.push_back(t);
    }
    pumpEvents(context);
    // Some writes still wait for a buffer.
    QVERIFY(a->waitingOutTransfers() > 0);
    // IN transfers that take the echoes and reports and then wait for more.
    std::vector<libusb_transfer *> ins;
    std::vector<std::array<unsigned char, 80>> inBuffers(8);
    Seen inSeen[8];
    // Eight IN transfers with 5 s timeouts for the echoes and reports.
    for (int i = 0; i < 8; ++i) {
        libusb_transfer *t = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(t, handle, 0x81, inBuffers[std::size_t(i)].data(), 80, onDone,
            &inSeen[i], 5000);
        QCOMPARE(libusb_submit_transfer(t), 0);
        ins.push_back(t);
    }
    pumpEvents(context);
    // Now IN transfers wait for records and writes wait for buffers: the state in which handing
    // over an echo frees a buffer and takes a waiting frame.
    QVERIFY(a->pendingInTransfers() > 0);
    QVERIFY(a->waitingOutTransfers() > 0);

    // Starting b's channel 0 through hb gives the frames an acknowledge.
    QCOMPARE(libusb_control_transfer(hb, 0x41, 2, 0, 0,
                 std::array<unsigned char, 8> { 1, 0, 0, 0, 0, 0, 0, 0 }.data(), 8, 1000),
        8);
    // QTRY_COMPARE retries until all 20 frames have been carried or its timeout runs out.
    QTRY_COMPARE(bus.framesCarried(), std::uint64_t(kFrames));
    unsigned char got[80];
    int length = 0;
    // b receives them with data bytes 0 to 19 in order.
    for (int i = 0; i < kFrames; ++i) {
        QCOMPARE(libusb_bulk_transfer(hb, 0x81, got, 80, &length, 100), 0);
        QCOMPARE(int(got[12]), i);
    }
    // Cancelling the IN transfers and pumping 20 rounds lets their completions run before they are
    // freed; freeing one still in flight is a misuse that cleanup reports.
    for (libusb_transfer *t : ins)
        libusb_cancel_transfer(t);
    pumpEvents(context, 20);
    for (libusb_transfer *t : outs)
        libusb_free_transfer(t);
    for (libusb_transfer *t : ins)
        libusb_free_transfer(t);
    libusb_release_interface(hb, 0);
    libusb_close(hb);
}

void TestSimulatedAdapter::busOffRecoversAfter100ms_data()
{
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<bool>("older");
    QTest::addColumn<quint32>("brp"); // 20 quanta a bit on the 40 MHz clock; 0: no timing set
    QTest::addColumn<int>("atLeastMs");
    QTest::newRow("the firmware restarts the controller") << 0x000u << false << 0u << 100;
    // Flag 0x40000 asks for host-driven recovery: the adapter stays bus-off and sends nothing
    // more.
    QTest::newRow("host-driven recovery asked for") << 0x40000u << false << 0u << 0;
    QTest::newRow("older firmware: the controller recovers by itself")
        << 0x000u << true << 0u << 0;
    // 128 x 11 recessive bits at 10 kbit/s take 140.8 ms.
    QTest::newRow("older firmware at 10 kbit/s: after 128 x 11 bits")
        << 0x000u << true << 200u << 140;
}

void TestSimulatedAdapter::busOffRecoversAfter100ms()
{
    QFETCH(quint32, flags);
    QFETCH(bool, older);
    QFETCH(quint32, brp);
    QFETCH(int, atLeastMs);
    SimulatedAdapterConfig config;
    config.olderFirmware = older;
    auto a = SimulatedAdapter::create(config);
    a->plug();
    openAdapter(*a);
    if (brp) {
        unsigned char timing[20];
        put32(timing, 1); // propagation
        put32(timing + 4, 15); // phase 1
        put32(timing + 8, 3); // phase 2
        put32(timing + 12, 1); // jump width
        // At brp 200 the 40 MHz clock gives 200 kHz quanta; with the sync quantum, 1 + 1 + 15 + 3
        // = 20 quanta a bit make 10 kbit/s.
        put32(timing + 16, brp);
        QCOMPARE(control(0x41, 1, 0, timing, 20), 20);
    }
    QCOMPARE(start(0, flags), 0);
    const auto before = Clock::now();
    a->busOff(0);
    unsigned char in[80];
    int got = 0;
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, in, sizeof in, &got, 100), 0);
    QCOMPARE(got, 20);
    // The bus-off report: CAN id 0x20000040 and eight zero data bytes.
    QCOMPARE(get32(in + 4), 0x20000040u);
    for (int i = 12; i < 20; ++i)
        QCOMPARE(int(in[i]), 0);
    if (flags & 0x40000) {
        // 300 ms with nothing to read, and the channel still bus-off.
        QCOMPARE(libusb_bulk_transfer(handle, 0x81, in, sizeof in, &got, 300),
            int(LIBUSB_ERROR_TIMEOUT));
        QVERIFY(a->channelBusOff(0));
        return;
    }
    if (!older) {
        QCOMPARE(libusb_bulk_transfer(handle, 0x81, in, sizeof in, &got, 1000), 0);
        // Current firmware restarts the controller no sooner than 100 ms after bus-off and reports
        // 0x20000100 before the state report.
        QVERIFY(Clock::now() - before >= std::chrono::milliseconds(100));
        QCOMPARE(get32(in + 4), 0x20000100u); // restarted
    }
    // Older firmware: no "restarted" report, only the state report, once the controller saw
    // its 128 x 11 recessive bits.
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, in, sizeof in, &got, 1000), 0);
    QVERIFY(Clock::now() - before >= std::chrono::milliseconds(atLeastMs));
    // The state report has bit 0x04 of the class set.
    QCOMPARE(get32(in + 4) & 0x04u, 0x04u);
    QCOMPARE(int(in[12 + 1]), 0x40); // back to error active
    QVERIFY(!a->channelBusOff(0));
}

void TestSimulatedAdapter::profiles()
{
    const SimulatedAdapterConfig fd;
    const SimulatedAdapterConfig classic = SimulatedAdapterConfig::classicBoard();
    // The FD profile runs on a 40 MHz clock, the classic board on 48 MHz.
    QCOMPARE(fd.clockHz, 40000000u);
    QCOMPARE(classic.clockHz, 48000000u);
    // No board of this firmware offers triple sampling, nor FD together with one-shot.
    QCOMPARE(fd.features & 0x00C, 0u);
    QCOMPARE(classic.features & 0x104, 0u);
    QVERIFY(classic.features & 0x008);
    QCOMPARE(fd.features & 0x41000, 0x41000u); // bus-error reporting, host bus-off recovery
    QVERIFY(!classic.extendedConstants);
    // tseg1Max 256 and the data-phase brpMax 32 are the FD profile's limits.
    QCOMPARE(fd.nominal.tseg1Max, 256u);
    QCOMPARE(fd.data.brpMax, 32u);
    // The default FD profile sets neither reportsOverflow nor reportsLossByte, matching the silent
    // loss of the common firmware in adapterLossSetsOverflowFlag.
    QVERIFY(!fd.reportsOverflow && !fd.reportsLossByte);
    // 24 upper-case hexadecimal digits from the 96-bit unique id.
    QCOMPARE(QString::fromStdString(fd.serial).size(), 24);
    // Each of the three words becomes eight zero-padded upper-case hex digits, in order: 0x2 turns
    // into 00000002.
    QCOMPARE(serialFromUniqueId({ 0x0038001D, 0xABCDEF01, 0x2 }),
        std::string("0038001DABCDEF0100000002"));
}

QTEST_GUILESS_MAIN(TestSimulatedAdapter)
#include "tst_simulatedadapter.moc"
