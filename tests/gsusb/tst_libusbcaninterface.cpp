#include "gsusbfixture.h"
#include "gsusbprotocol.h"
#include "hostclock.h"
#include "simulatedcanbus.h"

#include <QSet>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// Reads until `want` frames arrived or about two seconds passed.
QList<CanMessage> readFrames(LibUsbCanInterface *iface, int want)
{
    QList<CanMessage> frames;
    QElapsedTimer timer;
    timer.start();
    while (frames.size() < want && timer.elapsed() < 2000)
        iface->readMessages(frames, 10);
    return frames;
}

// Reads until the channel's error counter reaches `count` or about two seconds passed.
void readUntilErrors(LibUsbCanInterface *iface, uint32_t count)
{
    QList<CanMessage> frames;
    QElapsedTimer timer;
    timer.start();
    while (iface->errorCount() < count && timer.elapsed() < 2000)
        iface->readMessages(frames, 10);
}

SimulatedAdapterConfig classic48()
{
    SimulatedAdapterConfig c = SimulatedAdapterConfig::classicOnly();
    c.clockHz = 48000000;
    c.nominal = {1, 16, 1, 8, 4, 1, 1024, 1};
    return c;
}

} // namespace

class TestLibUsbCanInterface : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void capabilitiesFromFeatures();
    void modeFlagsLine();
    void fdOnClassicAdapter();
    void fdDataTimingImpossible();
    void listenOnlyMissing();
    void nominalTimingImpossible();
    void startRefused();
    void timestampCounterMissing();
    void bitTimingSentAndReported();
    void bitTimingBentToFit();
    void trafficBetweenAdapters_data();
    void trafficBetweenAdapters();
    void echoIdsCycle();
    void sendFailuresLogOnce();
    void fdFrameOnClassicChannelRefused();
    void classicFrameCarriesEightBytesAtMost();
    void loneAdapterSendsFailFast();
    void shortBusOffIsShownAndLogged();
    void hardwareCounterWrap();
    void errorReports();
    void gapsLoggedOnce();
    void shortTransfersCountedAsDrops();
    void readReturnsWhenQueueEmpty();
    void closedChannel();
    void terminationSwitch();
    void vanishWhileOpen();
    void resetControllerRestarts();
    void sendsCountedOnEcho();
    void unconfirmedAtDisconnect();
    void lateSendCountedOnEcho();
    void echoStampedWithHardwareTime();
    void resetBeforeStart_data();
    void resetBeforeStart();
    void twoChannelsShareOnePool();
    void loneAdapterSaysNoAcknowledge_data();
    void loneAdapterSaysNoAcknowledge();
    void samplePointOffIsLogged();
    void timeAfterLongSilence_data();
    void timeAfterLongSilence();
    void errorStateIndicator();
};

void TestLibUsbCanInterface::capabilitiesFromFeatures()
{
    GsUsbFixture fx;
    fx.plug();
    SimulatedAdapterConfig classic = SimulatedAdapterConfig::classicOnly();
    classic.features = 0x001;
    fx.plug(classic);
    fx.makeDriver().rescan();
    // The FD board offers neither one-shot nor triple sampling.
    QCOMPARE(fx.channel(0)->capabilities(), uint32_t(CapFd | CapListenOnly | CapSamplePoint));
    QCOMPARE(fx.channel(1)->capabilities(), uint32_t(CapListenOnly | CapSamplePoint));
    QVERIFY(fx.channel(0)->hasTermination());
    QVERIFY(!fx.channel(1)->hasTermination());
}

void TestLibUsbCanInterface::modeFlagsLine()
{
    GsUsbFixture fx;
    SimulatedAdapterConfig c;
    c.product = "Raro";
    c.serial = "M1";
    c.features = 0x001 | 0x010 | 0x100;
    auto adapter = fx.plug(c);
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    ChannelSettings s;
    s.fd = true;
    s.listenOnly = true;
    iface->applySettings(s);
    iface->open();
    QVERIFY(iface->isOpen());
    QVERIFY(fx.logged("LibUsbCAN: Raro [M1] starting with mode flags 0x00000111 (CAN FD, "
                      "listen-only, hardware timestamps)"));
    QCOMPARE(iface->modeText(), QStringLiteral("CAN FD, listen-only, hardware timestamps"));
    QCOMPARE(adapter->channelFlags(0), 0x111u);
    QVERIFY(adapter->channelStarted(0));
    QCOMPARE(adapter->hostFormat(), std::optional<uint32_t>(0x0000BEEF));
    QVERIFY(fx.logged(QString::fromUtf8("LibUsbCAN: Interface Raro [M1] opened \u2014 va-zor-ezoz 1.3.0")));
    iface->close();
    QVERIFY(!adapter->channelStarted(0));
    QCOMPARE(iface->modeText(), QString());
    QVERIFY(fx.logged("LibUsbCAN: Interface Raro [M1] closed"));
}

void TestLibUsbCanInterface::fdOnClassicAdapter()
{
    GsUsbFixture fx;
    auto adapter = fx.plug(SimulatedAdapterConfig::classicOnly());
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    ChannelSettings s;
    s.fd = true;
    iface->applySettings(s);
    iface->open();
    QVERIFY(iface->isOpen());
    QVERIFY(!iface->modeText().contains("CAN FD"));
    QVERIFY(!(adapter->channelFlags(0) & 0x100));
    QVERIFY(!adapter->dataBitTiming(0));
    for (const LogLine &l : fx.log)
        QVERIFY2(!l.text.contains("data bit"), qPrintable(l.text));
}

void TestLibUsbCanInterface::fdDataTimingImpossible()
{
    GsUsbFixture fx;
    SimulatedAdapterConfig c;
    c.clockHz = 48000000;
    c.nominal = {1, 16, 1, 8, 4, 1, 1024, 1};
    c.data = {1, 16, 1, 8, 4, 1, 1024, 1};
    auto adapter = fx.plug(c);
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    ChannelSettings s;
    s.fd = true;
    s.dataBitrate = 5000000;
    s.dataSamplePoint = 800;
    iface->applySettings(s);
    iface->open();
    QVERIFY(iface->isOpen());
    QVERIFY(fx.logged("LibUsbCAN: No data-phase timing solves bitrate=5000000 at sample point "
                      "80.0% on a 48000000 Hz clock"));
    QVERIFY(fx.logged("LibUsbCAN: Failed to set data bitrate 5000000; continuing at the nominal "
                      "rate without CAN FD"));
    QVERIFY(!(adapter->channelFlags(0) & 0x100));
    QVERIFY(!iface->modeText().contains("CAN FD"));
}

// Joining actively would acknowledge frames on a bus the user meant only to watch.
void TestLibUsbCanInterface::listenOnlyMissing()
{
    GsUsbFixture fx;
    SimulatedAdapterConfig c = SimulatedAdapterConfig::classicOnly();
    c.product = "Raro";
    c.serial = "L1";
    c.features = 0;
    auto adapter = fx.plug(c);
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    ChannelSettings s;
    s.listenOnly = true;
    iface->applySettings(s);
    adapter->clearRecords();
    iface->open();
    QVERIFY(!iface->isOpen());
    QVERIFY(!adapter->channelStarted(0));
    for (const ControlRecord &r : adapter->controlRequests(gsusb::kRequestMode))
        QCOMPARE(r.data.empty() ? 0 : int(r.data[0]), 0); // never a start
    QVERIFY(fx.logged(QString::fromUtf8("LibUsbCAN: Raro [L1] does not offer the listen-only mode, "
                                        "so it was not connected: it would acknowledge frames and "
                                        "could send error frames on the bus")));
    QCOMPARE(adapter->openHandles(), 0);
}

void TestLibUsbCanInterface::nominalTimingImpossible()
{
    GsUsbFixture fx;
    auto adapter = fx.plug(classic48());
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    ChannelSettings s;
    s.samplePoint = 960;
    iface->applySettings(s);
    iface->open();
    QVERIFY(!iface->isOpen());
    QVERIFY(fx.logged("LibUsbCAN: No timing solves bitrate=500000 at sample point 96.0% on a "
                      "48000000 Hz clock"));
    QVERIFY(fx.logged("LibUsbCAN: Failed to set bitrate 500000 at sample point 96.0%"));
    QCOMPARE(adapter->openHandles(), 0);
}

void TestLibUsbCanInterface::startRefused()
{
    GsUsbFixture fx;
    auto adapter = fx.plug();
    fx.makeDriver().rescan();
    adapter->setRequestFault(gsusb::kRequestMode, RequestFault{RequestFault::Stall});
    LibUsbCanInterface *iface = fx.channel(0);
    iface->open();
    QVERIFY(!iface->isOpen());
    QVERIFY(fx.logged("LibUsbCAN: Failed to start channel (Pipe error)"));
    QCOMPARE(adapter->openHandles(), 0);
}

void TestLibUsbCanInterface::timestampCounterMissing()
{
    GsUsbFixture fx;
    SimulatedAdapterConfig c;
    c.product = "Raro";
    c.serial = "T1";
    auto adapter = fx.plug(c);
    fx.makeDriver().rescan();
    adapter->setRequestFault(gsusb::kRequestTimestamp, RequestFault{RequestFault::Stall});
    LibUsbCanInterface *iface = fx.channel(0);
    fx.backend.startMeasurement();
    iface->open();
    QVERIFY(iface->isOpen());
    QVERIFY(fx.logged("LibUsbCAN: Raro [T1] accepted hardware timestamps but did not return its "
                      "counter, so frame times will be taken on arrival here instead"));
    // Frames then carry arrival times: the adapter's counter plays no part.
    SimCanFrame f = SimCanFrame::classic(0x10, {1});
    f.timestamp = 5;
    const quint64 before = fx.backend.currentTimestampUs();
    QVERIFY(adapter->injectFrame(0, f));
    const QList<CanMessage> got = readFrames(iface, 1);
    QCOMPARE(got.size(), 1);
    QVERIFY(got.at(0).timestampUs() >= before);
    QCOMPARE(got.at(0).timestampUs(), got.at(0).hostTimestampUs());
}

void TestLibUsbCanInterface::bitTimingSentAndReported()
{
    GsUsbFixture fx;
    auto adapter = fx.plug(classic48());
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    QTest::ignoreMessage(QtDebugMsg, "[LibUsbCAN] arbitration: 500000.00 bit/s at 87.5% (brp=6 "
                                     "tseg1=13 tseg2=2, 16 quanta)");
    iface->open();
    QVERIFY(iface->isOpen());
    QCOMPARE(adapter->bitTiming(0), std::optional<SimTiming>(SimTiming{0, 13, 2, 2, 6}));
    iface->close();

    // A preset is used as it stands.
    ChannelSettings s;
    s.samplePoint = 750;
    iface->applySettings(s);
    iface->open();
    QCOMPARE(adapter->bitTiming(0), std::optional<SimTiming>(SimTiming{0, 11, 4, 4, 6}));
    iface->close();
}

void TestLibUsbCanInterface::bitTimingBentToFit()
{
    // 48 MHz, tseg2 limited to 2 quanta: every prescaler that reaches 500 kbit/s needs 3 or
    // more after the sample point, so 60 % cannot be had; 8 quanta come closest (75 %).
    GsUsbFixture fx;
    SimulatedAdapterConfig c = classic48();
    c.nominal.tseg2Max = 2;
    c.product = "Raro";
    c.serial = "B1";
    auto adapter = fx.plug(c);
    fx.makeDriver().rescan();
    ChannelSettings s;
    s.samplePoint = 600;
    fx.channel(0)->applySettings(s);
    fx.channel(0)->open();
    QVERIFY(fx.channel(0)->isOpen());
    QCOMPARE(adapter->bitTiming(0), std::optional<SimTiming>(SimTiming{0, 5, 2, 2, 12}));
    QCOMPARE(fx.logTexts(log_level_warning),
             QStringList{"LibUsbCAN: arbitration sample point 60.0% is not available on this "
                         "channel; it is running at 75.0%. The segment after the sample point "
                         "needs 3 quanta and is 2. The controller allows at most 2 quanta there. "
                         "Bit rate is 500000.00 bit/s as requested (brp=12 tseg1=5 tseg2=2, 8 "
                         "quanta)."});
}

void TestLibUsbCanInterface::trafficBetweenAdapters_data()
{
    QTest::addColumn<bool>("fd");
    QTest::newRow("classic 500k") << false;
    QTest::newRow("fd 500k/2M with brs") << true;
}

void TestLibUsbCanInterface::trafficBetweenAdapters()
{
    QFETCH(bool, fd);
    GsUsbFixture fx;
    ChannelSettings s;
    s.fd = fd;
    const auto [sender, receiver] = fx.openPair(s);
    QVERIFY(sender && receiver);

    CanMessage standard;
    standard.setId(0x123);
    standard.setLength(fd ? 12 : 8);
    standard.setFd(fd);
    standard.setBrs(fd);
    for (int i = 0; i < standard.length(); ++i)
        standard.setByteAt(quint8(i), quint8(0xA0 + i));
    CanMessage ext;
    ext.setId(0x18DAF110);
    ext.setLength(fd ? 64 : 3);
    ext.setFd(fd);
    for (int i = 0; i < ext.length(); ++i)
        ext.setByteAt(quint8(i), quint8(i));
    CanMessage remote;
    remote.setId(0x7FF);
    remote.setRemote(true);
    remote.setLength(2);

    const quint64 before = fx.backend.currentTimestampUs();
    QVERIFY(sender->sendMessage(standard));
    QVERIFY(sender->sendMessage(ext));
    if (!fd)
        QVERIFY(sender->sendMessage(remote));
    const int want = fd ? 2 : 3;
    const QList<CanMessage> got = readFrames(receiver, want);
    const quint64 after = fx.backend.currentTimestampUs();
    QCOMPARE(got.size(), want);
    QList<CanMessage> sent{standard, ext};
    if (!fd)
        sent.append(remote);
    for (int i = 0; i < want; ++i) {
        const CanMessage &r = got.at(i);
        const CanMessage &t = sent.at(i);
        QCOMPARE(r.id(), t.id());
        QCOMPARE(r.isExtended(), t.isExtended());
        QCOMPARE(r.isRemote(), t.isRemote());
        QCOMPARE(r.isFd(), t.isFd());
        QCOMPARE(r.isBrs(), t.isBrs());
        QCOMPARE(r.length(), t.length());
        for (int b = 0; b < (t.isRemote() ? 0 : t.length()); ++b)
            QCOMPARE(r.byteAt(quint8(b)), t.byteAt(quint8(b)));
        QCOMPARE(r.interfaceId(), receiver->id());
        QVERIFY(r.isRx());
        QVERIFY(!r.isErrorFrame());
        // The first frame read pairs the two clocks at the moment it is read, which may be
        // after later frames arrived: those map up to the spread of the arrivals past `after`.
        QVERIFY(r.hostTimestampUs() >= before && r.hostTimestampUs() <= after + (after - before));
        QVERIFY(r.timestampUs() >= before && r.timestampUs() <= after + 1000000);
    }
    QCOMPARE(receiver->rxFrameCount(), uint32_t(want));
    // The sender's frames count as sent when their echoes come back, handed over as
    // transmitted frames in sending order.
    const QList<CanMessage> echoes = readFrames(sender, want);
    QCOMPARE(echoes.size(), want);
    for (int i = 0; i < want; ++i) {
        QVERIFY(!echoes.at(i).isRx());
        QCOMPARE(echoes.at(i).id(), sent.at(i).id());
        QCOMPARE(echoes.at(i).length(), sent.at(i).length());
        QCOMPARE(echoes.at(i).interfaceId(), sender->id());
        QVERIFY(echoes.at(i).timestampUs() >= before);
    }
    QCOMPARE(sender->txFrameCount(), uint32_t(want));
    QCOMPARE(sender->rxFrameCount(), 0u);
}

// Echo ids name the frames in flight: ten at most, each id once, freed by its echo. The three
// frames the controller's mailboxes took are echoed (sent); ten more wait in the adapter.
void TestLibUsbCanInterface::echoIdsCycle()
{
    GsUsbFixture fx;
    auto adapter = fx.plug();
    SimulatedCanBus lonely; // nothing acknowledges: no frame leaves the mailboxes
    lonely.attach(adapter, 0);
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    iface->open();
    QVERIFY(iface->isOpen());
    adapter->clearRecords();
    CanMessage msg;
    msg.setId(0x42);
    msg.setLength(1);
    int accepted = 0;
    while (accepted < 20 && iface->sendMessage(msg))
        ++accepted;
    QCOMPARE(accepted, 13); // the next one waited for a free id, then failed
    const std::vector<SentFrame> sent = adapter->sentFrames();
    QCOMPARE(sent.size(), std::size_t(13));
    QSet<uint32_t> inFlight;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        QVERIFY(sent[i].echoId() < 10);
        if (i >= 3)
            inFlight.insert(sent[i].echoId());
        QCOMPARE(sent[i].canId(), 0x42u);
        QCOMPARE(sent[i].channel(), uint8_t(0));
    }
    QCOMPARE(inFlight.size(), 10);
}

void TestLibUsbCanInterface::sendFailuresLogOnce()
{
    GsUsbFixture fx;
    LibUsbCanInterface *iface = fx.openSingle();
    QVERIFY(iface && iface->isOpen());
    auto adapter = fx.adapters.back();
    CanMessage msg;
    msg.setLength(1);
    const QString failure =
        QStringLiteral("LibUsbCAN: Failed to send message (I/O error); further failures are "
                       "counted, not logged");
    adapter->setSendFault(RequestFault{RequestFault::Error});
    QVERIFY(!iface->sendMessage(msg));
    QVERIFY(!iface->sendMessage(msg));
    QCOMPARE(fx.logTexts(log_level_error), QStringList{failure});
    adapter->setSendFault(std::nullopt);
    QVERIFY(iface->sendMessage(msg));
    adapter->setSendFault(RequestFault{RequestFault::Error});
    QVERIFY(!iface->sendMessage(msg));
    QCOMPARE(fx.logTexts(log_level_error), (QStringList{failure, failure}));
    QCOMPARE(iface->txErrorCount(), 3u);
    QCOMPARE(readFrames(iface, 1).size(), 1); // the one echo
    QCOMPARE(iface->txFrameCount(), 1u);
}

void TestLibUsbCanInterface::fdFrameOnClassicChannelRefused()
{
    GsUsbFixture fx;
    LibUsbCanInterface *iface = fx.openSingle(); // FD board, opened without FD
    QVERIFY(iface && iface->isOpen());
    QVERIFY(!(iface->modeFlags() & 0x100));
    auto adapter = fx.adapters.back();
    adapter->clearRecords();
    CanMessage fd;
    fd.setFd(true);
    fd.setLength(32);
    QVERIFY(!iface->sendMessage(fd));
    QVERIFY(!iface->sendMessage(fd));
    QCOMPARE(adapter->sentFrameCount(), std::size_t(0)); // nothing went to the adapter
    QCOMPARE(iface->txErrorCount(), 2u);
    QCOMPARE(iface->txFrameCount(), 0u);
    const QStringList errors = fx.logTexts(log_level_error);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains("not open in CAN FD mode"), qPrintable(errors.first()));
    // Classic frames still go.
    CanMessage classic;
    classic.setLength(2);
    QVERIFY(iface->sendMessage(classic));
    QCOMPARE(adapter->sentFrameCount(), std::size_t(1));
}

void TestLibUsbCanInterface::classicFrameCarriesEightBytesAtMost()
{
    GsUsbFixture fx;
    LibUsbCanInterface *iface = fx.openSingle();
    QVERIFY(iface && iface->isOpen());
    auto adapter = fx.adapters.back();
    adapter->clearRecords();
    CanMessage msg;
    msg.setId(0x321);
    msg.setLength(12); // more than a classic frame holds
    for (uint8_t i = 0; i < 12; ++i)
        msg.setByteAt(i, uint8_t(0x10 + i));
    QVERIFY(iface->sendMessage(msg));
    const auto sent = adapter->sentFrames();
    QCOMPARE(int(sent.size()), 1);
    QCOMPARE(int(sent[0].dlc()), 8);
    QCOMPARE(int(sent[0].flags() & 0x02), 0);
    QCOMPARE(int(sent[0].dataByte(7)), 0x17);
    QCOMPARE(int(sent[0].byte(20)), 0); // nothing past the eighth byte (stamp slot, 24-byte frame)
}

// An adapter alone on its bus: nothing acknowledges, the frames stay in the adapter, its 64
// buffers fill and it stops taking frames. No send may then hold its thread for long.
void TestLibUsbCanInterface::loneAdapterSendsFailFast()
{
    GsUsbFixture fx;
    auto adapter = fx.plug();
    SimulatedCanBus lonely;
    lonely.attach(adapter, 0);
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    fx.backend.startMeasurement();
    iface->open();
    QVERIFY(iface->isOpen());
    CanMessage msg;
    msg.setId(0x7DF);
    msg.setLength(8);
    // The first frame reaches a mailbox; the controller reports that nothing acknowledges.
    QVERIFY(iface->sendMessage(msg));
    readUntilErrors(iface, 2);
    QCOMPARE(iface->errorCount(), 2u); // warning, then error passive

    // A second sender stands in for the cyclic sender's thread.
    std::atomic<bool> stop{false};
    std::atomic<qint64> otherLongest{0};
    std::atomic<int> otherFailures{0};
    std::atomic<int> otherSuccesses{0};
    std::thread other([&] {
        QElapsedTimer t;
        while (!stop.load()) {
            t.start();
            if (!iface->sendMessage(msg))
                ++otherFailures;
            else
                ++otherSuccesses;
            otherLongest = qMax<qint64>(otherLongest.load(), t.elapsed());
        }
    });
    qint64 longest = 0;
    int failures = 0;
    int successes = 1;
    QElapsedTimer t;
    for (int i = 0; i < 120; ++i) {
        t.start();
        if (iface->sendMessage(msg))
            ++successes;
        else
            ++failures;
        longest = qMax(longest, t.elapsed());
    }
    stop = true;
    other.join();
    // A send waits GSUSB_SEND_WAIT_MS at most; one stuck behind a blocked transfer would hold
    // its thread for a second or more. The margin is for a loaded or sanitized machine, where
    // a thread may be off the CPU for a while in the middle of a send.
    constexpr qint64 kStuckMs = 250;
    static_assert(kStuckMs > 10 * GSUSB_SEND_WAIT_MS);
    QVERIFY2(longest < kStuckMs, qPrintable(QString::number(longest)));
    QVERIFY2(otherLongest.load() < kStuckMs, qPrintable(QString::number(otherLongest.load())));
    QVERIFY(failures > 0);
    // The adapter holds 3 frames in its mailboxes (echoed) and the ten in flight in its
    // buffers; the rest never left this host.
    QCOMPARE(adapter->pendingTransmit(0), std::size_t(13));
    QCOMPARE(successes + otherSuccesses.load(), 13);
    QCOMPARE(iface->txErrorCount(), uint32_t(failures + otherFailures.load()));
    // The message may come from the other thread: it arrives through the event loop. Both
    // senders are done: everything they logged is posted already.
    QCoreApplication::processEvents();
    QTRY_COMPARE(fx.logTexts(log_level_error).size(), 1);
    const QStringList errors = fx.logTexts(log_level_error);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains("no other node is acknowledging"), qPrintable(errors.first()));
    QVERIFY2(errors.first().contains("a frame it takes later still goes out"),
        qPrintable(errors.first()));
}

// The firmware restarts a bus-off controller by itself after 100 ms; the status read by a
// later refresh must still say it happened.
void TestLibUsbCanInterface::shortBusOffIsShownAndLogged()
{
    GsUsbFixture fx;
    LibUsbCanInterface *iface = fx.openSingle();
    QVERIFY(iface && iface->isOpen());
    auto adapter = fx.adapters.back();
    QCOMPARE(iface->busState(), CanBusState::Active);
    adapter->busOff(0);
    QTRY_VERIFY_WITH_TIMEOUT(!adapter->channelBusOff(0), 2000);
    readUntilErrors(iface, 3); // bus off, restarted, back to error active
    QCOMPARE(iface->errorCount(), 3u);
    // A failed send in between reads the state without consuming it.
    QCOMPARE(iface->busState(), CanBusState::BusOff);
    QCOMPARE(iface->busState(), CanBusState::BusOff);
    QCOMPARE(iface->takeBusState(), CanBusState::BusOff);
    QCOMPARE(iface->busState(), CanBusState::BusOff); // what the refresh shows stays
    QCOMPARE(iface->errorSummary(), QStringLiteral("off the bus"));
    QVERIFY(iface->errorAdvice().contains("restarted it by itself"));
    QVERIFY2(fx.logged(QStringLiteral("LibUsbCAN: %1 went off the bus after too many errors; the "
                                      "adapter restarts it by itself about 100 ms later. Further "
                                      "bus-off events are counted, not logged")
                           .arg(iface->name())),
             qPrintable(fx.logTexts(log_level_warning).join('|')));
    // The next refresh sees the controller as it is now.
    QCOMPARE(iface->takeBusState(), CanBusState::Active);
    QCOMPARE(iface->busState(), CanBusState::Active);
    QCOMPARE(iface->errorSummary(), QString());
}

void TestLibUsbCanInterface::hardwareCounterWrap()
{
    GsUsbFixture fx;
    auto adapter = fx.plug();
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    fx.backend.startMeasurement();
    iface->open();
    QVERIFY(iface->modeText().contains("hardware timestamps"));
    SimCanFrame first = SimCanFrame::classic(0x1, {1});
    first.timestamp = 4294967040u;
    SimCanFrame second = SimCanFrame::classic(0x2, {2});
    second.timestamp = 256u;
    SimCanFrame jitter = SimCanFrame::classic(0x3, {3});
    jitter.timestamp = 156u;
    QVERIFY(adapter->injectFrame(0, first));
    QVERIFY(adapter->injectFrame(0, second));
    QVERIFY(adapter->injectFrame(0, jitter));
    const QList<CanMessage> got = readFrames(iface, 3);
    QCOMPARE(got.size(), 3);
    QCOMPARE(got.at(1).timestampUs() - got.at(0).timestampUs(), quint64(512));
    QCOMPARE(got.at(1).timestampUs() - got.at(2).timestampUs(), quint64(100));
    QVERIFY(got.at(0).hostTimestampUs() != 0);
}

void TestLibUsbCanInterface::errorReports()
{
    GsUsbFixture fx;
    LibUsbCanInterface *iface = fx.openSingle();
    QVERIFY(iface && iface->isOpen());
    auto adapter = fx.adapters.back();
    QCOMPARE(iface->busState(), CanBusState::Active);

    SimErrorReport warning = SimErrorReport::controller(0x08, 97, 3);
    warning.errorClass |= 0x20;
    QVERIFY(adapter->injectErrorReport(0, warning));
    QVERIFY(adapter->injectErrorReport(0, warning)); // identical: counted once
    readUntilErrors(iface, 1);
    QList<CanMessage> none;
    iface->readMessages(none, 5);
    QVERIFY(none.isEmpty()); // error reports are not frames
    QCOMPARE(iface->errorCount(), 1u);
    QCOMPARE(iface->takeBusState(), CanBusState::Warning); // a status refresh
    QCOMPARE(iface->errorSummary(), QStringLiteral("nobody is acknowledging"));
    int32_t tx = 0, rx = 0;
    QVERIFY(iface->errorCounters(tx, rx));
    QCOMPARE(tx, 97);
    QCOMPARE(rx, 3);
    QCOMPARE(fx.logTexts(log_level_warning),
             QStringList{"LibUsbCAN: Received error frame; further error frames are counted, not "
                         "logged"});

    QVERIFY(adapter->injectErrorReport(0, SimErrorReport::controller(0x40, 0, 0)));
    readUntilErrors(iface, 2);
    QCOMPARE(iface->takeBusState(), CanBusState::Active);
    QCOMPARE(iface->errorSummary(), QString());

    SimErrorReport losses;
    losses.data[5] = 0x0D;
    QVERIFY(adapter->injectErrorReport(0, losses));
    SimErrorReport busOff;
    busOff.errorClass = 0x40;
    QVERIFY(adapter->injectErrorReport(0, busOff));
    readUntilErrors(iface, 4);
    QCOMPARE(iface->deviceBusOverrunCount(), 1u);
    QCOMPARE(iface->deviceUsbOverrunCount(), 1u);
    QCOMPARE(iface->deviceTxOverrunCount(), 1u);
    QCOMPARE(iface->busState(), CanBusState::BusOff);
    QCOMPARE(iface->errorSummary(), QStringLiteral("off the bus"));
    // Still one error-frame message (no frame from the bus re-armed it), and one for the
    // bus off.
    QCOMPARE(fx.logTexts(log_level_warning).size(), 2);
    QCOMPARE(fx.logTexts(log_level_warning).count(
                 "LibUsbCAN: Received error frame; further error frames are counted, not logged"),
             1);
    QVERIFY(fx.logTexts(log_level_warning).last().contains("went off the bus"));

    iface->close();
    QCOMPARE(iface->busState(), CanBusState::Unknown);
    QCOMPARE(iface->errorSummary(), QString());
    QVERIFY(!iface->errorCounters(tx, rx));
}

void TestLibUsbCanInterface::gapsLoggedOnce()
{
    // Firmware that marks losses with the overflow flag.
    GsUsbFixture fx;
    LibUsbCanInterface *iface = fx.openSingle(SimulatedAdapterConfig::rich());
    QVERIFY(iface && iface->isOpen());
    auto adapter = fx.adapters.back();
    SimCanFrame lost = SimCanFrame::classic(0x5, {5});
    lost.overflow = true;
    QVERIFY(adapter->injectFrame(0, lost));
    QVERIFY(adapter->injectFrame(0, lost));
    const QList<CanMessage> got = readFrames(iface, 2);
    QCOMPARE(got.size(), 2);
    QCOMPARE(iface->rxGapCount(), 2u);
    QCOMPARE(fx.logTexts(log_level_warning),
             QStringList{"LibUsbCAN: the device dropped frames before this one; further gaps are "
                         "counted, not logged"});
}

void TestLibUsbCanInterface::shortTransfersCountedAsDrops()
{
    // The default board runs with hardware time stamps: a classic frame is 24 bytes.
    GsUsbFixture fx;
    LibUsbCanInterface *iface = fx.openSingle();
    QVERIFY(iface && iface->isOpen());
    QVERIFY(iface->modeFlags() & gsusb::kModeHwTimestamp);
    auto adapter = fx.adapters.back();
    const uint32_t dropsBefore = iface->rxDropCount();

    std::vector<uint8_t> cut(24, 0x5A);
    cut[0] = cut[1] = cut[2] = cut[3] = 0xFF; // received from the bus
    cut[4] = 0x21;
    cut[5] = cut[6] = cut[7] = 0;
    cut[8] = 8;
    cut[9] = 0;
    cut[10] = cut[11] = 0;
    adapter->injectRaw(std::vector<uint8_t>(cut.begin(), cut.begin() + 16)); // half its data
    adapter->injectRaw(std::vector<uint8_t>(cut.begin(), cut.begin() + 20)); // no time stamp
    adapter->injectRaw(std::vector<uint8_t>(cut.begin(), cut.begin() + 5)); // no channel byte
    QVERIFY(adapter->injectFrame(0, SimCanFrame::classic(0x22, {1, 2})));
    const QList<CanMessage> got = readFrames(iface, 1);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.at(0).id(), 0x22u);
    QTRY_COMPARE(iface->rxDropCount() - dropsBefore, 3u);
    QCOMPARE(iface->rxFrameCount(), 1u);
    QList<CanMessage> none;
    iface->readMessages(none, 1); // the receive thread's next read notices them
    QVERIFY(none.isEmpty());
    QCOMPARE(fx.logTexts(log_level_warning),
             QStringList{QStringLiteral("LibUsbCAN: %1 sent a frame cut short; it was dropped "
                                        "rather than shown with bytes that never arrived. "
                                        "Further ones are counted under Drops, not logged")
                             .arg(iface->name())});

    adapter->injectRaw(std::vector<uint8_t>(cut.begin(), cut.begin() + 12));
    QVERIFY(adapter->injectFrame(0, SimCanFrame::classic(0x23, {3})));
    QCOMPARE(readFrames(iface, 1).size(), 1);
    QTRY_COMPARE(iface->rxDropCount() - dropsBefore, 4u);
    iface->readMessages(none, 1);
    QCOMPARE(fx.logTexts(log_level_warning).size(), 1);
}

void TestLibUsbCanInterface::readReturnsWhenQueueEmpty()
{
    GsUsbFixture fx;
    LibUsbCanInterface *iface = fx.openSingle();
    QVERIFY(iface && iface->isOpen());
    auto adapter = fx.adapters.back();
    QList<CanMessage> frames;
    frames.append(CanMessage()); // what the caller had stays
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!iface->readMessages(frames, 1000));
    QVERIFY(timer.elapsed() < 500); // an empty queue ends the call, not the timeout
    QCOMPARE(frames.size(), 1);

    // More than one call takes.
    constexpr int kBurst = 1100;
    std::vector<SimCanFrame> burst;
    for (int i = 0; i < kBurst; ++i)
        burst.push_back(SimCanFrame::classic(uint32_t(i), {uint8_t(i)}));
    // In steps the adapter's 64 buffers hold, as frames come from a bus.
    for (std::size_t first = 0; first < burst.size(); first += 32) {
        const std::vector<SimCanFrame> step(burst.begin() + std::ptrdiff_t(first),
                                            burst.begin() + std::ptrdiff_t(first + 32 < burst.size()
                                                                               ? first + 32
                                                                               : burst.size()));
        QCOMPARE(adapter->injectBurst(0, step), int(step.size()));
        QTRY_COMPARE(adapter->queuedToHost(), std::size_t(0));
    }
    frames.clear();
    QVERIFY(iface->readMessages(frames, 1000));
    QVERIFY(frames.size() <= 1024); // one call takes at most 1024 events
    QVERIFY(!frames.isEmpty());
    const QList<CanMessage> rest = readFrames(iface, kBurst - int(frames.size()));
    QCOMPARE(frames.size() + rest.size(), kBurst);
    QCOMPARE(rest.last().id(), uint32_t(kBurst - 1));
}

void TestLibUsbCanInterface::closedChannel()
{
    GsUsbFixture fx;
    auto adapter = fx.plug();
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    QList<CanMessage> frames;
    QVERIFY(!iface->readMessages(frames, 10));
    CanMessage msg;
    QVERIFY(!iface->sendMessage(msg));
    QCOMPARE(iface->txErrorCount(), 0u);
    QCOMPARE(iface->busState(), CanBusState::Unknown);
    QCOMPARE(iface->rxDropCount(), 0u);
    bool on = true;
    QVERIFY(!iface->setTermination(true));
    QVERIFY(!iface->readTermination(on));
    QCOMPARE(adapter->sentFrameCount(), std::size_t(0));
}

void TestLibUsbCanInterface::terminationSwitch()
{
    GsUsbFixture fx;
    LibUsbCanInterface *iface = fx.openSingle();
    QVERIFY(iface && iface->isOpen());
    auto adapter = fx.adapters.back();
    QVERIFY(iface->setTermination(true));
    QVERIFY(adapter->termination(0));
    bool on = false;
    QVERIFY(iface->readTermination(on));
    QVERIFY(on);
    QVERIFY(iface->setTermination(false));
    QVERIFY(iface->readTermination(on));
    QVERIFY(!on);
}

void TestLibUsbCanInterface::vanishWhileOpen()
{
    GsUsbFixture fx;
    auto adapter = fx.plug();
    LibUsbCanDriver &driver = fx.makeDriver();
    driver.rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    iface->open();
    QVERIFY(iface->isOpen());
    adapter->unplug();
    // The reader learns the adapter is gone: the channel reads as closed from then on, and
    // refuses sends without trying them.
    QList<CanMessage> frames;
    QTRY_VERIFY(!iface->readMessages(frames, 10) && !iface->isOpen());
    QVERIFY(frames.isEmpty());
    CanMessage msg;
    QVERIFY(!iface->sendMessage(msg));
    QCOMPARE(iface->txErrorCount(), 0u);
    // A rescan finds the adapter gone and removes the channel; nothing stays open.
    QVERIFY(driver.rescan());
    QVERIFY(driver.interfaces().isEmpty());
    QCOMPARE(adapter->openHandles(), 0);
}

void TestLibUsbCanInterface::resetControllerRestarts()
{
    GsUsbFixture fx;
    LibUsbCanInterface *iface = fx.openSingle();
    QVERIFY(iface && iface->isOpen());
    auto adapter = fx.adapters.back();
    SimErrorReport busOff;
    busOff.errorClass = 0x40;
    QVERIFY(adapter->injectErrorReport(0, busOff));
    readUntilErrors(iface, 1);
    QCOMPARE(iface->busState(), CanBusState::BusOff);
    const uint32_t flags = adapter->channelFlags(0);
    iface->resetController();
    QVERIFY(iface->isOpen());
    QVERIFY(adapter->channelStarted(0));
    QCOMPARE(adapter->channelFlags(0), flags);
    QCOMPARE(iface->busState(), CanBusState::Active);
    QCOMPARE(iface->errorCount(), 1u); // counters survive a reset

    adapter->setRequestFault(gsusb::kRequestMode, RequestFault{RequestFault::Stall, 0, -1});
    iface->resetController();
    QVERIFY(iface->isOpen());
    bool found = false;
    for (const QString &t : fx.logTexts(log_level_error))
        found = found || t.contains("reset, but the channel did not start again (Pipe error)");
    QVERIFY(found);
    adapter->clearRequestFault(gsusb::kRequestMode);
}

// Nobody acknowledges: only the three frames the controller's mailboxes took (and echoed) count
// as sent, ten more are in flight, the rest fail. When a node joins, the ten go out and count
// then; every frame that reaches the bus is counted exactly once.
void TestLibUsbCanInterface::sendsCountedOnEcho()
{
    GsUsbFixture fx;
    auto adapter = fx.plug();
    SimulatedAdapterConfig peerConfig;
    peerConfig.serial = "PEER";
    auto peer = fx.plug(peerConfig);
    fx.bus.attach(adapter, 0);
    fx.bus.attach(peer, 0);
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    LibUsbCanInterface *other = fx.channel(1);
    QVERIFY(iface && other);
    fx.backend.startMeasurement();
    iface->open();
    QVERIFY(iface->isOpen());

    CanMessage msg;
    msg.setId(0x7DF);
    msg.setLength(2);
    int accepted = 0;
    for (int i = 0; i < 30; ++i) {
        msg.setByteAt(0, quint8(i));
        accepted += iface->sendMessage(msg) ? 1 : 0;
    }
    QCOMPARE(accepted, 13);
    QCOMPARE(iface->txErrorCount(), 17u);
    QList<CanMessage> frames = readFrames(iface, 3);
    QList<CanMessage> sent;
    for (const CanMessage &m : frames) {
        if (!m.isRx())
            sent.append(m);
    }
    QCOMPARE(sent.size(), 3);
    QCOMPARE(iface->txFrameCount(), 3u);
    QCOMPARE(adapter->pendingTransmit(0), std::size_t(13));

    // A node joins: the frames waiting go out too, in order, and count as sent then.
    other->open();
    QVERIFY(other->isOpen());
    const QList<CanMessage> more = readFrames(iface, 10);
    for (const CanMessage &m : more) {
        if (!m.isRx())
            sent.append(m);
    }
    QCOMPARE(sent.size(), 13);
    for (int i = 0; i < 13; ++i)
        QCOMPARE(int(sent.at(i).byteAt(0)), i);
    QCOMPARE(iface->txFrameCount(), 13u);
    const QList<CanMessage> received = readFrames(other, 13);
    QCOMPARE(received.size(), 13);
    QCOMPARE(fx.bus.framesCarried(), std::uint64_t(13));
}

// Frames handed to the adapter and never echoed were not sent: at Disconnect they are counted
// as send errors, with one line in the log.
void TestLibUsbCanInterface::unconfirmedAtDisconnect()
{
    GsUsbFixture fx;
    auto adapter = fx.plug();
    SimulatedCanBus lonely;
    lonely.attach(adapter, 0);
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    iface->open();
    QVERIFY(iface->isOpen());
    CanMessage msg;
    msg.setLength(1);
    for (int i = 0; i < 15; ++i)
        iface->sendMessage(msg);
    QCOMPARE(iface->txErrorCount(), 2u);
    readFrames(iface, 3);
    QCOMPARE(iface->txFrameCount(), 3u);
    iface->close();
    QCOMPARE(iface->txErrorCount(), 12u);
    QCOMPARE(iface->txFrameCount(), 3u);
    QVERIFY2(fx.logged(QStringLiteral("LibUsbCAN: 10 frame(s) given to %1 were never confirmed sent "
                                      "by the adapter; they are counted as send errors")
                           .arg(iface->name())),
             qPrintable(fx.logTexts(log_level_warning).join('|')));
}

// A send whose transfer the adapter did not take within the bound fails and is counted; when
// the adapter takes it later, it reaches the bus, and its echo counts and stamps it as sent.
void TestLibUsbCanInterface::lateSendCountedOnEcho()
{
    GsUsbFixture fx;
    LibUsbCanInterface *iface = fx.openSingle();
    QVERIFY(iface && iface->isOpen());
    auto adapter = fx.adapters.back();
    adapter->setOutEndpointBusy(true);
    CanMessage msg;
    msg.setId(0x321);
    msg.setLength(1);
    msg.setByteAt(0, 0x5A);
    QVERIFY(!iface->sendMessage(msg));
    QCOMPARE(iface->txErrorCount(), 1u);
    QList<CanMessage> frames;
    iface->readMessages(frames, 5);
    QVERIFY(frames.isEmpty());
    QCOMPARE(iface->txFrameCount(), 0u);
    adapter->setOutEndpointBusy(false);
    frames = readFrames(iface, 1);
    QCOMPARE(frames.size(), 1);
    QVERIFY(!frames.first().isRx());
    QCOMPARE(frames.first().id(), 0x321u);
    QCOMPARE(int(frames.first().byteAt(0)), 0x5A);
    QCOMPARE(iface->txFrameCount(), 1u);
    QCOMPARE(iface->txErrorCount(), 1u);
    QVERIFY(fx.logTexts(log_level_error).first().contains("counted sent then"));
}

void TestLibUsbCanInterface::echoStampedWithHardwareTime()
{
    GsUsbFixture fx;
    LibUsbCanInterface *iface = fx.openSingle();
    QVERIFY(iface && iface->isOpen());
    QVERIFY(iface->modeText().contains("hardware timestamps"));
    auto adapter = fx.adapters.back();
    adapter->freezeTimestampCounter(true);
    adapter->setTimestampCounter(1000);
    QVERIFY(adapter->injectFrame(0, SimCanFrame::classic(0x10, {1})));
    QList<CanMessage> frames = readFrames(iface, 1);
    QCOMPARE(frames.size(), 1);
    adapter->setTimestampCounter(6000); // the controller takes the frame 5 ms later
    CanMessage msg;
    msg.setId(0x20);
    msg.setLength(1);
    QVERIFY(iface->sendMessage(msg));
    frames += readFrames(iface, 1);
    QCOMPARE(frames.size(), 2);
    QVERIFY(!frames.at(1).isRx());
    QCOMPARE(frames.at(1).timestampUs() - frames.at(0).timestampUs(), quint64(5000));
}

void TestLibUsbCanInterface::resetBeforeStart_data()
{
    QTest::addColumn<bool>("older");
    QTest::addColumn<int>("staleOnBus");
    // Current firmware empties the queues on the reset; older firmware keeps them and sends
    // them at the start, which no host can prevent: they are not counted as this session's.
    QTest::newRow("current firmware") << false << 0;
    QTest::newRow("older firmware") << true << 3;
}

// A session that ended without a reset left frames in the adapter; connecting again resets
// the channel before starting it.
void TestLibUsbCanInterface::resetBeforeStart()
{
    QFETCH(bool, older);
    QFETCH(int, staleOnBus);
    GsUsbFixture fx;
    SimulatedAdapterConfig config
        = older ? SimulatedAdapterConfig::olderClassicBoard() : SimulatedAdapterConfig::classicBoard();
    auto adapter = fx.plug(config);
    SimulatedAdapterConfig peerConfig;
    peerConfig.serial = "PEER";
    auto peer = fx.plug(peerConfig);
    fx.bus.attach(adapter, 0);
    fx.bus.attach(peer, 0);
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    LibUsbCanInterface *other = fx.channel(1);
    adapter->leaveFramesOfEarlierSession(0, {SimCanFrame::classic(0x666, {6}),
                                             SimCanFrame::classic(0x666, {6}),
                                             SimCanFrame::classic(0x666, {6})});
    adapter->clearRecords();
    iface->open();
    QVERIFY(iface->isOpen());
    const auto modes = adapter->controlRequests(gsusb::kRequestMode);
    QVERIFY(modes.size() >= 2);
    QCOMPARE(int(modes[modes.size() - 2].data[0]), 0); // reset
    QCOMPARE(int(modes.back().data[0]), 1); // then start
    other->open(); // a node that acknowledges
    QVERIFY(other->isOpen());
    CanMessage msg;
    msg.setId(0x100);
    msg.setLength(1);
    QVERIFY(iface->sendMessage(msg));
    const QList<CanMessage> got = readFrames(other, staleOnBus + 1);
    QCOMPARE(got.size(), staleOnBus + 1);
    QCOMPARE(got.back().id(), 0x100u);
    QList<CanMessage> echoes = readFrames(iface, 1);
    QCOMPARE(echoes.size(), 1);
    QCOMPARE(iface->txFrameCount(), 1u);
}

// One pool of frame buffers serves both channels of the board: a channel alone on its bus must
// not take them all, or the other channel could neither send nor receive.
void TestLibUsbCanInterface::twoChannelsShareOnePool()
{
    GsUsbFixture fx;
    SimulatedAdapterConfig twoChannels;
    twoChannels.channelCount = 2;
    auto board = fx.plug(twoChannels);
    SimulatedAdapterConfig peerConfig;
    peerConfig.serial = "PEER";
    auto peer = fx.plug(peerConfig);
    SimulatedCanBus lonely;
    lonely.attach(board, 0);
    fx.bus.attach(board, 1);
    fx.bus.attach(peer, 0);
    fx.makeDriver().rescan();
    LibUsbCanInterface *alone = nullptr;
    LibUsbCanInterface *live = nullptr;
    LibUsbCanInterface *other = nullptr;
    for (CanInterface *c : fx.driver->interfaces()) {
        auto *g = qobject_cast<LibUsbCanInterface *>(c);
        if (g->path() == QString::fromStdString(peer->path()))
            other = g;
        else if (g->channelIndex() == 0)
            alone = g;
        else
            live = g;
    }
    QVERIFY(alone && live && other);
    fx.backend.startMeasurement();
    alone->open();
    live->open();
    other->open();
    QVERIFY(alone->isOpen() && live->isOpen() && other->isOpen());

    CanMessage msg;
    msg.setId(0x1);
    msg.setLength(8);
    // Without a limit on frames in flight, these would hold every buffer of the board.
    for (int i = 0; i < 40; ++i)
        alone->sendMessage(msg);
    QCOMPARE(alone->txErrorCount(), 27u);
    QVERIFY(board->freeBuffers(0) >= 100);

    constexpr int kEachWay = 150;
    msg.setId(0x2);
    int sentOk = 0;
    for (int i = 0; i < kEachWay; ++i) {
        if (live->sendMessage(msg))
            ++sentOk;
        QList<CanMessage> echoes;
        live->readMessages(echoes, 1);
    }
    QCOMPARE(sentOk, kEachWay);
    QCOMPARE(readFrames(other, kEachWay).size(), kEachWay);
    msg.setId(0x3);
    int otherOk = 0;
    for (int i = 0; i < kEachWay; ++i) {
        if (other->sendMessage(msg))
            ++otherOk;
        QList<CanMessage> echoes;
        other->readMessages(echoes, 1);
    }
    QCOMPARE(otherOk, kEachWay);
    int rx = 0;
    QElapsedTimer timer;
    timer.start();
    while (rx < kEachWay && timer.elapsed() < 3000) {
        QList<CanMessage> frames;
        live->readMessages(frames, 10);
        for (const CanMessage &m : frames)
            rx += m.isRx() && m.id() == 0x3 ? 1 : 0;
    }
    QCOMPARE(rx, kEachWay);
    QCOMPARE(board->framesLostInAdapter(1), std::uint64_t(0));
}

void TestLibUsbCanInterface::loneAdapterSaysNoAcknowledge_data()
{
    QTest::addColumn<bool>("older");
    QTest::newRow("current firmware") << false;
    QTest::newRow("older firmware") << true;
}

// An adapter alone on a bench reports the missing acknowledge, not just rising counters.
void TestLibUsbCanInterface::loneAdapterSaysNoAcknowledge()
{
    QFETCH(bool, older);
    GsUsbFixture fx;
    auto adapter = fx.plug(older ? SimulatedAdapterConfig::olderClassicBoard()
                                 : SimulatedAdapterConfig::classicBoard());
    SimulatedCanBus lonely;
    lonely.attach(adapter, 0);
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    iface->open();
    QVERIFY(iface->isOpen());
    QVERIFY(!(adapter->channelFlags(0) & 0x1000)); // bus-error reports were not asked for
    CanMessage msg;
    msg.setLength(1);
    QVERIFY(iface->sendMessage(msg));
    readUntilErrors(iface, older ? 3 : 2); // older firmware also reports the error itself
    QCOMPARE(iface->takeBusState(), CanBusState::Passive);
    QCOMPARE(iface->errorSummary(), QStringLiteral("nobody is acknowledging"));
}

// 60 % at 500 kbit/s on a 48 MHz board runs at 58.3 %: said in the log, naming both.
void TestLibUsbCanInterface::samplePointOffIsLogged()
{
    GsUsbFixture fx;
    fx.plug(classic48());
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    ChannelSettings s;
    s.samplePoint = 600;
    iface->applySettings(s);
    iface->open();
    QVERIFY(iface->isOpen());
    const QStringList warnings = fx.logTexts(log_level_warning);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains("60.0%") && warnings.first().contains("58.3%"),
             qPrintable(warnings.first()));
}

void TestLibUsbCanInterface::timeAfterLongSilence_data()
{
    QTest::addColumn<quint64>("silenceUs");
    const quint64 minute = 60'000'000;
    QTest::newRow("1 s") << quint64(1'000'000);
    QTest::newRow("30 min") << 30 * minute;
    QTest::newRow("40 min") << 40 * minute;
    QTest::newRow("80 min") << 80 * minute;
    QTest::newRow("3 h") << 180 * minute;
    QTest::newRow("10 h") << 600 * minute;
}

// The adapter's counter wraps every 71.6 minutes; after a long silence the host's clock says
// how often. The test moves both clocks instead of waiting.
void TestLibUsbCanInterface::timeAfterLongSilence()
{
    QFETCH(quint64, silenceUs);
    GsUsbFixture fx;
    LibUsbCanInterface *iface = fx.openSingle();
    QVERIFY(iface && iface->isOpen());
    auto adapter = fx.adapters.back();
    adapter->freezeTimestampCounter(true);
    adapter->setTimestampCounter(4'000'000'000u);
    QVERIFY(adapter->injectFrame(0, SimCanFrame::classic(0x1, {1})));
    QList<CanMessage> frames = readFrames(iface, 1);
    QCOMPARE(frames.size(), 1);
    gsusbAdvanceHostClockUs(silenceUs);
    adapter->setTimestampCounter(uint32_t(4'000'000'000u + silenceUs));
    QVERIFY(adapter->injectFrame(0, SimCanFrame::classic(0x2, {2})));
    adapter->setTimestampCounter(uint32_t(4'000'000'000u + silenceUs + 300));
    QVERIFY(adapter->injectFrame(0, SimCanFrame::classic(0x3, {3})));
    frames += readFrames(iface, 2);
    QCOMPARE(frames.size(), 3);
    QCOMPARE(frames.at(1).timestampUs() - frames.at(0).timestampUs(), silenceUs);
    QCOMPARE(frames.at(2).timestampUs() - frames.at(1).timestampUs(), quint64(300));
}

void TestLibUsbCanInterface::errorStateIndicator()
{
    GsUsbFixture fx;
    fx.plug();
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    ChannelSettings s;
    s.fd = true;
    iface->applySettings(s);
    iface->open();
    QVERIFY(iface->isOpen() && (iface->modeFlags() & 0x100));
    auto adapter = fx.adapters.back();
    SimCanFrame passiveSender = SimCanFrame::fdFrame(0x10, 12);
    passiveSender.esi = true;
    QVERIFY(adapter->injectFrame(0, passiveSender));
    QVERIFY(adapter->injectFrame(0, SimCanFrame::fdFrame(0x11, 12)));
    const QList<CanMessage> frames = readFrames(iface, 2);
    QCOMPARE(frames.size(), 2);
    QVERIFY(frames.at(0).isEsi());
    QVERIFY(!frames.at(1).isEsi());
}

QTEST_MAIN(TestLibUsbCanInterface)
#include "tst_libusbcaninterface.moc"
