#include "candriver.h"

#include "caninterface.h"

#include <utility>

namespace {
// Process-wide, only touched on the main thread (rescans run there). Ids are never reused;
// 0 means "no interface", so the counter skips it if it ever wraps.
quint16 nextInterfaceId = 1;
}

CanDriver::CanDriver(Backend *backend)
    : backendPtr(backend)
{
}

CanDriver::~CanDriver()
{
    removeAllInterfaces();
}

QList<quint16> CanDriver::interfaceIds() const
{
    QList<quint16> ids;
    ids.reserve(ifaces.size());
    for (const CanInterface *iface : ifaces)
        ids.append(iface->id());
    return ids;
}

CanInterface *CanDriver::interfaceById(quint16 id) const
{
    for (CanInterface *iface : ifaces) {
        if (iface->id() == id)
            return iface;
    }
    return nullptr;
}

quint16 CanDriver::addInterface(CanInterface *iface)
{
    const quint16 id = nextInterfaceId++;
    if (nextInterfaceId == 0)
        nextInterfaceId = 1;
    iface->setId(id);
    ifaces.append(iface);
    return id;
}

void CanDriver::removeInterface(CanInterface *iface)
{
    ifaces.removeAll(iface);
    delete iface;
}

void CanDriver::removeAllInterfaces()
{
    // The list is emptied before the deletes so that nothing sees a dangling entry, and an
    // interface listed twice is deleted once.
    QList<CanInterface *> doomed = std::exchange(ifaces, {});
    QList<CanInterface *> seen;
    for (CanInterface *iface : doomed) {
        if (!seen.contains(iface)) {
            seen.append(iface);
            delete iface;
        }
    }
}
