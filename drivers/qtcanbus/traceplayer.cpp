/*
 * Plays a trace onto a CAN channel from a worker thread. start launches run, which keeps asking
 * the LoopPacer for the frames due by the elapsed steady-clock time, sends them with the lock
 * released, then publishes counters under the mutex. stop sets stopping, wakes the sleeping worker
 * through the condition variable and joins it; the destructor calls stop. framesSent, position,
 * isPlaying and error read only the values run publishes under the lock.
 */
#include "traceplayer.h"

#include "caninterface.h"

#include <chrono>

namespace {

// Uses the steady clock, so changes to the wall clock do not shift the pacing.
quint64 monotonicUs()
{
    using namespace std::chrono;
    return quint64(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

TracePlayer::TracePlayer(CanInterface *channel, std::unique_ptr<PlaySource> source)
    : channel(channel)
    , source(std::move(source))
    , pacer(*this->source)
{
}

TracePlayer::TracePlayer(CanInterface *channel, QList<CanMessage> frames, QList<quint64> timesUs)
    : TracePlayer(channel,
          std::make_unique<MemoryPlaySource>(std::move(frames), std::move(timesUs)))
{
}

TracePlayer::~TracePlayer()
{
    stop();
}

void TracePlayer::start()
{
    // After the worker ends by itself it stays joinable, so start does nothing until stop has
    // joined it.
    if (worker.joinable() || pacer.isEmpty())
        return;
    {
        std::lock_guard guard(lock);
        // Cleared before the thread starts, so an earlier stop does not end the new run at once.
        stopping = false;
    }
    worker = std::thread([this] { run(); });
}

void TracePlayer::stop()
{
    {
        std::lock_guard guard(lock);
        stopping = true;
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
}

quint64 TracePlayer::framesSent() const
{
    std::lock_guard guard(lock);
    return sent;
}

quint64 TracePlayer::position() const
{
    std::lock_guard guard(lock);
    return reached;
}

bool TracePlayer::isPlaying() const
{
    std::lock_guard guard(lock);
    // ended is set when the pacer stops, so a finished thread that has not been joined yet reads
    // as not playing.
    return worker.joinable() && !stopping && !ended;
}

QString TracePlayer::error() const
{
    std::lock_guard guard(lock);
    return failure;
}

// Player thread: the pacer and the source are its own; what others read goes under the lock.
void TracePlayer::run()
{
    const quint64 start = monotonicUs();
    QList<CanMessage> due;
    // The lock is held only around the shared counters; frames are sent with it released, so
    // readers are never blocked behind the channel.
    std::unique_lock guard(lock);
    while (!stopping) {
        guard.unlock();
        const quint64 elapsed = monotonicUs() - start;
        due.clear();
        // At most kBatchFrames per pass, so stopping is checked between batches even when playback
        // lags far behind.
        const bool goesOn = pacer.takeDue(elapsed, kBatchFrames, due);
        quint64 done = 0;
        for (const CanMessage &frame : due) {
            if (channel->sendMessage(frame))
                ++done;
        }
        guard.lock();
        sent += done;
        reached = pacer.nextPosition();
        if (!goesOn) {
            ended = true;
            failure = pacer.error();
            return;
        }
        if (due.isEmpty() && !stopping) {
            // Sleeps until the next frame is due, and only when nothing was due; the min clamps an
            // overdue wait to 0 (due 5000, elapsed 7000 gives 0 instead of wrapping).
            const quint64 wait = pacer.nextDueUs() - std::min(pacer.nextDueUs(), elapsed);
            wake.wait_for(guard, std::chrono::microseconds(wait));
        }
    }
}
