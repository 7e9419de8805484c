#pragma once

#include "canmessage.h"
#include "cyclicsender.h"
#include "transmitframe.h"
#include "transmitlistfile.h"
#include "transmitrow.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class Backend;
class CanInterface;
class FrameLengthSpinBox;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QLabel;
class QTableWidget;
class QTableWidgetItem;
class SignalEditorDialog;
class TransmitProbe;

// The transmit half of the Messages tab: an editor for one frame, a list of frames sent once
// or cyclically, and the owner of the cyclic sender's thread. The list works without a channel;
// sending needs an open one. Every frame that leaves through the tab is reported by
// messageSent. Lives on the GUI thread.
//
// Each row is a TransmitRow; the table only shows it. Edited cells are read back through
// TransmitRowReader, the reading the list files use too, so a row sends what it shows and what
// an export writes.
class TransmitTab : public QWidget
{
    Q_OBJECT

public:
    enum Column {
        ColId,
        ColType,
        ColLength,
        ColData,
        ColCycle,
        ColCount,
        ColTrigger,
        ColComment,
        ColumnCount
    };

    static constexpr int kMaxCycleMs = TransmitRowReader::kMaxCycleMs;
    static constexpr int kClassicMaxLength = TransmitRowReader::kClassicMaxLength;
    static constexpr int kFdMaxLength = TransmitRowReader::kFdMaxLength;

    // Monotonic nanoseconds, the clock the cyclic sender keeps its due times on.
    using MonotonicClockNs = qint64 (*)();

    // The tab's questions and file dialogs; tests answer them without a modal window.
    struct Prompts
    {
        std::function<bool(const QString &title, const QString &text)> askYesNo;
        std::function<void(const QString &title, const QString &text)> inform;
        std::function<void(const QString &title, const QString &text)> warn;
        std::function<QString(const QString &title, const QString &name, const QString &filter)>
            savePath;
        std::function<QString(const QString &title, const QString &filter)> openPath;
    };

    explicit TransmitTab(QWidget *parent = nullptr);
    ~TransmitTab() override;

    // Blocks until the sender thread has taken the channel too. A channel (not null) also
    // rebuilds the schedule, so rows started while disconnected begin sending.
    void setInterface(CanInterface *intf);
    void setSendEnabled(bool connected);
    // What the open channel can send: CAN FD frames only on a channel opened with CAN FD,
    // nothing at all in listen-only. Sends that cannot work are refused at the form, with the
    // reason on the Send button's tooltip and in the editor's message. Set before
    // setInterface; both default to what a classic-and-FD channel in normal mode allows.
    void setSendModes(bool fdAllowed, bool listenOnly);
    void stopAllCycles();
    void resetCounters();
    // Stops every cycle, removes all rows and emits cleared().
    void clearList();
    // The Clear button and menu item: asks first when the list has rows.
    void requestClear();
    // What Clear does with the answer: true clears.
    void clearAfterAnswer(bool clear);

    // The work after the file dialogs. importFile appends the file's records and returns their
    // number, -1 when the file cannot be opened; exportFile writes the list.
    int importFile(const QString &path);
    TransmitListFile::SaveResult exportFile(const QString &path);
    // Asks for a file and exports; true when the list was written.
    bool exportWithDialog();
    // Appends rows made from records (a row whose record has no comment is an imported row).
    // Rows that do not read are kept, marked, logged once each, and never sent. Returns the
    // number of rows that do not read.
    int appendRecords(const TransmitListRecords &records);
    // Appends a DBC row: its frames are encoded from the settings each time it sends (the
    // message is looked up by name in the Backend's database). Returns the row, or -1 with
    // the reason in editorProblem() when the settings cannot be sent; nothing is added then.
    int addDbcRow(const DbcTransmitSettings &settings, int cycleMs);
    // New values, counter or checksum for DBC row r, taken by the next frame even while the
    // row cycles. Returns the refusal ("" when taken); a refused edit changes nothing.
    QString setDbcSettings(int r, const DbcTransmitSettings &settings);
    // The rows as the list files take them: the cells shown, with the comment of a typed row.
    TransmitListRecords records() const;
    // Rows added, changed or removed since the list was last exported or restored.
    bool hasUnsavedChanges() const { return unsavedChanges; }
    void markSaved() { unsavedChanges = false; }

    QTableWidget *table() const { return list; }
    int rowCount() const { return int(rows.size()); }
    const TransmitRow &row(int r) const { return rows.at(r); }
    // First due time of each running cycle (monotonic nanoseconds), by message id.
    const QMap<int, qint64> &dueTimes() const { return nextDue; }
    // The schedule a rebuild at nowNs hands to the sender.
    QList<CyclicSender::Entry> buildSchedule(qint64 nowNs) const;
    CyclicSender *cyclicSender() const { return sender; }
    // The editor's last refusal ("" after a good Add or Send).
    QString editorProblem() const;
    // Null unless QUINT_TX_PROBE=1 and a row was sent once.
    const TransmitProbe *probe() const { return probeData.get(); }
    // For tests: the clock the phases and first due times are taken from.
    void setClock(MonotonicClockNs clock) { monotonicClock = clock; }
    void setPrompts(Prompts p) { prompts = std::move(p); }

    // A frame the channel reports sent: the adapter's echo of a send, on a channel that
    // confirms its sends. It counts on the row whose send it echoes (matched by identifier,
    // flags and data, oldest send first); an echo that comes before the cyclic sender's own
    // report of the send waits for that report.
    void confirmSent(const CanMessage &echo);

    // Opens the signal editor: on DBC row r to change it while it runs, or (r = -1) to add a
    // row. Refused, with the reason in editorProblem(), when no DBC is loaded.
    void openSignalEditor(int r = -1);
    // The open signal editor; null when none.
    SignalEditorDialog *signalEditor() const;

Q_SIGNALS:
    void messageSent(CanMessage msg);
    void messageSendFailed();
    void cleared();

public Q_SLOTS:
    void importXml();
    void exportXml();

private Q_SLOTS:
    void onSendClicked();
    void addTxMessage();
    void sendSelectedTxMessage();
    void onRowCycleToggle(int row);
    void onFrameSent(int msgId, CanMessage msg);
    void onFrameFailed(int msgId);

private:
    // One more frame of row r on the bus: its count and Count cell.
    void countSent(int r);
    // A frame of row r handed to the channel (accepted or not): on a channel that confirms
    // its sends it counts when its echo comes, so a send that timed out but reaches the bus
    // later still counts once.
    void awaitEcho(int r, const CanMessage &frame);
    // The editor's row, or nothing after showing why the editor's frame cannot be sent.
    std::optional<TransmitFrame::EditorCheck> checkedEditor();
    int appendRow(const TransmitRow &row);
    // Reads the row's cells (TransmitRowReader) into its frame, or marks it unreadable. A DBC
    // row is read from its settings and the Backend's database instead.
    void readRow(TransmitRow &row) const;
    void readDbcRow(TransmitRow &row) const;
    // DBC rows that could not be read (no such message) are read again with a new database.
    void onDbcChanged();
    // Writes the row's texts, tooltips and trigger into the table.
    void showRow(int row);
    void onItemChanged(QTableWidgetItem *item);
    void onSelectionChanged();
    // The single selected row, -1 when none or several.
    int selectedRow() const;
    void loadEditor(const TransmitRow &row);
    QPushButton *triggerButton(int row) const;
    void setTriggerActive(QPushButton *button, bool active);
    // Why the open channel cannot send this row ("" when it can).
    QString sendRefusal(const TransmitRow &row) const;
    void updateSendButton();
    void sendRow(int row);
    qint64 phaseOffset(int periodMs, qint64 nowNs) const;
    void rebuildSchedule();
    void onFdToggled(bool on);
    void onRtrToggled(bool on);

    CanInterface *channel = nullptr;
    // The last channel set (compared only): sends awaiting an echo belong to it.
    const CanInterface *channelLastSet = nullptr;
    quint16 lastChannelId = 0; // of channelLastSet
    // The channel last set reports its sent frames itself, once the adapter confirms them.
    bool sendsConfirmedByChannel = false;
    QMap<int, qint64> nextDue;
    QList<TransmitRow> rows;
    QTableWidget *list;
    QLineEdit *idEdit;
    FrameLengthSpinBox *lengthSpin;
    QCheckBox *extBox;
    QCheckBox *fdBox;
    QCheckBox *brsBox;
    QCheckBox *rtrBox;
    QLineEdit *dataEdit;
    QPushButton *addButton;
    QPushButton *sendButton;
    QSpinBox *cycleSpin;
    QLabel *editorMessage;
    CyclicSender *sender;
    int nextMsgId = 1;
    bool connected = false;
    bool fdAllowed = true;
    bool listenOnly = false;
    bool unsavedChanges = false;
    // Set while the tab writes cells itself, so that only the user's edits are read back.
    bool showing = false;

    Backend *backend;
    MonotonicClockNs monotonicClock;
    Prompts prompts;
    // Row of every message id handed out since the last clear. Ids are never reused, so a
    // frame the sender sent just before its row was stopped still counts on that row: the
    // Count column stays equal to what went on the bus. O(1) per cyclic frame.
    QHash<int, int> rowOfMsgId;
    // Sends waiting for their echo, oldest first, and echoes that came before the report of
    // their send. Both bounded: a bus where nobody acknowledges never echoes.
    struct AwaitedEcho
    {
        int row;
        CanMessage frame;
    };
    std::deque<AwaitedEcho> awaitingEcho;
    std::deque<CanMessage> echoesAhead;
    static constexpr std::size_t kMaxAwaitingEcho = 4096;
    static constexpr std::size_t kMaxEchoesAhead = 256;
    QPointer<SignalEditorDialog> signalEditorDialog;
    std::unique_ptr<TransmitProbe> probeData;
};
