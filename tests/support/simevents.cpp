// Event handling of the simulated libusb: the queue of completed transfers per context, the one
// thread at a time that runs their callbacks, transfer timeouts, and synchronous transfers
// (asynchronous ones waited for with event handling, as libusb implements them, so that a
// thread in a synchronous call may run other transfers' callbacks too).

#include "simulatedadapter.h"
#include "simusb.h"

#include <algorithm>
#include <cstring>

using sim::Clock;
using sim::TransferState;
using sim::usb;

namespace sim {

// Takes a transfer off its context's timeout list; the timed flag skips the list scan for
// transfers that never got a deadline or were already taken off. Its callers here hold usb().lock.
void untimeLocked(libusb_transfer *transfer)
{
    TransferState *state = stateOf(transfer);
    if (!state->timed)
        return;
    auto &timed = transfer->dev_handle->context->timed;
    timed.erase(std::remove(timed.begin(), timed.end(), transfer), timed.end());
    state->timed = false;
}

// Only a Pending transfer can complete, so a second completion is recorded as misuse and ignored.
// Completing does not run the callback: the transfer is queued on its context, and an
// event-handling call runs it later.
void completeLocked(libusb_transfer *transfer, libusb_transfer_status status, int actualLength)
{
    TransferState *state = stateOf(transfer);
    if (state->phase != TransferState::Pending) {
        recordMisuse("completion of a transfer that is not pending");
        return;
    }
    untimeLocked(transfer);
    // With no adapter attached, cancel and free no longer try to withdraw the transfer from an
    // adapter.
    state->adapter = nullptr;
    state->phase = TransferState::Completed;
    transfer->status = status;
    transfer->actual_length = actualLength;
    libusb_context *context = transfer->dev_handle->context;
    context->completed.push_back(transfer);
    // Wakes the handler so it dispatches, and wakes waiting threads so they can recheck their done
    // condition.
    context->events.notify_all();
}

void notifyProgressLocked()
{
    // Only threads counted in quietWaiters wait on progress, so the broadcast is skipped when
    // there are none.
    if (usb().quietWaiters)
        usb().progress.notify_all();
}

libusb_context *resolveContext(libusb_context *context)
{
    // A null context means the default one, which stays null until libusb_init(nullptr) creates
    // it.
    return context ? context : usb().defaultContext;
}

namespace {

// The wait used when an event-handling call is given no timeval.
constexpr auto kDefaultEventWait = std::chrono::seconds(60);

// Completes, with LIBUSB_TRANSFER_TIMED_OUT, every timed transfer whose deadline is at or before
// now.
void expireLocked(libusb_context *context)
{
    const auto now = Clock::now();
    // Iterates over a copy, because completeLocked calls untimeLocked, which erases from
    // context->timed during the loop.
    const std::vector<libusb_transfer *> timed = context->timed;
    for (libusb_transfer *transfer : timed) {
        TransferState *state = stateOf(transfer);
        if (state->deadline > now)
            continue;
        // Withdrawing first keeps the adapter from completing the transfer a second time later.
        if (state->adapter)
            state->adapter->withdrawLocked(transfer);
        completeLocked(transfer, LIBUSB_TRANSFER_TIMED_OUT, 0);
    }
}

// Runs the callbacks of the transfers completed so far, one at a time with the lock released.
void dispatchLocked(libusb_context *context, std::unique_lock<std::mutex> &locker)
{
    // The budget covers only the transfers queued on entry. A callback that resubmits a control
    // transfer completes it inside submit, so without the budget this loop could run forever.
    std::size_t budget = context->completed.size();
    while (budget-- > 0 && !context->completed.empty()) {
        libusb_transfer *transfer = context->completed.front();
        context->completed.pop_front();
        // The transfer is made Idle before its callback runs, so the callback can resubmit it,
        // because submit accepts only Idle transfers.
        stateOf(transfer)->phase = TransferState::Idle;
        --transfer->dev_handle->inFlight;
        // The callback and flags are read under the lock, because the callback may free or refill
        // the transfer.
        const libusb_transfer_cb_fn callback = transfer->callback;
        const bool freeAfter = transfer->flags & LIBUSB_TRANSFER_FREE_TRANSFER;
        // While dispatching is set, waiting threads do not check their done condition, so they
        // cannot act on a result before its callback has returned.
        context->dispatching = true;
        locker.unlock();
        if (callback)
            callback(transfer);
        if (freeAfter)
            libusb_free_transfer(transfer);
        locker.lock();
        context->dispatching = false;
    }
}

// Event handling. One thread at a time becomes the handler; the others wait for it to finish a
// round (or for their own "done" condition, checked only while no callback runs).
template <class Done> void runEvents(libusb_context *context, Clock::time_point deadline, Done done)
{
    // A thread first waits while another is the handler, and returns early if its done condition
    // holds or the deadline passes. It becomes the handler only when handlerActive is clear.
    std::unique_lock<std::mutex> locker(usb().lock);
    for (;;) {
        if (!context->dispatching && done())
            return;
        if (!context->handlerActive)
            break;
        if (context->events.wait_until(locker, deadline) == std::cv_status::timeout) {
            return;
        }
    }
    // A handler round ends after one batch of callbacks, an interrupt, done, or the deadline.
    // Expiry runs first on each pass, so a timeout that has elapsed gets queued in the same round.
    context->handlerActive = true;
    for (;;) {
        expireLocked(context);
        if (context->interrupted) {
            context->interrupted = false;
            break;
        }
        if (!context->completed.empty()) {
            dispatchLocked(context, locker);
            break;
        }
        if (done())
            break;
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        // The handler sleeps until the earliest transfer deadline, not the call's own deadline.
        // For example, with a 60 s call deadline and a transfer due in 200 ms, it wakes after 200
        // ms, expires the transfer, and dispatches it on the next pass.
        auto wake = deadline;
        for (libusb_transfer *transfer : context->timed)
            wake = std::min(wake, stateOf(transfer)->deadline);
        context->events.wait_until(locker, wake);
    }
    // Clearing the role and broadcasting lets a waiting thread become the next handler.
    context->handlerActive = false;
    context->events.notify_all();
    notifyProgressLocked();
}

Clock::time_point deadlineAfter(const timeval *tv)
{
    if (!tv)
        return Clock::now() + kDefaultEventWait;
    // For example, tv = {1, 500000} gives a deadline 1.5 s from now.
    return Clock::now() + std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec);
}

int errorForStatus(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return 0;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    default:
        // Any other status, such as cancelled or error, becomes LIBUSB_ERROR_IO.
        return LIBUSB_ERROR_IO;
    }
}

void LIBUSB_CALL onSyncDone(libusb_transfer *transfer)
{
    // user_data points at syncTransfer's stack flag. The release store pairs with the acquire
    // loads there, so the transfer's results are visible once the flag reads true.
    static_cast<std::atomic<bool> *>(transfer->user_data)->store(true, std::memory_order_release);
}

// A synchronous transfer: submitted, then waited for with event handling on this thread.
int syncTransfer(libusb_device_handle *handle, unsigned char type, unsigned char endpoint,
    unsigned char *buffer, int length, unsigned timeout, int *actual,
    libusb_transfer_status *status)
{
    // The transfer sets no free flags, so this function owns it and frees it on every path after
    // allocation.
    if (!handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    libusb_transfer *transfer = libusb_alloc_transfer(0);
    if (!transfer)
        return LIBUSB_ERROR_NO_MEM;
    std::atomic<bool> done { false };
    transfer->dev_handle = handle;
    transfer->endpoint = endpoint;
    transfer->type = type;
    transfer->timeout = timeout;
    transfer->buffer = buffer;
    transfer->length = length;
    transfer->callback = onSyncDone;
    transfer->user_data = &done;
    const int r = libusb_submit_transfer(transfer);
    if (r < 0) {
        libusb_free_transfer(transfer);
        return r;
    }
    // runEvents can return after a round that ran other transfers' callbacks, or after each 1 s
    // wait, so the flag is rechecked each time. With timeout 0 the transfer has no deadline, and
    // the wait lasts until the adapter completes it.
    while (!done.load(std::memory_order_acquire)) {
        runEvents(handle->context, Clock::now() + std::chrono::seconds(1),
            [&done] { return done.load(std::memory_order_acquire); });
    }
    *actual = transfer->actual_length;
    *status = transfer->status;
    // The transfer is freed only after its callback has set the flag, so the callback never
    // touches a destroyed stack variable.
    libusb_free_transfer(transfer);
    return 0;
}
} // namespace
} // namespace sim

// ---- Synchronous I/O ---------------------------------------------------------------------

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle *handle, uint8_t requestType,
    uint8_t request, uint16_t value, uint16_t index, unsigned char *data, uint16_t length,
    unsigned int timeout)
{
    // The buffer is the 8-byte setup packet followed by the data stage. For example, a 4-byte
    // request uses 12 bytes.
    std::vector<unsigned char> buffer(LIBUSB_CONTROL_SETUP_SIZE + std::size_t(length));
    libusb_fill_control_setup(buffer.data(), requestType, request, value, index, length);
    const bool in = requestType & LIBUSB_ENDPOINT_IN;
    if (!in && length)
        std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, length);
    int actual = 0;
    libusb_transfer_status status = LIBUSB_TRANSFER_ERROR;
    const int r = sim::syncTransfer(handle, LIBUSB_TRANSFER_TYPE_CONTROL, 0, buffer.data(),
        int(buffer.size()), timeout, &actual, &status);
    if (r < 0)
        return r;
    // An IN data stage is copied back only on success, and the return value is the count of data
    // bytes.
    if (const int error = sim::errorForStatus(status))
        return error;
    if (in && actual > 0)
        std::memcpy(data, buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, std::size_t(actual));
    return actual;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle *handle, unsigned char endpoint,
    unsigned char *data, int length, int *transferred, unsigned int timeout)
{
    int actual = 0;
    libusb_transfer_status status = LIBUSB_TRANSFER_ERROR;
    const int r = sim::syncTransfer(
        handle, LIBUSB_TRANSFER_TYPE_BULK, endpoint, data, length, timeout, &actual, &status);
    if (r < 0)
        return r;
    // The byte count is reported even when the status maps to an error, such as a timeout after a
    // partial transfer.
    if (transferred)
        *transferred = actual;
    return sim::errorForStatus(status);
}

// ---- Event handling ----------------------------------------------------------------------

int LIBUSB_CALL libusb_handle_events_timeout_completed(
    libusb_context *context, struct timeval *tv, int *completed)
{
    context = sim::resolveContext(context);
    if (!context)
        return LIBUSB_ERROR_INVALID_PARAM;
    // A null completed pointer never counts as done, so the call returns after one handler round,
    // after the deadline, or after another handler's round.
    sim::runEvents(
        context, sim::deadlineAfter(tv), [completed] { return completed && *completed; });
    return 0;
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context *context, struct timeval *tv)
{
    return libusb_handle_events_timeout_completed(context, tv, nullptr);
}

int LIBUSB_CALL libusb_handle_events(libusb_context *context)
{
    return libusb_handle_events_timeout_completed(context, nullptr, nullptr);
}

int LIBUSB_CALL libusb_handle_events_completed(libusb_context *context, int *completed)
{
    return libusb_handle_events_timeout_completed(context, nullptr, completed);
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context *context)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    context = sim::resolveContext(context);
    if (!context)
        return;
    // The flag persists until a handler consumes it. If no thread is handling events, the next
    // handler round ends right after its first expiry pass.
    context->interrupted = true;
    context->events.notify_all();
}
