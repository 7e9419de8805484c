#pragma once

// Shared set-up for the transport-library tests: a library context over the simulated USB host,
// adapters plugged in for the test, and the checks every test ends with (nothing leaked, no
// libusb call misused).

#include "gsusb.h"
#include "simulatedadapter.h"
#include "simulatedusbhost.h"

#include <QString>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

// 500 kbit/s at 80 MHz, sample point 87.5 %.
inline gsusb_timing nominalTiming()
{
    return gsusb_timing { 0, 13, 2, 1, 10 };
}

inline gsusb_device_info recordFor(const SimulatedAdapter &adapter)
{
    gsusb_device_info record = {};
    std::snprintf(record.path, sizeof record.path, "%s", adapter.path().c_str());
    return record;
}

inline std::uint32_t le32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
        | (std::uint32_t(p[3]) << 24);
}

inline std::int64_t elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - since)
        .count();
}

class TransportFixture
{
public:
    TransportFixture() = default;
    ~TransportFixture() { shutDown(); }

    std::shared_ptr<SimulatedAdapter> plug(SimulatedAdapterConfig config = {})
    {
        auto adapter = SimulatedAdapter::create(std::move(config));
        adapter->plug();
        adapters.push_back(adapter);
        return adapter;
    }

    // Opens the adapter; null on failure (status in lastStatus).
    gsusb_device *open(const SimulatedAdapter &adapter)
    {
        const gsusb_device_info record = recordFor(adapter);
        gsusb_device *device = nullptr;
        lastStatus = gsusb_open(context, &record, &device);
        if (device)
            devices.push_back(device);
        return device;
    }

    void close(gsusb_device *device)
    {
        std::erase(devices, device);
        gsusb_close(device);
    }

    // Constants, nominal timing and start, as a channel opens.
    int start(gsusb_device *device, std::uint8_t channel, std::uint32_t flags)
    {
        gsusb_bt_const constants;
        int r = gsusb_get_bt_const(device, channel, &constants);
        if (r == 0) {
            const gsusb_timing timing = nominalTiming();
            r = gsusb_set_bittiming(device, channel, &timing);
        }
        return r == 0 ? gsusb_start(device, channel, flags) : r;
    }

    // Closes what is open and exits the context; then nothing may remain.
    void shutDown()
    {
        for (gsusb_device *device : devices)
            gsusb_close(device);
        devices.clear();
        gsusb_exit(context);
        context = nullptr;
        for (auto &adapter : adapters)
            adapter->stopStream();
    }

    // Everything the test allocated through libusb was given back, and libusb was used right.
    static QStringList hostProblems()
    {
        QStringList problems;
        QStringList misuses;
        for (const std::string &m : SimulatedUsbHost::misuses())
            misuses << QString::fromStdString(m);
        QStringList distinct = misuses;
        distinct.removeDuplicates();
        for (const QString &m : distinct)
            problems << QStringLiteral("%1 (%2 times)").arg(m).arg(misuses.count(m));
        if (SimulatedUsbHost::liveTransfers())
            problems
                << QStringLiteral("%1 transfers not freed").arg(SimulatedUsbHost::liveTransfers());
        if (SimulatedUsbHost::openHandles())
            problems << QStringLiteral("%1 handles open").arg(SimulatedUsbHost::openHandles());
        if (SimulatedUsbHost::liveDeviceLists())
            problems << QStringLiteral("%1 device lists not freed")
                            .arg(SimulatedUsbHost::liveDeviceLists());
        if (SimulatedUsbHost::liveConfigDescriptors())
            problems << QStringLiteral("%1 config descriptors not freed")
                            .arg(SimulatedUsbHost::liveConfigDescriptors());
        if (SimulatedUsbHost::liveContexts())
            problems
                << QStringLiteral("%1 libusb contexts alive").arg(SimulatedUsbHost::liveContexts());
        return problems;
    }

    gsusb_context *context = nullptr;
    std::vector<std::shared_ptr<SimulatedAdapter>> adapters;
    std::vector<gsusb_device *> devices;
    int lastStatus = 0;
};

// Test classes call these from their init() and cleanup() slots.
inline std::unique_ptr<TransportFixture> beginTransportTest()
{
    SimulatedUsbHost::reset();
    auto fixture = std::make_unique<TransportFixture>();
    if (gsusb_init(&fixture->context) != 0)
        fixture->context = nullptr;
    return fixture;
}

// Shuts the fixture down and returns what the host found wrong.
inline QStringList endTransportTest(std::unique_ptr<TransportFixture> &fixture)
{
    fixture.reset();
    const QStringList problems = TransportFixture::hostProblems();
    SimulatedUsbHost::reset();
    return problems;
}
