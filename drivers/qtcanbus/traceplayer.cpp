#include "traceplayer.h"

#include "caninterface.h"

#include <chrono>

namespace {

quint64 monotonicUs()
{
    using namespace std::chrono;
    return quint64(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

TracePlayer::TracePlayer(CanInterface *channel, QList<CanMessage> frames,
                         const QList<quint64> &timesUs)
    : channel(channel), frames(std::move(frames)),
      pacer(this->frames.size() == timesUs.size() ? timesUs : QList<quint64>())
{
}

TracePlayer::~TracePlayer()
{
    stop();
}

void TracePlayer::start()
{
    if (worker.joinable() || pacer.isEmpty())
        return;
    {
        std::lock_guard guard(lock);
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
    return pacer.nextPosition();
}

bool TracePlayer::isPlaying() const
{
    std::lock_guard guard(lock);
    return worker.joinable() && !stopping;
}

// Player thread.
void TracePlayer::run()
{
    const quint64 start = monotonicUs();
    std::unique_lock guard(lock);
    while (!stopping) {
        const quint64 elapsed = monotonicUs() - start;
        const QList<quint64> due = pacer.takeDue(elapsed, kBatchFrames);
        if (due.isEmpty()) {
            const quint64 wait = pacer.nextDueUs() - elapsed;
            wake.wait_for(guard, std::chrono::microseconds(wait));
            continue;
        }
        guard.unlock();
        quint64 done = 0;
        for (quint64 n : due) {
            if (channel->sendMessage(frames.at(pacer.frameIndex(n))))
                ++done;
        }
        guard.lock();
        sent += done;
    }
}
