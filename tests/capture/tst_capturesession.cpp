// Several buses read at once by one capture session: each bus's frames arrive marked with its
// bus number and in their order, one bus stops or goes away without touching the others, and
// the confirmations a bus still owes at its end reach the subscribers.
#include "capturesession.h"
#include "stubinterface.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// A channel whose reads hand out the frames queued by the test; it can be closed underneath
// its reader, and it may confirm its sends.
class QueueChannel : public StubInterface
{
public:
    explicit QueueChannel(bool confirms = false) : confirms(confirms) {}

    bool isOpen() const override { return opened; }
    bool confirmsSends() const override { return confirms; }
    bool readMessages(QList<CanMessage> &msgs, uint32_t) override
    {
        ++reads;
        std::lock_guard guard(lock);
        if (queued.isEmpty()) {
            QThread::msleep(1);
            return false;
        }
        msgs += queued;
        queued.clear();
        return true;
    }
    void queue(quint32 firstId, int count, bool rx = true)
    {
        std::lock_guard guard(lock);
        for (int i = 0; i < count; ++i) {
            CanMessage msg;
            msg.setId(firstId + quint32(i));
            msg.setRx(rx);
            queued.append(msg);
        }
    }

    std::atomic<bool> opened{true};
    std::atomic<int> reads{0};
    const bool confirms;

private:
    std::mutex lock;
    QList<CanMessage> queued;
};

// What the subscribers got, frame by frame, per bus.
class Collector : public CaptureSession::Subscriber
{
public:
    void takeFrames(const QList<CanMessage> &frames) override
    {
        ++batches;
        for (const CanMessage &msg : frames)
            perBus[msg.bus()].append(msg.id());
    }
    QHash<quint8, QList<quint32>> perBus;
    int batches = 0;
};

QList<quint32> ids(quint32 first, int count)
{
    QList<quint32> out;
    for (int i = 0; i < count; ++i)
        out.append(first + quint32(i));
    return out;
}

} // namespace

class TestCaptureSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framesCarryTheirBusInOrder();
    void stoppingOneBusLeavesTheOthers();
    void aBusThatGoesAwayEndsAlone();
    void lastConfirmationsReachTheSubscribers();
    void refusesWhatItCannotRead();
};

void TestCaptureSession::framesCarryTheirBusInOrder()
{
    QueueChannel a;
    QueueChannel b;
    QueueChannel c;
    CaptureSession session;
    Collector first;
    Collector second;
    session.subscribe(&first);
    session.subscribe(&second);
    QVERIFY(session.startBus(&a, 0));
    QVERIFY(session.startBus(&b, 1));
    QVERIFY(session.startBus(&c, 7));
    for (int round = 0; round < 20; ++round) {
        a.queue(0x100 + quint32(round) * 10, 10);
        b.queue(0x200 + quint32(round) * 10, 10);
        c.queue(0x300 + quint32(round) * 10, 10);
        QThread::yieldCurrentThread();
    }
    QTRY_COMPARE(first.perBus.value(7).size(), 200);
    QTRY_COMPARE(first.perBus.value(0).size(), 200);
    QTRY_COMPARE(first.perBus.value(1).size(), 200);
    QCOMPARE(first.perBus.value(0), ids(0x100, 200));
    QCOMPARE(first.perBus.value(1), ids(0x200, 200));
    QCOMPARE(first.perBus.value(7), ids(0x300, 200));
    QCOMPARE(first.perBus.size(), 3);
    // Every subscriber sees every batch.
    QCOMPARE(second.perBus, first.perBus);
    QCOMPARE(second.batches, first.batches);
}

void TestCaptureSession::stoppingOneBusLeavesTheOthers()
{
    QueueChannel a;
    QueueChannel b;
    CaptureSession session;
    Collector got;
    session.subscribe(&got);
    QVERIFY(session.startBus(&a, 0));
    QVERIFY(session.startBus(&b, 1));
    QThread *threadA = session.receiveThread(&a);
    QVERIFY(threadA && threadA != session.receiveThread(&b));

    session.stopBus(&a);
    QVERIFY(!session.isReading(&a));
    QVERIFY(!session.receiveThread(&a));
    QVERIFY(threadA->isFinished());
    // Stopped means the worker has left the channel: no read after stopBus returned.
    const int readsAtStop = a.reads.load();
    a.queue(0x10, 5);
    b.queue(0x20, 5);
    QTRY_COMPARE(got.perBus.value(1), ids(0x20, 5));
    QCOMPARE(a.reads.load(), readsAtStop);
    QVERIFY(!got.perBus.contains(0));
    QVERIFY(session.isReading(&b));

    // Read again, the bus starts on a new thread.
    QVERIFY(session.startBus(&a, 0));
    QTRY_COMPARE(got.perBus.value(0), ids(0x10, 5));
}

void TestCaptureSession::aBusThatGoesAwayEndsAlone()
{
    QueueChannel a;
    QueueChannel b;
    CaptureSession session;
    Collector got;
    session.subscribe(&got);
    qRegisterMetaType<CanInterface *>();
    QSignalSpy ended(&session, &CaptureSession::busEnded);
    QVERIFY(session.startBus(&a, 0));
    QVERIFY(session.startBus(&b, 1));

    a.opened = false; // unplugged
    QVERIFY(ended.wait());
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).value<CanInterface *>(), static_cast<CanInterface *>(&a));
    QVERIFY(!session.isReading(&a));
    QVERIFY(session.receiveThread(&a)); // listed until stopped
    b.queue(0x30, 3);
    QTRY_COMPARE(got.perBus.value(1), ids(0x30, 3));
    QVERIFY(session.isReading(&b));

    // Plugged in again: the bus is read once more, and forgotten once stopped.
    a.opened = true;
    QVERIFY(session.startBus(&a, 0));
    a.queue(0x40, 2);
    QTRY_COMPARE(got.perBus.value(0), ids(0x40, 2));
    session.stopBus(&a);
    QVERIFY(!session.receiveThread(&a));
    QCOMPARE(ended.size(), 1);
}

void TestCaptureSession::lastConfirmationsReachTheSubscribers()
{
    QueueChannel a(true);
    CaptureSession session;
    Collector got;
    session.subscribe(&got);
    QVERIFY(session.startBus(&a, 2));
    session.stopBus(&a);
    // Echoes of the last frames sent, in the channel after the worker left it.
    a.queue(0x50, 4, false);
    session.collectLastConfirmations(&a, 2);
    QCOMPARE(got.perBus.value(2), ids(0x50, 4));
    // A subscriber that left gets nothing more, though the bus is read on.
    QVERIFY(session.startBus(&a, 2));
    session.unsubscribe(&got);
    a.queue(0x60, 1);
    const int readsBefore = a.reads.load();
    QTRY_VERIFY(a.reads.load() > readsBefore + 2);
    QCOMPARE(got.perBus.value(2), ids(0x50, 4));
}

void TestCaptureSession::refusesWhatItCannotRead()
{
    QueueChannel closed;
    closed.opened = false;
    QueueChannel a;
    CaptureSession session;
    QVERIFY(!session.startBus(nullptr, 0));
    QVERIFY(!session.startBus(&closed, 0));
    QVERIFY(!session.receiveThread(&closed));
    QVERIFY(session.startBus(&a, 0));
    QVERIFY(!session.startBus(&a, 1)); // read already
    session.stopBus(&closed);          // not read: nothing happens
    QVERIFY(session.isReading(&a));
}

QTEST_GUILESS_MAIN(TestCaptureSession)
#include "tst_capturesession.moc"
