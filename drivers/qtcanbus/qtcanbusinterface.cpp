/*
 * Drives one Qt SerialBus channel whose device lives on the shared CAN bus thread and is reached
 * only through anchor, an object moved to that thread. open resets the counters and state, has
 * startDevice run on the bus thread through runOn, then waits on queueChanged until onStateChanged
 * leaves Connecting or kOpenTimeoutMs passes, and stops the device again on failure.
 * onFramesReceived stamps received frames and queues them under queueLock, and readMessages drains
 * that queue in batches. sendMessage collects frames under sendLock from any thread, and one
 * queued writeWaiting call writes all of them. Error frames pass through
 * socketcan::decodeErrorFrame into the bus state, summary and error counters.
 */
#include "qtcanbusinterface.h"

#include "canbusthread.h"
#include "qtcanbusframes.h"
#include "socketcanerror.h"
#include "socketcanlink.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QDateTime>
#include <QDebug>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <utility>

namespace {

// Microseconds since the epoch on the system clock, the same time base as the device stamps that
// programTimeOfDeviceStamp maps onto the program clock.
qint64 wallClockUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Runs fn on the thread of context and waits for it; called on that thread itself (a bus-thread
// handler that closes or sends), it runs fn at once, since a blocking queued call to one's own
// thread would deadlock.
template<typename Fn>
void runOn(QObject *context, Fn &&fn)
{
    // When the caller is already on context's thread, fn runs directly; otherwise the caller
    // blocks until the bus thread has run it, so fn may capture locals by reference.
    if (QThread::currentThread() == context->thread())
        fn();
    else
        QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
}

} // namespace

QtCanBusInterface::QtCanBusInterface(CanDriver *driver, Backend *backend, const Channel &channel)
    : CanInterface(driver), info(channel), backend(backend)
{
    // Created without a parent, because moveToThread refuses an object that has one.
    anchor = new QObject;
    anchor->moveToThread(canBusThread());
}

QtCanBusInterface::~QtCanBusInterface()
{
    // Closing first runs stopDevice through anchor while anchor still exists.
    if (isOpen())
        close();
    // Deleted on its own thread and waited for, so that no queued call or reconnect timer of
    // this channel can run after it is gone.
    QObject *doomed = std::exchange(anchor, nullptr);
    // A blocking queued call to a thread that no longer runs would never return, so in that case
    // anchor is deleted here directly.
    if (doomed->thread()->isRunning())
        QMetaObject::invokeMethod(doomed, [doomed] { delete doomed; }, Qt::BlockingQueuedConnection);
    else
        delete doomed;
}

void QtCanBusInterface::log(log_level_t level, const QString &text) const
{
    // With no backend the line is dropped.
    if (backend)
        backend->logMessage(QDateTime::currentDateTime(), level, info.family + QStringLiteral(": ") + text);
}

QString QtCanBusInterface::name() const
{
    return channelDisplayName(info.family, info.interfaceName);
}

QString QtCanBusInterface::description() const
{
    return info.description;
}

void QtCanBusInterface::applySettings(const ChannelSettings &value)
{
    settings = value;
}

uint32_t QtCanBusInterface::bitrate() const
{
    // What the bus really runs at when the interface told us, so the bus load is right.
    const uint32_t actual = actualBitrate.load(std::memory_order_relaxed);
    // Settings of 500000 with 250000 read from the interface at open gives 250000; when nothing
    // could be read (0), the chosen 500000 is returned.
    return actual ? actual : settings.bitrate;
}

uint32_t QtCanBusInterface::dataBitrate() const
{
    // 0 unless the channel is open with FD both chosen and supported.
    if (!isOpen() || !settings.fd || !info.fdCapable)
        return 0;
    const uint32_t actual = actualDataBitrate.load(std::memory_order_relaxed);
    return actual ? actual : settings.dataBitrate;
}

uint32_t QtCanBusInterface::capabilities() const
{
    uint32_t caps = 0;
    if (info.fdCapable)
        caps |= CapFd;
    if (info.listenOnlyBySoftware)
        caps |= CapListenOnly;
    return caps;
}

DeviceIdentity QtCanBusInterface::identity() const
{
    DeviceIdentity id;
    // For plugin "socketcan" and interface "can0" both deviceId and serial become
    // "socketcan:can0".
    id.deviceId = info.plugin + QLatin1Char(':') + info.interfaceName;
    id.serial = id.deviceId;
    id.interfaces = QStringLiteral("CAN");
    id.channel = info.channelIndex;
    return id;
}

QString QtCanBusInterface::modeText() const
{
    if (!isOpen())
        return {};
    QStringList names;
    if (settings.fd && info.fdCapable)
        names << tr("CAN FD");
    // listenOnly is set only at open and only when the channel keeps listen-only by software, so a
    // SocketCAN channel never shows it here.
    if (listenOnly.load(std::memory_order_relaxed))
        names << tr("listen-only");
    return names.join(QStringLiteral(", "));
}

bool QtCanBusInterface::isOpen() const
{
    return opened.load(std::memory_order_acquire);
}

void QtCanBusInterface::open()
{
    if (isOpen())
        return;
    // The counters count from this open on.
    for (auto *counter : {&rxFrames, &txFrames, &errors, &txErrors, &drops, &overruns})
        counter->store(0, std::memory_order_relaxed);
    sendFailureLogged = false;
    errorFrameLogged = false;
    connectionLostLogged = false;
    actualBitrate = 0;
    actualDataBitrate = 0;
    // Settings are read only here, so changing them while open takes effect at the next open.
    listenOnly = settings.listenOnly && info.listenOnlyBySoftware;
    fdEnabled = settings.fd && info.fdCapable;
    {
        // These are shared with the bus thread and with readers, so they are reset under the same
        // lock they are read under.
        std::lock_guard lock(queueLock);
        queue.clear();
        linkState = LinkState::Connecting;
        linkError.clear();
        state = CanBusState::Active;
        summary.clear();
        mismatchSummary.clear();
        countersKnown = false;
    }

    QString error;
    bool started = false;
    // startDevice runs on the bus thread, and this thread blocks until it returns.
    runOn(anchor, [&] { started = startDevice(error); });

    bool connected = false;
    if (started) {
        std::unique_lock lock(queueLock);
        // The predicate also covers a state already set before the wait, as when SocketCAN
        // connects inside startDevice; with no change after 3000 ms the error reads "no answer
        // within 3000 ms".
        queueChanged.wait_for(lock, std::chrono::milliseconds(kOpenTimeoutMs),
                              [this] { return linkState != LinkState::Connecting; });
        connected = linkState == LinkState::Connected;
        if (!connected)
            error = linkError.isEmpty() ? tr("no answer within %1 ms").arg(kOpenTimeoutMs)
                                        : linkError;
    }
    if (!connected) {
        // The device is removed so no handler or reconnect of this failed attempt stays behind.
        runOn(anchor, [this] { stopDevice(); });
        {
            std::lock_guard lock(queueLock);
            linkState = LinkState::Idle;
            state = CanBusState::Unknown;
        }
        log(log_level_error, tr("Cannot open %1: %2").arg(info.interfaceName, error));
        return;
    }

    if (info.fixedBitrate)
        compareBitrates();
    // opened is stored last with release, so a thread that sees isOpen true also sees the reset
    // state; until then onStateChanged schedules no reconnect.
    opened.store(true, std::memory_order_release);
    // modeText returns empty while closed, so the connect line is built only after opened is set.
    log(log_level_info, tr("%1 connected%2")
                            .arg(info.interfaceName,
                                 modeText().isEmpty() ? QString()
                                                      : QStringLiteral(" (%1)").arg(modeText())));
}

void QtCanBusInterface::close()
{
    // The exchange lets only one of several concurrent close calls do the work.
    if (!opened.exchange(false, std::memory_order_acq_rel))
        return;
    // opened is already false here, so a reconnect timer still pending finds it false and does
    // nothing.
    runOn(anchor, [this] { stopDevice(); });
    {
        std::lock_guard lock(queueLock);
        linkState = LinkState::Idle;
        state = CanBusState::Unknown;
        queue.clear();
    }
    // Wakes a readMessages that is waiting; its predicate sees isOpen false and it returns.
    queueChanged.notify_all();
    actualBitrate = 0;
}

// The interface runs at what it was set up with (ip link, as root); say so when that is not what
// was chosen here, rather than pretend the choice took effect.
void QtCanBusInterface::compareBitrates()
{
    uint32_t actual = 0;
    // The device is read on its own thread; it may be gone, leaving actual at 0.
    runOn(anchor, [&] {
        if (device)
            actual = device->configurationParameter(QCanBusDevice::BitRateKey).toUInt();
    });
    const SocketCanLink link = querySocketCanLink(info.interfaceName);
    // When the device reports no bit rate, the rate read from the interface's link is used.
    if (actual == 0)
        actual = link.bitrate;
    actualBitrate = actual;
    actualDataBitrate = link.dataBitrate;
    // A vcan interface has no bit rate at all; nothing to compare.
    if (link.kind == QLatin1String("vcan"))
        return;
    if (actual == 0) {
        log(log_level_info, tr("%1 runs at the bit rate it was set up with, which cannot be "
                               "read here; the chosen %2 bit/s is not applied")
                                .arg(info.interfaceName)
                                .arg(settings.bitrate));
    } else if (actual != settings.bitrate) {
        log(log_level_warning, bitrateMismatchLogText(info.interfaceName, settings.bitrate, actual));
        std::lock_guard lock(queueLock);
        // Kept under queueLock because errorSummary reads it from other threads; it shows only
        // while no error summary is set.
        mismatchSummary = bitrateMismatchSummary(settings.bitrate, actual);
    }
    if (link.listenOnly)
        log(log_level_info, tr("%1 is set up listen-only: it neither acknowledges nor sends")
                                .arg(info.interfaceName));
}

// Bus thread.
bool QtCanBusInterface::startDevice(QString &error)
{
    QString createError;
    device = QCanBus::instance()->createDevice(info.plugin, info.deviceName, &createError);
    if (!device) {
        error = createError.isEmpty() ? tr("the %1 plugin is not available").arg(info.plugin)
                                      : createError;
        return false;
    }
    const bool fd = settings.fd && info.fdCapable;
    // Set before connectDevice; own sends are not received back, so they are not counted twice as
    // received.
    device->setConfigurationParameter(QCanBusDevice::CanFdKey, fd);
    device->setConfigurationParameter(QCanBusDevice::ReceiveOwnKey, false);
    if (info.fixedBitrate) {
        // SocketCAN hands error frames only to sockets that ask for them.
        device->setConfigurationParameter(
            QCanBusDevice::ErrorFilterKey,
            QVariant::fromValue(QCanBusFrame::FrameErrors(QCanBusFrame::AnyError)));
    }
    // With anchor as context the handlers run on the bus thread, and stopDevice removes all of
    // them in one disconnect.
    connect(device, &QCanBusDevice::framesReceived, anchor, [this] { onFramesReceived(); });
    connect(device, &QCanBusDevice::stateChanged, anchor,
            [this](QCanBusDevice::CanBusDeviceState s) { onStateChanged(int(s)); });
    connect(device, &QCanBusDevice::errorOccurred, anchor, [this](QCanBusDevice::CanBusError) {
        std::lock_guard lock(queueLock);
        // Recorded so that open can report why the link failed.
        linkError = device->errorString();
    });
    if (!device->connectDevice()) {
        error = device->errorString();
        return false;
    }
    // A device that connects at once (SocketCAN) has already said so through stateChanged.
    onStateChanged(int(device->state()));
    return true;
}

// Bus thread.
void QtCanBusInterface::stopDevice()
{
    if (!device)
        return;
    // After this no signal of the device reaches a handler of this channel.
    QObject::disconnect(device, nullptr, anchor, nullptr);
    if (device->state() != QCanBusDevice::UnconnectedState)
        device->disconnectDevice();
    // deleteLater defers the deletion to the bus thread's event loop, outside any signal the
    // device may be delivering.
    device->deleteLater();
    device = nullptr;
}

// Bus thread.
void QtCanBusInterface::onStateChanged(int value)
{
    const auto s = QCanBusDevice::CanBusDeviceState(value);
    {
        std::lock_guard lock(queueLock);
        // Connected is taken from any state, and Unconnected counts as a failure only while
        // connecting; a connection lost later leaves linkState at Connected, and writeWaiting then
        // counts each send as failed.
        if (s == QCanBusDevice::ConnectedState) {
            linkState = LinkState::Connected;
        } else if (s == QCanBusDevice::UnconnectedState && linkState == LinkState::Connecting) {
            linkState = LinkState::Failed;
        }
    }
    queueChanged.notify_all();

    // The virtual bus's server is the first program that opened it; when that program ends,
    // the others lose the bus. Connecting again makes one of them the new server.
    if (s == QCanBusDevice::UnconnectedState && device && opened.load(std::memory_order_acquire)) {
        // Logged once per open; open resets the flag.
        if (!connectionLostLogged.exchange(true))
            log(log_level_warning, tr("%1 lost its connection; connecting again")
                                       .arg(info.interfaceName));
        // The timer runs on the bus thread and is dropped if anchor is deleted; the checks are
        // repeated because close or a reconnect may have happened in the 250 ms.
        QTimer::singleShot(kReconnectDelayMs, anchor, [this] {
            if (device && opened.load(std::memory_order_acquire)
                && device->state() == QCanBusDevice::UnconnectedState)
                device->connectDevice();
        });
    }
}

// Bus thread.
void QtCanBusInterface::onFramesReceived()
{
    if (!device)
        return;
    const QList<QCanBusFrame> frames = device->readAllFrames();
    // One pair of clock readings serves the whole batch; without a backend the program time is 0.
    const quint64 programNow = backend ? backend->currentTimestampUs() : 0;
    const qint64 wallNow = wallClockUs();
    {
        std::lock_guard lock(queueLock);
        for (const QCanBusFrame &frame : frames) {
            switch (frame.frameType()) {
            case QCanBusFrame::ErrorFrame:
                handleErrorFrame(frame);
                break;
            case QCanBusFrame::DataFrame:
            case QCanBusFrame::RemoteRequestFrame: {
                // A full queue of 65536 drops the frame rather than blocking the bus thread; the
                // drop is counted.
                if (queue.size() >= kQueueLimit) {
                    drops.fetch_add(1, std::memory_order_relaxed);
                    break;
                }
                quint64 stamp = programNow;
                if (info.deviceStamps) {
                    const QCanBusFrame::TimeStamp t = frame.timeStamp();
                    // The stamp is joined into microseconds: 12 s and 345 µs give 12000345.
                    stamp = programTimeOfDeviceStamp(programNow, wallNow,
                                                     t.seconds() * 1000000 + t.microSeconds());
                }
                queue.push_back(messageFromFrame(frame, id(), stamp));
                rxFrames.fetch_add(1, std::memory_order_relaxed);
                break;
            }
            default:
                break;
            }
        }
    }
    // Readers are woken after the lock is released, once per batch.
    queueChanged.notify_all();
}

// Bus thread, queueLock held.
void QtCanBusInterface::handleErrorFrame(const QCanBusFrame &frame)
{
    // Every error frame is counted, even when decoding finds nothing in it.
    errors.fetch_add(1, std::memory_order_relaxed);
    const QByteArray payload = frame.payload();
    const socketcan::ErrorReport report = socketcan::decodeErrorFrame(
        uint32_t(frame.error().toInt()), reinterpret_cast<const uint8_t *>(payload.constData()),
        int(payload.size()));
    if (report.stateKnown) {
        state = report.state;
        // A return to Active clears the old summary; a summary in the same report then sets it
        // again.
        if (report.state == CanBusState::Active)
            summary.clear();
    }
    if (!report.summary.isEmpty())
        summary = report.summary;
    if (report.countersKnown) {
        countersKnown = true;
        txErrorCounter = report.txErrors;
        rxErrorCounter = report.rxErrors;
    }
    if (report.rxOverflow)
        overruns.fetch_add(1, std::memory_order_relaxed);
    // Only the first error frame of an open is logged.
    if (!errorFrameLogged.exchange(true))
        log(log_level_warning, tr("%1 reports bus errors (%2); further error frames are counted, "
                                  "not logged")
                                   .arg(info.interfaceName,
                                        report.summary.isEmpty() ? tr("controller status")
                                                                 : report.summary));
}

// Any thread: the frame joins the sends waiting for the bus thread, which takes them all in
// one queued call; the caller never waits for the device.
bool QtCanBusInterface::sendMessage(const CanMessage &msg)
{
    if (!isOpen())
        return false;
    QString error;
    // Refusals are checked in order: listen-only, FD not enabled, not connected, full send queue.
    if (listenOnly.load(std::memory_order_relaxed)) {
        error = tr("the channel is listen-only");
    } else if (msg.isFd() && !fdEnabled.load(std::memory_order_relaxed)) {
        error = tr("CAN FD is not enabled on the channel");
    } else {
        bool connected = false;
        {
            std::lock_guard lock(queueLock);
            connected = linkState == LinkState::Connected;
        }
        if (!connected) {
            error = tr("not connected");
        } else {
            bool post = false;
            {
                std::lock_guard lock(sendLock);
                if (outgoing.size() < kSendQueueLimit) {
                    outgoing.push_back(frameFromMessage(msg));
                    // Only the first send since the last write queues a call: three sends before
                    // the bus thread runs share one writeWaiting.
                    post = !writePosted;
                    writePosted = true;
                } else {
                    error = tr("%1 frames wait for the device already").arg(kSendQueueLimit);
                }
            }
            if (post)
                QMetaObject::invokeMethod(anchor, [this] { writeWaiting(); }, Qt::QueuedConnection);
            if (error.isEmpty())
                return true;
        }
    }
    sendFailed(error, 1);
    return false;
}

void QtCanBusInterface::sendFailed(const QString &error, uint32_t frames)
{
    txErrors.fetch_add(frames, std::memory_order_relaxed);
    // Logged once until a write batch succeeds in full and writeWaiting resets the flag.
    if (!sendFailureLogged.exchange(true))
        log(log_level_warning, tr("Sending on %1 failed: %2; further failures are counted, not "
                                  "logged")
                                   .arg(info.interfaceName, error));
}

// Bus thread: every frame handed over since the last call, in order.
void QtCanBusInterface::writeWaiting()
{
    std::vector<QCanBusFrame> frames;
    {
        std::lock_guard lock(sendLock);
        // Taking the frames and clearing writePosted under the same lock makes a later send queue
        // a new call.
        frames.swap(outgoing);
        writePosted = false;
    }
    uint32_t written = 0;
    uint32_t failed = 0;
    QString error;
    for (const QCanBusFrame &frame : frames) {
        // The device state is checked for each frame, so frames left from a lost connection are
        // counted as failed, not written.
        if (!device || device->state() != QCanBusDevice::ConnectedState) {
            error = tr("not connected");
            ++failed;
        } else if (device->writeFrame(frame)) {
            ++written;
        } else {
            error = device->errorString();
            ++failed;
        }
    }
    if (written > 0) {
        txFrames.fetch_add(written, std::memory_order_relaxed);
        // Only a batch with no failures allows the next failure to be logged again.
        if (failed == 0)
            sendFailureLogged.store(false, std::memory_order_relaxed);
    }
    if (failed > 0)
        sendFailed(error, failed);
}

bool QtCanBusInterface::readMessages(QList<CanMessage> &msgs, uint32_t timeoutMs)
{
    if (!isOpen())
        return false;
    std::unique_lock lock(queueLock);
    // Returns at once when frames wait; otherwise waits up to timeoutMs for frames or a close.
    queueChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return !queue.empty() || !isOpen(); });
    int taken = 0;
    // At most 1024 frames per call; the rest stay for the next call.
    while (!queue.empty() && taken < kReadBatch) {
        msgs.append(queue.front());
        queue.pop_front();
        ++taken;
    }
    return taken > 0;
}

CanBusState QtCanBusInterface::busState() const
{
    std::lock_guard lock(queueLock);
    return state;
}

QString QtCanBusInterface::errorSummary() const
{
    std::lock_guard lock(queueLock);
    // A bus error summary takes precedence over the bit-rate mismatch text.
    return summary.isEmpty() ? mismatchSummary : summary;
}

bool QtCanBusInterface::errorCounters(int32_t &tx, int32_t &rx) const
{
    std::lock_guard lock(queueLock);
    // Counters are known only after an error frame carried them.
    if (!countersKnown)
        return false;
    tx = txErrorCounter;
    rx = rxErrorCounter;
    return true;
}

uint32_t QtCanBusInterface::rxFrameCount() const { return rxFrames.load(std::memory_order_relaxed); }
uint32_t QtCanBusInterface::errorCount() const { return errors.load(std::memory_order_relaxed); }
uint32_t QtCanBusInterface::txFrameCount() const { return txFrames.load(std::memory_order_relaxed); }
uint32_t QtCanBusInterface::txErrorCount() const { return txErrors.load(std::memory_order_relaxed); }
uint32_t QtCanBusInterface::rxDropCount() const { return drops.load(std::memory_order_relaxed); }
uint32_t QtCanBusInterface::spareCount() const { return 0; }
uint32_t QtCanBusInterface::rxOverrunCount() const { return overruns.load(std::memory_order_relaxed); }

bool QtCanBusInterface::reportsLoss() const
{
    // Where the controller reports its overflows (SocketCAN's error frames), a zero count means
    // nothing was lost; the virtual bus cannot lose frames on the way.
    return info.reportsOverflows || overruns.load(std::memory_order_relaxed) > 0;
}
