/*
 * Builds the main window from a device panel, tabbed views and menus, and wires them to the
 * backend, a capture session and a disk recorder. Connecting opens the selected interface with the
 * panel's settings, resets counts and driver-counter baselines, and starts receiving through the
 * capture session, whose frame batches reach onMessagesReceived by way of takeFrames. That method
 * splits each batch into confirmed sends and received frames, records both to disk, and feeds the
 * received ones to the Messages, Trace and analysis views. A status timer refreshes counters,
 * recording badges and the disk recording state; closing asks about an unsaved trace and transmit
 * list before settings are saved.
 */
#include "mainwindow.h"

#include "advancedfilterdialog.h"
#include "backend.h"
#include "busloadmonitor.h"
#include "busloadwidget.h"
#include "caninterface.h"
#include "canstatisticswindow.h"
#include "dbctab.h"
#include "devicecontrolpanel.h"
#include "deviceidtab.h"
#include "driverreport.h"
#include "helpmenu.h"
#include "logtab.h"
#include "platform.h"
#include "recordingrepair.h"
#include "recordtofiledialog.h"
#include "receivetab.h"
#include "sessionsettings.h"
#include "signalplottab.h"
#include "signalwatchtab.h"
#include "tracetab.h"
#include "transmittab.h"
#include "windowplacement.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kWindowWidth = 950;
constexpr int kWindowHeight = 650;
constexpr int kCentralSpacing = 5;
constexpr int kCentralMargin = 5;
// Every 64th showStatus call also copies a readFast result into the counters from RxFrames through
// RxOverruns.
constexpr uint64_t kFastRefreshEvery = 64;

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), backend(Backend::instance()), recorder(std::make_unique<DiskRecorder>())
{
    setWindowTitle(QCoreApplication::applicationName());
    const QRect initial =
        initialWindowGeometry(QSize(kWindowWidth, kWindowHeight), screen()->availableGeometry());
    setGeometry(initial);
    // The frame is known only once the window shows; a size set since then is left alone.
    QTimer::singleShot(0, this, [this, initial] {
        if (geometry().size() == initial.size())
            keepFrameOnScreen(this);
    });
    // Turned on here and off in the destructor, so it lasts exactly as long as the window.
    requestFineTimerResolution(true);
    // Replaceable through setMessageReporter and setCloseQuestion; the defaults show message boxes
    // parented to this window.
    reporter = [this](const QString &title, const QString &text) {
        QMessageBox::warning(this, title, text);
    };
    closeQuestion = [this](const QString &title, const QString &text) {
        return QMessageBox::question(this, title, text,
                                     QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                     QMessageBox::Save);
    };

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setSpacing(kCentralSpacing);
    layout->setContentsMargins(kCentralMargin, kCentralMargin, kCentralMargin, kCentralMargin);
    setCentralWidget(central);
    // The menu lambdas read transmit and trace only when triggered, by which time buildTabs has
    // set them.
    buildMenus();

    capture = new CaptureSession(this);
    capture->subscribe(this);
    connect(capture, &CaptureSession::busEnded, this, &MainWindow::onReceiveThreadFinished);

    panel = new DeviceControlPanel(central);
    layout->addWidget(panel);
    connect(panel->refreshButton(), &QPushButton::clicked, this, &MainWindow::refreshDevices);
    connect(panel->fdBox(), &QCheckBox::toggled, this, &MainWindow::updateConnectionState);
    connect(panel->connectButton(), &QPushButton::clicked, this, &MainWindow::connectDevice);
    connect(panel->disconnectButton(), &QPushButton::clicked, this, &MainWindow::disconnectDevice);
    connect(panel->resetButton(), &QPushButton::clicked, this, &MainWindow::onResetRequested);
    connect(panel->deviceList(), &QComboBox::currentIndexChanged, this,
            &MainWindow::updateConnectionState);
    // The interface list is scanned once here; refreshDevices repeats the same scan and fill later
    // on request.
    backend->updateInterfaceList();
    populateDeviceList();

    // buildTabs must come before addMessagesViewActions and the connects below, which use receive,
    // log and device.
    buildTabs();
    addMessagesViewActions();
    layout->addWidget(tabWidget, 1);

    // Registered by name so log_level_t values can be carried by a queued connection.
    qRegisterMetaType<log_level_t>("log_level_t");
    connect(backend, &Backend::onLogMessage, log, &LogTab::appendMessage);

    // Made before the first updateConnectionState call below, which shows the connection state on
    // it.
    status = new StatusBarView(statusBar());
    connect(device, &DeviceIdTab::terminationEngaged, status, &StatusBarView::showTermination);
    updateConnectionState();

    // Each tick refreshes counters, the trace recording badge and the disk recording state.
    statusTimer = new QTimer(this);
    statusTimer->setInterval(kStatusIntervalMs);
    connect(statusTimer, &QTimer::timeout, this, &MainWindow::onStatusTick);
    statusTimer->start();
    // Restored last, once every view and the panel it fills exist.
    restoreSettings();
}

MainWindow::~MainWindow()
{
    // Receiving and cyclic sends end before the recorder stops, so nothing more is handed to it
    // afterwards.
    disconnectDevice();
    // Whatever is queued still goes to the file, which is closed whole.
    recorder->stop();
    requestFineTimerResolution(false);
}

void MainWindow::buildMenus()
{
    // The transmit list is created with the tabs, after the menus: the menu items reach it
    // through the window.
    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("&Import XML..."), this, [this] { transmit->importXml(); });
    file->addAction(tr("&Export XML..."), this, [this] { transmit->exportXml(); });
    file->addSeparator();
    saveTraceAct = file->addAction(tr("&Save Trace..."), this, &MainWindow::onSaveTrace);
    saveTraceAct->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    recordFileAct = file->addAction(tr("&Record to File..."), this, &MainWindow::onRecordToFile);
    recordFileAct->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    stopFileAct = file->addAction(tr("Stop Recording to File"), this,
                                  &MainWindow::stopRecordingToFile);
    stopFileAct->setEnabled(false);
    file->addSeparator();
    exitAct = file->addAction(tr("E&xit"), this, &QWidget::close);
    exitAct->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    // Escape is left to what it does everywhere (close a popup, cancel an edit): a reset on a
    // live bus clears what the user was looking at, so it takes a deliberate chord.
    QMenu *can = menuBar()->addMenu(tr("&CAN"));
    resetAct = can->addAction(tr("&Reset"), this, &MainWindow::onResetRequested);
    resetAct->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));

    QMenu *transmitMenu = menuBar()->addMenu(tr("&Transmit"));
    transmitMenu->addAction(tr("Stop All &Cycles"), this, [this] { transmit->stopAllCycles(); });
    transmitMenu->addAction(tr("&Reset Counters"), this, [this] { transmit->resetCounters(); });
    transmitMenu->addSeparator();
    transmitMenu->addAction(tr("C&lear List"), this, [this] { transmit->requestClear(); });

    QMenu *view = menuBar()->addMenu(tr("&View"));
    viewMenu = view;
    QAction *filterAct =
        view->addAction(tr("&Display Filter..."), this, &MainWindow::onDisplayFilterRequested);
    filterAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+F")));
    // An empty FilterSet shows every frame; the action is enabled only while the current filter
    // has an enabled rule, through the displayFilterChanged connection below.
    showAllAct = view->addAction(tr("&Show All Frames"), this,
                                 [this] { backend->setDisplayFilter(FilterSet()); });
    showAllAct->setEnabled(false);

    QMenu *traceMenu = menuBar()->addMenu(tr("T&race"));
    // The badge is refreshed at once instead of at the next status tick.
    traceMenu->addAction(tr("&Start / Stop Recording"), this, [this] {
        trace->onStartStopClicked();
        updateRecordingBadge();
    });
    traceMenu->addAction(tr("&Clear"), this, [this] { trace->onClearClicked(); });
    traceMenu->addSeparator();
    traceMenu->addAction(tr("Sa&ve CSV..."), this, [this] { trace->onSaveClicked(); });
    loadTraceAct = traceMenu->addAction(tr("&Load..."), this, [this] { trace->onLoadClicked(); });
    loadTraceAct->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(backend, &Backend::displayFilterChanged, this,
            [this] { showAllAct->setEnabled(backend->displayFilter().hasEnabledRule()); });

    help = new HelpMenu(this);
    menuBar()->addMenu(help);
}

void MainWindow::buildTabs()
{
    // Parented to the central widget; the constructor adds it to the layout after the view actions
    // are added.
    tabWidget = new QTabWidget(centralWidget());

    auto *messages = new QWidget(tabWidget);
    auto *messagesLayout = new QVBoxLayout(messages);
    messagesLayout->setContentsMargins(0, 0, 0, 0);
    splitter = new QSplitter(Qt::Vertical, messages);
    splitter->setObjectName(QStringLiteral("messagesSplitter"));
    receive = new ReceiveTab(backend, splitter);
    transmit = new TransmitTab(splitter);
    splitter->addWidget(receive);
    splitter->addWidget(transmit);
    // Equal stretch factors share extra height evenly between the received and transmit lists
    // until a saved splitter state replaces the sizes.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    messagesLayout->addWidget(splitter);
    tabWidget->addTab(messages, tr("Messages"));

    trace = new TraceTab(backend, tabWidget);
    tabWidget->addTab(trace, tr("Trace"));
    // A triggered recording begins with the trace's frames of the pre-trigger time: the
    // frames recorded so far (the trace takes each frame after the recorder), oldest first.
    recorder->setPreTriggerFrames([this](quint64 fromUs) {
        QList<CanMessage> window;
        const TraceStore &store = trace->traceStore();
        const std::deque<TraceEntry> &entries = store.entries();
        const quint64 base = store.recordingBase();
        auto first = entries.end();
        // Walks back from the newest entry while entries are at or after fromUs, stopping at the
        // first older one, so entries must be in time order. Example: base 1000 and entry times 0,
        // 50, 90 are absolute 1000, 1050, 1090; with fromUs 1060 the walk stops before 1050 and
        // one frame is returned.
        while (first != entries.begin() && base + std::prev(first)->time >= fromUs)
            --first;
        for (auto it = first; it != entries.end(); ++it) {
            CanMessage msg = TraceStore::messageFromEntry(*it);
            // Timestamps are made absolute again by adding the recording base, the same scale
            // fromUs uses.
            msg.setTimestampUs(base + it->time);
            window.append(msg);
        }
        return window;
    });

    statistics = new CanStatisticsWindow(tabWidget, backend);
    tabWidget->addTab(statistics, tr("Statistics"));
    // The monitor is owned by the window, shown by the Bus Load tab, and fed frames through
    // distributeToAnalysis.
    busMonitor = new BusLoadMonitor(this);
    busLoad = new BusLoadWidget(tabWidget);
    busLoad->setMonitor(busMonitor);
    tabWidget->addTab(busLoad, tr("Bus Load"));

    device = new DeviceIdTab(tabWidget);
    tabWidget->addTab(device, tr("Device"));
    dbc = new DbcTab(tabWidget);
    tabWidget->addTab(dbc, tr("DBC"));
    watch = new SignalWatchTab(tabWidget);
    tabWidget->addTab(watch, tr("Signals"));
    plotView = new SignalPlotTab(tabWidget);
    tabWidget->addTab(plotView, tr("Plot"));
    log = new LogTab(tabWidget);
    tabWidget->addTab(log, tr("Log"));

    connect(receive, &ReceiveTab::messageAdded, this, &MainWindow::onReceiveMessageAdded);
    connect(receive, &ReceiveTab::messagesAdded, this, &MainWindow::onReceiveMessagesAdded);
    connect(receive, &ReceiveTab::cleared, this, &MainWindow::onReceiveCleared);
    connect(receive, &ReceiveTab::filterRequested, this, &MainWindow::onDisplayFilterRequested);
    connect(transmit, &TransmitTab::messageSent, this, &MainWindow::onTransmitMessageSent);
    connect(transmit, &TransmitTab::messageSendFailed, this, &MainWindow::updateCounters);
    connect(transmit, &TransmitTab::cleared, this, &MainWindow::onTransmitCleared);
    connect(trace, &TraceTab::replayFrame, this, &MainWindow::onReplayFrame);
    // Replayed frames are counted on their own, not on top of the live ones.
    connect(trace, &TraceTab::replayStarted, receive, &ReceiveTab::clearRows);
    connect(trace->startButton(), &QPushButton::clicked, this, &MainWindow::updateRecordingBadge);
    connect(trace, &TraceTab::filterRequested, this, &MainWindow::onDisplayFilterRequested);
    connect(trace, &TraceTab::recordToDiskRequested, this, &MainWindow::onRecordToFile);
    // A signal picked in the DBC tab is added to the Signals or Plot tab, which then comes to the
    // front.
    connect(dbc, &DbcTab::watchRequested, this,
            [this](uint32_t canId, bool extended, const QString &signalName) {
                watch->addSignal(canId, extended, signalName);
                tabWidget->setCurrentWidget(watch);
            });
    connect(dbc, &DbcTab::plotRequested, this,
            [this](uint32_t canId, bool extended, const QString &signalName) {
                plotView->addSignal(canId, extended, signalName);
                tabWidget->setCurrentWidget(plotView);
            });
}

void MainWindow::addMessagesViewActions()
{
    // The receive tab's own actions are added, so the menu and the tab share one checked state.
    viewMenu->addSeparator();
    viewMenu->addAction(receive->arrivalOrderAction());
    viewMenu->addAction(receive->highlightChangedBytesAction());
}

void MainWindow::setMessageReporter(std::function<void(const QString &, const QString &)> r)
{
    reporter = std::move(r);
}

void MainWindow::setCloseQuestion(CloseQuestion question)
{
    closeQuestion = std::move(question);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The trace is asked about first; a refusal there ends the close before the transmit list is
    // asked about.
    const qint64 unsaved = trace->unsavedFrameCount();
    if (unsaved > 0 && closeQuestion) {
        const QMessageBox::StandardButton answer = closeQuestion(
            tr("Unsaved Trace"),
            tr("The trace holds %1 frames recorded since it was last saved.\n\nSave them before "
               "closing?")
                .arg(unsaved));
        // A Save that fails or is cancelled also keeps the window open, since closeAfterAnswer
        // then returns false.
        if (!closeAfterAnswer(answer)) {
            event->ignore();
            return;
        }
    }
    // An empty list is never asked about, even when marked changed.
    if (transmit->hasUnsavedChanges() && transmit->rowCount() > 0 && closeQuestion) {
        const QMessageBox::StandardButton answer = closeQuestion(tr("Unsaved Transmit List"),
            tr("The transmit list has changes that were not exported to a file.\n\nExport it "
               "before closing?"));
        if (!closeListAfterAnswer(answer)) {
            event->ignore();
            return;
        }
    }
    // Reached only once both questions, where asked, allow the close.
    saveSettings();
    QMainWindow::closeEvent(event);
}

bool MainWindow::closeListAfterAnswer(QMessageBox::StandardButton answer)
{
    // Save closes only when the export succeeds; Discard closes; Cancel or any other answer keeps
    // the window open.
    switch (answer) {
    case QMessageBox::Save:
        return transmit->exportWithDialog();
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

void MainWindow::saveSettings()
{
    SessionSettings::saveWindow(saveGeometry(), splitter->saveState());
    // A path is stored only while a database is loaded; an empty path stores an empty list rather
    // than one empty entry.
    const QString dbcPath = backend->hasDatabase() ? backend->dbcPath() : QString();
    SessionSettings::saveDatabaseFiles(dbcPath.isEmpty() ? QStringList() : QStringList { dbcPath });
    SessionSettings::saveTransmitList(transmit->records());
    SessionSettings::savePlottedSignals(plotView->plottedSignals());
}

void MainWindow::restoreSettings()
{
    const QByteArray geometry = SessionSettings::windowGeometry();
    // An empty blob means nothing was saved, so the geometry set in the constructor stays.
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    const QByteArray splitterState = SessionSettings::splitterState();
    if (!splitterState.isEmpty())
        splitter->restoreState(splitterState);
    SessionSettings::restoreBus(*panel, *backend);
    recordingSettings = SessionSettings::recording();
    // Taken now, before this run records anything; asked with the window up.
    const QStringList unclosed = SessionSettings::unfinishedRecordings();
    if (!unclosed.isEmpty()) {
        // Cleared before the question is asked, so these files are not listed again after a
        // further crash, whatever the answer.
        SessionSettings::saveUnfinishedRecordings({});
        // Deferred to the event loop, so the question opens after the constructor, over a visible
        // window.
        QTimer::singleShot(0, this, [this, unclosed] { offerToFinalizeRecordings(unclosed); });
    }
    updateConnectionState();
    const TransmitListRecords list = SessionSettings::transmitList();
    if (!list.isEmpty()) {
        transmit->appendRecords(list);
        // Restored rows are marked saved, so only later edits lead to the close question about the
        // transmit list.
        transmit->markSaved();
    }

    // The database is read with the window up (its tab shows the progress); the plotted
    // signals follow it.
    const QStringList dbcFiles = SessionSettings::databaseFiles();
    const QList<SignalPlotTab::PlottedSignal> plotted = SessionSettings::plottedSignals();
    // restored is set at once when there is nothing to load; otherwise only at the end of the
    // deferred load below.
    if (dbcFiles.isEmpty() && plotted.isEmpty()) {
        restored = true;
        return;
    }
    QTimer::singleShot(0, this, [this, dbcFiles, plotted] {
        for (const QString &path : dbcFiles) {
            // A remembered database file that no longer exists is skipped without any message.
            if (QFileInfo::exists(path))
                dbc->loadFile(path);
        }
        // Plotted signals are added after the database files in the same call, so their lookup can
        // see the loaded database.
        for (const SignalPlotTab::PlottedSignal &s : plotted)
            plotView->addSignal(s.identifier, s.extended, s.signalName);
        restored = true;
    });
}

bool MainWindow::closeAfterAnswer(QMessageBox::StandardButton answer)
{
    switch (answer) {
    case QMessageBox::Save:
        return trace->saveWithDialog();
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

void MainWindow::report(const QString &title, const QString &text)
{
    if (reporter)
        reporter(title, text);
}

bool MainWindow::isConnected() const
{
    // A remembered channel that closed underneath counts as not connected.
    return openChannel && openChannel->isOpen();
}

void MainWindow::populateDeviceList()
{
    QComboBox *list = panel->deviceList();
    // The current selection's device and channel are remembered so the rebuilt list can select the
    // same one again.
    QString rememberedId;
    int rememberedChannel = 0;
    if (const CanInterface *selected = selectedInterface()) {
        const DeviceIdentity id = selected->identity();
        rememberedId = id.deviceId;
        rememberedChannel = id.channel;
    }
    // Signals are blocked while the list is rebuilt, so clearing and refilling it does not run
    // updateConnectionState for each change; the earlier block state is put back.
    const bool wasBlocked = list->blockSignals(true);
    list->clear();
    for (quint16 id : backend->getInterfaceIdList()) {
        const CanInterface *iface = backend->getInterfaceById(id);
        if (!iface)
            continue;
        // Item data is the backend's interface id, which selectedInterface and selectChannel read
        // back.
        list->addItem(QStringLiteral("%1 - %2").arg(iface->description(), iface->name()),
                      uint(id));
        if (!rememberedId.isEmpty()) {
            const DeviceIdentity identity = iface->identity();
            if (identity.deviceId == rememberedId && identity.channel == rememberedChannel)
                list->setCurrentIndex(list->count() - 1);
        }
    }
    // A list with a placeholder text selects nothing by itself when filled.
    if (list->currentIndex() < 0 && list->count() > 0)
        list->setCurrentIndex(0);
    // An empty list explains itself in its tooltip; a filled one has no tooltip.
    list->setToolTip(list->count() == 0 ? noBusHint() : QString());
    list->blockSignals(wasBlocked);
}

CanInterface *MainWindow::selectedInterface() const
{
    const QComboBox *list = panel->deviceList();
    // An index of -1 means nothing is selected, which includes an empty list.
    if (list->currentIndex() < 0)
        return nullptr;
    return backend->getInterfaceById(quint16(list->currentData().toUInt()));
}

bool MainWindow::selectChannel(int n)
{
    QComboBox *list = panel->deviceList();
    for (int i = 0; i < list->count(); ++i) {
        const CanInterface *iface = backend->getInterfaceById(quint16(list->itemData(i).toUInt()));
        // The first entry whose channel number equals n is selected; false when no entry matches.
        if (iface && iface->identity().channel == n) {
            list->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

void MainWindow::refreshDevices()
{
    // Refused while a channel is open; a remembered channel that is no longer open is disconnected
    // below and the rescan goes ahead.
    if (isConnected())
        return;
    // A channel that closed underneath (unplugged) is still remembered: end its thread and
    // measurement before the rescan deletes it.
    if (openChannel)
        disconnectDevice();
    // The Device tab drops its interface before the rescan, while that interface still exists.
    device->setInterface(nullptr);
    backend->updateInterfaceList();
    populateDeviceList();
    updateConnectionState();
}

void MainWindow::connectDevice()
{
    if (panel->deviceList()->count() == 0)
        return;
    // Also a channel that closed underneath: its receive thread and measurement end first.
    if (openChannel)
        disconnectDevice();

    CanInterface *iface =
        backend->getInterfaceById(quint16(panel->deviceList()->currentData().toUInt()));
    if (!iface) {
        report(tr("Error"), tr("Cannot get device interface"));
        return;
    }
    ChannelSettings settings;
    settings.bitrate = panel->bitrate();
    settings.samplePoint = panel->samplePoint();
    // FD is applied only when both checked and offered by the interface; otherwise the data rates
    // in settings stay at their defaults.
    const bool fdApplied = panel->fdBox()->isChecked() && (iface->capabilities() & CapFd);
    if (fdApplied) {
        settings.fd = true;
        settings.dataBitrate = panel->dataBitrate();
        settings.dataSamplePoint = panel->dataSamplePoint();
    }
    settings.listenOnly = panel->listenOnlyBox()->isChecked();
    settings.oneShot = panel->oneShotBox()->isChecked();
    // Settings go to the interface before open(); success is judged by isOpen() afterwards.
    iface->applySettings(settings);
    iface->open();
    if (!iface->isOpen()) {
        report(tr("Error"), tr("Cannot open: %1").arg(iface->name()));
        return;
    }

    openChannel = iface;
    // Saved only after a successful open, so a failed attempt does not replace the remembered bus.
    SessionSettings::saveBus(*panel, iface->identity());
    // A new connection starts every count afresh, the Messages view's per-identifier counts
    // too, so that they and the status bar count the same frames.
    receive->clear();
    rxCount = 0;
    txCount = 0;
    displays = {};
    // Baselines are read from the channel just opened, so driver counts shown start at zero for
    // this connection.
    takeCounterBaselines();
    const int nominalRate = int(iface->bitrate());
    // The data rate the channel runs at: 0 when FD was not applied or the adapter refused it.
    const int dataRate = int(iface->dataBitrate());
    // Sends the channel cannot make are refused at the form, not by the adapter.
    transmit->setSendModes(dataRate > 0, settings.listenOnly);
    transmit->setInterface(openChannel);
    busMonitor->setBitRates(nominalRate, dataRate);
    busMonitor->start();
    busLoad->setBitRates(nominalRate, dataRate);
    // The measurement starts before the receive thread, so the first frames arrive with it
    // running.
    backend->startMeasurement();
    startReceiveThread();
    updateConnectionState();
    updateCounters();
}

void MainWindow::disconnectDevice()
{
    // Receiving stops first, so no batch is delivered while the channel is being taken down.
    stopReceiveThread();
    if (busMonitor)
        busMonitor->stop();
    backend->stopMeasurement();
    if (transmit) {
        transmit->stopAllCycles();
        transmit->setInterface(nullptr);
    }
    // Nothing sends any more and the bus is not read: the confirmations still owed come in.
    capture->collectLastConfirmations(openChannel, 0);
    // Also a channel that closed underneath: close() gives back what it still holds.
    if (openChannel)
        openChannel->close();
    // Cleared after close, so updateConnectionState shows the disconnected state.
    openChannel = nullptr;
    updateConnectionState();
}

QThread *MainWindow::receiveThread() const
{
    // Null when no channel is remembered.
    return openChannel ? capture->receiveThread(openChannel) : nullptr;
}

void MainWindow::startReceiveThread()
{
    capture->startBus(openChannel, 0);
}

void MainWindow::stopReceiveThread()
{
    if (openChannel)
        capture->stopBus(openChannel);
}

void MainWindow::takeFrames(const QList<CanMessage> &frames)
{
    onMessagesReceived(frames);
}

void MainWindow::onReceiveThreadFinished()
{
    // The loop also ends by itself when the channel closes underneath it (an adapter pulled
    // out): the panel and the status bar then show the channel as it is, disconnected.
    if (openChannel && !openChannel->isOpen())
        updateConnectionState();
}

// One read's frames: each view takes the whole batch at once.
void MainWindow::onMessagesReceived(const QList<CanMessage> &batch)
{
    // A channel that confirms its sends hands them back here, marked transmitted: they are
    // counted and recorded as sent frames.
    QList<CanMessage> confirmedSends;
    // Anything not marked received is a send that the channel confirmed.
    for (const CanMessage &msg : batch) {
        if (!msg.isRx())
            confirmedSends.append(msg);
    }
    // Each confirmed send is matched in the transmit list, then counted, recorded to disk, traced
    // and analysed as a local send is; a batch without sends goes to the recorder whole.
    for (const CanMessage &msg : confirmedSends) {
        transmit->confirmSent(msg);
        onTransmitMessageSent(msg);
    }
    // Received frames go to disk as they came; sent ones went with onTransmitMessageSent.
    if (confirmedSends.isEmpty())
        recorder->record(batch, false);
    else {
        // A mixed batch records only its received frames here, one at a time, because the sends
        // were recorded above.
        for (const CanMessage &msg : batch) {
            if (msg.isRx())
                recorder->record(msg, false);
        }
    }
    // A batch holding only sends leaves nothing for the receive views.
    if (confirmedSends.size() == batch.size())
        return;
    QList<CanMessage> received;
    if (!confirmedSends.isEmpty()) {
        // Example: a batch of 10 with 3 sends reserves 7 and copies those 7 received frames in
        // their order.
        received.reserve(batch.size() - confirmedSends.size());
        for (const CanMessage &msg : batch) {
            if (msg.isRx())
                received.append(msg);
        }
    }
    // Without sends the batch itself is passed on and no copy is made.
    const QList<CanMessage> &frames = confirmedSends.isEmpty() ? batch : received;
    receive->updateFromMessages(frames);
    // probe does nothing unless setBatchProbe installed a function; it is called after each view
    // has taken the batch.
    probe(BatchView::Messages, frames.size());
    trace->recordMessages(frames, false);
    probe(BatchView::Trace, frames.size());
    distributeToAnalysis(frames);
}

void MainWindow::setBatchProbe(std::function<void(BatchView, qsizetype)> probeFunction)
{
    batchProbe = std::move(probeFunction);
}

void MainWindow::probe(BatchView view, qsizetype frames)
{
    if (batchProbe)
        batchProbe(view, frames);
}

void MainWindow::onTransmitMessageSent(const CanMessage &msg)
{
    // Disk first, then counts, trace and analysis; countersStale makes the next tick redraw the
    // status bar.
    recorder->record(msg, true);
    ++txCount;
    countersStale = true;
    trace->recordMessage(msg, true);
    distributeToAnalysis(msg);
}

void MainWindow::onRecordToFile()
{
    // Only one disk recording at a time; the menu item is also disabled while one runs.
    if (recorder->isRunning())
        return;
    // An empty folder or base name gets a default before the dialog shows it.
    if (recordingSettings.folder.isEmpty())
        recordingSettings.folder = QDir::homePath();
    if (recordingSettings.baseName.isEmpty())
        recordingSettings.baseName = QStringLiteral("drive");
    std::optional<RecordingSettings> chosen;
    // When recordingQuestion is set it replaces the dialog.
    if (recordingQuestion) {
        chosen = recordingQuestion(recordingSettings);
    } else {
        RecordToFileDialog dialog(recordingSettings, this);
        if (dialog.exec() == QDialog::Accepted)
            chosen = dialog.settings();
    }
    if (chosen)
        startRecordingToFile(*chosen);
}

bool MainWindow::startRecordingToFile(const RecordingSettings &settings)
{
    // Kept as chosen even if starting fails, so the next dialog opens with the same values.
    recordingSettings = settings;
    // The copy gets the looked-up signals; settings itself is saved without them.
    RecordingSettings armed = settings;
    QString error;
    // A trigger's signal is looked up now: the recorder compares its decoded value.
    for (FrameCondition *condition : { &armed.trigger.start, &armed.trigger.stop }) {
        // Cleared first so a condition that names no signal carries none into the recorder.
        condition->signal.reset();
        if (!condition->enabled || condition->signalName.isEmpty())
            continue;
        const DbcSignal *signal = backend->database().findSignal(
            condition->id, condition->extended, condition->signalName);
        // The first missing signal ends the loop, and its message goes through the same report as
        // a failed start.
        if (!signal) {
            // Example: id 416 prints as 0x1a0, since the id is formatted in base 16.
            error = tr("the signal %1 of 0x%2 is not in the loaded database")
                        .arg(condition->signalName)
                        .arg(condition->id, 0, 16);
            break;
        }
        condition->signal = *signal;
    }
    // recorder->start runs only when every named signal was found; the || skips it otherwise.
    if (!error.isEmpty() || !recorder->start(armed, &error)) {
        report(tr("Record to File"), tr("The recording could not start: %1").arg(error));
        return false;
    }
    SessionSettings::saveRecording(settings);
    // The log line names the folder while a trigger holds the file back, else the file now being
    // written.
    if (recorder->status().waitingForTrigger)
        backend->logMessage(QDateTime::currentDateTime(), log_level_info,
                            tr("Recording to %1 is waiting for its trigger")
                                .arg(QDir::toNativeSeparators(settings.folder)));
    else
        backend->logMessage(QDateTime::currentDateTime(), log_level_info,
                            tr("Recording to %1").arg(recorder->status().filePath));
    recordFileAct->setEnabled(false);
    stopFileAct->setEnabled(true);
    // Updates the status bar and the unfinished-parts list at once instead of waiting for the
    // tick.
    updateDiskRecording();
    return true;
}

void MainWindow::stopRecordingToFile()
{
    recorder->stop();
    updateDiskRecording();
}

void MainWindow::updateDiskRecording()
{
    // Closed parts are taken from the recorder, so each is logged once.
    const QStringList closed = recorder->takeClosedParts();
    for (const QString &path : closed)
        backend->logMessage(QDateTime::currentDateTime(), log_level_info,
                            tr("Recording written to %1").arg(path));
    const RecordingStatus s = recorder->status();
    // The parts not closed yet are listed in the settings, for the next start after a crash.
    QStringList unfinished = unfinishedParts;
    for (const QString &path : closed)
        unfinished.removeAll(path);
    if (s.running && !s.filePath.isEmpty() && !unfinished.contains(s.filePath)
        && !closed.contains(s.filePath))
        unfinished.append(s.filePath);
    // Settings are written only when the list changed, not on every tick.
    if (unfinished != unfinishedParts) {
        unfinishedParts = unfinished;
        SessionSettings::saveUnfinishedRecordings(unfinishedParts);
    }
    // diskRecordingShown tells a recording that just ended from one that was never running, so the
    // stop message and menu reset happen once.
    if (!s.running) {
        if (!s.error.isEmpty() && diskRecordingShown) {
            backend->logMessage(QDateTime::currentDateTime(), log_level_error,
                                tr("Recording to file stopped: %1").arg(s.error));
            status->showDiskRecording(tr("Recording stopped: %1").arg(s.error), s.error, true);
        } else if (diskRecordingShown) {
            status->showDiskRecording(QString(), QString(), false);
        }
        if (diskRecordingShown) {
            recorder->stop(); // joins the writer that ended by itself
            recordFileAct->setEnabled(true);
            stopFileAct->setEnabled(false);
        }
        diskRecordingShown = false;
        return;
    }
    diskRecordingShown = true;
    if (s.waitingForTrigger) {
        status->showDiskRecording(
            tr("\u25CB REC to file \u2014 waiting for trigger"),
            tr("Nothing is written until the start frame comes; then the files go to %1.")
                .arg(QDir::toNativeSeparators(recordingSettings.folder)),
            false);
        return;
    }
    // Elapsed whole seconds from a start time held in microseconds, never negative. Example: 3725
    // seconds show as 01:02:05.
    const qint64 seconds = qMax<qint64>(0, QDateTime::currentMSecsSinceEpoch() / 1000 - s.startUs / 1000000);
    const QString duration = QStringLiteral("%1:%2:%3")
                                 .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                                 .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    QString text = tr("\u25CF REC to file %1 \u2014 %2, %3, %4 frames")
                       .arg(QFileInfo(s.filePath).fileName(), QLocale().formattedDataSize(s.fileBytes),
                            duration, QLocale().toString(s.frames));
    // A non-zero drop count is appended and passed as the same flag the stopped-with-error case
    // sets.
    if (s.dropped > 0)
        text += tr(", %1 dropped").arg(QLocale().toString(s.dropped));
    status->showDiskRecording(text, tr("Recording every frame to %1 (part %2).")
                                        .arg(QDir::toNativeSeparators(s.filePath))
                                        .arg(s.part),
                              s.dropped > 0);
}

void MainWindow::offerToFinalizeRecordings(const QStringList &unclosed)
{
    QStringList left;
    // Files deleted since the crash are left out; nothing is asked when none remain.
    for (const QString &path : unclosed) {
        if (QFileInfo::exists(path))
            left.append(path);
    }
    if (left.isEmpty())
        return;
    const QString title = tr("Unfinished Recording");
    const QString text
        = tr("The program stopped while recording to these files, so they were never closed:\n\n"
             "%1\n\nFinalize them now? Each is written again whole, with every frame it holds.")
              .arg(left.join(QLatin1Char('\n')));
    // finalizeQuestion replaces the message box when set; one Yes covers every listed file.
    const bool finalize = finalizeQuestion
        ? finalizeQuestion(title, text)
        : QMessageBox::question(this, title, text) == QMessageBox::Yes;
    for (const QString &path : left) {
        // Declining logs a warning for each file and leaves it as it is.
        if (!finalize) {
            backend->logMessage(QDateTime::currentDateTime(), log_level_warning,
                                tr("Recording left as it is: %1").arg(path));
            continue;
        }
        QString error;
        qint64 frames = 0;
        // A failure is logged and reported, and the next file is still tried.
        if (finalizeRecording(path, &error, &frames)) {
            backend->logMessage(QDateTime::currentDateTime(), log_level_info,
                                tr("Recording finalized: %1 (%2 frames)").arg(path).arg(frames));
        } else {
            backend->logMessage(QDateTime::currentDateTime(), log_level_error,
                                tr("Recording not finalized: %1").arg(error));
            report(title, tr("%1 could not be finalized: %2").arg(path, error));
        }
    }
}

void MainWindow::onSaveTrace()
{
    trace->onSaveClicked();
}

void MainWindow::onReplayFrame(const CanMessage &msg)
{
    // Replayed frames reach only the Messages view and the signal views; statistics, bus load and
    // the recorder never see them.
    receive->updateFromMessage(msg, false);
    if (watch)
        watch->onFrame(msg);
    if (plotView)
        plotView->onFrame(msg);
}

void MainWindow::distributeToAnalysis(const QList<CanMessage> &frames)
{
    // Each view takes the whole batch in turn and is probed right after it.
    if (statistics) {
        statistics->addMessages(frames);
        probe(BatchView::Statistics, frames.size());
    }
    if (busMonitor) {
        busMonitor->addFrames(frames);
        probe(BatchView::BusLoad, frames.size());
    }
    if (watch) {
        watch->onFrames(frames);
        probe(BatchView::Signals, frames.size());
    }
    if (plotView) {
        plotView->onFrames(frames);
        probe(BatchView::Plot, frames.size());
    }
}

void MainWindow::distributeToAnalysis(const CanMessage &msg)
{
    if (statistics)
        statistics->addMessage(msg);
    if (busMonitor)
        busMonitor->addFrame(msg);
    if (watch)
        watch->onFrame(msg);
    if (plotView)
        plotView->onFrame(msg);
}

// The counts change at bus rate; the status bar shows them at its next tick.
void MainWindow::onReceiveMessageAdded(bool wasRx)
{
    // Only the counts change here; the status bar redraws at the next tick because countersStale
    // is set.
    if (wasRx)
        ++rxCount;
    else
        ++txCount;
    countersStale = true;
}

void MainWindow::onReceiveMessagesAdded(qsizetype rx, qsizetype tx)
{
    // The batch form adds both counts at once.
    rxCount += uint64_t(rx);
    txCount += uint64_t(tx);
    countersStale = true;
}

void MainWindow::onReceiveCleared()
{
    // Received counts and baselines start afresh, but the TxErrors display is saved and put back,
    // so clearing received rows does not blank the transmit error count.
    rxCount = 0;
    takeCounterBaselines();
    const int32_t txErrors = displays.values[DriverCounters::TxErrors];
    displays = {};
    displays.values[DriverCounters::TxErrors] = txErrors;
    updateCounters();
}

void MainWindow::onTransmitCleared()
{
    txCount = 0;
    // Only the TxErrors baseline moves to the channel's present count, so later readings show
    // transmit errors since this clear.
    if (openChannel)
        baselines.values[DriverCounters::TxErrors] = int32_t(openChannel->txErrorCount());
    displays.values[DriverCounters::TxErrors] = 0;
    updateCounters();
}

void MainWindow::onResetRequested()
{
    QString text;
    if (isConnected()) {
        // Receiving and the transmit tab let go of the channel while the controller resets, then
        // take it back in reverse order.
        stopReceiveThread();
        transmit->setInterface(nullptr);
        openChannel->resetController();
        transmit->setInterface(openChannel);
        startReceiveThread();
        text = tr("Reset: controller reset, counters cleared");
    } else {
        text = tr("Reset: counters cleared");
    }
    backend->logMessage(QDateTime::currentDateTime(), log_level_info, text);
    receive->clear();
    // The Statistics tab counts the same frames as the Messages view: both start afresh.
    QMetaObject::invokeMethod(statistics, "clearStatistics", Qt::DirectConnection);
    transmit->resetCounters();
    txCount = 0;
    rxCount = 0;
    // New baselines after the reset, so driver counts shown start from zero.
    takeCounterBaselines();
    displays = {};
    updateCounters();
}

void MainWindow::onDisplayFilterRequested()
{
    // Made once and reused; each request loads it with the current filter and brings it to the
    // front.
    if (!filterDialog) {
        filterDialog = new AdvancedFilterDialog(this);
        connect(filterDialog, &AdvancedFilterDialog::filterApplied, backend,
                &Backend::setDisplayFilter);
    }
    filterDialog->setFilter(backend->displayFilter());
    filterDialog->show();
    filterDialog->raise();
    filterDialog->activateWindow();
}

void MainWindow::updateConnectionState()
{
    const bool connected = isConnected();
    // When connected the open channel is shown; otherwise the panel and Device tab describe the
    // selected, not yet opened interface.
    CanInterface *target = connected ? openChannel : selectedInterface();
    panel->applyState(connected, target);
    if (transmit)
        transmit->setSendEnabled(connected);
    if (connected) {
        status->showConnected(openChannel->modeText(), openChannel->bitrate(), openChannel->dataBitrate());
        // Example: a channel at 500000 bit/s shows as 500 kbps, the integer division dropping any
        // remainder.
        setWindowTitle(QStringLiteral("%1 - %2 @ %3 kbps")
                           .arg(QCoreApplication::applicationName(), openChannel->name(),
                                QString::number(openChannel->bitrate() / 1000)));
    } else {
        if (status)
            status->showDisconnected();
        setWindowTitle(QCoreApplication::applicationName());
    }
    if (device)
        device->setInterface(target);
}

void MainWindow::takeCounterBaselines()
{
    // Without a channel the baselines are default-constructed DriverCounters.
    baselines = openChannel ? DriverCounters::read(*openChannel) : DriverCounters();
}

void MainWindow::onStatusTick()
{
    updateRecordingBadge();
    updateDiskRecording();
    // Connected: counters are read again each tick relative to the baselines. Disconnected: the
    // tick returns early unless some count changed since the last redraw.
    if (openChannel)
        displays = DriverCounters::read(*openChannel).since(baselines);
    else if (!countersStale)
        return;
    showStatus(true);
}

void MainWindow::updateCounters()
{
    showStatus(false);
}

// Only the 250 ms refresh takes the channel's latched bus state; other refreshes (a failed
// send) read it, so a short bus off stays shown until the next refresh.
void MainWindow::showStatus(bool latchBusState)
{
    countersStale = false;
    // updateCount counts showStatus calls from zero; example: calls 63, 127 and 191 take the
    // readFast path.
    const uint64_t before = updateCount++;
    if (before % kFastRefreshEvery == kFastRefreshEvery - 1 && openChannel) {
        const DriverCounters fresh = DriverCounters::readFast(*openChannel, baselines).since(baselines);
        // Only the entries from RxFrames through RxOverruns come from the fast read; the rest keep
        // their last values.
        for (int i = DriverCounters::RxFrames; i <= DriverCounters::RxOverruns; ++i)
            displays.values[i] = fresh.values[i];
    }
    status->showCounters(rxCount, txCount, displays);
    status->showBusState(openChannel, latchBusState);
}

// A recording runs on whichever tab is in front; the status bar shows it everywhere.
void MainWindow::updateRecordingBadge()
{
    // Shows whether the trace records, its entry count against TraceStore::kStoreLimit, and its
    // dropped-frames text.
    status->showRecording(trace->isRecording(), trace->traceStore().size(),
                          TraceStore::kStoreLimit, trace->droppedSinceText());
}
