#pragma once

#include "canmessage.h"

#include <QList>
#include <QMetaType>
#include <QObject>

class Backend;
class CanInterface;
class QTimer;

// Sends the running rows of the transmit list at their cycle times. Lives on a thread of its
// own, owned by TransmitTab; every slot and the timer run on that thread, and the tab reaches
// it only through queued or blocking invokeMethod calls, so its members need no lock.
class CyclicSender : public QObject
{
    Q_OBJECT

public:
    // One scheduled cyclic frame.
    struct Entry
    {
        int msgId = 0; // the row's message id; never 0 in a schedule
        CanMessage msg; // prebuilt, so a tick parses nothing
        int periodMs = 0;
        qint64 nextDueMs = 0; // wall-clock milliseconds since the epoch
    };

    static constexpr int kTickIntervalMs = 1;

    // Registers Entry and QList<Entry> under their class-qualified names (idempotent).
    static void registerMetaTypes();

    // Created on the GUI thread (it takes the Backend there), then moved to the sender thread.
    explicit CyclicSender(QObject *parent = nullptr);

    // Sender thread (or the owner's thread in tests): one tick at a given wall-clock time.
    void tickAt(qint64 nowMs);
    // Sender thread: the schedule as it stands.
    const QList<Entry> &schedule() const { return entries; }

Q_SIGNALS:
    void frameSent(int msgId, CanMessage msg);
    void frameFailed(int msgId);

public Q_SLOTS:
    // Sender thread.
    void setInterface(CanInterface *intf);
    // Sender thread: replaces the schedule; running ids keep their due times.
    void setSchedule(QList<CyclicSender::Entry> entries);
    // Sender thread: creates the 1 ms timer on first use and starts it when it is not running.
    void start();
    // Sender thread: stops the timer; the schedule stays.
    void stop();

private Q_SLOTS:
    // Sender thread.
    void onTick();

private:
    CanInterface *channel = nullptr;
    QList<Entry> entries;
    QTimer *timer = nullptr;
    Backend *backend;
};

Q_DECLARE_METATYPE(CyclicSender::Entry)
