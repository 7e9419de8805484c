// Vector BLF: objects (CAN_MESSAGE for classic frames, CAN_FD_MESSAGE_64 for CAN FD,
// CAN_ERROR_EXT for error frames; times in nanoseconds) gathered into LOG_CONTAINERs of 128 KiB,
// deflated with zlib or stored. An object that does not fit the container goes on in the next,
// as Vector's loggers do. The file header's sizes, object count and start and end times are
// written at close.

#include "tracefilewriter.h"

#include "blfformat.h"
#include "tracetext.h"

#include <QDateTime>
#include <QIODevice>

#include <zlib.h>

using namespace blf;

namespace {

constexpr qsizetype kContainerBytes = 128 * 1024;
constexpr quint64 kUsPerMs = 1000;
constexpr quint64 kNsPerUs = 1000;

void putSystemTime(char *p, quint64 us)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(us / kUsPerMs), Qt::LocalTime);
    const QDate date = local.date();
    const QTime time = local.time();
    put16(p, quint16(date.year()));
    put16(p + 2, quint16(date.month()));
    put16(p + 4, quint16(date.dayOfWeek() % 7)); // Sunday is 0
    put16(p + 6, quint16(date.day()));
    put16(p + 8, quint16(time.hour()));
    put16(p + 10, quint16(time.minute()));
    put16(p + 12, quint16(time.second()));
    put16(p + 14, quint16(time.msec()));
}

class BlfTraceWriter : public TraceFileWriter
{
public:
    using TraceFileWriter::TraceFileWriter;

protected:
    void header(QByteArray &out) override
    {
        // Rewritten at close, when the counts are known.
        out.append(QByteArray(kFileHeaderSize, '\0'));
        fileBytes = kFileHeaderSize;
        uncompressedBytes = kFileHeaderSize;
        container.reserve(kContainerBytes * 2);
    }

    bool append(const TraceEntry &entry, QByteArray &out) override
    {
        // Times count from the header's start, which has millisecond precision.
        const quint64 ns = (options.startUs % kUsPerMs + entry.time) * kNsPerUs;
        lastTimeUs = qMax(lastTimeUs, entry.time);
        char object[kObjectHeaderV1Size + kCanFd64HeadSize + TraceEntry::kMaxLength] = {};
        quint32 bodySize = 0;
        quint32 type = 0;
        char *d = object + kObjectHeaderV1Size;
        const quint32 id = entry.id | (entry.extended ? kIdExtended : 0);
        const quint8 channel = quint8(qMin(int(entry.bus) + 1, 255));
        if (entry.error) {
            type = CanErrorExt;
            bodySize = kCanErrorExtSize;
            put16(d, channel);
        } else if (entry.fd) {
            type = CanFdMessage64;
            // The data is padded to 4 bytes, so that every object's size is a multiple of 4.
            bodySize = kCanFd64HeadSize + ((entry.length + 3u) & ~3u);
            d[0] = char(channel);
            d[1] = char(tracetext::dlcOfLength(entry.length));
            d[2] = char(entry.length);
            put32(d + 4, id);
            put32(d + 12, kFd64Edl | (entry.brs ? kFd64Brs : 0) | (entry.esi ? kFd64Esi : 0));
            d[34] = entry.isTx ? 1 : 0;
            std::memcpy(d + kCanFd64HeadSize, entry.data.data(), entry.length);
        } else {
            type = CanMessage;
            bodySize = kCanMessageSize;
            put16(d, channel);
            d[2] = char((entry.isTx ? kMsgTx : 0) | (entry.rtr ? kMsgRemote : 0));
            d[3] = char(tracetext::wireDlcOf(entry));
            put32(d + 4, id);
            if (!entry.rtr)
                std::memcpy(d + 8, entry.data.data(), qMin<int>(entry.length, 8));
        }
        appendObject(object, type, bodySize, ns, out);
        return true;
    }

    bool holdsNotes() const override { return true; }
    // An APP_TEXT comment object: readers that do not show it skip it by its size.
    void appendNote(quint64 time, const QByteArray &text, QByteArray &out) override
    {
        const quint64 ns = (options.startUs % kUsPerMs + time) * kNsPerUs;
        const quint32 textLength = quint32(qMin<qsizetype>(text.size(), 4096));
        // Padded to 4 bytes like every object of this writer.
        const quint32 bodySize = kAppTextHeadSize + ((textLength + 3u) & ~3u);
        QByteArray object(kObjectHeaderV1Size + bodySize, '\0');
        char *d = object.data() + kObjectHeaderV1Size;
        put32(d, kAppTextComment);
        put32(d + 8, textLength);
        std::memcpy(d + kAppTextHeadSize, text.constData(), textLength);
        appendObject(object.data(), AppText, bodySize, ns, out);
    }

    void trailer(QByteArray &out) override
    {
        if (!container.isEmpty())
            flushContainer(out, container.size());
    }

    // A short container now, rather than objects a crash would lose.
    void checkpointBlocks(QByteArray &out) override { trailer(out); }

    bool finish(QIODevice &device) override
    {
        if (failed)
            return false;
        char header[kFileHeaderSize] = {};
        std::memcpy(header, "LOGG", 4);
        put32(header + 4, kFileHeaderSize);
        // application (unknown), version 0.0.0; binary log format 2.6.8.1
        header[12] = 2;
        header[13] = 6;
        header[14] = 8;
        header[15] = 1;
        put64(header + 16, quint64(fileBytes));
        put64(header + 24, quint64(uncompressedBytes));
        put32(header + 32, objects);
        put32(header + 36, 0);
        putSystemTime(header + 40, options.startUs);
        putSystemTime(header + 56, options.startUs + lastTimeUs);
        const qint64 end = device.pos();
        return device.seek(0) && device.write(header, kFileHeaderSize) == qint64(kFileHeaderSize)
            && device.seek(end);
    }

private:
    // object: room for the object header, then bodySize bytes of body.
    void appendObject(char *object, quint32 type, quint32 bodySize, quint64 ns, QByteArray &out)
    {
        const quint32 size = kObjectHeaderV1Size + bodySize;
        std::memcpy(object, "LOBJ", 4);
        put16(object + 4, quint16(kObjectHeaderV1Size));
        put16(object + 6, 1);
        put32(object + 8, size);
        put32(object + 12, type);
        put32(object + 16, kTimeOneNanos);
        put64(object + 24, ns);
        container.append(object, size);
        ++objects;
        while (container.size() >= kContainerBytes)
            flushContainer(out, kContainerBytes);
    }

    void flushContainer(QByteArray &out, qsizetype bytes)
    {
        const char *data = container.constData();
        QByteArray stored;
        quint16 method = None;
        const char *payload = data;
        qsizetype payloadSize = bytes;
        if (options.blfCompressionLevel > 0) {
            uLongf compressedSize = compressBound(uLong(bytes));
            stored.resize(qsizetype(compressedSize));
            if (compress2(reinterpret_cast<Bytef *>(stored.data()), &compressedSize,
                    reinterpret_cast<const Bytef *>(data), uLong(bytes),
                    qMin(options.blfCompressionLevel, 9))
                != Z_OK) {
                failed = true;
            }
            method = Zlib;
            payload = stored.constData();
            payloadSize = qsizetype(compressedSize);
        }
        const quint32 size = kContainerHeaderSize + quint32(payloadSize);
        char head[kContainerHeaderSize] = {};
        std::memcpy(head, "LOBJ", 4);
        put16(head + 4, quint16(kObjectBaseSize));
        put16(head + 6, 1);
        put32(head + 8, size);
        put32(head + 12, LogContainer);
        put16(head + 16, method);
        put32(head + 24, quint32(bytes));
        out.append(head, kContainerHeaderSize);
        out.append(payload, payloadSize);
        // Containers are padded by their size modulo 4, as Vector's tools and python-can do.
        const int padding = int(size % 4);
        out.append(padding, '\0');
        fileBytes += size + padding;
        uncompressedBytes += kContainerHeaderSize + bytes;
        container.remove(0, bytes);
    }

    QByteArray container;
    qint64 fileBytes = 0;
    qint64 uncompressedBytes = 0;
    quint32 objects = 0;
    quint64 lastTimeUs = 0;
    bool failed = false;
};

} // namespace

std::unique_ptr<TraceFileWriter> makeBlfTraceWriter(const TraceFileOptions &options)
{
    return std::make_unique<BlfTraceWriter>(options);
}
