// Starting and stopping channels, sending, and the receive path: transfers, rings, reads.

#include "hostclock.h"
#include "transportfixture.h"

#include <algorithm>
#include <libusb.h>

#include <QRandomGenerator>
#include <QTest>

#include <chrono>
#include <cstring>
#include <array>
#include <atomic>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Builds a classic 8-byte frame whose first four data bytes hold n little-endian. le32 on the
// received data gives n back, so tests can check order and identity; bytes 4 to 7 keep a fixed
// pattern.
SimCanFrame numberedFrame(std::uint32_t n, std::uint32_t id = 0x100)
{
    SimCanFrame frame = SimCanFrame::classic(id, { 0, 0, 0, 0, 0xA5, 0x5A, 0x11, 0x22 });
    for (int i = 0; i < 4; ++i)
        frame.data[std::size_t(i)] = std::uint8_t(n >> (8 * i));
    return frame;
}

// Reads with a 0 ms timeout until a read fails, keeping the ring's order. As
// zeroTimeoutReadWaitsOneMillisecond shows, the final empty read still waits at least 1 ms before
// returning -7.
std::vector<gsusb_event> drain(gsusb_device *device, std::uint8_t channel)
{
    std::vector<gsusb_event> events;
    gsusb_event event;
    while (gsusb_read(device, channel, &event, 0) == 0)
        events.push_back(event);
    return events;
}

// All 64 data bytes get distinct non-zero values, 0x40 + i, whatever the DLC.
gsusb_event frameToSend(
    std::uint32_t echoId, std::uint32_t canId, std::uint8_t dlc, std::uint8_t flags = 0)
{
    gsusb_event event;
    gsusb_frame_init(&event);
    event.frame.echo_id = echoId;
    event.frame.can_id = canId;
    event.frame.can_dlc = dlc;
    event.frame.flags = flags;
    for (int i = 0; i < 64; ++i)
        event.frame.data[i] = std::uint8_t(0x40 + i);
    return event;
}

// The bytes a transfer must hold for the host to take its frame, from the wire layout: a
// received frame needs its header, its data bytes and, on a channel with hardware time stamps,
// the stamp after its 8 or 64 data bytes; an error report its 8 data bytes; an echo its header.
int wireBytesNeeded(const std::vector<std::uint8_t> &raw, std::uint32_t flags)
{
    // Indexed by DLC, it gives the data length: DLC 0 to 8 are their own length, 9 gives 12 and 15
    // gives 64.
    static constexpr int kLengths[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64 };
    // Bytes 4 to 7 are the id. With the error bit set, the report needs its 12-byte header and 8
    // data bytes, 20 in all, with or without stamps.
    if (le32(raw.data() + 4) & 0x20000000u)
        return 20;
    // Bytes 0 to 3 are the echo id. Anything but 0xFFFFFFFF is an echo, which needs only the
    // header.
    if (le32(raw.data()) != 0xFFFFFFFFu)
        return 12;
    const bool fd = raw[10] & 0x02;
    // Byte 8 is the DLC, clamped to 15 before the lookup, and bit 0x02 of byte 10 marks FD. A
    // classic frame never counts more than 8 data bytes.
    const int data = fd ? kLengths[std::min<int>(raw[8], 15)] : std::min(kLengths[std::min<int>(raw[8], 15)], 8);
    // With stamps (flag 0x010), the 4-byte stamp follows a full 8 or 64 data bytes whatever the
    // DLC. So a classic DLC 2 frame needs max(14, 24) = 24 bytes.
    const int stampEnd = (flags & 0x010) ? (fd ? 76 : 20) + 4 : 0;
    return std::max(12 + data, stampEnd);
}

} // namespace

class TestGsUsbReceive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startBeforeTimingSendsNothing();
    void startSequence();
    void refusedStartCanBeRetried();
    void staleFramesAreFlushed_data();
    void staleFramesAreFlushed();
    void frameSizesFollowMode_data();
    void frameSizesFollowMode();
    void sentFrameLayout();
    void sendFailures_data();
    void sendFailures();
    void hardwareTimestamp_data();
    void hardwareTimestamp();
    void arrivalTimeOnHostClock();
    void ringKeepsNewest();
    void unroutableFrames_data();
    void unroutableFrames();
    void zeroTimeoutReadWaitsOneMillisecond();
    void readWakesWhenFrameArrives();
    void readManyTakesWhatWaitsInOrder();
    void echoesErrorsAndOverflowFlag();
    void stopOneOfTwoKeepsTheOtherReceiving();
    void stopLastChannelStopsReception();
    void readWithoutReceptionReadsEndpoint();
    void failedTransfersAreResubmitted_data();
    void failedTransfersAreResubmitted();
    void deviceVanishesWithTransfersInFlight();
    void arbitraryFramesFromAdapter();
    void shortTransfersDropped_data();
    void shortTransfersDropped();
    void oversizedFramesFromAdapter();
    void nullArguments();
    void timestampPlacedByFrame_data();
    void timestampPlacedByFrame();
    void connectUnderLiveTrafficLosesNothing();

private:
    // Plugs an adapter with the given config, opens it and starts channel 0 through the fixture. A
    // failed start also returns null, so the caller's QVERIFY(device) covers both failures.
    gsusb_device *openStarted(std::uint32_t flags, SimulatedAdapterConfig config = {});

    std::unique_ptr<TransportFixture> fx;
    // Released in cleanup before endTransportTest collects its problem list.
    std::shared_ptr<SimulatedAdapter> adapter;
};

void TestGsUsbReceive::init()
{
    fx = beginTransportTest();
    QVERIFY(fx->context);
}

// Any problem the fixture reports at the end fails the test, with all of them joined in the
// message.
void TestGsUsbReceive::cleanup()
{
    adapter.reset();
    const QStringList problems = endTransportTest(fx);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

gsusb_device *TestGsUsbReceive::openStarted(std::uint32_t flags, SimulatedAdapterConfig config)
{
    adapter = fx->plug(std::move(config));
    gsusb_device *device = fx->open(*adapter);
    if (device && fx->start(device, 0, flags) != 0)
        return nullptr;
    return device;
}

// gsusb_start without a prior bit timing, on channel 8, or with no device returns -4. It must
// cause no USB traffic and leave no pending transfers. The drop counter already reads 0, replacing
// the seeded 9.
void TestGsUsbReceive::startBeforeTimingSendsNothing()
{
    adapter = fx->plug();
    gsusb_device *device = fx->open(*adapter);
    QVERIFY(device);
    adapter->clearRecords();
    QCOMPARE(gsusb_start(device, 0, 0), -4);
    QCOMPARE(gsusb_start(device, 8, 0), -4);
    QCOMPARE(gsusb_start(nullptr, 0, 0), -4);
    QCOMPARE(adapter->usbTraffic(), std::uint64_t(0));
    QCOMPARE(adapter->pendingInTransfers(), std::size_t(0));
    std::uint64_t dropped = 9;
    QCOMPARE(gsusb_rx_dropped(device, 0, &dropped), 0);
    QCOMPARE(dropped, std::uint64_t(0));
}

// Records every control request of one start made after set_bittiming. It then checks that the
// adapter was left started with the same flags and that reception is in place.
void TestGsUsbReceive::startSequence()
{
    adapter = fx->plug();
    gsusb_device *device = fx->open(*adapter);
    QVERIFY(device);
    const gsusb_timing timing = nominalTiming();
    QCOMPARE(gsusb_set_bittiming(device, 0, &timing), 0);
    adapter->clearRecords();
    // Flags 0x011 combine hardware time stamps (0x010) and listen-only (0x001), as
    // frameSizesFollowMode_data names them.
    QCOMPARE(gsusb_start(device, 0, 0x011), 0);
    QVERIFY(adapter->channelStarted(0));
    QCOMPARE(adapter->channelFlags(0), 0x011u);

    // A reset first (firmware that clears its queues then drops an earlier session's frames),
    // then the start, then the time-stamp counter.
    const auto records = adapter->controlRequests();
    QCOMPARE(int(records.size()), 3);
    // 0x41 is a vendor request to the interface, host to device. The reset and the start both use
    // request 2 and differ only in their 8 bytes.
    QCOMPARE(int(records[0].requestType), 0x41);
    QCOMPARE(int(records[0].request), 2);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(records[0].data.data()), 8),
        QByteArray::fromHex("00000000"
                            "00000000"));
    QCOMPARE(int(records[1].requestType), 0x41);
    QCOMPARE(int(records[1].request), 2);
    QCOMPARE(int(records[1].value), 0);
    QCOMPARE(int(records[1].length), 8);
    // The first little-endian word is 1 instead of the reset's 0; the second word holds the flags
    // 0x11.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(records[1].data.data()), 8),
        QByteArray::fromHex("01000000"
                            "11000000"));
    // 0xC1 is the device-to-host form of the same vendor request type.
    QCOMPARE(int(records[2].requestType), 0xC1);
    QCOMPARE(int(records[2].request), 6);
    QVERIFY(SimulatedUsbHost::waitUntilQuiet());
    // Once the start has settled, reception keeps 32 IN transfers submitted.
    QCOMPARE(adapter->pendingInTransfers(), std::size_t(32));
}

void TestGsUsbReceive::refusedStartCanBeRetried()
{
    adapter = fx->plug();
    gsusb_device *device = fx->open(*adapter);
    QVERIFY(device);
    const gsusb_timing timing = nominalTiming();
    QCOMPARE(gsusb_set_bittiming(device, 0, &timing), 0);
    RequestFault fault;
    fault.kind = RequestFault::Stall;
    fault.times = 2; // the reset before the start (its status does not matter), then the start
    adapter->setRequestFault(2, fault);
    // A stalled start returns -6, the same stall code sendFailures expects, and leaves no transfer
    // behind.
    QCOMPARE(gsusb_start(device, 0, 0), -6);
    QCOMPARE(adapter->pendingInTransfers(), std::size_t(0));
    // The accepted timing still stands.
    QCOMPARE(gsusb_start(device, 0, 0), 0);
    QVERIFY(adapter->injectFrame(0, numberedFrame(1)));
    gsusb_event event;
    QCOMPARE(gsusb_read(device, 0, &event, 1000), 0);
    QCOMPARE(le32(event.frame.data), 1u);
}

// stale is the number of frames left in the adapter, staleSize their length in bytes, and
// survivors how many of them must still reach the reader.
void TestGsUsbReceive::staleFramesAreFlushed_data()
{
    QTest::addColumn<int>("stale");
    QTest::addColumn<int>("staleSize");
    QTest::addColumn<int>("survivors");
    QTest::newRow("a few") << 10 << 20 << 0;
    // Starting reads away at most 64 stale frames, so of 70 the last 6 remain and arrive ahead of
    // the new one.
    QTest::newRow("64 at most are read away") << 70 << 20 << 6;
    // Left over from a session with FD and time stamps; this one starts classic.
    QTest::newRow("larger frames of an earlier mode") << 5 << 80 << 0;
}

void TestGsUsbReceive::staleFramesAreFlushed()
{
    QFETCH(int, stale);
    QFETCH(int, staleSize);
    QFETCH(int, survivors);
    adapter = fx->plug();
    gsusb_device *device = fx->open(*adapter);
    QVERIFY(device);
    // Frames left in the adapter from an earlier session.
    for (int i = 0; i < stale; ++i) {
        // Each stale frame is a received one (echo id 0xFFFFFFFF) on channel 0 with DLC 1 and its
        // index as id, so any survivor can be told by its id.
        std::vector<std::uint8_t> frame(std::size_t(staleSize), 0);
        frame[0] = frame[1] = frame[2] = frame[3] = 0xFF;
        frame[4] = std::uint8_t(i);
        frame[8] = 1;
        adapter->injectRaw(frame);
    }
    QCOMPARE(fx->start(device, 0, 0), 0);
    QVERIFY(adapter->injectFrame(0, numberedFrame(0xF00D)));
    QVERIFY(SimulatedUsbHost::waitUntilQuiet());
    const auto events = drain(device, 0);
    QCOMPARE(int(events.size()), survivors + 1);
    // Survivors are the newest ones in order: with 70 stale and 6 left, ids 64 to 69.
    for (int i = 0; i < survivors; ++i)
        QCOMPARE(int(events[std::size_t(i)].frame.can_id), stale - survivors + i);
    QCOMPARE(le32(events.back().frame.data), 0xF00Du);
}

void TestGsUsbReceive::frameSizesFollowMode_data()
{
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<int>("size");
    // The host frame is a 12-byte header plus 8 data bytes, or 64 on FD, plus a 4-byte stamp when
    // time stamps are on.
    QTest::newRow("classic") << 0x000u << 20;
    QTest::newRow("hardware time stamps") << 0x010u << 24;
    QTest::newRow("fd") << 0x100u << 76;
    QTest::newRow("fd and time stamps") << 0x110u << 80;
    QTest::newRow("listen-only does not change it") << 0x001u << 20;
}

void TestGsUsbReceive::frameSizesFollowMode()
{
    QFETCH(quint32, flags);
    QFETCH(int, size);
    gsusb_device *device = openStarted(flags);
    QVERIFY(device);
    const gsusb_event out = frameToSend(4, 0x123, 8); // the transport names it itself: id 0
    QCOMPARE(gsusb_send(device, 0, &out), 0);
    const auto sent = adapter->sentFrames();
    QCOMPARE(int(sent.size()), 1);
    QCOMPARE(int(sent[0].endpoint), 0x02);
    QCOMPARE(int(sent[0].bytes.size()), size);
    QVERIFY(adapter->injectFrame(0, numberedFrame(3)));
    QVERIFY(SimulatedUsbHost::waitUntilQuiet());
    const auto events = drain(device, 0);
    // The controller takes the frame (and the adapter echoes it) even in listen-only mode,
    // where it then never leaves for the bus.
    const bool echoed = true;
    // The echo of the send reaches the ring before the frame injected afterwards, so it is read
    // first and the injected frame last.
    QCOMPARE(int(events.size()), echoed ? 2 : 1);
    if (echoed) {
        QCOMPARE(gsusb_event_kind(&events[0]), 2);
        QCOMPARE(events[0].frame.echo_id, 0u);
        QCOMPARE(gsusb_frame_id(&events[0]), 0x123u);
    }
    QCOMPARE(gsusb_event_kind(&events.back()), 1);
    QCOMPARE(le32(events.back().frame.data), 3u);
}

void TestGsUsbReceive::sentFrameLayout()
{
    // A 3-byte classic frame on an FD channel travels as a full FD host frame.
    gsusb_device *device = openStarted(0x110);
    QVERIFY(device);
    gsusb_event out;
    gsusb_frame_init(&out);
    out.frame.echo_id = 7;
    out.frame.can_id = 0x80000ABC;
    out.frame.can_dlc = 3;
    out.frame.channel = 5; // replaced by the channel sent on
    out.frame.flags = 0x01; // the overflow bit is the adapter's, never the host's
    out.frame.data[0] = 1;
    out.frame.data[1] = 2;
    out.frame.data[2] = 3;
    QCOMPARE(gsusb_send(device, 0, &out), 0);
    const auto sent = adapter->sentFrames();
    QCOMPARE(int(sent.size()), 1);
    const SentFrame &f = sent[0];
    // On this FD channel with stamps, every host frame is 80 bytes, whatever its DLC.
    QCOMPARE(int(f.bytes.size()), 80);
    QCOMPARE(f.echoId(), 0u); // the lowest free echo id, not the record's own
    QCOMPARE(f.canId(), 0x80000ABCu);
    QCOMPARE(int(f.dlc()), 3);
    QCOMPARE(int(f.channel()), 0);
    QCOMPARE(int(f.flags()), 0);
    QCOMPARE(int(f.dataByte(2)), 3);
    for (int i = 3; i < 64; ++i)
        QCOMPARE(int(f.dataByte(i)), 0);
    QCOMPARE(out.frame.channel, std::uint8_t(5)); // the caller's record is left alone
}

// Expected status per fault: a stall gives -6, a transfer error or a partial write -3, a write
// never taken -7, and a vanished adapter -1.
void TestGsUsbReceive::sendFailures_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    QTest::newRow("stall") << int(RequestFault::Stall) << -6;
    QTest::newRow("error") << int(RequestFault::Error) << -3;
    QTest::newRow("taken in part") << int(RequestFault::Short) << -3;
    QTest::newRow("never taken") << int(RequestFault::Timeout) << -7;
    QTest::newRow("adapter gone") << int(RequestFault::Vanish) << -1;
}

void TestGsUsbReceive::sendFailures()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    gsusb_device *device = openStarted(0);
    QVERIFY(device);
    RequestFault fault;
    fault.kind = RequestFault::Kind(kind);
    // times = 1 limits the fault to the first send, so the second send must succeed unless the
    // adapter is gone.
    fault.shortLength = 10;
    fault.times = 1;
    adapter->setSendFault(fault);
    const gsusb_event out = frameToSend(1, 0x10, 1);
    const auto started = Clock::now();
    QCOMPARE(gsusb_send(device, 0, &out), status);
    // Even a write that is never taken must give up within 3 s.
    QVERIFY(elapsedMs(started) < 3000);
    QCOMPARE(gsusb_send(device, 0, &out), kind == RequestFault::Vanish ? -1 : 0);
}

void TestGsUsbReceive::hardwareTimestamp_data()
{
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<bool>("fdFrame");
    QTest::addColumn<quint32>("expectedStamp");
    QTest::newRow("classic channel, stamp after 8 data bytes") << 0x010u << false << 0x12345678u;
    QTest::newRow("fd channel, classic frame") << 0x110u << false << 0x12345678u;
    QTest::newRow("fd channel, fd frame") << 0x110u << true << 0x12345678u;
    // Without the time-stamp flag, timestamp_us reads 0 even though the injected frame carries a
    // stamp.
    QTest::newRow("no time stamps") << 0x000u << false << 0u;
    QTest::newRow("fd channel without time stamps") << 0x100u << true << 0u;
}

// The same stamp value is injected in every row, so only the channel flags decide whether it
// shows.
void TestGsUsbReceive::hardwareTimestamp()
{
    QFETCH(quint32, flags);
    QFETCH(bool, fdFrame);
    QFETCH(quint32, expectedStamp);
    gsusb_device *device = openStarted(flags);
    QVERIFY(device);
    SimCanFrame frame = fdFrame ? SimCanFrame::fdFrame(0x3C0, 64) : numberedFrame(42);
    frame.timestamp = 0x12345678;
    QVERIFY(adapter->injectFrame(0, frame));
    gsusb_event event;
    QCOMPARE(gsusb_read(device, 0, &event, 1000), 0);
    QCOMPARE(event.frame.timestamp_us, std::uint32_t(expectedStamp));
    // The payload itself is untouched.
    const int length = gsusb_frame_length(&event);
    QCOMPARE(length, fdFrame ? 64 : 8);
    for (int i = 0; i < length; ++i)
        QCOMPARE(int(event.frame.data[i]), int(frame.data[std::size_t(i)]));
}

// Arrival time is in microseconds on the steady clock. It must fall between readings taken before
// injection and after the read, and gsusbHostTimeUs read later must not be earlier.
void TestGsUsbReceive::arrivalTimeOnHostClock()
{
    gsusb_device *device = openStarted(0);
    QVERIFY(device);
    const auto micros = [] {
        return std::uint64_t(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
                .count());
    };
    const std::uint64_t before = micros();
    QVERIFY(adapter->injectFrame(0, numberedFrame(1)));
    gsusb_event event;
    QCOMPARE(gsusb_read(device, 0, &event, 1000), 0);
    const std::uint64_t after = micros();
    QVERIFY(gsusb_frame_host_time(&event) >= before);
    QVERIFY(gsusb_frame_host_time(&event) <= after);
    QVERIFY(gsusbHostTimeUs() >= after);
}

void TestGsUsbReceive::ringKeepsNewest()
{
    gsusb_device *device = openStarted(0);
    QVERIFY(device);
    // The ring's capacity plus 477, as nobody reads.
    constexpr std::uint32_t kUsable = GSUSB_RING_RECORDS - 1;
    constexpr std::uint32_t kSent = kUsable + 477;
    std::vector<SimCanFrame> frames;
    for (std::uint32_t n = 0; n < kSent; ++n)
        frames.push_back(numberedFrame(n));
    // Fed in steps the host keeps up with, as a bus would: the adapter's own 64 buffers never
    // run out, only the ring that nobody reads.
    constexpr std::size_t kStep = 32;
    for (std::size_t first = 0; first < frames.size(); first += kStep) {
        const std::vector<SimCanFrame> step(frames.begin() + std::ptrdiff_t(first),
            frames.begin() + std::ptrdiff_t(std::min(first + kStep, frames.size())));
        QCOMPARE(adapter->injectBurst(0, step), int(step.size()));
        QVERIFY(SimulatedUsbHost::waitUntilQuiet());
    }
    // Every frame left the adapter, so the 477 missing ones were dropped on the host.
    QCOMPARE(adapter->framesToHost(), std::uint64_t(kSent));
    std::uint64_t dropped = 0;
    QCOMPARE(gsusb_rx_dropped(device, 0, &dropped), 0);
    QCOMPARE(dropped, std::uint64_t(477));
    const auto events = drain(device, 0);
    QCOMPARE(std::uint32_t(events.size()), kUsable);
    for (std::size_t i = 0; i < events.size(); ++i)
        QCOMPARE(le32(events[i].frame.data), std::uint32_t(477 + i));
}

// Channel bytes 8, 9 and 255 are beyond any channel. Channel 1 exists (two channels configured)
// but is not started. Each row must count as unroutable.
void TestGsUsbReceive::unroutableFrames_data()
{
    QTest::addColumn<int>("channelByte");
    QTest::newRow("channel 9") << 9;
    QTest::newRow("channel 8") << 8;
    QTest::newRow("channel 255") << 255;
    QTest::newRow("channel 1, not started") << 1;
}

void TestGsUsbReceive::unroutableFrames()
{
    QFETCH(int, channelByte);
    SimulatedAdapterConfig config;
    config.channelCount = 2;
    gsusb_device *device = openStarted(0, config);
    QVERIFY(device);
    std::vector<std::uint8_t> raw(20, 0);
    raw[0] = raw[1] = raw[2] = raw[3] = 0xFF;
    raw[4] = 0x77;
    // Byte 9 of the host frame is the channel; the rest is a received 20-byte frame with id 0x77
    // and DLC 0.
    raw[9] = std::uint8_t(channelByte);
    adapter->injectRaw(raw);
    QVERIFY(adapter->injectFrame(0, numberedFrame(5)));
    QVERIFY(SimulatedUsbHost::waitUntilQuiet());
    std::uint64_t unroutable = 0;
    QCOMPARE(gsusb_rx_unroutable(device, &unroutable), 0);
    QCOMPARE(unroutable, std::uint64_t(1));
    const auto events = drain(device, 0);
    QCOMPARE(int(events.size()), 1);
    QCOMPARE(le32(events[0].frame.data), 5u);
    // The unroutable frame lands nowhere: channel 0 gets only the injected frame and channel 1
    // nothing.
    QVERIFY(drain(device, 1).empty());
}

void TestGsUsbReceive::zeroTimeoutReadWaitsOneMillisecond()
{
    gsusb_device *device = openStarted(0);
    QVERIFY(device);
    gsusb_event event;
    const auto started = Clock::now();
    // A 0 ms timeout still waits at least 1 ms and then returns -7, the timeout code, rather than
    // blocking.
    QCOMPARE(gsusb_read(device, 0, &event, 0), -7);
    const auto took = Clock::now() - started;
    QVERIFY(took >= std::chrono::milliseconds(1));
    QVERIFY(took < std::chrono::seconds(1));
}

void TestGsUsbReceive::readWakesWhenFrameArrives()
{
    gsusb_device *device = openStarted(0);
    QVERIFY(device);
    int status = 1;
    gsusb_event event = {};
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        reading = true;
        status = gsusb_read(device, 0, &event, 20000);
    });
    // The reader is about to wait or waits already; either way it must get this frame, not
    // time out after 20 s.
    while (!reading)
        std::this_thread::yield();
    QVERIFY(adapter->injectFrame(0, numberedFrame(99)));
    reader.join();
    QCOMPARE(status, 0);
    QCOMPARE(le32(event.frame.data), 99u);
}

void TestGsUsbReceive::readManyTakesWhatWaitsInOrder()
{
    gsusb_device *device = openStarted(0);
    QVERIFY(device);
    std::vector<SimCanFrame> frames;
    for (std::uint32_t n = 0; n < 12; ++n)
        frames.push_back(numberedFrame(n));
    QCOMPARE(adapter->injectBurst(0, frames), 12);
    QVERIFY(SimulatedUsbHost::waitUntilQuiet());
    // At most the batch at a time, oldest first, none twice; then what is left.
    std::array<gsusb_event, 5> batch = {};
    std::vector<std::uint32_t> got;
    for (int expected : { 5, 5, 2 }) {
        // Each call returns at most the requested count, so 12 waiting frames come back as 5, 5,
        // then 2.
        QCOMPARE(gsusb_read_many(device, 0, batch.data(), 5, 10), expected);
        for (int i = 0; i < expected; ++i)
            got.push_back(le32(batch[size_t(i)].frame.data));
    }
    for (std::uint32_t n = 0; n < 12; ++n)
        QCOMPARE(got.at(n), n);
    // Nothing waits: the one bounded wait ends at its deadline.
    QCOMPARE(gsusb_read_many(device, 0, batch.data(), 5, 5), -7);
    // A count of 0 or channel 8 is rejected with -1.
    QCOMPARE(gsusb_read_many(device, 0, batch.data(), 0, 5), -1);
    QCOMPARE(gsusb_read_many(device, 8, batch.data(), 5, 5), -1);
    // Unplugged: what arrived before is taken first, then the reader hears the adapter is gone.
    QVERIFY(adapter->injectFrame(0, numberedFrame(40)));
    QVERIFY(adapter->injectFrame(0, numberedFrame(41)));
    QVERIFY(SimulatedUsbHost::waitUntilQuiet());
    adapter->unplug();
    QVERIFY(SimulatedUsbHost::waitUntilQuiet());
    QCOMPARE(gsusb_read_many(device, 0, batch.data(), 5, 10), 2);
    QCOMPARE(le32(batch[0].frame.data), 40u);
    QCOMPARE(le32(batch[1].frame.data), 41u);
    QCOMPARE(gsusb_read_many(device, 0, batch.data(), 5, 10), -1);
}

void TestGsUsbReceive::echoesErrorsAndOverflowFlag()
{
    // Loss flags (overflow flag, data byte 5) come only from firmware that reports losses.
    gsusb_device *device = openStarted(0x010, SimulatedAdapterConfig::rich());
    QVERIFY(device);
    const gsusb_event out = frameToSend(3, 0x321, 2);
    QCOMPARE(gsusb_send(device, 0, &out), 0);
    // Status 0x10 reads as state 3, error passive in the error-state table, with transmit count 5
    // and receive count 140. Data byte 5 set to 1 comes back as one adapter loss.
    SimErrorReport report = SimErrorReport::controller(0x10, 5, 140);
    report.data[5] = 0x01;
    QVERIFY(adapter->injectErrorReport(0, report));
    SimCanFrame lossy = numberedFrame(8);
    lossy.overflow = true;
    QVERIFY(adapter->injectFrame(0, lossy));

    gsusb_event event;
    // Reads follow the order the adapter produced them: the echo of the send, then the report,
    // then the flagged frame.
    QCOMPARE(gsusb_read(device, 0, &event, 1000), 0);
    QCOMPARE(gsusb_event_kind(&event), 2);
    QCOMPARE(event.frame.echo_id, 0u); // the id the transport gave it
    QCOMPARE(gsusb_frame_id(&event), 0x321u);

    QCOMPARE(gsusb_read(device, 0, &event, 1000), 0);
    QCOMPARE(gsusb_event_kind(&event), 3);
    QCOMPARE(gsusb_error_state(&event), 3);
    std::uint8_t tx = 0;
    std::uint8_t rx = 0;
    QVERIFY(gsusb_error_counters(&event, &tx, &rx));
    QCOMPARE(int(tx), 5);
    QCOMPARE(int(rx), 140);
    QCOMPARE(int(gsusb_error_device_losses(&event)), 1);

    QCOMPARE(gsusb_read(device, 0, &event, 1000), 0);
    QCOMPARE(gsusb_event_kind(&event), 1);
    QVERIFY(gsusb_frame_overflow(&event));
}

// Two channels are started with different flags, and reception is shared between them.
void TestGsUsbReceive::stopOneOfTwoKeepsTheOtherReceiving()
{
    SimulatedAdapterConfig config;
    config.channelCount = 2;
    gsusb_device *device = openStarted(0, config);
    QVERIFY(device);
    // Channel 1 runs with time stamps while channel 0 runs without.
    QCOMPARE(fx->start(device, 1, 0x010), 0);

    QCOMPARE(gsusb_stop(device, 0), 0);
    QVERIFY(!adapter->channelStarted(0));
    QVERIFY(adapter->channelStarted(1));
    QVERIFY(!adapter->injectFrame(0, numberedFrame(1))); // the adapter stopped channel 0
    QVERIFY(adapter->injectFrame(1, numberedFrame(2)));
    gsusb_event event;
    QCOMPARE(gsusb_read(device, 1, &event, 1000), 0);
    QCOMPARE(le32(event.frame.data), 2u);
    QCOMPARE(int(event.frame.channel), 1);
    QVERIFY(SimulatedUsbHost::waitUntilQuiet());
    // Stopping one of two channels keeps all 32 IN transfers submitted for the other.
    QCOMPARE(adapter->pendingInTransfers(), std::size_t(32));
    // Channel 0 lost its ring with its start.
    QCOMPARE(gsusb_read(device, 0, &event, 0), -7);
    // The stop also dropped channel 0's bit timing, so a start without a new one is refused with
    // -4.
    QCOMPARE(gsusb_start(device, 0, 0), -4);
}

void TestGsUsbReceive::stopLastChannelStopsReception()
{
    gsusb_device *device = openStarted(0);
    QVERIFY(device);
    QVERIFY(adapter->injectFrame(0, numberedFrame(1)));
    QVERIFY(SimulatedUsbHost::waitUntilQuiet());
    adapter->clearRecords();
    QCOMPARE(gsusb_stop(device, 0), 0);
    // Stopping the last channel cancels every transfer, leaving none live. It sends one control
    // request: request 2 with 8 zero bytes, the same bytes as the reset before a start.
    QCOMPARE(adapter->pendingInTransfers(), std::size_t(0));
    QCOMPARE(SimulatedUsbHost::liveTransfers(), 0);
    const auto records = adapter->controlRequests();
    QCOMPARE(int(records.size()), 1);
    QCOMPARE(int(records[0].request), 2);
    QCOMPARE(
        QByteArray(reinterpret_cast<const char *>(records[0].data.data()), 8), QByteArray(8, 0));
    // Seeded with 5 to show the stop resets the drop counter to 0.
    std::uint64_t dropped = 5;
    QCOMPARE(gsusb_rx_dropped(device, 0, &dropped), 0);
    QCOMPARE(dropped, std::uint64_t(0));
    // Starting again takes a new timing, and then frames flow again.
    QCOMPARE(gsusb_start(device, 0, 0), -4);
    QCOMPARE(fx->start(device, 0, 0), 0);
    QVERIFY(adapter->injectFrame(0, numberedFrame(2)));
    gsusb_event event;
    QCOMPARE(gsusb_read(device, 0, &event, 1000), 0);
    QCOMPARE(le32(event.frame.data), 2u);
}

void TestGsUsbReceive::readWithoutReceptionReadsEndpoint()
{
    adapter = fx->plug();
    gsusb_device *device = fx->open(*adapter);
    QVERIFY(device);
    adapter->clearRecords();
    gsusb_event event;
    // Nothing there: a 0 ms read must come back (libusb would take 0 as "wait forever").
    QCOMPARE(gsusb_read(device, 0, &event, 0), -7);
    std::vector<std::uint8_t> raw(20, 0);
    raw[0] = raw[1] = raw[2] = raw[3] = 0xFF;
    raw[4] = 0x42;
    raw[8] = 1;
    // A received frame with id 0x42, DLC 1 and first data byte 0x99, read straight from the
    // endpoint since no channel is started.
    raw[12] = 0x99;
    adapter->injectRaw(raw);
    const std::uint64_t before = gsusbHostTimeUs();
    QCOMPARE(gsusb_read(device, 0, &event, 100), 0);
    QCOMPARE(gsusb_frame_id(&event), 0x42u);
    QCOMPARE(int(event.frame.data[0]), 0x99);
    // A synchronous read also stamps the host time.
    QVERIFY(event.host_time_us >= before);
    QCOMPARE(adapter->usbTraffic(), std::uint64_t(2)); // two synchronous reads, no transfers
}

void TestGsUsbReceive::failedTransfersAreResubmitted_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("stall") << int(LIBUSB_TRANSFER_STALL);
    QTest::newRow("error") << int(LIBUSB_TRANSFER_ERROR);
    QTest::newRow("overflow") << int(LIBUSB_TRANSFER_OVERFLOW);
    QTest::newRow("timed out") << int(LIBUSB_TRANSFER_TIMED_OUT);
}

void TestGsUsbReceive::failedTransfersAreResubmitted()
{
    QFETCH(int, status);
    gsusb_device *device = openStarted(0);
    QVERIFY(device);
    // 40 failed completions outnumber the 32 transfers, so they can only all happen if failed
    // transfers go back out. Afterwards all 32 must be pending again and a frame must still
    // arrive.
    for (int i = 0; i < 40; ++i)
        adapter->injectInError(libusb_transfer_status(status));
    QVERIFY(SimulatedUsbHost::waitUntilQuiet());
    QCOMPARE(adapter->pendingInTransfers(), std::size_t(32));
    QVERIFY(adapter->injectFrame(0, numberedFrame(6)));
    gsusb_event event;
    QCOMPARE(gsusb_read(device, 0, &event, 1000), 0);
    QCOMPARE(le32(event.frame.data), 6u);
}

// Both channels are started and one frame is buffered before the adapter is unplugged with
// transfers still submitted.
void TestGsUsbReceive::deviceVanishesWithTransfersInFlight()
{
    SimulatedAdapterConfig config;
    config.channelCount = 2;
    gsusb_device *device = openStarted(0, config);
    QVERIFY(device);
    QCOMPARE(fx->start(device, 1, 0), 0);
    QVERIFY(adapter->injectFrame(0, numberedFrame(1)));
    QVERIFY(SimulatedUsbHost::waitUntilQuiet());
    adapter->unplug();
    QVERIFY(SimulatedUsbHost::waitUntilQuiet());
    gsusb_event event;
    // What arrived before stays readable; then the readers of both channels are told the
    // adapter is gone (-1) instead of waiting for frames that cannot come.
    QCOMPARE(gsusb_read(device, 0, &event, 10), 0);
    QCOMPARE(le32(event.frame.data), 1u);
    QCOMPARE(gsusb_read(device, 0, &event, 10), -1);
    QCOMPARE(gsusb_read(device, 1, &event, 10), -1);
    const gsusb_event out = frameToSend(0, 0x1, 0);
    QCOMPARE(gsusb_send(device, 0, &out), -1);
    const auto started = Clock::now();
    // Once the adapter is gone, stopping returns -1 for each channel.
    QCOMPARE(gsusb_stop(device, 0), -1);
    QCOMPARE(gsusb_stop(device, 1), -1);
    QVERIFY(elapsedMs(started) < 500); // nothing left in flight to wait for
    fx->close(device);
}

void TestGsUsbReceive::arbitraryFramesFromAdapter()
{
    // Frames of every length from 0 to 80 bytes with random content and channel bytes. Two
    // started channels; nothing may land in the wrong ring, and a transfer too short for its
    // frame is dropped and counted, never delivered with bytes that did not arrive.
    SimulatedAdapterConfig config;
    config.channelCount = 3;
    gsusb_device *device = openStarted(0x110, config);
    QVERIFY(device);
    QCOMPARE(fx->start(device, 2, 0), 0);
    // Per-channel flags for the expectations: channel 0 is FD with stamps as started above,
    // channel 2 classic without stamps, channel 1 unused.
    const std::uint32_t channelFlags[3] = { 0x110, 0, 0 };

    // A fixed seed gives the same random frames on every run.
    QRandomGenerator random(20240611);
    // Expected deliveries per channel byte; only entries 0 and 2 are filled, since only those
    // channels are started.
    std::vector<std::vector<std::uint8_t>> expected[8];
    std::uint64_t expectedUnroutable = 0;
    std::uint64_t expectedShort[3] = {};
    std::uint64_t expectedNameless = 0;
    std::uint64_t expectedUnknownEchoes[8] = {};
    // Four rounds of every length from 0 to 80 give 324 transfers.
    for (int round = 0; round < 4; ++round) {
        for (int length = 0; length <= 80; ++length) {
            std::vector<std::uint8_t> raw(static_cast<std::size_t>(length));
            for (auto &b : raw)
                b = std::uint8_t(random.bounded(256));
            // Channel bytes 0 to 11 reach started, unstarted and out-of-range channels.
            if (length > 9)
                raw[9] = std::uint8_t(random.bounded(12));
            // Every other frame a received one, so that both kinds meet the length rule.
            if (length >= 4 && random.bounded(2) == 0)
                raw[0] = raw[1] = raw[2] = raw[3] = 0xFF;
            adapter->injectRaw(raw);
            // An empty transfer counts nowhere.
            if (length == 0)
                continue;
            // A transfer of 1 to 9 bytes lacks the channel byte at index 9.
            if (length <= 9) {
                ++expectedNameless;
                continue;
            }
            const int channel = raw[9];
            // An echo whose id names no frame in flight (nothing was sent) is dropped whole.
            const bool echo = length >= 12 && le32(raw.data()) != 0xFFFFFFFFu
                && !(le32(raw.data() + 4) & 0x20000000u);
            // Echoes are counted only for a channel byte below 8. Others show up in none of the
            // counters checked here.
            if (echo) {
                if (channel < 8)
                    ++expectedUnknownEchoes[channel];
                continue;
            }
            // length < 12 is tested first, so wireBytesNeeded never reads byte 10 of a 10- or
            // 11-byte transfer.
            if (channel != 0 && channel != 2) {
                ++expectedUnroutable;
            } else if (length < 12 || length < wireBytesNeeded(raw, channelFlags[channel])) {
                ++expectedShort[channel];
            } else {
                // A delivered record holds the transfer padded with zeros to 80 bytes.
                raw.resize(80, 0);
                expected[channel].push_back(raw);
            }
        }
    }
    QVERIFY(SimulatedUsbHost::waitUntilQuiet());
    std::uint64_t unroutable = 0;
    QCOMPARE(gsusb_rx_unroutable(device, &unroutable), 0);
    QCOMPARE(unroutable, expectedUnroutable);
    // Unknown echoes are checked on all eight channel numbers, including channels not started.
    for (int channel = 0; channel < 8; ++channel) {
        std::uint64_t unknown = 0;
        QCOMPARE(gsusb_tx_unknown_echoes(device, std::uint8_t(channel), &unknown), 0);
        QCOMPARE(unknown, expectedUnknownEchoes[channel]);
    }
    for (int channel : { 0, 2 }) {
        std::uint64_t cutShort = 0;
        QCOMPARE(gsusb_rx_short(device, std::uint8_t(channel), &cutShort), 0);
        // Every transfer without a channel byte raises the short count of both started channels.
        QCOMPARE(cutShort, expectedShort[channel] + expectedNameless);
        const auto events = drain(device, std::uint8_t(channel));
        QCOMPARE(events.size(), expected[channel].size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            QCOMPARE(int(events[i].frame.channel), channel);
            std::vector<std::uint8_t> want = expected[channel][i];
            // Channel 0 runs with time stamps: a classic frame (FD flag clear) carries its stamp
            // after 8 data bytes, and the record holds it in the time-stamp field.
            if (channel == 0 && !(want[10] & 0x02))
                std::copy_n(want.begin() + 20, 4, want.begin() + 76);
            // The record also keeps bytes 20 to 23 as the transfer had them, since the copy above
            // leaves them in want.
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(&events[i].frame), 80),
                QByteArray(reinterpret_cast<const char *>(want.data()), 80));
        }
    }
    // Guards against a random stream that never produced a short or a delivered frame on either
    // channel. Without it the checks above could pass without testing anything.
    QVERIFY(expectedShort[0] > 0 && expectedShort[2] > 0 && !expected[0].empty()
        && !expected[2].empty());
    QVERIFY(drain(device, 1).empty());
    // After all the noise, the 32 IN transfers are in flight again.
    QCOMPARE(adapter->pendingInTransfers(), std::size_t(32));
}

// Each row gives the channel flags, the kind of frame, its DLC, how many bytes the transfer
// carries and whether it must be delivered. The outcomes match wireBytesNeeded; for example, FD
// DLC 9 needs 12 + 12 = 24.
void TestGsUsbReceive::shortTransfersDropped_data()
{
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<int>("kind"); // 0 received frame, 1 FD frame, 2 error report
    QTest::addColumn<int>("dlc");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("delivered");
    constexpr int kFrame = 0;
    constexpr int kFd = 1;
    constexpr int kError = 2;
    // Classic frames, no time stamps: header, then the data bytes the DLC names.
    QTest::newRow("empty transfer is no frame") << 0x000u << kFrame << 8 << 0 << false;
    QTest::newRow("classic, no channel byte (9)") << 0x000u << kFrame << 8 << 9 << false;
    QTest::newRow("classic, header less one (11)") << 0x000u << kFrame << 8 << 11 << false;
    QTest::newRow("classic dlc 8, header only (12)") << 0x000u << kFrame << 8 << 12 << false;
    QTest::newRow("classic dlc 8, one byte short (19)") << 0x000u << kFrame << 8 << 19 << false;
    QTest::newRow("classic dlc 8, whole (20)") << 0x000u << kFrame << 8 << 20 << true;
    QTest::newRow("classic dlc 3, one byte short (14)") << 0x000u << kFrame << 3 << 14 << false;
    QTest::newRow("classic dlc 3, header and data (15)") << 0x000u << kFrame << 3 << 15 << true;
    QTest::newRow("classic dlc 0, header (12)") << 0x000u << kFrame << 0 << 12 << true;
    QTest::newRow("classic dlc 15 means 8 (20)") << 0x000u << kFrame << 15 << 20 << true;
    // With time stamps the stamp after the 8 data bytes must have arrived too.
    QTest::newRow("stamps, classic dlc 8, no stamp (20)") << 0x010u << kFrame << 8 << 20 << false;
    QTest::newRow("stamps, classic dlc 8, stamp cut (23)") << 0x010u << kFrame << 8 << 23 << false;
    QTest::newRow("stamps, classic dlc 8, whole (24)") << 0x010u << kFrame << 8 << 24 << true;
    QTest::newRow("stamps, classic dlc 2, no stamp (14)") << 0x010u << kFrame << 2 << 14 << false;
    QTest::newRow("stamps, classic on fd channel (23)") << 0x110u << kFrame << 8 << 23 << false;
    QTest::newRow("stamps, classic on fd channel (24)") << 0x110u << kFrame << 8 << 24 << true;
    // FD frames: 64 data bytes for DLC 15, 12 for DLC 9.
    QTest::newRow("fd dlc 15, header only (12)") << 0x100u << kFd << 15 << 12 << false;
    QTest::newRow("fd dlc 15, one byte short (75)") << 0x100u << kFd << 15 << 75 << false;
    QTest::newRow("fd dlc 15, whole (76)") << 0x100u << kFd << 15 << 76 << true;
    QTest::newRow("fd dlc 9, one byte short (23)") << 0x100u << kFd << 9 << 23 << false;
    QTest::newRow("fd dlc 9, header and data (24)") << 0x100u << kFd << 9 << 24 << true;
    QTest::newRow("stamps, fd dlc 15, no stamp (76)") << 0x110u << kFd << 15 << 76 << false;
    QTest::newRow("stamps, fd dlc 15, stamp cut (79)") << 0x110u << kFd << 15 << 79 << false;
    QTest::newRow("stamps, fd dlc 15, whole (80)") << 0x110u << kFd << 15 << 80 << true;
    QTest::newRow("stamps, fd dlc 1, no stamp (13)") << 0x110u << kFd << 1 << 13 << false;
    // Error reports are read up to their 8th data byte.
    QTest::newRow("error report, one byte short (19)") << 0x000u << kError << 8 << 19 << false;
    QTest::newRow("error report, whole (20)") << 0x000u << kError << 8 << 20 << true;
}

// Builds the whole 80-byte host frame first and sends only its first length bytes, followed by a
// complete numbered frame.
void TestGsUsbReceive::shortTransfersDropped()
{
    QFETCH(quint32, flags);
    QFETCH(int, kind);
    QFETCH(int, dlc);
    QFETCH(int, length);
    QFETCH(bool, delivered);
    gsusb_device *device = openStarted(flags);
    QVERIFY(device);

    // Each offset gets its own value, 0xA0 + i, so a misplaced byte would show; the header is
    // overwritten below.
    std::vector<std::uint8_t> whole(80);
    for (std::size_t i = 0; i < whole.size(); ++i)
        whole[i] = std::uint8_t(0xA0 + i);
    whole[0] = whole[1] = whole[2] = whole[3] = 0xFF;
    // An error report uses the error bit with class 0x04; the other kinds use id 0x123.
    const std::uint32_t canId = kind == 2 ? 0x20000004u : 0x123u;
    for (int i = 0; i < 4; ++i)
        whole[std::size_t(4 + i)] = std::uint8_t(canId >> (8 * i));
    whole[8] = std::uint8_t(dlc);
    whole[9] = 0;
    // Bit 0x02 of byte 10 marks FD; channel byte 9 is 0, the started channel.
    whole[10] = kind == 1 ? 0x02 : 0x00;
    whole[11] = 0;
    const std::vector<std::uint8_t> sent(whole.begin(), whole.begin() + length);
    adapter->injectRaw(sent);
    // A whole frame behind it still arrives, and in its place.
    QVERIFY(adapter->injectFrame(0, numberedFrame(77)));
    QVERIFY(SimulatedUsbHost::waitUntilQuiet());

    const auto events = drain(device, 0);
    QCOMPARE(int(events.size()), delivered ? 2 : 1);
    QCOMPARE(le32(events.back().frame.data), 77u);
    if (delivered) {
        // Every byte delivered is a byte that was sent.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(&events[0].frame), length),
            QByteArray(reinterpret_cast<const char *>(sent.data()), length));
        // The header and data of a delivered frame must lie within the bytes that arrived.
        if (kind != 2)
            QVERIFY(12 + int(gsusb_frame_length(&events[0])) <= length);
    }
    std::uint64_t cutShort = 0;
    QCOMPARE(gsusb_rx_short(device, 0, &cutShort), 0);
    // A short transfer counts once; an empty one counts as no frame at all.
    QCOMPARE(cutShort, std::uint64_t(delivered || length == 0 ? 0 : 1));
    std::uint64_t unroutable = 9;
    QCOMPARE(gsusb_rx_unroutable(device, &unroutable), 0);
    // Short transfers are never counted as unroutable. The counter is seeded with 9 to show it is
    // written.
    QCOMPARE(unroutable, std::uint64_t(0));
}

void TestGsUsbReceive::oversizedFramesFromAdapter()
{
    gsusb_device *device = openStarted(0);
    QVERIFY(device);
    // Transfers of 81, 96 and 128 bytes exceed the 80-byte frame and yield no event. The following
    // frame still arrives and all 32 transfers stay submitted.
    for (int length : { 81, 96, 128 }) {
        std::vector<std::uint8_t> raw(std::size_t(length), 0);
        adapter->injectRaw(raw);
    }
    QVERIFY(adapter->injectFrame(0, numberedFrame(3)));
    QVERIFY(SimulatedUsbHost::waitUntilQuiet());
    const auto events = drain(device, 0);
    QCOMPARE(int(events.size()), 1);
    QCOMPARE(le32(events[0].frame.data), 3u);
    QCOMPARE(adapter->pendingInTransfers(), std::size_t(32));
}

void TestGsUsbReceive::nullArguments()
{
    gsusb_device *device = openStarted(0);
    QVERIFY(device);
    gsusb_event event;
    std::uint64_t count = 0;
    // Each call with a null device, record or counter pointer, or with channel 8, is rejected with
    // -1. None of them disturbs channel 0, which is still started at the end.
    QCOMPARE(gsusb_read(nullptr, 0, &event, 0), -1);
    QCOMPARE(gsusb_read(device, 0, nullptr, 0), -1);
    QCOMPARE(gsusb_read(device, 8, &event, 0), -1);
    QCOMPARE(gsusb_send(nullptr, 0, &event), -1);
    QCOMPARE(gsusb_send(device, 0, nullptr), -1);
    QCOMPARE(gsusb_send(device, 8, &event), -1);
    QCOMPARE(gsusb_stop(nullptr, 0), -1);
    QCOMPARE(gsusb_stop(device, 8), -1);
    QCOMPARE(gsusb_rx_dropped(nullptr, 0, &count), -1);
    QCOMPARE(gsusb_rx_dropped(device, 0, nullptr), -1);
    QCOMPARE(gsusb_rx_dropped(device, 8, &count), -1);
    QCOMPARE(gsusb_rx_unroutable(nullptr, &count), -1);
    QCOMPARE(gsusb_rx_unroutable(device, nullptr), -1);
    QVERIFY(adapter->channelStarted(0));
}

// Each row says whether an FD frame is sent, the channel flags, whether the adapter accepts the
// frame, and its size on the wire.
void TestGsUsbReceive::timestampPlacedByFrame_data()
{
    QTest::addColumn<bool>("fdFrame");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<int>("wireSize");
    // Each frame on the wire is sized by its own FD flag (12-byte header, 8 or 64 data bytes),
    // plus 4 bytes of time stamp when the channel runs with hardware time stamps.
    QTest::newRow("classic frame, classic channel") << false << 0x000u << true << 20;
    QTest::newRow("classic frame, classic channel, stamps") << false << 0x010u << true << 24;
    QTest::newRow("classic frame, fd channel") << false << 0x100u << true << 20;
    QTest::newRow("classic frame, fd channel, stamps") << false << 0x110u << true << 24;
    // The adapter refuses an FD frame on a channel started without FD, so nothing is read.
    QTest::newRow("fd frame, classic channel") << true << 0x000u << false << 0;
    QTest::newRow("fd frame, classic channel, stamps") << true << 0x010u << false << 0;
    QTest::newRow("fd frame, fd channel") << true << 0x100u << true << 76;
    QTest::newRow("fd frame, fd channel, stamps") << true << 0x110u << true << 80;
}

void TestGsUsbReceive::timestampPlacedByFrame()
{
    QFETCH(bool, fdFrame);
    QFETCH(quint32, flags);
    QFETCH(bool, delivered);
    QFETCH(int, wireSize);
    gsusb_device *device = openStarted(flags);
    QVERIFY(device);
    // Two stamps either side of the counter's wrap.
    const std::uint32_t stamps[] = { 0xFFFFFFF0u, 0x00000010u };
    for (std::uint32_t stamp : stamps) {
        // Data unlike the stamp: a stamp read from the wrong offset shows.
        const std::uint32_t payload = ~stamp ^ 0x00A5A500u;
        SimCanFrame frame = fdFrame ? SimCanFrame::fdFrame(0x123, 64) : numberedFrame(payload);
        for (std::size_t i = 8; i < frame.data.size(); ++i)
            frame.data[i] = std::uint8_t(0xC0 + i); // what follows the first 8 bytes of an FD frame
        frame.timestamp = stamp;
        // injectFrame reports whether the adapter accepted the frame, which must match the row's
        // delivered column.
        QCOMPARE(adapter->injectFrame(0, frame), delivered);
        if (!delivered)
            continue;
        gsusb_event event;
        QCOMPARE(gsusb_read(device, 0, &event, 1000), 0);
        QCOMPARE(int(adapter->lastFrameSizeToHost()), wireSize);
        QCOMPARE(gsusb_frame_is_fd(&event), fdFrame);
        QCOMPARE(int(gsusb_frame_length(&event)), fdFrame ? 64 : 8);
        // The stamp comes back exactly as the adapter sent it, on both sides of the wrap.
        if (flags & 0x010)
            QCOMPARE(event.frame.timestamp_us, stamp);
        // For FD frames, data byte 8 must be 0xC8, that is 0xC0 + 8, the first byte past the eight
        // a classic frame holds.
        if (!fdFrame)
            QCOMPARE(le32(event.frame.data), payload); // the data bytes stay as they were
        else
            QCOMPARE(int(event.frame.data[8]), 0xC8);
    }
}

// The adapter empties the channel's queues when it starts and receives nothing before: every
// frame it hands over after the start is live and must reach the reader.
void TestGsUsbReceive::connectUnderLiveTrafficLosesNothing()
{
    // The stale frame and the running stream are both set up before the start. The stale frame
    // must never be read, and no streamed frame may go missing.
    adapter = fx->plug();
    gsusb_device *device = fx->open(*adapter);
    QVERIFY(device);
    // A frame left on the endpoint from an earlier session.
    std::vector<std::uint8_t> stale(20, 0);
    stale[0] = stale[1] = stale[2] = stale[3] = 0xFF;
    stale[4] = 0x55;
    // The stale frame has id 0x55, while every streamed frame is expected with id 0x123.
    adapter->injectRaw(stale);
    StreamSpec spec;
    spec.rate = 4000;
    adapter->startStream(spec);
    // Starts while the stream is running, with time stamps on.
    QCOMPARE(fx->start(device, 0, 0x010), 0);
    std::vector<std::uint32_t> sequence;
    gsusb_event event;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Reads until 400 frames arrive or 5 s pass, then stops the stream and drains what is left.
    while (sequence.size() < 400 && Clock::now() < deadline) {
        if (gsusb_read(device, 0, &event, 10) == 0) {
            QCOMPARE(gsusb_frame_id(&event), 0x123u); // never the stale frame
            sequence.push_back(le32(event.frame.data));
        }
    }
    adapter->stopStream();
    QVERIFY(SimulatedUsbHost::waitUntilQuiet());
    for (const auto &e : drain(device, 0))
        sequence.push_back(le32(e.frame.data));
    QVERIFY(sequence.size() >= 400);
    // The adapter must lose nothing itself, so any gap would be the host's. The added 1 is the
    // stale frame, which framesToHost counts but no read returns.
    QCOMPARE(adapter->framesLostInAdapter(0), std::uint64_t(0));
    // Everything the adapter handed over after the start (the stale frame was read before it)
    // arrived, in order, with no sequence number missing.
    QCOMPARE(std::uint64_t(sequence.size()) + 1, adapter->framesToHost());
    for (std::size_t i = 1; i < sequence.size(); ++i)
        QCOMPARE(sequence[i], sequence[i - 1] + 1);
}

QTEST_GUILESS_MAIN(TestGsUsbReceive)
#include "tst_gsusbreceive.moc"
