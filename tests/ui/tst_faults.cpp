// Faults injected into a running analyzer through the simulated gs_usb adapter (profile: a
// classic board with hardware time stamps, unless a test says otherwise): the adapter pulled
// out while frames stream in, control requests that are never answered while a channel opens,
// the GUI thread stalled at 30000 frames/s, and an adapter whose frame pool stays full.
// What each test checks is what the user would see and what would end up recorded.
#include "backend.h"
#include "devicecontrolpanel.h"
#include "libusbcandriver.h"
#include "logtab.h"
#include "mainwindow.h"
#include "receivering.h"
#include "simulatedadapter.h"
#include "simulatedusbhost.h"
#include "tracestore.h"
#include "tracetab.h"
#include "transmittab.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// gs_usb control requests (bRequest) a channel open goes through.
constexpr std::uint8_t kHostFormat = 0;
constexpr std::uint8_t kBitTiming = 1;
constexpr std::uint8_t kMode = 2;
constexpr std::uint8_t kBitTimingConst = 4;
constexpr std::uint8_t kDeviceConfig = 5;

constexpr double kStreamRate = 30000; // frames per second
constexpr unsigned long kStallMs = 2000;

SimulatedAdapterConfig board(const std::string &serial)
{
    SimulatedAdapterConfig c;
    c.product = "Raro";
    c.serial = serial;
    c.channelCount = 1;
    return c;
}

// The sequence number the simulated stream writes into data bytes 0..3.
quint32 sequenceOf(const TraceEntry &e)
{
    return quint32(e.data[0]) | quint32(e.data[1]) << 8 | quint32(e.data[2]) << 16
        | quint32(e.data[3]) << 24;
}

// A number the status bar shows after "<name>: ", -1 when it is not there.
qint64 shownCount(const MainWindow &w, const QString &name)
{
    const QRegularExpression re(QStringLiteral("%1: (\\d+)").arg(QRegularExpression::escape(name)));
    const QRegularExpressionMatch m = re.match(w.statusView()->countersLabel()->text());
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

bool logHas(const MainWindow &w, const QString &text)
{
    const QTableWidget *t = w.logTab()->table();
    for (int r = 0; t && r < t->rowCount(); ++r) {
        for (int c = 0; c < t->columnCount(); ++c) {
            if (t->item(r, c) && t->item(r, c)->text().contains(text))
                return true;
        }
    }
    return false;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void unplugWhileStreaming();
    void controlRequestTimesOutDuringOpen_data();
    void controlRequestTimesOutDuringOpen();
    void guiThreadStalled();
    void poolFullSendsFail();

private:
    std::shared_ptr<SimulatedAdapter> plug(SimulatedAdapterConfig c)
    {
        auto a = SimulatedAdapter::create(std::move(c));
        a->plug();
        adapters.push_back(a);
        return a;
    }
    std::unique_ptr<MainWindow> window()
    {
        auto w = std::make_unique<MainWindow>();
        w->setMessageReporter([this](const QString &, const QString &text) { reports << text; });
        return w;
    }

    QTemporaryDir settingsDir;
    LibUsbCanDriver *gsusb = nullptr;
    std::vector<std::shared_ptr<SimulatedAdapter>> adapters;
    QStringList reports;
};

void TestFaults::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    gsusb = new LibUsbCanDriver(Backend::instance());
    Backend::instance()->addCanDriver(gsusb);
}

void TestFaults::init()
{
    reports.clear();
}

void TestFaults::cleanup()
{
    for (auto &a : adapters) {
        a->stopStream();
        a->unplug();
    }
    adapters.clear();
    gsusb->rescan();
    QVERIFY(SimulatedUsbHost::misuses().empty());
}

void TestFaults::unplugWhileStreaming()
{
    SimulatedAdapterConfig c = board("FA00000000000001");
    c.poolFrames = 0; // the adapter's own buffer is not what this test is about
    auto a = plug(c);
    auto w = window();
    w->traceTab()->startButton()->click();
    w->devicePanel()->connectButton()->click();
    QVERIFY(w->isConnected());
    QPointer<QThread> receiveThread = w->receiveThread();

    StreamSpec spec;
    spec.rate = kStreamRate;
    a->startStream(spec);
    QTRY_VERIFY(w->receiveCount() > 3000);
    a->unplug();
    a->stopStream();

    // The receive loop ends by itself and the window shows the channel as it now is.
    QTRY_VERIFY(!w->isConnected());
    QTRY_VERIFY(receiveThread.isNull() || receiveThread->isFinished());
    QTRY_COMPARE(w->statusView()->connectionLabel()->text(), QStringLiteral("● Disconnected"));
    QVERIFY(w->devicePanel()->connectButton()->isEnabled());
    QTRY_VERIFY(logHas(*w, QStringLiteral("was unplugged")));

    // Every frame the adapter handed to the host before it went is recorded, once, in order,
    // or counted as dropped on the status bar (when the receive thread fell behind the ring).
    const std::uint64_t handed = a->framesToHost();
    QTRY_COMPARE(w->receiveCount() + quint64(qMax<qint64>(0, shownCount(*w, "Drops"))), handed);
    const std::deque<TraceEntry> &entries = w->traceTab()->traceStore().entries();
    QCOMPARE(quint64(entries.size()), w->receiveCount());
    quint32 expected = 0;
    quint64 missing = 0;
    for (const TraceEntry &e : entries) {
        QVERIFY(sequenceOf(e) >= expected);
        missing += sequenceOf(e) - expected;
        expected = sequenceOf(e) + 1;
    }
    QCOMPARE(quint64(expected), handed); // the last frames handed over all arrived
    QCOMPARE(qint64(missing), shownCount(*w, "Drops"));

    // Refresh forgets the adapter; nothing is left open on the simulated host.
    w->devicePanel()->refreshButton()->click();
    QCOMPARE(w->devicePanel()->deviceList()->count(), 0);
    QCOMPARE(SimulatedUsbHost::openHandles(), 0);
}

void TestFaults::controlRequestTimesOutDuringOpen_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("logged");
    // Opening without the device configuration, the bit timing or the start is impossible;
    // the host-format handshake and fresh timing constants are only nice to have.
    QTest::newRow("device config") << int(kDeviceConfig) << false << "";
    QTest::newRow("bit timing") << int(kBitTiming) << false << "Failed to set bitrate";
    QTest::newRow("mode start") << int(kMode) << false << "Failed to start channel";
    QTest::newRow("host format") << int(kHostFormat) << true << "Host-format handshake";
    QTest::newRow("timing constants") << int(kBitTimingConst) << true << "";
}

void TestFaults::controlRequestTimesOutDuringOpen()
{
    QFETCH(int, request);
    QFETCH(bool, opens);
    QFETCH(QString, logged);
    auto a = plug(board("FA00000000000002"));
    auto w = window();
    QCOMPARE(w->devicePanel()->deviceList()->count(), 1);
    RequestFault fault;
    fault.kind = RequestFault::Timeout;
    // A start is preceded by a reset, whose answer does not matter: both go unanswered.
    fault.times = request == kMode ? 2 : 1;
    a->setRequestFault(std::uint8_t(request), fault);

    w->devicePanel()->connectButton()->click();
    QCOMPARE(w->isConnected(), opens);
    QCOMPARE(a->channelStarted(0), opens);
    if (!logged.isEmpty())
        QTRY_VERIFY(logHas(*w, logged));
    if (!opens) {
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().startsWith("Cannot open"), qPrintable(reports.first()));
        QCOMPARE(w->statusView()->connectionLabel()->text(), QStringLiteral("● Disconnected"));
        QVERIFY(w->devicePanel()->connectButton()->isEnabled());
        QCOMPARE(a->openHandles(), 0); // the failed attempt gave the adapter back
        // The fault was one unanswered request: the next Connect works.
        w->devicePanel()->connectButton()->click();
        QVERIFY(w->isConnected());
        QVERIFY(a->channelStarted(0));
    }
    QVERIFY(reports.size() <= 1);
    SimCanFrame f = SimCanFrame::classic(0x42, { 1, 2 });
    QVERIFY(a->injectFrame(0, f));
    QTRY_COMPARE(w->receiveCount(), quint64(1));
    w->devicePanel()->disconnectButton()->click();
    QVERIFY(!a->channelStarted(0));
}

// The GUI thread blocked for two seconds at 30000 frames/s. The transport's per-channel ring
// is where frames wait for the receive thread; when it is full it gives up its oldest records
// and counts them. The status bar's drop counter must equal the frames that never arrived,
// no frame may be lost anywhere else, and the ones that did arrive keep their order.
void TestFaults::guiThreadStalled()
{
    SimulatedAdapterConfig c = board("FA00000000000003");
    c.poolFrames = 0;
    auto a = plug(c);
    auto w = window();
    w->traceTab()->startButton()->click();
    w->devicePanel()->connectButton()->click();
    QVERIFY(w->isConnected());

    const auto total = std::uint64_t(kStreamRate * 3.5);
    StreamSpec spec;
    spec.rate = kStreamRate;
    spec.count = total;
    a->startStream(spec);
    QTRY_VERIFY(w->receiveCount() > 1000);
    QThread::msleep(kStallMs); // the fault: the GUI thread handles no event for 2 s
    QVERIFY(a->waitStreamFinished(std::chrono::seconds(60)));
    QCOMPARE(a->framesLostInAdapter(), std::uint64_t(0));
    QTRY_COMPARE(a->framesToHost(), total);

    // Everything either arrived or is counted as dropped, on the status bar too.
    QTRY_VERIFY_WITH_TIMEOUT(
        w->receiveCount() + quint64(qMax<qint64>(0, shownCount(*w, "Drops"))) == total, 60000);
    QTRY_COMPARE(quint64(shownCount(*w, "Drops")) + w->receiveCount(), total);
    const quint64 drops = quint64(shownCount(*w, "Drops"));

    // The frames that arrived, by sequence number: strictly increasing.
    const std::deque<TraceEntry> &entries = w->traceTab()->traceStore().entries();
    QCOMPARE(quint64(entries.size()), w->receiveCount());
    std::vector<quint32> seq;
    seq.reserve(entries.size());
    for (const TraceEntry &e : entries)
        seq.push_back(sequenceOf(e));
    QVERIFY(std::is_sorted(seq.begin(), seq.end()));
    QVERIFY(std::adjacent_find(seq.begin(), seq.end()) == seq.end());
    // Every frame missing is counted as dropped. The ring only ever drops its oldest record,
    // and only when full, so when the last frame before a gap went, the ring held the
    // ReceiveRing::kUsable frames after it, and none of those can go later without widening
    // the same gap: every gap is followed by at least that many frames that arrived.
    quint64 missing = 0;
    quint32 expected = 0;
    std::vector<std::size_t> gaps; // index of the first frame after each gap
    for (std::size_t i = 0; i < seq.size(); ++i) {
        if (seq[i] != expected) {
            gaps.push_back(i);
            missing += seq[i] - expected;
        }
        expected = seq[i] + 1;
    }
    QCOMPARE(expected, quint32(total)); // the newest frames are never the ones dropped
    QCOMPARE(missing, drops);
    for (std::size_t at : gaps) {
        QVERIFY2(seq.size() - at >= ReceiveRing::kUsable
                     && seq[at + ReceiveRing::kUsable - 1] == seq[at] + ReceiveRing::kUsable - 1,
                 "a gap not followed by a full ring of frames");
    }
}

// Nothing acknowledges the adapter's frames (it is alone on the bus), so its frame pool fills
// and every further send fails. The failures are counted on the status bar, the Log says why
// once, and the window keeps handling events while the sender keeps failing.
void TestFaults::poolFullSendsFail()
{
    SimulatedAdapterConfig c = board("FA00000000000004");
    c.benchAcknowledges = false; // alone on the bench: no other node acknowledges
    auto a = plug(c);
    auto w = window();
    w->devicePanel()->connectButton()->click();
    QVERIFY(w->isConnected());

    TransmitTab *tx = w->transmitList();
    tx->findChild<QLineEdit *>("idEdit")->setText("0x100");
    tx->findChild<QSpinBox *>("lengthSpin")->setValue(8);
    tx->findChild<QLineEdit *>("dataEdit")->setText("01 02 03 04 05 06 07 08");
    tx->findChild<QSpinBox *>("cycleSpin")->setValue(1);
    tx->findChild<QPushButton *>("sendButton")->click();

    // Sends fail once ten frames are in flight, and the status bar keeps counting them: it is
    // updated by the window's own timer, so a rising count shows the GUI thread is not held up.
    QTRY_VERIFY2_WITH_TIMEOUT(shownCount(*w, "err") > 5,
        qPrintable(w->statusView()->countersLabel()->text()), 20000);
    const qint64 first = shownCount(*w, "err");
    QTRY_VERIFY_WITH_TIMEOUT(shownCount(*w, "err") > first, 20000);
    QTRY_VERIFY(logHas(*w, QStringLiteral("Failed to send message")));
    // The adapter took three frames into its mailboxes and ten more, and nothing after that:
    // its buffers keep room for what the bus sends.
    QCOMPARE(a->sentFrameCount(), std::size_t(a->config().mailboxes + 10));
    QVERIFY(a->freeBuffers(0) >= a->config().poolFrames - 10 - 5);

    // The window answers: Disconnect stops the cycle and closes the channel at once.
    w->transmitList()->stopAllCycles();
    w->devicePanel()->disconnectButton()->click();
    QVERIFY(!w->isConnected());
    QVERIFY(!a->channelStarted(0));
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
