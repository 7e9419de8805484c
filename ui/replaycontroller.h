#pragma once

#include "tracereplay.h"

#include <QObject>

#include <functional>

class QTimer;

// Runs the replay of a loaded trace: play, pause, stop, step and the playback timer. It shows
// nothing itself: it says which frames to replay and from which point the table is to be
// drawn again, and the tab does both. A gate, asked before anything is replayed, may refuse.
class ReplayController : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPlaybackTickMs = 33;

    explicit ReplayController(QObject *parent = nullptr);

    // Takes the frame times of the loaded trace and rewinds; not playing.
    void prepare(const std::deque<TraceEntry> &entries);
    // Forgets the trace; not playing.
    void reset();

    // Asked before play and steps start; false refuses them (the gate tells the user why).
    void setGate(std::function<bool()> allowed) { gate = std::move(allowed); }
    // The speed factor of the next ticks; anything not positive counts as 1.
    void setSpeedFactor(double factor);

    const TraceReplay &state() const { return replay; }
    QTimer *timer() const { return playback; }

    // Play when paused (from the start when at the end), pause when playing.
    void togglePlay();
    // Stops and goes back to the first frame, with every loaded frame shown.
    void stop();
    void stepForward();
    void stepBack();
    // One playback tick, as the timer runs it.
    void tick();
    // Stops the timer and leaves the position where it is.
    void pause();

Q_SIGNALS:
    // Replay the entries [range.first, range.end) of the store, in order.
    void framesReached(TraceReplay::Range range);
    // Draw the table again from the first n entries of the store (-1: all).
    void redrawRequested(qint64 n);
    // Playing, position or frame count changed.
    void stateChanged();

private:
    bool allowed() const { return !gate || gate(); }

    TraceReplay replay;
    QTimer *playback;
    double speedFactor = 1.0;
    std::function<bool()> gate;
};
