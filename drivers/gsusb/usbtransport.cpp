/*
 * Translates libusb results into the library's status codes and wraps device opening, interface
 * claiming, control transfers and synchronous and asynchronous bulk transfers. usb_open_path finds
 * a device by bus and address and fills a UsbHandle. usb_claim_interface records the interface
 * that usb_release_interface later releases, and usb_close closes the handle. Each asynchronous
 * transfer pairs a libusb transfer with an owned buffer and the caller's callback. onTransferDone
 * calls that callback with the mapped status while usb_handle_events runs, on whichever thread
 * called it.
 */
#include "usbtransport.h"

#include "gsusb.h"

#include <libusb.h>

#include <cstdio>
#include <new>

int usb_map_error(int libusbError)
{
    // Non-negative results are byte counts or plain success, so all of them map to success.
    if (libusbError >= 0)
        return GSUSB_SUCCESS;
    switch (libusbError) {
    case LIBUSB_ERROR_IO:
        return GSUSB_ERROR_IO;
    case LIBUSB_ERROR_INVALID_PARAM:
        return GSUSB_ERROR_INVALID_PARAM;
    case LIBUSB_ERROR_ACCESS:
        return GSUSB_ERROR_ACCESS;
    case LIBUSB_ERROR_NO_DEVICE:
    // A vanished device and a missing one both report not found.
    case LIBUSB_ERROR_NOT_FOUND:
        return GSUSB_ERROR_NOT_FOUND;
    case LIBUSB_ERROR_TIMEOUT:
        return GSUSB_ERROR_TIMEOUT;
    case LIBUSB_ERROR_OVERFLOW:
        return GSUSB_ERROR_OVERFLOW;
    case LIBUSB_ERROR_PIPE:
        return GSUSB_ERROR_PIPE;
    case LIBUSB_ERROR_INTERRUPTED:
        return GSUSB_ERROR_INTERRUPTED;
    case LIBUSB_ERROR_NO_MEM:
        return GSUSB_ERROR_NO_MEM;
    default: // busy, not supported, other
        return GSUSB_ERROR_OTHER;
    }
}

int usb_map_transfer_status(int transferStatus)
{
    switch (transferStatus) {
    case LIBUSB_TRANSFER_COMPLETED:
        return GSUSB_SUCCESS;
    case LIBUSB_TRANSFER_ERROR:
        return GSUSB_ERROR_IO;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return GSUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_CANCELLED:
        return GSUSB_ERROR_INTERRUPTED;
    case LIBUSB_TRANSFER_STALL:
        return GSUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return GSUSB_ERROR_NOT_FOUND;
    case LIBUSB_TRANSFER_OVERFLOW:
        return GSUSB_ERROR_OVERFLOW;
    default:
        // Any transfer status without a case of its own counts as an I/O error.
        return GSUSB_ERROR_IO;
    }
}

int usb_open_path(libusb_context *context, const char *path, UsbHandle *out)
{
    unsigned bus = 0;
    unsigned address = 0;
    // The path holds bus and address as unsigned decimals, so "1:5" gives bus 1 and address 5.
    // Anything without both numbers is refused before devices are listed.
    if (!path || std::sscanf(path, "%u:%u", &bus, &address) != 2)
        return GSUSB_ERROR_INVALID_PARAM;

    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0)
        return usb_map_error(int(count));

    // The status stays not found when no listed device matches.
    int status = GSUSB_ERROR_NOT_FOUND;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device *device = list[i];
        // The parsed numbers are cut to 8 bits, so a path of "257:5" matches bus 1.
        if (libusb_get_bus_number(device) != std::uint8_t(bus)
            || libusb_get_device_address(device) != std::uint8_t(address))
            continue;
        libusb_device_handle *handle = nullptr;
        const int r = libusb_open(device, &handle);
        if (r < 0) {
            status = usb_map_error(r);
        } else {
            out->handle = handle;
            out->context = context;
            // -1 marks that no interface is claimed yet, so usb_release_interface does nothing
            // until a claim succeeds.
            out->claimedInterface = -1;
            status = GSUSB_SUCCESS;
        }
        // Only the first matching device is tried; a failed open ends the search with its mapped
        // error.
        break;
    }
    // Passing 1 also drops the list's reference on each listed device.
    libusb_free_device_list(list, 1);
    return status;
}

int usb_claim_interface(UsbHandle *usb, int number)
{
    // The Linux kernel binds its own gs_usb driver to the interface; libusb detaches it for
    // the claim and gives it back on release. Platforms without kernel drivers refuse the
    // request, and the claim alone decides.
    libusb_set_auto_detach_kernel_driver(usb->handle, 1);
    const int r = libusb_claim_interface(usb->handle, number);
    if (r < 0)
        return usb_map_error(r);
    // The interface is recorded only after a successful claim, so a failed claim leaves nothing to
    // release.
    usb->claimedInterface = number;
    return GSUSB_SUCCESS;
}

void usb_release_interface(UsbHandle *usb)
{
    if (usb->handle && usb->claimedInterface >= 0)
        libusb_release_interface(usb->handle, usb->claimedInterface);
    // The field is reset even when nothing was released, so a second call does nothing.
    usb->claimedInterface = -1;
}

void usb_close(UsbHandle *usb)
{
    if (usb->handle)
        libusb_close(usb->handle);
    // Clearing both fields makes a second close, or a release after close, do nothing.
    usb->handle = nullptr;
    usb->claimedInterface = -1;
}

int usb_control_in(UsbHandle *usb, std::uint8_t request, std::uint16_t value, std::uint8_t *data,
    std::uint16_t length, unsigned timeoutMs)
{
    const int r = libusb_control_transfer(
        usb->handle, gsusb::kRequestTypeIn, request, value, 0, data, length, timeoutMs);
    // Positive results are byte counts and pass through unchanged; only negative ones are mapped.
    return r < 0 ? usb_map_error(r) : r;
}

int usb_control_out(UsbHandle *usb, std::uint8_t request, std::uint16_t value,
    const std::uint8_t *data, std::uint16_t length, unsigned timeoutMs)
{
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    const int r = libusb_control_transfer(usb->handle, gsusb::kRequestTypeOut, request, value, 0,
        const_cast<std::uint8_t *>(data), length, timeoutMs);
    return r < 0 ? usb_map_error(r) : r;
}

int usb_bulk_write(UsbHandle *usb, std::uint8_t endpoint, const void *data, int length,
    int *transferred, unsigned timeoutMs)
{
    *transferred = 0;
    // *transferred is set to 0 beforehand, so it holds a count even if libusb leaves it untouched.
    const int r = libusb_bulk_transfer(usb->handle, endpoint,
        static_cast<unsigned char *>(const_cast<void *>(data)), length, transferred, timeoutMs);
    // Unlike the control calls, this returns only a status; the bytes moved come back through
    // transferred, so a timed-out transfer can still report partial data.
    return usb_map_error(r);
}

int usb_bulk_read(UsbHandle *usb, std::uint8_t endpoint, void *data, int length, int *transferred,
    unsigned timeoutMs)
{
    *transferred = 0;
    const int r = libusb_bulk_transfer(
        usb->handle, endpoint, static_cast<unsigned char *>(data), length, transferred, timeoutMs);
    return usb_map_error(r);
}

void usb_handle_events(libusb_context *context, unsigned timeoutMs)
{
    timeval tv;
    // The wait is split into seconds and microseconds; for example, 1500 ms gives 1 s and 500000
    // us.
    tv.tv_sec = long(timeoutMs / 1000);
    tv.tv_usec = long(timeoutMs % 1000) * 1000;
    // With a null completed flag, libusb returns after one round of event handling or when the
    // timeout ends.
    libusb_handle_events_timeout_completed(context, &tv, nullptr);
}

void usb_interrupt_events(libusb_context *context)
{
    libusb_interrupt_event_handler(context);
}

struct UsbTransfer
{
    libusb_transfer *transfer = nullptr;
    unsigned char *buffer = nullptr;
    UsbTransferCallback callback = nullptr;
    void *user = nullptr;
};

namespace {

// Runs inside libusb event handling, on whichever thread called it.
void LIBUSB_CALL onTransferDone(libusb_transfer *transfer)
{
    // user_data was set to the wrapper at creation, which gives back the caller's callback and
    // user pointer.
    auto *wrapper = static_cast<UsbTransfer *>(transfer->user_data);
    wrapper->callback(wrapper, usb_map_transfer_status(transfer->status), transfer->buffer,
        transfer->actual_length, wrapper->user);
}

} // namespace

UsbTransfer *usb_transfer_create(
    UsbHandle *usb, std::uint8_t endpoint, int length, UsbTransferCallback callback, void *user)
{
    auto *wrapper = new (std::nothrow) UsbTransfer;
    if (!wrapper)
        return nullptr;
    // The buffer is value-initialised, so it starts zeroed.
    wrapper->buffer = new (std::nothrow) unsigned char[std::size_t(length)]();
    wrapper->transfer = libusb_alloc_transfer(0);
    // If either allocation fails, usb_transfer_destroy frees whichever part succeeded and skips
    // the null one.
    if (!wrapper->buffer || !wrapper->transfer) {
        usb_transfer_destroy(wrapper);
        return nullptr;
    }
    wrapper->callback = callback;
    wrapper->user = user;
    libusb_fill_bulk_transfer(wrapper->transfer, usb->handle, endpoint, wrapper->buffer, length,
        onTransferDone, wrapper, 0);
    return wrapper;
}

int usb_transfer_submit(UsbTransfer *transfer)
{
    return usb_map_error(libusb_submit_transfer(transfer->transfer));
}

std::uint8_t *usb_transfer_buffer(UsbTransfer *transfer)
{
    return transfer->buffer;
}

void usb_transfer_set_length(UsbTransfer *transfer, int length)
{
    // This changes only the length of the next submission; the buffer keeps the size it was
    // created with.
    transfer->transfer->length = length;
}

int usb_transfer_cancel(UsbTransfer *transfer)
{
    return usb_map_error(libusb_cancel_transfer(transfer->transfer));
}

void usb_transfer_destroy(UsbTransfer *transfer)
{
    // A null transfer is accepted, so callers can destroy the result of a failed creation without
    // checking.
    if (!transfer)
        return;
    if (transfer->transfer)
        libusb_free_transfer(transfer->transfer);
    delete[] transfer->buffer;
    delete transfer;
}
