// The receive loop on a thread of its own, against a channel that hands out scripted passes.
#include "channelworker.h"
#include "stubinterface.h"

#include <QPointer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// Each read hands out the next scripted pass of frames; the channel can be closed underneath.
class PassChannel : public StubInterface
{
public:
    bool isOpen() const override
    {
        ++openChecks; // once per pass of the loop
        return opened;
    }
    bool readMessages(QList<CanMessage> &msgs, uint32_t) override
    {
        ++reads;
        std::lock_guard<std::mutex> lock(mutex);
        if (passes.isEmpty()) {
            QThread::msleep(1);
            return false;
        }
        msgs += passes.takeFirst();
        return true;
    }

    std::atomic<bool> opened{true};
    std::atomic<int> reads{0};
    mutable std::atomic<int> openChecks{0};
    std::mutex mutex;
    QList<QList<CanMessage>> passes;
};

// A worker on its own thread, wired as the capture session wires it. What it emits reaches this
// (the test's) thread through queued connections, as it reaches the window.
struct Running
{
    QThread thread;
    QPointer<ChannelWorker> worker;
    // The worker's stop flag, which outlives it: the destructor stops the loop through it, so a
    // test that fails half-way ends at once instead of waiting on a loop that never ends.
    std::shared_ptr<std::atomic<bool>> running;
    QObject sink;
    QList<quint32> receivedIds;
    QList<qsizetype> batchSizes; // one entry per queued hand-over
    int finishedCount = 0;

    explicit Running(PassChannel &channel)
        : worker(new ChannelWorker(&channel)), running(worker->runningFlag())
    {
        QObject::connect(worker, &ChannelWorker::messagesReceived, &sink,
                         [this](const QList<CanMessage> &frames) {
                             batchSizes << frames.size();
                             for (const CanMessage &msg : frames)
                                 receivedIds << msg.id();
                         });
        QObject::connect(worker, &ChannelWorker::finished, &sink, [this] { ++finishedCount; });
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker, &ChannelWorker::doWork);
        QObject::connect(worker, &ChannelWorker::finished, &thread, &QThread::quit);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    }
    ~Running()
    {
        running->store(false);
        thread.quit();
        thread.wait();
    }
};

} // namespace

class TestChannelWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<CanMessage>("CanMessage"); }
    void closedChannelEndsLoop();
    void stopThroughFlagAfterWorkerIsGone();
    void stopBeforeStartEndsAfterOnePass();
    void framesOfOnePassInOrder();
    void oneHandOverPerRead_data();
    void oneHandOverPerRead();
    void stopsReadingWhileMainThreadIsBehind();
};

namespace {

QList<CanMessage> numberedPass(quint32 first, int count)
{
    QList<CanMessage> pass;
    for (int i = 0; i < count; ++i) {
        CanMessage m;
        m.setId(first + quint32(i));
        pass << m;
    }
    return pass;
}

} // namespace

void TestChannelWorker::closedChannelEndsLoop()
{
    PassChannel channel;
    Running run(channel);
    QTest::ignoreMessage(QtDebugMsg, "ChannelWorker::doWork() started");
    QTest::ignoreMessage(QtDebugMsg, "ChannelWorker::doWork() finished");
    run.thread.start();
    QTRY_VERIFY(channel.reads.load() > 2);
    channel.opened = false;
    QTRY_VERIFY(run.thread.isFinished());
    QTRY_COMPARE(run.finishedCount, 1);
    QVERIFY(!run.worker); // deleted as its thread finished
}

void TestChannelWorker::stopThroughFlagAfterWorkerIsGone()
{
    // The loop ended by itself and the worker deleted itself: a stop request that comes later
    // goes through the shared flag and touches no freed worker.
    PassChannel channel;
    Running run(channel);
    const std::shared_ptr<std::atomic<bool>> flag = run.worker->runningFlag();
    run.thread.start();
    channel.opened = false;
    QTRY_VERIFY(run.thread.isFinished());
    QVERIFY(!run.worker);
    QVERIFY(flag->load()); // the flag outlives the worker: a late stop request has a target
}

void TestChannelWorker::stopBeforeStartEndsAfterOnePass()
{
    PassChannel channel;
    Running run(channel);
    run.worker->stopWork();
    run.thread.start();
    run.thread.quit(); // as the window stops it: the event loop ends as soon as it starts
    QVERIFY(run.thread.wait(5000));
    QCOMPARE(channel.reads.load(), 1);
    QVERIFY(channel.opened); // it ended because it was asked to, not because of the channel
}

void TestChannelWorker::framesOfOnePassInOrder()
{
    PassChannel channel;
    QList<CanMessage> pass;
    for (quint32 id = 1; id <= 10; ++id) {
        CanMessage m;
        m.setId(id);
        pass << m;
    }
    channel.passes << pass;
    Running run(channel);
    run.thread.start();
    QTRY_COMPARE(run.receivedIds.size(), 10);
    QCOMPARE(run.receivedIds, (QList<quint32>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    run.worker->stopWork();
    run.thread.quit();
    QVERIFY(run.thread.wait(5000));
}

void TestChannelWorker::oneHandOverPerRead_data()
{
    QTest::addColumn<QList<int>>("passSizes");
    QTest::newRow("single frames") << QList<int>{1, 1, 1};
    QTest::newRow("short reads") << QList<int>{10, 3, 40};
    QTest::newRow("full reads") << QList<int>{int(ChannelWorker::kShortReadFrames),
                                              int(ChannelWorker::kShortReadFrames) + 1, 5};
}

// Every read that returned frames is one queued call carrying exactly that read's frames, in
// order: the main thread is woken once per read, not once per frame.
void TestChannelWorker::oneHandOverPerRead()
{
    QFETCH(QList<int>, passSizes);
    PassChannel channel;
    quint32 next = 1;
    QList<quint32> expectedIds;
    QList<qsizetype> expectedSizes;
    for (int size : passSizes) {
        channel.passes << numberedPass(next, size);
        for (int i = 0; i < size; ++i)
            expectedIds << next++;
        expectedSizes << size;
    }
    Running run(channel);
    run.thread.start();
    QTRY_COMPARE(run.receivedIds.size(), expectedIds.size());
    QCOMPARE(run.batchSizes, expectedSizes);
    QCOMPARE(run.receivedIds, expectedIds);
    run.worker->stopWork();
    run.thread.quit();
    QVERIFY(run.thread.wait(5000));
}

// While the main thread has not taken kMaxFramesInFlight frames the loop reads nothing more: the
// frames wait in the channel (which keeps the newest and counts what it drops) instead of piling
// up in the main thread's event queue. Taking them lets the loop go on.
void TestChannelWorker::stopsReadingWhileMainThreadIsBehind()
{
    PassChannel channel;
    constexpr int kPass = 4096;
    constexpr int kPassesToFill = int(ChannelWorker::kMaxFramesInFlight / kPass);
    static_assert(ChannelWorker::kMaxFramesInFlight % kPass == 0);
    for (int i = 0; i < kPassesToFill + 3; ++i)
        channel.passes << numberedPass(quint32(i * kPass), kPass);
    Running run(channel);
    const std::shared_ptr<std::atomic<qint64>> inFlight = run.worker->inFlightCount();
    run.thread.start();
    QTRY_COMPARE(run.batchSizes.size(), kPassesToFill);
    QCOMPARE(inFlight->load(), ChannelWorker::kMaxFramesInFlight);
    // The loop goes round (it checks the channel each pass) but reads nothing more.
    const int readsWhenFull = channel.reads.load();
    const int passesWhenFull = channel.openChecks.load();
    QTRY_VERIFY(channel.openChecks.load() >= passesWhenFull + 5);
    QCOMPARE(channel.reads.load(), readsWhenFull);
    {
        std::lock_guard<std::mutex> lock(channel.mutex);
        QCOMPARE(channel.passes.size(), 3);
    }
    // The main thread takes one batch: exactly one more read fits.
    inFlight->fetch_sub(kPass);
    QTRY_COMPARE(run.batchSizes.size(), kPassesToFill + 1);
    {
        std::lock_guard<std::mutex> lock(channel.mutex);
        QCOMPARE(channel.passes.size(), 2);
    }
    inFlight->fetch_sub(ChannelWorker::kMaxFramesInFlight);
    QTRY_COMPARE(run.batchSizes.size(), kPassesToFill + 3);
    QCOMPARE(run.receivedIds.size(), (kPassesToFill + 3) * kPass);
    QCOMPARE(run.receivedIds.last(), quint32((kPassesToFill + 3) * kPass - 1));
    run.worker->stopWork();
    run.thread.quit();
    QVERIFY(run.thread.wait(5000));
}

QTEST_GUILESS_MAIN(TestChannelWorker)
#include "tst_channelworker.moc"
