/*
 * Runs the receive loop for one channel on the worker thread: each pass reads up to
 * kReadTimeoutMs, stamps the bus number on the frames and emits them as one batch, until the
 * channel closes or the shared running flag is cleared.
 */
#include "channelworker.h"

#include "caninterface.h"

#include <QDebug>
#include <QThread>

ChannelWorker::ChannelWorker(CanInterface *channel, quint8 bus)
    : iface(channel)
    , bus(bus)
{
}

void ChannelWorker::doWork()
{
    qDebug() << "ChannelWorker::doWork() started";
    do {
        if (!iface || !iface->isOpen())
            break;
        // Adds no frames while the main thread is this far behind; the receiver's fetch_sub lowers
        // the count again.
        if (inFlight->load(std::memory_order_relaxed) >= kMaxFramesInFlight) {
            QThread::msleep(1);
            continue;
        }
        QList<CanMessage> frames;
        iface->readMessages(frames, kReadTimeoutMs);
        const qsizetype count = frames.size();
        if (count > 0) {
            for (CanMessage &msg : frames)
                msg.setBus(bus);
            inFlight->fetch_add(count, std::memory_order_relaxed);
            Q_EMIT messagesReceived(std::move(frames));
        }
        if (count < kShortReadFrames)
            QThread::msleep(1);
    } while (running->load(std::memory_order_relaxed));
    qDebug() << "ChannelWorker::doWork() finished";
    Q_EMIT finished();
}
