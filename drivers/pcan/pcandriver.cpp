/*
 * Finds PCAN channels by probing a fixed list of sixteen handles through the shared library
 * binding, and makes one PcanInterface for each handle whose channel condition is known. The
 * constructor loads the library; the destructor releases it only after removing the interfaces,
 * because closing a channel calls into the library. rescan only adds: a handle already in the
 * channels map is skipped, and a vanished adapter is not removed.
 */
#include "pcandriver.h"

#include "pcanbasiclibrary.h"
#include "pcaninterface.h"

#include <QDebug>

#include <array>

using namespace pcanbasic;

namespace {

// The USB channel handles the driver looks at, in probing order.
constexpr std::array<Handle, 16> kProbedHandles = {
    0x51,
    0x52,
    0x53,
    0x54,
    0x55,
    0x56,
    0x57,
    0x58,
    0x509,
    0x50A,
    0x50B,
    0x50C,
    0x50D,
    0x50E,
    0x50F,
    0x510,
};
constexpr Handle kFirstUsbHandle = 0x51;
constexpr Handle kLastShortNamedHandle = 0x58;

} // namespace

PcanDriver::PcanDriver(Backend *backend)
    : CanDriver(backend)
{
    // A failed load leaves the driver in place; rescan then returns false and lists nothing.
    if (!PcanBasicLibrary::instance().load())
        qWarning() << "PcanDriver: PCAN-Basic API not available";
}

PcanDriver::~PcanDriver()
{
    // Channels close through the library, so they go before it.
    removeAllInterfaces();
    channels.clear();
    // Released last, once no interface is left to close a channel through it.
    PcanBasicLibrary::instance().release();
}

QString PcanDriver::name() const
{
    return QStringLiteral("PCAN");
}

QString PcanDriver::channelName(Handle handle)
{
    // 0x53 gives "PCAN-USB3". Other handles appear in lowercase hex without a prefix, so 0x50A
    // gives "PCAN-50a".
    if (handle >= kFirstUsbHandle && handle <= kLastShortNamedHandle)
        return QStringLiteral("PCAN-USB%1").arg(handle - kFirstUsbHandle + 1);
    return QStringLiteral("PCAN-%1").arg(handle, 0, 16);
}

bool PcanDriver::channelPresent(Handle handle) const
{
    // Stays 0 when the read fails; a failed read already gives false, and any condition other than
    // the three below is not listed.
    uint32_t condition = 0;
    // Occupied channels are listed too: opening one then fails with the library's reason.
    return PcanBasicLibrary::instance().getValue(handle, kParamChannelCondition, condition) == kOk
        && (condition == kConditionAvailable || condition == kConditionOccupied
            || condition == kConditionSharedWithView);
}

bool PcanDriver::rescan()
{
    const PcanBasicLibrary &lib = PcanBasicLibrary::instance();
    if (!lib.isLoaded())
        return false;

    for (const Handle handle : kProbedHandles) {
        if (!channelPresent(handle))
            continue;
        const QString name = channelName(handle);
        QString hardwareName;
        if (lib.getText(handle, kParamHardwareName, hardwareName) != kOk)
            hardwareName = QStringLiteral("PCAN USB");
        // A handle already in the map keeps its existing interface, so a repeated rescan never
        // makes a second one.
        if (channels.contains(handle))
            continue;

        auto *iface = new PcanInterface(this, handle, name, hardwareName);
        // The adapter may have gone between the two looks.
        if (!channelPresent(handle)) {
            delete iface;
            continue;
        }
        addInterface(iface);
        channels.insert(handle, iface);
        qDebug() << "PcanDriver: Found" << name << "-" << hardwareName;
    }
    return true;
}
