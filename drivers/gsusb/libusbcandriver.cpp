/*
 * Finds gs_usb adapters, keeps one interface per channel of each, and counts the uses of each
 * adapter's open handle. rescan lists the adapters and closes and removes interfaces whose adapter
 * is gone. It refreshes the records of known adapters, and opens each new one just long enough to
 * learn its channel count and versions before building its interfaces. Opening a channel later
 * goes through acquireDevice, which shares one handle per path among that adapter's channels;
 * releaseDevice closes the handle when the last use ends. Everything rests on the context made in
 * the constructor; when that fails, scanning and opening are refused.
 */
#include "libusbcandriver.h"

#include "backend.h"
#include "genericcansetuppage.h"
#include "gsusbnaming.h"
#include "libusbcaninterface.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QSet>

#include <cstring>

namespace {

// Formats an ID as four upper-case hex digits, e.g. 0x2a gives "0x002A".
QString hex4(uint16_t value)
{
    return QStringLiteral("0x%1").arg(
        QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

// On Linux an adapter that cannot be opened for lack of permission is almost always a device
// node without the udev rule's ACL; the user sees how to fix it right after the failure line.
void logAccessHint(Backend *backend, int rc, const QString &path)
{
#ifdef Q_OS_LINUX
    // Only a permission failure gets the hint; the callers have already logged the failure itself.
    if (rc != GSUSB_ERROR_ACCESS || !backend)
        return;
    // An empty path comes from a failed scan, so the hint names all USB devices rather than one
    // adapter.
    const QString what = path.isEmpty()
        ? QCoreApplication::translate("LibUsbCanDriver", "the USB devices")
        : QCoreApplication::translate("LibUsbCanDriver", "the USB adapter at %1").arg(path);
    backend->logMessage(QDateTime::currentDateTime(), log_level_warning,
        QCoreApplication::translate("LibUsbCanDriver",
            "LibUsbCAN: No permission to open %1. Install the udev rule "
            "70-orvalink-studio-raro.rules (cmake --install with prefix /usr, or copy it from "
            "resources/linux/ to /etc/udev/rules.d), then replug the adapter or run: "
            "sudo udevadm control --reload && sudo udevadm trigger")
            .arg(what));
#else
    Q_UNUSED(backend);
    Q_UNUSED(rc);
    Q_UNUSED(path);
#endif
}

} // namespace

LibUsbCanDriver::LibUsbCanDriver(Backend *backend)
    : CanDriver(backend)
{
    const int rc = gsusb_init(&context);
    if (rc != GSUSB_SUCCESS) {
        qWarning() << "LibUsbCanDriver: Failed to initialize GS_USB context:" << rc;
        // A null context makes rescan return false and acquireDevice return null, so the driver is
        // still built but finds nothing.
        context = nullptr;
    }
    setupPage = new GenericCanSetupPage;
    if (backend)
        connect(backend, &Backend::onSetupDialogCreated, setupPage,
                &GenericCanSetupPage::onSetupDialogCreated);
}

LibUsbCanDriver::~LibUsbCanDriver()
{
    // Interfaces go first, since closing them gives their uses back through releaseDevice into
    // openDevices. Handles still counted are closed next, and the context is exited last, after
    // the handles made from it.
    removeAllInterfaces();
    for (const OpenDevice &dev : std::as_const(openDevices))
        gsusb_close(dev.handle);
    openDevices.clear();
    delete setupPage;
    gsusb_exit(context);
}

QList<LibUsbCanInterface *> LibUsbCanDriver::gsusbInterfaces() const
{
    QList<LibUsbCanInterface *> list;
    for (CanInterface *iface : interfaces()) {
        if (auto *g = qobject_cast<LibUsbCanInterface *>(iface))
            list.append(g);
    }
    return list;
}

LibUsbCanInterface *LibUsbCanDriver::findInterface(const QString &path, uint8_t channelIndex) const
{
    for (LibUsbCanInterface *iface : gsusbInterfaces()) {
        if (iface->path() == path && iface->channelIndex() == channelIndex)
            return iface;
    }
    return nullptr;
}

bool LibUsbCanDriver::rescan()
{
    if (!context)
        return false;
    qDebug() << "LibUsbCanDriver: Scanning for USB devices...";
    gsusb_device_info *records = nullptr;
    std::size_t count = 0;
    // On success the library hands back count records, which are freed with gsusb_free_records at
    // the end.
    const int rc = gsusb_scan(context, &records, &count);
    if (rc != GSUSB_SUCCESS) {
        qWarning() << "LibUsbCanDriver: Failed to scan devices:" << rc;
        logAccessHint(backend(), rc, QString());
        return false;
    }
    qDebug() << "LibUsbCanDriver: Found" << count << "USB device(s)";

    // Paths seen in this scan; an interface whose path is missing belongs to an adapter that is
    // gone, so it is closed and then removed.
    QSet<QString> found;
    for (std::size_t j = 0; j < count; ++j)
        found.insert(gsusbText(records[j].path));
    for (LibUsbCanInterface *iface : gsusbInterfaces()) {
        if (found.contains(iface->path()))
            continue;
        if (iface->isOpen())
            iface->close();
        removeInterface(iface);
    }

    for (std::size_t j = 0; j < count; ++j) {
        const gsusb_device_info &record = records[j];
        const QString path = gsusbText(record.path);
        QString model = gsusbText(record.product);
        if (model.isEmpty())
            model = QStringLiteral("Unknown");
        qDebug() << "LibUsbCanDriver: Device" << j << "-" << model << "VID:"
                 << hex4(record.vendor_id) << "PID:" << hex4(record.product_id);

        // Channel 0 exists for every adapter built here, because the channel count is never below
        // 1. Finding it means the adapter is known, so all its channels take the new record and
        // nothing is reopened.
        if (findInterface(path, 0)) {
            for (LibUsbCanInterface *iface : gsusbInterfaces()) {
                if (iface->path() == path)
                    iface->refreshFromScan(record);
            }
            continue;
        }

        gsusb_device *device = nullptr;
        const int openRc = gsusb_open(context, &record, &device);
        if (openRc != GSUSB_SUCCESS) {
            qWarning() << "LibUsbCanDriver: Failed to open device" << path
                       << "- error code:" << openRc;
            logAccessHint(backend(), openRc, path);
            continue;
        }
        uint8_t channels = 0;
        // A failed or zero count still yields one interface, so an adapter that answers badly
        // still shows up.
        if (gsusb_channel_count(device, &channels) != GSUSB_SUCCESS || channels == 0) {
            qWarning() << "LibUsbCanDriver:" << path
                       << "did not report a channel count; assuming 1";
            channels = 1;
        }
        // The scan record is copied so that the channel count and versions read from the device
        // travel with each interface.
        gsusb_device_info copy = record;
        copy.channel_count = channels;
        gsusb_versions(device, &copy.sw_version, &copy.hw_version);
        qDebug() << "LibUsbCanDriver:" << path << "serves" << channels << "channel(s)";

        // Example: an adapter reporting 2 channels gives interfaces for channels 0 and 1, both
        // built from the same copy.
        for (uint8_t m = 0; m < channels; ++m) {
            auto *iface = new LibUsbCanInterface(this, device, copy, m);
            iface->forgetDevice();
            addInterface(iface);
        }
        // The handle opened here only served discovery; a channel that opens later gets its handle
        // through acquireDevice.
        gsusb_close(device);
    }

    qDebug() << "LibUsbCanDriver: Update complete. Total interfaces:" << interfaces().size();
    // The records are read up to the end of the loop, so they are freed only here.
    gsusb_free_records(records);
    return true;
}

gsusb_device *LibUsbCanDriver::acquireDevice(const QString &path)
{
    // Example: channel 0 opens the adapter with a use count of 1; channel 1 then gets the same
    // handle and the count becomes 2.
    auto it = openDevices.find(path);
    if (it != openDevices.end()) {
        ++it->useCount;
        return it->handle;
    }
    if (!context)
        return nullptr;
    // Only the path is filled in. The zeroed record, plus copying at most size - 1 bytes, keeps
    // the path NUL-terminated even when it is too long.
    gsusb_device_info record{};
    const QByteArray bytes = path.toUtf8();
    std::strncpy(record.path, bytes.constData(), sizeof record.path - 1);
    gsusb_device *device = nullptr;
    const int rc = gsusb_open(context, &record, &device);
    if (rc != GSUSB_SUCCESS) {
        qWarning() << "LibUsbCanDriver: Failed to open device" << path << "- error code:" << rc;
        logAccessHint(backend(), rc, path);
        return nullptr;
    }
    openDevices.insert(path, OpenDevice{device, 1});
    return device;
}

void LibUsbCanDriver::releaseDevice(const QString &path)
{
    auto it = openDevices.find(path);
    if (it == openDevices.end())
        return;
    // Unknown paths are ignored. The handle is closed and forgotten only when the count falls to
    // zero; going from 2 to 1 leaves it open.
    if (--it->useCount <= 0) {
        gsusb_close(it->handle);
        openDevices.erase(it);
    }
}
