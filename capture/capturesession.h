#pragma once

#include "canmessage.h"

#include <QList>
#include <QObject>

#include <atomic>
#include <memory>
#include <vector>

class CanInterface;
class QThread;

// The buses a capture reads: for each open channel a receive worker on a thread of its own,
// whose batches the session hands to its subscribers on the session's thread, each batch to
// every subscriber in the order they subscribed. Every frame carries the number of its bus.
// Without widgets: the window subscribes its views, the console program and the benchmarks
// their own consumers.
class CaptureSession : public QObject
{
    Q_OBJECT

public:
    // Takes each batch read from a bus: the frames received and the confirmations of frames
    // sent (isRx() false), in the order the bus gave them.
    class Subscriber
    {
    public:
        virtual ~Subscriber() = default;
        virtual void takeFrames(const QList<CanMessage> &frames) = 0;
    };

    // How long stopping waits for a worker to leave its channel before it says so and waits on.
    static constexpr int kStopWaitMs = 1000;
    // At the end of a bus: how long confirmations of sent frames are awaited, at most and after
    // the last one.
    static constexpr int kConfirmWaitMs = 200;
    static constexpr int kConfirmQuietMs = 20;

    explicit CaptureSession(QObject *parent = nullptr);
    // Stops every bus (the channels stay open; their owner closes them).
    ~CaptureSession() override;

    // Starts reading an open channel as bus number bus. False when it is read already or not
    // open. The channel must stay valid until stopBus() returned, also after its worker ended
    // by itself.
    bool startBus(CanInterface *channel, quint8 bus);
    // Stops reading the channel and waits until its worker has left it, so that the channel
    // may be reset or closed. Batches already read still reach the subscribers.
    void stopBus(CanInterface *channel);
    // With the bus stopped and nothing sending any more: a channel that confirms its sends
    // still owes the confirmations of the frames in flight, which come within milliseconds
    // when the bus takes them. They go to the subscribers as a batch would. What stays
    // unconfirmed the channel counts as not sent when it closes.
    void collectLastConfirmations(CanInterface *channel, quint8 bus);
    void stopAll();

    bool isReading(const CanInterface *channel) const;
    // The receive thread of a channel started and not stopped (it may have ended by itself);
    // null for another.
    QThread *receiveThread(const CanInterface *channel) const;

    void subscribe(Subscriber *subscriber);
    void unsubscribe(Subscriber *subscriber);

Q_SIGNALS:
    // A worker ended by itself: its channel closed underneath it (an adapter unplugged). The
    // bus is no longer read; stopBus() forgets it.
    void busEnded(CanInterface *channel);

private:
    struct Bus
    {
        CanInterface *channel = nullptr;
        QThread *thread = nullptr;
        // The worker deletes itself when its thread ends, also when its loop ends by itself;
        // the session keeps only the shared stop flag, never a pointer another thread may free.
        std::shared_ptr<std::atomic<bool>> running;
        bool ended = false; // the worker ended by itself
    };

    void deliver(const QList<CanMessage> &frames);
    void onThreadFinished(QThread *thread);
    std::vector<Bus>::iterator find(const CanInterface *channel);
    std::vector<Bus>::const_iterator find(const CanInterface *channel) const;

    std::vector<Bus> buses;
    QList<Subscriber *> subscribers;
};
