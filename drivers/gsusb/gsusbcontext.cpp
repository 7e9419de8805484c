// Library context, event thread and adapter scan.

#include "gsusbcontext.h"

#include "usbtransport.h"

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif
#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

namespace {

constexpr unsigned kEventWaitMs = 100;
constexpr auto kExitJoinTimeout = std::chrono::milliseconds(1000);
constexpr int kStringBufferSize = 64;

// Real-time priority of the event thread where the process may have one: low among real-time
// priorities, above every normal thread, below the kernel's interrupt threads (50).
constexpr int kEventThreadPriority = 10;

// The adapter holds only a few milliseconds of frames and every resubmission of a receive
// transfer waits for this thread: on a machine busy with other work a normal thread may wait
// tens of milliseconds for a CPU, and the adapter drops what it cannot hold. Each completion
// is one copy into a ring, so a real-time thread costs the others next to nothing. Without the
// privilege the thread keeps its normal policy.
void raiseEventThread()
{
#ifdef __linux__
    pthread_setname_np(pthread_self(), "gsusb-events");
    sched_param param {};
    param.sched_priority = kEventThreadPriority;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
#endif
}

// Event thread: lets libusb run completions until gsusb_exit clears running and wakes it.
void runEvents(gsusb_context *context)
{
    raiseEventThread();
    while (context->running.load(std::memory_order_acquire))
        usb_handle_events(context->usb, kEventWaitMs);
    MutexLocker locker(context->finishLock);
    context->finished = true;
    context->finishedCondition.notify_all();
}

bool isGsUsb(const libusb_device_descriptor &descriptor)
{
    return descriptor.idVendor == gsusb::kVendorId
        && (descriptor.idProduct == gsusb::kProductId
            || descriptor.idProduct == gsusb::kProductIdAlt);
}

void copyText(char *out, std::size_t outSize, const char *text)
{
    std::memset(out, 0, outSize);
    std::memcpy(out, text, strnlen(text, outSize - 1));
}

void readEndpointMasks(libusb_device *device, gsusb_device_info &record)
{
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) < 0 || !config)
        return;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor &setting = interface.altsetting[a];
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const std::uint8_t address = setting.endpoint[e].bEndpointAddress;
                const std::uint16_t bit = std::uint16_t(1u << (address & 0x0F));
                if (address & 0x80)
                    record.in_endpoint_mask |= bit;
                else
                    record.out_endpoint_mask |= bit;
            }
        }
    }
    libusb_free_config_descriptor(config);
}

void readString(libusb_device_handle *handle, std::uint8_t index, char *out, std::size_t outSize)
{
    if (index == 0)
        return;
    unsigned char buffer[kStringBufferSize] = {};
    const int length = libusb_get_string_descriptor_ascii(handle, index, buffer, sizeof buffer);
    if (length <= 0)
        return;
    buffer[length < kStringBufferSize ? length : kStringBufferSize - 1] = 0;
    copyText(out, outSize, reinterpret_cast<const char *>(buffer));
}

} // namespace

int gsusb_init(gsusb_context **out)
{
    if (!out)
        return GSUSB_ERROR_NOT_FOUND;
    *out = nullptr;
    auto *context = new (std::nothrow) gsusb_context;
    if (!context)
        return GSUSB_ERROR_NOT_FOUND;
    const int r = libusb_init(&context->usb);
    if (r < 0) {
        delete context;
        return usb_map_error(r);
    }
    context->running.store(1, std::memory_order_release);
    try {
        context->eventThread = std::thread(runEvents, context);
        context->threadStarted = true;
    } catch (const std::system_error &) {
        // Without the thread the context still lists and opens adapters.
        context->running.store(0, std::memory_order_release);
    }
    *out = context;
    return GSUSB_SUCCESS;
}

void gsusb_exit(gsusb_context *context)
{
    if (!context)
        return;
    if (context->threadStarted) {
        context->running.store(0, std::memory_order_release);
        usb_interrupt_events(context->usb);
        bool finished = false;
        {
            MutexLocker locker(context->finishLock);
            const auto deadline = std::chrono::steady_clock::now() + kExitJoinTimeout;
            while (!context->finished && locker.waitUntil(context->finishedCondition, deadline)) { }
            finished = context->finished;
        }
        if (!finished) {
            // A completion handler is stuck inside libusb. Tearing the context down under it
            // would pull libusb out from under a running thread; leave both to the process.
            context->eventThread.detach();
            return;
        }
        context->eventThread.join();
        context->threadStarted = false;
    }
    libusb_exit(context->usb);
    delete context;
}

int gsusb_scan(gsusb_context *context, gsusb_device_info **records, std::size_t *count)
{
    if (!context || !records || !count)
        return GSUSB_ERROR_NOT_FOUND;
    *records = nullptr;
    *count = 0;

    libusb_device **list = nullptr;
    const ssize_t listed = libusb_get_device_list(context->usb, &list);
    if (listed < 0)
        return usb_map_error(int(listed));

    auto *found = new (std::nothrow) gsusb_device_info[GSUSB_MAX_SCAN_RECORDS]();
    if (!found) {
        libusb_free_device_list(list, 1);
        return GSUSB_ERROR_NOT_FOUND;
    }

    std::size_t recorded = 0;
    for (ssize_t i = 0; i < listed && recorded < GSUSB_MAX_SCAN_RECORDS; ++i) {
        libusb_device *device = list[i];
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(device, &descriptor) < 0)
            continue;
        // Only gs_usb adapters are recorded and opened: other devices on the machine neither
        // take places in the result nor get opened for their strings.
        if (!isGsUsb(descriptor))
            continue;

        gsusb_device_info &record = found[recorded++];
        record.vendor_id = descriptor.idVendor;
        record.product_id = descriptor.idProduct;
        record.bus = libusb_get_bus_number(device);
        record.address = libusb_get_device_address(device);
        std::snprintf(record.path, sizeof record.path, "%u:%u", unsigned(record.bus),
            unsigned(record.address));
        readEndpointMasks(device, record);

        // An adapter held by another program cannot be opened; it keeps its place with empty
        // strings.
        libusb_device_handle *handle = nullptr;
        if (libusb_open(device, &handle) == 0) {
            readString(
                handle, descriptor.iManufacturer, record.manufacturer, sizeof record.manufacturer);
            readString(handle, descriptor.iProduct, record.product, sizeof record.product);
            readString(handle, descriptor.iSerialNumber, record.serial, sizeof record.serial);
            libusb_close(handle);
        }
    }
    libusb_free_device_list(list, 1);

    if (recorded == 0) {
        delete[] found;
        found = nullptr;
    }
    *records = found;
    *count = recorded;
    return GSUSB_SUCCESS;
}

void gsusb_free_records(gsusb_device_info *records)
{
    delete[] records;
}
