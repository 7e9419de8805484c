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

const PcanBasicLibrary &library()
{
    return PcanBasicLibrary::instance();
}

} // namespace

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
    close(); // also releases a channel whose adapter was unplugged while open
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
    // A channel opens in CAN FD mode only at exactly the requested data rate.
    if (!isOpen() || !fdMode.load(std::memory_order_relaxed))
        return 0;
    return requestedDataBitrate;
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

// What reaches CAN_Initialize or CAN_InitializeFD; nothing, after an error log line, when the
// adapter cannot run the requested rates. Opening at some other rate instead would put the
// adapter on the bus at the wrong speed, where it destroys traffic with error frames.
std::optional<PcanInterface::Timing> PcanInterface::chooseTiming(bool fd) const
{
    Timing timing;
    timing.fd = fd;
    if (fd) {
        const std::optional<PcanPhaseTiming> nominal = PcanFdTiming::nominalFor(nominalBitrate);
        if (!nominal) {
            log(log_level_error,
                tr("PCAN: %1 has no bit timing for %2 bit/s in CAN FD mode — the channel stays "
                   "closed")
                    .arg(channelName)
                    .arg(nominalBitrate));
            return std::nullopt;
        }
        const std::optional<PcanPhaseTiming> data = PcanFdTiming::dataFor(requestedDataBitrate);
        if (!data) {
            log(log_level_error,
                tr("PCAN: %1 has no data bit timing for %2 bit/s — the channel stays closed")
                    .arg(channelName)
                    .arg(requestedDataBitrate));
            return std::nullopt;
        }
        timing.fdText = PcanFdTiming { *nominal, *data }.text();
        return timing;
    }
    std::optional<uint16_t> code = pcanBitrateCode(nominalBitrate);
    if (!code) {
        // No predefined code: the registers themselves, when a setting reaches the rate exactly.
        code = pcanCustomBtr(nominalBitrate);
        if (code) {
            log(log_level_info,
                tr("PCAN: %1 opens at %2 bit/s with the register setting BTR0/BTR1 0x%3")
                    .arg(channelName)
                    .arg(nominalBitrate)
                    .arg(*code, 4, 16, QLatin1Char('0')));
        }
    }
    if (!code) {
        log(log_level_error,
            tr("PCAN: %1 has no bit-rate code for %2 bit/s — the channel stays closed")
                .arg(channelName)
                .arg(nominalBitrate));
        return std::nullopt;
    }
    timing.code = *code;
    return timing;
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

    const std::optional<Timing> timing = chooseTiming(capable);
    if (!timing)
        return;

    // The adapter joins the bus during initialisation: listen-only set any later would leave it
    // acknowledging frames (and sending error frames) in between.
    const Status listenStatus
        = lib.setValue(channelHandle, kParamListenOnly, listenOnlyRequested ? 1u : 0u);
    // Joining actively when listening was asked for would acknowledge frames and could send
    // error frames on a bus the user meant only to watch.
    if (listenOnlyRequested && listenStatus != kOk) {
        log(log_level_error,
            tr("PCAN: %1 refused listen-only mode (%2), so it was not connected: it would "
               "acknowledge frames and could send error frames on the bus")
                .arg(channelName, lib.errorText(listenStatus)));
        return;
    }

    Status status;
    if (timing->fd) {
        log(log_level_info,
            tr("PCAN: %1 opening in CAN FD mode with %2").arg(channelName, timing->fdText));
        QByteArray bytes = timing->fdText.toLatin1(); // data() carries the terminating zero
        status = lib.initializeFd(channelHandle, bytes.data());
    } else {
        status = lib.initialize(channelHandle, timing->code, 0, 0, 0);
    }
    if (status != kOk) {
        const QString reason = lib.errorText(status);
        log(log_level_error, tr("PCAN: cannot open %1 — %2").arg(channelName, reason));
        qWarning() << "Failed to open PCAN channel" << channelName << ":" << reason;
        return;
    }

    fdMode.store(timing->fd, std::memory_order_relaxed);
    rxFrames.store(0, std::memory_order_relaxed);
    txFrames.store(0, std::memory_order_relaxed);
    zeroErrorCounters();

    // Results of these are of no consequence: older libraries lack some of the parameters and
    // the channel works without them.
    lib.setValue(channelHandle, kParamAllowStatusFrames, 0u);
    lib.setValue(channelHandle, kParamBusOffAutoReset, 1u);
    lib.setValue(channelHandle, kParamReceiveStatus, 1u);
    // Bus errors reach the error counters and the error summary only as error frames.
    lib.setValue(channelHandle, kParamAllowErrorFrames, 1u);
    stampOffset.reset();
    unplugged.store(false, std::memory_order_relaxed);

    lib.reset(channelHandle); // starts from empty queues; a failure here changes nothing
    opened.store(true, std::memory_order_release);
    qDebug() << "PCAN interface opened:" << channelName;
}

void PcanInterface::close()
{
    const PcanBasicLibrary &lib = library();
    const bool wasUnplugged = unplugged.exchange(false, std::memory_order_acq_rel);
    if ((!isOpen() && !wasUnplugged) || !lib.isLoaded())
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
    Status status;
    if (fdMode.load(std::memory_order_relaxed)) {
        MessageFd record {};
        record.id = msg.id();
        quint8 length;
        if (msg.isFd()) {
            record.type = kTypeFd | (msg.isBrs() ? kTypeBrs : 0);
            length = std::min<quint8>(msg.length(), CanMessage::kMaxLength);
        } else {
            // A classic record carries at most 8 bytes; its DLC is the plain length.
            record.type = msg.isRemote() ? kTypeRemote : 0;
            length = std::min<quint8>(msg.length(), kClassicMaxLength);
        }
        if (msg.isExtended())
            record.type |= kTypeExtended;
        record.dlc = lengthToDlc(length);
        std::memcpy(record.data, msg.data(), length);
        status = lib.writeFd(channelHandle, &record);
    } else {
        Message record {};
        record.id = msg.id();
        record.type = (msg.isExtended() ? kTypeExtended : 0) | (msg.isRemote() ? kTypeRemote : 0);
        record.length = std::min<quint8>(msg.length(), kClassicMaxLength);
        std::memcpy(record.data, msg.data(), record.length);
        status = lib.write(channelHandle, &record);
    }

    if (status != kOk) {
        txErrors.fetch_add(1, std::memory_order_relaxed);
        if (status & kHardwareErrors)
            checkStillPresent();
        return false;
    }
    txFrames.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Receive, GUI or cyclic-sender thread, after a hardware error: an adapter that is no longer
// available was unplugged; the channel reads as closed from now on and close() releases it.
void PcanInterface::checkStillPresent()
{
    uint32_t condition = 0;
    const Status status = library().getValue(channelHandle, kParamChannelCondition, condition);
    if (status == kOk && (condition & kConditionAvailable))
        return;
    if (unplugged.exchange(true, std::memory_order_acq_rel))
        return;
    opened.store(false, std::memory_order_release);
    log(log_level_error,
        tr("PCAN: %1 is no longer available (unplugged?); the channel is closed. Plug it in "
           "again, then Refresh and Connect")
            .arg(channelName));
}

// Receive thread. Puts the frames appended from index `first` on the program clock: until now
// they carry the adapter's receive times. The newest frame of the first read pairs the two
// clocks (it arrived closest to the read); a later frame that would land in the future pairs
// them again, so no frame is ever placed after the moment it was read.
void PcanInterface::mapReceiveTimes(QList<CanMessage> &msgs, qsizetype first)
{
    if (first >= msgs.size())
        return;
    uint64_t newest = 0;
    for (qsizetype i = first; i < msgs.size(); ++i)
        newest = std::max<uint64_t>(newest, msgs[i].timestampUs());
    const int64_t now = backend ? int64_t(backend->currentTimestampUs()) : 0;
    if (!stampOffset || int64_t(newest) + *stampOffset > now)
        stampOffset = now - int64_t(newest);
    for (qsizetype i = first; i < msgs.size(); ++i)
        msgs[i].setTimestampUs(uint64_t(int64_t(msgs[i].timestampUs()) + *stampOffset));
}

// Receive thread.
CanMessage PcanInterface::frameFromRecord(const Message &record, const TimeStamp &stamp) const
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
    // microseconds = micros + 1000 x (millis + 2^32 x millis overflow)
    const uint64_t micros = stamp.micros
        + 1000 * (uint64_t(stamp.millis) + (uint64_t(stamp.millisOverflow) << 32));
    msg.setTimestampUs(micros); // the adapter's time; mapReceiveTimes moves it
    return msg;
}

// Receive thread.
CanMessage PcanInterface::frameFromRecord(const MessageFd &record, TimeStampFd stamp) const
{
    CanMessage msg;
    msg.setId(record.id);
    msg.setExtended(record.type & kTypeExtended);
    const bool fd = record.type & kTypeFd;
    msg.setFd(fd);
    msg.setBrs(fd && (record.type & kTypeBrs));
    msg.setEsi(fd && (record.type & kTypeEsi));
    msg.setRemote(!fd && (record.type & kTypeRemote));
    // Only an FD record's DLC is a length code (above 15 counting as 15: at most 64); a classic
    // record's is the plain length, at most 8.
    const quint8 length
        = fd ? dlcToLength(record.dlc) : std::min<quint8>(record.dlc, kClassicMaxLength);
    msg.setLength(length);
    for (quint8 i = 0; i < length; ++i)
        msg.setByteAt(i, record.data[i]);
    msg.setTimestampUs(stamp); // the adapter's time; mapReceiveTimes moves it
    return msg;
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
    // A copy of a frame this client sent; unmarked frames are real ones from other nodes, even
    // when they equal the last frame sent here.
    if (type & kTypeEcho)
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
    const qsizetype first = msgs.size();
    bool appended = false;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        Status status;
        // A read that answers only a bus status has still filled in a valid record.
        const auto recordValid = [](Status s) { return (s & ~kBusStatusBits) == 0; };
        if (fd) {
            MessageFd record {};
            TimeStampFd stamp = 0;
            status = lib.readFd(channelHandle, &record, &stamp);
            if (recordValid(status))
                acceptFrame(msgs, frameFromRecord(record, stamp), record.type, appended);
        } else {
            Message record {};
            TimeStamp stamp {};
            status = lib.read(channelHandle, &record, &stamp);
            if (recordValid(status))
                acceptFrame(msgs, frameFromRecord(record, stamp), record.type, appended);
        }

        if (status & kQueueOverrun)
            queueOverruns.fetch_add(1, std::memory_order_relaxed);
        if (status & kOverrun)
            controllerOverruns.fetch_add(1, std::memory_order_relaxed);
        if (status == kReceiveEmpty)
            break;
        if (!recordValid(status)) {
            errors.fetch_add(1, std::memory_order_relaxed);
            if (status & kHardwareErrors)
                checkStillPresent();
            break;
        }
        if (timer.elapsed() >= qint64(timeoutMs))
            break;
    }
    mapReceiveTimes(msgs, first);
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
    if (status & (kBusLight | kBusHeavy))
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
    if (lib.getText(channelHandle, kParamFirmwareVersion, text) == kOk)
        return text;
    // Libraries that do not know the firmware parameter: the channel driver's version text.
    if (lib.getText(channelHandle, kParamChannelVersion, text) == kOk)
        return text;
    return QStringLiteral("Unknown");
}
