#pragma once

#include "traceentry.h"
#include "traceformat.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QIODevice;

// What a writer needs to know besides the frames.
struct TraceFileOptions
{
    // Wall-clock microseconds since the epoch of the frames' time zero: the date in ASC, BLF and
    // .trc headers, and the absolute times of candump and pcapng. 0 writes the epoch.
    quint64 startUs = 0;
    enum class TrcVersion { V2_1, V1_1 };
    TrcVersion trcVersion = TrcVersion::V2_1;
    // zlib level of BLF containers; 0 writes them uncompressed. Level 1 writes about 2.4 times
    // as fast as level 6 for files some 13 % larger: a log of a fully loaded bus keeps up.
    int blfCompressionLevel = 1;
    // Name of a message in the loaded database (our CSV only); empty when it has none.
    std::function<QString(quint32 id, bool extended)> names;
};

// Writes one trace file of one format: open() writes the header, write() takes frames oldest
// first, close() writes what is buffered and the trailer (BLF: the header counts and times, for
// which the device must be seekable). Nothing throws; a false result means the device failed.
class TraceFileWriter
{
public:
    static std::unique_ptr<TraceFileWriter> create(
        TraceFormat format, const TraceFileOptions &options);
    explicit TraceFileWriter(const TraceFileOptions &options)
        : options(options)
    { }
    virtual ~TraceFileWriter() = default;

    bool open(QIODevice &target);
    bool write(const TraceEntry &entry);
    // A line of text for the reader at this place among the frames (time as the frames'),
    // where the format has a form that its readers skip: an ASC or .trc comment line, a BLF
    // text object, a pcapng packet comment. Formats without one (our CSV, candump) leave it
    // out. False only when the device failed.
    bool writeNote(quint64 time, const QByteArray &text);
    // Whether writeNote() puts the text into the file.
    virtual bool holdsNotes() const { return false; }
    // Hands everything written so far to the device as whole records a reader accepts (BLF:
    // the open container closed and the header's counts brought up to date), so that a file
    // left unclosed by a crash reads up to here. The writer goes on afterwards.
    bool checkpoint();
    bool close();
    // Bytes handed to the device so far, and those still buffered.
    qint64 size() const { return written + buffer.size(); }

    // Frames the format cannot hold (CAN FD in a .trc 1.1), left out of the file.
    qint64 skipped() const { return skippedFrames; }
    // Text formats are written with "\n"; the device may translate it to the platform's line end.
    virtual bool wantsTextMode() const { return false; }

protected:
    virtual void header(QByteArray &out) = 0;
    // Appends one frame; false when the format cannot hold it.
    virtual bool append(const TraceEntry &entry, QByteArray &out) = 0;
    // Appends a note (holdsNotes() formats only).
    virtual void appendNote(quint64, const QByteArray &, QByteArray &) { }
    // After the last frame, before the buffer is written out.
    virtual void trailer(QByteArray &) { }
    // At a checkpoint, before the buffer is written out: what the format holds back is closed.
    virtual void checkpointBlocks(QByteArray &) { }
    // After everything is written (BLF rewrites its header here).
    virtual bool finish(QIODevice &) { return true; }

    const TraceFileOptions options;

private:
    bool flush();

    QIODevice *device = nullptr;
    QByteArray buffer;
    qint64 written = 0;
    qint64 skippedFrames = 0;
};

std::unique_ptr<TraceFileWriter> makeCsvTraceWriter(const TraceFileOptions &options);
std::unique_ptr<TraceFileWriter> makePcanTraceWriter(const TraceFileOptions &options);
std::unique_ptr<TraceFileWriter> makeAscTraceWriter(const TraceFileOptions &options);
std::unique_ptr<TraceFileWriter> makeBlfTraceWriter(const TraceFileOptions &options);
std::unique_ptr<TraceFileWriter> makeCandumpTraceWriter(const TraceFileOptions &options);
std::unique_ptr<TraceFileWriter> makePcapngTraceWriter(const TraceFileOptions &options);
