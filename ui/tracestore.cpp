/*
 * Keeps frames in two deques. record appends each frame to the store and, when the filter shows
 * it, also to the pending queue that the display drains. load and appendLoaded fill the store from
 * files, and collectForDisplay rebuilds the pending queue from the store. Frame times of a
 * recording are offsets from recordingBaseUs. They are raised to timeFloorUs when a recording
 * resumes over frames already held.
 */
#include "tracestore.h"

#include "canmessage.h"
#include "traceentryfrommessage.h"

void TraceStore::startRecording(quint64 baseUs)
{
    recording = true;
    // A base of 0 marks a store filled by load, or an empty one. A recording then takes a fresh
    // base with no floor, instead of continuing on a time axis it did not set.
    if (store.empty() || recordingBaseUs == 0) {
        recordingBaseUs = baseUs;
        timeFloorUs = 0;
    } else {
        timeFloorUs = store.back().time;
    }
}

TraceEntry TraceStore::entryFromMessage(const CanMessage &msg, bool isTx, quint64 baseUs)
{
    return traceEntryFromMessage(msg, isTx, baseUs);
}

CanMessage TraceStore::messageFromEntry(const TraceEntry &entry)
{
    CanMessage msg;
    msg.setId(entry.id);
    msg.setExtended(entry.extended);
    msg.setRemote(entry.rtr);
    msg.setFd(entry.fd);
    msg.setBrs(entry.brs);
    msg.setErrorFrame(entry.error);
    msg.setRx(!entry.isTx);
    msg.setLength(entry.length);
    msg.setEsi(entry.esi);
    msg.setBus(entry.bus);
    msg.setDlc(entry.dlc);
    for (quint8 i = 0; i < entry.length && i < TraceEntry::kMaxLength; ++i)
        msg.setByteAt(i, entry.data[i]);
    msg.setTimestampUs(entry.time);
    return msg;
}

FilterKey TraceStore::filterKey(const TraceEntry &entry)
{
    FilterKey key;
    key.id = entry.id;
    key.extended = entry.extended;
    key.transmitted = entry.isTx;
    key.fd = entry.fd;
    key.remote = entry.rtr;
    key.error = entry.error;
    key.bus = entry.bus;
    return key;
}

bool TraceStore::record(const CanMessage &msg, bool isTx, const FilterSet &filter)
{
    if (!recording)
        return false;
    if (qint64(store.size()) >= kStoreLimit) {
        store.pop_front();
        ++dropped;
    }
    store.push_back(entryFromMessage(msg, isTx, recordingBaseUs));
    // The clamp keeps times from running backwards across a resumed recording. A frame whose
    // offset falls below the last held time is placed at that time.
    if (store.back().time < timeFloorUs)
        store.back().time = timeFloorUs;
    if (filter.matches(filterKey(store.back())))
        addPending(store.back());
    return true;
}

void TraceStore::addPending(const TraceEntry &entry)
{
    if (qint64(pending.size()) >= kDisplayLimit)
        pending.pop_front();
    pending.push_back(entry);
}

qint64 TraceStore::load(QList<TraceEntry> frames)
{
    clear();
    recordingBaseUs = 0;
    return appendLoaded(frames);
}

qint64 TraceStore::appendLoaded(const QList<TraceEntry> &frames)
{
    // Only the newest kStoreLimit of the new frames can stay; of the held ones, as many as
    // leave room for them.
    const qint64 skipped = qMax<qint64>(0, frames.size() - kStoreLimit);
    const qint64 incoming = frames.size() - skipped;
    // With 499,000 frames held and 3,000 incoming, evicted is 2,000, which leaves exactly 500,000.
    // With 600,000 new frames, skipped is 100,000 and every held frame is evicted.
    const qint64 evicted = qMax<qint64>(0, qint64(store.size()) + incoming - kStoreLimit);
    store.erase(store.begin(), store.begin() + evicted);
    store.insert(store.end(), frames.cbegin() + skipped, frames.cend());
    return skipped + evicted;
}

void TraceStore::clear()
{
    std::deque<TraceEntry>().swap(store);
    std::deque<TraceEntry>().swap(pending);
    dropped = 0;
    timeFloorUs = 0;
}

void TraceStore::collectForDisplay(qint64 n, const FilterSet &filter)
{
    std::deque<TraceEntry>().swap(pending);
    const qint64 size = qint64(store.size());
    if (n < 0 || n > size)
        n = size;
    // Walks back from entry n-1, so the newest matching entries are taken first and push_front
    // leaves them oldest first. The loop stops once kDisplayLimit entries match, so an old match
    // beyond that is never examined.
    for (qint64 i = n - 1; i >= 0 && qint64(pending.size()) < kDisplayLimit; --i) {
        const TraceEntry &entry = store[size_t(i)];
        if (filter.matches(filterKey(entry)))
            pending.push_front(entry);
    }
}

QString TraceStore::frameCountText(qint64 stored, qint64 rows, bool filterOn)
{
    QString text = QStringLiteral("Frames: %1 / %2   (showing last %3)").arg(stored).arg(kStoreLimit).arg(rows);
    if (filterOn)
        text += QStringLiteral("   [display filter on — rows hidden, none discarded]");
    return text;
}
