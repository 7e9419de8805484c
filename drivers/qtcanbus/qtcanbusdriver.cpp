/*
 * Keeps the channel list of one Qt SerialBus family. For the virtual kind, rescan adds the two
 * fixed channels once. For SocketCAN it lists the socketcan plugin's devices, adds new ones and
 * drops vanished ones that are closed. channels maps each interface name to its interface, so
 * repeated rescans add nothing twice. createUnlistedChannel builds the same kind of interface
 * outside that map.
 */
#include "qtcanbusdriver.h"

#include "qtcanbusinterface.h"

#include <QCanBus>
#include <QDebug>

namespace {

const QString kSocketCanPlugin = QStringLiteral("socketcan");
const QString kVirtualPlugin = QStringLiteral("virtualcan");
const QStringList kVirtualChannels = {QStringLiteral("can0"), QStringLiteral("can1")};

} // namespace

QtCanBusDriver::QtCanBusDriver(Backend *backend, Kind kind, quint16 port)
    : CanDriver(backend), kind(kind), port(port)
{
}

QtCanBusDriver *QtCanBusDriver::createSocketCan(Backend *backend)
{
    return new QtCanBusDriver(backend, Kind::SocketCan, 0);
}

QtCanBusDriver *QtCanBusDriver::createVirtual(Backend *backend, quint16 port)
{
    return new QtCanBusDriver(backend, Kind::Virtual, port);
}

QtCanBusDriver::~QtCanBusDriver()
{
    removeAllInterfaces();
    channels.clear();
}

QString QtCanBusDriver::name() const
{
    return kind == Kind::SocketCan ? QStringLiteral("SocketCAN") : QStringLiteral("Virtual");
}

QString QtCanBusDriver::virtualDeviceName(const QString &interfaceName, quint16 port)
{
    return QStringLiteral("tcp://127.0.0.1:%1/%2").arg(port).arg(interfaceName);
}

QtCanBusInterface *QtCanBusDriver::createUnlistedChannel(const QString &interfaceName) const
{
    QtCanBusInterface::Channel channel;
    channel.family = name();
    channel.interfaceName = interfaceName;
    if (kind == Kind::Virtual) {
        channel.plugin = kVirtualPlugin;
        channel.deviceName = virtualDeviceName(interfaceName, port);
        channel.description = tr("Virtual CAN FD bus of this computer");
        // can0 gets index 0 and can1 index 1; any other name, for which indexOf returns -1, falls
        // back to 0.
        channel.channelIndex = int(qMax<qsizetype>(0, kVirtualChannels.indexOf(interfaceName)));
        channel.fdCapable = true;
        channel.listenOnlyBySoftware = true;
    } else {
        // fdCapable is left at its default here, unlike in rescan, since no device information is
        // queried for an unlisted channel.
        channel.plugin = kSocketCanPlugin;
        channel.deviceName = interfaceName;
        channel.description = tr("SocketCAN interface");
        channel.fixedBitrate = true;
        channel.deviceStamps = true;
        channel.reportsOverflows = true;
    }
    // The const_cast is needed because the interface takes a non-const driver pointer while this
    // method is const.
    return new QtCanBusInterface(const_cast<QtCanBusDriver *>(this), backend(), channel);
}

bool QtCanBusDriver::rescan()
{
    if (kind == Kind::Virtual) {
        for (const QString &name : kVirtualChannels) {
            // Names already listed are skipped, so only the first rescan creates the two channels
            // and later ones change nothing.
            if (channels.contains(name))
                continue;
            QtCanBusInterface *iface = createUnlistedChannel(name);
            addInterface(iface);
            channels.insert(name, iface);
        }
        return true;
    }

    // When the plugin is missing or the search fails, the existing channels stay as they were and
    // false is returned.
    if (!QCanBus::instance()->plugins().contains(kSocketCanPlugin)) {
        qDebug() << "QtCanBusDriver: no socketcan plugin";
        return false;
    }
    QString error;
    const QList<QCanBusDeviceInfo> found =
        QCanBus::instance()->availableDevices(kSocketCanPlugin, &error);
    if (!error.isEmpty()) {
        qDebug() << "QtCanBusDriver: SocketCAN cannot be searched:" << error;
        return false;
    }
    QStringList present;
    for (const QCanBusDeviceInfo &device : found) {
        present << device.name();
        if (channels.contains(device.name()))
            continue;
        QtCanBusInterface::Channel channel;
        channel.family = name();
        channel.plugin = kSocketCanPlugin;
        channel.interfaceName = device.name();
        channel.deviceName = device.name();
        // Without a description from the plugin, the text still tells virtual interfaces from the
        // others.
        channel.description = device.description().isEmpty()
                                  ? (device.isVirtual() ? tr("Virtual SocketCAN interface")
                                                        : tr("SocketCAN interface"))
                                  : device.description();
        channel.channelIndex = device.channel();
        channel.fdCapable = device.hasFlexibleDataRate();
        channel.fixedBitrate = true;
        channel.deviceStamps = true;
        channel.reportsOverflows = true;
        auto *iface = new QtCanBusInterface(this, backend(), channel);
        addInterface(iface);
        channels.insert(device.name(), iface);
        qDebug() << "QtCanBusDriver: Found SocketCAN" << device.name();
    }
    // Interfaces that went away (a USB adapter unplugged), unless in use.
    for (auto it = channels.begin(); it != channels.end();) {
        // An open channel stays listed even when its interface vanished. A later rescan drops it
        // once it is closed and still missing.
        if (!present.contains(it.key()) && !it.value()->isOpen()) {
            removeInterface(it.value());
            it = channels.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}
