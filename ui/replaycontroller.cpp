/*
 * Drives a TraceReplay from a QTimer that ticks every kPlaybackTickMs. Each control pauses or asks
 * the gate, moves the replay, and then emits framesReached for frames to add or redrawRequested
 * for a prefix to draw again. stateChanged comes last in every control except setSpeedFactor. Play
 * and the steps go through allowed(), while pause, stop and reset never do.
 */
#include "replaycontroller.h"

#include <QTimer>

ReplayController::ReplayController(QObject *parent) : QObject(parent), playback(new QTimer(this))
{
    playback->setInterval(kPlaybackTickMs);
    connect(playback, &QTimer::timeout, this, &ReplayController::tick);
}

void ReplayController::prepare(const std::deque<TraceEntry> &entries)
{
    pause();
    replay.prepare(entries);
    Q_EMIT stateChanged();
}

void ReplayController::reset()
{
    pause();
    replay.reset();
    Q_EMIT stateChanged();
}

void ReplayController::setSpeedFactor(double factor)
{
    // Zero, negative and NaN factors all become 1.
    speedFactor = factor > 0 ? factor : 1.0;
}

void ReplayController::pause()
{
    replay.setPlaying(false);
    playback->stop();
}

void ReplayController::togglePlay()
{
    // With nothing loaded, nothing happens, not even stateChanged.
    if (replay.frameCount() == 0)
        return;
    if (replay.isPlaying()) {
        pause();
    } else {
        if (!allowed())
            return;
        // Playing again from the end rewinds and redraws from zero entries, so the table empties
        // before frames replay.
        if (replay.atEnd()) {
            replay.rewind();
            Q_EMIT redrawRequested(0);
        }
        replay.setPlaying(true);
        playback->start();
    }
    Q_EMIT stateChanged();
}

void ReplayController::tick()
{
    // Advances by the timer interval scaled by speedFactor.
    const TraceReplay::Range range = replay.tick(playback->interval(), speedFactor);
    if (!range.isEmpty())
        Q_EMIT framesReached(range);
    // The timer stops once the last frame is reached.
    if (replay.atEnd())
        pause();
    Q_EMIT stateChanged();
}

void ReplayController::stop()
{
    // Back to where the load left the tab: at the first frame, with the loaded frames shown.
    pause();
    replay.rewind();
    Q_EMIT redrawRequested(-1);
    Q_EMIT stateChanged();
}

void ReplayController::stepForward()
{
    // Pausing first makes a step during playback stop it. stateChanged comes even when the gate
    // refuses.
    pause();
    if (allowed()) {
        const TraceReplay::Range range = replay.stepForward();
        if (!range.isEmpty())
            Q_EMIT framesReached(range);
    }
    Q_EMIT stateChanged();
}

void ReplayController::stepBack()
{
    pause();
    // Stepping back redraws from the new position instead of removing rows.
    if (allowed() && replay.stepBack())
        Q_EMIT redrawRequested(replay.position());
    Q_EMIT stateChanged();
}
