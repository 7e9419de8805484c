#pragma once

#include "playsource.h"
#include "traceentry.h"
#include "tracefilereader.h"

#include <QList>
#include <QString>

// A log file of any format the program reads, as a recording to play: read a block at a time
// on every pass, so that memory stays at one block whatever the file's size. Error frames are
// left out (the virtual bus carries none); times stay as recorded.
class FilePlaySource : public PlaySource
{
public:
    // Reads the file through once for its span; false with the reader's error (or "no frames
    // to play") when it cannot be played.
    bool open(const QString &path, QString *error);

    PlaySpan span() const override { return summary; }
    bool rewind() override;
    bool next(CanMessage &frame, quint64 &timeUs) override;
    QString error() const override { return failure; }

private:
    // The next playable entry of the file; false at its end or when the read failed.
    const TraceEntry *nextEntry();

    QString path;
    PlaySpan summary;
    TraceFileReader reader;
    QList<TraceEntry> block;
    qsizetype index = 0;
    QString failure;
};
