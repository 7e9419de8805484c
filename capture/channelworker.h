#pragma once

#include "canmessage.h"

#include <QList>
#include <QObject>

#include <atomic>
#include <memory>

class CanInterface;

// Reads frames from an open channel on a thread of its own and hands them to the main thread
// in batches: one queued messagesReceived per read that returned frames, each frame marked
// with the bus number the channel has in the capture.
class ChannelWorker : public QObject
{
    Q_OBJECT

public:
    static constexpr uint32_t kReadTimeoutMs = 10;
    // A read that returns fewer frames than this is short: the channel ran dry, so the loop
    // sleeps 1 ms and lets frames collect into a batch. After a longer read it reads again at
    // once, so its rate is bound by the CPU, not by the sleep.
    static constexpr qsizetype kShortReadFrames = 256;
    // Frames handed over and not yet taken by the main thread, at most. While the main thread is
    // that far behind the loop leaves the frames in the channel, whose own queue (for gs_usb,
    // the receive ring) keeps the newest and counts what it drops, so a stalled window never
    // holds an unbounded backlog and every loss shows in the channel's drop counter.
    static constexpr qint64 kMaxFramesInFlight = 65536;

    explicit ChannelWorker(CanInterface *iface, quint8 bus = 0);

    // Main thread, while doWork runs on the worker thread: asks the loop to end after its pass.
    void stopWork() { running->store(false, std::memory_order_relaxed); }
    // The flag stopWork clears, shared: the worker deletes itself when its thread ends, which
    // happens by itself when the channel closes underneath it, so a caller that may outlive the
    // worker keeps the flag and stops the loop through it instead of through the worker.
    std::shared_ptr<std::atomic<bool>> runningFlag() const { return running; }
    // Frames handed over and not yet taken, shared for the same reason: the receiver of
    // messagesReceived subtracts each batch's size once it has applied the batch.
    std::shared_ptr<std::atomic<qint64>> inFlightCount() const { return inFlight; }

Q_SIGNALS:
    void messagesReceived(QList<CanMessage> frames);
    void finished();

public Q_SLOTS:
    // Worker thread: the read loop, until stopped or the channel is no longer open.
    void doWork();

private:
    CanInterface *const iface;
    const quint8 bus;
    const std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    const std::shared_ptr<std::atomic<qint64>> inFlight = std::make_shared<std::atomic<qint64>>(0);
};
