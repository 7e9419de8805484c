#include "pcaninterface.h"

#include "pcanbasiclibrary.h"
#include "pcanbittiming.h"
#include "pcandriver.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <cstring>

using namespace pcanbasic;

namespace {

constexpr int kClassicMaxLength = 8;

qint64 systemWallClockMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

std::atomic<PcanInterface::WallClockMs> wallClock { systemWallClockMs };

qint64 nowMs()
{
    return wallClock.load(std::memory_order_relaxed)();
}

const PcanBasicLibrary &library()
{
    return PcanBasicLibrary::instance();
}

} // namespace

void PcanInterface::setWallClock(WallClockMs clock)
{
    wallClock.store(clock ? clock : systemWallClockMs, std::memory_order_relaxed);
}

PcanInterface::PcanInterface(
    PcanDriver *driver, Handle handle, const QString &name, const QString &hardwareName)
    : CanInterface(driver)
    , channelHandle(handle)
    , channelName(name)
    , hardwareName(hardwareName)
    , backend(driver ? driver->backend() : nullptr)
{ }

PcanInterface::~PcanInterface()
{
    if (isOpen())
        close();
}

QString PcanInterface::name() const
{
    return channelName;
}

QString PcanInterface::description() const
{
    return QStringLiteral("%1 @ %2 kbps").arg(hardwareName).arg(nominalBitrate / 1000);
}

void PcanInterface::applySettings(const ChannelSettings &settings)
{
    // The library chooses its own sample points; one-shot and triple sampling do not exist here.
    nominalBitrate = settings.bitrate;
    fdRequested = settings.fd;
    requestedDataBitrate = settings.dataBitrate;
    listenOnlyRequested = settings.listenOnly;
}

uint32_t PcanInterface::bitrate() const
{
    return nominalBitrate;
}

uint32_t PcanInterface::dataBitrate() const
{
    if (!isOpen() || !fdMode.load(std::memory_order_relaxed))
        return 0;
    // An unlisted data rate opens at the fallback timing: report the rate that timing gives.
    const PcanFdTiming timing = PcanFdTiming::forRates(nominalBitrate, requestedDataBitrate);
    return uint32_t(PcanFdTiming::kClockMHz * 1000000
                    / (timing.dataPrescaler * (1 + timing.dataTseg1 + timing.dataTseg2)));
}

bool PcanInterface::fdCapable() const
{
    if (!library().isLoaded())
        return false;
    uint32_t features = 0;
    return library().getValue(channelHandle, kParamChannelFeatures, features) == kOk
        && (features & kFeatureFd);
}

uint32_t PcanInterface::capabilities() const
{
    return CapListenOnly | (fdCapable() ? uint32_t(CapFd) : 0u);
}

void PcanInterface::log(log_level_t level, const QString &text) const
{
    if (backend)
        backend->logMessage(QDateTime::currentDateTime(), level, text);
}

Status PcanInterface::openFd()
{
    const PcanFdTiming timing = PcanFdTiming::forRates(nominalBitrate, requestedDataBitrate);
    if (!timing.nominalListed)
        log(log_level_warning,
            tr("PCAN: %1 has no bit timing for %2 bit/s in CAN FD mode — opening at 500 kbit/s "
               "instead")
                .arg(channelName)
                .arg(nominalBitrate));
    if (!timing.dataListed)
        log(log_level_warning,
            tr("PCAN: %1 has no data bit timing for %2 bit/s — opening the data phase at 2 Mbit/s "
               "instead")
                .arg(channelName)
                .arg(requestedDataBitrate));
    const QString text = timing.text();
    log(log_level_info, tr("PCAN: %1 opening in CAN FD mode with %2").arg(channelName, text));
    QByteArray bytes = text.toLatin1(); // data() carries the terminating zero
    return library().initializeFd(channelHandle, bytes.data());
}

void PcanInterface::open()
{
    const PcanBasicLibrary &lib = library();
    if (isOpen() || !lib.isLoaded())
        return;

    const bool capable = fdRequested && fdCapable();
    if (fdRequested && !capable)
        log(log_level_warning,
            tr("PCAN: %1 does not support CAN FD — opening in classic CAN mode, FD frames on the "
               "bus will not be received")
                .arg(channelName));

    const Status status = capable
        ? openFd()
        : lib.initialize(channelHandle, pcanBitrateCode(nominalBitrate), 0, 0, 0);
    if (status != kOk) {
        const QString reason = lib.errorText(status);
        log(log_level_error, tr("PCAN: cannot open %1 — %2").arg(channelName, reason));
        qWarning() << "Failed to open PCAN channel" << channelName << ":" << reason;
        return;
    }

    fdMode.store(capable, std::memory_order_relaxed);
    rxFrames.store(0, std::memory_order_relaxed);
    txFrames.store(0, std::memory_order_relaxed);
    zeroErrorCounters();
    lastSentPending.store(false, std::memory_order_relaxed);

    // Results of the first three are of no consequence: older libraries lack some of these
    // parameters and the channel works without them.
    lib.setValue(channelHandle, kParamAllowStatusFrames, 0u);
    lib.setValue(channelHandle, kParamBusOffAutoReset, 1u);
    lib.setValue(channelHandle, kParamReceiveStatus, 1u);
    const Status listenStatus
        = lib.setValue(channelHandle, kParamListenOnly, listenOnlyRequested ? 1u : 0u);
    if (listenOnlyRequested && listenStatus != kOk)
        log(log_level_warning,
            tr("PCAN: %1 refused listen-only mode (%2) — the channel is acknowledging frames on "
               "the bus")
                .arg(channelName, lib.errorText(listenStatus)));

    lib.reset(channelHandle); // starts from empty queues; a failure here changes nothing
    opened.store(true, std::memory_order_release);
    qDebug() << "PCAN interface opened:" << channelName;
}

void PcanInterface::close()
{
    const PcanBasicLibrary &lib = library();
    if (!isOpen() || !lib.isLoaded())
        return;
    lib.uninitialize(channelHandle);
    opened.store(false, std::memory_order_release);
    fdMode.store(false, std::memory_order_relaxed);
    qDebug() << "PCAN interface closed:" << channelName;
}

void PcanInterface::zeroErrorCounters()
{
    errors.store(0, std::memory_order_relaxed);
    txErrors.store(0, std::memory_order_relaxed);
    queueOverruns.store(0, std::memory_order_relaxed);
    controllerOverruns.store(0, std::memory_order_relaxed);
}

void PcanInterface::resetController()
{
    const PcanBasicLibrary &lib = library();
    if (!isOpen() || !lib.isLoaded())
        return;
    const Status status = lib.reset(channelHandle);
    {
        std::lock_guard lock(sendLock);
        lastSentPending.store(false, std::memory_order_relaxed);
    }
    zeroErrorCounters();
    qDebug() << "PCAN bus reset:" << channelName << "result:" << status;
}

// Any thread.
bool PcanInterface::isOpen() const
{
    return opened.load(std::memory_order_acquire);
}

// GUI thread and cyclic-sender thread, concurrently.
bool PcanInterface::sendMessage(const CanMessage &msg)
{
    const PcanBasicLibrary &lib = library();
    if (!isOpen() || !lib.isLoaded())
        return false;

    std::lock_guard lock(sendLock);
    SentFrame sent;
    Status status;
    if (fdMode.load(std::memory_order_relaxed)) {
        MessageFd record {};
        record.id = msg.id();
        if (msg.isFd())
            record.type = kTypeFd | (msg.isBrs() ? kTypeBrs : 0);
        else if (msg.isRemote())
            record.type = kTypeRemote;
        if (msg.isExtended())
            record.type |= kTypeExtended;
        const quint8 length = std::min<quint8>(msg.length(), CanMessage::kMaxLength);
        record.dlc = lengthToDlc(length);
        std::memcpy(record.data, msg.data(), length);
        status = lib.writeFd(channelHandle, &record);
        // The copy comes back as it went on the wire: padded up to the DLC's length.
        sent.length = dlcToLength(record.dlc);
        std::memcpy(sent.data.data(), record.data, sizeof record.data);
    } else {
        Message record {};
        record.id = msg.id();
        record.type = (msg.isExtended() ? kTypeExtended : 0) | (msg.isRemote() ? kTypeRemote : 0);
        record.length = std::min<quint8>(msg.length(), kClassicMaxLength);
        std::memcpy(record.data, msg.data(), record.length);
        status = lib.write(channelHandle, &record);
        sent.length = record.length;
        std::memcpy(sent.data.data(), record.data, sizeof record.data);
    }

    if (status != kOk) {
        txErrors.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    txFrames.fetch_add(1, std::memory_order_relaxed);
    sent.id = qint32(msg.id());
    sent.timeMs = nowMs();
    lastSent = sent;
    lastSentPending.store(true, std::memory_order_release);
    return true;
}

// Receive thread.
CanMessage PcanInterface::frameFromRecord(const Message &record) const
{
    CanMessage msg;
    msg.setId(record.id);
    msg.setExtended(record.type & kTypeExtended);
    msg.setRemote(record.type & kTypeRemote);
    // A length byte above 8 is not a valid classic record; never read past its 8 data bytes.
    const quint8 length = std::min<quint8>(record.length, kClassicMaxLength);
    msg.setLength(length);
    for (quint8 i = 0; i < length; ++i)
        msg.setByteAt(i, record.data[i]);
    msg.setTimestampUs(backend ? backend->currentTimestampUs() : 0);
    return msg;
}

// Receive thread.
CanMessage PcanInterface::frameFromRecord(const MessageFd &record) const
{
    CanMessage msg;
    msg.setId(record.id);
    msg.setExtended(record.type & kTypeExtended);
    const bool fd = record.type & kTypeFd;
    msg.setFd(fd);
    msg.setBrs(fd && (record.type & kTypeBrs));
    msg.setRemote(!fd && (record.type & kTypeRemote));
    const quint8 length = dlcToLength(record.dlc); // codes above 15 count as 15: at most 64
    msg.setLength(length);
    for (quint8 i = 0; i < length; ++i)
        msg.setByteAt(i, record.data[i]);
    msg.setTimestampUs(backend ? backend->currentTimestampUs() : 0);
    return msg;
}

// Receive thread. Some adapters hand back a copy of every frame sent through them, without the
// echo bit; one copy arriving within the window after the send is taken for that copy.
bool PcanInterface::isCopyOfLastSent(const CanMessage &msg)
{
    if (!lastSentPending.load(std::memory_order_acquire))
        return false;
    std::lock_guard lock(sendLock);
    if (!lastSentPending.load(std::memory_order_relaxed))
        return false;
    if (nowMs() - lastSent.timeMs >= kSelfCopyWindowMs) {
        lastSentPending.store(false, std::memory_order_relaxed);
        return false;
    }
    if (lastSent.id != qint32(msg.id()) || lastSent.length != msg.length()
        || std::memcmp(lastSent.data.data(), msg.data(), msg.length()) != 0)
        return false;
    lastSentPending.store(false, std::memory_order_relaxed);
    return true;
}

// Receive thread.
void PcanInterface::acceptFrame(
    QList<CanMessage> &msgs, CanMessage msg, MessageType type, bool &appended)
{
    if (type & kTypeStatus)
        return;
    if (type & kTypeErrorFrame) {
        msg.setErrorFrame(true);
        msgs.append(msg);
        appended = true;
        errors.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (type & kTypeEcho)
        return;
    if (isCopyOfLastSent(msg))
        return;
    msgs.append(msg);
    appended = true;
    rxFrames.fetch_add(1, std::memory_order_relaxed);
}

// Receive thread. The library does not block: the loop ends when its queue is empty, on any
// error, or when the timeout has passed while frames keep coming.
bool PcanInterface::readMessages(QList<CanMessage> &msgs, uint32_t timeoutMs)
{
    const PcanBasicLibrary &lib = library();
    if (!isOpen() || !lib.isLoaded())
        return false;

    const bool fd = fdMode.load(std::memory_order_relaxed);
    bool appended = false;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        Status status;
        if (fd) {
            MessageFd record {};
            TimeStampFd stamp = 0; // the program clock is used instead
            status = lib.readFd(channelHandle, &record, &stamp);
            if (status == kOk)
                acceptFrame(msgs, frameFromRecord(record), record.type, appended);
        } else {
            Message record {};
            TimeStamp stamp {};
            status = lib.read(channelHandle, &record, &stamp);
            if (status == kOk)
                acceptFrame(msgs, frameFromRecord(record), record.type, appended);
        }

        if (status & kQueueOverrun)
            queueOverruns.fetch_add(1, std::memory_order_relaxed);
        if (status & kOverrun)
            controllerOverruns.fetch_add(1, std::memory_order_relaxed);
        if (status == kReceiveEmpty)
            break;
        if (status != kOk) {
            errors.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        if (timer.elapsed() >= qint64(timeoutMs))
            break;
    }
    return appended;
}

CanBusState PcanInterface::busState() const
{
    if (!isOpen())
        return CanBusState::BusOff;
    const Status status = library().getStatus(channelHandle);
    if (status & kBusOff)
        return CanBusState::BusOff;
    if (status & kBusPassive)
        return CanBusState::Passive;
    if (status & kBusHeavy)
        return CanBusState::Warning;
    return status == kOk ? CanBusState::Active : CanBusState::OtherError;
}

uint32_t PcanInterface::rxFrameCount() const
{
    return rxFrames.load(std::memory_order_relaxed);
}

uint32_t PcanInterface::errorCount() const
{
    return errors.load(std::memory_order_relaxed);
}

uint32_t PcanInterface::txFrameCount() const
{
    return txFrames.load(std::memory_order_relaxed);
}

uint32_t PcanInterface::txErrorCount() const
{
    return txErrors.load(std::memory_order_relaxed);
}

uint32_t PcanInterface::rxDropCount() const
{
    return queueOverruns.load(std::memory_order_relaxed);
}

uint32_t PcanInterface::spareCount() const
{
    return 0;
}

uint32_t PcanInterface::rxOverrunCount() const
{
    return controllerOverruns.load(std::memory_order_relaxed);
}

QString PcanInterface::firmwareText() const
{
    const PcanBasicLibrary &lib = library();
    if (!lib.isLoaded())
        return QStringLiteral("N/A");
    QString text;
    if (lib.getText(channelHandle, kParamChannelVersion, text) != kOk)
        return QStringLiteral("Unknown");
    return text;
}
