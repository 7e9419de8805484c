#pragma once

#include "traceformat.h"
#include "tracereader.h"

#include <QList>
#include <QString>

#include <memory>

class QFile;
class QIODevice;
class TraceSource;

// Reads a log file of any format the program knows a block of frames at a time, so that memory
// stays at one block whatever the file's size. open() tells the format (by content first, by
// the file name's extension when the content does not decide); nextBlock() hands over the
// frames of the next block in file order; once it returns false, result() says how the read
// ended: ok with the format and what was skipped, or refused with the reason (then the frames
// already handed over are to be dropped).
//
//     TraceFileReader reader;
//     QList<TraceEntry> frames;
//     if (reader.open(path))
//         while (reader.nextBlock(frames))
//             use(frames);
//     if (!reader.result().ok) ... reader.result().error
class TraceFileReader
{
public:
    TraceFileReader();
    ~TraceFileReader();
    TraceFileReader(const TraceFileReader &) = delete;
    TraceFileReader &operator=(const TraceFileReader &) = delete;

    // Opens a file. False when it cannot be opened or its format is not one the program reads;
    // result().error then says why ("Cannot open <file name>: <system error>", "... is empty.",
    // what was expected). Closes what was open before.
    bool open(const QString &path, qsizetype blockBytes = kTraceBlockBytes);
    // The same from a device positioned at the start of the log; the device is not owned and
    // must stay open until close(). displayName (the file name) names the file in messages and
    // gives the extension; it may be empty.
    bool open(
        QIODevice &device, const QString &displayName, qsizetype blockBytes = kTraceBlockBytes);
    // Reads the device as the given format, without detection.
    bool openAs(QIODevice &device, TraceFormat format, qsizetype blockBytes = kTraceBlockBytes);

    // Replaces frames with the frames of the next block (possibly none) and returns true; false
    // at the end of the file or when it was refused, with result() final.
    bool nextBlock(QList<TraceEntry> &frames);

    // How the read went so far; final once nextBlock() returned false. Its frames are always
    // empty (they went out block by block); frameCount counts them.
    const TraceLoadResult &result() const { return summary; }
    TraceFormat format() const { return chosen; }
    bool isOpen() const { return device != nullptr; }
    // Bytes taken from the file so far, for progress.
    qint64 bytesRead() const;
    qint64 fileSize() const;

    void close();

private:
    bool start(TraceFormat format, bool fromName, qsizetype blockBytes);
    bool detect(const QString &displayName, qsizetype blockBytes);
    void finish();

    std::unique_ptr<QFile> file;
    QIODevice *device = nullptr;
    std::unique_ptr<TraceSource> source;
    TraceLoadResult summary;
    QString name;
    TraceFormat chosen = TraceFormat::Unknown;
    bool chosenByName = false;
    bool done = false;
};
