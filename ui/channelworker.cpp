/*
 * Polls an open channel on the worker thread, emitting each frame read and sleeping 1 ms per pass,
 * until the shared flag clears.
 */
#include "channelworker.h"

#include "caninterface.h"

#include <QDebug>
#include <QThread>

ChannelWorker::ChannelWorker(CanInterface *channel)
    : iface(channel)
{
}

void ChannelWorker::doWork()
{
    qDebug() << "ChannelWorker::doWork() started";
    do {
        // A closed or missing channel also ends the loop, and finished is still emitted.
        if (!iface || !iface->isOpen())
            break;
        QList<CanMessage> frames;
        if (iface->readMessages(frames, kReadTimeoutMs)) {
            for (const CanMessage &msg : std::as_const(frames))
                Q_EMIT messageReceived(msg);
        }
        QThread::msleep(1);
    } while (running->load(std::memory_order_relaxed));
    qDebug() << "ChannelWorker::doWork() finished";
    Q_EMIT finished();
}
