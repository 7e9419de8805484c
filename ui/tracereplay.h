#pragma once

#include "traceentry.h"

#include <QList>
#include <QString>

#include <deque>

// The replay clock of a loaded trace, without any widget or timer: which frames a tick, a step
// or a rewind passes over. The clock runs on the file's time axis and advances by the timer's
// nominal interval times the speed, so a late tick slows the replay instead of bunching frames.
class TraceReplay
{
public:
    // Frames passed over by a tick or a step: entries [first, end) of the store, in order.
    struct Range
    {
        int first = 0;
        int end = 0;
        bool isEmpty() const { return end <= first; }
    };

    // Takes the frame times of the store; position 0, clock at the first frame's time.
    void prepare(const std::deque<TraceEntry> &entries);
    // Forgets everything: no frames, position 0, clock 0, not playing.
    void reset();
    // Back to the first frame: position 0, clock at the first frame's time.
    void rewind();

    int frameCount() const { return int(frameTimes.size()); }
    int position() const { return pos; }
    quint64 clock() const { return clockUs; }
    bool isPlaying() const { return playing; }
    void setPlaying(bool on) { playing = on; }
    bool atEnd() const { return pos >= frameCount(); }

    // One timer tick of intervalMs at the given speed factor: advances the clock and returns the
    // frames whose time it reached. Nothing moves at the end or when the step rounds to 0 µs.
    Range tick(int intervalMs, double factor);
    // The next frame, or an empty range at the end.
    Range stepForward();
    // One frame back; returns false at position 0.
    bool stepBack();

    // "0.1x" ... "10x" to the factor; 1 for anything that is not a positive number followed by x.
    static double speedFactor(const QString &text);
    // The speed list, slowest first.
    static QList<QString> speedTexts();
    static constexpr int kDefaultSpeedIndex = 3; // "1x"

private:
    quint64 firstTime() const { return frameTimes.isEmpty() ? 0 : frameTimes.first(); }

    QList<quint64> frameTimes;
    int pos = 0;
    quint64 clockUs = 0;
    bool playing = false;
};
