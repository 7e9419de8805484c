#pragma once

#include <QString>

#include <cstdint>

// What the main window asks of a channel before opening it.
struct ChannelSettings
{
    uint32_t bitrate = 500000;         // nominal (arbitration) bit rate, bit/s
    uint32_t samplePoint = 875;        // per mille
    bool fd = false;
    uint32_t dataBitrate = 2000000;    // data phase, used only with fd
    uint32_t dataSamplePoint = 875;    // per mille
    bool listenOnly = false;
    bool oneShot = false;
    bool tripleSampling = false;

    bool operator==(const ChannelSettings &) const = default;
};

// Who an adapter channel is.
struct DeviceIdentity
{
    QString serial;          // full serial-number text
    QString deviceId;        // first 16 characters of serial
    QString interfaces;      // "CAN", "CAN+LIN", "LIN" or empty
    int32_t channel = 0;     // index on the adapter, from 0
    bool modelMatches = true;
    QString reportedName;    // maker name the adapter reports

    bool operator==(const DeviceIdentity &) const = default;
};

// Capability bits answered by CanInterface::capabilities.
enum CanCapability : uint32_t {
    CapFd = 0x01,
    CapListenOnly = 0x02,
    CapTripleSampling = 0x04,
    CapOneShot = 0x08,
    CapSamplePoint = 0x100,
};

enum class CanBusState : int32_t {
    Active = 0,
    Warning = 1,
    Passive = 2,
    BusOff = 3,
    Unknown = 4,
    OtherError = 5,
};

// One built-in bit-timing preset.
struct TimingEntry
{
    uint32_t index = 0;        // position in the preset list, from 0
    uint32_t bitrate = 0;      // bit/s
    uint32_t dataBitrate = 0;  // always 0 for the presets
    uint32_t samplePoint = 0;  // per mille

    bool operator==(const TimingEntry &) const = default;
};
