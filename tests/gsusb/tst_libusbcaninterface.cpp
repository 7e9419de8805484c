#include "gsusbfixture.h"
#include "simulatedcanbus.h"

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

void TestLibUsbCanInterface::listenOnlyMissing()
{
    GsUsbFixture fx;
    SimulatedAdapterConfig c = SimulatedAdapterConfig::classicOnly();
    c.product = "Raro";
    c.serial = "L1";
    c.features = 0;
    fx.plug(c);
    fx.makeDriver().rescan();
    LibUsbCanInterface *iface = fx.channel(0);
    ChannelSettings s;
    s.listenOnly = true;
    iface->applySettings(s);
    iface->open();
    QVERIFY(iface->isOpen());
    QVERIFY(fx.logged(QString::fromUtf8("LibUsbCAN: Raro [L1] does not report the listen-only mode "
                                        "\u2014 the channel is acknowledging frames on the bus")));
    QVERIFY(fx.logged("LibUsbCAN: Raro [L1] starting with mode flags 0x00000000 (normal)"));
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
    QCOMPARE(sender->txFrameCount(), uint32_t(want));
    // The sender's own echoes are not delivered as frames.
    QList<CanMessage> echoes;
    sender->readMessages(echoes, 5);
    QVERIFY(echoes.isEmpty());
}

void TestLibUsbCanInterface::echoIdsCycle()
{
    GsUsbFixture fx;
    LibUsbCanInterface *iface = fx.openSingle();
    QVERIFY(iface && iface->isOpen());
    auto adapter = fx.adapters.back();
    CanMessage msg;
    msg.setId(0x42);
    msg.setLength(1);
    for (int i = 0; i < 20; ++i)
        QVERIFY(iface->sendMessage(msg));
    const std::vector<SentFrame> sent = adapter->sentFrames();
    QCOMPARE(sent.size(), std::size_t(20));
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(sent[std::size_t(i)].echoId(), uint32_t(i % 10));
        QCOMPARE(sent[std::size_t(i)].canId(), 0x42u);
        QCOMPARE(sent[std::size_t(i)].channel(), uint8_t(0));
    }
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
    std::thread other([&] {
        QElapsedTimer t;
        while (!stop.load()) {
            t.start();
            if (!iface->sendMessage(msg))
                ++otherFailures;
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
    // The adapter holds what it took: 3 frames in mailboxes, 64 in its buffers.
    QCOMPARE(adapter->pendingTransmit(0), std::size_t(67));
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
    QCOMPARE(iface->busState(), CanBusState::BusOff);
    QCOMPARE(iface->errorSummary(), QStringLiteral("off the bus"));
    QVERIFY(iface->errorAdvice().contains("restarted it by itself"));
    QVERIFY2(fx.logged(QStringLiteral("LibUsbCAN: %1 went off the bus after too many errors; the "
                                      "adapter restarts it by itself about 100 ms later. Further "
                                      "bus-off events are counted, not logged")
                           .arg(iface->name())),
             qPrintable(fx.logTexts(log_level_warning).join('|')));
    // The next refresh sees the controller as it is now.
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
    QCOMPARE(iface->busState(), CanBusState::Warning);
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
    QCOMPARE(iface->busState(), CanBusState::Active);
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

QTEST_MAIN(TestLibUsbCanInterface)
#include "tst_libusbcaninterface.moc"
