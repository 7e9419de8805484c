#pragma once

// The reader of one log format behind TraceFileReader: it takes the file a block at a time and
// hands over the frames of each block, keeping only what the next block needs.

#include "traceformat.h"
#include "tracereader.h"
#include "tracetext.h"

#include <memory>

class QIODevice;

// How the header line of our CSV begins: it tells the format and starts the frames.
inline constexpr char kCsvHeaderPrefix[] = "Time,HostTime,";

class TraceSource
{
public:
    explicit TraceSource(TraceLoadResult &result)
        : result(result)
    { }
    virtual ~TraceSource() = default;
    TraceSource(const TraceSource &) = delete;
    TraceSource &operator=(const TraceSource &) = delete;

    // Appends the frames of the next block (possibly none) to frames and returns true; false once
    // the file is done, with the result final (ok, or refused with its error).
    virtual bool readBlock(QList<TraceEntry> &frames) = 0;

protected:
    void nonFrame(const QString &kind)
    {
        ++result.nonFrameLines;
        if (!result.nonFrameKinds.contains(kind))
            result.nonFrameKinds.append(kind);
    }

    // The whole file is refused: the result holds only the error.
    void refuse(const QString &error)
    {
        result = TraceLoadResult();
        result.error = error;
    }

    TraceLoadResult &result;
};

// A text format: lines of bytes, one block of lines per call.
class TextTraceSource : public TraceSource
{
public:
    TextTraceSource(QIODevice &device, qsizetype blockBytes, TraceLoadResult &result)
        : TraceSource(result)
        , lines(device, blockBytes)
    { }

    bool readBlock(QList<TraceEntry> &frames) final
    {
        if (finished)
            return false;
        if (!lines.nextBlock()) {
            finished = true;
            finish();
            return false;
        }
        const qsizetype before = frames.size();
        QByteArrayView line;
        while (lines.next(line)) {
            if (!readLine(line, frames)) {
                // Refused: what this block held is not to be used.
                frames.resize(before);
                finished = true;
                return false;
            }
        }
        result.frameCount += frames.size() - before;
        return true;
    }

protected:
    // One line; false refuses the whole file (the result then holds the error).
    virtual bool readLine(QByteArrayView line, QList<TraceEntry> &frames) = 0;
    // The end of the file: decides the result.
    virtual void finish() = 0;

    // A part of the current line (trimmed, so it ends at or before the line's end) as a message
    // quotes it.
    QString quoted(QByteArrayView part, QByteArrayView line) const
    {
        const char *end = part.data() + part.size();
        int next = -1;
        if (end < line.data() + line.size() || lines.lineTerminated())
            next = quint8(*end);
        return tracetext::quotedLine(part, next);
    }

    tracetext::LineReader lines;
    bool finished = false;
};

std::unique_ptr<TraceSource> makeCsvSource(
    QIODevice &device, qsizetype blockBytes, TraceLoadResult &result);
std::unique_ptr<TraceSource> makePcanSource(
    QIODevice &device, qsizetype blockBytes, TraceLoadResult &result);
std::unique_ptr<TraceSource> makeAscSource(
    QIODevice &device, qsizetype blockBytes, TraceLoadResult &result);
std::unique_ptr<TraceSource> makeCandumpSource(
    QIODevice &device, qsizetype blockBytes, TraceLoadResult &result);
std::unique_ptr<TraceSource> makeBlfSource(QIODevice &device, TraceLoadResult &result);
std::unique_ptr<TraceSource> makePcapSource(QIODevice &device, TraceLoadResult &result);
