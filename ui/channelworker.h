#pragma once

#include "canmessage.h"

#include <QObject>

#include <atomic>
#include <memory>

class CanInterface;

// Reads frames from an open channel on a thread of its own and hands each one to the main
// thread through the queued messageReceived signal.
class ChannelWorker : public QObject
{
    Q_OBJECT

public:
    static constexpr uint32_t kReadTimeoutMs = 10;

    explicit ChannelWorker(CanInterface *iface);

    // Main thread, while doWork runs on the worker thread: asks the loop to end after its pass.
    void stopWork() { running->store(false, std::memory_order_relaxed); }
    // The flag stopWork clears, shared: the worker deletes itself when its thread ends, which
    // happens by itself when the channel closes underneath it, so a caller that may outlive the
    // worker keeps the flag and stops the loop through it instead of through the worker.
    std::shared_ptr<std::atomic<bool>> runningFlag() const { return running; }

Q_SIGNALS:
    void messageReceived(CanMessage msg);
    void finished();

public Q_SLOTS:
    // Worker thread: the read loop, until stopped or the channel is no longer open.
    void doWork();

private:
    CanInterface *const iface;
    const std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
};
