/*
 * Copies only the frame times, so the clock can walk a plain list by index. A tick moves the clock
 * forward by interval times speed and then moves pos past every frame whose time the clock has
 * reached. A step sets the clock to one frame's time instead. A rewind or prepare puts the clock
 * back at the first frame.
 */
#include "tracereplay.h"

#include <cmath>

void TraceReplay::prepare(const std::deque<TraceEntry> &entries)
{
    frameTimes.clear();
    frameTimes.reserve(qsizetype(entries.size()));
    for (const TraceEntry &entry : entries)
        frameTimes.append(entry.time);
    pos = 0;
    clockUs = firstTime();
}

void TraceReplay::reset()
{
    frameTimes = {};
    pos = 0;
    clockUs = 0;
    playing = false;
}

void TraceReplay::rewind()
{
    pos = 0;
    clockUs = firstTime();
}

TraceReplay::Range TraceReplay::tick(int intervalMs, double factor)
{
    Range range{pos, pos};
    if (atEnd())
        return range;
    // At 20 ms and 0.25x, the step is floor(20000 × 0.25) = 5000 µs. A factor that is NaN, zero or
    // negative gives a step that fails the test below, so nothing moves.
    const double stepUs = std::floor(double(intervalMs) * 1000.0 * factor);
    if (!(stepUs > 0))
        return range;
    clockUs += quint64(stepUs);
    while (pos < frameCount() && clockUs >= frameTimes[pos])
        ++pos;
    range.end = pos;
    return range;
}

TraceReplay::Range TraceReplay::stepForward()
{
    if (atEnd())
        return {pos, pos};
    clockUs = frameTimes[pos];
    ++pos;
    return {pos - 1, pos};
}

bool TraceReplay::stepBack()
{
    if (pos <= 0)
        return false;
    --pos;
    // After stepping back to pos, the clock sits at the time of the frame before pos. That frame
    // is the last one passed, so the next tick or step emits frame pos again.
    clockUs = pos > 0 ? frameTimes[pos - 1] : firstTime();
    return true;
}

double TraceReplay::speedFactor(const QString &text)
{
    if (!text.endsWith(QLatin1Char('x')))
        return 1.0;
    bool ok = false;
    const double factor = QStringView(text).chopped(1).toDouble(&ok);
    return ok && factor > 0 && std::isfinite(factor) ? factor : 1.0;
}

QList<QString> TraceReplay::speedTexts()
{
    return {QStringLiteral("0.1x"), QStringLiteral("0.25x"), QStringLiteral("0.5x"), QStringLiteral("1x"),
            QStringLiteral("2x"),   QStringLiteral("5x"),    QStringLiteral("10x")};
}
