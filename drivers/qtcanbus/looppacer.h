#pragma once

#include <QList>

#include <cstdint>

// When each frame of a recording is due when it is played over and over at its recorded pace.
// Frame i of pass k is due at k * period + (time[i] - time[0]) after the start of play, where
// the period is the recording's span plus a gap (the recording's mean frame interval, at least
// kMinGapUs), so the last frame of a pass and the first of the next stand apart as frames do.
// Pure: the caller brings the elapsed time.
class LoopPacer
{
public:
    static constexpr quint64 kMinGapUs = 1000;
    // A player that fell this far behind (a suspended computer) skips ahead instead of sending
    // everything it missed at once.
    static constexpr quint64 kMaxLagUs = 1000000;

    // times in microseconds, in recording order; times earlier than the previous one are taken
    // as equal to it.
    explicit LoopPacer(const QList<quint64> &timesUs);

    bool isEmpty() const { return offsets.isEmpty(); }
    quint64 periodUs() const { return period; }
    // When the n-th frame of the whole play (counting every pass) is due, from the start.
    quint64 dueUs(quint64 n) const;
    // Which recorded frame the n-th frame of the play is.
    qsizetype frameIndex(quint64 n) const { return qsizetype(n % quint64(offsets.size())); }

    // The frames due by elapsedUs, in order, as play positions; at most maxFrames of them. Moves
    // past a lag of more than kMaxLagUs first.
    QList<quint64> takeDue(quint64 elapsedUs, int maxFrames);
    // When the next frame is due, from the start.
    quint64 nextDueUs() const { return isEmpty() ? 0 : dueUs(next); }
    // The play position of the next frame: how many frames of the play are behind.
    quint64 nextPosition() const { return next; }
    qsizetype frameCount() const { return offsets.size(); }

private:
    QList<quint64> offsets; // from the first frame, never decreasing
    quint64 period = 0;
    quint64 next = 0;
};
