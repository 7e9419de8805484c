#pragma once

// Inside the simulated USB host: the one lock of the simulated host controller, the objects
// behind libusb's opaque handles, and the bookkeeping that lets tests see leaks and misuse.
// Only the simulator's own sources include this header.

#include "threadsafety.h"

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class SimulatedAdapter;

namespace sim {

using Clock = std::chrono::steady_clock;

// Bookkeeping kept in front of every libusb_transfer the simulator allocates.
struct TransferState
{
    enum Phase { Idle, Pending, Completed };
    Phase phase = Idle;
    SimulatedAdapter *adapter = nullptr; // while pending: where it waits
    bool timed = false; // on its context's timeout list
    Clock::time_point deadline;
};

TransferState *stateOf(libusb_transfer *transfer);

// The host controller. Every piece of simulated USB state is guarded by its lock; callbacks
// run with it released.
struct Usb
{
    std::mutex lock;
    std::condition_variable progress; // event rounds ended, adapters unplugged: quiet waiters
    int quietWaiters = 0;

    std::vector<std::shared_ptr<SimulatedAdapter>> plugged;
    std::vector<libusb_context *> contexts;
    libusb_context *defaultContext = nullptr;
    std::vector<std::string> misuses;
    int failInit = 0;
    int failDeviceList = 0;
    bool exclusiveOpen = false;
    std::uint8_t nextAddress = 2;

    // Released outside the lock (sim::drainGraveyard): device references dropped by unplugging
    // and adapters taken off the bus, whose last reference may go with them.
    std::vector<libusb_device *> graveyard;
    std::vector<std::shared_ptr<SimulatedAdapter>> departed;

    int liveTransfers = 0;
    int liveDeviceLists = 0;
    int liveConfigDescriptors = 0;
    int openHandles = 0;
};

Usb &usb();

// The context a libusb call means: the given one, or the default context for null.
libusb_context *resolveContext(libusb_context *context);
// True when the handle's adapter was unplugged (or plugged in again since the handle opened).
bool goneLocked(const libusb_device_handle *handle);

// Caller holds usb().lock.
void recordMisuse(const std::string &what);
// Finishes a pending transfer and queues it for its context's event handling.
void completeLocked(libusb_transfer *transfer, libusb_transfer_status status, int actualLength);
// Takes a transfer off its context's timeout list.
void untimeLocked(libusb_transfer *transfer);
void notifyProgressLocked();

// Drops a device reference; call without usb().lock (the last reference may destroy an
// adapter, whose destructor takes the lock).
void unrefDevice(libusb_device *device);
// Releases what the graveyard holds; call without usb().lock.
void drainGraveyard();

} // namespace sim

// The objects behind libusb's opaque types; all fields guarded by sim::usb().lock.
struct libusb_context
{
    std::deque<libusb_transfer *> completed; // finished, waiting for event handling
    std::vector<libusb_transfer *> timed; // pending transfers with a timeout
    std::condition_variable events;
    bool handlerActive = false; // one thread handles events at a time
    bool dispatching = false; // a callback is running
    bool interrupted = false;
    int openHandles = 0;
};

struct libusb_device
{
    libusb_context *context = nullptr;
    std::shared_ptr<SimulatedAdapter> adapter;
    std::uint64_t session = 0; // the plug-in this device stands for
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    std::atomic<int> refs { 1 };
};

struct libusb_device_handle
{
    libusb_device *device = nullptr;
    libusb_context *context = nullptr;
    bool autoDetach = false;
    std::set<int> claimed;
    std::set<int> detached; // interfaces whose kernel driver this handle took away
    int inFlight = 0; // transfers submitted and not yet handed to their callback
};
