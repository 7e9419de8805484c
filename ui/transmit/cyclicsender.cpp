#include "cyclicsender.h"

#include "backend.h"
#include "caninterface.h"
#include "threadpriority.h"

#include <chrono>

void CyclicSender::registerMetaTypes()
{
    CanMessage::registerMetaType();
    qRegisterMetaType<CyclicSender::Entry>("CyclicSender::Entry");
    qRegisterMetaType<QList<CyclicSender::Entry>>("QList<CyclicSender::Entry>");
}

qint64 CyclicSender::monotonicNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CyclicSender::CyclicSender(QObject *parent)
    : QObject(parent)
    , backend(Backend::instance())
{
    registerMetaTypes();
}

CyclicSender::~CyclicSender()
{
    stop();
}

void CyclicSender::setInterface(CanInterface *intf)
{
    std::unique_lock<std::mutex> held(lock);
    if (intf != channel)
        entries.clearCongestion();
    channel = intf;
    wake.notify_all();
    idle.wait(held, [this] { return !sending; });
}

void CyclicSender::setSchedule(const QList<Entry> &newEntries)
{
    std::lock_guard<std::mutex> held(lock);
    entries.replace(newEntries);
    wake.notify_all();
}

void CyclicSender::start()
{
    if (thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> held(lock);
        stopping = false;
    }
    thread = std::thread([this] { run(); });
}

void CyclicSender::stop()
{
    if (!thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> held(lock);
        stopping = true;
        wake.notify_all();
    }
    thread.join();
}

QList<CyclicSender::Entry> CyclicSender::schedule() const
{
    std::lock_guard<std::mutex> held(lock);
    return entries.entries();
}

void CyclicSender::serveDue(const Clock &clock)
{
    std::unique_lock<std::mutex> held(lock);
    if (channel && channel->isOpen())
        servePass(held, clock);
}

void CyclicSender::run()
{
    raisedPriority.store(raiseCurrentThreadPriority(), std::memory_order_relaxed);
    const Clock clock = &CyclicSender::monotonicNowNs;
    std::unique_lock<std::mutex> held(lock);
    while (!stopping) {
        const std::optional<qint64> next = entries.nextDueNs();
        if (!channel || !next) {
            wake.wait(held);
            continue;
        }
        // An absolute deadline: however late this thread gets here, it wakes at the due time,
        // not a sleep's length after it.
        if (monotonicNowNs() < *next) {
            wake.wait_until(
                held, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(*next)));
            continue;
        }
        if (!channel->isOpen()) {
            wake.wait_for(held, std::chrono::milliseconds(kClosedChannelRecheckMs));
            continue;
        }
        servePass(held, clock);
    }
}

void CyclicSender::servePass(std::unique_lock<std::mutex> &held, const Clock &clock)
{
    // The lock is released around each send and signal, so the GUI thread can replace the
    // schedule or the channel meanwhile; `due` is a copy and stays valid.
    auto send = [&](const CyclicSchedule::Due &due) {
        CanInterface *target = channel;
        if (!target)
            return false;
        sending = true;
        held.unlock();
        CanMessage frame = due.msg;
        frame.setTimestampUs(backend->currentTimestampUs());
        const bool accepted = target->sendMessage(frame);
        if (accepted)
            Q_EMIT frameSent(due.msgId, frame);
        else
            Q_EMIT frameFailed(due.msgId);
        held.lock();
        sending = false;
        idle.notify_all();
        return accepted;
    };
    auto refuse = [&](const CyclicSchedule::Due &due) {
        held.unlock();
        Q_EMIT frameFailed(due.msgId);
        held.lock();
    };
    entries.serve(clock, send, refuse);
}
