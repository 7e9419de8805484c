/*
 * Turns a PlaySource into an endless, paced stream while holding only one frame. takeDue starts
 * pass 0 on first use and hands out the held frame once its due time has passed. It then calls
 * advance, which reads on or rewinds into the next pass. After fail, every later takeDue returns
 * false.
 */
#include "looppacer.h"

#include <QCoreApplication>

#include <algorithm>

LoopPacer::LoopPacer(PlaySource &source)
    : source(source)
    , span(source.span())
{
    if (isEmpty())
        return;
    // E.g. times 0, 5000 and 10000 µs give spanUs 10000, meanGap 5000 and period 15000, so pass 1
    // starts at 15000; a single frame gives meanGap 0 and period kMinGapUs, 1000.
    const quint64 spanUs = span.greatestUs > span.firstUs ? span.greatestUs - span.firstUs : 0;
    const quint64 meanGap = span.frameCount > 1 ? spanUs / (span.frameCount - 1) : 0;
    period = spanUs + std::max(meanGap, kMinGapUs);
}

bool LoopPacer::fail(const QString &why)
{
    failed = true;
    failure = why;
    return false;
}

void LoopPacer::schedule(const CanMessage &frame, quint64 timeUs)
{
    pending = frame;
    if (passEmpty) {
        passFirstUs = timeUs;
        passLatestUs = timeUs;
        passEmpty = false;
    }
    // With times 0, 500, 300 the third frame is due at offset 500, not 300, so due times never go
    // back within a pass.
    passLatestUs = std::max(passLatestUs, timeUs);
    pendingDue = pass * period + (passLatestUs - passFirstUs);
}

bool LoopPacer::startPass(quint64 p)
{
    pass = p;
    position = p * span.frameCount;
    passEmpty = true;
    if (!source.rewind())
        return fail(source.error());
    CanMessage frame;
    quint64 time = 0;
    if (!source.next(frame, time)) {
        const QString why = source.error();
        return fail(why.isEmpty() ? QCoreApplication::translate("LoopPacer", "no frames to play")
                                  : why);
    }
    schedule(frame, time);
    return true;
}

bool LoopPacer::advance()
{
    CanMessage frame;
    quint64 time = 0;
    if (source.next(frame, time)) {
        ++position;
        schedule(frame, time);
        return true;
    }
    if (!source.error().isEmpty())
        return fail(source.error());
    return startPass(pass + 1);
}

bool LoopPacer::takeDue(quint64 elapsedUs, int maxFrames, QList<CanMessage> &due)
{
    if (failed)
        return false;
    if (isEmpty())
        return fail(QCoreApplication::translate("LoopPacer", "no frames to play"));
    if (!started) {
        started = true;
        if (!startPass(0))
            return false;
    }
    // elapsedUs / period is the pass running now. Starting there and advancing past the frames
    // already due drops the missed ones, while position still counts them as behind.
    if (elapsedUs > pendingDue + kMaxLagUs) {
        // Go on with the first frame due from now on.
        const quint64 now = elapsedUs / period;
        if (now > pass && !startPass(now))
            return false;
        while (pendingDue < elapsedUs) {
            if (!advance())
                return false;
        }
    }
    for (int n = 0; n < maxFrames && pendingDue <= elapsedUs; ++n) {
        due.append(pending);
        if (!advance())
            return false;
    }
    return true;
}
