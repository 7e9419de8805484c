#pragma once

#include "backend.h"
#include "caninterface.h"
#include "pcanbasicapi.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <optional>

class PcanDriver;

// One PCAN channel, reached through the PCAN-Basic library under its channel handle.
//
// Threads: readMessages runs on the receive thread; sendMessage on the GUI and cyclic-sender
// threads at once (serialised by sendLock); open, close and resetController on the GUI thread
// while neither runs. The counters are atomics read by the GUI thread without a lock.
//
// The library hands back copies of this client's own frames only when asked to (and then marks
// them as echoes), so every unmarked received frame came from another node.
class PcanInterface : public CanInterface
{
    Q_OBJECT

public:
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
    bool fdCapable() const;
    void log(log_level_t level, const QString &text) const;
    // The timing handed to the library at initialisation.
    struct Timing
    {
        bool fd = false;
        pcanbasic::BitrateCode code = 0; // classic
        QString fdText; // CAN FD
    };
    std::optional<Timing> chooseTiming(bool fd) const;
    CanMessage frameFromRecord(
        const pcanbasic::Message &record, const pcanbasic::TimeStamp &stamp) const;
    CanMessage frameFromRecord(const pcanbasic::MessageFd &record, pcanbasic::TimeStampFd stamp) const;
    void mapReceiveTimes(QList<CanMessage> &msgs, qsizetype first);
    void checkStillPresent();
    void acceptFrame(
        QList<CanMessage> &msgs, CanMessage msg, pcanbasic::MessageType type, bool &appended);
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

    std::atomic<bool> opened { false };
    std::atomic<bool> fdMode { false };
    // Set when the adapter was found gone while open; cleared by close() and open().
    std::atomic<bool> unplugged { false };
    // Receive thread (open resets it with the reader stopped): program clock minus the
    // adapter's receive time, fixed by the first frame.
    std::optional<int64_t> stampOffset;
};
