#pragma once

#include "canmessage.h"
#include "playsource.h"

#include <QList>
#include <QString>

#include <cstdint>

// When each frame of a recording is due when it is played over and over at its recorded pace,
// read from its source one frame ahead, so that only that frame is held whatever the
// recording's length. Frame i of pass k is due at k * period + (time[i] - time[0]) after the
// start of play, where the period is the recording's span plus a gap (the recording's mean
// frame interval, at least kMinGapUs), so the last frame of a pass and the first of the next
// stand apart as frames do. A time earlier than one before it in the pass is taken as equal
// to the latest before it. The caller brings the elapsed time.
class LoopPacer
{
public:
    static constexpr quint64 kMinGapUs = 1000;
    // A player that fell this far behind (a suspended computer) skips ahead instead of sending
    // everything it missed at once.
    static constexpr quint64 kMaxLagUs = 1000000;

    // The source must outlive the pacer; it is read from the first takeDue() on.
    explicit LoopPacer(PlaySource &source);

    bool isEmpty() const { return span.frameCount == 0; }
    quint64 periodUs() const { return period; }
    qsizetype frameCount() const { return qsizetype(span.frameCount); }

    // Appends the frames due by elapsedUs to due, in order, at most maxFrames of them; moves
    // past a lag of more than kMaxLagUs first. False once the play cannot go on: the source
    // failed or holds nothing (error() says why); the frames appended are still to be sent.
    bool takeDue(quint64 elapsedUs, int maxFrames, QList<CanMessage> &due);
    // When the next frame is due, from the start of play.
    quint64 nextDueUs() const { return pendingDue; }
    // The play position of the next frame (counting every pass): how many frames of the play
    // are behind, sent or skipped.
    quint64 nextPosition() const { return position; }
    QString error() const { return failure; }

private:
    // Reads the first frame of pass p and makes it the next one.
    bool startPass(quint64 p);
    // Reads the frame after the next one, from the following pass at the end of this one.
    bool advance();
    // Takes the frame just read as the next one.
    void schedule(const CanMessage &frame, quint64 timeUs);
    bool fail(const QString &why);

    PlaySource &source;
    const PlaySpan span;
    quint64 period = 0;
    bool started = false;
    bool failed = false;
    QString failure;
    CanMessage pending;
    quint64 pendingDue = 0;
    quint64 position = 0;
    quint64 pass = 0;
    quint64 passFirstUs = 0; // the time of the pass's first frame
    quint64 passLatestUs = 0;
    bool passEmpty = true;
};
