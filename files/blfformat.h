#pragma once

// Layout of Vector BLF files, shared by the reader and the writer. All numbers little-endian.
// A 144-byte file header ("LOGG") is followed by objects ("LOBJ"), normally LOG_CONTAINERs whose
// (zlib-deflated or plain) content is itself a stream of objects; an object may run on from one
// container into the next.

#include <QtEndian>
#include <QtGlobal>

#include <cstring>

namespace blf {

constexpr quint32 kFileHeaderSize = 144;
constexpr quint32 kObjectBaseSize = 16; // "LOBJ", header size, header version, object size, type
constexpr quint32 kObjectHeaderV1Size = 32; // base + flags, client index, object version, time
constexpr quint32 kObjectHeaderV2Size = 40; // base + flags, status, version, time, original time
constexpr quint32 kContainerHeaderSize = 32; // base + method, reserved, uncompressed size, reserved

enum ObjectType : quint32 {
    CanMessage = 1,
    LogContainer = 10,
    AppText = 65,
    CanErrorExt = 73,
    CanMessage2 = 86,
    CanFdMessage = 100,
    CanFdMessage64 = 101,
};

enum Compression : quint16 { None = 0, Zlib = 2 };

// Object header flags: the unit of its time stamp.
constexpr quint32 kTimeTenMicros = 1;
constexpr quint32 kTimeOneNanos = 2;

constexpr quint32 kIdExtended = 0x80000000u;
// CAN_MESSAGE and CAN_FD_MESSAGE flags.
constexpr quint8 kMsgTx = 0x01;
constexpr quint8 kMsgRemote = 0x80;
// CAN_FD_MESSAGE fd flags.
constexpr quint8 kFdEdl = 0x1;
constexpr quint8 kFdBrs = 0x2;
constexpr quint8 kFdEsi = 0x4;
// CAN_FD_MESSAGE_64 flags.
constexpr quint32 kFd64Remote = 0x0010;
constexpr quint32 kFd64Edl = 0x1000;
constexpr quint32 kFd64Brs = 0x2000;
constexpr quint32 kFd64Esi = 0x4000;

constexpr quint32 kCanMessageSize = 16; // channel, flags, dlc, id, 8 data bytes
constexpr quint32 kCanMessage2Size = 24; // the same + frame length, bit count, reserved
constexpr quint32 kCanFdMessageSize
    = 84; // channel, flags, dlc, id, length, bits, fd flags, valid, 5, 64
constexpr quint32 kCanFd64HeadSize = 40; // fixed part of CAN_FD_MESSAGE_64 before its data
constexpr quint32 kCanErrorExtSize = 32;
constexpr quint32 kAppTextHeadSize = 16; // source, reserved, text length, reserved; then the text
constexpr quint32 kAppTextComment = 0; // APP_TEXT source: a comment of the measurement

inline quint16 get16(const char *p)
{
    quint16 v;
    std::memcpy(&v, p, 2);
    return qFromLittleEndian(v);
}
inline quint32 get32(const char *p)
{
    quint32 v;
    std::memcpy(&v, p, 4);
    return qFromLittleEndian(v);
}
inline quint64 get64(const char *p)
{
    quint64 v;
    std::memcpy(&v, p, 8);
    return qFromLittleEndian(v);
}
inline void put16(char *p, quint16 v)
{
    v = qToLittleEndian(v);
    std::memcpy(p, &v, 2);
}
inline void put32(char *p, quint32 v)
{
    v = qToLittleEndian(v);
    std::memcpy(p, &v, 4);
}
inline void put64(char *p, quint64 v)
{
    v = qToLittleEndian(v);
    std::memcpy(p, &v, 8);
}

} // namespace blf
