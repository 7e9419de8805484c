#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// What iproute2 says about a SocketCAN interface's configuration ("ip -details -json link show
// dev can0"), for the bit rates the interface runs at: they are set there (as root), not by the
// program.
struct SocketCanLink
{
    bool found = false;       // the interface was in the answer
    QString kind;             // "can", "vcan", ...
    uint32_t bitrate = 0;     // 0 when not configured or not a real controller
    uint32_t dataBitrate = 0; // CAN FD data phase; 0 without
    bool listenOnly = false;  // the controller was set up listen-only

    bool operator==(const SocketCanLink &) const = default;
};

// Reads the answer of "ip -details -json link show dev <interfaceName>".
SocketCanLink parseSocketCanLink(const QByteArray &ipJson, const QString &interfaceName);

// Asks iproute2 (at most timeoutMs); not found when "ip" is missing or says nothing.
SocketCanLink querySocketCanLink(const QString &interfaceName, int timeoutMs = 1000);
