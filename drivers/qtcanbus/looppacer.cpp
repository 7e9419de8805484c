#include "looppacer.h"

#include <algorithm>

LoopPacer::LoopPacer(const QList<quint64> &timesUs)
{
    if (timesUs.isEmpty())
        return;
    offsets.reserve(timesUs.size());
    quint64 last = timesUs.first();
    for (quint64 t : timesUs) {
        last = std::max(last, t);
        offsets.append(last - timesUs.first());
    }
    const quint64 span = offsets.last();
    const quint64 meanGap = offsets.size() > 1 ? span / quint64(offsets.size() - 1) : 0;
    period = span + std::max(meanGap, kMinGapUs);
}

quint64 LoopPacer::dueUs(quint64 n) const
{
    const quint64 count = quint64(offsets.size());
    return (n / count) * period + offsets.at(qsizetype(n % count));
}

QList<quint64> LoopPacer::takeDue(quint64 elapsedUs, int maxFrames)
{
    QList<quint64> due;
    if (isEmpty())
        return due;
    if (elapsedUs > dueUs(next) + kMaxLagUs) {
        // Start again at the first frame due from now on.
        const quint64 count = quint64(offsets.size());
        quint64 n = (elapsedUs / period) * count;
        while (dueUs(n) < elapsedUs)
            ++n;
        next = n;
    }
    while (due.size() < maxFrames && dueUs(next) <= elapsedUs)
        due.append(next++);
    return due;
}
