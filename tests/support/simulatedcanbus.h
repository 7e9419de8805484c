#pragma once

// A simulated CAN bus joining channels of one or more simulated adapters: a frame the host sends
// on one attached channel arrives, as a received frame, on every other attached channel that is
// started (in a mode that can receive it). A test can also put frames on the bus itself, as a
// node outside the host would.

#include "simtypes.h"

#include <cstdint>
#include <memory>
#include <vector>

class SimulatedAdapter;

class SimulatedCanBus
{
public:
    SimulatedCanBus() = default;
    ~SimulatedCanBus();
    SimulatedCanBus(const SimulatedCanBus &) = delete;
    SimulatedCanBus &operator=(const SimulatedCanBus &) = delete;

    // The bus refers to the adapter without owning it; an adapter that goes away leaves the bus.
    void attach(const std::shared_ptr<SimulatedAdapter> &adapter, std::uint8_t channel);
    void detach(const std::shared_ptr<SimulatedAdapter> &adapter, std::uint8_t channel);
    // Delivers to every attached channel; returns how many took the frame.
    int transmit(const SimCanFrame &frame);
    // Frames carried from one attached channel to another.
    std::uint64_t framesCarried() const;

    // For the simulator (the USB lock is held).
    void deliverLocked(SimulatedAdapter *from, std::uint8_t channel, const SimCanFrame &frame);
    void forgetLocked(SimulatedAdapter *adapter, std::uint8_t channel);
    // True when another attached node acknowledges frames (started, not listen-only).
    bool acknowledgedLocked(const SimulatedAdapter *from, std::uint8_t channel) const;
    // A node started or stopped: frames held for want of an acknowledge may leave now.
    void nodeChangedLocked();

private:
    struct Node
    {
        SimulatedAdapter *adapter;
        std::uint8_t channel;
    };
    std::vector<Node> nodes; // guarded by the USB lock
    std::uint64_t carried = 0;
};
