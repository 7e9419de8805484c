#pragma once

#include "looppacer.h"
#include "playsource.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class CanInterface;

// Sends a recording onto a channel over and over at its recorded pace, on a thread of its own,
// for a traffic source on the virtual bus (the demo, --virtual-play). The recording is read
// from its source as it plays, pass after pass. The channel must be open and must outlive the
// player; the player's destructor stops and joins its thread.
class TracePlayer
{
public:
    static constexpr int kBatchFrames = 256;

    TracePlayer(CanInterface *channel, std::unique_ptr<PlaySource> source);
    // A recording held in memory: frames and their recorded times (microseconds) in the same
    // order; lists of different sizes play nothing.
    TracePlayer(CanInterface *channel, QList<CanMessage> frames, QList<quint64> timesUs);
    ~TracePlayer();

    void start();
    void stop();
    quint64 framesSent() const;
    // How far the play is: frames of the play handed to the channel or skipped after a lag,
    // counting every pass (the recording's frame is position modulo frameCount()).
    quint64 position() const;
    qsizetype frameCount() const { return pacer.frameCount(); }
    bool isPlaying() const;
    // Why the play ended by itself (the recording could not be read again); empty otherwise.
    QString error() const;

private:
    // Player thread.
    void run();

    CanInterface *const channel;
    const std::unique_ptr<PlaySource> source;
    LoopPacer pacer; // player thread while it runs
    std::thread worker;
    mutable std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;  // guarded by lock
    bool ended = false;     // guarded by lock
    quint64 sent = 0;       // guarded by lock
    quint64 reached = 0;    // guarded by lock: the pacer's position
    QString failure;        // guarded by lock
};
