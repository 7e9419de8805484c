// Received frames on their way from a simulated gs_usb adapter through the receive thread to
// the main window's views, handed over and applied in batches.
#include "backend.h"
#include "canstatistics.h"
#include "canstatisticswindow.h"
#include "caninterface.h"
#include "channelworker.h"
#include "devicecontrolpanel.h"
#include "libusbcandriver.h"
#include "mainwindow.h"
#include "receivering.h"
#include "receivetab.h"
#include "simulatedadapter.h"
#include "simulatedusbhost.h"
#include "statusbarview.h"
#include "tracestore.h"
#include "tracetab.h"

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using BatchView = MainWindow::BatchView;

namespace {

// The sequence number a streamed frame carries in data bytes 0 to 3.
quint32 sequenceOf(const TraceEntry &entry)
{
    return quint32(entry.data[0]) | quint32(entry.data[1]) << 8 | quint32(entry.data[2]) << 16
        | quint32(entry.data[3]) << 24;
}

std::unique_ptr<MainWindow> connectedWindow()
{
    auto w = std::make_unique<MainWindow>();
    w->setMessageReporter([](const QString &, const QString &text) { qWarning() << text; });
    w->devicePanel()->connectButton()->click();
    return w;
}

} // namespace

class TestReceiveBatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void burstWhileWindowBlockedArrivesWhole();
    void batchReachesEachViewOnce();

private:
    std::shared_ptr<SimulatedAdapter> plug()
    {
        SimulatedAdapterConfig c;
        c.product = "Raro";
        c.serial = "BA7C00000000000" + std::to_string(adapters.size());
        auto a = SimulatedAdapter::create(std::move(c));
        a->plug();
        adapters.push_back(a);
        return a;
    }

    QTemporaryDir settingsDir;
    LibUsbCanDriver *gsusb = nullptr;
    std::vector<std::shared_ptr<SimulatedAdapter>> adapters;
};

void TestReceiveBatch::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QCoreApplication::setOrganizationName(QStringLiteral("Orvalink"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvalink Studio Raro"));
    gsusb = new LibUsbCanDriver(Backend::instance());
    Backend::instance()->addCanDriver(gsusb);
}

void TestReceiveBatch::cleanup()
{
    for (auto &a : adapters) {
        a->stopStream();
        a->unplug();
    }
    adapters.clear();
    gsusb->rescan();
}

// The window's thread is held busy while a burst comes in: more frames than the receive thread
// hands over before it waits for the window (kMaxFramesInFlight), so the rest waits in the
// channel's ring, far more than the old 1024-record ring held, but within what the hand-over and
// the ring hold together. Once the window runs again every frame arrives, in order, and nothing
// was dropped.
void TestReceiveBatch::burstWhileWindowBlockedArrivesWhole()
{
    constexpr quint32 kBurst = quint32(ChannelWorker::kMaxFramesInFlight) + 25000;
    // What the ring keeps meanwhile, with one full read of 1024 beyond the limit handed over.
    static_assert(kBurst - ChannelWorker::kMaxFramesInFlight <= ReceiveRing::kUsable);
    static_assert(kBurst > 1023);
    auto a = plug();
    auto w = connectedWindow();
    QVERIFY(w->isConnected());
    w->traceTab()->startButton()->click();
    QVERIFY(w->traceTab()->isRecording());

    StreamSpec burst;
    // Half a saturated CAN FD bus: the last 25000 frames, which wait in the ring, are 500 ms.
    burst.rate = 50000;
    burst.count = kBurst;
    burst.id = 0x100;
    burst.idCount = 500;
    a->startStream(burst);
    // This thread, the window's, is busy until the adapter has sent the whole burst.
    QVERIFY(a->waitStreamFinished(std::chrono::seconds(120)));
    QCOMPARE(w->receiveCount(), quint64(0)); // nothing was applied meanwhile
    // A machine busy with other work may keep the transport's event thread from the adapter
    // for longer than its few buffers last; those frames never reach the host and are not what
    // this test is about. Every frame the adapter did pass on must arrive.
    const quint32 delivered = kBurst - quint32(a->framesLostInAdapter());
    QVERIFY(delivered > ChannelWorker::kMaxFramesInFlight + 1024);

    QTRY_COMPARE_WITH_TIMEOUT(w->receiveCount(), quint64(delivered), 60000);
    QCOMPARE(w->channel()->rxDropCount(), quint64(0));
    const std::deque<TraceEntry> &entries = w->traceTab()->traceStore().entries();
    QCOMPARE(entries.size(), std::size_t(delivered));
    qint64 previous = -1;
    for (const TraceEntry &entry : entries) {
        const quint32 n = sequenceOf(entry);
        if (qint64(n) <= previous || n >= kBurst || entry.id != 0x100 + n % 500)
            QFAIL(qPrintable(QStringLiteral("sequence %1 (identifier 0x%2) after %3")
                                 .arg(n)
                                 .arg(entry.id, 0, 16)
                                 .arg(previous)));
        previous = n;
    }
    // The status bar shows the whole count at its next tick, and no drop.
    QTRY_VERIFY(w->statusView()->countersLabel()->text().startsWith(
        QStringLiteral("Rx: %1 (drv: %1) | Tx: 0 (err: 0)\nDrops: 0 ").arg(delivered)));
}

// One read's frames reach each view in one call, and every view has all of them.
void TestReceiveBatch::batchReachesEachViewOnce()
{
    auto a = plug();
    auto w = connectedWindow();
    QVERIFY(w->isConnected());
    w->traceTab()->startButton()->click();
    QList<QPair<int, qsizetype>> handOvers;
    w->setBatchProbe([&handOvers](BatchView view, qsizetype frames) {
        handOvers.append({int(view), frames});
    });
    const QString countersBefore = w->statusView()->countersLabel()->text();

    // Four identifiers, ten frames each, interleaved as on a bus.
    constexpr int kFrames = 40;
    QList<CanMessage> batch;
    for (int n = 0; n < kFrames; ++n) {
        CanMessage m;
        m.setId(0x200 + quint32(n % 4));
        m.setLength(2);
        m.setByteAt(0, quint8(n));
        m.setTimestampUs(1000000 + quint64(n) * 250);
        batch << m;
    }
    QVERIFY(QMetaObject::invokeMethod(w.get(), "onMessagesReceived", Qt::DirectConnection,
                                      Q_ARG(QList<CanMessage>, batch)));

    const QList<QPair<int, qsizetype>> expected{
        {int(BatchView::Messages), kFrames}, {int(BatchView::Trace), kFrames},
        {int(BatchView::Statistics), kFrames}, {int(BatchView::BusLoad), kFrames},
        {int(BatchView::Signals), kFrames}, {int(BatchView::Plot), kFrames}};
    QCOMPARE(handOvers, expected);
    QCOMPARE(w->receiveCount(), quint64(kFrames));
    const QTableWidget *table = w->receiveView()->table();
    QCOMPARE(table->rowCount(), 4);
    for (quint32 id = 0x200; id < 0x204; ++id) {
        const int row = w->receiveView()->rowOf(id, false);
        QCOMPARE(table->item(row, ReceiveTab::ColCount)->text(), QStringLiteral("10"));
        // The row shows the batch's last frame of its identifier.
        QCOMPARE(table->item(row, ReceiveTab::ColData)->text(),
                 ReceiveTab::dataText(batch[kFrames - 4 + int(id - 0x200)]));
    }
    const std::deque<TraceEntry> &entries = w->traceTab()->traceStore().entries();
    QCOMPARE(entries.size(), std::size_t(kFrames));
    for (int n = 0; n < kFrames; ++n)
        QCOMPARE(entries[std::size_t(n)].data[0], quint8(n));
    const QList<IdStatistics> records = w->statisticsTab()->statistics().sortedRecords();
    QCOMPARE(records.size(), 4);
    for (const IdStatistics &record : records)
        QCOMPARE(record.count, uint64_t(10));

    // The counts reach the status bar at its tick, not with the batch.
    QCOMPARE(w->statusView()->countersLabel()->text(), countersBefore);
    QTRY_VERIFY(w->statusView()->countersLabel()->text().startsWith(
        QStringLiteral("Rx: %1 ").arg(kFrames)));
}

QTEST_MAIN(TestReceiveBatch)
#include "tst_receivebatch.moc"
