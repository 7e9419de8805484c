#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A free local port for this test's own virtual bus server. The bus's usual port is shared by
// every program on the computer (a test running next to this one, a demo a developer left
// open); a bus of its own keeps each test executable's frames to itself.
inline quint16 privateVirtualBusPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
