#pragma once

#include "cyclicsender.h"

#include <QList>

// The time grid of the cyclic sender and the phase spreading of the transmit list, as plain
// functions of the schedule and a given "now" (wall-clock milliseconds).
class CyclicSchedule
{
public:
    using Entry = CyclicSender::Entry;

    // Replaces `current` with `next`; an id already in `current` keeps its due time there (a
    // later duplicate id wins), ids new to the schedule keep the due time they came with.
    static void replace(QList<Entry> &current, const QList<Entry> &next);

    // The due time after `dueMs` has been served at `nowMs`: one period on, or, when ticks
    // were missed, the first point of the entry's grid strictly after now.
    static qint64 advance(qint64 dueMs, int periodMs, qint64 nowMs);

    // Serves every entry due at nowMs, in schedule order, at most one frame each: calls
    // send(entry) and advances its due time whatever send answers. Allocates nothing.
    template <typename Send> static void serve(QList<Entry> &entries, qint64 nowMs, Send &&send)
    {
        for (Entry &entry : entries) {
            if (entry.periodMs <= 0 || nowMs < entry.nextDueMs)
                continue;
            send(entry);
            entry.nextDueMs = advance(entry.nextDueMs, entry.periodMs, nowMs);
        }
    }

    // Offset into the period for a new row of cycle periodMs started at nowMs, given the due
    // times of the rows already running with that period: the middle of the widest gap
    // between their phases (ties go to the wrap-around gap, then to the earlier gap).
    static qint64 phaseOffset(int periodMs, qint64 nowMs, const QList<qint64> &runningDueMs);
};
