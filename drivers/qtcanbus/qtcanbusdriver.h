#pragma once

#include "candriver.h"

#include <QMap>
#include <QString>

class QtCanBusInterface;

// An adapter family reached through one Qt SerialBus plugin: SocketCAN (every Linux CAN network
// interface, vcan included) or the virtual CAN FD bus that the programs on one computer share.
class QtCanBusDriver : public CanDriver
{
    Q_OBJECT

public:
    // The port of the virtual bus's local server; every program on the computer meets there.
    static constexpr quint16 kVirtualBusPort = 35468;

    // The SocketCAN interfaces the kernel has, as the socketcan plugin lists them.
    static QtCanBusDriver *createSocketCan(Backend *backend);
    // The virtual channels "can0" and "can1"; port is the bus's local server port.
    static QtCanBusDriver *createVirtual(Backend *backend, quint16 port = kVirtualBusPort);

    ~QtCanBusDriver() override;

    QString name() const override;
    // False when the plugin is not there (no SocketCAN on this system); that is said only in the
    // developer trace.
    bool rescan() override;

    // A channel that belongs to no driver list, for a traffic source inside this program (the
    // demo, the trace player). The caller owns it.
    QtCanBusInterface *createUnlistedChannel(const QString &interfaceName) const;

    // "tcp://127.0.0.1:<port>/<interface>": the device name the virtualcan plugin opens.
    static QString virtualDeviceName(const QString &interfaceName, quint16 port);

private:
    enum class Kind { SocketCan, Virtual };
    QtCanBusDriver(Backend *backend, Kind kind, quint16 port);

    const Kind kind;
    const quint16 port;
    QMap<QString, QtCanBusInterface *> channels;
};
