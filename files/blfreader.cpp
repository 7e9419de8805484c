// Vector BLF logs, read one container at a time: memory stays at one container (about 128 KiB)
// plus the frames of the block being handed over.

#include "tracereader.h"

#include "blfformat.h"
#include "tracesource.h"
#include "tracetext.h"

#include <QDateTime>

#include <zlib.h>

using namespace blf;

namespace {

// Limits any object's size, and also the uncompressed size a zlib container may announce; a size
// above it stops reading as unreadable.
constexpr quint32 kMaxObjectBytes = 64u << 20; // far above any container a logger writes
// Channels above 256 are rejected; channel 1 maps to bus 0, so channel 256 becomes bus 255 and
// still fits a quint8.
constexpr int kMaxChannel = 256;
// readBlock stops asking for objects once this many frames were added; one container can hold many
// frames, so a block may end up somewhat larger.
constexpr qsizetype kFramesPerBlock = 65536;

// SYSTEMTIME (year, month, weekday, day, hour, minute, second, millisecond), local time.
quint64 systemTimeToUs(const char *p)
{
    // The weekday at offset 4 is not read: the date is rebuilt from year, month and day alone.
    const int year = get16(p), month = get16(p + 2), day = get16(p + 6);
    const int hour = get16(p + 8), minute = get16(p + 10), second = get16(p + 12),
              ms = get16(p + 14);
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, ms);
    // A year before 1970 or any out-of-range field gives 0, which stands for no known start time.
    if (year < 1970 || !date.isValid() || !time.isValid())
        return 0;
    // The fields are taken as local time, so the same file can give a different start on a machine
    // in another time zone.
    const qint64 msecs = QDateTime(date, time, Qt::LocalTime).toMSecsSinceEpoch();
    return msecs > 0 ? quint64(msecs) * 1000 : 0;
}

// Inflates containers, one zlib stream each, with one inflater set up for the whole file.
class Inflater
{
public:
    // If the setup fails, ready stays false and every inflateContainer call returns false.
    Inflater() { ready = inflateInit(&stream) == Z_OK; }
    ~Inflater()
    {
        if (ready)
            inflateEnd(&stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Inflates as much of data as it can into out (which has room for the announced size); a
    // cut stream gives the part before the cut. False when the stream is damaged.
    bool inflateContainer(const char *data, qsizetype size, QByteArray &out, bool &complete)
    {
        // Resetting keeps the allocated state but starts a fresh stream, so each container is
        // decoded on its own.
        if (!ready || inflateReset(&stream) != Z_OK)
            return false;
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        stream.avail_in = uInt(size);
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = uInt(out.size());
        // One call with Z_FINISH: out already has the announced size. Z_BUF_ERROR or Z_OK means
        // the input or room ran out before the end; other codes mean damage.
        const int status = inflate(&stream, Z_FINISH);
        // Shrinks out to the bytes actually produced, so a cut stream still yields its first part.
        out.resize(qsizetype(stream.total_out));
        complete = status == Z_STREAM_END;
        return status == Z_STREAM_END || status == Z_BUF_ERROR || status == Z_OK;
    }

private:
    z_stream stream {};
    bool ready = false;
};

// BlfParser splits container payloads into objects and appends the CAN frames to the list given by
// setOutput. It updates the shared result's frame and line counts, and carries the tail of an
// object cut by a container's end into the next feed.
class BlfParser
{
public:
    explicit BlfParser(TraceLoadResult &result)
        : result(result)
    { }

    // Where the frames of the objects fed go.
    void setOutput(QList<TraceEntry> *frames) { out = frames; }

    // Objects inside containers, which may continue from the container before.
    void feed(const char *data, qsizetype size, qint64 fileOffset)
    {
        // pending may already hold the start of an object from the previous container; appending
        // joins the two parts.
        pending.append(data, size);
        // Only used in messages; a carried object is reported with the offset of the container it
        // ends in.
        containerOffset = fileOffset;
        qsizetype pos = 0;
        while (true) {
            // Objects are 4-byte aligned within a container; skip the padding before the next.
            qsizetype at = pos;
            // Looks at most at pos to pos+3 for the next signature.
            while (at < pending.size() && at < pos + 4 && !matchesSignature(at))
                ++at;
            // Too few bytes for a base header: whatever is left, padding included, stays in
            // pending and the search restarts there on the next feed.
            if (at + qsizetype(kObjectBaseSize) > pending.size())
                break;
            // No signature within 4 bytes: the rest of this data is dropped, and the next feed
            // starts with an empty buffer.
            if (!matchesSignature(at)) {
                damaged(QStringLiteral("no object at container offset %1").arg(pos));
                pending.clear();
                return;
            }
            const quint32 objectSize = get32(pending.constData() + at + 8);
            if (objectSize < kObjectBaseSize || objectSize > kMaxObjectBytes) {
                damaged(QStringLiteral("object of %1 bytes").arg(objectSize));
                pending.clear();
                return;
            }
            // The object goes on in the next container: it is kept from its signature on.
            if (at + qsizetype(objectSize) > pending.size()) {
                pos = at;
                break; // continues in the next container
            }
            object(pending.constData() + at, objectSize);
            pos = at + objectSize;
        }
        // Drops only what was consumed. Example: with 100 bytes pending and objects ending at 96,
        // the last 4 bytes are kept for the next feed.
        pending.remove(0, qMin(pos, pending.size()));
    }

    // A top-level object that is not a container.
    void object(const char *p, quint32 size)
    {
        // Base header layout: header size at 4, header version at 6, object size at 8, type at 12.
        const quint16 headerSize = get16(p + 4);
        const quint16 headerVersion = get16(p + 6);
        const quint32 type = get32(p + 12);
        if (type == AppText) {
            nonFrame(QStringLiteral("text notes"));
            return;
        }
        if (type != CanMessage && type != CanMessage2 && type != CanFdMessage
            && type != CanFdMessage64 && type != CanErrorExt) {
            nonFrame(QStringLiteral("other BLF objects (events, markers, statistics)"));
            return;
        }
        // Header version and size are checked only for the CAN types; other objects were counted
        // above without it.
        if ((headerVersion != 1 && headerVersion != 2) || headerSize < kObjectHeaderV1Size
            || headerSize > size) {
            unreadable(QStringLiteral("object header version %1").arg(headerVersion));
            return;
        }
        const quint32 flags = get32(p + 16);
        const quint64 stamp = get64(p + 24);
        TraceEntry entry;
        // Example: with the 10 µs unit, stamp 123 gives 1230 µs; with nanoseconds, 1499 gives 1 µs
        // and 1500 gives 2, rounded to the nearest microsecond.
        if (flags == kTimeTenMicros)
            entry.time = stamp * 10;
        else if (flags == kTimeOneNanos)
            entry.time = (stamp + 500) / 1000;
        else {
            unreadable(QStringLiteral("time unit flags %1").arg(flags));
            return;
        }
        // d and left cover the body after the object header; each size check below comes before
        // reading at fixed offsets.
        const char *d = p + headerSize;
        const quint32 left = size - headerSize;
        bool ok = false;
        switch (type) {
        case CanMessage:
        case CanMessage2:
            ok = left >= kCanMessageSize && canMessage(d, entry);
            break;
        case CanFdMessage:
            ok = left >= kCanFdMessageSize && canFdMessage(d, entry);
            break;
        case CanFdMessage64:
            ok = left >= kCanFd64HeadSize && canFdMessage64(d, left, entry);
            break;
        case CanErrorExt:
            // Only the channel is read from an error object; error is set either way, but the
            // entry is appended only when ok.
            ok = left >= kCanErrorExtSize && setChannel(get16(d), entry);
            entry.error = true;
            break;
        }
        if (ok) {
            out->append(entry);
            ++result.frameCount;
        }
        else if (!txRequest)
            unreadable(QStringLiteral("CAN object of type %1").arg(type));
        txRequest = false;
    }

    // Only the first problem's text is kept; the count covers all, damaged containers included.
    void unreadable(const QString &what)
    {
        if (result.unreadableLines == 0)
            result.firstUnreadable
                = QStringLiteral("%1 in the container at byte %2").arg(what).arg(containerOffset);
        ++result.unreadableLines;
    }

    // Bytes still pending at the end of the file mean the last container stopped inside an object.
    qsizetype leftover() const { return pending.size(); }

private:
    bool matchesSignature(qsizetype at) const
    {
        // The bounds check lets the search call this near the end of the buffer.
        return at + 4 <= pending.size() && std::memcmp(pending.constData() + at, "LOBJ", 4) == 0;
    }

    void damaged(const QString &what) { unreadable(what); }

    void nonFrame(const QString &kind)
    {
        ++result.nonFrameLines;
        if (!result.nonFrameKinds.contains(kind))
            result.nonFrameKinds.append(kind);
    }

    static bool setChannel(quint32 channel, TraceEntry &entry)
    {
        if (channel > kMaxChannel)
            return false;
        // Channels 0 and 1 both map to bus 0.
        entry.bus = quint8(channel > 0 ? channel - 1 : 0);
        return true;
    }

    static bool setId(quint32 word, TraceEntry &entry)
    {
        // The extended flag bit is removed from the identifier; identifierFits then rejects an
        // identifier too large for its format.
        entry.extended = word & kIdExtended;
        entry.id = word & ~kIdExtended;
        return tracetext::identifierFits(entry.id, entry.extended);
    }

    // A classic frame: DLC 0 to 15, at most 8 bytes.
    static bool classic(quint8 dlc, bool remote, const char *data, TraceEntry &entry)
    {
        // Example: DLC 12 gives length 8 with dlc kept as 12; DLC 5 gives length 5 and leaves dlc
        // untouched. A remote frame copies no data.
        if (dlc > tracetext::kMaxDlc)
            return false;
        entry.rtr = remote;
        entry.length = quint8(qMin<int>(dlc, tracetext::kMaxClassicLength));
        if (dlc > tracetext::kMaxClassicLength)
            entry.dlc = dlc;
        if (!remote)
            std::memcpy(entry.data.data(), data, entry.length);
        return true;
    }

    static bool canMessage(const char *d, TraceEntry &entry)
    {
        // CAN_MESSAGE body: channel at 0, flags at 2, DLC at 3, identifier at 4, data at 8.
        const quint8 flags = quint8(d[2]);
        entry.isTx = flags & kMsgTx;
        return setChannel(get16(d), entry) && setId(get32(d + 4), entry)
            && classic(quint8(d[3]), flags & kMsgRemote, d + 8, entry);
    }

    static bool canFdMessage(const char *d, TraceEntry &entry)
    {
        const quint8 flags = quint8(d[2]);
        const quint8 dlc = quint8(d[3]);
        // FD body: FD flags at 13, count of valid bytes at 14, data at 20; without the EDL flag
        // the frame is read as classic.
        const quint8 fdFlags = quint8(d[13]);
        const quint8 valid = quint8(d[14]);
        entry.isTx = flags & kMsgTx;
        if (!setChannel(get16(d), entry) || !setId(get32(d + 4), entry))
            return false;
        if (!(fdFlags & kFdEdl))
            return classic(dlc, flags & kMsgRemote, d + 20, entry);
        entry.fd = true;
        entry.brs = fdFlags & kFdBrs;
        entry.esi = fdFlags & kFdEsi;
        // The DLC must give exactly the valid byte count, for instance DLC 9 with 12 bytes.
        if (dlc > tracetext::kMaxDlc || tracetext::dlcLength(dlc, true) != valid)
            return false;
        entry.length = valid;
        std::memcpy(entry.data.data(), d + 20, valid);
        return true;
    }

    // FD64 body: one-byte channel at 0, DLC at 1, valid bytes at 2, flags at 12, direction at 34,
    // data after the fixed head; its size varies, so the data is checked against left.
    bool canFdMessage64(const char *d, quint32 left, TraceEntry &entry)
    {
        const quint8 dlc = quint8(d[1]);
        const quint8 valid = quint8(d[2]);
        const quint32 flags = get32(d + 12);
        const quint8 direction = quint8(d[34]);
        if (direction > 1) {
            // A transmit request, not a frame on the bus.
            nonFrame(QStringLiteral("transmit requests"));
            txRequest = true;
            return false;
        }
        entry.isTx = direction == 1;
        if (!setChannel(quint8(d[0]), entry) || !setId(get32(d + 4), entry)
            || valid > TraceEntry::kMaxLength || kCanFd64HeadSize + valid > left)
            return false;
        const char *data = d + kCanFd64HeadSize;
        if (!(flags & kFd64Edl))
            return classic(dlc, flags & kFd64Remote, data, entry)
                && (entry.rtr || valid >= entry.length);
        entry.fd = true;
        entry.brs = flags & kFd64Brs;
        entry.esi = flags & kFd64Esi;
        if (dlc > tracetext::kMaxDlc || tracetext::dlcLength(dlc, true) != valid)
            return false;
        entry.length = valid;
        std::memcpy(entry.data.data(), data, valid);
        return true;
    }

    TraceLoadResult &result;
    // Must be set with setOutput before feed or object runs; frames are appended through it
    // without a check.
    QList<TraceEntry> *out = nullptr;
    QByteArray pending;
    qint64 containerOffset = 0;
    bool txRequest = false;
};

} // namespace

namespace {

// BlfSource reads the file header on the first readBlock, then one top-level object at a time.
// Containers are inflated or taken as stored and passed to the parser, whose output is the list
// given to readBlock. Once reading stops, finish records any cut and later calls return false.
class BlfSource : public TraceSource
{
public:
    BlfSource(QIODevice &device, TraceLoadResult &result)
        : TraceSource(result), device(device), parser(result)
    {
    }

    bool readBlock(QList<TraceEntry> &frames) override
    {
        // After the end or a failed header, every further call returns false.
        if (finished)
            return false;
        if (!headerRead) {
            headerRead = true;
            if (!readHeader()) {
                finished = true;
                return false;
            }
        }
        parser.setOutput(&frames);
        // frames may already hold entries, so only those added in this call are counted.
        const qsizetype before = frames.size();
        while (frames.size() - before < kFramesPerBlock) {
            if (!readObject()) {
                // Damage or a cut file ends the reading but still marks the load as ok, with the
                // frames read so far.
                finish();
                finished = true;
                // The frames of the last objects still go out.
                return frames.size() > before;
            }
        }
        return true;
    }

private:
    bool readHeader()
    {
        const QByteArray header = device.read(kFileHeaderSize);
        if (header.size() < 4 || !header.startsWith("LOGG")) {
            result.error = QStringLiteral("This is not a Vector BLF file: it does not start with \"LOGG\".");
            return false;
        }
        if (header.size() < qsizetype(kFileHeaderSize)) {
            result.error = QStringLiteral("The BLF file header is cut short (%1 of %2 bytes).")
                               .arg(header.size())
                               .arg(kFileHeaderSize);
            return false;
        }
        const quint32 headerSize = get32(header.constData() + 4);
        // Header size must lie between the fixed header size and 64 KiB; extra header bytes are
        // skipped.
        if (headerSize < kFileHeaderSize || headerSize > (1u << 16)) {
            result.error = QStringLiteral("The BLF file header claims %1 bytes.").arg(headerSize);
            return false;
        }
        result.startUs = systemTimeToUs(header.constData() + 40);
        if (headerSize > kFileHeaderSize)
            device.skip(headerSize - kFileHeaderSize);
        // offset follows the file position, for messages only.
        offset = headerSize;
        return true;
    }

    // One top-level object; false at the end of the file or where reading cannot go on.
    bool readObject()
    {
        char base[kObjectBaseSize];
        qint64 got = device.read(base, kObjectBaseSize);
        // Padding between top-level objects: up to 3 bytes before the next signature.
        int skipped = 0;
        // Each zero byte shifts the window by one and reads one more byte, at most 3 times.
        // Example: two zero bytes before "LOBJ" cost two shifts and add 2 to offset.
        while (got == qint64(kObjectBaseSize) && std::memcmp(base, "LOBJ", 4) != 0 && skipped < 3
            && base[0] == '\0') {
            std::memmove(base, base + 1, kObjectBaseSize - 1);
            if (device.read(base + kObjectBaseSize - 1, 1) != 1)
                got = kObjectBaseSize - 1;
            ++skipped;
            ++offset;
        }
        // Nothing left, or only zero bytes before the end: a normal end of file rather than a cut.
        if (got <= 0 || (got < qint64(kObjectBaseSize) && std::all_of(base, base + got, [](char c) {
                return c == 0;
            })))
            return false;
        if (got < qint64(kObjectBaseSize)) {
            cut = QStringLiteral("The file ends inside an object header at byte %1.").arg(offset);
            return false;
        }
        // Anything else without a signature after the skipped zeros stops the reading.
        if (std::memcmp(base, "LOBJ", 4) != 0) {
            parser.unreadable(QStringLiteral("no object signature at byte %1").arg(offset));
            return false;
        }
        const quint32 size = get32(base + 8);
        const quint32 type = get32(base + 12);
        if (size < kObjectBaseSize || size > kMaxObjectBytes) {
            parser.unreadable(QStringLiteral("object of %1 bytes at byte %2").arg(size).arg(offset));
            return false;
        }
        // body holds the whole object, base header included, and is reused for every object.
        body.resize(size);
        std::memcpy(body.data(), base, kObjectBaseSize);
        const qint64 want = size - kObjectBaseSize;
        const qint64 read = device.read(body.data() + kObjectBaseSize, want);
        const bool whole = read == want;
        // Keeps only what was read; a failed read (-1) counts as 0 bytes.
        body.resize(kObjectBaseSize + qMax<qint64>(read, 0));
        if (type == LogContainer) {
            if (body.size() < qsizetype(kContainerHeaderSize)) {
                cut = QStringLiteral("The file ends inside a log container at byte %1.").arg(offset);
                return false;
            }
            // Container header: compression method at 16, uncompressed size at 24.
            const quint16 method = get16(body.constData() + 16);
            const quint32 uncompressed = get32(body.constData() + 24);
            const char *payload = body.constData() + kContainerHeaderSize;
            const qsizetype payloadSize = body.size() - kContainerHeaderSize;
            if (method == None) {
                parser.feed(payload, payloadSize, offset);
            } else if (method == Zlib && uncompressed <= kMaxObjectBytes) {
                inflated.resize(uncompressed);
                bool complete = false;
                if (!inflater.inflateContainer(payload, payloadSize, inflated, complete)) {
                    parser.unreadable(QStringLiteral("damaged compressed data"));
                } else {
                    parser.feed(inflated.constData(), inflated.size(), offset);
                    // An early end is reported only for a container read whole; a cut file gets
                    // its own note below.
                    if (whole && !complete)
                        parser.unreadable(QStringLiteral("compressed data that ends early"));
                }
            } else {
                parser.unreadable(QStringLiteral("compression method %1").arg(method));
            }
            // A cut container's data was still fed above; reading stops after it.
            if (!whole) {
                cut = QStringLiteral("The file ends inside a log container at byte %1; the frames up to the "
                                     "last whole object in it were read.")
                          .arg(offset);
                return false;
            }
        } else if (whole) {
            parser.object(body.constData(), size);
        } else {
            cut = QStringLiteral("The file ends inside an object at byte %1.").arg(offset);
            return false;
        }
        // Top-level objects are padded to a multiple of 4 bytes by some writers and by size % 4
        // by others; the signature search above takes either.
        offset += size;
        return true;
    }

    void finish()
    {
        // Leftover parser bytes give a note only when no cut note was set before.
        if (cut.isEmpty() && parser.leftover() > 0)
            cut = QStringLiteral("The last container ends inside an object; the frames before it were read.");
        if (!cut.isEmpty())
            result.notes.append(cut);
        // ok is set even after a cut or damage; result.error is only set by readHeader.
        result.ok = true;
        result.format = QStringLiteral("Vector BLF");
    }

    QIODevice &device;
    BlfParser parser;
    qint64 offset = 0;
    QByteArray body;
    Inflater inflater;
    QByteArray inflated;
    QString cut;
    bool headerRead = false;
    bool finished = false;
};

} // namespace

// The source reads from device on demand, so device must stay open while blocks are read.
std::unique_ptr<TraceSource> makeBlfSource(QIODevice &device, TraceLoadResult &result)
{
    return std::make_unique<BlfSource>(device, result);
}
