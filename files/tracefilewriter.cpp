/*
 * Turns frames into the bytes of one trace format and hands them to a device in blocks. create()
 * picks the subclass for a format, and open() stores the device and writes the header. write() and
 * writeNote() append to one buffer, flushed once it reaches the block size. checkpoint() and
 * close() let the subclass add what it holds back, flush, then finish on the device.
 */
#include "tracefilewriter.h"

#include <QIODevice>

namespace {

// Frames are gathered and handed to the device in blocks of about this size.
constexpr qsizetype kWriteBlockBytes = 1 << 20;

} // namespace

std::unique_ptr<TraceFileWriter> TraceFileWriter::create(
    TraceFormat format, const TraceFileOptions &options)
{
    // Pcap has no writer here, so it and Unknown give null.
    switch (format) {
    case TraceFormat::Csv:
        return makeCsvTraceWriter(options);
    case TraceFormat::PcanTrc:
        return makePcanTraceWriter(options);
    case TraceFormat::Asc:
        return makeAscTraceWriter(options);
    case TraceFormat::Blf:
        return makeBlfTraceWriter(options);
    case TraceFormat::Candump:
        return makeCandumpTraceWriter(options);
    case TraceFormat::Pcapng:
        return makePcapngTraceWriter(options);
    case TraceFormat::Pcap:
    case TraceFormat::Unknown:
        break;
    }
    return nullptr;
}

bool TraceFileWriter::open(QIODevice &target)
{
    device = &target;
    buffer.reserve(kWriteBlockBytes + 4096);
    header(buffer);
    return flush();
}

bool TraceFileWriter::write(const TraceEntry &entry)
{
    // A frame the format cannot hold is only counted; the call still succeeds unless the device
    // fails.
    if (!append(entry, buffer))
        ++skippedFrames;
    return buffer.size() < kWriteBlockBytes || flush();
}

bool TraceFileWriter::writeNote(quint64 time, const QByteArray &text)
{
    appendNote(time, text, buffer);
    return buffer.size() < kWriteBlockBytes || flush();
}

bool TraceFileWriter::checkpoint()
{
    if (!device)
        return false;
    checkpointBlocks(buffer);
    return flush() && finish(*device);
}

bool TraceFileWriter::close()
{
    if (!device)
        return false;
    trailer(buffer);
    return flush() && finish(*device);
}

bool TraceFileWriter::flush()
{
    // A short write fails the call and leaves both the buffer and written as they were.
    if (!device || device->write(buffer) != buffer.size())
        return false;
    written += buffer.size();
    buffer.resize(0); // keeps the capacity for the next block
    return true;
}
