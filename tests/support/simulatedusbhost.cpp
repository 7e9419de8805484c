/*
 * Gives tests control over the shared simulated USB state returned by sim::usb(): counters of live
 * libusb objects, one-shot init and device-list failures, exclusive open, and a wait for callbacks
 * to settle. Every call holds the USB lock while it reads or writes that state.
 */
#include "simulatedusbhost.h"

#include "simulatedadapter.h"
#include "simusb.h"

using sim::usb;

void SimulatedUsbHost::reset()
{
    // Copies the plugged list under the lock, then unplugs each adapter with the lock released,
    // because the public adapter functions take the lock themselves.
    std::vector<std::shared_ptr<SimulatedAdapter>> adapters;
    {
        std::lock_guard<std::mutex> locker(usb().lock);
        adapters = usb().plugged;
    }
    for (const auto &adapter : adapters)
        adapter->unplug();
    adapters.clear();
    {
        std::lock_guard<std::mutex> locker(usb().lock);
        auto &host = usb();
        host.misuses.clear();
        // A zero error value means the next libusb_init or device-list call is not made to fail.
        host.failInit = 0;
        host.failDeviceList = 0;
        host.exclusiveOpen = false;
        host.nextAddress = 2;
    }
    sim::drainGraveyard();
}

std::vector<std::string> SimulatedUsbHost::misuses()
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return usb().misuses;
}

int SimulatedUsbHost::liveTransfers()
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return usb().liveTransfers;
}

int SimulatedUsbHost::liveDeviceLists()
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return usb().liveDeviceLists;
}

int SimulatedUsbHost::liveConfigDescriptors()
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return usb().liveConfigDescriptors;
}

int SimulatedUsbHost::openHandles()
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return usb().openHandles;
}

int SimulatedUsbHost::liveContexts()
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return int(usb().contexts.size());
}

void SimulatedUsbHost::failNextInit(int libusbError)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    usb().failInit = libusbError;
}

void SimulatedUsbHost::failNextDeviceList(int libusbError)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    usb().failDeviceList = libusbError;
}

void SimulatedUsbHost::setExclusiveOpen(bool exclusive)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    usb().exclusiveOpen = exclusive;
}

bool SimulatedUsbHost::waitUntilQuiet(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> locker(usb().lock);
    auto &host = usb();
    // The host is quiet only when no context has completed transfers still waiting for their
    // callbacks and no context is dispatching them.
    const auto quiet = [&host] {
        for (const libusb_context *context : host.contexts) {
            if (!context->completed.empty() || context->dispatching)
                return false;
        }
        return true;
    };
    ++host.quietWaiters;
    // wait_for rechecks the predicate on each wakeup and returns its last value, so a timeout
    // reports false unless the host became quiet at that moment.
    const bool reached = host.progress.wait_for(locker, timeout, quiet);
    --host.quietWaiters;
    return reached;
}
