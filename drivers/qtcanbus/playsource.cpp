/*
 * Serves a recording from memory: the constructor takes both lists and precomputes the span, and
 * next walks them by index. Mismatched or empty lists leave the source empty, with a zero span.
 */
#include "playsource.h"

#include <algorithm>

MemoryPlaySource::MemoryPlaySource(QList<CanMessage> frames, QList<quint64> timesUs)
{
    if (frames.size() != timesUs.size() || frames.isEmpty())
        return;
    this->frames = std::move(frames);
    times = std::move(timesUs);
    summary.firstUs = times.first();
    // The greatest time, not the last, since recorded times may go back.
    summary.greatestUs = *std::max_element(times.cbegin(), times.cend());
    summary.frameCount = quint64(times.size());
}

bool MemoryPlaySource::next(CanMessage &frame, quint64 &timeUs)
{
    if (index >= frames.size())
        return false;
    frame = frames.at(index);
    timeUs = times.at(index);
    ++index;
    return true;
}
