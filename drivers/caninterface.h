#pragma once

#include "canmessage.h"
#include "channelsettings.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

class CanDriver;

// One CAN channel. Configured, opened, read, written, reset and closed through this
// contract; also answers the status, counter and identity questions of the views.
//
// Threads: readMessages and isOpen run on the receive thread, sendMessage and isOpen on the
// cyclic-sender thread, everything else on the main thread. Counters may be read while
// other threads update them.
class CanInterface : public QObject
{
    Q_OBJECT

public:
    explicit CanInterface(CanDriver *driver);
    ~CanInterface() override;

    quint16 id() const { return ifaceId; }
    // Used only by CanDriver::addInterface.
    void setId(quint16 id) { ifaceId = id; }

    virtual CanDriver *driver() const;
    virtual QString name() const = 0;
    virtual QString description() const;
    virtual void applySettings(const ChannelSettings &settings) = 0;
    virtual uint32_t bitrate() const = 0;
    // The data-phase bit rate the open channel runs at; 0 while closed or without CAN FD (also
    // when FD was asked for but could not be started).
    virtual uint32_t dataBitrate() const;
    virtual uint32_t capabilities() const;
    virtual QList<TimingEntry> timingPresets() const;
    // open reports problems through the Backend log; isOpen tells whether it worked.
    virtual void open();
    virtual void close();
    virtual void resetController();
    virtual bool isOpen() const;
    virtual DeviceIdentity identity() const;
    virtual QString modeText() const;
    virtual bool hasTermination() const;
    virtual bool setTermination(bool on);
    virtual bool readTermination(bool &on);
    // Hands one frame to the adapter; true when accepted. Safe against concurrent calls.
    virtual bool sendMessage(const CanMessage &msg) = 0;
    // True when an accepted frame is not sent yet: the channel confirms each frame once it
    // reached the controller, by handing it back from readMessages with isRx() false (stamped
    // when the controller took it). Frames accepted and never confirmed count as send errors.
    // False: an accepted frame counts as sent.
    virtual bool confirmsSends() const;
    // Appends received frames to msgs, waiting at most about timeoutMs for the first one;
    // true when at least one frame was appended, false at once when the channel is closed.
    virtual bool readMessages(QList<CanMessage> &msgs, uint32_t timeoutMs) = 0;
    virtual bool spareFlag() const;
    virtual void *takeSpare();
    // The bus state; reading it changes nothing.
    virtual CanBusState busState() const = 0;
    // The status refresh's read: for adapters whose state can change and change back between
    // two refreshes, the worst state since the previous call, which it then forgets. Only the
    // periodic status refresh calls it; everyone else reads busState.
    virtual CanBusState takeBusState() const;
    virtual QString errorSummary() const;
    virtual QString errorAdvice() const;
    // The controller's error counters from the last error report; false while none was seen.
    virtual bool errorCounters(int32_t &tx, int32_t &rx) const;
    virtual uint32_t rxFrameCount() const = 0;
    virtual uint32_t errorCount() const = 0;
    virtual uint32_t txFrameCount() const = 0;
    virtual uint32_t txErrorCount() const = 0;
    virtual uint32_t rxDropCount() const = 0;
    virtual uint32_t spareCount() const = 0;
    virtual uint32_t rxOverrunCount() const;
    virtual uint32_t rxGapCount() const;
    virtual uint32_t deviceBusOverrunCount() const;
    virtual uint32_t deviceUsbOverrunCount() const;
    virtual uint32_t deviceTxOverrunCount() const;
    // False while the adapter has given no sign that it reports lost frames at all: the gap,
    // receive-overrun and device-loss counters then do not mean "nothing was lost".
    virtual bool reportsLoss() const;
    virtual void *spare() const;
    virtual QString firmwareText() const;

private:
    quint16 ifaceId = 0;
    CanDriver *owner;
    std::atomic<void *> spareValue{nullptr};
};
