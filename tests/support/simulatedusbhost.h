#pragma once

// The simulated machine's USB host, seen from a test: resets between tests, refuses libusb
// calls on request, and reports leaks and misuse of the libusb API (freeing a transfer in
// flight, closing a handle with transfers pending, exiting with handles open...).
// Adapters are plugged in through SimulatedAdapter::plug.

#include <chrono>
#include <string>
#include <vector>

class SimulatedUsbHost
{
public:
    // Unplugs every adapter and forgets faults, misuse reports and options.
    static void reset();

    static std::vector<std::string> misuses();
    static int liveTransfers();
    static int liveDeviceLists();
    static int liveConfigDescriptors();
    static int openHandles();
    static int liveContexts();

    // The next libusb_init / libusb_get_device_list fails with this libusb error.
    static void failNextInit(int libusbError);
    static void failNextDeviceList(int libusbError);
    // Opening a device that is already open fails with LIBUSB_ERROR_ACCESS, as on platforms
    // where a device belongs to one handle at a time.
    static void setExclusiveOpen(bool exclusive);

    // Waits until every completed transfer has been through its callback (and no callback is
    // running). False at the timeout.
    static bool waitUntilQuiet(std::chrono::milliseconds timeout = std::chrono::seconds(5));
};
