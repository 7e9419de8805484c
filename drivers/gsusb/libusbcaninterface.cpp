/*
 * Drives one channel of a gs_usb adapter. It opens the adapter's shared handle through the driver
 * and programs bit timing from a matching preset or a computed solution. It then starts the
 * channel with the mode flags that the settings ask for and the adapter offers, sends frames, and
 * reads events back in batches. open runs acquire, programTimings, chooseModeFlags, the start call
 * and startHardwareTime in that order, and gives the handle back on any failure. Sending runs on
 * the main and cyclic-sender threads and reading on the receive thread; the atomics opened and
 * unplugged and the shared status object carry state between them.
 */
#include "libusbcaninterface.h"

#include "backend.h"
#include "gsusbnaming.h"
#include "libusbcandriver.h"

#include <QDebug>
#include <QElapsedTimer>

#include <array>

#include <cstring>

namespace {

// Wait per read call in milliseconds; readMessages checks its own timeout only between batches.
constexpr unsigned kReadWaitMs = 1;
// Bounds one call; a reader that gets a full batch calls again at once.
constexpr int kMaxEventsPerRead = 1024;
// Events taken from the receive ring at once.
constexpr unsigned kEventsPerBatch = 64;
// Allowed bitrate error in parts per million, passed to the solver; the data phase passes 0.
constexpr uint32_t kNominalMaxErrorPpm = 100;
constexpr uint32_t kDataMaxErrorPpm = 0;
// Compared with the loaded library's version when a channel opens; a difference is shown in the
// open message.
const char *const kBuiltAgainstVersion = "1.3.0";

// Sample points are in per mille; 875 gives "87.5".
QString percent(uint32_t perMille)
{
    return QString::number(perMille / 10.0, 'f', 1);
}

QString statusName(int code)
{
    return QString::fromLatin1(gsusb_strerror(code));
}

} // namespace

LibUsbCanInterface::LibUsbCanInterface(LibUsbCanDriver *driver, gsusb_device *dev,
                                       const gsusb_device_info &record, uint8_t channelIndex)
    : CanInterface(driver), owner(driver), backend(driver ? driver->backend() : nullptr),
      device(dev), info(record), channel(channelIndex), devicePath(gsusbText(record.path))
{
    // If the constants cannot be read they are zeroed, so no mode feature is offered and no
    // data-phase presets are loaded.
    if (device && gsusb_get_bt_const(device, channel, &constants) != GSUSB_SUCCESS)
        constants = {};
    nominalPresets = nominalTimingPresets();
    if (constants.feature & gsusb::kModeFd)
        dataPresets = dataTimingPresets();
}

LibUsbCanInterface::~LibUsbCanInterface()
{
    close();
}

void LibUsbCanInterface::log(int level, const QString &text) const
{
    if (backend)
        backend->logMessage(QDateTime::currentDateTime(), log_level_t(level), text);
    else
        qDebug() << text;
}

QString LibUsbCanInterface::name() const
{
    return gsusbDisplayName(info, channel, id());
}

QString LibUsbCanInterface::description() const
{
    return gsusbDescription(info);
}

DeviceIdentity LibUsbCanInterface::identity() const
{
    return gsusbIdentity(info, channel);
}

QString LibUsbCanInterface::firmwareText() const
{
    return gsusbFirmwareText(info);
}

void LibUsbCanInterface::applySettings(const ChannelSettings &newSettings)
{
    settings = newSettings;
}

QList<TimingEntry> LibUsbCanInterface::timingPresets() const
{
    QList<TimingEntry> entries;
    // Only presets made for the adapter's clock are listed. Each is numbered by its place in this
    // filtered list, so the first match is 0.
    for (const TimingPreset &p : nominalPresets) {
        if (p.clock == constants.fclk_can)
            entries.append({uint32_t(entries.size()), p.bitrate, 0, p.samplePoint});
    }
    return entries;
}

void LibUsbCanInterface::refreshFromScan(const gsusb_device_info &fresh)
{
    const gsusb_device_info old = info;
    info = fresh;
    // A scan record can come with empty strings, no endpoint masks or zero channels; each such
    // field keeps the value known before instead of being cleared.
    if (info.serial[0] == '\0')
        std::memcpy(info.serial, old.serial, sizeof info.serial);
    if (info.product[0] == '\0')
        std::memcpy(info.product, old.product, sizeof info.product);
    if (info.manufacturer[0] == '\0')
        std::memcpy(info.manufacturer, old.manufacturer, sizeof info.manufacturer);
    // The two masks are replaced only together, so an interface never mixes masks from two
    // records.
    if (info.in_endpoint_mask == 0 && info.out_endpoint_mask == 0) {
        info.in_endpoint_mask = old.in_endpoint_mask;
        info.out_endpoint_mask = old.out_endpoint_mask;
    }
    if (info.channel_count == 0)
        info.channel_count = old.channel_count;
    devicePath = gsusbText(info.path);
}

std::optional<gsusb_timing> LibUsbCanInterface::chooseTiming(const QList<TimingPreset> &presets,
                                                             const BitTimingLimits &limits,
                                                             uint32_t maxErrorPpm, uint32_t rate,
                                                             uint32_t samplePoint,
                                                             const QString &noSolution)
{
    // A stored preset for this clock, rate and sample point wins; the solver runs only when no
    // preset fits the limits.
    if (const TimingPreset *p = findTimingPreset(presets, constants.fclk_can, rate, samplePoint, limits))
        return gsusb_timing{0, p->tseg1, p->tseg2, p->sjw, p->brp};
    const BitTimingSolution s =
        solveBitTiming(constants.fclk_can, rate, samplePoint, limits, maxErrorPpm);
    // The message gets the rate, the sample point as a percentage, and the clock in Hz, in that
    // order, e.g. 500000 and 87.5.
    if (!s.found) {
        log(log_level_warning, noSolution.arg(QString::number(rate), percent(samplePoint),
                                              QString::number(constants.fclk_can)));
        return std::nullopt;
    }
    return gsusb_timing{0, s.tseg1, s.tseg2, s.sjw, s.brp};
}

bool LibUsbCanInterface::setBitTiming(uint32_t rate, uint32_t samplePoint)
{
    const std::optional<gsusb_timing> timing = chooseTiming(
        nominalPresets, nominalLimits(constants), kNominalMaxErrorPpm, rate, samplePoint,
        tr("LibUsbCAN: No timing solves bitrate=%1 at sample point %2% on a %3 Hz clock"));
    if (!timing)
        return false;
    // The timing reaches the adapter before anything is reported, so the report describes values
    // the adapter accepted.
    const int rc = gsusb_set_bittiming(device, channel, &*timing);
    if (rc != GSUSB_SUCCESS) {
        log(log_level_error, tr("LibUsbCAN: Failed to set bit timing (%1)").arg(statusName(rc)));
        return false;
    }
    reportBitTiming(tr("arbitration"), constants.fclk_can, samplePoint, constants.tseg2_max,
                    *timing);
    return true;
}

bool LibUsbCanInterface::setDataBitTiming(uint32_t rate, uint32_t samplePoint)
{
    // Without the FD feature no data-phase timing is tried at all.
    if (!(constants.feature & gsusb::kModeFd))
        return false;
    const std::optional<gsusb_timing> timing =
        chooseTiming(dataPresets, dataLimits(constants), kDataMaxErrorPpm, rate, samplePoint,
                     tr("LibUsbCAN: No data-phase timing solves bitrate=%1 at sample point %2% "
                        "on a %3 Hz clock"));
    if (!timing)
        return false;
    const int rc = gsusb_set_data_bittiming(device, channel, &*timing);
    if (rc != GSUSB_SUCCESS) {
        log(log_level_error,
            tr("LibUsbCAN: Failed to set data bit timing (%1)").arg(statusName(rc)));
        return false;
    }
    reportBitTiming(tr("data phase"), constants.fclk_can, samplePoint, constants.dtseg2_max,
                    *timing);
    return true;
}

void LibUsbCanInterface::reportBitTiming(const QString &label, uint32_t clock,
                                         uint32_t requestedSamplePoint, uint32_t tseg2Max,
                                         const gsusb_timing &timing)
{
    const BitTimingReport report =
        describeBitTiming(label, clock, requestedSamplePoint, tseg2Max, timing);
    // Other report kinds are not shown.
    if (report.kind == BitTimingReport::DebugTrace)
        qDebug().noquote() << report.text;
    else if (report.kind == BitTimingReport::Warning)
        log(log_level_warning, report.text);
}

void LibUsbCanInterface::releaseDevice()
{
    // The driver counts the use down and closes the adapter with its last use; device is nulled so
    // that later calls here see no handle.
    if (owner)
        owner->releaseDevice(devicePath);
    device = nullptr;
}

namespace {

// The modes of a gs_usb channel: the feature bit that offers one is also the mode flag that
// starts it, and it answers one capability of the contract. In the order the mode text names
// them.
struct ModeFeature
{
    uint32_t bit;
    uint32_t capability; // 0: none
    bool ChannelSettings::*asked; // null: on whenever offered
    const char *name;
};

// Order matters for modeNames, which lists the modes in this order.
constexpr ModeFeature kModeFeatures[] = {
    {gsusb::kModeFd, CapFd, &ChannelSettings::fd, QT_TRANSLATE_NOOP("LibUsbCanInterface", "CAN FD")},
    {gsusb::kModeListenOnly, CapListenOnly, &ChannelSettings::listenOnly,
     QT_TRANSLATE_NOOP("LibUsbCanInterface", "listen-only")},
    {gsusb::kModeOneShot, CapOneShot, &ChannelSettings::oneShot,
     QT_TRANSLATE_NOOP("LibUsbCanInterface", "one-shot")},
    {gsusb::kModeTripleSample, CapTripleSampling, &ChannelSettings::tripleSampling,
     QT_TRANSLATE_NOOP("LibUsbCanInterface", "triple-sample")},
    {gsusb::kModeHwTimestamp, 0, nullptr,
     QT_TRANSLATE_NOOP("LibUsbCanInterface", "hardware timestamps")},
};

} // namespace

uint32_t LibUsbCanInterface::capabilities() const
{
    // Sample-point control is claimed for every adapter; each other capability needs its feature
    // bit.
    uint32_t caps = CapSamplePoint;
    for (const ModeFeature &f : kModeFeatures) {
        if (constants.feature & f.bit)
            caps |= f.capability;
    }
    return caps;
}

uint32_t LibUsbCanInterface::chooseModeFlags(bool fdTiming) const
{
    uint32_t mode = 0;
    for (const ModeFeature &f : kModeFeatures) {
        // A mode is set when the adapter offers it and it is either asked for or not tied to a
        // setting. Example: an adapter offers FD, listen-only and hardware timestamps, with fd on
        // and listenOnly off. That gives FD plus hardware timestamps, and FD is dropped again
        // below if fdTiming is false.
        const bool asked = !f.asked || settings.*f.asked;
        if (asked && (constants.feature & f.bit))
            mode |= f.bit;
    }
    // CAN FD only runs with a data-phase timing the adapter took.
    if (!fdTiming)
        mode &= ~gsusb::kModeFd;
    return mode;
}

QString LibUsbCanInterface::modeNames(uint32_t mode)
{
    QStringList names;
    for (const ModeFeature &f : kModeFeatures) {
        if (mode & f.bit)
            names << tr(f.name);
    }
    return names.join(QStringLiteral(", "));
}

bool LibUsbCanInterface::acquire(const QString &channelName)
{
    // Without a driver there is no handle to share, so opening fails the same way as it does for a
    // busy adapter.
    device = owner ? owner->acquireDevice(devicePath) : nullptr;
    if (!device) {
        log(log_level_error, tr("LibUsbCAN: Cannot open %1 — the device may be in use by another "
                                "application")
                                 .arg(channelName));
        return false;
    }
    gsusb_bt_const fresh{};
    // Constants are read again from the open handle; if that read fails, the ones from
    // construction stay.
    if (gsusb_get_bt_const(device, channel, &fresh) == GSUSB_SUCCESS)
        constants = fresh;
    return true;
}

// Returns nothing when the nominal timing failed and open must give up. Otherwise it returns
// whether the data-phase timing was accepted, which decides whether CAN FD is turned on.
std::optional<bool> LibUsbCanInterface::programTimings()
{
    // A refused handshake is only warned about; timing is still tried.
    const int hostRc = gsusb_host_format(device);
    if (hostRc != GSUSB_SUCCESS) {
        log(log_level_warning, tr("LibUsbCAN: Host-format handshake was refused (%1); bit timing "
                                  "may not take effect")
                                   .arg(statusName(hostRc)));
    }

    qDebug() << "[LibUsbCAN] Requesting bitrate:" << settings.bitrate
             << "sample point:" << settings.samplePoint;
    if (!setBitTiming(settings.bitrate, settings.samplePoint)) {
        log(log_level_error, tr("LibUsbCAN: Failed to set bitrate %1 at sample point %2%")
                                 .arg(QString::number(settings.bitrate),
                                      percent(settings.samplePoint)));
        qDebug() << "[LibUsbCAN] ERROR: setBitTiming failed!";
        return std::nullopt;
    }

    bool fdTiming = false;
    if (settings.fd && (constants.feature & gsusb::kModeFd)) {
        fdTiming = setDataBitTiming(settings.dataBitrate, settings.dataSamplePoint);
        // An FD failure does not stop the open: the channel runs classic CAN, and chooseModeFlags
        // then drops the FD flag.
        if (!fdTiming) {
            log(log_level_warning, tr("LibUsbCAN: Failed to set data bitrate %1; continuing at "
                                      "the nominal rate without CAN FD")
                                       .arg(settings.dataBitrate));
        }
    }
    return fdTiming;
}

void LibUsbCanInterface::startHardwareTime(const QString &channelName)
{
    // Needs flags already set to the started mode, so open calls this after storing them. The
    // counter read only checks that the adapter answers; its value is not kept.
    hardwareTimestamps = false;
    if (!(flags & gsusb::kModeHwTimestamp))
        return;
    uint32_t counter = 0;
    if (gsusb_get_timestamp(device, &counter) == GSUSB_SUCCESS) {
        hardwareTimestamps = true;
        return;
    }
    log(log_level_warning,
        tr("LibUsbCAN: %1 accepted hardware timestamps but did not return its counter, so frame "
           "times will be taken on arrival here instead")
            .arg(channelName));
}

void LibUsbCanInterface::open()
{
    if (isOpen())
        return;
    // After an unplug, unplugged is still set, so close gives the old handle back before a new one
    // is taken.
    close(); // what is left of an adapter unplugged while open goes back first
    const QString channelName = name();
    qDebug() << "[LibUsbCAN] Opening interface:" << channelName << "Path:" << devicePath;

    // acquire comes first because it refreshes the constants that the listen-only check and the
    // timing below rely on.
    if (!acquire(channelName))
        return;

    // Joining the bus actively when listening was asked for would acknowledge frames and could
    // send error frames on a bus the user meant only to watch.
    if (settings.listenOnly && !(constants.feature & gsusb::kModeListenOnly)) {
        log(log_level_error, tr("LibUsbCAN: %1 does not offer the listen-only mode, so it was not "
                                "connected: it would acknowledge frames and could send error "
                                "frames on the bus")
                                 .arg(channelName));
        releaseDevice();
        return;
    }

    const std::optional<bool> fdTiming = programTimings();
    if (!fdTiming) {
        releaseDevice();
        return;
    }

    const uint32_t mode = chooseModeFlags(*fdTiming);
    const QString text = modeNames(mode);
    log(log_level_info, tr("LibUsbCAN: %1 starting with mode flags 0x%2 (%3)")
                            .arg(channelName, QStringLiteral("%1").arg(mode, 8, 16, QLatin1Char('0')),
                                 text.isEmpty() ? tr("normal") : text));

    // flags keeps the started mode for the send checks, sendBlockedReason, startHardwareTime and
    // resetController.
    flags = mode;
    const int startRc = gsusb_start(device, channel, flags);
    if (startRc != GSUSB_SUCCESS) {
        log(log_level_error, tr("LibUsbCAN: Failed to start channel (%1)").arg(statusName(startRc)));
        releaseDevice();
        return;
    }
    startHardwareTime(channelName);

    // Per-open state is reset only after the start succeeded, so an open that fails earlier leaves
    // the previous counts as they were.
    status.reset();
    fdRefusalLogged.store(false, std::memory_order_relaxed);
    shortLogged = false;
    hardwareTime.reset();
    arrivalTime.reset();
    // Unconfirmed sends counted before this open become the base, so they are not reported again.
    unconfirmedBase = unconfirmedSends();
    modes = text;
    // Stored last with release ordering, so a thread that sees opened true through an acquire load
    // also sees the reset state above.
    opened.store(true, std::memory_order_release);

    const QString libraryVersion = QString::fromLatin1(gsusb_version());
    // When the loaded library differs from the one built against, the text shows both.
    const QString versionText =
        libraryVersion == QLatin1String(kBuiltAgainstVersion)
            ? libraryVersion
            : QStringLiteral("%1 (built against %2)")
                  .arg(libraryVersion, QLatin1String(kBuiltAgainstVersion));
    log(log_level_info,
        tr("LibUsbCAN: Interface %1 opened — va-zor-ezoz %2").arg(channelName, versionText));
}

uint64_t LibUsbCanInterface::unconfirmedSends() const
{
    uint64_t count = 0;
    // No handle or a failed query counts as 0.
    if (!device || gsusb_tx_unconfirmed(device, channel, &count) != GSUSB_SUCCESS)
        return 0;
    return count;
}

// After a stop: frames the adapter had taken from us but never echoed were not sent.
void LibUsbCanInterface::noteUnconfirmedSends()
{
    const uint64_t total = unconfirmedSends();
    // Example: a base of 5 and a total of 8 give 3 lost and a new base of 8; a total below the
    // base gives 0.
    const uint64_t lost = total > unconfirmedBase ? total - unconfirmedBase : 0;
    unconfirmedBase = total;
    if (lost == 0)
        return;
    status.noteUnconfirmed(lost);
    log(log_level_warning, tr("LibUsbCAN: %1 frame(s) given to %2 were never confirmed sent by "
                              "the adapter; they are counted as send errors")
                               .arg(QString::number(lost), name()));
}

void LibUsbCanInterface::close()
{
    // The exchange clears the flag, so the unplugged path runs once; noteUnplugged has already
    // stored opened as false.
    if (unplugged.exchange(false, std::memory_order_acq_rel)) {
        // Nothing to stop on an adapter that is gone; its handle is still ours to give back.
        modes.clear();
        releaseDevice();
        log(log_level_info, tr("LibUsbCAN: Interface %1 closed").arg(name()));
        return;
    }
    if (!isOpen())
        return;
    // A stop that is not confirmed is only warned about; the channel is still torn down.
    const int rc = gsusb_stop(device, channel);
    if (rc != GSUSB_SUCCESS) {
        log(log_level_warning,
            tr("LibUsbCAN: %1 did not confirm it stopped (%2)").arg(name(), statusName(rc)));
    }
    // Counted before releaseDevice, since the count is read through the handle.
    noteUnconfirmedSends();
    opened.store(false, std::memory_order_release);
    modes.clear();
    releaseDevice();
    log(log_level_info, tr("LibUsbCAN: Interface %1 closed").arg(name()));
}

void LibUsbCanInterface::resetController()
{
    if (!isOpen() || !device)
        return;
    // The stop result is not checked. Timing is set again from the current settings, and the
    // channel restarts with the flags from open.
    gsusb_stop(device, channel);
    noteUnconfirmedSends();
    if (!setBitTiming(settings.bitrate, settings.samplePoint)) {
        log(log_level_error, tr("LibUsbCAN: %1 reset, but the bit rate could not be set again — "
                                "reconnect the channel")
                                 .arg(name()));
        return;
    }
    if (settings.fd && (constants.feature & gsusb::kModeFd)
        && !setDataBitTiming(settings.dataBitrate, settings.dataSamplePoint)) {
        log(log_level_warning,
            tr("LibUsbCAN: %1 reset, but the data bit rate could not be set again").arg(name()));
    }
    const int rc = gsusb_start(device, channel, flags);
    if (rc != GSUSB_SUCCESS) {
        log(log_level_error, tr("LibUsbCAN: %1 reset, but the channel did not start again (%2) — "
                                "reconnect it")
                                 .arg(name(), statusName(rc)));
        return;
    }
    // Bus status is reset only once the channel runs again.
    status.resetBus();
}

bool LibUsbCanInterface::hasTermination() const
{
    return constants.feature & gsusb::kFeatureTermination;
}

bool LibUsbCanInterface::setTermination(bool on)
{
    // Needs both a handle and the termination feature.
    if (!device || !hasTermination())
        return false;
    return gsusb_set_termination(device, channel, on) == GSUSB_SUCCESS;
}

bool LibUsbCanInterface::readTermination(bool &on)
{
    if (!device || !hasTermination())
        return false;
    bool state = false;
    if (gsusb_get_termination(device, channel, &state) != GSUSB_SUCCESS)
        return false;
    // on is written only when the read worked.
    on = state;
    return true;
}

// Main thread and cyclic-sender thread, concurrently.
bool LibUsbCanInterface::sendMessage(const CanMessage &msg)
{
    if (!isOpen())
        return false;
    // Checked against the started flags, not the settings, so an FD frame is refused whenever FD
    // was not asked for or its data timing failed at open.
    if (msg.isFd() && !(flags & gsusb::kModeFd)) {
        // The adapter would put it on the bus as a classic frame with a DLC it cannot mean.
        status.noteSendResult(false);
        // The exchange lets only the first refusal since open be logged, even with both threads
        // sending.
        if (!fdRefusalLogged.exchange(true, std::memory_order_relaxed)) {
            log(log_level_error, tr("LibUsbCAN: %1 is not open in CAN FD mode, so CAN FD frames "
                                    "are not sent; further ones are counted, not logged")
                                     .arg(name()));
        }
        return false;
    }
    gsusb_event event;
    gsusb_frame_init(&event);
    gsusb_host_frame &frame = event.frame;
    // The extended and remote markers are flag bits in the same word as the ID.
    frame.can_id = msg.id() | (msg.isExtended() ? gsusb::kIdExtendedFlag : 0)
                   | (msg.isRemote() ? gsusb::kIdRemoteFlag : 0);
    frame.channel = channel;
    if (msg.isFd())
        frame.flags = gsusb::kFrameFlagFd | (msg.isBrs() ? gsusb::kFrameFlagBrs : 0);
    // A classic frame carries at most 8 data bytes.
    const uint8_t maxLength = msg.isFd() ? uint8_t(CanMessage::kMaxLength)
                                         : uint8_t(gsusb::kClassicDataSize);
    // Longer data is cut to the limit; a 12-byte classic message, for example, sends its first 8
    // bytes.
    const uint8_t length = qMin<uint8_t>(msg.length(), maxLength);
    frame.can_dlc = lengthToDlc(length);
    std::memcpy(frame.data, msg.data(), length);

    // The frame counts as sent when the adapter echoes it (readMessages); until then it is in
    // flight.
    const int rc = gsusb_send(device, channel, &event);
    // noteSendResult counts the result; a true return marks a failure that is to be logged.
    if (status.noteSendResult(rc == GSUSB_SUCCESS)) {
        QString reason = statusName(rc);
        if (rc == GSUSB_ERROR_TIMEOUT)
            // The transfer stays queued (cutting it off could leave half an FD frame in the
            // adapter), so the frame may still reach the bus once the adapter takes it.
            reason = tr("%1: the adapter is not taking frames; %2; a frame it takes later still "
                        "goes out and is counted sent then")
                         .arg(reason, sendBlockedReason());
        log(log_level_error, tr("LibUsbCAN: Failed to send message (%1); further failures are "
                                "counted, not logged")
                                 .arg(reason));
    }
    return rc == GSUSB_SUCCESS;
}

QString LibUsbCanInterface::sendBlockedReason() const
{
    // The checks run from the surest cause down: listen-only, then bus-off, then a missing
    // acknowledgement.
    if (flags & gsusb::kModeListenOnly)
        return tr("the channel is listen-only, so nothing it sends can leave");
    int32_t tx = 0;
    int32_t rx = 0;
    const bool counted = status.errorCounters(tx, rx);
    const CanBusState state = status.busState();
    if (state == CanBusState::BusOff || (status.errorClasses() & gsusb::kErrorClassBusOff))
        return tr("the controller went off the bus");
    // A channel in the warning or passive state whose transmit error count exceeds its receive
    // count, e.g. tx 128 and rx 0, points to no acknowledgement.
    if ((status.errorClasses() & gsusb::kErrorClassNoAck)
        || ((state == CanBusState::Passive || state == CanBusState::Warning) && counted && tx > rx))
        return tr("no other node is acknowledging");
    return tr("frames are not leaving for the bus");
}

// Receive thread.
bool LibUsbCanInterface::readMessages(QList<CanMessage> &msgs, uint32_t timeoutMs)
{
    if (!isOpen() || !device)
        return false;
    // Logs a cut-short transfer, once per open, before reading.
    noteShortTransfers();
    QElapsedTimer timer;
    timer.start();
    bool result = false;
    // Events come a batch at a time, each batch taken under one hold of the device's lock.
    std::array<gsusb_event, kEventsPerBatch> batch;
    // Returns when a read gives 0 or an error. It also returns after a batch that brings the total
    // to 1024 events or more, or that runs past timeoutMs. The timeout is checked only after a
    // batch, so with timeoutMs 0 one non-empty batch is still read.
    for (int count = 0;;) {
        const int rc = gsusb_read_many(device, channel, batch.data(), kEventsPerBatch, kReadWaitMs);
        if (rc <= 0) {
            // A vanished device closes the channel from this thread; the messages already appended
            // are still returned.
            if (rc == GSUSB_ERROR_NOT_FOUND)
                noteUnplugged();
            return result;
        }
        for (int i = 0; i < rc; ++i) {
            const gsusb_event &event = batch[size_t(i)];
            // An overflow flag on an event means records were lost before it, so the gap is noted
            // ahead of the event itself.
            if (gsusb_frame_overflow(&event))
                noteGap();
            switch (gsusb_event_kind(&event)) {
            case GSUSB_EVENT_FRAME:
                status.noteReceived();
                status.rearmErrorMessage();
                msgs.append(toMessage(event));
                result = true;
                break;
            case GSUSB_EVENT_ECHO:
                // The adapter's controller took a frame this channel sent: now it is sent.
                status.noteSendConfirmed();
                msgs.append(toMessage(event));
                // Echoes are shown as transmitted frames.
                msgs.last().setRx(false);
                result = true;
                break;
            case GSUSB_EVENT_ERROR:
                processErrorReport(event);
                break;
            default:
                break;
            }
        }
        count += rc;
        // Example: full batches of 64 reach 1024 after 16 reads.
        if (count >= kMaxEventsPerRead || timer.elapsed() >= qint64(timeoutMs))
            return result;
    }
}

CanMessage LibUsbCanInterface::toMessage(const gsusb_event &event)
{
    CanMessage msg;
    msg.setInterfaceId(id());
    msg.setErrorFrame(false);
    msg.setId(gsusb_frame_id(&event));
    msg.setExtended(gsusb_frame_is_extended(&event));
    msg.setRemote(gsusb_frame_is_remote(&event));
    msg.setFd(gsusb_frame_is_fd(&event));
    msg.setBrs(gsusb_frame_is_brs(&event));
    msg.setEsi(gsusb_frame_is_esi(&event));
    const uint8_t length = gsusb_frame_length(&event);
    msg.setLength(length);
    for (uint8_t i = 0; i < msg.length(); ++i)
        msg.setByteAt(i, event.frame.data[i]);

    // Without a backend the reference time is 0.
    const uint64_t now = backend ? backend->currentTimestampUs() : 0;
    const uint64_t arrival = arrivalTime.map(gsusb_frame_host_time(&event), now);
    // The arrival on the host clock tells how often the adapter's counter wrapped in between.
    msg.setTimestampUs(hardwareTimestamps
                           ? hardwareTime.map(event.frame.timestamp_us,
                                              gsusb_frame_host_time(&event), now)
                           : arrival);
    msg.setHostTimestampUs(arrival);
    return msg;
}

// Receive thread. The frames read before are already the caller's; the main thread sees the
// channel closed and the receive loop ends.
void LibUsbCanInterface::noteUnplugged()
{
    // The exchange makes this run once per unplug; close clears the flag again.
    if (unplugged.exchange(true, std::memory_order_acq_rel))
        return;
    // The handle is kept, so the drop counts stay readable until close gives it back.
    opened.store(false, std::memory_order_release);
    log(log_level_error, tr("LibUsbCAN: %1 was unplugged; the channel is closed. Plug it in "
                            "again, then Refresh and Connect")
                             .arg(name()));
}

void LibUsbCanInterface::noteGap()
{
    if (status.noteGap()) {
        log(log_level_warning, tr("LibUsbCAN: the device dropped frames before this one; further "
                                  "gaps are counted, not logged"));
    }
}

void LibUsbCanInterface::processErrorReport(const gsusb_event &event)
{
    // Each report logs only the first event of its kind; later ones are only counted.
    if (status.processErrorReport(event)) {
        log(log_level_warning, tr("LibUsbCAN: Received error frame; further error frames are "
                                  "counted, not logged"));
    }
    if (status.takeBusOffMessage()) {
        log(log_level_warning, tr("LibUsbCAN: %1 went off the bus after too many errors; the "
                                  "adapter restarts it by itself about 100 ms later. Further "
                                  "bus-off events are counted, not logged")
                                   .arg(name()));
    }
}

// The worst state the status refresh took last, or any worse one since; consumes nothing.
CanBusState LibUsbCanInterface::busState() const
{
    return isOpen() ? status.peekWorstBusState() : CanBusState::Unknown;
}

// The worst state since the previous call (the status refresh), not only the current one.
CanBusState LibUsbCanInterface::takeBusState() const
{
    return isOpen() ? status.takeWorstBusState() : CanBusState::Unknown;
}

bool LibUsbCanInterface::reportsLoss() const
{
    return status.lossReported();
}

QString LibUsbCanInterface::errorSummary() const
{
    return isOpen() ? status.errorSummary() : QString();
}

QString LibUsbCanInterface::errorAdvice() const
{
    return isOpen() ? status.errorAdvice() : QString();
}

bool LibUsbCanInterface::errorCounters(int32_t &tx, int32_t &rx) const
{
    return isOpen() && status.errorCounters(tx, rx);
}

// What this program dropped: records its full ring had to give up, and transfers cut short
// (a frame is never shown with bytes the adapter did not send).
uint32_t LibUsbCanInterface::rxDropCount() const
{
    uint64_t dropped = 0;
    uint64_t cutShort = 0;
    // An adapter unplugged while open keeps its count until the channel is closed, so the
    // status bar still says what was lost before it went.
    const bool readable = isOpen() || unplugged.load(std::memory_order_acquire);
    // A failed read of either count gives 0 instead of a partial sum; the 64-bit sum is truncated
    // to 32 bits.
    if (!readable || !device || gsusb_rx_dropped(device, channel, &dropped) != GSUSB_SUCCESS
        || gsusb_rx_short(device, channel, &cutShort) != GSUSB_SUCCESS)
        return 0;
    return uint32_t(dropped + cutShort);
}

// Receive thread.
void LibUsbCanInterface::noteShortTransfers()
{
    uint64_t cutShort = 0;
    // Called from readMessages after it has checked the handle. shortLogged is cleared on open,
    // which keeps this to one message per open.
    if (shortLogged || gsusb_rx_short(device, channel, &cutShort) != GSUSB_SUCCESS
        || cutShort == 0)
        return;
    shortLogged = true;
    log(log_level_warning, tr("LibUsbCAN: %1 sent a frame cut short; it was dropped rather than "
                              "shown with bytes that never arrived. Further ones are counted "
                              "under Drops, not logged")
                               .arg(name()));
}
