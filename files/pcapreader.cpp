// pcapng and classic pcap captures whose interfaces have link type CAN_SOCKETCAN (227). In
// pcapng every interface is a bus (interface 0 is bus 0) and a packet's direction comes from
// its epb_flags; classic pcap has one interface and no direction.

#include "tracereader.h"

#include "socketcanframe.h"
#include "tracesource.h"

#include <QtEndian>

#include <cstring>

namespace {

constexpr quint32 kSectionHeader = 0x0A0D0D0Au;
constexpr quint32 kByteOrderMagic = 0x1A2B3C4Du;
constexpr quint32 kInterfaceDescription = 1;
constexpr quint32 kObsoletePacket = 2;
constexpr quint32 kSimplePacket = 3;
constexpr quint32 kEnhancedPacket = 6;
constexpr quint16 kOptionEnd = 0;
constexpr quint16 kOptionTsResol = 9;
constexpr quint16 kOptionEpbFlags = 2;
// Largest block or pcap packet accepted; a longer length stops reading as damaged.
constexpr quint32 kMaxBlockBytes = 16u << 20;
// Keeps interface indices below 256, so an index fits the 8-bit bus number set in packet.
constexpr int kMaxInterfaces = 256;
// readBlock hands back frames in batches of about this many.
constexpr qsizetype kFramesPerBlock = 65536;

struct Interface
{
    quint32 linkType = 0;
    // Time stamp units per second as a power: 10^digits, or 2^digits when binary.
    int digits = 6;
    bool binary = false;
};

// Converts a stamp in the interface's units to microseconds. With binary units of 2^10 per second,
// 1024 becomes 1024 * 1000000 >> 10 = 1000000; the 128-bit product keeps large stamps from
// overflowing. Decimal units scale by powers of ten: digits 9 divides by 1000, digits 3 multiplies
// by 1000.
quint64 toMicroseconds(quint64 stamp, const Interface &iface)
{
    if (iface.binary) {
        const unsigned __int128 us
            = (static_cast<unsigned __int128>(stamp) * 1000000u) >> iface.digits;
        return quint64(us);
    }
    quint64 us = stamp;
    for (int d = iface.digits; d > 6; --d)
        us /= 10;
    for (int d = iface.digits; d < 6; ++d)
        us *= 10;
    return us;
}

// Parses pcapng blocks or pcap records one call at a time, appending decoded frames to out and
// counting damaged and non-frame packets in result; out must be set before each call.
class Reader
{
public:
    Reader(QIODevice &device, TraceLoadResult &result)
        : device(device)
        , result(result)
    { }

    // Reads a little-endian number, or a big-endian one when the current section or file was
    // written in the other byte order.
    quint32 u32(const char *p) const
    {
        quint32 v;
        std::memcpy(&v, p, 4);
        return swapped ? qFromBigEndian(v) : qFromLittleEndian(v);
    }
    quint16 u16(const char *p) const
    {
        quint16 v;
        std::memcpy(&v, p, 2);
        return swapped ? qFromBigEndian(v) : qFromLittleEndian(v);
    }

    // Turns one captured packet into an entry. The interface index becomes the bus, which fits
    // since at most 256 interfaces are kept, and the time becomes an offset from the first frame's
    // time. A packet without its own stamp takes the previous frame's time.
    void packet(const char *data, quint32 size, quint32 ifaceIndex, quint64 stamp, bool haveStamp,
        bool tx, qint64 offset)
    {
        if (ifaceIndex >= quint32(interfaces.size())) {
            damaged(QStringLiteral("packet on undeclared interface %1").arg(ifaceIndex), offset);
            return;
        }
        const Interface &iface = interfaces[ifaceIndex];
        if (iface.linkType != socketcan::kLinkType) {
            nonFrame(QStringLiteral("packets of link type %1").arg(iface.linkType));
            return;
        }
        TraceEntry entry;
        switch (socketcan::decode(data, size, entry)) {
        case socketcan::Decoded::NotCan:
            nonFrame(QStringLiteral("CAN XL frames"));
            return;
        case socketcan::Decoded::Damaged:
            damaged(QStringLiteral("damaged CAN frame"), offset);
            return;
        case socketcan::Decoded::Frame:
            break;
        }
        entry.bus = quint8(ifaceIndex);
        entry.isTx = tx;
        const quint64 us = haveStamp ? toMicroseconds(stamp, iface) : lastUs;
        // The first frame fixes result.startUs; a later frame stamped before it is shown at time 0
        // and counted in earlier, which finish reports. With a start of 5000000 and a frame at
        // 4900000, that frame's time is 0.
        if (!haveStart) {
            result.startUs = us;
            haveStart = true;
        }
        if (us < result.startUs)
            ++earlier;
        entry.time = us >= result.startUs ? us - result.startUs : 0;
        lastUs = us;
        out->append(entry);
        ++result.frameCount;
    }

    // Only the first damaged place is quoted; later ones only raise the count.
    void damaged(const QString &what, qint64 offset)
    {
        if (result.unreadableLines == 0)
            result.firstUnreadable = QStringLiteral("%1 at byte %2").arg(what).arg(offset);
        ++result.unreadableLines;
    }

    // Each kind is listed once, however many packets have it.
    void nonFrame(const QString &kind)
    {
        ++result.nonFrameLines;
        if (!result.nonFrameKinds.contains(kind))
            result.nonFrameKinds.append(kind);
    }

    // One block of the file: Done at its end, Stop where reading cannot go on.
    enum class Step { More, Done, Stop };
    Step pcapngBlock();
    bool pcapHeader();
    Step pcapRecord();

    QIODevice &device;
    TraceLoadResult &result;
    // Where packet appends frames; PcapSource::readBlock sets it before each batch.
    QList<TraceEntry> *out = nullptr;
    QList<Interface> interfaces;
    bool swapped = false;
    bool haveStart = false;
    quint64 lastUs = 0;
    qint64 earlier = 0;
    // Set when the file ends inside a record; reading then ends as Done and this text becomes a
    // note.
    QString cut;
    // pcapng
    qint64 offset = 0;
    QByteArray block;
    bool sectionSeen = false;
    // classic pcap
    bool nanos = false;
    QByteArray data;
};

// Reads one whole block and handles it; unknown block types and blocks too short for their fixed
// fields are skipped.
Reader::Step Reader::pcapngBlock()
{
    {
        char head[8];
        const qint64 got = device.read(head, 8);
        // No bytes at a block boundary is the normal end of the file.
        if (got == 0)
            return Step::Done;
        if (got < 8) {
            cut = QStringLiteral("The file ends inside a block header at byte %1.").arg(offset);
            return Step::Done;
        }
        quint32 type;
        std::memcpy(&type, head, 4);
        type = qFromLittleEndian(type);
        // The section header's type bytes read the same in either byte order, so it is recognized
        // before the order is known; every other type is reread below in the section's order.
        if (type == kSectionHeader) {
            // The byte-order magic decides how this section's numbers read.
            char magic[4];
            // peek leaves the magic in place for the body read that follows.
            if (device.peek(magic, 4) != 4) {
                cut = QStringLiteral("The file ends inside a section header at byte %1.")
                          .arg(offset);
                return Step::Done;
            }
            quint32 m;
            std::memcpy(&m, magic, 4);
            if (qFromLittleEndian(m) == kByteOrderMagic)
                swapped = false;
            else if (qFromBigEndian(m) == kByteOrderMagic)
                swapped = true;
            else {
                damaged(QStringLiteral("section header without its byte-order magic"), offset);
                return Step::Stop;
            }
            // A new section declares its own interfaces, so indices and bus numbers start again
            // from 0.
            interfaces.clear();
            sectionSeen = true;
        } else if (!sectionSeen) {
            damaged(QStringLiteral("no section header"), offset);
            return Step::Stop;
        } else {
            type = u32(head);
        }
        const quint32 total = u32(head + 4);
        // A block holds at least its type and two length words, is padded to 4 bytes, and is at
        // most 16 MiB.
        if (total < 12 || total % 4 != 0 || total > kMaxBlockBytes) {
            damaged(QStringLiteral("block of %1 bytes").arg(total), offset);
            return Step::Stop;
        }
        // The buffer holds the body plus the trailing length copy; bodySize leaves that copy out,
        // and it is not compared with the leading one.
        block.resize(total - 8);
        const qint64 body = device.read(block.data(), total - 8);
        if (body != qint64(total - 8)) {
            cut = QStringLiteral(
                "The file ends inside a block at byte %1; the packets before it were read.")
                      .arg(offset);
            return Step::Done;
        }
        const char *b = block.constData();
        const quint32 bodySize = total - 12;
        if (type == kInterfaceDescription && bodySize >= 8) {
            if (interfaces.size() >= kMaxInterfaces) {
                damaged(QStringLiteral("more than %1 interfaces").arg(kMaxInterfaces), offset);
                return Step::Stop;
            }
            Interface iface;
            iface.linkType = u16(b);
            // Options start after the link type, a reserved word and the snap length; each value
            // is padded to 4 bytes, so a length of 5 advances pos by 12.
            for (quint32 pos = 8; pos + 4 <= bodySize;) {
                const quint16 code = u16(b + pos);
                const quint16 length = u16(b + pos + 2);
                if (code == kOptionEnd || pos + 4 + length > bodySize)
                    break;
                if (code == kOptionTsResol && length >= 1) {
                    const quint8 resol = quint8(b[pos + 4]);
                    // The high bit picks powers of two, the low seven bits the exponent: a byte of
                    // 0x8A gives binary units with digits 10.
                    iface.binary = resol & 0x80;
                    iface.digits = resol & 0x7F;
                    if (iface.digits > (iface.binary ? 63 : 19)) {
                        damaged(QStringLiteral("time resolution %1").arg(resol), offset);
                        return Step::Stop;
                    }
                }
                pos += 4 + ((length + 3u) & ~3u);
            }
            interfaces.append(iface);
        } else if (type == kEnhancedPacket && bodySize >= 20) {
            const quint32 ifaceIndex = u32(b);
            const quint64 stamp = (quint64(u32(b + 4)) << 32) | u32(b + 8);
            const quint32 captured = u32(b + 12);
            // A packet that overruns its block is counted as damaged, but the block's own length
            // is sound, so reading goes on with the next block.
            if (captured > bodySize - 20) {
                damaged(QStringLiteral("packet longer than its block"), offset);
            } else {
                bool tx = false;
                // Options follow the captured bytes padded to 4: 13 captured bytes put them at 36.
                for (quint32 pos = 20 + ((captured + 3u) & ~3u); pos + 4 <= bodySize;) {
                    const quint16 code = u16(b + pos);
                    const quint16 length = u16(b + pos + 2);
                    if (code == kOptionEnd || pos + 4 + length > bodySize)
                        break;
                    if (code == kOptionEpbFlags && length == 4)
                        tx = (u32(b + pos + 4) & 0x3) == 2;
                    pos += 4 + ((length + 3u) & ~3u);
                }
                packet(b + 20, captured, ifaceIndex, stamp, true, tx, offset);
            }
        } else if (type == kSimplePacket && bodySize >= 4) {
            // Simple packets name no interface and carry no time: they go to interface 0, take the
            // previous frame's time, and their length is clipped to the block body.
            const quint32 captured = qMin(u32(b), bodySize - 4);
            packet(b + 4, captured, 0, 0, false, false, offset);
        } else if (type == kObsoletePacket && bodySize >= 20) {
            // The obsolete packet's interface index is 16 bits wide, and its packets read as
            // received.
            const quint32 ifaceIndex = u16(b);
            const quint64 stamp = (quint64(u32(b + 4)) << 32) | u32(b + 8);
            const quint32 captured = u32(b + 12);
            if (captured > bodySize - 20)
                damaged(QStringLiteral("packet longer than its block"), offset);
            else
                packet(b + 20, captured, ifaceIndex, stamp, true, false, offset);
        }
        // offset counts whole blocks, so messages name the byte where the current block starts.
        offset += total;
    }
    return Step::More;
}

bool Reader::pcapHeader()
{
    char header[24];
    if (device.read(header, 24) != 24) {
        result.error = QStringLiteral("The pcap file header is cut short.");
        return false;
    }
    quint32 magic;
    std::memcpy(&magic, header, 4);
    magic = qFromLittleEndian(magic);
    // The magic decides the byte order and whether a record's fraction counts in digits 9 or
    // digits 6 units.
    swapped = magic == 0xD4C3B2A1u || magic == 0x4D3CB2A1u;
    nanos = magic == 0xA1B23C4Du || magic == 0x4D3CB2A1u;
    Interface iface;
    // Only the low 28 bits are compared with the SocketCAN link type.
    iface.linkType = u32(header + 20) & 0x0FFFFFFF;
    iface.digits = nanos ? 9 : 6;
    interfaces.append(iface);
    // Records start after the 24-byte file header.
    offset = 24;
    return true;
}

Reader::Step Reader::pcapRecord()
{
    {
        char record[16];
        const qint64 got = device.read(record, 16);
        if (got == 0)
            return Step::Done;
        if (got < 16) {
            cut = QStringLiteral("The file ends inside a packet header at byte %1.").arg(offset);
            return Step::Done;
        }
        const quint32 seconds = u32(record);
        const quint32 fraction = u32(record + 4);
        const quint32 captured = u32(record + 8);
        if (captured > kMaxBlockBytes) {
            damaged(QStringLiteral("packet of %1 bytes").arg(captured), offset);
            return Step::Stop;
        }
        data.resize(captured);
        if (device.read(data.data(), captured) != qint64(captured)) {
            cut = QStringLiteral(
                "The file ends inside a packet at byte %1; the packets before it were read.")
                      .arg(offset);
            return Step::Done;
        }
        // Seconds and fraction join in the file's units: with nanos, 2 and 500000000 give
        // 2500000000, which toMicroseconds turns into 2500000.
        const quint64 stamp = quint64(seconds) * (nanos ? 1000000000ull : 1000000ull) + fraction;
        packet(data.constData(), captured, 0, stamp, true, false, offset);
        offset += 16 + captured;
    }
    return Step::More;
}

} // namespace

namespace {

class PcapSource : public TraceSource
{
public:
    PcapSource(QIODevice &device, TraceLoadResult &result)
        : TraceSource(result), device(device), reader(device, result)
    {
    }

    // The first call checks the magic and, for pcap, reads the file header. Each call then reads
    // until 65536 more frames are added or the file ends; the last batch returns true when it
    // holds frames, and every later call returns false.
    bool readBlock(QList<TraceEntry> &frames) override
    {
        if (finished)
            return false;
        if (!started) {
            started = true;
            // start or pcapHeader has already set result.error.
            if (!start()) {
                finished = true;
                result.frames.clear();
                return false;
            }
        }
        reader.out = &frames;
        const qsizetype before = frames.size();
        while (frames.size() - before < kFramesPerBlock) {
            const Reader::Step step = ng ? reader.pcapngBlock() : reader.pcapRecord();
            if (step != Reader::Step::More) {
                finish(step == Reader::Step::Done);
                finished = true;
                return frames.size() > before;
            }
        }
        return true;
    }

private:
    // peek leaves the magic for pcapngBlock or pcapHeader to read again as part of their headers.
    bool start()
    {
        char magic[4];
        if (device.peek(magic, 4) != 4) {
            result.error = QStringLiteral("This is not a pcap or pcapng file: it is shorter than its magic number.");
            return false;
        }
        quint32 m;
        std::memcpy(&m, magic, 4);
        m = qFromLittleEndian(m);
        if (m == kSectionHeader) {
            ng = true;
            return true;
        }
        if (m == 0xA1B2C3D4u || m == 0xD4C3B2A1u || m == 0xA1B23C4Du || m == 0x4D3CB2A1u)
            return reader.pcapHeader();
        result.error = QStringLiteral("This is not a pcap or pcapng file: its magic number is neither.");
        return false;
    }

    // whole is false when Step::Stop ended reading; firstUnreadable names the first damage seen,
    // which may come before the one that stopped it.
    void finish(bool whole)
    {
        if (!whole)
            result.notes.append(
                QStringLiteral("Reading stopped at damaged data (%1); the frames before it were read.")
                    .arg(result.firstUnreadable));
        if (!reader.cut.isEmpty())
            result.notes.append(reader.cut);
        if (reader.earlier > 0)
            result.notes.append(QStringLiteral("%1 frame(s) carried a time before the first frame's and are "
                                               "shown at the first frame's time.")
                                    .arg(reader.earlier));
        // A stopped or cut file still loads, with the frames read before the problem.
        result.ok = true;
        result.format = ng ? QStringLiteral("pcapng") : QStringLiteral("pcap");
    }

    QIODevice &device;
    Reader reader;
    bool ng = false;
    bool started = false;
    bool finished = false;
};

} // namespace

std::unique_ptr<TraceSource> makePcapSource(QIODevice &device, TraceLoadResult &result)
{
    return std::make_unique<PcapSource>(device, result);
}
