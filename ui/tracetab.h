#pragma once

#include "canmessage.h"
#include "replaycontroller.h"
#include "tracefilecontroller.h"
#include "tracestore.h"

#include <QMessageBox>
#include <QWidget>

#include <bitset>
#include <functional>
#include <memory>

class Backend;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

// The "Trace" tab: records received and transmitted frames into the trace store and shows the
// most recent of them in a table refreshed in batches. Saving and loading run through a
// TraceFileController, replay through a ReplayController; the tab wires them to its buttons and
// its table. The display filter hides rows only; the store keeps every frame.
class TraceTab : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDisplayFlushMs = 33;
    static constexpr int kPlaybackTickMs = ReplayController::kPlaybackTickMs;

    // The Bus column shows only while the trace holds frames of more than one bus; it sits after
    // Dir on screen.
    enum Column { ColTime, ColDir, ColId, ColName, ColType, ColLength, ColData, ColBus, ColumnCount };

    // The questions, notices and file choices the tab puts to the user. Each defaults to a
    // message box or file dialog; tests replace them to answer without a modal window.
    struct Prompts
    {
        // Yes/No question, default No. True for Yes.
        std::function<bool(const QString &title, const QString &text)> askYesNo;
        // Save / Discard / Cancel, default Save; an empty function counts as Cancel.
        std::function<QMessageBox::StandardButton(const QString &title, const QString &text)>
            askSaveDiscardCancel;
        // Information box with a single OK button.
        std::function<void(const QString &title, const QString &text)> inform;
        // Warning box with a single OK button.
        std::function<void(const QString &title, const QString &text)> warn;
        // Save dialog: title, proposed name, filter; empty when cancelled.
        std::function<QString(const QString &title, const QString &name, const QString &filter)> savePath;
        // Open dialog: title, filter; empty when cancelled.
        std::function<QString(const QString &title, const QString &filter)> openPath;
    };

    using Outcome = TraceFileController::Outcome;

    explicit TraceTab(Backend *backend, QWidget *parent = nullptr);

    void setPrompts(const Prompts &replacement) { prompts = replacement; }
    // How long a load or save runs before its progress dialog shows.
    void setProgressDelayMs(int ms) { files.setProgressDelayMs(ms); }
    // Makes the file a save writes to, called on the saving thread; tests hand in one that
    // fails part-way.
    void setSaveFileFactory(TraceFileController::SaveFileFactory factory)
    {
        files.setSaveFileFactory(std::move(factory));
    }
    // Wall-clock milliseconds since the epoch, read at each recording start.
    void setWallClock(std::function<qint64()> clockMs) { wallClockMs = std::move(clockMs); }

    // The work after the file dialogs; the slots below call them with the chosen path and show
    // the outcome in a message box. The file is read or written on a worker thread while the
    // event loop keeps turning; a cancelled load or save returns an outcome with no text and
    // changes nothing.
    Outcome saveTrace(const QString &path);
    Outcome loadTrace(const QString &path);
    // The Save action with its dialogs; true when the trace was written.
    bool saveWithDialog();

    // Frames recorded since the trace was last saved, cleared or loaded, and still held: the
    // store drops its oldest frames at its limit.
    qint64 unsavedFrameCount() const;
    // Before the trace is replaced or emptied: with unsaved frames, asks Save / Discard /
    // Cancel ("Save them before %1?", beforeWhat) and acts on the answer. True to go on.
    bool confirmDiscardUnsaved(const QString &beforeWhat);
    // The action after that question: Save runs the save dialog (true once written), Discard
    // goes on, anything else stops.
    bool proceedAfterUnsavedAnswer(QMessageBox::StandardButton answer);

    // The wall-clock time (HH:MM:SS) since when the full store drops its oldest frames to make
    // room; empty while it drops none.
    QString droppedSinceText() const;
    QLabel *dropNoticeLabel() const { return dropNotice; }
    // Offered beside the drop notice; stays disabled until recording to disk exists.
    QPushButton *recordToDiskButton() const { return recordToDisk; }

    const TraceStore &traceStore() const { return store; }
    const TraceReplay &replayState() const { return replay->state(); }
    ReplayController *replayControl() const { return replay; }
    QString loadedFileName() const { return loadedFile; }
    bool isRecording() const { return store.isRecording(); }

    QTableWidget *table() const { return rows; }
    QLabel *frameCountLabel() const { return frameCount; }
    QLabel *replayLabel() const { return replayText; }
    QPushButton *startButton() const { return startStop; }
    QPushButton *playPauseButton() const { return playPause; }
    QPushButton *stopButton() const { return playStop; }
    QPushButton *stepForwardButton() const { return stepForward; }
    QPushButton *stepBackButton() const { return stepBack; }
    QComboBox *speedList() const { return speeds; }
    QCheckBox *autoScrollBox() const { return autoScroll; }
    QTimer *playbackTimer() const { return replay->timer(); }

Q_SIGNALS:
    void replayFrame(CanMessage msg);
    // A replay is about to emit its first frame again (from the start of the trace): the
    // views that count frames start afresh.
    void replayStarted();
    void filterRequested();
    // The user asked to record to disk instead of to the full in-memory trace.
    void recordToDiskRequested();

public Q_SLOTS:
    void recordMessage(const CanMessage &msg, bool isTx);
    void recordMessages(const QList<CanMessage> &frames, bool isTx);
    void clear();
    // The Clear button and menu item: asks first when the trace holds unsaved frames.
    void onClearClicked();
    void onStartStopClicked();
    void onSaveClicked();
    void onLoadClicked();

private Q_SLOTS:
    void flushDisplay();
    void onDbcChanged();
    void onDisplayFilterChanged();
    void onPlayPauseClicked();
    void onPlayStopClicked();
    void onStepForwardClicked();
    void onStepBackClicked();
    void onReplayStateChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int nameWantedPx = 0;
    // Name gets the room the database's longest message name needs, as far as Data keeps
    // room for eight bytes.
    void fitNameColumn();
    // The room the database's message names need.
    void measureNames();
    void rebuildDisplay(qint64 n);
    void updateFrameCountLabel();
    void updateReplayControls();
    // Selects the row of the frame replayed last (the table's last row) and shows it.
    void highlightReplayPosition();
    // Once the full store first drops a frame: the notice, the Log line, the disk offer.
    void noteDropping();
    void replayOne(int index);
    void replayRange(TraceReplay::Range range);
    // False, after telling the user why, while a measurement is running.
    bool replayAllowed();
    const FilterSet &displayFilter() const;
    void present(const Outcome &outcome);

    Backend *backend;
    TraceStore store;
    TraceFileController files;
    ReplayController *replay;
    Prompts prompts;
    std::function<qint64()> wallClockMs;
    QString loadedFile;
    // Wall-clock start of the loaded file (0 when it does not say); a save writes it as the
    // file's start.
    quint64 loadedStartUs = 0;
    // Buses met among the frames shown since the last clear or load.
    std::bitset<256> busesSeen;
    // The save and open filters last chosen, offered first the next time.
    QString saveFilter;
    QString openFilter;
    void noteBus(quint8 bus);
    static Prompts defaultPrompts(TraceTab *parent);
    qint64 unsavedFrames = 0;
    // Wall-clock milliseconds of the first frame the full store dropped; -1 while none.
    qint64 droppedSinceMs = -1;

    QTableWidget *rows;
    QPushButton *startStop;
    QPushButton *clearButton;
    QPushButton *saveButton;
    QPushButton *loadButton;
    QPushButton *filterButton;
    QCheckBox *autoScroll;
    QLabel *frameCount;
    QPushButton *playStop;
    QPushButton *stepBack;
    QPushButton *playPause;
    QPushButton *stepForward;
    QComboBox *speeds;
    QLabel *replayText;
    QLabel *dropNotice;
    QPushButton *recordToDisk;
    QTimer *display;

    // Last values written to the frame-count label.
    qint64 labelStoreSize = -1;
    qint64 labelRowCount = -1;
    bool labelFilterOn = false;
};
