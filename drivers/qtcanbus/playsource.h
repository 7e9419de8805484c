#pragma once

#include "canmessage.h"

#include <QList>
#include <QString>

// What one pass of a recording holds, known before it plays.
struct PlaySpan
{
    quint64 firstUs = 0;    // the first frame's time
    quint64 greatestUs = 0; // the latest time of any frame
    quint64 frameCount = 0;
};

// The frames of a recording for TracePlayer, in recording order, one pass at a time: rewind()
// goes back to the first frame, next() hands over one frame after another until the pass ends.
// After construction a source is used by one thread at a time.
class PlaySource
{
public:
    virtual ~PlaySource() = default;

    virtual PlaySpan span() const = 0;
    // Back to the first frame; false (with error()) when the recording cannot be read again.
    virtual bool rewind() = 0;
    // The next frame and its recorded time (microseconds); false at the end of the pass, or
    // when reading failed (then error() says why).
    virtual bool next(CanMessage &frame, quint64 &timeUs) = 0;
    virtual QString error() const = 0;
};

// A recording held in memory: frames and their times in the same order (lists of different
// sizes hold nothing).
class MemoryPlaySource : public PlaySource
{
public:
    MemoryPlaySource(QList<CanMessage> frames, QList<quint64> timesUs);

    PlaySpan span() const override { return summary; }
    bool rewind() override
    {
        index = 0;
        return true;
    }
    bool next(CanMessage &frame, quint64 &timeUs) override;
    QString error() const override { return {}; }

private:
    QList<CanMessage> frames;
    QList<quint64> times;
    PlaySpan summary;
    qsizetype index = 0;
};
