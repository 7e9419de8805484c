/*
 * Plays a trace file as a recording by streaming it through the reader one block at a time. open()
 * makes one full pass to learn the first time, greatest time and frame count, then releases the
 * reader; later, rewind() reopens the file and next() pulls entries from it. nextEntry() skips
 * error entries and refills the block whenever it runs dry. Any read failure lands in failure,
 * which both open() and error() report.
 */
#include "fileplaysource.h"

#include "tracestore.h"

#include <QCoreApplication>

#include <algorithm>

bool FilePlaySource::open(const QString &path, QString *error)
{
    this->path = path;
    summary = PlaySpan();
    failure.clear();
    // first marks the first playable entry, whose time becomes firstUs; greatestUs is a running
    // maximum rather than the last time, so out-of-order times still give the span's end.
    bool first = true;
    if (rewind()) {
        while (const TraceEntry *entry = nextEntry()) {
            if (first)
                summary.firstUs = entry->time;
            first = false;
            summary.greatestUs = std::max(summary.greatestUs, entry->time);
            ++summary.frameCount;
        }
    }
    reader.close();
    block.clear();
    if (failure.isEmpty() && summary.frameCount == 0)
        failure = QCoreApplication::translate("FilePlaySource", "no frames to play");
    if (!failure.isEmpty()) {
        summary = PlaySpan();
        if (error)
            *error = failure;
        return false;
    }
    return true;
}

bool FilePlaySource::rewind()
{
    block.clear();
    index = 0;
    if (reader.open(path))
        return true;
    failure = reader.result().error;
    return false;
}

const TraceEntry *FilePlaySource::nextEntry()
{
    for (;;) {
        while (index < block.size()) {
            const TraceEntry &entry = block.at(index++);
            if (!entry.error)
                return &entry;
        }
        index = 0;
        // A closed reader or an exhausted file ends the read; only an open reader with a non-ok
        // result records an error, so a clean end of file leaves failure empty.
        if (!reader.isOpen() || !reader.nextBlock(block)) {
            block.clear();
            if (reader.isOpen() && !reader.result().ok)
                failure = reader.result().error;
            return nullptr;
        }
    }
}

bool FilePlaySource::next(CanMessage &frame, quint64 &timeUs)
{
    const TraceEntry *entry = nextEntry();
    if (!entry)
        return false;
    frame = TraceStore::messageFromEntry(*entry);
    timeUs = entry->time;
    return true;
}
