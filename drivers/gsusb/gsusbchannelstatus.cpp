/*
 * Keeps one CAN channel's status, fed by the adapter's error reports and by send outcomes, in
 * relaxed atomics that one side updates and another reads without a lock. processErrorReport sets
 * the current state, accumulated error classes and error counters, and raises a worst-state
 * high-water mark. takeWorstBusState hands that mark and the classes seen over to the shown fields
 * and restarts them; peekWorstBusState reads without consuming. Several note and take methods
 * return true only on the first occurrence since reset, so a caller logs each kind once.
 * errorSummary and errorAdvice turn the classes into translated text, worst class first.
 */
#include "gsusbchannelstatus.h"

#include "gsusb.h"

#include <QCoreApplication>

namespace {

// Bits of the byte gsusb_error_device_losses returns; each set bit raises its own overrun counter
// in processErrorReport.
constexpr uint8_t kLossBusOutranFirmware = 0x01;
constexpr uint8_t kLossHostOutranTxBuffer = 0x04;
constexpr uint8_t kLossCanOutranUsb = 0x08;

// Error classes worth naming, worst first (low 8 bits of the accumulated classes).
constexpr uint32_t kClassBusOff = 0x40;
constexpr uint32_t kClassNoAck = 0x20;
constexpr uint32_t kClassProtocol = 0x08;
constexpr uint32_t kClassTxTimeout = 0x01;

// Translates under the "LibUsbCanInterface" context; n picks the plural form for the %n message in
// errorAdvice.
QString tr(const char *text, int n = -1)
{
    return QCoreApplication::translate("LibUsbCanInterface", text, nullptr, n);
}

} // namespace

// Clears every counter and once-only flag, then the bus view, so the next failure, report, gap or
// bus-off is logged again.
void GsUsbChannelStatus::reset()
{
    for (auto *c : {&received, &sent, &sendErrors, &errorReports, &rxOverruns})
        c->store(0, std::memory_order_relaxed);
    for (auto *c : {&gaps, &busOverruns, &usbOverruns, &txOverruns})
        c->store(0, std::memory_order_relaxed);
    sendFailureLogged.store(false, std::memory_order_relaxed);
    errorReportLogged.store(false, std::memory_order_relaxed);
    gapLogged.store(false, std::memory_order_relaxed);
    busOffs.store(0, std::memory_order_relaxed);
    busOffLogDue.store(false, std::memory_order_relaxed);
    busOffLogged.store(false, std::memory_order_relaxed);
    resetBus();
}

// Also forgets the last fingerprint, so the first report afterwards is counted even when it
// matches the one before.
void GsUsbChannelStatus::resetBus()
{
    state.store(int32_t(CanBusState::Active), std::memory_order_relaxed);
    classes.store(0, std::memory_order_relaxed);
    counters.store(0, std::memory_order_relaxed);
    worstState.store(int32_t(CanBusState::Active), std::memory_order_relaxed);
    shownState.store(int32_t(CanBusState::Active), std::memory_order_relaxed);
    seenClasses.store(0, std::memory_order_relaxed);
    shownClasses.store(0, std::memory_order_relaxed);
    lastReportValid = false;
}

// Consumes the worst state and classes since the previous call, folding in the current ones so an
// ongoing condition is not lost. Higher state values count as worse; for example, worst Passive
// and current Warning give Passive.
CanBusState GsUsbChannelStatus::takeWorstBusState() const
{
    // States entered and classes seen since the previous call; the current ones count too.
    const int32_t current = state.load(std::memory_order_relaxed);
    const int32_t worst =
        worstState.exchange(int32_t(CanBusState::Active), std::memory_order_relaxed);
    const uint32_t now = classes.load(std::memory_order_relaxed);
    shownClasses.store(seenClasses.exchange(0, std::memory_order_relaxed) | now,
                       std::memory_order_relaxed);
    const int32_t taken = qMax(worst, current);
    shownState.store(taken, std::memory_order_relaxed);
    return CanBusState(taken);
}

// Nothing is consumed: this is the worst of what was last shown, what has been seen since, and the
// current state.
CanBusState GsUsbChannelStatus::peekWorstBusState() const
{
    return CanBusState(qMax(shownState.load(std::memory_order_relaxed),
                            qMax(worstState.load(std::memory_order_relaxed),
                                 state.load(std::memory_order_relaxed))));
}

// True at most once per reset, and only after a transition into bus off set busOffLogDue.
bool GsUsbChannelStatus::takeBusOffMessage()
{
    return busOffLogDue.exchange(false, std::memory_order_relaxed)
           && !busOffLogged.exchange(true, std::memory_order_relaxed);
}

bool GsUsbChannelStatus::lossReported() const
{
    return gaps.load(std::memory_order_relaxed) || rxOverruns.load(std::memory_order_relaxed)
           || busOverruns.load(std::memory_order_relaxed)
           || usbOverruns.load(std::memory_order_relaxed)
           || txOverruns.load(std::memory_order_relaxed);
}

// Each gap is counted; only the first since reset asks to be logged.
bool GsUsbChannelStatus::noteGap()
{
    gaps.fetch_add(1, std::memory_order_relaxed);
    return !gapLogged.exchange(true, std::memory_order_relaxed);
}

bool GsUsbChannelStatus::processErrorReport(const gsusb_event &event)
{
    const uint8_t *data = event.frame.data;
    const uint32_t errorClass = gsusb_error_class(&event);
    // Fingerprint of the class and payload bytes 1, 2, 5, 6 and 7, so a repeat of the same report
    // is not counted twice.
    const Fingerprint print{errorClass, {data[1], data[2], data[5], data[6], data[7]}};

    // Overrun counters grow only for a report that differs from the previous one; the state below
    // is updated for every report.
    if (!lastReportValid || !(print == lastReport)) {
        lastReport = print;
        lastReportValid = true;
        errorReports.fetch_add(1, std::memory_order_relaxed);
        if (gsusb_error_rx_overflow(&event))
            rxOverruns.fetch_add(1, std::memory_order_relaxed);
        const uint8_t losses = gsusb_error_device_losses(&event);
        if (losses & kLossBusOutranFirmware)
            busOverruns.fetch_add(1, std::memory_order_relaxed);
        if (losses & kLossCanOutranUsb)
            usbOverruns.fetch_add(1, std::memory_order_relaxed);
        if (losses & kLossHostOutranTxBuffer)
            txOverruns.fetch_add(1, std::memory_order_relaxed);
    }

    // Active clears the accumulated classes; the other states add this report's classes. Bus off
    // is counted once per entry, not while it persists.
    switch (gsusb_error_state(&event)) {
    case GSUSB_STATE_ACTIVE:
        state.store(int32_t(CanBusState::Active), std::memory_order_relaxed);
        classes.store(0, std::memory_order_relaxed);
        break;
    case GSUSB_STATE_WARNING:
        state.store(int32_t(CanBusState::Warning), std::memory_order_relaxed);
        classes.fetch_or(errorClass, std::memory_order_relaxed);
        break;
    case GSUSB_STATE_PASSIVE:
        state.store(int32_t(CanBusState::Passive), std::memory_order_relaxed);
        classes.fetch_or(errorClass, std::memory_order_relaxed);
        break;
    case GSUSB_STATE_BUS_OFF:
        if (state.exchange(int32_t(CanBusState::BusOff), std::memory_order_relaxed)
            != int32_t(CanBusState::BusOff)) {
            busOffs.fetch_add(1, std::memory_order_relaxed);
            busOffLogDue.store(true, std::memory_order_relaxed);
        }
        classes.fetch_or(errorClass, std::memory_order_relaxed);
        break;
    // For GSUSB_STATE_UNCHANGED and any other value the state stays as it was and only the classes
    // are added.
    default:
        classes.fetch_or(errorClass, std::memory_order_relaxed);
        break;
    }

    // Raises worstState to the current state unless another writer already stored something worse;
    // on failure the loop reloads worst and retries.
    const int32_t now = state.load(std::memory_order_relaxed);
    int32_t worst = worstState.load(std::memory_order_relaxed);
    while (now > worst && !worstState.compare_exchange_weak(worst, now, std::memory_order_relaxed)) {
    }
    seenClasses.fetch_or(errorClass, std::memory_order_relaxed);

    uint8_t tx = 0;
    uint8_t rx = 0;
    // Packs both counters into one word so a reader never sees a mixed pair: tx 3, rx 5 is stored
    // as 773.
    if (gsusb_error_counters(&event, &tx, &rx))
        counters.store(uint32_t(tx) * 256 + rx, std::memory_order_relaxed);

    // True only for the first error report since reset.
    return !errorReportLogged.exchange(true, std::memory_order_relaxed);
}

// A success re-arms the once-only flag, so the first failure after a run of successes is logged
// again; later failures only count.
bool GsUsbChannelStatus::noteSendResult(bool ok)
{
    if (ok) {
        sendFailureLogged.store(false, std::memory_order_relaxed);
        return false;
    }
    sendErrors.fetch_add(1, std::memory_order_relaxed);
    bool expected = false;
    return sendFailureLogged.compare_exchange_strong(expected, true, std::memory_order_relaxed);
}

bool GsUsbChannelStatus::errorCounters(int32_t &tx, int32_t &rx) const
{
    // Without any error report since reset the counters were never set.
    if (errorReports.load(std::memory_order_relaxed) == 0)
        return false;
    const uint32_t value = counters.load(std::memory_order_relaxed);
    tx = int32_t((value / 256) % 256);
    rx = int32_t(value % 256);
    return true;
}

QString GsUsbChannelStatus::errorSummary() const
{
    // Current classes and those last shown, low 8 bits, so a class that has since cleared still
    // names the problem.
    const uint32_t c = (classes.load(std::memory_order_relaxed)
                        | shownClasses.load(std::memory_order_relaxed))
                       & 0xFF;
    if (c & kClassBusOff)
        return tr("off the bus");
    if (c & kClassNoAck)
        return tr("nobody is acknowledging");
    if (c & kClassProtocol)
        return tr("malformed frames");
    if (c & kClassTxTimeout)
        return tr("sends being abandoned");
    return {};
}

QString GsUsbChannelStatus::errorAdvice() const
{
    const uint32_t c = (classes.load(std::memory_order_relaxed)
                        | shownClasses.load(std::memory_order_relaxed))
                       & 0xFF;
    // Bus off was seen, yet busState() no longer reports it: the adapter restarted the controller
    // itself, and busOffs tells how often.
    if ((c & kClassBusOff) && busState() != CanBusState::BusOff)
        return tr("The controller met too many errors and went off the bus; the adapter "
                  "restarted it by itself (%n time(s) since connecting), so it may be off the "
                  "bus again and again. Check the wiring, the termination and that every node "
                  "uses the same bit rate and sample point.",
                  busOffs.load(std::memory_order_relaxed));
    if (c & kClassBusOff)
        return tr("The controller met too many errors and took itself off the bus. Check the "
                  "wiring and termination, then reconnect.");
    if (c & kClassNoAck)
        return tr("Frames are being sent and nothing is acknowledging them.\nEither there is no "
                  "other node on the bus, or its bit rate or sample point does not match this "
                  "one.\n\nOn a bus that is meant to have only this node, switch One-shot on "
                  "before connecting: frames are then sent once and dropped instead of being "
                  "retried.");
    if (c & kClassProtocol)
        return tr("Frames on the bus are not decoding. Check termination, wiring, and that every "
                  "node agrees on the bit rate and sample point.");
    if (c & kClassTxTimeout)
        return tr("The adapter gave up on frames it could not get onto the bus, and discarded "
                  "them.");
    return {};
}
