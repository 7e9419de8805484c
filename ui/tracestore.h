#pragma once

#include "filterset.h"
#include "traceentry.h"

#include <QList>
#include <QString>

#include <deque>

class CanMessage;

// The frames of the Trace tab, without any widget: the store of recorded or loaded frames
// (oldest first, at most kStoreLimit), the queue of frames waiting for the next display flush
// (at most kDisplayLimit), and the recording state. Appending and dropping the oldest are
// constant-time at both limits, so recording costs the same at the limit as before it.
class TraceStore
{
public:
    static constexpr qint64 kStoreLimit = 500000;
    static constexpr qint64 kDisplayLimit = 10000;

    const std::deque<TraceEntry> &entries() const { return store; }
    qint64 size() const { return qint64(store.size()); }
    bool isEmpty() const { return store.empty(); }

    std::deque<TraceEntry> &pendingEntries() { return pending; }
    const std::deque<TraceEntry> &pendingEntries() const { return pending; }

    bool isRecording() const { return recording; }
    quint64 recordingBase() const { return recordingBaseUs; }
    // baseUs: wall-clock microseconds since the epoch at the recording start. A recording
    // started over frames recorded earlier keeps their base, so the whole trace has one time
    // axis, and no frame of it is placed before the last frame already held.
    void startRecording(quint64 baseUs);
    void stopRecording() { recording = false; }

    // While recording: stores the frame (dropping the oldest at the limit) and queues it for
    // display when the filter shows it. Returns whether the frame was stored.
    bool record(const CanMessage &msg, bool isTx, const FilterSet &filter);

    // Frames a recording pushed out of the full store since it was last cleared or loaded.
    qint64 droppedCount() const { return dropped; }

    // Queues an entry for display, dropping the oldest queued one at the display limit.
    void addPending(const TraceEntry &entry);

    // Replaces the store with loaded frames, keeping the most recent kStoreLimit; the
    // recording base becomes 0. Returns how many frames were dropped.
    qint64 load(QList<TraceEntry> frames);
    // Adds frames read from a file after those already held, dropping the oldest beyond
    // kStoreLimit, so a file of any length is read into the store a block at a time. Returns
    // how many frames were dropped.
    qint64 appendLoaded(const QList<TraceEntry> &frames);

    // Empties the store and the queue and gives their memory back.
    void clear();

    // Fills the (emptied) queue with the newest kDisplayLimit entries among the first n that the
    // filter shows, oldest first. A negative n, or one past the end, means the whole store.
    void collectForDisplay(qint64 n, const FilterSet &filter);

    static TraceEntry entryFromMessage(const CanMessage &msg, bool isTx, quint64 baseUs);
    // The frame as replay emits it: times on the file's axis, no host time.
    static CanMessage messageFromEntry(const TraceEntry &entry);
    static FilterKey filterKey(const TraceEntry &entry);

    // "Frames: %1 / %2   (showing last %3)", plus the filter note when filterOn.
    static QString frameCountText(qint64 stored, qint64 rows, bool filterOn);

private:
    std::deque<TraceEntry> store;
    std::deque<TraceEntry> pending;
    bool recording = false;
    quint64 recordingBaseUs = 0;
    // The earliest time a frame of the current recording may have: the last frame's time when
    // it was started over recorded frames.
    quint64 timeFloorUs = 0;
    qint64 dropped = 0;
};
