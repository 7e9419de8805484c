#pragma once

#include "candriver.h"
#include "gsusb.h"

#include <QMap>
#include <QString>

class GenericCanSetupPage;
class LibUsbCanInterface;

// The driver of gs_usb adapters: owns the transport context, keeps one interface per channel
// of every adapter found, and shares one open device handle among an adapter's open channels.
// Main thread only.
class LibUsbCanDriver : public CanDriver
{
    Q_OBJECT

public:
    explicit LibUsbCanDriver(Backend *backend);
    ~LibUsbCanDriver() override;

    QString name() const override { return QStringLiteral("LibUsbCAN"); }
    bool rescan() override;

    // The adapter's shared handle, opened on first use; null when it cannot be opened.
    gsusb_device *acquireDevice(const QString &path);
    // Drops one use; the last one closes the adapter.
    void releaseDevice(const QString &path);
    LibUsbCanInterface *findInterface(const QString &path, uint8_t channelIndex) const;

private:
    struct OpenDevice
    {
        gsusb_device *handle = nullptr;
        int useCount = 0;
    };

    QList<LibUsbCanInterface *> gsusbInterfaces() const;

    gsusb_context *context = nullptr;
    GenericCanSetupPage *setupPage = nullptr;
    QMap<QString, OpenDevice> openDevices;
};
