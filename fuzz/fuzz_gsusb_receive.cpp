// The gs_usb receive path: bulk-IN transfers of any 0 to 80 bytes from a simulated adapter go
// through the transport's completion handler and the channel's readMessages. Every frame read
// must be one the adapter sent whole, with the bytes it sent; every transfer too short for
// its frame must be dropped and counted under the channel's drops.
//
// Two adapters, one with hardware time stamps and one without; each has channel 0 open in
// CAN FD mode and channel 1 in classic mode. Input: one byte choosing the adapter, then
// transfers, each a length byte (taken modulo 81) and that many bytes.

#include "backend.h"
#include "fuzzcheck.h"
#include "gsusbprotocol.h"
#include "libusbcandriver.h"
#include "libusbcaninterface.h"
#include "simulatedadapter.h"
#include "simulatedusbhost.h"

#include <QApplication>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int kAdapters = 2;
constexpr int kChannels = 2;
constexpr int kMaxTransfers = 64; // well below a ring's 1023 records

struct Rig
{
    Backend backend;
    std::array<std::shared_ptr<SimulatedAdapter>, kAdapters> adapters;
    std::unique_ptr<LibUsbCanDriver> driver;
    std::array<std::array<LibUsbCanInterface *, kChannels>, kAdapters> channels{};
    std::array<bool, kAdapters> timestamps{};
};

Rig &rig()
{
    static Rig *r = [] {
        auto *rig = new Rig;
        for (int a = 0; a < kAdapters; ++a) {
            SimulatedAdapterConfig config;
            config.channelCount = kChannels;
            config.uniqueId[0] += std::uint32_t(a);
            config.serial = serialFromUniqueId(config.uniqueId);
            config.poolFrames = 0;
            if (a == 1)
                config.features &= ~simfeature::kHwTimestamp;
            rig->timestamps[std::size_t(a)] = a == 0;
            rig->adapters[std::size_t(a)] = SimulatedAdapter::create(config);
            rig->adapters[std::size_t(a)]->plug();
        }
        rig->driver = std::make_unique<LibUsbCanDriver>(&rig->backend);
        rig->driver->rescan();
        rig->backend.startMeasurement();
        const QList<CanInterface *> list = rig->driver->interfaces();
        FUZZ_CHECK(list.size() == kAdapters * kChannels);
        for (CanInterface *c : list) {
            auto *channel = qobject_cast<LibUsbCanInterface *>(c);
            FUZZ_CHECK(channel);
            int adapter = -1;
            for (int a = 0; a < kAdapters; ++a) {
                if (channel->path() == QString::fromStdString(rig->adapters[std::size_t(a)]->path()))
                    adapter = a;
            }
            FUZZ_CHECK(adapter >= 0);
            ChannelSettings settings;
            settings.fd = channel->channelIndex() == 0;
            channel->applySettings(settings);
            channel->open();
            FUZZ_CHECK(channel->isOpen());
            rig->channels[std::size_t(adapter)][channel->channelIndex()] = channel;
        }
        return rig;
    }();
    return *r;
}

int dataLength(std::uint8_t dlc, bool fd)
{
    static constexpr std::uint8_t kLengths[16]
        = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    const int length = kLengths[dlc > 15 ? 15 : dlc];
    return fd ? length : std::min(length, gsusb::kClassicDataSize);
}

// What the adapter's transfer stands for, worked out from the wire layout alone.
struct Expected
{
    std::array<std::vector<CanMessage>, kChannels> frames;
    std::array<std::uint32_t, kChannels> drops{};
};

void expectTransfer(Expected &expected, const std::vector<std::uint8_t> &t, bool timestamps)
{
    const int n = int(t.size());
    if (n == 0)
        return; // no frame at all
    if (n <= 9) {
        // Not even the channel byte arrived: the loss shows on every channel of the adapter.
        for (auto &d : expected.drops)
            ++d;
        return;
    }
    const std::uint8_t channel = t[9];
    if (channel >= kChannels)
        return; // no such channel: not this channel's loss
    if (n < gsusb::kFrameHeaderSize) {
        ++expected.drops[channel];
        return;
    }
    const std::uint32_t echo = gsusb::getLe32(t.data());
    const std::uint32_t word = gsusb::getLe32(t.data() + 4);
    const bool fd = t[10] & gsusb::kFrameFlagFd;
    const bool error = word & gsusb::kIdErrorFlag;
    int needed = gsusb::kFrameHeaderSize;
    if (error)
        needed = gsusb::kFrameSizeClassic;
    else if (echo == gsusb::kEchoIdReceived)
        needed = gsusb::kFrameHeaderSize + dataLength(t[8], fd);
    if (timestamps && !error && echo == gsusb::kEchoIdReceived)
        needed = std::max(needed, (fd ? gsusb::kFrameSizeFd : gsusb::kFrameSizeClassic)
                                       + gsusb::kTimestampSize);
    if (n < needed) {
        if (error || echo == gsusb::kEchoIdReceived)
            ++expected.drops[channel];
        return;
    }
    if (error || echo != gsusb::kEchoIdReceived)
        return;
    CanMessage msg;
    msg.setId(word & gsusb::kIdMask);
    msg.setExtended(word & gsusb::kIdExtendedFlag);
    msg.setRemote(word & gsusb::kIdRemoteFlag);
    msg.setFd(fd);
    msg.setBrs(t[10] & gsusb::kFrameFlagBrs);
    const int length = dataLength(t[8], fd);
    msg.setLength(quint8(length));
    for (int i = 0; i < length; ++i)
        msg.setByteAt(quint8(i), t[std::size_t(gsusb::kFrameHeaderSize + i)]);
    expected.frames[channel].push_back(msg);
}

bool sameFrame(const CanMessage &a, const CanMessage &b)
{
    if (a.id() != b.id() || a.isExtended() != b.isExtended() || a.isRemote() != b.isRemote()
        || a.isFd() != b.isFd() || a.isBrs() != b.isBrs() || a.length() != b.length())
        return false;
    for (quint8 i = 0; i < a.length(); ++i) {
        if (a.byteAt(i) != b.byteAt(i))
            return false;
    }
    return true;
}

} // namespace

// The driver gives each channel a setup page, a widget: it needs an application object.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Rig &r = rig();
    if (size < 1)
        return 0;
    const int adapter = data[0] % kAdapters;
    const bool timestamps = r.timestamps[std::size_t(adapter)];
    auto &channels = r.channels[std::size_t(adapter)];

    std::array<std::uint32_t, kChannels> dropsBefore{};
    std::array<std::uint32_t, kChannels> framesBefore{};
    for (int c = 0; c < kChannels; ++c) {
        dropsBefore[std::size_t(c)] = channels[std::size_t(c)]->rxDropCount();
        framesBefore[std::size_t(c)] = channels[std::size_t(c)]->rxFrameCount();
    }

    Expected expected;
    std::size_t pos = 1;
    for (int count = 0; pos < size && count < kMaxTransfers; ++count) {
        const std::size_t wanted = data[pos++] % (gsusb::kFrameSizeMax + 1);
        const std::size_t length = std::min(wanted, size - pos);
        const std::vector<std::uint8_t> transfer(data + pos, data + pos + length);
        pos += length;
        expectTransfer(expected, transfer, timestamps);
        r.adapters[std::size_t(adapter)]->injectRaw(transfer);
    }
    FUZZ_CHECK(SimulatedUsbHost::waitUntilQuiet());

    for (int c = 0; c < kChannels; ++c) {
        LibUsbCanInterface *channel = channels[std::size_t(c)];
        QList<CanMessage> read;
        for (int round = 0; round < 2; ++round)
            channel->readMessages(read, 1000);
        const auto &want = expected.frames[std::size_t(c)];
        FUZZ_CHECK(std::size_t(read.size()) == want.size());
        for (qsizetype i = 0; i < read.size(); ++i)
            FUZZ_CHECK(sameFrame(read.at(i), want[std::size_t(i)]));
        FUZZ_CHECK(channel->rxFrameCount() - framesBefore[std::size_t(c)] == want.size());
        FUZZ_CHECK(channel->rxDropCount() - dropsBefore[std::size_t(c)]
            == expected.drops[std::size_t(c)]);
    }
    return 0;
}
