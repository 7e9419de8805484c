#include "cyclicsender.h"

#include "backend.h"
#include "caninterface.h"
#include "dbctransmitsource.h"
#include "threadpriority.h"

#include <chrono>

namespace {

// Reports kept between two deliveries without allocating: 10 ms of 25 rows at 1 ms is 250.
constexpr std::size_t kOutboxCapacity = 1024;

} // namespace

bool CyclicSender::fillPayload(CanMessage &frame, DbcTransmitSource &source)
{
    const QByteArray payload = source.nextPayload();
    if (payload.isEmpty() && frame.length() > 0)
        return false;
    for (int i = 0; i < frame.length() && i < payload.size(); ++i)
        frame.setByteAt(quint8(i), quint8(payload.at(i)));
    return true;
}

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
    outbox.reserve(kOutboxCapacity);
    delivering.reserve(kOutboxCapacity);
    reportTimer.setInterval(kReportIntervalMs);
    connect(&reportTimer, &QTimer::timeout, this, &CyclicSender::deliverReports);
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
    {
        std::lock_guard<std::mutex> held(lock);
        entries.replace(newEntries);
        wake.notify_all();
    }
    if (!newEntries.isEmpty() && !reportTimer.isActive())
        reportTimer.start();
}

void CyclicSender::deliverReports()
{
    bool quiet = false;
    {
        std::lock_guard<std::mutex> held(lock);
        delivering.swap(outbox);
        quiet = entries.isEmpty() && !sending;
    }
    // Nothing more can come once the schedule is empty and no send is in progress.
    if (quiet && delivering.empty())
        reportTimer.stop();
    for (const Report &report : delivering) {
        if (report.accepted)
            Q_EMIT frameSent(report.msgId, report.frame);
        else
            Q_EMIT frameFailed(report.msgId);
    }
    delivering.clear();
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
    {
        std::unique_lock<std::mutex> held(lock);
        if (channel && channel->isOpen())
            servePass(held, clock);
    }
    deliverReports();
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
    // The lock is released around each send, so the GUI thread can replace the schedule or
    // the channel meanwhile; `due` is a copy and stays valid.
    auto send = [&](const CyclicSchedule::Due &due) {
        CanInterface *target = channel;
        if (!target)
            return false;
        sending = true;
        held.unlock();
        CanMessage frame = due.msg;
        bool accepted = false;
        // A DBC row's payload is encoded now, so the frame carries the values as they are
        // and its own counter and checksum; the source guards itself.
        if (!due.source || fillPayload(frame, *due.source)) {
            frame.setTimestampUs(backend->currentTimestampUs());
            accepted = target->sendMessage(frame);
        }
        held.lock();
        sending = false;
        idle.notify_all();
        outbox.push_back({ due.msgId, accepted, frame });
        return accepted;
    };
    auto refuse = [&](const CyclicSchedule::Due &due) {
        outbox.push_back({ due.msgId, false, CanMessage() });
    };
    entries.serve(clock, send, refuse);
}
