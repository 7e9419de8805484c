/*
 * Converts between the SocketCAN record layout of a capture and a TraceEntry. decode reads the
 * big-endian identifier word and the length, flags and raw DLC bytes. It reports a malformed
 * record as Damaged and a CAN XL record as NotCan. encode writes an entry back as a zero-filled
 * 16-byte classic or 72-byte FD record.
 */
#include "socketcanframe.h"

#include "tracetext.h"

#include <QtEndian>

#include <cstring>

namespace socketcan {

// Returns Frame only after every check passes; fields of entry may already be overwritten when
// Damaged or NotCan comes back.
Decoded decode(const char *data, quint32 size, TraceEntry &entry)
{
    if (size < quint32(kHeaderSize))
        return Decoded::Damaged;
    quint32 word;
    std::memcpy(&word, data, 4);
    word = qFromBigEndian(word);
    const quint8 length = quint8(data[4]);
    const quint8 flags = quint8(data[5]);
    const quint8 rawDlc = quint8(data[7]);
    // A CAN XL frame has its own, longer layout: not a CAN frame here.
    if ((flags & kXlXlf) && size > quint32(kFdMtu))
        return Decoded::NotCan;
    // A record of exactly 72 bytes counts as FD even with FDF clear; a shorter record needs the
    // flag.
    const bool fd = size == quint32(kFdMtu) || (flags & kFdFdf);
    entry.fd = fd;
    entry.extended = word & kEffFlag;
    entry.rtr = !fd && (word & kRtrFlag);
    entry.error = word & kErrFlag;
    entry.id = word & (entry.extended ? tracetext::kMaxExtendedId : tracetext::kMaxStandardId);
    if (entry.error) {
        // The identifier holds the error class, not an identifier.
        entry.id = 0;
        entry.extended = false;
        entry.rtr = false;
    } else if ((word & tracetext::kMaxExtendedId) != entry.id) {
        return Decoded::Damaged;
    }
    if (fd) {
        entry.brs = flags & kFdBrs;
        entry.esi = flags & kFdEsi;
        if (!tracetext::isFdLength(length))
            return Decoded::Damaged;
    } else if (length > tracetext::kMaxClassicLength) {
        return Decoded::Damaged;
    }
    // A remote request carries no payload, so its length is kept without checking that the record
    // holds that many bytes.
    if (entry.rtr) {
        entry.length = length;
        return Decoded::Frame;
    }
    if (quint32(kHeaderSize) + length > size)
        return Decoded::Damaged;
    entry.length = length;
    std::memcpy(entry.data.data(), data + kHeaderSize, length);
    // Only a classic frame of exactly 8 bytes takes a raw DLC, and only one of 9 to 15.
    if (!fd && length == tracetext::kMaxClassicLength && rawDlc > 8 && rawDlc <= 15)
        entry.dlc = rawDlc;
    return Decoded::Frame;
}

// Always appends a whole record, even for a remote request or a short payload.
void encode(const TraceEntry &entry, QByteArray &out)
{
    // SocketCAN error frames are classic frames of at most 8 bytes.
    const bool fd = entry.fd && !entry.error;
    char frame[kFdMtu] = {};
    quint32 word
        = entry.id & (entry.extended ? tracetext::kMaxExtendedId : tracetext::kMaxStandardId);
    if (entry.extended)
        word |= kEffFlag;
    if (entry.rtr && !entry.fd)
        word |= kRtrFlag;
    if (entry.error)
        word = kErrFlag | 0x80; // CAN_ERR_BUSERROR: the class a file does not say more about
    word = qToBigEndian(word);
    std::memcpy(frame, &word, 4);
    // The length is clamped to 64 for FD and 8 for classic, so a classic entry of length 12 writes
    // 8 bytes.
    const quint8 length = qMin<quint8>(entry.length, fd ? TraceEntry::kMaxLength : 8);
    frame[4] = char(length);
    if (fd)
        frame[5] = char(kFdFdf | (entry.brs ? kFdBrs : 0) | (entry.esi ? kFdEsi : 0));
    else if (entry.dlc > 8 && length == 8)
        frame[7] = char(entry.dlc);
    if (!entry.rtr)
        std::memcpy(frame + kHeaderSize, entry.data.data(), length);
    out.append(frame, fd ? kFdMtu : kClassicMtu);
}

} // namespace socketcan
