#include "capturesession.h"

#include "caninterface.h"
#include "channelworker.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

CaptureSession::CaptureSession(QObject *parent)
    : QObject(parent)
{
}

CaptureSession::~CaptureSession()
{
    stopAll();
}

std::vector<CaptureSession::Bus>::iterator CaptureSession::find(const CanInterface *channel)
{
    return std::find_if(buses.begin(), buses.end(),
        [channel](const Bus &bus) { return bus.channel == channel; });
}

std::vector<CaptureSession::Bus>::const_iterator CaptureSession::find(
    const CanInterface *channel) const
{
    return std::find_if(buses.cbegin(), buses.cend(),
        [channel](const Bus &bus) { return bus.channel == channel; });
}

bool CaptureSession::startBus(CanInterface *channel, quint8 busNumber)
{
    if (!channel || !channel->isOpen() || isReading(channel))
        return false;
    stopBus(channel); // a worker that ended by itself
    Bus bus;
    bus.channel = channel;
    bus.thread = new QThread(this);
    bus.thread->setObjectName(QStringLiteral("raro-receive")); // its name in top, perf and gdb
    auto *worker = new ChannelWorker(channel, busNumber);
    bus.running = worker->runningFlag();
    worker->moveToThread(bus.thread);
    connect(bus.thread, &QThread::started, worker, &ChannelWorker::doWork);
    // Each worker has its own count of frames handed over: batches of a worker already
    // stopped may still arrive and never touch its successor's count.
    connect(worker, &ChannelWorker::messagesReceived, this,
        [this, inFlight = worker->inFlightCount()](const QList<CanMessage> &frames) {
            deliver(frames);
            inFlight->fetch_sub(frames.size(), std::memory_order_relaxed);
        });
    connect(worker, &ChannelWorker::finished, bus.thread, &QThread::quit);
    connect(bus.thread, &QThread::finished, worker, &QObject::deleteLater);
    QThread *thread = bus.thread;
    connect(thread, &QThread::finished, this, [this, thread] { onThreadFinished(thread); });
    buses.push_back(bus);
    thread->start();
    return true;
}

void CaptureSession::stopBus(CanInterface *channel)
{
    const auto it = find(channel);
    if (it == buses.end())
        return;
    const Bus bus = *it;
    buses.erase(it);
    // Through the shared flag, not the worker: a loop that ended by itself (the channel closed
    // underneath it) has deleted its worker, or is deleting it on the worker thread right now.
    bus.running->store(false, std::memory_order_relaxed);
    bus.thread->quit();
    // The channel must not be reset or closed while the worker is inside a channel call. A
    // pass is bounded (one read plus a 1 ms sleep), so waiting on past the usual second only
    // ever covers a stalled adapter call, and closing under it would be worse.
    if (!bus.thread->wait(kStopWaitMs)) {
        qWarning() << "Receive thread still busy after" << kStopWaitMs
                   << "ms; waiting for it to finish";
        bus.thread->wait();
    }
    bus.thread->deleteLater();
}

void CaptureSession::stopAll()
{
    while (!buses.empty())
        stopBus(buses.back().channel);
}

void CaptureSession::collectLastConfirmations(CanInterface *channel, quint8 bus)
{
    if (!channel || !channel->isOpen() || !channel->confirmsSends() || isReading(channel))
        return;
    QElapsedTimer total;
    total.start();
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < kConfirmQuietMs && total.elapsed() < kConfirmWaitMs) {
        QList<CanMessage> frames;
        channel->readMessages(frames, 1);
        if (frames.isEmpty())
            continue;
        for (CanMessage &msg : frames)
            msg.setBus(bus);
        deliver(frames);
        quiet.restart();
    }
}

bool CaptureSession::isReading(const CanInterface *channel) const
{
    const auto it = find(channel);
    return it != buses.cend() && !it->ended;
}

QThread *CaptureSession::receiveThread(const CanInterface *channel) const
{
    const auto it = find(channel);
    return it == buses.cend() ? nullptr : it->thread;
}

void CaptureSession::subscribe(Subscriber *subscriber)
{
    if (subscriber && !subscribers.contains(subscriber))
        subscribers.append(subscriber);
}

void CaptureSession::unsubscribe(Subscriber *subscriber)
{
    subscribers.removeAll(subscriber);
}

void CaptureSession::deliver(const QList<CanMessage> &frames)
{
    for (Subscriber *subscriber : std::as_const(subscribers))
        subscriber->takeFrames(frames);
}

void CaptureSession::onThreadFinished(QThread *thread)
{
    // The loop also ends by itself when the channel closes underneath it. The bus stays listed,
    // not read, until it is stopped.
    const auto it = std::find_if(
        buses.begin(), buses.end(), [thread](const Bus &bus) { return bus.thread == thread; });
    if (it == buses.end() || it->ended)
        return; // stopped on purpose
    it->ended = true;
    Q_EMIT busEnded(it->channel);
}
