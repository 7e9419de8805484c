#pragma once

#include "canmessage.h"
#include "messagemultiplexing.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <array>

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// The "Signals" tab: the current decoded value of the signals picked on the DBC tab. Data
// frames only refresh a stored copy of their message's newest bytes; decoding and text work
// happen on a 100 ms timer and only while the tab is visible, so a busy bus costs no text work.
class SignalWatchTab : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kRefreshIntervalMs = 100;

    explicit SignalWatchTab(QWidget *parent = nullptr);

    void addSignal(quint32 canId, bool extended, const QString &signalName);
    void onFrame(const CanMessage &msg);
    void onFrames(const QList<CanMessage> &frames);

    QTreeWidget *tree() const { return treeWidget; }
    QLabel *statusLabel() const { return status; }
    QPushButton *removeButton() const { return removeBtn; }
    QPushButton *clearButton() const { return clearBtn; }
    // Messages whose newest frame is kept (one per watched message).
    int storedFrameCount() const { return int(latest.size()); }

public Q_SLOTS:
    void clearAll();

private Q_SLOTS:
    void removeSelected();
    void refreshValues();
    void onDbcChanged();

private:
    struct WatchEntry
    {
        quint32 identifier = 0;
        bool extended = false;
        QString messageName;
        QString signalName;
        QTreeWidgetItem *item = nullptr;
        // For a signal chosen by multiplexors: its position in the message, whose frames are
        // kept apart; -1 when every frame carries it.
        qsizetype selectedPos = -1;
    };

    struct StoredFrame
    {
        std::array<quint8, CanMessage::kMaxLength> data{};
        int length = 0;
        bool received = false;
    };

    struct LatestFrame : StoredFrame
    {
        // The newest frame carrying each watched signal that multiplexors choose, by the
        // signal's position in the message.
        QHash<qsizetype, StoredFrame> carried;
        MessageMultiplexing multiplexing;
    };

    void updateStatus();
    void setMessageText(const WatchEntry &entry);
    // Which frames carry each entry's signal, from the database in use; keeps the stored frames
    // of signals still watched.
    void updateMultiplexing();
    void setToolTips(const WatchEntry &entry);
    static void store(StoredFrame &frame, const CanMessage &msg);

    QList<WatchEntry> entries;
    QHash<quint64, LatestFrame> latest;
    QTreeWidget *treeWidget;
    QPushButton *removeBtn;
    QPushButton *clearBtn;
    QLabel *status;
    QTimer *refreshTimer;
};
