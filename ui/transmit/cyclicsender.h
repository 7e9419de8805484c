#pragma once

#include "canmessage.h"
#include "cyclicschedule.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class Backend;
class CanInterface;
class DbcTransmitSource;

// Sends the running rows of the transmit list at their cycle times, on one thread of its own.
//
// The thread sleeps until the earliest due time of the schedule with an absolute deadline on
// the monotonic clock (a step of the wall clock never holds frames back), serves what is due,
// and sleeps again; with nothing scheduled, or no channel, it waits without a deadline and
// takes no CPU. It asks the operating system for real-time priority (CyclicSender::start).
//
// The object itself lives on the GUI thread; the tab calls its public functions from there.
// Schedule, channel, flags and the outbox of reports are shared with the sender thread under
// `lock`. The sender thread never posts to the GUI thread itself: a queued signal per frame
// would take the GUI thread's event-queue lock, and a GUI thread preempted while holding it
// would hold a real-time sender back. It leaves its reports in the outbox instead, and the GUI
// thread emits frameSent and frameFailed from there every kReportIntervalMs, in sending order.
class CyclicSender : public QObject
{
    Q_OBJECT

public:
    using Entry = CyclicEntry;
    using Clock = std::function<qint64()>;

    // While the channel is set but closed (an adapter unplugged), due entries are looked at
    // again this often; nothing is sent and their due times hold.
    static constexpr int kClosedChannelRecheckMs = 50;
    // How often the GUI thread takes the sender's reports while anything is scheduled.
    static constexpr int kReportIntervalMs = 10;

    // Registers Entry and QList<Entry> under their class-qualified names (idempotent).
    static void registerMetaTypes();
    // Nanoseconds on the monotonic clock the sender sleeps on.
    static qint64 monotonicNowNs();

    explicit CyclicSender(QObject *parent = nullptr);
    // Stops and joins the sender thread.
    ~CyclicSender() override;

    // GUI thread. Returns once the sender thread no longer uses the previous channel (a send
    // in progress on it has returned), so the caller may then close or reset it.
    void setInterface(CanInterface *intf);
    // GUI thread: replaces the schedule; running ids keep their due times.
    void setSchedule(const QList<Entry> &entries);
    // GUI thread: starts the sender thread (once).
    void start();
    // GUI thread: stops and joins the sender thread; the schedule stays. Reports not yet
    // delivered wait for deliverReports (an owner being destroyed does not want them).
    void stop();
    // GUI thread: emits frameSent / frameFailed for everything sent since the last call.
    void deliverReports();

    // Any thread: the schedule with its current due times, in row order.
    QList<Entry> schedule() const;
    // Whether the sender thread runs with the raised priority it asked for.
    bool hasRaisedPriority() const { return raisedPriority.load(std::memory_order_relaxed); }
    // The sender thread's native handle while it runs (for CPU-time measurements).
    std::thread::native_handle_type nativeThreadHandle() { return thread.native_handle(); }

    // Any thread: puts the next payload of a DBC row into frame (its length stays); false when
    // the row's values cannot be encoded, and nothing is to be sent.
    static bool fillPayload(CanMessage &frame, DbcTransmitSource &source);

    // Calling thread, with the sender thread not started: one serving pass on the given
    // clock, then its reports. The thread runs the same pass on the real clock.
    void serveDue(const Clock &clock);

Q_SIGNALS:
    void frameSent(int msgId, CanMessage msg);
    void frameFailed(int msgId);

private:
    struct Report
    {
        int msgId = 0;
        bool accepted = false;
        CanMessage frame; // as sent, with its time stamp
    };

    // Sender thread.
    void run();
    // Sender thread (or serveDue's caller), `held` locking `lock`: serves what is due.
    void servePass(std::unique_lock<std::mutex> &held, const Clock &clock);

    mutable std::mutex lock;
    std::condition_variable wake; // schedule, channel or stop changed
    std::condition_variable idle; // a send returned
    CanInterface *channel = nullptr; // guarded by lock
    CyclicSchedule entries; // guarded by lock
    bool stopping = false; // guarded by lock
    bool sending = false; // guarded by lock: a send is in progress with the lock released
    std::vector<Report> outbox; // guarded by lock
    std::vector<Report> delivering; // GUI thread only; swapped with outbox, keeps its capacity
    QTimer reportTimer; // GUI thread
    std::atomic<bool> raisedPriority { false };
    std::thread thread;
    Backend *backend;
};
