#pragma once

// The USB layer of the transport library: a thin wrapper over libusb that speaks the library's
// status codes (gsusb.h) instead of libusb's, and wraps asynchronous bulk transfers.

#include <cstdint>

struct libusb_context;
struct libusb_device_handle;

// An open libusb device handle with the interface it claimed.
struct UsbHandle
{
    libusb_device_handle *handle = nullptr;
    libusb_context *context = nullptr;
    int claimedInterface = -1;
};

// libusb error code -> status code; 0 and positive values (byte counts) give 0.
int usb_map_error(int libusbError);
// libusb transfer status -> status code.
int usb_map_transfer_status(int transferStatus);

// Opens the first device whose bus number and address, compared as 8-bit values, equal the
// two numbers of "bus:address". 0; -4 when the path does not hold two numbers; -1 when no
// device matches; the mapped listing or opening error.
int usb_open_path(libusb_context *context, const char *path, UsbHandle *out);
// Claims an interface after asking libusb to detach (and later give back) a kernel driver
// bound to it. 0 or the mapped claim error.
int usb_claim_interface(UsbHandle *usb, int number);
// Releases the claimed interface, if any.
void usb_release_interface(UsbHandle *usb);
void usb_close(UsbHandle *usb);

// Vendor control requests to the interface. Both return the number of bytes transferred or a
// negative status code.
int usb_control_in(UsbHandle *usb, std::uint8_t request, std::uint16_t value, std::uint8_t *data,
    std::uint16_t length, unsigned timeoutMs);
int usb_control_out(UsbHandle *usb, std::uint8_t request, std::uint16_t value,
    const std::uint8_t *data, std::uint16_t length, unsigned timeoutMs);

// Synchronous bulk transfers. 0 or a status code; *transferred holds the bytes moved.
int usb_bulk_write(UsbHandle *usb, std::uint8_t endpoint, const void *data, int length,
    int *transferred, unsigned timeoutMs);
int usb_bulk_read(UsbHandle *usb, std::uint8_t endpoint, void *data, int length, int *transferred,
    unsigned timeoutMs);

// Lets libusb run pending completions on the calling thread, waiting at most timeoutMs.
void usb_handle_events(libusb_context *context, unsigned timeoutMs);
// Makes a thread waiting in usb_handle_events return now.
void usb_interrupt_events(libusb_context *context);

// An asynchronous bulk transfer with its own buffer. The callback runs inside libusb event
// handling with the mapped status and the bytes delivered; it may resubmit the transfer.
struct UsbTransfer;
using UsbTransferCallback
    = void (*)(UsbTransfer *transfer, int status, const std::uint8_t *data, int length, void *user);

// Null when memory runs out.
UsbTransfer *usb_transfer_create(
    UsbHandle *usb, std::uint8_t endpoint, int length, UsbTransferCallback callback, void *user);
// 0 or the mapped submission error.
int usb_transfer_submit(UsbTransfer *transfer);
// The transfer's own buffer, and the number of its bytes the next submission moves (at most
// the length it was created with).
std::uint8_t *usb_transfer_buffer(UsbTransfer *transfer);
void usb_transfer_set_length(UsbTransfer *transfer, int length);
// 0 or the mapped error (-1 when the transfer is not in flight).
int usb_transfer_cancel(UsbTransfer *transfer);
void usb_transfer_destroy(UsbTransfer *transfer);
