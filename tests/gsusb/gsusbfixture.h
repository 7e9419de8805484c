#pragma once

// Shared set-up for the gs_usb driver tests: simulated adapters plugged into the simulated USB
// host, a Backend of the test's own with its log captured, and a driver on top.

#include "backend.h"
#include "libusbcandriver.h"
#include "libusbcaninterface.h"
#include "simulatedadapter.h"
#include "simulatedcanbus.h"

#include <QSignalSpy>
#include <QStringList>

#include <memory>
#include <vector>

struct LogLine
{
    log_level_t level;
    QString text;
};

class GsUsbFixture
{
public:
    GsUsbFixture()
    {
        QObject::connect(&backend, &Backend::onLogMessage, &backend,
                         [this](const QDateTime &, log_level_t level, const QString &text) {
                             log.push_back({level, text});
                         });
    }

    ~GsUsbFixture()
    {
        driver.reset();
        for (auto &a : adapters) {
            if (a->isPlugged())
                a->unplug();
        }
    }

    std::shared_ptr<SimulatedAdapter> plug(SimulatedAdapterConfig config = {})
    {
        auto adapter = SimulatedAdapter::create(std::move(config));
        adapter->plug();
        adapters.push_back(adapter);
        return adapter;
    }

    LibUsbCanDriver &makeDriver()
    {
        driver = std::make_unique<LibUsbCanDriver>(&backend);
        return *driver;
    }

    // One adapter plugged, found and its first channel opened with default settings.
    LibUsbCanInterface *openSingle(SimulatedAdapterConfig config = {})
    {
        plug(std::move(config));
        makeDriver().rescan();
        LibUsbCanInterface *iface = channel(0);
        if (iface)
            iface->open();
        return iface;
    }

    // Two adapters on one simulated bus, both channels opened with these settings and a
    // measurement started: what one sends, the other receives. Null pair when that failed.
    std::pair<LibUsbCanInterface *, LibUsbCanInterface *> openPair(const ChannelSettings &settings)
    {
        SimulatedAdapterConfig a;
        a.serial = "AAAAAAAAAAAAAAAA";
        SimulatedAdapterConfig b;
        b.serial = "BBBBBBBBBBBBBBBB";
        bus.attach(plug(a), 0);
        bus.attach(plug(b), 0);
        makeDriver().rescan();
        LibUsbCanInterface *first = channel(0);
        LibUsbCanInterface *second = channel(1);
        if (!first || !second)
            return {};
        first->applySettings(settings);
        second->applySettings(settings);
        backend.startMeasurement();
        first->open();
        second->open();
        if (!first->isOpen() || !second->isOpen())
            return {};
        return {first, second};
    }

    LibUsbCanInterface *channel(int index) const
    {
        const QList<CanInterface *> list = driver->interfaces();
        return index < list.size() ? qobject_cast<LibUsbCanInterface *>(list.at(index)) : nullptr;
    }

    QStringList logTexts(log_level_t level) const
    {
        QStringList texts;
        for (const LogLine &l : log) {
            if (l.level == level)
                texts << l.text;
        }
        return texts;
    }

    bool logged(const QString &text) const
    {
        for (const LogLine &l : log) {
            if (l.text == text)
                return true;
        }
        return false;
    }

    Backend backend;
    SimulatedCanBus bus;
    std::vector<LogLine> log;
    std::vector<std::shared_ptr<SimulatedAdapter>> adapters;
    std::unique_ptr<LibUsbCanDriver> driver;
};
