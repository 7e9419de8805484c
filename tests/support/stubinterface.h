#pragma once

// A channel of no adapter: every operation the contract leaves open answers "nothing here".
// Tests derive from it and override what they look at.

#include "caninterface.h"

class StubInterface : public CanInterface
{
public:
    explicit StubInterface(CanDriver *driver = nullptr) : CanInterface(driver) {}

    QString name() const override { return QStringLiteral("stub"); }
    void applySettings(const ChannelSettings &s) override { settings = s; }
    uint32_t bitrate() const override { return settings.bitrate; }
    bool sendMessage(const CanMessage &) override { return false; }
    bool readMessages(QList<CanMessage> &, uint32_t) override { return false; }
    CanBusState busState() const override { return CanBusState::Unknown; }
    uint32_t rxFrameCount() const override { return 0; }
    uint32_t errorCount() const override { return 0; }
    uint32_t txFrameCount() const override { return 0; }
    uint32_t txErrorCount() const override { return 0; }
    uint32_t rxDropCount() const override { return 0; }
    uint32_t spareCount() const override { return 0; }

    ChannelSettings settings;
};
