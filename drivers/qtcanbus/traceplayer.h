#pragma once

#include "canmessage.h"
#include "looppacer.h"

#include <QList>

#include <condition_variable>
#include <mutex>
#include <thread>

class CanInterface;

// Sends a recording onto a channel over and over at its recorded pace, on a thread of its own,
// for a traffic source on the virtual bus (the demo, --virtual-play). The channel must be open
// and must outlive the player; the player's destructor stops and joins its thread.
class TracePlayer
{
public:
    static constexpr int kBatchFrames = 256;

    // frames and their recorded times (microseconds) in the same order; lists of different
    // sizes play nothing.
    TracePlayer(CanInterface *channel, QList<CanMessage> frames, const QList<quint64> &timesUs);
    ~TracePlayer();

    void start();
    void stop();
    quint64 framesSent() const;
    // How far the play is: frames of the play handed to the channel or skipped after a lag,
    // counting every pass (the recording's frame is position modulo frameCount()).
    quint64 position() const;
    qsizetype frameCount() const { return frames.size(); }
    bool isPlaying() const;

private:
    // Player thread.
    void run();

    CanInterface *const channel;
    const QList<CanMessage> frames;
    LoopPacer pacer;
    std::thread worker;
    mutable std::mutex lock;
    std::condition_variable wake;
    bool stopping = false; // guarded by lock
    quint64 sent = 0;      // guarded by lock
};
