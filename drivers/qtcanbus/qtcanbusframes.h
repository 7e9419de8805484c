#pragma once

#include "canmessage.h"

#include <QCanBusFrame>
#include <QString>

#include <cstdint>

// Plain conversions and texts of the Qt SerialBus channels, kept apart from the device so that
// they can be checked without a bus.

// A received data or remote frame as the program's frame, stamped with timestampUs.
CanMessage messageFromFrame(const QCanBusFrame &frame, quint16 interfaceId, quint64 timestampUs);
// A frame to send; the identifier keeps its extended flag even below 0x800.
QCanBusFrame frameFromMessage(const CanMessage &msg);

// A device's own receive time (wall clock, microseconds since the epoch) on the program clock,
// given both clocks read together now. A stamp from the future or older than a second (a clock
// step, a device that stamps in its own time base) gives programNowUs.
quint64 programTimeOfDeviceStamp(quint64 programNowUs, qint64 wallNowUs, qint64 deviceStampUs);

// "SocketCAN can0", "Virtual can1": the family's name and the interface's own name.
QString channelDisplayName(const QString &family, const QString &interfaceName);

// The log line and the short status-bar text when the interface runs at another bit rate than
// the one chosen; both empty when the rates agree or the interface's rate is not known (0).
QString bitrateMismatchLogText(const QString &interfaceName, uint32_t chosen, uint32_t actual);
QString bitrateMismatchSummary(uint32_t chosen, uint32_t actual);
