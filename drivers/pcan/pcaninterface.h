#pragma once

#include "backend.h"
#include "caninterface.h"
#include "pcanbasicapi.h"

#include <QString>

#include <array>
#include <atomic>
#include <mutex>

class PcanDriver;

// One PCAN channel, reached through the PCAN-Basic library under its channel handle.
//
// Threads: readMessages runs on the receive thread; sendMessage on the GUI and cyclic-sender
// threads at once (serialised by sendLock); open, close and resetController on the GUI thread
// while neither runs. The counters are atomics read by the GUI thread without a lock.
class PcanInterface : public CanInterface
{
    Q_OBJECT

public:
    // Wall-clock milliseconds since the epoch; the self-copy rule measures with it.
    using WallClockMs = qint64 (*)();
    // Replaces the clock for every channel (nullptr restores the system clock). Set it
    // before any channel sends.
    static void setWallClock(WallClockMs clock);

    // How long after a send the adapter's copy of that frame is still expected.
    static constexpr qint64 kSelfCopyWindowMs = 6;

    PcanInterface(PcanDriver *driver, pcanbasic::Handle handle, const QString &name,
        const QString &hardwareName);
    ~PcanInterface() override;

    pcanbasic::Handle handle() const { return channelHandle; }

    QString name() const override;
    QString description() const override;
    void applySettings(const ChannelSettings &settings) override;
    uint32_t bitrate() const override;
    uint32_t dataBitrate() const override;
    uint32_t capabilities() const override;
    void open() override;
    void close() override;
    void resetController() override;
    bool isOpen() const override;
    bool sendMessage(const CanMessage &msg) override;
    bool readMessages(QList<CanMessage> &msgs, uint32_t timeoutMs) override;
    CanBusState busState() const override;
    uint32_t rxFrameCount() const override;
    uint32_t errorCount() const override;
    uint32_t txFrameCount() const override;
    uint32_t txErrorCount() const override;
    uint32_t rxDropCount() const override;
    uint32_t spareCount() const override;
    uint32_t rxOverrunCount() const override;
    QString firmwareText() const override;

private:
    // The last frame handed to the library, to recognise the adapter's copy of it.
    struct SentFrame
    {
        qint32 id = -1;
        quint8 length = 0;
        std::array<quint8, CanMessage::kMaxLength> data {};
        qint64 timeMs = 0;
    };

    bool fdCapable() const;
    void log(log_level_t level, const QString &text) const;
    pcanbasic::Status openFd();
    CanMessage frameFromRecord(const pcanbasic::Message &record) const;
    CanMessage frameFromRecord(const pcanbasic::MessageFd &record) const;
    void acceptFrame(
        QList<CanMessage> &msgs, CanMessage msg, pcanbasic::MessageType type, bool &appended);
    bool isCopyOfLastSent(const CanMessage &msg);
    void zeroErrorCounters();

    const pcanbasic::Handle channelHandle;
    const QString channelName;
    const QString hardwareName;
    Backend *const backend;

    uint32_t nominalBitrate = 500000;
    bool fdRequested = false;
    uint32_t requestedDataBitrate = 2000000;
    bool listenOnlyRequested = false;

    std::atomic<uint32_t> rxFrames { 0 };
    std::atomic<uint32_t> txFrames { 0 };
    std::atomic<uint32_t> errors { 0 };
    std::atomic<uint32_t> txErrors { 0 };
    std::atomic<uint32_t> queueOverruns { 0 };
    std::atomic<uint32_t> controllerOverruns { 0 };

    // A std::mutex rather than QMutex so that ThreadSanitizer sees every hand-over.
    std::mutex sendLock;
    SentFrame lastSent; // guarded by sendLock
    // Set under sendLock; the receive thread peeks at it without the lock and takes the lock
    // only to compare a frame while it is set.
    std::atomic<bool> lastSentPending { false };

    std::atomic<bool> opened { false };
    std::atomic<bool> fdMode { false };
};
