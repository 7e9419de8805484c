#pragma once

#include "canmessage.h"

#include <QList>
#include <QMetaType>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

class DbcTransmitSource;

// One scheduled cyclic frame (CyclicSender::Entry).
struct CyclicEntry
{
    int msgId = 0; // the row's message id; never 0 in a schedule
    CanMessage msg; // prebuilt, so serving parses nothing
    int periodMs = 0;
    qint64 nextDueNs = 0; // monotonic clock (std::chrono::steady_clock), nanoseconds
    // A DBC row's frames: the payload of each frame sent is taken from here at the moment it is
    // sent (live values, counter, checksum); null for a row of fixed bytes.
    std::shared_ptr<DbcTransmitSource> source;
};

Q_DECLARE_METATYPE(CyclicEntry)

// The time grid of the cyclic sender, free of threads and clocks: every operation takes "now"
// (or a clock to read) as an argument, so the rules are tested without sleeping.
//
// Entries sit in a min-heap keyed by (due time, position in the schedule): the earliest due
// entry is found in O(1) and served in O(log n), and entries due at the same instant go in
// row order. Serving allocates nothing.
class CyclicSchedule
{
public:
    static constexpr qint64 kNsPerMs = 1'000'000;
    // A send the channel refuses after holding the sender longer than this means the adapter
    // cannot take frames now (see serve).
    static constexpr qint64 kSendBoundNs = 2 * kNsPerMs;

    // A due entry, copied out of the schedule: it stays valid while the schedule changes.
    struct Due
    {
        int msgId = 0;
        qint64 dueNs = 0;
        CanMessage msg;
        std::shared_ptr<DbcTransmitSource> source;
    };

    // Replaces the schedule with `next`; an id already scheduled keeps its due time (a later
    // duplicate id wins), ids new to the schedule keep the due time they came with.
    void replace(const QList<CyclicEntry> &next);
    // The entries in schedule (row) order, with their current due times.
    QList<CyclicEntry> entries() const;
    bool isEmpty() const { return heap.empty(); }
    // Earliest due time of an entry that can be sent (period above 0).
    std::optional<qint64> nextDueNs() const;

    // Takes the earliest entry if it is due at nowNs (due exactly now counts): copies it to
    // `out` and moves its due time on by the catch-up rule. False when nothing is due.
    bool takeDue(qint64 nowNs, Due &out);

    // One serving pass. clock() returns monotonic nanoseconds; send(due) hands the frame to
    // the channel and returns its answer; refuse(due) reports a frame that is counted as
    // failed without a send. Entries are served in due order, and a pass makes at most as many
    // sends as there are entries, so a channel slower than the schedule never keeps the
    // caller in here.
    //
    // A send that the channel refuses after more than kSendBoundNs (the adapter cannot take
    // frames) marks the channel as stuck up to the end of that send: every entry that fell
    // due by then is refused at once and goes back on its grid, rather than each waiting as
    // long again. Entries due later are offered to the channel as usual. A slow send that the
    // channel accepted put its frame on the bus: it counts as sent and marks nothing.
    template <typename Clock, typename Send, typename Refuse>
    void serve(Clock &&clock, Send &&send, Refuse &&refuse)
    {
        qint64 now = clock();
        Due due;
        std::size_t sends = 0;
        while (sends < heap.size() && takeDue(now, due)) {
            // Each refusal moves its entry past now, so these end without the clock moving.
            if (due.dueNs <= congestedUntilNs) {
                refuse(due);
                continue;
            }
            ++sends;
            const bool accepted = send(due);
            const qint64 after = clock();
            if (!accepted && after - now > kSendBoundNs)
                congestedUntilNs = after;
            now = after;
        }
    }
    // Forgets a stuck channel (another channel was attached).
    void clearCongestion() { congestedUntilNs = std::numeric_limits<qint64>::min(); }

    // The due time after `dueNs` has been served at `nowNs`: one period on, or, when that is
    // not later than now (the sender was late), the first point of the entry's grid strictly
    // after now. A late frame is sent once; missed periods are dropped, never sent as a burst.
    static qint64 advance(qint64 dueNs, qint64 periodNs, qint64 nowNs);

    // Offset into the period for a new row of period periodNs started at nowNs, given the due
    // times of the rows already running with that period: the middle of the widest gap
    // between their phases (ties go to the wrap-around gap, then to the earlier gap).
    static qint64 phaseOffset(qint64 periodNs, qint64 nowNs, const QList<qint64> &runningDueNs);

private:
    struct Slot
    {
        qint64 dueNs;
        std::size_t index; // into `items`
    };
    // Heap order: the earliest due first, row order between equal due times.
    static bool later(const Slot &a, const Slot &b)
    {
        return a.dueNs != b.dueNs ? a.dueNs > b.dueNs : a.index > b.index;
    }

    std::vector<CyclicEntry> items; // schedule order
    std::vector<Slot> heap; // entries with a period above 0
    // End of the last send that the channel refused after holding the sender beyond
    // kSendBoundNs: entries that fell due before it are refused without a send.
    qint64 congestedUntilNs = std::numeric_limits<qint64>::min();
};
