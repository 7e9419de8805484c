// The part of libusb-1.0's API that the transport library uses, implemented over simulated
// adapters: contexts, device lists and descriptors, handles and interfaces, and asynchronous
// transfers (event handling and synchronous I/O are in simevents.cpp). It follows libusb's
// documented behaviour: a transfer completes only inside an event-handling call; a device that
// goes away completes its transfers with LIBUSB_TRANSFER_NO_DEVICE and fails every later call
// with LIBUSB_ERROR_NO_DEVICE; misuse (freeing a transfer in flight, closing a handle with
// transfers pending...) is recorded for the tests instead of crashing.

#include "simulatedadapter.h"
#include "simusb.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

using sim::Clock;
using sim::TransferState;
using sim::usb;

namespace sim {

namespace {

// The TransferState size rounded up to a multiple of max_align_t's alignment, so the
// libusb_transfer placed after it stays aligned. For example, 40 bytes with 16-byte alignment
// gives (40 + 15) / 16 * 16 = 48.
constexpr std::size_t kStateSpace = (sizeof(TransferState) + alignof(std::max_align_t) - 1)
    / alignof(std::max_align_t) * alignof(std::max_align_t);

// A configuration descriptor with the storage its pointers refer to.
struct ConfigHolder
{
    // The interface, setting and endpoint arrays are sized before pointers into them are taken, so
    // config's pointers stay valid while the holder lives.
    libusb_config_descriptor config = {};
    std::vector<libusb_interface> interfaces;
    std::vector<libusb_interface_descriptor> settings;
    std::vector<std::vector<libusb_endpoint_descriptor>> endpoints;
};

// Maps each descriptor handed out to its holder; free looks it up there. The map is heap-allocated
// and never destroyed.
std::map<const libusb_config_descriptor *, std::unique_ptr<ConfigHolder>> &configs()
{
    static auto *held
        = new std::map<const libusb_config_descriptor *, std::unique_ptr<ConfigHolder>>;
    return *held;
}

} // namespace

Usb &usb()
{
    // Never destroyed: adapters held by static test objects may outlive main.
    static Usb *instance = new Usb;
    return *instance;
}

TransferState *stateOf(libusb_transfer *transfer)
{
    // The TransferState sits in the kStateSpace bytes just before the transfer, where
    // libusb_alloc_transfer constructed it.
    return reinterpret_cast<TransferState *>(
        reinterpret_cast<unsigned char *>(transfer) - kStateSpace);
}

void recordMisuse(const std::string &what)
{
    usb().misuses.push_back(what);
}

void unrefDevice(libusb_device *device)
{
    // fetch_sub returns the previous count, so a device is deleted when the last reference goes
    // from 1 to 0.
    if (device && device->refs.fetch_sub(1) == 1)
        delete device;
}

// Called without the lock, because it takes usb().lock itself. Device unrefs and releases of
// departed adapters both happen after that lock is dropped.
void drainGraveyard()
{
    std::vector<libusb_device *> devices;
    std::vector<std::shared_ptr<SimulatedAdapter>> adapters;
    {
        std::lock_guard<std::mutex> locker(usb().lock);
        devices.swap(usb().graveyard);
        adapters.swap(usb().departed);
    }
    for (libusb_device *device : devices)
        unrefDevice(device);
}

bool goneLocked(const libusb_device_handle *handle)
{
    const SimulatedAdapter *adapter = handle->device->adapter.get();
    // A handle's device is gone once its adapter is unplugged, or once the adapter's session
    // differs from the one recorded on the device, which happens when it has been replugged since.
    return !adapter->pluggedLocked() || handle->device->session != adapter->sessionLocked();
}

namespace {

// Each interface gets one alternate setting numbered by its index. Every endpoint is described as
// bulk with a 64-byte maximum packet size.
ConfigHolder *buildConfig(const SimulatedAdapterConfig &config)
{
    auto *holder = new ConfigHolder;
    const std::size_t count = config.interfaces.size();
    holder->interfaces.resize(count);
    holder->settings.resize(count);
    holder->endpoints.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::uint8_t address : config.interfaces[i].endpoints) {
            libusb_endpoint_descriptor endpoint = {};
            endpoint.bLength = LIBUSB_DT_ENDPOINT_SIZE;
            endpoint.bDescriptorType = LIBUSB_DT_ENDPOINT;
            endpoint.bEndpointAddress = address;
            endpoint.bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
            endpoint.wMaxPacketSize = 64;
            holder->endpoints[i].push_back(endpoint);
        }
        libusb_interface_descriptor &setting = holder->settings[i];
        setting.bLength = LIBUSB_DT_INTERFACE_SIZE;
        setting.bDescriptorType = LIBUSB_DT_INTERFACE;
        setting.bInterfaceNumber = std::uint8_t(i);
        setting.bNumEndpoints = std::uint8_t(holder->endpoints[i].size());
        setting.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
        // Taken after all of this interface's endpoints are pushed, so the pointer is not
        // invalidated by later growth.
        setting.endpoint = holder->endpoints[i].data();
        holder->interfaces[i].altsetting = &setting;
        holder->interfaces[i].num_altsetting = 1;
    }
    holder->config.bLength = LIBUSB_DT_CONFIG_SIZE;
    holder->config.bDescriptorType = LIBUSB_DT_CONFIG;
    holder->config.bNumInterfaces = std::uint8_t(count);
    holder->config.bConfigurationValue = 1;
    holder->config.interface = holder->interfaces.data();
    return holder;
}

} // namespace
} // namespace sim

using sim::goneLocked;

// ---- Library -----------------------------------------------------------------------------

int LIBUSB_CALL libusb_init(libusb_context **context)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    auto &host = usb();
    // An injected failure code is returned once and then cleared, so the next call succeeds.
    if (host.failInit) {
        const int r = host.failInit;
        host.failInit = 0;
        return r;
    }
    if (!context) {
        // With a null pointer, the default context is created lazily, and repeated calls reuse it.
        if (!host.defaultContext) {
            host.defaultContext = new libusb_context;
            host.contexts.push_back(host.defaultContext);
        }
        return 0;
    }
    *context = new libusb_context;
    host.contexts.push_back(*context);
    return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context *context)
{
    std::vector<libusb_device *> unref;
    {
        std::lock_guard<std::mutex> locker(usb().lock);
        auto &host = usb();
        context = sim::resolveContext(context);
        if (!context)
            return;
        // Misuse is recorded, but the context is torn down anyway.
        if (context->openHandles)
            sim::recordMisuse("libusb_exit with device handles still open");
        if (context->handlerActive)
            sim::recordMisuse("libusb_exit while a thread handles its events");
        if (!context->completed.empty())
            sim::recordMisuse("libusb_exit with completions never handled");
        // Adapters hand back the per-context device references to be released. They are released
        // after the lock is dropped, since unrefDevice may delete a device.
        for (const auto &adapter : host.plugged)
            adapter->dropContextLocked(context, unref);
        host.contexts.erase(
            std::remove(host.contexts.begin(), host.contexts.end(), context), host.contexts.end());
        if (context == host.defaultContext)
            host.defaultContext = nullptr;
        delete context;
    }
    for (libusb_device *device : unref)
        sim::unrefDevice(device);
    sim::drainGraveyard();
}

// ---- Devices -----------------------------------------------------------------------------

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *context, libusb_device ***list)
{
    std::vector<libusb_device *> devices;
    {
        std::lock_guard<std::mutex> locker(usb().lock);
        auto &host = usb();
        context = sim::resolveContext(context);
        if (!context || !list)
            return LIBUSB_ERROR_INVALID_PARAM;
        if (host.failDeviceList) {
            const int r = host.failDeviceList;
            host.failDeviceList = 0;
            return r;
        }
        for (const auto &adapter : host.plugged) {
            // Each listed device gains a reference, which libusb_free_device_list releases when
            // asked to unref.
            libusb_device *device = adapter->deviceForLocked(context);
            device->refs.fetch_add(1);
            devices.push_back(device);
        }
        ++host.liveDeviceLists;
    }
    // The array ends with a null entry, and libusb_free_device_list walks it up to that entry.
    auto **out = new libusb_device *[devices.size() + 1];
    std::copy(devices.begin(), devices.end(), out);
    out[devices.size()] = nullptr;
    *list = out;
    sim::drainGraveyard();
    return ssize_t(devices.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int unrefDevices)
{
    if (!list)
        return;
    if (unrefDevices) {
        for (libusb_device **d = list; *d; ++d)
            sim::unrefDevice(*d);
    }
    delete[] list;
    std::lock_guard<std::mutex> locker(usb().lock);
    --usb().liveDeviceLists;
}

libusb_device *LIBUSB_CALL libusb_ref_device(libusb_device *device)
{
    device->refs.fetch_add(1);
    return device;
}

void LIBUSB_CALL libusb_unref_device(libusb_device *device)
{
    sim::unrefDevice(device);
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device *device)
{
    return device->bus;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device *device)
{
    return device->address;
}

int LIBUSB_CALL libusb_get_device_descriptor(
    libusb_device *device, struct libusb_device_descriptor *descriptor)
{
    const SimulatedAdapterConfig &config = device->adapter->config();
    if (config.descriptorError)
        return config.descriptorError;
    *descriptor = {};
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->bcdUSB = 0x0200;
    descriptor->bMaxPacketSize0 = 64;
    descriptor->idVendor = config.vendorId;
    descriptor->idProduct = config.productId;
    descriptor->bcdDevice = config.bcdDevice;
    // String indexes 1, 2 and 3 match the indexes read by libusb_get_string_descriptor_ascii. A
    // value of 0 marks an empty string as absent.
    descriptor->iManufacturer = config.manufacturer.empty() ? 0 : 1;
    descriptor->iProduct = config.product.empty() ? 0 : 2;
    descriptor->iSerialNumber = config.serial.empty() ? 0 : 3;
    descriptor->bNumConfigurations = 1;
    return 0;
}

int LIBUSB_CALL libusb_get_active_config_descriptor(
    libusb_device *device, struct libusb_config_descriptor **config)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    const SimulatedAdapter &adapter = *device->adapter;
    // An injected configuration error is reported before the device's presence is checked.
    if (adapter.config().configError)
        return adapter.config().configError;
    if (!adapter.pluggedLocked() || adapter.sessionLocked() != device->session)
        return LIBUSB_ERROR_NO_DEVICE;
    sim::ConfigHolder *holder = sim::buildConfig(adapter.config());
    // Keyed by the config's address inside the heap holder, which is the pointer the caller later
    // passes to free.
    sim::configs()[&holder->config].reset(holder);
    ++usb().liveConfigDescriptors;
    *config = &holder->config;
    return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor *config)
{
    if (!config)
        return;
    std::lock_guard<std::mutex> locker(usb().lock);
    // erase returns 0 both for a pointer never handed out and for a second free.
    if (sim::configs().erase(config) == 0) {
        sim::recordMisuse("libusb_free_config_descriptor of an unknown descriptor");
        return;
    }
    --usb().liveConfigDescriptors;
}

// ---- Handles -----------------------------------------------------------------------------

int LIBUSB_CALL libusb_open(libusb_device *device, libusb_device_handle **handle)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    SimulatedAdapter *adapter = device->adapter.get();
    // The checks run in this order: gone device, injected OpenFails, then exclusiveOpen with any
    // existing handle. The first two give NO_DEVICE and ACCESS, and the last also gives ACCESS.
    if (!adapter->pluggedLocked() || device->session != adapter->sessionLocked())
        return LIBUSB_ERROR_NO_DEVICE;
    if (adapter->holderLocked() == SimulatedAdapter::Holder::OpenFails)
        return LIBUSB_ERROR_ACCESS;
    if (usb().exclusiveOpen && adapter->openHandlesLocked() > 0)
        return LIBUSB_ERROR_ACCESS;
    auto *h = new libusb_device_handle;
    h->device = device;
    h->context = device->context;
    // The handle holds a device reference, which libusb_close releases.
    device->refs.fetch_add(1);
    adapter->handleOpenedLocked(1);
    ++h->context->openHandles;
    ++usb().openHandles;
    *handle = h;
    return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle *handle)
{
    if (!handle)
        return;
    {
        std::lock_guard<std::mutex> locker(usb().lock);
        SimulatedAdapter *adapter = handle->device->adapter.get();
        // Transfers still held by the adapter, and those completed but not yet dispatched, are
        // gathered. They are made Idle and detached, so their callbacks never run.
        if (handle->inFlight > 0) {
            sim::recordMisuse("libusb_close with transfers in flight");
            std::vector<libusb_transfer *> orphans;
            adapter->withdrawHandleLocked(handle, orphans);
            auto &completed = handle->context->completed;
            for (auto it = completed.begin(); it != completed.end();) {
                if ((*it)->dev_handle == handle) {
                    orphans.push_back(*it);
                    it = completed.erase(it);
                } else {
                    ++it;
                }
            }
            for (libusb_transfer *transfer : orphans) {
                sim::untimeLocked(transfer);
                sim::stateOf(transfer)->phase = TransferState::Idle;
                sim::stateOf(transfer)->adapter = nullptr;
            }
        }
        // Claims are released only if the device is still present. Interfaces whose kernel driver
        // was detached on claim get it reattached.
        if (!goneLocked(handle)) {
            for (int number : handle->claimed) {
                adapter->setClaimLocked(number, nullptr);
                if (handle->detached.count(number))
                    adapter->kernelAttachLocked();
            }
        }
        adapter->handleOpenedLocked(-1);
        --handle->context->openHandles;
        --usb().openHandles;
    }
    sim::unrefDevice(handle->device);
    delete handle;
    sim::drainGraveyard();
}

libusb_device *LIBUSB_CALL libusb_get_device(libusb_device_handle *handle)
{
    return handle->device;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(
    libusb_device_handle *handle, uint8_t index, unsigned char *data, int length)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    if (goneLocked(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    const SimulatedAdapterConfig &config = handle->device->adapter->config();
    if (config.stringError)
        return config.stringError;
    // Index 0 or a bad buffer is rejected. Indexes other than 1 to 3, or an empty string, give
    // LIBUSB_ERROR_PIPE.
    if (index == 0 || !data || length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    const std::string *text = index == 1 ? &config.manufacturer
        : index == 2                     ? &config.product
        : index == 3                     ? &config.serial
                                         : nullptr;
    if (!text || text->empty())
        return LIBUSB_ERROR_PIPE;
    // At most length - 1 characters are copied, with bytes of 0x80 and above replaced by '?', then
    // NUL-terminated. The return value excludes the NUL. For example, "Abc" with length 3 yields
    // "Ab" and returns 2.
    int n = 0;
    for (char c : *text) {
        if (n >= length - 1)
            break;
        data[n++] = static_cast<unsigned char>(c) < 0x80 ? static_cast<unsigned char>(c) : '?';
    }
    data[n] = 0;
    return n;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle *handle, int enable)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    if (!handle->device->adapter->config().kernelDetachSupported)
        return LIBUSB_ERROR_NOT_SUPPORTED;
    handle->autoDetach = enable != 0;
    return 0;
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle *handle, int number)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    if (goneLocked(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    const SimulatedAdapter *adapter = handle->device->adapter.get();
    if (number < 0 || std::size_t(number) >= adapter->interfaceCountLocked())
        return LIBUSB_ERROR_NOT_FOUND;
    // In this simulation only interface 0 can have a kernel driver bound.
    return number == 0 && adapter->kernelBoundLocked() ? 1 : 0;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle *handle, int number)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    SimulatedAdapter *adapter = handle->device->adapter.get();
    if (!adapter->config().kernelDetachSupported)
        return LIBUSB_ERROR_NOT_SUPPORTED;
    if (goneLocked(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    if (number != 0 || !adapter->kernelBoundLocked())
        return LIBUSB_ERROR_NOT_FOUND;
    adapter->kernelDetachLocked();
    return 0;
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle *handle, int number)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    SimulatedAdapter *adapter = handle->device->adapter.get();
    if (!adapter->config().kernelDetachSupported)
        return LIBUSB_ERROR_NOT_SUPPORTED;
    if (goneLocked(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    if (number != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    // Attaching fails while a driver is already bound or while interface 0 is claimed.
    if (adapter->kernelBoundLocked() || adapter->claimedByLocked(0))
        return LIBUSB_ERROR_BUSY;
    adapter->kernelAttachLocked();
    return 0;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *handle, int number)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    if (goneLocked(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    SimulatedAdapter *adapter = handle->device->adapter.get();
    if (number < 0 || std::size_t(number) >= adapter->interfaceCountLocked())
        return LIBUSB_ERROR_NOT_FOUND;
    libusb_device_handle *owner = adapter->claimedByLocked(number);
    // Claiming again through the same handle succeeds; a claim held by another handle gives BUSY.
    if (owner == handle)
        return 0;
    if (owner)
        return LIBUSB_ERROR_BUSY;
    if (number == 0 && adapter->holderLocked() == SimulatedAdapter::Holder::ClaimFails)
        return LIBUSB_ERROR_BUSY;
    // A bound kernel driver blocks the claim unless auto-detach is on. The detach is recorded so
    // that release or close reattaches the driver.
    if (number == 0 && adapter->kernelBoundLocked()) {
        if (!handle->autoDetach)
            return LIBUSB_ERROR_BUSY;
        adapter->kernelDetachLocked();
        handle->detached.insert(number);
    }
    adapter->setClaimLocked(number, handle);
    handle->claimed.insert(number);
    return 0;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle *handle, int number)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    if (!handle->claimed.count(number))
        return LIBUSB_ERROR_NOT_FOUND;
    // The claim is dropped from the handle before the presence check, so a gone device still
    // leaves the handle without it.
    handle->claimed.erase(number);
    SimulatedAdapter *adapter = handle->device->adapter.get();
    if (goneLocked(handle)) {
        handle->detached.erase(number);
        return LIBUSB_ERROR_NO_DEVICE;
    }
    adapter->setClaimLocked(number, nullptr);
    if (handle->detached.erase(number))
        adapter->kernelAttachLocked();
    return 0;
}

// ---- Transfers ---------------------------------------------------------------------------

struct libusb_transfer *LIBUSB_CALL libusb_alloc_transfer(int isoPackets)
{
    if (isoPackets < 0)
        return nullptr;
    const std::size_t size = sim::kStateSpace + sizeof(libusb_transfer)
        + std::size_t(isoPackets) * sizeof(libusb_iso_packet_descriptor);
    // calloc zeroes the whole block, so every transfer field starts at zero. Any iso packet
    // descriptors follow the transfer in the same block.
    void *raw = std::calloc(1, size);
    if (!raw)
        return nullptr;
    new (raw) TransferState();
    auto *transfer
        = reinterpret_cast<libusb_transfer *>(static_cast<unsigned char *>(raw) + sim::kStateSpace);
    transfer->num_iso_packets = isoPackets;
    std::lock_guard<std::mutex> locker(usb().lock);
    ++usb().liveTransfers;
    return transfer;
}

void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer *transfer)
{
    if (!transfer)
        return;
    TransferState *state = sim::stateOf(transfer);
    {
        std::lock_guard<std::mutex> locker(usb().lock);
        // A pending transfer is withdrawn and untimed. A completed one is removed from the
        // undispatched queue. Either way the handle's in-flight count drops, as dispatch would
        // have done.
        if (state->phase == TransferState::Pending) {
            sim::recordMisuse("libusb_free_transfer of a transfer in flight");
            if (state->adapter)
                state->adapter->withdrawLocked(transfer);
            sim::untimeLocked(transfer);
            --transfer->dev_handle->inFlight;
        } else if (state->phase == TransferState::Completed) {
            sim::recordMisuse("libusb_free_transfer of a completed transfer before its callback");
            auto &completed = transfer->dev_handle->context->completed;
            completed.erase(
                std::remove(completed.begin(), completed.end(), transfer), completed.end());
            --transfer->dev_handle->inFlight;
        }
        --usb().liveTransfers;
    }
    if (transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER)
        std::free(transfer->buffer);
    state->~TransferState();
    // state is the start of the calloc block, so this releases the transfer as well.
    std::free(state);
}

int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer *transfer)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    TransferState *state = sim::stateOf(transfer);
    // Pending or Completed transfers give BUSY: a transfer can be resubmitted only after its
    // callback has started.
    if (state->phase != TransferState::Idle)
        return LIBUSB_ERROR_BUSY;
    libusb_device_handle *handle = transfer->dev_handle;
    if (!handle || transfer->length < 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (goneLocked(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    SimulatedAdapter *adapter = handle->device->adapter.get();

    SimulatedAdapter::ControlOutcome outcome;
    bool immediate = false;
    switch (transfer->type) {
    case LIBUSB_TRANSFER_TYPE_CONTROL: {
        if (transfer->length < int(LIBUSB_CONTROL_SETUP_SIZE))
            return LIBUSB_ERROR_INVALID_PARAM;
        const unsigned char *b = transfer->buffer;
        libusb_control_setup setup;
        setup.bmRequestType = b[0];
        setup.bRequest = b[1];
        // Setup fields are little-endian. For example, b[6] = 0x00 and b[7] = 0x01 give wLength
        // 256, so length must be at least 8 + 256 = 264.
        setup.wValue = std::uint16_t(b[2] | (b[3] << 8));
        setup.wIndex = std::uint16_t(b[4] | (b[5] << 8));
        setup.wLength = std::uint16_t(b[6] | (b[7] << 8));
        if (transfer->length < int(LIBUSB_CONTROL_SETUP_SIZE) + setup.wLength)
            return LIBUSB_ERROR_INVALID_PARAM;
        state->phase = TransferState::Pending;
        ++handle->inFlight;
        outcome = adapter->controlLocked(setup, transfer->buffer + LIBUSB_CONTROL_SETUP_SIZE);
        immediate = true;
        break;
    }
    case LIBUSB_TRANSFER_TYPE_BULK:
    case LIBUSB_TRANSFER_TYPE_INTERRUPT:
        // Bulk and interrupt transfers are refused with NOT_FOUND when holdsEndpointLocked rejects
        // the endpoint.
        if (!adapter->holdsEndpointLocked(transfer->endpoint))
            return LIBUSB_ERROR_NOT_FOUND;
        state->phase = TransferState::Pending;
        ++handle->inFlight;
        // IN transfers are queued with the adapter until it has data. OUT and control transfers
        // get an outcome immediately.
        if (transfer->endpoint & LIBUSB_ENDPOINT_IN) {
            adapter->submitInLocked(transfer);
        } else {
            outcome
                = adapter->bulkOutLocked(transfer->endpoint, transfer->buffer, transfer->length);
            immediate = true;
        }
        break;
    default:
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }

    if (immediate) {
        // The adapter's outcome decides the result: the transfer is held by waitOutLocked, parked
        // unless it vanishes, or completed now. A completion here is only queued; its callback
        // runs during event handling.
        if (outcome.wait)
            adapter->waitOutLocked(transfer);
        else if (outcome.park && !outcome.vanish)
            adapter->parkLocked(transfer);
        else
            sim::completeLocked(transfer, outcome.status, outcome.actual);
    }
    // A deadline is set only if the transfer is still pending. A timeout of 0 means none, and the
    // broadcast lets the handler recompute its wake time.
    if (state->phase == TransferState::Pending && transfer->timeout > 0) {
        state->timed = true;
        state->deadline = Clock::now() + std::chrono::milliseconds(transfer->timeout);
        handle->context->timed.push_back(transfer);
        handle->context->events.notify_all();
    }
    return 0;
}

int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer *transfer)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    TransferState *state = sim::stateOf(transfer);
    // Cancel fails with NOT_FOUND unless the transfer is pending, has an adapter, and that adapter
    // withdraws it. On success the cancelled status is queued like any completion.
    if (state->phase != TransferState::Pending || !state->adapter
        || !state->adapter->withdrawLocked(transfer))
        return LIBUSB_ERROR_NOT_FOUND;
    sim::completeLocked(transfer, LIBUSB_TRANSFER_CANCELLED, 0);
    return 0;
}

const char *LIBUSB_CALL libusb_error_name(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    default:
        // Codes without a case here map to the LIBUSB_ERROR_OTHER name.
        return "LIBUSB_ERROR_OTHER";
    }
}
