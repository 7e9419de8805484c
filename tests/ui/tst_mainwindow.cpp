// The main window against simulated gs_usb adapters (and a scripted channel where the order of
// calls matters), on the offscreen platform.
#include "backend.h"
#include "busloadmonitor.h"
#include "canstatistics.h"
#include "canstatisticswindow.h"
#include "caninterface.h"
#include "candriver.h"
#include "dbctab.h"
#include "devicecontrolpanel.h"
#include "deviceidtab.h"
#include "libusbcandriver.h"
#include "logtab.h"
#include "mainwindow.h"
#include "receivetab.h"
#include "sessionsettings.h"
#include "signalplottab.h"
#include "signalplotwidget.h"
#include "signalwatchtab.h"
#include "signals/dbcfile.h"
#include "simulatedcanbus.h"
#include "transmittab.h"
#include "tracestore.h"
#include "tracetab.h"
#include "tracereader.h"
#include "simulatedadapter.h"
#include "simulatedusbhost.h"
#include "stubinterface.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QSplitter>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTreeWidget>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <mutex>

namespace {

// A channel that records the order of the calls made on it, to check that nothing reads from it
// once it is closed and that the panel follows its capabilities.
class ScriptedChannel : public StubInterface
{
public:
    // Keeps the label that both name() and identity() report, the capability mask the device panel
    // reads through capabilities(), and the index that identity() reports as the channel; the
    // driver goes to StubInterface.
    ScriptedChannel(CanDriver *driver, QString label, uint32_t caps, int channelIndex = 0)
        : StubInterface(driver), label(std::move(label)), caps(caps), index(channelIndex)
    {
    }
    QString name() const override { return label; }
    QString description() const override { return QStringLiteral("scripted"); }
    // Returns the mask unchanged, so the flags given at construction alone decide which panel
    // controls the window enables for this channel.
    uint32_t capabilities() const override { return caps; }
    // Only sets the flag; no timing, mode or bit rate from the panel is kept, so tests can use
    // this channel just for the order of open, read and close.
    void open() override { opened = true; }
    void close() override
    {
        opened = false;
        // Stores the number of reads made so far; if the receive loop stops before close, this
        // equals the final read count, which disconnectStopsWorkerFirst compares.
        closedAt = reads.load();
    }
    bool isOpen() const override { return opened; }
    // The identity carries the label as device id and the index as channel, which lets the window
    // find a channel again after its list changes.
    DeviceIdentity identity() const override
    {
        DeviceIdentity id;
        id.deviceId = label;
        id.channel = index;
        return id;
    }
    // Flags a read made while the channel is not open, counts the call and returns false without
    // filling the list, so this channel delivers no frames at all.
    bool readMessages(QList<CanMessage> &, uint32_t) override
    {
        if (!opened)
            readWhileClosed = true;
        ++reads;
        // Each read takes at least 2 ms, so the loop does not spin, and waits such as reads > 3
        // finish within a few milliseconds.
        QThread::msleep(2);
        return false;
    }

    QString label;
    uint32_t caps;
    int index;
    // Atomic because readMessages runs on the receive loop's thread while the test thread reads
    // these fields and sets opened to false to close the channel underneath the loop.
    std::atomic<bool> opened{false};
    std::atomic<bool> readWhileClosed{false};
    std::atomic<int> reads{0};
    // Stays -1 until close runs; a plain int, since close is called while the loop is stopped.
    int closedAt = -1;
};

// A driver with a fixed name whose rescan reports success and changes nothing, so the channels a
// test adds with addInterface are the only ones it lists.
class ScriptedDriver : public CanDriver
{
public:
    using CanDriver::CanDriver;
    QString name() const override { return QStringLiteral("Scripted"); }
    bool rescan() override { return true; }
};

// One message with one signal, for the tests that load a database.
const char kEngineDbc[] = "BO_ 801 Engine: 8 ECU\n"
                          " SG_ Rpm : 0|16@1+ (1,0) [0|0] \"rpm\" Vector__XXX\n";

// Title and text of one message the window reported through its reporter, kept so tests can check
// errors without a dialog.
struct Report
{
    QString title;
    QString text;
};

// The reporter appends to the list instead of showing a box; the list must outlive the window,
// which holds for the fixture's member, cleared in init before each test.
std::unique_ptr<MainWindow> makeWindow(QList<Report> *reports)
{
    auto window = std::make_unique<MainWindow>();
    window->setMessageReporter([reports](const QString &title, const QString &text) {
        reports->append({title, text});
    });
    return window;
}

void selectDevice(MainWindow &w, int index)
{
    // Setting the index works even while the list is disabled, which connectOnBWhileOnA relies on.
    w.devicePanel()->deviceList()->setCurrentIndex(index);
}

void connectWindow(MainWindow &w)
{
    // QAbstractButton::click does nothing on a disabled button, so this has no effect while
    // connected; connectOnBWhileOnA calls the slot directly for that case.
    w.devicePanel()->connectButton()->click();
}

// Double of the real clock: the bit rate a timing gives at a clock.
double rateOf(uint32_t clock, const SimTiming &t)
{
    // One time quantum for the sync segment plus the three segments, times the prescaler; for
    // example a clock of 40,000,000 with brp 10 and segments adding up to 15 gives 40,000,000 /
    // (10 × 16) = 250,000.
    return double(clock) / (double(t.brp) * (1 + t.propSeg + t.phaseSeg1 + t.phaseSeg2));
}

// Every adapter of these tests is a "Raro", which shows in the device list and window title; the
// channel count defaults to 1 and all other fields keep their defaults.
SimulatedAdapterConfig adapter(const std::string &serial, uint8_t channels = 1)
{
    SimulatedAdapterConfig c;
    c.product = "Raro";
    c.serial = serial;
    c.channelCount = channels;
    return c;
}

} // namespace

// Shares one backend, two drivers and a redirected settings store across all tests; init and
// cleanup return them to an empty state around each test function.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test.
    void initTestCase();
    // Runs before each test function, and before each data row of the data-driven ones.
    void init();
    // Runs after each test function, also when it failed.
    void cleanup();
    void startsDisconnected();
    void viewMenuHoldsMessagesViewChoices();
    void connectAppliesPanelSettings();
    void framesReachMessagesView();
    void framesReachAnalysis();
    void signalViewsFollowDbcTab();
    void sentFramesAreCounted();
    void traceRecordsBothDirections();
    void countersAfterConnect();
    void failedOpenStaysDisconnected();
    void connectOnBWhileOnA();
    void disconnectStopsWorkerFirst();
    void resetWhileConnected();
    void resetWhileDisconnected();
    // A slot ending in _data supplies the rows for the test of the same name, which then runs once
    // per row.
    void escapeNeverResets_data();
    void escapeNeverResets();
    void menuShortcuts_data();
    void menuShortcuts();
    void quitShortcutCloses();
    void resetButtonWithConnectionControls();
    void sendsRefusedForTheConnection_data();
    void sendsRefusedForTheConnection();
    void closeAsksForUnsavedList();
    void rememberedBetweenRuns();
    void panelFollowsCapabilities();
    void refreshKeepsSelection();
    void savedTerminationSentOnConnect();
    void selectChannel();
    void closeWhileStreaming();
    void receiveLoopEndsByItself();
    void dataRateShownOnlyWhenApplied_data();
    void dataRateShownOnlyWhenApplied();
    void disconnectClearsBusState();
    void unacknowledgedSendsAreNotCounted();
    void failedSendKeepsLatchedBusState();
    void reconnectRestartsBothCounts();
    void recordsToFileAcrossReconnect();
    void triggeredRecordingWritesFromItsFrame();
    void recordToFileAsksAndReportsRefusal();
    void offersToFinalizeUnclosedRecordings();
    void closeAsksOnlyForUnsavedFrames();
    void closeAfterAnswer_data();
    void closeAfterAnswer();
    void replayStartsMessagesAfresh();
    void clearMenuAsksForUnsavedFrames();

private:
    std::shared_ptr<SimulatedAdapter> plug(SimulatedAdapterConfig c)
    {
        // Plugging before makeWindow lets the new window's device list hold the adapter; the
        // shared pointer kept here lets cleanup unplug every adapter a test made.
        auto a = SimulatedAdapter::create(std::move(c));
        a->plug();
        adapters.push_back(a);
        return a;
    }

    // The gs_usb channel of the adapter whose serial starts so (the window's driver lists every
    // adapter, also those the window does not use); null when none.
    CanInterface *channelWithSerial(const char *prefix) const
    {
        // Returns the first match, so callers pass a prefix that only one plugged adapter's serial
        // has.
        for (CanInterface *c : gsusb->interfaces()) {
            if (c->identity().serial.startsWith(QLatin1String(prefix)))
                return c;
        }
        return nullptr;
    }

    // Holds the user-scope settings files for the whole run; the directory goes with the fixture.
    QTemporaryDir settingsDir;
    // Created once in initTestCase and used by every test; cleanup rescans it so that unplugged
    // adapters leave its list.
    LibUsbCanDriver *gsusb = nullptr;
    ScriptedDriver *scripted = nullptr;
    std::vector<std::shared_ptr<SimulatedAdapter>> adapters;
    // Filled by each window's reporter and emptied in init, so a test sees only its own reports.
    QList<Report> reports;
};

void TestMainWindow::initTestCase()
{
    // Test mode moves standard locations away from the user's own, and the next line puts
    // user-scope settings files in the temporary directory.
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    // These names key every default-constructed QSettings and give the window title and version
    // text that startsDisconnected expects.
    QCoreApplication::setOrganizationName(QStringLiteral("Orvalink"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvalink Studio Raro"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    Backend *backend = Backend::instance();
    gsusb = new LibUsbCanDriver(backend);
    scripted = new ScriptedDriver(backend);
    // Both drivers register with the single backend; the window lists channels of both, the gs_usb
    // ones first only when any are plugged.
    backend->addCanDriver(gsusb);
    backend->addCanDriver(scripted);
}

void TestMainWindow::init()
{
    reports.clear();
    // Clears stored window state, termination choices and recording settings, so no test restores
    // what an earlier one saved.
    QSettings().clear();
    // An empty filter set, so frames reach the views whatever an earlier test filtered.
    Backend::instance()->setDisplayFilter(FilterSet());
}

void TestMainWindow::cleanup()
{
    // Unplug first, then rescan: the gs_usb driver's list loses the adapters before the next test
    // makes a window.
    for (auto &a : adapters)
        a->unplug();
    adapters.clear();
    // Removes every scripted channel, so a later test's device list starts with only what it adds.
    scripted->removeAllInterfaces();
    gsusb->rescan();
}

void TestMainWindow::startsDisconnected()
{
    auto w = makeWindow(&reports);
    // 950 x 650, within the screen's available area.
    QCOMPARE(w->size(), QSize(950, 650).boundedTo(w->screen()->availableGeometry().size()));
    QCOMPARE(w->windowTitle(), QStringLiteral("Orvalink Studio Raro"));
    // Cleanup left no adapter and no scripted channel, so the list is empty.
    QCOMPARE(w->devicePanel()->deviceList()->count(), 0);
    QCOMPARE(w->statusView()->connectionLabel()->text(), QStringLiteral("● Disconnected"));
    QCOMPARE(w->statusView()->countersLabel()->text(), QStringLiteral("Rx: 0 | Tx: 0"));
    QCOMPARE(w->statusView()->versionLabel()->text(), QStringLiteral("Orvalink Studio Raro v1.0.0"));
    QVERIFY(!w->devicePanel()->samplePointList()->isEnabled());
    // The tooltip explains the disabled list even with no device selected.
    QVERIFY(w->devicePanel()->samplePointList()->toolTip().startsWith("Two adapters"));
    QVERIFY(!w->showAllAction()->isEnabled());
    QStringList titles;
    for (int i = 0; i < w->tabs()->count(); ++i)
        titles << w->tabs()->tabText(i);
    // The tab order is fixed; the other tests reach tabs through their accessors, not by position.
    QCOMPARE(titles, (QStringList{"Messages", "Trace", "Statistics", "Bus Load", "Device", "DBC",
                                  "Signals", "Plot", "Log"}));
    connectWindow(*w); // no entries: nothing happens
    QVERIFY(!w->isConnected());
    QVERIFY(reports.isEmpty());
}

void TestMainWindow::viewMenuHoldsMessagesViewChoices()
{
    auto w = makeWindow(&reports);
    QMenu *view = nullptr;
    // Finds the View menu by its text with the mnemonic ampersand; the last match wins if two had
    // the same text.
    for (QAction *menu : w->menuBar()->actions()) {
        if (menu->text() == QStringLiteral("&View"))
            view = menu->menu();
    }
    QVERIFY(view);
    const QList<QAction *> actions = view->actions();
    QVERIFY(actions.contains(w->receiveView()->arrivalOrderAction()));
    QVERIFY(actions.contains(w->receiveView()->highlightChangedBytesAction()));
    QCOMPARE(w->receiveView()->arrivalOrderAction()->text(), QStringLiteral("&Arrival Order"));
    QCOMPARE(w->receiveView()->highlightChangedBytesAction()->text(),
             QStringLiteral("&Highlight Changed Bytes"));
    // The window's own settings store keeps the highlight choice.
    w->receiveView()->highlightChangedBytesAction()->trigger();
    QCOMPARE(QSettings().value(QStringLiteral("messages/highlightChangedBytes")), QVariant(true));
}

void TestMainWindow::connectAppliesPanelSettings()
{
    auto a = plug(adapter("AAAA000000000001"));
    auto w = makeWindow(&reports);
    DeviceControlPanel *p = w->devicePanel();
    // Each entry reads as serial, dash, then product and serial in brackets.
    QCOMPARE(p->deviceList()->count(), 1);
    QCOMPARE(p->deviceList()->itemText(0),
             QStringLiteral("AAAA000000000001 - Raro [AAAA000000000001]"));
    p->bitrateList()->setCurrentText("250k");
    p->samplePointList()->setCurrentText("80%");
    p->fdBox()->setChecked(true);
    // The data bit-rate list is enabled only once FD is ticked on a channel that offers it.
    QVERIFY(p->dataBitrateList()->isEnabled());
    p->dataBitrateList()->setCurrentText("4M");
    p->dataSamplePointList()->setCurrentText("75%");
    p->listenOnlyBox()->setChecked(true);
    connectWindow(*w);
    QVERIFY(w->isConnected());

    // The rates are checked against what the simulated adapter was programmed with, not against
    // the panel's text.
    const uint32_t clock = a->config().clockHz;
    const std::optional<SimTiming> nominal = a->bitTiming(0);
    const std::optional<SimTiming> data = a->dataBitTiming(0);
    QVERIFY(nominal && data);
    // QCOMPARE on doubles compares fuzzily, so a rate that divides out to 250000 within rounding
    // passes.
    QCOMPARE(rateOf(clock, *nominal), 250000.0);
    QCOMPARE(rateOf(clock, *data), 4000000.0);
    // Sample point as (1 + phaseSeg1) / (1 + phaseSeg1 + phaseSeg2); with phaseSeg1 11 and
    // phaseSeg2 3 that is 12 / 15 = 0.80, and the 0.01 tolerance covers quanta that cannot hit 80%
    // exactly.
    const double sp = double(1 + nominal->phaseSeg1) / (1 + nominal->phaseSeg1 + nominal->phaseSeg2);
    QVERIFY(qAbs(sp - 0.80) < 0.01);
    QVERIFY(a->channelFlags(0) & 0x001); // listen-only
    QVERIFY(a->channelFlags(0) & 0x100); // FD

    QCOMPARE(w->statusView()->connectionLabel()->text(),
             QStringLiteral("● Connected (CAN FD, listen-only, hardware timestamps)"));
    QCOMPARE(w->statusView()->nominalRateLabel()->text(), QStringLiteral("Nominal: 250 kbps"));
    QCOMPARE(w->statusView()->dataRateLabel()->text(), QStringLiteral("Data: 4000 kbps"));
    QCOMPARE(w->windowTitle(),
             QStringLiteral("Orvalink Studio Raro - Raro [AAAA000000000001] @ 250 kbps"));
    // While connected, the controls that would change the connection are locked.
    QVERIFY(!p->connectButton()->isEnabled());
    QVERIFY(p->disconnectButton()->isEnabled());
    QVERIFY(!p->deviceList()->isEnabled());
    QVERIFY(!p->listenOnlyBox()->isEnabled());
    QVERIFY(w->receiveThread());
    p->disconnectButton()->click();
    QVERIFY(!w->isConnected());
    // Disconnect stops the adapter's channel, not only the window's view of it.
    QVERIFY(!a->channelStarted(0));
    QCOMPARE(w->statusView()->connectionLabel()->text(), QStringLiteral("● Disconnected"));
}

void TestMainWindow::framesReachMessagesView()
{
    auto a = plug(adapter("AAAA000000000002"));
    auto w = makeWindow(&reports);
    connectWindow(*w);
    QVERIFY(w->isConnected());
    for (int i = 0; i < 3; ++i) {
        SimCanFrame f = SimCanFrame::classic(0x123, {uint8_t(i), 0xAB});
        // Timestamps 1,000,000, 1,002,500 and 1,005,000: the gap between the last two frames of
        // 0x123 is 2500 units.
        f.timestamp = 1000000u + uint32_t(i) * 2500u;
        QVERIFY(a->injectFrame(0, f));
    }
    SimCanFrame ext = SimCanFrame::classic(0x18FEF100, {1});
    ext.extended = true;
    QVERIFY(a->injectFrame(0, ext));

    QTableWidget *t = w->receiveView()->table();
    // QTRY waits, since frames arrive through the receive thread; four frames in all.
    QTRY_COMPARE(w->receiveCount(), quint64(4));
    // One row per identifier: the three frames of 0x123 share a row, so four frames give two rows,
    // with the extended identifier above 0x123 though it came last.
    QCOMPARE(t->rowCount(), 2);
    QCOMPARE(t->item(0, 0)->text(), QStringLiteral("0X18FEF100"));
    QCOMPARE(t->item(1, 0)->text(), QStringLiteral("0X123"));
    // The row shows the data of the latest frame, i = 2, so the first byte is 02.
    QCOMPARE(t->item(1, 4)->text(), QStringLiteral("02 AB"));
    // The 2500-unit gap between the last two frames shows as 2.500000.
    QCOMPARE(t->item(1, 5)->text(), QStringLiteral("2.500000"));
    QCOMPARE(t->item(1, 6)->text(), QStringLiteral("3"));
}

void TestMainWindow::framesReachAnalysis()
{
    auto a = plug(adapter("AAAA000000000009"));
    auto w = makeWindow(&reports);
    connectWindow(*w);
    QVERIFY(w->isConnected());
    QVERIFY(w->busLoadMonitor()->isSampling());
    // 500000 is the panel's bit rate when the test chose none; no FD, so no data-phase rate.
    QCOMPARE(w->busLoadMonitor()->nominalRate(), 500000);
    QCOMPARE(w->busLoadMonitor()->dataPhaseRate(), 0);
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x321, {1, 2})));
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x322, {3})));
    // Two identifiers give two entries in the statistics.
    QTRY_COMPARE(w->statisticsTab()->statistics().size(), 2);

    // Replayed frames reach the Messages view only.
    CanMessage replayed;
    replayed.setId(0x400);
    // invokeMethod finds the slot by name and returns false if there is none, hence QVERIFY; the
    // call is direct, so the next lines see its effect at once.
    QVERIFY(QMetaObject::invokeMethod(w.get(), "onReplayFrame", Q_ARG(CanMessage, replayed)));
    QVERIFY(w->receiveView()->rowOf(0x400, false) >= 0);
    QCOMPARE(w->statisticsTab()->statistics().size(), 2);
    // Still the two live frames: the replayed one is not counted as received.
    QCOMPARE(w->receiveCount(), quint64(2));

    w->devicePanel()->disconnectButton()->click();
    // Sampling stops with the disconnect.
    QVERIFY(!w->busLoadMonitor()->isSampling());
}

void TestMainWindow::signalViewsFollowDbcTab()
{
    QTemporaryDir dir;
    const QString path = writeDbcFile(dir, "engine.dbc", kEngineDbc);
    // An empty path means the file could not be written.
    QVERIFY(!path.isEmpty());
    auto a = plug(adapter("AAAA00000000000D"));
    auto w = makeWindow(&reports);
    w->show();
    DbcTab *dbc = w->dbcTab();
    dbc->loadFile(path);
    // The first top-level item is the Engine message and its only child the Rpm signal.
    QTreeWidgetItem *rpm = dbc->tree()->topLevelItem(0)->child(0);
    dbc->tree()->setCurrentItem(rpm);
    // Plot adds the selected signal to the Plot tab and switches to that tab; Watch does the same
    // for the Signals tab.
    dbc->plotButton()->click();
    QCOMPARE(w->tabs()->currentWidget(), w->plotTab());
    QCOMPARE(w->plotTab()->tree()->topLevelItemCount(), 1);
    dbc->watchButton()->click();
    QCOMPARE(w->tabs()->currentWidget(), w->signalsTab());
    QTreeWidgetItem *watched = w->signalsTab()->tree()->topLevelItem(0);
    QVERIFY(watched);

    connectWindow(*w);
    QVERIFY(w->isConnected());
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x321, {0x34, 0x12})));
    // Bytes 0x34 then 0x12, little-endian with factor 1 and offset 0: 0x1234 = 4660.
    QTRY_COMPARE(watched->text(2), QStringLiteral("4660"));
    // The plot tree keeps the series number of each signal in its user role.
    const int series = w->plotTab()->tree()->topLevelItem(0)->data(0, Qt::UserRole).toInt();
    QTRY_COMPARE(w->plotTab()->plotWidget()->pointCount(series), 1);

    // Replayed frames reach both views too, without counting as received.
    CanMessage replayed;
    replayed.setId(0x321);
    replayed.setLength(2);
    replayed.setByteAt(0, 0x01);
    // Only byte 0 is set; the expected value 1 shows Rpm reads 0x0001 from this frame.
    QVERIFY(QMetaObject::invokeMethod(w.get(), "onReplayFrame", Q_ARG(CanMessage, replayed)));
    QTRY_COMPARE(watched->text(2), QStringLiteral("1"));
    QTRY_COMPARE(w->plotTab()->plotWidget()->lastValue(series), 1.0);
    // Still the single live frame.
    QCOMPARE(w->receiveCount(), quint64(1));
    // The database belongs to the shared backend, so it is unloaded for the following tests.
    Backend::instance()->unloadDbc();
}

void TestMainWindow::sentFramesAreCounted()
{
    // The bus joins channel 0 of both adapters, so a frame sent by one reaches the other.
    SimulatedCanBus bus;
    auto a = plug(adapter("AAAA00000000000C"));
    auto b = plug(adapter("BBBB00000000000C"));
    bus.attach(a, 0);
    bus.attach(b, 0);
    auto w = makeWindow(&reports);
    // Index 0 is the first adapter plugged here.
    selectDevice(*w, 0);
    TransmitTab *tx = w->transmitList();
    QPushButton *send = tx->findChild<QPushButton *>("sendButton");
    QVERIFY(send);
    QVERIFY(!send->isEnabled()); // nothing to send through while disconnected
    connectWindow(*w);
    QVERIFY(w->isConnected());
    QVERIFY(send->isEnabled());
    // The other node acknowledges: every frame leaves, and its echo makes it count as sent.
    CanInterface *peer = channelWithSerial("BBBB");
    QVERIFY(peer);
    // Opened through the driver, not the window; the other node's acknowledgement is what lets
    // frames leave.
    peer->open();
    QVERIFY(peer->isOpen());

    tx->findChild<QLineEdit *>("idEdit")->setText("0x321");
    tx->findChild<QSpinBox *>("lengthSpin")->setValue(2);
    tx->findChild<QLineEdit *>("dataEdit")->setText("AA BB");
    // Cycle 0: each click sends once.
    tx->findChild<QSpinBox *>("cycleSpin")->setValue(0);
    send->click();
    send->click();
    // Two clicks, two echoes, two frames counted and two frames seen by the adapter.
    QTRY_COMPARE(w->transmitCount(), quint64(2));
    QCOMPARE(a->sentFrameCount(), std::size_t(2));
    // The statistics count sent frames too: one identifier, one entry.
    QTRY_COMPARE(w->statisticsTab()->statistics().size(), 1);
    // Sent frames do not enter the Messages view's list.
    QCOMPARE(w->receiveView()->table()->rowCount(), 0);
    // Only the start is checked, as the rest of the line holds further figures.
    QTRY_VERIFY(w->statusView()->countersLabel()->text().startsWith("Rx: 0 (drv: 0) | Tx: 2 "));

    // A cycling row stops with the disconnect: nothing more reaches the adapter afterwards.
    tx->findChild<QSpinBox *>("cycleSpin")->setValue(5);
    tx->findChild<QPushButton *>("addButton")->click();
    qobject_cast<QPushButton *>(
        tx->table()->cellWidget(tx->rowCount() - 1, TransmitTab::ColTrigger))
        ->click();
    // More than five frames proves the row is cycling.
    QTRY_VERIFY(a->sentFrameCount() > 5);
    w->devicePanel()->disconnectButton()->click();
    // The disconnect takes the channel from the sender thread before it returns: every frame
    // on the wire is reported to the window, and none follows.
    const std::size_t afterStop = a->sentFrameCount();
    // QTRY because echoes of frames already on the wire may still come in; the adapter's count
    // itself must not move.
    QTRY_COMPARE(w->transmitCount(), quint64(afterStop));
    QCOMPARE(a->sentFrameCount(), afterStop);
    QVERIFY(!send->isEnabled());
    // The peer was opened by the test, so the test closes it.
    peer->close();
}

void TestMainWindow::traceRecordsBothDirections()
{
    auto a = plug(adapter("AAAA00000000000D"));
    auto w = makeWindow(&reports);
    connectWindow(*w);
    QVERIFY(w->isConnected());
    TraceTab *trace = w->traceTab();
    // Recording must be started; the trace takes nothing before.
    trace->startButton()->click();
    QVERIFY(trace->isRecording());
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x55, {5})));
    // One received frame, then the sent one added by a direct call.
    QTRY_COMPARE(trace->traceStore().size(), qint64(1));
    CanMessage sent;
    sent.setId(0x66);
    sent.setRx(false);
    // Calls the slot that a sent frame's echo reaches; the store grows at once, so QCOMPARE
    // suffices.
    QVERIFY(QMetaObject::invokeMethod(w.get(), "onTransmitMessageSent", Q_ARG(CanMessage, sent)));
    QCOMPARE(trace->traceStore().size(), qint64(2));
    // Entries keep the order they were recorded in.
    const TraceEntry &rx = trace->traceStore().entries().front();
    const TraceEntry &tx = trace->traceStore().entries().back();
    QCOMPARE(rx.id, 0x55u);
    QVERIFY(!rx.isTx);
    QCOMPARE(tx.id, 0x66u);
    QVERIFY(tx.isTx);
    // Replayed frames are not recorded.
    QVERIFY(QMetaObject::invokeMethod(w.get(), "onReplayFrame", Q_ARG(CanMessage, sent)));
    QCOMPARE(trace->traceStore().size(), qint64(2));
}

void TestMainWindow::countersAfterConnect()
{
    // An adapter whose firmware marks losses with the overflow flag.
    SimulatedAdapterConfig rich = SimulatedAdapterConfig::rich();
    rich.product = "Raro";
    rich.serial = "AAAA000000000003";
    auto a = plug(rich);
    auto w = makeWindow(&reports);
    connectWindow(*w);
    QVERIFY(w->isConnected());
    // Until the adapter marks a loss, its loss figures are unknown, not 0 (from the first
    // counter refresh on).
    QTRY_COMPARE(w->statusView()->countersLabel()->text(),
                 QStringLiteral("Rx: 0 (drv: 0) | Tx: 0 (err: 0)\nDrops: 0 | Err: 0 (Ovf: —) | Gaps: —"));
    QVERIFY(w->statusView()->countersLabel()->toolTip().contains("not reported by this adapter"));
    SimCanFrame lost = SimCanFrame::classic(0x1, {1});
    lost.overflow = true;
    // After the frame with the overflow flag the loss figures become numbers: Ovf 0 and Gaps 1 for
    // these two frames.
    QVERIFY(a->injectFrame(0, lost));
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x2, {2})));
    QTRY_COMPARE(w->statusView()->countersLabel()->text(),
                 QStringLiteral("Rx: 2 (drv: 2) | Tx: 0 (err: 0)\nDrops: 0 | Err: 0 (Ovf: 0) | Gaps: 1"));
    QVERIFY(w->statusView()->countersLabel()->toolTip().contains("  CAN outran USB                 0"));

    // Error passive with the controller counters: label, colour and tooltip.
    QVERIFY(a->injectErrorReport(0, SimErrorReport::controller(0x20, 130, 0)));
    QTRY_COMPARE(w->statusView()->busStateLabel()->text(), QStringLiteral("Error passive"));
    // Error passive gets its own colour and bold text in the style sheet.
    QCOMPARE(w->statusView()->busStateLabel()->styleSheet(),
             QStringLiteral("color: #c05000; font-weight: bold;"));
    QVERIFY(w->statusView()->busStateLabel()->toolTip().endsWith(
        "Controller error counters: transmit 130, receive 0.\nWarning at 96, error passive at "
        "128, bus off past 255."));

    // A reconnect takes new baselines: the displays start from 0 again.
    w->devicePanel()->disconnectButton()->click();
    connectWindow(*w);
    QVERIFY(w->isConnected());
    QTRY_COMPARE(w->statusView()->countersLabel()->text(),
                 QStringLiteral("Rx: 0 (drv: 0) | Tx: 0 (err: 0)\nDrops: 0 | Err: 0 (Ovf: —) | Gaps: —"));
}

void TestMainWindow::failedOpenStaysDisconnected()
{
    auto a = plug(adapter("AAAA000000000004"));
    auto w = makeWindow(&reports);
    // Claiming the interface fails, so opening the channel fails.
    a->setHolder(SimulatedAdapter::Holder::ClaimFails);
    connectWindow(*w);
    QVERIFY(!w->isConnected());
    // Exactly one report: the failure is told once, naming the channel.
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.at(0).title, QStringLiteral("Error"));
    QCOMPARE(reports.at(0).text, QStringLiteral("Cannot open: Raro [AAAA000000000004]"));
    QVERIFY(w->devicePanel()->connectButton()->isEnabled());
    QCOMPARE(w->statusView()->connectionLabel()->text(), QStringLiteral("● Disconnected"));
    // No receive thread is left behind by the failed attempt.
    QVERIFY(!w->receiveThread());
    // Puts the adapter back as it was before the test ends.
    a->setHolder(SimulatedAdapter::Holder::None);
}

void TestMainWindow::connectOnBWhileOnA()
{
    auto a = plug(adapter("AAAA00000000000A"));
    auto b = plug(adapter("BBBB00000000000B"));
    auto w = makeWindow(&reports);
    selectDevice(*w, 0);
    connectWindow(*w);
    QVERIFY(a->channelStarted(0));
    // Kept to check afterwards that this channel was closed.
    CanInterface *first = w->channel();
    QCOMPARE(w->devicePanel()->deviceList()->count(), 2);
    selectDevice(*w, 1); // the list is disabled while connected, but its selection can change
    QCOMPARE(w->devicePanel()->deviceList()->currentIndex(), 1);
    // Connect is disabled while connected; the slot itself disconnects first.
    QVERIFY(QMetaObject::invokeMethod(w.get(), "connectDevice"));
    // Connected again, now on the second adapter, with the first one's channel closed and stopped.
    QVERIFY(w->isConnected());
    QVERIFY(w->channel() != first);
    QVERIFY(!first->isOpen());
    QVERIFY(!a->channelStarted(0));
    QVERIFY(b->channelStarted(0));
}

void TestMainWindow::disconnectStopsWorkerFirst()
{
    // The only channel, since cleanup left no adapters, so the window connects to it at index 0.
    auto *ch = new ScriptedChannel(scripted, "S1", CapSamplePoint);
    scripted->addInterface(ch);
    auto w = makeWindow(&reports);
    connectWindow(*w);
    QVERIFY(w->isConnected());
    // Waits until the receive loop is running.
    QTRY_VERIFY(ch->reads.load() > 3);
    // The QPointer becomes null if the thread object is deleted, which the check below rules out.
    QPointer<QThread> thread = w->receiveThread();
    w->devicePanel()->disconnectButton()->click();
    QVERIFY(!w->isConnected());
    QVERIFY(!w->receiveThread());
    // The thread object still exists and has finished by the time disconnect returns.
    QVERIFY(thread && thread->isFinished());
    QVERIFY(!ch->readWhileClosed);
    // close stored the read count it saw; equal counts mean no read followed close, so the loop
    // stopped before the channel closed.
    QCOMPARE(ch->reads.load(), ch->closedAt);
}

void TestMainWindow::resetWhileConnected()
{
    auto a = plug(adapter("AAAA000000000005"));
    auto w = makeWindow(&reports);
    connectWindow(*w);
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x10, {1})));
    QTRY_COMPARE(w->receiveCount(), quint64(1));
    // The measurement start is read before the reset and must survive it.
    const quint64 base = Backend::instance()->getUsecsAtMeasurementStart();
    QThread *before = w->receiveThread();
    // The third argument of onLogMessage holds the text.
    QSignalSpy logged(Backend::instance(), &Backend::onLogMessage);
    w->resetAction()->trigger();
    // A new receive thread shows the loop was restarted, not only the counters cleared.
    QVERIFY(w->receiveThread() && w->receiveThread() != before);
    QCOMPARE(w->receiveView()->table()->rowCount(), 0);
    QCOMPARE(w->receiveCount(), quint64(0));
    QCOMPARE(Backend::instance()->getUsecsAtMeasurementStart(), base);
    bool found = false;
    // Other messages may be logged too, so every one is checked for the reset line.
    for (const QList<QVariant> &args : logged)
        found = found || args.at(2).toString() == "Reset: controller reset, counters cleared";
    QVERIFY(found);
    // Frames keep arriving after the restart.
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x11, {2})));
    // The count restarted at 0, so one more frame makes 1.
    QTRY_COMPARE(w->receiveCount(), quint64(1));
}

void TestMainWindow::resetWhileDisconnected()
{
    auto w = makeWindow(&reports);
    CanMessage m;
    m.setId(0x5);
    // Puts a row into the view without a connection; the window's receive count follows the view
    // to 1.
    QMetaObject::invokeMethod(w->receiveView(), "updateFromMessage", Q_ARG(CanMessage, m));
    QCOMPARE(w->receiveCount(), quint64(1));
    QSignalSpy logged(Backend::instance(), &Backend::onLogMessage);
    w->resetAction()->trigger();
    // Exactly one log line, without the controller part, as no channel is open.
    QCOMPARE(logged.count(), 1);
    QCOMPARE(logged.at(0).at(2).toString(), QStringLiteral("Reset: counters cleared"));
    QCOMPARE(w->receiveView()->table()->rowCount(), 0);
    QCOMPARE(w->receiveCount(), quint64(0));
    // After a reset while disconnected the loss figures read 0, not dashes.
    QCOMPARE(w->statusView()->countersLabel()->text(),
             QStringLiteral("Rx: 0 (drv: 0) | Tx: 0 (err: 0)\nDrops: 0 | Err: 0 (Ovf: 0) | Gaps: 0"));
}

void TestMainWindow::escapeNeverResets_data()
{
    QTest::addColumn<QString>("focus");
    // Each row names where the focus is when Escape is pressed; most names are object names of the
    // transmit tab's children.
    QTest::newRow("identifier field") << "idEdit";
    QTest::newRow("cycle spin box") << "cycleSpin";
    QTest::newRow("bit-rate combo box") << "bitrates";
    QTest::newRow("bit-rate list open") << "bitrates popup";
    QTest::newRow("cell editor in the transmit list") << "cell editor";
    QTest::newRow("transmit list, not editing") << "list";
    QTest::newRow("Send Once button") << "sendOnceButton";
}

void TestMainWindow::escapeNeverResets()
{
    // Escape closes popups and cancels edits, wherever the focus is; it never resets the
    // controller or clears the counters. Ctrl+Shift+R does, deliberately.
    QFETCH(QString, focus);
    auto w = makeWindow(&reports);
    w->show();
    // The window must be active for the key clicks and focus changes to land.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    TransmitTab *tx = w->transmitList();
    tx->findChild<QLineEdit *>("idEdit")->setText("0x10");
    // One transmit row, so a cell editor can be opened and a cleared list would show.
    tx->findChild<QPushButton *>("addButton")->click();
    QComboBox *bitrates = w->devicePanel()->bitrateList();
    // Remembered to check Escape does not change the chosen bit rate.
    const int bitrate = bitrates->currentIndex();
    CanMessage m;
    m.setId(0x5);
    // One row in the Messages view, so a reset would show as an empty table.
    QMetaObject::invokeMethod(w->receiveView(), "updateFromMessage", Q_ARG(CanMessage, m));
    QCOMPARE(w->receiveView()->table()->rowCount(), 1);

    QWidget *target = nullptr;
    // The bit-rate combo box sits in the device panel, not in the transmit tab, so it is not found
    // by name there.
    if (focus == "bitrates" || focus == "bitrates popup") {
        target = bitrates;
    } else if (focus == "cell editor") {
        // Opens an editor on the cycle cell; the editor becomes the focus widget, a line edit or a
        // spin box, and is used as target.
        tx->table()->editItem(tx->table()->item(0, TransmitTab::ColCycle));
        QTRY_VERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget())
            || qobject_cast<QAbstractSpinBox *>(QApplication::focusWidget()));
        target = QApplication::focusWidget();
    } else {
        // The remaining tags are object names of children of the transmit tab.
        target = tx->findChild<QWidget *>(focus);
    }
    QVERIFY(target);
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);
    if (focus == "bitrates popup") {
        // With the popup open, its list view takes the key, so Escape goes there.
        bitrates->showPopup();
        QTRY_VERIFY(bitrates->view()->isVisible());
        target = bitrates->view();
    }

    QSignalSpy logged(Backend::instance(), &Backend::onLogMessage);
    QTest::keyClick(target, Qt::Key_Escape);
    // The widget had the key: a drop-down closes, a cell editor goes, nothing else changes.
    QVERIFY(!bitrates->view()->isVisible());
    QCOMPARE(bitrates->currentIndex(), bitrate);
    if (focus == "cell editor")
        QTRY_COMPARE(QApplication::focusWidget(), tx->table());
    QCOMPARE(tx->table()->rowCount(), 1);
    QCOMPARE(logged.count(), 0);
    QCOMPARE(w->receiveView()->table()->rowCount(), 1);
    QCOMPARE(w->receiveCount(), quint64(1));

    // The deliberate chord resets, from wherever the focus is.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(logged.count(), 1);
    // Disconnected, so the log line is the counters-only one.
    QCOMPARE(logged.at(0).at(2).toString(), QStringLiteral("Reset: counters cleared"));
    QCOMPARE(w->receiveView()->table()->rowCount(), 0);
}

void TestMainWindow::menuShortcuts_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("load trace") << "load" << QKeySequence(Qt::CTRL | Qt::Key_O);
    QTest::newRow("save trace") << "save" << QKeySequence(Qt::CTRL | Qt::Key_S);
    QTest::newRow("quit") << "exit" << QKeySequence(Qt::CTRL | Qt::Key_Q);
    QTest::newRow("reset") << "reset" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
}

void TestMainWindow::menuShortcuts()
{
    QFETCH(QString, action);
    QFETCH(QKeySequence, keys);
    auto w = makeWindow(&reports);
    // Picks the action named by the row; any name other than the first three falls to reset.
    QAction *a = action == "load" ? w->loadTraceAction()
        : action == "save"        ? w->saveTraceAction()
        : action == "exit"        ? w->exitAction()
                                  : w->resetAction();
    QVERIFY(a);
    QCOMPARE(a->shortcut(), keys);
    // No action of the window answers Escape.
    for (QAction *any : w->findChildren<QAction *>())
        QVERIFY2(!any->shortcuts().contains(QKeySequence(Qt::Key_Escape)), qPrintable(any->text()));
}

void TestMainWindow::quitShortcutCloses()
{
    auto w = makeWindow(&reports);
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QTest::keyClick(w.get(), Qt::Key_Q, Qt::ControlModifier);
    // QTRY waits, since the close can follow the key event later.
    QTRY_VERIFY(!w->isVisible());
}

void TestMainWindow::resetButtonWithConnectionControls()
{
    auto w = makeWindow(&reports);
    QPushButton *reset = w->devicePanel()->resetButton();
    QVERIFY(reset);
    QCOMPARE(reset->text(), QStringLiteral("Reset"));
    QVERIFY(reset->styleSheet().contains("#FF9800"));
    QVERIFY(reset->toolTip().contains("Ctrl+Shift+R"));
    // Not in the transmit form, where it read as "clear the form".
    QVERIFY(!w->transmitList()->findChild<QPushButton *>("resetButton"));
    QVERIFY(!w->transmitList()->isAncestorOf(reset));

    // It resets as the menu item does, the Statistics tab included.
    CanMessage m;
    m.setId(0x77);
    QMetaObject::invokeMethod(w->receiveView(), "updateFromMessage", Q_ARG(CanMessage, m));
    // Adds to the statistics directly, so the test can see the reset clears them.
    w->statisticsTab()->addMessage(m);
    QCOMPARE(w->statisticsTab()->statistics().size(), 1);
    QSignalSpy logged(Backend::instance(), &Backend::onLogMessage);
    reset->click();
    QCOMPARE(logged.count(), 1);
    QCOMPARE(w->receiveView()->table()->rowCount(), 0);
    QCOMPARE(w->statisticsTab()->statistics().size(), 0);
    // The tab's tree is emptied as well as its data.
    QCOMPARE(w->statisticsTab()->findChild<QTreeWidget *>()->topLevelItemCount(), 0);
}

void TestMainWindow::sendsRefusedForTheConnection_data()
{
    QTest::addColumn<bool>("classicAdapter");
    QTest::addColumn<bool>("listenOnly");
    QTest::addColumn<QString>("reason"); // on the Send button with the form's FD ticked
    // An empty reason means Send stays enabled with FD ticked in the form.
    QTest::newRow("fd adapter, fd bus") << false << false << "";
    QTest::newRow("classic adapter") << true << false << "without CAN FD";
    QTest::newRow("listen-only") << false << true << "listen-only";
}

void TestMainWindow::sendsRefusedForTheConnection()
{
    QFETCH(bool, classicAdapter);
    QFETCH(bool, listenOnly);
    QFETCH(QString, reason);
    SimulatedAdapterConfig config
        = classicAdapter ? SimulatedAdapterConfig::classicOnly() : adapter("");
    config.serial = "EEEE000000000002";
    auto a = plug(config);
    auto w = makeWindow(&reports);
    // FD is ticked in the panel for every row; on a classic adapter it cannot be applied.
    w->devicePanel()->fdBox()->setChecked(true);
    w->devicePanel()->listenOnlyBox()->setChecked(listenOnly);
    connectWindow(*w);
    QVERIFY(w->isConnected());
    TransmitTab *tx = w->transmitList();
    auto *send = tx->findChild<QPushButton *>("sendButton");
    tx->findChild<QCheckBox *>("fdBox")->setChecked(true);
    tx->findChild<QLineEdit *>("idEdit")->setText("0x10");
    // Send is enabled exactly when there is no reason to refuse, and a refusal names its reason in
    // the tooltip.
    QCOMPARE(send->isEnabled(), reason.isEmpty());
    if (!reason.isEmpty())
        QVERIFY2(send->toolTip().contains(reason), qPrintable(send->toolTip()));
    // A classic frame goes out on the classic bus, never in listen-only.
    tx->findChild<QCheckBox *>("fdBox")->setChecked(false);
    // With FD unticked, only listen-only refuses.
    QCOMPARE(send->isEnabled(), !listenOnly);
    // Send was never clicked, so nothing reached the adapter.
    QVERIFY(a->sentFrameCount() == 0);
}

void TestMainWindow::closeAsksForUnsavedList()
{
    QTemporaryDir dir;
    auto w = makeWindow(&reports);
    QStringList asked;
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    // The lambda reads answer by reference, so later changes to answer decide the next close.
    w->setCloseQuestion([&](const QString &title, const QString &text) {
        asked << title;
        Q_UNUSED(text);
        return answer;
    });
    TransmitTab *tx = w->transmitList();
    QStringList told;
    TransmitTab::Prompts prompts;
    prompts.askYesNo = [](const QString &, const QString &) { return true; };
    prompts.inform = [&](const QString &, const QString &text) { told << text; };
    prompts.warn = prompts.inform;
    // Save writes to this fixed file in the temporary directory, with no dialog.
    prompts.savePath = [&](const QString &, const QString &, const QString &) {
        return dir.filePath("list.xmt");
    };
    prompts.openPath = [](const QString &, const QString &) { return QString(); };
    tx->setPrompts(prompts);
    w->show();
    // close returns true when the window did close.
    QVERIFY(w->close()); // empty list: no question
    QVERIFY(asked.isEmpty());

    w->show();
    tx->findChild<QLineEdit *>("idEdit")->setText("0x10");
    tx->findChild<QPushButton *>("addButton")->click();
    // The list holds an unsaved row and the answer is Cancel, so the window stays open.
    QVERIFY(!w->close());
    QCOMPARE(asked, QStringList { "Unsaved Transmit List" });
    answer = QMessageBox::Save;
    QVERIFY(w->close());
    // Save exported the list to the path the prompt gave, then the window closed.
    QVERIFY(QFile::exists(dir.filePath("list.xmt")));
    // Exported: closing again asks nothing.
    w->show();
    QVERIFY(w->close());
    // Two questions: the cancelled close and the saved one.
    QCOMPARE(asked.size(), 2);
    // Discard lets the window close and Cancel keeps it open.
    QCOMPARE(w->closeListAfterAnswer(QMessageBox::Discard), true);
    QCOMPARE(w->closeListAfterAnswer(QMessageBox::Cancel), false);
}

void TestMainWindow::rememberedBetweenRuns()
{
    QTemporaryDir dir;
    const QString dbcPath = writeDbcFile(dir, "engine.dbc", kEngineDbc);
    QVERIFY(!dbcPath.isEmpty());
    // Two channels, so the restored selection can be checked at index 1.
    plug(adapter("AAAA000000000001", 2));
    QList<int> sizes;
    QSize shownSize;
    {
        auto w = makeWindow(&reports);
        // Discard lets the close go ahead despite the unsaved transmit list.
        w->setCloseQuestion([](const QString &, const QString &) { return QMessageBox::Discard; });
        w->show();
        // Within the offscreen screen (800 x 600), which a restored window is kept inside.
        w->resize(780, 580);
        shownSize = w->size();
        // The size must differ from the default, otherwise restoring it would prove nothing.
        QVERIFY(shownSize != QSize(950, 650));
        QVERIFY(w->selectChannel(1));
        DeviceControlPanel *p = w->devicePanel();
        p->bitrateList()->setCurrentText("250k");
        p->samplePointList()->setCurrentText("80%");
        p->fdBox()->setChecked(true);
        p->dataBitrateList()->setCurrentText("4M");
        // Connects once with these settings and disconnects before closing.
        connectWindow(*w);
        QVERIFY(w->isConnected());
        w->devicePanel()->disconnectButton()->click();
        w->messagesSplitter()->setSizes({ 100, 300 });
        // Read back, since the splitter may adjust the sizes it was given.
        sizes = w->messagesSplitter()->sizes();
        TransmitTab *tx = w->transmitList();
        tx->findChild<QLineEdit *>("idEdit")->setText("0x200");
        tx->findChild<QLineEdit *>("dataEdit")->setText("01 02");
        tx->findChild<QSpinBox *>("cycleSpin")->setValue(100);
        tx->findChild<QPushButton *>("addButton")->click();
        tx->table()->item(0, TransmitTab::ColComment)->setText("page 1");
        QVERIFY(w->dbcTab()->loadFile(dbcPath));
        w->plotTab()->addSignal(801, false, "Rpm");
        // The close stores what is on screen; the block then destroys this window.
        QVERIFY(w->close());
    }
    // Unloaded, so the second window must load the database itself from what was stored.
    Backend::instance()->unloadDbc();
    // Changed on screen since: the next run brings back what was there at close.
    auto w = makeWindow(&reports);
    w->show();
    QCOMPARE(w->size(), shownSize);
    QCOMPARE(w->messagesSplitter()->sizes(), sizes);
    DeviceControlPanel *p = w->devicePanel();
    QCOMPARE(p->deviceList()->currentIndex(), 1);
    QCOMPARE(p->bitrateList()->currentText(), QStringLiteral("250k"));
    QCOMPARE(p->samplePointList()->currentText(), QStringLiteral("80%"));
    QVERIFY(p->fdBox()->isChecked());
    QCOMPARE(p->dataBitrateList()->currentText(), QStringLiteral("4M"));
    TransmitTab *tx = w->transmitList();
    QCOMPARE(tx->rowCount(), 1);
    QCOMPARE(tx->table()->item(0, TransmitTab::ColId)->text(), QStringLiteral("0X200"));
    QCOMPARE(tx->table()->item(0, TransmitTab::ColData)->text(),
             QStringLiteral("01 02 00 00 00 00 00 00"));
    QCOMPARE(tx->table()->item(0, TransmitTab::ColCycle)->text(), QStringLiteral("100"));
    QCOMPARE(tx->table()->item(0, TransmitTab::ColComment)->text(), QStringLiteral("page 1"));
    // A restored list counts as saved.
    QVERIFY(!tx->hasUnsavedChanges());
    // QTRY because part of the restore completes after the window is shown; the database and plot
    // checks follow it.
    QTRY_VERIFY(w->settingsRestored());
    QCOMPARE(Backend::instance()->dbcPath(), dbcPath);
    QVERIFY(Backend::instance()->hasDatabase());
    const QList<SignalPlotTab::PlottedSignal> plotted = w->plotTab()->plottedSignals();
    QCOMPARE(plotted.size(), 1);
    QCOMPARE(plotted.at(0).identifier, 801u);
    QCOMPARE(plotted.at(0).signalName, QStringLiteral("Rpm"));
    Backend::instance()->unloadDbc();
}

void TestMainWindow::panelFollowsCapabilities()
{
    // FULL comes first in the list and FIXED second.
    scripted->addInterface(new ScriptedChannel(scripted, "FULL",
                                               CapSamplePoint | CapListenOnly | CapOneShot));
    scripted->addInterface(new ScriptedChannel(scripted, "FIXED", CapListenOnly));
    auto w = makeWindow(&reports);
    DeviceControlPanel *p = w->devicePanel();
    selectDevice(*w, 0);
    QVERIFY(p->samplePointList()->isEnabled());
    QVERIFY(p->listenOnlyBox()->isEnabled());
    QVERIFY(p->oneShotBox()->isEnabled());
    p->listenOnlyBox()->setChecked(true);
    p->oneShotBox()->setChecked(true);
    p->fdBox()->setChecked(true);
    // Ticking FD enables the data sample point only on a channel that lets the sample point be
    // chosen.
    QVERIFY(p->dataSamplePointList()->isEnabled());

    selectDevice(*w, 1);
    // FIXED lacks CapSamplePoint, so both sample point lists are disabled while the data bit-rate
    // list stays enabled with FD ticked.
    QVERIFY(!p->samplePointList()->isEnabled());
    QVERIFY(!p->dataSamplePointList()->isEnabled());
    QVERIFY(p->dataBitrateList()->isEnabled());
    QVERIFY(p->dataSamplePointLabel()->isEnabled());
    QCOMPARE(p->samplePointList()->toolTip(),
             QStringLiteral("This adapter uses its own fixed bit timing, so the sample point "
                            "cannot be chosen here."));
    QVERIFY(p->listenOnlyBox()->isEnabled());
    // Listen-only stays ticked, as FIXED has that capability.
    QVERIFY(p->listenOnlyBox()->isChecked());
    QVERIFY(!p->oneShotBox()->isEnabled());
    QVERIFY(!p->oneShotBox()->isChecked()); // unticked: this channel has no one-shot mode
    QCOMPARE(p->oneShotBox()->toolTip(), QStringLiteral("This device does not offer a one-shot mode."));
    // The selection itself never changes the lists' choices.
    QCOMPARE(p->samplePointList()->currentText(), QStringLiteral("75%"));
}

void TestMainWindow::refreshKeepsSelection()
{
    auto *x = new ScriptedChannel(scripted, "X", CapSamplePoint, 0);
    auto *y = new ScriptedChannel(scripted, "Y", CapSamplePoint, 1);
    scripted->addInterface(x);
    scripted->addInterface(y);
    auto w = makeWindow(&reports);
    selectDevice(*w, 1);
    // The entry reads as the description, a dash, then the name.
    QCOMPARE(w->devicePanel()->deviceList()->currentText(), QStringLiteral("scripted - Y"));
    // Y moves to the front of the list: Refresh finds it again by device id and channel.
    scripted->removeInterface(x);
    scripted->addInterface(new ScriptedChannel(scripted, "X", CapSamplePoint, 0));
    w->devicePanel()->refreshButton()->click();
    // The selection moved to index 0 with Y; matching by device id and channel found it.
    QCOMPARE(w->devicePanel()->deviceList()->currentIndex(), 0);
    QCOMPARE(w->devicePanel()->deviceList()->currentText(), QStringLiteral("scripted - Y"));
}

void TestMainWindow::savedTerminationSentOnConnect()
{
    // The key names the adapter's serial and channel 1.
    QSettings().setValue("termination/TTTT000000000001/ch1", true);
    auto a = plug(adapter("TTTT000000000001", 2));
    auto w = makeWindow(&reports);
    // Selects the second channel, whose termination was stored as on.
    QVERIFY(w->selectChannel(1));
    QVERIFY(!w->statusView()->terminationBadge()->isVisible());
    connectWindow(*w);
    QVERIFY(w->isConnected());
    // Only channel 1 gets termination; channel 0 keeps its default.
    QVERIFY(a->termination(1));
    QVERIFY(!a->termination(0));
    // The saved choice went out before the first query.
    const std::vector<ControlRecord> set = a->controlRequests(12);
    const std::vector<ControlRecord> get = a->controlRequests(13);
    QVERIFY(!set.empty() && !get.empty());
    QVERIFY(w->deviceTab()->terminationBox()->isChecked());
    // isHidden checks the badge's own flag; the window is never shown here, so isVisible would be
    // false for any child.
    QVERIFY(!w->statusView()->terminationBadge()->isHidden());
    // The ohm sign U+2126, not the Greek capital omega U+03A9 that looks the same.
    QCOMPARE(w->statusView()->terminationBadge()->text(), QStringLiteral("\u26A0 120 \u2126 TERMINATION ON"));
    QCOMPARE(w->statusView()->terminationBadge()->toolTip(),
             QStringLiteral("This adapter is connecting its own 120 \u2126 across the bus. If the bus is "
                            "already terminated at both ends, disconnect it on the Device tab."));
    // Keeps only these two request numbers in the order they were made; the first must be 12.
    std::vector<uint8_t> order;
    for (const ControlRecord &r : a->controlRequests())
        if (r.request == 12 || r.request == 13)
            order.push_back(r.request);
    QCOMPARE(order.front(), uint8_t(12));
}

void TestMainWindow::selectChannel()
{
    plug(adapter("CCCC000000000001", 2));
    auto w = makeWindow(&reports);
    QVERIFY(w->selectChannel(1));
    QCOMPARE(w->devicePanel()->deviceList()->currentIndex(), 1);
    // Index 5 is past the two channels: the call fails and leaves the selection as it was.
    QVERIFY(!w->selectChannel(5));
    QCOMPARE(w->devicePanel()->deviceList()->currentIndex(), 1);
}

void TestMainWindow::closeWhileStreaming()
{
    auto a = plug(adapter("DDDD000000000001"));
    auto w = makeWindow(&reports);
    connectWindow(*w);
    QVERIFY(w->isConnected());
    StreamSpec spec;
    spec.rate = 5000;
    // The adapter sends frames by itself at the given rate until stopStream.
    a->startStream(spec);
    // More than 100 received frames means the stream is flowing when the window goes.
    QTRY_VERIFY(w->receiveCount() > 100);
    QPointer<QThread> thread = w->receiveThread();
    CanInterface *ch = w->channel();
    // Destroys the window while frames are still arriving.
    w.reset();
    QVERIFY(!thread); // the thread was a child of the window and is gone with it
    QVERIFY(!ch->isOpen());
    QVERIFY(!a->channelStarted(0));
    // The stream is stopped only after the window is gone.
    a->stopStream();
}

void TestMainWindow::receiveLoopEndsByItself()
{
    auto *ch = new ScriptedChannel(scripted, "GONE", CapSamplePoint);
    scripted->addInterface(ch);
    auto w = makeWindow(&reports);
    connectWindow(*w);
    QVERIFY(w->isConnected());
    QTRY_VERIFY(ch->reads.load() > 3);
    QPointer<QThread> firstThread = w->receiveThread();

    // The channel closes underneath the loop (an adapter pulled out): the loop ends by itself
    // and its worker deletes itself; the window must not keep a pointer to it. The panel and
    // the status bar then show the channel disconnected.
    ch->opened = false;
    QTRY_VERIFY(firstThread->isFinished());
    // The panel turns back to Connect once the loop has ended.
    QTRY_VERIFY(w->devicePanel()->connectButton()->isEnabled());
    QVERIFY(!w->devicePanel()->disconnectButton()->isEnabled());
    QCOMPARE(w->statusView()->connectionLabel()->text(), QStringLiteral("● Disconnected"));

    // Disconnect and a reconnect after that: a second thread and worker read again.
    QVERIFY(QMetaObject::invokeMethod(w.get(), "disconnectDevice"));
    QVERIFY(!w->receiveThread());
    connectWindow(*w);
    QVERIFY(w->isConnected());
    QVERIFY(w->receiveThread() && w->receiveThread() != firstThread);
    // Reads counted from here on prove the new worker reads the channel.
    const int readsBefore = ch->reads.load();
    QTRY_VERIFY(ch->reads.load() > readsBefore + 3);

    // Closed underneath once more, then Connect without a Disconnect: the ended thread is
    // forgotten and a new one reads.
    QPointer<QThread> secondThread = w->receiveThread();
    ch->opened = false;
    QTRY_VERIFY(secondThread->isFinished());
    QTRY_VERIFY(w->devicePanel()->connectButton()->isEnabled());
    // Connect straight away, without a disconnect in between.
    connectWindow(*w);
    QVERIFY(w->isConnected());
    QVERIFY(w->receiveThread() && w->receiveThread() != secondThread);
    const int readsAgain = ch->reads.load();
    QTRY_VERIFY(ch->reads.load() > readsAgain + 3);

    // Closed underneath, then the window goes away: its destructor stops what is left.
    QPointer<QThread> thirdThread = w->receiveThread();
    ch->opened = false;
    QTRY_VERIFY(thirdThread->isFinished());
    // Destroys the window with a finished thread still held.
    w.reset();
}

void TestMainWindow::dataRateShownOnlyWhenApplied_data()
{
    QTest::addColumn<bool>("classicAdapter");
    QTest::addColumn<bool>("refuseDataTiming");
    QTest::addColumn<bool>("fdTicked");
    QTest::addColumn<QString>("dataText");
    // Only the first row has FD both ticked and applied; each other row shows a dash.
    QTest::newRow("FD applied") << false << false << true << "Data: 4000 kbps";
    QTest::newRow("FD not ticked") << false << false << false << "Data: -";
    QTest::newRow("FD ticked on a channel without FD") << true << false << true << "Data: -";
    QTest::newRow("data timing refused") << false << true << true << "Data: -";
}

void TestMainWindow::dataRateShownOnlyWhenApplied()
{
    QFETCH(bool, classicAdapter);
    QFETCH(bool, refuseDataTiming);
    QFETCH(bool, fdTicked);
    SimulatedAdapterConfig config = classicAdapter ? SimulatedAdapterConfig::classicOnly() : adapter("");
    config.serial = "EEEE000000000001";
    auto a = plug(config);
    if (refuseDataTiming)
        a->setRequestFault(10, RequestFault{}); // the data bit-timing request stalls
    auto w = makeWindow(&reports);
    w->devicePanel()->fdBox()->setChecked(fdTicked);
    w->devicePanel()->dataBitrateList()->setCurrentText("4M");
    connectWindow(*w);
    QVERIFY(w->isConnected());
    // What the adapter was started with decides the text, not the tick.
    QCOMPARE(bool(a->channelFlags(0) & 0x100), QString(QTest::currentDataTag()) == "FD applied");
    // QTEST compares with the row's dataText column.
    QTEST(w->statusView()->dataRateLabel()->text(), "dataText");
    w->devicePanel()->disconnectButton()->click();
    // After a disconnect the data rate is a dash in every row.
    QCOMPARE(w->statusView()->dataRateLabel()->text(), QStringLiteral("Data: -"));
}

void TestMainWindow::disconnectClearsBusState()
{
    auto a = plug(adapter("AAAA00000000000E"));
    auto w = makeWindow(&reports);
    connectWindow(*w);
    QVERIFY(w->isConnected());
    SimErrorReport busOff;
    busOff.errorClass = 0x40; // bus off
    QVERIFY(a->injectErrorReport(0, busOff));
    QTRY_COMPARE(w->statusView()->busStateLabel()->text(), QStringLiteral("Bus off"));
    QVERIFY(!w->statusView()->busStateLabel()->toolTip().isEmpty());
    w->devicePanel()->disconnectButton()->click();
    QCOMPARE(w->statusView()->connectionLabel()->text(), QStringLiteral("● Disconnected"));
    // Both the text and the tooltip of the bus state are emptied.
    QCOMPARE(w->statusView()->busStateLabel()->text(), QString());
    QCOMPARE(w->statusView()->busStateLabel()->toolTip(), QString());
}

// Nobody acknowledges: the controller's mailboxes take three frames (and echo them), ten more
// wait in the adapter, the rest fail. Only the echoed ones count as sent, until a node joins.
void TestMainWindow::unacknowledgedSendsAreNotCounted()
{
    SimulatedCanBus bus;
    auto a = plug(adapter("AAAA000000000010"));
    auto b = plug(adapter("BBBB000000000010"));
    bus.attach(a, 0);
    bus.attach(b, 0);
    auto w = makeWindow(&reports);
    selectDevice(*w, 0);
    connectWindow(*w);
    QVERIFY(w->isConnected());
    TransmitTab *tx = w->transmitList();
    tx->findChild<QLineEdit *>("idEdit")->setText("0x321");
    tx->findChild<QSpinBox *>("lengthSpin")->setValue(1);
    tx->findChild<QLineEdit *>("dataEdit")->setText("AA");
    tx->findChild<QSpinBox *>("cycleSpin")->setValue(0);
    QPushButton *send = tx->findChild<QPushButton *>("sendButton");
    // Sixteen clicks: three reach the mailboxes and are echoed, ten wait in the adapter, and the
    // last three fail.
    for (int i = 0; i < 16; ++i)
        send->click();
    // The transmit list's Count column agrees with the Tx counter.
    auto listed = [tx] {
        quint64 sum = 0;
        for (int r = 0; r < tx->rowCount(); ++r)
            sum += tx->row(r).count;
        return sum;
    };
    QTRY_COMPARE(w->transmitCount(), quint64(3));
    QCOMPARE(listed(), quint64(3));
    // Thirteen frames reached the adapter, three in the mailboxes and ten waiting, and all
    // thirteen are still pending.
    QCOMPARE(a->sentFrameCount(), std::size_t(13));
    QCOMPARE(a->pendingTransmit(0), std::size_t(13));
    // The node joins: the frames waiting go out and count as sent now, each once.
    QVERIFY(b->injectFrame(0, SimCanFrame::classic(0x1, {})) == false); // b is not started yet
    CanInterface *peer = channelWithSerial("BBBB");
    QVERIFY(peer);
    peer->open(); // the window's driver holds the other adapter too; it is free to open
    QVERIFY(peer->isOpen());
    // With b acknowledging, the waiting frames go out: the count reaches 13, so the three already
    // counted are not counted again.
    QTRY_COMPARE(w->transmitCount(), quint64(13));
    QCOMPARE(listed(), quint64(13));
    // The bus carried each of the thirteen frames.
    QCOMPARE(bus.framesCarried(), std::uint64_t(13));
    peer->close();
    w->devicePanel()->disconnectButton()->click();
    // Disconnect leaves the count as it was.
    QCOMPARE(w->transmitCount(), quint64(13));
}

// Only the 250 ms refresh takes the latched bus state: a failed send in between reads it and
// leaves a short bus off on show.
void TestMainWindow::failedSendKeepsLatchedBusState()
{
    auto a = plug(adapter("AAAA000000000011"));
    auto w = makeWindow(&reports);
    connectWindow(*w);
    QVERIFY(w->isConnected());
    SimErrorReport busOff;
    busOff.errorClass = 0x40;
    QVERIFY(a->injectErrorReport(0, busOff));
    // A second report brings the controller back; the label still shows the latched state until a
    // refresh takes it.
    QVERIFY(a->injectErrorReport(0, SimErrorReport::controller(0x40, 0, 0))); // active again
    QTRY_COMPARE(w->statusView()->busStateLabel()->text(), QStringLiteral("Bus off"));
    TransmitTab *tx = w->transmitList();
    tx->findChild<QLineEdit *>("idEdit")->setText("0x321");
    tx->findChild<QSpinBox *>("cycleSpin")->setValue(0);
    // The spy sees the failed send the fault causes.
    QSignalSpy failed(tx, &TransmitTab::messageSendFailed);
    a->setSendFault(RequestFault{RequestFault::Error});
    tx->findChild<QPushButton *>("sendButton")->click();
    // The failure is signalled once and at once, during the click.
    QCOMPARE(failed.size(), 1);
    // The failed send read the latched state, so the label still shows bus off.
    QCOMPARE(w->statusView()->busStateLabel()->text(), QStringLiteral("Bus off"));
    // Without the fault, the next sends succeed again.
    a->setSendFault(std::nullopt);
    // The next refresh shows the controller as it is now.
    QTRY_COMPARE(w->statusView()->busStateLabel()->text(), QString());
}

void TestMainWindow::reconnectRestartsBothCounts()
{
    auto a = plug(adapter("AAAA00000000000F"));
    auto w = makeWindow(&reports);
    QTableWidget *t = w->receiveView()->table();
    connectWindow(*w);
    for (int i = 0; i < 3; ++i)
        QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x123, {uint8_t(i)})));
    QTRY_COMPARE(w->receiveCount(), quint64(3));
    // ColCount of the 0x123 row: three frames.
    QCOMPARE(t->item(w->receiveView()->rowOf(0x123, false), ReceiveTab::ColCount)->text(), "3");
    w->devicePanel()->disconnectButton()->click();

    // A replayed frame shows in the Messages view but never adds to the live counters.
    CanMessage replayed;
    replayed.setId(0x123);
    replayed.setRx(false);
    QVERIFY(QMetaObject::invokeMethod(w.get(), "onReplayFrame", Q_ARG(CanMessage, replayed)));
    // The replayed frame adds to the view's count, 3 to 4.
    QCOMPARE(t->item(w->receiveView()->rowOf(0x123, false), ReceiveTab::ColCount)->text(), "4");
    QCOMPARE(w->receiveCount(), quint64(3));
    QCOMPARE(w->transmitCount(), quint64(0));

    // A new connection restarts both: the view's count and the status bar count the same frames.
    connectWindow(*w);
    QVERIFY(w->isConnected());
    // Connecting clears the view's rows along with the counters.
    QCOMPARE(t->rowCount(), 0);
    QCOMPARE(w->receiveCount(), quint64(0));
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x123, {9})));
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x123, {9})));
    QTRY_COMPARE(w->receiveCount(), quint64(2));
    // The view and the receive count agree on two frames.
    QCOMPARE(t->item(w->receiveView()->rowOf(0x123, false), ReceiveTab::ColCount)->text(), "2");
    // The status bar shows the counts at its next tick.
    QTRY_VERIFY(w->statusView()->countersLabel()->text().startsWith("Rx: 2 "));
}

// File > Record to File asks for the settings and starts; what cannot start is reported, and a
// cancelled question starts nothing.
void TestMainWindow::recordToFileAsksAndReportsRefusal()
{
    auto w = makeWindow(&reports);
    QTemporaryDir dir;
    int asked = 0;
    RecordingSettings offered;
    std::optional<RecordingSettings> answer;
    // The lambda returns whatever answer holds: an empty optional stands for a cancelled question.
    w->setRecordingQuestion([&](const RecordingSettings &initial) {
        ++asked;
        offered = initial;
        return answer;
    });
    // Cancelled: nothing starts and nothing is reported.
    w->recordToFileAction()->trigger();
    QCOMPARE(asked, 1);
    // The first question offers a name and the home folder.
    QCOMPARE(offered.baseName, QStringLiteral("drive"));
    QCOMPARE(offered.folder, QDir::homePath());
    QVERIFY(!w->diskRecorder().isRunning());
    QVERIFY(reports.isEmpty());

    RecordingSettings settings;
    // A folder that does not exist in the temporary directory.
    settings.folder = dir.filePath(QStringLiteral("gone"));
    settings.baseName = QStringLiteral("drive");
    answer = settings;
    w->recordToFileAction()->trigger();
    QVERIFY(!w->diskRecorder().isRunning());
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports.first().text.contains(QStringLiteral("does not exist")),
             qPrintable(reports.first().text));

    // A trigger on a signal that the loaded database does not have cannot work.
    settings.folder = dir.path();
    settings.trigger.start.enabled = true;
    settings.trigger.start.id = 0x123;
    settings.trigger.start.signalName = QStringLiteral("Nowhere");
    answer = settings;
    w->recordToFileAction()->trigger();
    QVERIFY(!w->diskRecorder().isRunning());
    QCOMPARE(reports.size(), 2);
    QVERIFY2(reports.last().text.contains(QStringLiteral("Nowhere")), qPrintable(reports.last().text));
    QVERIFY(QDir(dir.path()).isEmpty());
    // A default condition, not enabled, replaces the start trigger.
    settings.trigger.start = FrameCondition {};
    // A trigger kept for later (not on), with every field.
    settings.trigger.stop.id = 0x18FEF100;
    settings.trigger.stop.extended = true;
    settings.trigger.stop.data = QByteArray::fromHex("0102");
    settings.trigger.stop.mask = QByteArray::fromHex("FF0F");
    settings.trigger.stop.signalName = QStringLiteral("Speed");
    settings.trigger.stop.comparison = SignalComparison::Greater;
    settings.trigger.stop.value = 12.5;
    settings.trigger.preTriggerUs = 1'500'000;
    settings.trigger.postTriggerUs = 250'000;
    answer = settings;
    w->recordToFileAction()->trigger();
    QVERIFY(w->diskRecorder().isRunning());
    // Record to File is disabled while a recording runs.
    QVERIFY(!w->recordToFileAction()->isEnabled());
    w->stopRecordingToFileAction()->trigger();
    QVERIFY(!w->diskRecorder().isRunning());
    // The recording left exactly one file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);

    // The next run offers what was used last.
    w.reset();
    auto next = makeWindow(&reports);
    answer.reset();
    next->setRecordingQuestion([&](const RecordingSettings &initial) {
        offered = initial;
        return answer;
    });
    next->recordToFileAction()->trigger();
    QCOMPARE(offered.folder, dir.path());
    QCOMPARE(offered.baseName, QStringLiteral("drive"));
    // Format and split size kept their defaults, which must come back the same.
    QCOMPARE(offered.format, settings.format);
    QCOMPARE(offered.splitBytes, settings.splitBytes);
    const FrameCondition &stop = offered.trigger.stop;
    // The stored condition comes back not enabled, with its fields kept.
    QVERIFY(!stop.enabled);
    QVERIFY(!offered.trigger.start.enabled);
    QCOMPARE(stop.id, 0x18FEF100u);
    QVERIFY(stop.extended);
    QCOMPARE(stop.data, settings.trigger.stop.data);
    QCOMPARE(stop.mask, settings.trigger.stop.mask);
    QCOMPARE(stop.signalName, QStringLiteral("Speed"));
    QCOMPARE(stop.comparison, SignalComparison::Greater);
    QCOMPARE(stop.value, 12.5);
    QCOMPARE(offered.trigger.preTriggerUs, qint64(1'500'000));
    QCOMPARE(offered.trigger.postTriggerUs, qint64(250'000));
}

// Files an earlier run was recording to and never closed are offered for finalizing at start;
// finalized, they read whole, without the record the crash cut.
void TestMainWindow::offersToFinalizeUnclosedRecordings()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("drive_part001.log"));
    QFile cut(path);
    QVERIFY(cut.open(QIODevice::WriteOnly));
    // Two whole candump lines, then a third line cut off inside its timestamp.
    cut.write("(1781600000.000000) can0 123#11\n(1781600000.001000) can0 124#22\n(17816");
    cut.close();
    // The cut line is the one unreadable line before finalizing.
    QCOMPARE(readTraceFile(path).unreadableLines, 1);
    // Lists the cut file and one that does not exist.
    SessionSettings::saveUnfinishedRecordings({ path, dir.filePath(QStringLiteral("gone.log")) });
    auto w = makeWindow(&reports);
    QString asked;
    // The answer is yes: finalize.
    w->setFinalizeQuestion([&asked](const QString &, const QString &text) {
        asked = text;
        return true;
    });
    // QTRY because the question comes after the window is built.
    QTRY_VERIFY(!asked.isEmpty());
    QVERIFY(asked.contains(path));
    // The file that does not exist is not offered.
    QVERIFY(!asked.contains(QStringLiteral("gone.log")));
    const TraceLoadResult read = readTraceFile(path);
    QVERIFY(read.ok);
    QCOMPARE(read.frames.size(), 2);
    // The two whole frames remain and the cut line is gone.
    QCOMPARE(read.unreadableLines, 0);
    // Once handled, the list of unfinished recordings is empty.
    QVERIFY(SessionSettings::unfinishedRecordings().isEmpty());
    QVERIFY(reports.isEmpty());
}

// Recording to file starts before a connection, goes on across Disconnect and Connect, takes
// received and sent frames but never replayed ones, and ends with the file whole.
void TestMainWindow::recordsToFileAcrossReconnect()
{
    SimulatedCanBus bus;
    auto a = plug(adapter("AAAA000000000021"));
    auto b = plug(adapter("BBBB000000000021"));
    bus.attach(a, 0);
    bus.attach(b, 0);
    auto w = makeWindow(&reports);
    selectDevice(*w, 0);
    QTemporaryDir dir;
    RecordingSettings settings;
    settings.folder = dir.path();
    settings.baseName = QStringLiteral("drive");
    settings.format = TraceFormat::Candump;
    // Recording starts with no connection at all.
    QVERIFY(w->startRecordingToFile(settings));
    QVERIFY(!w->recordToFileAction()->isEnabled());
    QVERIFY(w->stopRecordingToFileAction()->isEnabled());
    // Until it is closed, the file is listed for the next start, in case of a crash.
    QCOMPARE(SessionSettings::unfinishedRecordings(),
             QStringList { w->diskRecorder().status().filePath });
    // The label shows the base name followed by more of the file name.
    QTRY_VERIFY(w->statusView()->diskRecordingLabel()->text().contains(
        QStringLiteral("REC to file drive_")));

    connectWindow(*w);
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x101, {1})));
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x102, {2})));
    QTRY_COMPARE(w->receiveCount(), quint64(2));
    // Disconnect keeps the recording running.
    w->devicePanel()->disconnectButton()->click();
    // A replayed frame is not a frame of the bus.
    CanMessage replayed;
    replayed.setId(0x7EE);
    QVERIFY(QMetaObject::invokeMethod(w.get(), "onReplayFrame", Q_ARG(CanMessage, replayed)));
    connectWindow(*w);
    QVERIFY(w->isConnected());
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x103, {3})));
    // The receive count restarted with the new connection.
    QTRY_COMPARE(w->receiveCount(), quint64(1));
    // A sent frame, recorded once its echo came.
    CanInterface *peer = channelWithSerial("BBBB");
    QVERIFY(peer);
    peer->open();
    TransmitTab *tx = w->transmitList();
    tx->findChild<QLineEdit *>("idEdit")->setText("0x321");
    tx->findChild<QSpinBox *>("lengthSpin")->setValue(1);
    tx->findChild<QLineEdit *>("dataEdit")->setText("AA");
    tx->findChild<QSpinBox *>("cycleSpin")->setValue(0);
    tx->findChild<QPushButton *>("sendButton")->click();
    QTRY_COMPARE(w->transmitCount(), quint64(1));
    // Four frames: 0x101, 0x102, 0x103 and the sent 0x321.
    QTRY_COMPARE(w->diskRecorder().status().frames, quint64(4));
    peer->close();

    // Stopping closes the file, takes it off the unfinished list and hides the label.
    w->stopRecordingToFile();
    QVERIFY(w->recordToFileAction()->isEnabled());
    QVERIFY(SessionSettings::unfinishedRecordings().isEmpty());
    QTRY_VERIFY(w->statusView()->diskRecordingLabel()->isHidden());
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    const TraceLoadResult read = readTraceFile(dir.filePath(files.first()));
    QVERIFY2(read.ok, qPrintable(read.error));
    QList<quint32> ids;
    QList<bool> sent;
    for (const TraceEntry &e : read.frames) {
        ids << e.id;
        sent << e.isTx;
    }
    // The replayed 0x7EE is missing; only the sent frame is marked as sent.
    QCOMPARE(ids, (QList<quint32> { 0x101, 0x102, 0x103, 0x321 }));
    QCOMPARE(sent, (QList<bool> { false, false, false, true }));
}

// An armed recording writes nothing until its start frame; then the frames the trace took in
// the pre-trigger time, the start frame and what follows, up to the stop frame, each once. It
// then ends by itself.
void TestMainWindow::triggeredRecordingWritesFromItsFrame()
{
    auto a = plug(adapter("AAAA000000000033"));
    auto w = makeWindow(&reports);
    connectWindow(*w);
    QVERIFY(w->isConnected());
    // The trace records from here on; the pre-trigger frames come from it.
    w->traceTab()->startButton()->click();
    QTemporaryDir dir;
    RecordingSettings settings;
    settings.folder = dir.path();
    settings.baseName = QStringLiteral("armed");
    settings.format = TraceFormat::Asc;
    settings.trigger.start.enabled = true;
    settings.trigger.start.id = 0x7F0;
    // The first data byte masked with F0 must give A0: 0xB0 & 0xF0 = 0xB0 is refused, 0xA5 & 0xF0
    // = 0xA0 starts the recording.
    settings.trigger.start.data = QByteArray::fromHex("A0");
    settings.trigger.start.mask = QByteArray::fromHex("F0");
    settings.trigger.stop.enabled = true;
    settings.trigger.stop.id = 0x104;
    // A pre-trigger time large enough that every earlier frame of the trace falls inside it.
    settings.trigger.preTriggerUs = 60'000'000;
    QVERIFY(w->startRecordingToFile(settings));
    QTRY_VERIFY(w->statusView()->diskRecordingLabel()->text().contains(
        QStringLiteral("waiting for trigger")));
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x101, { 1 })));
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x102, { 2 })));
    // The start identifier with data the mask refuses.
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x7F0, { 0xB0 })));
    QTRY_COMPARE(w->receiveCount(), quint64(3));
    // Three frames received, none written, no file yet.
    QCOMPARE(w->diskRecorder().status().frames, quint64(0));
    QVERIFY(w->diskRecorder().status().waitingForTrigger);
    QVERIFY(QDir(dir.path()).isEmpty());

    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x7F0, { 0xA5 })));
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x103, { 3 })));
    QVERIFY(a->injectFrame(0, SimCanFrame::classic(0x104, { 4 })));
    // No post-trigger time: the recording ends after the stop frame, with no frame to come.
    QTRY_VERIFY(!w->diskRecorder().isRunning());
    QTRY_VERIFY(w->recordToFileAction()->isEnabled());
    QVERIFY(w->statusView()->diskRecordingLabel()->isHidden());
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    const TraceLoadResult read = readTraceFile(dir.filePath(files.first()));
    QVERIFY2(read.ok, qPrintable(read.error));
    QList<quint32> ids;
    for (const TraceEntry &e : read.frames)
        ids << e.id;
    // The three pre-trigger frames, the refused 0x7F0 among them, then the start frame, 0x103 and
    // the stop frame.
    QCOMPARE(ids, (QList<quint32> { 0x101, 0x102, 0x7F0, 0x7F0, 0x103, 0x104 }));
}

namespace {

// A one-byte frame of the given identifier with data 0x42.
CanMessage traceFrame(quint32 id)
{
    CanMessage m;
    m.setId(id);
    m.setLength(1);
    m.setByteAt(0, 0x42);
    return m;
}

// Save dialogs of the trace answered with a fixed path; what the tab told the user is kept.
TraceTab::Prompts answeredPrompts(const QString &path, QStringList *told)
{
    // Yes to every question, messages kept as "title: text", and the given path for both save and
    // open; an empty path acts as a cancelled dialog.
    TraceTab::Prompts p;
    p.askYesNo = [](const QString &, const QString &) { return true; };
    p.inform = [told](const QString &title, const QString &text) { told->append(title + ": " + text); };
    p.warn = [told](const QString &title, const QString &text) { told->append(title + ": " + text); };
    p.savePath = [path](const QString &, const QString &, const QString &) { return path; };
    p.openPath = [path](const QString &, const QString &) { return path; };
    return p;
}

} // namespace

void TestMainWindow::closeAsksOnlyForUnsavedFrames()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.csv");
    QStringList told;
    auto w = makeWindow(&reports);
    TraceTab *trace = w->traceTab();
    trace->setPrompts(answeredPrompts(path, &told));
    QStringList asked;
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    w->setCloseQuestion([&](const QString &title, const QString &text) {
        asked << title + ": " + text;
        return answer;
    });
    w->show();

    // Nothing recorded: the window closes without a question.
    QVERIFY(w->close());
    QVERIFY(asked.isEmpty());

    // Frames recorded since the last save: the question, and Cancel keeps the window open.
    w->show();
    // Starts recording, so the next two frames count as unsaved.
    trace->onStartStopClicked();
    trace->recordMessage(traceFrame(0x10), false);
    trace->recordMessage(traceFrame(0x11), true);
    QVERIFY(!w->close());
    QVERIFY(w->isVisible());
    // The question names the two frames recorded since the last save.
    QCOMPARE(asked, QStringList{"Unsaved Trace: The trace holds 2 frames recorded since it was last "
                                "saved.\n\nSave them before closing?"});

    // Save writes the trace and closes.
    answer = QMessageBox::Save;
    QVERIFY(w->close());
    // Two questions in all: the cancelled close and the saved one.
    QCOMPARE(asked.size(), 2);
    QVERIFY(QFile::exists(path));
    // The save wrote both frames.
    QCOMPARE(readTraceFile(path).frames.size(), 2);

    // Saved, and a file loaded over it: neither asks again.
    w->show();
    // Saved: closing asks nothing.
    QVERIFY(w->close());
    trace->onStartStopClicked(); // stop recording, so that a file can be loaded
    QVERIFY(trace->loadTrace(path).ok);
    w->show();
    QVERIFY(w->close());
    // Loading a file over the trace also leaves nothing to ask about.
    QCOMPARE(asked.size(), 2);
}

void TestMainWindow::closeAfterAnswer_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("fileName"); // where the save dialog points; empty: cancelled
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("written");
    // Each row gives the answer, where the save dialog points, whether the window closes and
    // whether a file is written.
    QTest::newRow("save") << int(QMessageBox::Save) << "saved.csv" << true << true;
    QTest::newRow("save, dialog cancelled") << int(QMessageBox::Save) << "" << false << false;
    // The path lies in a directory that does not exist, so the save fails.
    QTest::newRow("save fails") << int(QMessageBox::Save) << "no-such-dir/saved.csv" << false << false;
    QTest::newRow("discard") << int(QMessageBox::Discard) << "saved.csv" << true << false;
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << "saved.csv" << false << false;
}

void TestMainWindow::closeAfterAnswer()
{
    QFETCH(int, answer);
    QFETCH(QString, fileName);
    QTemporaryDir dir;
    const QString path = fileName.isEmpty() ? QString() : dir.filePath(fileName);
    QStringList told;
    auto w = makeWindow(&reports);
    TraceTab *trace = w->traceTab();
    trace->setPrompts(answeredPrompts(path, &told));
    trace->onStartStopClicked();
    trace->recordMessage(traceFrame(0x20), false);
    // QTEST compares with the row's closes column.
    QTEST(w->closeAfterAnswer(QMessageBox::StandardButton(answer)), "closes");
    // Written only when a path was given and the file reads back the one frame.
    QTEST(!path.isEmpty() && readTraceFile(path).frames.size() == 1, "written");
    // Only a completed save counts the frames as saved.
    QCOMPARE(trace->unsavedFrameCount(), QTest::currentDataTag() == QByteArray("save") ? 0 : 1);
}

void TestMainWindow::replayStartsMessagesAfresh()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("replay.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A CSV trace with two frames of 0X101.
    file.write("Time,HostTime,Direction,CAN-ID,Name,Type,Length,Data\n"
               "00:00:00.001000,,Rx,0X101,,2.0,1,01\n"
               "00:00:00.002000,,Rx,0X101,,2.0,1,02\n");
    file.close();
    auto w = makeWindow(&reports);
    ReceiveTab *view = w->receiveView();
    // Live frames before the replay: one of the file's identifier, one of another.
    for (int i = 0; i < 5; ++i)
        view->updateFromMessage(traceFrame(0x101), false);
    view->updateFromMessage(traceFrame(0x555), false);
    TraceTab *trace = w->traceTab();
    QVERIFY(trace->loadTrace(path).ok);

    // The first step starts from the first frame: the view is cleared, so only 0x101 remains, with
    // count 1.
    trace->stepForwardButton()->click();
    QCOMPARE(view->table()->rowCount(), 1);
    QCOMPARE(view->rowOf(0x555, false), -1);
    QCOMPARE(view->table()->item(view->rowOf(0x101, false), ReceiveTab::ColCount)->text(),
             QStringLiteral("1"));
    // Going on counts on; only a new start from the first frame starts afresh.
    trace->stepForwardButton()->click();
    QCOMPARE(view->table()->item(view->rowOf(0x101, false), ReceiveTab::ColCount)->text(),
             QStringLiteral("2"));
}

void TestMainWindow::clearMenuAsksForUnsavedFrames()
{
    auto w = makeWindow(&reports);
    TraceTab *trace = w->traceTab();
    QStringList told;
    TraceTab::Prompts prompts = answeredPrompts(QString(), &told);
    QStringList asked;
    // The save, discard or cancel question is answered Cancel and its title kept.
    prompts.askSaveDiscardCancel = [&asked](const QString &title, const QString &) {
        asked << title;
        return QMessageBox::Cancel;
    };
    trace->setPrompts(prompts);
    trace->onStartStopClicked();
    trace->recordMessage(traceFrame(0x20), false);
    QAction *clear = nullptr;
    // Looks for the Trace menu by its text, then for its Clear item.
    for (QAction *menu : w->menuBar()->actions()) {
        if (menu->text() != QStringLiteral("T&race"))
            continue;
        for (QAction *item : menu->menu()->actions()) {
            if (item->text() == QStringLiteral("&Clear"))
                clear = item;
        }
    }
    QVERIFY(clear);
    clear->trigger();
    // Clear asked the one question about unsaved frames.
    QCOMPARE(asked, QStringList{"Unsaved Trace"});
    // Cancelled: the recorded frame is still there.
    QCOMPARE(trace->traceStore().size(), 1);
}

// QTEST_MAIN creates the application object and runs each private slot as a test, with init before
// and cleanup after each one.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
