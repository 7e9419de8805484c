#pragma once

#include "backend.h"
#include "caninterface.h"

#include <QCanBusFrame>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

class Backend;
class QCanBusDevice;

// One channel reached through Qt SerialBus (a SocketCAN interface, a virtual bus channel).
//
// Threads: the QCanBusDevice lives on the process's CAN bus thread (canBusThread) and is only
// touched there, through calls queued to that thread. Its received frames are stamped there and
// wait in a queue that readMessages (receive thread) drains. sendMessage may run on the GUI and
// cyclic-sender threads at once: each puts its frame in the queue of sends under sendLock and
// returns at once; one queued call at a time has the bus thread write every frame waiting, in
// order, counting what the device took and what it refused (logged once, as a refusal at the
// call is). The bus thread never waits on another thread, so this cannot deadlock. Counters are
// atomics; the error summary and bus state sit under queueLock.
class QtCanBusInterface : public CanInterface
{
    Q_OBJECT

public:
    struct Channel
    {
        QString family;          // "SocketCAN", "Virtual": the log tag and the name's first word
        QString plugin;          // the Qt SerialBus plugin: "socketcan", "virtualcan"
        QString interfaceName;   // "can0"
        QString deviceName;      // what the plugin opens (for the virtual bus a URL with the port)
        QString description;
        int channelIndex = 0;
        bool fdCapable = false;
        // The interface's own configuration sets the bit rate; the chosen one is only compared.
        bool fixedBitrate = false;
        // Listen-only is kept by refusing sends; only honest where there is no acknowledging
        // controller (the virtual bus).
        bool listenOnlyBySoftware = false;
        // The device stamps frames on the wall clock when they arrive (SocketCAN's kernel time).
        bool deviceStamps = false;
        // The controller reports receive overflows (SocketCAN error frames), so the drop and
        // overrun counters are complete and loss can be told from its absence.
        bool reportsOverflows = false;
    };

    static constexpr int kOpenTimeoutMs = 3000;
    static constexpr int kReconnectDelayMs = 250;
    static constexpr size_t kQueueLimit = 65536;
    static constexpr int kReadBatch = 1024;
    // Sends handed over and not yet written by the bus thread, at most; more are refused.
    static constexpr size_t kSendQueueLimit = 4096;

    QtCanBusInterface(CanDriver *driver, Backend *backend, const Channel &channel);
    // Closes the channel when it is open.
    ~QtCanBusInterface() override;

    const Channel &channelInfo() const { return info; }

    QString name() const override;
    QString description() const override;
    void applySettings(const ChannelSettings &settings) override;
    uint32_t bitrate() const override;
    uint32_t dataBitrate() const override;
    uint32_t capabilities() const override;
    void open() override;
    void close() override;
    bool isOpen() const override;
    DeviceIdentity identity() const override;
    QString modeText() const override;
    bool sendMessage(const CanMessage &msg) override;
    bool readMessages(QList<CanMessage> &msgs, uint32_t timeoutMs) override;
    CanBusState busState() const override;
    QString errorSummary() const override;
    bool errorCounters(int32_t &tx, int32_t &rx) const override;
    uint32_t rxFrameCount() const override;
    uint32_t errorCount() const override;
    uint32_t txFrameCount() const override;
    uint32_t txErrorCount() const override;
    uint32_t rxDropCount() const override;
    uint32_t spareCount() const override;
    uint32_t rxOverrunCount() const override;
    bool reportsLoss() const override;

private:
    enum class LinkState { Idle, Connecting, Connected, Failed };

    void log(log_level_t level, const QString &text) const;
    void compareBitrates();
    // Bus thread.
    bool startDevice(QString &error);
    void stopDevice();
    void onFramesReceived();
    void onStateChanged(int state);
    void handleErrorFrame(const QCanBusFrame &frame);
    void writeWaiting();
    // Any thread: frames not sent, counted, the first failure logged.
    void sendFailed(const QString &error, uint32_t frames);

    const Channel info;
    Backend *const backend;
    ChannelSettings settings;
    // The bus thread's handle for queued calls and the device's signals.
    QObject *anchor = nullptr;
    QCanBusDevice *device = nullptr; // bus thread only

    std::atomic<bool> opened{false};
    std::atomic<bool> listenOnly{false};
    std::atomic<bool> fdEnabled{false};
    // What the interface runs at, when it could be read (SocketCAN); 0 otherwise.
    std::atomic<uint32_t> actualBitrate{0};
    std::atomic<uint32_t> actualDataBitrate{0};
    std::atomic<uint32_t> rxFrames{0};
    std::atomic<uint32_t> txFrames{0};
    std::atomic<uint32_t> errors{0};
    std::atomic<uint32_t> txErrors{0};
    std::atomic<uint32_t> drops{0};
    std::atomic<uint32_t> overruns{0};
    std::atomic<bool> sendFailureLogged{false};
    std::atomic<bool> errorFrameLogged{false};
    std::atomic<bool> connectionLostLogged{false};

    std::mutex sendLock;
    std::vector<QCanBusFrame> outgoing; // guarded by sendLock
    bool writePosted = false;           // guarded by sendLock: a writeWaiting call is queued

    mutable std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<CanMessage> queue;          // guarded by queueLock
    LinkState linkState = LinkState::Idle; // guarded by queueLock
    QString linkError;                     // guarded by queueLock
    CanBusState state = CanBusState::Unknown; // guarded by queueLock
    QString summary;                       // guarded by queueLock
    QString mismatchSummary;               // guarded by queueLock
    bool countersKnown = false;            // guarded by queueLock
    int32_t txErrorCounter = 0;            // guarded by queueLock
    int32_t rxErrorCounter = 0;            // guarded by queueLock
};
