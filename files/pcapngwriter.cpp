// pcapng with link type CAN_SOCKETCAN: one section, one interface per bus ("can0", "can1"...,
// interface n is bus n, declared before its first packet), one enhanced packet block per frame
// with its direction in epb_flags. Wireshark and tshark open it as SocketCAN.

#include "tracefilewriter.h"

#include "socketcanframe.h"

#include <QList>
#include <QtEndian>

#include <cstring>

namespace {

constexpr quint32 kSectionHeader = 0x0A0D0D0Au;
constexpr quint32 kByteOrderMagic = 0x1A2B3C4Du;
constexpr quint32 kInterfaceDescription = 1;
constexpr quint32 kEnhancedPacket = 6;
constexpr quint32 kNameResolution = 4;
constexpr quint16 kOptionComment = 1;
constexpr quint16 kOptionIfName = 2;
constexpr quint16 kOptionTsResol = 9;
constexpr quint16 kOptionEpbFlags = 2;
constexpr quint32 kInbound = 1;
constexpr quint32 kOutbound = 2;
constexpr quint32 kSnapLength = 262144;

void put16(QByteArray &out, quint16 v)
{
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char *>(&v), 2);
}
void put32(QByteArray &out, quint32 v)
{
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char *>(&v), 4);
}

class PcapngTraceWriter : public TraceFileWriter
{
public:
    using TraceFileWriter::TraceFileWriter;

protected:
    void header(QByteArray &out) override
    {
        put32(out, kSectionHeader);
        put32(out, 28);
        put32(out, kByteOrderMagic);
        put16(out, 1);
        put16(out, 0);
        put32(out, 0xFFFFFFFFu); // section length unknown
        put32(out, 0xFFFFFFFFu);
        put32(out, 28);
    }

    void declareInterface(QByteArray &out, int bus)
    {
        char name[8];
        const int nameLength = std::snprintf(name, sizeof name, "can%d", bus);
        const quint32 namePadded = (quint32(nameLength) + 3u) & ~3u;
        const quint32 total = 20 + 4 + namePadded + 8 + 4;
        put32(out, kInterfaceDescription);
        put32(out, total);
        put16(out, quint16(socketcan::kLinkType));
        put16(out, 0);
        put32(out, kSnapLength);
        put16(out, kOptionIfName);
        put16(out, quint16(nameLength));
        out.append(name, nameLength);
        out.append(qsizetype(namePadded) - nameLength, '\0');
        put16(out, kOptionTsResol);
        put16(out, 1);
        out.append(char(6)); // microseconds
        out.append(3, '\0');
        put32(out, 0); // end of options
        put32(out, total);
    }

    bool append(const TraceEntry &entry, QByteArray &out) override
    {
        while (declared <= entry.bus)
            declareInterface(out, declared++);
        const quint64 us = options.startUs + entry.time;
        const qsizetype start = out.size();
        put32(out, kEnhancedPacket);
        put32(out, 0); // total length, set below
        put32(out, entry.bus);
        put32(out, quint32(us >> 32));
        put32(out, quint32(us));
        const qsizetype lengths = out.size();
        put32(out, 0);
        put32(out, 0);
        const qsizetype frameStart = out.size();
        socketcan::encode(entry, out);
        const quint32 captured = quint32(out.size() - frameStart);
        quint32 v = qToLittleEndian(captured);
        std::memcpy(out.data() + lengths, &v, 4);
        std::memcpy(out.data() + lengths + 4, &v, 4);
        put16(out, kOptionEpbFlags);
        put16(out, 4);
        put32(out, entry.isTx ? kOutbound : kInbound);
        appendComments(out);
        put32(out, 0); // end of options
        const quint32 total = quint32(out.size() - start + 4);
        put32(out, total);
        v = qToLittleEndian(total);
        std::memcpy(out.data() + start + 4, &v, 4);
        return true;
    }

    bool holdsNotes() const override { return true; }
    // A note becomes a comment of the next packet, which Wireshark shows with it.
    void appendNote(quint64, const QByteArray &text, QByteArray &) override
    {
        pendingNotes.append(text.left(kMaxCommentBytes));
    }

    // Notes after the last packet go into a name resolution block of no names, whose comment
    // readers keep or skip.
    void trailer(QByteArray &out) override
    {
        if (pendingNotes.isEmpty())
            return;
        const qsizetype start = out.size();
        put32(out, kNameResolution);
        put32(out, 0); // total length, set below
        put32(out, 0); // nrb_record_end
        appendComments(out);
        put32(out, 0); // end of options
        const quint32 total = quint32(out.size() - start + 4);
        put32(out, total);
        const quint32 v = qToLittleEndian(total);
        std::memcpy(out.data() + start + 4, &v, 4);
    }

private:
    static constexpr qsizetype kMaxCommentBytes = 4096;

    void appendComments(QByteArray &out)
    {
        for (const QByteArray &text : std::as_const(pendingNotes)) {
            put16(out, kOptionComment);
            put16(out, quint16(text.size()));
            out.append(text);
            out.append((4 - text.size() % 4) % 4, '\0');
        }
        pendingNotes.clear();
    }

    int declared = 0;
    QList<QByteArray> pendingNotes;
};

} // namespace

std::unique_ptr<TraceFileWriter> makePcapngTraceWriter(const TraceFileOptions &options)
{
    return std::make_unique<PcapngTraceWriter>(options);
}
