#pragma once

#include "channelsettings.h"

#include <QString>

#include <atomic>
#include <cstdint>

struct gsusb_event;

// Counters and bus status of one gs_usb channel, driven by the events its reader takes and the
// sends it makes. The receive thread writes everything but the send counters; the send counters
// are written from any sending thread; the main thread reads all of it for display. Every field
// is an atomic with relaxed ordering: a display may be a moment stale, never torn.
class GsUsbChannelStatus
{
public:
    // Everything to zero, flags cleared, bus state active (a fresh open).
    void reset();
    // After a controller restart: state active, no error classes, counters or last report.
    void resetBus();

    // Receive thread. Returns true when the once-per-run message is due.
    void noteReceived() { received.fetch_add(1, std::memory_order_relaxed); }
    bool noteGap();
    bool processErrorReport(const gsusb_event &event);
    void rearmErrorMessage() { errorReportLogged.store(false, std::memory_order_relaxed); }

    // Any sending thread. Returns true when a failure starts a new run of failures. A frame
    // handed over is not sent yet: noteSendConfirmed counts it when the adapter echoes it.
    bool noteSendResult(bool ok);
    // Receive thread.
    void noteSendConfirmed() { sent.fetch_add(1, std::memory_order_relaxed); }
    // Main thread, the channel stopped: frames handed over that were never confirmed.
    void noteUnconfirmed(uint64_t count) { sendErrors.fetch_add(count, std::memory_order_relaxed); }

    uint32_t rxFrameCount() const { return uint32_t(received.load(std::memory_order_relaxed)); }
    uint32_t txFrameCount() const { return uint32_t(sent.load(std::memory_order_relaxed)); }
    uint32_t txErrorCount() const { return uint32_t(sendErrors.load(std::memory_order_relaxed)); }
    uint32_t errorCount() const { return uint32_t(errorReports.load(std::memory_order_relaxed)); }
    uint32_t rxOverrunCount() const { return uint32_t(rxOverruns.load(std::memory_order_relaxed)); }
    uint32_t rxGapCount() const { return gaps.load(std::memory_order_relaxed); }
    uint32_t deviceBusOverrunCount() const { return busOverruns.load(std::memory_order_relaxed); }
    uint32_t deviceUsbOverrunCount() const { return usbOverruns.load(std::memory_order_relaxed); }
    uint32_t deviceTxOverrunCount() const { return txOverruns.load(std::memory_order_relaxed); }

    CanBusState busState() const { return CanBusState(state.load(std::memory_order_relaxed)); }
    // The worst state since the previous call, and the error classes seen since then: an
    // adapter that restarts itself 100 ms after bus off would otherwise be back to "active"
    // before a status refresh sees it. errorSummary and errorAdvice describe what the last
    // call latched.
    CanBusState takeWorstBusState() const;
    // What the last takeWorstBusState latched, or any worse state since; changes nothing.
    CanBusState peekWorstBusState() const;
    uint32_t busOffCount() const { return busOffs.load(std::memory_order_relaxed); }
    // Receive thread: true once per open, at the first bus off.
    bool takeBusOffMessage();
    // The adapter marked a loss at least once since open (many adapters never do).
    bool lossReported() const;
    uint32_t errorClasses() const { return classes.load(std::memory_order_relaxed); }
    // False while no error report was counted.
    bool errorCounters(int32_t &tx, int32_t &rx) const;
    QString errorSummary() const;
    QString errorAdvice() const;

private:
    struct Fingerprint
    {
        uint32_t errorClass = 0;
        uint8_t bytes[5] = {};
        bool operator==(const Fingerprint &) const = default;
    };

    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> sendErrors{0};
    std::atomic<uint64_t> errorReports{0};
    std::atomic<uint64_t> rxOverruns{0};
    std::atomic<uint32_t> gaps{0};
    std::atomic<uint32_t> busOverruns{0};
    std::atomic<uint32_t> usbOverruns{0};
    std::atomic<uint32_t> txOverruns{0};

    std::atomic<bool> sendFailureLogged{false};
    std::atomic<bool> errorReportLogged{false};
    std::atomic<bool> gapLogged{false};

    std::atomic<int32_t> state{int32_t(CanBusState::Active)};
    mutable std::atomic<int32_t> worstState{int32_t(CanBusState::Active)};
    mutable std::atomic<int32_t> shownState{int32_t(CanBusState::Active)}; // last taken
    mutable std::atomic<uint32_t> seenClasses{0}; // since the last takeWorstBusState
    mutable std::atomic<uint32_t> shownClasses{0}; // what the last takeWorstBusState latched
    std::atomic<uint32_t> busOffs{0};
    std::atomic<bool> busOffLogDue{false};
    std::atomic<bool> busOffLogged{false};
    std::atomic<uint32_t> classes{0};
    std::atomic<uint32_t> counters{0};
    // Receive thread only (and the main thread while the reader is stopped).
    Fingerprint lastReport;
    bool lastReportValid = false;
};
