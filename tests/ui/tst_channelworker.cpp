// The receive loop on a thread of its own, against a channel that hands out scripted passes.
#include "channelworker.h"
#include "stubinterface.h"

#include <QPointer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <mutex>

namespace {

// Each read hands out the next scripted pass of frames; the channel can be closed underneath.
class PassChannel : public StubInterface
{
public:
    bool isOpen() const override { return opened; }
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
    std::mutex mutex;
    QList<QList<CanMessage>> passes;
};

// A worker on its own thread, wired as the main window wires it. What it emits reaches this
// (the test's) thread through queued connections, as it reaches the window.
struct Running
{
    QThread thread;
    QPointer<ChannelWorker> worker;
    QObject sink;
    QList<quint32> receivedIds;
    int finishedCount = 0;

    explicit Running(PassChannel &channel) : worker(new ChannelWorker(&channel))
    {
        QObject::connect(worker, &ChannelWorker::messageReceived, &sink,
                         [this](const CanMessage &msg) { receivedIds << msg.id(); });
        QObject::connect(worker, &ChannelWorker::finished, &sink, [this] { ++finishedCount; });
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker, &ChannelWorker::doWork);
        QObject::connect(worker, &ChannelWorker::finished, &thread, &QThread::quit);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    }
    ~Running()
    {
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
};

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

QTEST_GUILESS_MAIN(TestChannelWorker)
#include "tst_channelworker.moc"
