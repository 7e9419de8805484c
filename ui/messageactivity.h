#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include <array>
#include <deque>
#include <limits>

// Recent traffic of each Messages-view row beyond its latest frame: when each data byte last
// changed (for the changed-byte tint) and when its frames arrived (for the Rate column). Times
// are milliseconds on the view's monotonic clock and always passed in, so the rules run
// without a clock of their own.
class MessageActivity
{
public:
    static constexpr int kMaxBytes = 64;
    // A changed byte is tinted this long, fading from full strength to nothing.
    static constexpr qint64 kHighlightMs = 1000;
    // The Rate column counts the frames of the last second.
    static constexpr qint64 kRateWindowMs = 1000;
    static constexpr int kFullTint = 255;

    // A frame of the row arrived at nowMs.
    void noteArrival(quint64 key, qint64 nowMs);
    // The row's latest data: bytes that differ from the row's previous data (or did not exist
    // in it) changed at nowMs. The row's first data marks nothing: there is nothing to differ
    // from.
    void noteData(quint64 key, const quint8 *data, int length, qint64 nowMs);
    // Frames that arrived in the second up to nowMs: nowMs - kRateWindowMs < t <= nowMs.
    // Forgets older arrivals.
    int rate(quint64 key, qint64 nowMs);
    // Per byte of the row's latest data, the tint strength 0..kFullTint: full when the byte
    // changed at nowMs, falling linearly to 0 kHighlightMs later. Empty when no byte is tinted.
    QByteArray tint(quint64 key, qint64 nowMs) const;
    // Rows with a byte changed since their marks were last dropped.
    QList<quint64> markedKeys() const { return marked.keys(); }
    void dropMarks(quint64 key);
    // Forgets every change time and every row's data (the highlight was switched off): when it
    // is switched on again, rows start afresh from their next frame.
    void dropAllMarks();
    // Forgets every arrival time (the Rate column was hidden).
    void dropArrivals();
    void clear();

private:
    static constexpr qint64 kNever = std::numeric_limits<qint64>::min() / 2;

    struct Row
    {
        std::deque<qint64> arrivalsMs;
        std::array<qint64, kMaxBytes> changedAtMs;
        std::array<quint8, kMaxBytes> data{};
        int length = -1; // no data seen yet

        Row() { changedAtMs.fill(kNever); }
    };

    QHash<quint64, Row> rows;
    QHash<quint64, bool> marked;
};
