#include "cyclicschedule.h"

#include <QHash>

#include <algorithm>

namespace {

qint64 positiveMod(qint64 value, qint64 modulus)
{
    return ((value % modulus) + modulus) % modulus;
}

} // namespace

void CyclicSchedule::replace(QList<Entry> &current, const QList<Entry> &next)
{
    QHash<int, qint64> due;
    due.reserve(current.size());
    for (const Entry &entry : std::as_const(current))
        due.insert(entry.msgId, entry.nextDueMs);
    current = next;
    // Detach here, on the sender thread, so that the tick never has to.
    current.detach();
    for (Entry &entry : current) {
        const auto it = due.constFind(entry.msgId);
        if (it != due.cend())
            entry.nextDueMs = it.value();
    }
}

qint64 CyclicSchedule::advance(qint64 dueMs, int periodMs, qint64 nowMs)
{
    qint64 next = dueMs + periodMs;
    if (next <= nowMs)
        next = nowMs + periodMs - ((nowMs - next) % periodMs);
    return next;
}

qint64 CyclicSchedule::phaseOffset(int periodMs, qint64 nowMs, const QList<qint64> &runningDueMs)
{
    if (periodMs <= 1 || runningDueMs.isEmpty())
        return 0;
    const qint64 period = periodMs;
    QList<qint64> phases;
    phases.reserve(runningDueMs.size());
    for (qint64 due : runningDueMs)
        phases.append(positiveMod(due - nowMs, period));
    std::sort(phases.begin(), phases.end());

    qint64 gapStart = phases.last() - period;
    qint64 gap = phases.first() - gapStart;
    for (qsizetype k = 0; k + 1 < phases.size(); ++k) {
        const qint64 d = phases.at(k + 1) - phases.at(k);
        if (d > gap) {
            gapStart = phases.at(k);
            gap = d;
        }
    }
    return positiveMod(gapStart + gap / 2, period);
}
