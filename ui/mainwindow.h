#pragma once

#include "canmessage.h"
#include "capturesession.h"
#include "diskrecorder.h"
#include "statusbarview.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class AdvancedFilterDialog;
class Backend;
class BusLoadMonitor;
class BusLoadWidget;
class CanStatisticsWindow;
class CanInterface;
class DeviceControlPanel;
class DbcTab;
class DeviceIdTab;
class HelpMenu;
class LogTab;
class QAction;
class QMenu;
class QSplitter;
class QTabWidget;
class QThread;
class QTimer;
class ReceiveTab;
class SignalPlotTab;
class SignalWatchTab;
class TraceTab;
class TransmitTab;

// The application's window: the device control panel above the tabs, the status bar below.
// It owns the connection to one channel at a time, read by its capture session, and the
// routing of every frame the session hands over to the views.
class MainWindow : public QMainWindow, private CaptureSession::Subscriber
{
    Q_OBJECT

public:
    static constexpr int kStatusIntervalMs = 250;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Selects the first device-list entry whose channel index is n; false when none matches.
    bool selectChannel(int n);

    // Warning boxes go through this; tests replace it to read the texts without a modal box.
    void setMessageReporter(std::function<void(const QString &title, const QString &text)> r);
    // The Save / Discard / Cancel question asked on close while the trace holds unsaved
    // frames; tests replace it to answer without a modal box.
    using CloseQuestion =
        std::function<QMessageBox::StandardButton(const QString &title, const QString &text)>;
    void setCloseQuestion(CloseQuestion question);
    // What closing does with the answer: Save saves the trace (true when it was saved),
    // Discard closes, anything else keeps the window open. True when the window may close.
    bool closeAfterAnswer(QMessageBox::StandardButton answer);
    // The same for a transmit list changed since it was last exported: Save exports it.
    bool closeListAfterAnswer(QMessageBox::StandardButton answer);
    // True once the database and the plotted signals of the last run are back (they are read
    // after the window is up).
    bool settingsRestored() const { return restored; }

    CanInterface *channel() const { return openChannel; }
    bool isConnected() const;
    DeviceControlPanel *devicePanel() const { return panel; }
    StatusBarView *statusView() const { return status; }
    QTabWidget *tabs() const { return tabWidget; }
    ReceiveTab *receiveView() const { return receive; }
    TransmitTab *transmitList() const { return transmit; }
    TraceTab *traceTab() const { return trace; }
    DeviceIdTab *deviceTab() const { return device; }
    LogTab *logTab() const { return log; }
    DbcTab *dbcTab() const { return dbc; }
    SignalWatchTab *signalsTab() const { return watch; }
    SignalPlotTab *plotTab() const { return plotView; }
    CanStatisticsWindow *statisticsTab() const { return statistics; }
    BusLoadWidget *busLoadView() const { return busLoad; }
    BusLoadMonitor *busLoadMonitor() const { return busMonitor; }
    QAction *resetAction() const { return resetAct; }
    HelpMenu *helpMenu() const { return help; }
    QAction *showAllAction() const { return showAllAct; }
    QAction *saveTraceAction() const { return saveTraceAct; }
    QAction *loadTraceAction() const { return loadTraceAct; }
    QAction *exitAction() const { return exitAct; }
    QAction *recordToFileAction() const { return recordFileAct; }
    QAction *stopRecordingToFileAction() const { return stopFileAct; }
    // Starts recording every frame received and sent, from now on and across Disconnect and
    // Connect, into files as the settings say; false after reporting why it cannot.
    bool startRecordingToFile(const RecordingSettings &settings);
    void stopRecordingToFile();
    const DiskRecorder &diskRecorder() const { return *recorder; }
    // Asks for the settings (a dialog; tests replace it) and starts recording.
    using RecordingQuestion = std::function<std::optional<RecordingSettings>(
        const RecordingSettings &initial)>;
    void setRecordingQuestion(RecordingQuestion question) { recordingQuestion = std::move(question); }
    // Asked at start when recordings of an earlier run were never closed: true finalizes them.
    // Tests answer it without a modal box; set it before the window's first event loop turn.
    using FinalizeQuestion = std::function<bool(const QString &title, const QString &text)>;
    void setFinalizeQuestion(FinalizeQuestion question) { finalizeQuestion = std::move(question); }
    QSplitter *messagesSplitter() const { return splitter; }
    QThread *receiveThread() const;
    CaptureSession *captureSession() const { return capture; }
    uint64_t receiveCount() const { return rxCount; }
    uint64_t transmitCount() const { return txCount; }
    const DriverCounters &counterDisplays() const { return displays; }

    // The views a received batch goes to, each once per batch.
    enum class BatchView { Messages, Trace, Statistics, BusLoad, Signals, Plot };
    // Called after each view took a batch (tests count the hand-overs through it).
    void setBatchProbe(std::function<void(BatchView view, qsizetype frames)> probe);

protected:
    void closeEvent(QCloseEvent *event) override;

private Q_SLOTS:
    void connectDevice();
    void disconnectDevice();
    void refreshDevices();
    void onMessagesReceived(const QList<CanMessage> &frames);
    void onReceiveThreadFinished();
    void onReceiveMessageAdded(bool wasRx);
    void onReceiveMessagesAdded(qsizetype rx, qsizetype tx);
    void onReceiveCleared();
    void onTransmitMessageSent(const CanMessage &msg);
    void onTransmitCleared();
    void onResetRequested();
    void onSaveTrace();
    void onReplayFrame(const CanMessage &msg);
    void onDisplayFilterRequested();

private:
    void buildMenus();
    void buildTabs();
    // The Messages view's ordering and highlight choices, under View.
    void addMessagesViewActions();
    void populateDeviceList();
    CanInterface *selectedInterface() const;
    void updateConnectionState();
    void updateCounters();
    void showStatus(bool latchBusState);
    void takeCounterBaselines();
    void onStatusTick();
    void updateRecordingBadge();
    void onRecordToFile();
    // The status bar's line of the recording to disk, the Log's lines of closed parts, and the
    // end of a recording that stopped by itself.
    void updateDiskRecording();
    // Offers to finalize the files an earlier run left unclosed.
    void offerToFinalizeRecordings(const QStringList &unclosed);
    void startReceiveThread();
    void stopReceiveThread();
    // A batch of the capture session.
    void takeFrames(const QList<CanMessage> &frames) override;
    void distributeToAnalysis(const CanMessage &msg);
    void distributeToAnalysis(const QList<CanMessage> &frames);
    void probe(BatchView view, qsizetype frames);
    // Window size, splitter, database, transmit list and plotted signals, at close (the bus
    // is remembered at each connect).
    void saveSettings();
    void restoreSettings();
    void report(const QString &title, const QString &text);

    Backend *backend;
    CanInterface *openChannel = nullptr;
    CaptureSession *capture = nullptr;
    DeviceControlPanel *panel = nullptr;
    QTabWidget *tabWidget = nullptr;
    ReceiveTab *receive = nullptr;
    TransmitTab *transmit = nullptr;
    TraceTab *trace = nullptr;
    DeviceIdTab *device = nullptr;
    LogTab *log = nullptr;
    DbcTab *dbc = nullptr;
    SignalWatchTab *watch = nullptr;
    SignalPlotTab *plotView = nullptr;
    CanStatisticsWindow *statistics = nullptr;
    BusLoadWidget *busLoad = nullptr;
    BusLoadMonitor *busMonitor = nullptr;
    AdvancedFilterDialog *filterDialog = nullptr;
    QAction *resetAct = nullptr;
    QAction *showAllAct = nullptr;
    QAction *saveTraceAct = nullptr;
    QAction *loadTraceAct = nullptr;
    QAction *exitAct = nullptr;
    QAction *recordFileAct = nullptr;
    QAction *stopFileAct = nullptr;
    std::unique_ptr<DiskRecorder> recorder;
    RecordingSettings recordingSettings;
    RecordingQuestion recordingQuestion;
    FinalizeQuestion finalizeQuestion;
    // Parts being written, as the settings hold them for the next start after a crash.
    QStringList unfinishedParts;
    bool diskRecordingShown = false;
    QSplitter *splitter = nullptr;
    bool restored = false;
    QMenu *viewMenu = nullptr;
    HelpMenu *help = nullptr;
    StatusBarView *status = nullptr;
    QTimer *statusTimer = nullptr;

    uint64_t rxCount = 0;
    uint64_t txCount = 0;
    uint64_t updateCount = 0;
    // The counts changed since the status bar last showed them; it shows them at its tick.
    bool countersStale = false;
    std::function<void(BatchView, qsizetype)> batchProbe;
    DriverCounters displays;
    DriverCounters baselines;
    std::function<void(const QString &, const QString &)> reporter;
    CloseQuestion closeQuestion;
};
