// Several threads on one device: senders, readers, the event thread completing transfers, and
// channels stopped while frames stream in. Run under ThreadSanitizer as well (build-tsan).
//
// Verdicts never depend on timing: where a slow machine could let a ring overflow, the test
// accounts for every frame as read or counted as dropped.

#include "transportfixture.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
// Upper bound for every wait and reader loop. A slow machine only makes the test wait longer; it
// does not change the verdicts.
constexpr auto kPatience = std::chrono::seconds(15);

// Streamed and injected frames carry a 32-bit little-endian sequence number in data bytes 0 to 3.
std::uint32_t sequenceOf(const gsusb_event &event)
{
    return le32(event.frame.data);
}

// Polls a condition until it holds or the patience runs out.
template <class Condition> bool waitFor(Condition condition)
{
    // Polls every millisecond. It returns false only once the deadline has passed and the
    // condition still fails.
    const auto deadline = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

class TestGsUsbConcurrency : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void twoSendersWhileReading();
    void stopWhileFramesStreamIn();
    void twoChannelsTwoReaders();

private:
    // Created in init() and handed to endTransportTest() in cleanup(), which returns the problems
    // it found.
    std::unique_ptr<TransportFixture> fx;
};

void TestGsUsbConcurrency::init()
{
    fx = beginTransportTest();
    QVERIFY(fx->context);
}

void TestGsUsbConcurrency::cleanup()
{
    const QStringList problems = endTransportTest(fx);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

void TestGsUsbConcurrency::twoSendersWhileReading()
{
    constexpr int kSenders = 2;
    constexpr std::uint32_t kPerSender = 1500;
    // The reader expects 2 × 1500 = 3000 echoes plus 4000 streamed frames, 7000 in all.
    constexpr std::uint64_t kStreamed = 4000;

    auto adapter = fx->plug();
    gsusb_device *device = fx->open(*adapter);
    QVERIFY(device);
    QCOMPARE(fx->start(device, 0, 0x010), 0);

    StreamSpec spec;
    spec.rate = 40000;
    spec.count = kStreamed;
    adapter->startStream(spec);

    std::atomic<int> sendFailures { 0 };
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
        senders.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < kPerSender; ++i) {
                gsusb_event out;
                gsusb_frame_init(&out);
                // Each sender uses its own id, 0x700 + t. Byte 0 holds the sender and bytes 1 and
                // 2 hold the frame index, low byte first, so both the echo check and the
                // sent-frame check can decode it.
                out.frame.can_id = 0x700 + std::uint32_t(t);
                out.frame.can_dlc = 4;
                out.frame.data[0] = std::uint8_t(t);
                out.frame.data[1] = std::uint8_t(i);
                out.frame.data[2] = std::uint8_t(i >> 8);
                if (gsusb_send(device, 0, &out) != 0)
                    ++sendFailures;
            }
        });
    }

    // These are written only by the reader thread and read only after reader.join(), so they need
    // no atomics.
    std::set<std::uint32_t> echoes;
    int duplicateEchoes = 0;
    int badEchoIds = 0;
    std::vector<std::uint32_t> sequence;
    std::uint64_t dropped = 0;
    bool everythingAccounted = false;
    std::thread reader([&] {
        const std::uint64_t total = kSenders * kPerSender + kStreamed;
        const auto deadline = Clock::now() + kPatience;
        gsusb_event event;
        while (Clock::now() < deadline) {
            if (gsusb_read(device, 0, &event, 10) == 0) {
                if (gsusb_event_kind(&event) == GSUSB_EVENT_ECHO) {
                    // Echo ids name frames in flight (0 to 9, used again); the echoed frame
                    // itself says which sender's which frame it was.
                    badEchoIds += event.frame.echo_id < GSUSB_TX_ECHOES ? 0 : 1;
                    // Sender + 1 goes in bits 16 and up, and the index in the low 16 bits. For
                    // example, sender 1, frame 300 (0x12C) gives 0x20000 | 0x2C | 0x100 = 0x2012C.
                    const std::uint32_t key = (std::uint32_t(event.frame.data[0] + 1) << 16)
                        | event.frame.data[1] | (std::uint32_t(event.frame.data[2]) << 8);
                    // insert() reports false for a key already seen, that is, an echo delivered
                    // twice.
                    duplicateEchoes += echoes.insert(key).second ? 0 : 1;
                }
                else
                    sequence.push_back(sequenceOf(event));
            }
            // Refreshed on every pass, timed-out reads included, so the loop can end as soon as
            // everything is accounted for.
            gsusb_rx_dropped(device, 0, &dropped);
            // Frames the adapter found no buffer for are gone without a report.
            const std::uint64_t lost = adapter->framesLostInAdapter(0);
            // Stops once the tally reaches the total. Passing it means something was counted
            // twice, so the frames count as accounted only on an exact match.
            if (echoes.size() + sequence.size() + dropped + lost >= total) {
                everythingAccounted = echoes.size() + sequence.size() + dropped + lost == total;
                break;
            }
        }
    });
    // Senders are joined first. The reader stops by its own tally or its own deadline.
    for (auto &s : senders)
        s.join();
    reader.join();

    QCOMPARE(sendFailures.load(), 0);
    QVERIFY(everythingAccounted);
    QCOMPARE(duplicateEchoes, 0);
    QCOMPARE(badEchoIds, 0);
    // Streamed sequence numbers must rise strictly, which rules out both reordering and
    // duplicates.
    for (std::size_t i = 1; i < sequence.size(); ++i)
        QVERIFY(sequence[i] > sequence[i - 1]);
    // A dropped frame may have been an echo or a streamed frame, so the full echo count is
    // required only when nothing was dropped.
    if (dropped == 0)
        QCOMPARE(echoes.size(), std::size_t(kSenders * kPerSender));

    // Every frame reached the adapter whole, each sender's in its own order.
    const auto sent = adapter->sentFrames();
    // The adapter's own record does not depend on host-side drops, so every frame sent must appear
    // here.
    QCOMPARE(sent.size(), std::size_t(kSenders * kPerSender));
    std::uint32_t next[kSenders] = {};
    for (const SentFrame &f : sent) {
        QCOMPARE(int(f.bytes.size()), 24);
        const int t = f.dataByte(0);
        QVERIFY(t < kSenders);
        const std::uint32_t i = std::uint32_t(f.dataByte(1)) | (std::uint32_t(f.dataByte(2)) << 8);
        // The two senders interleave, but each one's frames must arrive in its own index order.
        QCOMPARE(i, next[t]);
        QVERIFY(f.echoId() < std::uint32_t(GSUSB_TX_ECHOES));
        QCOMPARE(f.canId(), 0x700u + std::uint32_t(t));
        ++next[t];
    }
}

void TestGsUsbConcurrency::stopWhileFramesStreamIn()
{
    auto adapter = fx->plug();
    gsusb_device *device = fx->open(*adapter);
    QVERIFY(device);

    // Four start/stop cycles on the same channel. firstSequence moves each cycle into its own
    // range; cycle 2, for example, starts at 0x02000000.
    for (int cycle = 0; cycle < 4; ++cycle) {
        QCOMPARE(fx->start(device, 0, 0), 0);
        StreamSpec spec;
        spec.rate = 0; // as fast as the host takes them
        spec.firstSequence = std::uint32_t(cycle) << 24;
        adapter->startStream(spec);

        std::atomic<bool> stopReading { false };
        std::atomic<std::uint64_t> received { 0 };
        std::atomic<bool> outOfOrder { false };
        std::thread reader([&] {
            gsusb_event event;
            std::uint32_t last = 0;
            bool first = true;
            // Failed reads, timeouts every 5 ms included, are skipped. The loop ends only when
            // stopReading is set.
            while (!stopReading.load()) {
                if (gsusb_read(device, 0, &event, 5) != 0)
                    continue;
                const std::uint32_t n = sequenceOf(event);
                // The first frame of a cycle has nothing to compare against.
                if (!first && n <= last)
                    outOfOrder = true;
                first = false;
                last = n;
                ++received;
            }
        });
        // Joins the reader on every way out of this scope, failed checks included.
        struct Joiner
        {
            std::atomic<bool> &stop;
            std::thread &thread;
            ~Joiner()
            {
                stop = true;
                if (thread.joinable())
                    thread.join();
            }
        } joiner { stopReading, reader };

        // Waiting for 2000 frames makes the stop happen mid-stream.
        QVERIFY(waitFor([&] { return received.load() >= 2000; }));
        // Stopped while the adapter keeps producing and the reader keeps reading (after the
        // stop, its reads go to the endpoint directly).
        const int stopped = gsusb_stop(device, 0);
        adapter->stopStream();
        stopReading = true;
        // Joined explicitly before the checks. The Joiner then finds the thread no longer
        // joinable.
        reader.join();
        QCOMPARE(stopped, 0);
        QVERIFY(!adapter->channelStarted(0));
        // After the stop, no IN transfer may still be queued, and the simulated host must have
        // seen no misuse or leftover transfer.
        QCOMPARE(adapter->pendingInTransfers(), std::size_t(0));
        QVERIFY(!outOfOrder.load());
        QVERIFY(SimulatedUsbHost::misuses().empty());
        QCOMPARE(SimulatedUsbHost::liveTransfers(), 0);
    }
}

void TestGsUsbConcurrency::twoChannelsTwoReaders()
{
    constexpr std::uint32_t kFrames = 3000;
    SimulatedAdapterConfig config;
    config.channelCount = 2;
    auto adapter = fx->plug(config);
    gsusb_device *device = fx->open(*adapter);
    QVERIFY(device);
    QCOMPARE(fx->start(device, 0, 0x010), 0);
    QCOMPARE(fx->start(device, 1, 0x110), 0);

    StreamSpec spec;
    spec.channel = 0;
    spec.id = 0x100;
    spec.count = kFrames;
    spec.rate = 50000;
    adapter->startStream(spec);
    // Feeds channel 1 with 16-byte FD frames on id 0x200, with n little-endian in bytes 0 to 3. It
    // yields every 64 frames (n = 0, 64, 128, ...) so the readers get time.
    std::thread injector([&] {
        for (std::uint32_t n = 0; n < kFrames; ++n) {
            SimCanFrame frame = SimCanFrame::fdFrame(0x200, 16);
            for (int i = 0; i < 4; ++i)
                frame.data[std::size_t(i)] = std::uint8_t(n >> (8 * i));
            adapter->injectFrame(1, frame);
            if (n % 64 == 0)
                std::this_thread::yield();
        }
    });

    struct Result
    {
        std::uint64_t frames = 0;
        std::uint64_t dropped = 0;
        bool foreign = false;
        bool outOfOrder = false;
        bool accounted = false;
    };
    // Indexed by channel. Each reader writes only its own entry, and the main thread reads both
    // after the joins.
    Result results[2];
    std::vector<std::thread> readers;
    for (std::uint8_t channel = 0; channel < 2; ++channel) {
        readers.emplace_back([&, channel] {
            Result &r = results[channel];
            // Channel 0 carries the stream on 0x100 and channel 1 the injected frames on 0x200.
            // Anything else is foreign.
            const std::uint32_t id = channel == 0 ? 0x100 : 0x200;
            const auto deadline = Clock::now() + kPatience;
            // Starting at -1 lets sequence 0 pass. The 64-bit signed compare keeps -1 below every
            // 32-bit sequence.
            std::int64_t last = -1;
            gsusb_event event;
            while (Clock::now() < deadline) {
                if (gsusb_read(device, channel, &event, 10) == 0) {
                    if (event.frame.channel != channel || gsusb_frame_id(&event) != id)
                        r.foreign = true;
                    if (std::int64_t(sequenceOf(event)) <= last)
                        r.outOfOrder = true;
                    last = sequenceOf(event);
                    ++r.frames;
                }
                gsusb_rx_dropped(device, channel, &r.dropped);
                // Frames the adapter found no buffer for are gone without a report.
                const std::uint64_t lost = adapter->framesLostInAdapter(channel);
                // Same accounting as twoSendersWhileReading: stop at the total, and succeed only
                // on an exact match.
                if (r.frames + r.dropped + lost >= kFrames) {
                    r.accounted = r.frames + r.dropped + lost == kFrames;
                    break;
                }
            }
        });
    }
    injector.join();
    for (auto &t : readers)
        t.join();
    for (const Result &r : results) {
        QVERIFY(r.accounted);
        QVERIFY(!r.foreign);
        QVERIFY(!r.outOfOrder);
    }
    std::uint64_t unroutable = 0;
    // No frame arrived that the library could not hand to a channel.
    QCOMPARE(gsusb_rx_unroutable(device, &unroutable), 0);
    QCOMPARE(unroutable, std::uint64_t(0));
}

QTEST_GUILESS_MAIN(TestGsUsbConcurrency)
#include "tst_gsusbconcurrency.moc"
