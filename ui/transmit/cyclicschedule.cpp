/*
 * Keeps cyclic entries in row order and serves them through a min-heap of (due time, row index)
 * slots, so the earliest due entry sits at the heap front. replace rebuilds both the list and the
 * heap, takeDue pops, reschedules and re-pushes one entry, and the static helpers compute catch-up
 * and phase times without touching any state.
 */
#include "cyclicschedule.h"

#include <QHash>

#include <algorithm>

namespace {

// C++ % keeps the dividend's sign; adding the modulus folds negatives into [0, modulus), e.g. -3
// mod 10 gives 7. The modulus must be above 0.
qint64 positiveMod(qint64 value, qint64 modulus)
{
    return ((value % modulus) + modulus) % modulus;
}

} // namespace

void CyclicSchedule::replace(const QList<CyclicEntry> &next)
{
    // Old due times by id; a later duplicate id in the old schedule overwrites an earlier one.
    QHash<int, qint64> due;
    due.reserve(qsizetype(items.size()));
    for (const CyclicEntry &entry : items)
        due.insert(entry.msgId, entry.nextDueNs);
    items.assign(next.cbegin(), next.cend());
    heap.clear();
    heap.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        CyclicEntry &entry = items[i];
        const auto it = due.constFind(entry.msgId);
        if (it != due.cend())
            entry.nextDueNs = it.value();
        // Entries of period 0 stay in items but never enter the heap, so they are never served.
        if (entry.periodMs > 0)
            heap.push_back({ entry.nextDueNs, i });
    }
    std::make_heap(heap.begin(), heap.end(), later);
}

QList<CyclicEntry> CyclicSchedule::entries() const
{
    return QList<CyclicEntry>(items.cbegin(), items.cend());
}

std::optional<qint64> CyclicSchedule::nextDueNs() const
{
    if (heap.empty())
        return std::nullopt;
    return heap.front().dueNs;
}

bool CyclicSchedule::takeDue(qint64 nowNs, Due &out)
{
    if (heap.empty() || heap.front().dueNs > nowNs)
        return false;
    // pop_heap moves the earliest slot to the back; it is updated in place and pushed back.
    std::pop_heap(heap.begin(), heap.end(), later);
    Slot &slot = heap.back();
    CyclicEntry &entry = items[slot.index];
    out.msgId = entry.msgId;
    out.dueNs = entry.nextDueNs;
    out.msg = entry.msg;
    out.source = entry.source;
    entry.nextDueNs = advance(entry.nextDueNs, entry.periodMs * kNsPerMs, nowNs);
    slot.dueNs = entry.nextDueNs;
    std::push_heap(heap.begin(), heap.end(), later);
    return true;
}

qint64 CyclicSchedule::advance(qint64 dueNs, qint64 periodNs, qint64 nowNs)
{
    qint64 next = dueNs + periodNs;
    // Late: due 0, period 10, now 35 gives 35 + 10 - (25 % 10) = 40, the next grid point strictly
    // after now.
    if (next <= nowNs)
        next = nowNs + periodNs - ((nowNs - next) % periodNs);
    return next;
}

qint64 CyclicSchedule::phaseOffset(qint64 periodNs, qint64 nowNs, const QList<qint64> &runningDueNs)
{
    if (periodNs <= kNsPerMs || runningDueNs.isEmpty())
        return 0;
    QList<qint64> phases;
    phases.reserve(runningDueNs.size());
    for (qint64 due : runningDueNs)
        phases.append(positiveMod(due - nowNs, periodNs));
    std::sort(phases.begin(), phases.end());

    // Starts with the wrap-around gap, so it wins ties; strict > keeps the earlier gap. Phases 2
    // and 4 of period 10 give a gap of 8 from -6, so the result is 8.
    qint64 gapStart = phases.last() - periodNs;
    qint64 gap = phases.first() - gapStart;
    for (qsizetype k = 0; k + 1 < phases.size(); ++k) {
        const qint64 d = phases.at(k + 1) - phases.at(k);
        if (d > gap) {
            gapStart = phases.at(k);
            gap = d;
        }
    }
    return positiveMod(gapStart + gap / 2, periodNs);
}
