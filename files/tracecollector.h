#pragma once

// Where the trace readers put their frames: into the result, or, when the caller asked for
// them block by block, into a list handed over at each block's end, so that a long file never
// sits in memory whole.

#include "tracereader.h"
#include "tracetext.h"

class FrameCollector
{
public:
    FrameCollector(TraceLoadResult &result, const TraceReadOptions &options)
        : result(result), onBlock(options.onBlock)
    {
    }

    void add(const TraceEntry &entry)
    {
        (onBlock ? chunk : result.frames).append(entry);
        ++result.frameCount;
    }

    // The LineReader's block end: hands over the block's frames.
    tracetext::LineReader::BlockEnd blockEnd()
    {
        if (!onBlock)
            return {};
        return [this](qint64 bytesRead) {
            const bool more = onBlock(chunk, bytesRead);
            chunk.clear();
            return more;
        };
    }

    // Frames read and not yet handed over are dropped: the file was refused.
    void discard() { chunk.clear(); }

private:
    TraceLoadResult &result;
    const std::function<bool(QList<TraceEntry> &, qint64)> &onBlock;
    QList<TraceEntry> chunk;
};
