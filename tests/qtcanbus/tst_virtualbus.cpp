// Channels of the virtual CAN FD bus through Qt's real virtualcan plugin, on a local TCP server
// of this test's own.
#include "backend.h"
#include "canbusthread.h"
#include "qtcanbusdriver.h"
#include "qtcanbusinterface.h"
#include "virtualbusport.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Each data byte i holds 0xA0 + i, so a frame whose bytes are reordered or cut short shows up on
// comparison. A remote frame keeps its length but no payload.
CanMessage frame(quint32 id, bool extended, bool remote, bool fd, bool brs, quint8 length)
{
    CanMessage msg;
    msg.setExtended(extended);
    msg.setId(id);
    msg.setRemote(remote);
    msg.setFd(fd);
    msg.setBrs(brs);
    msg.setLength(length);
    for (int i = 0; i < length && !remote; ++i)
        msg.setByteAt(quint8(i), quint8(0xA0 + i));
    return msg;
}

} // namespace

class TestVirtualBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void listsBothChannels();
    void framesCross_data();
    void framesCross();
    void channelsAreSeparate();
    void listenOnlyRefusesSends();
    void closedChannel();
    void sendsNeverWaitForTheBusThread();
    void lossReportedWhereControllerReportsOverflows();

private:
    // Reads in 50 ms rounds, at most 100 of them (about five seconds), until count frames are in
    // hand. It may return fewer if they never come.
    QList<CanMessage> receive(QtCanBusInterface &iface, int count);

    // Outlives every test. The driver and both channels are rebuilt around it in init and torn
    // down in cleanup.
    Backend backend;
    quint16 port = 0;
    std::unique_ptr<QtCanBusDriver> driver;
    std::unique_ptr<QtCanBusInterface> sender;
    std::unique_ptr<QtCanBusInterface> receiver;
};

void TestVirtualBus::initTestCase()
{
    // A port of this test's own, so no other program on the usual port sends frames into these
    // tests.
    port = privateVirtualBusPort();
    QVERIFY(port != 0);
    // Started once, before any channel opens; framesCross compares arrival stamps against
    // backend.currentTimestampUs().
    backend.startMeasurement();
}

void TestVirtualBus::init()
{
    driver.reset(QtCanBusDriver::createVirtual(&backend, port));
    // The scan must succeed before any channel is created. Both channels are on can0, so the
    // sender's frames reach the receiver.
    QVERIFY(driver->rescan());
    sender.reset(driver->createUnlistedChannel(QStringLiteral("can0")));
    receiver.reset(driver->createUnlistedChannel(QStringLiteral("can0")));
}

void TestVirtualBus::cleanup()
{
    // The channels go before the driver that created them.
    sender.reset();
    receiver.reset();
    driver.reset();
}

QList<CanMessage> TestVirtualBus::receive(QtCanBusInterface &iface, int count)
{
    QList<CanMessage> got;
    for (int tries = 0; tries < 100 && got.size() < count; ++tries)
        iface.readMessages(got, 50);
    return got;
}

void TestVirtualBus::listsBothChannels()
{
    const QList<CanInterface *> list = driver->interfaces();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0)->name(), QStringLiteral("Virtual can0"));
    QCOMPARE(list.at(1)->name(), QStringLiteral("Virtual can1"));
    // Channels are listed in index order, so can1 is identity channel 1.
    QCOMPARE(list.at(1)->identity().channel, 1);
    QVERIFY(list.at(0)->capabilities() & CapFd);
    QVERIFY(list.at(0)->capabilities() & CapListenOnly);
    // A second search finds the same two channels, not two more.
    QVERIFY(driver->rescan());
    // Compares pointers: the rescan must give back the very same interface objects.
    QCOMPARE(driver->interfaces(), list);
}

void TestVirtualBus::framesCross_data()
{
    QTest::addColumn<CanMessage>("sent");
    QTest::newRow("standard data") << frame(0x123, false, false, false, false, 8);
    // An identifier that fits 11 bits but is marked extended must arrive still marked extended.
    QTest::newRow("standard below 0x800 marked extended") << frame(0x7F, true, false, false, false, 3);
    QTest::newRow("extended data") << frame(0x18FEF100, true, false, false, false, 8);
    QTest::newRow("empty") << frame(0x7FF, false, false, false, false, 0);
    QTest::newRow("standard remote") << frame(0x321, false, true, false, false, 4);
    QTest::newRow("extended remote") << frame(0x1ABCDE, true, true, false, false, 8);
    // Both FD flags together with the longest FD payload, 64 bytes.
    QTest::newRow("fd 64 bytes with bit-rate switch") << frame(0x456, false, false, true, true, 64);
    QTest::newRow("fd 12 bytes without switch") << frame(0x1234567, true, false, true, false, 12);
}

void TestVirtualBus::framesCross()
{
    QFETCH(CanMessage, sent);
    ChannelSettings settings;
    settings.fd = true;
    // FD is switched on in both channels' settings before open; modeText later reads back as "CAN
    // FD".
    sender->applySettings(settings);
    receiver->applySettings(settings);
    sender->open();
    receiver->open();
    QVERIFY(sender->isOpen());
    QVERIFY(receiver->isOpen());

    // The arrival stamp must fall between these two readings of the program clock.
    const quint64 before = backend.currentTimestampUs();
    QVERIFY(sender->sendMessage(sent));
    const QList<CanMessage> got = receive(*receiver, 1);
    const quint64 after = backend.currentTimestampUs();
    QCOMPARE(got.size(), 1);
    const CanMessage &msg = got.first();
    QCOMPARE(msg.id(), sent.id());
    QCOMPARE(msg.isExtended(), sent.isExtended());
    QCOMPARE(msg.isRemote(), sent.isRemote());
    QCOMPARE(msg.isFd(), sent.isFd());
    QCOMPARE(msg.isBrs(), sent.isBrs());
    QCOMPARE(msg.length(), sent.length());
    for (int i = 0; i < sent.length() && !sent.isRemote(); ++i)
        QCOMPARE(msg.byteAt(quint8(i)), sent.byteAt(quint8(i)));
    QVERIFY(msg.isRx());
    QCOMPARE(msg.interfaceId(), receiver->id());
    // Stamped on the program clock on arrival.
    QVERIFY(msg.timestampUs() >= before && msg.timestampUs() <= after);

    // Counted on both sides; nothing comes back to the sender.
    QCOMPARE(sender->txFrameCount(), 1u);
    QCOMPARE(sender->txErrorCount(), 0u);
    QCOMPARE(receiver->rxFrameCount(), 1u);
    QCOMPARE(receiver->txFrameCount(), 0u);
    QList<CanMessage> echo;
    // The sender hears nothing in 100 ms, which shows the bus does not echo a channel's own frames
    // back to it.
    QVERIFY(!sender->readMessages(echo, 100));
    QCOMPARE(sender->rxFrameCount(), 0u);
    QCOMPARE(sender->busState(), CanBusState::Active);
    QCOMPARE(sender->modeText(), QStringLiteral("CAN FD"));
}

void TestVirtualBus::channelsAreSeparate()
{
    // A channel on can1, opened alongside the two on can0, must receive nothing that was sent on
    // can0.
    std::unique_ptr<QtCanBusInterface> other(driver->createUnlistedChannel(QStringLiteral("can1")));
    sender->open();
    receiver->open();
    other->open();
    QVERIFY(other->isOpen());
    for (quint32 id = 1; id <= 3; ++id)
        QVERIFY(sender->sendMessage(frame(id, false, false, false, false, 1)));
    const QList<CanMessage> got = receive(*receiver, 3);
    QCOMPARE(got.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(got.at(i).id(), quint32(i + 1)); // in the order sent
    QList<CanMessage> none;
    QVERIFY(!other->readMessages(none, 100));
    QCOMPARE(other->rxFrameCount(), 0u);
}

void TestVirtualBus::listenOnlyRefusesSends()
{
    // The spy is in place before open, so every message logged by the refused sends is caught.
    QSignalSpy logSpy(&backend, &Backend::onLogMessage);
    ChannelSettings settings;
    settings.listenOnly = true;
    sender->applySettings(settings);
    sender->open();
    receiver->open();
    QVERIFY(sender->isOpen());
    QCOMPARE(sender->modeText(), QStringLiteral("listen-only"));
    QVERIFY(!sender->sendMessage(frame(0x100, false, false, false, false, 2)));
    QVERIFY(!sender->sendMessage(frame(0x101, false, false, false, false, 2)));
    QCOMPARE(sender->txFrameCount(), 0u);
    // Both refusals count as transmit errors, but only the first one is logged.
    QCOMPARE(sender->txErrorCount(), 2u);
    // Said once, then counted.
    int failures = 0;
    for (const QList<QVariant> &args : logSpy)
        failures += args.at(2).toString().startsWith(QLatin1String("Virtual: Sending on can0 failed"));
    QCOMPARE(failures, 1);
    // It still hears the others.
    QVERIFY(receiver->sendMessage(frame(0x200, false, false, false, false, 1)));
    QCOMPARE(receive(*sender, 1).size(), 1);
    // Nothing of the refused frames reached the bus.
    QList<CanMessage> none;
    QVERIFY(!receiver->readMessages(none, 100));
}

void TestVirtualBus::closedChannel()
{
    QList<CanMessage> msgs;
    // Before open, reads return nothing, and a refused send is not counted as a transmit error.
    QVERIFY(!receiver->readMessages(msgs, 10));
    QVERIFY(!sender->sendMessage(frame(1, false, false, false, false, 1)));
    QCOMPARE(sender->txErrorCount(), 0u);
    QCOMPARE(sender->busState(), CanBusState::Unknown);
    sender->open();
    QVERIFY(sender->isOpen());
    sender->close();
    QVERIFY(!sender->isOpen());
    // A send after close is refused as well, and the channel can still be opened again.
    QVERIFY(!sender->sendMessage(frame(1, false, false, false, false, 1)));
    // Opens again after a close.
    sender->open();
    QVERIFY(sender->isOpen());
}

// A SocketCAN controller reports its overflows, so its counters tell loss from none; the virtual
// bus cannot lose frames on the way and claims nothing until an overflow is counted.
void TestVirtualBus::sendsNeverWaitForTheBusThread()
{
    sender->open();
    receiver->open();
    QVERIFY(sender->isOpen() && receiver->isOpen());
    QSignalSpy logSpy(&backend, &Backend::onLogMessage);

    // The bus thread is held busy; the sends of another thread return all the same.
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> busy{false};
    // The object lives on the CAN bus thread, so the queued lambda runs there and blocks that
    // thread until release is set.
    auto *onBusThread = new QObject;
    onBusThread->moveToThread(canBusThread());
    QMetaObject::invokeMethod(onBusThread, [&] {
        busy = true;
        std::unique_lock held(lock);
        released.wait(held, [&] { return release; });
    }, Qt::QueuedConnection);
    // Sending does not start until the bus thread is known to be blocked.
    QTRY_VERIFY(busy);
    // Three more than the send queue holds: the rows expect exactly 3 refused sends.
    constexpr int kSends = int(QtCanBusInterface::kSendQueueLimit) + 3;
    std::atomic<int> accepted{0};
    std::atomic<bool> done{false};
    // Sends come from a thread of their own, so the test thread keeps its event loop turning in
    // qWaitFor and can still release the bus thread.
    std::thread sending([&] {
        for (int i = 0; i < kSends; ++i) {
            if (sender->sendMessage(frame(quint32(i % 0x7FF), false, false, false, false, 1)))
                ++accepted;
        }
        done = true;
    });
    // The bus thread is released before returned is checked, so a failed wait does not leave it
    // and the sending thread blocked.
    const bool returned = QTest::qWaitFor([&] { return done.load(); }, 10000);
    {
        std::lock_guard held(lock);
        release = true;
    }
    released.notify_all();
    sending.join();
    // Deleted later on the bus thread it was moved to.
    onBusThread->deleteLater();
    QVERIFY(returned);
    // What waits for the device is bounded: the sends past it are refused and counted, and
    // the refusal is said once.
    QCOMPARE(accepted.load(), int(QtCanBusInterface::kSendQueueLimit));
    QCOMPARE(sender->txErrorCount(), 3u);
    int failures = 0;
    for (const QList<QVariant> &args : logSpy)
        failures += args.at(2).toString().startsWith(QLatin1String("Virtual: Sending on can0 failed"));
    QCOMPARE(failures, 1);

    // Once the bus thread is free, every accepted frame goes out, in order, and is counted.
    QList<CanMessage> got;
    QDeadlineTimer deadline(10000);
    // Reads until every accepted frame has arrived, or until ten seconds have passed.
    while (got.size() < accepted && !deadline.hasExpired())
        receiver->readMessages(got, 50);
    QCOMPARE(got.size(), accepted.load());
    for (int i = 0; i < got.size(); ++i)
        QCOMPARE(got.at(i).id(), quint32(i % 0x7FF));
    // Retried, because the transmit count rises as the bus thread puts frames out.
    QTRY_COMPARE(sender->txFrameCount(), quint32(accepted.load()));
}

void TestVirtualBus::lossReportedWhereControllerReportsOverflows()
{
    // A virtual channel claims neither loss reporting nor overflow reporting.
    QVERIFY(!sender->reportsLoss());
    QVERIFY(!sender->channelInfo().reportsOverflows);
    std::unique_ptr<QtCanBusDriver> socketCan(QtCanBusDriver::createSocketCan(&backend));
    std::unique_ptr<QtCanBusInterface> kernel(
        socketCan->createUnlistedChannel(QStringLiteral("vcan9")));
    // The SocketCAN channel for vcan9 is checked only through its reported channel info; it is
    // never opened.
    QVERIFY(kernel->channelInfo().reportsOverflows);
    QVERIFY(kernel->reportsLoss());
}

QTEST_GUILESS_MAIN(TestVirtualBus)
#include "tst_virtualbus.moc"
