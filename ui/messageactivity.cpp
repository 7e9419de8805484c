/*
 * Tracks, per row key, the arrival times behind the Rate column and the latest data with per-byte
 * change times behind the changed-byte tint. rows[key] creates a row on first mention. noteData
 * adds rows whose bytes changed to marked; the caller polls markedKeys, asks tint and calls
 * dropMarks once the tint comes back empty. dropAllMarks sets length back to -1, so the next data
 * after that is a first sighting and marks nothing.
 */
#include "messageactivity.h"

#include <algorithm>

void MessageActivity::noteArrival(quint64 key, qint64 nowMs)
{
    std::deque<qint64> &arrivals = rows[key].arrivalsMs;
    arrivals.push_back(nowMs);
    // Bounded by the frames of one second: older arrivals go as new ones come.
    while (!arrivals.empty() && arrivals.front() <= nowMs - kRateWindowMs)
        arrivals.pop_front();
}

void MessageActivity::noteData(quint64 key, const quint8 *data, int length, qint64 nowMs)
{
    Row &row = rows[key];
    // Lengths outside 0..kMaxBytes are clamped: -3 stores no bytes, and 70 keeps only the first
    // 64.
    const int n = std::clamp(length, 0, kMaxBytes);
    if (row.length >= 0) {
        bool changed = false;
        for (int i = 0; i < n; ++i) {
            // Bytes past the previous length count as changed: 2 bytes followed by 4 marks bytes 2
            // and 3. A shorter frame marks nothing for the bytes it lost.
            if (i >= row.length || row.data[size_t(i)] != data[i]) {
                row.changedAtMs[size_t(i)] = nowMs;
                changed = true;
            }
        }
        if (changed)
            marked.insert(key, true);
    }
    std::copy(data, data + n, row.data.begin());
    row.length = n;
}

int MessageActivity::rate(quint64 key, qint64 nowMs)
{
    const auto it = rows.find(key);
    if (it == rows.end())
        return 0;
    std::deque<qint64> &arrivals = it->arrivalsMs;
    // Pruned as in noteArrival. Arrivals stamped later than nowMs are kept but not counted.
    while (!arrivals.empty() && arrivals.front() <= nowMs - kRateWindowMs)
        arrivals.pop_front();
    return int(std::count_if(arrivals.cbegin(), arrivals.cend(),
                             [nowMs](qint64 t) { return t <= nowMs; }));
}

QByteArray MessageActivity::tint(quint64 key, qint64 nowMs) const
{
    const auto it = rows.constFind(key);
    if (it == rows.cend() || it->length <= 0)
        return {};
    QByteArray strengths(it->length, '\0');
    bool any = false;
    for (int i = 0; i < it->length; ++i) {
        const qint64 age = nowMs - it->changedAtMs[size_t(i)];
        if (age < 0 || age >= kHighlightMs)
            continue;
        // Linear fade: an age of 250 gives 255 * 750 / 1000 = 191, and an age of 0 gives 255.
        const int strength = int(kFullTint * (kHighlightMs - age) / kHighlightMs);
        strengths[i] = char(quint8(strength));
        any = any || strength > 0;
    }
    return any ? strengths : QByteArray();
}

void MessageActivity::dropMarks(quint64 key)
{
    marked.remove(key);
}

void MessageActivity::dropAllMarks()
{
    for (Row &row : rows) {
        row.changedAtMs.fill(kNever);
        row.length = -1;
    }
    marked.clear();
}

void MessageActivity::dropArrivals()
{
    for (Row &row : rows)
        row.arrivalsMs.clear();
}

void MessageActivity::clear()
{
    rows.clear();
    marked.clear();
}
