// The per-channel receive ring: order, capacity and the overflow count of a full ring.

#include "receivering.h"

#include <QTest>

namespace {

// Builds an event whose echo_id is n and whose host time is n * 10, so a popped event can be
// matched to its push by both fields; the ull literal widens n before the multiply.
gsusb_event numbered(std::uint32_t n)
{
    gsusb_event event = {};
    event.frame.echo_id = n;
    event.host_time_us = n * 10ull;
    return event;
}

} // namespace

class TestReceiveRing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsEmpty();
    void keepsOrder();
    void capacity_data();
    void capacity();
    void wrapsAroundWithoutLoss();
    void countsOnAfterDraining();
};

void TestReceiveRing::startsEmpty()
{
    auto ring = ReceiveRing::create();
    QVERIFY(ring);
    // Preset to 77 so that a failed pop can be seen to leave its argument as it was.
    gsusb_event out = numbered(77);
    QVERIFY(ring->empty());
    QVERIFY(!ring->pop(out));
    QCOMPARE(out.frame.echo_id, 77u); // untouched
    QCOMPARE(ring->size(), std::size_t(0));
    QCOMPARE(ring->overflowCount(), std::uint64_t(0));
}

void TestReceiveRing::keepsOrder()
{
    auto ring = ReceiveRing::create();
    // push returns true only when it had to drop a record; ten pushes into an empty ring must drop
    // none.
    for (std::uint32_t n = 0; n < 10; ++n)
        QVERIFY(!ring->push(numbered(n)));
    gsusb_event out;
    for (std::uint32_t n = 0; n < 10; ++n) {
        QVERIFY(ring->pop(out));
        QCOMPARE(out.frame.echo_id, n);
        QCOMPARE(out.host_time_us, n * 10ull);
    }
    QVERIFY(!ring->pop(out));
}

void TestReceiveRing::capacity_data()
{
    // Each row gives the records pushed, how many the ring still holds, how many push reported
    // dropped and overflowCount counted, and the echo_id of the oldest record still held.
    QTest::addColumn<int>("pushed");
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("firstKept");
    // kRecords slots, one always free: kUsable unread records at most, the oldest go first.
    constexpr int usable = int(ReceiveRing::kUsable);
    static_assert(ReceiveRing::kRecords == ReceiveRing::kUsable + 1);
    // 250 ms of a saturated CAN FD bus (100000 frames/s) fit.
    static_assert(ReceiveRing::kUsable >= 25000);
    QTest::newRow("1000 fit") << 1000 << 1000 << 0 << 0;
    QTest::newRow("250 ms at 100000 frames/s fit") << 25000 << 25000 << 0 << 0;
    QTest::newRow("fill it") << usable << usable << 0 << 0;
    QTest::newRow("one more drops one") << usable + 1 << usable << 1 << 1;
    // With usable + 477 pushes the oldest 477 records (ids 0 to 476) are dropped, so the first id
    // still held is 477.
    QTest::newRow("477 more keep the newest") << usable + 477 << usable << 477 << 477;
    // Twice around: 2 * usable + 954 pushes keep the newest usable records, so usable + 954 are
    // dropped and the oldest kept id equals that count.
    QTest::newRow("twice around") << 2 * usable + 954 << usable << usable + 954 << usable + 954;
}

void TestReceiveRing::capacity()
{
    QFETCH(int, pushed);
    QFETCH(int, kept);
    QFETCH(int, dropped);
    QFETCH(int, firstKept);
    auto ring = ReceiveRing::create();
    int reportedDrops = 0;
    // Sums the true returns of push; the sum must agree with overflowCount.
    for (int n = 0; n < pushed; ++n)
        reportedDrops += ring->push(numbered(std::uint32_t(n))) ? 1 : 0;
    QCOMPARE(int(ring->size()), kept);
    QCOMPARE(int(ring->overflowCount()), dropped);
    QCOMPARE(reportedDrops, dropped);
    gsusb_event out;
    // Pops ids firstKept up to pushed - 1 in order, showing the ring kept exactly the newest
    // records.
    for (int n = firstKept; n < pushed; ++n) {
        QVERIFY(ring->pop(out));
        QCOMPARE(int(out.frame.echo_id), n);
    }
    QVERIFY(!ring->pop(out));
}

void TestReceiveRing::wrapsAroundWithoutLoss()
{
    auto ring = ReceiveRing::create();
    gsusb_event out;
    std::uint32_t next = 0;
    // Five times around the ring with up to 700 records waiting at a time.
    const auto total = std::uint32_t(5 * ReceiveRing::kRecords);
    for (std::uint32_t n = 0; n < total; ++n) {
        QVERIFY(!ring->push(numbered(n)));
        // Pops on every third push and on any push that makes size exceed 700, so at most 701
        // records wait; 5 * kRecords pushes carry the indices around the ring five times without
        // filling it.
        if (n % 3 == 2 || ring->size() > 700) {
            QVERIFY(ring->pop(out));
            QCOMPARE(out.frame.echo_id, next++);
        }
    }
    // Drains the rest; next reaching total shows every pushed record came out once, in order.
    while (ring->pop(out))
        QCOMPARE(out.frame.echo_id, next++);
    QCOMPARE(next, total);
    QCOMPARE(ring->overflowCount(), std::uint64_t(0));
}

void TestReceiveRing::countsOnAfterDraining()
{
    constexpr auto usable = std::uint32_t(ReceiveRing::kUsable);
    auto ring = ReceiveRing::create();
    // First round: usable + 7 pushes drop ids 0 to 6.
    for (std::uint32_t n = 0; n < usable + 7; ++n)
        ring->push(numbered(n));
    gsusb_event out;
    while (ring->pop(out)) { }
    // Second round after draining: usable + 2 pushes drop the new ids 0 and 1, so the count, which
    // draining does not reset, reaches 9 and the oldest record held is id 2.
    for (std::uint32_t n = 0; n < usable + 2; ++n)
        ring->push(numbered(n));
    QCOMPARE(ring->overflowCount(), std::uint64_t(7 + 2));
    QVERIFY(ring->pop(out));
    QCOMPARE(out.frame.echo_id, 2u);
}

QTEST_GUILESS_MAIN(TestReceiveRing)
#include "tst_receivering.moc"
