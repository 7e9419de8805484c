#pragma once

#include "bittiming.h"
#include "caninterface.h"
#include "gsusb.h"
#include "gsusbchannelstatus.h"
#include "timemapping.h"

#include <QList>
#include <QString>

#include <atomic>
#include <optional>

class Backend;
class LibUsbCanDriver;

// One CAN channel of a gs_usb adapter.
//
// Threads: readMessages runs on the receive thread, sendMessage on the main and cyclic-sender
// threads at once; everything else on the main thread, with the reader stopped for close and
// resetController.
class LibUsbCanInterface : public CanInterface
{
    Q_OBJECT

public:
    // Reads the channel's bit-timing constants through the (briefly open) device and builds
    // the preset lists; the driver forgets the handle afterwards with forgetDevice().
    LibUsbCanInterface(LibUsbCanDriver *driver, gsusb_device *device,
                       const gsusb_device_info &record, uint8_t channelIndex);
    ~LibUsbCanInterface() override;

    QString name() const override;
    QString description() const override;
    void applySettings(const ChannelSettings &settings) override;
    uint32_t bitrate() const override { return settings.bitrate; }
    // The channel starts without the FD mode when the data timing cannot be set.
    uint32_t dataBitrate() const override
    {
        return isOpen() && (flags & gsusb::kModeFd) ? settings.dataBitrate : 0;
    }
    uint32_t capabilities() const override;
    QList<TimingEntry> timingPresets() const override;
    void open() override;
    void close() override;
    void resetController() override;
    bool isOpen() const override { return opened.load(std::memory_order_acquire); }
    DeviceIdentity identity() const override;
    QString modeText() const override { return modes; }
    bool hasTermination() const override;
    bool setTermination(bool on) override;
    bool readTermination(bool &on) override;
    bool sendMessage(const CanMessage &msg) override;
    bool readMessages(QList<CanMessage> &msgs, uint32_t timeoutMs) override;
    CanBusState busState() const override;
    CanBusState takeBusState() const override;
    bool confirmsSends() const override { return true; }
    QString errorSummary() const override;
    QString errorAdvice() const override;
    bool errorCounters(int32_t &tx, int32_t &rx) const override;
    uint32_t rxFrameCount() const override { return status.rxFrameCount(); }
    uint32_t errorCount() const override { return status.errorCount(); }
    uint32_t txFrameCount() const override { return status.txFrameCount(); }
    uint32_t txErrorCount() const override { return status.txErrorCount(); }
    uint32_t rxDropCount() const override;
    uint32_t spareCount() const override { return 0; }
    uint32_t rxOverrunCount() const override { return status.rxOverrunCount(); }
    uint32_t rxGapCount() const override { return status.rxGapCount(); }
    uint32_t deviceBusOverrunCount() const override { return status.deviceBusOverrunCount(); }
    uint32_t deviceUsbOverrunCount() const override { return status.deviceUsbOverrunCount(); }
    uint32_t deviceTxOverrunCount() const override { return status.deviceTxOverrunCount(); }
    bool reportsLoss() const override;
    QString firmwareText() const override;

    bool setBitTiming(uint32_t bitrate, uint32_t samplePoint);
    bool setDataBitTiming(uint32_t bitrate, uint32_t samplePoint);
    void reportBitTiming(const QString &label, uint32_t clock, uint32_t requestedSamplePoint,
                         uint32_t tseg2Max, const gsusb_timing &timing);

    // Used by the driver.
    QString path() const { return devicePath; }
    uint8_t channelIndex() const { return channel; }
    const gsusb_device_info &record() const { return info; }
    void refreshFromScan(const gsusb_device_info &fresh);
    void forgetDevice() { device = nullptr; }
    uint32_t modeFlags() const { return flags; }

private:
    // The preset for this clock, rate and sample point, else the solver's answer; none (with
    // noSolution, filled with rate, sample point and clock, logged) when neither serves.
    std::optional<gsusb_timing> chooseTiming(const QList<TimingPreset> &presets,
                                             const BitTimingLimits &limits, uint32_t maxErrorPpm,
                                             uint32_t rate, uint32_t samplePoint,
                                             const QString &noSolution);
    void log(int level, const QString &text) const;
    void noteGap();
    // Logs the first transfer the adapter cut short; the rest only count under Drops.
    void noteShortTransfers();
    // Receive thread: the adapter was unplugged; the channel reads as closed from now on and
    // close() releases what is left of it.
    void noteUnplugged();
    void processErrorReport(const gsusb_event &event);
    CanMessage toMessage(const gsusb_event &event);
    // Steps of open: claim the adapter and read its constants; program the timings (none on
    // failure, else whether the data-phase timing took); the mode flags to start with.
    bool acquire(const QString &channelName);
    std::optional<bool> programTimings();
    uint32_t chooseModeFlags(bool fdTiming) const;
    static QString modeNames(uint32_t mode);
    void startHardwareTime(const QString &channelName);
    uint64_t unconfirmedSends() const;
    void noteUnconfirmedSends();
    // Why frames are not leaving, from the mode and the bus status, for the send-failure log.
    QString sendBlockedReason() const;
    void releaseDevice();

    LibUsbCanDriver *owner;
    Backend *backend;
    gsusb_device *device = nullptr;
    gsusb_device_info info;
    uint8_t channel;
    QString devicePath;
    gsusb_bt_const constants{};
    ChannelSettings settings;
    QList<TimingPreset> nominalPresets;
    QList<TimingPreset> dataPresets;
    std::atomic<bool> opened{false};
    // Set by the receive thread when the adapter went away while open; cleared by close().
    std::atomic<bool> unplugged{false};
    std::atomic<bool> fdRefusalLogged{false};
    uint32_t flags = 0;
    QString modes;
    bool hardwareTimestamps = false;
    bool shortLogged = false;           // receive thread; reset by open with the reader stopped
    HardwareTimeMapping hardwareTime;   // receive thread
    ArrivalTimeMapping arrivalTime;     // receive thread
    GsUsbChannelStatus status;
    uint64_t unconfirmedBase = 0; // main thread: the transport's unconfirmed count at open
};
