#pragma once

#include "canmessage.h"
#include "cyclicsender.h"
#include "transmitlistfile.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QWidget>

#include <memory>

class Backend;
class CanInterface;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QLabel;
class QTableWidget;
class TransmitProbe;

// The transmit half of the Messages tab: an editor for one frame, a list of frames sent once
// or cyclically, and the owner of the cyclic sender's thread. The list works without a channel;
// sending needs an open one. Every frame that leaves through the tab is reported by
// messageSent. Lives on the GUI thread.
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

    static constexpr int kMaxCycleMs = 60000;
    static constexpr int kClassicMaxLength = 8;
    static constexpr int kFdMaxLength = 64;

    // Monotonic nanoseconds, the clock the cyclic sender keeps its due times on.
    using MonotonicClockNs = qint64 (*)();

    explicit TransmitTab(QWidget *parent = nullptr);
    ~TransmitTab() override;

    // Blocks until the sender thread has taken the channel too. A channel (not null) also
    // rebuilds the schedule, so rows started while disconnected begin sending.
    void setInterface(CanInterface *intf);
    void setSendEnabled(bool connected);
    void stopAllCycles();
    void resetCounters();
    // Stops every cycle, removes all rows and emits cleared().
    void clearList();

    // The work after the file dialogs. importFile appends the file's records and returns their
    // number, -1 when the file cannot be opened; exportFile writes the list.
    int importFile(const QString &path);
    TransmitListFile::SaveResult exportFile(const QString &path);

    QTableWidget *table() const { return list; }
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

Q_SIGNALS:
    void messageSent(CanMessage msg);
    void messageSendFailed();
    void cleared();
    void resetRequested();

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
    // One row's contents as the editor or a file gives them.
    struct RowValues
    {
        QString idText;
        bool extended = false;
        bool brs = false;
        QString typeText;
        QString lengthText;
        QString dataText;
        QString cycleText;
    };

    RowValues editorValues(const QString &idText) const;
    // The editor's identifier as it will be sent ("0X123"), or empty after showing why the
    // editor's frame cannot be sent.
    QString checkedEditorId();
    int appendRow(const RowValues &values, bool imported);
    void writeRowFromEditor(int row);
    QPushButton *triggerButton(int row) const;
    void setTriggerActive(QPushButton *button, bool active);
    bool buildFrame(int row, CanMessage &frame) const;
    void sendRow(int row);
    qint64 phaseOffset(int periodMs, qint64 nowNs) const;
    void rebuildSchedule();
    void onFdToggled(bool on);
    void onRtrToggled(bool on);

    CanInterface *channel = nullptr;
    // The channel last set reports its sent frames itself, once the adapter confirms them.
    bool sendsConfirmedByChannel = false;
    QMap<int, qint64> nextDue;
    QTableWidget *list;
    QLineEdit *idEdit;
    QSpinBox *lengthSpin;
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

    Backend *backend;
    MonotonicClockNs monotonicClock;
    // Row of every message id handed out since the last clear. Ids are never reused, so a
    // frame the sender sent just before its row was stopped still counts on that row: the
    // Count column stays equal to what went on the bus. O(1) per cyclic frame.
    QHash<int, int> rowOfMsgId;
    std::unique_ptr<TransmitProbe> probeData;
};
