#pragma once

// The struct can_frame / canfd_frame layout of link type CAN_SOCKETCAN (227) as captures store
// it: identifier word in network byte order, length, FD flags, two reserved bytes (the second
// is a classic frame's DLC of 9 to 15 on newer kernels), then 8 (classic) or 64 (FD) bytes.

#include "traceentry.h"

#include <QByteArray>

namespace socketcan {

constexpr quint32 kLinkType = 227;
constexpr quint32 kEffFlag = 0x80000000u;
constexpr quint32 kRtrFlag = 0x40000000u;
constexpr quint32 kErrFlag = 0x20000000u;
constexpr quint8 kFdBrs = 0x01;
constexpr quint8 kFdEsi = 0x02;
constexpr quint8 kFdFdf = 0x04;
constexpr quint8 kXlXlf = 0x80;
constexpr int kHeaderSize = 8;
constexpr int kClassicMtu = 16;
constexpr int kFdMtu = 72;

enum class Decoded { Frame, NotCan, Damaged };

Decoded decode(const char *data, quint32 size, TraceEntry &entry);
// Appends the frame (16 or 72 bytes) to out.
void encode(const TraceEntry &entry, QByteArray &out);

} // namespace socketcan
